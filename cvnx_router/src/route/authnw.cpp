// The NetWare authentication context: the communications layer's, else an
// explicit login-as directive of the caller's data.
#include <cstring>
#include <string>

#include "route.h"

namespace qlr {

namespace {

// Login-as names and passwords have 7-bit lengths here.
constexpr size_t kNwFieldLimit = 127;

}  // namespace

// The part is a zero byte, the name's length, the scrambled name and, if there is a password, its
// length and scrambled bytes; the top bit of the first length tells that a password follows.
// Without a directive the answer is ZERR_PERMISSION with length 0. With too little space it is
// CVERR_MEM_ERR with the size needed, and part stays untouched.
ZLK_STATUS getAuth_loginAs(const uint8_t* data, uint32_t dataLength, uint8_t* part, uint32_t space,
                           uint32_t* length) {
  *length = 0;
  const int32_t at = FindLoginAs(data, dataLength);
  if (at < 0) return ZERR_PERMISSION;
  std::string name, password;
  ParseLoginAs(data, dataLength, at, &name, &password);
  // Cutting to 127 keeps the top bit free for the password mark and keeps the int8_t lengths below
  // from turning negative.
  if (name.size() > kNwFieldLimit) name.resize(kNwFieldLimit);
  if (password.size() > kNwFieldLimit) password.resize(kNwFieldLimit);
  const bool withPassword = !password.empty();
  // A name of 5 and a password of 3 need 2 + 5 + 1 + 3 = 11 bytes; the name alone needs 7.
  const uint32_t needed =
      2 + static_cast<uint32_t>(name.size()) + (withPassword ? 1 + static_cast<uint32_t>(password.size()) : 0);
  if (space < needed) {
    *length = needed;
    return CVERR_MEM_ERR;
  }
  uint8_t* p = part;
  *p++ = 0;
  *p++ = static_cast<uint8_t>(name.size() | (withPassword ? 0x80u : 0u));
  std::memcpy(p, name.data(), name.size());
  EncryptLoginName(p, static_cast<int8_t>(name.size()));
  p += name.size();
  if (withPassword) {
    *p++ = static_cast<uint8_t>(password.size());
    std::memcpy(p, password.data(), password.size());
    EncryptLoginName(p, static_cast<int8_t>(password.size()));
    p += password.size();
  }
  std::fill(password.begin(), password.end(), '\0');
  *length = needed;
  return 0;
}

ZLK_STATUS NwGetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length) {
  *length = 0;
  RouterSession* session = request->session;
  if (!session) return CVERR_INVALID_SESS;
  const NL_NORMALIZED_PATH* path = request->pathInfo;
  // A user given in the connection string ends this with status 0 and no bytes.
  if (request->cstrUser) return 0;
  std::string target;
  if (path) {
    const std::string file = path->dir ? path->dir : "";
    if (path->cType == NL_CTYPE_URI && !file.empty() && file[0] == '\\') {
      // '\\server\volume\rest' as 'server\volume:\rest'.
      std::string t = file.substr(0, 341);
      size_t s = t.find_first_not_of('\\');
      const size_t afterServer = s == std::string::npos ? std::string::npos : t.find('\\', s);
      const size_t afterVolume = afterServer == std::string::npos ? std::string::npos : t.find('\\', afterServer + 1);
      // For '\\srv\vol\d\f', s is 2, afterServer 5 and afterVolume 9, which gives 'srv\vol:\d\f'.
      if (afterVolume != std::string::npos)
        target = t.substr(s, afterVolume - s) + ":" + t.substr(afterVolume);
      else
        target = s == std::string::npos ? t : t.substr(s);
    } else {
      target = std::string(path->srv ? path->srv : "") + "\\" + (path->vol ? path->vol : "") + ":\\" + file;
    }
  }
  const uint32_t base = request->base % 100;
  // These two operations ask with the last component dropped: 'srv\vol:\d\f' becomes 'srv\vol:\d'.
  if (base == 14 || base == 64) {
    const size_t cut = target.find_last_of("\\/");
    if (cut != std::string::npos) target.resize(cut);
  }
  // Cleared first, so that an earlier grant does not outlive a call that ends without a type 1
  // context.
  session->flags = static_cast<uint16_t>(session->flags & ~kSessNwAccessMask);
  uint32_t type = 0;
  uint32_t got = space;
  const ZLK_STATUS layer = nlGetAuthenticationContextStep(request, target.c_str(), part, &got, &type);
  if (layer == 0 && type == 1) {
    session->flags |= kSessNwAccessMask;
    *length = got;
    return 0;
  }
  // This length stands only if no login-as directive is found; the layer's status 0 is then
  // returned at the end.
  if (layer == 0) *length = got;
  const uint32_t dataLength = request->dataLength ? *request->dataLength : 0;
  uint32_t written = 0;
  const ZLK_STATUS login = getAuth_loginAs(static_cast<const uint8_t*>(request->dataBuffer),
                                           std::min(dataLength, request->maxData), part, space, &written);
  if (login == 0 || login == CVERR_MEM_ERR) {
    *length = written;
    return login;
  }
  if (layer == CVERR_NO_AUTH_CONTEXT) return ZERR_PERMISSION;
  if (layer == 3126) return ZERR_FILE_NOT_FOUND;
  return layer;
}

}  // namespace qlr
