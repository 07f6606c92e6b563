// Operations on an open file: the session that the position block names,
// one request block to its engine with the retry rule, and the conversions
// of the returned key text and name lists.
#include <qlclient/utf8text.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "route.h"
#include "svchost.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Runs an operation on an already open file and brings the reply into the caller's buffers.
// ZlkOp_PosBlock checks the position block, then calls the engine bound in this process or finds
// the client's session and hands over to pb_IPCtoEngine, which sends one request block until
// RetryOp ends the rounds. After success, the key text of operation 15 and the name list of
// operation 65 are converted in place. The request's lengths serve as both input and output, so
// values needed after the call are saved before it.
constexpr uint32_t kMaxRequestData = 65153;

}  // namespace

// Operation 65, sub-function 1: the names of the list in the local code
// page. The walk stays within the returned data; a list that runs past it
// gives 22 and nothing is rewritten.
ZLK_STATUS ConvertNameList(ZlkOpRequest* r) {
  // ZlkOp_PosBlock calls this only with both pointers set and at least 9 returned bytes, so the
  // count at offset 4 can be read. The entries start at offset 8, each a 32-bit length and its
  // bytes.
  auto* data = static_cast<uint8_t*>(r->dataBuffer);
  const uint32_t length = std::min(*r->dataLength, r->maxData);
  const uint32_t count = getU32(data + 4);
  std::vector<uint8_t> rewritten;
  uint32_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    // Compared by subtraction so that a large value cannot wrap; the first test keeps length - 4
    // from going below zero.
    if (length < 4 || at > length - 4) return ZERR_DATABUF_TOO_SHORT;
    const uint32_t n = getU32(data + at);
    at += 4;
    if (n > length - at) return ZERR_DATABUF_TOO_SHORT;
    const std::string name(reinterpret_cast<const char*>(data + at), strnlen(reinterpret_cast<const char*>(data + at), n));
    at += n;
    std::vector<char> local(3 * (name.size() + 1) + 1, 0);
    xUtf8ToLocal(local.data(), name.c_str());
    const uint32_t m = static_cast<uint32_t>(std::strlen(local.data()));
    uint8_t word[4];
    putU32(word, m);
    rewritten.insert(rewritten.end(), word, word + 4);
    rewritten.insert(rewritten.end(), local.begin(), local.begin() + m);
  }
  const uint64_t total = 8 + static_cast<uint64_t>(rewritten.size());
  // The new list is built aside because converted names may be longer; one that does not fit
  // leaves the caller's data as it was. One name of 5 converted bytes gives a total of 8 + 4 + 5 =
  // 17.
  if (total > r->maxData) return ZERR_DATABUF_TOO_SHORT;
  if (!rewritten.empty()) std::memcpy(data + 8, rewritten.data(), rewritten.size());
  // A shorter list would otherwise leave the tail of the old one behind it.
  if (length > total) std::memset(data + total, 0, length - total);
  *r->dataLength = static_cast<uint32_t>(total);
  return 0;
}

namespace {

// Operation 15: the key text in the local code page, at most 64 bytes
// with its zero.
void convertKeyText(ZlkOpRequest* r, uint32_t keyLengthBefore) {
  auto* key = static_cast<char*>(r->keyBuffer);
  if (!key || r->maxKey == 0 || !r->keyLength) return;
  const std::string text(key, strnlen(key, r->maxKey));
  if (text.empty()) return;
  std::vector<char> local(3 * (text.size() + 1) + 1, 0);
  xUtf8ToLocal(local.data(), text.c_str());
  uint32_t n = static_cast<uint32_t>(std::strlen(local.data())) + 1;
  n = std::min<uint32_t>({n, 64, r->maxKey});
  std::memcpy(key, local.data(), n);
  // Cutting to 64 or to maxKey may have dropped the zero, so it is set again.
  key[n - 1] = 0;
  *r->keyLength = n;
  if (keyLengthBefore > n) {
    // Clears what is left of a longer key. With 20 before and n of 6 that is 13 bytes, or fewer if
    // maxKey ends sooner; the test above keeps the subtraction from wrapping.
    const uint32_t clear = std::min(keyLengthBefore - n - 1, r->maxKey - n);
    std::memset(key + n, 0, clear);
  }
}

}  // namespace

