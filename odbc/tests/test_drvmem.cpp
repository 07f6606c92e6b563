// Plain blocks, pools, record arrays, shared mutexes and thread error codes.
#include <qlodbcbase/drvmem.h>

#include <gtest/gtest.h>

#include <qx/net/SocketCodes.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test body runs between MemPoolInit and MemPoolTerm, so it can create pools at once. A fatal
// failure in SetUp makes GoogleTest skip the body, but TearDown still runs.
class DriverMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two calls report success with different values, 1 for the pools and 0 for the thread
    // codes, so one check cannot stand for both.
    ASSERT_EQ(MemPoolInit(), 1);
    ASSERT_EQ(ThreadErrorInit(), 0);
  }
  void TearDown() override { MemPoolTerm(); }
};

TEST_F(DriverMemory, ResizeKeepsTheSmallerSizeAndZeroesGrowth) {
  auto* block = static_cast<unsigned char*>(MemCalloc(8));
  ASSERT_NE(block, nullptr);
  // The nonzero fill tells kept bytes from zeroed ones: after growth to 16, bytes 0 to 7 must
  // still read 0xAB and bytes 8 to 15 must read 0.
  std::memset(block, 0xAB, 8);
  void* p = block;
  // The pointer goes in by address because the block may move; from this call on, only p names it
  // and block must not be read.
  ASSERT_EQ(MemResize(&p, 16), 0);
  auto* grown = static_cast<unsigned char*>(p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], 0xAB) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(grown[i], 0) << i;
  ASSERT_EQ(MemResize(&p, 8), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0xAB) << i;
  MemFree(p);
  // Resizing a null pointer acts as an allocation, and the 4 new bytes come zeroed like any
  // growth.
  void* none = nullptr;
  ASSERT_EQ(MemResize(&none, 4), 0);
  EXPECT_EQ(std::memcmp(none, "\0\0\0\0", 4), 0);
  MemFree(none);
}

TEST_F(DriverMemory, DestroyedPoolHandleIsReusedFirst) {
  const MemPoolHandle a = MemPoolCreate();
  const MemPoolHandle b = MemPoolCreate();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // Gives pool b a block, so that the destroy has memory to release as well as a table entry.
  ASSERT_NE(MemPoolAlloc(b, 32), nullptr);
  MemPoolDestroy(b);
  EXPECT_EQ(MemPoolAlloc(b, 8), nullptr) << "a destroyed pool hands out nothing";
  // The freed number comes back at once, so a stale copy of b would now reach the new pool.
  EXPECT_EQ(MemPoolCreate(), b);
  MemPoolDestroy(b);
  MemPoolDestroy(a);
  // MemPoolCreate's good handles are nonzero, so 0 names no pool and destroying it must be
  // harmless.
  MemPoolDestroy(0);
}

TEST_F(DriverMemory, TableGrowsBy8192AndHandlesStayValid) {
  std::vector<MemPoolHandle> pools;
  const MemPoolHandle first = MemPoolCreate();
  // This block is taken before the table grows and read afterwards, to show that growth does not
  // move or change pool memory.
  auto* kept = static_cast<uint32_t*>(MemPoolAlloc(first, sizeof(uint32_t)));
  ASSERT_NE(kept, nullptr);
  *kept = 0x12345678u;
  pools.push_back(first);
  const uint32_t before = MemPoolTableCapacity();
  // Stops with one more live pool than the old capacity, say 101 for a capacity of 100, so the
  // table has to grow whichever entries were free at the start.
  while (pools.size() <= before) {
    const MemPoolHandle h = MemPoolCreate();
    ASSERT_NE(h, 0u);
    pools.push_back(h);
  }
  EXPECT_EQ(MemPoolTableCapacity(), before + 8192);
  EXPECT_EQ(*kept, 0x12345678u);
  // The handle from before the growth still allocates from its pool, and the new block is zeroed.
  auto* later = static_cast<uint32_t*>(MemPoolAlloc(first, sizeof(uint32_t)));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(*later, 0u);
  for (MemPoolHandle h : pools) MemPoolDestroy(h);
}

