// The flat named mutexes, events and semaphore waits, between threads and
// between processes, and whether creators and processes are still there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sync_helpers/forked_child.h"

namespace {

// Opening a name that no handle holds gives this code. The tests expect it before the first create
// and again after the last close, so it also shows that an object ends with its handles.
constexpr QXRESULT kNotFound = QX_RC(0x80070002u);
// The mutex and event functions give this for a handle of the wrong family, for zero and for
// QX_INVALID_HANDLE; the semaphore wait answers QX_E_HANDLE instead.
constexpr QXRESULT kBadHandle = QX_RC(0x80070006u);

// Joins the process id and a counter, so process 4321 gets napi4321x0, then napi4321x1. Test
// processes running side by side cannot meet on a name, and expectNothingLeft can search for a
// test's files by this text alone.
std::string token() {
  static std::atomic<int> n{0};
  return "napi" + std::to_string(getpid()) + "x" + std::to_string(n++);
}

// Every name a test made carries its token; nothing of it may stay in
// /dev/shm once its handles are closed.
void expectNothingLeft(const std::string& tok) {
  DIR* d = opendir("/dev/shm");
  // An ASSERT leaves only this helper, not the calling test, and it compiles only in a function
  // returning void.
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find(tok), std::string::npos) << e->d_name;
  closedir(d);
}

}  // namespace

TEST(SyncNamedMutexApi, CreateTellsWhetherItExistedAndOnlyANewOneIsOwned) {
  const std::string tok = token();
  const std::string name = "Global\\" + tok;
  QXNamedMutexHandle first, second, opened;
  ASSERT_EQ(QXNamedMutexOpen(name.c_str(), &opened), kNotFound);
  // A failed open must still write the handle, so a caller never keeps an uninitialised value.
  EXPECT_EQ(opened, QX_INVALID_HANDLE);
  // QX_TRUE16 asks for ownership at creation. The name is new, so this thread now holds the mutex
  // once without having waited.
  ASSERT_EQ(QXNamedMutexCreate(name.c_str(), QX_TRUE16, &first), QX_S_CREATED);
  // "Local\" names the same object.
  ASSERT_EQ(QXNamedMutexOpen(("Local\\" + tok).c_str(), &opened), QX_S_OK);

  QXRESULT secondCreate = 0, whileOwned = 0, afterRelease = 0, foreignRelease = 0;
  // Ownership goes by thread: a wait on this thread would re-enter and succeed, so every check
  // that the mutex is taken has to run on another one. Results are stored and compared after the
  // join.
  std::thread other([&] {
    // Ownership is asked for again, but the object exists already. The request must be ignored,
    // which the timeout and the refused release below confirm.
    secondCreate = QXNamedMutexCreate(name.c_str(), QX_TRUE16, &second);
    whileOwned = QXNamedMutexWait(second, 0);
    foreignRelease = QXNamedMutexRelease(second);
  });
  other.join();
  EXPECT_EQ(secondCreate, QX_S_OK);
  EXPECT_EQ(whileOwned, QX_E_TIMEOUT);
  EXPECT_EQ(foreignRelease, QX_E_NOT_OWNER);

  // The creator owns it once; it re-enters (through another handle too)
  // and must release as often.
  EXPECT_EQ(QXNamedMutexWait(opened, 0), QX_S_OK);
  // The hold count goes from 1 at the create to 2 with the wait above, and back to 1 here. The
  // pair on the first handle repeats that, so the mutex is still held once when stillOwned tries
  // it.
  EXPECT_EQ(QXNamedMutexRelease(opened), QX_S_OK);
  EXPECT_EQ(QXNamedMutexWait(first, 0), QX_S_OK);
  EXPECT_EQ(QXNamedMutexRelease(first), QX_S_OK);
  std::thread stillOwned([&] { whileOwned = QXNamedMutexWait(second, 20); });
  stillOwned.join();
  EXPECT_EQ(whileOwned, QX_E_TIMEOUT);
  // Gives back the hold that came with the create. The count reaches 0, so one more release is
  // refused.
  EXPECT_EQ(QXNamedMutexRelease(first), QX_S_OK);
  EXPECT_EQ(QXNamedMutexRelease(first), QX_E_NOT_OWNER);
  // The handle was created by a thread that has since ended, yet it still works from this one. The
  // thread releases before it ends, since ending as owner would leave the mutex abandoned.
  std::thread taker([&] {
    afterRelease = QXNamedMutexWait(second, 5000);
    if (afterRelease == QX_S_OK) QXNamedMutexRelease(second);
  });
  taker.join();
  EXPECT_EQ(afterRelease, QX_S_OK);

  EXPECT_EQ(QXNamedMutexClose(first), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(second), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(opened), QX_S_OK);
  ASSERT_EQ(QXNamedMutexOpen(name.c_str(), &opened), kNotFound);
  expectNothingLeft(tok);
}

