// Feeds arbitrary bytes to every single-byte codec and to the EUC-JP and
// CP932 codecs, through the class library's adapters as callers reach
// them. The first byte chooses the output room per call (1 to 32 units, or
// all at once) and whether the converters substitute, the second the page
// compared item by item and the pieces in which the input arrives. For
// each single-byte page, decoding gives one unit per byte, each what
// DecodeChar gives for it (U+FFFD for an undefined byte), and encoding that
// text back gives every defined byte again and "?" for each undefined one.
// For the chosen page, decoding with the codec's run face and item by item
// (IQXCharCodec alone) give the same, and so does encoding the input read
// as UTF-16 units (any surrogates included), substituting or strict.
// For each Japanese codec: the run face and item by item give the same
// both ways; the input arriving in pieces of 1 to 8 bytes decodes as it
// does whole (a character cut between pieces is whole in the output); and
// the valid sequences of the input, decoded and encoded again, give their
// bytes back (CP932, whose page gives some characters two codes: their
// characters back).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/text/charset/CodecManager.h>

#include "qxcp932/cp932codec.h"
#include "qxeucjp/eucjpcodec.h"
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
// A call that makes no progress is given all the room once more: what still
// stays is a sequence that the end of the input cuts.
template <class Converter, class In, class Out>
Outcome convert(Converter& conv, const In* in, int32_t n, int32_t room) {
  Outcome o;
  std::vector<Out> out(static_cast<size_t>(n) * 3 + 8);
  int32_t ip = 0, op = 0;
  try {
    while (ip < n) {
      const int32_t all = static_cast<int32_t>(out.size());
      const int32_t end = room == 0 ? all : std::min(all, op + room);
      const int32_t before = ip, beforeOut = op;
      conv.convert(in, &ip, n, out.data(), &op, end);
      check(ip >= before && ip <= n && op >= beforeOut && op <= end);
      if (ip != before || op != beforeOut) continue;
      conv.convert(in, &ip, n, out.data(), &op, all);
      check(ip >= before && ip <= n && op >= beforeOut && op <= all);
      if (ip == before && op == beforeOut) break;
    }
  } catch (const qx::Exception& e) {
    o.thrown = e.getResult();
  }
  o.inPos = ip;
  for (int32_t i = 0; i < op; ++i) o.out.push_back(out[static_cast<size_t>(i)]);
  return o;
}

