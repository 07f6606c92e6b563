# Two libraries of the cross-library component test: one makes a component
# (with a module of its own), the other uses and releases it.
add_library(qxtest_kernel_maker SHARED ${CMAKE_CURRENT_LIST_DIR}/kernel_helpers/maker.cpp)
target_link_libraries(qxtest_kernel_maker PRIVATE qxclasses qxcore)
add_library(qxtest_kernel_user SHARED ${CMAKE_CURRENT_LIST_DIR}/kernel_helpers/user.cpp)
target_link_libraries(qxtest_kernel_user PRIVATE qxclasses qxcore)
add_dependencies(qxclasses_tests qxtest_kernel_maker qxtest_kernel_user)
