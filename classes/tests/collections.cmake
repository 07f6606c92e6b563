# Two libraries of the cross-library list test: one makes a list, the other
# uses and releases it.
add_library(qxtest_coll_maker SHARED ${CMAKE_CURRENT_LIST_DIR}/collections_helpers/list_maker.cpp)
target_link_libraries(qxtest_coll_maker PRIVATE qxclasses qxcore)
add_library(qxtest_coll_user SHARED ${CMAKE_CURRENT_LIST_DIR}/collections_helpers/list_user.cpp)
target_link_libraries(qxtest_coll_user PRIVATE qxclasses qxcore)
add_dependencies(qxclasses_tests qxtest_coll_maker qxtest_coll_user)
