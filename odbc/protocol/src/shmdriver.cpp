// The driver's shared-memory row of the transport: connect to the local
// engine's endpoint, send, receive, wait and close.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/shm.h>
#include <qlodbcproto/transport.h>

#include <qxcore/qxsystem.h>

namespace {
// Backs a connection with shared memory to the local engine. Connecting creates a shared-memory
// connection, retries until the engine's endpoint answers or the login time runs out, and stores
// the pointer and transport kind in the connection only once that has worked. Sending, receiving,
// waiting and closing then get the pointer back through one checked lookup. Failures leave a code
// for the thread.
constexpr int32_t kErrShmStart = 169, kErrShmSend = 170, kErrShmRecv = 171, kErrShmNoAnswer = 172,
                  kErrShmSetup = 173, kErrShmWait = 174, kErrShmObject = 175;

ShmConnection* shmOf(NetConnection* c) {
  return c != nullptr && c->transportKind == kTransportShm ? static_cast<ShmConnection*>(c->shm) : nullptr;
}
}  // namespace

int32_t ShmConnect(NetConnection* c, uint32_t loginTimeoutSeconds) {
  if (!ShmTransportInit()) {
    SetThreadErrorCode(kErrShmStart);
    return -1;
  }
  ShmManager* m = ShmTransportManager();
  ShmAddress* a = ShmMgrMakeAddress(m, "2530");
  if (a == nullptr) {
    SetThreadErrorCode(kErrShmSetup);
    return -1;
  }
  uint32_t status = 0;
  ShmConnection* s = ShmMgrCreateConnection(m, 1, a, &status);
  ShmMgrFreeAddress(m, a);
  if (s == nullptr) {
    SetThreadErrorCode(status == kShmNoConnectionObject ? kErrShmObject : kErrShmSetup);
    return -1;
  }
  // Every try within what remains of the login time-out.
  const uint32_t limitMs = (loginTimeoutSeconds == 0 ? kDefaultLoginTimeout : loginTimeoutSeconds) * 1000u;
  const uint32_t start = NetTickMs();
  uint32_t rc = kShmNoEndpoint;
  // At most six tries with 50 ms between them. With a time-out of 2 seconds and 300 ms spent, the
  // next try gets 1700 ms. The unsigned difference stays right when the tick count wraps.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const uint32_t spent = NetTickMs() - start;
    if (spent >= limitMs) break;
    rc = ShmConnConnect(s, limitMs - spent);
    if (rc == kShmOk) break;
    // A malformed or refused reply is not a server that is yet to come.
    if (rc != kShmNoEndpoint && rc != kShmEndpointMutexFailed) break;
    if (attempt < 5) QXSleep(50);
  }
  if (rc != kShmOk) {
    SetThreadErrorCode(rc == kShmNoEndpoint || rc == kShmEndpointMutexFailed ? kErrShmNoAnswer : kErrShmSetup);
    ShmConnClose(s, 1);
    return -1;
  }
  c->transportKind = kTransportShm;
  c->subKind = 3;
  c->shm = s;
  return 0;
}

int32_t ShmSend(NetConnection* c, const void* bytes, int32_t count) {
  ShmConnection* s = shmOf(c);
  if (s == nullptr || count < 0 || ShmConnSend(s, bytes, static_cast<uint32_t>(count)) != kShmOk) {
    SetThreadErrorCode(kErrShmSend);
    return -1;
  }
  return count;
}

int32_t ShmRecv(NetConnection* c, void* area, int32_t count) {
  ShmConnection* s = shmOf(c);
  if (count < 1) return 0;
  uint32_t got = 0;
  if (s == nullptr ||
      ShmConnRecvTimed(s, area, static_cast<uint32_t>(count), &got, c->readTimeoutMs) != kShmOk) {
    SetThreadErrorCode(kErrShmRecv);
    // Bytes that came before the failure are still reported, so a short count also means an error;
    // -1 means nothing arrived.
    return got == 0 ? -1 : static_cast<int32_t>(got);
  }
  return count;
}

int32_t ShmWaitReadable(NetConnection* c, uint32_t seconds) {
  ShmConnection* s = shmOf(c);
  if (s == nullptr) {
    SetThreadErrorCode(kErrShmWait);
    return -1;
  }
  // The "no limit" value becomes 2147483 seconds, which still fits a signed 32-bit count once
  // turned into milliseconds.
  const uint32_t rc = ShmMgrWait(ShmTransportManager(), &s, 1, seconds == 0xFFFFFFFFu ? 0x7FFFFFFFu / 1000u : seconds, 0);
  if (rc == kShmOk) return 1;
  if (rc == kShmNoData) return 0;
  SetThreadErrorCode(kErrShmWait);
  return -1;
}

void ShmCloseConnection(NetConnection* c) {
  ShmConnection* s = shmOf(c);
  if (s == nullptr) return;
  // Cleared before the close, so a second close finds no connection and returns.
  c->shm = nullptr;
  ShmConnClose(s, 1);
}
