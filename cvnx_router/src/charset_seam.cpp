// TODO(integration): point these at the support library's UTF-8 helpers
// (xIsCharsetInitialized, xInitCharset, xResetCharsetInitialized,
// xLocalToUtf8, xUtf8ToLocal) once they are in clientlib. Until then the
// local code page is taken as UTF-8 (the core's default encoding here), so
// a conversion is a bounded copy.
#include "charset_seam.h"

#include <atomic>
#include <cstring>

namespace qlr {

namespace {
std::atomic<int32_t> s_initialized{0};

char* boundedCopy(char* destination, uint32_t capacity, const char* source) {
  if (!destination || capacity == 0) return destination;
  const size_t length = source ? std::strlen(source) : 0;
  const size_t n = length < capacity - 1 ? length : capacity - 1;
  if (n) std::memcpy(destination, source, n);
  destination[n] = 0;
  return destination;
}
}  // namespace

int32_t RtIsCharsetInitialized() { return s_initialized.load(std::memory_order_acquire); }

int32_t RtInitCharset(const char*) {
  s_initialized.store(1, std::memory_order_release);
  return 0;
}

int32_t RtResetCharsetInitialized() {
  s_initialized.store(0, std::memory_order_release);
  return 0;
}

char* RtLocalToUtf8(char* destination, uint32_t capacity, const char* source) {
  return boundedCopy(destination, capacity, source);
}

char* RtUtf8ToLocal(char* destination, uint32_t capacity, const char* source) {
  return boundedCopy(destination, capacity, source);
}

}  // namespace qlr