TEST_F(DriverMemory, ReallocKeepsContentsAndLinks) {
  const MemPoolHandle pool = MemPoolCreate();
  auto* a = static_cast<char*>(MemPoolAlloc(pool, 8));
  auto* b = static_cast<char*>(MemPoolAlloc(pool, 8));
  auto* c = static_cast<char*>(MemPoolAlloc(pool, 8));
  // Three blocks give b a neighbour on both sides, so moving it has links to mend in both
  // directions.
  ASSERT_TRUE(a && b && c);
  std::memcpy(b, "middle!", 8);
  // "middle!" with its terminator fills all 8 old bytes, so everything from byte 8 to 4095 is
  // growth and must be zero. After the call b is a dead pointer; only moved may be used.
  auto* moved = static_cast<char*>(MemPoolRealloc(pool, b, 4096));
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved, "middle!");
  for (int i = 8; i < 4096; ++i) ASSERT_EQ(moved[i], 0) << i;
  // Each block unlinks cleanly whatever its place; the sanitizer build
  // sees any link left to a freed block.
  MemPoolFree(pool, a);
  MemPoolFree(pool, moved);
  auto* d = static_cast<char*>(MemPoolAlloc(pool, 16));
  ASSERT_NE(d, nullptr);
  MemPoolFree(pool, c);
  MemPoolDestroy(pool);
}

// Record arrays of u32 records, driven by a script of operations:
// "A5" append 5, "S3=7" set index 3 to 7, "R0" remove index 0, "C" clear;
// each with its expected result.
struct ArrayCase {
  const char* name;
  // Capacity at creation. In the cases it is also the growth step: an array made for 4 goes to 8
  // and then 12.
  uint32_t capacity;
  bool unique;
  std::vector<std::pair<std::string, int32_t>> ops;
  const char* records;  // the live records after the script
  // Removed or cleared records kept for reuse; they are not part of the live records above.
  uint32_t spare;
  uint32_t finalCapacity;
};

// Joins slots 0 to count - 1 with single spaces, so an empty array gives an empty string and
// spares do not show.
std::string contents(const RecArray* a) {
  std::ostringstream out;
  for (uint32_t i = 0; i < a->count; ++i) {
    uint32_t v;
    std::memcpy(&v, a->slots[i], 4);
    out << (i ? " " : "") << v;
  }
  return out.str();
}

int32_t runOp(RecArray* a, const std::string& op) {
  // stoul stops at the '=', so "S3=7" gives 3 here and the 7 is parsed in its own case; a bare "C"
  // gives 0.
  const uint32_t n = op.size() > 1 ? static_cast<uint32_t>(std::stoul(op.substr(1))) : 0;
  switch (op[0]) {
    case 'A': return RecArrayAppend(a, &n);
    case 'S': {
      const uint32_t v = static_cast<uint32_t>(std::stoul(op.substr(op.find('=') + 1)));
      return RecArraySetAt(a, &v, n);
    }
    case 'R': return RecArrayRemoveAt(a, n);
    case 'C': RecArrayClear(a); return 0;
  }
  // No case expects 99, so a mistyped letter in a script fails.
  return 99;
}

TEST_F(DriverMemory, RecordArrayCases) {
  // Two rows need care. "S3=7" on an empty unique array puts zero records in slots 0 to 2 although
  // they equal each other. "S2=0" adds two such fillers, then is refused with -7 because its own
  // image equals them, and the fillers stay.
  const std::vector<ArrayCase> cases = {
      {"full array of 4 grows by 4", 4, false, {{"A1", 0}, {"A2", 0}, {"A3", 0}, {"A4", 0}, {"A5", 0}}, "1 2 3 4 5", 0, 8},
      {"and again", 4, false,
       {{"A1", 0}, {"A2", 0}, {"A3", 0}, {"A4", 0}, {"A5", 0}, {"A6", 0}, {"A7", 0}, {"A8", 0}, {"A9", 0}},
       "1 2 3 4 5 6 7 8 9", 0, 12},
      {"unique refuses an equal record", 4, true, {{"A1", 0}, {"A2", 0}, {"A1", -7}}, "1 2", 0, 4},
      {"unique refuses a set equal to another slot", 4, true, {{"A1", 0}, {"A2", 0}, {"S1=1", -7}}, "1 2", 0, 4},
      {"unique takes a set equal to its own slot", 4, true, {{"A1", 0}, {"A2", 0}, {"S1=2", 0}}, "1 2", 0, 4},
      {"set below count overwrites", 4, false, {{"A1", 0}, {"A2", 0}, {"S0=9", 0}}, "9 2", 0, 4},
      {"set at count appends", 4, true, {{"A1", 0}, {"S1=5", 0}}, "1 5", 0, 4},
      {"set past the end fills with zero records", 4, true, {{"S3=7", 0}}, "0 0 0 7", 0, 4},
      {"fillers then an image equal to a filler", 4, true, {{"S2=0", -7}}, "0 0", 0, 4},
      {"remove slot 0 of three", 4, false, {{"A1", 0}, {"A2", 0}, {"A3", 0}, {"R0", 0}}, "2 3", 1, 4},
      {"remove past count", 4, false, {{"A1", 0}, {"R1", -10}}, "1", 0, 4},
      {"spares are reused", 4, false, {{"A1", 0}, {"A2", 0}, {"R1", 0}, {"R0", 0}, {"A7", 0}}, "7", 1, 4},
      {"clear keeps every record as a spare", 4, true, {{"A1", 0}, {"A2", 0}, {"C", 0}, {"A1", 0}}, "1", 1, 4},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the record size in bytes; the last is a pool handle, with 0 when the
    // caller has no pool to share.
    RecArray* a = RecArrayCreate(c.capacity, 4, c.unique, 0);
    ASSERT_NE(a, nullptr);
    for (const auto& [op, want] : c.ops) EXPECT_EQ(runOp(a, op), want) << op;
    EXPECT_EQ(contents(a), c.records);
    EXPECT_EQ(a->spare, c.spare);
    EXPECT_EQ(a->capacity, c.finalCapacity);
    RecArrayDestroy(a);
  }
}

