// Connection texts read pair by pair.
#include <qlodbcproto/connstr.h>

#include <cstring>
#include <strings.h>

namespace {
// Finds a key's value in a semicolon-separated text by stepping from pair to pair, without copying
// or changing it.
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

// Returns the closing semicolon or the terminator. An unclosed quote runs to the end of the text.
const char* LnaConnStrPairEnd(const char* p) {
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') quoted = !quoted;
    else if (*p == ';' && !quoted) break;
  }
  return p;
}

int32_t LnaConnStrFind(const char* text, const char* key, const char** value, size_t* length) {
  if (value != nullptr) *value = nullptr;
  if (length != nullptr) *length = 0;
  if (text == nullptr || key == nullptr || key[0] == '\0') return kConnStrMissing;
  const size_t keyLength = std::strlen(key);
  for (const char* p = text;;) {
    const char* end = LnaConnStrPairEnd(p);
    const char* k = p;
    while (k < end && blank(*k)) ++k;
    // A longer key such as "ServerNameX" passes this prefix test but fails the '=' test below.
    if (size_t(end - k) >= keyLength && strncasecmp(k, key, keyLength) == 0) {
      const char* after = k + keyLength;
      while (after < end && blank(*after)) ++after;
      if (after == end) return kConnStrNoEquals;
      if (*after == '=') {
        const char* v = after + 1;
        // The value's own end: a quote in the key part opens nothing.
        const char* stop = LnaConnStrPairEnd(v);
        if (value != nullptr) *value = v;
        // The value is raw: "Key= a;b" gives " a", length 2. Quotes stay too, and the first match
        // wins.
        if (length != nullptr) *length = size_t(stop - v);
        return kConnStrFound;
      }
    }
    if (*end == '\0') return kConnStrMissing;
    p = end + 1;
  }
}
