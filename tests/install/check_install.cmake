# Run by CTest with cmake -P (see CMakeLists.txt for the variables).
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
set(example ${WORK_DIR}/example)
set(registry ${WORK_DIR}/registry)
include(${CMAKE_CURRENT_LIST_DIR}/example_build.cmake)

function(expect condition message)
  if(NOT ${condition})
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# No deliverable, built or installed, has an empty entry in its run path:
# the loader reads one as the current folder, so a library loaded by its
# bare name could come from wherever the application was started.
file(GLOB built LIST_DIRECTORIES false ${BUILD_DIR}/bin/* ${libdir}/*.so.* ${prefix}/bin/*)
foreach(file ${built})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  run("readelf -d" ${READELF} -d ${file})
  string(REGEX MATCH "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]]*)\\]" found "${OUTPUT}")
  set(path "${CMAKE_MATCH_2}")
  if(found AND (path MATCHES "^:" OR path MATCHES ":$" OR path MATCHES "::"))
    message(FATAL_ERROR "${file}: an empty entry in its run path [${path}]")
  endif()
endforeach()

# The libraries: versioned SONAME, the links to it, and a run path that
# names no folder of the build.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(lib qxcore qxclasses)
  set(file ${libdir}/lib${lib}.so)
  expect("IS_SYMLINK;${file}" "${file} is not the link to the versioned library")
  expect("IS_SYMLINK;${file}.${major}" "${file}.${major} is not the link to the versioned library")
  expect("EXISTS;${file}.${VERSION}" "${file}.${VERSION} is missing")
  run("readelf -d" ${READELF} -d ${file})
  if(NOT OUTPUT MATCHES "\\(SONAME\\)[^\n]*\\[lib${lib}\\.so\\.${major}\\]")
    message(FATAL_ERROR "lib${lib}.so: no versioned SONAME:\n${OUTPUT}")
  endif()
  string(FIND "${OUTPUT}" "${BUILD_DIR}" at)
  expect("at;EQUAL;-1" "lib${lib}.so still names the build folder:\n${OUTPUT}")
endforeach()
foreach(file bin/qxregsvr include/qxcore.h include/qxcore/qxmodule.h include/qx/qcom/PluginEntry.h
             ${LIBDIR}/cmake/Quillet/QxPlugin.cmake ${LIBDIR}/pkgconfig/qxcore.pc
             ${LIBDIR}/pkgconfig/qxclasses.pc)
  expect("EXISTS;${prefix}/${file}" "not installed: ${file}")
endforeach()
# The plug-ins beside the libraries, with the headers their callers include.
foreach(file ${LIBDIR}/libqlcryptprov.so include/qlcrypto/qxcsp.h include/qlcrypto/qxcbuffer.h)
  expect("EXISTS;${prefix}/${file}" "not installed: ${file}")
endforeach()
# The administration library with its headers and pkg-config file.
foreach(file ${LIBDIR}/libqladmin.so ${LIBDIR}/libqladmin.so.${VERSION} include/qladmin/qladmin.h
             include/qladmin/adminwire.h ${LIBDIR}/pkgconfig/qladmin.pc)
  expect("EXISTS;${prefix}/${file}" "not installed: ${file}")
endforeach()
# Deliverables only: nothing the tests build.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed INCLUDE REGEX "qxtest|_tests|_testkit")
if(installed)
  message(FATAL_ERROR "test files were installed: ${installed}")
endif()

# The example against the installed tree only.
run("configuring the example" ${configure})
file(STRINGS ${example}/CMakeCache.txt found REGEX "^Quillet_DIR:")
expect("found;STREQUAL;Quillet_DIR:PATH=${libdir}/cmake/Quillet" "the example found another package: ${found}")
run("building the example" ${CMAKE_COMMAND} --build ${example})

set(env ${CMAKE_COMMAND} -E env QX_REGISTRY_DIR=${registry})
set(plugin ${example}/libgreeter.so)
# The installed qx_add_plugin's version script: the entry points only.
run("nm -D" ${NM} -D --defined-only ${plugin})
string(REGEX MATCHALL "[^ \n]+\n" exported "${OUTPUT}")
string(REPLACE "\n" "" exported "${exported}")
list(SORT exported)
set(entries DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer QXDllRegisterServer)
expect("exported;STREQUAL;entries" "the plug-in exports ${exported}")
run("registering the plug-in" ${env} ${prefix}/bin/qxregsvr ${plugin})
run("the example program" ${env} ${example}/greet Quillet)
expect("OUTPUT;STREQUAL;Hello, Quillet!\n" "the example program answered: '${OUTPUT}'")

# The same program built with what pkg-config says.
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig PKG_CONFIG_LIBDIR=${libdir}/pkgconfig
    ${PKG_CONFIG} --cflags --libs qxclasses)
separate_arguments(pc UNIX_COMMAND "${OUTPUT}")
set(seen "")
foreach(arg ${pc})
  if(arg MATCHES "^-I(.*)")
    file(REAL_PATH "${CMAKE_MATCH_1}" dir)
    file(REAL_PATH "${prefix}/include" want)
    expect("dir;STREQUAL;want" "pkg-config names another include folder: ${arg}")
    list(APPEND seen -I)
  elseif(arg MATCHES "^-L(.*)")
    file(REAL_PATH "${CMAKE_MATCH_1}" dir)
    file(REAL_PATH "${libdir}" want)
    expect("dir;STREQUAL;want" "pkg-config names another library folder: ${arg}")
    list(APPEND seen -L)
  elseif(arg MATCHES "^-l(qxclasses|qxcore)$")
    list(APPEND seen -l${CMAKE_MATCH_1})
  endif()
endforeach()
foreach(want -I -L -lqxclasses -lqxcore)
  expect("want;IN_LIST;seen" "pkg-config --cflags --libs qxclasses gave no ${want}: ${OUTPUT}")
endforeach()
run("building with pkg-config's flags" ${CXX} -std=c++20 ${flags} ${EXAMPLE_DIR}/greet.cpp ${pc}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/greet-pc)
run("the pkg-config build" ${env} ${WORK_DIR}/greet-pc pkg-config)
expect("OUTPUT;STREQUAL;Hello, pkg-config!\n" "the pkg-config build answered: '${OUTPUT}'")

# Without its registration the class is not found.
run("unregistering the plug-in" ${env} ${prefix}/bin/qxregsvr -u ${plugin})
execute_process(COMMAND ${env} ${example}/greet Quillet RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
expect("rc;EQUAL;1" "the program ran without the registration (${rc}): ${err}")
expect("err;MATCHES;0x80040154" "the program failed otherwise: ${err}")

file(REMOVE_RECURSE ${WORK_DIR})
