# tarnex_add_test(<name> <source>...): one GoogleTest binary linked against the library,
# its cases registered with CTest one by one.
function(tarnex_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tarnex tarnex_testsupport GTest::gtest GTest::gtest_main)
  target_link_libraries(${name} PRIVATE tarnex_options)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARNEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
