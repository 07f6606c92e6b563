// Connection strings to routing paths, and connection strings built from
// login fields.
#include <qlclient/connstr.h>
#include <qlclient/dburi.h>
#include <qlclient/debugtrace.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Turns a connection string into the server, volume and path used for routing, and builds
// record-API URIs from login fields. ResolvePathInfoFromConnectionString resets the outputs and
// passes the text to resolve, which tries the zlkd:, QKRN: and QXDS: forms in that order and then
// the list of the installed hosts source. A text that matches none of them ends with status 0 and
// cType 0. The parts are packed one behind the other into the buffer the caller put in the record,
// so they last only as long as that buffer.
#define QLC_TRACE(level, ...) QL_TRACE("QLROUTER", (level), __VA_ARGS__)

namespace {

constexpr int16_t kFailed = -6;
constexpr uint32_t kPathArea = 260;
constexpr uint32_t kUriRoom = 260;
const QXWCHAR kUtf8[] = u"UTF-8";

// Null until a source is installed, and then resolve skips the hosts list. It is atomic so that a
// source can be set while another thread resolves.
std::atomic<PFN_XdsHostsSource> s_hostsSource{nullptr};

// A UTF-8 copy that is wiped when it goes: it may hold a password.
class Secret {
 public:
  explicit Secret(const char* text, size_t n) : m_bytes(text, text + n) { m_bytes.push_back(0); }
  ~Secret() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const char* c_str() const { return m_bytes.data(); }

 private:
  std::vector<char> m_bytes;
};

// Owns one URI handle. Copying is deleted because two owners would release the same handle. Use
// out() only while the handle is still null, since writing through it does not release an earlier
// one.
class UriHandle {
 public:
  UriHandle() = default;
  ~UriHandle() { DburiRelease(m_uri); }
  UriHandle(const UriHandle&) = delete;
  UriHandle& operator=(const UriHandle&) = delete;
  DBURI_HANDLE* out() { return &m_uri; }
  DBURI_HANDLE get() const { return m_uri; }

 private:
  DBURI_HANDLE m_uri = nullptr;
};

bool startsWithNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return std::strlen(text) >= n && xUtf8StrNICmp(text, prefix, n) == 0;
}

inline bool isSep(char c) { return c == '/' || c == '\\'; }

// A field in UTF-8; false when absent or not readable within the size.
bool readField(DBURI_HANDLE uri, int32_t field, std::string& out, uint32_t capacity, QXRESULT* result = nullptr) {
  std::vector<char> area(capacity);
  uint32_t size = capacity;
  const QXRESULT hr = DburiGetField(uri, field, area.data(), &size, kUtf8);
  // The raw code goes to the caller, who has to tell a field that is not set from one that could
  // not be read. On failure out keeps its old text.
  if (result) *result = hr;
  if (hr != 0) return false;
  out.assign(area.data());
  return true;
}

// Packs texts one after the other into the record's buffer.
class Packer {
 public:
  explicit Packer(NL_NORMALIZED_PATH* r) : m_r(r) {}
  char* put(const std::string& text) {
    // Each text takes its length plus one byte for the NUL. With a 10-byte buffer, "srv1" uses 5,
    // so the next text may have at most 4 characters. A refused text leaves m_used as it was.
    if (!m_r->buffer || m_used + text.size() + 1 > m_r->bufferSize) return nullptr;
    char* at = m_r->buffer + m_used;
    std::memcpy(at, text.c_str(), text.size() + 1);
    m_used += text.size() + 1;
    return at;
  }
  // The comparison comes before the subtraction because the sizes are unsigned and would wrap
  // round.
  uint32_t room() const { return m_r->buffer && m_r->bufferSize > m_used ? m_r->bufferSize - m_used : 0; }
  char* cursor() const { return m_r->buffer + m_used; }

 private:
  NL_NORMALIZED_PATH* m_r;
  uint32_t m_used = 0;
};

