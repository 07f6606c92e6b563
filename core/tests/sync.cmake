# The named cross-process primitives are hidden inside libqxcore.so; the
# tests and their helper program link their own copy of those internal
# sources (exporting nothing, so they cannot interpose the library's
# exports), with a stand-in for the native-error helpers they call.
add_library(qxsync_testkit STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/namedsync.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/namedobj.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sync_helpers/native_errors.cpp)
target_include_directories(qxsync_testkit PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/../src ${CMAKE_CURRENT_SOURCE_DIR}/../include)
target_link_libraries(qxsync_testkit PUBLIC qxcore pthread)
target_link_libraries(qxcore_tests PRIVATE qxsync_testkit)

# A second process for the named-object tests: it opens, takes, holds (until
# killed) or signals named semaphores, mutexes and events on command.
add_executable(qxtest_sync_helper ${CMAKE_CURRENT_SOURCE_DIR}/sync_helpers/helper_main.cpp)
target_link_libraries(qxtest_sync_helper PRIVATE qxsync_testkit qxcore)
add_dependencies(qxcore_tests qxtest_sync_helper)
