// The column summary the fetches send, the wire form of one column value
// in fetched rows, and the direct block and scrollable fetches that unpack
// a reply's rows into the driver's bindings.
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>

#include "rowwire.h"

#include <cstring>
#include <vector>

namespace {

// Turns the rows of a reply into values in the driver's bindings and decides for each fetch
// whether it goes through the row cache or straight to the server. LnaExtendedFetchMP and
// LnaFetchScrollMP refresh the column summary and pass a cached and a direct fetch to dispatch,
// which picks one. Direct replies run through LnaUnpackRows to LnaUnpackValue. Sending and
// unpacking share the summary: a column with bound length 0 has no value in the rows, so the
// summary must match the reply being read. The statement's first-rows fields and blockFetchStarted
// carry the state from one fetch to the next.
constexpr uint32_t kLocFetchBroken = 9404;
constexpr uint32_t kLocBookmarkBlock = 11410;
constexpr uint16_t kOrientationBookmark = 8;

uint32_t sid(const LnaStatement* s) { return static_cast<uint32_t>(s->serverStatementId); }
bool ok(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }

using lnarow::getBig;

// Bytes a value of the class takes after its length on the wire (0 for
// character, binary and other variable types).
uint32_t wireSize(int16_t cType) { return LnaCTypeSize(cType); }

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Lengths with no data behind them, NULL's -1 among them. In the cache's form they leave the slot
// untouched.
bool noValue(int32_t length) { return length < -99 || length == -6 || length == -95 || length == -1; }

// The row's slot in a binding: fixed slots, or with buffer length 0 the
// values of the earlier rows one after another.
uint8_t* slotOf(const LnaBinding* b, uint32_t row) {
  // With a bufferLength of 4, row 3 starts at byte 12. With 0 the stored lengths are added up: a
  // row of length 5 and a null-terminated "ab" put row 2 at byte 8, and NULL rows add nothing.
  // Packed rows must therefore be unpacked in order, since each needs the lengths before it.
  auto* data = static_cast<uint8_t*>(b->data);
  if (data == nullptr) return nullptr;
  if (b->bufferLength != 0) return data + size_t{row} * b->bufferLength;
  size_t at = 0;
  for (uint32_t r = 0; r < row && b->lengths != nullptr; ++r) {
    const int32_t n = b->lengths[r];
    if (n > 0)
      at += static_cast<size_t>(n);
    else if (n == kLengthNullTerminated)
      at += std::strlen(reinterpret_cast<const char*>(data + at)) + 1;
  }
  return data + at;
}

// Reports a reply that cannot be decoded as a communication error of its procedure. The error code
// and the statement are set first, then the error is posted.
int32_t malformed(LnaStatement* s, uint16_t procedure) {
  SetThreadErrorCode(kErrDecode);
  LnaSetErrorContext(nullptr, s);
  LnaPostCommError(procedure);
  return kLnaFailure;
}

int32_t unpackRows(LnaStatement* s, uint16_t procedure, const LnaDataBlock& block, uint32_t rows, uint16_t* status,
                   LnaBinding* bindings, LnaBinding* bookmark) {
  if (LnaUnpackRows(s, block.bytes, block.length, rows, status, bindings, bookmark) != 0)
    return malformed(s, procedure);
  return kLnaSuccess;
}

// A size of 0 or less counts as one row. The result is the number of statuses LnaUnpackRows
// expects in the reply, independent of the fetched count.
uint32_t rowsOf(int32_t size) { return size > 0 ? static_cast<uint32_t>(size) : 1; }

}  // namespace

