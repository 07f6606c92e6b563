// Path names to server, volume and directory.
#include <qlclient/debugtrace.h>
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxstring.h>

#include <cctype>
#include <cstring>
#include <string>

#include "textconv.h"

namespace {

constexpr int16_t kNotResolved = -6;
constexpr int16_t kNoRoom = -7;
constexpr size_t kWorkArea = 3 * QL_MAX_PARSE_PATH;  // 780 bytes
char s_emptyText[1] = {0};

inline bool isSep(char c) { return c == '/' || c == '\\'; }

// A colon at index 2 or later and no second colon after it.
bool volumeColon(const char* text) {
  const char* colon = std::strchr(text, ':');
  return colon && colon - text >= 2 && !std::strchr(colon + 1, ':');
}

// What a trace line may show of a path: a connection string's parameters
// may hold a password, so nothing after "?" is written.
[[maybe_unused]] std::string traceable(const char* path) {
  std::string text(path ? path : "");
  const size_t query = text.find('?');
  if (query != std::string::npos) text.replace(query, std::string::npos, "?...");
  return text;
}

// Texts packed one after the other into the caller's buffer.
class Packer {
 public:
  explicit Packer(NL_NORMALIZED_PATH* r) : m_r(r) {}
  char* put(const char* text, size_t n) {
    if (!m_r->buffer || m_used + n + 1 > m_r->bufferSize) {
      m_full = true;
      return nullptr;
    }
    char* at = m_r->buffer + m_used;
    std::memmove(at, text, n);
    at[n] = 0;
    m_used += n + 1;
    return at;
  }
  char* put(const std::string& text) { return put(text.data(), text.size()); }
  bool full() const { return m_full; }

 private:
  NL_NORMALIZED_PATH* m_r;
  size_t m_used = 0;
  bool m_full = false;
};

std::string hostName() {
  char host[1026] = {};
  if (xGetHostName(host, sizeof host) != 0) host[0] = 0;
  return host;
}

// Whether a server names this computer, asked in its local-code-page form.
bool isThisComputer(const char* server, char* work) {
  if (!server || !*server) return false;
  if (std::strlen(server) > QL_MAX_PARSE_PATH) return false;
  xUtf8ToLocal(work, server);
  return QXIsThisMyComputerA(work) != 0;
}

// A file on this computer: server the host name, volume the drive or "/",
// directory what follows.
int16_t packLocal(NL_NORMALIZED_PATH* r, const std::string& host, const std::string& volume,
                  const std::string& directory) {
  Packer packer(r);
  r->srv = host.empty() ? nullptr : packer.put(host);
  r->vol = packer.put(volume);
  r->dir = packer.put(directory);
  if (packer.full()) return kNoRoom;
  r->cType = NL_CTYPE_LOCAL;
  return 0;
}

// The full path of a relative name, in UTF-8; empty when it cannot be made.
std::string fullPath(const char* path) {
  const std::u16string wide = [&] {
    std::u16string w;
    const std::string utf8(path);
    // UTF-8 to UTF-16 through the decoder, one code point at a time.
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    while (*p) {
      uint32_t c = xUtf8DecodeChar(p, end);
      if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return std::u16string();
      if (c >= 0x10000) {
        w += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        w += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        w += static_cast<char16_t>(c);
      }
      p = xUtf8CharNext(p);
    }
    return w;
  }();
  if (wide.empty()) return std::string();
  char16_t full[QL_MAX_PARSE_PATH + 1] = {};
  if (QX_FAILED(QXPathExpand(wide.c_str(), full, QL_MAX_PARSE_PATH + 1))) return std::string();
  return qlclient::detail::utf16ToUtf8(full);
}

void trimDirectory(char* dir) {
  if (!dir) return;
  size_t n = std::strlen(dir);
  if (n > 0 && dir[n - 1] == '.') dir[--n] = 0;
  while (n > 0 && dir[n - 1] == ' ') dir[--n] = 0;
}

int16_t parseUnc(const char* text, NL_NORMALIZED_PATH* r, uint32_t type) {
  const int16_t status = xParseUncPath(text, r);
  if (status == 0) r->cType = type;
  return status;
}

int16_t parse(const char* path, NL_NORMALIZED_PATH* r, int16_t mode) {
  const std::string host = hostName();
  if (std::strlen(path) > QL_MAX_PARSE_PATH) return kNotResolved;
  std::string l(path);

  // UNC: two slashes or two backslashes.
  if (l.size() >= 2 && ((l[0] == '/' && l[1] == '/') || (l[0] == '\\' && l[1] == '\\')))
    return parseUnc(l.c_str() + 2, r, volumeColon(l.c_str() + 2) ? NL_CTYPE_NETWARE : NL_CTYPE_LANMAN);

  // Linux paths: one leading "/" names a file on this computer, on the
  // volume "/", whatever follows (colons included). This comes before the
  // NetWare and drive forms, which Linux paths never take; a relative
  // path gets here once it is made full, below. The network file paths of
  // the class library name this machine and "/" the same way.
  if (!l.empty() && l[0] == '/') return packLocal(r, host, "/", l.substr(1));

  // NetWare volume forms.
  if (volumeColon(l.c_str())) {
    const size_t colon = l.find(':');
    const size_t sep = l.find_first_of("/\\");
    if (sep != std::string::npos && sep < colon) return parseUnc(l.c_str(), r, NL_CTYPE_NETWARE);
    // Without a separator only the NetWare client could read it, and none
    // exists here.
    QXHandle slot = 0;
    const int16_t status = LoadDLL_NWAPI(&slot);
    QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "xParsePathName_priv: no NetWare client, stat = %d", status);
    return status;
  }

