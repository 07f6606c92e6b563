// CQXCharCodecEucJp: the EUC-JP table, its buckets and its linking.
#include "eucjpcodec.h"

#include <atomic>
#include <iterator>

#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>

namespace qxeucjp {

namespace {

// Writable: linking fills the records' links and the buckets.
CharMapRecord s_records[] = {
#include "eucjptable.inc"
};
// The record count equals kUnicodeBuckets, so the Unicode side has one bucket per record on
// average.
static_assert(std::size(s_records) == 13139, "the EUC-JP table holds 13,139 records");

// Static storage starts both arrays as null pointers, which linkTable needs: it reads each head as
// the start of a chain. All codecs of this class share them.
CharMapRecord* s_unicodeBuckets[kUnicodeBuckets];
CharMapRecord* s_codeBuckets[kCodeBuckets];

// The decoding side by position: ASCII, the katakana after 0x8E, then the
// two 94-by-94 planes of two-byte and of three-byte codes. An entry holds
// the character of the code, or 0 where DecodeChar gives no single unit
// (but for the code 0x00, which is U+0000).
constexpr int32_t kKanaBase = 0x80;
constexpr int32_t kPlane = 94 * 94;
// The katakana take 63 entries (0xA1 to 0xDF), so the two-byte plane starts at 128 + 63 = 191 and
// the three-byte plane at 191 + 8836 = 9027.
constexpr int32_t kTwoByteBase = kKanaBase + 63;
constexpr int32_t kThreeByteBase = kTwoByteBase + kPlane;
constexpr int32_t kIndexEntries = kThreeByteBase + kPlane;
uint16_t s_decodeIndex[kIndexEntries];

// A byte of a 94-by-94 plane: 0xA1 to 0xFE.
constexpr bool inPlane(unsigned b) noexcept { return b >= 0xA1 && b <= 0xFE; }
// Both bytes must have passed inPlane, or the result falls outside the plane. Row 0xA4, cell 0xA2
// gives 3 * 94 + 1 = 283.
constexpr int32_t planeCell(unsigned row, unsigned cell) noexcept {
  return static_cast<int32_t>((row - 0xA1) * 94 + (cell - 0xA1));
}

std::atomic<bool> s_linked{false};
std::atomic<int> s_linkCount{0};

}  // namespace

// Linking runs here and not in the base constructor because linkTable calls the virtual hashCode,
// which resolves to this class's override only once the base part is built.
CQXCharCodecEucJp::CQXCharCodecEucJp()
    : CStaticHashCharMap(u"EucJP", 3, 1, s_unicodeBuckets, kUnicodeBuckets, s_codeBuckets, kCodeBuckets) {
  // The acquire load pairs with the release store at the end: a thread that sees true also sees
  // the finished chains and index, and needs no lock.
  if (s_linked.load(std::memory_order_acquire)) return;
  qx::sync::LockGuard guard(qx::globalLock());
  // Another thread may have linked the table while this one waited for the lock. Without this
  // second look the index would be written again while other codecs read it.
  if (s_linked.load(std::memory_order_relaxed)) return;
  linkTable(s_records, std::size(s_records));
  // The index answers what the linked table answers.
  auto fill = [this](int32_t at, uint32_t code) {
    // This lookup needs the code chains, so the index can only be filled after linkTable.
    const CharMapRecord* r = findCode(code);
    // The same test as in CStaticHashCharMap::DecodeRun; the two must agree, or the runs of this
    // class would stop at other characters than the base's.
    const bool unit = r != nullptr && r->unicode <= 0xFFFF && r->unicode != 0xFFFD &&
                      (r->unicode < 0xD800 || r->unicode > 0xDFFF);
    s_decodeIndex[at] = unit ? static_cast<uint16_t>(r->unicode) : 0;
  };
  for (uint32_t b = 0; b < 0x80; ++b) fill(static_cast<int32_t>(b), b);
  // The code 0x8EB1 goes to 128 + 16 = 144.
  for (uint32_t t = 0xA1; t <= 0xDF; ++t) fill(kKanaBase + static_cast<int32_t>(t - 0xA1), 0x8E00 | t);
  for (uint32_t row = 0xA1; row <= 0xFE; ++row) {
    for (uint32_t cell = 0xA1; cell <= 0xFE; ++cell) {
      // The code 0xA4A2 goes to 191 + 283 = 474. The three-byte code 0x8FA4A2 has the same cell in
      // the other plane, at 9027 + 283 = 9310.
      fill(kTwoByteBase + planeCell(row, cell), row << 8 | cell);
      fill(kThreeByteBase + planeCell(row, cell), 0x8F0000 | row << 8 | cell);
    }
  }
  s_linkCount.fetch_add(1, std::memory_order_relaxed);
  // Stored last: setting the flag any earlier would let another thread decode through a
  // half-filled index.
  s_linked.store(true, std::memory_order_release);
}

CQXCharCodecEucJp::~CQXCharCodecEucJp() = default;

int CQXCharCodecEucJp::linkCount() noexcept { return s_linkCount.load(std::memory_order_relaxed); }

const CharMapRecord* CQXCharCodecEucJp::records() noexcept { return s_records; }

size_t CQXCharCodecEucJp::recordCount() noexcept { return std::size(s_records); }

// Cell 0xFE of one row and cell 0xA1 of the next get consecutive numbers, so a plane fills buckets
// without gaps before it wraps. The code 0xA4A2 gives 164 * 94 + 162 = 15578, and modulo 5313
// bucket 4952.
uint32_t CQXCharCodecEucJp::hashCode(uint32_t code) const noexcept {
  const uint32_t plane = code >> 16;
  const uint32_t row = (code >> 8) & 0xFF;
  const uint32_t cell = code & 0xFF;
  return (plane * 94 * 94 + row * 94 + cell) % kCodeBuckets;
}

int32_t CQXCharCodecEucJp::readCode(const unsigned char* bytes, int32_t available, uint32_t* code) const noexcept {
  const unsigned char first = bytes[0];
  // Only the first byte decides the length; the later bytes are not checked. 0xA4 0x41 is read as
  // the two-byte code 0xA441 and left to the lookup.
  const int32_t n = first < 0x80 ? 1 : first == 0x8F ? 3 : 2;
  if (available < n) return 0;
  uint32_t value = 0;
  for (int32_t i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  *code = value;
  return n;
}

// Works out a position in s_decodeIndex from the bytes alone. Each break leaves i at the first
// byte of the sequence it could not take, so the counts returned cover whole characters only.
QXRESULT CQXCharCodecEucJp::DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars,
                                      int32_t charRoom, int32_t* bytesRead, int32_t* charsWritten) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  return qxcodecs::convertRun(in, byteCount, chars, charRoom, bytesRead, charsWritten, [&]() -> qxcodecs::RunEnd {
    int32_t i = 0;
    int32_t o = 0;
    while (i < byteCount && o < charRoom) {
      const unsigned b = in[i];
      int32_t at;
      int32_t n;
      if (b < 0x80) {
        at = static_cast<int32_t>(b);
        n = 1;
      } else if (inPlane(b)) {
        // The length is tested first, so that in[i + 1] is not read past the end. A cut pair and a
        // bad second byte both end the run in front of the pair.
        if (byteCount - i < 2 || !inPlane(in[i + 1])) break;
        at = kTwoByteBase + planeCell(b, in[i + 1]);
        n = 2;
      } else if (b == 0x8E) {
        if (byteCount - i < 2 || in[i + 1] < 0xA1 || in[i + 1] > 0xDF) break;
        at = kKanaBase + static_cast<int32_t>(in[i + 1] - 0xA1);
        n = 2;
      } else if (b == 0x8F) {
        if (byteCount - i < 3 || !inPlane(in[i + 1]) || !inPlane(in[i + 2])) break;
        at = kThreeByteBase + planeCell(in[i + 1], in[i + 2]);
        n = 3;
      } else {
        // First bytes 0x80 to 0x8D, 0x90 to 0xA0 and 0xFF have no place in the index.
        break;
      }
      const uint16_t c = s_decodeIndex[at];
      // Position 0 is the byte 0x00, whose character really is U+0000; at any other position a 0
      // means that the run has to stop.
      if (c == 0 && at != 0) break;
      chars[o++] = c;
      i += n;
    }
    return {i, o};
  });
}

}  // namespace qxeucjp
