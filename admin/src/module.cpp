// The library's life: the reference-counted start and stop, the event
// log, the communications layer loaded by name with its five functions,
// and the connection table.
#include <qlclient/debugtrace.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/libbind.h>
#include <qlclient/utf8text.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <new>

#include "admin.h"
#include "transport.h"
#include "entryguard.h"

namespace qla {

namespace {

using PfnInitialize = NL_STATUS (*)();
using PfnOpen = NL_STATUS (*)(uint32_t*, const char*, uint32_t, uint32_t, uint32_t);
using PfnTransact = NL_STATUS (*)(uint32_t, void*, void*, uint32_t);
using PfnClose = NL_STATUS (*)(uint32_t);
using PfnDeinitialize = NL_STATUS (*)(uint32_t);

struct Comm {
  QXHandle library = QX_INVALID_HANDLE;
  PfnInitialize initialize = nullptr;
  PfnOpen open = nullptr;
  PfnTransact transact = nullptr;
  PfnClose close = nullptr;
  PfnDeinitialize deinitialize = nullptr;
  bool loaded = false;
};

}  // namespace

// Made when the library loads; its destructor does nothing, so it
// outlives every static's destructor and an unload leaves nothing behind.
qxcore::RecursiveMutex g_libraryMutex;
static_assert(std::is_trivially_destructible_v<qxcore::RecursiveMutex>, "the mutex outlives every static");

namespace {

struct Module {
  // Changed under the mutex, except that a reference is added to or taken
  // from a count above zero without it: requests on a started library
  // then never meet on the mutex.
  std::atomic<uint32_t> count{0};
  bool initialized GUARDED_BY(g_libraryMutex) = false;
  // Set and cleared under the mutex while the count moves from or to 0;
  // the calls of a started library read them without it.
  EventLogContext* log GUARDED_BY(g_libraryMutex) = nullptr;
  Comm comm GUARDED_BY(g_libraryMutex);
  DbuConnection* table GUARDED_BY(g_libraryMutex) = nullptr;
};

Module s_module;

void logText(uint32_t level, const char* format, uint32_t status, const char16_t* name = nullptr)
    REQUIRES(g_libraryMutex) {
  char text[256];
  if (name) {
    char narrow[64] = {};
    for (size_t i = 0; i + 1 < sizeof narrow && name[i]; ++i) narrow[i] = static_cast<char>(name[i]);
    // The texts name the library with %ls; here its name is narrow.
    std::snprintf(text, sizeof text, format, narrow, static_cast<unsigned>(status));
  } else {
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(status));
  }
  if (s_module.log) EventLogWrite(s_module.log, level, text);
  DebugTrace(kTraceModule, 1, "%s", text);
}

template <typename Fn>
bool bind(const char16_t* name, Fn* slot) REQUIRES(g_libraryMutex) {
  return qlclient::BindSymbol(s_module.comm.library, name, slot);
}

void unloadComm() REQUIRES(g_libraryMutex) {
  Comm& c = s_module.comm;
  if (c.library != QX_INVALID_HANDLE) QXLibClose(c.library);
  c = Comm();
}

// Loads and starts the communications layer; 0 or the failure's status.
uint16_t loadComm() REQUIRES(g_libraryMutex) {
  static const char16_t kName[] = u"qlnet.dll";
  Comm& c = s_module.comm;
  const int32_t loaded = LoadLibraryFromInstallDir(kName, &c.library);
  if (loaded != 0 || c.library == QX_INVALID_HANDLE) {
    c.library = QX_INVALID_HANDLE;
    const uint16_t status = static_cast<uint16_t>(loaded ? loaded : DBU_REQUESTR_NOT_LOADED);
    logText(QL_EVENTLOG_ERROR, "Cannot load QNSL, name = %s.  Status returned = %hu.", status, kName);
    return status;
  }
  if (!bind(u"nlInitialize", &c.initialize) || !bind(u"nlOpenSessionByName", &c.open) ||
      !bind(u"nlTransactRequest", &c.transact) || !bind(u"nlCloseSession", &c.close) ||
      !bind(u"nlDeinitialize", &c.deinitialize)) {
    logText(QL_EVENTLOG_ERROR, "Cannog get QNSL function pointers with status = %hu.", 0xFFFF);
    unloadComm();
    return 0xFFFF;
  }
  const NL_STATUS started = c.initialize();
  if (started != 0) {
    logText(QL_EVENTLOG_ERROR, "QNSL nlInitialize failed with status = %hu.", started);
    unloadComm();
    return static_cast<uint16_t>(started);
  }
  c.loaded = true;
  return 0;
}

}  // namespace

