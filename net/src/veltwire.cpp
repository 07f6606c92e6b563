// Control frames, their records and the key-exchange framing.
#include "veltwire.h"

#include <algorithm>

namespace qln {

namespace {
// Builds control requests from tagged records, picks results out of the replies, decides how a
// broken session resumes and reads length-framed blocks from a byte source. A TlvBlock gathers
// records, and the block that finish() returns goes into BuildControlFrame. The reply parsers pass
// a callback to WalkControlRecords, which hands over only records lying wholly within the received
// bytes. ReconnectScenario packs a phase and four counts into one number, which DecideReconnect
// turns into an action. The functions keep no state between calls and work on the caller's
// buffers.
constexpr uint32_t kDrainLimit = 16u << 20;
}

// Appends tag, length and value behind the four bytes the constructor set aside for the length
// word. One number() call grows an empty block from 4 to 16 bytes.
TlvBlock& TlvBlock::bytes(uint32_t tag, const void* value, uint32_t length) {
  const size_t at = m_bytes.size();
  m_bytes.resize(at + 8 + length);
  putU32(m_bytes.data() + at, tag);
  putU32(m_bytes.data() + at + 4, length);
  if (length) std::memcpy(m_bytes.data() + at + 8, value, length);
  return *this;
}

// The four zero bytes are the end tag, and the length word leaves itself out: one numeric record
// gives 20 bytes and a length of 16. Call it once; the pointer lasts only as long as the block
// stays unchanged.
const uint8_t* TlvBlock::finish() {
  m_bytes.resize(m_bytes.size() + 4, 0);
  putU32(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()) - 4);
  return m_bytes.data();
}

uint32_t BuildControlFrame(uint8_t* out, uint32_t capacity, uint16_t command, const uint8_t clientId[10],
                           uint16_t clientPort, const uint8_t* records) {
  const uint32_t recordsLength = records ? getU32(records) : 4;
  // The total must fit a 16-bit field. Checking the records first also keeps the sum in the second
  // test from wrapping.
  if (recordsLength > 0xFFFFu - kControlRecords || capacity < kControlRecords + recordsLength) return 0;
  const uint32_t total = kControlRecords + recordsLength;
  std::memset(out, 0, kControlRecords);
  putU16(out, static_cast<uint16_t>(total));
  putU32(out + 6, 32);
  out[15] = kControlClass;
  std::memcpy(out + 16, clientId, 10);
  std::memcpy(out + 26, &clientPort, 2);
  putU16(out + 34, command);
  if (records) {
    // The block's own length word is not part of the frame, so the copy starts behind it.
    std::memcpy(out + kControlRecords, records + 4, recordsLength);
  } else {
    std::memset(out + kControlRecords, 0, 4);
  }
  return total;
}

NL_STATUS ParseNewSessionReply(const uint8_t* reply, uint32_t length, NewSessionReply* out) {
  NL_STATUS status = 0;
  WalkControlRecords(reply, length, [&](uint32_t tag, const uint8_t* value, uint32_t size) {
    uint32_t n = 0;
    switch (tag) {
      case kTagProtocolLevel:
        if (tlvNumber(value, size, &n)) out->protocolLevel = n;
        break;
      case kTagSessionId:
        if (tlvNumber(value, size, &n)) out->sessionId = n;
        break;
      case kTagKeepAlive:
        if (tlvNumber(value, size, &n)) out->keepAliveMs = n;
        break;
      case kTagWindow:
        if (tlvNumber(value, size, &n)) out->windowMs = n;
        break;
      case kTagReceiveTimeout:
        if (tlvNumber(value, size, &n)) out->receiveTimeoutMs = n;
        break;
      case kTagNudge: out->nudge = true; break;
      case kTagError:
        // The walk goes on after an error record, so the other fields are still filled.
        if (tlvNumber(value, size, &n)) status = NL_SERVER_CONTROL_ERROR(n);
        break;
      default: break;
    }
  });
  return status;
}

NL_STATUS ParseReconnectReply(const uint8_t* reply, uint32_t length, uint32_t* serverReceived,
                              uint32_t* serverSent) {
  NL_STATUS status = 0;
  WalkControlRecords(reply, length, [&](uint32_t tag, const uint8_t* value, uint32_t size) {
    uint32_t n = 0;
    if (!tlvNumber(value, size, &n)) return;
    if (tag == kTagReceived) *serverReceived = n;
    if (tag == kTagSent) *serverSent = n;
    if (tag == kTagError) status = NL_SERVER_CONTROL_ERROR(n);
  });
  return status;
}

