// A stand-in communications layer for the router's remote tests: answers
// every call at once, counts them, and leaves the engine-version entry out
// when built with QLTEST_NO_ENGINE_VERSION. The tests copy it as
// libqlnet.so into an install folder's bin.
#include <cstdint>
#include <cstring>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
struct Counts {
  uint32_t initialize, deinitialize, open, close, transact;
};
Counts s_counts{};
}  // namespace

FAKE_API const Counts* fakeQlnetCounts() { return &s_counts; }
FAKE_API uint32_t nlInitialize() { return ++s_counts.initialize, 0; }
FAKE_API uint32_t nlDeinitialize(uint32_t) { return ++s_counts.deinitialize, 0; }
FAKE_API uint32_t nlOpenSessionByName(uint32_t* handle, const char*, uint32_t, uint32_t, uint32_t) {
  ++s_counts.open;
  *handle = 7;
  return 0;
}
FAKE_API uint32_t nlCloseSession(uint32_t) { return ++s_counts.close, 0; }
// The engine's answer: the block comes back as it went, status 0.
FAKE_API uint32_t nlTransactRequest(uint32_t, void* request, void* reply, uint32_t) {
  ++s_counts.transact;
  if (reply != request) return 3111;
  std::memset(static_cast<uint8_t*>(reply) + 10, 0, 2);
  return 0;
}
// The path stays as the router parsed it.
FAKE_API uint32_t nlNormalizePath(const char*, void*) { return 0; }
FAKE_API uint32_t nlGetSessionInfo(uint32_t, uint32_t, void* record) {
  std::memset(record, 0, 106);
  return 0;
}
FAKE_API uint32_t nlGetAuthenticationContext(uint32_t, uint32_t, uint32_t, const void*, void*) { return 3119; }
#ifndef QLTEST_NO_ENGINE_VERSION
FAKE_API uint32_t nlGetEngineVersion(uint32_t, void* record) {
  const uint8_t version[5] = {7, 0, 90, 0, 'T'};
  std::memcpy(record, version, 5);
  return 0;
}
#endif
