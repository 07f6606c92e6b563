// Splitting a file path into server, volume and directory for the router,
// by the client support library's rule, with the layer's own answers for
// a directory-services server and a server named without a volume.
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "netlayer.h"

namespace qln {

namespace {

inline bool isSep(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// "\\srv" or "\\srv\" (either slash form): a server and nothing that the
// parser could take for a volume.
bool serverWithoutVolume(const char* path) {
  if (!isSep(path[0]) || !isSep(path[1])) return false;
  const char* p = path + 2;
  const char* server = p;
  while (*p && !isSep(*p)) ++p;
  bool named = false;
  for (const char* c = server; c < p; ++c)
    if (*c != ' ') named = true;
  if (!named) return false;
  if (!*p) return true;
  ++p;
  return *p == 0 || isSep(*p) || *p == ':';
}

// Puts the 3125 answer in the record: no server, the drive's volume, the
// directory the parser left (or the input), connection type local.
void answerNoService(const char* path, char letter, NL_NORMALIZED_PATH* r) {
  char volume[4] = {};
  DriveVolume(letter, volume, sizeof volume);
  const std::string directory = r->dir ? std::string(r->dir) : std::string(path);
  r->srv = nullptr;
  r->vol = nullptr;
  r->cType = NL_CTYPE_LOCAL;
  const size_t vlen = std::strlen(volume);
  if (!r->buffer || r->bufferSize < vlen + 1) {
    r->dir = nullptr;
    return;
  }
  std::memcpy(r->buffer, volume, vlen + 1);
  r->vol = r->buffer;
  char* dir = r->buffer + vlen + 1;
  const size_t room = r->bufferSize - vlen - 1;
  if (room == 0) {
    r->dir = nullptr;
    return;
  }
  const size_t n = directory.size() < room ? directory.size() : room - 1;
  std::memmove(dir, directory.data(), n);
  dir[n] = 0;
  r->dir = dir;
}

NL_STATUS normalize(const char* path, NL_NORMALIZED_PATH* r, bool drive, const char* name) {
  if (!g_initialized.load()) {
    QLN_TRACE(1, "%s : not initialized", name);
    return NL_NOT_INITIALIZED;
  }
  if (!r) return NL_NULL_ARGUMENT;
  if (!path) path = "";
  GlobalLock hold;
  const char letter = PathDriveLetter(path);
  const int32_t parsed = drive ? xParsePathNameDrive(path, r) : xParsePathName(path, r);
  NL_STATUS status = 0;
  if (parsed != 0) {
    if (serverWithoutVolume(path)) {
      status = NL_PATH_FAILED;
      answerNoService(path, letter, r);
      QLN_TRACE(3, "%s : server without a volume returned.", name);
    } else {
      status = NL_PATH_FAILED_2;
      // The parser left the input in the buffer's start when it fitted.
      r->srv = nullptr;
      r->vol = nullptr;
      r->cType = 0;
      QLN_TRACE(3, "%s: inputPath could not be resolved.", name);
    }
  } else if ((r->srv && strcasecmp(r->srv, "$NDS") == 0) || (r->srv && (!r->vol || !*r->vol))) {
    status = NL_PATH_FAILED;
    answerNoService(path, letter, r);
    QLN_TRACE(3, "%s : MSNDS path returned.", name);
    QLN_TRACE(3, "%s : nlParsePath not loaded.", name);
  }
  if (r->dir) {
    const size_t n = std::strlen(r->dir);
    if (n > 0 && r->dir[n - 1] == '.') r->dir[n - 1] = 0;
  }
  QLN_TRACE(3, "%s: stat=%hu, srv=%s, vol=%s, dir=%s, cType=%hu", name, static_cast<unsigned short>(status),
            r->srv ? r->srv : "(null)", r->vol ? r->vol : "(null)", r->dir ? r->dir : "(null)",
            static_cast<unsigned short>(r->cType));
  return status;
}

}  // namespace

char PathDriveLetter(const char* path) {
  if (path && path[0] && path[1] == ':' && isLetter(path[0])) return path[0];
  char current[QL_MAX_PARSE_PATH + 1] = {};
  if (xGetCurrentDirectory(0, current, sizeof current) != 0) return 0;
  return current[1] == ':' && isLetter(current[0]) ? current[0] : 0;
}

void DriveVolume(char letter, char* out, size_t size) {
  if (letter)
    std::snprintf(out, size, "%c$", letter);
  else
    std::snprintf(out, size, "/");
}

}  // namespace qln

using namespace qln;

QLNET_API NL_STATUS nlNormalizePath(const char* path, NL_NORMALIZED_PATH* record) {
  return normalize(path, record, false, "nlNormalizePath");
}

QLNET_API NL_STATUS nlNormalizeDrive(const char* path, NL_NORMALIZED_PATH* record) {
  return normalize(path, record, true, "nlNormalizeDrive");
}
