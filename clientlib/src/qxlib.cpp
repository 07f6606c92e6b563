// Start and end of the support library, counted memory, message texts by
// number and the computer's cluster name.
#include <qlclient/debugtrace.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>

#include <qx/i18n/StringBundle.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

using qx::i18n::StringBundle;

// Counts calls of xAllocMem less calls of xFreeMem, so a value above zero at shutdown points to
// blocks nobody gave back. Relaxed order is enough, since no other data is published through it.
std::atomic<uint32_t> xAllocMemCnt{0};
// Start and end both set these two pointers to null, so a caller has to test them before calling
// through them.
PFN_WNetGetUniversalNameA pWNetGetUniversalNameA = nullptr;
PFN_WNetGetConnectionA pWNetGetConnectionA = nullptr;

// One handle is shared by everyone who opens through the same slot. openCount says how many closes
// are still due, and deleting the handle drops its reference to the bundle.
struct QXMsgBundle {
  qx::Reference<StringBundle> bundle;
  int32_t openCount = 0;
  int32_t kind = QL_MSG_KIND_NONE;
};

namespace {

// The core's handle of the network library would stay 0 here (there is no
// such library), so the start has a flag of its own.
std::mutex s_startLock;
// Guarded by s_startLock, like s_libraryMutex: both change together in InitQXLIB and
// ShutdownQXLIB.
bool s_started = false;
int32_t s_platform = 0;
QXHandle s_libraryMutex = QX_INVALID_HANDLE;
char s_clusterName[64] = {};

struct BundleKind {
  const char16_t* name;
  int32_t kind;
  const char16_t* prefix;
};
// Ties a bundle's name to its kind, and the kind to the prefix of its message keys. A new bundle
// needs a row here, or its texts cannot be looked up.
constexpr BundleKind kBundleKinds[] = {
    {u"ClientResourceBundle", QL_MSG_KIND_CLIENT, u"QX_CLIENT_"},
    {u"UPIResourceBundle", QL_MSG_KIND_ADMIN, u"QX_UPI_"},
    {u"DTMSG", QL_MSG_KIND_GENERAL, u"QX_MSG_"},
};

// The name must match a row exactly. An unknown name is no error here: the bundle may still open,
// but without a prefix xGetMessageText returns 0 for it.
int32_t kindOf(const QXWCHAR* name) {
  for (const auto& row : kBundleKinds)
    if (QXStrCmpW(row.name, name) == 0) return row.kind;
  return QL_MSG_KIND_NONE;
}

const char16_t* prefixOf(int32_t kind) {
  for (const auto& row : kBundleKinds)
    if (row.kind == kind) return row.prefix;
  return nullptr;
}

// The class library's global lock around a bundle open.
class GlobalHold {
 public:
  // If wait() throws, the object was never built and the destructor does not run, so the lock is
  // not signalled without being held.
  GlobalHold() : m_lock(qx::globalLock()) { m_lock->wait(); }
  ~GlobalHold() { m_lock->signal(); }
  GlobalHold(const GlobalHold&) = delete;
  GlobalHold& operator=(const GlobalHold&) = delete;

 private:
  qx::sync::LockObject* m_lock;
};

}  // namespace

// ---------------------------------------------------------------------------
// Start and end

int32_t InitQXLIB() {
  std::lock_guard<std::mutex> hold(s_startLock);
  // Starts are not counted: a second one changes nothing, and a single ShutdownQXLIB ends the
  // library however often it was started.
  if (s_started) return 0;
  s_platform = xGetPlatform();
  // No network-drive library exists here; none of that name is ever loaded.
  pWNetGetUniversalNameA = nullptr;
  pWNetGetConnectionA = nullptr;
  QXMutexCreate(nullptr, 0, &s_libraryMutex);
  s_started = true;
  return 0;
}

void ShutdownQXLIB() {
  {
    // The lock covers only the teardown. The counters are traced after this block, so no trace
    // call runs while s_startLock is held.
    std::lock_guard<std::mutex> hold(s_startLock);
    pWNetGetUniversalNameA = nullptr;
    pWNetGetConnectionA = nullptr;
    if (s_libraryMutex != QX_INVALID_HANDLE) QXMutexDestroy(s_libraryMutex);
    // Resetting the handle and the flag lets a second shutdown skip the destroy and a later
    // InitQXLIB create a new mutex.
    s_libraryMutex = QX_INVALID_HANDLE;
    s_started = false;
  }
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "ShutdownQXLIB: xAllocMemCnt  =%lu",
           static_cast<unsigned long>(xAllocMemCnt.load(std::memory_order_relaxed)));
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "ShutdownQXLIB: xEventAllocCnt=%lu",
           static_cast<unsigned long>(xEventAllocCnt.load(std::memory_order_relaxed)));
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "ShutdownQXLIB: xMutexAllocCnt=%lu",
           static_cast<unsigned long>(xMutexAllocCnt.load(std::memory_order_relaxed)));
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "ShutdownQXLIB: xClaimedMutexCnt=%lu",
           static_cast<unsigned long>(xClaimedMutexCnt.load(std::memory_order_relaxed)));
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "ShutdownQXLIB: xClaimedEventCnt=%lu",
           static_cast<unsigned long>(xClaimedEventCnt.load(std::memory_order_relaxed)));
}

// Gives QX_INVALID_HANDLE before the start and after the end. The library keeps ownership, so
// callers must not destroy the handle.
QXHandle xGetLibraryMutex() {
  std::lock_guard<std::mutex> hold(s_startLock);
  return s_libraryMutex;
}

