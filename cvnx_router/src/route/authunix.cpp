// The Unix authentication context: a login-as directive, the stored or
// configured user name and password of the server, else a token read from
// the server's share.
#include <qlclient/credentials.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxregistry.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "route.h"

namespace qlr {

using namespace qlsrb;

namespace {

// The user-and-password pair is built in an area of 512 bytes.
constexpr size_t kPairLimit = 510;

void wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

// Format 4: u8 length, user XOR-scrambled, u8 length, password likewise.
ZLK_STATUS writeUserPassword(std::string user, std::string password, uint8_t* part, uint32_t space,
                             uint32_t* length) {
  if (user.size() > 255) user.resize(255);
  if (password.size() > 255) password.resize(255);
  if (user.size() + password.size() > kPairLimit) password.resize(kPairLimit - user.size());
  const uint32_t needed = 2 + static_cast<uint32_t>(user.size() + password.size());
  *length = needed;
  if (space < needed) {
    wipe(&password);
    return CVERR_MEM_ERR;
  }
  uint8_t* p = part;
  *p++ = static_cast<uint8_t>(user.size());
  std::memcpy(p, user.data(), user.size());
  XorLoginKey(p, static_cast<uint32_t>(user.size()));
  p += user.size();
  *p++ = static_cast<uint8_t>(password.size());
  std::memcpy(p, password.data(), password.size());
  XorLoginKey(p, static_cast<uint32_t>(password.size()));
  wipe(&password);
  return 0;
}

// Whether the server has credentials of its own, per user or machine-wide
// (not only the "*" entry).
bool ownCredentialEntry(const char* server) {
  std::u16string path = std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\";
  for (const char* p = server; *p; ++p) path.push_back(static_cast<unsigned char>(*p) < 0x80 ? *p : u'?');
  for (ENUM_QX_HKEY root : {QX_HKEY_USER, QX_HKEY_CONFIG_64})
    if (QX_SUCCEEDED(QXRegistryGetValue(root, path.c_str(), u"", nullptr, nullptr, nullptr))) return true;
  return false;
}

}  // namespace

ZLK_STATUS Process_LoginAs(const uint8_t* data, uint32_t dataLength, uint8_t* part, uint32_t space,
                           uint32_t* length) {
  *length = 0;
  const int32_t at = FindLoginAs(data, dataLength);
  if (at < 0) return ZERR_PERMISSION;
  std::string name, password;
  ParseLoginAs(data, dataLength, at, &name, &password);
  return writeUserPassword(name, password, part, space, length);
}

ZLK_STATUS GetRuntimeServerLogin(std::string* user, std::string* password) {
  user->clear();
  password->clear();
  char key[128];
  std::snprintf(key, sizeof key, "%s\\%s\\Version %d\\Settings", "Software\\Quillet Software",
                "Zedarorazodudo Dedovirid", 11);
  XREGKEY handle = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, key, &handle) != 0 || !handle) return CVERR_NO_AUTH_CONTEXT;
  char value[512] = {};
  uint32_t size = sizeof value - 1;
  const int32_t got = xRegGetString(handle, "Runtime Server", value, &size);
  xRegCloseKey(handle);
  // The value holds a password in the clear: it is never traced.
  std::string text = got == 0 ? std::string(value) : std::string();
  explicit_bzero(value, sizeof value);
  const size_t comma = text.find(',');
  if (comma == std::string::npos) {
    wipe(&text);
    return CVERR_NO_AUTH_CONTEXT;
  }
  *user = text.substr(0, comma);
  *password = text.substr(comma + 1);
  wipe(&text);
  return 0;
}

ZLK_STATUS GetUserPassword(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  const NL_NORMALIZED_PATH* path = request->pathInfo;
  const char* server = path && path->srv ? path->srv : "";
  char user[255] = {};
  char password[255] = {};
  uint32_t userSize = sizeof user;
  uint32_t passwordSize = sizeof password;
  // Stored credentials go only to the server they are stored under; the "*"
  // entry only to a server that the application itself named.
  bool stored = false;
  if (server[0] && (ownCredentialEntry(server) || !request->serverFromLocator))
    stored = xGetServerCredentials(server, nullptr, user, &userSize, password, &passwordSize, nullptr) == 0;
  ZLK_STATUS status = 0;
  if (stored) {
    status = writeUserPassword(user, password, part, space, length);
  } else {
    std::string name, secret;
    status = GetRuntimeServerLogin(&name, &secret);
    if (status == 0) status = writeUserPassword(name, secret, part, space, length);
    wipe(&secret);
  }
  explicit_bzero(password, sizeof password);
  return status;
}

ZLK_STATUS GetSambaAuthToken(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  RouterSession* session = request->session;
  std::string user = ContextUserName(request, "GetUser == QX_FALSE");
  if (user.size() > 255) user.resize(255);
  // The token file on the server's share cannot be read from here: only a
  // token the session already holds serves.
  if (!session || session->secToken == 0) return CVERR_NO_AUTH_CONTEXT;
  const uint32_t needed = static_cast<uint32_t>(user.size()) + 6;
  *length = needed;
  if (space < needed) return CVERR_MEM_ERR;
  uint8_t* p = part;
  *p++ = static_cast<uint8_t>(user.size());
  std::memcpy(p, user.data(), user.size());
  XorLoginKey(p, static_cast<uint32_t>(user.size()));
  p += user.size();
  *p++ = 0xC4;
  const uint32_t token = session->secToken;  // kept big-endian: the file's byte order
  p[0] = static_cast<uint8_t>(token >> 24);
  p[1] = static_cast<uint8_t>(token >> 16);
  p[2] = static_cast<uint8_t>(token >> 8);
  p[3] = static_cast<uint8_t>(token);
  XorLoginKey(p, 4);
  return 0;
}

ZLK_STATUS SetUsernamePassword(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  const uint32_t dataLength = request->dataLength ? std::min(*request->dataLength, request->maxData) : 0;
  ZLK_STATUS status =
      Process_LoginAs(static_cast<const uint8_t*>(request->dataBuffer), dataLength, part, space, length);
  if (status == 0 || status == CVERR_MEM_ERR) return status;
  status = GetUserPassword(request, part, space, length);
  if (status == 0 || status == CVERR_MEM_ERR) return status;
  return GetSambaAuthToken(request, part, space, length);
}

}  // namespace qlr