// Fixes the lengths to send, gets a request block, then formats, sends and unformats until RetryOp
// says stop. The result is the engine's status or that of the step that failed.
ZLK_STATUS pb_IPCtoEngine(ZlkOpRequest* r, uint16_t remote) {
  RouterSession* s = r->session;
  ClientInfo* c = r->client;
  if (!s || !s->engine) return CVERR_INVALID_SESS;
  EngineInfo* engine = s->engine;
  if (engine->format == fmtZlk && InNestedTransaction(c)) return ZERR_OP_NOT_ALLOWED;
  const uint32_t base = r->base % 100;
  const uint16_t flags = kOpFlags[base];
  uint32_t keyLength = r->keyLength ? *r->keyLength : 0;
  uint32_t dataLength = r->dataLength ? *r->dataLength : 0;
  void* const callerData = r->dataBuffer;
  uint8_t ownerArea[25] = {};
  // Decides the lengths for each operation: the first group sends the caller's own, and operation
  // 23 has 4 bytes of data.
  switch (base) {
    case 15: case 22: case 25: case 28: case 47: break;
    case 23: dataLength = 4; break;
    case 29: {
      const auto* data = static_cast<const uint8_t*>(r->dataBuffer);
      const uint32_t from = r->operation == 17029 ? 1 : 0;
      // Operation 17029 carries a byte before the owner name, so the search for the name's zero
      // starts after it.
      const bool terminated = data && dataLength > from && std::memchr(data + from, 0, dataLength - from);
      if (data && !terminated) {
        // A name without a zero is copied and gets one: 8 bytes become 9 to send, and the 24 of
        // operation 17029 become 25, the size of ownerArea.
        const uint32_t copied = std::min<uint32_t>(dataLength, r->operation == 17029 ? 24 : 8);
        std::memcpy(ownerArea, data, copied);
        ownerArea[copied] = 0;
        r->dataBuffer = ownerArea;
        dataLength = copied + 1;
      }
      break;
    }
    default:
      // The position block's length for this key wins over the caller's if it is non-zero. Key
      // number -1 sends no key, and otherwise the caller's length is cut to 255.
      if (r->keyNumber <= 23 && r->posBlock && r->posBlock[2 + r->keyNumber]) keyLength = r->posBlock[2 + r->keyNumber];
      else if (r->keyNumber == 0xFFFFFFFFu) keyLength = 0;
      else keyLength = std::min<uint32_t>(keyLength, 255);
      break;
  }
  // A caller that names its buffer's size is held to it: a longer data
  // length would send bytes past the buffer or let the reply write past it.
  // A maximum of 0 (the old entry's operations without reply data) leaves
  // the data length as the buffer's size.
  if ((flags & (OPF_DATA_IN | OPF_DATA_OUT)) && r->dataBuffer == callerData && r->maxData &&
      dataLength > r->maxData)
    return ZERR_DATABUF_TOO_SHORT;
  if (r->maxData < dataLength) r->maxData = dataLength;
  uint32_t size = 0;
  if (remote) {
    if (dataLength >= kMaxRequestData + 1) {
      r->dataBuffer = callerData;
      return CVERR_REQUEST_TOO_LARGE;
    }
    // A remote block is sized for the largest reply the caller can take, a local one only for the
    // data sent.
    size = std::min(r->maxData, kMaxRequestData);
  } else {
    if (dataLength > kMaxRequestData) {
      r->dataBuffer = callerData;
      return CVERR_LOCAL_BUF_SMALL;
    }
    size = dataLength;
  }
  T_SRBBUF* b = nullptr;
  ZLK_STATUS status = GetSRBBuffer(size, remote ? 1 : 0, &b);
  if (status) {
    r->dataBuffer = callerData;
    return status;
  }
  r->srbBuf = b;
  for (;;) {
    // Set again in each round, because the reply of the round before may have changed them.
    if (r->dataLength) *r->dataLength = dataLength;
    if (r->keyLength) *r->keyLength = keyLength;
    SrbParts parts{};
    status = InitSrbHeaders(r, c, engine->format, &parts);
    const SrbRoutines* routines = SrbRoutinesFor(engine->format);
    if (status == 0 && (flags & OPF_KEY_IN) && keyLength) status = routines->formatKey(r, keyLength, r->maxKey, &parts);
    if (status == 0 && (flags & OPF_DATA_IN) && dataLength)
      status = routines->formatData(r, dataLength, r->maxData, &parts);
    if (status) break;
    // Tells the engine how much reply data fits; the fmtZlk header has only 16 bits for it, hence
    // the cap at 65535.
    const uint32_t room = std::max(r->maxData, dataLength);
    if (engine->format == fmtZlk) putU16(b->buffer + kKDataLength, static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF)));
    else putU32(b->buffer + kNDataLength, room);
    status = SendAndTrack(r, s, b);
    uint32_t family = 0;
    if (status == 0) status = UnformatSrbHeaders(r, c, &family, &parts);
    if (status) break;
    uint8_t* h = b->buffer;
    const ZLK_STATUS engineStatus = getU16(h + kHdrStatus);
    if (family == fmtCvnx && engineStatus && (base == 2 || base == 3 || base == 40)) {
      const uint32_t recordLength = r->posBlock ? getU16(r->posBlock) : 0;
      // Zeroed lengths keep the unformat step from copying data or key for these failures. With
      // status 22 this applies only if the caller's buffer is shorter than the record length at
      // the start of the position block.
      if (engineStatus == 97 || (engineStatus == 22 && dataLength < recordLength)) {
        putU32(h + kNDataLength, 0);
        putU32(h + kNKeyLength, 0);
      }
    }
    const SrbRoutines* replies = SrbRoutinesFor(static_cast<int32_t>(family));
    status = replies->stdUnformat(r, &parts);
    if (status == CVERR_BAD_REPLY) break;
    if (base == 2 && family == fmtCvnx && engineStatus == 0 && getU32(h + kNDataLength)) replies->unformatData(r, &parts);
    // The engine's status, or 22 where the unformat cut the data.
    status = getU16(h + kHdrStatus);
    // The size test makes sure that the returned part really holds the file data before it is
    // copied.
    if (base == 31 && status == 0 && family == fmtZlk && parts.posPart && parts.posPartLength >= kOldPosPartSize &&
        r->posBlock)
      std::memcpy(r->posBlock + kPosFileData, parts.posPart + kOldPosFileData, kFileDataSize);
    if (!RetryOp(r, status)) break;
    QLR_TRACE(99, "pb_IPCtoEngine: retry of op %lu after %hu", static_cast<unsigned long>(r->operation), status);
  }
  // The owner name's copy does not stay in a shared buffer.
  if (r->dataBuffer == ownerArea) {
    const uint32_t header = engine->format == fmtZlk ? kKPayload : kNPayload;
    // The header claims what was sent, but the range must not run past the block itself.
    const uint32_t end = std::min<uint32_t>(b->size, header + keyLength + dataLength);
    if (end > header) explicit_bzero(b->buffer + header, end - header);
  }
  FreeSRBBuffer(b);
  r->srbBuf = nullptr;
  // ownerArea ends with this call, so the request must point to the caller's data again; the early
  // returns after the switch to it do the same.
  r->dataBuffer = callerData;
  return status;
}