TEST_F(DriverMemory, RemovedRecordIsReusedWithoutAllocating) {
  RecArray* a = RecArrayCreate(4, 4, 0, 0);
  for (uint32_t v : {1u, 2u, 3u}) ASSERT_EQ(RecArrayAppend(a, &v), 0);
  // Removing index 0 of three moves the others down to slots 0 and 1, so the next append fills
  // slot 2 and must get this same address back.
  void* removed = a->slots[0];
  ASSERT_EQ(RecArrayRemoveAt(a, 0), 0);
  const uint32_t v = 4;
  ASSERT_EQ(RecArrayAppend(a, &v), 0);
  EXPECT_EQ(a->slots[2], removed);
  EXPECT_EQ(a->spare, 0u);
  RecArrayDestroy(a);
}

TEST_F(DriverMemory, FindByImageAndByAddressFollowRemovalsAndSorts) {
  // Five appends into a capacity of 2 make the array grow, so the lookups run on a table that has
  // been enlarged.
  RecArray* a = RecArrayCreate(2, 4, 1, 0);
  for (uint32_t v : {50u, 40u, 30u, 20u, 10u}) ASSERT_EQ(RecArrayAppend(a, &v), 0);
  void* thirty = a->slots[2];
  uint32_t at = 99;
  ASSERT_EQ(RecArrayFindPtr(a, thirty, &at), 0);
  EXPECT_EQ(at, 2u);
  ASSERT_EQ(RecArrayRemoveAt(a, 0), 0);
  ASSERT_EQ(RecArrayFindPtr(a, thirty, &at), 0);
  EXPECT_EQ(at, 1u);
  // With 50 removed the order is 40, 30, 20, 10: ten is at index 3 and fifty is no longer found.
  const uint32_t ten = 10, fifty = 50;
  ASSERT_EQ(RecArrayFind(a, &ten, &at), 0);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(RecArrayFind(a, &fifty, &at), -9);
  int calls = 0;
  // The comparator gets record images and its state through the context pointer. Sorting reorders
  // slots and leaves records at their addresses, which is why thirty is still found, now at index
  // 2.
  RecArraySort(
      a,
      [](void* ctx, const void* x, const void* y) {
        ++*static_cast<int*>(ctx);
        uint32_t l, r;
        std::memcpy(&l, x, 4);
        std::memcpy(&r, y, 4);
        return l < r ? -1 : l > r ? 1 : 0;
      },
      &calls);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(contents(a), "10 20 30 40");
  ASSERT_EQ(RecArrayFindPtr(a, thirty, &at), 0);
  EXPECT_EQ(at, 2u);
  uint32_t out = 0;
  EXPECT_EQ(RecArrayGetAt(a, &out, 3), 0);
  EXPECT_EQ(out, 40u);
  // Four records are live, so 3 is the last index; 4 and a null array give the same code.
  EXPECT_EQ(RecArrayGetAt(a, &out, 4), -10);
  EXPECT_EQ(RecArrayGetAt(nullptr, &out, 0), -10);
  RecArrayClear(a);
  EXPECT_EQ(RecArrayFindPtr(a, thirty, &at), -9) << "a cleared record is a spare, not live";
  RecArrayDestroy(a);
}

