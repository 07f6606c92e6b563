// Positional message formatting: {0}, {1}, ... replaced by text arguments.
#include <cstdarg>
#include <map>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/BufferLock.h>

namespace qx {

namespace {

struct Entry {
  QXWCHAR placeholder[16];
  int32_t placeholderLength;
  const QXWCHAR* text;
  int32_t length;
};

int32_t makePlaceholder(int32_t index, QXWCHAR* out) {
  QXWCHAR digits[12];
  int32_t n = 0;
  do {
    digits[n++] = static_cast<QXWCHAR>(u'0' + index % 10);
    index /= 10;
  } while (index > 0);
  int32_t length = 0;
  out[length++] = u'{';
  while (n > 0) out[length++] = digits[--n];
  out[length++] = u'}';
  return length;
}

// `next()` yields argument 0, 1, ... in order and is called only for an
// index below `count` whose placeholder the text holds, so a va_list is
// never read past what the caller passed.
template <class Next>
void fill(String& self, const QXWCHAR* pattern, int32_t length, int32_t count, Next next) {
  self.replace(0, -1, pattern, length, 0);
  std::vector<Entry> entries;
  std::map<int32_t, size_t> order;  // position of each occurrence -> entry
  for (int32_t n = 0; n < count; ++n) {
    Entry entry;
    entry.placeholderLength = makePlaceholder(n, entry.placeholder);
    int32_t found = self.indexOf(entry.placeholder, entry.placeholderLength, 0, false);
    if (found < 0) break;
    entry.text = next();
    if (entry.text == nullptr) continue;  // no text: the placeholder stays
    entry.length = static_cast<int32_t>(QXStrLenW_32(entry.text));
    entries.push_back(entry);
    while (found >= 0) {
      order[found] = entries.size() - 1;
      found = self.indexOf(entry.placeholder, entry.placeholderLength, found + entry.placeholderLength, false);
    }
  }
  // Earlier replacements move the text: each placeholder is found anew from
  // the end of the previous replacement, so inserted text is never searched.
  int32_t from = 0;
  for (const auto& [position, index] : order) {
    (void)position;
    const Entry& entry = entries[index];
    int32_t at = self.indexOf(entry.placeholder, entry.placeholderLength, from, false);
    if (at < 0) continue;
    self.replace(at, entry.placeholderLength, entry.text, entry.length, 0);
    from = at + entry.length;
  }
}

}  // namespace

const String& String::format(const QXWCHAR* pattern, int32_t length, const QXWCHAR* const* arguments,
                             int32_t argumentCount) {
  if (arguments == nullptr || argumentCount < 0) argumentCount = 0;
  int32_t next = 0;
  fill(*this, pattern, length, argumentCount, [&]() { return arguments[next++]; });
  return *this;
}

const String& String::formatv(const QXWCHAR* pattern, int32_t length, int32_t argumentCount, va_list arguments) {
  va_list list;
  va_copy(list, arguments);
  try {
    fill(*this, pattern, length, argumentCount, [&]() { return va_arg(list, const QXWCHAR*); });
  } catch (...) {
    va_end(list);
    throw;
  }
  va_end(list);
  return *this;
}

const String& String::formatv(String pattern, int32_t argumentCount, va_list arguments) {
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&pattern));
  formatv(lock.getData(), lock.getLength(), argumentCount, arguments);
  lock.release();
  return *this;
}

const String& String::format(const QXWCHAR* pattern, int32_t length, int32_t argumentCount, ...) {
  va_list arguments;
  va_start(arguments, argumentCount);
  try {
    formatv(pattern, length, argumentCount, arguments);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
  return *this;
}

const String& String::format(String pattern, int32_t argumentCount, ...) {
  va_list arguments;
  va_start(arguments, argumentCount);
  try {
    formatv(pattern, argumentCount, arguments);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
  return *this;
}

}  // namespace qx
