// Named cross-process semaphores, mutexes and events, between threads and
// between this process and a helper process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qxcore/qxsync.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qxnamedsync.h"

// Runs the named semaphore, mutex and event classes through several handles, threads and processes
// and checks what each call returns. A test builds a name from this process's id, creates the
// object and opens more handles to it; where a second process is needed, Helper starts one and its
// output lines tell the test how far it has got. Handles of one name share one state, and its
// region in /dev/shm is to vanish with the last of them, so handles are dropped before expectGone
// looks. A mutex belongs to a thread and not to a handle, which is why some tests start threads
// just to wait.
extern char** environ;

using namespace qx::core;

namespace {

// The process id keeps runs side by side apart: process 4321 asking for "sem" gets
// "h7sync-4321-sem". The same word gives the same name again within one process, so each test
// needs a word of its own.
std::string uniqueName(const char* what) { return "h7sync-" + std::to_string(getpid()) + "-" + what; }

std::string binDir() {
  // The environment variable wins; without it the helper is looked for beside the running test
  // program.
  if (const char* d = std::getenv("QX_TEST_BIN_DIR")) return d;
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A result
  // of 0 or less falls back to the current directory.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// The object's region must be gone once every handle is.
void expectGone(NamedKind kind, const std::string& name) {
  // No slash is added here: the name that is appended brings its own.
  const std::string path = "/dev/shm" + namedObjectPosixName(kind, name);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " left behind";
}

// The helper program, its stdout read line by line ("word value").
class Helper {
 public:
  // Any failure leaves m_pid at -1 or m_out null, which started() reports. The arguments are taken
  // by value because argv points into them and needs writable characters until posix_spawn
  // returns.
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    // Both ends close on exec, so the helper keeps just the copy that dup2 puts on its stdout,
    // which does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string path = binDir() + "/qxtest_sync_helper";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (posix_spawn(&m_pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // This process must give up its write end, or fgets would never see the end of the output once
    // the helper has ended.
    close(fds[1]);
    m_out = fdopen(fds[0], "r");
  }
  // Kills and reaps a helper that is still running, so a test that stops early leaves no process
  // behind. exitCode and kill9 set m_pid to -1, so a reaped process is not signalled again.
  ~Helper() {
    if (m_pid > 0) kill9();
    if (m_out) fclose(m_out);
  }

  bool started() const { return m_pid > 0 && m_out; }

  // The value of the next line, which must start with `word`.
  long expect(const char* word) {
    // Blocks until the helper prints a line or ends, which makes it the way to wait for a step of
    // the helper. For the word "took", the line "took 2" gives 2, and a line without a number
    // gives 0. Failures add a test failure and return -999, a value no test here wants.
    char line[256];
    if (!m_out || !fgets(line, sizeof line, m_out)) {
      ADD_FAILURE() << "helper ended before \"" << word << "\"";
      return -999;
    }
    const size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0) {
      ADD_FAILURE() << "helper said \"" << line << "\", wanted \"" << word << "\"";
      return -999;
    }
    return std::strtol(line + n, nullptr, 10);
  }

