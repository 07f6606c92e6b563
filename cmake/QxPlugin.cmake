# qx_add_plugin(<name> SOURCES <src>... [EXPORTS <symbol>...] [LIBS <lib>...])
#
# A plug-in: a run-time MODULE library in the output folder, built with
# hidden visibility and -fno-gnu-unique, linked against qxclasses and
# qxcore, whose version script exports only the plug-in entry points
# (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
# DllUnregisterServer, QXDllRegisterServer) and the EXPORTS given. So two
# plug-ins with the same internal names never bind to each other's
# symbols, and each keeps its own module identity.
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
    LIBRARY_OUTPUT_DIRECTORY ${QX_BIN_DIR}
    LINK_DEPENDS ${map})
  target_compile_options(${name} PRIVATE ${QX_NO_GNU_UNIQUE})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qxclasses qxcore)
endfunction()
