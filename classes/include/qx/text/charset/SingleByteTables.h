// Compile-time builders of single-byte page tables: the decoding table
// from the upper half of a page, and the two-level encoding table built as
// the exact inverse of a decoding table, so that the two cannot disagree.
// Tables laid out otherwise (generated ones) are checked against the built
// inverse with sameEncoding.
#ifndef QX_TEXT_CHARSET_SINGLEBYTETABLES_H
#define QX_TEXT_CHARSET_SINGLEBYTETABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::text::charset::sbtables {

using DecodingTable = std::array<char16_t, 256>;

// Bytes 0x00 to 0x7F as ASCII, then the given 128 units.
constexpr DecodingTable decodingTable(const char16_t (&high)[128]) {
  DecodingTable t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i);
  for (int i = 0; i < 128; ++i) t[128 + i] = high[i];
  return t;
}

// Page 0 of the built byte pages is all zeros: every high byte without a
// mapped unit points there.
constexpr int countPages(const DecodingTable& t) {
  bool used[256] = {};
  for (char16_t c : t) {
    if (c != 0xFFFD) used[c >> 8] = true;
  }
  int n = 1;
  for (bool u : used) n += u ? 1 : 0;
  return n;
}

template <int Pages>
struct EncodingTable {
  int32_t index[256];
  unsigned char pages[Pages * 256];
};

template <int Pages>
constexpr EncodingTable<Pages> encodingTable(const DecodingTable& t) {
  EncodingTable<Pages> e{};
  int next = 1;
  for (int hi = 0; hi < 256; ++hi) {
    bool used = false;
    for (char16_t c : t) used = used || (c != 0xFFFD && (c >> 8) == hi);
    e.index[hi] = used ? 256 * next++ : 0;
  }
  for (int b = 0; b < 256; ++b) {
    char16_t c = t[b];
    if (c != 0xFFFD) e.pages[e.index[c >> 8] + (c & 0xFF)] = static_cast<unsigned char>(b);
  }
  return e;
}

// True when the table (index, pages of pageBytes) gives for every unit the
// byte the built inverse of `decode` gives, and never reads past its end.
template <size_t PageBytes>
constexpr bool sameEncoding(const DecodingTable& decode, const int32_t (&index)[256],
                            const unsigned char (&pages)[PageBytes]) {
  constexpr int kMaxPages = 257;
  if (countPages(decode) > kMaxPages) return false;
  const auto built = encodingTable<kMaxPages>(decode);
  for (int hi = 0; hi < 256; ++hi) {
    if (index[hi] < 0 || static_cast<size_t>(index[hi]) + 256 > PageBytes) return false;
  }
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    if (pages[index[c >> 8] + (c & 0xFF)] != built.pages[built.index[c >> 8] + (c & 0xFF)]) return false;
  }
  return true;
}

}  // namespace qx::text::charset::sbtables

#endif  // QX_TEXT_CHARSET_SINGLEBYTETABLES_H
