/*
 * Exercises the file calls on real files in a temporary folder and checks the results through
 * independent routes such as stat, lseek, readlink and fstreams. That works because a file handle
 * here is the descriptor number itself, so tests cast it for system calls and pass pipe ends in as
 * handles. Much of the checking is table driven, and in the seek table the rows depend on their
 * order. Some tests change process-wide state, namely TMPDIR, the file size limit or a signal's
 * handling, and set it again before they end.
 */
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <qxtest_blocked.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Gives a test its own empty folder, so fixed names such as "src" cannot collide between tests or
// runs.
class FileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qxfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  static void put(const std::string& p, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed by the end of this statement and the
    // content is there for the next call.
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path m_dir;
};

TEST_F(FileApi, DispositionTable) {
  const uint32_t C = QX_OPEN_CREATE, T = QX_OPEN_TRUNCATE, X = QX_OPEN_EXCLUSIVE;
  // Two rows are easy to miss. QX_OPEN_EXCLUSIVE without QX_OPEN_CREATE fails and leaves the file
  // as it was, and CREATE with EXCLUSIVE answers QX_S_OK for a new file, where CREATE alone
  // answers QX_S_CREATED. Size 3 afterwards means the "abc" put there first is untouched.
  struct Case {
    uint32_t bits;
    bool existed;
    QXRESULT result;
    bool existsAfter;
    uintmax_t sizeAfter;
  } cases[] = {
      {0, false, QX_E_FILE_NOT_FOUND, false, 0},
      {0, true, QX_S_OK, true, 3},
      {C, false, QX_S_CREATED, true, 0},
      {C, true, QX_S_OK, true, 3},
      {T, false, QX_E_FILE_NOT_FOUND, false, 0},
      {T, true, QX_S_OK, true, 0},
      {C | T, false, QX_S_CREATED, true, 0},
      {C | T, true, QX_S_OK, true, 0},
      {C | X, false, QX_S_OK, true, 0},
      {C | X, true, QX_E_FAIL, true, 3},
      {C | X | T, false, QX_S_OK, true, 0},
      {C | X | T, true, QX_E_FAIL, true, 3},
      {X, false, QX_E_FAIL, false, 0},
      {X, true, QX_E_FAIL, true, 3},
      {X | T, true, QX_E_FAIL, true, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name per row, so no row sees a file left by an earlier one.
    const std::string p = path("d" + std::to_string(n++));
    if (c.existed) put(p, "abc");
    QXFileHandle h = 0;
    QXRESULT hr = QXFileOpen(wide(p).c_str(), c.bits | QX_OPEN_READ | QX_OPEN_WRITE, 0644, &h);
    EXPECT_EQ(hr, c.result) << std::hex << c.bits << " existed=" << c.existed;
    // The handle is invalid exactly when the result is a failure; starting h at 0 makes sure the
    // call wrote it.
    EXPECT_EQ(QX_FAILED(hr), h == QX_INVALID_HANDLE);
    if (QX_SUCCEEDED(hr)) {
      EXPECT_EQ(QXFileClose(h), QX_S_OK);
    }
    EXPECT_EQ(fs::exists(p), c.existsAfter) << std::hex << c.bits;
    if (c.existsAfter) {
      EXPECT_EQ(fs::file_size(p), c.sizeAfter) << std::hex << c.bits;
    }
  }
}

TEST_F(FileApi, WriteBitsOfTheModeDecideReadOnly) {
  // A write bit for any class makes the file writable: 0002 and 0020 count although the owner bit
  // is missing, while 0555 has none and gives a read-only file.
  struct Case {
    uint32_t mode;
    bool writable;
  } cases[] = {{0444, false}, {0, false}, {0555, false}, {0644, true}, {0200, true}, {0002, true}, {0020, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string p = path("m" + std::to_string(n++));
    QXFileHandle h = 0;
    ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_WRITE | QX_OPEN_CREATE, c.mode, &h), QX_S_CREATED);
    // The new file's handle writes, even to a read-only file.
    uint32_t done = 0;
    EXPECT_EQ(QXFileWrite(h, "xy", 2, &done), QX_S_OK);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(QXFileClose(h), QX_S_OK);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // 0222 picks the write bits of owner, group and others, so the exact mode on disk, which the
    // umask may reduce, does not matter.
    EXPECT_EQ((st.st_mode & 0222) != 0, c.writable) << std::oct << c.mode;
    // Deleting a read-only file is refused, as for the read-only attribute.
    EXPECT_EQ(QXFileDelete(wide(p).c_str()), c.writable ? QX_S_OK : QX_E_ACCESSDENIED);
  }
  EXPECT_EQ(QXFileDelete(wide(path("missing")).c_str()), QX_E_FILE_NOT_FOUND);
}

