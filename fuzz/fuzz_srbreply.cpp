// Feeds arbitrary replies to the router's request-block unformatting. The
// first four bytes choose the operation, the caller's data and key buffer
// sizes and which of the caller's buffers exist; the rest is the reply, in
// a buffer of exactly its size. Every buffer is exactly its size, so the
// sanitizer sees any byte read or written outside one; the lengths given
// back must fit the caller's buffers.
#include <qlrouter/srb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srbint.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A registry store and an event log of the run's own.
  if (!std::getenv("QX_REGISTRY_DIR")) {
    static std::string dir = "/tmp/fuzz_srbreply_XXXXXX";
    if (mkdtemp(dir.data())) setenv("QX_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  }
  qlr::RouterProcessAttach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 4 + qlsrb::kHeaderSize || size > 70000) return 0;
  const uint32_t base = input[0] % 100;
  const uint32_t maxData = input[1];
  const uint32_t maxKey = input[2];
  const uint8_t which = input[3];
  std::vector<uint8_t> block(input + 4, input + size);
  std::vector<uint8_t> data(maxData), key(maxKey), pos(QLR_POSBLOCK_SIZE);
  uint32_t dataLength = 0xDEAD, keyLength = 0xBEEF;

  qlr::T_SRBBUF buffer{};
  buffer.buffer = block.data();
  buffer.size = static_cast<uint32_t>(block.size());
  buffer.slotId = qlr::kSlotRemote;
  qlr::ClientInfo client{};
  qlr::ZlkOpRequest r{};
  r.operation = base;
  r.base = base;
  r.dataBuffer = (which & 1) ? data.data() : nullptr;
  r.dataLength = &dataLength;
  r.maxData = maxData;
  r.keyBuffer = (which & 2) ? key.data() : nullptr;
  r.keyLength = &keyLength;
  r.maxKey = maxKey;
  r.keyNumber = which >> 4;
  r.posBlock = (which & 4) ? pos.data() : nullptr;
  r.client = &client;
  r.srbBuf = &buffer;
  r.terminalSession = -1;

  qlr::SrbParts parts{};
  uint32_t family = 0;
  if (qlr::UnformatSrbHeaders(&r, &client, &family, &parts) != 0) return 0;
  const qlr::SrbRoutines* routines = qlr::SrbRoutinesFor(static_cast<int32_t>(family));
  check(routines != nullptr);
  routines->stdUnformat(&r, &parts);
  // With a buffer (an empty one has none) the length given back fits it.
  if (r.dataBuffer && dataLength != 0xDEAD) check(dataLength <= maxData);
  if (r.keyBuffer && keyLength != 0xBEEF) check(keyLength <= maxKey);
  return 0;
}
