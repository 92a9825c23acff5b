include(GoogleTest)

# Adds every child folder of dir that has a CMakeLists.txt, in name order, so a new test, fuzz or
# benchmark folder needs no edit here.
function(zcx_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A program of the tree: zcx_program(name SOURCES a.cpp ... LIBS lib ...).
function(zcx_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
endfunction()

# A GoogleTest program labelled "unit".
function(zcx_unit_test name)
  zcx_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# A GoogleTest program labelled "integration": it runs the real program in a private mount
# namespace (needs root); the sandbox library provides main().
function(zcx_integration_test name)
  zcx_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zcx_sandbox GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
endfunction()

# A libFuzzer program.
function(zcx_fuzz_target name)
  zcx_program(${name} ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# A Google Benchmark program.
function(zcx_benchmark name)
  zcx_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
endfunction()
