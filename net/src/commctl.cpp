// The communications-control frame (class 9) and its records, as the
// client-number exchange uses them. The control protocol itself (new
// session, keep-alive, reconnect) does not run yet: the calls below answer
// as the protocol does on a connection where it is off.
#include <cstring>
#include <memory>
#include <new>

#include "netlayer.h"

namespace qln {

namespace {

constexpr uint32_t kControlHeader = 36;

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct ControlSource {
  SessData* conn;
};

NL_STATUS readControl(void* source, uint8_t* buffer, uint32_t* length) {
  SessData* conn = static_cast<ControlSource*>(source)->conn;
  const NL_STATUS status = conn->recv(conn, buffer, length, conn->receiveTimeout, kRecvLogFailure);
  // A time-out of the set-up's bound ends the exchange as a failed receive.
  return status == NL_RECEIVE_TIMEOUT ? NL_RECEIVE_FAILED : status;
}

}  // namespace

NL_STATUS SendRecvCommControl(SessData* conn, uint16_t command, uint8_t* reply, uint32_t replySize,
                              const uint8_t* records, uint32_t sendFlags) {
  QLN_TRACE(3, "SendRecvCommControl: in");
  if (!conn->send || !conn->recv) return NL_UNKNOWN_SESSION_TRANSPORT;
  const uint32_t recordsLength = records ? get32(records) : 4;
  const uint32_t length = kControlHeader + recordsLength;
  if (length > 0xFFFFu) return NL_SEND_FAILED;
  uint8_t small[kControlHeader + 4];
  std::unique_ptr<uint8_t[]> large;
  uint8_t* frame = small;
  if (length > sizeof small) {
    large.reset(new (std::nothrow) uint8_t[length]);
    if (!large) return NL_START_FAILED;
    frame = large.get();
  }
  std::memset(frame, 0, kControlHeader);
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = static_cast<uint8_t>(length >> 8);
  frame[6] = kHeaderSize;
  frame[15] = kCommControlClass;
  {
    CstEntry* e = conn->owner;
    SessionLock hold(e);
    std::memcpy(frame + 16, e->clientId, kClientIdSize);
    std::memcpy(frame + 26, &e->clientPort, 2);
  }
  frame[34] = static_cast<uint8_t>(command);
  frame[35] = static_cast<uint8_t>(command >> 8);
  if (records)
    std::memcpy(frame + kControlHeader, records + 4, recordsLength);
  else
    std::memset(frame + kControlHeader, 0, 4);
  NL_STATUS status = conn->send(conn, frame, length, sendFlags);
  if (status == 0 && reply) {
    ControlSource source{conn};
    uint32_t received = 0;
    status = ReceiveReply(&readControl, &source, reply, replySize, &received);
    if (status == 0) status = received >= 12 ? static_cast<NL_STATUS>(reply[10] | (reply[11] << 8)) : 0;
    else if (status != NL_REPLY_TOO_LONG)
      closeBadSession(conn->owner, conn);
  }
  QLN_TRACE(3, "SendRecvCommControl: out");
  return status;
}

NL_STATUS GetCommCtlError(const uint8_t* reply, uint32_t length) {
  NL_STATUS status = 0;
  uint32_t at = kControlHeader;
  while (length >= 4 && at <= length - 4) {
    const uint32_t tag = get32(reply + at);
    if (tag == 0 || length - at < 8) break;
    const uint32_t size = get32(reply + at + 4);
    if (size > length - at - 8) break;
    if (tag == 9 && size == 4) status = NL_SERVER_CONTROL_ERROR(get32(reply + at + 8));
    at += 8 + size;
  }
  if (length >= kControlHeader)
    QLN_TRACE(2, "GetCommCtlError: Command %d returns %d", reply[34] | (reply[35] << 8), static_cast<int>(status));
  return status;
}

// The control protocol is off on every connection: the connection works
// without it.
NL_STATUS CommCtl_SessDataNewConnection(SessData* conn, CstEntry*, SatEntry*, const NL_NET_ADDRESS*) {
  conn->veltOn = 0;
  return 0;
}

NL_STATUS CommControlEndSession(SessData* conn, uint32_t) {
  conn->veltOn = 0;
  return 0;
}

// Without the control protocol there is nothing to reconnect with.
NL_STATUS TryToReconnect(SessData*, uint32_t*) { return NL_RECONNECT_DISABLED; }

// Off: every receive failure gives up.
int HandleReceiveTimeout(SessData*, uint32_t*, bool* reconnected, NL_STATUS) {
  *reconnected = false;
  return 1;
}

// No wire-encryption credential: connections run unencrypted.
bool HaveWireCredential() { return false; }

}  // namespace qln
