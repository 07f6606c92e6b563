// Counting semaphores of the flat interface, private and system-wide.
#include <gtest/gtest.h>
#include <qxcore/qxsync.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process id keeps the system-wide names of two test runs on one machine apart; the suffix
// does the same for tests within one run.
std::string uniqueName(const char* what) {
  return "h7sem-" + std::to_string(getpid()) + "-" + what;
}

// Takes counts with try-wait until it fails; how many it got.
int drain(QXSemaphoreHandle h) {
  // Draining uses the count up, so the semaphore is left at zero. Any result other than QX_S_OK
  // ends the loop, which is why callers that care about the exact failure code ask once more
  // themselves.
  int n = 0;
  while (QXSemaphoreTryWait(h) == QX_S_OK) ++n;
  return n;
}

}  // namespace

TEST(QXSemaphore, InitialCountIsWhatTryWaitCanTake) {
  // 0x7FFF is the highest count accepted; BadArgumentsLeaveMinusOne shows 0x8000 being refused.
  for (uint32_t initial : {0u, 1u, 3u, 0x7FFFu}) {
    SCOPED_TRACE(initial);
    QXSemaphoreHandle h = 0;
    ASSERT_EQ(QXSemaphoreCreate(initial, nullptr, 0, &h), QX_S_OK);
    EXPECT_EQ(drain(h), static_cast<int>(initial));
    // drain stops on any failure, so this extra call pins the code down to QX_E_FAIL.
    EXPECT_EQ(QXSemaphoreTryWait(h), QX_E_FAIL);
    EXPECT_EQ(QXSemaphoreDestroy(h), QX_S_OK);
  }
}

TEST(QXSemaphore, TryWaitOnZeroFailsUntilOnePost) {
  QXSemaphoreHandle h;
  // With flags 0 the name does not make the semaphore system-wide, so a fixed name cannot clash
  // with another process here.
  ASSERT_EQ(QXSemaphoreCreate(0, "zero", 0, &h), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(h), QX_E_FAIL);
  EXPECT_EQ(QXSemaphorePost(h), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(h), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(h), QX_E_FAIL);
  QXSemaphoreDestroy(h);
}

TEST(QXSemaphore, PostPastMaximumFailsAndKeepsTheCount) {
  QXSemaphoreHandle h;
  // One below the maximum: the first post reaches 0x7FFF, the second has no room.
  ASSERT_EQ(QXSemaphoreCreate(0x7FFE, nullptr, 0, &h), QX_S_OK);
  EXPECT_EQ(QXSemaphorePost(h), QX_S_OK);
  EXPECT_EQ(QXSemaphorePost(h), QX_E_FAIL);
  // The refused post must neither wrap the count nor lose any of it.
  EXPECT_EQ(drain(h), 0x7FFF);
  QXSemaphoreDestroy(h);
}

TEST(QXSemaphore, BadArgumentsLeaveMinusOne) {
  // The handle is reset to 0 before each failing call, so finding QX_INVALID_HANDLE afterwards
  // proves that the call itself stored it.
  QXSemaphoreHandle h = 0;
  EXPECT_EQ(QXSemaphoreCreate(0x8000, nullptr, 0, &h), QX_E_INVALIDARG);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  h = 0;
  EXPECT_EQ(QXSemaphoreCreate(0x8000, uniqueName("big").c_str(), QX_SEM_SYSTEM_WIDE, &h), QX_E_INVALIDARG);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  h = 0;
  EXPECT_TRUE(QX_FAILED(QXNamedSemOpen(nullptr, 1, &h)));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  // With nowhere to store a handle, the call reports QX_E_POINTER instead.
  EXPECT_EQ(QXSemaphoreCreate(0, nullptr, 0, nullptr), QX_E_POINTER);
}

