// The small query on an engine server's function pipe: the client's rights
// token and the addresses its engine listens on. Pipes are the core's
// Unix-domain sockets; only this machine has them, so any other server
// answers "no such network path" and the caller falls back to DNS.
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>
#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "netlayer.h"

namespace qln {

// Each query picks a pipe and request kind from the server type, builds the fixed-size request,
// and sends it through transactPipe, which retries and sorts the errors. ParsePipeReply then takes
// the answer apart within the bytes received. GetAddrViaNamePipe turns it into transport addresses
// plus the token, while GetNamedPipeRights wants the token alone and may ask a second time by IP
// address. Calls go through this pointer, so a replacement sees every attempt.
PipeCallFn g_pipeCall = &QXPipeCall;

namespace {

// Bounds the retries in transactPipe: a pipe that stays busy costs at most 20 x 55 = 1100 ms of
// sleeping, besides the time of the calls.
constexpr uint32_t kAttempts = 20;
constexpr uint32_t kCallTimeMs = 10000;
constexpr uint32_t kShortReplySleepMs = 50;
constexpr uint32_t kBusySleepMs = 55;
// Cuts only a server name taken from path text; a name from the address table is used whole.
constexpr uint32_t kRightsNameLimit = 46;
constexpr uint16_t kFamilyInet = 2;
// The wire carries the Windows number; AF_INET6 is 10 on Linux, so the host's constants must not
// be used on replies.
constexpr uint16_t kFamilyInet6 = 23;
constexpr uint16_t kFamilyIpx = 6;
constexpr uint32_t kLogonFailure = 1326;
constexpr uint32_t kAlreadyExists = 183;
constexpr char kSwitchValue[] = "File and printer sharing disabled";

// Fields are put together byte by byte, low byte first, so neither host byte order nor alignment
// matters: bytes 22 03 (hex) give 0x0322 = 802.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The socket address size of a family (Windows layouts).
uint32_t familyLength(uint16_t family) {
  switch (family) {
    case kFamilyInet: return 16;
    case kFamilyInet6: return 28;
    case kFamilyIpx: return 14;
    // An unknown family gives 0, which no entry reaching the comparison in ParsePipeReply can
    // equal, so such entries are skipped.
    default: return 0;
  }
}

// The pipe and request kind of a server type; null for none.
const char* pipeOf(uint32_t serverType, uint32_t* kind) {
  // The kind is written only when a pipe is returned.
  if (serverType == NL_ZELKARD_SERVER || serverType == NL_MARLOW_SERVER) {
    *kind = 1;
    return "\\PIPE\\ZCVNX\\FUNCTION.PIP";
  }
  if (serverType == NL_TALLIS_SQL_SERVER) {
    *kind = 3;
    return "\\PIPE\\TLQL\\FUNCTION.PIP";
  }
  return nullptr;
}

// The path the core is given: a server that names this computer becomes
// ".", every other stays (the core answers 53 for it).
std::string corePath(const std::string& path) {
  // The search starts behind the two leading backslashes: in "\\SRV\PIPE\X" it stops at index 5,
  // the server is the 3 characters from index 2, and a match gives "\\.\PIPE\X".
  const size_t end = path.find('\\', 2);
  if (end == std::string::npos) return path;
  const std::string server = path.substr(2, end - 2);
  if (server == "." || !QXIsThisMyComputerA(server.c_str())) return path;
  return "\\\\." + path.substr(end);
}

// An all-zero address means the engine listens on every interface, which names no host to connect
// to. The IPv4 address follows family and port (offset 4); the IPv6 one also follows the flow
// information (offset 8).
bool anyAddress(const PipeReply& r) {
  static const uint8_t zero[16] = {};
  if (r.inetFamily == kFamilyInet) return std::memcmp(r.inet + 4, zero, 4) == 0;
  return std::memcmp(r.inet + 8, zero, 16) == 0;
}

std::string pipePath(const std::string& server, const char* pipe) { return "\\\\" + server + pipe; }

}  // namespace

void Utf8ToUpper(char* text) {
  char* p = text;
  while (*p) {
    const uint8_t lead = static_cast<uint8_t>(*p);
    uint32_t length = xUtf8SeqLen(lead);
    if (length < 1 || length > 4) length = 1;
    size_t have = 0;
    while (have < length && p[have]) ++have;
    // A sequence cut off by the terminator ends the work with the tail unchanged, so nothing is
    // read past the string.
    if (have < length) return;
    const uint32_t c = length == 1 ? lead : xUtf8DecodeChar(p, p + length - 1);
    if (c != 0 && c < 0x10000) {
      const uint32_t upper = QXToUpperW(static_cast<char16_t>(c));
      char out[4] = {};
      const uint32_t need = upper < 0x80 ? 1 : upper < 0x800 ? 2 : 3;
      // The text is changed in place, so a character is replaced only when its upper case takes
      // the same number of bytes; otherwise it stays as it is.
      if (upper != c && need == length && xUtf8EncodeChar(upper, out, out + 4) == 0) std::memcpy(p, out, length);
    }
    p += length;
  }
}

void BuildPipeRequest(uint32_t kind, uint8_t* request) {
  std::memset(request, 0, kPipeMessageSize);
  put16(request + 2, 11);
  put32(request + 8, 802);
  put32(request + 12, kind);
}

// Layout: status at 0, token at 2, entry count at 6, entries from 10, each with its length at
// offset 4 and its address at 8. A reply ending early still returns true, with the fields it lacks
// left at zero.
bool ParsePipeReply(const uint8_t* reply, size_t length, PipeReply* out) {
  *out = PipeReply{};
  if (!reply || length < 2) return false;
  out->status = get16(reply);
  if (length >= 6) out->clientToken = get32(reply + 2);
  if (length < 10) return true;
  out->entryCount = get32(reply + 6);
  size_t at = 10;
  for (uint32_t i = 0; i < out->entryCount; ++i) {
    // `at` never passes `length`, so the subtraction cannot wrap, and comparing with what remains
    // keeps a huge entry length from overflowing a sum. An 82-byte reply leaves 72 bytes for
    // entries, enough for three IPv4 entries of 8 + 16.
    if (length - at < 8) break;
    const uint32_t entryLength = get32(reply + at + 4);
    if (entryLength > length - at - 8) break;
    const uint8_t* address = reply + at + 8;
    at += 8 + static_cast<size_t>(entryLength);
    if (entryLength < 2) continue;
    const uint16_t family = get16(address);
    if (familyLength(family) != entryLength) continue;
    if (family == kFamilyIpx) {
      std::memcpy(out->ipx, address, entryLength);
      out->haveIpx = true;
    } else {
      // IPv4 and IPv6 share this slot and the last entry wins; without clearing, a 16-byte address
      // would keep the tail of an earlier 28-byte one.
      std::memset(out->inet, 0, sizeof out->inet);
      std::memcpy(out->inet, address, entryLength);
      out->inetFamily = family;
      out->haveInet = true;
    }
  }
  return true;
}

bool getRegistryNamedPipeDisabled() {
  static std::once_flag once;
  static bool disabled = false;
  // The switch is read once per process, so a later registry change has no effect; a missing key
  // or value leaves pipes enabled.
  std::call_once(once, [] {
    XREGKEY key = nullptr;
    if (xRegOpenKey(kSettingsRoot, kSettingsKey, &key) != 0) return;
    uint32_t value = 0;
    if (xRegGetDword(key, kSwitchValue, &value) == 0) disabled = value != 0;
    xRegCloseKey(key);
  });
  return disabled;
}

PipeResult transactPipe(const uint8_t* request, uint8_t* reply, const char* path) {
  // The conversion is given no size, so room for three bytes per input byte is set aside first,
  // and the string is then cut at its terminator.
  std::string local(std::strlen(path) * 3 + 1, '\0');
  xUtf8ToLocal(local.data(), path);
  local.resize(std::strlen(local.c_str()));
  // Tested before corePath rewrites the server: a path given with this computer's own name is
  // still subject to the disabling switch.
  const bool onThisMachine = local.size() >= 3 && local.compare(0, 3, "\\\\.") == 0;
  const std::string target = corePath(local);
  uint32_t error = 0;
  for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (!onThisMachine && getRegistryNamedPipeDisabled()) {
      error = kAlreadyExists;
      break;
    }
    uint32_t got = 0;
    const QXRESULT rc = g_pipeCall(target.c_str(), request, kPipeMessageSize, reply, kPipeMessageSize, &got,
                                   kCallTimeMs);
    if (QX_SUCCEEDED(rc)) {
      if (got >= 2) {
        const uint16_t status = get16(reply);
        // A server that refuses the client says so in its status word.
        if (status == kLogonFailure || status == QX_ERROR_INVALID_HANDLE) {
          error = status;
          break;
        }
        // Any other status word counts as a completed exchange, so callers must check replyStatus
        // as well as status.
        return {0, status, got};
      }
      error = QX_ERROR_FILE_NOT_FOUND;
      QXSleep(kShortReplySleepMs);
      continue;
    }
    // The system error is in the low 16 bits: 0x800700E7 gives 0xE7 = 231. Only a busy pipe is
    // tried again; other failures end the loop.
    error = static_cast<uint32_t>(rc) & 0xFFFFu;
    if (error == QX_ERROR_PIPE_BUSY) {
      QXSleep(kBusySleepMs);
      continue;
    }
    break;
  }
  QLN_TRACE(3, "transactPipe : pipe error %u", error);
  if (error == kLogonFailure || error == QX_ERROR_INVALID_HANDLE) return {NL_PERMISSION_ERROR, 0, 0};
  return {NL_NO_SERVER_ADDRESS, 0, 0};
}