TEST_F(FileApi, TemporaryFilesAreGoneAfterClose) {
  // Points the temporary folder into the fixture's own, so the emptiness check at the end would
  // catch a file left behind.
  setenv("TMPDIR", m_dir.c_str(), 1);
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
    QXFileHandle h = 0;
    ASSERT_TRUE(QX_SUCCEEDED(QXFileOpen(name, QX_OPEN_READ | QX_OPEN_WRITE | QX_OPEN_TEMPORARY, 0, &h)));
    char link[512] = {};
    // The proc link of the descriptor tells the name chosen for an unnamed file. readlink adds no
    // terminator, hence the zeroed buffer and the byte held back.
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(h)).c_str(), link, sizeof link - 1), 0);
    const std::string made = link;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(made.rfind(m_dir.string() + "/tmp", 0), 0u) << made;
    uint32_t n = 0;
    ASSERT_EQ(QXFileWrite(h, "temp", 4, &n), QX_S_OK);
    uint32_t pos = 0;
    // The write left the position at 4; without going back the read would find nothing.
    ASSERT_EQ(QXFileSeek(h, 0, QX_SEEK_SET, &pos), QX_S_OK);
    char buf[8] = {};
    EXPECT_EQ(QXFileRead(h, buf, sizeof buf, &n), QX_S_OK);
    EXPECT_EQ(std::string(buf, n), "temp");
    EXPECT_EQ(QXFileClose(h), QX_S_OK);
  }
  const std::string named = path("named.tmp");
  QXFileHandle h = 0;
  // QX_OPEN_TEMPORARY creates a missing file by itself, without QX_OPEN_CREATE.
  ASSERT_EQ(QXFileOpen(wide(named).c_str(), QX_OPEN_WRITE | QX_OPEN_TEMPORARY, 0, &h), QX_S_CREATED);
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
  unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(FileApi, ReadAtTheEndGivesEndOfFile) {
  const std::string p = path("eof");
  put(p, "hello");
  QXFileHandle h = 0;
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_READ, 0, &h), QX_S_OK);
  char buf[16];
  uint32_t n = 99;
  EXPECT_EQ(QXFileRead(h, buf, 3, &n), QX_S_OK);
  EXPECT_EQ(n, 3u);
  // A short read is still a success: of five bytes three are gone, so a request for 16 gives 2.
  // Only the next read, which gets nothing, reports the end.
  EXPECT_EQ(QXFileRead(h, buf, sizeof buf, &n), QX_S_OK);
  EXPECT_EQ(n, 2u);
  n = 99;
  EXPECT_EQ(QXFileRead(h, buf, sizeof buf, &n), QX_RC(0x80070026u));
  EXPECT_EQ(n, 0u);
  // A read-only handle does not write.
  EXPECT_TRUE(QX_FAILED(QXFileWrite(h, "x", 1, &n)));
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
  // A second close of the same value must be refused. Nothing opens a file in between, so the
  // descriptor number has not been given out again.
  EXPECT_EQ(QXFileClose(h), QX_E_HANDLE);
  EXPECT_EQ(QXFileClose(QX_INVALID_HANDLE), QX_E_HANDLE);
}

