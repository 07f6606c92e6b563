// The in-process synchronisation wrappers of qx::sync.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/sync/Sync.h>

using namespace std::chrono_literals;
using qx::Reference;

namespace {

// Runs fn on another thread and answers what it returned.
template <class F>
auto onOtherThread(F fn) {
  // The result is written by the other thread without an atomic; join() orders that write before
  // the read below. The return type has to be default-constructible and assignable. An exception
  // that leaves fn would end the process, so a call that may throw has to be caught inside fn.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

// The code of the qx::ResultException that fn throws; 0 when none.
template <class F>
QXRESULT thrownResult(F fn) {
  // Only qx::ResultException is caught. Another exception type passes through to the caller
  // instead of being reported as 0.
  try {
    fn();
  } catch (const qx::ResultException& e) {
    return e.getResult();
  }
  return 0;
}

// Linux shows POSIX named semaphores and shared memory as entries of /dev/shm, so a name search
// there finds them. A directory that cannot be opened gives an empty list, the same answer as no
// match.
std::vector<std::string> shmEntriesContaining(const std::string& token) {
  std::vector<std::string> found;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name).find(token) != std::string::npos) found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

}  // namespace

TEST(SyncMutex, ExcludesOtherThreadsAndIsRecursive) {
  Reference<qx::sync::Mutex> mutex(new qx::sync::Mutex("k3 test mutex"));
  // Two holds are taken here, one by wait and one by tryWait. The first signal below leaves one
  // hold and the second frees the mutex.
  mutex->wait();
  EXPECT_TRUE(mutex->tryWait());  // re-entry by the owner
  // The probe has to run on another thread: on this one, tryWait would succeed by re-entry and
  // prove nothing.
  EXPECT_FALSE(onOtherThread([&] { return mutex->tryWait(); }));
  mutex->signal();
  EXPECT_FALSE(onOtherThread([&] { return mutex->tryWait(); }));  // still held once
  mutex->signal();
  EXPECT_TRUE(onOtherThread([&] {
    bool taken = mutex->tryWait();
    // The probing thread owns what it took and ends right after, so it gives the mutex back
    // itself.
    if (taken) mutex->signal();
    return taken;
  }));
}

TEST(SyncMutex, LockGuardHoldsForTheScope) {
  Reference<qx::sync::Mutex> mutex(new qx::sync::Mutex());
  {
    // The inner block ends the guard's life before the second probe, which then has to find the
    // mutex free.
    qx::sync::LockGuard guard(mutex.get());
    EXPECT_FALSE(onOtherThread([&] { return mutex->tryWait(); }));
  }
  EXPECT_TRUE(onOtherThread([&] {
    bool taken = mutex->tryWait();
    if (taken) mutex->signal();
    return taken;
  }));
}

TEST(SyncMutex, LockObjectHolderKeepsItsReference) {
  qx::sync::Mutex* mutex = new qx::sync::Mutex();
  // The test takes its own reference first. The holder adds one, so the count goes from 1 to 2 and
  // back to 1, and the object outlives the holder for the checks that follow.
  mutex->AddRef();
  {
    qx::sync::LockObjectHolder holder(mutex);
    EXPECT_EQ(mutex->GetRefCount(), 2u);
    EXPECT_FALSE(onOtherThread([&] { return mutex->tryWait(); }));
  }
  EXPECT_EQ(mutex->GetRefCount(), 1u);
  EXPECT_TRUE(onOtherThread([&] {
    bool taken = mutex->tryWait();
    if (taken) mutex->signal();
    return taken;
  }));
  mutex->Release();
}

TEST(SyncMutex, GuardsACounterAcrossThreads) {
  Reference<qx::sync::Mutex> mutex(new qx::sync::Mutex());
  int counter = 0;  // plain int: only the mutex keeps it whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        qx::sync::LockGuard guard(mutex.get());
        ++counter;
      }
    });
  // Joining first makes the plain read of counter below free of a race. Four threads of 5000
  // rounds give 20000; a lost update would leave less.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

TEST(SyncFakeMutex, LocksNothing) {
  Reference<qx::sync::FakeMutex> fake(new qx::sync::FakeMutex("ignored", 0xFFFFFFFFu));
  EXPECT_TRUE(fake->tryWait());
  // This guard lives to the end of the test, so it is in force while the other thread takes its
  // own. With a real mutex the inner guard would block and the join would not return.
  qx::sync::LockGuard guard(fake.get());
  // Another thread passes a guard over the same object at once.
  EXPECT_TRUE(onOtherThread([&] {
    qx::sync::LockGuard inner(fake.get());
    return fake->tryWait();
  }));
  fake->signal();
}

