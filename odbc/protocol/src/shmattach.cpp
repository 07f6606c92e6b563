// The local SQL engine's attach: its session buffer mapped while any
// shared-memory connection may need it; when it is missing the engine
// service is asked to start the engine, and the buffer is looked for again.
#include <qlodbcproto/shm.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

uint16_t LocalEngineStartService(uint32_t limitMs);
void LocalEngineReleaseService();
void LocalEngineEndService();

namespace {

constexpr uint32_t kDetached = 10, kAttached = 30, kFailed = 99;
constexpr char kBufferName[] = "/TRDX/SQLMGR/SESSION/BUFFER";
constexpr char kMutexName[] = "/TRDX/CLIENT/MUTEX";

struct AttachState {
  uint32_t state = kDetached;
  QXSharedMemHandle buffer = QX_INVALID_HANDLE;
  void* view = nullptr;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
  bool owned = false;
};

std::mutex g_attachLock;
AttachState g_attach;
std::atomic<LocalEngineStartFn> g_starter{nullptr};
bool g_serviceUsed = false;
// The end of the attach under way: starts get what remains of it.
uint32_t g_deadline = 0;

uint32_t tickMs() { return QXPerfGetCountMS(); }

uint32_t remainingMs() {
  const int32_t left = static_cast<int32_t>(g_deadline - tickMs());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void unmap() {
  if (g_attach.view != nullptr) QXSharedMemDetach(g_attach.view);
  if (g_attach.buffer != QX_INVALID_HANDLE) QXSharedMemClose(g_attach.buffer);
  g_attach.view = nullptr;
  g_attach.buffer = QX_INVALID_HANDLE;
}

// One look: true when the buffer is there (mapped, ready or not).
bool mapOnce() {
  unmap();
  if (QX_FAILED(QXSharedMemOpen(kBufferName, QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &g_attach.buffer))) {
    g_attach.buffer = QX_INVALID_HANDLE;
    return false;
  }
  uint64_t size = 0;
  // The buffer of an engine that ended is no engine.
  if (QXSharedMemCreatorAlive(g_attach.buffer) != 0 || QX_FAILED(QXFileGetSize(g_attach.buffer, &size)) || size < 4 ||
      QX_FAILED(QXSharedMemAttach(g_attach.buffer, QX_OPEN_READ, &g_attach.view))) {
    unmap();
    return false;
  }
  return true;
}

uint16_t readyOrUnmap() {
  const uint8_t* p = static_cast<const uint8_t*>(g_attach.view);
  uint16_t ready = 0;
  std::memcpy(&ready, p + 2, 2);
  if (ready != 0) return 0;
  unmap();
  return 4;
}

uint16_t startEngine() {
  const LocalEngineStartFn start = g_starter.load();
  if (start != nullptr) return start();
  const uint32_t left = remainingMs();
  if (left == 0) return 8509;
  g_serviceUsed = true;
  return LocalEngineStartService(left);
}

}  // namespace

void LocalEngineSetStarter(LocalEngineStartFn start) { g_starter.store(start); }

uint16_t LocalEngineMapBuffer() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mapOnce()) return readyOrUnmap();
    std::this_thread::yield();
  }
  if (startEngine() != 0) return 3;
  QXSleep(1000);
  if (mapOnce()) return readyOrUnmap();
  return 4;
}

uint16_t LocalEngineAttach(uint32_t timeoutMs) {
  std::lock_guard<std::mutex> hold(g_attachLock);
  if (g_attach.state == kAttached) return 0;
  if (g_attach.state == kFailed) return 1;
  if (g_attach.state != kDetached) return 2;
  g_deadline = tickMs() + timeoutMs;
  if (QX_FAILED(QXNamedMutexCreate(kMutexName, 0, &g_attach.mutex))) {
    g_attach.mutex = QX_INVALID_HANDLE;
    g_attach.state = kFailed;
    return 5;
  }
  // Attaches of all processes one at a time, each bounded.
  if (QX_FAILED(QXNamedMutexWait(g_attach.mutex, timeoutMs))) {
    QXNamedMutexClose(g_attach.mutex);
    g_attach.mutex = QX_INVALID_HANDLE;
    return 5;
  }
  g_attach.owned = true;
  uint16_t result = 4;
  for (int i = 0; i < 2; ++i) {
    result = LocalEngineMapBuffer();
    if (result == 0) {
      g_attach.state = kAttached;
      break;
    }
  }
  QXNamedMutexRelease(g_attach.mutex);
  g_attach.owned = false;
  if (result != 0) {
    QXNamedMutexClose(g_attach.mutex);
    g_attach.mutex = QX_INVALID_HANDLE;
  }
  return result;
}

void LocalEngineDetach(int32_t endAccess) {
  std::lock_guard<std::mutex> hold(g_attachLock);
  if (g_attach.state == kAttached) {
    unmap();
    if (g_serviceUsed) LocalEngineReleaseService();
    g_attach.state = kDetached;
    if (g_attach.owned) QXNamedMutexRelease(g_attach.mutex);
    g_attach.owned = false;
    if (g_attach.mutex != QX_INVALID_HANDLE) QXNamedMutexClose(g_attach.mutex);
    g_attach.mutex = QX_INVALID_HANDLE;
  }
  if (endAccess != 0 && g_serviceUsed) {
    LocalEngineEndService();
    g_serviceUsed = false;
  }
}

int32_t LocalEngineAttached() {
  std::lock_guard<std::mutex> hold(g_attachLock);
  return g_attach.state == kAttached ? 1 : 0;
}

namespace {
// The library's end also ends the engine-access client.
__attribute__((destructor)) void detachAtUnload() { LocalEngineDetach(1); }
}  // namespace