// Server, volume and a generated record-API URI for a data-service form.
int16_t packDataService(NL_NORMALIZED_PATH* r, const std::string& server, const std::string& volume,
                        const std::string& file) {
  Packer packer(r);
  char* srv = packer.put(server);
  char* vol = srv ? packer.put(volume) : nullptr;
  if (!vol) return kFailed;
  // The URI gets at most kUriRoom bytes: in a 1000-byte buffer with 11 bytes used it is offered
  // 260, not 989.
  uint32_t room = packer.room() < kUriRoom ? packer.room() : kUriRoom;
  char* dir = packer.cursor();
  if (room == 0) return kFailed;
  const int32_t hr = GenerateURI(nullptr, nullptr, server.c_str(), nullptr, volume.c_str(), file.c_str(), nullptr,
                                 dir, &room);
  QLC_TRACE(99, "ResolvePathInfoFromConnectionString GenerateURI stat = %d", hr);
  if (hr != 0) return kFailed;
  // The pointers are set only after all three parts are in place. On failure they keep their old
  // values, though the buffer may already have been written to.
  r->srv = srv;
  r->vol = vol;
  r->dir = dir;
  return 0;
}

// The server a path names; "localhost" when it names none (a local file on
// a computer without a host name).
bool serverOfPath(const char* path, bool drive, std::string& server, NL_NORMALIZED_PATH* parsed = nullptr) {
  char area[kPathArea * 3] = {};
  NL_NORMALIZED_PATH record{};
  record.buffer = area;
  record.bufferSize = sizeof area;
  const int32_t status = drive ? xParsePathNameDrive(path, &record) : xParsePathName(path, &record);
  if (status != 0) return false;
  server = record.srv && *record.srv ? record.srv : "localhost";
  if (parsed) *parsed = record;
  return true;
}

