// The translation library of a connection and the calls of its entries.
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcbase/messages.h>

#include <qlclient/installdir.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxutf8.h>

#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

#include <cstring>
#include <string>

namespace {

// Length value that marks a null-terminated input; `call` and `plainLength` measure such a value
// with strlen.
constexpr int32_t kNts = -3;

void post(ConnRecord* conn, StmtRecord* stmt, int32_t message, const char* text) {
  // A given statement takes the record in place of its connection.
  if (stmt != nullptr) PostStmtDiag(stmt, message, 0, text, SQL_ERROR);
  else PostConnDiag(conn, message, 0, text, SQL_ERROR);
}

// The library by the load rules: an absolute path as it stands, a bare
// name from the install folder; a relative path with a folder part is
// never looked for (it would be found from the current folder).
int32_t openLibrary(const char* path, QXHandle* module) {
  *module = QX_INVALID_HANDLE;
  const std::u16string wide = qxcore::utf8ToUtf16(path);
  if (path[0] == '/') return QX_SUCCEEDED(QXLibOpen(wide.c_str(), module)) ? 0 : -1;
  if (std::strchr(path, '/') != nullptr || std::strchr(path, '\\') != nullptr) return -1;
  return LoadLibraryFromInstallDir(wide.c_str(), module) == 0 ? 0 : -1;
}

// The character types, for which `call` keeps one byte of the output free for a terminator.
bool isText(int16_t sqlType) { return sqlType == 1 || sqlType == 12 || sqlType == -1; }

// Bytes of a value of the type when copied without a library.
int32_t plainLength(int16_t sqlType, const void* in, int32_t inLength) {
  // The fixed-width types return here whatever inLength says; only the remaining types go by the
  // caller's length.
  switch (sqlType) {
    case -11: case 11: case 93: return 16;
    case -7: case -6: return 1;
    case -5: case 6: case 8: return 8;
    case 2: return 19;
    case 4: case 7: return 4;
    case 5: return 2;
    case 9: case 10: case 91: case 92: return 6;
    default:
      break;
  }
  // -1 is ODBC's null-data indicator, so there is nothing to copy.
  if (inLength == -1) return 0;
  if (inLength == kNts) return in != nullptr ? static_cast<int32_t>(std::strlen(static_cast<const char*>(in))) : 0;
  return inLength < 0 ? 0 : inLength;
}

// Runs one translation, through fn or as a plain copy when fn is null. Returns 0, or -1 with a
// diagnostic posted when the library refuses. `fill` overwrites what the translation left unused
// of the output; `reported` receives the library's own count.
int32_t call(TranslateFn fn, ConnRecord* conn, StmtRecord* stmt, int16_t sqlType, const void* in, int32_t inLength,
             void* out, int32_t outMax, int32_t* outLength, bool fill = false, int32_t* reported = nullptr) {
  int32_t produced = 0;
  // Without a library, a value that is too long is cut without a diagnostic and *reported stays as
  // the caller set it. Example: "hello" with outMax 4 has room 3, so out becomes "hel" plus the
  // terminator and *outLength is 3.
  if (fn == nullptr) {
    int32_t n = plainLength(sqlType, in, inLength);
    const bool text = isText(sqlType) || inLength == kNts;
    const int32_t room = text ? outMax - 1 : outMax;
    if (n > room) n = room > 0 ? room : 0;
    // memmove, because the caller's two areas may overlap.
    if (n > 0 && in != out) std::memmove(out, in, static_cast<size_t>(n));
    if (text && outMax > 0) static_cast<char*>(out)[n] = '\0';
    if (outLength != nullptr) *outLength = n;
    return 0;
  }
  unsigned char message[256] = {};
  int16_t messageLength = 0;
  const int32_t length = inLength == kNts && in != nullptr ? static_cast<int32_t>(std::strlen(static_cast<const char*>(in)))
                                                           : inLength;
  const int32_t room = isText(sqlType) && outMax > 0 ? outMax - 1 : outMax;
  // A fixed-width text (its buffer ending in a blank and a terminator)
  // keeps its width when the translation shortens it.
  char* const area = static_cast<char*>(out);
  // Has to be read before fn runs, since fn writes over this area.
  const bool blanks = fill && outMax >= 2 && area[outMax - 2] == ' ' && area[outMax - 1] == '\0';
  const int ok = fn(conn->server->translateOption, sqlType, const_cast<void*>(in), length, out, room, &produced,
                    message, 255, &messageLength);
  if (ok == 0) {
    // Ends the message even if the library filled all the bytes it was offered.
    message[255] = '\0';
    post(conn, stmt, kMsgTranslate, message[0] != '\0' ? reinterpret_cast<const char*>(message) : nullptr);
    return -1;
  }
  if (produced < 0) produced = 0;
  // Taken before the cut to `room`, so a caller can see that the translation was longer than its
  // buffer.
  if (reported != nullptr) *reported = produced;
  if (produced > room) produced = room;  // a library may report more than it had room for
  // Example: outMax 11 and a buffer ending in a blank and a terminator. A translation of 2 bytes
  // gets blanks from byte 2 on, `produced` becomes 10, and the terminator goes back in at byte 10
  // below. Without the blank ending, the rest is zeroed and `produced` stays 2.
  if (fill && produced < outMax) {
    std::memset(area + produced, blanks ? ' ' : '\0', static_cast<size_t>(outMax - produced));
    if (blanks) {
      produced = outMax - 1;
      if (reported != nullptr && *reported < produced) *reported = produced;
    }
  }
  if (isText(sqlType) && outMax > 0) area[produced] = '\0';
  if (outLength != nullptr) *outLength = produced;
  return 0;
}

}  // namespace

