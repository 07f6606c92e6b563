# The test transport plug-in of the transport tests, found by a ProgID that
# the tests register in a temporary registry.
qx_add_plugin(qxtest_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_plugin/testtransport.cpp)
add_dependencies(qxclasses_tests qxtest_transport)
