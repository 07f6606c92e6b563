// One request on a session: ownership, the identification and class
// stamped into the header, a connection handed out, the transfer by the
// session's transport, and the connection given back.
#include <qlrouter/srb.h>

#include <cstring>

#include "netlayer.h"

namespace qln {

namespace {

using qlsrb::getU16;
using qlsrb::getU32;

// Carries one request over a session and brings its reply back. The exported calls check
// initialization, handle and ownership under the shared table lock, then pass the request and the
// duty to release that lock to PrivateTransactRequest. An established session hands out one of its
// connections for the transfer and takes it back afterwards; a session still being opened uses its
// first connection directly. Client identity and class are written into the caller's own request
// buffer before the transport sends it.
constexpr uint8_t kFirstClass = 1;

NL_STATUS transfer(CstEntry* e, SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize) {
  uint16_t sequence = 0;
  // The number goes out as a 16-bit value, so 65535 is followed by 0. It is stored back only after
  // a successful transfer.
  if (conn->veltOn) {
    sequence = static_cast<uint16_t>(conn->clientReceived + 1);
    qlsrb::putU16(request + qlsrb::kHdrSequence, sequence);
  }
  NL_STATUS status;
  switch (e->netProvider) {
    case kProviderSockets: status = SendRecvSockets(conn, request, reply, replySize); break;
    case kProviderNetbios: status = SendRecvNetbios(conn, request, reply, replySize); break;
    default:
      status = NL_UNKNOWN_SESSION_TRANSPORT;
      QLN_TRACE(1, "nlTransactRequest: unknown netProvider (%x)", static_cast<unsigned>(e->netProvider));
      break;
  }
  if (conn->veltOn && status == 0) conn->clientReceived = sequence;
  return status;
}

}  // namespace

// Offsets come from the request itself, so each is checked against the 24-bit header length before
// it is followed; low word 0x0010 with high byte 2 gives 0x20010. The sums are 64-bit, so an
// offset near 0xFFFFFFFF cannot wrap past the check. An indirect body costs one more hop, and a
// request too short for either read counts as unmarked.
bool HasPayloadMarker(const uint8_t* request) {
  const uint32_t length =
      getU16(request + qlsrb::kHdrLength) + (static_cast<uint32_t>(request[qlsrb::kHdrLengthHigh]) << 16);
  uint64_t body = getU32(request + qlsrb::kHdrParamOffset);
  if (request[qlsrb::kHdrClass] == qlsrb::kClassIndirectBody) {
    if (body + qlsrb::kIndirectBodyOffset + 4 > length) return false;
    body = getU32(request + body + qlsrb::kIndirectBodyOffset);
  }
  if (body + qlsrb::kNBodyAttribWordEnd > length) return false;
  return ((getU32(request + body + qlsrb::kNBodyAttribWord) ^ qlsrb::kPayloadMarker) & qlsrb::kPayloadMarkerMask) ==
         0;
}

// The caller holds the session mutex, because firstRequest is tested and set here. A kind N
// request tagged RC without the payload marker keeps the identification it came with.
void StampLocked(CstEntry* e, uint8_t* request) {
  const bool routerOwn = getU16(request + qlsrb::kHdrKind) == qlsrb::kKindN &&
                         request[qlsrb::kHdrClientTag] == 'R' && request[qlsrb::kHdrClientTag + 1] == 'C' &&
                         !HasPayloadMarker(request);
  if (!routerOwn) {
    std::memcpy(request + qlsrb::kHdrClientId, e->clientId, kClientIdSize);
    std::memcpy(request + qlsrb::kHdrClientId + kClientIdSize, &e->clientPort, 2);
  }
  // Only the first request of this class keeps it; later ones on the same session are sent with
  // class 0.
  if (request[qlsrb::kHdrClass] == kFirstClass) {
    if (e->firstRequest == 0)
      e->firstRequest = 1;
    else
      request[qlsrb::kHdrClass] = 0;
  }
}

void StampRequest(CstEntry* e, uint8_t* request) {
  SessionLock hold(e);
  StampLocked(e, request);
}

// The caller has chosen the connection and still owns it afterwards; nothing is handed out or
// given back here.
NL_STATUS TransactOnConnection(CstEntry* e, SessData* conn, uint8_t* request, uint8_t* reply, uint32_t replySize) {
  StampRequest(e, request);
  return transfer(e, conn, request, reply, replySize);
}

NL_STATUS PrivateTransactRequest(CstEntry* e, uint8_t* request, uint8_t* reply, uint32_t replySize,
                                 bool holdsGlobal) {
  SessData* conn;
  if (e->gotSession) {
    SatEntry server;
    const bool known = e->satNdx < kSatEntries;
    // Copied while the tables are still held, since the lock is dropped before the copy is used.
    if (known) server = g_sat[e->satNdx];
    if (holdsGlobal) ReleaseTablesShared();
    // The stamp is made under the session mutex that hands out the
    // connection: one acquisition for both.
    conn = getAvailConnection(e, known ? &server : nullptr, request);
    if (!conn) {
      QLN_TRACE(2, "PrivateTransactRequest : no sessions active now");
      return NL_NO_CONNECTION;
    }
    const NL_STATUS status = transfer(e, conn, request, reply, replySize);
    // Given back whether or not the transfer succeeded.
    releaseConnection(conn);
    return status;
  }
  // Only an open uses a session before it is established; it keeps the
  // global lock throughout.
  StampRequest(e, request);
  conn = &e->conns[0];
  if (holdsGlobal) ReleaseTablesShared();
  const NL_STATUS status = transfer(e, conn, request, reply, replySize);
  // This connection did not come from getAvailConnection, so its busy mark is cleared directly.
  conn->busy = 0;
  return status;
}

}  // namespace qln