TEST(SyncNamedMutexApi, OwnerKilledLeavesItAbandonedOnce) {
  const std::string tok = token();
  QXNamedMutexHandle m;
  // Created without ownership so that the child can take it. This handle also keeps the object in
  // being after the child dies.
  ASSERT_EQ(QXNamedMutexCreate(tok.c_str(), QX_FALSE16, &m), QX_S_CREATED);
  {
    qxtest::ForkedChild child([&](int fd) {
      QXNamedMutexHandle c;
      if (QXNamedMutexOpen(tok.c_str(), &c) != QX_S_OK || QXNamedMutexWait(c, 5000) != QX_S_OK) return 1;
      // Reported only once the mutex is held, so the parent's timeout check cannot run too early.
      // A failed open or wait returns before this point.
      qxtest::report(fd, 'h');
      // Parks the child as owner until it is killed. The loop is needed because pause returns
      // after a handled signal.
      for (;;) pause();
    });
    ASSERT_EQ(child.next(), 'h');
    EXPECT_EQ(QXNamedMutexWait(m, 0), QX_E_TIMEOUT);
    child.kill9();
  }
  // This code reports success: the caller now owns the mutex and must release it, besides learning
  // that the last owner died.
  EXPECT_EQ(QXNamedMutexWait(m, 5000), QX_S_MUTEX_ABANDONED);
  EXPECT_EQ(QXNamedMutexRelease(m), QX_S_OK);
  // The abandonment is told once; after a normal release the next wait gives the plain result.
  EXPECT_EQ(QXNamedMutexWait(m, 0), QX_S_OK);
  EXPECT_EQ(QXNamedMutexRelease(m), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(m), QX_S_OK);
  expectNothingLeft(tok);
}

TEST(SyncNamedMutexApi, ClosedByItsOwnerItIsReleased) {
  const std::string tok = token();
  QXNamedMutexHandle kept, closed;
  ASSERT_EQ(QXNamedMutexCreate(tok.c_str(), QX_FALSE16, &kept), QX_S_CREATED);
  std::thread owner([&] {
    if (QXNamedMutexOpen(tok.c_str(), &closed) != QX_S_OK) return;
    // Taken twice, so that the close below has to give back the whole count and not just one
    // level.
    QXNamedMutexWait(closed, 0);
    QXNamedMutexWait(closed, 0);
    QXNamedMutexClose(closed);
  });
  owner.join();
  // Let go at the close, so not abandoned when the thread ended.
  EXPECT_EQ(QXNamedMutexWait(kept, 1000), QX_S_OK);
  EXPECT_EQ(QXNamedMutexRelease(kept), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(kept), QX_S_OK);
  expectNothingLeft(tok);
}

// Closing one handle lets go only of what was taken through it: the owner
// still holds the mutex through its other handle.
TEST(SyncNamedMutexApi, ClosingAnotherHandleKeepsTheOwnershipTakenThroughTheFirst) {
  const std::string tok = token();
  QXNamedMutexHandle held, other;
  ASSERT_EQ(QXNamedMutexCreate(tok.c_str(), QX_FALSE16, &held), QX_S_CREATED);
  ASSERT_EQ(QXNamedMutexOpen(tok.c_str(), &other), QX_S_OK);
  // Taken through this handle only. The same thread then closes the other one, so a close that let
  // go by thread instead of by handle would free the mutex here.
  ASSERT_EQ(QXNamedMutexWait(held, 0), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(other), QX_S_OK);
  // Starts as success so that a taker that fails to open, and returns early, fails the check
  // below.
  QXRESULT seen = QX_S_OK;
  std::thread taker([&] {
    QXNamedMutexHandle mine;
    if (QXNamedMutexOpen(tok.c_str(), &mine) != QX_S_OK) return;
    seen = QXNamedMutexWait(mine, 0);
    if (seen == QX_S_OK) QXNamedMutexRelease(mine);
    QXNamedMutexClose(mine);
  });
  taker.join();
  EXPECT_EQ(seen, QX_E_TIMEOUT) << "another thread took the mutex while its owner held it";
  EXPECT_EQ(QXNamedMutexRelease(held), QX_S_OK);
  EXPECT_EQ(QXNamedMutexClose(held), QX_S_OK);
  expectNothingLeft(tok);
}

