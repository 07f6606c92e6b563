// The registry store as a store: several processes and threads, crashes,
// forks, file modes and where the files are.
#include <gtest/gtest.h>
#include <qxcore.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "registry_helpers/regtest.h"

// Exercises the registry store from outside and inside one process and checks that no confirmed
// value is lost. Helper writers are spawned as separate programs with this process's environment,
// and some report their progress through a pipe, one line per write. The tests read those reports,
// kill a writer at a chosen moment, then read the values back through the registry calls and
// compare them with the text rebuilt by writerData. Two tests also run SQLite's own integrity
// check on the store file. The remaining tests cover fork, threads, file modes and how environment
// variables select the directory.
extern char** environ;

namespace {

using regtest::widen;

std::string writerPath() {
  const char* bin = getenv("QX_TEST_BIN_DIR");
  return std::string(bin ? bin : ".") + "/qxtest_reg_writer";
}

// Returns the child's pid, or -1 on failure. With stdoutFd set, the caller owns the returned read
// end and must close it.
pid_t spawnWriter(const std::vector<std::string>& args, int* stdoutFd = nullptr) {
  std::string path = writerPath();
  std::vector<char*> argv;
  argv.push_back(path.data());
  // The argument pointers refer to strings in args and path, which both outlive the spawn call, so
  // nothing is copied.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2] = {-1, -1};
  if (stdoutFd) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (stdoutFd) {
    // The parent must drop its write end, otherwise reads would never see end of file after the
    // child exits, and writers spawned later would inherit it.
    close(fds[1]);
    *stdoutFd = fds[0];
  }
  return pid;
}

// Blocks until the child ends and reaps it. A normal exit gives its code, a signal gives 128 plus
// the number, so SIGKILL (9) gives 137; -1 means waitpid failed.
int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Must match the helper program's data exactly, since tests compare whole strings: 7 gives
// "data-7" followed by 200 dots.
std::u16string writerData(long i) {
  return widen("data-" + std::to_string(i) + std::string(200, '.'));
}

// Keeps only the permission bits, so a regular file's 0100600 becomes 0600. The -1 for a failed
// stat can't collide with a masked mode.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return mode_t(-1);
  return st.st_mode & 07777;
}

class RegistryStore : public regtest::StoreDir {};

TEST_F(RegistryStore, TwoProcessesWritingAtOnceKeepEveryValue) {
  pid_t a = spawnWriter({"count", "A", "500"});
  pid_t b = spawnWriter({"count", "B", "500"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitExit(a), 0);
  EXPECT_EQ(waitExit(b), 0);
  // The prefixes keep the names apart, so 2 x 500 writes must leave 1000 values; fewer means one
  // process lost or overwrote another's work.
  EXPECT_EQ(valueNames(QX_HKEY_CONFIG_64, u"Writers").size(), 1000u);
  for (const char* prefix : {"A", "B"}) {
    for (long i = 0; i < 500; ++i) {
      std::u16string got;
      std::u16string name = widen(std::string(prefix) + "_" + std::to_string(i));
      ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"Writers", name, &got), QX_S_OK) << prefix << i;
      ASSERT_EQ(got, writerData(i));
    }
  }
}

TEST_F(RegistryStore, WriterKilledMidWriteLeavesEveryCommittedValue) {
  int out = -1;
  pid_t pid = spawnWriter({"endless", "K"}, &out);
  ASSERT_GT(pid, 0);
  FILE* f = fdopen(out, "r");
  ASSERT_NE(f, nullptr);
  long last = -1, idx;
  while (last < 300 && fscanf(f, "%ld", &idx) == 1) last = idx;
  // SIGKILL can't be caught, so the writer gets no chance to finish or clean up.
  kill(pid, SIGKILL);
  // Confirmations still in the pipe count too.
  while (fscanf(f, "%ld", &idx) == 1) last = idx;
  fclose(f);
  EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
  ASSERT_GE(last, 300);

  // The last number read stands for all earlier ones too: if it is 412, values 0 to 412 must
  // exist.
  for (long i = 0; i <= last; ++i) {
    std::u16string got;
    ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"Writers", widen("K_" + std::to_string(i)), &got), QX_S_OK)
        << i;
    ASSERT_EQ(got, writerData(i));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((m_dir + "/machine.qxreg").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The dead writer must not leave a lock behind that blocks new writes.
  EXPECT_EQ(setStr(QX_HKEY_CONFIG_64, u"Writers", u"after", u"x"), QX_S_OK);
}

