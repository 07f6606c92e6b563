// One stub per remote procedure: the request's values in wire order, the
// call core, the reply's values read to the reply's end. Results are
// handed to the caller only when the whole reply decoded.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>

#include <cstring>
#include <functional>

namespace {

using lnawire::kFormatLevel;

// Returned for failures met on this side once a session exists: no buffer, a request that could
// not be built, a call that failed, or a reply refused in decoding. A server's own return code is
// passed through unchanged instead.
constexpr int32_t kFailed = -20;
// Returned when there is nothing to talk to: a null session in exchange, or a null server text in
// _rpcLnaCancelSP.
constexpr int32_t kLost = -17;

// Values exchange stores in the session's errorWord to tell which step failed: getting a buffer,
// building the request, or decoding the reply. When _rpcLnaCall itself fails, exchange sets none
// of them.
enum : uint32_t { kWordNoBuffer = 2, kWordBuild = 4, kWordDecode = 7 };

// The session's kept buffer, emptied, or a new one; a buffer grown past
// what a block of rows takes is not kept.
constexpr uint32_t kKeptBuffer = 65536;
// The caller owns the result until it passes it to keepBuffer. Null means no buffer was kept and a
// new one could not be created.
LnaMsgBuf* takeBuffer(LnaSession* s) {
  // Taking the pointer and leaving null in its place is one atomic step, so two calls on the same
  // session cannot end up with the same buffer; the second one creates its own.
  LnaMsgBuf* b = s->spareBuffer.exchange(nullptr);
  if (b == nullptr) return LnaMsgBufCreate();
  // Only the length and the read position go back to zero. The capacity stays, which is the gain
  // of keeping the buffer.
  b->length = 0;
  b->readPos = 0;
  return b;
}
// Ends the caller's ownership of b either way: it goes into the session's slot or is freed.
void keepBuffer(LnaSession* s, LnaMsgBuf* b) {
  LnaMsgBuf* none = nullptr;
  // The swap succeeds only while the slot is empty. If another call has put its buffer there
  // first, this one is freed rather than overwriting, and so leaking, the kept one. A capacity of
  // exactly 65536 is still kept.
  if (b == nullptr || b->capacity > kKeptBuffer || !s->spareBuffer.compare_exchange_strong(none, b)) LnaMsgBufFree(b);
}

// The exchange every stub shares. put writes the values after the header;
// get reads the reply's values (from offset 14) and returns 1 or 0; drop
// releases what get has read when the reply as a whole is refused.
template <typename Put, typename Get, typename Drop>
int32_t exchange(LnaSession* s, uint32_t procedure, Put put, Get get, Drop drop) {
  // Cleared before anything can fail, so that a thread error code found after the call belongs to
  // this call and not to an earlier one.
  SetThreadErrorCode(0);
  if (s == nullptr) return kLost;
  LnaMsgBuf* b = takeBuffer(s);
  if (b == nullptr) {
    s->errorWord = kWordNoBuffer;
    return kFailed;
  }
  int32_t rc = kFailed;
  LnaReplyHeader reply{};
  // The header must come first in the buffer, and put runs only if it was written. When either
  // returns 0 nothing is sent, so a stub can refuse bad arguments simply by returning 0 from put.
  if (!LnaPutRequestHeader(s, b, procedure) || !put(b)) {
    s->errorWord = kWordBuild;
  } else if (_rpcLnaCall(s, b, &reply)) {
    // From here the result is the server's code, negative or not. It stands unless the values
    // after the header fail to decode.
    rc = reply.returnCode;
    // A server error may end at the header: nothing to read then.
    const bool bare = rc < 0 && b->readPos >= b->length;
    // A reply must be used up exactly: bytes left over after get count as a decode failure, just
    // like missing ones. With code 0 and no values, get still runs and fails if it expects some;
    // with code -1 and no values it is skipped, and the stub's locals keep their initial values.
    if (!bare && (!get(b) || !LnaMsgBufAtEnd(b))) {
      // get may have stopped halfway or may have succeeded with bytes left over, so drop has to
      // cope with results that are empty, partly read or complete.
      drop();
      s->errorWord = kWordDecode;
      rc = kFailed;
    }
  }
  // Runs on success and failure alike. After this the buffer may be reused or freed, so values
  // kept by get must not point into it.
  keepBuffer(s, b);
  return rc;
}

// For procedures whose reply ends at the header. It reads nothing and reports success, so the end
// check in exchange then refuses a reply that does carry values. It also serves as the "more" step
// of values when nothing follows the array.
auto nothing = [](LnaMsgBuf*) { return 1; };
// The matching drop for stubs that read nothing and so have nothing to release.
auto none = [] {};

// Only the value 1 turns the flag on; another non-zero value, such as 2, is sent as 0.
int putAsync(LnaMsgBuf* b, uint32_t async) { return LnaPutU8(b, async == 1 ? 1 : 0); }

// Puts the destination first and defaults the level to 0. Parameter lists are the one kind read
// here with another level. size is the size of one element in memory and has to match the type the
// caller casts the block to.
int getCounted(LnaMsgBuf* b, void** out, uint32_t* count, const LnaElementCodec* codec, uint32_t size,
               uint16_t level = 0) {
  return LnaGetArrayCounted(b, out, count, level, codec, size);
}

// An array and the u16 count that follows it; the two must agree, so a
// caller walking the count stays inside the array.
template <typename T>
int getArrayAndCount(LnaMsgBuf* b, T** out, uint16_t* count, const LnaElementCodec* codec) {
  // The block is stored in *out before the checks below. When one of them fails the array is
  // already in the caller's hands, so the caller's cleanup can free it.
  void* block = nullptr;
  uint32_t received = 0;
  const int ok = getCounted(b, &block, &received, codec, sizeof(T));
  *out = static_cast<T*>(block);
  if (!ok || !LnaGetU16(b, count)) return 0;
  // For example, three decoded elements followed by a count of 2 are refused, and so are two
  // elements followed by a count of 3. The error code is set here because both reads succeeded on
  // their own.
  if (*count != received) {
    SetThreadErrorCode(kErrDecode);
    return 0;
  }
  return 1;
}

// Frees the array block only, not anything its elements might own, and nulls the pointer so that a
// later cleanup cannot free it again.
template <typename T>
void freeArray(T** p) {
  MemFree(*p);
  *p = nullptr;
}

// Resets an optional output: pointers become null, numbers 0 and structures empty. A null p means
// the caller does not want that value.
template <typename T>
void zero(T* p) {
  if (p != nullptr) *p = T{};
}

// Stamps the level into the caller's own list before writing it, so the list is changed by the
// call. A null list skips the stamp but still goes to LnaPutParamList, which keeps its place in
// the request.
int putList(LnaMsgBuf* b, LnaParamList* list) {
  if (list != nullptr) list->formatLevel = kFormatLevel;
  return LnaPutParamList(b, list);
}

// Reads with the same level that putList stamps on the lists sent. The block is stored even when
// decoding fails, so that ExecOut::drop can release it together with the count.
int getLists(LnaMsgBuf* b, LnaParamList** lists, uint32_t* count) {
  void* block = nullptr;
  const int ok = getCounted(b, &block, count, &kGetParamList, sizeof(LnaParamList), kFormatLevel);
  *lists = static_cast<LnaParamList*>(block);
  return ok;
}

// The bindings come first, then the bookmark binding as an array of one. n must be the same number
// the caller has already written as its bind count.
int putBindings(LnaMsgBuf* b, uint16_t n, LnaBindRecord* bindings, LnaBindRecord* bookmark) {
  return LnaPutArray(b, bindings, &kPutBindRecord, sizeof(LnaBindRecord), n) &&
         LnaPutArray(b, bookmark, &kPutBindRecord, sizeof(LnaBindRecord), 1);
}

// For blocks the caller passed in to be sent. The stubs that use it take ownership: the block is
// released whether or not the exchange succeeded, so callers must not free or reuse it afterwards.
void freeSent(LnaDataBlock* block) { LnaDataBlockFree(block); }

// The reply of the catalog procedures and of 76: descriptions and count.
struct Columns {
  ServerColumnDesc* columns = nullptr;
  uint16_t count = 0;
  int get(LnaMsgBuf* b) { return getArrayAndCount(b, &columns, &count, &kGetColumnDesc); }
  // Array and count are cleared together, so hand then gives out null and 0 rather than a count
  // without an array.
  void drop() { freeArray(&columns), count = 0; }
  // Passes ownership of the array to the caller, or frees it when the caller gave no place for it.
  // The member still holds the old pointer afterwards, so call this once and do not call drop
  // after it.
  void hand(ServerColumnDesc** out, uint16_t* n) {
    if (out != nullptr) *out = columns; else MemFree(columns);
    if (n != nullptr) *n = count;
  }
};

// Shared by the catalog stubs whose request is the statement, a run of strings, an optional tail
// and the async flag, in that order. nStrings must match the array. tailArg is used only during
// the call, so it may point to a local of the caller.
int32_t catalog(LnaSession* s, uint32_t procedure, uint32_t statement, const char* const* strings, int nStrings,
                ServerColumnDesc** out, uint16_t* n, uint32_t async,
                int (*tail)(LnaMsgBuf*, const void*) = nullptr, const void* tailArg = nullptr) {
  zero(out), zero(n);
  Columns c;
  const int32_t rc = exchange(
      s, procedure,
      [&](LnaMsgBuf* b) -> int {
        if (!LnaPutU32(b, statement)) return 0;
        for (int i = 0; i < nStrings; ++i)
          if (!LnaPutString(b, strings[i])) return 0;
        // The tail goes between the last string and the async flag. A procedure with a value ahead
        // of its strings cannot use this helper, which is why _rpcLnaSpecialColumnsSP builds its
        // own request.
        if (tail != nullptr && !tail(b, tailArg)) return 0;
        return putAsync(b, async);
      },
      [&](LnaMsgBuf* b) -> int { return c.get(b); }, [&] { c.drop(); });
  c.hand(out, n);
  return rc;
}

}  // namespace

