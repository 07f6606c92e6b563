# The test plug-in of the plug-in module tests, and a second copy of it built
# from the same source under another name.
qx_add_plugin(qxtest_classplugin SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugins/classplugin.cpp)
qx_add_plugin(qxtest_classplugin_copy SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugins/classplugin.cpp)

# Loads and unloads libqxclasses.so in a process that is not linked with it.
add_executable(qxtest_startup_child ${CMAKE_CURRENT_LIST_DIR}/plugins/startup_child.cpp)
target_link_libraries(qxtest_startup_child PRIVATE qxcore dl)
target_include_directories(qxtest_startup_child PRIVATE ${CMAKE_SOURCE_DIR}/classes/include)

add_dependencies(qxclasses_tests qxtest_classplugin qxtest_classplugin_copy qxtest_startup_child qxregsvr)
