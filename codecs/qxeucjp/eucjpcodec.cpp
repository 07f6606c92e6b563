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
static_assert(std::size(s_records) == 13139, "the EUC-JP table holds 13,139 records");

CharMapRecord* s_unicodeBuckets[kUnicodeBuckets];
CharMapRecord* s_codeBuckets[kCodeBuckets];

std::atomic<bool> s_linked{false};
std::atomic<int> s_linkCount{0};

}  // namespace

CQXCharCodecEucJp::CQXCharCodecEucJp()
    : CStaticHashCharMap(u"EucJP", 3, 1, s_unicodeBuckets, kUnicodeBuckets, s_codeBuckets, kCodeBuckets) {
  if (s_linked.load(std::memory_order_acquire)) return;
  qx::sync::LockGuard guard(qx::globalLock());
  if (s_linked.load(std::memory_order_relaxed)) return;
  linkTable(s_records, std::size(s_records));
  s_linkCount.fetch_add(1, std::memory_order_relaxed);
  s_linked.store(true, std::memory_order_release);
}

CQXCharCodecEucJp::~CQXCharCodecEucJp() = default;

int CQXCharCodecEucJp::linkCount() noexcept { return s_linkCount.load(std::memory_order_relaxed); }

const CharMapRecord* CQXCharCodecEucJp::records() noexcept { return s_records; }

size_t CQXCharCodecEucJp::recordCount() noexcept { return std::size(s_records); }

uint32_t CQXCharCodecEucJp::hashCode(uint32_t code) const noexcept {
  const uint32_t plane = code >> 16;
  const uint32_t row = (code >> 8) & 0xFF;
  const uint32_t cell = code & 0xFF;
  return (plane * 94 * 94 + row * 94 + cell) % kCodeBuckets;
}

int32_t CQXCharCodecEucJp::readCode(const unsigned char* bytes, int32_t available, uint32_t* code) const noexcept {
  const unsigned char first = bytes[0];
  const int32_t n = first < 0x80 ? 1 : first == 0x8F ? 3 : 2;
  if (available < n) return 0;
  uint32_t value = 0;
  for (int32_t i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  *code = value;
  return n;
}

}  // namespace qxeucjp
