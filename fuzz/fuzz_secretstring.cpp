// The secret-string codec: arbitrary text to the decoder (as UTF-16 units,
// or mapped onto the alphabet so that whole blocks reach the cipher), and
// the encoder's output decoded back to its input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "csiproxy.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

bool hasSurrogate(const std::u16string& s) {
  for (char16_t c : s)
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  std::u16string text;
  if (mode & 1) {
    static const char16_t alphabet[] = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (size_t i = 0; i < size; ++i) text.push_back(alphabet[data[i] % 32]);
  } else {
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  std::u16string decoded;
  const QXRESULT hr = qx::callAtBoundary([&] { decoded = QCOMSRB::DecodeSecretString(text); });
  check(QX_SUCCEEDED(hr) || hr == E_FAIL || hr == QX_RC(0x8BB34101u));

  if (!hasSurrogate(text)) {
    const std::u16string encoded = QCOMSRB::EncodeSecretString(text);
    // Whole blocks, one more when the bytes fill the last; 5 bits a character.
    const size_t bytes = text.empty() ? 0 : (QCOMSRB::toUtf8(text.data(), text.size()).size() / 8 + 1) * 8;
    check(encoded.size() == (bytes * 8 + 4) / 5);
    check(QCOMSRB::DecodeSecretString(encoded) == text);
  }
  return 0;
}