// Rebuilds the list of columns whose values are to be sent, but only while bindingsChanged is set.
// The flag is not cleared here: the direct fetches do that after their request, and a return
// because of a running worker leaves the change for a later fetch.
void LnaRefreshColumnSummary(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  if (s == nullptr || s->bindingsChanged == 0) return;
  // A worker of this statement reads the summary until it is collected.
  if (s->connection != nullptr && s->connection->asyncState == 1 && s->connection->runningStatement == s) return;
  s->hasLongColumn = 0;
  // 16 bytes of the array buffer are kept back, so a buffer of 4096 leaves room for 4080. Without
  // a buffer larger than 16 the room is 0, and a bound column of any length counts as long.
  const uint32_t room = s->connection != nullptr && s->connection->arrayBufferSize > 16
                            ? s->connection->arrayBufferSize - 16
                            : 0;
  for (uint16_t i = 0; i < s->resultColumnCount && s->columnSummary != nullptr && bindings != nullptr; ++i) {
    LnaColumnSummary& e = s->columnSummary[i];
    e.cType = static_cast<uint16_t>(bindings[i].cType);
    e.longData = 0;
    // An unbound column gets length 0, which LnaRowStatusIsSet and the unpacking read as a column
    // without a value in the rows.
    e.boundLength = bindings[i].data != nullptr ? bindings[i].bufferLength : 0;
    // A binding that exceeds the buffer is taken out of the rows and marks the statement as having
    // a long column. That mark also keeps execute from using the first-rows form.
    if (e.boundLength > room) {
      e.boundLength = 0;
      s->hasLongColumn = 1;
    }
  }
  if (bookmark != nullptr) s->bookmarkSummary = {static_cast<uint16_t>(bookmark->cType), bookmark->bufferLength, 0};
  // A server whose feature word has neither of its low two bits sends a
  // row's values only up to the first column that is not bound.
  const uint32_t features = s->connection != nullptr ? s->connection->featureWord : 0;
  const uint32_t whole = lnawire::kFeatureFullRowValues | lnawire::kFeatureLongColumnsInRow;
  if (s->hasLongColumn != 0 && (features & whole) == 0 && s->columnSummary != nullptr) {
    // Bound lengths of 4, 0 and 10 become 4, 0 and 0, so the summary agrees with what such a
    // server sends.
    bool cut = false;
    for (uint16_t i = 0; i < s->resultColumnCount; ++i) {
      if (s->columnSummary[i].boundLength == 0) cut = true;
      if (cut) s->columnSummary[i].boundLength = 0;
    }
  }
}

// A block holds one big-endian 16-bit status for each row, then the values of the rows with status
// 0: the bookmark if bound, then the travelling columns in order. Three rows take 6 status bytes,
// and if the second has a nonzero status, the third row's values follow the first's directly.
// Returns 0, or -1 for a block that does not fit, possibly after earlier rows have been written.
int32_t LnaUnpackRows(const LnaStatement* s, const uint8_t* bytes, uint32_t length, uint32_t rows, uint16_t* status,
                      LnaBinding* bindings, LnaBinding* bookmark) {
  // Computed in 64 bits, because 0x80000000 rows times 2 would wrap to 0 in 32 bits and pass the
  // length test.
  const uint64_t head = uint64_t{rows} * 2;
  if (length < head || (bytes == nullptr && head > 0)) return -1;
  // More rows than a binding's areas hold are refused before any is
  // written: the row count comes from the statement's size, which may
  // not be the size the areas were made for.
  auto tooMany = [rows](const LnaBinding* b) { return b != nullptr && b->capacity != 0 && rows > b->capacity; };
  if (bookmark != nullptr && bookmark->data != nullptr && tooMany(bookmark)) return -1;
  for (uint16_t c = 0; bindings != nullptr && c < s->resultColumnCount; ++c)
    if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0 && tooMany(&bindings[c])) return -1;
  // The columns whose values travel, found once for the block (a wider
  // result asks for each column on each row).
  uint16_t travel[256];
  uint16_t travelling = 0;
  // The table holds 256 column numbers. A wider result leaves it empty and tests the summary
  // inside the row loop instead.
  const bool listed = s->resultColumnCount <= 256;
  for (uint16_t c = 0; listed && c < s->resultColumnCount; ++c)
    if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0) travel[travelling++] = c;
  uint32_t at = static_cast<uint32_t>(head);
  for (uint32_t r = 0; r < rows; ++r) {
    const auto st = static_cast<uint16_t>(getBig(bytes + 2 * r, 2));
    if (status != nullptr) status[r] = st;
    if (st != 0) continue;
    if (bookmark != nullptr && bookmark->data != nullptr) {
      // Each value gets only the bytes that remain, and none reports more than it was given. So at
      // cannot pass length, and the subtraction cannot wrap.
      const int32_t n = LnaUnpackValue(r, bookmark, bytes + at, length - at, nullptr);
      if (n < 0) return -1;
      at += static_cast<uint32_t>(n);
    }
    const uint16_t count = listed ? travelling : s->resultColumnCount;
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t c = listed ? travel[i] : i;
      if (!listed && LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
      const int32_t n = LnaUnpackValue(r, &bindings[c], bytes + at, length - at, nullptr);
      if (n < 0) return -1;
      at += static_cast<uint32_t>(n);
    }
  }
  return 0;
}

