// The encrypted password parameter.
#include <qlclient/clientkeys.h>
#include <qlclient/epwd.h>

#include <qx/crypto/BlowFish.h>
#include <qx/lang/Exception.h>
#include <qx/text/charset/CharsetExceptions.h>

#include <cstring>
#include <string.h>

namespace {

// Turns a password into text made of 32 symbols, and back. EncryptPassword takes the UTF-8 bytes,
// fills them to whole blocks of 8, encrypts them in place and writes five bits per symbol;
// DecryptPassword runs these steps backwards. Both share one cipher and one alphabet, so a change
// to either makes earlier texts unreadable.
constexpr char kAlphabet[] = QL_EPWD_ALPHABET;
static_assert(sizeof kAlphabet == 33, "the alphabet has 32 symbols");

// Made on first use from the key of the process; it holds only the key
// schedule, which encrypt and decrypt only read.
const qx::crypto::BlowFish& cipher() {
  // The reference taken here is never given back, so the cipher lives until the process ends.
  static const qx::crypto::BlowFish* bf = [] {
    auto* made = new qx::crypto::BlowFish(xEpwdKey(), QL_CLIENT_KEY_BYTES);
    made->AddRef();
    return made;
  }();
  return *bf;
}

int symbolValue(char c) {
  // strchr also finds the terminating zero, so a zero character needs its own test; otherwise it
  // would pass as value 32.
  const char* at = std::strchr(kAlphabet, c);
  return c && at ? static_cast<int>(at - kAlphabet) : -1;
}

// Clears a work area that held a password when it goes.
template <size_t N>
struct Wiped {
  unsigned char bytes[N] = {};
  ~Wiped() { explicit_bzero(bytes, N); }
};

}  // namespace

QXRESULT EncryptPassword(qx::Str1& out, const qx::Str1& password) {
  out.clear();
  if (password.isEmpty()) return 0;
  Wiped<264> plain;
  int32_t n = 0;
  const QXRESULT converted =
      password.convertToAZ(reinterpret_cast<char*>(plain.bytes), 257, u"UTF-8", &n, nullptr);
  if (QX_FAILED(converted)) return converted;
  // Each filler byte holds the filler's length: 5 password bytes get three bytes of 3, and 8 get a
  // whole block of 8s.
  const int32_t pad = 8 - n % 8;
  for (int32_t i = 0; i < pad; ++i) plain.bytes[n + i] = static_cast<unsigned char>(pad);
  const int32_t length = n + pad;
  cipher().encrypt(plain.bytes, plain.bytes, length);
  // Rounds up: 8 bytes are 64 bits, and (64 + 4) / 5 gives 13 symbols. The limit of 256 symbols is
  // reached at 160 bytes.
  const int32_t symbols = (length * 8 + 4) / 5;
  if (symbols > 256) return QX_E_BUFFER_TOO_SMALL;
  QXWCHAR text[256];
  uint32_t acc = 0;
  int bits = 0, k = 0;
  for (int32_t i = 0; i < length; ++i) {
    acc = (acc << 8) | plain.bytes[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text[k++] = static_cast<QXWCHAR>(kAlphabet[(acc >> bits) & 31]);
    }
  }
  if (bits > 0) text[k++] = static_cast<QXWCHAR>(kAlphabet[(acc << (5 - bits)) & 31]);
  out.append(text, k);
  return 0;
}

QXRESULT DecryptPassword(qx::Str1& out, const qx::Str1& text) {
  out.clear();
  if (text.isEmpty()) return 0;
  char symbols[257] = {};
  int32_t count = 0;
  const QXRESULT converted = text.convertToAZ(symbols, 257, u"ASCII", &count, nullptr);
  if (QX_FAILED(converted)) return converted;
  Wiped<264> bytes;
  int32_t m = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int v = symbolValue(symbols[i]);
    if (v < 0) throw qx::text::charset::InvalidCharacterException(qx::String(u"Invalid AlphaNum character"));
    acc = ((acc << 5) | static_cast<uint32_t>(v)) & 0xFFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.bytes[m++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  // Bits left over form one more byte, as the reading stream gives it.
  if (bits > 0) bytes.bytes[m++] = static_cast<unsigned char>(acc << (8 - bits));
  // Thirteen symbols carry 65 bits, so the spare zero bit became a ninth byte, which has to go.
  if (m % 8 == 1 && bytes.bytes[m - 1] == 0) --m;
  if (m == 0 || m % 8 != 0) return QX_E_FAIL;
  cipher().decrypt(bytes.bytes, bytes.bytes, m);
  const int32_t pad = static_cast<signed char>(bytes.bytes[m - 1]);
  if (pad < 0 || pad > 8) return QX_E_FAIL;
  if (m - pad == 0) return 0;
  return out.appendA(reinterpret_cast<const char*>(bytes.bytes), m - pad, u"UTF-8");
}
