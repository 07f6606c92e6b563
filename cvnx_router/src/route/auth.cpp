// The authentication context of a request: the choice by engine, the LAN
// Manager and Windows NT contexts, the two scrambles, and the per-user
// list of servers that stored credentials were used for.
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxregistry.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "route.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Builds the authentication context that goes with a request. GetAuthContext chooses by the
// session's engine: a local one gets a token and bldLanmanAuthCtxt, a remote one is served by
// platform kind, with NTGetAuthContext trying the layer, earlier tokens and stored credentials in
// turn. The builders share a contract: space is the room in part, *length the bytes written, and
// CVERR_MEM_ERR tells that the room was too small. Tokens are remembered in the session and the
// engine. The login key is cached under a mutex, and the list of servers is kept in the user's
// registry under a named mutex.
constexpr char kDefaultLoginKey[] = "Tq7#mWz2Lp9!kRv4Xc8$nHb6Jd3%sFg5Yh1&wQe0Ua9*Zo";
constexpr uint32_t kLoginKeyLength = 46;
static_assert(sizeof kDefaultLoginKey == kLoginKeyLength + 1, "the login key has 46 characters");

// Guards the cached key and the flag that tells whether the settings have been read.
std::mutex s_keyMutex;
char s_loginKey[kLoginKeyLength + 1] = {};
bool s_keyRead = false;

const char16_t kRouterSettings[] = u"SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";
constexpr char kRouterSettingsNarrow[] = "SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";

// Called by LoginKey with s_keyMutex held. The default is copied first, so each early return
// leaves a complete key of 46 characters in place.
void readLoginKey() {
  char16_t value[64] = {};
  // 128 bytes less one character makes 126, so the last element stays zero and the loop below
  // finds an end even if the value fills the room.
  QXDWORD size = sizeof value - sizeof(char16_t);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  std::memcpy(s_loginKey, kDefaultLoginKey, sizeof s_loginKey);
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kRouterSettings, u"Login Key", &type, value, &size)) ||
      type != QX_REG_TYPE_STRING)
    return;
  char candidate[kLoginKeyLength + 1] = {};
  uint32_t n = 0;
  for (const char16_t* p = value; *p; ++p) {
    // A 47th character rejects the whole value instead of cutting it. A value that is too short
    // passes the loop but fails the length test after it, and the default stays.
    if (*p < 0x21 || *p > 0x7E || n >= kLoginKeyLength) return;  // printable ASCII, exactly 46
    candidate[n++] = static_cast<char>(*p);
  }
  if (n == kLoginKeyLength) std::memcpy(s_loginKey, candidate, sizeof s_loginKey);
}

const char* useListMutexName() { return g_ipcNames[3][0] ? g_ipcNames[3] : "Global\\LockUSC"; }

// The list mutex: made owned by whoever finds it absent; at most 100 tries
// 50 ms apart, then the work goes on without it.
class UseListLock {
 public:
  UseListLock() {
    for (int tries = 0; tries < 100; ++tries) {
      QXNamedMutexHandle h = QX_INVALID_HANDLE;
      const QXRESULT hr = QXNamedMutexCreate(useListMutexName(), QX_TRUE16, &h);
      // Only QX_S_CREATED means that this caller owns the mutex. Any other success means that
      // somebody else made it, so the handle is closed and the attempt repeated, for about five
      // seconds in all.
      if (hr == QX_S_CREATED) {
        m_handle = h;
        return;
      }
      if (QX_FAILED(hr)) return;  // cannot be made at all
      QXNamedMutexClose(h);
      QXSleep(50);
    }
    QLR_TRACE(3, "UseListLock: %s stayed busy, going on without it", useListMutexName());
  }
  ~UseListLock() {
    // The handle is invalid when the constructor gave up, and then there is nothing to release.
    // Closing matters as much as releasing, because waiters test for the name being absent.
    if (m_handle != QX_INVALID_HANDLE) {
      QXNamedMutexRelease(m_handle);
      QXNamedMutexClose(m_handle);
    }
  }
  UseListLock(const UseListLock&) = delete;
  UseListLock& operator=(const UseListLock&) = delete;