using namespace qln;

namespace {

NL_STATUS transactRequest(uint32_t handle, uint8_t* request, uint8_t* reply, uint32_t replySize,
                          const uint32_t* processId) {
  if (!g_initialized.load()) {
    QLN_TRACE(1, "nlTransactRequest : not initialized : sessionHandle %d", static_cast<int>(handle));
    return NL_NOT_INITIALIZED;
  }
  if (handle >= kMaxSessions) {
    QLN_TRACE(1, "nlTransactRequest : invalid sessionHandle %d", static_cast<int>(handle));
    return NL_INVALID_SESSION;
  }
  if (!request || !reply) return NL_NULL_ARGUMENT;
  // Requests share the tables: they wait only while an export that
  // changes them (an open, a close, the end) holds the global lock.
  const bool shared = AcquireTablesShared();
  // Every early return below must call this; the final call passes the duty on instead.
  auto leave = [shared] {
    if (shared) ReleaseTablesShared();
  };
  const uint32_t caller = CallerProcessId();
  // Initialization is tested again because the tables may have gone while this thread waited for
  // the lock.
  NL_STATUS status = g_initialized.load() && g_sessions ? LookupTask(caller) : NL_NOT_INITIALIZED;
  if (status != 0) {
    leave();
    QLN_TRACE(1, "nlTransactRequest : LookupTask (%04x) failed : stat %d", static_cast<unsigned>(caller),
              static_cast<int>(status));
    return status;
  }
  // A supplied process id replaces the caller only in the ownership test; LookupTask has already
  // judged the real caller.
  const uint32_t owner = processId ? *processId : caller;
  CstEntry* e = &g_sessions[handle];
  if (e->sysProcID != owner) {
    leave();
    QLN_TRACE(1, "nlTransactRequest : task %04x does not own sessionHandle %d", static_cast<unsigned>(owner),
              static_cast<int>(handle));
    return NL_INVALID_SESSION;
  }
  // The state words are read as they stand; the hand-out looks again under
  // the session mutex.
  bool open = false;
  // Just an early screen: a connection seen open here may be gone by the hand-out, which then
  // reports NL_NO_CONNECTION itself.
  if (e->sessionMutex != QX_INVALID_HANDLE)
    for (uint32_t i = 0; i < e->peakSessData && !open; ++i) open = e->conns[i].state == 1;
  if (!open) {
    leave();
    QLN_TRACE(1, "nlTransactRequest : session not active : sessionHandle %d", static_cast<int>(handle));
    return NL_NO_CONNECTION;
  }
  return PrivateTransactRequest(e, request, reply, replySize, shared);
}

}  // namespace

QLNET_API NL_STATUS nlTransactRequest(uint32_t handle, void* request, void* reply, uint32_t replySize) {
  return transactRequest(handle, static_cast<uint8_t*>(request), static_cast<uint8_t*>(reply), replySize, nullptr);
}

// With a null processId this behaves exactly like nlTransactRequest.
QLNET_API NL_STATUS nlTransactRequestWithProcessID(uint32_t handle, void* request, void* reply, uint32_t replySize,
                                                   const uint32_t* processId) {
  return transactRequest(handle, static_cast<uint8_t*>(request), static_cast<uint8_t*>(reply), replySize, processId);
}