NL_STATUS GetAddrViaNamePipe(const char* name, uint32_t serverType, uint32_t* clientToken, NL_NET_ADDRESS* tcp,
                             NL_NET_ADDRESS* spx) {
  uint32_t kind = 0;
  const char* pipe = pipeOf(serverType, &kind);
  if (!pipe) return NL_NO_PIPE_FOR_TYPE;
  std::string server(name ? name : "");
  Utf8ToUpper(server.data());
  uint8_t request[kPipeMessageSize];
  uint8_t reply[kPipeMessageSize] = {};
  BuildPipeRequest(kind, request);
  const PipeResult result = transactPipe(request, reply, pipePath(server, pipe).c_str());
  if (result.status != 0) {
    *clientToken = 0;
    return result.status;
  }
  PipeReply r;
  ParsePipeReply(reply, result.length, &r);
  if (r.status != 0) {
    *clientToken = 0;
    return NL_NO_SERVER_ADDRESS;
  }
  *clientToken = r.clientToken;
  bool filled = false;
  if (r.haveInet && g_tcpAvailable && tcp) {
    if (anyAddress(r)) {
      // DNS gets the name as the caller wrote it, not the upper-cased copy. If it fails, an SPX
      // address can still make the query succeed.
      if (GetAddrViaDNS(name, serverType, tcp) == 0) {
        tcp->addrResolutionType = NL_NAMEPIPE_ADDR_RES;
        filled = true;
      }
    } else {
      ClearAddress(tcp);
      tcp->addressFamily = NL_TCPIP;
      // The port, then the address (IPv6: flow information, address and
      // scope id), as the socket address holds them after its family.
      const uint32_t length = r.inetFamily == kFamilyInet ? 6 : 26;
      std::memcpy(tcp->address, r.inet + 2, length);
      tcp->addressLength = tcp->addressLength2 = length;
      tcp->addrResolutionType = NL_NAMEPIPE_ADDR_RES;
      // Only this server type keeps the port from the reply; the others get the layer's own port,
      // high byte first, so 8080 is stored as 1F 90 (hex).
      if (serverType != NL_ZELKARD_SERVER) {
        const uint16_t port = getPortNum(serverType);
        tcp->address[0] = static_cast<uint8_t>(port >> 8);
        tcp->address[1] = static_cast<uint8_t>(port);
      }
      filled = true;
    }
  }
  if (r.haveIpx && g_spxAvailable && spx) {
    ClearAddress(spx);
    spx->addressFamily = NL_ISPX;
    std::memcpy(spx->address, r.ipx + 2, 12);
    spx->addressLength = spx->addressLength2 = 12;
    spx->addrResolutionType = NL_NAMEPIPE_ADDR_RES;
    if (serverType == NL_MARLOW_SERVER) {
      // Bytes 10 and 11 are the socket number, behind 4 network and 6 node bytes; for this type it
      // replaces the one sent.
      spx->address[10] = 0x88;
      spx->address[11] = 0x72;
    }
    filled = true;
  }
  // The token is already stored here, even when no usable address came.
  return filled ? 0 : NL_NO_TRANSPORT;
}