// Reads at most two rows' worth of values, each into slot 0 of its column. With three columns the
// fourth value belongs to the first column again. These blocks have no status array and begin
// directly with a value. Returns the number of values read, or -1 when one is cut short.
int32_t LnaUnpackFirstRows(const LnaStatement* s, const uint8_t* values, uint32_t length, uint16_t valueCount,
                           LnaBinding* bindings) {
  if (s->resultColumnCount == 0) return 0;
  uint32_t at = 0;
  uint16_t read = 0;
  for (; read < valueCount && read < 2u * s->resultColumnCount; ++read) {
    const int32_t n = LnaUnpackValue(0, &bindings[read % s->resultColumnCount], values + at, length - at, nullptr);
    if (n < 0) return -1;
    at += static_cast<uint32_t>(n);
  }
  return read;
}

// Whatever the name suggests, no row status is read: this tells whether a column, counted from 1,
// has a bound length in the summary and therefore a value in the rows. Column 0 and columns past
// the result give 0.
int32_t LnaRowStatusIsSet(const LnaStatement* s, uint16_t column) {
  if (s == nullptr || s->columnSummary == nullptr || column == 0 || column > s->resultColumnCount) return 0;
  return s->columnSummary[column - 1].boundLength != 0 ? 1 : 0;
}

