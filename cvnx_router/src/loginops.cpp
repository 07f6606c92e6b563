// Operation 78 (a login to the engine a connection string names), and the
// retry of a refused login with stored or prompted credentials.
#include "loginops.h"

#include <qlclient/connstr.h>
#include <qlclient/credentials.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxregistry.h>

#include <cstring>
#include <string>
#include <vector>

#include "logindlg.h"
#include "route/route.h"
#include "srbint.h"

namespace qlr {

namespace {

// Resolves a connection string to a path, sends the request to the local or remote route by the
// server in that path, and answers a refused login (170 or 171) with other credentials.
// ZlkOp_Login makes the first attempt; LoginRetry then tries stored credentials and after them the
// prompt, both through RouteConnectionString. The routes are called through the shared table
// g_loginRoutes. A request's pathInfo points at a local path only while a route runs.
constexpr uint32_t kWorkArea = 2195;
constexpr uint16_t kPathErrors[12] = {0, 3016, 3016, 3010, 3009, 3016, 11, 3000, 3004, 3005, 0, 0};

// Negates the code to index the table, so -3 gives 3010. Codes below -11 would run past its end
// and are caught first; -10 and -11 hit zero entries and become CVERR_INTERNAL.
ZLK_STATUS pathError(int32_t code) {
  if (code >= 0) return 0;
  if (code < -11) return CVERR_INTERNAL;
  // A failure never passes as success, whatever the table says of it.
  return kPathErrors[-code] ? kPathErrors[-code] : static_cast<ZLK_STATUS>(CVERR_INTERNAL);
}

// Adapts RouteViaLocal to the signature of the route table by dropping its third output, which is
// not needed here.
ZLK_STATUS viaLocal(ZlkOpRequest* r, ClientInfo* c) {
  uint16_t routed = 0;
  return RouteViaLocal(r, c, &routed);
}
ZLK_STATUS viaRemote(ZlkOpRequest* r, ClientInfo* c) {
  uint16_t routed = 0;
  return RouteViaRemote(r, c, &routed);
}
ZLK_STATUS viaGateway(ZlkOpRequest* r, ClientInfo* c) { return RouteViaGateway(r, c, kTargetEither); }

// A missing or empty name counts as this computer. The name is converted from UTF-8 to the local
// code page before the check, with room for three bytes per input byte and the terminator: "srv1"
// gets 13.
bool thisComputer(const char* server) {
  if (!server || !*server) return true;
  std::vector<char> local(std::strlen(server) * 3 + 1, 0);
  xUtf8ToLocal(local.data(), server);
  return QXIsThisMyComputerA(local.data()) != 0;
}

// Puts the old pathInfo back after the route returns, since the path belongs to the caller's stack
// frame and must not stay in the request.
ZLK_STATUS routeResolved(ZlkOpRequest* r, ClientInfo* c, NL_NORMALIZED_PATH* path) {
  NL_NORMALIZED_PATH* const before = r->pathInfo;
  r->pathInfo = path;
  const ZLK_STATUS status = thisComputer(path->srv) ? g_loginRoutes.local(r, c) : g_loginRoutes.remote(r, c);
  r->pathInfo = before;
  return status;
}

// Whether a stored entry of the server's own exists (not only "*").
bool ownCredentialEntry(const char* server) {
  std::u16string key = std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\";
  // Bytes outside ASCII each become a question mark, so a two-byte UTF-8 character yields two of
  // them in the key.
  for (const char* p = server; *p; ++p) key.push_back(static_cast<unsigned char>(*p) < 0x80 ? *p : u'?');
  for (ENUM_QX_HKEY root : {QX_HKEY_USER, QX_HKEY_CONFIG_64})
    if (QX_SUCCEEDED(QXRegistryGetValue(root, key.c_str(), u"", nullptr, nullptr, nullptr))) return true;
  return false;
}

}  // namespace

// ZlkOp_Login tests gateway before calling it, so that entry may be null. The local and remote
// entries are called untested and must stay set.
LoginRoutes g_loginRoutes{&viaLocal, &viaRemote, &viaGateway};

// Routes a copy of the request whose key fields point at local storage, so the caller's key buffer
// and length are left alone. The key length counts the terminator: a 10-character string gives 11.
ZLK_STATUS RouteConnectionString(ZlkOpRequest* r, ClientInfo* c, const char* text) {
  ZlkOpRequest copy = *r;
  std::string key(text ? text : "");
  uint32_t keyLength = static_cast<uint32_t>(key.size() + 1);
  copy.keyBuffer = key.data();
  copy.keyLength = &keyLength;
  copy.maxKey = keyLength;
  std::vector<char> area(kWorkArea);
  NL_NORMALIZED_PATH path{};
  path.buffer = area.data();
  path.bufferSize = kWorkArea;
  const int16_t resolved = ResolvePathInfoFromConnectionString(key.c_str(), &path, nullptr, nullptr, nullptr);
  if (resolved != 0) return pathError(resolved);
  const ZLK_STATUS status = routeResolved(&copy, c, &path);
  // The session the route left in the copy is handed back, or the caller would not see the login's
  // result.
  r->session = copy.session;
  explicit_bzero(key.data(), key.size());
  return status;
}

// Returns 0 once an attempt gives a status other than 170 or 171, and writes *status only then;
// otherwise it returns E_FAIL. Without a session there is no engine to permit stored credentials,
// and only prompt 2 still opens the dialog.
int32_t LoginRetry(ZlkOpRequest* r, ClientInfo* c, const char* server, const char* uncPath, const char* existing,
                   uint32_t prompt, bool applicationNamedServer, ZLK_STATUS* status) {
  const EngineInfo* engine = r->session ? r->session->engine : nullptr;
  char user[QL_LOGIN_FIELD_SIZE] = {};
  char password[QL_LOGIN_FIELD_SIZE] = {};
  bool produced = false;
  const std::string host = server ? server : "";
  // Stored credentials go only to the server they are stored under; the
  // entry "*" only to a server the application named itself.
  if (engine && engine->allowStoredCredentials && !host.empty() &&
      (ownCredentialEntry(host.c_str()) || applicationNamedServer)) {
    uint32_t userSize = sizeof user, passwordSize = sizeof password;
    if (xGetServerCredentials(host.c_str(), u"UTF-8", user, &userSize, password, &passwordSize, u"UTF-8") == 0) {
      std::vector<char> uri(512, 0);
      uint32_t size = static_cast<uint32_t>(uri.size());
      if (GenerateURI(user, password, host.c_str(), uncPath, nullptr, nullptr, existing, uri.data(), &size) == 0) {
        const ZLK_STATUS routed = RouteConnectionString(r, c, uri.data());
        // A refusal falls through to the prompt below. Any other status, even an error, is taken
        // as the answer and no prompt follows.
        if (routed != 170 && routed != 171) {
          *status = routed;
          produced = true;
        }
      }
      explicit_bzero(uri.data(), uri.size());
    }
  }
  // Prompt 2 asks whatever the engine says, 0 leaves it to the engine's promptForCredentials, and
  // other values never ask.
  if (!produced && (prompt == 2 || (prompt == 0 && engine && engine->promptForCredentials))) {
    char uri[255] = {};
    ZLK_STATUS routed = 0;
    if (RunLoginDialog(r, c, user, sizeof user, password, sizeof password, uncPath, existing, uri, sizeof uri,
                       host.c_str(), &RouteConnectionString, &routed) == 0) {
      *status = routed;
      produced = true;
    }
  }
  explicit_bzero(user, sizeof user);
  explicit_bzero(password, sizeof password);
  return produced ? 0 : E_FAIL;
}

ZLK_STATUS ZlkOp_Login(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_Login-in.");
  // Only the low byte counts, so 0x0101 is accepted as 1.
  const uint32_t keyNumber = r->keyNumber & 0xFF;
  if (keyNumber != 0 && keyNumber != 1) return ZERR_INVALID_KEYNUM;
  const char* key = static_cast<const char*>(r->keyBuffer);
  // The length is bounded by maxKey, so a key without a terminator is not read past its buffer.
  const std::string text = key ? std::string(key, strnlen(key, r->maxKey)) : std::string();
  std::vector<char> area(kWorkArea);
  NL_NORMALIZED_PATH path{};
  path.buffer = area.data();
  path.bufferSize = kWorkArea;
  uint16_t userGiven = 0, serverGiven = 0;
  uint32_t prompt = 0;
  const int16_t resolved = ResolvePathInfoFromConnectionString(text.c_str(), &path, &userGiven, &serverGiven, &prompt);
  if (resolved != 0) return pathError(resolved);
  if (path.cType != NL_CTYPE_URI) return ZERR_URI_FORMAT;
  ZLK_STATUS status = routeResolved(r, c, &path);
  // A refused user name given in the string is final unless prompt is 2.
  if ((status == 170 || status == 171) && (!userGiven || prompt == 2)) {
    ZLK_STATUS retried = status;
    if (LoginRetry(r, c, path.srv, nullptr, text.c_str(), prompt, true, &retried) == 0) status = retried;
  }
  // Also reached with the status of a retry. The path is set again because routeResolved has
  // already restored the old pointer.
  if (status == ZERR_LOCATOR && g_loginRoutes.gateway) {
    r->pathInfo = &path;
    status = g_loginRoutes.gateway(r, c);
    r->pathInfo = nullptr;
  }
  QLR_TRACE(60, "ZlkOp_Login-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
