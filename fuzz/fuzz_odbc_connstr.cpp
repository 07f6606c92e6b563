// Feeds arbitrary connection texts to the pair-by-pair key reader and the
// connect request's value reader: a value found lies inside the text, its
// pair starts with the key, the value holds no separating ';', and a value
// copied into a buffer of a size the first byte chooses stays inside it,
// terminated. The text itself stays as it was. The same text goes through
// the driver's tokenizer, into a connection's attribute block and out
// again as the completed string and the browse result: the tokenizer
// splits where the readers split, no value taken in holds a separator or
// an open quote, so the completed string reads back pair for pair;
// and the server name's address normalisation only ever appends one
// ServerName pair.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/connstr.h>
#include <qlodbcproto/requests.h>

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition) abort();
}

const char* const kKeys[] = {"ServerName", "ClntHostName", "TransportHint", "ArrayFetchOn", "ArrayBufferSize",
                             "AsyncEnable", "UID", "PWD", "A", "a b"};

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    ThreadErrorInit();
    MemPoolInit();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const char* key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
  const uint32_t bufferSize = (data[0] >> 4) + 1u;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string before = text.c_str();  // what the readers see: up to a zero byte
  const char* t = text.c_str();
  const char* end = t + std::strlen(t);

  const char* value = nullptr;
  size_t length = 0;
  const int32_t found = LnaConnStrFind(t, key, &value, &length);
  check(found == kConnStrMissing || found == kConnStrFound || found == kConnStrNoEquals);
  if (found == kConnStrFound) {
    check(value > t && value <= end && value + length <= end);
    check(value[-1] == '=');
    // The key opens its pair: after the text's start or a ';', blanks, the key.
    const char* k = value - 1;
    while (k > t && blank(k[-1])) --k;
    const size_t n = std::strlen(key);
    check(size_t(k - t) >= n && strncasecmp(k - n, key, n) == 0);
    // The value stops at a ';' outside quotes, or at the end.
    check(value[length] == '\0' || value[length] == ';');
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
      if (value[i] == '"') quoted = !quoted;
      check(value[i] != ';' || quoted);
    }
  } else {
    check(value == nullptr && length == 0);
  }

  LnaConnection c{};
  std::vector<char> buffer(bufferSize + 1, '\x7f');
  const int32_t rc = LnaGetConnStrValue(&c, nullptr, key, t, buffer.data(), bufferSize);
  check(rc == kLnaSuccess || rc == kLnaFailure);
  check(buffer[bufferSize] == '\x7f');  // nothing written past the size
  check(std::memchr(buffer.data(), 0, bufferSize) != nullptr);
  if (rc == kLnaSuccess && found == kConnStrFound) check(std::string(buffer.data()) == std::string(value, length));
  if (rc == kLnaFailure) check(c.pendingDiag == 1 && buffer[0] == '\0');
  uint32_t flag = 7;
  LnaGetConnStrBool(&c, nullptr, key, t, &flag);
  check(flag == 0 || flag == 1);
  check(before == t);

  RecArray* pairs = RecArrayCreate(4, sizeof(ConnPair), 0, 0);
  check(pairs != nullptr);
  const int32_t parsed = ParseKeyValuePairs(pairs, t);
  check(parsed == 0 || parsed == -8 || parsed == -9);
  for (uint32_t i = 0; parsed == 0 && i < RecArrayCount(pairs); ++i) {
    ConnPair p{};
    check(RecArrayGetAt(pairs, &p, i) == kRecOk);
    check(p.keywordLength > 0 && p.keyword >= t && p.keyword + p.keywordLength <= end);
    check(p.value >= t && p.value + p.valueLength <= end);
    // The value splits where the readers split: a ';' in it is quoted.
    bool quoted = false;
    for (uint32_t j = 0; j < p.valueLength; ++j) {
      if (p.value[j] == '"') quoted = !quoted;
      check(p.value[j] != ';' || quoted);
    }
    check(std::memchr(p.keyword, '=', p.keywordLength) == nullptr);
  }
  RecArrayDestroy(pairs);

  ConnRecord conn{};
  conn.signature = kConnSignature;
  check(AttrBlockInit(&conn) == 0);
  const int32_t rc2 = ParseConnectionString(&conn, t);
  check(rc2 == 0 || rc2 == 1 || rc2 == -1);
  if (data[0] & 1) MergeServerAttributes(&conn, t);
  for (uint32_t i = 0; i < conn.attrCount; ++i) {
    check(std::strlen(conn.attrs[i].value) <= kAttrValueMax);
    if (conn.attrs[i].given && i < kAttrBuiltIn && (data[0] & 1) == 0) {
      check(std::strpbrk(conn.attrs[i].value, ";=") == nullptr);
      size_t quotes = 0;
      for (const char* q = conn.attrs[i].value; *q != '\0'; ++q) quotes += *q == '"' ? 1 : 0;
      check(quotes % 2 == 0);  // no quote left open
    }
  }
  for (int32_t browse = 0; browse < 2; ++browse) {
    std::vector<char> out(bufferSize * 64 + 1, '\x7f');
    int32_t outLength = -1;
    const int32_t b = BuildConnectionString(&conn, out.data(), static_cast<int32_t>(out.size() - 1), &outLength, browse);
    check(b == 0 || b == 1 || b == 99);
    check(out[out.size() - 1] == '\x7f');
    check(outLength >= 0 && size_t(outLength) == std::strlen(out.data()));
    if (!browse && (data[0] & 1) == 0 && b == 0) {
      // The completed string reads back with the values taken in, quotes
      // and all.
      for (uint32_t i = 0; i < kAttrBuiltIn; ++i) {
        if (!conn.attrs[i].given) continue;
        const char* back = nullptr;
        size_t backLength = 0;
        check(LnaConnStrFind(out.data(), conn.attrs[i].keyword, &back, &backLength) == kConnStrFound);
        check(std::string(back, backLength) == conn.attrs[i].value);
      }
    }
    std::string copy(out.data());
    RemoveText(copy.data(), key);
    check(std::strlen(copy.c_str()) <= size_t(outLength));
  }
  DiagListFree(&conn.diagnostics);
  AttrBlockFree(&conn);

  // The address normalisation of the server connect string, with the
  // text's first pair value as the server name.
  std::string server;
  if (const char* eq = std::strchr(t, '=')) server.assign(eq + 1, std::strcspn(eq + 1, ";"));
  std::string connectText = text.c_str();
  const std::string original = connectText;
  NormalizeServerAddress(connectText, server.c_str());
  if (connectText != original) {
    const size_t at = connectText.rfind(";ServerName=");
    check(at != std::string::npos);
    check(connectText.size() - at < server.size() + 32);
  }
  return 0;
}