// Decodes one value into the row's slot and returns the bytes consumed, by which the caller steps
// on. -1 stands for a missing binding or source, a row beyond the capacity, or a value that runs
// past available. A binding without data still consumes its value, and the length is stored even
// if the data does not fit.
int32_t LnaUnpackValue(uint32_t row, LnaBinding* b, const uint8_t* source, uint32_t available,
                       const int32_t* lengthSource) {
  if (b == nullptr || source == nullptr) return -1;
  if (b->capacity != 0 && row >= b->capacity) return -1;
  uint8_t* slot = slotOf(b, row);
  const uint32_t room = b->bufferLength;
  if (lengthSource != nullptr) {
    // The cache's form: a whole slot and its length.
    if (b->lengths != nullptr) b->lengths[row] = *lengthSource;
    // A cached slot is as wide as the binding, so a short or NULL value takes the full room too,
    // and the caller steps by that width.
    if (room > available) return -1;
    if (slot != nullptr && !noValue(*lengthSource)) std::memcpy(slot, source, room);
    return static_cast<int32_t>(room);
  }
  if (available < 4) return -1;
  int32_t length = static_cast<int32_t>(be32(source));
  const uint8_t* value = source + 4;
  const uint32_t left = available - 4;
  // A negative length stands alone unless it marks a null-terminated value: no bytes follow it,
  // the slot keeps its contents and 4 bytes are consumed.
  if (noValue(length) || (length < 0 && length != kLengthNullTerminated)) {
    if (b->lengths != nullptr) b->lengths[row] = length;
    return 4;
  }
  if (length == kLengthNullTerminated) {
    const void* nul = std::memchr(value, 0, left);
    if (nul == nullptr) return -1;
    // The terminator counts as part of the value, in the stored length too: "abc" is stored as 4
    // and consumes 8 bytes with its length field.
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - value) + 1;
    if (b->lengths != nullptr) b->lengths[row] = static_cast<int32_t>(n);
    if (slot != nullptr) {
      // A slot of 3 takes three of the four bytes of "abc", and the last of them is overwritten
      // with the terminator, which leaves "ab".
      const uint32_t copy = room == 0 ? n : (n < room ? n : room);
      if (copy > 0) {
        std::memcpy(slot, value, copy);
        slot[copy - 1] = '\0';
      }
    }
    return static_cast<int32_t>(n + 4);
  }
  if (b->lengths != nullptr) b->lengths[row] = length;
  const uint32_t size = wireSize(b->cType);
  // A fixed type takes its own size from the block whatever the length field says. That length is
  // only stored for the driver.
  if (size != 0) {
    const uint32_t wire = size;
    if (left < wire) return -1;
    // A slot too small for the type is left alone rather than half filled, yet the bytes are
    // consumed so that the next value is found. The copies go through memcpy because the slot need
    // not be aligned.
    if (slot != nullptr && (room == 0 || room >= size)) {
      // The plain numbers are one big-endian field.
      if (size == 8) {
        const uint64_t v = (uint64_t{be32(value)} << 32) | be32(value + 4);
        std::memcpy(slot, &v, 8);
      } else if (size == 4) {
        const uint32_t v = be32(value);
        std::memcpy(slot, &v, 4);
      } else {
        // 19 is the largest size LnaCTypeSize returns. A larger fixed type would need a larger
        // array here.
        uint8_t native[19];
        lnarow::convert(b->cType, value, native, size, false);
        std::memcpy(slot, native, size);
      }
    }
    return static_cast<int32_t>(wire + 4);
  }
  const auto n = static_cast<uint32_t>(length);
  // The length comes from the reply, so it is held against the remaining bytes before anything is
  // copied.
  if (n > left) return -1;
  if (slot != nullptr) {
    if (b->cType == kCChar) {
      // Cut to the slot, with room for the terminator.
      uint32_t copy = n;
      // Five characters for a slot of 4 become three and a terminator. The lengths array already
      // holds 5, which shows the driver that the value was cut.
      if (room != 0 && copy > room - 1) copy = room > 0 ? room - 1 : 0;
      // With packed slots an empty string writes nothing, not even a terminator.
      if (room != 0 || copy > 0) {
        if (copy > 0) std::memcpy(slot, value, copy);
        if (room == 0 || copy < room) slot[copy] = '\0';
      }
    } else {
      // Other variable data is cut to the full slot and gets no terminator.
      const uint32_t copy = room != 0 && n > room ? room : n;
      if (copy > 0) std::memcpy(slot, value, copy);
    }
  }
  return static_cast<int32_t>(n + 4);
}

// The direct fetch of rowsetSize rows. It expects a statement with a connection, which
// LnaExtendedFetchMP has checked, and a summary that was refreshed beforehand. The bind records go
// along only while summaryResend is set, otherwise null is passed for them.
int32_t LnaExtendedFetchRows(LnaStatement* s, uint16_t orientation, int32_t offset, uint32_t* rowsFetched,
                             uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                             uint32_t async) {
  uint32_t pending = 0;
  int32_t rc = _rcLnaCheckStmtAsync(s, lnawire::kProcExtendedFetch, async, &pending);
  if (rc != kLnaSuccess) return rc;
  LnaSetErrorContext(nullptr, s);
  std::vector<LnaBindRecord> summary;
  LnaBindRecord mark{};
  const bool send = s->summaryResend != 0;
  if (send) {
    summary = lnarow::summaryRecords(s);
    mark = lnarow::bookmarkRecord(s);
  }
  uint32_t fetched = 0;
  LnaDataBlock block{};
  rc = _rpcLnaExtendedFetchMP(s->connection->session, sid(s), orientation, static_cast<uint32_t>(offset),
                              static_cast<uint8_t>(zeroField), static_cast<uint8_t>(async), s->resultColumnCount,
                              send ? summary.data() : nullptr, send ? &mark : nullptr, &fetched, &block);
  // Both flags are cleared whatever the outcome, so a failed fetch does not cause the summary to
  // be sent again.
  s->bindingsChanged = 0;
  s->summaryResend = 0;
  if (rowsFetched != nullptr) *rowsFetched = fetched;
  rc = LnaAsyncFinish(s, rc, &pending);
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcExtendedFetch);
  // While pending is nonzero the bindings are left untouched.
  if ((ok(rc) || rc == kLnaStillExecuting) && pending == 0) {
    const int32_t done =
        unpackRows(s, lnawire::kProcExtendedFetch, block, rowsOf(s->rowsetSize), rowStatus, bindings, bookmark);
    if (done != kLnaSuccess) rc = done;
  }
  // This has to come last, because the unpacking reads straight from the block's bytes.
  LnaKeepRowBlock(s->connection->session, &block);
  return rc;
}