// ---------------------------------------------------------------------------
// Counted memory

void* xAllocMem(uint32_t size) {
  // Counted before malloc and also when malloc fails. xFreeMem takes one off even for null, so the
  // count balances when each xAllocMem is matched by one xFreeMem.
  xAllocMemCnt.fetch_add(1, std::memory_order_relaxed);
  void* block = std::malloc(size);
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 100, "xAllocMem-out: ptr=%#lx, bytes=%lu",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)), static_cast<unsigned long>(size));
  return block;
}

void* xReallocMem(void* block, uint32_t size) {
  // The old address is traced as a number only: it may be freed already.
  // Kept in a volatile, so that the compiler takes the number before the
  // call rather than moving the conversion past it.
  [[maybe_unused]] volatile unsigned long oldAddress = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block));
  // One block replaces another, so the count stays as it is. When realloc fails for lack of memory
  // it returns null and the old block is still valid, so the caller must keep the old pointer
  // until the result is checked.
  void* moved = std::realloc(block, size);
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 100, "xReallocMem-out: oldPtr=%#lx, newBytes=%lu, ptr=%#lx",
           static_cast<unsigned long>(oldAddress),
           static_cast<unsigned long>(size),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(moved)));
  return moved;
}

// Takes blocks from xAllocMem or xReallocMem. The address is traced before the free, while the
// pointer still has a valid value.
void xFreeMem(void* block) {
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 100, "xFreeMem-in: ptr=%#lx",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
  xAllocMemCnt.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

// ---------------------------------------------------------------------------
// Message texts

int32_t xOpenMessageBundle(const QXWCHAR* name, QXMsgBundle** slot) {
  if (!slot) return QX_E_FAIL;
  QXMsgBundle* handle = nullptr;
  bool creating = false;
  try {
    GlobalHold hold;
    // An already open slot is only counted up. The name is not looked at then, so it may be null
    // and is not compared with the bundle that is open.
    if (*slot) {
      ++(*slot)->openCount;
      return 0;
    }
    if (!name) return QX_E_FAIL;
    // From here on a failure belongs to this call's own handle, and the catch block may clear the
    // slot.
    creating = true;
    handle = new QXMsgBundle;
    handle->kind = kindOf(name);
    handle->bundle = StringBundle::getBundle(qx::String(name), nullptr);
    // The slot is filled only after getBundle has succeeded, so it does not receive a half-built
    // handle.
    handle->openCount = 1;
    *slot = handle;
    return 0;
  } catch (...) {
    delete handle;
    // A handle already in the slot stays when the lock itself failed.
    if (creating) *slot = nullptr;
    return QX_E_FAIL;
  }
}

// Builds the key from the bundle's prefix and the decimal number, so 1234 in the client bundle
// becomes QX_CLIENT_1234. Returns the bytes written without the terminator; 0 stands for failure
// and for an empty text alike.
uint32_t xGetMessageText(QXMsgBundle* bundle, uint32_t number, char* buffer, uint32_t size) {
  // A size of 0 has to leave here, because size - 1 further down would wrap around.
  if (!buffer || size == 0) return 0;
  std::memset(buffer, 0, size);
  if (!bundle) return 0;
  const char16_t* prefix = prefixOf(bundle->kind);
  if (!prefix || !bundle->bundle) return 0;
  try {
    // The longest prefix has 10 units and a 32-bit number at most 11 with its sign, so 100 units
    // are ample.
    char16_t key[100] = {};
    QXStrCpyW(key, prefix);
    QXLToStrW(static_cast<int32_t>(number), key + QXStrLenW(key), 10);
    const qx::String text = bundle->bundle->getString(qx::String(key));
    const size_t needed = QXUnicodeToAnsi(nullptr, text.getData(), static_cast<size_t>(-1));
    if (needed == static_cast<size_t>(-1)) return 0;
    // One byte is kept for the terminator: with 20 bytes needed and a size of 16 the limit is 15,
    // and buffer[15] can still take the zero.
    const size_t limit = std::min<size_t>(needed, size - 1);
    const size_t written = QXUnicodeToAnsi(buffer, text.getData(), limit);
    if (written == static_cast<size_t>(-1)) {
      std::memset(buffer, 0, size);
      return 0;
    }
    buffer[written] = 0;
    return static_cast<uint32_t>(written);
  } catch (...) {
    std::memset(buffer, 0, size);
    return 0;
  }
}

// Undoes one open; the last one deletes the handle and empties the slot. No lock is taken here, so
// callers must keep it apart from opens and reads of the same slot.
int32_t xCloseMessageBundle(QXMsgBundle** slot) {
  if (!slot || !*slot) return 0;
  QXMsgBundle* handle = *slot;
  if (--handle->openCount <= 0) {
    delete handle;
    *slot = nullptr;
  }
  return 0;
}

int32_t xMessageBundleOpenCount(const QXMsgBundle* bundle) { return bundle ? bundle->openCount : 0; }

// ---------------------------------------------------------------------------
// Computer names

void GetMyComputerNames() {
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 4, "GetMyComputerNames-in:");
  // There is no cluster service on this system.
  s_clusterName[0] = 0;
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "GetMyComputerNames: not in a cluster");
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 4, "GetMyComputerNames-out:");
}

// Points to static storage: it is not null and must not be freed.
const char* GetMyClusterName() { return s_clusterName; }
