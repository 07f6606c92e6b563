// SQLGetInfo: the values the server sent with its connect reply, the
// driver's own constants, two values asked from the server at the call,
// and the types refused.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Types answered as text from the values kept at connect. These lists only settle the form of an
// answer; the value itself comes from LnaInfoLookup.
constexpr int32_t kTexts[] = {10000, 10002, 10003, 10004, 11, 13, 14, 17, 18, 19, 20, 21, 25, 27, 29, 36,
                              37,    38,    39,    40,    41, 42, 45, 73, 87, 89, 90, 94, 103, 111, 113};
// Types answered as a 16-bit number. SQLGetInfo writes two bytes for them, so a type moved between
// the lists changes how much of the application's memory is written.
constexpr int32_t kShorts[] = {0,  1,  9,  12, 15, 22, 23, 24, 28, 30, 32, 33, 34, 35,
                               46, 74, 75, 85, 88, 93, 97, 98, 99, 100, 101, 107, 114};
constexpr int32_t kLongsFixed[] = {10001, 10005, 10021, 10022, 8,   26,  43,  44,  78,  79,  80,  81,  82,  83,
                                   86,    91,    92,    95,    96,  102, 104, 105, 106, 108, 109, 110, 112, 115,
                                   117,   119,   120,   121,   123, 124, 167, 168, 169, 170, 172};

bool in(const int32_t* first, const int32_t* last, int32_t type) { return std::find(first, last, type) != last; }

// Type 148 lies in the gap between the last two ranges because GetInfoValue answers it with a
// constant before this test is reached.
bool isLong(int32_t t) {
  return in(std::begin(kLongsFixed), std::end(kLongsFixed), t) || (t >= 48 && t <= 72) || (t >= 127 && t <= 147) ||
         (t >= 149 && t <= 154);
}

bool refused(int32_t t) { return t == 118 || t == 122 || t == 125 || t == 126 || (t >= 155 && t <= 166); }

// Shared by all connections and written with the same text at each request, so pointers handed out
// earlier still read the same version.
char g_driverVersion[32];

}  // namespace