void Lock() { g_libraryMutex.Lock(); }
void Unlock() { g_libraryMutex.Unlock(); }
EventLogContext* EventLog() { return s_module.log; }
bool CommLoaded() { return s_module.comm.loaded; }
uint16_t ProcessWord() { return static_cast<uint16_t>(QXProcessGetID()); }
DbuConnection* Table() { return s_module.table; }

bool AllocateTable() {
  if (!s_module.table) s_module.table = new (std::nothrow) DbuConnection[DBU_SERVER_TABLE_SIZE]();
  return s_module.table != nullptr;
}

uint32_t CommOpen(uint32_t* session, const char* name) {
  return s_module.comm.open(session, name, 0, DBU_CLIENT_TAG_WORD, ProcessWord());
}
uint32_t CommTransact(uint32_t session, uint8_t* block) {
  return s_module.comm.transact(session, block, block, DBU_BLOCK_CAPACITY);
}
uint32_t CommClose(uint32_t session) { return s_module.comm.close(session); }

uint16_t InitDll() {
  uint32_t count = s_module.count.load();
  while (count > 0)
    if (s_module.count.compare_exchange_weak(count, count + 1)) return 0;
  Hold hold;
  if (s_module.initialized) {
    ++s_module.count;
    return 0;
  }
  if (QXEventLoggerOpen(&s_module.log, nullptr, u"qladmin.dll", nullptr) != 0) s_module.log = nullptr;
  if (xInitCharset(kTraceModule) != 0) {
    if (s_module.log) QXEventLoggerClose(&s_module.log);
    return DBU_CONVERSION_FAILED;
  }
  ResetWorkstationEntry();
  s_module.initialized = true;
  s_module.count = 1;
  InitTerminalServerInfo();
  return 0;
}

void DeinitDll(bool unloading) {
  uint32_t count = s_module.count.load();
  while (count > 1)
    if (s_module.count.compare_exchange_weak(count, count - 1)) return;
  Hold hold;
  // The last reference: nobody can add one without the mutex once it is 0.
  count = s_module.count.load();
  while (count > 0 && !s_module.count.compare_exchange_weak(count, count - 1)) {
  }
  if (!s_module.initialized || count != 1) return;
  xResetCharsetInitialized();
  if (s_module.comm.loaded) {
    s_module.comm.deinitialize(QXProcessGetID());
    unloadComm();
  }
  if (!unloading) CloseAllComponents();
  ResetConnections();
  delete[] s_module.table;
  s_module.table = nullptr;
  if (s_module.log) QXEventLoggerClose(&s_module.log);
  s_module.initialized = false;
  FreeTerminalServerInfo();
}

}  // namespace qla

using namespace qla;

QLADMIN_API DbuStatus DBUStart(void) {
  QL_ADMIN_TRY
  const uint16_t started = InitDll();
  if (started) return started;
  Hold hold;
  if (!s_module.comm.loaded) {
    if (!AllocateTable()) return DBU_NO_MEMORY;
    const uint16_t status = loadComm();
    if (status) logText(QL_EVENTLOG_ERROR, "QNSL not loaded. Status returned = %hu", status);
  }
  return 0;
  QL_ADMIN_CATCH_DBU
}

QLADMIN_API DbuStatus DBUStop(void) {
  QL_ADMIN_TRY
  DeinitDll(false);
  return 0;
  QL_ADMIN_CATCH_DBU
}

namespace {

// The library's end runs when it is unloaded (or the process ends): one
// stop that leaves what the process end takes anyway.
__attribute__((destructor)) void unloadLibrary() { DeinitDll(true); }

}  // namespace
