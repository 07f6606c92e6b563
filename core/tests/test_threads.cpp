// Threads started through the core library and the per-thread
// allocation-failure handler.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A gate the test opens once; threads wait on it.
struct Gate {
  // Guards open. Because release() changes the flag under it, a waiter cannot miss the wake-up
  // between testing the flag and going to sleep.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    // The predicate absorbs spurious wake-ups and lets a thread that arrives after release() pass
    // at once.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

// The argument of waitThenReturn. It is read again after the gate opens, so it and the gate must
// outlive the thread.
struct Job {
  Gate* gate;
  uint32_t result;
};

uint32_t waitThenReturn(void* p) {
  auto* job = static_cast<Job*>(p);
  job->gate->wait();
  return job->result;
}

// The value travels inside the pointer itself, so no storage has to outlive the thread; the cast
// keeps the low 32 bits.
uint32_t returnArg(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void handlerA() {}
void handlerB() {}

// Reads the calling thread's handler without changing it.
QXNewHandler currentHandler() {
  // Setting a handler returns the old one, so the value is read by swapping in null and putting it
  // back. For that moment the calling thread has no handler.
  QXNewHandler h = QXSetNewHandler(nullptr);
  QXSetNewHandler(h);
  return h;
}

}  // namespace

TEST(ThreadsCreate, ThousandThreadsGetDistinctHandlesAndTheirExitCodes) {
  constexpr int kThreads = 1000;
  Gate gate;
  // Sized once up front: the threads hold pointers to the elements, which a growing vector would
  // move.
  std::vector<Job> jobs(kThreads);
  std::vector<QXThreadHandle> handles(kThreads, -1);
  std::set<QXThreadHandle> distinct;
  for (int i = 0; i < kThreads; ++i) {
    // Gives each thread its own exit code, 1 for the first and 6994 for the last, so a mixed-up
    // result shows.
    jobs[i] = Job{&gate, static_cast<uint32_t>(i * 7 + 1)};
    uint32_t id = 0;
    // The small stack keeps a thousand waiting threads to about 62 MiB of requested stack in
    // total.
    ASSERT_EQ(QXThreadCreate(waitThenReturn, &jobs[i], 0, 64 * 1024, &handles[i], &id), QX_S_OK) << i;
    EXPECT_EQ(static_cast<QXThreadHandle>(id), handles[i]);
    EXPECT_GT(handles[i], 0);
    distinct.insert(handles[i]);
  }
  // All are alive at once here, so the handles are distinct among live threads.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  // Must come before the joins, since every thread is still waiting on the gate.
  gate.release();
  for (int i = 0; i < kThreads; ++i) {
    uint64_t code = 99;
    ASSERT_EQ(QXThreadJoin(handles[i], &code), QX_S_OK) << i;
    EXPECT_EQ(code, jobs[i].result);
  }
}

TEST(ThreadsCreate, CreatedThreadSeesItsOwnHandleAsItsId) {
  std::atomic<uint32_t> seen{0};
  auto fn = [](void* p) -> uint32_t {
    static_cast<std::atomic<uint32_t>*>(p)->store(QXThreadGetID());
    return 0;
  };
  QXThreadHandle h = -1;
  uint32_t id = 0;
  ASSERT_EQ(QXThreadCreate(fn, &seen, 0, 0, &h, &id), QX_S_OK);
  ASSERT_EQ(QXThreadJoin(h, nullptr), QX_S_OK);
  EXPECT_EQ(seen.load(), id);
}

TEST(ThreadsCreate, StackSizeIsHonouredAndRoundedUp) {
  struct Case {
    uint32_t requested;
    size_t atLeast;
  };
  auto fn = [](void*) -> uint32_t {
    pthread_attr_t attr;
    size_t size = 0;
    // A failed query returns 0, which is below each atLeast and so fails the test.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<uint32_t>(size);
  };
  // One byte is less than any thread can run on, and 100000 is no multiple of a 4096-byte page, so
  // both need rounding up; hence the check for at least the request and not for equality.
  for (Case c : {Case{1, 1}, Case{100000, 100000}, Case{4u << 20, 4u << 20}}) {
    QXThreadHandle h = -1;
    ASSERT_EQ(QXThreadCreate(fn, nullptr, 0, c.requested, &h, nullptr), QX_S_OK) << c.requested;
    uint64_t size = 0;
    ASSERT_EQ(QXThreadJoin(h, &size), QX_S_OK);
    EXPECT_GE(size, c.atLeast) << c.requested;
  }
}

TEST(ThreadsJoin, ExitValueFillsOnlyTheLow32BitsAndSecondJoinFails) {
  for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    QXThreadHandle h = -1;
    ASSERT_EQ(QXThreadCreate(returnArg, reinterpret_cast<void*>(static_cast<uintptr_t>(value)), 0, 0, &h, nullptr),
              QX_S_OK);
    // All ones, so an upper half the join left unwritten would show: for 0 the result must be 0,
    // not 0xFFFFFFFF00000000.
    uint64_t out = ~uint64_t{0};
    ASSERT_EQ(QXThreadJoin(h, &out), QX_S_OK);
    EXPECT_EQ(out, static_cast<uint64_t>(value));  // zero-extended, not sign-extended
    // A refused join must still write its output, turning this 5 into 0.
    out = 5;
    EXPECT_EQ(QXThreadJoin(h, &out), QX_E_HANDLE);
    EXPECT_EQ(out, 0u);
  }
}

