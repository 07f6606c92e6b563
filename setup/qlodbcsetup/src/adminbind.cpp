// The administration library, loaded by name on the first wrapper call and
// bound by name, so that the setup library loads where it is missing. Used
// under the set-up lock only (one caller at a time).
#include <qlclient/installdir.h>
#include <qlclient/libbind.h>
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/bindings.h>
#include <qxcore/qxmodule.h>

#include <string>

#include "bindnames.h"

namespace qlsetup {
namespace {

struct AdminBinding {
  QXHandle library = QX_INVALID_HANDLE;  // none for functions bound by a test
  bool loaded = false;
  int32_t useCount = 0;
  AdminFunctions functions{};
};

// A library still in use at exit stays loaded, as the host left it.
AdminBinding g_admin;

void ensureLoaded() {
  if (g_admin.loaded) return;
  qlclient::LibraryOwner library;
  if (LoadLibraryFromInstallDir(AdminLibraryName().c_str(), library.put()) != 0) return;
  AdminFunctions& f = g_admin.functions;
  library.bind(u"DBUGetInfo", &f.getInfo);
  library.bind(u"DBUSetInfo", &f.setInfo);
  library.bind(u"DBUGetVersion", &f.getVersion);
  library.bind(u"DBUConnect", &f.connect);
  library.bind(u"DBUDisconnect", &f.disconnect);
  library.bind(u"DBUStart", &f.start);
  library.bind(u"DBUStop", &f.stop);
  library.bind(u"DtListDSNs", &f.listDsns);
  g_admin.library = library.release();
  g_admin.loaded = true;
  ++g_admin.useCount;
}

const AdminFunctions& bound() {
  ensureLoaded();
  return g_admin.functions;
}

// Closes a library this binding loaded.
void unload() {
  qlclient::LibraryOwner closing(g_admin.library);
  g_admin = AdminBinding{};
}

}  // namespace

void AdminBindFunctions(const AdminFunctions* functions) {
  unload();
  if (!functions) return;
  g_admin.loaded = true;
  g_admin.functions = *functions;
  g_admin.useCount = 1;
}

bool AdminLoaded() { return g_admin.loaded; }
int32_t AdminUseCount() { return g_admin.useCount; }

uint16_t AdminGetInfo(int32_t handle, uint16_t component, uint16_t option, uint32_t sendSize, const void* send,
                      uint32_t receiveSize, void* receive) {
  auto f = bound().getInfo;
  return f ? f(handle, component, option, sendSize, send, receiveSize, receive) : kNotBound;
}

uint16_t AdminSetInfo(int32_t handle, uint16_t component, uint16_t option, uint32_t size, const void* buffer) {
  auto f = bound().setInfo;
  return f ? f(handle, component, option, size, buffer) : kNotBound;
}

uint16_t AdminGetVersion(int32_t handle, uint16_t component, uint16_t option, uint32_t size, void* record) {
  auto f = bound().getVersion;
  return f ? f(handle, component, option, size, record) : kNotBound;
}

uint16_t AdminConnect(const char* server, const char* user, const char* password, int32_t* handle) {
  auto f = bound().connect;
  return f ? f(server, user, password, handle) : kNotBound;
}

uint16_t AdminDisconnect(int32_t* handle) {
  auto f = bound().disconnect;
  return f ? f(handle) : kNotBound;
}

uint16_t AdminStart() {
  auto f = bound().start;
  return f ? f() : kNotBound;
}

uint16_t AdminStop() {
  auto f = bound().stop;
  if (!f) return kNotBound;
  const uint16_t status = f();
  if (status == 0) {
    if (g_admin.useCount > 0) --g_admin.useCount;
    if (g_admin.useCount == 0 && g_admin.library != QX_INVALID_HANDLE) unload();
  }
  return status;
}

uint16_t AdminListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t listFlag) {
  auto f = bound().listDsns;
  return f ? f(handle, size, buffer, listFlag) : kNotBound;
}

}  // namespace qlsetup
