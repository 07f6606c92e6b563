# qx_add_plugin(<name> SOURCES <src>... [EXPORTS <symbol>...] [LIBS <lib>...])
#
# A plug-in: a run-time MODULE library in the library output folder of
# where it is declared, built with hidden visibility and -fno-gnu-unique,
# linked against Quillet::qxclasses and Quillet::qxcore, whose version
# script exports only the plug-in entry points (DllGetClassObject,
# DllCanUnloadNow, DllRegisterServer, DllUnregisterServer,
# QXDllRegisterServer) and the EXPORTS given. So two
# plug-ins with the same internal names never bind to each other's
# symbols, and each keeps its own module identity.
#
# The same file serves the tree and the installed package
# (find_package(Quillet)), so it needs nothing else of the tree.
function(qx_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qx_add_plugin(${name}): no SOURCES")
  endif()
  set(symbols DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer
              QXDllRegisterServer ${ARG_EXPORTS})
  set(script "{\n  global:\n")
  foreach(symbol ${symbols})
    string(APPEND script "    ${symbol};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/qxplugin_${name}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${script}")

  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  # GNU unique symbols would keep the plug-in loaded after dlclose; clang
  # makes none.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Quillet::qxclasses Quillet::qxcore)
endfunction()