TEST(ThreadsJoin, UnknownHandlesGiveEHandle) {
  // 0x100000001 has 1 in its low 32 bits: a lookup that cut the handle to 32 bits would search for
  // thread 1.
  for (QXThreadHandle h : {QXThreadHandle{-1}, QXThreadHandle{0}, QXThreadHandle{0x7FFFFFF0},
                           QXThreadHandle{0x100000001}, QXThreadHandle{-2}}) {
    uint64_t out = 7;
    EXPECT_EQ(QXThreadJoin(h, &out), QX_E_HANDLE) << h;
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(QXThreadDetach(h), QX_E_HANDLE) << h;
  }
}

TEST(ThreadsJoin, ThreadsTheCoreDidNotStartCannotBeJoined) {
  // The calling thread has a record (made when the library loaded or by
  // QXSetNewHandler); joining it would wait on itself forever.
  QXSetNewHandler(currentHandler());
  uint32_t self = QXThreadGetID();
  EXPECT_EQ(QXThreadJoin(self, nullptr), QX_E_HANDLE);
  EXPECT_EQ(QXThreadDetach(self), QX_E_HANDLE);

  // A foreign thread that set a handler: still not joinable from here.
  std::atomic<uint32_t> foreign{0};
  std::thread t([&] {
    QXSetNewHandler(handlerA);
    foreign = QXThreadGetID();
  });
  // After this join the id stored by the thread is visible here, and the thread itself is over;
  // the core must refuse it all the same.
  t.join();
  EXPECT_EQ(QXThreadJoin(foreign.load(), nullptr), QX_E_HANDLE);
}

// Refused before the system is asked: the thread can still be joined by
// another one afterwards (a thread sanitizer loses track of a thread whose
// own failed join it saw).
TEST(ThreadsJoin, AThreadJoiningItselfIsRefusedAndStaysJoinable) {
  // Static, because a lambda that becomes a plain function pointer cannot capture locals.
  static std::atomic<QXThreadHandle> handle{-1};
  static std::atomic<QXRESULT> selfJoin{QX_S_OK};
  auto body = [](void*) -> uint32_t {
    // The new thread can run before its creator has stored the handle, so it polls for it, for
    // about ten seconds at most (10000 sleeps of 1 ms).
    for (int i = 0; i < 10000 && handle.load() == -1; ++i) usleep(1000);
    selfJoin = QXThreadJoin(handle.load(), nullptr);
    return 7;
  };
  QXThreadHandle h = -1;
  ASSERT_EQ(QXThreadCreate(body, nullptr, 0, 0, &h, nullptr), QX_S_OK);
  handle = h;
  uint64_t out = 0;
  // Success with code 7 shows that the refused self-join did not use up the one join the thread
  // allows.
  ASSERT_EQ(QXThreadJoin(h, &out), QX_S_OK);
  EXPECT_TRUE(QX_FAILED(selfJoin.load()));
  EXPECT_EQ(out, 7u);
}