int32_t _rpcLnaAllocStmtSP(LnaSession* s, uint32_t connection, uint32_t* statement) {
  uint32_t handle = 0;
  const int32_t rc = exchange(
      s, lnawire::kProcAllocStmt, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection); },
      [&](LnaMsgBuf* b) -> int { return LnaGetU32(b, &handle); }, [&] { handle = 0; });
  // The handle is 0 if the exchange failed or the server's error ended at the header, because it
  // starts at 0 and drop resets it.
  if (statement != nullptr) *statement = handle;
  return rc;
}

// Opens a session of its own for the one request and closes it again, so the caller needs only the
// server text and options, not the session the statement runs on. serverId goes ahead of the
// statement on the wire to tell the server which one is meant.
int32_t _rpcLnaCancelSP(const char* serverText, const LnaOpenOptions* options, uint16_t serverId,
                        uint32_t statement) {
  // exchange clears the code too, but the paths that return before it runs need it cleared here.
  SetThreadErrorCode(0);
  if (serverText == nullptr) return kLost;
  // The one extra byte is for the terminating zero, which memcpy then copies with the text: a text
  // of 5 characters needs 6 bytes.
  const size_t n = std::strlen(serverText) + 1;
  char* copy = static_cast<char*>(MemCalloc(n));
  if (copy == nullptr) {
    SetThreadErrorCode(kErrNoMemory);
    return kFailed;
  }
  std::memcpy(copy, serverText, n);
  // The session is opened on a writable copy, so the caller's const text cannot be changed. The
  // copy is freed on both outcomes before the result is tested.
  LnaSession* s = LnaSessionOpen(copy, options);
  MemFree(copy);
  if (s == nullptr) return kFailed;
  const int32_t rc = exchange(
      s, lnawire::kProcCancel, [&](LnaMsgBuf* b) -> int { return LnaPutU16(b, serverId) && LnaPutU32(b, statement); },
      nothing, none);
  LnaSessionClose(s);
  return rc;
}