bool integrityOk(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  // Waits up to 10 s for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  // The && order matters: the column is read only once a row exists. If prepare fails, st stays
  // null and finalizing it does nothing.
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW &&
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

// Six writers for 20 s, the first killed halfway: every writer keeps moving
// (the queue goes past the dead one), and what a writer saw written stays.
TEST_F(RegistryStore, SixWritersWithOneKilledAllProgressAndKeepTheirValues) {
  constexpr int kWriters = 6;
  constexpr int kRunMs = 20000;
  struct Writer {
    pid_t pid = -1;
    int fd = -1;
    // Text after the last newline, kept until the rest of that line arrives.
    std::string pending;
    long count = 0;  // writes reported
    long atKill = 0;
  } w[kWriters];
  for (int i = 0; i < kWriters; ++i) {
    w[i].pid = spawnWriter({"timed", "S" + std::to_string(i), std::to_string(kRunMs)}, &w[i].fd);
    ASSERT_GT(w[i].pid, 0);
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto killAt = start + std::chrono::milliseconds(kRunMs / 2);
  // A writer that hangs fails the test instead of holding it.
  const auto giveUp = start + std::chrono::milliseconds(kRunMs + 60000);
  bool killed = false;
  int open = kWriters;
  while (open > 0 && clock::now() < giveUp) {
    if (!killed && clock::now() >= killAt) {
      kill(w[0].pid, SIGKILL);
      killed = true;
      for (auto& x : w) x.atKill = x.count;
    }
    pollfd fds[kWriters];
    // poll skips entries with a negative descriptor and clears their revents, so finished writers
    // can stay in the array.
    for (int i = 0; i < kWriters; ++i) fds[i] = {w[i].fd, POLLIN, 0};
    // The 100 ms timeout lets the loop reach the kill time and the deadline even when no writer
    // prints.
    if (poll(fds, kWriters, 100) < 0) break;
    for (int i = 0; i < kWriters; ++i) {
      // A writer that exits with an empty pipe may raise POLLHUP alone; the read then returns 0
      // and closes the descriptor.
      if (w[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(w[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(w[i].fd);
        w[i].fd = -1;
        --open;
        continue;
      }
      w[i].pending.append(buf, size_t(n));
      // A chunk may end inside a line: "12\n13\n1" counts two writes and leaves "1" pending.
      for (size_t nl; (nl = w[i].pending.find('\n')) != std::string::npos;) {
        ++w[i].count;
        w[i].pending.erase(0, nl + 1);
      }
    }
  }
  // Descriptors are still open here only if the loop ended early; killing those writers keeps
  // waitExit below from blocking.
  for (auto& x : w) {
    if (x.fd >= 0) {
      kill(x.pid, SIGKILL);
      close(x.fd);
    }
  }
  ASSERT_TRUE(killed);
  EXPECT_EQ(open, 0) << "a writer did not finish";
  EXPECT_EQ(waitExit(w[0].pid), 128 + SIGKILL);
  for (int i = 1; i < kWriters; ++i) EXPECT_EQ(waitExit(w[i].pid), 0) << "writer " << i;
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_GT(w[i].atKill, 0) << "writer " << i << " made no write before the kill";
    if (i > 0) {
      EXPECT_GT(w[i].count, w[i].atKill) << "writer " << i << " made no write after the kill";
    }
  }
  // Writers take turns: the survivors, which all ran the whole time, wrote
  // about as often as each other (an unfair lock let one write 50 times as
  // often as another).
  long fewest = w[1].count, most = w[1].count;
  for (int i = 2; i < kWriters; ++i) {
    fewest = std::min(fewest, w[i].count);
    most = std::max(most, w[i].count);
  }
  EXPECT_LE(most, 3 * fewest) << "fewest " << fewest << ", most " << most;
  for (int i = 0; i < kWriters; ++i) {
    // A count of n covers indexes 0 to n - 1, for the killed writer as well.
    for (long k = 0; k < w[i].count; ++k) {
      std::u16string got;
      std::u16string name = widen("S" + std::to_string(i) + "_" + std::to_string(k));
      ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"Writers", name, &got), QX_S_OK) << i << " " << k;
      ASSERT_EQ(got, writerData(k));
    }
  }
  EXPECT_TRUE(integrityOk(m_dir + "/machine.qxreg"));
}

TEST_F(RegistryStore, ForkedChildWorksOnItsOwnConnection) {
  // Writing before the fork means the parent has already used the store when the child starts;
  // SQLite connections must not be carried across a fork.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Fork", u"parent", u"p"), QX_S_OK);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::u16string got;
    int rc = 0;
    if (setStr(QX_HKEY_CONFIG_64, u"Fork", u"child", u"c") != QX_S_OK) rc |= 1;
    if (getStr(QX_HKEY_CONFIG_64, u"Fork", u"parent", &got) != QX_S_OK || got != u"p") rc |= 2;
    // The exit code tells the failures apart: 1 for the write, 2 for the read, 3 for both. _exit
    // skips the exit handlers and the fixture's teardown, which belong to the parent.
    _exit(rc);
  }
  EXPECT_EQ(waitExit(pid), 0);
  std::u16string got;
  ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"Fork", u"child", &got), QX_S_OK);
  EXPECT_EQ(got, u"c");
  EXPECT_EQ(setStr(QX_HKEY_CONFIG_64, u"Fork", u"again", u"a"), QX_S_OK);
}

