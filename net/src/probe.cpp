// The engine version probe on a session's first connection, and the
// client number that engines of version 11 and later assign
// (GetTCPIPSerialNumber).
#include <netdb.h>
#include <netinet/in.h>
#include <qlrouter/srb.h>
#include <qxcore/qxhost.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>

#include "netlayer.h"

namespace qln {

namespace {

constexpr uint32_t kProbeSize = 60;
constexpr uint32_t kProbeReplySize = 256;
constexpr uint16_t kVersionOperation = 26;
constexpr uint16_t kResetOperation = 28;
constexpr uint16_t kSerialNumberCommand = 6;
constexpr uint32_t kRecordsOffset = 36;
constexpr uint8_t kUnassignedId[kClientIdSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0, 0, 0, 0};
// Socket address families on the wire are Windows numbers.
constexpr uint16_t kWireInet = 2;
constexpr uint16_t kWireInet6 = 23;

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;

// The length arrives in two parts, a 16-bit low word and a high byte worth 65536: a low word of
// 0x0010 with a high byte of 1 gives 65552. It is cut to the buffer size, so the readers that take
// this result as their bound stay inside the reply array whatever the engine claims.
uint32_t replyLength(const uint8_t* reply, uint32_t size) {
  const uint32_t length = getU16(reply + qlsrb::kHdrLength) + (static_cast<uint32_t>(reply[qlsrb::kHdrLengthHigh]) << 16);
  return length < size ? length : size;
}

}  // namespace

// block must hold kProbeSize bytes, all cleared first, so a field not set below goes out as zero.
// The version form announces a data area directly after the block, at offset 60; the reset form
// announces none, with offset and length 0.
void BuildVersionProbe(uint8_t* block, uint16_t operation, uint32_t serviceAgentID, uint32_t task) {
  std::memset(block, 0, kProbeSize);
  putU16(block + qlsrb::kHdrLength, kProbeSize);
  putU16(block + qlsrb::kHdrKind, qlsrb::kKindK);
  putU32(block + qlsrb::kHdrParamOffset, kHeaderSize);
  putU16(block + 28, static_cast<uint16_t>(serviceAgentID));
  putU16(block + 30, static_cast<uint16_t>(task));
  const bool version = operation == kVersionOperation;
  putU32(block + qlsrb::kKDataOffset, version ? kProbeSize : 0);
  putU16(block + qlsrb::kKDataLength, version ? qlsrb::kVersionRecordSize : 0);
  putU16(block + qlsrb::kKOperation, operation);
  putU32(block + qlsrb::kKKeyOffset, kProbeSize);
  putU32(block + qlsrb::kKConst10, 10);
}

bool ReadProbeVersion(const uint8_t* reply, uint32_t length, uint16_t* major, uint16_t* minor, uint8_t* letter) {
  if (length < kHeaderSize + 4) return false;
  const uint32_t at = getU32(reply + qlsrb::kKDataOffset);
  // at comes from the wire, so it is held against length first and length - at cannot wrap.
  // Testing at + kVersionRecordSize instead could wrap for an offset near 0xFFFFFFFF and let the
  // read through.
  if (at > length || length - at < qlsrb::kVersionRecordSize) return false;
  *major = getU16(reply + at + qlsrb::kVerMajor);
  *minor = getU16(reply + at + qlsrb::kVerMinor);
  *letter = reply[at + qlsrb::kVerLetter];
  return true;
}

uint32_t NosTypeOfLetter(uint8_t letter) {
  switch (letter) {
    case 'C': return NL_WINCE_SERVER;
    case 'N':
    case 'S':
    case 'V': return NL_NETWARE_SERVER;
    case 'T':
    case 'U': return NL_LANMAN_SERVER;
    default: return NL_UNKNOWN_SERVER;
  }
}

// Makes two passes over the list, one to size the block and one to write it. Both must skip the
// same nodes and count the same bytes, or the writes run past the end. On true the caller owns
// *block and frees it with delete[]; on false the outputs are untouched.
bool BuildSerialNumberRecords(const addrinfo* list, uint8_t** block, uint32_t* blockSize) {
  // 20 is the leading length word (4), the record with tag 50 (8 of tag and size, 4 of value) and
  // the closing zero tag (4).
  uint64_t size = 20;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    size += 8 + a->ai_addrlen;
    if (a->ai_canonname) size += 9 + std::strlen(a->ai_canonname);
  }
  // Rounds up to a multiple of 4, adding a whole word when the size already is one: a single
  // 16-byte address without a name gives 20 + 8 + 16 = 44, then 48. The spare bytes are zero
  // because the array is value-initialized.
  size = (size / 4 + 1) * 4;
  if (size > 0xFFFFu) return false;
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size]());
  if (!out) return false;
  uint8_t* p = out.get() + 4;
  putU32(p, 50);
  putU32(p + 4, 4);
  putU32(p + 8, 1);
  p += 12;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    putU32(p, 51);
    putU32(p + 4, a->ai_addrlen);
    std::memcpy(p + 8, a->ai_addr, a->ai_addrlen);
    // The one place where the native family numbers become the wire's.
    const uint16_t family = a->ai_addr->sa_family == AF_INET6 ? kWireInet6
                          : a->ai_addr->sa_family == AF_INET  ? kWireInet
                                                              : a->ai_addr->sa_family;
    putU16(p + 8, family);
    p += 8 + a->ai_addrlen;
    if (a->ai_canonname) {
      const uint32_t n = static_cast<uint32_t>(std::strlen(a->ai_canonname)) + 1;
      putU32(p, 52);
      putU32(p + 4, n);
      std::memcpy(p + 8, a->ai_canonname, n);
      p += 8 + n;
    }
  }
  putU32(p, 0);
  p += 4;
  // The first word counts the record bytes after itself, zero tag included and padding left out:
  // 40 for the 44 bytes of the single-address example.
  putU32(out.get(), static_cast<uint32_t>(p - out.get() - 4));
  *blockSize = static_cast<uint32_t>(size);
  *block = out.release();
  return true;
}

