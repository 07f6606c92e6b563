// Authentication contexts for the router: a client token from the
// server's pipe, or a scrambled login name (and password) for engines that
// take NetWare-style clients. No trace line carries a name, a password or
// their scrambled bytes.
#include <qlclient/qxlib.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "netlayer.h"

namespace qln {

// The configured login in scrambled form. ReadLoginSettings replaces it whole and GetNWAuthHSVR
// reads it.
LoginState g_login;
// Disallowed names, connection marker and suffix letters, replaced together by ReadLoginSettings.
// The disallowed names are kept scrambled, to be compared with scrambled logins.
LoginSettings g_loginSettings;

namespace {

// The defaults of what the engines expect, in one place: no disallowed
// login names, a connection marker of four zero bytes, and the suffix
// letters under which record-level and SQL engine servers register.
constexpr const char* kDefaultDisallowed[2] = {"", ""};
constexpr uint32_t kDefaultConnectionMarker = 0;
constexpr uint8_t kDefaultSuffixZelkard = 'Z';
constexpr uint8_t kDefaultSuffixSql = 'T';

constexpr const char* kDisallowedValue[2] = {"Disallowed login name 1", "Disallowed login name 2"};
constexpr const char kMarkerValue[] = "Connection marker";
constexpr const char kSuffixZelkardValue[] = "NetBIOS suffix record server";
constexpr const char kSuffixSqlValue[] = "NetBIOS suffix SQL server";
constexpr const char kRuntimeServerValue[] = "Runtime server";

constexpr uint32_t kWinCeToken = 0x8F0;
constexpr size_t kMaxUserLength = 127;  // bit 7 of the length byte marks a password

// A name scrambled into a length-prefixed slot; false when it is longer
// than 255 bytes.
bool scramble(const char* text, size_t length, LoginBytes* out) {
  *out = LoginBytes{};
  // The slot was cleared just before, so a refused name leaves it empty with length 0.
  if (length > sizeof out->bytes) return false;
  std::memcpy(out->bytes, text, length);
  out->length = static_cast<uint8_t>(length);
  encryptLoginName(out->bytes, out->length);
  return true;
}

bool sameBytes(const LoginBytes& a, const LoginBytes& b) {
  // Comparing scrambled bytes is as good as comparing names: the same name gives the same bytes,
  // and different names of one length give different bytes. Case counts.
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

bool isDisallowed(const LoginBytes& user) {
  // A slot of length 0 means no name is set and matches nobody.
  for (const LoginBytes& d : g_loginSettings.disallowed)
    if (d.length != 0 && sameBytes(d, user)) return true;
  return false;
}

// One registry value of the Settings key as text; false when missing.
bool readValue(const char* name, char* out, uint32_t size) {
  XREGKEY key = nullptr;
  if (xRegOpenKey(kSettingsRoot, kSettingsKey, &key) != 0) return false;
  uint32_t length = size;
  const bool ok = xRegGetString(key, name, out, &length) == 0;
  xRegCloseKey(key);
  // Ends the text at the last byte even when the value fills the buffer, since callers run strlen
  // over it.
  if (ok) out[size - 1] = 0;
  return ok;
}

bool readNumberValue(const char* name, uint32_t* value) {
  XREGKEY key = nullptr;
  if (xRegOpenKey(kSettingsRoot, kSettingsKey, &key) != 0) return false;
  const bool ok = xRegGetDword(key, name, value) == 0;
  xRegCloseKey(key);
  return ok;
}

// Copies bytes instead of storing through a uint32_t pointer, as the destination need not be
// aligned.
void put32(void* at, uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

// Works in place, front to back: the first byte is negated, each later one is added to the already
// scrambled byte before it and rotated right by its index modulo 8. "ABC" (41 42 43 hex) gives BF,
// then BF+42=01 rotated by 1 = 80, then 80+43=C3 rotated by 2 = F0.
void encryptLoginName(uint8_t* bytes, uint8_t length) {
  if (!bytes || length == 0) return;
  bytes[0] = static_cast<uint8_t>(0u - bytes[0]);
  for (uint32_t i = 1; i < length; ++i) {
    const uint32_t value = (bytes[i - 1] + bytes[i]) & 0xFFu;
    const uint32_t r = i % 8;
    bytes[i] = static_cast<uint8_t>(((value >> r) | (value << (8 - r))) & 0xFFu);
  }
}

// Reads "yes" or nothing (the defaults stay), "no" (login contexts off), or "user" with an
// optional ",password". ".CN=bob,pw" gives the user "CN=bob" and the password "pw". Only the first
// comma splits, so a password may contain commas.
void ParseRuntimeServer(const char* text, LoginState* out) {
  *out = LoginState{};
  if (!text || !*text || strcasecmp(text, "yes") == 0) return;
  if (strcasecmp(text, "no") == 0) {
    out->hsvrEnabled = false;
    return;
  }
  const char* comma = std::strchr(text, ',');
  const char* user = text;
  size_t userLength = comma ? static_cast<size_t>(comma - text) : std::strlen(text);
  // Only the leading dot goes; "CN=" stays part of the name.
  if (userLength >= 4 && std::strncmp(user, ".CN=", 4) == 0) {
    ++user;
    --userLength;
  }
  // A value such as ",pw" has no user, so its password is ignored and the state stays at its
  // defaults.
  if (userLength == 0) return;
  out->hasUser = true;
  // Two limits meet here: scramble fails above 255 bytes, and 128 to 255 would run into the
  // password bit of the length byte. hasUser stays set, so GetNWAuthHSVR fails for such a login
  // and does not fall back to the process's own name.
  if (!scramble(user, userLength, &out->user) || userLength > kMaxUserLength) out->refused = true;
  // "bob," counts as having no password, which leaves the user subject to the disallowed names.
  if (comma && comma[1]) {
    out->hasPassword = true;
    // The password's length has a whole byte to itself, so up to 255 bytes fit.
    if (!scramble(comma + 1, std::strlen(comma + 1), &out->password)) out->refused = true;
  }
}

void DefaultLoginSettings(LoginSettings* out) {
  *out = LoginSettings{};
  for (int i = 0; i < 2; ++i) scramble(kDefaultDisallowed[i], std::strlen(kDefaultDisallowed[i]), &out->disallowed[i]);
  put32(out->connectionMarker, kDefaultConnectionMarker);
  out->suffixZelkard = kDefaultSuffixZelkard;
  out->suffixSql = kDefaultSuffixSql;
}

// Starts from the defaults and lays the registry values over them in a local copy, so a missing
// value keeps its default and the global is assigned once, complete.
void ReadLoginSettings() {
  LoginSettings s;
  DefaultLoginSettings(&s);
  // Room for a 255-byte user, the comma, a 255-byte password and the terminator: 512 bytes.
  char text[2 * 255 + 2] = {};
  for (int i = 0; i < 2; ++i) {
    std::memset(text, 0, sizeof text);
    // A configured name of more than 255 bytes empties the slot; the default does not come back.
    if (readValue(kDisallowedValue[i], text, sizeof text) &&
        !scramble(text, std::strlen(text), &s.disallowed[i]))
      s.disallowed[i] = LoginBytes{};
  }
  uint32_t marker = 0;
  if (readNumberValue(kMarkerValue, &marker)) put32(s.connectionMarker, marker);
  std::memset(text, 0, sizeof text);
  // Only the first character counts, and an empty value keeps the default letter.
  if (readValue(kSuffixZelkardValue, text, sizeof text) && text[0]) s.suffixZelkard = static_cast<uint8_t>(text[0]);
  std::memset(text, 0, sizeof text);
  if (readValue(kSuffixSqlValue, text, sizeof text) && text[0]) s.suffixSql = static_cast<uint8_t>(text[0]);
  g_loginSettings = s;

  // The whole value, password part included (the settings interface never
  // reports that part). A missing value is "Yes".
  std::memset(text, 0, sizeof text);
  LoginState login;
  ParseRuntimeServer(readValue(kRuntimeServerValue, text, sizeof text) ? text : "", &login);
  std::memset(text, 0, sizeof text);
  g_login = login;
  login = LoginState{};
}

// The two configurable letters belong to the two server types named here; other types get a fixed
// 'U'.
uint8_t NetbiosSuffix(uint32_t serverType) {
  if (serverType == NL_ZELKARD_SERVER) return g_loginSettings.suffixZelkard;
  if (serverType == NL_TALLIS_SQL_SERVER) return g_loginSettings.suffixSql;
  return 'U';
}

// Writes a length byte and the scrambled name. *size is the room on entry and the bytes written on
// success: "bob" takes 4. The server name is not used.
NL_STATUS getNWUserNameViaWin32(const char*, uint8_t* out, uint32_t* size) {
  // Linux has no redirected drives: the login name of the process.
  char name[512] = {};
  if (xGetUserName(name, sizeof name) != 1) {
    QLN_TRACE(2, "getNWUserNameViaWin32: xGetUserName failed GetLastError %d", 0);
    return NL_NO_AUTH_CONTEXT;
  }
  LoginBytes login;
  // An empty name is refused like one that is too long for the slot.
  if (!scramble(name, std::strlen(name), &login) || login.length == 0) {
    std::memset(name, 0, sizeof name);
    return NL_NO_AUTH_CONTEXT;
  }
  std::memset(name, 0, sizeof name);
  QLN_TRACE(3, "encryptLoginName: len=%hu", static_cast<unsigned short>(login.length));
  // Tested before the first write, so a short buffer leaves both out and *size as they were.
  if (*size < 1u + login.length) return NL_CONTEXT_TOO_SMALL;
  out[0] = login.length;
  std::memcpy(out + 1, login.bytes, login.length);
  *size = 1u + login.length;
  QLN_TRACE(3, "getNWUserNameViaWin32-out: %hu", static_cast<unsigned short>(*size));
  return 0;
}

// Builds a name context: a zero byte, the user's length with bit 7 set if a password follows, the
// user, then the password's length and bytes. A 3-byte user with a 2-byte password needs 2+3+1+2 =
// 8 bytes: data[1] is 0x83, the password's length is at data[5] and its bytes start at data[6].
NL_STATUS GetNWAuthHSVR(const char* serverName, NL_AUTH_CONTEXT* context) {
  if (!g_login.hsvrEnabled) {
    QLN_TRACE(3, "GetNWAuthHSVR: NL_NO_AUTH_CONTEXT_AVAILABLE");
    return NL_NO_AUTH_CONTEXT;
  }
  auto* data = static_cast<uint8_t*>(context->data);
  // A null data pointer counts as no room, so the size checks below also keep it from being
  // written through.
  const uint32_t capacity = data ? context->length : 0;
  if (g_login.hasUser) {
    QLN_TRACE(3, "GetNWAuthHSVR: User has specified HSVR login information via config info");
    if (g_login.refused) {
      QLN_TRACE(2, "GetNWAuthHSVR: configured login too long for a context");
      return NL_NO_AUTH_CONTEXT;
    }
    const LoginBytes& user = g_login.user;
    const LoginBytes& password = g_login.password;
    uint32_t need = 2u + user.length;
    if (g_login.hasPassword) need += 1u + password.length;
    // Returns without reporting the needed size: context->length keeps the caller's capacity.
    if (capacity < need) return NL_CONTEXT_TOO_SMALL;
    if (!g_login.hasPassword) {
      QLN_TRACE(3, "GetNWAuthHSVR: no password");
      // The disallowed names are checked only for a configured user without a password; with a
      // password the same name goes through.
      if (isDisallowed(user)) {
        QLN_TRACE(3, "GetNWAuthHSVR: user disallowed");
        return NL_NO_AUTH_CONTEXT;
      }
    } else {
      QLN_TRACE(3, "GetNWAuthHSVR: We have a password");
    }
    data[0] = 0;
    data[1] = static_cast<uint8_t>(user.length | (g_login.hasPassword ? 0x80u : 0u));
    std::memcpy(data + 2, user.bytes, user.length);
    if (g_login.hasPassword) {
      data[2 + user.length] = password.length;
      std::memcpy(data + 3 + user.length, password.bytes, password.length);
    }
    context->contextType = NL_USERNAME_PSWD;
    context->length = need;
    return 0;
  }
  QLN_TRACE(3, "GetNWAuthHSVR: scanning all the established connections in search of a login name");
  if (capacity < 2) return NL_CONTEXT_TOO_SMALL;
  // The leading zero byte takes one byte of the room, and is added back for the final length:
  // "bob" gives size 4 and length 5.
  uint32_t size = capacity - 1;
  const NL_STATUS status = getNWUserNameViaWin32(serverName, data + 1, &size);
  if (status != 0) return status;
  data[0] = 0;
  context->contextType = NL_USERNAME_PSWD;
  context->length = 1 + size;
  return 0;
}

// Tries three sources in order: the token stored in the session, a token from the server's named
// pipe, then a login name. contextType and length change only on success.
NL_STATUS BuildAuthenticationContext(AuthTarget& t, uint32_t serviceAgentID, uint32_t task,
                                     const NL_PATH_OBJECT* path, NL_AUTH_CONTEXT* context) {
  auto* data = static_cast<uint8_t*>(context->data);
  const uint32_t capacity = data ? context->length : 0;
  // Sets the token anew on each call, so for this server type it is there again after having been
  // handed out.
  if (t.nosServerType == NL_WINCE_SERVER) *t.clientToken = kWinCeToken;
  // The stored token goes only to the agent and task the session entry carries; for others it
  // stays in place and the next source is tried.
  if (*t.clientToken != 0 && t.serviceAgentID == serviceAgentID && t.task == task) {
    // Leaves before the token is cleared, so the caller can come back with a larger buffer and
    // still get it.
    if (capacity < 4) return NL_CONTEXT_TOO_SMALL;
    put32(data, *t.clientToken);
    context->length = 4;
    context->contextType = NL_LM_CLIENT_TOKEN;
    QLN_TRACE(3, "nlGetAuthenticationContext : returning clientToken 0x%04x", *t.clientToken);
    *t.clientToken = 0;
    return 0;
  }
  // Less than 4 bytes of room is no error here: the pipe is skipped and the login path makes its
  // own size check.
  if (t.nosServerType != NL_NETWARE_SERVER && capacity >= 4) {
    QLN_TRACE(3, "nlGetAuthenticationContext : GetNamedPipeRights obtaining clientToken");
    uint32_t token = 0;
    // A failure is only traced, and the login name is tried next.
    const NL_STATUS rights = GetNamedPipeRights(t.serverType, path->path, &token, t.sat);
    if (rights == 0) {
      put32(data, token);
      context->length = 4;
      context->contextType = NL_LM_CLIENT_TOKEN;
      QLN_TRACE(3, "nlGetAuthenticationContext : GetNamedPipeRights returning clientToken 0x%04x", token);
      return 0;
    }
    QLN_TRACE(3, "nlGetAuthenticationContext : GetNamedPipeRights failed, returned %d", static_cast<int>(rights));
  }
  // Unknown and NetWare servers may get a login name whatever the engine version. Others need 8.50
  // or later: 8.49 is refused, 8.50 and 9.0 pass.
  if (t.nosServerType == NL_UNKNOWN_SERVER || t.nosServerType == NL_NETWARE_SERVER) {
    QLN_TRACE(3, "nlGetAuthenticationContext : might be Netware nosServerType = %d",
              static_cast<int>(t.nosServerType));
  } else if (t.engineMajor < 8 || (t.engineMajor == 8 && t.engineMinor < 50)) {
    QLN_TRACE(3,
              "nlGetAuthenticationContext : not netware - nosServerType = %d, encryption not allowed "
              "version,revision = %d,%d",
              static_cast<int>(t.nosServerType), t.engineMajor, t.engineMinor);
    return NL_NO_AUTH_CONTEXT;
  } else {
    QLN_TRACE(3, "nlGetAuthenticationContext : server allows encryption version,revision = %d,%d", t.engineMajor,
              t.engineMinor);
  }
  return GetNWAuthHSVR(t.serverName, context);
}

}  // namespace qln

using namespace qln;

QLNET_API NL_STATUS nlGetAuthenticationContext(uint32_t sessionHandle, uint32_t serviceAgentID, uint32_t task,
                                               const NL_PATH_OBJECT* path, NL_AUTH_CONTEXT* context) {
  if (!g_initialized.load()) return NL_NOT_INITIALIZED;
  if (!path || !context) return NL_NULL_ARGUMENT;
  if (path->objType != NL_OBJ_NORMALIZED_PATH) {
    QLN_TRACE(2, "nlGetAuthenticationContext-out : nlObjType != NL_NORMALIZED_PATH");
    return NL_NOT_NORMALIZED_PATH;
  }
  if (!path->path) return NL_NO_PATH_TEXT;
  // Held until return, because the target points into the shared session and server tables and the
  // stored token is cleared there in place.
  GlobalLock hold;
  // The range check comes before the indexing and also stops the handle value 0xFFFFFFFF of a
  // session that was never known.
  if (!g_sessions || !g_sat || sessionHandle >= kMaxSessions) return NL_INVALID_SESSION;
  CstEntry& e = g_sessions[sessionHandle];
  // An entry whose server index is out of range has no server record to read.
  if (e.satNdx >= kSatEntries) return NL_INVALID_SESSION;
  const SatEntry& sat = g_sat[e.satNdx];
  // The token is passed by address so that clearing it reaches the session entry. The engine
  // version holds the major number in its upper 16 bits and the minor in the lower: 0x00080032 is
  // 8 and 50.
  AuthTarget target{&e.clientToken,
                    e.serviceAgentID,
                    e.task,
                    e.serverType,
                    sat.nosServerType,
                    static_cast<uint16_t>(sat.engineVersion >> 16),
                    static_cast<uint16_t>(sat.engineVersion),
                    &sat,
                    sat.name};
  const NL_STATUS status = BuildAuthenticationContext(target, serviceAgentID, task, path, context);
  QLN_TRACE(3, "nlGetAuthenticationContext-out : stat = %d", static_cast<int>(status));
  return status;
}