ZLK_STATUS ZlkOp_PosBlock(ZlkOpRequest* r, ClientInfo* c) {
  if (!r->posBlock) return ZERR_INVALID_POINTER;
  ZLK_STATUS status = ValidInputPosBlock(r);
  if (status) return status;
  const uint32_t base = r->base % 100;
  uint32_t subFunction = 0;
  // Both lengths are taken before the call, since the reply overwrites them.
  const uint32_t callerDataLength = r->dataLength ? *r->dataLength : 0;
  const uint32_t callerKeyLength = r->keyLength ? *r->keyLength : 0;
  // Read now, because the reply is written over the same buffer.
  if (base == 65 && r->dataBuffer && callerDataLength >= 8)
    subFunction = getU32(static_cast<const uint8_t*>(r->dataBuffer) + 4);

  // The engine bound in this process serves the blocks it opened.
  if (EngineBoundInProcess() && r->posBlock[QLR_POS_TRANSPORT_AT] == 'L' && BoundEngineEntry()) {
    status = DuzeveDivevuzERI(r, c, nullptr);
    if (base == 29) {
      c->savedData = r->dataBuffer;
      c->savedKey = r->keyBuffer;
    }
    if (status) return status;
  } else {
    // Only a session of this client serves its position blocks.
    RouterSession* s = SessionAt(getU16(r->posBlock + 124));
    // The number in the position block comes from the caller, so the session has to be alive, have
    // an engine and belong to this client before it is used.
    if (!s || s->engineSession == 0xFFFF || !s->alive || s->owner != c || !s->engine) return CVERR_INVALID_SESS;
    const bool local = s->engineSession == kLocalEngineSession;
    // A mismatch is only traced; the session decides which engine is called.
    if ((r->posBlock[QLR_POS_TRANSPORT_AT] == 'L') != local)
      QLR_TRACE(2, "ZlkOp_PosBlock: engine kind %c against a %s session", r->posBlock[QLR_POS_TRANSPORT_AT],
                local ? "local" : "remote");
    r->session = s;
    status = pb_IPCtoEngine(r, s->engine->remote);
    if (base == 29) {
      c->savedData = r->dataBuffer;
      c->savedKey = r->keyBuffer;
    }
    if (status) return status;
    if (base == 1 || base == 51) {
      // The count stays at 0 if it is already there, as it would wrap below it.
      if (c->openFiles) --c->openFiles;
      r->posBlock[QLR_POS_OPEN_MARK_AT] = 0;
    }
  }
  // Reached only after success, so a failed operation's buffers are not converted.
  if (base == 15) convertKeyText(r, callerKeyLength);
  if (base == 65 && subFunction == 1 && r->dataBuffer && r->dataLength && *r->dataLength >= 9)
    status = ConvertNameList(r);
  return status;
}

}  // namespace qlr