TEST(SyncNamedEventApi, ResetModeIsTheCreatorsAndOpenersShareTheState) {
  struct Case {
    // A manual event stays set after a wait, while an automatic one is reset by the wait it lets
    // through. That is why only the {false, true} row has two different results.
    bool manual;
    bool initial;
    QXRESULT first;   // wait(0) on the opener
    QXRESULT second;  // wait(0) again
  } cases[] = {
      {true, true, QX_S_OK, QX_S_OK},
      {false, true, QX_S_OK, QX_E_TIMEOUT},
      {true, false, QX_E_TIMEOUT, QX_E_TIMEOUT},
      {false, false, QX_E_TIMEOUT, QX_E_TIMEOUT},
  };
  // Each row uses a new token, so its first create has to make a new object.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    const std::string tok = token();
    QXNamedEventHandle made, again, opened;
    ASSERT_EQ(QXNamedEventCreate(tok.c_str(), c.manual, c.initial, &made), QX_S_CREATED);
    // A later creator takes it as it is.
    ASSERT_EQ(QXNamedEventCreate(tok.c_str(), !c.manual, !c.initial, &again), QX_S_OK);
    ASSERT_EQ(QXNamedEventOpen(tok.c_str(), &opened), QX_S_OK);
    EXPECT_EQ(QXNamedEventWait(opened, 0), c.first);
    EXPECT_EQ(QXNamedEventWait(opened, 0), c.second);
    // Set through one handle, seen through another; reset ends it.
    EXPECT_EQ(QXNamedEventSet(again), QX_S_OK);
    EXPECT_EQ(QXNamedEventWait(made, 0), QX_S_OK);
    // The wait on the made handle has just succeeded. In a manual row the event is still set; in
    // an automatic row that wait used it up. Had the second creator's opposite mode been taken
    // over, the results would be swapped.
    EXPECT_EQ(QXNamedEventWait(opened, 0), c.manual ? QX_S_OK : QX_E_TIMEOUT);
    // Set again because the automatic rows have no signal left, and the reset below needs one to
    // clear.
    EXPECT_EQ(QXNamedEventSet(made), QX_S_OK);
    EXPECT_EQ(QXNamedEventReset(opened), QX_S_OK);
    EXPECT_EQ(QXNamedEventWait(made, 10), QX_E_TIMEOUT);
    for (QXNamedEventHandle h : {made, again, opened}) EXPECT_EQ(QXNamedEventClose(h), QX_S_OK);
    EXPECT_EQ(QXNamedEventOpen(tok.c_str(), &opened), kNotFound);
    expectNothingLeft(tok);
  }
}

TEST(SyncNamedEventApi, AnotherProcessReleasesAWaiter) {
  const std::string tok = token();
  QXNamedEventHandle e;
  ASSERT_EQ(QXNamedEventCreate(tok.c_str(), QX_FALSE16, QX_FALSE16, &e), QX_S_CREATED);
  // The child's exit code names the step that failed: 1 for the open, 2 for the set. It may set
  // the event before or after the parent starts waiting; the event stays set until a wait takes
  // it.
  qxtest::ForkedChild child([&](int) {
    QXNamedEventHandle c;
    if (QXNamedEventOpen(tok.c_str(), &c) != QX_S_OK) return 1;
    return QXNamedEventSet(c) == QX_S_OK ? 0 : 2;
  });
  EXPECT_EQ(QXNamedEventWait(e, 10000), QX_S_OK);
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(QXNamedEventWait(e, 0), QX_E_TIMEOUT);  // auto reset took it
  // The child ended without closing its handle, and the object must still vanish with this last
  // close.
  EXPECT_EQ(QXNamedEventClose(e), QX_S_OK);
  expectNothingLeft(tok);
}

