// Open, create and the other operations that name a file by path: the
// mode's target, the path's resolution, the order of the routes, and the
// path and user parts of the request block.
#include <qlclient/eventlog.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxregistry.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "route.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Carries an operation that names its file by path from the caller's key text to an engine.
// ZlkOp_Path has PreparePath split the mode into a target and the mode to send, resolves the key
// into a path record, then tries the remote, local and gateway routes in that order, with a login
// retry after status 170 or 171. The record lives on its stack and is shared through r->pathInfo
// only while the call runs. The Build functions append the path and user parts to a request block
// and add the appended bytes to the caller's running total, so their order is the order in the
// block.
constexpr uint32_t kPathWorkArea = 2195;

const char* text(const char* p) { return p ? p : ""; }

bool isDriveVolume(const char* vol) { return vol && std::strlen(vol) == 2 && vol[1] == '$'; }
bool isLinuxVolume(const char* vol) { return vol && vol[0] == '/' && vol[1] == 0; }
bool isConnectionString(uint32_t type) {
  return type == NL_CTYPE_URI || type == NL_CTYPE_DATASERVICE || type == 0xF0000000u;
}

// A character that decodes to 0 makes the whole result empty, which GetLanmanSharePath takes as no
// share.
std::u16string wideOf(const char* utf8) {
  std::u16string out;
  const char* end = utf8 + std::strlen(utf8);
  for (const char* p = utf8; *p; p = xUtf8CharNext(p)) {
    const uint32_t c = xUtf8DecodeChar(p, end - 1);
    if (c == 0) return std::u16string();
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, so the pair is 0xD83D, 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Stops at n units or at the first zero, whichever comes first; a character that cannot be encoded
// makes the whole result empty.
std::string narrowOf(const char16_t* w, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && w[i]; ++i) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      // The pair 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i
      // skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    // Zeroed for each character, so that the append below ends right after the encoded bytes.
    char buf[8] = {};
    if (xUtf8EncodeChar(c, buf, buf + sizeof buf) != 0) return std::string();
    out += buf;
  }
  return out;
}

// The volume rule of the local engine: a registered share's directory,
// else the volume itself, an administrative share "X$" written "X:".
std::string volumePath(const NL_NORMALIZED_PATH* path) {
  const std::string dir = text(path->dir);
  char share[261] = {};
  if (path->cType == NL_CTYPE_LOCAL && GetLanmanSharePath(path->vol, share, sizeof share)) {
    const size_t n = std::strlen(share);
    // A share at a drive's root, such as "C:\", already ends in a separator and must not get a
    // second one.
    if (n && share[n - 1] == '\\') return std::string(share) + dir;
    return std::string(share) + "\\" + dir;
  }
  // The volume must not be null here; PathTextFor calls this only after checking that it is
  // non-empty.
  std::string vol = path->vol;
  if (vol.size() == 2 && vol[1] == '$') vol[1] = ':';
  return vol + "\\" + dir;
}

