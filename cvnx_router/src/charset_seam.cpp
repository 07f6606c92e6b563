// The router's code-page conversions, on the support library's UTF-8
// helpers, bounded by the capacity of the router's own buffers.
#include "charset_seam.h"

#include <qlclient/utf8text.h>

#include <cstring>
#include <memory>
#include <new>

namespace qlr {

namespace {

char* boundedCopy(char* destination, uint32_t capacity, const char* source) {
  if (!destination || capacity == 0) return destination;
  const size_t length = source ? std::strlen(source) : 0;
  const size_t n = length < capacity - 1 ? length : capacity - 1;
  if (n) std::memcpy(destination, source, n);
  destination[n] = 0;
  return destination;
}

// The support library's conversions want three bytes a source byte.
char* convert(char* destination, uint32_t capacity, const char* source, char* (*fn)(char*, const char*)) {
  if (!destination || capacity == 0) return destination;
  const char* text = source ? source : "";
  std::unique_ptr<char[]> work(new (std::nothrow) char[3 * (std::strlen(text) + 1)]);
  if (!work) return boundedCopy(destination, capacity, "");
  fn(work.get(), text);
  return boundedCopy(destination, capacity, work.get());
}

}  // namespace

int32_t RtIsCharsetInitialized() { return xIsCharsetInitialized(); }

int32_t RtInitCharset(const char* module) { return xInitCharset(module); }

int32_t RtResetCharsetInitialized() { return xResetCharsetInitialized(); }

char* RtLocalToUtf8(char* destination, uint32_t capacity, const char* source) {
  return convert(destination, capacity, source, &xLocalToUtf8);
}

char* RtUtf8ToLocal(char* destination, uint32_t capacity, const char* source) {
  return convert(destination, capacity, source, &xUtf8ToLocal);
}

}  // namespace qlr
