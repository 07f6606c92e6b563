// SQLGetData: one column of the current row, in pieces across calls; large
// buffers are filled by transfers of at most 65500 bytes.
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/fetch.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/trace.h>

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

namespace {

// Longest single ColumnTransfer. A buffer up to this size takes one call, a larger one is filled
// by the loop in getData.
constexpr int64_t kPiece = 65500;
constexpr uint32_t kBookmarkScroll = 0x40;

SQLRETURN refuse(StmtRecord* s, int32_t message) {
  PostStmtDiag(s, message, 0, nullptr, SQL_ERROR);
  return SQL_ERROR;
}

// SQL_C_DEFAULT belongs here because its size is not known from the code alone, so the caller's
// buffer length has to stand for it.
bool variableCType(int16_t t) { return t == SQL_C_CHAR || t == SQL_C_BINARY || t == SQL_C_WCHAR || t == SQL_C_DEFAULT; }

SQLRETURN getData(StmtRecord* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferLength,
                  SQLLEN* outLength);

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN bufferLength, SQLLEN* outLength) {
  QL_ODBC_TRY
  StmtRecord* s = StmtFromHandle(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = ConnTraceChannel(s->conn);
  TraceEnter(trace, "SQLGetData(0x%08lx, %u, %d, 0x%08lx, %ld, 0x%08lx)", TraceHandle(s), column, cType,
             TraceHandle(buffer), static_cast<long>(bufferLength), TraceHandle(outLength));
  const SQLRETURN rc = getData(s, column, cType, buffer, bufferLength, outLength);
  TraceReturn(trace, "SQLGetData", rc);
  return rc;
  QL_ODBC_CATCH(SQL_HANDLE_STMT, handle)
}

}  // extern "C"

namespace {

// Checks the statement, the column and the C type before anything is transferred, so a refused
// call leaves both the buffer and outLength untouched.
SQLRETURN getData(StmtRecord* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferLength,
                  SQLLEN* outLength) {
  ClearDiagnostics(nullptr, nullptr, s, nullptr);
  if (bufferLength < INT32_MIN || bufferLength > INT32_MAX) return refuse(s, kMsgRange);
  if (s->positionedData != 0) return refuse(s, kMsgPending);
  // Needs a result whose cursor stands on a row, so a fetch has to come first.
  if (s->kind < kStmtKindResult || s->state != kStmtOnRow) return refuse(s, kMsgSequence);
  if (column == 0 && s->useBookmarks == 0) return refuse(s, kMsgBadColumn);
  // Column 0 passes here once bookmarks are on; the retrieveData setting holds back the numbered
  // columns only.
  if (column > RecArrayCount(s->resultColumns) || (column > 0 && s->retrieveData == 0))
    return refuse(s, kMsgBadColumn);
  if (column == 0) {
    InfoValue v{};
    // Bookmarks are handed out only if info value 82 has bit 0x40 set; a failed lookup refuses
    // too.
    if (GetInfoValue(s->conn, 82, &v) != 0 || (v.number & kBookmarkScroll) == 0) return refuse(s, kMsgNotCapable);
    if (cType != SQL_C_UBIGINT && cType != SQL_C_VARBOOKMARK) return refuse(s, kMsgBadCType);
  }
  // A fixed-size C type ignores the caller's length, so an integer may be read with a bufferLength
  // of 0.
  if (!variableCType(cType) && CTypeFixedSize(nullptr, cType) != 0) bufferLength = CTypeFixedSize(nullptr, cType);
  if (bufferLength < 0) bufferLength = 0;
  const uint32_t row = s->currentRow > 0 ? s->currentRow : 1;
  int64_t length = 0;
  int32_t rc;
  if (bufferLength <= kPiece || buffer == nullptr) {
    rc = ColumnTransfer(s, row, column, cType, buffer, bufferLength, &length);
  } else {
    // Each next piece overwrites the terminator of the one before it.
    const int64_t step = cType == SQL_C_CHAR ? kPiece - 1 : kPiece;
    int64_t at = 0;
    bool firstPiece = true;
    // With SQL_C_CHAR and a buffer of 100000 bytes, the first piece gets 65500 bytes at offset 0
    // and the second gets 34501 bytes at offset 65499.
    for (;;) {
      const int64_t room = bufferLength - at;
      int64_t pieceLength = 0;
      rc = ColumnTransfer(s, row, column, cType, static_cast<char*>(buffer) + at, room < kPiece ? room : kPiece,
                          &pieceLength);
      // The caller is told the length reported before any piece was taken; those of later pieces
      // are dropped.
      if (firstPiece) length = pieceLength;
      firstPiece = false;
      // Without a truncation warning the value has ended or failed; with room of at most kPiece
      // this piece already had the rest of the buffer.
      if (rc != SQL_SUCCESS_WITH_INFO || room <= kPiece) break;
      if (cType == SQL_C_WCHAR) {
        // Whole characters only: the piece may end before its room.
        const auto* w = reinterpret_cast<const char16_t*>(static_cast<char*>(buffer) + at);
        // Counts up to the terminator, at most 32750 units. A piece of 32749 units moves the
        // offset by 65498, onto that terminator.
        int64_t units = 0;
        while (units * 2 + 2 <= kPiece && w[units] != 0) ++units;
        at += units * 2;
      } else {
        at += step;
      }
    }
    if (rc == SQL_SUCCESS_WITH_INFO) {
      // The buffer is full and more remains: one warning for the call.
      ClearDiagnostics(nullptr, nullptr, s, nullptr);
      PostStmtRowDiag(s, kMsgTruncated, 0, nullptr, static_cast<int16_t>(row), static_cast<int16_t>(column),
                      SQL_SUCCESS_WITH_INFO);
    }
  }
  // Warnings of earlier pieces do not outlive a value given out whole.
  if (rc == SQL_SUCCESS) ClearDiagnostics(nullptr, nullptr, s, nullptr);
  // After an error or SQL_NO_DATA the caller's length variable keeps its old value.
  if (outLength != nullptr && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) *outLength = length;
  return static_cast<SQLRETURN>(rc);
}

}  // namespace
