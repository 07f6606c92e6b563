# One GoogleTest binary per deliverable; every test gets a time-out so a hang
# fails instead of blocking the run.
set(QX_TEST_TIMEOUT 120 CACHE STRING "Per-test time-out in seconds")
# CTest runs each GoogleTest suite as one test (one process for its tests);
# OFF gives one CTest test, and one process, per GoogleTest test.
option(QX_TEST_PER_SUITE "One CTest test per GoogleTest suite" ON)
set(QX_SUITE_TIMEOUT 600 CACHE STRING "Time-out of one suite in seconds")
# Suites whose tests wait (engines that stall, retries, several processes):
# each of their tests is a CTest test of its own, so that a parallel run
# spreads their waits instead of ending on one long suite; they start first.
set(QX_TEST_SPLIT_SUITES
  RouterLocal RegistryStore Router RouterPosBlock RouterRoute RouterAuth RouterRemote RouterLoginEngine
  RouterTrans RouterChunkEngine Net NetVeltEngine NetKeepAlive NetKeepAliveEngine NetDiscovery NetPipeQuery
  NetHostile AdminLocal RlEngineTest BigIntText HandshakeTest KeyGeneratorTest Credentials OdbcStubs OdbcConnect
  RequestFrameEngine OdbcConnReq OdbcStmtReq OdbcCatalog
  CACHE STRING "GoogleTest suites run as one CTest test per GoogleTest test")
set(QX_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Test sources are most of the build. GoogleTest and the standard headers
# are precompiled once and every test binary reuses that header (they share
# the same flags); the sources of the binaries that ask for it are
# compiled in batches of QX_TEST_UNITY_BATCH.
option(QX_TEST_PCH "Precompile the headers that every test includes" ON)
set(QX_TEST_UNITY_BATCH 6 CACHE STRING "Test sources per compiled unit (0 or 1: one unit per source)")
# Test code is compiled for debugging in the optimised builds as well: the
# libraries under test keep their optimisation, and the test sources (most of
# the build) compile in half the time.
set(QX_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of test sources in optimised builds (empty: as the build)")
set(QX_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstdio> <cstdlib> <cstring> <fstream> <functional>
  <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>
  <fcntl.h> <sys/stat.h> <sys/wait.h> <unistd.h>)

# ccache caches compilations that use a precompiled header only when told
# that its time stamps and the defines in it do not matter.
function(qx_test_ccache name)
  if(CCACHE_PROGRAM)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
  endif()
endfunction()

function(qx_test_build_speed name unity)
  if(QX_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QX_TEST_OPTIMIZE}>)
  endif()
  if(QX_TEST_PCH)
    # A tiny program owns the header, so no test binary waits for another.
    if(NOT TARGET qxtest_pch)
      add_executable(qxtest_pch ${CMAKE_SOURCE_DIR}/tests/support/pch_owner.cpp)
      target_compile_definitions(qxtest_pch PRIVATE QX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      target_link_libraries(qxtest_pch PRIVATE GTest::gtest)
      target_precompile_headers(qxtest_pch PRIVATE ${QX_TEST_PCH_HEADERS})
      if(QX_TEST_OPTIMIZE)
        target_compile_options(qxtest_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QX_TEST_OPTIMIZE}>)
      endif()
      set_target_properties(qxtest_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/pch)
      qx_test_ccache(qxtest_pch)
    endif()
    target_precompile_headers(${name} REUSE_FROM qxtest_pch)
    qx_test_ccache(${name})
  endif()
  if(unity AND QX_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QX_TEST_UNITY_BATCH})
    # Types of a source's anonymous namespace are fine in its own unit; GCC
    # only warns because the unit includes the source like a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# qx_add_generator_check(<test> <generator> [argument ...]): a test that the
# committed output of a Python generator is what it writes today (the
# generator's --check). No test without a Python interpreter.
function(qx_add_generator_check test generator)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    add_test(NAME ${test} COMMAND ${Python3_EXECUTABLE} ${generator} --check ${ARGN})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT})
  endif()
endfunction()

function(qx_add_test_binary name)
  # UNITY: compile the sources in unity batches (large binaries; sources
  # whose file-local helpers share names are then marked to compile alone).
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test programs stay out of the install folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QX_TEST_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  # Where reference scripts and fixtures of the tests are found.
  target_compile_definitions(${name} PRIVATE QX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The build's install folder, with the deliverables (libraries, qxregsvr);
  # QX_TEST_BIN_DIR names the folder of test programs and test plug-ins.
  target_compile_definitions(${name} PRIVATE QX_TEST_INSTALL_DIR="${QX_BIN_DIR}")
  # Python's reference answers, kept for the processes of a test run.
  target_compile_definitions(${name} PRIVATE QX_TEST_CACHE_DIR="${CMAKE_BINARY_DIR}/tests/python-cache")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  qx_test_build_speed(${name} ${ARG_UNITY})
  if(QX_TEST_PER_SUITE)
    string(REPLACE ";" "," split "${QX_TEST_SPLIT_SUITES}")
    set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DBIN=$<TARGET_FILE:${name}> -DOUT=${suites} -DTIMEOUT=${QX_SUITE_TIMEOUT}
              -DTEST_TIMEOUT=${QX_TEST_TIMEOUT} -DSPLIT=${split}
              -DBIN_DIR=${QX_TEST_BIN_DIR} -P ${QX_TESTING_DIR}/QxListSuites.cmake
      BYPRODUCTS ${suites}
      VERBATIM)
    file(WRITE ${stub} "if(EXISTS [=[${suites}]=])\n  include([=[${suites}]=])\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT}
                 ENVIRONMENT "QX_TEST_BIN_DIR=${QX_TEST_BIN_DIR}")
  endif()
endfunction()
