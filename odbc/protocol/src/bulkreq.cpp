// Rows the client sends: one bound value in its wire form, and the bulk
// operations over the row array (procedure 82).
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>

#include "rowwire.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kLocRowsBroken = 9403;
constexpr uint32_t kLocRowBlock = 11410;
// In LnaPackValue this marks the whole column when it stands in lengths[0]; at a later row's own
// length it travels as a bare marker.
constexpr int32_t kLengthSameRow = -95;  // every row takes the first row's value
constexpr int32_t kLengthWholeBuffer = -4;

uint32_t sid(const LnaStatement* s) { return static_cast<uint32_t>(s->serverStatementId); }
// Both success codes let the reply be decoded. kLnaStillExecuting is not among them, so a call
// whose worker is still running skips decoding and hands its code straight back.
bool ok(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }
// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8. It is used only for sizing the row
// block; the packed values themselves are not padded.
uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

using lnarow::putBig;

bool appendBig(LnaDataBlock* d, uint32_t capacity, int32_t v) {
  // Written as a subtraction because length + 4 could wrap. This needs d->length <= capacity,
  // which LnaPackValue checks on entry.
  if (capacity - d->length < 4) return false;
  putBig(d->bytes + d->length, static_cast<uint32_t>(v), 4);
  d->length += 4;
  return true;
}

// After packing: the row block's failure posted, else the input list
// built; 0, or the failure (the block then freed).
int32_t sendSetup(LnaStatement* s, bool packed, LnaDataBlock* block, uint16_t paramCount, const LnaDriverParam* params) {
  // A value that did not fit the block is reported the same way as lack of memory. The block is
  // freed here, so the callers just return the code.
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

// A row block of `room` bytes that starts with the rows' statuses (big
// endian); false with 5136 posted when memory runs out.
bool startRows(LnaStatement* s, uint64_t room, const uint16_t* status, uint32_t rows, LnaDataBlock* block,
               uint32_t* capacity) {
  // The room comes in as 64 bits so that a large row count times a wide row is seen here instead
  // of wrapping. On this path block->bytes is null and the caller has nothing to free.
  if (room > UINT32_MAX || (block->bytes = static_cast<uint8_t*>(MemCalloc(static_cast<size_t>(room)))) == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocRowBlock);
    return false;
  }
  *capacity = static_cast<uint32_t>(room);
  for (uint32_t r = 0; r < rows; ++r) {
    // Without a status array zeros are sent, so the values begin at byte 2 * rows either way.
    putBig(block->bytes + block->length, status != nullptr ? status[r] : 0, 2);
    block->length += 2;
  }
  return true;
}

// Procedures 67 and 82 with their workers: the packed rows and the
// request's fields travel in the block; the input list and the summary
// are read from the statement, the worker's until the call is collected.
struct RowsCall {
  uint16_t serverRow;
  uint16_t operation;
  uint16_t lockType;
  // In the caller's RowsCall this points at the caller's array; in a worker's block it is a copy
  // that rowsDrop frees.
  const uint16_t* rowOps;
  uint16_t rowOpCount;
  uint32_t send;      // 67: the summaries travel
  LnaDataBlock rows;  // freed by the stub once sent
  // Filled by the stub. Whoever ends up with the call owns the bytes: rowsDeliver moves them from
  // the worker's block to the caller, who frees them after decoding.
  LnaDataBlock reply;
};
// The head has to stay the first member: the request frame passes LnaAsyncBlock pointers and the
// functions below cast them back to RowsBlock.
struct RowsBlock {
  LnaAsyncBlock head;
  RowsCall call;
};

