# A stand-in resolver for the host-identity tests: a module that a child copy
# of the test binary preloads, answering made-up names under ".qxtest.invalid"
# without any name service. The same source file holds the tests; the macro
# selects the stand-in part.
add_library(qxtest_fakeresolver MODULE ${CMAKE_CURRENT_SOURCE_DIR}/test_host.cpp)
target_compile_definitions(qxtest_fakeresolver PRIVATE QX_TEST_FAKE_RESOLVER=1)
target_link_libraries(qxtest_fakeresolver PRIVATE dl)
set_target_properties(qxtest_fakeresolver PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${QX_TEST_BIN_DIR})
add_dependencies(qxcore_tests qxtest_fakeresolver)