TEST_F(RegistryStore, ThreadsOfOneProcessShareTheStore) {
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::u16string key = u"Threads\\T" + widen(std::to_string(t));
      for (int i = 0; i < 100; ++i) {
        std::u16string name = widen(std::to_string(i)), got;
        if (setStr(QX_HKEY_USER, key, name, name) != QX_S_OK) ++failures[t];
        if (getStr(QX_HKEY_USER, key, name, &got) != QX_S_OK || got != name) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(subKeys(QX_HKEY_USER, u"Threads").size(), 4u);
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(valueNames(QX_HKEY_USER, u"Threads\\T" + widen(std::to_string(t))).size(), 100u);
}

TEST_F(RegistryStore, StoreFilesAreReadableByTheOwnerOnly) {
  std::string dir = m_dir + "/sub/reg";
  setenv("QX_REGISTRY_DIR", dir.c_str(), 1);
  // With no umask, the modes checked below come from the store itself; a strict umask could hide
  // modes that are too wide. It is restored before the assertions, which may return early.
  mode_t old = umask(0);
  QXRESULT r1 = setStr(QX_HKEY_CONFIG_64, u"K", u"secret", u"s");
  QXRESULT r2 = setStr(QX_HKEY_USER, u"K", u"secret", u"s");
  umask(old);
  ASSERT_EQ(r1, QX_S_OK);
  ASSERT_EQ(r2, QX_S_OK);
  EXPECT_EQ(modeOf(m_dir + "/sub"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* f : {"machine.qxreg", "user.qxreg"}) {
    EXPECT_EQ(modeOf(dir + "/" + f), 0600u) << f;
    for (const char* suffix : {"-wal", "-shm"}) {
      mode_t m = modeOf(dir + "/" + f + suffix);
      // The -wal and -shm files may be absent, so a failed stat is not an error.
      if (m != mode_t(-1)) {
        EXPECT_EQ(m, 0600u) << f << suffix;
      }
    }
  }
}

TEST_F(RegistryStore, UserStoreDefaultsToTheConfigHome) {
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv; oldXdg is later only tested for
  // null.
  std::string saved = oldXdg ? oldXdg : "";
  std::string xdg = m_dir + "/xdg";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  unsetenv("QX_REGISTRY_DIR");
  QXRESULT r = setStr(QX_HKEY_USER, u"K", u"v", u"x");
  std::u16string got;
  QXRESULT g = getStr(QX_HKEY_USER, u"K", u"v", &got);
  // Restored before the first ASSERT, whose early return would leave the changed variable to later
  // tests.
  if (oldXdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(r, QX_S_OK);
  EXPECT_EQ(g, QX_S_OK);
  EXPECT_EQ(modeOf(xdg + "/quillet"), 0700u);
  EXPECT_EQ(modeOf(xdg + "/quillet/user.qxreg"), 0600u);
}

TEST_F(RegistryStore, AnotherDirectoryIsAnotherStore) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Here", u"v", u"a"), QX_S_OK);
  QXRegEnumHandle h;
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"Here", &h), QX_S_OK);

  std::string other = m_dir + "/other";
  setenv("QX_REGISTRY_DIR", other.c_str(), 1);
  std::u16string got;
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"Here", u"v", &got), QX_E_FILE_NOT_FOUND);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Here", u"w", u"b"), QX_S_OK);
  // An enumeration stays with the store it was opened on.
  char16_t name[8];
  // In: the buffer's capacity. Out: the name's length, here 1.
  QXDWORD len = 8;
  ASSERT_EQ(QXRegistryEnumNextValue(h, name, &len, nullptr, nullptr, nullptr), QX_S_OK);
  EXPECT_EQ(std::u16string(name, len), u"v");
  QXRegistryCloseEnum(h);

  // Back in the first store, v is still there and w is not, so the second write went only to the
  // other directory.
  setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"Here", u"v", &got), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"Here", u"w", &got), QX_E_FILE_NOT_FOUND);
}

}  // namespace