TEST_F(FileApi, SeekReportsPositionsOrFailsWithoutMoving) {
  const std::string p = path("seek");
  put(p, "0123456789");
  QXFileHandle h = 0;
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_READ | QX_OPEN_WRITE, 0, &h), QX_S_OK);
  // The rows share one handle and start where the previous one ended. In the ten-byte file: 4,
  // then 4 + 2 = 6, then 10 - 1 = 9. The three failures, to -1, to 9 - 10, and with the unknown
  // method 7, stay at 9. Seeking past the end is allowed, 10 + 20 = 30. Twice INT32_MAX gives
  // 0xFFFFFFFE, one more gives 0xFFFFFFFF, and the next step would need a 33rd bit. Reordering
  // rows changes the expected positions.
  struct Case {
    int32_t distance;
    uint32_t method;
    bool ok;
    uint32_t position;  // where the file is afterwards
  } cases[] = {
      {4, QX_SEEK_SET, true, 4},         {2, QX_SEEK_CUR, true, 6},
      {-1, QX_SEEK_END, true, 9},        {-1, QX_SEEK_SET, false, 9},
      {-10, QX_SEEK_CUR, false, 9},      {3, 7, false, 9},
      {20, QX_SEEK_END, true, 30},       {INT32_MAX, QX_SEEK_SET, true, 0x7FFFFFFFu},
      {INT32_MAX, QX_SEEK_CUR, true, 0xFFFFFFFEu}, {1, QX_SEEK_CUR, true, 0xFFFFFFFFu},
      {1, QX_SEEK_CUR, false, 0xFFFFFFFFu},       {0, QX_SEEK_SET, true, 0},
  };
  for (const Case& c : cases) {
    uint32_t pos = 123;
    QXRESULT hr = QXFileSeek(h, c.distance, c.method, &pos);
    EXPECT_EQ(QX_SUCCEEDED(hr), c.ok) << c.distance << "/" << c.method;
    // 0xFFFFFFFF is reported for a failure but is also a valid position, reached by one row, so a
    // caller has to look at the result and not at pos.
    EXPECT_EQ(pos, c.ok ? c.position : 0xFFFFFFFFu);
    // Asks the system for the real position, which shows that a refused seek did not move the
    // file.
    EXPECT_EQ(static_cast<uint64_t>(lseek(static_cast<int>(h), 0, SEEK_CUR)), c.position);
  }
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
}

TEST_F(FileApi, SeekPastFourGigabytesIsRefused) {
  const std::string p = path("sparse");
  QXFileHandle h = 0;
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_READ | QX_OPEN_WRITE | QX_OPEN_CREATE, 0644, &h), QX_S_CREATED);
  const uint64_t big = (5ull << 30) + 7;
  // Extends the length without writing data, so on a file system with sparse files the 5 GB take
  // almost no space.
  ASSERT_EQ(ftruncate(static_cast<int>(h), static_cast<off_t>(big)), 0);
  uint64_t size = 0;
  EXPECT_EQ(QXFileGetSize(h, &size), QX_S_OK);
  EXPECT_EQ(size, big);
  uint32_t pos = 0;
  // A starting point other than 0, so that the check after the refused seek can tell "not moved"
  // from "reset".
  ASSERT_EQ(QXFileSeek(h, 100, QX_SEEK_SET, &pos), QX_S_OK);
  // Its low 32 bits would be 1 GB + 7: a wrong answer, not a position.
  EXPECT_EQ(QXFileSeek(h, 0, QX_SEEK_END, &pos), QX_E_FAIL);
  EXPECT_EQ(pos, 0xFFFFFFFFu);
  EXPECT_EQ(lseek(static_cast<int>(h), 0, SEEK_CUR), 100);
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
}

TEST_F(FileApi, AppendWritesAtTheEnd) {
  const std::string p = path("append");
  put(p, "abc");
  QXFileHandle h = 0;
  // The file exists, so QX_OPEN_CREATE answers QX_S_OK. Without QX_OPEN_APPEND the write would
  // start at 0 and leave "dec".
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_WRITE | QX_OPEN_APPEND | QX_OPEN_CREATE, 0644, &h), QX_S_OK);
  uint32_t n = 0;
  ASSERT_EQ(QXFileWrite(h, "de", 2, &n), QX_S_OK);
  EXPECT_EQ(QXFileFlush(h), QX_S_OK);
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
  EXPECT_EQ(get(p), "abcde");
}

