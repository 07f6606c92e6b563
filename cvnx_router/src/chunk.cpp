// The chunk operations. Every count, sum and product of the caller's
// lengths is taken at 64 bits, so that no limit is passed by a value that
// wraps; every copy is bounded by the caller's buffers, never by the
// engine's length alone.
#include "chunk.h"

#include <algorithm>
#include <cstring>

#include "route/route.h"
#include "srbint.h"
#include "svchost.h"

namespace qlr {

namespace {

using qlsrb::getU16;
using qlsrb::getU32;

// A put whose piece or row reaches this length is refused with 62, so 65535 bytes is the longest
// one accepted; gets are not held to it.
constexpr uint32_t kPieceLimit = 65536;
// Compared with >=, so a put's whole data part is at most 65153 bytes, which also lets its length
// fit the 16-bit field of the fmtZlk header.
constexpr uint64_t kPutLimit = 65154;

// Copied bytewise because the addresses inside the caller's descriptors need not be aligned to 8.
uint64_t rd64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}
void add32(std::vector<uint8_t>& v, uint32_t x) {
  const size_t at = v.size();
  v.resize(at + 4);
  std::memcpy(v.data() + at, &x, 4);
}

// Saturates instead of wrapping: a 64-bit size of 0x100000010 becomes 0xFFFFFFFF, not 16.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The returned data of the reply: its length field and where it lies.
bool replyData(const SrbParts& parts, uint32_t family, uint32_t* length, const uint8_t** data) {
  const uint8_t* h = parts.header;
  *length = family == qlsrb::fmtZlk ? getU16(h + qlsrb::kKDataLength) : getU32(h + qlsrb::kNDataLength);
  *data = parts.data;
  // An empty reply is valid even without a data pointer; ChunkCopyBack then copies nothing.
  if (*length == 0) return true;
  if (!*data) return false;
  // Data lying before the header would give a negative distance, which turns into a huge unsigned
  // value and fails the next test. Subtracting there, rather than adding, keeps the sum from
  // wrapping: with a block of 1000 and data at 900, a length of 100 passes and 101 fails.
  const uint64_t at = static_cast<uint64_t>(*data - h);
  return at <= parts.blockLength && *length <= parts.blockLength - at;
}

bool returnsData(ZLK_STATUS s) { return s == 0 || s == 54 || s == 103; }

}  // namespace

