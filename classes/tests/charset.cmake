# The test codec plug-in of the codec manager's tests, found by its ProgID
# through a registry the tests fill.
add_library(qxtest_charcodec MODULE ${CMAKE_CURRENT_LIST_DIR}/charset_plugin/testcodec.cpp)
target_link_libraries(qxtest_charcodec PRIVATE qxclasses qxcore)
target_compile_options(qxtest_charcodec PRIVATE ${QX_NO_GNU_UNIQUE})
target_link_options(qxtest_charcodec PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/charset_plugin/testcodec.map)
set_property(TARGET qxtest_charcodec APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/charset_plugin/testcodec.map)
add_dependencies(qxclasses_tests qxtest_charcodec)
