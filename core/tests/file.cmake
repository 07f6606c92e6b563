# A second process for the shared-memory tests. It carries its own copy of
# the named-object layer (hidden inside libqxcore.so) to drive a region's
# initialiser directly, and uses the library for the section functions.
add_executable(qxtest_shm_holder
  ${CMAKE_CURRENT_LIST_DIR}/file_helpers/shm_holder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/namedobj.cpp)
target_include_directories(qxtest_shm_holder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(qxtest_shm_holder PRIVATE qxcore)
add_dependencies(qxcore_tests qxtest_shm_holder)