int16_t resolveRecordUri(const char* text, NL_NORMALIZED_PATH* r, uint16_t* userGiven, uint16_t* serverGiven,
                         uint32_t* prompt, bool* parsed) {
  UriHandle uri;
  *parsed = false;
  // A text that does not parse is no error here: parsed stays false, and resolve ignores this 0
  // and goes on to the other forms.
  if (DburiParse(text, kUtf8, uri.out()) != 0) return 0;
  *parsed = true;

  uint32_t userSize = 0;
  // Only the size is asked for, without a buffer. A size of 0 or 1 does not count as a given user.
  if (DburiGetFieldW(uri.get(), DBURI_FIELD_USER, nullptr, &userSize) == 0 && userSize >= 2 && userGiven)
    *userGiven = 1;

  std::string fileServer;
  std::string file;
  QXRESULT fileResult = 0;
  const bool haveFile = readField(uri.get(), DBURI_FIELD_FILE, file, kPathArea, &fileResult);
  // A URI without a file is accepted, but any other failure to read the field ends the call, so a
  // file that could not be read is not mistaken for a missing one.
  if (!haveFile && fileResult != DBURI_E_FIELD_NOT_SET) {
    QLC_TRACE(3, "Error reading file= component in URI");
    return kFailed;
  }
  if (haveFile && !file.empty()) {
    char area[kPathArea * 3] = {};
    NL_NORMALIZED_PATH record{};
    record.buffer = area;
    record.bufferSize = sizeof area;
    if (xParsePathName(file.c_str(), &record) != 0) return kFailed;
    const std::string server = record.srv && *record.srv ? record.srv : "localhost";
    // A Linux path already names its file on its own.
    if (file[0] != '/' || file[1] == '/') {
      // Server FS1, volume data and directory db\a.fdb become \\FS1\data\db\a.fdb. The field is
      // replaced in the parsed URI, so the text written into the record below carries this form.
      const std::string normal = "\\\\" + server + "\\" + (record.vol ? record.vol : "") + "\\" + record.dir;
      if (DburiSetField(uri.get(), DBURI_FIELD_FILE, normal.c_str(), kUtf8) != 0) {
        QLC_TRACE(3, "Error normalizing file= component in URI");
        return kFailed;
      }
    }
    // Also kept for a Linux path that was left unchanged: it is the second choice when the URI
    // names no host.
    fileServer = server;
  }

  std::string host;
  QXRESULT hostResult = 0;
  // A host longer than the record's buffer could not be packed anyway, so that size limits the
  // read. With a size of 0, one byte is used to keep the read area from being empty.
  const uint32_t capacity = r->bufferSize;
  const bool haveHost = readField(uri.get(), DBURI_FIELD_HOST, host, capacity ? capacity : 1, &hostResult);
  if (!haveHost && hostResult != DBURI_E_FIELD_NOT_SET) {
    QLC_TRACE(3, "Error determining server name in URI");
    return kFailed;
  }
  if (haveHost && !host.empty()) {
    // Only a host written in the URI counts as given. One derived from the file, the current
    // directory or the localhost default leaves the flag at 0.
    if (serverGiven) *serverGiven = 1;
  } else if (!fileServer.empty()) {
    host = fileServer;
  } else {
    char current[kPathArea] = {};
    if (xGetCurrentDirectory(0, current, sizeof current) != 0 || !serverOfPath(current, true, host)) {
      QLC_TRACE(99, "Server name not found in URI.  Use localhost.");
      host = "localhost";
    }
  }

  Packer packer(r);
  char* srv = packer.put(host);
  // The volume is an empty string, not null, and takes one byte. With host "fs1" the host uses
  // bytes 0 to 3, the volume byte 4, and the URI starts at byte 5.
  char* vol = srv ? packer.put("") : nullptr;
  if (!vol) {
    QLC_TRACE(3, "Error determining server name in URI");
    return kFailed;
  }
  char* dir = packer.cursor();
  uint32_t room = packer.room();
  if (room == 0 || DburiToString(uri.get(), dir, &room, kUtf8) != 0) return kFailed;
  r->srv = srv;
  r->vol = vol;
  r->dir = dir;
  r->cType = NL_CTYPE_URI;

  QXWCHAR mode[16] = {};
  uint32_t modeSize = 16;
  // Any other word, or a field that cannot be read, leaves the 0 that
  // ResolvePathInfoFromConnectionString stored in prompt.
  if (prompt && DburiGetFieldW(uri.get(), DBURI_FIELD_PROMPT, mode, &modeSize) == 0) {
    const std::string m = qxcore::utf16ToUtf8(mode, std::char_traits<char16_t>::length(mode));
    if (xUtf8StrICmp(m.c_str(), "yes") == 0) *prompt = 2;
    else if (xUtf8StrICmp(m.c_str(), "no") == 0) *prompt = 1;
  }
  return 0;
}

// "QXDS://server:database/file": worked on a copy, the caller's text stays.
int16_t resolveDataService(const char* text, NL_NORMALIZED_PATH* r, uint16_t* serverGiven) {
  // Set before the checks, so a failed call still shows which form was recognised.
  r->cType = NL_CTYPE_DATASERVICE;
  const size_t length = std::strlen(text);
  if (length >= r->bufferSize) return kFailed;
  const std::string rest(text + 7);
  const size_t sep = rest.find_first_of("/\\");
  if (sep == std::string::npos) return kFailed;
  const std::string address = rest.substr(0, sep);
  const std::string file = rest.substr(sep + 1);
  const size_t colon = address.find(':');
  // Without a colon the position is npos, so substr takes the whole address and the volume below
  // is empty.
  const std::string server = address.substr(0, colon);
  const std::string volume = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  if (serverGiven) *serverGiven = 1;
  return packDataService(r, server, volume, file);
}

std::string fullPath(const std::string& text) {
  const std::u16string wide = qxcore::utf8ToUtf16(text);
  std::vector<char16_t> full(kPathArea + 1);
  // An empty result is the only sign of failure, so the caller has to test for it.
  if (wide.empty() || QX_FAILED(QXPathExpand(wide.c_str(), full.data(), static_cast<uint32_t>(full.size()))))
    return std::string();
  return qxcore::utf16ToUtf8(full.data(), std::char_traits<char16_t>::length(full.data()));
}

