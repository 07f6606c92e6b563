# The registration tool: loads a plug-in and calls its DllRegisterServer or
# DllUnregisterServer.
add_executable(qxregsvr ${CMAKE_CURRENT_SOURCE_DIR}/tools/qxregsvr.cpp)
target_link_libraries(qxregsvr PRIVATE qxcore dl)
qx_install_deliverable(qxregsvr)
