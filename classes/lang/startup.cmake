# The library's entry routine (lang/startup.cpp) must run after the static
# objects of every other source of the library are built, and its detach
# before they go: ELF constructors run in link order, so it is linked last.
get_target_property(_qx_sources qxclasses SOURCES)
list(FILTER _qx_sources EXCLUDE REGEX "/lang/startup\\.cpp$")
list(APPEND _qx_sources ${CMAKE_CURRENT_SOURCE_DIR}/lang/startup.cpp)
set_property(TARGET qxclasses PROPERTY SOURCES ${_qx_sources})
unset(_qx_sources)
