// Environment and connection attributes and options: what the driver keeps
// itself, what goes to the server, and what waits in the deferred list
// until the connect.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcdrv/stmtexec.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <algorithm>
#include <utility>
#include <climits>
#include <cstring>

namespace {

// Negative, like the other special length values, so the text helpers below take any negative
// length to mean a terminated text.
constexpr int32_t kNts = SQL_NTS;

// Cuts the pointer to what the %lx of the trace formats expects; the result is for printing, not
// for turning back into a pointer.
unsigned long handleBits(const void* handle) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)); }

// Attribute 4 is left out here and accepted by isStandardNumberAttr, while 109 (the catalog) is a
// text and 106 and 107 get kind 0. ConnAttrKind tests those before it comes to this list, so an
// attribute added here must not be one of them.
bool isNumberAttr(int32_t a) {
  return (a >= 0 && a <= 3) || (a >= 5 && a <= 14) || a == 101 || a == 102 || a == 103 || a == 108 || a == 110 ||
         a == 111 || a == 112 || a == SQL_ATTR_CONNECTION_TIMEOUT || (a >= 1202 && a <= 1204) || a == 1209 ||
         a == 10001 || a == 10014;
}

// The other standard connection attributes whose value is a number: the
// statement ones given to the connection, tracing, and ODBC 3.5/3.8's
// 113 to 117.
bool isStandardNumberAttr(int32_t a) {
  return a == -2 || a == -1 || a == SQL_ATTR_ASYNC_ENABLE || a == SQL_ATTR_TRACE || (a >= 113 && a <= 117);
}

// The range covers what setLocal can store. It is also asked about statement attributes: in an
// ODBC 2 environment stmtSet does not store a number in this range and SQLGetStmtAttr asks the
// server for it, so both sides have to use the same test.
bool isLocal(int32_t a) { return a >= 101 && a <= 112; }

// Numbers travel as 32-bit values: a value outside that range is refused
// (the quiet-mode window is a handle and is kept whole).
bool fitsInt32(int32_t attribute, uintptr_t value) {
  // The other attributes end up in 32-bit fields or requests; this one is stored in full by
  // setLocal.
  if (attribute == SQL_ATTR_QUIET_MODE) return true;
  const auto v = static_cast<int64_t>(value);
  // Both readings of a 32-bit number pass: -1 widened to 64 bits passes as signed, and 0xFFFFFFFF
  // passes because its upper half is zero. 0x100000000 fails both tests.
  return (v >= INT32_MIN && v <= INT32_MAX) || (value >> 32) == 0;
}

