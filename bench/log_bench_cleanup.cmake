# Runs two quick lines of bench_log_bench with TMPDIR set to a folder of its
# own and checks that the run left nothing behind in it.
#   cmake -DBENCH=<bench_log_bench> -DWORK=<folder> -P log_bench_cleanup.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${BENCH}
          --benchmark_filter=BM_PlainWrite/0|BM_LoggerSyncFile/0 --benchmark_min_time=0.01
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench_log_bench failed (${rc}):\n${out}\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "scratch: ${WORK}/qxlogbench\\.")
  message(FATAL_ERROR "no scratch folder under ${WORK} reported:\n${out}\n${err}")
endif()
file(GLOB left "${WORK}/*")
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