TEST(SyncEvent, TryWaitIsAlwaysFalse) {
  Reference<qx::sync::Event> event(new qx::sync::Event());
  EXPECT_FALSE(event->tryWait());
  // No thread is waiting, so this signal is lost, unlike an opened gate, which lets later waiters
  // through.
  event->signal();
  EXPECT_FALSE(event->tryWait());
  // Nothing was kept for a later waiter either.
  EXPECT_FALSE(event->wait(20u));
}

TEST(SyncEvent, SignalReleasesAWaitingThread) {
  Reference<qx::sync::Event> event(new qx::sync::Event("k3 event"));
  // Atomic because the loop below polls it while the waiter is still running.
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    event->wait();
    passed = true;
  });
  // The waiter may not be waiting yet when a signal comes: signal until it
  // has passed.
  while (!passed) {
    event->signal();
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
}

TEST(SyncEvent, TimedWaitReportsTheSignal) {
  Reference<qx::sync::Event> event(new qx::sync::Event());
  std::atomic<bool> answer{false};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    // One below QX_WAIT_INFINITE keeps this a timed wait with an answer to check. The answer is
    // stored before done, so the polling loop ends only once it is there.
    answer = event->wait(QX_WAIT_INFINITE - 1);
    done = true;
  });
  while (!done) {
    event->signal();
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_TRUE(answer);
}

TEST(SyncGate, TimedWaitFollowsTheGate) {
  Reference<qx::sync::Gate> gate(new qx::sync::Gate());
  EXPECT_FALSE(gate->tryWait());
  EXPECT_FALSE(gate->wait(20u));  // closed: runs out
  // Passing does not close the gate: after this one open, the four waits that follow go through in
  // a row.
  gate->open();
  EXPECT_TRUE(gate->tryWait());
  EXPECT_TRUE(gate->wait(QX_WAIT_INFINITE - 1));  // open: at once
  EXPECT_TRUE(gate->wait(0u));
  gate->wait();
  gate->close();
  // After close, both the try and the zero timeout answer at once instead of blocking.
  EXPECT_FALSE(gate->tryWait());
  EXPECT_FALSE(gate->wait(0u));
}

TEST(SyncGate, OpenReleasesEveryWaiter) {
  Reference<qx::sync::Gate> gate(new qx::sync::Gate("k3 gate"));
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      gate->wait();
      ++passed;
    });
  // Each waiter may reach its wait before or after this line. Both orders pass, because the gate
  // stays open, so no start-up handshake is needed.
  gate->open();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed, 3);
  // Latecomers pass while it stays open.
  EXPECT_TRUE(onOtherThread([&] { return gate->wait(0u); }));
}

TEST(SyncSemaphore, CountsAcrossThreads) {
  Reference<qx::sync::Semaphore> sem(new qx::sync::Semaphore(2));
  EXPECT_TRUE(sem->tryWait());
  EXPECT_TRUE(sem->tryWait());
  EXPECT_FALSE(sem->tryWait());
  EXPECT_EQ(sem->getValue(), -1);  // the core cannot read the count

  // The count is 0 here, so the waiter can pass only by the one signal below, whichever of the two
  // comes first. It uses that signal up, and the last tryWait fails again.
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    sem->wait();
    passed = true;
  });
  sem->signal();
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_FALSE(sem->tryWait());
}

TEST(SyncSemaphore, CoreFailuresAreThrownWithTheirCode) {
  EXPECT_EQ(thrownResult([] { qx::sync::Semaphore tooMany(QX_SEM_MAX_COUNT + 1u); }), QX_E_INVALIDARG);
  // The count starts at its maximum. The failed signal adds nothing, one tryWait makes room, and
  // the final signal would fail the test by throwing if it had none.
  Reference<qx::sync::Semaphore> full(new qx::sync::Semaphore(QX_SEM_MAX_COUNT));
  EXPECT_EQ(thrownResult([&] { full->signal(); }), QX_E_FAIL);
  EXPECT_TRUE(full->tryWait());
  full->signal();  // room again
}