// Resets every field it releases, so a second call finds no module to close. With both entries
// null, `call` falls back to the plain copy.
void UnloadTranslationLibrary(ConnRecord* conn) {
  ConnServerState* s = conn->server;
  if (s == nullptr) return;
  if (s->translationPath != nullptr && s->translationModule != QX_INVALID_HANDLE && s->translationModule != 0)
    QXLibClose(s->translationModule);
  MemFree(s->translationPath);
  s->translationPath = nullptr;
  s->translationModule = QX_INVALID_HANDLE;
  s->toDriver = s->toDataSource = nullptr;
}

// One entry is enough to test, because loading sets both and unloading clears both.
int32_t TranslationLoaded(const ConnRecord* conn) {
  return conn->server != nullptr && conn->server->toDriver != nullptr ? 1 : 0;
}

// Replaces the connection's library; an empty path only unloads. The new library is opened, its
// entries found and its path copied before the old one is released, so a failed load leaves the
// old one working.
int32_t LoadTranslationLibrary(ConnRecord* conn, const char* path) {
  if (path == nullptr) {
    PostConnDiag(conn, kMsgArgument, 0, nullptr, SQL_ERROR);
    return -1;
  }
  if (path[0] == '\0') {
    UnloadTranslationLibrary(conn);
    return 0;
  }
  QXHandle module = QX_INVALID_HANDLE;
  void* toDriver = nullptr;
  void* toDataSource = nullptr;
  if (openLibrary(path, &module) != 0 || QX_FAILED(QXLibGetSymbol(module, u"SQLDataSourceToDriver", &toDriver)) ||
      QX_FAILED(QXLibGetSymbol(module, u"SQLDriverToDataSource", &toDataSource))) {
    // The library may have opened but lack one of the two entries.
    if (module != QX_INVALID_HANDLE) QXLibClose(module);
    PostConnDiag(conn, kMsgNoTranslateLibrary, 0, nullptr, SQL_ERROR);
    return -1;
  }
  const size_t n = std::strlen(path);
  auto* copy = static_cast<char*>(MemCalloc(n + 1));
  if (copy == nullptr) {
    QXLibClose(module);
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  // Copies no terminator; the extra byte from MemCalloc supplies it.
  std::memcpy(copy, path, n);
  // Must precede the assignments below, or it would close the new module and free the new path.
  UnloadTranslationLibrary(conn);
  ConnServerState* s = conn->server;
  s->translationPath = copy;
  s->translationModule = module;
  s->toDriver = reinterpret_cast<TranslateFn>(toDriver);
  s->toDataSource = reinterpret_cast<TranslateFn>(toDataSource);
  return 0;
}

// Only type 1 asks for the fill, so fixed-width character values keep their width.
int32_t TranslateToDriver(ConnRecord* conn, StmtRecord* stmt, int16_t sqlType, const void* in, int32_t inLength,
                          void* out, int32_t outMax, int32_t* outLength, int32_t* reported) {
  return call(conn->server->toDriver, conn, stmt, sqlType, in, inLength, out, outMax, outLength,
              sqlType == 1 && conn->server->toDriver != nullptr, reported);
}

// Never fills: the data source gets the translated length as it is.
int32_t TranslateToDataSource(ConnRecord* conn, StmtRecord* stmt, int16_t sqlType, const void* in, int32_t inLength,
                              void* out, int32_t outMax, int32_t* outLength, int32_t* reported) {
  return call(conn->server->toDataSource, conn, stmt, sqlType, in, inLength, out, outMax, outLength, false, reported);
}

// Translates a null-terminated text in place; `size` is the whole buffer, terminator included.
// Without a library the text stays untouched.
int32_t TranslateTextToDriver(ConnRecord* conn, StmtRecord* stmt, char* text, uint32_t size) {
  if (!TranslationLoaded(conn) || size == 0) return 0;
  // The library reads from this copy while it writes into `text`, so its output cannot overwrite
  // input it has yet to read.
  std::string copy(text);
  int32_t length = 0;
  return TranslateToDriver(conn, stmt, 1, copy.c_str(), static_cast<int32_t>(copy.size()), text,
                           static_cast<int32_t>(size), &length);
}