// Chooses the form from the sub-function's low bits and checks each part of the buffer before
// reading it. Bit 0 means direct (the data lies at caller addresses), bit 1 means rows, and a low
// byte of exactly 4 is the short form. So 0 is a packed list, 1 a direct list, 2 packed rows and 3
// direct rows.
ZLK_STATUS PlanChunk(const ZlkOpRequest* r, bool remote, ChunkPlan* p) {
  *p = ChunkPlan{};
  p->get = r->base % 100 == 23;
  const auto* in = static_cast<const uint8_t*>(r->dataBuffer);
  // What may be read: the 16-bit entry gives a put no room for data out
  // (maxData 0), only the length it sent.
  const uint64_t size = in ? std::max<uint64_t>(r->maxData, r->dataLength ? *r->dataLength : 0) : 0;
  // A get's buffer starts with one more word, which is passed on in front of the sub-function, so
  // everything after it lies 4 bytes further than in a put.
  const uint32_t at = p->get ? 4 : 0;  // the sub-function's place
  if (size < at + 4) return ZERR_DATABUF_TOO_SHORT;
  p->subFunction = getU32(in + at);
  p->direct = (p->subFunction & 1) != 0;
  // The direct bit only says where the caller's data lies, so the engine receives the sub-function
  // without it.
  const uint32_t sent = p->subFunction & ~1u;
  const uint64_t keySize = r->maxKey;

  // Must be tested before the other forms: 4 has bit 1 clear and would otherwise be read as a
  // list. The first 8 bytes go out unchanged, and no room for a key is reserved.
  if ((p->subFunction & 0xFF) == 4) {
    p->form = kChunkShort;
    if (size < 8) return ZERR_DATABUF_TOO_SHORT;
    p->part.assign(in, in + 8);
    p->lengthField = 8;
    p->bufferSize = 8;
    return 0;
  }

  if (p->subFunction & 2) {
    p->form = kChunkRows;
    const uint32_t base = p->get ? 8 : 4;  // rows, offset, bytes per row, distance, address, distance
    if (size < base + 28) return ZERR_DATABUF_TOO_SHORT;
    p->rows = getU32(in + base);
    const uint32_t offset = getU32(in + base + 4);
    p->bytesPerRow = getU32(in + base + 8);
    const uint32_t recordDistance = getU32(in + base + 12);
    p->rowAddress = rd64(in + base + 16);
    p->callerDistance = getU32(in + base + 24);
    const uint64_t total = static_cast<uint64_t>(p->rows) * p->bytesPerRow;
    if (p->get) {
      add32(p->part, getU32(in));
      add32(p->part, sent);
    } else {
      add32(p->part, sent);
    }
    // The caller's 8-byte address is replaced by a 4-byte zero. These 24 bytes follow 8 bytes in a
    // get and 4 in a put, which gives the 32 and 28 used in the sizes below.
    for (uint32_t v : {p->rows, offset, p->bytesPerRow, recordDistance, 0u, p->callerDistance}) add32(p->part, v);
    if (p->get) {
      // The length covers both the request and the expected data: 10 rows of 100 give 1000, while
      // 2 rows of 8 give 32. Only a remote engine's buffer is sized for the returned rows as well.
      p->lengthField = clamp32(std::max<uint64_t>(total, 32));
      p->bufferSize = clamp32((remote ? std::max<uint64_t>(total, 32) : 32) + keySize);
      return 0;
    }
    if (p->bytesPerRow >= kPieceLimit) return ZERR_BAD_DESCRIPTOR;
    // Checked before the rows are copied, so the part cannot grow past the limit.
    if (total + 28 >= kPutLimit) return CVERR_REQUEST_TOO_LARGE;
    if (!p->direct && size < 32 + total) return ZERR_DATABUF_TOO_SHORT;
    for (uint32_t i = 0; i < p->rows; ++i) {
      // For 3 rows of 100 bytes at a caller distance of 120, direct rows start at the address plus
      // 0, 120 and 240; packed rows start at buffer offsets 32, 132 and 232.
      const uint8_t* row = p->direct ? reinterpret_cast<const uint8_t*>(
                                           static_cast<uintptr_t>(p->rowAddress + static_cast<uint64_t>(i) * p->callerDistance))
                                     : in + 32 + static_cast<uint64_t>(i) * p->bytesPerRow;
      p->part.insert(p->part.end(), row, row + p->bytesPerRow);
    }
    p->lengthField = clamp32(total + 28);
    p->bufferSize = clamp32(total + 28 + keySize);
    p->sendKey = true;
    return 0;
  }

  p->form = kChunkList;
  const uint32_t countAt = p->get ? 8 : 4;
  if (size < countAt + 4) return ZERR_DATABUF_TOO_SHORT;
  const uint32_t count = getU32(in + countAt);
  const uint64_t listAt = countAt + 4;
  // The product needs 64 bits: 0x10000000 descriptors of 16 bytes would wrap to 0 and pass.
  // Checking here also bounds the reserve below by what the buffer really holds.
  if (size < listAt + static_cast<uint64_t>(count) * 16) return ZERR_DATABUF_TOO_SHORT;
  uint64_t sum = 0;
  p->pieces.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = in + listAt + static_cast<uint64_t>(i) * 16;
    p->pieces.push_back({getU32(d), getU32(d + 4), rd64(d + 8)});
    sum += getU32(d + 4);
  }
  if (p->get) {
    add32(p->part, getU32(in));
    add32(p->part, sent);
  } else {
    add32(p->part, sent);
  }
  // Each 16-byte descriptor shrinks to 12 bytes, its address sent as a 4-byte zero. A get of 2
  // pieces thus has a part of 12 + 24 = 36 bytes.
  add32(p->part, count);
  for (const ChunkPiece& piece : p->pieces) {
    add32(p->part, piece.offset);
    add32(p->part, piece.length);
    add32(p->part, 0);
  }
  // Taken before a put's piece data is appended, so that partSize + sum below is the final size: 3
  // pieces of 100 give 44 + 300 = 344.
  const uint64_t partSize = p->part.size();
  if (p->get) {
    p->lengthField = clamp32(std::max(sum, partSize));
    p->bufferSize = clamp32((remote ? std::max(sum, partSize) : partSize) + keySize);
    return 0;
  }
  for (const ChunkPiece& piece : p->pieces)
    if (piece.length >= kPieceLimit) return ZERR_BAD_DESCRIPTOR;
  if (partSize + sum >= kPutLimit) return CVERR_REQUEST_TOO_LARGE;
  // Packed pieces follow the list without gaps; in a put of 3 pieces of 100 they start at 56, 156
  // and 256.
  const uint64_t piecesAt = listAt + static_cast<uint64_t>(count) * 16;
  if (!p->direct && size < piecesAt + sum) return ZERR_DATABUF_TOO_SHORT;
  uint64_t from = piecesAt;
  for (const ChunkPiece& piece : p->pieces) {
    const uint8_t* src =
        p->direct ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(piece.address)) : in + from;
    p->part.insert(p->part.end(), src, src + piece.length);
    from += piece.length;
  }
  p->lengthField = clamp32(partSize + sum);
  p->bufferSize = clamp32(partSize + sum + keySize);
  p->sendKey = true;
  return 0;
}

