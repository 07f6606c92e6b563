# The test plug-in of the component-creation tests: a run-time module that
# exports only its entry points and can really be unloaded.
add_library(qxtest_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/testplugin.cpp)
target_link_libraries(qxtest_plugin PRIVATE qxcore)
target_compile_options(qxtest_plugin PRIVATE ${QX_NO_GNU_UNIQUE})
target_link_options(qxtest_plugin PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/plugin/testplugin.map)
set_property(TARGET qxtest_plugin APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/plugin/testplugin.map)
add_dependencies(qxcore_tests qxtest_plugin qxregsvr)

# Ends its process with a class object of the plug-in still cached.
add_executable(qxtest_component_exit ${CMAKE_CURRENT_LIST_DIR}/plugin/exit_child.cpp)
target_link_libraries(qxtest_component_exit PRIVATE qxcore dl)
add_dependencies(qxcore_tests qxtest_component_exit)