// Ranks error above warning above success. A plain maximum would not do: SQL_ERROR is -1 and
// SQL_SUCCESS_WITH_INFO is 1, so the larger number would hide the error. Any other code counts as
// success here.
int32_t worst(int32_t a, int32_t b) {
  if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
  return a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Keeps the catalog name for SQLGetConnectAttr. A null text gives an empty name, a negative length
// means the text is terminated, and a name longer than the field is cut so that the terminator
// still fits.
void copyCatalog(ConnServerState* s, const char* text, int32_t length) {
  size_t n = text == nullptr ? 0 : length == kNts || length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  n = std::min<size_t>(n, sizeof s->currentCatalog - 1);
  if (n > 0) std::memcpy(s->currentCatalog, text, n);
  s->currentCatalog[n] = '\0';
}

// Adds one option to the list that ApplyDeferredOptions replays. Nothing looks for an earlier
// entry of the same attribute: setting one twice keeps both, and the replay goes through them by
// index.
int32_t defer(ConnRecord* conn, uint16_t attribute, uint16_t kind, uintptr_t value, int32_t length) {
  ConnServerState* s = conn->server;
  if (s->deferred == nullptr) s->deferred = RecArrayCreate(4, sizeof(DeferredOption), 0, 0);
  // The zero fill also terminates the text, since at most sizeof d.text - 1 bytes are copied into
  // it below.
  DeferredOption d{};
  d.attribute = attribute;
  d.kind = kind;
  // Kind 1 is a text. It is copied because the application's buffer need not outlive the call,
  // whereas the replay happens at the connect. The length is not kept, so the copy has to be
  // terminated.
  if (kind == 1) {
    const char* text = reinterpret_cast<const char*>(value);
    size_t n = text == nullptr ? 0 : length == kNts || length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    n = std::min<size_t>(n, sizeof d.text - 1);
    if (n > 0) std::memcpy(d.text, text, n);
  } else {
    d.number = value;
  }
  // A list that could not be created and an entry that could not be added end the same way, with a
  // memory error on the connection.
  if (s->deferred == nullptr || RecArrayAppend(s->deferred, &d) != kRecOk) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Sent when connected, else kept for the connect. optionForm: the ODBC 2
// call.
int32_t setServer(ConnRecord* conn, int32_t attribute, uintptr_t value, int32_t length, bool optionForm) {
  // With SQL_IS_INTEGER as the length, an option number the driver does not know becomes a 32-bit
  // number (kind 4) instead of being refused or read as an address.
  const uint16_t kind = optionForm ? (attribute == SQL_CURRENT_QUALIFIER ? 1 : ConnAttrKind(attribute, SQL_IS_INTEGER))
                                   : ConnAttrKind(attribute, length);
  if (kind == kConnAttrRefused || kind == kConnAttrNotCapable) {
    PostConnDiag(conn, kind == kConnAttrRefused ? kMsgBadOption : kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  int32_t rc = SQL_SUCCESS;
  if (attribute == SQL_ATTR_ASYNC_ENABLE) {
    // Asynchronous execution is chosen per statement.
    if (optionForm) {
      PostConnDiag(conn, kMsgNotCapable, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    // The attribute form goes on with a warning instead of failing, and SQLGetConnectAttr reports
    // 0 for this attribute.
    PostConnDiag(conn, kMsgValueChanged, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    rc = SQL_SUCCESS_WITH_INFO;
  }
  if (kind == 0) return rc;  // the translation attributes stay here
  // The option form leaves the login timeout to setLocal, which its caller runs next. This is also
  // the way a deferred login timeout takes, because the replay uses the option form.
  if (optionForm && attribute == SQL_LOGIN_TIMEOUT) return rc;
  ConnServerState* s = conn->server;
  // The state of the request layer, not that of the connection record, decides between sending and
  // deferring.
  if (LnaIsConnected(s->protocol)) {
    const void* v = reinterpret_cast<const void*>(value);
    const int32_t sent = optionForm ? LnaSetConnectOptionSP(s->protocol, static_cast<uint16_t>(attribute), v, kind)
                                    : LnaSetConnectAttrSP(s->protocol, static_cast<uint32_t>(attribute), v, kind,
                                                          kind == 1 ? length : 4);
    return worst(rc, MapConnResult(conn, sent));
  }
  // The deferred list holds attribute numbers in 16 bits. One outside 0 to 65535, such as the
  // cursor attributes -1 and -2, is not kept for the connect.
  if (attribute < 0 || attribute > 0xFFFF) return rc;
  return worst(rc, defer(conn, static_cast<uint16_t>(attribute), kind, value, length));
}

// The driver's own copy, which the reading calls answer from. The callers come here after
// setServer has accepted the value, so a refused value does not replace the stored one.
int32_t setLocal(ConnRecord* conn, int32_t attribute, uintptr_t value, int32_t length) {
  ConnServerState* s = conn->server;
  // Means nothing for the two texts and would cut the quiet-mode handle; those three cases use
  // value itself.
  const auto n = static_cast<uint32_t>(value);
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: s->accessMode = n; return SQL_SUCCESS;
    case SQL_ATTR_AUTOCOMMIT: s->autocommit = n; return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT: s->loginTimeout = n; return SQL_SUCCESS;
    case SQL_ATTR_TRANSLATE_OPTION: s->translateOption = n; return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION: s->txnIsolation = n; return SQL_SUCCESS;
    case SQL_ATTR_ODBC_CURSORS: s->odbcCursors = n; return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE: s->quietMode = value; return SQL_SUCCESS;
    case SQL_ATTR_PACKET_SIZE: s->packetSize = n; return SQL_SUCCESS;
    // The one case here that can fail, and its result is passed on. Attribute 106 has kind 0, so
    // setServer has neither sent nor deferred it.
    case SQL_ATTR_TRANSLATE_LIB: return LoadTranslationLibrary(conn, reinterpret_cast<const char*>(value));
    case SQL_ATTR_CURRENT_CATALOG: copyCatalog(s, reinterpret_cast<const char*>(value), length); return SQL_SUCCESS;
    default: return SQL_SUCCESS;  // 104, 105: tracing is the manager's
  }
}

// Writes a text as the attribute calls do: at most size - 1 characters;
// the length is the smaller of the text's and the buffer's.
void putText(const char* text, void* value, int32_t size, SQLINTEGER* length) {
  const auto n = static_cast<int32_t>(std::strlen(text));
  if (value != nullptr && size > 0) {
    const int32_t placed = std::min(n, size - 1);
    std::memcpy(value, text, static_cast<size_t>(placed));
    static_cast<char*>(value)[placed] = '\0';
  }
  if (length != nullptr) *length = size > 0 ? std::min(n, size) : n;
}

// An entry point's exit: its trace line and its result.
struct Exit {
  TraceChannel* trace;
  const char* name;
  SQLRETURN operator()(int32_t rc) const {
    TraceReturn(trace, name, rc);
    return static_cast<SQLRETURN>(rc);
  }
};

// A connection without an environment record counts as ODBC 3.
int32_t envVersion(const ConnRecord* conn) { return conn->env != nullptr ? conn->env->odbcVersion : 3; }

// --- statements ---------------------------------------------------------------

// The statement's 13 option fields are laid out as the connection's
// defaults are; an option number's place in that block.
constexpr int8_t kOptionSlot[13] = {0, 1, 4, 2, 3, 5, 9, 6, 8, 7, 11, 10, 12};

// The option must be 0 to 12, since nothing is checked here; the callers test the range first. It
// relies on the 13 fields lying next to each other, which the static_assert in stmt.h checks by
// distance.
uint32_t* optionField(StmtRecord* st, int32_t option) { return &st->queryTimeout + kOptionSlot[option]; }

// The list holds pointers, so the element is read into p and then checked by StmtFromHandle. Null
// covers a missing list, a failed read and a pointer that is no statement; the callers skip such
// an entry.
StmtRecord* statementAt(ConnRecord* conn, uint32_t i) {
  void* p = nullptr;
  if (conn->statements == nullptr || RecArrayGetAt(conn->statements, &p, i) != kRecOk) return nullptr;
  return StmtFromHandle(p);
}

// Needs asynchronous mode on as well as an operation under way. While this holds, attributes of
// the statement can be neither set nor read, and StmtAsyncBusy blocks the connection's calls too.
bool running(const StmtRecord* st) { return StmtIsAsync(st) && (st->pendingFlag != 0 || st->asyncInProgress != 0); }

// Returns the error code so that a caller can post and leave in one statement.
int32_t stmtError(StmtRecord* st, int32_t message) {
  PostStmtDiag(st, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// The gaps matter: 18 and 22 are the parameter bind type and the parameter set size, which are
// numbers and must pass the 32-bit check. The attributes listed are application addresses, which
// use the full 64 bits.
bool isPointerAttr(int32_t a) { return a == 16 || a == 17 || (a >= 19 && a <= 21) || (a >= 23 && a <= 26); }

// What the server keeps of a statement attribute (attribute or option
// form); *value may be changed (asynchronous execution the connection does
// not allow).
int32_t stmtSetServer(StmtRecord* st, int32_t attribute, uintptr_t* value, bool optionForm) {
  // Changed through the pointer so that stmtSet can compare it with what was asked and post the
  // warning about a changed value.
  if (attribute == SQL_ATTR_ASYNC_ENABLE && !AsyncEnableIsOn(st->conn)) *value = 0;
  if (optionForm) {
    if (attribute == SQL_ASYNC_ENABLE) return stmtError(st, kMsgNotCapable);
    return MapServerResult(st, LnaSetStmtOptionSP(st->protocol, static_cast<uint16_t>(attribute),
                                                  reinterpret_cast<const void*>(*value), 4));
  }
  // Addresses and descriptor handles mean something in this process alone, so they go straight on
  // to the local store.
  if (isPointerAttr(attribute) || attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC) return SQL_SUCCESS;
  // The automatic parameter descriptor can only be on and, in the next line, identifier arguments
  // can only be off. These match the fixed answers 1 and 0 that the reading calls give.
  if (attribute == SQL_ATTR_ENABLE_AUTO_IPD && *value != 1) return stmtError(st, kMsgBadAttrValue);
  if (attribute == SQL_ATTR_METADATA_ID && *value != 0) return stmtError(st, kMsgBadAttrValue);
  const int16_t kind = attribute == 19 || attribute == 20 || attribute == 24 || attribute == 25 ? 5 : 4;
  return MapServerResult(st, LnaSetStmtAttrSP(st->protocol, static_cast<uint32_t>(attribute),
                                              reinterpret_cast<const void*>(*value), kind, 4));
}

// The four attributes of a cursor that move together: a statement's own,
// or the connection's defaults for statements allocated later.
struct CursorShape {
  int32_t& sensitivity;
  int32_t& scrollable;
  uint32_t& concurrency;
  uint32_t& cursorType;
};

CursorShape stmtCursor(StmtRecord* st) {
  return {st->cursorSensitivity, st->cursorScrollable, st->concurrency, st->cursorType};
}

// Two of the four lie among the separate fields and two inside the stmtDefaults block, at the
// slots 6 and 9 that kOptionSlot gives for concurrency and cursor type.
CursorShape defaultCursor(ConnServerState* s) {
  return {s->cursorSensitivity, s->cursorScrollable, s->stmtDefaults[kOptionSlot[SQL_ATTR_CONCURRENCY]],
          s->stmtDefaults[kOptionSlot[SQL_ATTR_CURSOR_TYPE]]};
}

// False when the attribute is none of the four.
bool setCursorShape(const CursorShape& c, int32_t attribute, uint32_t n) {
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
      c.sensitivity = static_cast<int32_t>(n);
      // The two values derived here depend on scrollable: when it is set they become
      // SQL_CONCUR_VALUES and SQL_CURSOR_STATIC, otherwise both become 0.
      if (n == SQL_UNSPECIFIED) {
        c.concurrency = c.scrollable ? SQL_CONCUR_VALUES : 0;
        c.cursorType = c.scrollable ? SQL_CURSOR_STATIC : 0;
      } else if (n == SQL_INSENSITIVE) {
        c.concurrency = SQL_CONCUR_READ_ONLY;
        c.cursorType = SQL_CURSOR_STATIC;
      } else if (n == SQL_SENSITIVE) {
        c.concurrency = SQL_CONCUR_VALUES;
        c.cursorType = c.scrollable ? SQL_CURSOR_STATIC : 0;
      }
      return true;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      c.scrollable = static_cast<int32_t>(n);
      // Any nonzero value picks a dynamic cursor; sensitivity and concurrency stay as they are.
      c.cursorType = n == 0 ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_DYNAMIC;
      return true;
    case SQL_ATTR_CURSOR_TYPE:
      c.cursorType = n;
      if (n == SQL_CURSOR_FORWARD_ONLY) {
        c.scrollable = 0;
      } else if (n == SQL_CURSOR_KEYSET_DRIVEN || n == SQL_CURSOR_DYNAMIC) {
        c.scrollable = 1;
        // A read-only cursor keeps the sensitivity it had; the other concurrencies make it
        // sensitive.
        if (c.concurrency != SQL_CONCUR_READ_ONLY) c.sensitivity = SQL_SENSITIVE;
      } else if (n == SQL_CURSOR_STATIC) {
        c.scrollable = 1;
        // A static cursor follows its concurrency: with SQL_CONCUR_READ_ONLY it becomes scrollable
        // and insensitive, with SQL_CONCUR_VALUES scrollable and sensitive. The
        // SQL_ATTR_CONCURRENCY case applies the same rule, so setting these two in either order
        // ends with the same sensitivity.
        c.sensitivity = c.concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE;
      }
      return true;
    case SQL_ATTR_CONCURRENCY:
      c.concurrency = n;
      c.sensitivity = n == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE;
      return true;
    // Tells the caller to store the value itself.
    default:
      return false;
  }
}

// The statement's own store of an attribute.
int32_t stmtSetLocal(StmtRecord* st, int32_t attribute, uintptr_t value, int32_t length) {
  const auto n = static_cast<uint32_t>(value);
  void* p = reinterpret_cast<void*>(value);
  // Has to come before the switch: cursor type and concurrency also lie in the range 0 to 12, and
  // the default case would store them without adjusting the other cursor fields.
  if (setCursorShape(stmtCursor(st), attribute, n)) return SQL_SUCCESS;
  switch (attribute) {
    case SQL_ATTR_ENABLE_AUTO_IPD:
      // The option form does not pass the check in stmtSetServer, so zero is refused here as well.
      if (n == 0) return stmtError(st, kMsgBadAttrValue);
      return SQL_SUCCESS;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      st->fetchBookmarkPtr = p;
      // Without a positive length the buffer is taken to hold one 4-byte bookmark per row: a row
      // array size of 10 gives 40, and 0 or 1 gives 4. SQLSetStmtOption passes a negative length
      // and so gets this default.
      st->fetchBookmarkLength = length > 0 ? length : st->rowArraySize < 2 ? 4 : 4 * int64_t(st->rowArraySize);
      // The bookmark is read at the time of this call, so with bookmarks in use four readable
      // bytes must already stand at the address.
      if (st->useBookmarks != 0 && p != nullptr) std::memcpy(&st->bookmarkValue, p, sizeof st->bookmarkValue);
      return SQL_SUCCESS;
    // The conditional selects the field that is written, not a value: with an explicit descriptor
    // the statement's own field keeps its old content. stmtGetLocal chooses the same way. The row
    // offset, row operation and row bind type cases below follow this pattern.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      (st->explicitApd != nullptr ? st->explicitApd->bindOffsetPtr : st->paramBindOffsetPtr) = static_cast<int64_t*>(p);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      // Row-wise sets run one after the other (see RunParamSets).
      st->paramBindType = static_cast<uint32_t>(n);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      // The parameter sets read the statement's copy.
      st->paramOperationPtr = static_cast<uint16_t*>(p);
      // Unlike the offset above, this address is kept in both places, and a read takes the
      // descriptor's when there is one.
      if (st->explicitApd != nullptr) st->explicitApd->arrayStatusPtr = st->paramOperationPtr;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: st->paramStatusPtr = static_cast<uint16_t*>(p); return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: st->paramsProcessedPtr = p; return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      (st->explicitArd != nullptr ? st->explicitArd->bindOffsetPtr : st->rowBindOffsetPtr) = static_cast<int64_t*>(p);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
      (st->explicitArd != nullptr ? st->explicitArd->arrayStatusPtr : st->rowOperationPtr) = static_cast<uint16_t*>(p);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      (st->explicitArd != nullptr ? st->explicitArd->bindType : st->rowBindType) = n;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR: st->rowStatusPtr = static_cast<uint16_t*>(p); return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR: st->rowsFetchedPtr = p; return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
    // Both sizes share one rule: zero becomes 1 with a warning, so that at least one row or set is
    // worked on.
    case SQL_ATTR_ROW_ARRAY_SIZE: {
      int32_t rc = SQL_SUCCESS;
      uint32_t size = n;
      if (size == 0) {
        size = 1;
        PostStmtDiag(st, kMsgValueChanged, 0, nullptr, SQL_SUCCESS_WITH_INFO);
        rc = SQL_SUCCESS_WITH_INFO;
      }
      (attribute == SQL_ATTR_PARAMSET_SIZE ? st->paramsetSize : st->rowArraySize) = size;
      // The explicit descriptor in use holds the size too.
      if (DescRecord* d = attribute == SQL_ATTR_PARAMSET_SIZE ? st->explicitApd : st->explicitArd) d->arraySize = size;
      return rc;
    }
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
      // The descriptor also lists the statement, to hand it back its
      // implicit one when it is freed.
      return StmtSetAppDescriptor(st, attribute, p);
    case SQL_ATTR_METADATA_ID:
      // Like the automatic descriptor above, this repeats a refusal for calls in the option form,
      // which stmtSetServer does not check.
      if (n == 1) return stmtError(st, kMsgBadAttrValue);
      return SQL_SUCCESS;
    default:
      // Reached by the plain options of the block, such as the query timeout or the maximum of
      // rows. Numbers outside 0 to 12 that have no case above succeed without being stored.
      if (attribute >= 0 && attribute <= 12) *optionField(st, attribute) = n;
      return SQL_SUCCESS;
  }
}

// Attributes whose value the server may replace with its own (read back
// by the request layer).
bool substitutable(int32_t attribute, bool optionForm) {
  return attribute == SQL_ATTR_ROW_BIND_TYPE || attribute == SQL_ATTR_CURSOR_TYPE ||
         attribute == SQL_ATTR_CONCURRENCY || attribute == SQL_ROWSET_SIZE ||
         (!optionForm && attribute == SQL_ATTR_ROW_ARRAY_SIZE);
}

// The server fetches and takes parameter sets by the descriptors in use:
// their array size and bind type follow a change of descriptor.
int32_t sendShape(StmtRecord* st, int32_t descriptor) {
  if (st->protocol == nullptr) return SQL_SUCCESS;
  std::pair<uint32_t, uint64_t> shape[2];
  if (descriptor == SQL_ATTR_APP_ROW_DESC) {
    const RowBindView v = StmtRowBindings(st);
    shape[0] = {SQL_ATTR_ROW_ARRAY_SIZE, v.arraySize};
    shape[1] = {SQL_ATTR_ROW_BIND_TYPE, v.bindType};
  } else {
    const ParamSetView v = StmtParamSets(st);
    shape[0] = {SQL_ATTR_PARAMSET_SIZE, v.sets};
    shape[1] = {SQL_ATTR_PARAM_BIND_TYPE, v.bindType};
  }
  int32_t rc = SQL_SUCCESS;
  for (const auto& [attribute, size] : shape) {
    // The values travel as 32-bit numbers carried in the pointer argument, as in stmtSetServer.
    const auto sent = static_cast<uint32_t>(size);
    const int32_t one = MapServerResult(st, LnaSetStmtAttrSP(st->protocol, attribute,
                                                             reinterpret_cast<const void*>(uintptr_t{sent}), 4, 4));
    // Stops at the first refusal. If the size was accepted and the bind type refused, the server
    // keeps the new size and the descriptor stays set on the statement.
    if (one == SQL_ERROR) return SQL_ERROR;
    rc = worst(rc, one);
  }
  return rc;
}

// The body of SQLSetStmtAttr (optionForm: SQLSetStmtOption).
int32_t stmtSet(StmtRecord* st, int32_t attribute, uintptr_t value, int32_t length, bool optionForm) {
  if (running(st)) return stmtError(st, kMsgPending);
  if (attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CONCURRENCY || attribute == SQL_ATTR_SIMULATE_CURSOR ||
      attribute == SQL_ATTR_USE_BOOKMARKS) {
    // These four shape the cursor and can be set while the statement has no plan and no result.
    // With a cursor open (state 4 and up) the sequence message is posted; a prepared or executed
    // statement (2 or 3) gets the other one. The larger bound must be tested first, since state 4
    // also satisfies the second test.
    if (st->state >= kStmtCursorOpen) return stmtError(st, kMsgSequence);
    if (st->state >= kStmtPrepared) return stmtError(st, kMsgInvalidNow);
  }
  // Both describe the current row and can be read but not set.
  if (attribute == SQL_GET_BOOKMARK || attribute == SQL_ATTR_ROW_NUMBER) return stmtError(st, kMsgNotCapable);
  // Addresses and descriptor handles are exempt, as a 64-bit pointer would fail the 32-bit test.
  if (!isPointerAttr(attribute) && attribute != SQL_ATTR_APP_ROW_DESC && attribute != SQL_ATTR_APP_PARAM_DESC &&
      !fitsInt32(attribute, value)) {
    return stmtError(st, kMsgRange);
  }
  // Kept because value can change twice below: when asynchronous execution is switched off and
  // when the server settles on another value.
  const uintptr_t asked = value;
  int32_t rc = stmtSetServer(st, attribute, &value, optionForm);
  if (rc == SQL_ERROR) return SQL_ERROR;
  // A warning on such an attribute can mean that the server chose another value. Reading it back
  // lets the statement store what is really in force, and the comparison below then reports the
  // change.
  if (rc == SQL_SUCCESS_WITH_INFO && substitutable(attribute, optionForm) && st->protocol != nullptr)
    value = LnaStmtSettledValue(st->protocol);
  if (value != asked) {
    PostStmtDiag(st, kMsgValueChanged, 0, nullptr, SQL_SUCCESS_WITH_INFO);
    rc = SQL_SUCCESS_WITH_INFO;
  }
  // The store follows every call: the option form too, so that either
  // reading call sees what was set last.
  if (!(envVersion(st->conn) == SQL_OV_ODBC2 && isLocal(attribute)))
    rc = worst(rc, stmtSetLocal(st, attribute, value, length));
  if ((attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC) && rc != SQL_ERROR)
    rc = worst(rc, sendShape(st, attribute));
  return rc;
}

// Moves the statement's records to the connection, ranked as warnings.
void moveRecords(StmtRecord* st, ConnRecord* conn) {
  if (st->diagnostics == nullptr) return;
  // The count is read again on each pass, and an entry that cannot be read is skipped so that the
  // others still move. The SQLSTATE is passed explicitly only for a record without a message
  // number.
  for (uint32_t i = 0; i < RecArrayCount(st->diagnostics); ++i) {
    DiagRecord r{};
    if (RecArrayGetAt(st->diagnostics, &r, i) != kRecOk) continue;
    if (AddDiagRecord(&conn->diagnostics, r.message, r.message == 0 ? r.state : nullptr, r.native, r.text, &r,
                      envVersion(conn), 1) != 0)
      conn->diagnosticStoreFailed = 1;
  }
  // Clearing the source makes this a move; otherwise the same records would show on both handles.
  ClearDiagnostics(nullptr, nullptr, st, nullptr);
}

}  // namespace

// Gate for the connection's attribute calls: 1 as soon as one statement has an asynchronous
// operation under way, 0 for a connection without statements.
int32_t StmtAsyncBusy(ConnRecord* conn) {
  if (conn->statements == nullptr) return 0;
  for (uint32_t i = 0; i < RecArrayCount(conn->statements); ++i) {
    const StmtRecord* st = statementAt(conn, i);
    if (st != nullptr && running(st)) return 1;
  }
  return 0;
}

// Gives a statement attribute set on the connection to the existing statements and then to the
// defaults for new ones. On the first error it returns: statements already handled keep the new
// value, the rest and the defaults keep the old one.
int32_t StmtAttrToStatements(ConnRecord* conn, int32_t attribute, uintptr_t value, int32_t length, bool optionForm) {
  // Statement attributes that can be set through the connection lie between -2 and 14. The others,
  // such as 101 and up, pass through untouched and are left to setServer.
  if (attribute < -2 || attribute >= 15) return SQL_SUCCESS;
  int32_t rc = SQL_SUCCESS;
  for (uint32_t i = 0; conn->statements != nullptr && i < RecArrayCount(conn->statements); ++i) {
    StmtRecord* st = statementAt(conn, i);
    if (st == nullptr) continue;
    // stmtSet does not clear records itself. Without this, records of an earlier call on the
    // statement would be moved to the connection if this one fails.
    ClearDiagnostics(nullptr, nullptr, st, nullptr);
    const int32_t one = stmtSet(st, attribute, value, length, optionForm);
    if (one == SQL_ERROR) {
      moveRecords(st, conn);
      return SQL_ERROR;
    }
    rc = worst(rc, one);
  }
  // Statements allocated later take the cursor's shape as the existing ones
  // did, -1 and -2 included.
  if (!setCursorShape(defaultCursor(conn->server), attribute, static_cast<uint32_t>(value)) && attribute >= 0 &&
      attribute <= 12)
    conn->server->stmtDefaults[kOptionSlot[attribute]] = static_cast<uint32_t>(value);
  return rc;
}

// The result is the type code sent with the value: 1 for a text, 4 for a 32-bit number, 5 for a
// 16-bit one, and 0 for what stays in the driver. The two other results make setServer refuse.
// Known attributes are decided by number, and the length counts only for unknown ones.
uint16_t ConnAttrKind(int32_t attribute, int32_t length) {
  if (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION) return 0;
  if (attribute == SQL_ATTR_CURRENT_CATALOG) return 1;
  if (attribute == SQL_ATTR_TRACEFILE) return 1;
  if (isNumberAttr(attribute) || isStandardNumberAttr(attribute)) return 4;
  // Objects of this process (a transaction to enlist in): nothing the
  // server could use.
  if (attribute == SQL_ATTR_ENLIST_IN_DTC || attribute == SQL_ATTR_ENLIST_IN_XA) return kConnAttrNotCapable;
  // An attribute the driver does not know: the value is read as an address
  // only when the string length says it is one; a positive length is no
  // proof (the manager replays numbers with the length 4).
  if (length == SQL_NTS || length == SQL_IS_POINTER) return 1;
  if (length == SQL_IS_SMALLINT || length == SQL_IS_USMALLINT) return 5;
  if (length == SQL_IS_INTEGER || length == SQL_IS_UINTEGER || length == 0) return 4;
  return kConnAttrRefused;
}

// Drops the list without applying it. The pointer is cleared so that a second call does nothing
// and a later defer starts a new list.
void DeferredOptionsFree(ConnRecord* conn) {
  if (conn->server == nullptr || conn->server->deferred == nullptr) return;
  RecArrayDestroy(conn->server->deferred);
  conn->server->deferred = nullptr;
}

// Returns 0 when each option went through cleanly and 1 when at least one gave a warning or an
// error. A failing option does not stop the ones after it. The list is detached first, so this
// function has to destroy it at the end.
int32_t ApplyDeferredOptions(ConnRecord* conn) {
  RecArray* list = conn->server->deferred;
  if (list == nullptr) return 0;
  conn->server->deferred = nullptr;  // applying them sends, never defers again
  int32_t result = 0;
  for (uint32_t i = 0; i < RecArrayCount(list); ++i) {
    DeferredOption d{};
    if (RecArrayGetAt(list, &d, i) != kRecOk) continue;
    // A text is handed on as the address of the local copy d, which lives until the call below
    // returns. Going through ConnSetOptionBody, it is measured by its terminator.
    const uintptr_t value = d.kind == 1 ? reinterpret_cast<uintptr_t>(d.text) : static_cast<uintptr_t>(d.number);
    if (ConnSetOptionBody(conn, d.attribute, value) != 0) result = 1;
  }
  RecArrayDestroy(list);
  return result;
}

// Shared by SQLSetConnectOption and the replay at the connect. It does not clear the connection's
// diagnostics, so the records of several replayed options gather on the connection.
int32_t ConnSetOptionBody(ConnRecord* conn, uint16_t option, uintptr_t value) {
  if (StmtAsyncBusy(conn)) {
    PostConnDiag(conn, kMsgPending, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The two texts are excluded by number because their value is an address; fitsInt32 itself lets
  // the quiet-mode window through.
  if (option != SQL_CURRENT_QUALIFIER && option != SQL_TRANSLATE_DLL && !fitsInt32(option, value)) {
    PostConnDiag(conn, kMsgRange, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  int32_t rc = setServer(conn, option, value, kNts, true);
  if (rc == SQL_ERROR) return SQL_ERROR;
  // Runs in the replay too, which stores the same value a second time.
  if (isLocal(option)) rc = worst(rc, setLocal(conn, option, value, kNts));
  return rc;
}

extern "C" {

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  QL_ODBC_TRY
  EnvRecord* env = EnvFromHandle(handle);
  if (env == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(env, nullptr, nullptr, nullptr);
  if (attribute != SQL_ATTR_ODBC_VERSION) {
    PostEnvDiag(env, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // The version is carried in the pointer itself, not behind it. It is compared at full width
  // before being cut to 32 bits, so a larger number cannot pass as 2 or 3.
  const auto version = reinterpret_cast<intptr_t>(value);
  if (version != SQL_OV_ODBC2 && version != SQL_OV_ODBC3) return SQL_ERROR;
  env->odbcVersion = static_cast<int32_t>(version);
  return SQL_SUCCESS;
  QL_ODBC_CATCH(SQL_HANDLE_ENV, handle)
}

// The length is set to 0 ahead of the handle check, so an application that ignores an invalid
// handle still reads a defined length.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                SQLINTEGER* stringLength) {
  QL_ODBC_TRY
  if (stringLength != nullptr) *stringLength = 0;
  EnvRecord* env = EnvFromHandle(handle);
  if (env == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostics(env, nullptr, nullptr, nullptr);
  if (attribute != SQL_ATTR_ODBC_VERSION) {
    PostEnvDiag(env, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  if (value != nullptr) *static_cast<SQLINTEGER*>(value) = env->odbcVersion;
  if (stringLength != nullptr) *stringLength = std::min<SQLINTEGER>(bufferLength, 4);
  return SQL_SUCCESS;
  QL_ODBC_CATCH(SQL_HANDLE_ENV, handle)
}

// Three steps in order: the existing statements and their defaults, the server or the deferred
// list, and the driver's own copy. An error in one ends the call before the next, so a value the
// server refuses is not reported by SQLGetConnectAttr.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server->trace;
  TraceEnter(trace, "SQLSetConnectAttr(0x%08lx, %d, %lu, %d)", handleBits(handle), static_cast<int>(attribute),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)), static_cast<int>(length));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  const Exit done{trace, "SQLSetConnectAttr"};
  if (StmtAsyncBusy(conn)) {
    PostConnDiag(conn, kMsgPending, 0, nullptr, SQL_ERROR);
    return done(SQL_ERROR);
  }
  const auto v = reinterpret_cast<uintptr_t>(value);
  // Asked before the statements are touched, so that a number too large changes nothing. Texts are
  // left out, as their value is an address.
  if (ConnAttrKind(attribute, length) == 4 && !fitsInt32(attribute, v)) {
    PostConnDiag(conn, kMsgRange, 0, nullptr, SQL_ERROR);
    return done(SQL_ERROR);
  }
  int32_t rc = StmtAttrToStatements(conn, attribute, v, length, false);
  if (rc == SQL_ERROR) return done(SQL_ERROR);
  rc = worst(rc, setServer(conn, attribute, v, length, false));
  if (rc == SQL_ERROR) return done(SQL_ERROR);
  if (isLocal(attribute)) rc = worst(rc, setLocal(conn, attribute, v, length));
  if (attribute == SQL_ATTR_CONNECTION_TIMEOUT) {
    // Also the bound of every wait for a reply on the connection.
    conn->server->connectionTimeout = static_cast<uint32_t>(v);
    // Handed to the request layer in addition to the attribute itself, which setServer has sent or
    // deferred, so the bound also holds before the connect.
    LnaSetReplyTimeout(conn->server->protocol, static_cast<uint32_t>(v));
  }
  return done(rc);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

// Answers from the driver's own copies without a request to the server, so it works before the
// connect as well. Numbers are written as 32 bits; texts and the quiet-mode window leave the
// switch early because they have other sizes.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server->trace;
  TraceEnter(trace, "SQLGetConnectAttr(0x%08lx, %d, 0x%08lx, %u, %d)", handleBits(handle), static_cast<int>(attribute),
             handleBits(value), static_cast<unsigned>(bufferLength), stringLength != nullptr ? *stringLength : 0);
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  const Exit done{trace, "SQLGetConnectAttr"};
  if (StmtAsyncBusy(conn)) {
    PostConnDiag(conn, kMsgPending, 0, nullptr, SQL_ERROR);
    return done(SQL_ERROR);
  }
  // Without a buffer the call succeeds at once, without checking the attribute and without setting
  // the length.
  if (value == nullptr) return done(SQL_SUCCESS);
  if (envVersion(conn) == SQL_OV_ODBC2 && attribute >= 0 && attribute <= 12) return done(SQL_SUCCESS);
  const ConnServerState* s = conn->server;
  uint32_t number = 0;
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE: number = 0; break;
    case SQL_ATTR_ACCESS_MODE: number = s->accessMode; break;
    case SQL_ATTR_AUTOCOMMIT: number = s->autocommit; break;
    case SQL_ATTR_LOGIN_TIMEOUT: number = s->loginTimeout; break;
    case SQL_ATTR_TRANSLATE_OPTION: number = s->translateOption; break;
    case SQL_ATTR_TXN_ISOLATION: number = s->txnIsolation; break;
    case SQL_ATTR_ODBC_CURSORS: number = s->odbcCursors; break;
    case SQL_ATTR_PACKET_SIZE: number = s->packetSize; break;
    case SQL_ATTR_CONNECTION_TIMEOUT: number = s->connectionTimeout; break;
    case SQL_ATTR_CONNECTION_DEAD: number = s->connectionDead; break;
    // Fixed answers, here and in the next line: the statement calls refuse to turn the automatic
    // descriptor off or the identifier mode on.
    case SQL_ATTR_AUTO_IPD: number = 1; break;
    case SQL_ATTR_METADATA_ID: number = 0; break;
    case SQL_ATTR_TRANSLATE_LIB:
      putText(s->translationPath != nullptr ? s->translationPath : "", value, bufferLength, stringLength);
      return done(SQL_SUCCESS);
    case SQL_ATTR_CURRENT_CATALOG:
      putText(s->currentCatalog, value, bufferLength, stringLength);
      return done(SQL_SUCCESS);
    // A window handle, so 8 bytes are written and the application's buffer must have room for
    // them.
    case SQL_ATTR_QUIET_MODE:
      *static_cast<uint64_t*>(value) = s->quietMode;
      if (stringLength != nullptr) *stringLength = 8;
      return done(SQL_SUCCESS);
    default:
      // 114, 1207, 1208 and what the driver does not keep.
      PostConnDiag(conn, kMsgNotCapable, 0, nullptr, SQL_ERROR);
      return done(SQL_ERROR);
  }
  *static_cast<SQLUINTEGER*>(value) = number;
  if (stringLength != nullptr) *stringLength = 4;
  return done(SQL_SUCCESS);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLULEN value) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server->trace;
  TraceEnter(trace, "SQLSetConnectOption(0x%08lx, %u, %lu)", handleBits(handle), static_cast<unsigned>(option),
             static_cast<unsigned long>(value));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  // The statements come first, as in SQLSetConnectAttr, and an error there keeps the option from
  // reaching the connection. This step does not look for a running asynchronous call on the other
  // statements; ConnSetOptionBody does that.
  int32_t rc = StmtAttrToStatements(conn, option, static_cast<uintptr_t>(value), kNts, true);
  if (rc != SQL_ERROR) rc = worst(rc, ConnSetOptionBody(conn, option, static_cast<uintptr_t>(value)));
  TraceReturn(trace, "SQLSetConnectOption", rc);
  return static_cast<SQLRETURN>(rc);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLPOINTER value) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server->trace;
  TraceEnter(trace, "SQLGetConnectOption(0x%08lx, %u, 0x%08lx)", handleBits(handle), static_cast<unsigned>(option),
             handleBits(value));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  const Exit done{trace, "SQLGetConnectOption"};
  if (StmtAsyncBusy(conn)) {
    PostConnDiag(conn, kMsgPending, 0, nullptr, SQL_ERROR);
    return done(SQL_ERROR);
  }
  if (value == nullptr) return done(SQL_SUCCESS);
  ConnServerState* s = conn->server;
  // These three are asked from the server each time and so need an open connection. The options
  // below come from the driver's copies and can be read earlier.
  if (option == SQL_CURRENT_QUALIFIER || option == 1154 || option == 1155) {
    if (conn->state < kConnConnected) {
      PostConnDiag(conn, kMsgNotOpen, 0, nullptr, SQL_ERROR);
      return done(SQL_ERROR);
    }
    uint16_t type = 0;
    const int32_t rc = MapConnResult(conn, LnaGetConnectOptionSP(s->protocol, option, value, &type));
    // The answer refreshes the stored catalog, so a later SQLGetConnectAttr reports the current
    // one. It is read back from the application's buffer, which the request has just filled.
    if (rc != SQL_ERROR && option == SQL_CURRENT_QUALIFIER) copyCatalog(s, static_cast<const char*>(value), kNts);
    return done(rc);
  }
  switch (option) {
    case SQL_ACCESS_MODE: *static_cast<SQLUINTEGER*>(value) = s->accessMode; break;
    case SQL_AUTOCOMMIT: *static_cast<SQLUINTEGER*>(value) = s->autocommit; break;
    case SQL_LOGIN_TIMEOUT: *static_cast<SQLUINTEGER*>(value) = s->loginTimeout; break;
    case SQL_TRANSLATE_OPTION: *static_cast<SQLUINTEGER*>(value) = s->translateOption; break;
    case SQL_TXN_ISOLATION: *static_cast<SQLUINTEGER*>(value) = s->txnIsolation; break;
    case SQL_ODBC_CURSORS: *static_cast<SQLUINTEGER*>(value) = s->odbcCursors; break;
    case SQL_PACKET_SIZE: *static_cast<SQLUINTEGER*>(value) = s->packetSize; break;
    // The one number here written as 64 bits; the others fill 32.
    case SQL_QUIET_MODE: *static_cast<uint64_t*>(value) = s->quietMode; break;
    case SQL_TRANSLATE_DLL:
      // ODBC 2 gives option texts a buffer of SQL_MAX_OPTION_STRING_LENGTH.
      putText(s->translationPath != nullptr ? s->translationPath : "", value, SQL_MAX_OPTION_STRING_LENGTH, nullptr);
      break;
    default: break;
  }
  return done(SQL_SUCCESS);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}

}  // extern "C"

namespace {

// Before a read: -1 refused (a call running, or 13 and 14 without a
// current row), 0 nothing to write to, 1 go on.
int32_t readRefused(StmtRecord* st, int32_t attribute, const void* value) {
  if (running(st)) return stmtError(st, kMsgPending);
  if (attribute != SQL_GET_BOOKMARK && attribute != SQL_ROW_NUMBER) return value != nullptr ? 1 : 0;
  // Tested before the null check below, so asking for a bookmark or row number at the wrong time
  // is an error even without a buffer.
  if (st->state < kStmtPastEnd || st->rowsInRowset == 0) return stmtError(st, kMsgSequence);
  if (attribute == SQL_GET_BOOKMARK && st->useBookmarks == 0) return stmtError(st, kMsgInvalidNow);
  return value != nullptr ? 1 : 0;
}

// A value the server answers for the statement, widened as asked.
int32_t stmtGetServer(StmtRecord* st, int32_t attribute, void* value, bool wide, bool optionForm) {
  uint32_t number = 0;
  uint16_t type = 0;
  uint32_t length = 0;
  const int32_t sent = optionForm ? LnaGetStmtOptionSP(st->protocol, static_cast<uint16_t>(attribute), &number, &type)
                                  : LnaGetStmtAttrSP(st->protocol, attribute, &number, &type, 4, &length);
  const int32_t rc = MapServerResult(st, sent);
  if (rc == SQL_ERROR) return SQL_ERROR;
  if (wide) *static_cast<uint64_t*>(value) = number;
  else *static_cast<uint32_t*>(value) = number;
  return rc;
}

// From the store; the length written (4 or 8), or -1 when the attribute is
// not one the statement keeps.
int32_t stmtGetLocal(StmtRecord* st, int32_t attribute, void* value) {
  auto put64 = [value](uint64_t v) {
    *static_cast<uint64_t*>(value) = v;
    return 8;
  };
  auto put32 = [value](uint32_t v) {
    *static_cast<uint32_t*>(value) = v;
    return 4;
  };
  auto ptr = [&](const void* p) { return put64(reinterpret_cast<uintptr_t>(p)); };
  // When an explicit descriptor is set it is the source of the fields it holds, matching where
  // stmtSetLocal puts them; otherwise the statement's own fields answer.
  const DescRecord* ard = st->explicitArd;
  const DescRecord* apd = st->explicitApd;
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: return put32(static_cast<uint32_t>(st->cursorSensitivity));
    case SQL_ATTR_CURSOR_SCROLLABLE: return put32(static_cast<uint32_t>(st->cursorScrollable));
    // These lie in the 32-bit option block but are written as 64 bits. The remaining block options
    // go through the default case and write 32.
    case SQL_ATTR_MAX_ROWS: case SQL_ATTR_MAX_LENGTH: case SQL_ATTR_KEYSET_SIZE: case SQL_ROWSET_SIZE:
      return put64(*optionField(st, attribute));
    case SQL_ROW_NUMBER: return put64(st->currentRow);
    case SQL_ATTR_ENABLE_AUTO_IPD: return put32(1);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return ptr(st->fetchBookmarkPtr);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return ptr(apd != nullptr ? apd->bindOffsetPtr : st->paramBindOffsetPtr);
    case SQL_ATTR_PARAM_BIND_TYPE: return put64(st->paramBindType);
    case SQL_ATTR_PARAM_OPERATION_PTR: return ptr(apd != nullptr ? apd->arrayStatusPtr : st->paramOperationPtr);
    case SQL_ATTR_PARAM_STATUS_PTR: return ptr(st->paramStatusPtr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return ptr(st->paramsProcessedPtr);
    case SQL_ATTR_PARAMSET_SIZE: return put64(apd != nullptr ? apd->arraySize : st->paramsetSize);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return ptr(ard != nullptr ? ard->bindOffsetPtr : st->rowBindOffsetPtr);
    case SQL_ATTR_ROW_OPERATION_PTR: return ptr(ard != nullptr ? ard->arrayStatusPtr : st->rowOperationPtr);
    case SQL_ATTR_ROW_BIND_TYPE: return put32(ard != nullptr ? ard->bindType : st->rowBindType);
    case SQL_ATTR_ROW_STATUS_PTR: return ptr(st->rowStatusPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR: return ptr(st->rowsFetchedPtr);
    case SQL_ATTR_ROW_ARRAY_SIZE: return put64(ard != nullptr ? ard->arraySize : st->rowArraySize);
    // The application gets the descriptor in use: the implicit one until it sets one of its own.
    case SQL_ATTR_APP_ROW_DESC: return ptr(st->explicitArd != nullptr ? st->explicitArd : st->implicitArd);
    case SQL_ATTR_APP_PARAM_DESC: return ptr(st->explicitApd != nullptr ? st->explicitApd : st->implicitApd);
    case SQL_ATTR_IMP_ROW_DESC: return ptr(st->implicitIrd);
    case SQL_ATTR_IMP_PARAM_DESC: return ptr(st->implicitIpd);
    case SQL_ATTR_METADATA_ID: return put32(0);
    default:
      // The bounds are those of kOptionSlot; anything else without a case above ends as -1, which
      // the callers turn into an error.
      if (attribute >= 0 && attribute <= 12) return put32(*optionField(st, attribute));
      return -1;
  }
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  QL_ODBC_TRY
  StmtRecord* st = StmtFromHandle(handle);
  if (st == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = st->conn->server->trace;
  TraceEnter(trace, "SQLSetStmtAttr(0x%08lx, %u, %lu, %u)", handleBits(handle), static_cast<unsigned>(attribute),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)), static_cast<unsigned>(length));
  ClearDiagnostics(nullptr, nullptr, st, nullptr);
  const int32_t rc = stmtSet(st, attribute, reinterpret_cast<uintptr_t>(value), length, false);
  TraceReturn(trace, "SQLSetStmtAttr", rc);
  return static_cast<SQLRETURN>(rc);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLULEN value) {
  QL_ODBC_TRY
  StmtRecord* st = StmtFromHandle(handle);
  if (st == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = st->conn->server->trace;
  TraceEnter(trace, "SQLSetStmtOption(0x%08lx, %u, %lu)", handleBits(handle), static_cast<unsigned>(option),
             static_cast<unsigned long>(value));
  ClearDiagnostics(nullptr, nullptr, st, nullptr);
  // The fixed negative length stands for the missing argument; stmtSetLocal then works out the
  // bookmark buffer's length itself.
  const int32_t rc = stmtSet(st, option, static_cast<uintptr_t>(value), SQL_IS_UINTEGER, true);
  TraceReturn(trace, "SQLSetStmtOption", rc);
  return static_cast<SQLRETURN>(rc);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

// Checks whether reading is allowed, then asks either the server or the statement's store. The
// length is reported on success only, and it is the number of bytes written, 4 or 8.
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                 SQLINTEGER* stringLength) {
  QL_ODBC_TRY
  StmtRecord* st = StmtFromHandle(handle);
  if (st == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = st->conn->server->trace;
  TraceEnter(trace, "SQLGetStmtAttr(0x%08lx, %d, 0x%08lx,%d,%d)", handleBits(handle), static_cast<int>(attribute),
             handleBits(value), static_cast<int>(bufferLength), stringLength != nullptr ? *stringLength : 0);
  ClearDiagnostics(nullptr, nullptr, st, nullptr);
  const Exit done{trace, "SQLGetStmtAttr"};
  const int32_t refused = readRefused(st, attribute, value);
  if (refused != 1) return done(refused);
  // In an ODBC 2 environment stmtSet does not store attributes 101 to 112, so their value has to
  // come from the server.
  const bool odbc2 = envVersion(st->conn) == SQL_OV_ODBC2;
  if (attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CONCURRENCY || attribute == SQL_GET_BOOKMARK ||
      attribute == 1154 || (odbc2 && isLocal(attribute))) {
    const bool wide = attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CONCURRENCY;
    const int32_t rc = stmtGetServer(st, attribute, value, wide, false);
    if (rc != SQL_ERROR && stringLength != nullptr) *stringLength = wide ? 8 : 4;
    return done(rc);
  }
  const int32_t length = stmtGetLocal(st, attribute, value);
  if (length < 0) {
    PostStmtDiag(st, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return done(-1);
  }
  if (stringLength != nullptr) *stringLength = length;
  return done(0);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLPOINTER value) {
  QL_ODBC_TRY
  StmtRecord* st = StmtFromHandle(handle);
  if (st == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = st->conn->server->trace;
  TraceEnter(trace, "SQLGetStmtOption(0x%08lx, %u, 0x%08lx)", handleBits(handle), static_cast<unsigned>(option),
             handleBits(value));
  ClearDiagnostics(nullptr, nullptr, st, nullptr);
  const Exit done{trace, "SQLGetStmtOption"};
  const int32_t refused = readRefused(st, option, value);
  if (refused != 1) return done(refused);
  // The same split as in SQLGetStmtAttr, but the cursor type and the concurrency are written as 32
  // bits here, whereas the attribute call writes 64.
  if (option == SQL_CURSOR_TYPE || option == SQL_CONCURRENCY || option == SQL_GET_BOOKMARK ||
      (option >= 15 && envVersion(st->conn) == SQL_OV_ODBC2))
    return done(stmtGetServer(st, option, value, false, true));
  // Stops at 14, so that the attributes with higher numbers that stmtGetLocal knows cannot be read
  // through the option call.
  if (option > 14 || stmtGetLocal(st, option, value) < 0) {
    PostStmtDiag(st, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return done(-1);
  }
  return done(0);
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"