namespace {

// Procedure 80 with its worker: the summaries travel when the call that
// started it had them to send; the worker reads them from the statement,
// which is the worker's until the call is collected.
struct ScrollCall {
  uint16_t orientation;
  uint32_t offset;
  uint32_t zeroField;
  uint32_t useBookmarks;
  // Taken from summaryResend when the call is made and copied into the worker's block, because
  // LnaFetchScrollRows clears the statement's flag while the worker may still be running.
  uint32_t send;
  LnaDataBlock mark;  // the bookmark of orientation 8 (the stub frees it once sent)
  uint32_t fetched;
  LnaDataBlock reply;
};
struct ScrollBlock {
  LnaAsyncBlock head;
  ScrollCall call;
};

// The caller's path and the worker's meet here. The bind records are built locally and need to
// last only for the request, and a result without columns sends null for its list.
int32_t scrollStub(LnaStatement* s, ScrollCall* c, uint32_t async) {
  std::vector<LnaBindRecord> summary;
  LnaBindRecord markBind{};
  if (c->send != 0) {
    summary = lnarow::summaryRecords(s);
    markBind = lnarow::bookmarkRecord(s);
  }
  return _rpcLnaFetchScrollMP(s->connection->session, sid(s), c->orientation, c->offset,
                                          static_cast<uint8_t>(c->zeroField), static_cast<uint8_t>(async),
                                          s->resultColumnCount, c->useBookmarks, c->mark.bytes != nullptr ? &c->mark : nullptr,
                                          c->send != 0 && !summary.empty() ? summary.data() : nullptr,
                                          c->send != 0 ? &markBind : nullptr, &c->fetched, &c->reply);
}
int scrollFill(LnaAsyncBlock* b, const void* call) {
  auto* k = reinterpret_cast<ScrollBlock*>(b);
  // The struct copy brings the caller's pointers along. Both are cleared at once, because the
  // caller frees its own mark and the block would otherwise free the same bytes again. The mark
  // then gets a copy of its own.
  k->call = *static_cast<const ScrollCall*>(call);
  k->call.reply = LnaDataBlock{};
  k->call.mark = LnaDataBlock{};
  auto* c = static_cast<const ScrollCall*>(call);
  if (c->mark.bytes == nullptr) return 1;
  k->call.mark.bytes = static_cast<uint8_t*>(MemCalloc(c->mark.length));
  if (k->call.mark.bytes == nullptr) return 0;
  k->call.mark.length = c->mark.length;
  std::memcpy(k->call.mark.bytes, c->mark.bytes, c->mark.length);
  return 1;
}
int32_t scrollRun(LnaStatement* s, void* call, uint32_t async) {
  return scrollStub(s, static_cast<ScrollCall*>(call), async);
}
int32_t scrollRunBlock(LnaAsyncBlock* b) {
  return scrollStub(b->statement, &reinterpret_cast<ScrollBlock*>(b)->call, 1);
}
void scrollDeliver(LnaAsyncBlock* b, void* call) {
  auto* k = reinterpret_cast<ScrollBlock*>(b);
  auto* c = static_cast<ScrollCall*>(call);
  c->fetched = k->call.fetched;
  c->reply = k->call.reply;
  // The reply's bytes now belong to the collecting call, so scrollDrop must not find them here.
  // The block's mark has served its purpose and is freed.
  k->call.reply = LnaDataBlock{};
  LnaDataBlockFree(&k->call.mark);
}
void scrollDrop(LnaAsyncBlock* b) {
  auto* k = reinterpret_cast<ScrollBlock*>(b);
  LnaDataBlockFree(&k->call.reply);
  LnaDataBlockFree(&k->call.mark);
}
constexpr uint32_t kLocScrollBlock = 9405;
const LnaStmtRequest kFetchScroll = {lnawire::kProcFetchScroll, kLocFetchBroken, kLocScrollBlock,
                                     sizeof(ScrollBlock),       scrollFill,      scrollRun,
                                     scrollRunBlock,            scrollDeliver,   nullptr,
                                     scrollDrop};

}  // namespace