NL_STATUS GetNamedPipeRights(uint32_t serverType, const char* pathText, uint32_t* clientToken, const SatEntry* sat) {
  *clientToken = 0;
  if (serverType != NL_ZELKARD_SERVER && serverType != NL_TALLIS_SQL_SERVER) return NL_NO_PIPE_FOR_TYPE;
  uint32_t kind = 0;
  const char* pipe = pipeOf(serverType, &kind);
  std::string server;
  if (sat && sat->name[0]) {
    server = sat->name;
  } else if (pathText) {
    const char* p = pathText;
    while (*p == '\\' || *p == '/') ++p;
    while (*p && *p != '\\' && *p != '/' && server.size() < kRightsNameLimit) server += *p++;
  }
  for (char& c : server) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uint8_t request[kPipeMessageSize];
  BuildPipeRequest(kind, request);
  // The first round asks by name, the second by address; an empty server name skips both.
  for (int round = 0; round < 2 && !server.empty(); ++round) {
    uint8_t reply[kPipeMessageSize] = {};
    const PipeResult result = transactPipe(request, reply, pipePath(server, pipe).c_str());
    // The token takes bytes 2 to 5, so a shorter reply would pass off a zero as the token.
    if (result.status == 0 && result.replyStatus == 0 && result.length >= 6) {
      PipeReply r;
      ParsePipeReply(reply, result.length, &r);
      *clientToken = r.clientToken;
      return 0;
    }
    // Once more by the address DNS gave, when that is how the server was
    // found.
    if (round != 0 || !sat || sat->resolutionType != NL_DNS_ADDR_RES) break;
    char text[INET6_ADDRSTRLEN + 32] = {};
    // A stored address starts with the port: IPv4 text is made from offset 2, and IPv6 from offset
    // 6, behind the flow information too.
    if (sat->addressLength == 6) {
      if (!inet_ntop(AF_INET, sat->address + 2, text, sizeof text)) break;
    } else if (sat->addressLength == 26) {
      if (!inet_ntop(AF_INET6, sat->address + 6, text, sizeof text)) break;
      // The literal form that a UNC path can carry.
      for (char* c = text; *c; ++c)
        if (*c == ':') *c = '-';
      std::strcat(text, ".ipv6-literal.net");
    } else {
      break;
    }
    server = text;
  }
  return NL_NO_AUTH_CONTEXT;
}

}  // namespace qln