 private:
  QXNamedMutexHandle m_handle = QX_INVALID_HANDLE;
};

bool sessionConnected(const RouterSession* s) { return s && s->alive && s->engineSession != 0xFFFF; }

void putTokenContext(uint8_t* part, uint32_t token) { putU32(part, token); }

}  // namespace

// ---------------------------------------------------------------------------
// Scrambles

void EncryptLoginName(uint8_t* b, int8_t length) {
  if (!b || length == 0) return;
  b[0] = static_cast<uint8_t>(0 - b[0]);
  if (length < 2) return;  // 1 byte, or 128 and more taken as negative
  for (int i = 1; i < length; ++i) {
    const uint8_t sum = static_cast<uint8_t>(b[i - 1] + b[i]);
    const unsigned r = static_cast<unsigned>(i % 8);
    b[i] = r ? static_cast<uint8_t>((sum >> r) | (sum << (8 - r))) : sum;
  }
}

// Reads the settings on the first call and after ResetLoginKey. The pointer leads to the shared
// static buffer, so the caller must not free it.
const char* LoginKey() {
  std::lock_guard<std::mutex> hold(s_keyMutex);
  if (!s_keyRead) {
    readLoginKey();
    s_keyRead = true;
  }
  return s_loginKey;
}

void ResetLoginKey() {
  std::lock_guard<std::mutex> hold(s_keyMutex);
  s_keyRead = false;
}

// Applying it twice with the same key restores the bytes. The key repeats, so byte 46 is combined
// with key character 0 again.
void XorLoginKey(uint8_t* bytes, uint32_t count) {
  const char* key = LoginKey();
  for (uint32_t k = 0; k < count; ++k) bytes[k] ^= static_cast<uint8_t>(key[k % kLoginKeyLength]);
}

// ---------------------------------------------------------------------------
// Contexts

std::string ContextUserName(const ZlkOpRequest* request, const char* fallback) {
  const ClientInfo* client = request->client;
  if (client && client->extendedId) {
    // The extended id carries the user name after its first 16 bytes.
    const char* name = reinterpret_cast<const char*>(client->clientId + QL_CLIENT_ID_SIZE);
    // The name may fill its field without a terminator, hence the bounded length. An empty one
    // falls through to the system's user name, and then to the fallback.
    const size_t n = strnlen(name, QL_EXT_CLIENT_ID_SIZE - QL_CLIENT_ID_SIZE);
    if (n) return std::string(name, n);
  }
  char user[256] = {};
  if (xGetUserName(user, sizeof user) && user[0]) return user;
  return fallback;
}

// Writes a 4-byte token, one length byte and the scrambled text of host, backslash and user. Host
// PC1 and user ann make 7 characters, so 5 + 7 = 12 bytes are needed. Without a session the token
// is 0.
ZLK_STATUS bldLanmanAuthCtxt(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  const RouterSession* session = request->session;
  const std::string host = g_config.localServerName[0] ? g_config.localServerName : "FakeSrvName";
  std::string text = host + "\\" + ContextUserName(request, "unknown");
  // The length has to fit in the single byte at part[4].
  if (text.size() > 255) text.resize(255);
  const uint32_t needed = 5 + static_cast<uint32_t>(text.size());
  if (space < needed) {
    // The whole need, so that one growth is enough.
    *length = needed;
    return CVERR_MEM_ERR;
  }
  putTokenContext(part, session ? session->secToken : 0);
  part[4] = static_cast<uint8_t>(text.size());
  std::memcpy(part + 5, text.data(), text.size());
  EncryptLoginName(part + 5, static_cast<int8_t>(static_cast<uint8_t>(text.size())));
  *length = needed;
  return 0;
}

