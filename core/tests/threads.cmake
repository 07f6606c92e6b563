# The child program that the process tests start.
add_executable(qxtest_child ${CMAKE_CURRENT_LIST_DIR}/threads_child.c)
add_dependencies(qxcore_tests qxtest_child)
