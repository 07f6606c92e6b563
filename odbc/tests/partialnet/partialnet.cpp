// A communications library that lacks nlDeleteCacheEntryASCII: the driver
// must refuse it whole and keep none of the four it did find.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t nlInitialize() { return 0; }
EXPORT uint32_t nlDeinitialize(uint32_t) { return 0; }
EXPORT uint32_t nlGetAddrByNameASCII(const char*, const char*, uint32_t, uint32_t*, uint32_t* count, void*) {
  if (count != nullptr) *count = 0;
  return 1;
}
EXPORT uint32_t nlAddCacheEntryASCII(const char*, uint32_t, uint32_t, const void*) { return 0; }
