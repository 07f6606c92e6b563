# One GoogleTest binary per deliverable; every test gets a time-out so a hang
# fails instead of blocking the run.
set(QX_TEST_TIMEOUT 120 CACHE STRING "Per-test time-out in seconds")

function(qx_add_test_binary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  # Where reference scripts and fixtures of the tests are found.
  target_compile_definitions(${name} PRIVATE QX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The build's install folder, with the deliverables (libraries, qxregsvr);
  # QX_TEST_BIN_DIR names the folder of test programs and test plug-ins.
  target_compile_definitions(${name} PRIVATE QX_TEST_INSTALL_DIR="${QX_BIN_DIR}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT}
               ENVIRONMENT "QX_TEST_BIN_DIR=${QX_TEST_BIN_DIR}")
endfunction()
