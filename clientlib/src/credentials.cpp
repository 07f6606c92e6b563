// The configured-server credential store.
#include <qlclient/clientkeys.h>
#include <qlclient/credentials.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxsystem.h>

#include <qx/crypto/BlowFish.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Str1.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string.h>
#include <time.h>
#include <vector>

#include "textconv.h"
#include "guarded.h"

namespace {

// Keeps a user name and password for each server name as enciphered registry values, in a per-user
// or a machine-wide store. Writing marks the server's entry as configured and then stores both
// texts. Reading searches for the first configured entry, deciphers both values and converts them
// to the caller's encoding. The cipher key comes from the entry's name, its store and the
// credential table, so reading needs the same three as writing. The helpers report failure by
// throwing, and the exported functions run them inside guarded.
constexpr QXRESULT kNotFound = QX_RC(0x80070002u);
constexpr uint32_t kFirstRead = 256;

// A byte area cleared before it is freed.
struct Secret {
  std::vector<uint8_t> bytes;
  explicit Secret(size_t n = 0) : bytes(n, 0) {}
  ~Secret() { wipe(); }
  void wipe() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  void resize(size_t n) {
    // The old bytes are cleared first because assign may move to new storage and free the old. The
    // contents are not kept; the area is all zero afterwards.
    wipe();
    bytes.assign(n, 0);
  }
};

void wipe(std::u16string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::u16string lower(const std::u16string& text) {
  qx::Str1Copy s(text.c_str(), static_cast<int32_t>(text.size()));
  s.toLower();
  return std::u16string(s.getData0() ? s.getData0() : u"", static_cast<size_t>(s.getLength()));
}

// The login name in small letters, read once per process.
std::mutex s_loginLock;
bool s_loginRead = false;
std::u16string s_login;

// If the name cannot be read this throws with s_loginRead still false, so the next call tries
// again. The returned reference can be used after the lock is released because s_login is not
// changed once it has been read.
const std::u16string& loginName() {
  std::lock_guard<std::mutex> hold(s_loginLock);
  if (!s_loginRead) {
    char16_t name[257] = {};
    qx::checkResult(QXGetUserName(name, 257));
    s_login = lower(name);
    s_loginRead = true;
  }
  return s_login;
}

struct Entry {
  ENUM_QX_HKEY root;
  std::u16string path;
  std::u16string name;  // the server name, or "*"
  bool perUser;
};

Entry entryOf(const std::u16string& server, bool machineWide) {
  // Both stores use the same path below different roots. perUser is kept because it also decides
  // whether the login name goes into the cipher key.
  Entry e{machineWide ? QX_HKEY_CONFIG_64 : QX_HKEY_USER, std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\" + server,
          server, !machineWide};
  return e;
}

// Entry name (and login name) repeated to 56 bytes, combined with the table.
void makeEntryCipherKey(const Entry& e, uint8_t key[QL_CLIENT_KEY_BYTES]) {
  // Small letters give FS1 and fs1 the same key.
  std::u16string source = lower(e.name);
  if (e.perUser) source += loginName();
  std::string bytes = qlclient::detail::utf16ToUtf8(source);
  wipe(source);
  const uint8_t* table = xCredentialTable();
  for (size_t i = 0; i < QL_CLIENT_KEY_BYTES; ++i) {
    // With the name fs1 and the login ann the source is "fs1ann", 6 bytes, so key[7] is made from
    // bytes[1], the letter s, and table[7].
    const uint8_t b = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[i % bytes.size()]);
    key[i] = b ^ table[i];
  }
  wipe(bytes);
}

// A tail that is no whole block is enciphered first, as one block over
// the last 8 bytes; then the whole blocks.
void encipher(const Entry& e, uint8_t* data, size_t length) {
  uint8_t key[QL_CLIENT_KEY_BYTES];
  makeEntryCipherKey(e, key);
  qx::Reference<qx::crypto::BlowFish> bf(new qx::crypto::BlowFish(key, QL_CLIENT_KEY_BYTES));
  explicit_bzero(key, sizeof key);
  // For 13 bytes this enciphers bytes 5 to 12, and the loop then does bytes 0 to 7, so bytes 5 to
  // 7 are enciphered twice. The length must be at least 8, or the block would start before the
  // data; stored values have at least 9 bytes.
  if (length % 8 != 0) bf->encrypt(data + length - 8, data + length - 8, 8);
  for (size_t block = length / 8; block-- > 0;) bf->encrypt(data + 8 * block, data + 8 * block, 8);
}

void decipher(const Entry& e, uint8_t* data, size_t length) {
  uint8_t key[QL_CLIENT_KEY_BYTES];
  makeEntryCipherKey(e, key);
  qx::Reference<qx::crypto::BlowFish> bf(new qx::crypto::BlowFish(key, QL_CLIENT_KEY_BYTES));
  explicit_bzero(key, sizeof key);
  // The reverse order of encipher: for 13 bytes, first 0 to 7 and then 5 to 12. The other way
  // round, the overlapping bytes would come out wrong.
  bf->decrypt(data, data, static_cast<int32_t>(length / 8 * 8));
  if (length % 8 != 0) bf->decrypt(data + length - 8, data + length - 8, 8);
}

uint64_t counterReading() { return static_cast<uint64_t>(QXPerfGetCount()); }

// The text's UTF-8 bytes, a zero and a counter reading, enciphered.
void writeStoredValue(const Entry& e, const char16_t* valueName, const std::u16string& text) {
  std::string utf8 = qlclient::detail::utf16ToUtf8(text);
  const size_t n = utf8.size();
  Secret value(n + 9);
  if (n > 0) std::copy(utf8.begin(), utf8.end(), value.bytes.begin());
  wipe(utf8);
  const uint64_t counter = counterReading();
  // The counter fills the last 8 bytes, lowest byte first. For "sa" the value has 11 bytes: the
  // text in 0 and 1, the zero that ends it in 2, and the counter in 3 to 10.
  for (int i = 0; i < 8; ++i) value.bytes[value.bytes.size() - 8 + i] = static_cast<uint8_t>(counter >> (8 * i));
  encipher(e, value.bytes.data(), value.bytes.size());
  qx::checkResult(QXRegistrySetValue(e.root, e.path.c_str(), valueName, QX_REG_TYPE_BINARY, value.bytes.data(),
                                     static_cast<QXDWORD>(value.bytes.size())));
}

std::u16string readStoredValue(const Entry& e, const char16_t* valueName) {
  Secret value(kFirstRead);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  QXDWORD size = kFirstRead;
  QXRESULT hr = QXRegistryGetValue(e.root, e.path.c_str(), valueName, &type, value.bytes.data(), &size);
  if (hr == QX_E_FAIL && size > kFirstRead) {
    // Longer than the first read: once more with the size it needs.
    value.resize(size);
    hr = QXRegistryGetValue(e.root, e.path.c_str(), valueName, &type, value.bytes.data(), &size);
  }
  qx::checkResult(hr);
  if (type != QX_REG_TYPE_BINARY) throw qx::Exception(qx::String(u"Internal error"));
  // Shorter than one value of an empty text: no text of ours.
  if (size < 9) throw qx::Exception(qx::String(u"Internal error"));
  decipher(e, value.bytes.data(), size);
  size_t n = 0;
  while (n < size && value.bytes[n]) ++n;
  qx::Str1 text;
  qx::checkResult(text.appendA(reinterpret_cast<const char*>(value.bytes.data()), static_cast<int32_t>(n), u"UTF-8"));
  // The result is a plain string that does not clear itself, so the caller has to wipe it.
  std::u16string out(text.getData0() ? text.getData0() : u"", static_cast<size_t>(text.getLength()));
  if (text.getLength() > 0) explicit_bzero(text.getData1(), static_cast<size_t>(text.getLength()) * 2);
  return out;
}

// The entry of that store; without create it must be configured (its
// default value present).
Entry openServerEntry(const std::u16string& server, bool create, bool machineWide) {
  Entry e = entryOf(server, machineWide);
  if (create) {
    const char16_t empty[1] = {0};
    // This empty default value is the mark by which later searches recognise a configured server.
    // Writing it again for an existing entry changes nothing else.
    qx::checkResult(QXRegistrySetValue(e.root, e.path.c_str(), u"", QX_REG_TYPE_STRING, empty, sizeof empty));
  } else if (QX_FAILED(QXRegistryGetValue(e.root, e.path.c_str(), u"", nullptr, nullptr, nullptr))) {
    throw qx::ResultException(kNotFound, qx::String(u"Server not configured."));
  }
  return e;
}

// The server's own entry per user, then machine-wide, then "*" likewise;
// scope >= 0 allows the per-user store, scope <= 0 the machine store.
Entry findServerEntry(const std::u16string& server, int32_t scope) {
  const std::u16string star = u"*";
  for (const std::u16string* name : {&server, &star}) {
    for (bool machineWide : {false, true}) {
      if (machineWide ? scope > 0 : scope < 0) continue;
      // A place that is not configured is reported by an exception, so it is caught here and the
      // search moves on to the next one.
      try {
        // The entry carries the name it was found under. A value found under "*" is therefore
        // deciphered with "*" and not with the server name asked for.
        return openServerEntry(*name, false, machineWide);
      } catch (const qx::Exception&) {
      }
    }
  }
  throw qx::ResultException(kNotFound, qx::String(u"Server not configured."));
}

std::u16string decode(const char* text, const QXWCHAR* encoding) {
  qx::Str1 s;
  // A null text counts as an empty one.
  qx::checkResult(s.copyA(text ? text : "", -1, encoding));
  std::u16string out(s.getData0() ? s.getData0() : u"", static_cast<size_t>(s.getLength()));
  if (s.getLength() > 0) explicit_bzero(s.getData1(), static_cast<size_t>(s.getLength()) * 2);
  return out;
}

// Copies the text with its terminator when it is shorter than the buffer.
QXRESULT deliver(const std::u16string& text, char* buffer, uint32_t* size, const QXWCHAR* encoding) {
  if (!buffer || !size) return E_INVALIDARG;
  qx::Str1Copy s(text.c_str(), static_cast<int32_t>(text.size()));
  // UTF-8 needs at most 3 bytes for one UTF-16 unit, so 4 for each plus 8 also leaves room for the
  // terminator: 10 units get 48 bytes.
  Secret area(text.size() * 4 + 8);
  int32_t produced = 0;
  const QXRESULT hr = s.convertToAZ(reinterpret_cast<char*>(area.bytes.data()), static_cast<int32_t>(area.bytes.size()),
                                    encoding, &produced, nullptr);
  if (s.getLength() > 0) explicit_bzero(s.getData1(), static_cast<size_t>(s.getLength()) * 2);
  if (QX_FAILED(hr)) return hr;
  // A text of 5 bytes needs a size of at least 6 for its NUL, and *size is then set to 6. When the
  // buffer is too small, neither it nor *size is changed.
  if (static_cast<uint32_t>(produced) >= *size) return QX_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, area.bytes.data(), static_cast<size_t>(produced) + 1);
  *size = static_cast<uint32_t>(produced) + 1;
  return 0;
}

