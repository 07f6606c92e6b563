// Reader-writer lock: shared reads, re-entry, writer preference, upgrade.
#include <gtest/gtest.h>
#include <qxcore/qxsync.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// A thread that runs the calls it is given, in order: the lock knows its
// holders by thread, so each role in a test is one actor.
class Actor {
 public:
  Actor() : m_thread([this] { loop(); }) {}
  ~Actor() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }

  std::future<QXRESULT> start(std::function<QXRESULT()> f) {
    std::packaged_task<QXRESULT()> task(std::move(f));
    std::future<QXRESULT> result = task.get_future();
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_jobs.push_back(std::move(task));
    }
    m_cv.notify_one();
    return result;
  }
  QXRESULT run(std::function<QXRESULT()> f) { return start(std::move(f)).get(); }

 private:
  void loop() {
    for (;;) {
      std::packaged_task<QXRESULT()> job;
      {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait(g, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::packaged_task<QXRESULT()>> m_jobs;
  bool m_stop = false;
  std::thread m_thread;  // last: starts when the rest is ready
};

class SyncRWLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QXRWLockCreate("rw", 0, &m_h), QX_S_OK); }
  void TearDown() override { EXPECT_EQ(QXRWLockDestroy(m_h), QX_S_OK); }

  QXRESULT read(Actor& a) { return a.run([this] { return QXRWLockAcquireRead(m_h); }); }
  QXRESULT write(Actor& a) { return a.run([this] { return QXRWLockAcquireWrite(m_h); }); }
  QXRESULT tryRead(Actor& a) { return a.run([this] { return QXRWLockTryAcquireRead(m_h); }); }
  QXRESULT tryWrite(Actor& a) { return a.run([this] { return QXRWLockTryAcquireWrite(m_h); }); }
  QXRESULT unread(Actor& a) { return a.run([this] { return QXRWLockReleaseRead(m_h); }); }
  QXRESULT unwrite(Actor& a) { return a.run([this] { return QXRWLockReleaseWrite(m_h); }); }

  // Could a thread without holds read now? Leaves nothing held.
  bool freeForNewReader(Actor& probe) {
    if (tryRead(probe) != QX_S_OK) return false;
    EXPECT_EQ(unread(probe), QX_S_OK);
    return true;
  }
  bool freeForWriter(Actor& probe) {
    if (tryWrite(probe) != QX_S_OK) return false;
    EXPECT_EQ(unwrite(probe), QX_S_OK);
    return true;
  }
  // Until a writer has taken the lock to wait for the readers (new readers
  // are then turned away).
  void awaitPendingWriter(Actor& probe) {
    while (freeForNewReader(probe)) std::this_thread::yield();
  }

  QXRWLockHandle m_h = QX_INVALID_HANDLE;
};

bool isReady(std::future<QXRESULT>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

}  // namespace

TEST_F(SyncRWLockTest, WriterWaitsForBothReadersWhoMayStillReadAgain) {
  Actor r1, r2, w, probe;
  ASSERT_EQ(read(r1), QX_S_OK);
  ASSERT_EQ(read(r2), QX_S_OK);  // two at once
  auto written = w.start([this] { return QXRWLockAcquireWrite(m_h); });
  awaitPendingWriter(probe);
  EXPECT_FALSE(isReady(written));

  EXPECT_EQ(unread(r1), QX_S_OK);
  EXPECT_FALSE(isReady(written));  // r2 still reads
  // A thread that reads may read again past the waiting writer.
  EXPECT_EQ(read(r2), QX_S_OK);
  EXPECT_EQ(tryRead(r2), QX_S_OK);
  EXPECT_FALSE(freeForNewReader(probe));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unread(r2), QX_S_OK);

  EXPECT_EQ(written.get(), QX_S_OK);
  EXPECT_FALSE(freeForNewReader(probe));
  EXPECT_FALSE(freeForWriter(probe));
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_TRUE(freeForNewReader(probe));
  EXPECT_TRUE(freeForWriter(probe));
}

TEST_F(SyncRWLockTest, NewReaderWaitsForTheWriter) {
  Actor w, r;
  ASSERT_EQ(write(w), QX_S_OK);
  EXPECT_EQ(tryRead(r), QX_E_FAIL);
  auto got = r.start([this] { return QXRWLockAcquireRead(m_h); });
  EXPECT_FALSE(isReady(got));
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_EQ(got.get(), QX_S_OK);
  EXPECT_EQ(tryWrite(w), QX_E_FAIL);
  EXPECT_EQ(unread(r), QX_S_OK);
}