// The direct scrollable fetch of rowArraySize rows. The arguments are gathered in a ScrollCall on
// the stack, which scrollFill copies when a worker is to run the request.
int32_t LnaFetchScrollRows(LnaStatement* s, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                           uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                           const void* fetchBookmark, uint32_t useBookmarks, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  ScrollCall call{};
  call.orientation = static_cast<uint16_t>(orientation);
  call.offset = static_cast<uint32_t>(offset);
  call.zeroField = zeroField;
  call.useBookmarks = useBookmarks;
  call.send = s->summaryResend != 0 ? 1 : 0;
  // The bookmark is 4 bytes long: fetchBookmark if given, otherwise, with useBookmarks 1, the
  // start of the bookmark binding's data. If that is missing as well, four zero bytes are sent.
  // With useBookmarks 2 and no fetchBookmark no mark is sent.
  if (orientation == kOrientationBookmark && ((useBookmarks == 2 && fetchBookmark != nullptr) || useBookmarks == 1)) {
    const void* from = fetchBookmark != nullptr ? fetchBookmark : (bookmark != nullptr ? bookmark->data : nullptr);
    call.mark.bytes = static_cast<uint8_t*>(MemCalloc(4));
    if (call.mark.bytes == nullptr) {
      LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocBookmarkBlock);
      return kLnaFailure;
    }
    call.mark.length = 4;
    if (from != nullptr) std::memcpy(call.mark.bytes, from, 4);
  }
  int32_t rc = LnaStmtRequestRun(s, &kFetchScroll, &call, async);
  // A worker has its own copy from scrollFill, so this one can go even while the fetch is still
  // running.
  LnaDataBlockFree(&call.mark);
  // A fetch that is still running and had no summary to send leaves the flags alone, so a binding
  // change noted meanwhile still reaches LnaRefreshColumnSummary. Otherwise the summary has been
  // used.
  if (rc != kLnaStillExecuting || call.send != 0) {
    s->summaryResend = 0;
    s->bindingsChanged = 0;
  }
  if (rowsFetched != nullptr) *rowsFetched = call.fetched;
  // A fetch that is still running has no reply to unpack yet, so only the two success codes lead
  // to the bindings.
  if (ok(rc)) {
    const int32_t done =
        unpackRows(s, lnawire::kProcFetchScroll, call.reply, rowsOf(s->rowArraySize), rowStatus, bindings, bookmark);
    if (done != kLnaSuccess) rc = done;
  }
  LnaKeepRowBlock(s->connection->session, &call.reply);
  return rc;
}

