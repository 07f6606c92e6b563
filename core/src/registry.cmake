# The registry store keeps its hives in SQLite files.
find_package(SQLite3 REQUIRED)
target_link_libraries(qxcore PRIVATE SQLite::SQLite3)
