// The flat named-mutex functions: shared by handles of one name, bounded
// waits, and a holder that ends without releasing leaves it abandoned.
#include <gtest/gtest.h>

#include <qxcore/qxsync.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// The process id keeps concurrent runs apart: FlatMutex in process 4321 becomes
// Global\FlatMutex4321. Each test passes its own base.
std::string flatMutexName(const char* base) { return std::string("Global\\") + base + std::to_string(getpid()); }

TEST(NamedMutexFlat, TwoHandlesOneMutex) {
  const std::string name = flatMutexName("FlatMutex");
  QXNamedMutexHandle a = QX_INVALID_HANDLE, b = QX_INVALID_HANDLE;
  ASSERT_EQ(QXNamedMutexOpen(name.c_str(), &a), S_OK);
  ASSERT_EQ(QXNamedMutexOpen(name.c_str(), &b), S_OK);
  ASSERT_EQ(QXNamedMutexWait(a, 0), S_OK);
  ASSERT_EQ(QXNamedMutexWait(a, 0), S_OK);  // recursive for its owner
  QXRESULT other = S_OK;
  // Runs on a second thread because the owner would simply re-enter, even through the other
  // handle.
  std::thread t([&] { other = QXNamedMutexWait(b, 20); });
  t.join();
  EXPECT_EQ(other, QX_E_TIMEOUT);
  EXPECT_EQ(QXNamedMutexRelease(a), S_OK);
  // Two waits need two releases; only after this one is the mutex free.
  EXPECT_EQ(QXNamedMutexRelease(a), S_OK);
  EXPECT_NE(QXNamedMutexRelease(a), S_OK);  // not the owner any more
  std::thread u([&] {
    other = QXNamedMutexWait(b, 1000);
    if (other == S_OK) QXNamedMutexRelease(b);
  });
  u.join();
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(QXNamedMutexClose(a), S_OK);
  EXPECT_EQ(QXNamedMutexClose(b), S_OK);
}

TEST(NamedMutexFlat, HolderThatEndsAbandonsIt) {
  const std::string name = flatMutexName("FlatAbandon");
  QXNamedMutexHandle h = QX_INVALID_HANDLE;
  ASSERT_EQ(QXNamedMutexOpen(name.c_str(), &h), S_OK);
  // Ends while owning the mutex. The handle stays open in the process, so the object survives its
  // holder.
  std::thread t([&] { ASSERT_EQ(QXNamedMutexWait(h, 1000), S_OK); });
  t.join();
  // The wait that reports the abandonment also takes the mutex, hence the release that follows.
  EXPECT_EQ(QXNamedMutexWait(h, 1000), QX_S_NAMED_MUTEX_ABANDONED);
  EXPECT_EQ(QXNamedMutexRelease(h), S_OK);
  EXPECT_EQ(QXNamedMutexWait(h, 0), S_OK);
  EXPECT_EQ(QXNamedMutexRelease(h), S_OK);
  EXPECT_EQ(QXNamedMutexClose(h), S_OK);
}

TEST(NamedMutexFlat, Refusals) {
  // Starts as zero, so finding QX_INVALID_HANDLE later shows that the refused open wrote it.
  QXNamedMutexHandle h = 0;
  EXPECT_TRUE(QX_FAILED(QXNamedMutexOpen(nullptr, &h)));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  EXPECT_TRUE(QX_FAILED(QXNamedMutexOpen("", &h)));
  EXPECT_TRUE(QX_FAILED(QXNamedMutexOpen("x", nullptr)));
  EXPECT_TRUE(QX_FAILED(QXNamedMutexWait(QX_INVALID_HANDLE, 0)));
  EXPECT_TRUE(QX_FAILED(QXNamedMutexRelease(QX_INVALID_HANDLE)));
  // Unlike wait and release, closing an invalid handle counts as success.
  EXPECT_EQ(QXNamedMutexClose(QX_INVALID_HANDLE), S_OK);
}

}  // namespace
