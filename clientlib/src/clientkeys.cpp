// The built-in keys, read once per process from machine settings.
#include <qlclient/clientkeys.h>

#include <qxcore/qxregistry.h>

#include <cstring>
#include <mutex>
#include <string.h>

namespace {

// Holds two byte tables that are filled together on the first request and then handed out as
// pointers into storage that lasts as long as the process. For each table the machine setting is
// tried first, and the built-in text takes its place when the setting is absent, of another type
// or not exact hex. A setting changed later has no effect until the process starts again.
struct Keys {
  uint8_t epwd[QL_CLIENT_KEY_BYTES];
  uint8_t table[QL_CLIENT_KEY_BYTES];
};

Keys s_keys;
std::once_flag s_read;

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

template <class Char>
bool fromHex(const Char* text, size_t length, uint8_t* out) {
  if (length != 2 * QL_CLIENT_KEY_BYTES) return false;
  for (size_t i = 0; i < QL_CLIENT_KEY_BYTES; ++i) {
    const int hi = hexDigit(static_cast<char16_t>(text[2 * i])), lo = hexDigit(static_cast<char16_t>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// The setting's value, or the default. Key material is never traced.
void readKey(const char16_t* value, const char* fallback, uint8_t* out) {
  char16_t text[2 * QL_CLIENT_KEY_BYTES + 2] = {};
  // One character fewer than the array is offered, so the last stays zero. There is still room for
  // one digit too many, which fromHex refuses by its length rather than cutting it off.
  QXDWORD size = sizeof text - sizeof(char16_t);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  bool ok = false;
  if (QX_SUCCEEDED(QXRegistryGetValue(QX_HKEY_CONFIG_64, QL_CLIENT_KEYS_KEY, value, &type, text, &size)) &&
      type == QX_REG_TYPE_STRING) {
    size_t n = 0;
    while (n < 2 * QL_CLIENT_KEY_BYTES + 1 && text[n]) ++n;
    ok = fromHex(text, n, out);
  }
  if (!ok) fromHex(fallback, std::strlen(fallback), out);
  explicit_bzero(text, sizeof text);
}

const Keys& keys() {
  std::call_once(s_read, [] {
    readKey(QL_EPWD_KEY_VALUE, QL_EPWD_KEY_DEFAULT, s_keys.epwd);
    readKey(QL_CREDENTIAL_TABLE_VALUE, QL_CREDENTIAL_TABLE_DEFAULT, s_keys.table);
  });
  return s_keys;
}

}  // namespace

const uint8_t* xEpwdKey() { return keys().epwd; }
const uint8_t* xCredentialTable() { return keys().table; }