namespace {

constexpr int16_t kNext = 1;
constexpr int16_t kFirst = 2;
constexpr int16_t kPrior = 4;
constexpr int16_t kAbsolute = 5;
constexpr int16_t kRelative = 6;
constexpr uint32_t kForwardOnly = 0;

// A fetch through the dispatchers: the cache's fetch, the direct one, and
// the rows wanted.
template <typename Cached, typename Direct>
struct Twin {
  bool scroll;
  int32_t wanted;
  Cached cached;
  Direct direct;
};
// Lets Twin be built from two lambdas, whose types cannot be written out. C++17 does not deduce
// the arguments of an aggregate without such a guide.
template <typename Cached, typename Direct>
Twin(bool, int32_t, Cached, Direct) -> Twin<Cached, Direct>;

// The first-rows block may serve this fetch: single rows, the block not
// past its first use, and a move to the row after the application's.
bool blockServes(const LnaStatement* s, int16_t o, int32_t offset, int32_t wanted, bool cacheable) {
  // A negative shape is a block that ends inside a row, so it cannot serve a whole one.
  if (s->firstRowsPending == 0 || s->firstBlockShape < 0 || wanted > 1) return false;
  const bool forward = s->cursorType == kForwardOnly;
  // A block whose rows are all read hands over to the cache, which only
  // a cursor that may use it goes on with.
  const bool unread = s->firstRows.valuesRead < s->firstRows.valuesInBlock || s->firstBlockUses == 0;
  if (!unread && !cacheable) return false;
  // Before the first use the application stands before row 1, so first, next, absolute 1 and
  // relative 1 all mean row 1. After one use, row 2 is meant by next, absolute 2 and relative 1.
  // For a forward cursor the orientation is not looked at.
  if (s->firstBlockUses == 0)
    return forward || o == kFirst || o == kNext || ((o == kAbsolute || o == kRelative) && offset == 1);
  return forward || o == kNext || (o == kAbsolute && offset == static_cast<int32_t>(s->firstBlockUses) + 1) ||
         (o == kRelative && offset == 1);
}

// The server's cursor stands on the last row of the first-rows block while
// the application's stands on the last row it received from it: the
// orientation as the server must see it. false with *early when the
// answer is known without a request.
bool translate(LnaStatement* s, int16_t* o, int32_t* offset, int32_t* early) {
  // served is how many rows the application took from the block, inBlock how many the server's
  // cursor has passed. The difference is what has to be corrected.
  const uint32_t served = s->firstBlockUses;
  const int32_t inBlock = s->firstBlockShape == 2 ? 2 : 1;
  // The application has not moved, so the block that dispatch has just given up is made pending
  // again.
  auto noData = [&] {
    s->firstRowsPending = 1;
    s->blockFetchStarted = 1;
    *early = kLnaNoData;
    return false;
  };
  // Nothing was taken, so the application still stands before row 1. Next becomes first and
  // relative 3 becomes absolute 3, while prior and relative moves below 1 find no data without a
  // request.
  if (s->firstBlockShape < 0 || served == 0) {
    if (*o == kNext) *o = kFirst;
    if (*o == kPrior) return noData();
    if (*o == kRelative) {
      if (*offset < 1) return noData();
      *o = kAbsolute;
    }
    return true;
  }
  // One of two rows was taken: the application is on row 1, the server on row 2. Next becomes
  // absolute 2, and relative 3 becomes relative 2, which is row 4 either way. Prior becomes
  // relative -3, which lands before the first row.
  if (static_cast<int32_t>(served) < inBlock) {
    if (*o == kNext) {
      *o = kAbsolute;
      *offset = static_cast<int32_t>(served) + 1;
    } else if (*o == kPrior) {
      *o = kRelative;
      *offset = -3;
    } else if (*o == kRelative) {
      *offset -= inBlock - static_cast<int32_t>(served);
    }
    return true;
  }
  // Both cursors on the block's last row: only what the block's status
  // said about the rows after it is left to answer.
  if (*o == kNext && s->firstRows.savedStatus != 0) {
    s->blockFetchStarted = 1;
    *early = s->firstRows.savedStatus;
    return false;
  }
  // With a single row in the block, prior from row 1 has to end before the first row, and relative
  // -2 does so.
  if (*o == kPrior && s->firstBlockShape == 1) {
    *o = kRelative;
    *offset = -2;
  }
  return true;
}

// Chooses the way of one fetch: collect a running fill, go on with or start the cache for next-row
// fetches, serve from the first-rows block, or give the block up, translate the orientation and
// fetch directly. The block is tried before the direct fetch because the server's cursor is
// already past its rows, and once it is given up only translate corrects for that.
template <typename T>
int32_t dispatch(LnaStatement* s, int16_t orientation, int32_t offset, LnaBinding* bindings, LnaBinding* bookmark,
                 const T& t) {
  const uint32_t scroll = t.scroll ? 1 : 0;
  auto viaCache = [&]() -> int32_t {
    s->blockFetchStarted = 1;
    const int32_t rc = t.cached();
    // A cache that is too small is no error to the caller: the same orientation and offset are
    // fetched directly into the driver's bindings.
    if (rc != kLnaCacheTooSmall) return rc;
    s->blockFetchStarted = 0;
    LnaRestoreBindings(s, bindings, bookmark);
    const int32_t direct = t.direct(orientation, offset);
    s->blockFetchStarted = 1;
    return direct;
  };
  const bool eligible = LnaCacheEligible(s, scroll) != 0;
  // A fill still running on a worker is collected by the cache's fetch.
  const LnaConnection* c = s->connection;
  if (t.scroll && c->asyncState == 1 && c->runningStatement == s && s->asyncProcedure == lnawire::kProcFetchScroll &&
      s->cacheBindings != nullptr && s->firstRowsPending == 0 && orientation == kNext)
    return t.cached();
  // Next-row fetches of a forward cursor go through the cache.
  if (orientation == kNext && s->firstRowsPending == 0 &&
      (s->cacheActive != 0 || (s->blockFetchStarted == 0 && eligible)))
    return viaCache();
  if (blockServes(s, orientation, offset, t.wanted, eligible)) return viaCache();
  if (s->firstRowsPending != 0) {
    // Cleared before translate runs, which sets it again when it answers a move without leaving
    // its place.
    s->firstRowsPending = 0;
    int32_t early = kLnaSuccess;
    if (!translate(s, &orientation, &offset, &early)) return early;
    // Next is still next here only when both cursors stand on the same row, so the cache can carry
    // on from the server's position.
    if (orientation == kNext && eligible) return viaCache();
  }
  // The restore comes before the direct fetch, which unpacks into these same bindings.
  LnaRestoreBindings(s, bindings, bookmark);
  const int32_t rc = t.direct(orientation, offset);
  s->blockFetchStarted = 1;
  return rc;
}

}  // namespace