// Both procedures share this path on the caller's thread and on a worker. The summary and bookmark
// records are locals that live just for the stub call. Procedure 82 sends them each time,
// procedure 67 only when c->send is set; otherwise the stub gets null for both.
int32_t rowsStub(LnaStatement* s, RowsCall* c, uint16_t procedure, uint32_t async) {
  std::vector<LnaBindRecord> summary = lnarow::summaryRecords(s);
  LnaBindRecord mark = lnarow::bookmarkRecord(s);
  LnaParamList in{s->inputParamCount, s->inputParams, 4, s->paramsetSize};
  if (procedure == lnawire::kProcBulkOperations)
    return _rpcLnaBulkOperationsMP(s->connection->session, sid(s), c->operation, &in, s->resultColumnCount,
                                   summary.empty() ? nullptr : summary.data(), &mark, &c->rows, &c->reply, async);
  const bool send = c->send != 0;
  return _rpcLnaSetPosMP(s->connection->session, sid(s), c->serverRow, c->operation, c->lockType, &in,
                         s->resultColumnCount, send && !summary.empty() ? summary.data() : nullptr,
                         send ? &mark : nullptr, c->rowOpCount, c->rowOps, &c->rows, &c->reply, async);
}
// Gives the worker its own copy of the call. The pointers taken over by the struct assignment are
// cleared before anything is allocated, so when a later allocation fails and 0 is returned, the
// block holds nothing but its own memory and rowsDrop cannot free the caller's arrays.
int rowsFill(LnaAsyncBlock* b, const void* call) {
  auto* k = reinterpret_cast<RowsBlock*>(b);
  const auto* c = static_cast<const RowsCall*>(call);
  k->call = *c;
  k->call.rowOps = nullptr;
  k->call.rows = LnaDataBlock{};
  k->call.reply = LnaDataBlock{};
  if (c->rowOps != nullptr && c->rowOpCount > 0) {
    auto* ops = static_cast<uint16_t*>(MemCalloc(sizeof(uint16_t) * c->rowOpCount));
    if (ops == nullptr) return 0;
    std::memcpy(ops, c->rowOps, sizeof(uint16_t) * c->rowOpCount);
    k->call.rowOps = ops;
  }
  if (c->rows.length > 0 && c->rows.bytes != nullptr) {
    k->call.rows.bytes = static_cast<uint8_t*>(MemCalloc(c->rows.length));
    if (k->call.rows.bytes == nullptr) return 0;
    std::memcpy(k->call.rows.bytes, c->rows.bytes, c->rows.length);
    k->call.rows.length = c->rows.length;
  }
  return 1;
}
// Releases what rowsFill copied and a reply nobody collected. After rowsDeliver the reply here is
// empty, so the bytes handed to the caller survive.
void rowsDrop(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<RowsBlock*>(b);
  MemFree(const_cast<uint16_t*>(k->call.rowOps));
  k->call.rowOps = nullptr;
  LnaDataBlockFree(&k->call.rows);
  LnaDataBlockFree(&k->call.reply);
}
void rowsDeliver(LnaAsyncBlock* b, void* call) {
  auto* k = reinterpret_cast<RowsBlock*>(b);
  // Ownership moves by a plain struct copy. The block's reply must be blanked before rowsDrop, or
  // the bytes the caller is about to decode would be freed.
  static_cast<RowsCall*>(call)->reply = k->call.reply;
  k->call.reply = LnaDataBlock{};
  rowsDrop(b);
}
int32_t setPosRun(LnaStatement* s, void* call, uint32_t async) {
  return rowsStub(s, static_cast<RowsCall*>(call), lnawire::kProcSetPos, async);
}
// The worker's counterpart of setPosRun: it reads the copies inside the block, not the caller's
// RowsCall, which may be gone by then.
int32_t setPosRunBlock(LnaAsyncBlock* b) {
  return rowsStub(b->statement, &reinterpret_cast<RowsBlock*>(b)->call, lnawire::kProcSetPos, 1);
}
int32_t bulkRun(LnaStatement* s, void* call, uint32_t async) {
  return rowsStub(s, static_cast<RowsCall*>(call), lnawire::kProcBulkOperations, async);
}
int32_t bulkRunBlock(LnaAsyncBlock* b) {
  return rowsStub(b->statement, &reinterpret_cast<RowsBlock*>(b)->call, lnawire::kProcBulkOperations, 1);
}
// The initializers are positional. The null stands in the completion slot, which the catalog
// requests use; here the reply is decoded by LnaSetPosRows and LnaBulkOperationsRows once the
// frame has returned.
const LnaStmtRequest kSetPos = {lnawire::kProcSetPos, kLocRowsBroken, kLocRowBlock, sizeof(RowsBlock),
                                rowsFill,             setPosRun,      setPosRunBlock, rowsDeliver,
                                nullptr,              rowsDrop};