// Packed and short forms fill the data buffer, while direct forms scatter the bytes to the
// addresses kept in the plan.
bool ChunkCopyBack(ZlkOpRequest* r, const ChunkPlan& p, const uint8_t* data, uint32_t length) {
  uint64_t copied = 0;
  if (!data) length = 0;
  if (!p.direct || p.form == kChunkShort) {
    copied = r->dataBuffer ? std::min<uint64_t>(length, r->maxData) : 0;
    if (copied) std::memcpy(r->dataBuffer, data, copied);
  } else if (p.form == kChunkList) {
    // Pieces are filled in order until the reply runs out: pieces of 100 and 50 with a 120-byte
    // reply take 100 and 20. A 200-byte reply fills both, and the result is true.
    for (const ChunkPiece& piece : p.pieces) {
      const uint64_t n = std::min<uint64_t>(piece.length, length - copied);
      if (n == 0) break;
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(piece.address)), data + copied, n);
      copied += n;
    }
  } else if (p.bytesPerRow != 0) {
    // Whole rows only.
    const uint64_t whole = std::min<uint64_t>(length / p.bytesPerRow, p.rows);
    for (uint64_t i = 0; i < whole; ++i) {
      const uint64_t to = p.rowAddress + i * p.callerDistance;
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(to)), data + i * p.bytesPerRow, p.bytesPerRow);
      copied += p.bytesPerRow;
    }
  }
  if (r->dataLength) *r->dataLength = static_cast<uint32_t>(copied);
  // What did not fit the caller's buffers (a partial last row excepted).
  if (!p.direct || p.form == kChunkShort) return copied < length;
  if (p.form == kChunkList) return copied < length;
  // Compares with the room of all rows, not with the bytes copied: 250 bytes for 3 rows of 100
  // copy 2 rows and still answer false.
  return static_cast<uint64_t>(p.rows) * p.bytesPerRow < length;
}

// Assumes the list layout without looking at the form, so the caller must select it first. A list
// that does not fit maxData is left untouched.
void ChunkFixupPointers(ZlkOpRequest* r) {
  auto* in = static_cast<uint8_t*>(r->dataBuffer);
  const bool get = r->base % 100 == 23;
  const uint32_t countAt = get ? 8 : 4;
  if (!in || r->maxData < countAt + 4) return;
  const uint32_t count = getU32(in + countAt);
  const uint64_t listAt = countAt + 4;
  const uint64_t end = listAt + static_cast<uint64_t>(count) * 16;
  if (end > r->maxData) return;
  uint64_t place = end;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* d = in + listAt + static_cast<uint64_t>(i) * 16;
    // In a get with pieces of 100 and 50, the list ends at 44, so the addresses are the buffer's
    // start plus 44 and plus 144.
    const uint64_t address = reinterpret_cast<uintptr_t>(in) + place;
    std::memcpy(d + 8, &address, 8);
    place += getU32(d + 4);
  }
}