// 1 matched, 0 no entry matches, -6 failed.
int16_t resolveHostsList(const char* text, const XDSHOSTS_ENTRY* entries, NL_NORMALIZED_PATH* r,
                         uint16_t* serverGiven) {
  std::string path(text);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (path.size() >= kPathArea + 1) {
    r->cType = NL_CTYPE_DATASERVICE;
    return kFailed;
  }
  // Both leading separators must be the same character; a mixed pair such as \/ goes through
  // fullPath like a relative path.
  const bool unc = path.size() >= 2 && isSep(path[0]) && path[0] == path[1];
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     isSep(path[2]);
  if (!unc && !drive) {
    path = fullPath(path);
    if (path.empty() || path.size() > kPathArea) {
      r->cType = NL_CTYPE_DATASERVICE;
      return kFailed;
    }
  }
  // The first entry that fits decides, so the order of the list matters when one prefix begins
  // another.
  for (const XDSHOSTS_ENTRY* e = entries; e; e = e->next) {
    const size_t n = e->prefixLength;
    if (n == 0 || path.size() < n || xUtf8StrNICmp(path.c_str(), e->prefix, n) != 0) continue;
    const char last = e->prefix[n - 1];
    const char next = path.size() > n ? path[n] : 0;
    // The prefix must end at a path boundary. \\fs1\data fits \\fs1\data\x but not
    // \\fs1\database\x, where the next character is b. A prefix that itself ends in a separator or
    // colon needs no such test.
    if (!(isSep(last) || last == ':') && !(isSep(next) || next == ':')) continue;
    r->cType = NL_CTYPE_DATASERVICE;
    if (serverGiven) *serverGiven = 1;
    const std::string volume(e->database ? e->database : "", e->databaseLength);
    std::string rest = path.substr(n);
    for (char& c : rest)
      if (c == '/') c = '\\';
    // With a database name the remainder must be relative to it, so \db\a.fdb becomes db\a.fdb and
    // a remainder of backslashes alone becomes empty. Without one the leading backslashes stay.
    if (!volume.empty()) rest.erase(0, rest.find_first_not_of('\\') == std::string::npos ? rest.size()
                                                                                          : rest.find_first_not_of('\\'));
    return packDataService(r, std::string(e->server, e->serverLength), volume, rest) == 0 ? 1 : kFailed;
  }
  return 0;
}

int16_t resolve(const char* text, NL_NORMALIZED_PATH* r, uint16_t* userGiven, uint16_t* serverGiven,
                uint32_t* prompt) {
  if (startsWithNoCase(text, "zlkd:")) {
    bool parsed = false;
    const int16_t status = resolveRecordUri(text, r, userGiven, serverGiven, prompt, &parsed);
    // Once the text has parsed as a URI its status is final, even a failure; the later forms are
    // not tried.
    if (parsed) return status;
    if (userGiven) *userGiven = 0;
  }
  if (startsWithNoCase(text, "QKRN://") || startsWithNoCase(text, "QKRN:\\\\")) {
    r->cType = NL_CTYPE_ENGINE_URI;
    return 0;
  }
  if (startsWithNoCase(text, "QXDS://") || startsWithNoCase(text, "QXDS:\\\\"))
    return resolveDataService(text, r, serverGiven);
  const PFN_XdsHostsSource source = s_hostsSource.load();
  const XDSHOSTS_ENTRY* entries = source ? source() : nullptr;
  if (entries) {
    const int16_t status = resolveHostsList(text, entries, r, serverGiven);
    // Both 1 (matched) and 0 (no entry) end as status 0 for the caller, who tells them apart by
    // cType.
    if (status < 0) return status;
  }
  return 0;
}

}  // namespace

void xSetDataServiceHostsSource(PFN_XdsHostsSource source) { s_hostsSource.store(source); }

