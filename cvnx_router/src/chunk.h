// The chunk operations (23 with key number 254, and 53): pieces of a
// record in list, row or short form, repacked into a request of their own
// shape, and the reply copied back within the caller's buffers only.
#ifndef QLROUTER_SRC_CHUNK_H
#define QLROUTER_SRC_CHUNK_H

#include <cstdint>
#include <vector>

#include "router.h"

namespace qlr {

enum ChunkForm : uint32_t { kChunkList = 0, kChunkRows = 1, kChunkShort = 2 };

struct ChunkPiece {
  uint32_t offset;
  uint32_t length;
  uint64_t address;  // direct form: the caller's memory for the piece
};

struct ChunkPlan {
  bool get = false;  // operation 23
  bool direct = false;
  ChunkForm form = kChunkList;
  uint32_t subFunction = 0;
  std::vector<ChunkPiece> pieces;
  // Row form.
  uint32_t rows = 0, bytesPerRow = 0;
  uint64_t rowAddress = 0;
  uint32_t callerDistance = 0;
  // The request's data part, the engine's data length field and the
  // request-block buffer's size.
  std::vector<uint8_t> part;
  uint32_t lengthField = 0;
  uint32_t bufferSize = 0;
  bool sendKey = false;
};

// Reads the caller's data buffer (never past its size) and builds the
// request: 0, or 22 (the buffer does not hold what it describes), 62 (a
// piece or row of 65536 bytes or more), 3022 (a put too large).
ZLK_STATUS PlanChunk(const ZlkOpRequest* request, bool remote, ChunkPlan* plan);
// Copies `length` returned bytes to the caller as the plan's form says,
// never more than the caller's buffers hold; sets the caller's data
// length to the bytes copied. True when the reply held more than the
// caller's buffers took.
bool ChunkCopyBack(ZlkOpRequest* request, const ChunkPlan& plan, const uint8_t* data, uint32_t length);
// Each descriptor's address becomes its piece's place in the caller's
// data buffer, right after the descriptor list (the engine in this
// process reads them from there).
void ChunkFixupPointers(ZlkOpRequest* request);

ZLK_STATUS ZlkOp_ChunkOp(ZlkOpRequest* request, ClientInfo* client);

}  // namespace qlr

#endif  // QLROUTER_SRC_CHUNK_H
