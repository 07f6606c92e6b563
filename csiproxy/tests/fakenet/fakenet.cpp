// The stand-in communications layer; built once with every entry point the
// transport binds and once without nlGetAddrByNameASCII.
#include "fakenet.h"

#include <cstring>

// C linkage keeps the plain names that the transport looks up, and default visibility exports them
// even when the build hides symbols.
#define FAKENET_API extern "C" __attribute__((visibility("default")))

namespace {
// One state per loaded copy of the library. Nothing here resets it, so counts and records add up
// across transports while it stays loaded.
FakeNetState s_state;
}

FAKENET_API FakeNetState* fakeNetState() { return &s_state; }

FAKENET_API uint32_t nlInitialize() {
  ++s_state.initialized;
  return s_state.initStatus;
}
FAKENET_API uint32_t nlDeinitialize(uint32_t) {
  ++s_state.deinitialized;
  return 0;
}
FAKENET_API uint32_t nlOpenSessionByName(uint32_t* handle, const char* server, uint32_t serverType,
                                         uint32_t serviceAgent, uint32_t task) {
  // Recorded before the status is tested, so refused opens show up too. On refusal *handle is left
  // untouched.
  s_state.opens.push_back({server ? server : "<null>", serverType, serviceAgent, task});
  if (s_state.openStatus != 0) return s_state.openStatus;
  *handle = s_state.handle;
  return 0;
}
FAKENET_API uint32_t nlCloseSession(uint32_t handle) {
  s_state.closes.push_back(handle);
  return 0;
}
FAKENET_API uint32_t nlTransactRequest(uint32_t handle, void* request, void* reply, uint32_t replySize) {
  const auto* bytes = static_cast<const uint8_t*>(request);
  // The length is put together from bytes 0, 1 and 14: 0x34, 0x12 and 0x01 give 0x11234, or 70196.
  // The request must therefore have at least 15 readable bytes.
  const uint32_t length = bytes[0] | (bytes[1] << 8) | (bytes[14] << 16);
  // The request is copied before the answer runs, because reply may be the same buffer and would
  // overwrite it.
  s_state.transactions.push_back({handle, std::vector<uint8_t>(bytes, bytes + length), replySize, request == reply});
  if (s_state.transactStatus != 0) return s_state.transactStatus;
  if (s_state.answer) s_state.answer(static_cast<uint8_t*>(reply), replySize);
  return 0;
}
// Present so that the binding succeeds; never called by the transport.
FAKENET_API uint32_t nlGetAuthenticationContext() { return 3132; }
FAKENET_API uint32_t nlGetSessionInfo() { return 3132; }
FAKENET_API uint32_t nlGetEngineVersion() { return 3132; }
FAKENET_API uint32_t nlTransactRequestWithProcessID() { return 3132; }
FAKENET_API uint32_t nlOpenSessionByNameWithProcessID() { return 3132; }
FAKENET_API uint32_t nlNormalizePath() { return 3132; }
FAKENET_API uint32_t nlGetAddrByName() { return 3132; }
#ifndef FAKENET_WITHOUT_ASCII_LOOKUP
FAKENET_API uint32_t nlGetAddrByNameASCII() { return 3132; }
#endif