std::string uncOf(const NL_NORMALIZED_PATH* path) {
  return std::string("\\\\") + text(path->srv) + "\\" + text(path->vol) + "\\" + text(path->dir);
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "\\SRV\VOL\DIR" with the separator after the volume made a colon; the
// text unchanged when it does not start with the server and volume.
std::string fpnwKeyText(const std::string& key, const char* srv, const char* vol) {
  std::string out = key;
  size_t at = 0;
  while (at < out.size() && isSeparator(out[at])) ++at;
  const size_t srvLength = std::strlen(srv), volLength = std::strlen(vol);
  if (strncasecmp(out.c_str() + at, srv, srvLength) != 0) return out;
  at += srvLength;
  // Requiring a separator here keeps server "SRV" from matching a key that starts with "\\SRV1".
  if (at >= out.size() || !isSeparator(out[at])) return out;
  ++at;
  if (strncasecmp(out.c_str() + at, vol, volLength) != 0) return out;
  at += volLength;
  // One character is replaced and the length stays the same: "\\SRV\VOL\DIR" becomes
  // "\\SRV\VOL:DIR". A longer volume name such as "VOL2" has no separator at this place and stays
  // as it is.
  if (at < out.size() && isSeparator(out[at])) out[at] = ':';
  return out;
}

// Without client attributes the answer is 0, which matches no case in BuildClientUserInfoInSrb, so
// no user part is added.
uint16_t clientKind(const ZlkOpRequest* r) {
  if (!r->clientAttrib) return 0;
  return getU16(r->clientAttrib + QL_ATTRIB_HEADER_SIZE + 12);
}

// Looks behind the path's zero in the key buffer for "USER" and a name, and appends "USER", a
// length byte and the scrambled name. A key of "path", zero, "USERbob" gives a block of 5 + 3 = 8
// bytes. A key without such a tail is no error: the status is 0 and nothing is appended.
ZLK_STATUS BuildXdsUserInfoInSrb(ZlkOpRequest* r, T_SRBBUF* b, uint32_t* running, SrbParts* parts) {
  const uint32_t keyLength = r->keyLength ? *r->keyLength : 0;
  const uint32_t limit = r->maxKey ? r->maxKey : keyLength;
  const auto* key = static_cast<const uint8_t*>(r->keyBuffer);
  if (!key || limit == 0) return 0;
  const void* zero = std::memchr(key, 0, limit);
  if (!zero) return 0;
  const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - key) + 1;
  // The zero was found inside limit, so at is at most limit and the subtraction cannot wrap.
  if (limit - at < 4 || std::memcmp(key + at, "USER", 4) != 0) return 0;
  const uint32_t nameAt = at + 4;
  const void* end = std::memchr(key + nameAt, 0, limit - nameAt);
  uint32_t nameLength = end ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (key + nameAt)) : limit - nameAt;
  // The name's length has to fit the single byte at block[4].
  nameLength = std::min<uint32_t>(nameLength, 255);
  std::vector<uint8_t> block(5 + nameLength);
  std::memcpy(block.data(), "USER", 4);
  block[4] = static_cast<uint8_t>(nameLength);
  std::memcpy(block.data() + 5, key + nameAt, nameLength);
  EncryptLoginName(block.data() + 5, static_cast<int8_t>(static_cast<uint8_t>(nameLength)));
  const ZLK_STATUS status = AppendToSrb(b, parts, block.data(), static_cast<uint32_t>(block.size()), "BuildXdsUserInfoInSrb");
  if (status == 0) *running += static_cast<uint32_t>(block.size());
  return status;
}

// Passes on a "USR1" block that the client's attributes already hold, unchanged and with its own
// length field. It is sent only for a client with an extended id and an engine version of 750 or
// later; otherwise the status is 0 and nothing is appended.
ZLK_STATUS BuildUserInfoInSrb_v1(ZlkOpRequest* r, T_SRBBUF* b, uint32_t* running, SrbParts* parts) {
  const ClientInfo* c = r->client;
  if (!c || !c->extendedId || RequestEngineVersion(r) < 750 || !r->clientAttrib) return 0;
  const uint8_t* block = r->clientAttrib + QL_ATTRIB_HEADER_SIZE + QL_EXT_CLIENT_ID_SIZE;
  if (std::memcmp(block, "USR1", 4) != 0) return 0;
  const uint32_t length = getU32(block + 4);
  // The length counts the tag and the length field themselves, so less than 8 cannot be right; the
  // upper bound limits how far the copy reads past the attributes.
  if (length < 8 || length > 4096) return 0;
  const ZLK_STATUS status = AppendToSrb(b, parts, block, length, "BuildUserInfoInSrb_v1");
  if (status == 0) *running += length;
  return status;
}

}  // namespace

// ZlkOp_Path parses through this pointer, so another parser can be set in place of xParsePathName.
int32_t (*g_parsePathName)(const char* path, NL_NORMALIZED_PATH* record) = xParsePathName;

// True only while the engine is bound in this process and a name is configured; case does not
// matter.
bool IsFpnwServer(const char* server) {
  return server && server[0] && g_config.fpnwName[0] && EngineBoundInProcess() &&
         xUtf8StrICmp(server, g_config.fpnwName) == 0;
}

// ---------------------------------------------------------------------------
// Path texts

