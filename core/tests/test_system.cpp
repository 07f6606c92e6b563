// Byte order, unaligned access, atomics, counters, ids and affinity.
#include <qxcore/qxsystem.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

TEST(SystemBytes, SwapsReverseTheBytes) {
  EXPECT_EQ(QXSwapInt32(0x12345678u), 0x78563412u);
  // The upper half 0x1234 is dropped, and the bytes of 0x5678 change places.
  EXPECT_EQ(QXSwapInt16(0x12345678u), 0x7856u);  // only the low 16 bits count
  EXPECT_EQ(QXSwapInt16(0x0000FF01u), 0x01FFu);
  EXPECT_EQ(QXSwapInt64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(QXSwapInt64(0xFF00000000000001ull), 0x01000000000000FFull);
  EXPECT_EQ(QXSwapInt32(QXSwapInt32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(SystemBytes, UnalignedAccessIsLittleEndianAtEveryOffset) {
  // Eight successive offsets cover every alignment an 8-byte value can have. The last one, 7, ends
  // at byte 14, so the byte checked behind it is still inside the buffer.
  for (size_t off = 0; off < 8; ++off) {
    unsigned char buf[24] = {};
    QXPutUnalignedInt64(buf + off, 0x0807060504030201ull);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[off + i], i + 1) << off;
    EXPECT_EQ(buf[off + 8], 0) << "wrote past the value at " << off;
    EXPECT_EQ(QXGetUnalignedInt64(buf + off), 0x0807060504030201ull);
    // The bytes in memory are 01 to 08. Reading four from the second one gives 02 03 04 05, which
    // is 0x05040302 with the lowest byte first.
    EXPECT_EQ(QXGetUnalignedInt32(buf + off + 1), 0x05040302u);
    EXPECT_EQ(QXGetUnalignedInt16(buf + off + 3), 0x0504u);
    // The stores get narrower over the same bytes, so each one is checked against what the last
    // left behind: byte 4 is still 5 from the 64-bit store, and byte 2 is later still 0xB2 from
    // this one.
    QXPutUnalignedInt32(buf + off, 0xA1B2C3D4u);
    EXPECT_EQ(buf[off], 0xD4);
    EXPECT_EQ(buf[off + 3], 0xA1);
    EXPECT_EQ(buf[off + 4], 5) << "32-bit store touched byte 4";
    QXPutUnalignedInt16(buf + off, 0xBEEF);
    EXPECT_EQ(buf[off], 0xEF);
    EXPECT_EQ(buf[off + 1], 0xBE);
    EXPECT_EQ(buf[off + 2], 0xB2) << "16-bit store touched byte 2";
  }
}

TEST(SystemBytes, AlignedSizeRoundsUpToEight) {
  // Multiples of 8 stay as they are, and 9 becomes 16. The last two rows carry past 32 bits and
  // into the top bit, which a narrower or signed calculation could get wrong.
  const uint64_t cases[][2] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {15, 16}, {16, 16},
                               {0xFFFFFFFFull, 0x100000000ull}, {0x7FFFFFFFFFFFFFF9ull, 0x8000000000000000ull}};
  for (const auto& c : cases) EXPECT_EQ(QXGetAlignedSize(c[0]), c[1]) << c[0];
}

TEST(SystemAtomics, ResultsAreNewOrOldValuesAsDocumented) {
  volatile int32_t v = 5;
  // The new value comes before the expected one, and the result is what was there before. The
  // exchange took place exactly when the result equals the expected value.
  EXPECT_EQ(QXAtomicCompareExchange(&v, 7, 5), 5);
  EXPECT_EQ(v, 7);
  v = 5;
  EXPECT_EQ(QXAtomicCompareExchange(&v, 7, 6), 5);
  EXPECT_EQ(v, 5);
  // Increment, decrement and add return the new value; exchange, like compare-exchange, returns
  // the old one.
  EXPECT_EQ(QXAtomicIncrement(&v), 6);
  EXPECT_EQ(QXAtomicDecrement(&v), 5);
  EXPECT_EQ(QXAtomicExchange(&v, -3), 5);
  EXPECT_EQ(v, -3);
  EXPECT_EQ(QXAtomicAdd32(&v, 10), 7);
  EXPECT_EQ(QXAtomicAdd32(&v, -17), -10);
  v = INT32_MAX;
  EXPECT_EQ(QXAtomicIncrement(&v), INT32_MIN);  // wraps like the hardware
  v = 0;
  EXPECT_EQ(QXAtomicDecrement(&v), -1);
  // These values need more than 32 bits, so a truncated addition would show.
  volatile int64_t w = 0x100000000ll;
  EXPECT_EQ(QXAtomicAddSZ(&w, 0x200000001ll), 0x300000001ll);
  EXPECT_EQ(QXAtomicAddSZ(&w, -0x300000002ll), -1);
}

TEST(SystemAtomics, ConcurrentUpdatesLoseNothing) {
  volatile int32_t counter = 0;
  volatile int32_t adds = 0;
  volatile int64_t wide = 0;
  volatile int32_t casCounter = 0;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Two up and one down make a net gain of one per round, 8 x 20000 = 160000 in the end.
        QXAtomicIncrement(&counter);
        QXAtomicIncrement(&counter);
        QXAtomicDecrement(&counter);
        QXAtomicAdd32(&adds, 3);
        // Adding 2^32 leaves the low half at zero, so the whole sum depends on the upper half.
        QXAtomicAddSZ(&wide, 0x100000000ll);
        // Increment by compare-exchange: a lost update loops, with the value
        // that the failed exchange saw (never a plain read of the counter).
        for (int32_t old = 0;;) {
          const int32_t seen = QXAtomicCompareExchange(&casCounter, old + 1, old);
          if (seen == old) break;
          old = seen;
        }
      }
    });
  for (auto& t : threads) t.join();
  // The plain reads are fine here because every thread has been joined.
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(adds, 3 * kThreads * kRounds);
  // Widening the first factor makes the whole product 64-bit.
  EXPECT_EQ(wide, int64_t{kThreads} * kRounds * 0x100000000ll);
  EXPECT_EQ(casCounter, kThreads * kRounds);
}