TEST_F(DriverMemory, ArraysInASharedPoolGoWithThePool) {
  const MemPoolHandle pool = MemPoolCreate();
  RecArray* a = RecArrayCreate(1, 16, 0, pool);
  RecArray* b = RecArrayCreate(1, 16, 0, pool);
  ASSERT_TRUE(a && b);
  char rec[16] = "record";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(RecArrayAppend(a, rec), 0);
  RecArrayDestroy(b);
  RecArrayDestroy(a);
  MemPoolDestroy(pool);
}

TEST_F(DriverMemory, SharedMutexLivesWhileItIsUsed) {
  // A null argument creates the mutex with one reference, and the next call adds a second to the
  // same object. So the first ReleaseRef leaves holder alone and the second sets it to null.
  SharedMutex* m = SharedMutexAddRef(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(SharedMutexAddRef(m), m);
  SharedMutexAcquire(m);
  SharedMutexAcquire(m);  // recursive
  SharedMutexRelease(m);
  SharedMutexRelease(m);
  SharedMutex* holder = m;
  SharedMutexReleaseRef(&holder);
  EXPECT_EQ(holder, m);
  SharedMutexReleaseRef(&holder);
  EXPECT_EQ(holder, nullptr);
  SharedMutexReleaseRef(&holder);
  SharedMutexReleaseRef(nullptr);
}

TEST_F(DriverMemory, EachOfEightThreadsSeesOnlyItsOwnErrorCode) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (GetThreadErrorCode() != 0) ++wrong;
      // Counting in and then waiting for all eight makes the loops overlap instead of running one
      // after another.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        // Rounds stay below 1000, so thread 0 uses 1000 to 1399, thread 1 uses 2000 to 2399, and a
        // code from another thread can never match.
        const int32_t mine = 1000 * (t + 1) + r;
        SetThreadErrorCode(mine);
        // Now and then another thread runs between the set and the read.
        if (r % 16 == 0) std::this_thread::yield();
        if (GetThreadErrorCode() != mine) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // A thread started after the others have ended must also begin at 0, not with a code one of them
  // left behind.
  std::thread fresh([&] { EXPECT_EQ(GetThreadErrorCode(), 0); });
  fresh.join();
}

TEST_F(DriverMemory, SocketAndNameResolutionFailuresMapToThreadCodes) {
  // The last two entries have no code of their own and get the general 100, as status 3101 does
  // below.
  const std::vector<std::pair<uint32_t, int32_t>> sockets = {
      {QX_E_SOCKET_ECONNREFUSED, 133}, {QX_E_SOCKET_EINTR, 101},       {QX_E_SOCKET_EBADF, 102},
      {QX_E_SOCKET_EACCES, 103},       {QX_E_SOCKET_EFAULT, 104},      {QX_E_SOCKET_EINVAL, 105},
      {QX_E_SOCKET_EMFILE, 106},       {QX_E_SOCKET_EWOULDBLOCK, 107}, {QX_E_SOCKET_ETIMEDOUT, 132},
      {QX_E_SOCKET_MAKE(10071), 143},  {QX_E_SOCKET_MAKE(10101), 144}, {QX_E_SOCKET_MAKE(10091), 145},
      {QX_E_SOCKET_MAKE(10092), 146},  {QX_E_SOCKET_MAKE(10093), 147}, {QX_E_SOCKET_HOST_NOT_FOUND, 148},
      {QX_E_SOCKET_NO_DATA, 151},      {QX_E_SOCKET_MAKE(10107), 100}, {0x80004005u, 100},
  };
  for (const auto& [code, want] : sockets) EXPECT_EQ(ThreadErrorFromSocketCode(code), want) << std::hex << code;
  const std::vector<std::pair<uint32_t, int32_t>> statuses = {
      {3102, 162}, {3103, 163}, {3105, 164}, {3109, 165}, {3129, 166}, {3199, 167}, {3198, 168}, {3101, 100}};
  for (const auto& [status, want] : statuses) EXPECT_EQ(ThreadErrorFromNetStatus(status), want) << status;
}

}  // namespace
