// A stand-in communications layer for the administration library's tests:
// opens answer the status in QLATEST_OPEN_STATUS (0 when unset) and hand
// out a new session each; every request is answered as an engine of
// version 10.10 would answer a version probe or a login.
#include <qladmin/adminwire.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "versionreply.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
// Connects of several threads meet here.
std::atomic<uint32_t> s_next{0};
std::atomic<uint32_t> s_open{0}, s_close{0}, s_transact{0};
}  // namespace

FAKE_API uint32_t fakeAdminCounts(uint32_t which) { return which == 0 ? s_open : which == 1 ? s_close : s_transact; }
FAKE_API uint32_t nlInitialize() { return 0; }
FAKE_API uint32_t nlDeinitialize(uint32_t) { return 0; }
FAKE_API uint32_t nlOpenSessionByName(uint32_t* handle, const char*, uint32_t, uint32_t, uint32_t) {
  ++s_open;
  const char* scripted = std::getenv("QLATEST_OPEN_STATUS");
  const uint32_t status = scripted ? static_cast<uint32_t>(std::strtoul(scripted, nullptr, 10)) : 0;
  if (status) return status;
  *handle = s_next++;
  return 0;
}
FAKE_API uint32_t nlCloseSession(uint32_t) { return ++s_close, 0; }
FAKE_API uint32_t nlTransactRequest(uint32_t, void* request, void*, uint32_t) {
  ++s_transact;
  AnswerWithVersion(static_cast<uint8_t*>(request), {2, 10, 10, 1, {'L', 'U', 'V', 'S'}});
  return 0;
}