NL_STATUS ControlError(const uint8_t* reply, uint32_t length) {
  NL_STATUS status = 0;
  WalkControlRecords(reply, length, [&](uint32_t tag, const uint8_t* value, uint32_t size) {
    uint32_t n = 0;
    if (tag == kTagError && tlvNumber(value, size, &n)) status = NL_SERVER_CONTROL_ERROR(n);
  });
  return status;
}

// Each digit marks one pair of counts that differ. Phase 1000 with client sent 5, server received
// 6, server sent 5 and client received 5 gives 1000 + 100 + 10 = 1110.
uint32_t ReconnectScenario(uint32_t phase, uint16_t clientSent, uint16_t serverReceived, uint16_t serverSent,
                           uint16_t clientReceived) {
  uint32_t scenario = phase;
  if (clientSent != serverReceived) scenario += 100;
  if (serverReceived != serverSent) scenario += 10;
  if (serverSent != clientReceived) scenario += 1;
  return scenario;
}

ReconnectAction DecideReconnect(uint32_t scenario, uint32_t* phase, uint16_t* clientSent, uint16_t serverReceived) {
  ReconnectAction action;
  switch (scenario) {
    case 1000:
    case 1011:
    case 3000:
    case 3011: break;
    // The comparison is made in 16 bits, so a client count of 65535 is rightly followed by 0.
    case 1110:
      // The request reached the server whole before the break: go and
      // fetch its reply. Any other gap would take the reply of another
      // request for this one's.
      if (static_cast<uint16_t>(*clientSent + 1) != serverReceived) {
        action.result = NL_SERVER_CONTROL_ERROR(0);
        break;
      }
      *clientSent = serverReceived;
      *phase = kPhaseReceiving;
      action.sendToMe = true;
      break;
    case 2010:
    case 3010: action.sendToMe = true; break;
    case 2100: *phase = kPhaseSending; break;
    default: action.result = NL_SERVER_CONTROL_ERROR(0); break;
  }
  return action;
}

NL_STATUS ReadFramedBlock(ChunkRead read, void* source, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  *received = 0;
  if (capacity < 32) return NL_RECEIVE_FAILED;
  uint32_t have = 0;
  uint32_t expected = 32;
  while (have < expected) {
    uint32_t length = expected - have;
    const NL_STATUS status = read(source, buffer + have, &length);
    if (status != 0) return status;
    // A source that gives nothing would keep the loop running forever, and a larger count would
    // push the write position past the block.
    if (length == 0 || length > expected - have) return NL_RECEIVE_FAILED;
    have += length;
    // Reads stop at 32 bytes until the length is known, so this branch sees exactly the header and
    // no body byte is taken too early.
    if (have == 32 && expected == 32) {
      expected = blockLength(buffer);
      if (expected < 32) return NL_RECEIVE_FAILED;
      if (expected > capacity) {
        // Read the surplus off so that the stream stays framed for a
        // later block, then fail the step.
        uint32_t left = std::min(expected - 32, kDrainLimit);
        uint8_t scratch[512];
        while (left) {
          uint32_t piece = std::min<uint32_t>(left, sizeof scratch);
          if (read(source, scratch, &piece) != 0 || piece == 0 || piece > left) break;
          left -= piece;
        }
        *received = 32;
        return NL_RECEIVE_FAILED;
      }
    }
  }
  *received = have;
  return 0;
}

void BuildKeyExchangeHeader(uint8_t* block, uint32_t tokenLength) {
  // Clearing comes first because setBlockLength writes bytes 0, 1 and 14. A total of 70000 is
  // stored as 4464 in the low word and 1 in byte 14.
  std::memset(block, 0, 32);
  setBlockLength(block, 32 + tokenLength);
  putU32(block + 6, 32);
  block[15] = kKeyExchangeClass;
}

NL_STATUS NegotiationOutcome(const NegotiationInput& in, bool* release) {
  *release = false;
  if (NegotiationReadsAttribute(in.transfer, in.handshake)) {
    if (in.attributeStatus != 0) return in.attributeStatus;
    // The handshake can end well and still leave the context without encryption; the caller then
    // has to release it.
    if (in.attribute == 0) {
      *release = true;
      return 0;
    }
    if (in.transfer == 0) return 0;
    // The server declined (5000): only ALWAYS makes that fatal.
    if (in.processMode == 1) return in.transfer;
    *release = true;
    return 0;
  }
  // With the transport in order, the handshake's own code becomes the status; otherwise the
  // transfer failure takes precedence over it.
  if (in.transfer == 0) return in.handshake;
  return in.transfer;
}

}  // namespace qln