// Needs a connected session. An engine of a kind not listed, or a remote session without an engine
// record, yields success with a length of 0, meaning no context.
ZLK_STATUS GetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  QLR_TRACE(4, "GetAuthContext-in");
  *length = 0;
  RouterSession* session = request->session;
  if (!sessionConnected(session)) return CVERR_INVALID_SESS;
  ZLK_STATUS status = 0;
  if (session->engineSession == kLocalEngineSession) {
    // A token of 0 means not fetched yet. Once stored in the session it serves the later requests
    // without another call.
    if (session->secToken == 0) {
      uint32_t token = 0;
      status = GetLocalclientSecToken(&token);
      if (status) {
        QLR_TRACE(4, "GetAuthContext-out: stat=%hu", status);
        return status;
      }
      session->secToken = token;
    }
    status = bldLanmanAuthCtxt(request, part, space, length);
  } else {
    const uint32_t kind = session->engine ? session->engine->platformKind : 0;
    switch (kind) {
      case 1: status = NwGetAuthContext(request, part, space, length); break;
      case 2:
      case 3: status = NTGetAuthContext(request, part, space, length); break;
      case 8: status = SetUsernamePassword(request, part, space, length); break;
      default: break;
    }
  }
  QLR_TRACE(4, "GetAuthContext-out: stat=%hu, len=%lu", status, static_cast<unsigned long>(*length));
  return status;
}

// Tries the sources in a fixed order: stored credentials already used for this engine, a token the
// session holds, the layer's own context, the engine's earlier token, and last stored credentials
// or the plain LAN Manager context.
ZLK_STATUS NTGetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  RouterSession* session = request->session;
  if (!session) return CVERR_INVALID_SESS;
  EngineInfo* engine = session->engine;
  ZLK_STATUS status = 0;
  if (engine && engine->allowStoredCredentials && engine->usedStoredCredentials) {
    status = SetUsernamePassword(request, part, space, length);
    QLR_TRACE(99, "NTGetAuthContext: Token cached, SetUsernamePassword stat=%d", status);
  } else if (session->secToken == 0) {
    const NL_NORMALIZED_PATH* path = request->pathInfo;
    // Success with a length of 0: no context is built here.
    if (request->cstrUser) return 0;  // the connection string names its user
    std::string target;
    if (path) {
      if (path->cType == NL_CTYPE_URI) target = path->dir ? path->dir : "";
      else
        target = std::string("\\\\") + (path->srv ? path->srv : "") + "\\" + (path->vol ? path->vol : "") + "\\" +
                 (path->dir ? path->dir : "");
    }
    // Operations are compared by their last two digits, so 114 counts as 14. For 14 and 64 the
    // last path component is dropped: \\SRV\DATA\db\a.dat becomes \\SRV\DATA\db.
    const uint32_t base = request->base % 100;
    if (base == 14 || base == 64) {
      const size_t cut = target.find_last_of("\\/");
      if (cut != std::string::npos) target.resize(cut);
    }
    uint32_t type = 0;
    uint32_t got = space;
    status = nlGetAuthenticationContextStep(request, target.c_str(), part, &got, &type);
    if (status == 0) {
      *length = got;
      // A context of type 0 carries a token in its first four bytes. It is also kept in the
      // engine, so that another session to it can fall back on it when the layer fails.
      if (type == 0 && got >= 4) {
        session->secToken = getU32(part);
        if (engine) engine->clientToken = session->secToken;
      }
    } else if (engine && engine->clientToken) {
      QLR_TRACE(99, "NTGetAuthContext: reusing security token obtained earlier");
      session->secToken = engine->clientToken;
      status = 0;
    } else if (!engine || !engine->allowStoredCredentials) {
      status = bldLanmanAuthCtxt(request, part, space, length);
    } else {
      status = SetUsernamePassword(request, part, space, length);
      if (status == 0) storeUseOfStoredCredentials(engine);
      else if (status != CVERR_MEM_ERR) status = bldLanmanAuthCtxt(request, part, space, length);
    }
  }
  // A token taken from the layer is still only raw bytes in part, and a reused one has not been
  // written at all. This builds the full context around it. A layer context of another type leaves
  // secToken at 0 and stays as received.
  if (status == 0 && session->secToken) status = bldLanmanAuthCtxt(request, part, space, length);
  return status;
}

// ---------------------------------------------------------------------------
// Login-as directive

