// Building a request block and reading the engine's reply back. A reply
// is outside input: every offset and length it gives is checked against
// the block before a byte is read or copied.
#include <algorithm>
#include <cstring>

#include <qlclient/eventlog.h>

#include "srbint.h"

namespace qlr {

using namespace qlsrb;

namespace {

// A null length pointer counts as zero, so an operation without data or key needs no case of its
// own in InitSrbHeaders.
uint32_t callerDataLength(const ZlkOpRequest* r) { return r->dataLength ? *r->dataLength : 0; }
uint32_t callerKeyLength(const ZlkOpRequest* r) { return r->keyLength ? *r->keyLength : 0; }

// Without a position block the handle goes out as 0. The 16-bit and the 32-bit handle sit at
// different places in the block, and the format decides which one is sent.
uint16_t posHandle16(const ZlkOpRequest* r) { return r->posBlock ? getU16(r->posBlock + kPosHandle16) : 0; }
uint32_t posHandle32(const ZlkOpRequest* r) { return r->posBlock ? getU32(r->posBlock + kPosHandle32) : 0; }

// The block's length from its header (bits 0-15 and 16-23).
uint32_t blockLength(const uint8_t* header) {
  // For example, a low word of 0x2000 with a high byte of 0x01 gives 0x12000, or 73728 bytes.
  return getU16(header + kHdrLength) | (static_cast<uint32_t>(header[kHdrLengthHigh]) << 16);
}

// Whether [offset, offset + length) lies within a block of `limit` bytes.
bool within(uint32_t offset, uint32_t length, uint32_t limit) {
  // The subtraction runs only once offset <= limit holds, so it cannot wrap. Adding offset and
  // length could: 16 + 0xFFFFFFF8 comes to 8 in 32 bits and would pass for a small block. An empty
  // part at offset == limit is accepted.
  return offset <= limit && length <= limit - offset;
}

// Adds a part at the end of the block being built. The write position is the length word in the
// header, which InitSrbHeaders must have set first, so parts lie in the order of the calls. With a
// length of 200 and a count of 20, the bytes go to 200-219, the length becomes 220 and *at is 200.
// On failure neither the block nor *at is changed.
ZLK_STATUS appendPart(ZlkOpRequest* r, const void* source, uint32_t count, SrbParts* parts, uint32_t* at) {
  if (!r->srbBuf || !parts || !parts->header) return CVERR_INTERNAL;
  const uint32_t length = getU16(parts->header + kHdrLength);
  // Limited by the buffer and by 65535, since only the 16-bit length word is written back below. A
  // longer block would lose its upper bits there.
  if (!within(length, count, std::min(r->srbBuf->size, 0xFFFFu))) return CVERR_REQUEST_TOO_LARGE;
  // A count without a source still takes its room, filled with zeros. Buffers are reused, so the
  // old bytes of another request would otherwise go out with this one.
  if (count && source) std::memcpy(parts->header + length, source, count);
  else if (count) std::memset(parts->header + length, 0, count);
  putU16(parts->header + kHdrLength, static_cast<uint16_t>(length + count));
  // The cursor only follows along for the caller; the next append goes by the header's length, not
  // by the cursor.
  parts->cursor = parts->header + length + count;
  *at = length;
  return 0;
}

// ----- old style

ZLK_STATUS Zlk_FormatKey(ZlkOpRequest* r, uint32_t count, uint32_t, SrbParts* parts) {
  // The old-style header holds the key's length in a single byte, so 255 is the longest key that
  // can be sent.
  if (count > 0xFF) return CVERR_REQUEST_TOO_LARGE;
  uint32_t at = 0;
  const ZLK_STATUS status = appendPart(r, r->keyBuffer, count, parts, &at);
  if (status) return status;
  // Written only after the append succeeded, so a refused key leaves the values InitSrbHeaders put
  // there.
  putU32(parts->header + kKKeyOffset, at);
  parts->header[kKKeyLength] = static_cast<uint8_t>(count);
  return 0;
}

ZLK_STATUS Zlk_FormatData(ZlkOpRequest* r, uint32_t count, uint32_t, SrbParts* parts) {
  // The data length is a 16-bit field. In practice appendPart refuses earlier, since the headers
  // before the data count towards its 65535 too.
  if (count > 0xFFFF) return CVERR_REQUEST_TOO_LARGE;
  uint32_t at = 0;
  const ZLK_STATUS status = appendPart(r, r->dataBuffer, count, parts, &at);
  if (status) return status;
  putU32(parts->header + kKDataOffset, at);
  putU16(parts->header + kKDataLength, static_cast<uint16_t>(count));
  return 0;
}

// Applies to the old style only; the extended routines below copy without asking about the status.
bool zlkCopyAllowed(ZLK_STATUS status, const ZlkOpRequest* r, const uint8_t* header) {
  return status == 0 || SrbStatusReturnsBuffers(status, r, header) != 0;
}

// Returned data cut to the caller's buffer is no success: a reply that
// said 0 says 22 (the data buffer is too short) from here on.
ZLK_STATUS cutStatus(uint8_t* h) {
  // A status the engine set itself is kept: 0 becomes 22, while 9 stays 9. The change is made in
  // the block because the StdUnformat routines take their final status from there.
  if (getU16(h + kHdrStatus) == 0) putU16(h + kHdrStatus, ZERR_DATABUF_TOO_SHORT);
  return getU16(h + kHdrStatus);
}

// Copies the returned data to the caller, cut to maxData. When the status returns no buffers it
// leaves early and the caller's length keeps its old value; when there is no data part or no
// buffer the length is set to 0.
ZLK_STATUS Zlk_UnformatDataBody(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  ZLK_STATUS status = getU16(h + kHdrStatus);
  if (!zlkCopyAllowed(status, r, h)) return status;
  uint32_t count = getU16(h + kKDataLength);
  if (!parts->data || !r->dataBuffer) count = 0;
  // With 500 bytes returned and maxData 200, 200 bytes are copied, the header's length becomes 200
  // and a status of 0 becomes 22.
  if (count > r->maxData) {
    count = r->maxData;
    // The cast loses nothing: maxData is below a count that itself came from a 16-bit field.
    putU16(h + kKDataLength, static_cast<uint16_t>(count));
    status = cutStatus(h);
  }
  // Checked when the headers were read; the copy stays within the block whatever.
  if (count && !within(static_cast<uint32_t>(parts->data - h), count, parts->blockLength)) return CVERR_BAD_REPLY;
  if (r->dataLength) *r->dataLength = count;
  if (count) std::memcpy(r->dataBuffer, parts->data, count);
  return status;
}

// The body returns from several places; wrapping it lets one exit trace report whichever status
// came out.
ZLK_STATUS Zlk_UnformatData(ZlkOpRequest* r, SrbParts* parts) {
  QLR_TRACE(99, "Zlk_UnformatData-in");
  const ZLK_STATUS status = Zlk_UnformatDataBody(r, parts);
  QLR_TRACE(99, "Zlk_UnformatData-out: stat=%hu", status);
  return status;
}

// Copies the returned key. Unlike data, a key longer than maxKey is cut without a change of
// status.
ZLK_STATUS Zlk_UnformatKeyBody(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  const ZLK_STATUS status = getU16(h + kHdrStatus);
  if (!zlkCopyAllowed(status, r, h)) return status;
  uint32_t returned = h[kKKeyLength];
  if (!parts->key) returned = 0;
  // The bytes from the key to the end of the block. UnformatSrbHeaders sets `key` only for an
  // offset up to the block's length, so the subtraction does not wrap.
  const uint32_t available =
      parts->key ? parts->blockLength - static_cast<uint32_t>(parts->key - h) : 0;
  const uint32_t base = r->base % 100;
  if (base == 15 && parts->key) {
    // The key text: at most 63 bytes, up to its first zero.
    const uint32_t limit = std::min<uint32_t>(63, available);
    // The search stops at `limit`, so a text without a zero byte is not followed past the block;
    // its length is then the limit itself.
    const auto* end = static_cast<const uint8_t*>(std::memchr(parts->key, 0, limit));
    const uint32_t text = end ? static_cast<uint32_t>(end - parts->key) : limit;
    // An empty text leaves the length from the header in force.
    if (text) returned = text;
  }
  // UnformatSrbHeaders leaves out the key length check for base 15, so when the text is empty this
  // is the first test of the header's length.
  if (returned > available) return CVERR_BAD_REPLY;
  const uint32_t count = std::min(returned, r->keyBuffer ? r->maxKey : 0u);
  if (r->keyBuffer && count) std::memcpy(r->keyBuffer, parts->key, count);
  // With a key buffer the caller gets the number of bytes copied, without one the full length of
  // the returned key.
  if (r->keyLength) *r->keyLength = r->keyBuffer ? count : returned;
  // Byte 2 + keyNumber of the position block is refreshed only if it is already nonzero. The limit
  // of 23 keeps the index at 25 or less. The uncut length is stored, and with base 15 excluded it
  // is still the header's one-byte value, so the cast is exact.
  if (!(kOpFlags[base] & OPF_KEY_IN) && base != 15 && r->posBlock && r->keyNumber <= 23 &&
      r->posBlock[2 + r->keyNumber] != 0)
    r->posBlock[2 + r->keyNumber] = static_cast<uint8_t>(returned);
  return status;
}

ZLK_STATUS Zlk_UnformatKey(ZlkOpRequest* r, SrbParts* parts) {
  QLR_TRACE(99, "Zlk_UnformatKey-in");
  const ZLK_STATUS status = Zlk_UnformatKeyBody(r, parts);
  QLR_TRACE(99, "Zlk_UnformatKey-out: stat=%hu", status);
  return status;
}

// Takes over the position and one further word. A part shorter than kOldPosPartSize is passed over
// without an error, and the caller's position block stays as it was.
ZLK_STATUS Zlk_UnformatPosBlockBody(ZlkOpRequest* r, SrbParts* parts) {
  const ZLK_STATUS status = getU16(parts->header + kHdrStatus);
  if (parts->posPart && r->posBlock && parts->posPartLength >= kOldPosPartSize) {
    std::memcpy(r->posBlock + kPosPosition, parts->posPart + kOldPosPosition, kPositionSize);
    std::memcpy(r->posBlock + kPosWord, parts->posPart + kOldPosWord, 2);
  }
  return status;
}

ZLK_STATUS Zlk_UnformatPosBlock(ZlkOpRequest* r, SrbParts* parts) {
  QLR_TRACE(99, "Zlk_UnformatPosBlock-in");
  const ZLK_STATUS status = Zlk_UnformatPosBlockBody(r, parts);
  QLR_TRACE(99, "Zlk_UnformatPosBlock-out: stat=%hu", status);
  return status;
}

// Hands the parts of an old-style reply to the caller. The operation's flags say which parts to
// expect, and bits in the reply's operation word can take the key away or add data.
ZLK_STATUS Zlk_StdUnformatBody(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  const ZLK_STATUS status = getU16(h + kHdrStatus);
  const uint16_t opWord = getU16(h + kKOperation);
  const uint16_t flags = kOpFlags[r->base % 100];
  if (zlkCopyAllowed(status, r, h)) {
    // The key goes before the data. Cutting the data can turn status 0 into 22 and shorten the
    // length in the header, and for operations 2, 3 and 40 SrbStatusReturnsBuffers would then
    // refuse the key as well.
    if ((flags & OPF_KEY_OUT) && !(opWord & kKOpNoKey)) {
      const ZLK_STATUS s = Zlk_UnformatKey(r, parts);
      // Only a malformed reply stops here. Any other status is the engine's own, and is read again
      // from the header at the end.
      if (s == CVERR_BAD_REPLY) return s;
    }
    if ((flags & OPF_DATA_OUT) || (opWord & kKOpDataOut)) {
      const ZLK_STATUS s = Zlk_UnformatData(r, parts);
      if (s == CVERR_BAD_REPLY) return s;
    }
  }
  // Outside the status test, so the position is taken over for failed operations too. A bad key or
  // data part has already returned by now and leaves the position untouched.
  if (flags & OPF_POSBLOCK_OUT) Zlk_UnformatPosBlock(r, parts);
  // The data's cut may have changed the status.
  return getU16(h + kHdrStatus);
}

ZLK_STATUS Zlk_StdUnformat(ZlkOpRequest* r, SrbParts* parts) {
  QLR_TRACE(99, "Zlk_StdUnformat-in");
  const ZLK_STATUS status = Zlk_StdUnformatBody(r, parts);
  QLR_TRACE(99, "Zlk_StdUnformat-out: stat=%hu", status);
  return status;
}

// ----- extended

ZLK_STATUS CvnxID_FormatKey(ZlkOpRequest* r, uint32_t count, uint32_t size, SrbParts* parts) {
  // `count` is what is sent, while `size` replaces the maxKey that InitSrbHeaders stored as the
  // key's size. If the append fails, all three fields keep their first values.
  uint32_t at = 0;
  const ZLK_STATUS status = appendPart(r, r->keyBuffer, count, parts, &at);
  if (status) return status;
  putU32(parts->header + kNKeyOffset, at);
  putU32(parts->header + kNKeyLength, count);
  putU32(parts->header + kNKeySize, size);
  return 0;
}

// The extended header has 32-bit lengths, but appendPart still holds the whole block to 65535
// bytes, so larger data is refused with CVERR_REQUEST_TOO_LARGE.
ZLK_STATUS CvnxID_FormatData(ZlkOpRequest* r, uint32_t count, uint32_t size, SrbParts* parts) {
  QLR_TRACE(99, "CvnxID_FormatData-in: count=%lu", static_cast<unsigned long>(count));
  uint32_t at = 0;
  const ZLK_STATUS status = appendPart(r, r->dataBuffer, count, parts, &at);
  if (status) return status;
  putU32(parts->header + kNDataOffset, at);
  putU32(parts->header + kNDataLength, count);
  putU32(parts->header + kNDataSize, size);
  QLR_TRACE(99, "CvnxID_FormatData-out");
  return 0;
}

// Copies data whatever the status. Data longer than maxData is cut as in the old style: 500 bytes
// into a buffer of 200 gives a length of 200 and turns status 0 into 22. Without a data buffer
// nothing is cut and the caller is told the full length.
ZLK_STATUS CvnxID_UnformatData(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  uint32_t count = parts->data ? getU32(h + kNDataLength) : 0;
  if (r->dataBuffer && count) {
    if (count > r->maxData) {
      count = r->maxData;
      putU32(h + kNDataLength, count);
      cutStatus(h);
    }
    // Tested after the cut, so it covers exactly the bytes that memcpy reads.
    if (!within(static_cast<uint32_t>(parts->data - h), count, parts->blockLength)) return CVERR_BAD_REPLY;
    std::memcpy(r->dataBuffer, parts->data, count);
  }
  if (r->dataLength) *r->dataLength = count;
  return getU16(h + kHdrStatus);
}

// A key cut to maxKey keeps the status. With kNOpNoKey set in the reply's operation nothing is
// copied, but the length is still reported.
ZLK_STATUS CvnxID_UnformatKey(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  uint32_t count = parts->key ? getU32(h + kNKeyLength) : 0;
  if (r->keyBuffer && !(getU32(h + kNOperation) & kNOpNoKey)) {
    count = std::min(count, r->maxKey);
    if (count && !within(static_cast<uint32_t>(parts->key - h), count, parts->blockLength)) return CVERR_BAD_REPLY;
    if (count) std::memcpy(r->keyBuffer, parts->key, count);
  }
  if (r->keyLength) *r->keyLength = r->keyBuffer ? std::min(count, r->maxKey) : count;
  return getU16(h + kHdrStatus);
}

// Takes over the position, then the handle. The part's first word names its kind and is at the
// same time the least number of bytes that kind needs.
ZLK_STATUS CvnxID_UnformatPosBlock(ZlkOpRequest* r, SrbParts* parts) {
  uint8_t* h = parts->header;
  const ZLK_STATUS status = getU16(h + kHdrStatus);
  if (!parts->posPart || !r->posBlock) return status;
  const uint8_t* part = parts->posPart;
  uint8_t* pos = r->posBlock;
  // A part too short for the word gets kind 0, which matches none of the known kinds.
  const uint16_t kind = parts->posPartLength >= 2 ? getU16(part) : 0;
  const bool known = kind == kPosPart17 || kind == kPosPart25 || kind == kPosPart43 || kind == kPosPart51;
  // An unknown or shortened part leaves the position alone; the handle below is taken all the
  // same.
  if (known && parts->posPartLength >= kind) {
    pos[kPosOpenMark] = part[kPosPartMark];
    std::memcpy(pos + kPosPosition, part + kPosPartPosition, kPositionSize);
    std::memcpy(pos + kPosWord, part + kPosPartWord, 2);
    // The kinds differ in what follows the common fields: 25 and 51 carry the extra 8 bytes, 43
    // and 51 the file data, each at its own offset.
    if (kind == kPosPart25 || kind == kPosPart51) std::memcpy(pos + kPosExtra, part + kPosPartExtra, 8);
    if (kind == kPosPart43) std::memcpy(pos + kPosFileData, part + kPosPart43FileData, kFileDataSize);
    if (kind == kPosPart51) std::memcpy(pos + kPosFileData, part + kPosPart51FileData, kFileDataSize);
  }
  // XOR with kMarkXor turns the mark back into a version number; the cast returns the promoted int
  // to 16 bits before the comparison. The result picks the handle's width, because
  // UnformatSrbHeaders reports every extended block as fmtCvnx and so cannot tell the layouts
  // apart.
  if (static_cast<uint16_t>(getU16(h + kNAttribMark) ^ kMarkXor) >= kNVersion701)
    std::memcpy(pos + kPosHandle32, h + kNHandle32, 4);
  else
    std::memcpy(pos + kPosHandle16, h + kNHandle16, 2);
  return status;
}

// The position block goes first here, so the caller has the new position and handle even when the
// data or the key then turns out bad. The key does not depend on the status, so the data's cut
// cannot hold it back.
ZLK_STATUS CvnxID_StdUnformat(ZlkOpRequest* r, SrbParts* parts) {
  const uint16_t flags = kOpFlags[r->base % 100];
  if (flags & OPF_POSBLOCK_OUT) CvnxID_UnformatPosBlock(r, parts);
  if (flags & OPF_DATA_OUT)
    if (CvnxID_UnformatData(r, parts) == CVERR_BAD_REPLY) return CVERR_BAD_REPLY;
  if (flags & OPF_KEY_OUT)
    if (CvnxID_UnformatKey(r, parts) == CVERR_BAD_REPLY) return CVERR_BAD_REPLY;
  return getU16(parts->header + kHdrStatus);
}

// Filled by position: the entries must follow the member order of SrbRoutines. Several share a
// signature, so two swapped ones would still compile.
constexpr SrbRoutines kZlkRoutines = {Zlk_StdUnformat, Zlk_FormatKey, Zlk_UnformatKey,
                                      Zlk_FormatData, Zlk_UnformatData, Zlk_UnformatPosBlock};
constexpr SrbRoutines kCvnxRoutines = {CvnxID_StdUnformat, CvnxID_FormatKey, CvnxID_UnformatKey,
                                       CvnxID_FormatData, CvnxID_UnformatData, CvnxID_UnformatPosBlock};

// Starts every part at the payload, which for a new request means that nothing has been appended
// yet. UnformatSrbHeaders calls this too and then replaces the block length and the part pointers
// with the reply's. A null `parts` is allowed.
void setParts(SrbParts* parts, uint8_t* h, uint32_t payload) {
  if (!parts) return;
  parts->header = h;
  parts->param = h + kHeaderSize;
  parts->cursor = parts->posPart = parts->data = parts->key = h + payload;
  parts->blockLength = payload;
  parts->posPartLength = 0;
}

}  // namespace

// One table serves all three extended formats, as their differences lie in the header fields. An
// unknown format gives null, which the caller must test.
const SrbRoutines* SrbRoutinesFor(int32_t format) {
  switch (format) {
    case fmtZlk: return &kZlkRoutines;
    case fmtCvnx:
    case fmtCvnx701:
    case fmtCvnx790: return &kCvnxRoutines;
    default: return nullptr;
  }
}

// Returns 0 while no engine is known, which makes tests such as version >= 770 fail and keeps
// newer features off.
uint32_t RequestEngineVersion(const ZlkOpRequest* request) {
  if (!request->session || !request->session->engine) return 0;
  return request->session->engine->version;
}

// Packs the transaction state into the old 16-bit form, from the decimal digits of the top byte.
// For 0x0C000001 the top byte is 12: units 2 give 200, tens 1 adds 2, so the result is 202. If the
// low 12 bits are zero the result is 0, whatever the top byte holds.
uint16_t BuildOldstyleTranstate(uint32_t state) {
  if ((state & 0xFFF) == 0) return 0;
  const uint32_t top = state >> 24;
  const uint32_t tens = (top / 10) % 10;
  const uint32_t units = top % 10;
  uint32_t old = units * 100;
  if (tens == 0 || tens == 2) old += 1;
  else if (tens == 1 || tens == 3) old += 2;
  else
    LogClientMessage(QL_EVENTLOG_WARNING, 213, 3016u, "BuildOldstyleTranstate", static_cast<unsigned long>(state));
  return static_cast<uint16_t>(old);
}

// Tells whether a reply with this status carries key and data for the caller. It reads the
// old-style length field, so `header` must be an old-style block.
int SrbStatusReturnsBuffers(ZLK_STATUS status, const ZlkOpRequest* request, const uint8_t* header) {
  // The request's own base: the reply's word carries flag bits in 14 and 15.
  const uint32_t op = request->base % 100;
  const uint32_t dataLength = getU16(header + kKDataLength);
  const uint32_t recordLength = request->posBlock ? getU16(request->posBlock) : 0;
  if (op == 2 || op == 3 || op == 40) {
    if (status == 97) return 0;
    // For these operations a 22 counts only if the whole fixed record came back. With a record
    // length of 300, 200 returned bytes are refused and 300 accepted. Without a position block the
    // record length is 0 and the test never holds.
    if (status == 22 && dataLength < recordLength) return 0;
  }
  // Operation 40 returns its buffers with any status that the two tests above let through.
  if (op == 40) return 1;
  switch (status) {
    case 0: case 22: case 54: case 60: case 64: case 65: case 97: case 103: return 1;
    case 9: return op >= 36 ? 1 : 0;
    case 84: return op >= 36 && op <= 39 ? 1 : 0;
    default: return 0;
  }
}

// Clears and fills the headers of a new request. It must run before the FormatKey and FormatData
// routines, which append at the length stored here and overwrite the offsets and lengths it sets.
ZLK_STATUS InitSrbHeaders(ZlkOpRequest* r, ClientInfo* client, int32_t format, SrbParts* parts) {
  QLR_TRACE(99, "InitSrbHeaders-in: fmt=%s", SrbFormatName(static_cast<uint32_t>(format)));
  if (format < fmtZlk || format > fmtCvnx790) {
    LogClientMessage(QL_EVENTLOG_ERROR, 226, 3016u, "InitSrbHeaders", static_cast<unsigned>(format));
    return CVERR_INTERNAL;
  }
  // The same kNPayload bytes are cleared for both styles, so both need a buffer of at least that
  // size.
  if (!r->srbBuf || !r->srbBuf->buffer || r->srbBuf->size < kNPayload) return CVERR_INTERNAL;
  uint8_t* h = r->srbBuf->buffer;
  // The buffer may still hold an earlier request. Fields not set below go out as zero because of
  // this.
  std::memset(h, 0, kNPayload);
  putU16(h + kHdrParamOffset, kHeaderSize);
  if (client) std::memcpy(h + kHdrClientId, client->clientId, kClientIdSize);
  const uint32_t trans = client ? client->transState : 0;
  const uint32_t version = RequestEngineVersion(r);

  if (format == fmtZlk) {
    putU16(h + kHdrLength, kKPayload);
    putU16(h + kHdrKind, kKindK);
    // The data, position and key offsets all point at the end of the headers until a part is
    // appended.
    putU32(h + kKDataOffset, kKPayload);
    putU16(h + kKDataLength, static_cast<uint16_t>(callerDataLength(r)));
    putU32(h + kKPosOffset, kKPayload);
    putU16(h + kKHandle, posHandle16(r));
    putU16(h + kKTransState, BuildOldstyleTranstate(trans));
    putU16(h + kKOperation, static_cast<uint16_t>(r->operation));
    putU32(h + kKKeyOffset, kKPayload);
    h[kKKeyLength] = static_cast<uint8_t>(callerKeyLength(r));
    h[kKKeyNumber] = static_cast<uint8_t>(r->keyNumber);
    putU32(h + kKConst10, 10);
    putU16(h + kKTag, kKTagValue);
    setParts(parts, h, kKPayload);
    QLR_TRACE(99, "InitSrbHeaders-out");
    return 0;
  }

  putU16(h + kHdrLength, kNPayload);
  putU16(h + kHdrKind, kKindN);
  // Collected in a local and stored at the end, as the format and the terminal flag both still
  // change it.
  uint16_t versionWord = kNVersion700;
  // Plain fmtCvnx carries the handle in 16 bits; the two later formats use the 32-bit field
  // further down.
  if (format == fmtCvnx) putU16(h + kNHandle16, posHandle16(r));
  putU32(h + kNOperation, r->operation);
  putU32(h + kNDataOffset, kNPayload);
  putU32(h + kNDataLength, callerDataLength(r));
  putU32(h + kNDataSize, r->maxData);
  putU32(h + kNKeyOffset, kNPayload);
  putU32(h + kNKeyLength, callerKeyLength(r));
  putU32(h + kNKeySize, r->maxKey);
  putU32(h + kNKeyNumber, r->keyNumber);
  // Zero stands for no position part, which is also how UnformatSrbHeaders reads it.
  putU32(h + kNPosOffset, 0);
  if (r->clientAttrib) std::memcpy(h + kNAttrib, r->clientAttrib, kAttribHeaderSize);
  // The UTF-8 path bit is taken out first and set again only for engines from 770 on. A bit left
  // in the caller's header by an earlier call to a newer engine is so kept from an older one.
  putU32(h + kNAttribWord, getU32(h + kNAttribWord) & ~kAttribUtf8Paths);
  if (version >= 770 && r->clientAttrib) {
    // This writes to the caller's own header too, so the bit is still there after the call.
    putU32(r->clientAttrib + 4, getU32(r->clientAttrib + 4) | kAttribUtf8Paths);
    std::memcpy(h + kNAttribWord, r->clientAttrib + 4, 4);
  }
  putU32(h + kNTransState, trans);
  if (format == fmtCvnx701 || format == fmtCvnx790) {
    versionWord = format == fmtCvnx701 ? kNVersion701 : kNVersion790;
    putU16(h + kNAttribMark, format == fmtCvnx701 ? kMark701 : kMark790);
    putU32(h + kNHandle32, posHandle32(r));
  }
  // The terminal-session id: looked up once for engines of 10.00 and
  // later; this system never knows one, so only a caller's id is carried.
  if (r->terminalSession == -1) r->terminalSession = 0;
  // The id travels in whichever handle field the format leaves free. For id 7, fmtCvnx puts the
  // file handle in the 16-bit field and 7 in the 32-bit one; the later formats do the reverse. The
  // flag in the version word marks its presence.
  if (r->terminalSession > 0) {
    versionWord |= kNVersionTerminal;
    if (format == fmtCvnx) putU32(h + kNHandle32, static_cast<uint32_t>(r->terminalSession));
    else putU16(h + kNHandle16, static_cast<uint16_t>(r->terminalSession));
  }
  putU16(h + kNVersion, versionWord);
  setParts(parts, h, kNPayload);
  QLR_TRACE(99, "InitSrbHeaders-out");
  return 0;
}

// Checks a reply's headers and points `parts` at its pieces without copying them. It must come
// before the Unformat routines, which work from these pointers and from the block length.
ZLK_STATUS UnformatSrbHeaders(ZlkOpRequest* r, ClientInfo*, uint32_t* family, SrbParts* parts) {
  if (!r->srbBuf || !r->srbBuf->buffer || r->srbBuf->size < kHeaderSize) return CVERR_INTERNAL;
  uint8_t* h = r->srbBuf->buffer;
  putU16(h + kHdrParamOffset, kHeaderSize);
  putU16(h + kHdrZero8, 0);
  const uint16_t kind = getU16(h + kHdrKind);
  const uint32_t length = blockLength(h);
  SrbParts local{};
  // The checks need somewhere to put their results even when the caller wants only the status or
  // the family.
  SrbParts* p = parts ? parts : &local;

  if (kind == kKindK) {
    // Set before the length check, so the caller knows the style even of a reply that is then
    // refused.
    if (family) *family = fmtZlk;
    // The length must fit the buffer actually held and cover the headers, since the fixed fields
    // are read next.
    if (length > r->srbBuf->size || length < kKPayload) return CVERR_BAD_REPLY;
    setParts(p, h, kKPayload);
    p->blockLength = length;
    const uint32_t posAt = getU32(h + kKPosOffset);
    p->posPart = nullptr;
    // A position offset outside the block drops the part but does not fail the reply; the extended
    // branch below is stricter.
    if (posAt != 0 && posAt < length) {
      p->posPart = h + posAt;
      p->posPartLength = length - posAt;
    }
    const ZLK_STATUS status = getU16(h + kHdrStatus);
    // Offsets and lengths are checked only for parts that will be copied, so an error reply with
    // leftover values in unused fields is still accepted.
    const bool allowed = status == 0 || SrbStatusReturnsBuffers(status, r, h) != 0;
    const uint16_t flags = kOpFlags[r->base % 100];
    const uint16_t opWord = getU16(h + kKOperation);
    const bool dataOut = allowed && ((flags & OPF_DATA_OUT) || (opWord & kKOpDataOut));
    const bool keyOut = allowed && (flags & OPF_KEY_OUT) && !(opWord & kKOpNoKey);
    // An offset beyond the block may carry stray high bits: the low 16 bits
    // count (a block stays below 65536 bytes).
    uint32_t dataAt = getU32(h + kKDataOffset);
    if (dataOut && dataAt > length) {
      if ((dataAt & 0xFFFF) > length) {
        LogClientMessage(QL_EVENTLOG_ERROR, 227, 3021u, "UnformatSrbHeaders", static_cast<unsigned long>(opWord),
                         static_cast<unsigned long>(dataAt));
        return CVERR_BAD_REPLY;
      }
      // For example, 0x00010200 in a block of 0x300 bytes becomes 0x0200. The repaired offset is
      // also written back, so the header and `parts` agree.
      dataAt &= 0xFFFF;
      putU32(h + kKDataOffset, dataAt);
    }
    uint32_t keyAt = getU32(h + kKKeyOffset);
    if (keyOut && keyAt > length) {
      if ((keyAt & 0xFFFF) > length) {
        LogClientMessage(QL_EVENTLOG_ERROR, 228, 3021u, "UnformatSrbHeaders", static_cast<unsigned long>(opWord),
                         static_cast<unsigned long>(keyAt));
        return CVERR_BAD_REPLY;
      }
      keyAt &= 0xFFFF;
      putU32(h + kKKeyOffset, keyAt);
    }
    if (dataOut && dataAt && !within(dataAt, getU16(h + kKDataLength), length)) return CVERR_BAD_REPLY;
    // Base 15 is left out because its length comes from the text itself; Zlk_UnformatKeyBody holds
    // it to the block.
    if (keyOut && keyAt && r->base % 100 != 15 && !within(keyAt, h[kKKeyLength], length))
      return CVERR_BAD_REPLY;
    // An offset of 0, or one beyond the block for a part that is not wanted, gives null, which the
    // copy routines take as no part. An offset equal to the length is an empty part.
    p->data = dataAt && dataAt <= length ? h + dataAt : nullptr;
    p->key = keyAt && keyAt <= length ? h + keyAt : nullptr;
    return 0;
  }

  if (kind == kKindN) {
    if (family) *family = fmtCvnx;
    if (length > r->srbBuf->size || length < kNPayload) return CVERR_BAD_REPLY;
    setParts(p, h, kNPayload);
    p->blockLength = length;
    const uint32_t posAt = getU32(h + kNPosOffset);
    const uint32_t dataAt = getU32(h + kNDataOffset);
    const uint32_t keyAt = getU32(h + kNKeyOffset);
    // Two bytes are the least CvnxID_UnformatPosBlock needs to read the part's kind; it checks the
    // rest against that kind.
    if (posAt && !within(posAt, 2, length)) return CVERR_BAD_REPLY;
    // Here the data and key are checked whatever the status, matching the extended routines, which
    // copy without asking about it.
    if (dataAt && !within(dataAt, getU32(h + kNDataLength), length)) return CVERR_BAD_REPLY;
    if (keyAt && !within(keyAt, getU32(h + kNKeyLength), length)) return CVERR_BAD_REPLY;
    p->posPart = posAt ? h + posAt : nullptr;
    p->posPartLength = posAt ? length - posAt : 0;
    p->data = dataAt ? h + dataAt : nullptr;
    p->key = keyAt ? h + keyAt : nullptr;
    return 0;
  }

  LogClientMessage(QL_EVENTLOG_ERROR, 229, 3016u, "UnformatSrbHeaders", static_cast<unsigned>(kind));
  return CVERR_INTERNAL;
}

}  // namespace qlr