TEST(SyncSemaphore, NameIsOnlyALabel) {
  // Even with the system-wide flag, two in-process semaphores of one name
  // are two objects, and no named object appears for them.
  const std::string token = "k3label" + std::to_string(getpid());
  // The process id in the token keeps entries of other runs from matching. The counts start at 1
  // and 0, so a shared count would show at once in the first tryWait on two.
  Reference<qx::sync::Semaphore> one(new qx::sync::Semaphore(1, token.c_str(), QX_SEM_SYSTEM_WIDE));
  Reference<qx::sync::Semaphore> two(new qx::sync::Semaphore(0, token.c_str(), QX_SEM_SYSTEM_WIDE));
  EXPECT_FALSE(two->tryWait());
  EXPECT_TRUE(one->tryWait());
  EXPECT_FALSE(one->tryWait());
  // Both counts are 0 now, so a signal that reached the wrong object would show in the next check.
  two->signal();
  EXPECT_FALSE(one->tryWait());
  EXPECT_TRUE(two->tryWait());
  EXPECT_TRUE(shmEntriesContaining(token).empty());
}

TEST(SyncReaderWriterLock, SharedAndExclusiveHolds) {
  Reference<qx::sync::ReaderWriterLock> lock(new qx::sync::ReaderWriterLock());
  // Each probe releases on the thread that took the hold, since a hold belongs to its thread.
  auto otherTakesShared = [&] {
    return onOtherThread([&] {
      bool taken = lock->tryWaitShared();
      if (taken) lock->signalShared();
      return taken;
    });
  };
  auto otherTakesExclusive = [&] {
    return onOtherThread([&] {
      bool taken = lock->tryWait();
      if (taken) lock->signal();
      return taken;
    });
  };

  lock->waitShared();
  EXPECT_TRUE(otherTakesShared());
  EXPECT_FALSE(otherTakesExclusive());
  lock->signalShared();

  lock->wait();
  EXPECT_FALSE(otherTakesShared());
  EXPECT_FALSE(otherTakesExclusive());
  EXPECT_TRUE(lock->tryWaitShared());  // the writer may also read
  lock->signalShared();
  lock->signal();

  // Both probes succeed only if the shared hold nested in the exclusive one was given back too.
  EXPECT_TRUE(otherTakesShared());
  EXPECT_TRUE(otherTakesExclusive());
}

TEST(SyncReaderWriterLock, ReleasingWhatIsNotHeldThrows) {
  Reference<qx::sync::ReaderWriterLock> lock(new qx::sync::ReaderWriterLock("k3 rw"));
  EXPECT_EQ(thrownResult([&] { lock->signalShared(); }), QX_E_FAIL);
  EXPECT_EQ(thrownResult([&] { lock->signal(); }), QX_E_FAIL);
  lock->waitShared();
  // Another thread's hold is not this thread's.
  EXPECT_EQ(onOtherThread([&] { return thrownResult([&] { lock->signalShared(); }); }), QX_E_FAIL);
  // The other thread's failed release left this hold in place, so releasing it here does not
  // throw.
  lock->signalShared();
}

TEST(SyncCondition, WaitAndSignalHandOverState) {
  Reference<qx::sync::Condition> cond(new qx::sync::Condition("k3 condition"));
  bool ready = false;
  int seen = 0;
  std::thread consumer([&] {
    // The condition brings its own lock, which wait gives up while it sleeps. If ready is already
    // set when the lock is taken, the loop does not wait at all, so an early signal is no loss.
    qx::sync::Condition::Holder hold(*cond);
    while (!ready) cond->wait();
    seen = 42;
  });
  {
    qx::sync::Condition::Holder hold(*cond);
    ready = true;
    cond->signal();
  }
  consumer.join();
  EXPECT_EQ(seen, 42);
}

TEST(SyncCondition, BroadcastWakesEveryWaiter) {
  Reference<qx::sync::Condition> cond(new qx::sync::Condition());
  int generation = 0;
  int waiting = 0;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      cond->acquire();
      // Counted under the lock, which is given up only inside wait. Whoever reads 3 under the lock
      // therefore knows that the three threads are waiting.
      ++waiting;
      while (generation == 0) cond->wait();
      ++woken;
      cond->release();
    });
  for (;;) {
    // The holder lasts for one pass, so the lock is free between passes and the waiters can get in
    // to count themselves.
    qx::sync::Condition::Holder hold(*cond);
    if (waiting == 3) {
      // Changed before the broadcast and under the same lock, so a woken thread finds its loop
      // condition false and leaves.
      generation = 1;
      cond->broadcast();
      break;
    }
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
}

TEST(SyncCondition, TimedWaitThrowsNotImplemented) {
  Reference<qx::sync::Condition> cond(new qx::sync::Condition());
  qx::sync::Condition::Holder hold(*cond);
  EXPECT_EQ(thrownResult([&] { cond->wait(10u); }), QX_E_NOTIMPL);
  // The lock was left as it was: still held here, not by another thread.
  EXPECT_LT(onOtherThread([&] { return thrownResult([&] { cond->release(); }); }), 0);
}