using qlclient::detail::guarded;

}  // namespace

int32_t xGetServerCredentials(const char* server, const QXWCHAR* serverEncoding, char* user, uint32_t* userSize,
                              char* password, uint32_t* passwordSize, const QXWCHAR* outputEncoding) {
  return guarded([&]() -> int32_t {
    const Entry e = findServerEntry(decode(server, serverEncoding), 0);
    std::u16string name = readStoredValue(e, u"username");
    std::u16string secret = readStoredValue(e, u"password");
    const QXRESULT first = deliver(name, user, userSize, outputEncoding);
    // The password is delivered even when the user name did not fit, so a failed call may still
    // have filled one of the buffers. The error of the user name is the one returned.
    const QXRESULT second = deliver(secret, password, passwordSize, outputEncoding);
    wipe(name);
    wipe(secret);
    return QX_FAILED(first) ? first : second;
  });
}

int32_t xSetServerCredentials(const char* server, const QXWCHAR* encoding, const char* user, const char* password,
                              int16_t machineWide) {
  return guarded([&]() -> int32_t {
    const Entry e = openServerEntry(decode(server, encoding), true, machineWide != 0);
    std::u16string name = decode(user, encoding);
    std::u16string secret = decode(password, encoding);
    try {
      writeStoredValue(e, u"username", name);
      writeStoredValue(e, u"password", secret);
    } catch (...) {
      // The strings do not clear themselves, so they are wiped here before the exception travels
      // on.
      wipe(name);
      wipe(secret);
      throw;
    }
    wipe(name);
    wipe(secret);
    return 0;
  });
}

int32_t xRemoveServerCredentials(const char* server, const QXWCHAR* encoding, int16_t machineWide) {
  return guarded([&]() -> int32_t {
    // Only the entry of exactly this name in the chosen store is deleted, with no search and no
    // fallback to "*". Whether it was configured is not checked first; the registry's own result
    // is returned.
    const Entry e = entryOf(decode(server, encoding), machineWide != 0);
    return QXRegistryDeleteKey(e.root, e.path.c_str());
  });
}