TEST_F(SyncRWLockTest, SoleReaderUpgradesAtOnceAndKeepsItsRead) {
  Actor a, b;
  ASSERT_EQ(read(a), QX_S_OK);
  ASSERT_EQ(write(a), QX_S_OK);
  EXPECT_EQ(tryRead(b), QX_E_FAIL);
  EXPECT_EQ(unwrite(a), QX_S_OK);
  // Reading again, not writing: others may read, not write.
  EXPECT_FALSE(freeForWriter(b));
  EXPECT_TRUE(freeForNewReader(b));
  EXPECT_EQ(unread(a), QX_S_OK);
  EXPECT_EQ(unread(a), QX_E_FAIL);
  EXPECT_TRUE(freeForWriter(b));
}

// The upgrade has to wait for the other reader; once the upgraded writer
// is done it still reads, and a later writer must wait for that read too.
TEST_F(SyncRWLockTest, UpgradeAmongReadersWaitsAndItsReadStillCounts) {
  Actor a, b, c;
  ASSERT_EQ(read(a), QX_S_OK);
  ASSERT_EQ(read(b), QX_S_OK);
  auto upgraded = a.start([this] { return QXRWLockAcquireWrite(m_h); });
  awaitPendingWriter(c);
  EXPECT_EQ(unread(b), QX_S_OK);
  ASSERT_EQ(upgraded.get(), QX_S_OK);
  EXPECT_FALSE(freeForNewReader(c));
  EXPECT_EQ(unwrite(a), QX_S_OK);

  EXPECT_FALSE(freeForWriter(c));
  EXPECT_TRUE(freeForNewReader(c));
  auto later = c.start([this] { return QXRWLockAcquireWrite(m_h); });
  EXPECT_FALSE(isReady(later));
  EXPECT_EQ(unread(a), QX_S_OK);
  EXPECT_EQ(later.get(), QX_S_OK);
  EXPECT_EQ(unwrite(c), QX_S_OK);
}

TEST_F(SyncRWLockTest, WriterNestsWritesAndReadsAndOnlyTheLastReleaseLetsOthersIn) {
  Actor w, other;
  ASSERT_EQ(write(w), QX_S_OK);
  ASSERT_EQ(write(w), QX_S_OK);
  ASSERT_EQ(tryWrite(w), QX_S_OK);
  ASSERT_EQ(read(w), QX_S_OK);
  EXPECT_EQ(unread(w), QX_S_OK);
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_FALSE(freeForNewReader(other));
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_EQ(unwrite(w), QX_E_FAIL);
  EXPECT_EQ(unread(w), QX_E_FAIL);
  EXPECT_TRUE(freeForNewReader(other));
  EXPECT_TRUE(freeForWriter(other));
}

// Reads taken only while writing outlive the write: the thread goes on
// reading, and releases them afterwards.
TEST_F(SyncRWLockTest, ReadsTakenWhileWritingSurviveTheWrite) {
  Actor w, other;
  ASSERT_EQ(write(w), QX_S_OK);
  ASSERT_EQ(read(w), QX_S_OK);
  ASSERT_EQ(read(w), QX_S_OK);
  EXPECT_EQ(unwrite(w), QX_S_OK);
  EXPECT_FALSE(freeForWriter(other));
  EXPECT_TRUE(freeForNewReader(other));
  EXPECT_EQ(unread(w), QX_S_OK);
  EXPECT_FALSE(freeForWriter(other));
  EXPECT_EQ(unread(w), QX_S_OK);
  EXPECT_EQ(unread(w), QX_E_FAIL);
  EXPECT_TRUE(freeForWriter(other));
}

