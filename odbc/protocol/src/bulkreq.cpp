// Rows the client sends: one bound value in its wire form, and the bulk
// operations over the row array (procedure 82).
#include <qlodbcdrv/drvmem.h>
#include <qlodbcdrv/messages.h>
#include <qlodbcproto/requests.h>

#include "rowwire.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kLocRowsBroken = 9403;
constexpr uint32_t kLocRowBlock = 11410;
constexpr int32_t kLengthSameRow = -95;  // every row takes the first row's value
constexpr int32_t kLengthWholeBuffer = -4;

uint32_t sid(const LnaStatement* s) { return static_cast<uint32_t>(s->serverStatementId); }
bool ok(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }
uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

using lnarow::putBig;

bool appendBig(LnaDataBlock* d, uint32_t capacity, int32_t v) {
  if (capacity - d->length < 4) return false;
  putBig(d->bytes + d->length, static_cast<uint32_t>(v), 4);
  d->length += 4;
  return true;
}

// After packing: the row block's failure posted, else the input list
// built; 0, or the failure (the block then freed).
int32_t sendSetup(LnaStatement* s, bool packed, LnaDataBlock* block, uint16_t paramCount, const LnaDriverParam* params) {
  if (!packed) {
    LnaDataBlockFree(block);
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocRowBlock);
    return kLnaFailure;
  }
  const int32_t rc = LnaBuildInputParams(s, paramCount, params);
  if (rc != kLnaSuccess) {
    LnaDataBlockFree(block);
    return rc;
  }
  LnaSetErrorContext(nullptr, s);
  return kLnaSuccess;
}

}  // namespace

int LnaPackValue(uint32_t row, LnaDataBlock* d, uint32_t capacity, const LnaBinding* b) {
  if (d == nullptr || d->bytes == nullptr || b == nullptr || d->length > capacity) return 0;
  const auto* data = static_cast<const uint8_t*>(b->data);
  const bool same = b->lengths != nullptr && b->lengths[0] == kLengthSameRow;
  const uint32_t r = same ? 0 : row;
  const uint8_t* slot = data;
  if (data != nullptr && b->bufferLength != 0) {
    slot = data + size_t{r} * b->bufferLength;
  } else if (data != nullptr) {
    for (uint32_t i = 0; i < r && b->lengths != nullptr; ++i) {
      const int32_t n = b->lengths[i];
      if (n > 0)
        slot += n;
      else if (n == kLengthNullTerminated)
        slot += std::strlen(reinterpret_cast<const char*>(slot)) + 1;
    }
  }
  int32_t length = b->lengths != nullptr ? b->lengths[r] : static_cast<int32_t>(b->bufferLength);
  if (length == kLengthNullTerminated && slot != nullptr) {
    const size_t room = b->bufferLength != 0 ? b->bufferLength : SIZE_MAX;
    const void* nul = std::memchr(slot, 0, room == SIZE_MAX ? std::strlen(reinterpret_cast<const char*>(slot)) + 1 : room);
    length = static_cast<int32_t>(nul != nullptr ? static_cast<const uint8_t*>(nul) - slot + 1 : room);
  }
  if (b->bufferLength != 0 && (length == kLengthWholeBuffer || length > static_cast<int32_t>(b->bufferLength)))
    length = static_cast<int32_t>(b->bufferLength) - (b->cType == kCChar ? 1 : 0);
  if (length < -99 || length == -6 || length == kLengthSameRow || length == -1) return appendBig(d, capacity, length) ? 1 : 0;
  if (length < 0 || slot == nullptr) return appendBig(d, capacity, 0) ? 1 : 0;
  const uint32_t size = LnaCTypeSize(b->cType);
  const uint32_t bytes = size != 0 ? size : static_cast<uint32_t>(length);
  if (capacity - d->length < 4 + uint64_t{bytes}) return 0;
  appendBig(d, capacity, size != 0 ? static_cast<int32_t>(size) : length);
  if (size != 0)
    lnarow::convert(b->cType, slot, d->bytes + d->length, size, true);
  else
    std::memcpy(d->bytes + d->length, slot, bytes);
  d->length += bytes;
  return 1;
}