const LnaStmtRequest kBulk = {lnawire::kProcBulkOperations, kLocRowsBroken, kLocRowBlock, sizeof(RowsBlock),
                              rowsFill,                     bulkRun,        bulkRunBlock, rowsDeliver,
                              nullptr,                      rowsDrop};

// A poll of the request's worker: nothing is packed or built again.
bool polling(const LnaStatement* s, uint16_t procedure) {
  const LnaConnection* c = s->connection;
  // All four must hold. A worker of another statement, or of this statement but another procedure,
  // is not a poll, and the rows are then packed afresh.
  return c->asyncState == 1 && c->runningStatement == s && s->asyncProcedure == procedure &&
         s->asyncBlock != nullptr;
}

// The request through the statement frame, then the packed rows and the
// parameter lists released unless a worker still runs.
int32_t runRows(LnaStatement* s, const LnaStmtRequest* request, RowsCall* call, uint32_t async) {
  const int32_t rc = LnaStmtRequestRun(s, request, call, async);
  // Freed even while a worker runs, because the worker sends the copy made by rowsFill.
  LnaDataBlockFree(&call->rows);
  // The lists must outlive a running worker: rowsStub reads s->inputParams from the statement, not
  // from the block. The poll that collects the worker comes through here again and releases them.
  if (rc != kLnaStillExecuting) LnaFreeParamLists(s);
  return rc;
}

}  // namespace

// Appends one bound value as a four-byte big-endian length followed by its bytes. Returns 1, or 0
// when an argument is unusable or the value does not fit; in that case d->length is unchanged and
// nothing half written counts.
int LnaPackValue(uint32_t row, LnaDataBlock* d, uint32_t capacity, const LnaBinding* b) {
  if (d == nullptr || d->bytes == nullptr || b == nullptr || d->length > capacity) return 0;
  const auto* data = static_cast<const uint8_t*>(b->data);
  const bool same = b->lengths != nullptr && b->lengths[0] == kLengthSameRow;
  const uint32_t r = same ? 0 : row;
  const uint8_t* slot = data;
  if (data != nullptr && b->bufferLength != 0) {
    // With a buffer length the rows lie at equal distances: length 10 and row 3 give offset 30.
    slot = data + size_t{r} * b->bufferLength;
  } else if (data != nullptr) {
    // Without a buffer length the values lie back to back, so the start is found by walking the
    // earlier rows. Lengths 5, null-terminated "ab" and -1 put row 3 at 5 + 3 + 0 = 8.
    for (uint32_t i = 0; i < r && b->lengths != nullptr; ++i) {
      const int32_t n = b->lengths[i];
      if (n > 0)
        slot += n;
      else if (n == kLengthNullTerminated)
        slot += std::strlen(reinterpret_cast<const char*>(slot)) + 1;
    }
  }
  // Without a length array the buffer length serves as the value's length.
  int32_t length = b->lengths != nullptr ? b->lengths[r] : static_cast<int32_t>(b->bufferLength);
  if (length == kLengthNullTerminated && slot != nullptr) {
    const size_t room = b->bufferLength != 0 ? b->bufferLength : SIZE_MAX;
    // The terminator counts, so "abc" gives 4. The search stops at the buffer's end, and a value
    // with no terminator there takes the whole buffer. With no buffer length there is no bound to
    // search within, so strlen finds the end.
    const void* nul = std::memchr(slot, 0, room == SIZE_MAX ? std::strlen(reinterpret_cast<const char*>(slot)) + 1 : room);
    length = static_cast<int32_t>(nul != nullptr ? static_cast<const uint8_t*>(nul) - slot + 1 : room);
  }
  // Character data cut to its buffer gives up the last byte: 12 in a buffer of 10 becomes 9, while
  // for other types it becomes 10. A length equal to the buffer is left as it is.
  if (b->bufferLength != 0 && (length == kLengthWholeBuffer || length > static_cast<int32_t>(b->bufferLength)))
    length = static_cast<int32_t>(b->bufferLength) - (b->cType == kCChar ? 1 : 0);
  // These lengths are markers and travel alone, with no value bytes behind them.
  if (length < -99 || length == -6 || length == kLengthSameRow || length == -1) return appendBig(d, capacity, length) ? 1 : 0;
  // The remaining negative lengths, and a column without data, are sent as length 0.
  if (length < 0 || slot == nullptr) return appendBig(d, capacity, 0) ? 1 : 0;
  // A nonzero size means a fixed-size type: that size replaces the bound length on the wire and
  // the value goes through lnarow::convert. Other types are copied as they stand.
  const uint32_t size = LnaCTypeSize(b->cType);
  const uint32_t bytes = size != 0 ? size : static_cast<uint32_t>(length);
  // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap and pass. After
  // this check the append below cannot fail.
  if (capacity - d->length < 4 + uint64_t{bytes}) return 0;
  appendBig(d, capacity, size != 0 ? static_cast<int32_t>(size) : length);
  if (size != 0)
    lnarow::convert(b->cType, slot, d->bytes + d->length, size, true);
  else
    std::memcpy(d->bytes + d->length, slot, bytes);
  d->length += bytes;
  return 1;
}