TEST(ThreadsJoin, DetachLetsTheThreadRunOnAndEndsJoinability) {
  Gate gate;
  std::atomic<bool> ran{false};
  struct Ctx {
    Gate* gate;
    std::atomic<bool>* ran;
  } ctx{&gate, &ran};
  auto fn = [](void* p) -> uint32_t {
    auto* c = static_cast<Ctx*>(p);
    c->gate->wait();
    // The thread's last use of the test's locals. Nobody can join it, so the test spins on this
    // flag before gate, ran and ctx go out of scope.
    c->ran->store(true);
    return 3;
  };
  QXThreadHandle h = -1;
  ASSERT_EQ(QXThreadCreate(fn, &ctx, 0, 0, &h, nullptr), QX_S_OK);
  // The thread is still held at the gate, so it is detached while alive and must finish its work
  // afterwards.
  ASSERT_EQ(QXThreadDetach(h), QX_S_OK);
  EXPECT_EQ(QXThreadDetach(h), QX_E_HANDLE);
  EXPECT_EQ(QXThreadJoin(h, nullptr), QX_E_HANDLE);  // never a join of a detached pthread
  gate.release();
  while (!ran.load()) std::this_thread::yield();
}

TEST(ThreadsJoin, ConcurrentJoinsOfOneThreadOnlyOneSucceeds) {
  Gate gate;
  Job job{&gate, 11};
  QXThreadHandle h = -1;
  ASSERT_EQ(QXThreadCreate(waitThenReturn, &job, 0, 0, &h, nullptr), QX_S_OK);
  std::atomic<int> ok{0}, handleErrors{0};
  std::vector<std::thread> joiners;
  for (int i = 0; i < 4; ++i)
    joiners.emplace_back([&] {
      uint64_t code = 0;
      QXRESULT hr = QXThreadJoin(h, &code);
      if (hr == QX_S_OK && code == 11) ++ok;
      if (hr == QX_E_HANDLE) ++handleErrors;
    });
  // Joiners may already be blocked in the join or not have reached it yet; in either case one may
  // win and the other three must get the handle error.
  gate.release();
  for (auto& t : joiners) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(handleErrors.load(), 3);
}

TEST(ThreadsNewHandler, IsPerThreadAndReturnsThePreviousOne) {
  // A new thread starts without a handler, whatever other tests left on the main one.
  std::thread t([] {
    EXPECT_EQ(QXSetNewHandler(handlerA), nullptr);
    EXPECT_EQ(QXSetNewHandler(handlerB), &handlerA);
    // A plain std::thread starts with no handler although its creator has handlerB set; only
    // QXThreadCreate passes one on.
    std::thread other([] { EXPECT_EQ(QXSetNewHandler(nullptr), nullptr); });
    other.join();
    EXPECT_EQ(QXSetNewHandler(nullptr), &handlerB);
    EXPECT_EQ(QXSetNewHandler(nullptr), nullptr);
  });
  t.join();
}

TEST(ThreadsNewHandler, CreatedThreadInheritsTheCreatorsHandlerAtCreation) {
  struct Ctx {
    Gate gate;
    std::atomic<QXNewHandler> seen{nullptr};
  };
  auto fn = [](void* p) -> uint32_t {
    auto* c = static_cast<Ctx*>(p);
    // Holds the read back until the creator has switched to handlerB, so seeing h proves the
    // handler was taken at creation.
    c->gate.wait();
    c->seen = currentHandler();
    return 0;
  };
  std::thread creator([&] {
    // The null round follows one that left handlerB set, so it also checks that having no handler
    // is inherited.
    for (QXNewHandler h : {&handlerA, static_cast<QXNewHandler>(nullptr)}) {
      Ctx ctx;
      QXSetNewHandler(h);
      QXThreadHandle th = -1;
      ASSERT_EQ(QXThreadCreate(fn, &ctx, 0, 0, &th, nullptr), QX_S_OK);
      QXSetNewHandler(handlerB);  // later changes stay with the creator
      ctx.gate.release();
      ASSERT_EQ(QXThreadJoin(th, nullptr), QX_S_OK);
      EXPECT_EQ(ctx.seen.load(), h);
      EXPECT_EQ(currentHandler(), &handlerB);
    }
    QXSetNewHandler(nullptr);
  });
  creator.join();
}