  // Waits for the helper to end by itself; -1 stands for an end by a signal.
  int exitCode() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGKILL gives the helper no chance to clean up. Waiting for it here means that it is really
  // dead when the next check runs.
  void kill9() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Semaphores

TEST(SyncNamedSemaphore, FirstCreatorCountWinsAndHandlesShareIt) {
  const std::string name = uniqueName("sem");
  {
    std::unique_ptr<NamedSemaphore> a, b, c;
    ASSERT_EQ(NamedSemaphore::create(name, 2, kSemaphoreMaxCount, a), QX_S_CREATED);
    // The object exists, so the 7 is ignored and the answer is QX_S_OK, not QX_S_CREATED. The
    // count stays 2: the waits through b and c use it up and the one through a finds 0.
    ASSERT_EQ(NamedSemaphore::create(name, 7, kSemaphoreMaxCount, b), QX_S_OK);
    ASSERT_EQ(NamedSemaphore::open(name, c), QX_S_OK);
    EXPECT_EQ(b->wait(0), QX_S_OK);
    EXPECT_EQ(c->wait(0), QX_S_OK);
    EXPECT_EQ(a->wait(0), QX_E_TIMEOUT);
    int32_t previous = -1;
    // The post reports the count from before it, 0, and leaves 3, which the three waits below take
    // one by one.
    EXPECT_EQ(c->post(3, &previous), QX_S_OK);
    EXPECT_EQ(previous, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a->wait(5), QX_S_OK);
    EXPECT_EQ(a->wait(5), QX_E_TIMEOUT);
  }
  expectGone(NamedKind::Semaphore, name);
  std::unique_ptr<NamedSemaphore> fresh;
  // QX_S_CREATED shows that the name starts over once the last handle is gone.
  EXPECT_EQ(NamedSemaphore::create(name, 1, kSemaphoreMaxCount, fresh), QX_S_CREATED);
  fresh.reset();
  expectGone(NamedKind::Semaphore, name);
}

TEST(SyncNamedSemaphore, OpenWithoutALiveOneFails) {
  std::unique_ptr<NamedSemaphore> s;
  EXPECT_EQ(NamedSemaphore::open(uniqueName("none"), s), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(s, nullptr);
  // A failed open must not create the region as a side effect. The name is the one tried above,
  // built again.
  expectGone(NamedKind::Semaphore, uniqueName("none"));
}

TEST(SyncNamedSemaphore, CountsOutsideTheRangeAreRefused) {
  // In order: a negative count, a count above its maximum, a maximum of 0, and a maximum one above
  // the limit.
  struct Case {
    int32_t initial, maximum;
  } cases[] = {{-1, 5}, {6, 5}, {0, 0}, {0, kSemaphoreMaxCount + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    std::unique_ptr<NamedSemaphore> s;
    EXPECT_EQ(NamedSemaphore::create(uniqueName("range"), c.initial, c.maximum, s), QX_E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
  }
  expectGone(NamedKind::Semaphore, uniqueName("range"));
}

TEST(SyncNamedSemaphore, PostPastTheMaximumFailsAndChangesNothing) {
  std::unique_ptr<NamedSemaphore> s;
  ASSERT_EQ(NamedSemaphore::create(uniqueName("max"), 2, 3, s), QX_S_CREATED);
  // 2 + 2 would pass the maximum of 3, so the whole post is refused and not cut down to 1. The
  // next post brings the count to 3, and exactly three waits succeed.
  EXPECT_EQ(s->post(2), QX_E_TOO_MANY_POSTS);
  EXPECT_EQ(s->post(1), QX_S_OK);
  EXPECT_EQ(s->post(1), QX_E_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->wait(0), QX_S_OK);
  EXPECT_EQ(s->wait(0), QX_E_TIMEOUT);
}

TEST(SyncNamedSemaphore, TwoProcessesShareOneCount) {
  const std::string name = uniqueName("twoproc");
  QXSemaphoreHandle h;
  ASSERT_EQ(QXSemaphoreCreate(2, name.c_str(), QX_SEM_SYSTEM_WIDE, &h), QX_S_OK);
  {
    // The helper's initial count (5) is ignored: it finds the 2 made here.
    Helper helper({"sem-open", name, "5", "3"});
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.expect("open"), 0);
    EXPECT_EQ(helper.expect("took"), 2);
    EXPECT_EQ(helper.exitCode(), 0);
  }
  // The helper took both counts, and they are not given back when it exits. This call reports an
  // empty semaphore as QX_E_FAIL, where the class's wait says QX_E_TIMEOUT.
  EXPECT_EQ(QXSemaphoreTryWait(h), QX_E_FAIL);
  EXPECT_EQ(QXSemaphorePost(h), QX_S_OK);
  {
    // The 0 is ignored as well: the helper finds the 1 that was just posted.
    Helper helper({"sem-open", name, "0", "3"});
    EXPECT_EQ(helper.expect("open"), 0);
    EXPECT_EQ(helper.expect("took"), 1);
  }
  QXSemaphoreDestroy(h);
  // The handle call puts "SEM:" before the name, so the region has to be looked up with it.
  expectGone(NamedKind::Semaphore, "SEM:" + name);
}

// The helper creates (2), this process opens it (0); after the helper is
// killed the object lives on with this process's handle, and once that is
// closed too the next creator starts afresh.
TEST(SyncNamedSemaphore, KilledHolderLeavesNothingThatBlocks) {
  const std::string name = uniqueName("killed");
  Helper helper({"sem-create", name, "2", "hold"});
  ASSERT_TRUE(helper.started());
  // These lines must be read before the create below, or this process could be the first creator
  // and get a count of 9.
  EXPECT_EQ(helper.expect("create"), QX_S_CREATED);
  EXPECT_EQ(helper.expect("held"), 0);
  {
    std::unique_ptr<NamedSemaphore> s;
    ASSERT_EQ(NamedSemaphore::create(name, 9, kSemaphoreMaxCount, s), QX_S_OK);
    EXPECT_EQ(s->wait(0), QX_S_OK);
    helper.kill9();
    // The death of the helper changes no count: of its 2, one was taken before the kill and the
    // other is taken here.
    EXPECT_EQ(s->wait(0), QX_S_OK);
    EXPECT_EQ(s->wait(0), QX_E_TIMEOUT);  // a count of 0 that is left...
  }
  expectGone(NamedKind::Semaphore, name);
  std::unique_ptr<NamedSemaphore> s;
  ASSERT_EQ(NamedSemaphore::create(name, 1, kSemaphoreMaxCount, s), QX_S_CREATED);
  EXPECT_EQ(s->wait(0), QX_S_OK);  // ...does not outlive its holders
  s.reset();
  expectGone(NamedKind::Semaphore, name);
}

// ---------------------------------------------------------------------------
// Mutexes

TEST(SyncNamedMutex, KilledOwnerLeavesItAbandonedOnce) {
  const std::string name = uniqueName("mutex");
  std::unique_ptr<NamedMutex> m;
  ASSERT_EQ(NamedMutex::create(name, m), QX_S_CREATED);
  {
    Helper helper({"mutex-hold", name});
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.expect("create"), 0);
    EXPECT_EQ(helper.expect("wait"), 0);
    // Once "held" is read the helper owns the mutex. Without that, the waits below could get it
    // themselves.
    EXPECT_EQ(helper.expect("held"), 0);
    EXPECT_EQ(m->wait(0), QX_E_TIMEOUT);
    EXPECT_EQ(m->wait(10), QX_E_TIMEOUT);
    helper.kill9();
  }
  // An infinite wait must return although the owner never released. The abandoned answer also
  // grants ownership, so it needs a release like any other.
  EXPECT_EQ(m->wait(kWaitInfinite), QX_S_MUTEX_ABANDONED);
  EXPECT_EQ(m->wait(0), QX_S_OK);  // ours, recursively
  // Two waits succeeded, so two releases balance them and the third finds no owner.
  EXPECT_EQ(m->release(), QX_S_OK);
  EXPECT_EQ(m->release(), QX_S_OK);
  EXPECT_EQ(m->release(), QX_E_NOT_OWNER);
  EXPECT_EQ(m->wait(0), QX_S_OK);  // whole again
  EXPECT_EQ(m->release(), QX_S_OK);
  m.reset();
  expectGone(NamedKind::Mutex, name);
}

TEST(SyncNamedMutex, ThreadEndingWithoutReleaseAbandonsIt) {
  const std::string name = uniqueName("thread");
  std::unique_ptr<NamedMutex> m, other;
  ASSERT_EQ(NamedMutex::create(name, m), QX_S_CREATED);
  ASSERT_EQ(NamedMutex::open(name, other), QX_S_OK);
  // The thread ends while it owns the mutex. The join makes sure of that before the main thread
  // waits, through another handle.
  std::thread t([&] { EXPECT_EQ(other->wait(kWaitInfinite), QX_S_OK); });
  t.join();
  EXPECT_EQ(m->wait(kWaitInfinite), QX_S_MUTEX_ABANDONED);
  EXPECT_EQ(m->release(), QX_S_OK);
}

TEST(SyncNamedMutex, OwnerReentersAndOthersWaitUntilTheLastRelease) {
  const std::string name = uniqueName("recursive");
  std::unique_ptr<NamedMutex> m, m2;
  ASSERT_EQ(NamedMutex::create(name, m), QX_S_CREATED);
  ASSERT_EQ(NamedMutex::create(name, m2), QX_S_OK);
  ASSERT_EQ(m->wait(kWaitInfinite), QX_S_OK);
  ASSERT_EQ(m2->wait(0), QX_S_OK);  // same thread, other handle
  // Needs a new thread for each try, since the owner would just enter again. After a failed wait,
  // release must say that the thread is not the owner. The result is read after the join, so no
  // lock is needed for it.
  auto tryFromOtherThread = [&](uint32_t ms) {
    QXRESULT hr = QX_E_FAIL;
    std::thread t([&] {
      hr = m->wait(ms);
      if (hr == QX_S_OK) m->release();
      else EXPECT_EQ(m->release(), QX_E_NOT_OWNER);
    });
    t.join();
    return hr;
  };
  EXPECT_EQ(tryFromOtherThread(0), QX_E_TIMEOUT);
  // Two waits made the depth 2. This release leaves 1, so others still time out; the one through
  // m2 leaves 0 and lets them in.
  EXPECT_EQ(m->release(), QX_S_OK);
  EXPECT_EQ(tryFromOtherThread(5), QX_E_TIMEOUT);
  EXPECT_EQ(m2->release(), QX_S_OK);
  EXPECT_EQ(tryFromOtherThread(kWaitInfinite), QX_S_OK);
}

// One handle: the thread sanitizer tells mutexes apart by address, and
// every handle maps the record at an address of its own.
TEST(SyncNamedMutex, ExcludesThreads) {
  const std::string name = uniqueName("exclusion");
  std::unique_ptr<NamedMutex> m;
  ASSERT_EQ(NamedMutex::create(name, m), QX_S_CREATED);
  // A plain long, so two threads inside at once could lose an increment: 4 threads of 2000 rounds
  // must give exactly 8000.
  long counter = 0;  // guarded by the named mutex only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(m->wait(kWaitInfinite), QX_S_OK);
        ++counter;
        m->release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  m.reset();
  expectGone(NamedKind::Mutex, name);
}

// ---------------------------------------------------------------------------
// Events

TEST(SyncNamedEvent, ManualAndAutoReset) {
  // A manual event stays set until reset, while an automatic one is used up by one successful
  // wait. For the last row the first wait takes the initial signal, the set allows one more, and
  // the wait after that times out.
  struct Case {
    bool manual, initial;
    // wait(0) results: at first, then twice after set, then after reset
    QXRESULT first, afterSet1, afterSet2, afterReset;
  } cases[] = {
      {true, false, QX_E_TIMEOUT, QX_S_OK, QX_S_OK, QX_E_TIMEOUT},
      {true, true, QX_S_OK, QX_S_OK, QX_S_OK, QX_E_TIMEOUT},
      {false, false, QX_E_TIMEOUT, QX_S_OK, QX_E_TIMEOUT, QX_E_TIMEOUT},
      {false, true, QX_S_OK, QX_S_OK, QX_E_TIMEOUT, QX_E_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    const std::string name = uniqueName("event");
    std::unique_ptr<NamedEvent> e;
    ASSERT_EQ(NamedEvent::create(name, c.manual, c.initial, e), QX_S_CREATED);
    EXPECT_EQ(e->wait(0), c.first);
    EXPECT_EQ(e->set(), QX_S_OK);
    EXPECT_EQ(e->wait(0), c.afterSet1);
    EXPECT_EQ(e->wait(1), c.afterSet2);
    // Set once more so that reset has something to clear; an automatic event is already unset at
    // this point.
    EXPECT_EQ(e->set(), QX_S_OK);
    EXPECT_EQ(e->reset(), QX_S_OK);
    EXPECT_EQ(e->wait(0), c.afterReset);
    e.reset();
    expectGone(NamedKind::Event, name);
  }
}

TEST(SyncNamedEvent, LaterCreatorsTakeItAsItIs) {
  const std::string name = uniqueName("settings");
  std::unique_ptr<NamedEvent> a, b;
  ASSERT_EQ(NamedEvent::create(name, false, false, a), QX_S_CREATED);
  ASSERT_EQ(NamedEvent::create(name, true, true, b), QX_S_OK);
  // Times out because the event still has its first creator's settings; a start as set, asked for
  // by b, would let this wait through.
  EXPECT_EQ(b->wait(0), QX_E_TIMEOUT);
  EXPECT_EQ(a->set(), QX_S_OK);
  EXPECT_EQ(b->wait(0), QX_S_OK);
  EXPECT_EQ(a->wait(0), QX_E_TIMEOUT);  // auto reset, as made
}

TEST(SyncNamedEvent, AnotherProcessSetsIt) {
  const std::string name = uniqueName("remote");
  std::unique_ptr<NamedEvent> e;
  ASSERT_EQ(NamedEvent::create(name, false, false, e), QX_S_CREATED);
  Helper helper({"event-set", name});
  ASSERT_TRUE(helper.started());
  // It does not matter whether the helper sets the event before or after this wait begins: a set
  // without a waiter is kept. The helper's lines stay in the pipe until they are read below.
  EXPECT_EQ(e->wait(kWaitInfinite), QX_S_OK);
  EXPECT_EQ(helper.expect("open"), 0);
  EXPECT_EQ(helper.expect("set"), 0);
  EXPECT_EQ(helper.exitCode(), 0);
  EXPECT_EQ(e->wait(0), QX_E_TIMEOUT);
}

TEST(SyncNamedEvent, SetWakesAWaitingThread) {
  const std::string name = uniqueName("wake");
  std::unique_ptr<NamedEvent> e, other;
  ASSERT_EQ(NamedEvent::create(name, true, false, e), QX_S_CREATED);
  ASSERT_EQ(NamedEvent::open(name, other), QX_S_OK);
  std::vector<std::thread> waiters;
  // One set must free all three, which takes a manual event; an automatic one would leave two
  // waiting and the joins would hang. A thread that starts late still finds it set.
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { EXPECT_EQ(other->wait(kWaitInfinite), QX_S_OK); });
  EXPECT_EQ(e->set(), QX_S_OK);
  for (auto& t : waiters) t.join();
}

TEST(SyncNamedObjects, KindsAreKeptApart) {
  const std::string name = uniqueName("kinds");
  std::unique_ptr<NamedMutex> m;
  std::unique_ptr<NamedEvent> e;
  std::unique_ptr<NamedSemaphore> s;
  ASSERT_EQ(NamedMutex::create(name, m), QX_S_CREATED);
  // A mutex of this name exists, yet no event is found: the kind is part of the lookup.
  EXPECT_EQ(NamedEvent::open(name, e), QX_E_FILE_NOT_FOUND);
  ASSERT_EQ(NamedEvent::create(name, true, true, e), QX_S_CREATED);
  ASSERT_EQ(NamedSemaphore::create(name, 1, 1, s), QX_S_CREATED);
  EXPECT_EQ(m->wait(0), QX_S_OK);
  EXPECT_EQ(e->wait(0), QX_S_OK);
  EXPECT_EQ(s->wait(0), QX_S_OK);
  m->release();
}