// Sends the cancel over the session given, where _rpcLnaCancelSP opens a separate one.
int32_t _rpcLnaCancelStmtSP(LnaSession* s, uint32_t statement) {
  return exchange(
      s, lnawire::kProcCancelStmt, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement); }, nothing, none);
}

int32_t _rpcLnaDisconnectSP(LnaSession* s, uint32_t connection) {
  const int32_t rc = exchange(
      s, lnawire::kProcDisconnect, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection); }, nothing, none);
  // The session is closed whatever the server answered, even when the request failed. The caller
  // must not use s after this call, and must not close it a second time.
  LnaSessionClose(s);
  return rc;
}

namespace {
// Procedure 12: the reply's records in an area of their own (*got, to be
// freed with MemFree); more than capacity is a decode failure.
int32_t errorExchange(LnaSession* s, uint32_t connection, uint32_t statement, uint32_t capacity, LnaDiagRecord** got,
                      uint16_t* n) {
  *got = nullptr;
  *n = 0;
  // A refused reply only sets *n to 0. The array may still be in *got, so both callers free it
  // themselves when they find no records.
  return exchange(
      s, lnawire::kProcError, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection) && LnaPutU32(b, statement); },
      [&](LnaMsgBuf* b) -> int {
        if (!getArrayAndCount(b, got, n, &kGetDiagRecord)) return 0;
        // Checked after decoding and before anything is copied. With a capacity of 2 and three
        // records in the reply, the whole reply is refused: the result is kFailed and the count 0,
        // not the first two records.
        if (*n > capacity) {
          SetThreadErrorCode(kErrDecode);
          return 0;
        }
        return 1;
      },
      [&] { *n = 0; });
}
}  // namespace

int32_t _rpcLnaErrorSP(LnaSession* s, uint32_t connection, uint32_t statement, LnaDiagRecord* records,
                       uint16_t capacity, uint16_t* count) {
  // The caller provides the area for the records, and capacity is counted in records, not bytes.
  zero(count);
  LnaDiagRecord* got = nullptr;
  uint16_t n = 0;
  // More records than the caller's area holds: refused, never copied past it.
  const int32_t rc = errorExchange(s, connection, statement, records == nullptr ? 0 : capacity, &got, &n);
  // A null records area was passed on as capacity 0, so n can be above 0 only when records is a
  // real area with room for n records.
  if (n > 0) std::memcpy(records, got, sizeof(LnaDiagRecord) * n);
  MemFree(got);
  if (count != nullptr) *count = n;
  return rc;
}

// Hands over the decoded array itself instead of copying into a fixed area. The caller frees it
// with MemFree. records and count are both written without a null test, so both are required.
int32_t _rpcLnaErrorAllSP(LnaSession* s, uint32_t connection, uint32_t statement, LnaDiagRecord** records,
                          uint16_t* count) {
  LnaDiagRecord* got = nullptr;
  uint16_t n = 0;
  // The count on the wire is 16 bits wide and cannot exceed this capacity, so the limit check in
  // errorExchange never refuses a reply here.
  const int32_t rc = errorExchange(s, connection, statement, UINT16_MAX, &got, &n);
  // An empty result is given as a null pointer, so the caller has something to free only when the
  // count is above 0.
  if (n == 0) {
    MemFree(got);
    got = nullptr;
  }
  *records = got;
  *count = n;
  return rc;
}