// Decodes the input as it arrives in pieces of 1 to 8 bytes (the sizes
// drawn from `seed`), all the output room at once.
Outcome decodeAsItArrives(BTCCom& conv, const signed char* in, int32_t n, uint32_t seed) {
  Outcome o;
  std::vector<char16_t> out(static_cast<size_t>(n) + 8);
  int32_t ip = 0, op = 0, arrived = 0;
  try {
    while (arrived < n) {
      seed = seed * 1103515245u + 12345u;
      arrived = std::min(n, arrived + 1 + static_cast<int32_t>((seed >> 16) % 8));
      conv.convert(in, &ip, arrived, out.data(), &op, static_cast<int32_t>(out.size()));
      check(ip <= arrived);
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

// The input read as UTF-16 units (any surrogates included): the run face
// changes nothing, errors included.
void encodeAgainstItems(IQXCharCodec* codec, const signed char* bytes, int32_t n, int32_t room, bool substitute) {
  PlainCodec plain(codec);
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

void againstItems(IQXCharCodec* codec, const signed char* bytes, int32_t n, int32_t room, bool substitute) {
  PlainCodec plain(codec);
  BTCCom runs(codec);
  BTCCom items(&plain);
  runs.setSubstitutionMode(substitute);
  items.setSubstitutionMode(substitute);
  check((convert<BTCCom, signed char, char16_t>(runs, bytes, n, room)) ==
        (convert<BTCCom, signed char, char16_t>(items, bytes, n, room)));

  encodeAgainstItems(codec, bytes, n, room, substitute);
}

// The Japanese codecs.
IQXCharCodec* (*const kJapanese[])() = {&newCodec<qxeucjp::CQXCharCodecEucJp>, &newCodec<qxcp932::CQXCharCodecCP932>};

std::u16string unitsOf(const Outcome& o) { return std::u16string(o.out.begin(), o.out.end()); }

std::string bytesOf(const Outcome& o) { return std::string(o.out.begin(), o.out.end()); }

void japanese(IQXCharCodec* codec, bool eucJp, const signed char* bytes, int32_t n, int32_t room, bool substitute,
              uint32_t seed) {
  // Decoding: the run face as item by item, whole and in pieces of output.
  PlainCodec plain(codec);
  BTCCom runs(codec);
  BTCCom items(&plain);
  runs.setSubstitutionMode(substitute);
  items.setSubstitutionMode(substitute);
  const Outcome whole = convert<BTCCom, signed char, char16_t>(runs, bytes, n, 0);
  check(whole == (convert<BTCCom, signed char, char16_t>(items, bytes, n, room)));
  check(whole == (convert<BTCCom, signed char, char16_t>(runs, bytes, n, room)));
  // Only a sequence that the end cuts stays, shorter than a character.
  if (whole.thrown == 0) check(n - whole.inPos < (eucJp ? 3 : 2));
  // Arriving in pieces changes nothing.
  BTCCom pieces(codec);
  pieces.setSubstitutionMode(substitute);
  check(decodeAsItArrives(pieces, bytes, n, seed) == whole);

  encodeAgainstItems(codec, bytes, n, room, substitute);

  // The valid sequences of the input, one after the other.
  std::string valid;
  std::u16string text;
  for (int32_t i = 0; i < n;) {
    int32_t length = n - i;
    uint32_t cp = 0xFFFD;
    const QXRESULT hr = codec->DecodeChar(bytes + i, &length, &cp);
    check(length >= 0 && length <= n - i);
    if (length == 0) {
      // Only a cut sequence at the very end asks for more.
      check(QX_SUCCEEDED(hr) && cp == 0xFFFD && n - i < (eucJp ? 3 : 2));
      break;
    }
    if (QX_SUCCEEDED(hr)) {
      check(cp != 0xFFFD && cp <= 0xFFFF);
      valid.append(reinterpret_cast<const char*>(bytes + i), static_cast<size_t>(length));
      text.push_back(static_cast<char16_t>(cp));
    } else {
      check(cp == 0xFFFD);
    }
    i += length;
  }
  BTCCom strictDecoder(codec);
  strictDecoder.setSubstitutionMode(false);
  const Outcome decoded = convert<BTCCom, signed char, char16_t>(
      strictDecoder, reinterpret_cast<const signed char*>(valid.data()), static_cast<int32_t>(valid.size()), room);
  check(decoded.thrown == 0 && unitsOf(decoded) == text);
  CTBCom strictEncoder(codec);
  strictEncoder.setSubstitutionMode(false);
  const Outcome encoded = convert<CTBCom, char16_t, signed char>(strictEncoder, text.data(),
                                                                 static_cast<int32_t>(text.size()), room);
  check(encoded.thrown == 0 && encoded.inPos == static_cast<int32_t>(text.size()));
  if (eucJp) {
    check(bytesOf(encoded) == valid);
  } else {
    const std::string again = bytesOf(encoded);
    BTCCom back(codec);
    const Outcome redecoded = convert<BTCCom, signed char, char16_t>(
        back, reinterpret_cast<const signed char*>(again.data()), static_cast<int32_t>(again.size()), 0);
    check(unitsOf(redecoded) == text);
  }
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
  for (size_t which = 0; which < sizeof kJapanese / sizeof kJapanese[0]; ++which) {
    Reference<IQXCharCodec> codec(kJapanese[which]());
    japanese(codec.get(), which == 0, bytes, n, room, substitute, data[1]);
  }
  return 0;
}
