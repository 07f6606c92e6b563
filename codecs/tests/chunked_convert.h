// Conversions driven in pieces, as callers with small buffers or streamed
// input drive them: the output room given per call, or the input that has
// arrived so far.
#ifndef QX_CODECS_TESTS_CHUNKED_CONVERT_H
#define QX_CODECS_TESTS_CHUNKED_CONVERT_H

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

namespace codectest {

using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;

// What a conversion in chunks of the given output sizes gives: the output,
// and the result and positions of what it threw.
struct Outcome {
  std::u16string chars;
  std::string bytes;
  QXRESULT thrown = 0;
  int32_t inPos = 0;
  bool operator==(const Outcome&) const = default;
};

// Converts `in` whole, each call given room for 1 to 9 more items.
template <class Converter, class InUnit, class OutUnit>
Outcome runInChunks(Converter* conv, const InUnit* in, int32_t n, std::vector<OutUnit>& out, std::mt19937& random) {
  Outcome o;
  // Three bytes for any unit, and the substitutions.
  out.assign(static_cast<size_t>(n) * 3 + 8, 0);
  int32_t ip = 0, op = 0;
  const int32_t all = static_cast<int32_t>(out.size());
  try {
    while (ip < n) {
      const int32_t end = std::min(all, op + 1 + static_cast<int32_t>(random() % 9));
      const int32_t before = ip;
      const int32_t beforeOut = op;
      conv->convert(in, &ip, n, out.data(), &op, end);
      if (ip != before || op != beforeOut) continue;
      // No progress: the next item needs more room, or it is a sequence that
      // the end of the input cuts, which no room helps.
      conv->convert(in, &ip, n, out.data(), &op, all);
      if (ip == before && op == beforeOut) break;
    }
  } catch (const qx::Exception& e) {
    o.thrown = e.getResult();
  }
  o.inPos = ip;
  out.resize(static_cast<size_t>(op));
  return o;
}

inline Outcome decodeInChunks(ByteToCharConverter* dec, const std::string& bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<char16_t> out;
  Outcome o = runInChunks(dec, reinterpret_cast<const signed char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                          out, random);
  o.chars.assign(out.begin(), out.end());
  return o;
}

inline Outcome encodeInChunks(CharToByteConverter* enc, const std::u16string& text, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<signed char> out;
  Outcome o = runInChunks(enc, text.data(), static_cast<int32_t>(text.size()), out, random);
  o.bytes.assign(out.begin(), out.end());
  return o;
}

// Converts `in` whole while it arrives 1 to `most` items at a time (all at
// once when `most` is 0): each call sees what has arrived, and what a call
// leaves is still there for the next. Room for all the output throughout.
template <class Converter, class InUnit, class OutUnit>
Outcome runAsItArrives(Converter* conv, const InUnit* in, int32_t n, std::vector<OutUnit>& out, std::mt19937& random,
                       int most) {
  Outcome o;
  out.assign(static_cast<size_t>(n) * 3 + 8, 0);
  int32_t ip = 0, op = 0, arrived = 0;
  try {
    while (arrived < n) {
      arrived = most <= 0 ? n : std::min(n, arrived + 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(most)));
      conv->convert(in, &ip, arrived, out.data(), &op, static_cast<int32_t>(out.size()));
    }
    conv->flush(out.data(), &op, static_cast<int32_t>(out.size()));
  } catch (const qx::Exception& e) {
    o.thrown = e.getResult();
  }
  o.inPos = ip;
  out.resize(static_cast<size_t>(op));
  return o;
}

inline Outcome decodeAsItArrives(ByteToCharConverter* dec, const std::string& bytes, uint32_t seed, int most) {
  std::mt19937 random(seed);
  std::vector<char16_t> out;
  Outcome o = runAsItArrives(dec, reinterpret_cast<const signed char*>(bytes.data()),
                             static_cast<int32_t>(bytes.size()), out, random, most);
  o.chars.assign(out.begin(), out.end());
  return o;
}

inline Outcome encodeAsItArrives(CharToByteConverter* enc, const std::u16string& text, uint32_t seed, int most) {
  std::mt19937 random(seed);
  std::vector<signed char> out;
  Outcome o = runAsItArrives(enc, text.data(), static_cast<int32_t>(text.size()), out, random, most);
  o.bytes.assign(out.begin(), out.end());
  return o;
}

}  // namespace codectest

#endif  // QX_CODECS_TESTS_CHUNKED_CONVERT_H