namespace {

// Gathers what an execute or prepare reply may carry. Each stub fills only the fields its
// procedure returns; the others keep their empty initial values, so one drop serves them all.
struct ExecOut {
  Columns columns;
  ServerParamDesc* params = nullptr;
  uint16_t paramCount = 0;
  LnaParamList* lists = nullptr;
  uint32_t listCount = 0;
  uint32_t rowCount = 0;
  uint16_t kind = 0;
  LnaRowBlock rows{};
  void drop() {
    columns.drop();
    freeArray(&params), paramCount = 0;
    // The count is needed to free the lists, so it is cleared only after LnaParamListsFree has
    // used it. Unlike the descriptions, the lists need their own release function rather than
    // MemFree.
    LnaParamListsFree(lists, listCount), lists = nullptr, listCount = 0;
    LnaRowBlockFree(&rows);
  }
};

// The lists go to the caller, who then owns them, or are released here when not wanted. The count
// is reported in both cases.
void handLists(ExecOut& o, LnaParamList** lists, uint32_t* count) {
  if (lists != nullptr) *lists = o.lists; else LnaParamListsFree(o.lists, o.listCount);
  if (count != nullptr) *count = o.listCount;
}

// The structure is copied as it stands, so from then on the caller's copy owns the memory and
// o.rows must not be freed.
void handRows(ExecOut& o, LnaRowBlock* rows) {
  if (rows != nullptr) *rows = o.rows; else LnaRowBlockFree(&o.rows);
}

// Runs both direct execution procedures, which send the same request; the procedure number decides
// whether the reply holds a row block. Decoded results are handed over even when the server's code
// is negative, so the caller must release them whatever the return value.
int32_t execDirect(LnaSession* s, uint32_t procedure, uint32_t statement, const char* sql, LnaParamList* params,
                   LnaParamList* second, ServerColumnDesc** columns, uint16_t* columnCount,
                   ServerParamDesc** paramDescs, uint16_t* paramCount, LnaParamList** outputLists,
                   uint32_t* outputListCount, uint32_t* rowCount, LnaRowBlock* rows, uint16_t* kind, uint32_t async) {
  zero(columns), zero(columnCount), zero(paramDescs), zero(paramCount), zero(outputLists), zero(outputListCount),
      zero(rowCount), zero(rows), zero(kind);
  ExecOut o;
  // Goes by the procedure and not by whether rows is null: the block is in the reply even if the
  // caller does not want it, and skipping it would make the following kind be read from the wrong
  // place.
  const bool second2 = procedure == lnawire::kProcExecDirect2;
  const int32_t rc = exchange(
      s, procedure,
      [&](LnaMsgBuf* b) -> int {
        return LnaPutU32(b, statement) && LnaPutString(b, sql) && putList(b, params) && putList(b, second) &&
               putAsync(b, async);
      },
      [&](LnaMsgBuf* b) -> int {
        // The order is fixed by the wire: column descriptions, parameter descriptions, output
        // lists, row count, row block if any, then kind. The first failure stops the chain, and
        // whatever arrays and lists were read by then are released by drop.
        return o.columns.get(b) && getArrayAndCount(b, &o.params, &o.paramCount, &kGetParamDesc) &&
               getLists(b, &o.lists, &o.listCount) && LnaGetU32(b, &o.rowCount) &&
               (!second2 || LnaGetRowBlock(b, &o.rows)) && LnaGetU16(b, &o.kind);
      },
      [&] { o.drop(); });
  o.columns.hand(columns, columnCount);
  if (paramDescs != nullptr) *paramDescs = o.params; else MemFree(o.params);
  if (paramCount != nullptr) *paramCount = o.paramCount;
  handLists(o, outputLists, outputListCount);
  if (rowCount != nullptr) *rowCount = o.rowCount;
  handRows(o, rows);
  if (kind != nullptr) *kind = o.kind;
  return rc;
}

// The counterpart for an already prepared statement. The request has no SQL text, and the reply
// has no descriptions and no kind, so only lists, row count and perhaps a row block are read.
int32_t execute(LnaSession* s, uint32_t procedure, uint32_t statement, LnaParamList* params, LnaParamList* second,
                LnaParamList** outputLists, uint32_t* outputListCount, uint32_t* rowCount, LnaRowBlock* rows,
                uint32_t async) {
  zero(outputLists), zero(outputListCount), zero(rowCount), zero(rows);
  ExecOut o;
  const bool second2 = procedure == lnawire::kProcExecute2;
  const int32_t rc = exchange(
      s, procedure,
      [&](LnaMsgBuf* b) -> int {
        return LnaPutU32(b, statement) && putList(b, params) && putList(b, second) && putAsync(b, async);
      },
      [&](LnaMsgBuf* b) -> int {
        return getLists(b, &o.lists, &o.listCount) && LnaGetU32(b, &o.rowCount) &&
               (!second2 || LnaGetRowBlock(b, &o.rows));
      },
      [&] { o.drop(); });
  handLists(o, outputLists, outputListCount);
  if (rowCount != nullptr) *rowCount = o.rowCount;
  handRows(o, rows);
  return rc;
}

// Procedures 19, 20 and 22: an array of values, handed on only with a
// non-negative result.
template <typename Put, typename More>
int32_t values(LnaSession* s, uint32_t procedure, Put put, More more, LnaValue** out, uint32_t* count) {
  zero(out), zero(count);
  LnaValue* got = nullptr;
  uint32_t n = 0;
  const int32_t rc = exchange(
      s, procedure, put,
      [&](LnaMsgBuf* b) -> int {
        void* block = nullptr;
        const int ok = getCounted(b, &block, &n, &kGetValue, sizeof(LnaValue));
        got = static_cast<LnaValue*>(block);
        return ok && more(b);
      },
      [&] { LnaValuesFree(got, n), got = nullptr, n = 0; });
  // An array decoded along with a negative server code is freed here, unlike in execDirect. It is
  // also freed when the caller gave no place for it, and the count is then 0 as well, so a count
  // above 0 always comes with an array the caller owns.
  if (rc < 0 || out == nullptr) {
    LnaValuesFree(got, n);
    got = nullptr;
    n = 0;
  }
  if (out != nullptr) *out = got;
  if (count != nullptr) *count = n;
  return rc;
}

}  // namespace

// Passes null for rows: this procedure's reply has no row block, so the empty one in ExecOut is
// all there is to release.
int32_t _rpcLnaExecDirectMP(LnaSession* s, uint32_t statement, const char* sql, LnaParamList* params,
                            LnaParamList* second, ServerColumnDesc** columns, uint16_t* columnCount,
                            ServerParamDesc** paramDescs, uint16_t* paramCount, LnaParamList** outputLists,
                            uint32_t* outputListCount, uint32_t* rowCount, uint16_t* kind, uint32_t async) {
  return execDirect(s, lnawire::kProcExecDirect, statement, sql, params, second, columns, columnCount, paramDescs,
                    paramCount, outputLists, outputListCount, rowCount, nullptr, kind, async);
}

int32_t _rpcLnaExecDirect2MP(LnaSession* s, uint32_t statement, const char* sql, LnaParamList* params,
                             LnaParamList* second, ServerColumnDesc** columns, uint16_t* columnCount,
                             ServerParamDesc** paramDescs, uint16_t* paramCount, LnaParamList** outputLists,
                             uint32_t* outputListCount, uint32_t* rowCount, LnaRowBlock* rows, uint16_t* kind,
                             uint32_t async) {
  return execDirect(s, lnawire::kProcExecDirect2, statement, sql, params, second, columns, columnCount, paramDescs,
                    paramCount, outputLists, outputListCount, rowCount, rows, kind, async);
}

int32_t _rpcLnaExecuteMP(LnaSession* s, uint32_t statement, LnaParamList* params, LnaParamList* second,
                         LnaParamList** outputLists, uint32_t* outputListCount, uint32_t* rowCount, uint32_t async) {
  return execute(s, lnawire::kProcExecute, statement, params, second, outputLists, outputListCount, rowCount, nullptr,
                 async);
}