// Hands the request whole to the in-process engine, or else plans it once and then formats, sends
// and unpacks it in a loop until RetryOp declines another attempt.
ZLK_STATUS ZlkOp_ChunkOp(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_ChunkOp-in: op=%lu", static_cast<unsigned long>(r->operation));
  if (!r->posBlock) return ZERR_INVALID_POINTER;
  ZLK_STATUS status = ValidInputPosBlock(r);
  if (status != 0) return status;
  if (InProcessEngineBound() && r->posBlock[QLR_POS_TRANSPORT_AT] == 'L') {
    const auto* in = static_cast<const uint8_t*>(r->dataBuffer);
    const uint32_t at = r->base % 100 == 23 ? 4 : 0;
    // Only a packed list, low byte 0, gets its addresses filled in; a direct list already carries
    // the caller's own.
    if (in && r->maxData >= at + 4 && (getU32(in + at) & 0xFF) == 0) ChunkFixupPointers(r);
    return DuzeveDivevuzERI(r, c, nullptr);
  }
  RouterSession* session = SessionAt(getU16(r->posBlock + 124));
  // Only a session of the calling client serves its blocks.
  if (!session || !session->alive || session->engineSession == 0xFFFF || !session->engine || session->owner != c)
    return CVERR_INVALID_SESS;
  if (session->engine->format == qlsrb::fmtZlk && InNestedTransaction(c)) return ZERR_OP_NOT_ALLOWED;
  const bool remote = session->engine->remote != 0;
  ChunkPlan plan;
  status = PlanChunk(r, remote, &plan);
  if (status != 0) return status;

  T_SRBBUF* buffer = nullptr;
  // Once the buffer is held, every failure leaves by break, so that the release after the loop
  // runs exactly once.
  status = GetSRBBuffer(plan.bufferSize, remote ? 1 : 0, &buffer);
  if (status != 0) return status;
  r->srbBuf = buffer;
  r->session = session;
  void* const callerData = r->dataBuffer;
  // The reply lands in the same buffer as the request, so each attempt builds headers, key and
  // data anew from the unchanged plan.
  for (;;) {
    SrbParts parts{};
    // The short form sends no key: its length is 0 before the headers take it.
    if (plan.form == kChunkShort && r->keyLength) *r->keyLength = 0;
    status = InitSrbHeaders(r, c, session->engine->format, &parts);
    if (status != 0) break;
    const SrbRoutines* routines = SrbRoutinesFor(session->engine->format);
    if (!routines) {
      status = CVERR_INTERNAL;
      break;
    }
    const uint32_t keyLength = r->keyLength ? *r->keyLength : 0;
    if (plan.sendKey && keyLength && plan.form != kChunkShort) {
      // The key is cut to maxKey, the room that the plan added to the buffer size.
      status = routines->formatKey(r, std::min(keyLength, r->maxKey), r->maxKey, &parts);
      if (status != 0) break;
    }
    // The formatter takes its bytes from dataBuffer, so this points to the repacked part for that
    // one call. It is restored before the status is tested, since ChunkCopyBack writes through the
    // same field.
    r->dataBuffer = plan.part.data();
    status = routines->formatData(r, static_cast<uint32_t>(plan.part.size()), plan.lengthField, &parts);
    r->dataBuffer = callerData;
    if (status != 0) break;
    uint8_t* h = buffer->buffer;
    // The field gets the planned length, which for a get can exceed the bytes sent. The 16-bit
    // header saturates, so a get of 70000 asks for 65535.
    if (session->engine->format == qlsrb::fmtZlk)
      qlsrb::putU16(h + qlsrb::kKDataLength, static_cast<uint16_t>(std::min<uint32_t>(plan.lengthField, 0xFFFF)));
    else
      qlsrb::putU32(h + qlsrb::kNDataLength, plan.lengthField);
    status = SendToEngine(r, session, buffer);
    if (status != 0) break;
    uint32_t family = 0;
    status = UnformatSrbHeaders(r, c, &family, &parts);
    if (status != 0) break;
    // The reply is unpacked by the family found in its own headers, not by the session's format.
    const SrbRoutines* replyRoutines = SrbRoutinesFor(static_cast<int32_t>(family));
    const ZLK_STATUS engineStatus = getU16(h + qlsrb::kHdrStatus);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    if (plan.get) {
      if (returnsData(engineStatus)) {
        if (!replyData(parts, family, &length, &data)) {
          status = CVERR_BAD_REPLY;
          break;
        }
        const bool cut = ChunkCopyBack(r, plan, data, length);
        if (replyRoutines && replyRoutines->unformatKey(r, &parts) == CVERR_BAD_REPLY) {
          status = CVERR_BAD_REPLY;
          break;
        }
        // Data cut to the caller's buffers is no success.
        if (cut && engineStatus == 0) qlsrb::putU16(h + qlsrb::kHdrStatus, ZERR_DATABUF_TOO_SHORT);
      }
      // Comes after the status in the header may have been changed to 22, so the fallback reads
      // that value and not the engine's 0.
      status = replyRoutines ? replyRoutines->unformatPosBlock(r, &parts) : getU16(h + qlsrb::kHdrStatus);
    } else {
      // A put brings back no data, only the key; of the key routine's results, only a bad reply
      // overrides the engine's status.
      if (replyRoutines && replyRoutines->unformatKey(r, &parts) == CVERR_BAD_REPLY) {
        status = CVERR_BAD_REPLY;
        break;
      }
      status = engineStatus;
    }
    if (!RetryOp(r, status)) break;
  }
  r->dataBuffer = callerData;
  FreeSRBBuffer(buffer);
  r->srbBuf = nullptr;
  QLR_TRACE(60, "ZlkOp_ChunkOp-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