// Packs the rows, runs procedure 82 and spreads the reply over the caller's arrays. A poll skips
// the packing and goes straight to the request, so the caller must pass the same bindings and row
// count again for the decoding.
int32_t LnaBulkOperationsRows(LnaStatement* s, uint16_t operation, uint16_t* rowStatus, uint16_t paramCount,
                              const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                              uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  const uint32_t rows = s->rowArraySize > 0 ? static_cast<uint32_t>(s->rowArraySize) : 1;
  RowsCall call{};
  call.operation = operation;
  if (!polling(s, lnawire::kProcBulkOperations)) {
    // Operation 4 sends values, 5 sends bookmark and values, 6 and 7 send the bookmark alone.
    const bool marks = operation == 5 || operation == 6 || operation == 7;
    const bool values = operation == 4 || operation == 5;
    uint64_t perRow = 0;
    if (marks) perRow += round4(bookmark != nullptr ? bookmark->bufferLength : 0) + 4;
    for (uint16_t c = 0; values && c < s->resultColumnCount && bindings != nullptr; ++c)
      perRow += round4(bindings[c].bufferLength) + 4 + 20;  // fixed classes may exceed their slot
    LnaDataBlock& block = call.rows;
    uint32_t capacity = 0;
    // For two rows of operation 4 with one column of 10 bytes, a row needs 12 + 4 + 20 = 36 and
    // the block 2 * (4 + 36) = 80 bytes.
    if (!startRows(s, uint64_t{rows} * (4 + perRow), rowStatus, rows, &block, &capacity)) return kLnaFailure;
    bool packed = true;
    for (uint32_t r = 0; r < rows && packed; ++r) {
      // Within a row the bookmark comes first, then the selected columns in order; the reply is
      // read in the same order.
      if (marks && bookmark != nullptr) packed = LnaPackValue(r, &block, capacity, bookmark) != 0;
      for (uint16_t c = 0; packed && values && c < s->resultColumnCount; ++c)
        if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0)
          packed = LnaPackValue(r, &block, capacity, &bindings[c]) != 0;
    }
    const int32_t rc = sendSetup(s, packed, &block, paramCount, params);
    if (rc != kLnaSuccess) return rc;
  }
  int32_t rc = runRows(s, &kBulk, &call, async);
  LnaDataBlock& reply = call.reply;
  if (ok(rc)) {
    // Statuses of every row; for add, update and fetch by bookmark the
    // rows' values come back whatever their status.
    const uint32_t head = rows * 2;
    // A reply too short for one status per row is a decoding failure, caught before a status is
    // written.
    if (reply.length < head || (reply.bytes == nullptr && head > 0)) {
      rc = kLnaFailure;
    } else {
      uint32_t at = head;
      for (uint32_t r = 0; r < rows; ++r) {
        if (rowStatus != nullptr) rowStatus[r] = static_cast<uint16_t>(reply.bytes[2 * r] << 8 | reply.bytes[2 * r + 1]);
      }
      const bool back = operation == 4 || operation == 5 || operation == 7;
      // A reply that ends at a row boundary ends the loop without an error; the remaining rows
      // keep the values they had.
      for (uint32_t r = 0; back && r < rows && rc != kLnaFailure && at < reply.length; ++r) {
        if (bookmark != nullptr && bookmark->data != nullptr) {
          // Returns the number of bytes the value took, or a negative number on failure. Since
          // values carry no row offsets, a wrong count here would shift everything after it.
          const int32_t n = LnaUnpackValue(r, bookmark, reply.bytes + at, reply.length - at, nullptr);
          if (n < 0) rc = kLnaFailure;
          else at += static_cast<uint32_t>(n);
        }
        for (uint16_t c = 0; rc != kLnaFailure && c < s->resultColumnCount; ++c) {
          // The same selection as in packing; a column skipped there has no bytes in the reply
          // either.
          if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
          const int32_t n = LnaUnpackValue(r, &bindings[c], reply.bytes + at, reply.length - at, nullptr);
          if (n < 0) rc = kLnaFailure;
          else at += static_cast<uint32_t>(n);
        }
      }
    }
    if (rc == kLnaFailure) {
      SetThreadErrorCode(kErrDecode);
      LnaSetErrorContext(nullptr, s);
      LnaPostCommError(lnawire::kProcBulkOperations);
    }
  }
  LnaDataBlockFree(&reply);
  return rc;
}