int32_t _rpcLnaExecute2MP(LnaSession* s, uint32_t statement, LnaParamList* params, LnaParamList* second,
                          LnaParamList** outputLists, uint32_t* outputListCount, uint32_t* rowCount,
                          LnaRowBlock* rows, uint32_t async) {
  return execute(s, lnawire::kProcExecute2, statement, params, second, outputLists, outputListCount, rowCount, rows,
                 async);
}

int32_t _rpcLnaFreeStmtSP(LnaSession* s, uint32_t statement, uint16_t option) {
  return exchange(
      s, lnawire::kProcFreeStmt, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && LnaPutU16(b, option); },
      nothing, none);
}

int32_t _rpcLnaGetConnectOptionSP(LnaSession* s, uint32_t connection, uint16_t option, LnaValue** out,
                                  uint32_t* count) {
  return values(
      s, lnawire::kProcGetConnectOption,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection) && LnaPutU16(b, option); }, nothing, out, count);
}

// bufferLength is only sent to the server and does not limit anything here. The returned array
// comes from the decoder and belongs to the caller.
int32_t _rpcLnaGetInfoSP(LnaSession* s, uint32_t connection, uint16_t infoType, uint32_t bufferLength,
                         LnaValue** out, uint32_t* count, uint32_t* valueLength) {
  uint32_t length = 0;
  const int32_t rc = values(
      s, lnawire::kProcGetInfo,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection) && LnaPutU16(b, infoType) && LnaPutU32(b, bufferLength); },
      [&](LnaMsgBuf* b) -> int { return LnaGetU32(b, &length); }, out, count);
  // The length may have been read from a reply whose array was then discarded, so it is reset for
  // a negative result. With a good result it is reported even if out is null.
  if (valueLength != nullptr) *valueLength = rc < 0 ? 0 : length;
  return rc;
}

// Returns a single value rather than an array. The caller takes over the value's data and has to
// release it, since the structure is copied out without duplicating what it points to.
int32_t _rpcLnaGetLongDataSP(LnaSession* s, uint32_t statement, uint16_t column, int16_t cType,
                             uint32_t bufferLength, LnaValue* value, uint32_t* length, uint32_t async) {
  LnaValue got{};
  uint32_t n = 0;
  const int32_t rc = exchange(
      s, lnawire::kProcGetLongData,
      [&](LnaMsgBuf* b) -> int {
        // The signed type travels as its 16-bit pattern, so -2 is sent as 65534.
        return LnaPutU32(b, statement) && LnaPutU16(b, column) && LnaPutU16(b, static_cast<uint16_t>(cType)) &&
               LnaPutU32(b, bufferLength) && putAsync(b, async);
      },
      [&](LnaMsgBuf* b) -> int { return LnaGetValue(b, &got) && LnaGetU32(b, &n); },
      [&] { LnaValueFreeData(&got, 0), got = LnaValue{}, n = 0; });
  if (value != nullptr) *value = got; else LnaValueFreeData(&got, 0);
  if (length != nullptr) *length = n;
  return rc;
}

int32_t _rpcLnaGetStmtAttrSP(LnaSession* s, uint32_t statement, uint16_t attribute, LnaValue** out,
                             uint32_t* count) {
  return values(
      s, lnawire::kProcGetStmtAttr,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && LnaPutU16(b, attribute); }, nothing, out, count);
}

// Moves on without fetching any description of the next result; _rpcLnaMoreResultsMP uses a
// different procedure that returns the columns and the row count too.
int32_t _rpcLnaMoreResultsSP(LnaSession* s, uint32_t statement, uint32_t async) {
  return exchange(
      s, lnawire::kProcMoreResults, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && putAsync(b, async); },
      nothing, none);
}

int32_t _rpcLnaMoreResultsMP(LnaSession* s, uint32_t statement, ServerColumnDesc** columns, uint16_t* columnCount,
                             uint32_t* rowCount, uint32_t async) {
  zero(columns), zero(columnCount), zero(rowCount);
  Columns c;
  uint32_t rows = 0;
  // The columns with their count come first, then the row count. If the row count is missing, the
  // columns already read are dropped with it.
  const int32_t rc = exchange(
      s, lnawire::kProcMoreResultsMP, [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && putAsync(b, async); },
      [&](LnaMsgBuf* b) -> int { return c.get(b) && LnaGetU32(b, &rows); }, [&] { c.drop(), rows = 0; });
  c.hand(columns, columnCount);
  if (rowCount != nullptr) *rowCount = rows;
  return rc;
}

// Takes ownership of block, which is released on return even when it was not sent. reply, when
// given, receives a block the caller must free.
int32_t _rpcLnaParamDataSP(LnaSession* s, uint32_t statement, uint32_t positioned, uint16_t row,
                           LnaDataBlock* block, uint32_t* paramNumber, LnaDataBlock* reply) {
  zero(paramNumber), zero(reply);
  uint32_t number = 0;
  LnaDataBlock got{};
  const int32_t rc = exchange(
      s, lnawire::kProcParamData,
      [&](LnaMsgBuf* b) -> int {
        if (!LnaPutU32(b, statement)) return 0;
        // Row and data are sent only in the positioned form. Otherwise the request ends at the
        // statement, with no flag byte to say so.
        if (positioned != 1) return 1;
        return LnaPutU8(b, 1) && LnaPutU16(b, row) && LnaPutDataBlock(b, block);
      },
      [&](LnaMsgBuf* b) -> int {
        if (!LnaGetU32(b, &number)) return 0;
        // The data block is optional in the reply: if the bytes end after the number, that is a
        // success and got stays empty. This has to be tested before decoding, since reading a
        // block from an exhausted buffer is not the same as having none.
        return b->readPos >= b->length ? 1 : LnaGetDataBlock(b, &got);
      },
      [&] { LnaDataBlockFree(&got), number = 0; });
  // Has to wait until the exchange is over, because put reads the block while building the
  // request.
  freeSent(block);
  if (paramNumber != nullptr) *paramNumber = number;
  if (reply != nullptr) *reply = got; else LnaDataBlockFree(&got);
  return rc;
}