TEST(SystemCounters, HighResolutionCounterIsNanosecondsAndMonotonic) {
  EXPECT_EQ(QXPerfGetFreq(), 1000000000);
  int64_t a = QXPerfGetCount();
  QXSleep(20);
  int64_t b = QXPerfGetCount();
  // There is no upper bound, since a sleep may last longer on a busy machine.
  EXPECT_GE(b - a, 20 * 1000000ll) << "QXSleep(20) returned early or the counter is not in ns";
  int64_t prev = QXPerfGetCount();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = QXPerfGetCount();
    // Equal readings are allowed; going backwards is not.
    ASSERT_GE(now, prev);
    prev = now;
  }
}

TEST(SystemCounters, TickCountIsMillisecondsSinceBoot) {
  // The first field of /proc/uptime is the time since boot in seconds.
  double uptime = 0;
  FILE* f = std::fopen("/proc/uptime", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%lf", &uptime), 1);
  std::fclose(f);
  uint32_t ticks = QXPerfGetCountMS();
  // Going through 64 bits cuts the value modulo 2^32, as a 32-bit millisecond counter wraps after
  // about 49.7 days. The unsigned difference below also works across a wrap, and with 2000 added
  // it accepts -2000 to 1999 ms.
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(uptime * 1000.0));
  // Uptime has centisecond resolution; allow a generous margin either way.
  EXPECT_LT(static_cast<uint32_t>(ticks - expected + 2000u), 4000u) << ticks << " vs " << expected;
}

