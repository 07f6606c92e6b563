# A child process for the INI-file tests: writers adding keys under the
# file's lock, and a lock holder that is killed.
add_executable(qxtest_ini_helper ${CMAKE_CURRENT_LIST_DIR}/inifile_helpers/ini_helper.cpp)
target_link_libraries(qxtest_ini_helper PRIVATE qxclasses qxcore)
add_dependencies(qxclasses_tests qxtest_ini_helper)