TEST_F(SyncRWLockTest, ReleasesWithoutAHoldFailAndChangeNothing) {
  Actor a, b, c;
  EXPECT_EQ(unread(a), QX_E_FAIL);
  EXPECT_EQ(unwrite(a), QX_E_FAIL);

  // Another thread's releases cannot take the writer's holds.
  ASSERT_EQ(write(a), QX_S_OK);
  ASSERT_EQ(read(a), QX_S_OK);
  EXPECT_EQ(unread(b), QX_E_FAIL);
  EXPECT_EQ(unwrite(b), QX_E_FAIL);
  EXPECT_FALSE(freeForNewReader(c));
  EXPECT_EQ(unread(a), QX_S_OK);
  EXPECT_EQ(unwrite(a), QX_S_OK);

  // Nor a reader's.
  ASSERT_EQ(read(a), QX_S_OK);
  EXPECT_EQ(unread(b), QX_E_FAIL);
  EXPECT_EQ(unwrite(b), QX_E_FAIL);
  EXPECT_FALSE(freeForWriter(c));
  EXPECT_EQ(unread(a), QX_S_OK);
  EXPECT_TRUE(freeForWriter(c));
}

TEST_F(SyncRWLockTest, FailedTryWriteLeavesNoPendingWriter) {
  Actor reader, writer, late;
  ASSERT_EQ(read(reader), QX_S_OK);
  EXPECT_EQ(tryWrite(writer), QX_E_FAIL);
  // Nothing of the attempt is left: new readers come in, and the writer
  // gets the lock once the reader has gone.
  EXPECT_TRUE(freeForNewReader(late));
  EXPECT_EQ(unread(reader), QX_S_OK);
  EXPECT_EQ(tryWrite(writer), QX_S_OK);
  EXPECT_EQ(unwrite(writer), QX_S_OK);
}

TEST(SyncRWLock, NullHandles) {
  EXPECT_EQ(QXRWLockCreate(nullptr, 0, nullptr), QX_E_POINTER);
  EXPECT_EQ(QXRWLockDestroy(0), QX_S_OK);
  EXPECT_EQ(QXRWLockDestroy(QX_INVALID_HANDLE), QX_S_OK);
  EXPECT_EQ(QXRWLockAcquireRead(0), QX_E_HANDLE);
  QXRWLockHandle h = 0;
  ASSERT_EQ(QXRWLockCreate(nullptr, 0, &h), QX_S_OK);
  EXPECT_NE(h, QX_INVALID_HANDLE);
  QXRWLockDestroy(h);
}

#ifndef NDEBUG
// Two readers that both take the write lock would wait for each other for
// ever; builds with assertions stop there instead.
TEST(SyncRWLockDeathTest, TwoReadersUpgradingAtOnceAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QXRWLockHandle h;
        QXRWLockCreate("deadlock", 0, &h);
        QXRWLockAcquireRead(h);
        std::promise<void> reading;
        std::thread other([h, &reading] {
          QXRWLockAcquireRead(h);
          reading.set_value();
          QXRWLockAcquireWrite(h);
        });
        reading.get_future().wait();
        QXRWLockAcquireWrite(h);
        other.join();
      },
      "");
}
#endif

// Readers check what writers keep equal; nested reads, nested writes,
// reads inside writes and tried upgrades mixed at random.
TEST_F(SyncRWLockTest, Stress) {
  int a = 0, b = 0;  // guarded by the lock
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 7919u + 1u);
      for (int i = 0; i < 3000; ++i) {
        switch (rng() % 5) {
          case 0:
          case 1:
            QXRWLockAcquireRead(m_h);
            if (a != b) broken.fetch_add(1);
            if (rng() % 2) {
              QXRWLockAcquireRead(m_h);
              if (a != b) broken.fetch_add(1);
              QXRWLockReleaseRead(m_h);
            }
            if (QXRWLockTryAcquireWrite(m_h) == QX_S_OK) {  // upgrade when alone
              ++a;
              ++b;
              QXRWLockReleaseWrite(m_h);
            }
            QXRWLockReleaseRead(m_h);
            break;
          case 2:
            if (QXRWLockTryAcquireRead(m_h) == QX_S_OK) {
              if (a != b) broken.fetch_add(1);
              QXRWLockReleaseRead(m_h);
            }
            break;
          default:
            QXRWLockAcquireWrite(m_h);
            ++a;
            if (rng() % 2) {
              QXRWLockAcquireWrite(m_h);
              QXRWLockAcquireRead(m_h);
              QXRWLockReleaseRead(m_h);
              QXRWLockReleaseWrite(m_h);
            }
            ++b;
            QXRWLockReleaseWrite(m_h);
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(a, b);
  Actor probe;
  EXPECT_TRUE(freeForWriter(probe));
}
