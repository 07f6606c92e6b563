# What `cmake --install <build> --prefix P` lays out:
#
#   P/lib                  the shared libraries (SOVERSION and versioned
#                          links) and the plug-ins beside them: the folder
#                          that holds libqxcore.so is the install folder in
#                          which bare "NAME.dll" names are looked up
#   P/bin                  the programs (qxregsvr)
#   P/include              the public headers
#   P/lib/cmake/Quillet    the CMake package: find_package(Quillet CONFIG)
#                          gives Quillet::<library> and qx_add_plugin
#   P/lib/pkgconfig        one <library>.pc per shared library
#
# qx_install_deliverable(<target> [HEADERS <include folder>...]
#                        [DESCRIPTION <text>] [REQUIRES <library>...])
#
# The one line by which a deliverable joins the install. A shared library
# gets the project's version as VERSION and its major as SOVERSION, is
# exported as Quillet::<target> (in the tree too, as an alias) and gets a
# pkg-config file that requires the REQUIRES libraries; HEADERS folders are
# installed as they are under P/include. Test targets never call it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillet)
set(QX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

function(qx_install_deliverable target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "HEADERS;REQUIRES" ${ARGN})
  # What an install of the build needs built (the demo's install, tests/install).
  set_property(GLOBAL APPEND PROPERTY QX_INSTALLED_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Installed libraries find each other beside themselves, wherever P is.
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      INSTALL_RPATH "$ORIGIN"
      BUILD_WITH_INSTALL_RPATH ON)
    add_library(Quillet::${target} ALIAS ${target})
    install(TARGETS ${target} EXPORT QuilletTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    _qx_install_pkgconfig(${target} "${ARG_DESCRIPTION}" "${ARG_REQUIRES}")
  elseif(type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  elseif(type STREQUAL "EXECUTABLE")
    # $ORIGIN itself serves the build tree, where the libraries lie beside it.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}:$ORIGIN"
                          BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    message(FATAL_ERROR "qx_install_deliverable(${target}): cannot install a ${type}")
  endif()
  foreach(dir ${ARG_HEADERS})
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endforeach()
endfunction()

# The .pc file names its folders relative to itself, so that it is right
# for whatever prefix `cmake --install --prefix` is given.
function(_qx_install_pkgconfig target description requires)
  set(up "")
  string(REPLACE "/" ";" parts "${QX_INSTALL_PKGCONFIGDIR}")
  foreach(part ${parts})
    string(APPEND up "/..")
  endforeach()
  list(JOIN requires " " requires)
  set(pc ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc)
  file(CONFIGURE OUTPUT ${pc} CONTENT [[
prefix=${pcfiledir}@up@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: @target@
Description: @description@
Version: @PROJECT_VERSION@
Requires: @requires@
Libs: -L${libdir} -l@target@
Cflags: -I${includedir}
]] @ONLY)
  install(FILES ${pc} DESTINATION ${QX_INSTALL_PKGCONFIGDIR})
endfunction()

# The package itself. The export set is filled by the calls above, which
# may come later: CMake reads it when it generates.
install(EXPORT QuilletTargets NAMESPACE Quillet:: DESTINATION ${QX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuilletConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/QuilletConfig.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QxPlugin.cmake
  ${CMAKE_BINARY_DIR}/QuilletConfigVersion.cmake
  DESTINATION ${QX_INSTALL_CMAKEDIR})
