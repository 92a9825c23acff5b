# Sanitizer builds: every program of the tree (whatever folder made it) gets the report settings of
# cmake/sanitizer_defaults.cpp, so reports of programs started by tests reach the report directory.
# In the build tree: the integration tests give themselves a private /tmp and overlay /var, /run
# and /dev, but they leave the build tree visible. scripts/sanitize.sh checks that the test user
# can write there.
set(ZCX_SANITIZER_LOG_DIR "${CMAKE_BINARY_DIR}/sanitizer-reports" CACHE PATH
    "Directory for the reports of every program of a sanitizer build")

function(zcx_collect_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(programs "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    zcx_collect_programs(${child} childPrograms)
    list(APPEND programs ${childPrograms})
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# Called last in the top-level CMakeLists.txt, when every folder has made its programs.
function(zcx_sanitize_every_program)
  zcx_collect_programs(${CMAKE_SOURCE_DIR} programs)
  foreach(program ${programs})
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp TARGET_DIRECTORY ${program}
                 APPEND PROPERTY COMPILE_DEFINITIONS ZCX_SANITIZER_LOG_DIR="${ZCX_SANITIZER_LOG_DIR}")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer-log-dir "${ZCX_SANITIZER_LOG_DIR}\n")
endfunction()