int32_t LnaBulkOperationsRows(LnaStatement* s, uint16_t operation, uint16_t* rowStatus, uint16_t paramCount,
                              const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                              uint32_t async) {
  // Not an asynchronous procedure: the request runs on the caller's
  // thread (a worker per poll would repeat the operation).
  uint32_t pending = 0;
  int32_t rc = _rcLnaCheckStmtAsync(s, lnawire::kProcBulkOperations, async, &pending);
  if (rc != kLnaSuccess) return rc;
  const uint32_t rows = s->rowArraySize > 0 ? static_cast<uint32_t>(s->rowArraySize) : 1;
  const bool marks = operation == 5 || operation == 6 || operation == 7;
  const bool values = operation == 4 || operation == 5;
  uint64_t perRow = 0;
  if (marks) perRow += round4(bookmark != nullptr ? bookmark->bufferLength : 0) + 4;
  for (uint16_t c = 0; values && c < s->resultColumnCount && bindings != nullptr; ++c)
    perRow += round4(bindings[c].bufferLength) + 4 + 20;  // fixed classes may exceed their slot
  const uint64_t room = uint64_t{rows} * (4 + perRow);
  LnaDataBlock block{};
  if (room > UINT32_MAX || (block.bytes = static_cast<uint8_t*>(MemCalloc(static_cast<size_t>(room)))) == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocRowBlock);
    return kLnaFailure;
  }
  const auto capacity = static_cast<uint32_t>(room);
  for (uint32_t r = 0; r < rows; ++r) {
    putBig(block.bytes + block.length, rowStatus != nullptr ? rowStatus[r] : 0, 2);
    block.length += 2;
  }
  bool packed = true;
  for (uint32_t r = 0; r < rows && packed; ++r) {
    if (marks && bookmark != nullptr) packed = LnaPackValue(r, &block, capacity, bookmark) != 0;
    for (uint16_t c = 0; packed && values && c < s->resultColumnCount; ++c)
      if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0)
        packed = LnaPackValue(r, &block, capacity, &bindings[c]) != 0;
  }
  rc = sendSetup(s, packed, &block, paramCount, params);
  if (rc != kLnaSuccess) return rc;
  std::vector<LnaBindRecord> summary = lnarow::summaryRecords(s);
  LnaBindRecord mark = lnarow::bookmarkRecord(s);
  LnaParamList in{s->inputParamCount, s->inputParams, 4, s->paramsetSize};
  LnaDataBlock reply{};
  rc = _rpcLnaBulkOperationsMP(s->connection->session, sid(s), operation, &in, s->resultColumnCount,
                               summary.empty() ? nullptr : summary.data(), &mark, &block, &reply, async);
  LnaDataBlockFree(&block);
  LnaFreeParamLists(s);
  rc = LnaAsyncFinish(s, rc, &pending);
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcBulkOperations);
  if (ok(rc) && pending == 0) {
    // Statuses of every row; for add, update and fetch by bookmark the
    // rows' values come back whatever their status.
    const uint32_t head = rows * 2;
    if (reply.length < head || (reply.bytes == nullptr && head > 0)) {
      rc = kLnaFailure;
    } else {
      uint32_t at = head;
      for (uint32_t r = 0; r < rows; ++r) {
        if (rowStatus != nullptr) rowStatus[r] = static_cast<uint16_t>(reply.bytes[2 * r] << 8 | reply.bytes[2 * r + 1]);
      }
      const bool back = operation == 4 || operation == 5 || operation == 7;
      for (uint32_t r = 0; back && r < rows && rc != kLnaFailure && at < reply.length; ++r) {
        if (bookmark != nullptr && bookmark->data != nullptr) {
          const int32_t n = LnaUnpackValue(r, bookmark, reply.bytes + at, reply.length - at, nullptr);
          if (n < 0) rc = kLnaFailure;
          else at += static_cast<uint32_t>(n);
        }
        for (uint16_t c = 0; rc != kLnaFailure && c < s->resultColumnCount; ++c) {
          if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
          const int32_t n = LnaUnpackValue(r, &bindings[c], reply.bytes + at, reply.length - at, nullptr);
          if (n < 0) rc = kLnaFailure;
          else at += static_cast<uint32_t>(n);
        }
      }
    }
    if (rc == kLnaFailure) {
      SetThreadErrorCode(kErrDecode);
      LnaPostCommError(lnawire::kProcBulkOperations);
    }
  }
  LnaDataBlockFree(&reply);
  return rc;
}