// Sends procedure 67 for one row, or for the whole rowset when serverRow is 0. serverRow counts in
// the server's cursor, while the status array and bindings are indexed by the application's
// rowset; `first` bridges the two.
int32_t LnaSetPosRows(LnaStatement* s, uint16_t serverRow, uint16_t operation, uint16_t lockType, uint16_t* rowStatus,
                      uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings, LnaBinding* bookmark,
                      uint32_t rowsetSize, const uint16_t* rowOps, uint16_t rowOpCount, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  // Undoes the mapping of LnaSetPosMP. With a rowset of 10 and next cache row 31, server row 24
  // gives 24 + 10 - 31 = 3, so `first` becomes 2.
  const int64_t relative = s->cacheActive != 0 ? int64_t{serverRow} + rowsetSize - s->nextCacheRow : serverRow;
  const uint32_t first = serverRow == 0 ? 0 : static_cast<uint32_t>(relative > 0 ? relative - 1 : 0);
  const uint32_t count = serverRow == 0 ? (rowsetSize > 0 ? rowsetSize : 1) : 1;
  RowsCall call{serverRow, operation, lockType, rowOps, rowOpCount, 0, {}, {}};
  // Operation 4 sends the summaries regardless of the flag.
  call.send = s->summaryResend != 0 || operation == 4 ? 1 : 0;
  const bool poll = polling(s, lnawire::kProcSetPos);
  if (!poll) {
    const bool values = operation == 2 || operation == 4;
    uint64_t perRow = 0;
    for (uint16_t c = 0; values && c < s->resultColumnCount && bindings != nullptr; ++c)
      perRow += round4(bindings[c].bufferLength) + 4 + 20;
    LnaDataBlock& block = call.rows;
    uint32_t capacity = 0;
    const uint64_t room = uint64_t{count} * 4 + (values ? uint64_t{count} * perRow + 4 : 0);
    // The status pointer is moved to the first affected row, because startRows reads from its
    // index 0.
    if (!startRows(s, room, rowStatus != nullptr ? rowStatus + first : nullptr, count, &block, &capacity))
      return kLnaFailure;
    bool packed = true;
    for (uint32_t i = 0; values && packed && i < count; ++i)
      for (uint16_t c = 0; packed && c < s->resultColumnCount; ++c)
        if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0)
          packed = LnaPackValue(first + i, &block, capacity, &bindings[c]) != 0;
    const int32_t rc = sendSetup(s, packed, &block, paramCount, params);
    if (rc != kLnaSuccess) return rc;
  }
  int32_t rc = runRows(s, &kSetPos, &call, async);
  // While a worker runs without the summaries, bindingsChanged stays set until the call is
  // collected. The flags are cleared even when the request failed.
  if (rc != kLnaStillExecuting || call.send != 0) {
    if (call.send != 0) s->summaryResend = 0;
    s->bindingsChanged = 0;
  }
  LnaDataBlock& reply = call.reply;
  if (ok(rc)) {
    const uint32_t head = count * 2;
    bool good = reply.length >= head && (reply.bytes != nullptr || head == 0);
    uint32_t at = head;
    for (uint32_t i = 0; good && i < count; ++i) {
      const auto st = static_cast<uint16_t>(reply.bytes[2 * i] << 8 | reply.bytes[2 * i + 1]);
      if (rowStatus != nullptr) rowStatus[first + i] = st;
      // Values follow only for rows with the matching status: 0 for operation 1, 4 for operation
      // 4. Other rows contribute just their two status bytes, and the read position must not move
      // for them.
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
      LnaSetErrorContext(nullptr, s);
      LnaPostCommError(lnawire::kProcSetPos);
      rc = kLnaFailure;
    }
  }
  LnaDataBlockFree(&reply);
  return rc;
}