// The conflicts must arise between two handles of one process. Classic POSIX record locks belong
// to the process and would let b lock what a holds.
TEST_F(FileApi, RangeLocksConflictBetweenHandlesOfOneProcess) {
  const std::string p = path("locks");
  put(p, std::string(100, 'x'));
  QXFileHandle a = 0, b = 0;
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_READ | QX_OPEN_WRITE, 0, &a), QX_S_OK);
  ASSERT_EQ(QXFileOpen(wide(p).c_str(), QX_OPEN_READ | QX_OPEN_WRITE, 0, &b), QX_S_OK);
  // The arguments are start and length, so this covers bytes 10 to 19. b then fails on byte 15 and
  // on 19 to 23, which share just byte 19, but gets 20 to 24.
  EXPECT_EQ(QXFileLock(a, 10, 10, 0), QX_S_OK);
  EXPECT_EQ(QXFileLock(b, 15, 1, 0), QX_E_FAIL);
  EXPECT_EQ(QXFileLock(b, 19, 5, QX_LOCK_SHARED), QX_E_FAIL);
  EXPECT_EQ(QXFileLock(b, 20, 5, 0), QX_S_OK);  // adjacent, not overlapping
  EXPECT_EQ(QXFileUnlock(a, 10, 10), QX_S_OK);
  EXPECT_EQ(QXFileLock(a, 30, 10, QX_LOCK_SHARED), QX_S_OK);
  EXPECT_EQ(QXFileLock(b, 30, 10, QX_LOCK_SHARED), QX_S_OK);
  // Shared locks of both handles coexist on 30 to 39, but an exclusive one on byte 35 meets a's
  // shared lock.
  EXPECT_EQ(QXFileLock(b, 35, 1, 0), QX_E_FAIL);
  // A waiting lock is granted once the other handle lets go.
  std::atomic<QXRESULT> waited{QX_E_UNEXPECTED};
  // Covers bytes 0 to 4, which b's request for 0 to 11 overlaps; nothing else held by a stands in
  // its way.
  EXPECT_EQ(QXFileLock(a, 0, 5, 0), QX_S_OK);
  qxtest::BlockedWatch watch;
  std::thread t([&] {
    watch.entering();
    waited = QXFileLock(b, 0, 12, QX_LOCK_WAIT);
  });
  EXPECT_TRUE(watch.waitBlocked());
  // The initial value must still be there: it is replaced only when the waiting call returns.
  // Checking before the unlock is what proves that the call waited.
  EXPECT_EQ(waited.load(), QX_E_UNEXPECTED);  // still waiting
  EXPECT_EQ(QXFileUnlock(a, 0, 5), QX_S_OK);
  // Joining first makes sure the thread has stored its result, and that b is no longer in use when
  // it is closed.
  t.join();
  EXPECT_EQ(waited.load(), QX_S_OK);
  // Closing a handle releases its locks only.
  EXPECT_EQ(QXFileClose(b), QX_S_OK);
  // Spans b's former locks on 0 to 11 and 20 to 24, so it would be refused if one had outlived the
  // close.
  EXPECT_EQ(QXFileLock(a, 0, 30, 0), QX_S_OK);
  EXPECT_EQ(QXFileClose(a), QX_S_OK);
}