  // A drive letter: every drive is a local one here (no network provider,
  // no substitutions), named by its letter and "$".
  auto isDrive = [](const std::string& s) {
    return s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' &&
           isSep(s[2]);
  };
  if (isDrive(l) || (mode == 1 && l.size() == 2 && l[1] == ':' && std::isalpha(static_cast<unsigned char>(l[0])))) {
    if (l.size() == 2) l += '\\';
    return packLocal(r, host, std::string(1, l[0]) + "$", l.substr(3));
  }

  // Anything else is made a full path and classified again.
  const std::string full = fullPath(path);
  if (full.empty()) return kNotResolved;
  if (full.size() >= 2 && ((full[0] == '/' && full[1] == '/') || (full[0] == '\\' && full[1] == '\\')))
    return parseUnc(full.c_str() + 2, r, volumeColon(full.c_str() + 2) ? NL_CTYPE_NETWARE : NL_CTYPE_LANMAN);
  if (full[0] == '/') return packLocal(r, host, "/", full.substr(1));
  if (isDrive(full)) return packLocal(r, host, std::string(1, full[0]) + "$", full.substr(3));
  return kNotResolved;
}

}  // namespace

int16_t LoadDLL_NWAPI(QXHandle* slot) {
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "LoadDLL_NWAPI-in:");
  if (slot) *slot = 0;
  return -3;
}

int16_t xParseUncPath(const char* text, NL_NORMALIZED_PATH* r) {
  if (!text || !r) return -1;
  const size_t length = std::strlen(text);
  if (!r->buffer || length >= r->bufferSize) return kNoRoom;
  r->vol = nullptr;
  r->dir = nullptr;
  r->srv = r->buffer;

  const char* sep = text;
  while (*sep && !isSep(*sep)) ++sep;
  if (!*sep) return -1;  // a server with no separator after it
  const char* first = text;
  const char* last = sep;
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  if (first == last) return -1;
  const size_t serverLength = static_cast<size_t>(last - first);
  std::string server(first, serverLength);

  const char* volume = sep + 1;
  const char* volumeEnd = volume;
  while (*volumeEnd && !isSep(*volumeEnd) && *volumeEnd != ':') ++volumeEnd;
  if (volumeEnd == volume) return -1;
  std::string vol(volume, static_cast<size_t>(volumeEnd - volume));

  std::string directory;
  if (*volumeEnd == ':') {
    directory = volumeEnd + 1;
  } else if (*volumeEnd) {
    const char* d = volumeEnd + 1;
    if (isSep(*d)) ++d;
    directory = d;
  }
  // Administrative shares stay as they are: no drive is substituted here.
  Packer packer(r);
  r->srv = packer.put(server);
  r->vol = packer.put(vol);
  r->dir = packer.put(directory);
  if (packer.full()) {
    r->srv = r->buffer;
    r->vol = r->dir = nullptr;
    return kNoRoom;
  }
  return 0;
}

int32_t xParsePathName_priv(const char* path, NL_NORMALIZED_PATH* r, int16_t mode) {
  if (!r) return kNotResolved;
  if (!path) path = "";
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "xParsePathName-in: inPath=%s, mode=%d", traceable(path).c_str(), mode);
  r->srv = r->vol = nullptr;
  r->dir = s_emptyText;
  r->cType = NL_CTYPE_NONE;
  int16_t status = kNotResolved;
  char* work = static_cast<char*>(xAllocWorkArea(kWorkArea));
  if (work) {
    status = parse(path, r, mode);
    // A server that names this computer makes the file a local one.
    if (status == 0 && r->srv && isThisComputer(r->srv, work)) r->cType = NL_CTYPE_LOCAL;
    work = static_cast<char*>(xFreeAndNull(work));
  }
  if (status != 0) {
    QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "xParsePathName-out: inPath could not be resolved.");
    r->srv = r->vol = nullptr;
    r->cType = NL_CTYPE_NONE;
    const size_t length = std::strlen(path);
    if (r->buffer && length < r->bufferSize) {
      std::memmove(r->buffer, path, length + 1);
      r->dir = r->buffer;
    } else {
      // Every outcome leaves dir on a text, even without a usable buffer.
      r->dir = s_emptyText;
      if (r->buffer && r->bufferSize > 0) {
        r->buffer[0] = 0;
        r->dir = r->buffer;
      }
      status = kNoRoom;
    }
  }
  trimDirectory(r->dir);
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "xParsePathName-out: srv=%s, vol=%s, dir=%s, cType=%u",
           r->srv ? r->srv : "(null)", r->vol ? r->vol : "(null)", traceable(r->dir).c_str(),
           static_cast<unsigned>(r->cType));
  QL_TRACE(QL_TRACE_MODULE_QXLIB, 99, "xParsePathName-out. stat=%d", status);
  return status == 0 ? 0 : kNotResolved;
}

int32_t xParsePathName(const char* path, NL_NORMALIZED_PATH* record) { return xParsePathName_priv(path, record, 0); }

int32_t xParsePathNameDrive(const char* path, NL_NORMALIZED_PATH* record) {
  return xParsePathName_priv(path, record, 1);
}