TEST(QXSemaphore, GetValueStoresMinusOne) {
  QXSemaphoreHandle local, named;
  ASSERT_EQ(QXSemaphoreCreate(5, nullptr, 0, &local), QX_S_OK);
  ASSERT_EQ(QXNamedSemOpen(uniqueName("value").c_str(), 5, &named), QX_S_OK);
  // 7 is neither the real count (5) nor -1, so it shows whether the call wrote anything. Both
  // functions succeed yet store -1: callers cannot learn the count this way.
  int32_t v = 7;
  EXPECT_EQ(QXSemaphoreGetValue(local, &v), QX_S_OK);
  EXPECT_EQ(v, -1);
  v = 7;
  EXPECT_EQ(QXNamedSemGetValue(named, &v), QX_S_OK);
  EXPECT_EQ(v, -1);
  QXSemaphoreDestroy(local);
  QXNamedSemClose(named);
}

TEST(QXSemaphore, DestroyAcceptsNullHandles) {
  EXPECT_EQ(QXSemaphoreDestroy(0), QX_S_OK);
  EXPECT_EQ(QXSemaphoreDestroy(QX_INVALID_HANDLE), QX_S_OK);
  EXPECT_EQ(QXNamedSemClose(0), QX_S_OK);
}

TEST(QXSemaphore, SystemWideHandlesShareOneCountAndTheFirstCountWins) {
  const std::string name = uniqueName("shared");
  QXSemaphoreHandle a, b, c;
  ASSERT_EQ(QXSemaphoreCreate(2, name.c_str(), QX_SEM_SYSTEM_WIDE, &a), QX_S_OK);
  ASSERT_EQ(QXNamedSemOpen(name.c_str(), 9, &b), QX_S_OK);  // 9 is ignored
  // Without the flag the same name is just a label: a separate count.
  ASSERT_EQ(QXSemaphoreCreate(0, name.c_str(), 0, &c), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(c), QX_E_FAIL);

  // The shared count is 2: one is taken through b, one through a, and the third try finds nothing.
  EXPECT_EQ(QXNamedSemTryWait(b), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(a), QX_S_OK);
  EXPECT_EQ(QXNamedSemTryWait(b), QX_E_FAIL);
  // Either family's functions take either family's handles.
  EXPECT_EQ(QXNamedSemPost(a), QX_S_OK);
  // The count posted through a is taken through b.
  EXPECT_EQ(QXSemaphoreTryWait(b), QX_S_OK);
  EXPECT_EQ(QXNamedSemPost(c), QX_S_OK);
  EXPECT_EQ(QXNamedSemTryWait(c), QX_S_OK);
  // The post to c went to its own count, so the shared one is still empty.
  EXPECT_EQ(QXSemaphoreTryWait(a), QX_E_FAIL);

  // Both a and b must go before the name can start afresh; c never held the shared count.
  QXSemaphoreDestroy(a);
  QXNamedSemClose(b);
  QXSemaphoreDestroy(c);
  // Every handle gone: the next creator starts afresh with its own count.
  ASSERT_EQ(QXNamedSemOpen(name.c_str(), 3, &a), QX_S_OK);
  EXPECT_EQ(drain(a), 3);
  QXNamedSemClose(a);
}

TEST(QXSemaphore, SessionPrefixesNameOneSystemWideSemaphore) {
  const std::string name = uniqueName("session");
  QXSemaphoreHandle global, local, plain;
  // This call comes first, so its count of 1 holds and the 5 asked for by the next two is ignored.
  // The second prefix is in lower case on purpose: it must be recognised as well.
  ASSERT_EQ(QXNamedSemOpen(("Global\\" + name).c_str(), 1, &global), QX_S_OK);
  ASSERT_EQ(QXNamedSemOpen(("local\\" + name).c_str(), 5, &local), QX_S_OK);
  ASSERT_EQ(QXSemaphoreCreate(5, name.c_str(), QX_SEM_SYSTEM_WIDE, &plain), QX_S_OK);
  // One count, the first creator's: whichever handle takes it, it is gone.
  EXPECT_EQ(QXSemaphoreTryWait(plain), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(global), QX_E_FAIL);
  EXPECT_EQ(QXSemaphoreTryWait(local), QX_E_FAIL);
  EXPECT_EQ(QXSemaphorePost(local), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(global), QX_S_OK);
  EXPECT_EQ(QXSemaphoreTryWait(plain), QX_E_FAIL);
  // Three opens gave three handles, and each needs its own close.
  for (QXSemaphoreHandle h : {global, local, plain}) EXPECT_EQ(QXNamedSemClose(h), QX_S_OK);
}