TEST_F(FileApi, CopyReturnsTheTargetsOpenResult) {
  std::string data;
  // i * 7 alone repeats every 256 bytes; i / 256 shifts each such block by one more, so no two of
  // them are equal in 40000 bytes and a lost or swapped block shows.
  for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));
  const std::string src = path("src"), empty = path("empty"), dst = path("dst");
  put(src, data);
  put(empty, "");
  const uint32_t C = QX_OPEN_CREATE, T = QX_OPEN_TRUNCATE;
  EXPECT_EQ(QXFileCopy(wide(src).c_str(), wide(dst).c_str(), C | T, 0644, nullptr), QX_S_CREATED);
  EXPECT_EQ(get(dst), data);
  // The same copy again: the target now exists, so the result changes from QX_S_CREATED to QX_S_OK
  // while the content stays the same.
  EXPECT_EQ(QXFileCopy(wide(src).c_str(), wide(dst).c_str(), C | T, 0644, nullptr), QX_S_OK);
  EXPECT_EQ(get(dst), data);
  EXPECT_EQ(QXFileCopy(wide(empty).c_str(), wide(path("e2")).c_str(), C, 0644, nullptr), QX_S_CREATED);
  EXPECT_EQ(fs::file_size(path("e2")), 0u);
  // With a handle out the target stays open after the copied bytes.
  QXFileHandle out = 0;
  EXPECT_EQ(QXFileCopy(wide(src).c_str(), wide(path("kept")).c_str(), C, 0644, &out), QX_S_CREATED);
  ASSERT_NE(out, QX_INVALID_HANDLE);
  uint32_t pos = 0;
  // Moving by 0 from the current position only asks where the file stands: right behind the last
  // copied byte.
  EXPECT_EQ(QXFileSeek(out, 0, QX_SEEK_CUR, &pos), QX_S_OK);
  EXPECT_EQ(pos, data.size());
  EXPECT_EQ(QXFileClose(out), QX_S_OK);
  // Failures leave -1.
  out = 0;
  EXPECT_EQ(QXFileCopy(wide(path("nosuch")).c_str(), wide(path("x")).c_str(), C, 0644, &out), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(out, QX_INVALID_HANDLE);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(path("x")));
  EXPECT_EQ(QXFileCopy(wide(src).c_str(), wide(dst).c_str(), C | QX_OPEN_EXCLUSIVE, 0644, &out), QX_E_FAIL);
  EXPECT_EQ(out, QX_INVALID_HANDLE);
}

// A copy whose write fails answers the write's error and leaves no part of
// itself in the target: a target it created is gone, an existing one is cut
// back to the size it had when opened. The file size limit makes the write
// fail part way, also for root.
TEST_F(FileApi, CopyThatCannotWriteAnswersTheWriteAndLeavesNoPart) {
  const std::string src = path("src");
  put(src, std::string(100000, 'd'));
  put(path("append"), "kept text\n");
  put(path("truncate"), "cut text\n");
  const uint32_t C = QX_OPEN_CREATE, T = QX_OPEN_TRUNCATE, A = QX_OPEN_APPEND;
  // result and handle are filled in while the size limit is in force and checked after it is
  // lifted, so that test output going to a file is not hit by the limit too. "append" must keep
  // its ten bytes, whereas "truncate" was already emptied by its open, so the size to go back to
  // is 0.
  struct Case {
    const char* target;
    uint32_t flags;
    bool existsAfter;
    const char* contentAfter;
    QXRESULT result = QX_S_OK;
    QXFileHandle handle = 0;
  } cases[] = {
      {"new", C, false, ""},
      {"append", C | A, true, "kept text\n"},
      {"truncate", C | T, true, ""},
  };
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges. 20000 lies well below the 100000 bytes to copy.
  small.rlim_cur = 20000;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead.
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (Case& c : cases) c.result = QXFileCopy(wide(src).c_str(), wide(path(c.target)).c_str(), c.flags, 0644, &c.handle);
  // The limit goes back before the signal's handling, so no write can meet the low limit with the
  // default action in place.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  for (const Case& c : cases) {
    EXPECT_TRUE(QX_FAILED(c.result)) << c.target;
    EXPECT_EQ(c.handle, QX_INVALID_HANDLE) << c.target;
    EXPECT_EQ(fs::exists(path(c.target)), c.existsAfter) << c.target;
    if (c.existsAfter) {
      EXPECT_EQ(get(path(c.target)), c.contentAfter) << c.target;
    }
  }
  // A full device: the write's own error, disk full, not a bare failure.
  if (access("/dev/full", W_OK) == 0) {
    // Linux fails every write to this device with "no space". Flags 0 open it as it is, neither
    // creating nor truncating. The expected result is more precise than the plain QX_E_FAIL that
    // QXResultFromErrno gives for ENOSPC.
    EXPECT_EQ(QXFileCopy(wide(src).c_str(), u"/dev/full", 0, 0, nullptr), QXResultFromNative(QX_ERROR_DISK_FULL));
  }
}

