# The test bundle plug-in of the bundle tests, found by ProgIDs that the
# tests register in a temporary registry.
qx_add_plugin(qxtest_l1bundle SOURCES ${CMAKE_CURRENT_LIST_DIR}/i18n_plugin/testbundle.cpp)
target_include_directories(qxtest_l1bundle PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(qxclasses_tests qxtest_l1bundle)
