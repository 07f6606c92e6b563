// Feeds arbitrary bytes to the reader of a function pipe's reply (status,
// token and address entries, walked within the bytes given) and, from the
// first NUL on, to the reader of the "Runtime server" text. An entry is
// only ever taken whole and of its family's size; a login that a context
// could not carry is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reply in a buffer of exactly its size, so a read past it shows.
  const size_t replySize = size < qln::kPipeMessageSize ? size : qln::kPipeMessageSize;
  std::vector<uint8_t> reply(data, data + replySize);
  qln::PipeReply r;
  const bool ok = qln::ParsePipeReply(reply.data(), reply.size(), &r);
  if (ok != (replySize >= 2)) abort();
  if (r.haveInet && r.inetFamily != 2 && r.inetFamily != 23) abort();
  if (r.haveInet && (r.inet[0] | (r.inet[1] << 8)) != r.inetFamily) abort();
  if (r.haveIpx && (r.ipx[0] | (r.ipx[1] << 8)) != 6) abort();
  // The same bytes, longer than a reply, walk no further than they go.
  qln::PipeReply all;
  qln::ParsePipeReply(data, size, &all);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  const std::string login = nul == std::string::npos ? text : text.substr(nul + 1);
  qln::LoginState s;
  qln::ParseRuntimeServer(login.c_str(), &s);
  if (!s.hsvrEnabled && (s.hasUser || s.hasPassword)) abort();
  if (s.hasPassword && !s.hasUser) abort();
  if (!s.refused && s.user.length > 127) abort();
  if (s.hasUser && !s.refused && s.user.length == 0) abort();
  return 0;
}