TEST(SystemIds, ProcessIdAndPseudoHandles) {
  EXPECT_EQ(QXProcessGetID(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(QXProcessGetHandle(), QX_CURRENT_PROCESS_HANDLE);
  EXPECT_EQ(QXThreadGetHandle(), QX_CURRENT_THREAD_HANDLE);
  EXPECT_NE(QX_CURRENT_THREAD_HANDLE, QX_CURRENT_PROCESS_HANDLE);
  EXPECT_EQ(QXThreadYield(), QX_S_OK);
}

TEST(SystemIds, ThreadIdsAreStablePerThreadAndNeverReused) {
  uint32_t mine = QXThreadGetID();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(QXThreadGetID(), mine);
  std::vector<uint32_t> ids;
  // One after another: each thread is gone before the next starts, so a
  // scheme that reuses ids (or kernel tids) would hand out a repeat.
  for (int i = 0; i < 50; ++i) {
    // 0 is never a valid id, so a thread that failed to store one would be noticed below.
    uint32_t first = 0, second = 0;
    std::thread([&] {
      first = QXThreadGetID();
      second = QXThreadGetID();
    }).join();
    EXPECT_EQ(first, second);
    ids.push_back(first);
  }
  std::vector<std::thread> parallel;
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed.
  std::vector<uint32_t> concurrent(16);
  for (size_t i = 0; i < concurrent.size(); ++i) parallel.emplace_back([&, i] { concurrent[i] = QXThreadGetID(); });
  for (auto& t : parallel) t.join();
  ids.insert(ids.end(), concurrent.begin(), concurrent.end());
  ids.push_back(mine);
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  // The set drops duplicates, so equal sizes mean that all 50 + 16 + 1 = 67 ids differ.
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_EQ(distinct.count(0u), 0u);
}

namespace {
// Affinity of the calling thread, one bit per processor. Processors from 64 up do not appear in
// it. 0 stands for a failed query, which the pin test rules out before it goes on.
uint64_t currentAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  return mask;
}
}  // namespace

TEST(SystemAffinity, PinAndRestoreTheCallingThread) {
  // On a thread of its own, so the test runner's thread keeps its mask.
  std::thread([] {
    uint64_t original = currentAffinity();
    // Inside the lambda a failed ASSERT leaves just the lambda; the join still takes place.
    ASSERT_NE(original, 0u);
    // Isolates the lowest set bit: for 1100 in binary, ~original + 1 ends in 0100, and the AND
    // leaves 0100. A processor from the current mask is one the thread may use.
    uint64_t lowest = original & (~original + 1);
    uint64_t previous = 0xDEAD;
    ASSERT_EQ(QXGetSetCpuAffinity(&previous, &lowest), QX_S_OK);
    EXPECT_EQ(previous, original);
    EXPECT_EQ(currentAffinity(), lowest);
    // A second call with the same mask has to report the pinned mask, not the original one.
    uint64_t again = 0;
    ASSERT_EQ(QXGetSetCpuAffinity(&again, &lowest), QX_S_OK);
    EXPECT_EQ(again, lowest);
    // The mask stored by the first call goes back in unchanged.
    ASSERT_EQ(QXSetCpuAffinity(&previous), QX_S_OK);
    EXPECT_EQ(currentAffinity(), original);
  }).join();
}

TEST(SystemAffinity, ImpossibleMasksFailAndStoreZero) {
  std::thread([] {
    uint64_t original = currentAffinity();
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    std::vector<uint64_t> bad = {0};
    // Bit 63 is a bad mask only where fewer than 64 processors are configured. A sysconf failure
    // gives -1 and leaves this case out.
    if (cpus > 0 && cpus < 64) bad.push_back(uint64_t{1} << 63);  // no such processor
    for (uint64_t mask : bad) {
      // The odd start value shows that the failing call stores the 0 itself.
      uint64_t previous = 0xDEAD;
      EXPECT_TRUE(QX_FAILED(QXGetSetCpuAffinity(&previous, &mask))) << mask;
      EXPECT_EQ(previous, 0u) << mask;
      EXPECT_TRUE(QX_FAILED(QXSetCpuAffinity(&mask))) << mask;
      EXPECT_EQ(currentAffinity(), original) << "a failed call changed the mask";
    }
  }).join();
}
