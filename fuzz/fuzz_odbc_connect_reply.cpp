// Procedure 65's reply from the peer (handle, identifier, the scrambled
// block, the information records and tables) read as the connect stub
// reads it, and the scramble's round trip over the input's first bytes.
// The returned text always fits its area and is terminated.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void check(bool condition) {
  if (!condition) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = ThreadErrorInit() == 0;
  (void)ready;
  if (size > (1u << 20)) return 0;
  // The block transform: O(n * phi(n)), so a few hundred bytes suffice.
  const size_t n = size < 512 ? size : 512;
  std::vector<uint8_t> scrambled(n + 1), back(n + 1);
  LnaScramble(data, static_cast<uint32_t>(n), scrambled.data());
  LnaUnscramble(scrambled.data(), static_cast<uint32_t>(n), back.data());
  check(n == 0 || memcmp(back.data(), data, n) == 0);

  LnaMsgBuf* b = LnaMsgBufCreate();
  if (b == nullptr) return 0;
  if (!LnaPutBytes(b, data, static_cast<uint32_t>(size))) {
    LnaMsgBufFree(b);
    return 0;
  }
  // A small area as well as the connection layer's 8192 bytes.
  const uint32_t area = size > 0 && (data[0] & 1) ? 64 : kConnectTextMax;
  std::vector<char> text(area, 'x');
  auto* reply = new LnaConnectReply();
  const int32_t ok = LnaGetConnectReply(b, text.data(), area, reply) && LnaMsgBufAtEnd(b);
  if (ok) {
    check(memchr(text.data(), 0, area) != nullptr);
    for (uint32_t i = 0; i < kInfoTexts; ++i) check(strlen(LnaInfoText(&reply->info, i)) < kInfoTextArea);
    for (uint32_t i = 0; i < reply->typeCount; ++i) check(strlen(reply->types[i].typeName) < 128);
    for (uint32_t i = 0; i < reply->nameCount; ++i) check(strlen(reply->names[i].name) < 128);
    const char* version = nullptr;
    check(LnaInfoLookup(&reply->info, 18, &version, nullptr) == 1 && strlen(version) < kInfoTextArea);
    const uint32_t flags = LnaCapabilityFlags(&reply->info);
    check(flags == 0x12 || flags == 0x16);
  }
  LnaConnectReplyFree(reply);
  delete reply;
  LnaMsgBufFree(b);
  return 0;
}