namespace {
// One counter per thread, so a created thread's handler calls do not show up in its creator's
// count.
thread_local int t_handlerCalls = 0;
// Marked as possibly unused because a sanitizer build skips the only test that refers to it.
[[maybe_unused]] void countingHandler() { ++t_handlerCalls; }

// Sizes that no allocator can serve: a failure without touching memory.
constexpr size_t kImpossible = size_t{1} << 62;

[[maybe_unused]] uint32_t allocateImpossible(void*) {
  uint32_t thrown = 0;
  try {
    void* p = qxcore::operatorNew(kImpossible);
    qxcore::operatorDelete(p);
  } catch (const std::bad_alloc&) {
    thrown = 1;
  }
  // Packs both results into one exit code: 101 means bad_alloc was thrown after one handler call,
  // 100 that it was thrown with none.
  return thrown * 100 + static_cast<uint32_t>(t_handlerCalls);
}
}  // namespace

TEST(ThreadsNewHandler, FailedAllocationCallsTheThreadsHandlerOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer allocators abort on impossible sizes";
#else
  std::thread t([] {
    EXPECT_EQ(allocateImpossible(nullptr), 100u);  // no handler: bad_alloc at once
    QXSetNewHandler(countingHandler);
    // The handler returns without freeing anything, and the allocation still gives up after one
    // call; the standard operator new would go on calling it.
    EXPECT_EQ(allocateImpossible(nullptr), 101u);
    // A thread it creates inherits the handler and counts on its own.
    QXThreadHandle h = -1;
    ASSERT_EQ(QXThreadCreate(allocateImpossible, nullptr, 0, 0, &h, nullptr), QX_S_OK);
    uint64_t code = 0;
    ASSERT_EQ(QXThreadJoin(h, &code), QX_S_OK);
    EXPECT_EQ(code, 101u);
    EXPECT_EQ(t_handlerCalls, 1);
    QXSetNewHandler(nullptr);
  });
  t.join();
#endif
}

TEST(ThreadsStress, ConcurrentCreateJoinDetachAndHandlers) {
  // Run under ThreadSanitizer too: the manager's map and records are shared.
  constexpr int kWorkers = 8;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        // Switches handlers each round, so creations copy a handler while other workers change
        // theirs.
        QXSetNewHandler((r & 1) ? handlerA : handlerB);
        QXThreadHandle h = -1;
        // Unique per worker and round, as 200 rounds stay below the step of 1000: worker 7 in
        // round 199 passes 7199.
        auto value = static_cast<uintptr_t>(w * 1000 + r);
        if (QXThreadCreate(returnArg, reinterpret_cast<void*>(value), 0, 0, &h, nullptr) != QX_S_OK) {
          // Failures are only counted in the workers and checked once after all have ended.
          // Without a thread there is no handle to join, so the round stops here.
          ++failures;
          continue;
        }
        // Of the 200 rounds 67 detach and 133 join, which mixes both ways of ending a thread's
        // joinability.
        if (r % 3 == 0) {
          if (QXThreadDetach(h) != QX_S_OK) ++failures;
        } else {
          uint64_t code = 0;
          if (QXThreadJoin(h, &code) != QX_S_OK || code != value) ++failures;
          if (QXThreadJoin(h, &code) != QX_E_HANDLE) ++failures;
        }
      }
      QXSetNewHandler(nullptr);
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
}
