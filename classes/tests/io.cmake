# A child process for the byte-stream tests: a writer that appends records
# under the file lock, a writer that holds the lock until it is killed, and
# a masked console read on its terminal.
add_executable(qxtest_io_helper ${CMAKE_CURRENT_LIST_DIR}/io_helpers/io_helper.cpp)
target_link_libraries(qxtest_io_helper PRIVATE qxclasses qxcore)
add_dependencies(qxclasses_tests qxtest_io_helper)