TEST_F(FileApi, PathsAreUtf8AndFoldersAreNoFiles) {
  QXFileHandle h = 0;
  // Covers two encodings: the accented letter takes two bytes in UTF-8, and U+1F600 is a surrogate
  // pair in UTF-16 that must become one four-byte sequence.
  const std::u16string name = wide(m_dir.string()) + u"/caf\u00e9\U0001F600";
  ASSERT_EQ(QXFileOpen(name.c_str(), QX_OPEN_WRITE | QX_OPEN_CREATE, 0644, &h), QX_S_CREATED);
  // The descriptor must be close-on-exec, or programs started by the process would inherit it.
  EXPECT_NE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(QXFileClose(h), QX_S_OK);
  EXPECT_TRUE(fs::exists(m_dir / "caf\xC3\xA9\xF0\x9F\x98\x80"));
  // Linux itself lets a folder be opened for reading, so this refusal has to be made by the call.
  EXPECT_EQ(QXFileOpen(wide(m_dir.string()).c_str(), QX_OPEN_READ, 0, &h), QX_E_ACCESSDENIED);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  EXPECT_EQ(QXFileOpen(wide(path("no/such/dir")).c_str(), QX_OPEN_WRITE | QX_OPEN_CREATE, 0644, &h),
            QX_E_FILE_NOT_FOUND);
}

TEST_F(FileApi, TempDirFollowsTmpdirAndReportsItsLength) {
  struct Case {
    const char* tmpdir;  // null: unset
    std::string expected;
  };
  // An empty variable counts as unset. Trailing separators are cut, but "/" alone is kept, since
  // cutting it would leave nothing. Other bytes pass unchanged.
  const Case cases[] = {
      {nullptr, "/tmp"}, {"", "/tmp"}, {"/", "/"}, {"/var/tmp//", "/var/tmp"}, {"/x/\xc3\xa9", "/x/\xc3\xa9"}};
  const char* saved = std::getenv("TMPDIR");
  // A copy, because setenv and unsetenv in the loop may invalidate the pointer that getenv
  // returned.
  const std::string savedValue = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    // The length counts bytes without the 0: "/var/tmp" is 8, so 9 bytes suffice and 8 are too
    // few; "/x/\xc3\xa9" is 5.
    const uint32_t n = static_cast<uint32_t>(c.expected.size());
    char buf[64];
    uint32_t length = 0;
    ASSERT_EQ(QXFileGetTempDirA(buf, sizeof buf, &length), QX_S_OK);
    EXPECT_EQ(std::string(buf), c.expected);
    EXPECT_EQ(length, n);
    // Exactly room for the 0, and one short of it.
    ASSERT_EQ(QXFileGetTempDirA(buf, n + 1, nullptr), QX_S_OK);
    std::memset(buf, 'z', sizeof buf);
    length = 0;
    EXPECT_EQ(QXFileGetTempDirA(buf, n, &length), QX_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, n);
    // A buffer that is too small is left untouched, not filled with a cut path, and the needed
    // length is still reported.
    EXPECT_EQ(buf[0], 'z');
    // Null with size 0 is a valid way to ask for the length; a caller then adds one for the 0.
    EXPECT_EQ(QXFileGetTempDirA(nullptr, 0, &length), QX_E_BUFFER_TOO_SMALL);
  }
  if (saved)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(FileApi, PipeWithoutReaderFailsInsteadOfRaisingSigpipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Closing the only read end makes the next write fail with EPIPE, which normally comes with
  // SIGPIPE.
  ASSERT_EQ(close(fds[0]), 0);
  uint32_t n = 99;
  // Without care this write ends the test process with SIGPIPE.
  EXPECT_EQ(QXFileWrite(fds[1], "lost", 4, &n), QX_E_FAIL);
  EXPECT_EQ(n, 0u);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  // A signal merely blocked during the write would still be pending here and would strike once
  // unblocked, so it must have been consumed or never raised.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(QXFileClose(fds[1]), QX_S_OK);
  // The other way round: a pipe whose writer is gone reads as end of file.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(close(fds[1]), 0);
  char c;
  EXPECT_EQ(QXFileRead(fds[0], &c, 1, &n), QX_E_END_OF_FILE);
  EXPECT_EQ(QXFileClose(fds[0]), QX_S_OK);
}

}  // namespace