// Entry point of the positioned operations. Without an active cache the row numbers go to the
// server as given; with one, they are translated, and the statuses are copied into the cache's own
// array.
int32_t LnaSetPosMP(LnaStatement* s, uint16_t row, uint16_t operation, uint16_t lockType, uint16_t* rowStatus,
                    uint32_t rowsetSize, uint16_t paramCount, const LnaDriverParam* params, LnaBinding* bindings,
                    LnaBinding* bookmark, const uint16_t* rowOps, uint16_t rowOpCount, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocRowsBroken);
    return kLnaFailure;
  }
  // Has to come before the request is built, since rowsStub takes the summary and bookmark records
  // from the statement.
  LnaRefreshColumnSummary(s, bindings, bookmark);
  if (s->cacheActive == 0)
    return LnaSetPosRows(s, row, operation, lockType, rowStatus, paramCount, params, bindings, bookmark, rowsetSize,
                         rowOps, rowOpCount, async);
  // The application's rowset is the part of the cache block that ends at
  // the next cache row; the server's cursor stands on the whole block.
  auto serverRowOf = [&](int64_t r) { return r - int64_t{rowsetSize} + s->nextCacheRow; };
  // Copies a row's new status into the cache block, if both arrays exist and the row lies inside
  // the block. With a rowset of 10 and next cache row 31, row 3 is server row 24 and goes to
  // cacheRowStatus[23].
  auto keep = [&](int64_t server, uint32_t r) {
    if (s->cacheRowStatus != nullptr && rowStatus != nullptr && server >= 1 && server <= s->cacheRowCount)
      s->cacheRowStatus[server - 1] = rowStatus[r - 1];
  };
  if (row > 0) {
    const int64_t server = serverRowOf(row);
    // The request carries the row in 16 bits, and 0 would mean the whole cursor, so a row outside
    // 1 to 65535 is refused.
    if (server < 1 || server > UINT16_MAX) return kLnaInvalid;
    const int32_t rc = LnaSetPosRows(s, static_cast<uint16_t>(server), operation, lockType, rowStatus, paramCount,
                                     params, bindings, bookmark, rowsetSize, nullptr, 0, async);
    // While the worker runs the status has not arrived; the poll that collects it copies it.
    if (rc != kLnaStillExecuting) keep(server, row);
    return rc;
  }
  // One request per row of the rowset: on the caller's thread, since a
  // poll could not tell which row's worker it collects.
  int32_t rc = kLnaSuccess;
  for (uint32_t i = 0; i < rowsetSize; ++i) {
    // i counts from 0 and the mapping from 1. An empty rowset sends nothing and returns
    // kLnaSuccess.
    const int64_t server = serverRowOf(i) + 1;
    if (server < 1 || server > UINT16_MAX) return kLnaInvalid;
    rc = LnaSetPosRows(s, static_cast<uint16_t>(server), operation, lockType, rowStatus, paramCount, params, bindings,
                       bookmark, rowsetSize, nullptr, 0, 0);
    keep(server, i + 1);
    // The first failing row ends the loop; the rows before it stay done and their statuses are
    // already in the cache.
    if (!ok(rc)) break;
  }
  return rc;
}

// Refuses a broken connection before anything is packed, then refreshes the column summary that
// rowsStub reads. Row numbers need no translation here, as the rows are named by their bookmarks
// or are new.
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