int32_t LnaExtendedFetchMP(LnaStatement* s, uint16_t orientation, int32_t offset, uint32_t* rowsFetched,
                           uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                           uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocFetchBroken);
    return kLnaFailure;
  }
  // The summary has to be current before dispatch, because the direct fetch sends it and reads the
  // reply by it.
  LnaRefreshColumnSummary(s, bindings, bookmark);
  // The lambdas refer to this call's arguments and are used only inside dispatch. The direct one
  // takes orientation and offset as parameters, because translate may have changed them.
  const Twin t{false, s->rowsetSize,
               [&] { return LnaExtendedFetchCached(s, bindings, rowsFetched, rowStatus, bookmark, async); },
               [&](int16_t o, int32_t k) {
                 return LnaExtendedFetchRows(s, static_cast<uint16_t>(o), k, rowsFetched, rowStatus, zeroField,
                                             bindings, bookmark, async);
               }};
  return dispatch(s, static_cast<int16_t>(orientation), offset, bindings, bookmark, t);
}

// Follows the same path as LnaExtendedFetchMP, with rowArraySize in place of rowsetSize and the
// bookmark arguments handed to both ways of fetching.
int32_t LnaFetchScrollMP(LnaStatement* s, int16_t orientation, int32_t offset, uint32_t* rowsFetched,
                         uint16_t* rowStatus, uint32_t zeroField, LnaBinding* bindings, LnaBinding* bookmark,
                         const void* fetchBookmark, uint32_t useBookmarks, uint32_t async) {
  if (s == nullptr || s->connection == nullptr) return kLnaInvalid;
  if (s->connection->broken) {
    LnaPostError(nullptr, s, kMsgCommLink, kMsgBrokenText, kLocFetchBroken);
    return kLnaFailure;
  }
  LnaRefreshColumnSummary(s, bindings, bookmark);
  const Twin t{true, s->rowArraySize,
               [&] {
                 return LnaFetchScrollCached(s, bindings, rowsFetched, rowStatus, bookmark, fetchBookmark,
                                             useBookmarks, async);
               },
               [&](int16_t o, int32_t k) {
                 return LnaFetchScrollRows(s, o, k, rowsFetched, rowStatus, zeroField, bindings, bookmark,
                                           fetchBookmark, useBookmarks, async);
               }};
  return dispatch(s, orientation, offset, bindings, bookmark, t);
}