// Uses ExecOut for its columns, parameter descriptions and kind. The lists and rows in it stay
// empty, and the reply is read without them.
int32_t _rpcLnaPrepareMP(LnaSession* s, uint32_t statement, const char* sql, ServerColumnDesc** columns,
                         uint16_t* columnCount, ServerParamDesc** paramDescs, uint16_t* paramCount, uint16_t* kind,
                         uint32_t async) {
  zero(columns), zero(columnCount), zero(paramDescs), zero(paramCount), zero(kind);
  ExecOut o;
  const int32_t rc = exchange(
      s, lnawire::kProcPrepare,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && LnaPutString(b, sql) && putAsync(b, async); },
      [&](LnaMsgBuf* b) -> int {
        return o.columns.get(b) && getArrayAndCount(b, &o.params, &o.paramCount, &kGetParamDesc) &&
               LnaGetU16(b, &o.kind);
      },
      [&] { o.drop(); });
  o.columns.hand(columns, columnCount);
  if (paramDescs != nullptr) *paramDescs = o.params; else MemFree(o.params);
  if (paramCount != nullptr) *paramCount = o.paramCount;
  if (kind != nullptr) *kind = o.kind;
  return rc;
}

int32_t _rpcLnaPutLongDataSP(LnaSession* s, uint32_t statement, const LnaValue* value, uint32_t async) {
  return exchange(
      s, lnawire::kProcPutLongData,
      [&](LnaMsgBuf* b) -> int {
        // A null value makes put return 0 before anything is written, so the call ends with
        // kFailed and the build error word, and no request goes out. The option and attribute
        // setters below refuse a null value in the same way.
        return value != nullptr && LnaPutU32(b, statement) && LnaPutValue(b, value) && putAsync(b, async);
      },
      nothing, none);
}

int32_t _rpcLnaSetConnectOptionSP(LnaSession* s, uint32_t connection, uint16_t option, const LnaValue* value) {
  return exchange(
      s, lnawire::kProcSetConnectOption,
      [&](LnaMsgBuf* b) -> int {
        return value != nullptr && LnaPutU32(b, connection) && LnaPutU16(b, option) && LnaPutValue(b, value);
      },
      nothing, none);
}

// Differs from the option form in its wire layout: the attribute is 32 bits wide instead of 16,
// and the length follows the value.
int32_t _rpcLnaSetConnectAttrSP(LnaSession* s, uint32_t connection, uint32_t attribute, const LnaValue* value,
                                uint32_t length) {
  return exchange(
      s, lnawire::kProcSetConnectAttr,
      [&](LnaMsgBuf* b) -> int {
        return value != nullptr && LnaPutU32(b, connection) && LnaPutU32(b, attribute) && LnaPutValue(b, value) &&
               LnaPutU32(b, length);
      },
      nothing, none);
}

int32_t _rpcLnaSetCursorNameSP(LnaSession* s, uint32_t statement, const char* cursor) {
  return exchange(
      s, lnawire::kProcSetCursorName,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, statement) && LnaPutString(b, cursor); }, nothing, none);
}

int32_t _rpcLnaSetStmtOptionSP(LnaSession* s, uint32_t statement, uint16_t option, const LnaValue* value) {
  return exchange(
      s, lnawire::kProcSetStmtOption,
      [&](LnaMsgBuf* b) -> int {
        return value != nullptr && LnaPutU32(b, statement) && LnaPutU16(b, option) && LnaPutValue(b, value);
      },
      nothing, none);
}

int32_t _rpcLnaSetStmtAttrSP(LnaSession* s, uint32_t statement, uint32_t attribute, const LnaValue* value,
                             uint32_t length) {
  // Attribute 19 (the row operation array) carries its elements.
  const bool arrayForm = attribute == 19;
  return exchange(
      s, lnawire::kProcSetStmtAttr,
      [&](LnaMsgBuf* b) -> int {
        return value != nullptr && LnaPutU32(b, statement) && LnaPutU32(b, attribute) &&
               (arrayForm ? LnaPutValueArray(b, value) : LnaPutValue(b, value)) && LnaPutU32(b, length);
      },
      nothing, none);
}

int32_t _rpcLnaTransactSP(LnaSession* s, uint32_t connection, uint16_t completionType) {
  return exchange(
      s, lnawire::kProcTransact,
      [&](LnaMsgBuf* b) -> int { return LnaPutU32(b, connection) && LnaPutU16(b, completionType); }, nothing, none);
}

int32_t _rpcLnaColumnsSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                         const char* table, const char* column, ServerColumnDesc** columns, uint16_t* columnCount,
                         uint32_t async) {
  // The order of this array is the order on the wire, and the number passed to catalog must equal
  // its size. The same holds for the other catalog stubs.
  const char* strings[] = {qualifier, owner, table, column};
  return catalog(s, lnawire::kProcColumns, statement, strings, 4, columns, columnCount, async);
}

int32_t _rpcLnaForeignKeysSP(LnaSession* s, uint32_t statement, const char* pkQualifier, const char* pkOwner,
                             const char* pkTable, const char* fkQualifier, const char* fkOwner, const char* fkTable,
                             ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  // The three names of the primary key side go first, then the three of the foreign key side.
  const char* strings[] = {pkQualifier, pkOwner, pkTable, fkQualifier, fkOwner, fkTable};
  return catalog(s, lnawire::kProcForeignKeys, statement, strings, 6, columns, columnCount, async);
}

int32_t _rpcLnaPrimaryKeysSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                             const char* table, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  const char* strings[] = {qualifier, owner, table};
  return catalog(s, lnawire::kProcPrimaryKeys, statement, strings, 3, columns, columnCount, async);
}

int32_t _rpcLnaProcedureColumnsSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                                  const char* procedure, const char* column, ServerColumnDesc** columns,
                                  uint16_t* columnCount, uint32_t async) {
  const char* strings[] = {qualifier, owner, procedure, column};
  return catalog(s, lnawire::kProcProcedureColumns, statement, strings, 4, columns, columnCount, async);
}

int32_t _rpcLnaProceduresSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                            const char* procedure, ServerColumnDesc** columns, uint16_t* columnCount,
                            uint32_t async) {
  const char* strings[] = {qualifier, owner, procedure};
  return catalog(s, lnawire::kProcProcedures, statement, strings, 3, columns, columnCount, async);
}

namespace {
// Lets a run of 16-bit values pass through the untyped argument of catalog's tail. It only points
// at the values, so the array must outlive the exchange.
struct U16s {
  const uint16_t* v;
  int n;
};
// arg must point to a U16s. The values go out one after another without a count in front, so the
// receiver has to know how many to expect.
int putU16s(LnaMsgBuf* b, const void* arg) {
  const auto* u = static_cast<const U16s*>(arg);
  for (int i = 0; i < u->n; ++i)
    if (!LnaPutU16(b, u->v[i])) return 0;
  return 1;
}
// The tail for a single 32-bit value; arg must point to a uint32_t.
int putU32Arg(LnaMsgBuf* b, const void* arg) { return LnaPutU32(b, *static_cast<const uint32_t*>(arg)); }
}  // namespace

int32_t _rpcLnaSpecialColumnsSP(LnaSession* s, uint32_t statement, uint16_t identifierType, const char* qualifier,
                                const char* owner, const char* table, uint16_t scope, uint16_t nullable,
                                ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  // The identifier type goes before the strings, scope and nullable after.
  const uint16_t before[] = {identifierType};
  const uint16_t after[] = {scope, nullable};
  const char* strings[] = {qualifier, owner, table};
  zero(columns), zero(columnCount);
  Columns c;
  const int32_t rc = exchange(
      s, lnawire::kProcSpecialColumns,
      [&](LnaMsgBuf* b) -> int {
        const U16s head{before, 1}, tail{after, 2};
        // Wire order here is statement, identifier type, three strings, scope, nullable and the
        // async flag.
        if (!LnaPutU32(b, statement) || !putU16s(b, &head)) return 0;
        for (const char* t : strings)
          if (!LnaPutString(b, t)) return 0;
        return putU16s(b, &tail) && putAsync(b, async);
      },
      [&](LnaMsgBuf* b) -> int { return c.get(b); }, [&] { c.drop(); });
  c.hand(columns, columnCount);
  return rc;
}

int32_t _rpcLnaStatisticsSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                            const char* table, uint16_t unique, uint16_t accuracy, ServerColumnDesc** columns,
                            uint16_t* columnCount, uint32_t async) {
  const uint16_t after[] = {unique, accuracy};
  const U16s tail{after, 2};
  const char* strings[] = {qualifier, owner, table};
  // unique and accuracy go out as two 16-bit values after the strings. Both locals live until
  // catalog returns, which is as long as the tail needs them.
  return catalog(s, lnawire::kProcStatistics, statement, strings, 3, columns, columnCount, async, putU16s, &tail);
}

int32_t _rpcLnaTablesSP(LnaSession* s, uint32_t statement, const char* qualifier, const char* owner,
                        const char* table, uint32_t tableTypes, ServerColumnDesc** columns, uint16_t* columnCount,
                        uint32_t async) {
  const char* strings[] = {qualifier, owner, table};
  // The table types are one 32-bit value after the strings. The address of the parameter is
  // enough, since catalog finishes with it before returning.
  return catalog(s, lnawire::kProcTables, statement, strings, 3, columns, columnCount, async, putU32Arg,
                 &tableTypes);
}

namespace {
}  // namespace

// Called when the caller is done with a block of rows. It takes the block's memory in every case,
// either to keep for the next fetchReply on this session or to free. block itself must not be
// null.
void LnaKeepRowBlock(LnaSession* s, LnaDataBlock* block) {
  uint8_t* none = nullptr;
  // The swap stands last because it has an effect: only a block that is present and at most 65536
  // bytes may reach the slot. If the slot is already filled, the swap fails and the block is freed
  // below.
  if (s != nullptr && block->bytes != nullptr && MemBlockSize(block->bytes) <= kKeptBuffer &&
      s->spareRows.compare_exchange_strong(none, block->bytes)) {
    // The session owns the bytes now. Without clearing the pointer, the free below would release
    // memory the slot still refers to.
    block->bytes = nullptr;
    block->length = 0;
  }
  LnaDataBlockFree(block);
}

namespace {
// The reply of the fetch procedures: rows fetched and the rows' block (into
// the session's kept block when it has room).
template <typename Put>
int32_t fetchReply(LnaSession* s, uint32_t procedure, const Put& put, uint32_t* rowsFetched, LnaDataBlock* rows) {
  zero(rowsFetched), zero(rows);
  uint32_t n = 0;
  LnaDataBlock got{};
  // Taken out of the slot before the call, so no other fetch on this session can decode into the
  // same memory. This stub must now use it or free it.
  uint8_t* spare = s != nullptr ? s->spareRows.exchange(nullptr) : nullptr;
  const int32_t rc = exchange(
      s, procedure, put,
      [&](LnaMsgBuf* b) -> int {
        uint8_t* into = spare;
        // The decoder takes over the memory, so spare is cleared first; otherwise the free after
        // the exchange would release it a second time. If the row number cannot be read, the block
        // never reaches the decoder and is freed here.
        spare = nullptr;
        if (LnaGetU32(b, &n)) return LnaGetDataBlockInto(b, &got, into);
        MemFree(into);
        return 0;
      },
      [&] { LnaDataBlockFree(&got), n = 0; });
  // Frees the kept block when get never ran, for instance when the request could not be built, the
  // call failed, or the server's error ended at the header.
  MemFree(spare);
  if (rowsFetched != nullptr) *rowsFetched = n;
  // The caller owns the rows from here and can return their memory to the session through
  // LnaKeepRowBlock.
  if (rows != nullptr) *rows = got; else LnaDataBlockFree(&got);
  return rc;
}

// For procedures whose whole reply is one data block. The caller must free the block it receives;
// when reply is null it is freed here.
int32_t blockReply(LnaSession* s, uint32_t procedure, const std::function<int(LnaMsgBuf*)>& put,
                   LnaDataBlock* reply) {
  zero(reply);
  LnaDataBlock got{};
  const int32_t rc = exchange(
      s, procedure, put, [&](LnaMsgBuf* b) -> int { return LnaGetDataBlock(b, &got); }, [&] { LnaDataBlockFree(&got); });
  if (reply != nullptr) *reply = got; else LnaDataBlockFree(&got);
  return rc;
}
}  // namespace

