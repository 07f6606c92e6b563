# Run by the build with cmake -P (see CMakeLists.txt for the variables):
# installs the build into DEMO_DIR/prefix and builds the example's
# record_demo against that install in DEMO_DIR/example, for scripts/demo.sh.
cmake_minimum_required(VERSION 3.25)

set(prefix ${DEMO_DIR}/prefix)
set(example ${DEMO_DIR}/example)
include(${CMAKE_CURRENT_LIST_DIR}/example_build.cmake)

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${example}/CMakeCache.txt)
  run("configuring the example" ${configure})
endif()
run("building record_demo" ${CMAKE_COMMAND} --build ${example} --target record_demo)
# The program may be up to date while a library of the install is newer.
file(TOUCH ${example}/record_demo)
