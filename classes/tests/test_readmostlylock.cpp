// The read-mostly lock under threads: exclusion as a shared mutex gives it,
// and waiters that sleep in the kernel while a writer holds it.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <qx/sync/ReadMostlyLock.h>

#include <atomic>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxtest_child.h"

using qx::sync::ReadMostlyLock;
using qx::sync::ReadMostlyReadGuard;

namespace {

// The lock alone: a writer never overlaps a reader or another writer.
TEST(SyncReadMostlyLock, ExcludesLikeASharedMutex) {
  ReadMostlyLock lock;
  std::shared_mutex reference;
  std::atomic<int> readers{0}, writers{0}, faults{0};
  int64_t guarded = 0, referenceGuarded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if ((i + t) % 10 == 0) {
          qx::sync::LockGuard write(&lock);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
          ++guarded;
          writers.fetch_sub(1);
          std::unique_lock<std::shared_mutex> w(reference);
          ++referenceGuarded;
        } else {
          ReadMostlyReadGuard read(lock);
          readers.fetch_add(1);
          if (writers.load() != 0) ++faults;
          readers.fetch_sub(1);
          std::shared_lock<std::shared_mutex> r(reference);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(guarded, referenceGuarded);
  EXPECT_FALSE(lock.tryWait());
}

// The scheduler state of one thread of this process ('R' running, 'S'
// sleeping, ...).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Readers and a second writer that arrive while a writer holds the lock
// stop spinning after a bounded number of yields and sleep in the kernel
// until the release, which lets every one of them through.
TEST(SyncReadMostlyLock, WaitersSleepWhileAWriterHolds) {
  ReadMostlyLock lock;
  lock.wait();
  constexpr int kReaders = 4;
  std::atomic<int> through{0};
  std::vector<std::atomic<pid_t>> tids(kReaders + 1);
  std::vector<std::thread> threads;
  for (int r = 0; r <= kReaders; ++r) {
    threads.emplace_back([&, r] {
      tids[static_cast<size_t>(r)] = static_cast<pid_t>(syscall(SYS_gettid));
      if (r == kReaders) {
        qx::sync::LockGuard write(&lock);
      } else {
        ReadMostlyReadGuard read(lock);
      }
      ++through;
    });
  }
  const bool asleep = qxtest::waitUntil(
      [&] {
        for (auto& tid : tids) {
          if (tid.load() == 0 || threadState(tid.load()) != 'S') return false;
        }
        return lock.sleeps() >= kReaders + 1;
      },
      10000);
  EXPECT_TRUE(asleep);
  EXPECT_EQ(through.load(), 0);
  // Every sleep is preceded by at most one round of yields.
  EXPECT_LE(lock.yields(), lock.sleeps() * ReadMostlyLock::kYields);
  lock.signal();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(through.load(), kReaders + 1);
  // Free again in both modes.
  lock.readLock();
  lock.readUnlock();
  lock.wait();
  lock.signal();
}

}  // namespace