int32_t LnaSetPosRows(LnaStatement* s, uint16_t serverRow, uint16_t operation, uint16_t lockType, uint16_t* rowStatus,
                      uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                      uint32_t rowsetSize, const uint16_t* rowOps, uint16_t rowOpCount, uint32_t async) {
  const int64_t relative = s->cacheActive != 0 ? int64_t{serverRow} + rowsetSize - s->nextCacheRow : serverRow;
  // Positioned operations run on the caller's thread; the flag travels.
  uint32_t pending = 0;
  int32_t rc = _rcLnaCheckStmtAsync(s, lnawire::kProcSetPos, 0, &pending);
  if (rc != kLnaSuccess) return rc;
  const uint32_t first = serverRow == 0 ? 0 : static_cast<uint32_t>(relative > 0 ? relative - 1 : 0);
  const uint32_t count = serverRow == 0 ? (rowsetSize > 0 ? rowsetSize : 1) : 1;
  const bool values = operation == 2 || operation == 4;
  uint64_t perRow = 0;
  for (uint16_t c = 0; values && c < s->resultColumnCount && bindings != nullptr; ++c)
    perRow += round4(bindings[c].bufferLength) + 4 + 20;
  const uint64_t room = uint64_t{count} * 4 + (values ? uint64_t{count} * perRow + 4 : 0);
  LnaDataBlock block{};
  if (room > UINT32_MAX || (block.bytes = static_cast<uint8_t*>(MemCalloc(static_cast<size_t>(room)))) == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocRowBlock);
    return kLnaFailure;
  }
  const auto capacity = static_cast<uint32_t>(room);
  for (uint32_t i = 0; i < count; ++i) {
    putBig(block.bytes + block.length, rowStatus != nullptr ? rowStatus[first + i] : 0, 2);
    block.length += 2;
  }
  bool packed = true;
  for (uint32_t i = 0; values && packed && i < count; ++i)
    for (uint16_t c = 0; packed && c < s->resultColumnCount; ++c)
      if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0)
        packed = LnaPackValue(first + i, &block, capacity, &bindings[c]) != 0;
  rc = sendSetup(s, packed, &block, paramCount, params);
  if (rc != kLnaSuccess) return rc;
  const bool send = s->summaryResend != 0 || operation == 4;
  std::vector<LnaBindRecord> summary = lnarow::summaryRecords(s);
  LnaBindRecord mark = lnarow::bookmarkRecord(s);
  LnaParamList in{s->inputParamCount, s->inputParams, 4, s->paramsetSize};
  LnaDataBlock reply{};
  rc = _rpcLnaSetPosMP(s->connection->session, sid(s), serverRow, operation, lockType, &in, s->resultColumnCount,
                       send && !summary.empty() ? summary.data() : nullptr, send ? &mark : nullptr, rowOpCount, rowOps,
                       &block, &reply, async);
  LnaDataBlockFree(&block);
  LnaFreeParamLists(s);
  if (send) s->summaryResend = 0;
  s->bindingsChanged = 0;
  rc = LnaAsyncFinish(s, rc, &pending);
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcSetPos);
  if (ok(rc) && pending == 0) {
    const uint32_t head = count * 2;
    bool good = reply.length >= head && (reply.bytes != nullptr || head == 0);
    uint32_t at = head;
    for (uint32_t i = 0; good && i < count; ++i) {
      const auto st = static_cast<uint16_t>(reply.bytes[2 * i] << 8 | reply.bytes[2 * i + 1]);
      if (rowStatus != nullptr) rowStatus[first + i] = st;
      const bool back = (operation == 1 && st == 0) || (operation == 4 && st == 4);
      if (!back) continue;
      if (bookmark != nullptr && bookmark->data != nullptr) {
        const int32_t n = LnaUnpackValue(first + i, bookmark, reply.bytes + at, reply.length - at, nullptr);
        good = n >= 0;
        at += good ? static_cast<uint32_t>(n) : 0;
      }
      for (uint16_t c = 0; good && c < s->resultColumnCount; ++c) {
        if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
        const int32_t n = LnaUnpackValue(first + i, &bindings[c], reply.bytes + at, reply.length - at, nullptr);
        good = n >= 0;
        at += good ? static_cast<uint32_t>(n) : 0;
      }
    }
    if (!good) {
      SetThreadErrorCode(kErrDecode);
      LnaPostCommError(lnawire::kProcSetPos);
      rc = kLnaFailure;
    }
  }
  LnaDataBlockFree(&reply);
  return rc;
}