TEST(SyncNamedSemaphoreApi, TimedWaitTakesACountOrTimesOut) {
  const std::string tok = token();
  QXSemaphoreHandle named, local;
  // The named semaphore starts with one count and the local one with none, so only the first wait
  // in the loop differs between them. From then on both are empty.
  ASSERT_EQ(QXNamedSemOpen(tok.c_str(), 1, &named), QX_S_OK);
  ASSERT_EQ(QXSemaphoreCreate(0, "local", 0, &local), QX_S_OK);
  for (QXSemaphoreHandle h : {named, local}) {
    EXPECT_EQ(QXNamedSemTimedWait(h, 0), h == named ? QX_S_OK : QX_E_TIMEOUT);
    EXPECT_EQ(QXNamedSemTimedWait(h, 20), QX_E_TIMEOUT);
    QXRESULT waited = QX_E_FAIL;
    std::thread waiter([&] { waited = QXNamedSemTimedWait(h, 10000); });
    // The post may come before the waiter has begun to wait. The count is kept, so either order
    // lets it through.
    EXPECT_EQ(QXNamedSemPost(h), QX_S_OK);
    waiter.join();
    EXPECT_EQ(waited, QX_S_OK);
  }
  EXPECT_EQ(QXNamedSemTimedWait(QX_INVALID_HANDLE, 0), QX_E_HANDLE);
  QXNamedSemClose(named);
  QXSemaphoreDestroy(local);
  expectNothingLeft(tok);
}

TEST(SyncNamedObjectApi, HandlesOfAnotherFamilyAreRefused) {
  const std::string tok = token();
  QXNamedMutexHandle m;
  QXNamedEventHandle e;
  ASSERT_EQ(QXNamedMutexCreate(tok.c_str(), QX_FALSE16, &m), QX_S_CREATED);
  // The mutex and the event share one name, and both are new: each kind has its own set of names.
  ASSERT_EQ(QXNamedEventCreate(tok.c_str(), QX_FALSE16, QX_FALSE16, &e), QX_S_CREATED);
  EXPECT_EQ(QXNamedMutexWait(e, 0), kBadHandle);
  EXPECT_EQ(QXNamedMutexRelease(e), kBadHandle);
  EXPECT_EQ(QXNamedEventSet(m), kBadHandle);
  EXPECT_EQ(QXNamedEventWait(m, 0), kBadHandle);
  EXPECT_EQ(QXNamedEventWait(QX_INVALID_HANDLE, 0), kBadHandle);
  EXPECT_EQ(QXNamedMutexWait(0, 0), kBadHandle);
  QXNamedMutexHandle none;
  EXPECT_EQ(QXNamedMutexCreate(nullptr, QX_FALSE16, &none), QX_RC(0x80070057u));
  // The variable was never initialised, so this value can only come from the refused create.
  EXPECT_EQ(none, QX_INVALID_HANDLE);
  EXPECT_EQ(QXNamedMutexClose(m), QX_S_OK);
  EXPECT_EQ(QXNamedEventClose(e), QX_S_OK);
  expectNothingLeft(tok);
}

// ---------------------------------------------------------------------------
// Liveness