int32_t _rpcLnaExtendedFetchMP(LnaSession* s, uint32_t statement, uint16_t fetchType, uint32_t row, uint8_t flag1,
                               uint8_t flag2, uint16_t bindCount, LnaBindRecord* bindings,
                               LnaBindRecord* bookmarkBinding, uint32_t* rowsFetched, LnaDataBlock* rows) {
  return fetchReply(
      s, lnawire::kProcExtendedFetch,
      [&](LnaMsgBuf* b) -> int {
        if (!(LnaPutU32(b, statement) && LnaPutU16(b, fetchType) && LnaPutU32(b, row) && LnaPutU8(b, flag1) &&
              LnaPutU8(b, flag2) && LnaPutU16(b, bindCount)))
          return 0;
        // With neither kind of binding the request ends at the bind count. If just one is present
        // both arrays are written, so the other keeps its place.
        if (bindings == nullptr && bookmarkBinding == nullptr) return 1;
        return putBindings(b, bindCount, bindings, bookmarkBinding);
      },
      rowsFetched, rows);
}

int32_t _rpcLnaFetchScrollMP(LnaSession* s, uint32_t statement, uint16_t orientation, uint32_t offset,
                             uint8_t flag1, uint8_t flag2, uint16_t bindCount, uint32_t bookmarkKind,
                             LnaDataBlock* bookmark, LnaBindRecord* bindings, LnaBindRecord* bookmarkBinding,
                             uint32_t* rowsFetched, LnaDataBlock* rows) {
  const int32_t rc = fetchReply(
      s, lnawire::kProcFetchScroll,
      [&](LnaMsgBuf* b) -> int {
        if (!(LnaPutU32(b, statement) && LnaPutU16(b, orientation) && LnaPutU32(b, offset) && LnaPutU8(b, flag1) &&
              LnaPutU8(b, flag2) && LnaPutU16(b, bindCount) && LnaPutU32(b, bookmarkKind)))
          return 0;
        // A fetch by bookmark carries the bookmark.
        if ((bookmarkKind == 1 || bookmarkKind == 2) && orientation == 8 && !LnaPutDataBlock(b, bookmark)) return 0;
        if (bindings == nullptr && bookmarkBinding == nullptr) return 1;
        return putBindings(b, bindCount, bindings, bookmarkBinding);
      },
      rowsFetched, rows);
  // The bookmark is released even when the orientation meant it was not sent.
  freeSent(bookmark);
  return rc;
}

int32_t _rpcLnaSetPosMP(LnaSession* s, uint32_t statement, uint16_t row, uint16_t operation, uint16_t lockType,
                        LnaParamList* params, uint16_t bindCount, LnaBindRecord* bindings,
                        LnaBindRecord* bookmarkBinding, uint16_t rowOpCount, const uint16_t* rowOps,
                        LnaDataBlock* rowsSent, LnaDataBlock* reply, uint32_t async) {
  const int32_t rc = blockReply(
      s, lnawire::kProcSetPos,
      [&](LnaMsgBuf* b) -> int {
        // Unlike the fetch requests, the binding arrays are always written here, even when both
        // are null. Without row operations the count is sent as 0 whatever rowOpCount says, so the
        // count and the list after it agree.
        return LnaPutU32(b, statement) && LnaPutU16(b, row) && LnaPutU16(b, operation) && LnaPutU16(b, lockType) &&
               putAsync(b, async) && putList(b, params) && LnaPutU16(b, bindCount) &&
               putBindings(b, bindCount, bindings, bookmarkBinding) &&
               LnaPutU16(b, rowOps != nullptr ? rowOpCount : 0) &&
               LnaPutU16List(b, rowOps, rowOps != nullptr ? rowOpCount : 0) && LnaPutDataBlock(b, rowsSent);
      },
      reply);
  // The sent rows belong to this stub, so they are released after the exchange on success and
  // failure alike; reply is a separate block.
  freeSent(rowsSent);
  return rc;
}

int32_t _rpcLnaBulkOperationsMP(LnaSession* s, uint32_t statement, uint16_t operation, LnaParamList* params,
                                uint16_t bindCount, LnaBindRecord* bindings, LnaBindRecord* bookmarkBinding,
                                LnaDataBlock* rowsSent, LnaDataBlock* reply, uint32_t async) {
  const bool present = bindings != nullptr || bookmarkBinding != nullptr;
  const int32_t rc = blockReply(
      s, lnawire::kProcBulkOperations,
      [&](LnaMsgBuf* b) -> int {
        return LnaPutU32(b, statement) && LnaPutU16(b, operation) && putAsync(b, async) && putList(b, params) &&
               LnaPutU16(b, bindCount) && putBindings(b, bindCount, bindings, bookmarkBinding) &&
               LnaPutDataBlock(b, rowsSent) && (!present || putBindings(b, bindCount, bindings, bookmarkBinding)) &&
               LnaPutDataBlock(b, rowsSent);
      },
      reply);
  freeSent(rowsSent);
  return rc;
}