TEST(QXSemaphore, SystemWidePostPastMaximumFails) {
  QXSemaphoreHandle h;
  // Starts full, so the very first post is refused; taking one count makes room for the next post.
  ASSERT_EQ(QXNamedSemOpen(uniqueName("max").c_str(), 0x7FFF, &h), QX_S_OK);
  EXPECT_EQ(QXNamedSemPost(h), QX_E_FAIL);
  EXPECT_EQ(QXNamedSemTryWait(h), QX_S_OK);
  EXPECT_EQ(QXNamedSemPost(h), QX_S_OK);
  QXNamedSemClose(h);
}

// Blocking waits against posts from other threads: no count is lost or
// made up, privately and across the shared record.
TEST(QXSemaphore, ProducersAndConsumersBalance) {
  for (bool systemWide : {false, true}) {
    SCOPED_TRACE(systemWide);
    QXSemaphoreHandle h;
    ASSERT_EQ(QXSemaphoreCreate(0, uniqueName("stress").c_str(), systemWide ? QX_SEM_SYSTEM_WIDE : 0, &h),
              QX_S_OK);
    // 4 x 2000 = 8000 posts stay below the maximum of 0x7FFF (32767). With larger constants the
    // posters' retry loop would come into play.
    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Waiters and posters come in pairs with the same number of rounds. Fewer posts than waits
      // would leave a waiter blocked and the join below would never return.
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i)
          if (QXSemaphoreWait(h) == QX_S_OK) taken.fetch_add(1);
      });
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i)
          while (QXSemaphorePost(h) != QX_S_OK) std::this_thread::yield();  // at the maximum
      });
    }
    for (auto& t : threads) t.join();
    // All 8000 waits succeeded, and the next line shows that no surplus count is left over.
    EXPECT_EQ(taken.load(), kThreads * kEach);
    EXPECT_EQ(QXSemaphoreTryWait(h), QX_E_FAIL);
    QXSemaphoreDestroy(h);
  }
}

TEST(QXSemaphore, NamedCreateTellsWhetherItMadeTheSemaphore) {
  const std::string name = uniqueName("created");
  QXSemaphoreHandle first, second, third;
  // QX_S_CREATED marks a new semaphore and QX_S_OK an existing one. Both are success codes, so a
  // caller has to compare the value to tell them apart.
  ASSERT_EQ(QXNamedSemCreate(name.c_str(), 2, &first), QX_S_CREATED);
  ASSERT_EQ(QXNamedSemCreate(("Global\\" + name).c_str(), 7, &second), QX_S_OK);  // keeps the count
  EXPECT_EQ(drain(second), 2);
  QXNamedSemClose(first);
  // One handle left: still there.
  ASSERT_EQ(QXNamedSemCreate(name.c_str(), 0, &third), QX_S_OK);
  // The drained semaphore disappears with these two handles, so the create below reports
  // QX_S_CREATED and its count of 1 takes effect.
  QXNamedSemClose(second);
  QXNamedSemClose(third);
  ASSERT_EQ(QXNamedSemCreate(name.c_str(), 1, &first), QX_S_CREATED);
  EXPECT_EQ(drain(first), 1);
  QXNamedSemClose(first);
  QXSemaphoreHandle h = 0;
  EXPECT_TRUE(QX_FAILED(QXNamedSemCreate(nullptr, 1, &h)));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
}
