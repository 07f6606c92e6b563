// Feeds arbitrary bytes to every single-byte codec, through the class
// library's adapters as callers reach them. The first byte chooses the
// output room per call (1 to 32 units, or all at once) and whether the
// converters substitute, the second the page compared item by item. For
// each page, decoding gives one unit per byte, each what DecodeChar gives
// for it (U+FFFD for an undefined byte), and encoding that text back gives
// every defined byte again and "?" for each undefined one. For the chosen
// page, decoding with the codec's run face and item by item (IQXCharCodec
// alone) give the same, and so does encoding the input read as UTF-16
// units (any surrogates included), substituting or strict.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/text/charset/CodecManager.h>

#include "qxeurocodecs/eurocodecs.h"
#include "tests/plain_codec.h"

namespace {

using qx::Reference;
using qx::text::charset::BTCCom;
using qx::text::charset::CTBCom;
using codectest::PlainCodec;

void check(bool condition) {
  if (!condition) abort();
}

template <class T>
IQXCharCodec* newCodec() {
  return new qx::qcom::AggObject<T>(nullptr);
}

#define QX_FUZZ_PAGE(n) &newCodec<qxeurocodecs::CQXCharCodecCP##n>,
IQXCharCodec* (*const kPages[])() = {QX_EURO_PAGES(QX_FUZZ_PAGE)};
#undef QX_FUZZ_PAGE

struct Outcome {
  std::vector<int32_t> out;  // units or bytes
  QXRESULT thrown = 0;
  int32_t inPos = 0;
  bool operator==(const Outcome&) const = default;
};

// Converts the whole input, each call given `room` more output (0: all).
template <class Converter, class In, class Out>
Outcome convert(Converter& conv, const In* in, int32_t n, int32_t room) {
  Outcome o;
  std::vector<Out> out(static_cast<size_t>(n) + 8);
  int32_t ip = 0, op = 0;
  try {
    while (ip < n) {
      const int32_t all = static_cast<int32_t>(out.size());
      const int32_t end = room == 0 ? all : std::min(all, op + room);
      const int32_t before = ip, beforeOut = op;
      conv.convert(in, &ip, n, out.data(), &op, end);
      check(ip >= before && ip <= n && op >= beforeOut && op <= end);
      if (ip == before && op == beforeOut && end == all) break;
    }
  } catch (const qx::Exception& e) {
    o.thrown = e.getResult();
  }
  o.inPos = ip;
  for (int32_t i = 0; i < op; ++i) o.out.push_back(out[static_cast<size_t>(i)]);
  return o;
}

void roundTrip(IQXCharCodec* codec, const signed char* bytes, int32_t n, int32_t room) {
  BTCCom runs(codec);
  const Outcome text = convert<BTCCom, signed char, char16_t>(runs, bytes, n, room);
  check(text.thrown == 0 && text.inPos == n && static_cast<int32_t>(text.out.size()) == n);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t cp = 0xFFFD;
    int32_t count = n - i;
    check(codec->DecodeChar(bytes + i, &count, &cp) == S_OK && count == 1);
    check(static_cast<int32_t>(cp) == text.out[static_cast<size_t>(i)]);
  }

  // Back again: every defined byte returns, every U+FFFD becomes "?".
  std::u16string units(text.out.begin(), text.out.end());
  CTBCom back(codec);
  const Outcome again = convert<CTBCom, char16_t, signed char>(back, units.data(), n, room);
  check(again.thrown == 0 && static_cast<int32_t>(again.out.size()) == n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t b = again.out[static_cast<size_t>(i)];
    check(units[static_cast<size_t>(i)] == 0xFFFD ? b == '?' : b == bytes[i]);
  }
}

void againstItems(IQXCharCodec* codec, const signed char* bytes, int32_t n, int32_t room, bool substitute) {
  PlainCodec plain(codec);
  BTCCom runs(codec);
  BTCCom items(&plain);
  runs.setSubstitutionMode(substitute);
  items.setSubstitutionMode(substitute);
  check((convert<BTCCom, signed char, char16_t>(runs, bytes, n, room)) ==
        (convert<BTCCom, signed char, char16_t>(items, bytes, n, room)));

  // The input as units: the run face changes nothing, errors included.
  const int32_t count = n / 2;
  std::u16string raw(static_cast<size_t>(count), u'\0');
  if (count > 0) std::memcpy(raw.data(), bytes, static_cast<size_t>(count) * 2);
  CTBCom encRuns(codec);
  CTBCom encItems(&plain);
  encRuns.setSubstitutionMode(substitute);
  encItems.setSubstitutionMode(substitute);
  check((convert<CTBCom, char16_t, signed char>(encRuns, raw.data(), count, room)) ==
        (convert<CTBCom, char16_t, signed char>(encItems, raw.data(), count, room)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const int32_t room = data[0] & 0x20 ? 0 : (data[0] & 0x1F) + 1;
  const bool substitute = (data[0] & 0x40) != 0;
  const size_t chosen = data[1] % (sizeof kPages / sizeof kPages[0]);
  const auto* bytes = reinterpret_cast<const signed char*>(data + 2);
  const int32_t n = static_cast<int32_t>(size - 2);
  for (size_t page = 0; page < sizeof kPages / sizeof kPages[0]; ++page) {
    Reference<IQXCharCodec> codec(kPages[page]());
    roundTrip(codec.get(), bytes, n, room);
    if (page == chosen) againstItems(codec.get(), bytes, n, room, substitute);
  }
  return 0;
}