// Walks tag, size and value records until a zero tag, the end, or a record that would reach past
// length. A reply with neither a tag 9 nor a tag 53 record of 4 bytes yields status 0 and number
// 0.
NL_STATUS ReadSerialNumberReply(const uint8_t* reply, uint32_t length, uint32_t* number) {
  *number = 0;
  NL_STATUS status = 0;
  uint32_t at = kRecordsOffset;
  // length >= 4 is tested first because length - 4 would wrap for a shorter reply.
  while (length >= 4 && at <= length - 4) {
    const uint32_t tag = getU32(reply + at);
    if (tag == 0 || length - at < 8) break;
    const uint32_t size = getU32(reply + at + 4);
    // This bounds the step below as well: at grows to length at most and cannot wrap.
    if (size > length - at - 8) break;
    const uint8_t* value = reply + at + 8;
    if (tag == 9 && size == 4) status = NL_SERVER_CONTROL_ERROR(getU32(value));
    if (tag == 53 && size == 4) *number = getU32(value);
    at += 8 + size;
  }
  return status;
}

NL_STATUS CommControlGetTCPIPSerialNumber(SessData* conn, const addrinfo* list, uint32_t* number) {
  *number = 0;
  uint8_t* records = nullptr;
  uint32_t recordsSize = 0;
  if (!BuildSerialNumberRecords(list, &records, &recordsSize)) return NL_START_FAILED;
  std::unique_ptr<uint8_t[]> block(records);
  const uint32_t replySize = kRecordsOffset + recordsSize > kProbeReplySize ? kRecordsOffset + recordsSize
                                                                            : kProbeReplySize;
  std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[replySize]());
  if (!reply) return NL_START_FAILED;
  // The block is passed without recordsSize, so the count in its first word is the one length that
  // goes with it.
  NL_STATUS status = SendRecvCommControl(conn, kSerialNumberCommand, reply.get(), replySize, block.get(),
                                         kSendLogFailure);
  if (status != 0) {
    QLN_TRACE(1, "CommControlGetTCPIPSerialNumber: send/recv error %u", static_cast<unsigned>(status));
    return status;
  }
  return ReadSerialNumberReply(reply.get(), replyLength(reply.get(), replySize), number);
}

// Up to three exchanges in order: the version probe, the client number request for engines from 11
// up, and the reset. A failure of the first returns at once; a failure of the second is kept in
// idStatus so that the reset still gets its turn.
NL_STATUS SetServerVersion(SessData* conn, CstEntry* e, SatEntry* sat) {
  uint8_t request[kProbeSize];
  uint8_t reply[kProbeReplySize];
  BuildVersionProbe(request, kVersionOperation, e->serviceAgentID, e->task);
  std::memset(reply, 0, sizeof reply);
  NL_STATUS status = TransactOnConnection(e, conn, request, reply, sizeof reply);
  if (status != 0) return status;
  if (const uint16_t word = getU16(reply + qlsrb::kHdrStatus)) return word;
  uint16_t major = 0, minor = 0;
  uint8_t letter = 0;
  if (!ReadProbeVersion(reply, replyLength(reply, sizeof reply), &major, &minor, &letter)) {
    QLN_TRACE(1, "SetServerVersion : version data outside the reply");
    closeBadSession(e, conn);
    return NL_RECEIVE_FAILED;
  }
  // Major goes in the high half and minor in the low, so versions compare as plain numbers: 11.30
  // is 0x000B001E.
  sat->engineVersion = static_cast<uint32_t>(major) << 16 | minor;
  sat->productLetter = letter;
  sat->nosServerType = static_cast<uint16_t>(NosTypeOfLetter(letter));
  QLN_TRACE(3, "SetServerVersion : engine %u.%u '%c'", static_cast<unsigned>(major), static_cast<unsigned>(minor),
            letter >= 32 && letter < 127 ? letter : '?');

  NL_STATUS idStatus = 0;
  bool tcp = false;
  {
    // The lock covers the look at clientId and ends before the exchange with the engine; it is
    // taken again to store the number.
    SessionLock hold(e);
    if (major < 11) {
      if (std::memcmp(e->clientId, kUnassignedId, kClientIdSize) == 0) idStatus = NL_NO_CONNECTION;
    } else if (std::memcmp(e->clientId, kUnassignedId, 5) == 0) {
      tcp = true;
      if (e->clientId[5] == 0) e->clientId[5] = 1;
    }
  }
  if (tcp) {
    addrinfo* list = nullptr;
    addrinfo* local = nullptr;
    if (QX_FAILED(QXGetMyAddressInformation(&list, &local))) {
      idStatus = NL_NO_CONNECTION;
    } else {
      uint32_t number = 0;
      idStatus = CommControlGetTCPIPSerialNumber(conn, list, &number);
      if (idStatus == 0) {
        SessionLock hold(e);
        putU32(e->clientId + 6, number);
      }
    }
  }
  // The reset goes out in every case.
  BuildVersionProbe(request, kResetOperation, e->serviceAgentID, e->task);
  std::memset(reply, 0, sizeof reply);
  // The number request may have failed together with the connection, so its state is read again
  // here; with a state other than 1 nothing is sent.
  status = conn->state == 1 ? TransactOnConnection(e, conn, request, reply, sizeof reply) : NL_NO_CONNECTION;
  if (idStatus != 0) return idStatus;
  if (status != 0) return status;
  return getU16(reply + qlsrb::kHdrStatus);
}

}  // namespace qln