int16_t ResolvePathInfoFromConnectionString(const char* text, NL_NORMALIZED_PATH* record, uint16_t* userGiven,
                                            uint16_t* serverGiven, uint32_t* prompt) {
  QLC_TRACE(4, "ResolvePathInfoFromConnectionString-in.");
  if (userGiven) *userGiven = 0;
  if (serverGiven) *serverGiven = 0;
  if (prompt) *prompt = 0;
  if (!record) return kFailed;
  record->cType = 0;
  int16_t status = 0;
  if (text) {
    try {
      status = resolve(text, record, userGiven, serverGiven, prompt);
    } catch (...) {
      // Strings and vectors can throw on the way, for instance when memory runs out; the caller
      // sees that as an ordinary failed status.
      status = kFailed;
    }
  }
  QLC_TRACE(4, "ResolvePathInfoFromConnectionString-out. stat = %d", status);
  return status;
}

// The buffer serves twice: first for the user field, only to see whether there is one, then wiped
// and filled with the file. No size is passed, so it must hold kPathArea (260) bytes. isUri
// becomes 1 as soon as the text parses, even when the call then fails for want of a file.
int16_t GetPathInfoFromSrbUri(const char* text, char* buffer, uint16_t* isUri, uint16_t* userGiven) {
  if (isUri) *isUri = 0;
  if (userGiven) *userGiven = 0;
  if (!text || !buffer || !startsWithNoCase(text, "zlkd:")) return kFailed;
  UriHandle uri;
  if (DburiParse(text, kUtf8, uri.out()) != 0) return kFailed;
  if (isUri) *isUri = 1;
  uint32_t size = kPathArea;
  if (DburiGetField(uri.get(), DBURI_FIELD_USER, buffer, &size, kUtf8) == 0 && buffer[0] && userGiven) *userGiven = 1;
  explicit_bzero(buffer, kPathArea);
  size = kPathArea;
  if (DburiGetField(uri.get(), DBURI_FIELD_FILE, buffer, &size, kUtf8) != 0 || !buffer[0]) {
    buffer[0] = 0;
    return kFailed;
  }
  return 0;
}

int32_t GenerateURI(char* user, char* password, const char* host, const char* file, const char* databaseName,
                    const char* databaseFile, const char* existing, char* out, uint32_t* outLength) {
  // The login fields are taken into wiped copies and cleared at once,
  // whatever happens below.
  auto take = [](char* field) {
    const size_t n = field ? strnlen(field, QL_LOGIN_FIELD_SIZE) : 0;
    auto copy = std::make_unique<Secret>(field ? field : "", n);
    // The NUL is cleared too when there is one within the field. When the text fills the whole
    // field only its n bytes are cleared, so nothing past the field is written.
    if (field) explicit_bzero(field, n < QL_LOGIN_FIELD_SIZE ? n + 1 : n);
    return copy;
  };
  const std::unique_ptr<Secret> userText = take(user);
  const std::unique_ptr<Secret> passwordText = take(password);
  if (!outLength) return E_INVALIDARG;

  UriHandle uri;
  QXRESULT hr = existing && startsWithNoCase(existing, "zlkd:") ? DburiParse(existing, kUtf8, uri.out())
                                                                : DburiCreate(uri.out());
  auto set = [&](int32_t field, const char* text, bool always, const QXWCHAR* encoding = kUtf8) {
    // After the first failure the remaining calls do nothing, so hr keeps the first error. An
    // empty optional field leaves what an existing URI holds, while host and scheme are written
    // even when empty and so replace it.
    if (hr != 0 || (!always && (!text || !*text))) return;
    hr = DburiSetField(uri.get(), field, text ? text : "", encoding);
  };
  set(DBURI_FIELD_PASSWORD, passwordText->c_str(), false);
  set(DBURI_FIELD_USER, userText->c_str(), false);
  set(DBURI_FIELD_FILE, file, false);
  set(DBURI_FIELD_DBFILE, databaseFile, false);
  set(DBURI_FIELD_HOST, host, true);
  set(DBURI_FIELD_DATABASE, databaseName, false);
  set(DBURI_FIELD_SCHEME, "zlkd", true, u"US-ASCII");
  if (hr == 0) hr = DburiToString(uri.get(), out, outLength, kUtf8);
  return hr;
}
