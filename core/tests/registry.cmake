# The registry tests read store files directly with SQLite, and start a
# writer process (concurrent writes; a writer killed in the middle).
target_link_libraries(qxcore_tests PRIVATE SQLite::SQLite3)
add_executable(qxtest_reg_writer ${CMAKE_CURRENT_LIST_DIR}/registry_helpers/reg_writer.cpp)
target_link_libraries(qxtest_reg_writer PRIVATE qxcore)
add_dependencies(qxcore_tests qxtest_reg_writer)