TEST(SyncCreatorLiveness, GoneWithTheCreatorsHandleOrProcess) {
  struct Case {
    const char* what;
    bool kill;  // else the creator closes its handle and lives on
  } cases[] = {{"killed", true}, {"closed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tok = token();
    // The child creates all three objects and gives up if one of them already existed, as it would
    // then not be the creator.
    qxtest::ForkedChild child([&](int fd) {
      QXSharedMemHandle s;
      QXNamedMutexHandle m;
      QXNamedEventHandle e;
      if (QXSharedMemOpen(tok.c_str(), QX_OPEN_CREATE, 0, 64, &s) != QX_S_CREATED) return 1;
      if (QXNamedMutexCreate(tok.c_str(), QX_FALSE16, &m) != QX_S_CREATED) return 1;
      if (QXNamedEventCreate(tok.c_str(), QX_FALSE16, QX_FALSE16, &e) != QX_S_CREATED) return 1;
      qxtest::report(fd, 'c');
      if (!c.kill) {
        // The parent sets the event once it holds its own handles.
        if (QXNamedEventWait(e, 10000) != QX_S_OK) return 2;
        QXSharedMemClose(s);
        QXNamedMutexClose(m);
        QXNamedEventClose(e);
        qxtest::report(fd, 'x');
      }
      // Both cases stay parked here, so in the closed case the process is certainly still running
      // when the parent asks about it.
      for (;;) pause();
    });
    ASSERT_EQ(child.next(), 'c');
    QXSharedMemHandle s;
    QXNamedMutexHandle m;
    QXNamedEventHandle e;
    ASSERT_EQ(QXSharedMemOpen(tok.c_str(), QX_OPEN_READ, 0, 0, &s), QX_S_OK);
    ASSERT_EQ(QXNamedMutexOpen(tok.c_str(), &m), QX_S_OK);
    ASSERT_EQ(QXNamedEventOpen(tok.c_str(), &e), QX_S_OK);
    EXPECT_EQ(QXSharedMemCreatorAlive(s), QX_S_OK);
    EXPECT_EQ(QXNamedMutexCreatorAlive(m), QX_S_OK);
    EXPECT_EQ(QXNamedEventCreatorAlive(e), QX_S_OK);
    if (c.kill) {
      child.kill9();
    } else {
      // The event under test doubles as the go-ahead. The parent must hold its handles by now, or
      // the child's closes would end the objects.
      ASSERT_EQ(QXNamedEventSet(e), QX_S_OK);
      ASSERT_EQ(child.next(), 'x');
      // The creator's process runs on while its objects report no creator, so the answer depends
      // on the creating handle and not just on the process.
      EXPECT_TRUE(QXProcessIsAlive(static_cast<uint32_t>(child.pid())));
    }
    EXPECT_EQ(QXSharedMemCreatorAlive(s), QX_S_FALSE);
    EXPECT_EQ(QXNamedMutexCreatorAlive(m), QX_S_FALSE);
    EXPECT_EQ(QXNamedEventCreatorAlive(e), QX_S_FALSE);
    // The objects live on with our handles, and whoever opens them now
    // finds no creator either.
    QXNamedEventHandle again;
    ASSERT_EQ(QXNamedEventOpen(tok.c_str(), &again), QX_S_OK);
    EXPECT_EQ(QXNamedEventCreatorAlive(again), QX_S_FALSE);
    QXNamedEventClose(again);
    QXSharedMemClose(s);
    QXNamedMutexClose(m);
    QXNamedEventClose(e);
    // In the closed case the child is still parked and has to be ended here.
    child.kill9();
    expectNothingLeft(tok);
  }
}

TEST(SyncCreatorLiveness, TheCreatorsOwnHandlesSeeItAlive) {
  const std::string tok = token();
  QXNamedEventHandle made, opened;
  ASSERT_EQ(QXNamedEventCreate(tok.c_str(), QX_FALSE16, QX_FALSE16, &made), QX_S_CREATED);
  ASSERT_EQ(QXNamedEventOpen(tok.c_str(), &opened), QX_S_OK);
  EXPECT_EQ(QXNamedEventCreatorAlive(made), QX_S_OK);
  EXPECT_EQ(QXNamedEventCreatorAlive(opened), QX_S_OK);
  QXNamedEventClose(made);
  // The process is the same and still alive, but closing the handle that created the event is
  // enough to count as gone.
  EXPECT_EQ(QXNamedEventCreatorAlive(opened), QX_S_FALSE);
  QXNamedEventClose(opened);
  EXPECT_EQ(QXSharedMemCreatorAlive(12345), QX_RC(0x80070006u));
  expectNothingLeft(tok);
}

TEST(SyncProcessLiveness, LiveEndedAndOutOfRangeIds) {
  EXPECT_TRUE(QXProcessIsAlive(static_cast<uint32_t>(getpid())));
  // For kill, zero and negative ids name groups of processes, not one. As a signed 32-bit id
  // 0xFFFFFFFF is -1 and 0x80000000 is the lowest negative number, so these must be ruled out by
  // value.
  EXPECT_FALSE(QXProcessIsAlive(0));
  EXPECT_FALSE(QXProcessIsAlive(0xFFFFFFFFu));
  EXPECT_FALSE(QXProcessIsAlive(0x80000000u));
  pid_t ended;
  {
    qxtest::ForkedChild child([](int) { return 0; });
    ended = child.pid();
    ASSERT_EQ(child.exitCode(), 0);
  }
  EXPECT_FALSE(QXProcessIsAlive(static_cast<uint32_t>(ended)));
}

TEST(SyncProcessLiveness, AProcessWeMayNotSignalIsAlive) {
  if (geteuid() != 0) {
    // Any process of another user will do: pid 1 runs as root.
    if (kill(1, 0) == 0) GTEST_SKIP() << "this user may signal process 1";
    EXPECT_TRUE(QXProcessIsAlive(1));
    return;
  }
  // As root every signal is allowed: ask from a child that is nobody.
  qxtest::ForkedChild child([](int) {
    if (!qxtest::dropToNobody()) return 3;
    // Confirms the premise first: EPERM means that the parent exists but may not be signalled.
    // Code 4 marks a failed premise, 1 a wrong answer, and 3 that the user could not be changed.
    if (kill(getppid(), 0) == 0 || errno != EPERM) return 4;
    return QXProcessIsAlive(static_cast<uint32_t>(getppid())) ? 0 : 1;
  });
  const int code = child.exitCode();
  if (code == 3) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(code, 0);
}