int32_t LnaSetPosMP(LnaStatement* s, uint16_t row, uint16_t operation, uint16_t lockType, uint16_t* rowStatus,
                    uint32_t rowsetSize, uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings,
                    LnaBinding* bookmark, const uint16_t* rowOps, uint16_t rowOpCount, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocRowsBroken);
    return kLnaFailure;
  }
  LnaRefreshColumnSummary(s, bindings, bookmark);
  if (s->cacheActive == 0)
    return LnaSetPosRows(s, row, operation, lockType, rowStatus, paramCount, params, bindings, bookmark, rowsetSize,
                         rowOps, rowOpCount, async);
  // The application's rowset is the part of the cache block that ends at
  // the next cache row; the server's cursor stands on the whole block.
  auto serverRowOf = [&](int64_t r) { return r - int64_t{rowsetSize} + s->nextCacheRow; };
  auto keep = [&](int64_t server, uint32_t r) {
    if (s->cacheRowStatus != nullptr && rowStatus != nullptr && server >= 1 && server <= s->cacheRowCount)
      s->cacheRowStatus[server - 1] = rowStatus[r - 1];
  };
  if (row > 0) {
    const int64_t server = serverRowOf(row);
    if (server < 1 || server > UINT16_MAX) return kLnaInvalid;
    const int32_t rc = LnaSetPosRows(s, static_cast<uint16_t>(server), operation, lockType, rowStatus, paramCount,
                                     params, bindings, bookmark, rowsetSize, nullptr, 0, async);
    keep(server, row);
    return rc;
  }
  int32_t rc = kLnaSuccess;
  for (uint32_t i = 0; i < rowsetSize; ++i) {
    const int64_t server = serverRowOf(i) + 1;
    if (server < 1 || server > UINT16_MAX) return kLnaInvalid;
    rc = LnaSetPosRows(s, static_cast<uint16_t>(server), operation, lockType, rowStatus, paramCount, params, bindings,
                       bookmark, rowsetSize, nullptr, 0, async);
    keep(server, i + 1);
    if (!ok(rc)) break;
  }
  return rc;
}

int32_t LnaBulkOperationsMP(LnaStatement* s, uint16_t operation, uint16_t* rowStatus, uint16_t paramCount,
                            const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                            uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocRowsBroken);
    return kLnaFailure;
  }
  LnaRefreshColumnSummary(s, bindings, bookmark);
  return LnaBulkOperationsRows(s, operation, rowStatus, paramCount, params, bindings, bookmark, async);
}
