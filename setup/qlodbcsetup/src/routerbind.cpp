// The router, loaded by name when a probe first needs it and kept until a
// successful stop operation finds no client left. Its state changes only
// under a mutex, which the load holds (a second caller waits for it rather
// than spinning); the call into the router itself is made outside it.
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/libbind.h>
#include <qlodbcsetup/adminreq.h>
#include <qlrouter/qlrouter.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxmodule.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bindnames.h"

namespace qlsetup {
namespace {

using CvnxIdFunction = decltype(&cvnxID);
using CvnxidAdminFunction = ZLK_STATUS (*)(uint16_t operation, void*, void*, void* record, uint32_t* size);

constexpr uint8_t kUnloaded = 255;
constexpr uint32_t kStopOperation = 25;

struct RouterBinding {
  uint8_t state = kUnloaded;
  QXHandle library = QX_INVALID_HANDLE;
  bool loaded = false;
  int32_t useCount = 0;
  CvnxIdFunction call = nullptr;
  CvnxidAdminFunction admin = nullptr;
};

// A router still in use at exit stays loaded.
RouterBinding g_router;
std::mutex g_lock;  // guards g_router
using Lock = std::lock_guard<std::mutex>;

void dropUse() {
  if (g_router.useCount > 0) --g_router.useCount;
}

void reportLoadFailure() {
  char text[64];
  std::snprintf(text, sizeof text, "%s: Returning Status: %ld", "CVNXIfc", static_cast<long>(kRouterNotLoaded));
  EventLogContext* log = nullptr;
  if (QXEventLoggerOpen(&log, nullptr, u"CIF", nullptr) == 0) {
    EventLogWrite(log, QL_EVENTLOG_INFO, text);
    QXEventLoggerClose(&log);
  }
  if (std::getenv("QLTN_DISP_LOAD_ERRS")) {
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    QXDialogMessageBox(u"CIF", wide.c_str(), QX_MB_OK | QX_MB_TASKMODAL);
  }
}

uint16_t routerBind() {
  Lock lock(g_lock);
  if (!g_router.loaded) {
    qlclient::LibraryOwner library;
    if (LoadLibraryFromInstallDir(RouterLibraryName().c_str(), library.put()) != 0) {
      reportLoadFailure();
      return kRouterNotLoaded;
    }
    library.bind(u"cvnxID", &g_router.call);
    library.bind(u"CvnxidAdmin", &g_router.admin);
    g_router.library = library.release();
    g_router.state = 0;
    g_router.loaded = true;
  }
  ++g_router.useCount;
  return 0;
}

}  // namespace

bool RouterLoaded() {
  Lock lock(g_lock);
  return g_router.loaded;
}

int32_t RouterUseCount() {
  Lock lock(g_lock);
  return g_router.useCount;
}

uint16_t RouterCall(uint32_t operation, void* posBlock, void* data, uint32_t* dataLength, uint32_t dataSize,
                    void* key, uint32_t* keyLength, uint32_t keySize, uint32_t keyNumber, void* clientRecord) {
  const uint16_t bindStatus = routerBind();
  if (bindStatus != 0) return bindStatus;
  CvnxIdFunction call;
  {
    Lock lock(g_lock);
    call = g_router.call;
    if (!call) {
      dropUse();
      return kNotBound;
    }
  }
  const uint16_t status =
      call(operation, posBlock, data, dataLength, dataSize, key, keyLength, keySize, keyNumber, clientRecord);
  Lock lock(g_lock);
  if (operation != kStopOperation || status != 0) {
    dropUse();
    return status;
  }
  uint8_t clients[8] = {};
  uint32_t size = sizeof clients;
  if (g_router.admin && g_router.admin(2, nullptr, nullptr, clients, &size) == 0) {
    dropUse();
    bool none = true;
    for (uint8_t b : clients) none = none && b == 0;
    if (none && g_router.useCount == 0) {
      QXLibClose(g_router.library);
      g_router = RouterBinding{};
    }
  }
  return status;
}

}  // namespace qlsetup
