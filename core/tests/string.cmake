# The formatter and the conversion helpers are hidden inside libqxcore.so;
# the tests link their own copy of those internal sources (they export
# nothing, so they cannot interpose the library's exports).
add_library(qxstring_testkit STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/convert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/locale.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../src/qxutf.cpp)
target_include_directories(qxstring_testkit PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/../src ${CMAKE_CURRENT_SOURCE_DIR}/../include)
target_link_libraries(qxcore_tests PRIVATE qxstring_testkit)
