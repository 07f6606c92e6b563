# Helpers of the lifecycle and memory tests:
# - a program, not linked against the core, that loads and unloads
#   libqxcore.so by hand and walks the counted attach;
# - two libraries: one allocates through the core, the other frees.
set(QX_LIFECYCLE_HELPERS ${CMAKE_CURRENT_SOURCE_DIR}/lifecycle_helpers)

add_executable(qxtest_lifecycle_probe ${QX_LIFECYCLE_HELPERS}/lifecycle_probe.cpp)
target_link_libraries(qxtest_lifecycle_probe PRIVATE dl)
target_include_directories(qxtest_lifecycle_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../include)

add_library(qxtest_alloc SHARED ${QX_LIFECYCLE_HELPERS}/alloc_lib.cpp)
target_link_libraries(qxtest_alloc PRIVATE qxcore)
add_library(qxtest_free SHARED ${QX_LIFECYCLE_HELPERS}/free_lib.cpp)
target_link_libraries(qxtest_free PRIVATE qxcore)

add_dependencies(qxcore_tests qxtest_lifecycle_probe qxtest_alloc qxtest_free)