bool PathTextFor(const NL_NORMALIZED_PATH* path, RouterSession* session, std::string* out) {
  // Picks the spelling that the session's engine understands. False means only that a session that
  // is not local has no known platform kind, a missing engine counting as kind 0; a null path
  // gives an empty text and true.
  out->clear();
  if (!path) return true;
  if (path->cType == NL_CTYPE_URI || path->cType == NL_CTYPE_DATASERVICE) {
    *out = text(path->dir);
    return true;
  }
  const bool local = session && session->engineSession == kLocalEngineSession;
  if (!local) {
    const uint32_t kind = session && session->engine ? session->engine->platformKind : 0;
    switch (kind) {
      // Server "srv", volume "vol" and directory "d\f" give "srv/vol:d\f" here and "\\srv\vol\d\f"
      // for the kinds below.
      case 1: *out = std::string(text(path->srv)) + "/" + text(path->vol) + ":" + text(path->dir); return true;
      case 2: case 6: case 7: case 8: *out = uncOf(path); return true;
      default: return false;
    }
  }
  // A Linux path reaches the engine of this machine as itself.
  if (isLinuxVolume(path->vol)) {
    *out = std::string("/") + text(path->dir);
    return true;
  }
  // Under this rule the server's name is left out even if there is one: volume "C$" with "d\f"
  // becomes "C:\d\f", unless a share of that name is registered with a directory.
  const bool volumeRule = path->cType == NL_CTYPE_LOCAL && (g_config.hostPlatform == 6 || isDriveVolume(path->vol));
  if (!volumeRule && path->srv && path->srv[0]) {
    *out = uncOf(path);
    return true;
  }
  if (path->vol && path->vol[0]) {
    *out = volumePath(path);
    return true;
  }
  *out = text(path->dir);
  return true;
}

// Unlike PathTextFor this does not depend on a session, since the login retry may run when no
// route has produced one.
std::string LoginPathText(const NL_NORMALIZED_PATH* path) {
  if (!path) return std::string();
  if (isLinuxVolume(path->vol)) return std::string("/") + text(path->dir);
  return uncOf(path);
}

// Returns 1 with the share's directory in out, or 0 with out untouched if the share is unknown,
// its registry value has another type, or its path is empty.
int GetLanmanSharePath(const char* share, char* out, uint32_t size) {
  if (!share || !share[0] || !out || size == 0) return 0;
  const std::u16string name = wideOf(share);
  if (name.empty()) return 0;
  std::string found;
  if (g_config.hostPlatform == 2) {
    char16_t value[512] = {};
    QXDWORD bytes = sizeof value;
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_MULTI_STRING;
    if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares",
                                     name.c_str(), &type, value, &bytes)) ||
        type != QX_REG_TYPE_MULTI_STRING)
      return 0;
    const size_t count = std::min<size_t>(bytes / 2, 512);
    // The value is a run of zero-ended strings closed by an empty one. Each is tried for the
    // "Path=" prefix, so "Path=C:\Data" gives "C:\Data"; count keeps the walk inside the buffer
    // even if the closing zero is absent.
    for (size_t at = 0; at < count && value[at];) {
      size_t end = at;
      while (end < count && value[end]) ++end;
      const std::string entry = narrowOf(value + at, end - at);
      if (entry.size() >= 5 && strncasecmp(entry.c_str(), "Path=", 5) == 0) {
        found = entry.substr(5);
        break;
      }
      at = end + 1;
    }
  } else {
    const std::u16string key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan\\" + name;
    char16_t value[512] = {};
    // One unit is held back, so the zeroed buffer still ends in a zero when the value fills the
    // rest.
    QXDWORD bytes = sizeof value - 2;
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
    if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), u"Path", &type, value, &bytes)) ||
        type != QX_REG_TYPE_STRING)
      return 0;
    found = narrowOf(value, bytes / 2);
  }
  if (found.empty()) return 0;
  xUtf8StrNCpy(out, found.c_str(), size);
  return 1;
}

// ---------------------------------------------------------------------------
// Request-block parts

ZLK_STATUS BuildPathnameInSrb(const NL_NORMALIZED_PATH* path, RouterSession* session, T_SRBBUF* b,
                              uint32_t* running, SrbParts* parts) {
  std::string out;
  if (!PathTextFor(path, session, &out)) {
    const uint32_t kind = session && session->engine ? session->engine->platformKind : 0;
    LogClientMessage(QL_EVENTLOG_ERROR, 218, 3016u, "BuildPathnameInSrb", static_cast<unsigned>(kind));
    return CVERR_INTERNAL;
  }
  // A connection string may carry a password: only plain paths are traced.
  QLR_TRACE(99, "BuildPathnameInSrb: %s",
            path && (path->cType == NL_CTYPE_URI || path->cType == NL_CTYPE_DATASERVICE) ? "(connection string)"
                                                                                      : out.c_str());
  // The closing zero is sent too, so "C:\a" takes 5 bytes.
  const uint32_t count = static_cast<uint32_t>(out.size()) + 1;
  const ZLK_STATUS status = AppendToSrb(b, parts, out.c_str(), count, "BuildPathnameInSrb");
  if (status == 0) *running += count;
  return status;
}

