# Installation (cmake --install, DESTDIR honoured) and the Debian package (cpack -G DEB).
#
# The reference copy of zcxsh has a path compiled into zcxsh and its tools, so it is installed
# there whatever the prefix; everything else follows the prefix (/usr/local by default, /usr in
# the package).
include(GNUInstallDirs)

set(ZCX_REFERENCE_DIR /usr/share/zandrelpq/bin)
set(ZCX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zcxsh)
set(ZCX_UNIT_DIR lib/systemd/system)

# Installs a program and strips it: the installed files are what hosts run and compare with.
function(zcx_install_program target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  if(IS_ABSOLUTE "${destination}")
    set(installed "${destination}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed "\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}${installed}\"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"cannot strip \$ENV{DESTDIR}${installed}\")
    endif()")
endfunction()

zcx_install_program(zcxsh ${ZCX_REFERENCE_DIR})
# The administrator's tool and the daemon come from their own folders when those are built.
foreach(program zcxsh-setup cxd)
  if(TARGET ${program})
    zcx_install_program(${program} ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()

# The daemon's unit file, naming the daemon where this installation puts it (the prefix is
# known only when installing: /usr for the package).
set(ZCX_UNIT_SOURCE ${CMAKE_SOURCE_DIR}/cxd/cxd.service)
if(TARGET cxd AND EXISTS ${ZCX_UNIT_SOURCE})
  install(CODE "
    file(READ \"${ZCX_UNIT_SOURCE}\" unit)
    string(REPLACE /usr/sbin/cxd \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/cxd\" unit \"\${unit}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/unit/cxd.service\" \"\${unit}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZCX_UNIT_DIR}\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/unit/cxd.service\")")
endif()

# Manual pages, compressed as Debian installs them; a page added to doc/man is picked up.
find_program(ZCX_GZIP gzip REQUIRED)
file(GLOB ZCX_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.[1-8])
set(compressed_pages)
foreach(page ${ZCX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${ZCX_GZIP} -9nc ${page} > ${output}
                     DEPENDS ${page} VERBATIM)
  list(APPEND compressed_pages ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_pages})
find_program(ZCX_MANDOC mandoc)
if(ZCX_TESTS AND ZCX_MANDOC)
  add_test(NAME manual_pages_lint COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-manpages.sh)
  set_tests_properties(manual_pages_lint PROPERTIES LABELS unit)
endif()

# Documentation for administrators, with every key of the configuration commented out; the
# configuration file itself is left to zcxsh-setup install and never overwritten.
file(GLOB ZCX_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${ZCX_DOCS} ${CMAKE_SOURCE_DIR}/doc/zandrelcx.conf.example
        DESTINATION ${ZCX_DOC_DIR})

# --- Debian package -------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zcxsh)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zcxsh maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audited login shell")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zcxsh stands in the place of users' login shells. On every start it decides whether the\n\
session must be audited: if not, it runs the user's real shell in its own place; if so, it runs\n\
the real shell on a pseudo-terminal, masks passwords and streams the session to the local audit\n\
daemon cxd. zcxsh-setup puts shells under audit and takes them back out.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package installs under /usr whatever the build's prefix. Absolute destinations (the
# reference copy) land in the package through DESTDIR, never on the building host.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# Dependencies from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts drive zcxsh-setup; without it the package only carries the files.
if(TARGET zcxsh-setup)
  set(scripts)
  foreach(script postinst prerm postrm)
    list(APPEND scripts ${CMAKE_SOURCE_DIR}/scripts/package/${script})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
include(CPack)
