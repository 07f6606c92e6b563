// The bytes of the control protocol and of the key exchange: control
// frames and their records, the walks of the replies (always within the
// bytes received), bounded reads of a framed reply, and the outcome table
// of a reconnection. Nothing here touches a connection.
#ifndef QLNET_SRC_VELTWIRE_H
#define QLNET_SRC_VELTWIRE_H

#include <qlnet/qlnet.h>
#include <qlrouter/srb.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qln {

// Control frame: 32-byte header, u16 0 at 32, the command at 34, records
// from 36.
constexpr uint32_t kControlRecords = 36;
constexpr uint32_t kControlClass = 9;
constexpr uint32_t kKeyExchangeClass = 14;
constexpr uint32_t kControlReplyMax = 256;
// Header room plus the largest body of an encrypted block.
constexpr uint32_t kCryptoBufferSize = 66560;
constexpr uint32_t kCryptoBodyMax = kCryptoBufferSize - 32;

enum : uint16_t {
  kCmdNewSession = 0,
  kCmdEndSession = 1,
  kCmdReconnect = 2,
  kCmdSendToMe = 3,
  kCmdKeepAlive = 4,
  kCmdGetSerialNumber = 6,
};

enum : uint32_t {
  kTagEnd = 0,
  kTagProtocolLevel = 1,
  kTagVelt = 2,
  kTagSessionId = 3,
  kTagReceived = 4,
  kTagSent = 5,
  kTagKeepAlive = 6,
  kTagWindow = 7,
  kTagReceiveTimeout = 8,
  kTagError = 9,
  kTagClientLevel = 12,
  kTagNudge = 13,
};

// Reconnect phases.
enum : uint32_t { kPhaseSending = 1000, kPhaseReceiving = 2000, kPhaseIdle = 3000, kPhaseDone = 4000 };

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;

// The block's total length from its header (u16 at 0, bits 16-23 at 14).
inline uint32_t blockLength(const uint8_t* header) { return getU16(header) | (static_cast<uint32_t>(header[14]) << 16); }
inline void setBlockLength(uint8_t* header, uint32_t total) {
  putU16(header, static_cast<uint16_t>(total));
  header[14] = static_cast<uint8_t>(total >> 16);
}

// A record block {u32 length, records, end tag} as control frames take it.
class TlvBlock {
 public:
  TlvBlock() : m_bytes(4, 0) {}
  TlvBlock& number(uint32_t tag, uint32_t value) {
    uint8_t v[4];
    putU32(v, value);
    return bytes(tag, v, 4);
  }
  TlvBlock& bytes(uint32_t tag, const void* value, uint32_t length);
  TlvBlock& empty(uint32_t tag) { return bytes(tag, nullptr, 0); }
  // Appends the end tag and fixes the length word; the block is then done.
  const uint8_t* finish();
  uint32_t recordsLength() const { return static_cast<uint32_t>(m_bytes.size()) - 4; }

 private:
  std::vector<uint8_t> m_bytes;
};

// Writes a control request into `out` (at least 36 + the records, or 40
// bytes): records is a finished block or null (then only the end tag).
// Returns the frame's length, 0 when it does not fit.
uint32_t BuildControlFrame(uint8_t* out, uint32_t capacity, uint16_t command, const uint8_t clientId[10],
                           uint16_t clientPort, const uint8_t* records);

// Walks the records of a reply of `length` bytes from offset 36: fn(tag,
// value, valueLength) for each, until the end tag or a record that runs
// past the bytes received.
template <typename Fn>
void WalkControlRecords(const uint8_t* reply, uint32_t length, Fn&& fn) {
  uint32_t at = kControlRecords;
  while (at + 4 <= length) {
    const uint32_t tag = getU32(reply + at);
    if (tag == kTagEnd) return;
    if (at + 8 > length) return;
    const uint32_t size = getU32(reply + at + 4);
    if (size > length - at - 8) return;
    fn(tag, reply + at + 8, size);
    at += 8 + size;
  }
}

// A numeric value counts only with a 4-byte length.
inline bool tlvNumber(const uint8_t* value, uint32_t size, uint32_t* out) {
  if (size != 4) return false;
  *out = getU32(value);
  return true;
}

// What NewSession's reply gives; found flags say which records came.
struct NewSessionReply {
  uint32_t protocolLevel = 0;
  uint32_t sessionId = 0;
  uint32_t keepAliveMs = 0;
  uint32_t windowMs = 0;
  uint32_t receiveTimeoutMs = 0;
  bool nudge = false;
};
// 0, or 3190 + n for a record {9: n} (the last one counts).
NL_STATUS ParseNewSessionReply(const uint8_t* reply, uint32_t length, NewSessionReply* out);
// Reconnect's reply: the server's counts (left as they are when missing);
// 0 or 3190 + n.
NL_STATUS ParseReconnectReply(const uint8_t* reply, uint32_t length, uint32_t* serverReceived,
                              uint32_t* serverSent);
// 0 or 3190 + n from the last {9: n}.
NL_STATUS ControlError(const uint8_t* reply, uint32_t length);

// The scenario number of a completed Reconnect.
uint32_t ReconnectScenario(uint32_t phase, uint16_t clientSent, uint16_t serverReceived, uint16_t serverSent,
                           uint16_t clientReceived);
// What a scenario asks of the client: the result, whether SendToMe goes
// out, and the phase the caller goes on with. 1110 adjusts the client's
// sent count (only when the server holds exactly one request more; any
// other gap is out of step, 3190).
struct ReconnectAction {
  NL_STATUS result = 0;
  bool sendToMe = false;
};
ReconnectAction DecideReconnect(uint32_t scenario, uint32_t* phase, uint16_t* clientSent, uint16_t serverReceived);

// Reads one framed block: first the 32-byte header, then until the length
// it announces is in. A header announcing fewer than 32 bytes, or a source
// that ends early, gives 3112; one announcing more than `capacity` is read
// off (at most 16 MiB, in pieces) and gives 3112. `read` fills up to
// *length bytes and sets *length to what it gave (never 0 on success).
using ChunkRead = NL_STATUS (*)(void* source, uint8_t* buffer, uint32_t* length);
NL_STATUS ReadFramedBlock(ChunkRead read, void* source, uint8_t* buffer, uint32_t capacity, uint32_t* received);

// The key-exchange message header for a token of `tokenLength` bytes
// (class 14, kind 0, no identification).
void BuildKeyExchangeHeader(uint8_t* block, uint32_t tokenLength);

// The outcome of a negotiation. t: the transfer status (a send or receive
// failure, or the reply's status word); h: the handshake status; attribute:
// the context's mode after it (read only where the rule needs it, so a
// failing read is given as attributeStatus). Sets *release when the
// connection is to run in plain.
struct NegotiationInput {
  NL_STATUS transfer = 0;
  uint32_t handshake = 0;
  uint32_t attributeStatus = 0;
  uint32_t attribute = 0;
  uint32_t processMode = 0;
};
// Whether the rule reads the context's attribute for (t, h).
inline bool NegotiationReadsAttribute(NL_STATUS transfer, uint32_t handshake) {
  return (transfer == 0 && handshake == 0) || transfer == 5000;
}
NL_STATUS NegotiationOutcome(const NegotiationInput& in, bool* release);

}  // namespace qln

#endif  // QLNET_SRC_VELTWIRE_H