// The authentication context is written straight into the free end of the block, so the used
// length and the cursor are moved here by hand. If the space is too small and a size is reported,
// the block is grown once and the context is built again.
ZLK_STATUS BuildUserInfoInSrb(ZlkOpRequest* r, T_SRBBUF* b, uint32_t* running, SrbParts* parts) {
  uint32_t written = 0;
  // Kept as an offset and not as a pointer, so that it still holds if growing gives the block
  // another buffer.
  const uint32_t used = getU16(b->buffer + kHdrLength);
  ZLK_STATUS status = GetAuthContext(r, b->buffer + used, SrbSpaceLeft(b), &written);
  if (status == CVERR_MEM_ERR && written) {
    status = GrowSrbFor(b, parts, written, "BuildUserInfoInSrb");
    if (status == 0) status = GetAuthContext(r, b->buffer + used, SrbSpaceLeft(b), &written);
  }
  if (status) return status;
  // Checked before the used length is raised, so the header does not claim bytes beyond the block.
  if (written > SrbSpaceLeft(b)) return CVERR_INTERNAL;
  putU16(b->buffer + kHdrLength, static_cast<uint16_t>(used + written));
  if (parts) parts->cursor = b->buffer + used + written;
  *running += written;
  return 0;
}

ZLK_STATUS BuildClientUserInfoInSrb(ZlkOpRequest* r, T_SRBBUF* b, uint32_t* running, SrbParts* parts) {
  switch (clientKind(r)) {
    case 0x2323: return BuildXdsUserInfoInSrb(r, b, running, parts);    // "##"
    case 0x4352: case 0x4550: case 0x4552:                              // "RC", "PE", "RE"
      return BuildUserInfoInSrb_v1(r, b, running, parts);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The handler

ZLK_STATUS PreparePath(ZlkOpRequest* r, uint32_t* target) {
  const uint32_t base = r->base % 100;
  *target = kTargetEither;
  if (base == 0) {
    // The two writes below need the position block, so an open without one stops here.
    if (!r->posBlock) return ZERR_INV_POS;
    if (r->operation == 16000 && r->dataLength) r->maxData = *r->dataLength;
    // ZlkOp_PosBlock reads the session's number from this offset; a number left by an earlier open
    // must not survive into this one.
    putU16(r->posBlock + 124, 0xFFFF);
    r->posBlock[QLR_POS_OPEN_MARK_AT] = 0;
  }
  const int32_t mode = static_cast<int32_t>(r->keyNumber);
  if (base == 14 && (mode == 130 || mode == 133) && r->dataLength) r->maxData = *r->dataLength;
  r->modeGiven = mode;
  r->modeSent = mode;
  if (base == 0 || base == 14) {
    // The caller's mode carries the target in its range: 6 to 98 asks for local and is sent as 6 -
    // mode, 99 to 127 asks for remote and is sent as 99 - mode. So 8 and 101 both send -2, while 6
    // and 99 both send 0.
    if (mode >= 6 && mode <= 98) {
      *target = kTargetLocal;
      r->modeSent = 6 - mode;
    } else if (mode >= 99 && mode <= 127) {
      *target = kTargetRemote;
      r->modeSent = 99 - mode;
    }
  }
  r->keyNumber = static_cast<uint32_t>(r->modeSent);
  QLR_TRACE(99, "PreparePath: target=%lu mode=%ld sent=%ld", static_cast<unsigned long>(*target),
            static_cast<long>(r->modeGiven), static_cast<long>(r->modeSent));
  return 0;
}

ZLK_STATUS ZlkOp_Path(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_Path-in: op=%lu", static_cast<unsigned long>(r->operation));
  uint32_t target = kTargetEither;
  ZLK_STATUS status = PreparePath(r, &target);
  if (status) return status;

  const uint32_t keyLength = r->keyLength ? *r->keyLength : 0;
  const char* key = static_cast<const char*>(r->keyBuffer);
  // The key need not end in a zero; the read is bounded by the key length and, if given, by the
  // maximum key size.
  const std::string pathText = key ? std::string(key, strnlen(key, std::min(keyLength, r->maxKey ? r->maxKey : keyLength)))
                                   : std::string();
  std::vector<char> work(kPathWorkArea, 0);
  std::vector<char> scratch(kPathWorkArea, 0);
  NL_NORMALIZED_PATH path{};
  // The record works in this buffer, so work has to live as long as path is in use.
  path.buffer = work.data();
  path.bufferSize = kPathWorkArea;
  int32_t parsed = ResolvePathInfoFromConnectionString(pathText.c_str(), &path, scratch.data(), kPathWorkArea,
                                                       &r->cstrUser, &r->cstrServer, &r->cstrPrompt);
  // Zero asks for a second pass by the path parser, except for a connection string, which is
  // complete already. An engine URI is parsed from its eighth character on. A negative result of
  // either pass ends the operation.
  if (parsed == 0) {
    if (path.cType == NL_CTYPE_ENGINE_URI)
      parsed = g_parsePathName(pathText.size() > 7 ? pathText.c_str() + 7 : "", &path);
    else if (!isConnectionString(path.cType))
      parsed = g_parsePathName(pathText.c_str(), &path);
  }
  if (parsed < 0) {
    status = MapPathError(parsed);
    QLR_TRACE(60, "ZlkOp_Path-out: path stat=%hu", status);
    return status;
  }
  r->pathInfo = &path;

  // A server that is this machine's FPNW name: volume and directory joined
  // by a colon, in a copy of the key, for the local route.
  std::vector<char> fpnwKey;
  void* const callerKey = r->keyBuffer;
  if (IsFpnwServer(path.srv)) {
    const std::string joined = fpnwKeyText(pathText, text(path.srv), text(path.vol));
    // At least maxKey bytes long, so that code which trusts the request's maximum key size stays
    // inside the copy.
    fpnwKey.assign(std::max<size_t>(joined.size() + 1, r->maxKey), 0);
    std::memcpy(fpnwKey.data(), joined.c_str(), joined.size());
    r->keyBuffer = fpnwKey.data();
    // Marking the path local skips the remote attempt below and leads to the local route.
    path.cType = NL_CTYPE_LOCAL;
  }

  bool haveRemote = false;
  ZLK_STATUS remoteStatus = 0;
  uint16_t routed = 0;
  bool final = false;
  if (path.cType != NL_CTYPE_LOCAL) {
    bool mine = false;
    if (path.srv) {
      std::vector<char> local(3 * (std::strlen(path.srv) + 1) + 1, 0);
      xUtf8ToLocal(local.data(), path.srv);
      mine = QXIsThisMyComputerA(local.data()) != 0;
    }
    if (!mine) {
      if ((g_config.remote || g_config.useXds) && target != kTargetLocal) {
        status = RouteViaRemote(r, c, &routed);
        remoteStatus = status;
        haveRemote = true;
        // If the connection string itself named the server, a remote failure is the answer:
        // neither the local route nor the gateway is tried in its place.
        if (status && (path.cType == NL_CTYPE_URI || path.cType == NL_CTYPE_DATASERVICE) && r->cstrServer)
          final = true;
      } else {
        status = CVERR_NO_REMOTE_PATH;
      }
    } else {
      status = CVERR_NO_LOCAL;
    }
  } else {
    // This status is a starting value: it must be non-zero, or the local route below would not be
    // tried.
    status = CVERR_NO_LOCAL;
  }

  if (!final) {
    if (!routed && status != 0 && status != ZERR_LOCATOR && target != kTargetRemote) {
      uint16_t localRouted = 0;
      status = RouteViaLocal(r, c, &localRouted);
      // An engine reached locally gives the answer, so the remote status kept above no longer
      // counts.
      if (localRouted) haveRemote = false;
    }
    // Any of the routes so far may give this status, so the test comes after both.
    if (status == ZERR_LOCATOR) {
      status = RouteViaGateway(r, c, target);
      haveRemote = false;
    }
  }

  // A plain path is retried with its UNC or Linux text. A connection string is retried with its
  // own text and prompt mode, and only if it named no user.
  if (status == 170 || status == 171) {
    ZLK_STATUS retried = status;
    bool ran = false;
    if (!isConnectionString(path.cType)) ran = LoginRetry(r, c, LoginPathText(&path).c_str(), 0, &retried);
    else if (!r->cstrUser) ran = LoginRetry(r, c, pathText.c_str(), r->cstrPrompt, &retried);
    if (ran) {
      status = retried;
      haveRemote = false;
    }
  }
  if (r->base % 100 == 0) c->savedData = r->dataBuffer;
  // If the remote attempt failed and the local one reached no engine either, the caller gets the
  // remote reason and not the local one.
  if (status != 0 && haveRemote) status = remoteStatus;
  // The record and the copied key end with this call, so the request must not keep pointers to
  // them.
  r->pathInfo = nullptr;
  r->keyBuffer = callerKey;
  QLR_TRACE(60, "ZlkOp_Path-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
