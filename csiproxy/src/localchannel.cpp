// The router's local engine channel as the plug-in links it: the host
// functions the channel asks of the library it is linked into, and the
// channel's operations as the local transports use them. The plug-in
// keeps a channel state of its own; nothing is read from the registry.
#include <qlclient/eventlog.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>

#include <unistd.h>

#include "localeng.h"
#include "transports.h"

namespace qlr {

namespace {

// The channel's mutex (QCOMSRB's CLocalEngStaticInit): made at the first
// use, destroyed when the plug-in unloads.
struct ChannelMutex {
  ChannelMutex() {
    if (QX_FAILED(QXMutexCreate(nullptr, 0, &handle))) handle = QX_INVALID_HANDLE;
  }
  ~ChannelMutex() {
    if (handle != QX_INVALID_HANDLE) QXMutexDestroy(handle);
  }
  QXHandle handle = QX_INVALID_HANDLE;
};

}  // namespace

const char* LocalEngineTraceModule() { return "QLCSIPROXY"; }
// The attempts to reach the engine's pipe and session buffer.
uint32_t LocalEngineLoadRetries() { return 5; }
bool LocalEngineEnabled() { return true; }
QXHandle LocalEngineMutex() {
  static ChannelMutex mutex;
  return mutex.handle;
}
// The plug-in keeps no caches of the router's.
ZLK_STATUS LocalEngineHostReady() { return 0; }
// The plug-in opens no event log of its own: its channel messages go to
// the trace.
void LocalEngineLog(uint32_t level, uint32_t id, ...) {
  QL_TRACE(LocalEngineTraceModule(), 2, "local engine channel: message %u at level %u", id, level);
}
void LocalEngineCount(LocalEngineCounter, int32_t) {}
uint32_t LocalEngineProcessId() { return QXProcessGetID(); }

// The plug-in has no engine-service client: the channel starts the
// workstation engine's program itself when none runs.
ZLK_STATUS EngxStartEngine() { return 8500; }
ZLK_STATUS EngxReleaseEngine() { return 0; }
ZLK_STATUS EngxApiShutdown() { return 0; }

}  // namespace qlr

namespace QCOMSRB {

namespace {

void prepare() {}
uint16_t attach() { return qlr::InitLocalEngine(); }
uint16_t acquire(LocalSlot* slot) {
  qlr::T_SRBBUF descriptor{nullptr, 0, 0xFFFFFFFEu, nullptr};
  const uint16_t status = qlr::GetSharedMemSrbBuffer(&descriptor);
  if (status != 0) return status;
  slot->buffer = descriptor.buffer;
  slot->size = descriptor.size;
  slot->index = static_cast<int32_t>(descriptor.slotId);
  return 0;
}
void release(int32_t index) {
  qlr::T_SRBBUF descriptor{nullptr, 0, static_cast<uint32_t>(index), nullptr};
  qlr::ReleaseSharedMemSrbBuffer(&descriptor);
}
uint16_t sendReceive(LocalSlot* slot) {
  qlr::T_SRBBUF descriptor{slot->buffer, slot->size, static_cast<uint32_t>(slot->index), nullptr};
  return qlr::SendReceiveIPCLocal(&descriptor);
}
void shutdown(uint16_t unload) { qlr::ShutdownLocalIPC(unload != 0); }

const LocalChannel kChannel = {prepare, attach, acquire, release, sendReceive, shutdown};

}  // namespace

const LocalChannel* routerLocalChannel() noexcept { return &kChannel; }

}  // namespace QCOMSRB
