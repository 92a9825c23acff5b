include(GoogleTest)

# Adds a folder when it has a CMakeLists.txt.
function(zcx_add_if_present dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every child folder of dir that has a CMakeLists.txt, in name order.
function(zcx_add_children dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zcx_unit_test(name SOURCES a.cpp ... LIBS lib ...): a GoogleTest program labelled "unit".
function(zcx_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# zcx_integration_test(name SOURCES ... LIBS ...): runs the real program in a private mount
# namespace (needs root); links the sandbox support library, which provides main().
function(zcx_integration_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zcx_sandbox ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
endfunction()

# zcx_fuzz_target(name SOURCES ... LIBS ...): a libFuzzer program.
function(zcx_fuzz_target name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# zcx_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program.
function(zcx_benchmark name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Links target to each named project library whose folder exists (folders may link each other).
function(zcx_link_project_libs target)
  set(folders zfw lib/zfw props lib/props zcxlog lib/log lrpc2 lib/lrpc2 zcxfw lib/zcxfw)
  foreach(lib ${ARGN})
    list(FIND folders ${lib} idx)
    math(EXPR next "${idx} + 1")
    list(GET folders ${next} folder)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
      target_link_libraries(${target} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()
