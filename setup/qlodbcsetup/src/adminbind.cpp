// The administration library, loaded by name on the first wrapper call and
// bound by name, so that the setup library loads where it is missing. Used
// under the set-up lock only (one caller at a time).
#include <qlclient/installdir.h>
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/bindings.h>
#include <qxcore/qxmodule.h>

#include <string>

#include "bindnames.h"

namespace qlsetup {
namespace {

struct AdminBinding {
  QXHandle library = QX_INVALID_HANDLE;
  bool loaded = false;
  bool loadedHere = false;
  int32_t useCount = 0;
  AdminFunctions functions{};
};

AdminBinding g_admin;

template <class F>
void bindOne(QXHandle library, const QXWCHAR* name, F* function) {
  void* symbol = nullptr;
  *function = QX_SUCCEEDED(QXLibGetSymbol(library, name, &symbol)) ? reinterpret_cast<F>(symbol) : nullptr;
}

void ensureLoaded() {
  if (g_admin.loaded) return;
  QXHandle library = QX_INVALID_HANDLE;
  if (LoadLibraryFromInstallDir(AdminLibraryName().c_str(), &library) != 0) return;
  g_admin.library = library;
  g_admin.loaded = true;
  g_admin.loadedHere = true;
  AdminFunctions& f = g_admin.functions;
  bindOne(library, u"DBUGetInfo", &f.getInfo);
  bindOne(library, u"DBUSetInfo", &f.setInfo);
  bindOne(library, u"DBUGetVersion", &f.getVersion);
  bindOne(library, u"DBUConnect", &f.connect);
  bindOne(library, u"DBUDisconnect", &f.disconnect);
  bindOne(library, u"DBUStart", &f.start);
  bindOne(library, u"DBUStop", &f.stop);
  bindOne(library, u"DtListDSNs", &f.listDsns);
  ++g_admin.useCount;
}

const AdminFunctions& bound() {
  ensureLoaded();
  return g_admin.functions;
}

void unload() {
  if (g_admin.loadedHere && g_admin.library != QX_INVALID_HANDLE) QXLibClose(g_admin.library);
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
    if (g_admin.useCount == 0 && g_admin.loadedHere) unload();
  }
  return status;
}

uint16_t AdminListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t listFlag) {
  auto f = bound().listDsns;
  return f ? f(handle, size, buffer, listFlag) : kNotBound;
}

}  // namespace qlsetup
