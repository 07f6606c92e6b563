# Run at build time: lists the suites of a GoogleTest binary and writes one
# CTest test a suite (the suite's tests run in one process, which saves a
# process start for every test; under the sanitizers that start is most of
# a short test's time). Suites whose tests are all disabled get none. The
# suites named in SPLIT get one CTest test per GoogleTest test
# (<suite>.<test>), started before the others.
#   -DBIN=<test binary> -DOUT=<file to write> -DTIMEOUT=<s> -DBIN_DIR=<folder>
#   -DSPLIT=<suite,...> -DTEST_TIMEOUT=<s>
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${BIN}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BIN} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" SPLIT "${SPLIT}")
set(suites "")
set(single "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      if(suite IN_LIST SPLIT)
        list(APPEND single "${suite}.${test}")
      else()
        list(APPEND suites "${suite}")
      endif()
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
set(text "")
foreach(t IN LISTS single)
  string(APPEND text "add_test([=[${t}]=] [=[${BIN}]=] [=[--gtest_filter=${t}]=])\n")
  string(APPEND text "set_tests_properties([=[${t}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT} COST 10 ENVIRONMENT [=[QX_TEST_BIN_DIR=${BIN_DIR}]=])\n")
endforeach()
foreach(s IN LISTS suites)
  string(APPEND text "add_test([=[${s}]=] [=[${BIN}]=] [=[--gtest_filter=${s}.*]=])\n")
  string(APPEND text "set_tests_properties([=[${s}]=] PROPERTIES TIMEOUT ${TIMEOUT} ENVIRONMENT [=[QX_TEST_BIN_DIR=${BIN_DIR}]=])\n")
endforeach()
file(WRITE "${OUT}" "${text}")
