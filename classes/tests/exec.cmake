# A small library whose exported symbol the shared-library tests look up.
add_library(qxtest_exec_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/exec_helpers/probe.cpp)
add_dependencies(qxclasses_tests qxtest_exec_probe)