// Constants and server queries are settled in the switch; the remaining types go through the lists
// to LnaInfoLookup. The text is borrowed: it may point into the connection, a static string or the
// area of `out` itself, so a copied InfoValue could still point into the original.
int32_t GetInfoValue(ConnRecord* conn, int32_t type, InfoValue* out) {
  *out = InfoValue{};
  switch (type) {
    case 2:
      out->kind = kInfoText;
      out->text = conn->attrs[kAttrDsn].value;
      return SQL_SUCCESS;
    case 6:
      out->kind = kInfoText;
      out->text = "libqlodbcdrv.so";
      return SQL_SUCCESS;
    case 7:
      // Gives "11.30.0051 000".
      std::snprintf(g_driverVersion, sizeof g_driverVersion, "%02d.%02d.%04d %03d", 11, 30, 51, 0);
      out->kind = kInfoText;
      out->text = g_driverVersion;
      return SQL_SUCCESS;
    case 16:
    case 47: {
      uint32_t length = 0;
      uint16_t kind = 0;
      // The area is zeroed and the server is offered one byte less than its size, so the text ends
      // in a zero byte even when the reply fills it.
      std::memset(out->area, 0, sizeof out->area);
      const int32_t rc = MapConnResult(conn, LnaGetInfoSP(conn->server->protocol, static_cast<uint16_t>(type),
                                                          out->area, sizeof out->area - 1, &length, &kind));
      if (rc == SQL_ERROR) return SQL_ERROR;
      out->kind = kInfoText;
      out->text = out->area;
      return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;  // the server's warning stays
    }
    case 31:
      out->kind = kInfoShort;
      out->number = 18;
      return SQL_SUCCESS;
    case 77:
      out->kind = kInfoText;
      out->text = "03.52";
      return SQL_SUCCESS;
    case 84:
      out->kind = kInfoShort;
      out->number = 0;
      return SQL_SUCCESS;
    case 148:
      out->kind = kInfoLong;
      out->number = 3;
      return SQL_SUCCESS;
    default:
      break;
  }
  const bool text = in(std::begin(kTexts), std::end(kTexts), type);
  const bool shortValue = in(std::begin(kShorts), std::end(kShorts), type);
  // Type 116 is in none of the lists: it is reported as a 32-bit number, but only its low 16 bits
  // are kept below. A stored 65546 is returned as 10.
  const bool longValue = isLong(type) || type == 116;
  if (refused(type) || !(text || shortValue || longValue)) {
    PostConnDiag(conn, kMsgNotCapable, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Both results have defaults, so a type the lookup does not fill in yields an empty text or 0.
  const char* t = "";
  uint32_t v = 0;
  LnaInfoLookup(&conn->server->info, type, &t, &v);
  if (text) {
    out->kind = kInfoText;
    out->text = t != nullptr ? t : "";
  } else {
    out->kind = shortValue ? kInfoShort : kInfoLong;
    out->number = type == 116 ? static_cast<uint16_t>(v) : v;
  }
  return SQL_SUCCESS;
}

extern "C" SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength) {
  QL_ODBC_TRY
  ConnRecord* conn = ConnFromHandle(handle);
  if (conn == nullptr) return SQL_INVALID_HANDLE;
  TraceChannel* trace = conn->server->trace;
  TraceEnter(trace, "SQLGetInfo(0x%08lx, %u, 0x%08lx, %d, 0x%08lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)), static_cast<unsigned>(type),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)), static_cast<int>(bufferLength),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(stringLength)));
  ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  // Exits after the entry trace go through this, so that each traced entry has its matching return
  // line.
  auto done = [&](int32_t rc) {
    TraceReturn(trace, "SQLGetInfo", rc);
    return static_cast<SQLRETURN>(rc);
  };
  if (StmtAsyncBusy(conn)) {
    PostConnDiag(conn, kMsgPending, 0, nullptr, SQL_ERROR);
    return done(SQL_ERROR);
  }
  InfoValue v{};
  const int32_t rc = GetInfoValue(conn, type, &v);
  // A warning is let through only with a text to deliver. Any other result goes back with the
  // caller's buffers unwritten.
  if (rc != SQL_SUCCESS && !(rc == SQL_SUCCESS_WITH_INFO && v.kind == kInfoText)) return done(rc);
  if (v.kind == kInfoShort) {
    // Numbers ignore bufferLength: the caller must provide two bytes here and four for the long
    // kind. A null pointer skips the write, yet the length is still reported.
    if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v.number);
    if (stringLength != nullptr) *stringLength = 2;
    return done(SQL_SUCCESS);
  }
  if (v.kind == kInfoLong) {
    if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = v.number;
    if (stringLength != nullptr) *stringLength = 4;
    return done(SQL_SUCCESS);
  }
  const size_t length = std::strlen(v.text);
  SQLRETURN result = rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  size_t placed = length;
  // A null buffer asks for the length only, so it gets no truncation warning.
  if (value != nullptr) {
    const size_t size = bufferLength > 0 ? static_cast<size_t>(bufferLength) : 0;
    // The terminator needs a byte of its own, so an equal length is already too long: a text of 5
    // in a buffer of 5 places 4 characters and the zero. With a size of 0 or less there is a
    // warning and nothing is written.
    if (length >= size) {
      placed = size > 0 ? size - 1 : 0;
      PostConnDiag(conn, kMsgTruncated, 0, nullptr, SQL_SUCCESS_WITH_INFO);
      result = SQL_SUCCESS_WITH_INFO;
    }
    if (size > 0) {
      std::memcpy(value, v.text, placed);
      static_cast<char*>(value)[placed] = '\0';
    }
  }
  if (stringLength != nullptr) *stringLength = static_cast<SQLSMALLINT>(placed);
  return done(result);
  QL_ODBC_CATCH(SQL_HANDLE_DBC, handle)
}
