// Wide application text (UTF-16) and the connection's client encoding,
// through the class library's converters. Nothing is substituted: a
// character the other side cannot hold is an invalid character value.
#include <qlodbcdrv/convert.h>

#include <qxcore/qxutf8.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

#include <cctype>
#include <cstring>
#include <new>

using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;

namespace {

// The converter name of a client encoding: the first name of a list
// ("CP1252,CP437"), a bare code page number as its CP name, the driver's
// own numbers of the UTF and ISO encodings by name; empty for the default.
std::u16string encodingName(const char* encoding) {
  std::string name;
  if (encoding != nullptr)
    for (const char* p = encoding; *p != '\0' && *p != ','; ++p)
      if (*p != ' ') name += *p;
  bool digits = !name.empty();
  for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    if (name == "9001" || name == "65001") name = "UTF-8";
    else if (name == "9000") name = "EUC-JP";
    else if (name == "9002") name = "ASCII";
    else if (name == "9101") name = "ISO8859_1";
    else name = "CP" + name;
  }
  return std::u16string(name.begin(), name.end());
}

bool isUtf8Name(const std::u16string& name) {
  std::string n;
  for (char16_t c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n == "UTF-8" || n == "UTF8" || n == "CP65001";
}

// A converter's failure as a conversion status: out of memory, or a
// character that does not convert.
template <class F>
int32_t guarded(F convert) {
  try {
    return convert();
  } catch (const qx::Exception& e) {
    return e.getResult() == QX_E_OUTOFMEMORY ? kCvNoMemory : kCvBadChar;
  } catch (const std::bad_alloc&) {
    return kCvNoMemory;
  } catch (...) {
    return kCvBadChar;
  }
}

}  // namespace

bool Utf16Valid(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

int32_t WideToClient(const char16_t* text, int32_t byteLength, const char* clientEncoding, std::string* out) {
  out->clear();
  size_t units = 0;
  if (byteLength == kLengthNts) {
    while (text[units] != 0) ++units;
  } else {
    if (byteLength < 0 || byteLength % 2 != 0) return kCvBadChar;
    units = static_cast<size_t>(byteLength) / 2;
  }
  if (!Utf16Valid(text, units)) return kCvBadChar;
  if (units > static_cast<size_t>(INT32_MAX / 8)) return kCvRange;
  const std::u16string name = encodingName(clientEncoding);
  return guarded([&] {
    if (isUtf8Name(name)) {
      *out = qxcore::utf16ToUtf8(text, units);
      return kCvOk;
    }
    qx::Reference<CharToByteConverter> encoder(CharToByteConverter::getConverter(name.empty() ? nullptr : name.c_str()));
    encoder->setSubstitutionMode(false);
    const int32_t perChar = encoder->getMaxBytesPerChar() > 0 ? encoder->getMaxBytesPerChar() : 4;
    std::string buffer(units * static_cast<size_t>(perChar) + 16, '\0');
    auto* bytes = reinterpret_cast<signed char*>(buffer.data());
    const int32_t end = static_cast<int32_t>(buffer.size());
    int32_t inPos = 0, outPos = 0;
    encoder->convert(text, &inPos, static_cast<int32_t>(units), bytes, &outPos, end);
    if (inPos != static_cast<int32_t>(units)) return kCvBadChar;
    encoder->flush(bytes, &outPos, end);
    buffer.resize(static_cast<size_t>(outPos));
    *out = std::move(buffer);
    return kCvOk;
  });
}

int32_t ClientToWide(const char* text, size_t length, const char* clientEncoding, std::u16string* out) {
  out->clear();
  if (length > static_cast<size_t>(INT32_MAX / 4)) return kCvRange;
  const std::u16string name = encodingName(clientEncoding);
  return guarded([&] {
    qx::Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(name.empty() ? nullptr : name.c_str()));
    decoder->setSubstitutionMode(false);
    const int32_t perByte = decoder->getMaxCharsPerByte() > 0 ? decoder->getMaxCharsPerByte() : 2;
    std::u16string buffer(length * static_cast<size_t>(perByte) + 16, u'\0');
    const int32_t end = static_cast<int32_t>(buffer.size());
    int32_t inPos = 0, outPos = 0;
    decoder->convert(reinterpret_cast<const signed char*>(text), &inPos, static_cast<int32_t>(length), buffer.data(),
                     &outPos, end);
    // An incomplete sequence at the end stays unread.
    if (inPos != static_cast<int32_t>(length)) return kCvBadChar;
    decoder->flush(buffer.data(), &outPos, end);
    buffer.resize(static_cast<size_t>(outPos));
    *out = std::move(buffer);
    return kCvOk;
  });
}

int32_t PutWide(const std::u16string& text, void* buffer, uint32_t bufferBytes, uint32_t* outLength) {
  const size_t full = text.size();
  if (outLength != nullptr) *outLength = static_cast<uint32_t>(2 * full);
  const size_t capacity = bufferBytes / 2;
  if (capacity == 0) return kCvTruncated;
  size_t n = full < capacity - 1 ? full : capacity - 1;
  // Never half a surrogate pair.
  if (n < full && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  auto* out = static_cast<unsigned char*>(buffer);
  std::memcpy(out, text.data(), 2 * n);
  std::memset(out + 2 * n, 0, 2);
  return n < full ? kCvTruncated : kCvOk;
}