int32_t FindLoginAs(const uint8_t* data, uint32_t dataLength) {
  if (!data) return -1;
  auto at = [&](uint32_t offset) {
    // The length is tested before the subtraction, which would otherwise wrap around for data
    // shorter than the 9 bytes of tag and end mark.
    if (dataLength < 9 || offset > dataLength - 9) return false;
    static const char kTag[] = "LOGIN_AS";
    for (int i = 0; i < 8; ++i)
      if (std::toupper(data[offset + i]) != kTag[i]) return false;
    return data[offset + 8] == 0x1A;
  };
  if (at(0)) return 0;
  const void* zero = std::memchr(data, 0, dataLength);
  if (zero) {
    const uint32_t next = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
    if (at(next)) return static_cast<int32_t>(next);
  }
  return -1;
}

// Expects an offset found by FindLoginAs, not -1. After the 9 bytes of the tag, the text bob, pw
// gives the name bob and the password pw. Missing parts come back empty.
void ParseLoginAs(const uint8_t* data, uint32_t dataLength, int32_t at, std::string* name, std::string* password) {
  name->clear();
  password->clear();
  uint32_t p = static_cast<uint32_t>(at) + 9;
  auto stop = [&](uint8_t c) { return c == 0 || c == ' ' || c == ','; };
  while (p < dataLength && data[p] == ' ') ++p;
  while (p < dataLength && !stop(data[p])) name->push_back(static_cast<char>(data[p++]));
  // Exactly one separator is skipped, and a zero byte counts as one, so the password may also
  // stand behind a terminated name.
  if (p < dataLength) ++p;  // the separator
  while (p < dataLength && data[p] == ' ') ++p;
  while (p < dataLength && !stop(data[p])) password->push_back(static_cast<char>(data[p++]));
}

// ---------------------------------------------------------------------------
// Stored-credential use list

int readUseOfStoredCredentials(EngineInfo* engine, void* key, uint32_t* count) {
  *count = 0;
  auto* k = static_cast<XREGKEY>(key);
  if (!k || xRegGetDword(k, "NumUSCEntries", count) != 0) {
    *count = 0;
    return 0;
  }
  for (uint32_t i = 0; i < *count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "USCEntry%lu", static_cast<unsigned long>(i));
    char server[256] = {};
    uint32_t size = 255;
    // An unreadable entry is skipped and does not end the search.
    if (xRegGetString(k, name, server, &size) != 0) continue;
    if (xUtf8StrICmp(server, engine->serverName) == 0) return 1;
  }
  return 0;
}

// Answers 1 for a listed server and 0 otherwise, also when there is no engine or the settings key
// cannot be opened. The ZLK_STATUS type carries a yes or no here, not an error.
ZLK_STATUS checkPastUseOfStoredCredentials(EngineInfo* engine) {
  if (!engine) return 0;
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_USER, kRouterSettingsNarrow, &key) != 0 || !key) return 0;
  ZLK_STATUS found = 0;
  {
    UseListLock lock;
    uint32_t count = 0;
    found = static_cast<ZLK_STATUS>(readUseOfStoredCredentials(engine, key, &count));
  }
  xRegCloseKey(key);
  return found;
}

void storeUseOfStoredCredentials(EngineInfo* engine) {
  if (!engine) return;
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_USER, kRouterSettingsNarrow, &key) == 0 && key) {
    {
      UseListLock lock;
      uint32_t count = 0;
      // Looking and adding happen under one lock, so two processes do not both add the server or
      // take the same index.
      if (!readUseOfStoredCredentials(engine, key, &count)) {
        char name[32];
        std::snprintf(name, sizeof name, "USCEntry%lu", static_cast<unsigned long>(count));
        // The entry is written before the count. With a count of 2 it becomes USCEntry2 and the
        // count 3; if the write fails, the count does not cover a missing entry.
        if (xRegSetString(key, name, engine->serverName, static_cast<uint32_t>(std::strlen(engine->serverName))) == 0)
          xRegSetDword(key, "NumUSCEntries", count + 1);
      }
    }
    xRegCloseKey(key);
  }
  // Set even when the registry could not be written, so NTGetAuthContext goes straight to the
  // stored credentials for this engine next time, as long as they are allowed.
  engine->usedStoredCredentials = 1;
}

}  // namespace qlr
