# The installed package: the imported libraries Quillet::qxcore,
# Quillet::qxclasses (and the later deliverables' libraries), and
# qx_add_plugin to build a plug-in against them.
include(${CMAKE_CURRENT_LIST_DIR}/QuilletTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/QxPlugin.cmake)
