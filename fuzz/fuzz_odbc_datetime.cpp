// The driver's readers of application text: dates and times with their
// escape forms, GUIDs, numbers for every numeric target, and UTF-16 into
// the client encoding. The first byte picks the reader and the target.
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/datetime.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
const int16_t kTargets[] = {1, 3, -7, -6, -28, 5, -17, 4, -18, 7, 8, -2, -3, 91, 92, 93, 2, -11, -25, -27, -8};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector % 5) {
    case 0: {
      CompactTimestamp ts;
      int32_t kind = 0;
      if (ParseDateTimeText(text.c_str(), &ts, &kind) == 0 && !(kind == kLiteralTime || TimestampIsValid(ts) ||
                                                                 DateIsValid(ts.year, ts.month, ts.day)))
        __builtin_trap();
      break;
    }
    case 1: {
      GuidValue g;
      uint32_t n = 0;
      CharToGuid(text.c_str(), kCatChar, static_cast<int32_t>(text.size()), &g, kCatGuid, selector % 17, 0, 0, &n);
      if (n > 16) __builtin_trap();
      break;
    }
    case 2: {
      // Text into every target, through a heap buffer of exactly the
      // length given, so that a write past it is seen.
      const int16_t target = kTargets[(selector / 5) % (sizeof kTargets / sizeof kTargets[0])];
      const uint32_t length = (selector >> 3) % 40;
      uint32_t need = length;
      const uint32_t fixed = CTypeFixedSize(nullptr, target);
      if (fixed > need) need = fixed;
      auto* out = new unsigned char[need == 0 ? 1 : need];
      uint32_t outLength = 0;
      // The source as the caller's buffer, unterminated.
      auto* source = new char[text.size() == 0 ? 1 : text.size()];
      std::memcpy(source, text.data(), text.size());
      ConvertValue(source, 1, static_cast<int32_t>(text.size()), 0, out, target, length, 38, selector % 7, &outLength,
                   0, selector & 1, "UTF-8");
      delete[] source;
      delete[] out;
      break;
    }
    case 3: {
      // UTF-16 (the bytes as they come) into the client encoding and into
      // a narrow and a wide buffer.
      std::u16string units(text.size() / 2, u'\0');
      std::memcpy(units.data(), text.data(), units.size() * 2);
      std::string narrow;
      const int32_t rc = WideToClient(units.data(), static_cast<int32_t>(text.size()), (selector & 8) ? "ISO-8859-1" : "UTF-8", &narrow);
      if (rc == 0 && text.size() % 2 != 0) __builtin_trap();
      const uint32_t length = (selector >> 4) % 16;
      auto* out = new unsigned char[length == 0 ? 1 : length];
      uint32_t outLength = 0;
      ConvertValue(units.data(), kTypeWChar, static_cast<int32_t>(units.size() * 2), 0, out,
                   (selector & 4) ? kTypeWChar : kTypeChar, length, 0, 0, &outLength, 0, 0, "UTF-8");
      delete[] out;
      break;
    }
    default: {
      double d = 0;
      const char* end = nullptr;
      TextToDouble(text.c_str(), (selector & 8) ? ',' : '.', &d, &end);
      if (end < text.c_str() || end > text.c_str() + text.size()) __builtin_trap();
      break;
    }
  }
  return 0;
}
