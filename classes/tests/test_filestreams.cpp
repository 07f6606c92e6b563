// File input and output streams: the open modes, KEEPCLOSED, the writer
// lock across threads and processes.
#include <gtest/gtest.h>

#include "qxtest_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qx/io/FileStreams.h>

#include "qxtest_text.h"

using qx::Reference;
using namespace qx::io;

namespace {

// Makes one UTF-16 unit of each byte, which is right for the ASCII paths used here but does not
// decode UTF-8. The loop variable is unsigned so that a byte such as 0xE9 becomes 0x00E9 and not
// 0xFFE9.
qx::String wide(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);
  return qx::String(w.c_str());
}

// Gives each test a fresh directory, so short file names such as "log" cannot meet those of
// another test or run.
class IoFileStreams : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/qxbs_files_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_dir = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  // Reads through a handle of its own and so sees only what has reached the file, not what a
  // stream might still hold back. A missing file gives "", the same as an empty one.
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void put(const std::string& p, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, so the content is in the file
    // when put returns.
    std::ofstream(p, std::ios::binary) << content;
  }

  std::string m_dir;
};

std::string helperPath() {
  // Without QX_TEST_BIN_DIR the helper is looked for in the current directory, so the tests that
  // spawn it then depend on where they are started.
  return (qxtest::hasEnv("QX_TEST_BIN_DIR") ? qxtest::env("QX_TEST_BIN_DIR") : std::string(".")) + "/qxtest_io_helper";
}

using qxtest::exitCodeOf;
using qxtest::spawnProgram;

}  // namespace

TEST_F(IoFileStreams, OpenModes) {
  struct Case {
    const char* name;
    uint32_t mode;
    bool exists;
    const char* expected;
  };
  // "xy" is written over or after "ABCDEF". Mode 0 neither truncates nor moves to the end, so the
  // first two bytes are replaced and "CDEF" stays; it also creates a file that is missing.
  const Case cases[] = {
      {"trunc", FileOutputStream::TRUNC, true, "xy"},
      {"zero", 0u, true, "xyCDEF"},
      {"zero-missing", 0u, false, "xy"},
      {"atend", FileOutputStream::ATEND, true, "ABCDEFxy"},
      {"append", FileOutputStream::APPEND, true, "ABCDEFxy"},
      // Every write reopens the file, after its contents.
      {"keepclosed", FileOutputStream::KEEPCLOSED, true, "ABCDEFxy"},
      {"keepclosed-trunc", FileOutputStream::KEEPCLOSED | FileOutputStream::TRUNC, true, "xy"},
      {"lock-atend", FileOutputStream::LOCK | FileOutputStream::ATEND, true, "ABCDEFxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    if (c.exists) put(p, "ABCDEF");
    {
      // The inner block drops the last reference, so the stream is gone before the contents are
      // compared.
      Reference<FileOutputStream> out(new FileOutputStream(wide(p), c.mode));
      EXPECT_EQ(out->getMode(), c.mode);
      out->write("xy", 2);
      out->flush();
    }
    EXPECT_EQ(slurp(p), c.expected);
  }
}

TEST_F(IoFileStreams, BoolConstructorsAndFilePath) {
  const std::string p = path("bool");
  put(p, "old");
  {
    // The flag chooses between two modes: true continues at the end (ATEND), false empties the
    // file (TRUNC), as the second block shows.
    Reference<FileOutputStream> out(new FileOutputStream(qx::util::FilePath(wide(p)), true));
    EXPECT_EQ(out->getMode(), FileOutputStream::ATEND);
    out->write("+", 1);
  }
  EXPECT_EQ(slurp(p), "old+");
  {
    Reference<FileOutputStream> out(new FileOutputStream(wide(p), false));
    EXPECT_EQ(out->getMode(), FileOutputStream::TRUNC);
    out->write("new", 3);
  }
  EXPECT_EQ(slurp(p), "new");
  EXPECT_THROW(FileOutputStream(qx::String(), 0u), qx::InvalidPathException);
  // The colon follows two characters and so ends no drive. The path rules refuse the name, hence
  // InvalidPathException and not an error from opening the file.
  EXPECT_THROW(FileOutputStream(qx::String(u"ab:c"), 0u), qx::InvalidPathException);
}

// Inside the path classes the separator is the backslash; the streams open
// the file under its Linux name.
TEST_F(IoFileStreams, FilePathWithBackslashesOpensTheLinuxFile) {
  // Normalised, "sub/./../sub//data.txt" comes down to "sub/data.txt", the name read back below.
  // Linux allows a backslash in a file name, so a name passed on unconverted could quietly make a
  // different file.
  std::string named = path("sub") + "/./../sub//data.txt";
  for (char& c : named)
    if (c == '/') c = '\\';
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  const qx::util::FilePath file(wide(named));
  {
    Reference<FileOutputStream> out(new FileOutputStream(file, FileOutputStream::TRUNC | FileOutputStream::LOCK));
    out->write("via backslashes", 15);
  }
  EXPECT_EQ(slurp(path("sub/data.txt")), "via backslashes");
  Reference<FileInputStream> in(new FileInputStream(file));
  signed char buf[32];
  EXPECT_EQ(in->read(buf, 32), 15);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 15), "via backslashes");
  // No file of that name with backslashes was made beside it.
  EXPECT_NE(access(named.c_str(), F_OK), 0);
}

// Reopened for every write, the file continues after what is there: each
// write at offset 0 would leave only the last one.
TEST_F(IoFileStreams, KeepClosedReopensAtTheEnd) {
  const std::string p = path("keep");
  Reference<FileOutputStream> out(new FileOutputStream(wide(p), FileOutputStream::KEEPCLOSED | FileOutputStream::TRUNC));
  EXPECT_EQ(out->is_open(), 0);
  // The constructor has already created the file although the stream reports itself closed.
  EXPECT_EQ(access(p.c_str(), F_OK), 0);
  EXPECT_EQ(out->getHandle(), QX_INVALID_HANDLE);
  out->write("one,", 4);
  EXPECT_EQ(out->is_open(), 0);
  EXPECT_EQ(slurp(p), "one,");
  // TRUNC must act once, at construction. Applied again at each reopening it would wipe out
  // "one,".
  out->write("two,", 4);
  out->write("three", 5);
  EXPECT_EQ(slurp(p), "one,two,three");
  // 4 + 4 + 5 bytes, asked for while the file is closed; the next check shows that the question
  // does not leave it open.
  EXPECT_EQ(out->getSize(), 13);
  EXPECT_EQ(out->is_open(), 0);
}

TEST_F(IoFileStreams, CloseAndReopenContinueAfterTheContents) {
  const std::string p = path("reopen");
  Reference<FileOutputStream> out(new FileOutputStream(wide(p), FileOutputStream::TRUNC));
  EXPECT_EQ(out->is_open(), 1);
  out->write("abc", 3);
  out->close();
  EXPECT_EQ(out->is_open(), 0);
  // Closing a second time must do no harm.
  out->close();
  // The stream was made with TRUNC, but opening it again keeps "abc" and goes on behind it.
  out->open();
  out->write("def", 3);
  out->close();
  EXPECT_EQ(slurp(p), "abcdef");
}

TEST_F(IoFileStreams, StreamsMadeFromHandles) {
  const std::string p = path("handle");
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    Reference<FileOutputStream> out(new FileOutputStream(static_cast<QXFileHandle>(fd), false));
    // A stream made from a handle has no path that it could open again.
    EXPECT_THROW(out->open(), qx::InvalidPathException);
    out->write("hi", 2);
    out->close();
    EXPECT_EQ(out->is_open(), 1);  // not owned: left open
  }
  // The stream wrote through this same descriptor, so the file offset is shared and "!" lands
  // behind "hi".
  EXPECT_EQ(::write(fd, "!", 1), 1);  // still ours
  ::close(fd);
  EXPECT_EQ(slurp(p), "hi!");

  int rfd = ::open(p.c_str(), O_RDONLY);
  {
    Reference<FileInputStream> in(new FileInputStream(static_cast<QXFileHandle>(rfd), true));
    EXPECT_EQ(in->read(), 'h');
  }
  // fcntl fails on a descriptor that is no longer open, which makes it a test for the close.
  EXPECT_EQ(fcntl(rfd, F_GETFD), -1);  // owned: closed with the stream
}

TEST_F(IoFileStreams, InputReadsToTheEnd) {
  const std::string p = path("in");
  put(p, "hello");
  Reference<FileInputStream> in(new FileInputStream(wide(p)));
  signed char buf[16];
  EXPECT_EQ(in->read(buf, 16), 5);
  EXPECT_EQ(in->read(buf, 16), -1);
  // At the end of the file even a request for zero bytes gives -1 and not 0.
  EXPECT_EQ(in->read(buf, 0), -1);
  in->close();
  EXPECT_EQ(in->getHandle(), QX_INVALID_HANDLE);
  try {
    FileInputStream missing(wide(path("missing")));
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_FILE_NOT_FOUND);
  }
}

// Two spellings of one file share one lock: a thread holding it through
// wait() keeps the other stream's write out until signal().
TEST_F(IoFileStreams, LockIsSharedByTwoSpellingsOfOnePath) {
  const std::string p = path("shared");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  const std::string other = m_dir + "/sub/../shared";
  Reference<FileOutputStream> a(new FileOutputStream(wide(p), FileOutputStream::LOCK | FileOutputStream::TRUNC));
  // Opened without LOCK: APPEND alone has to make the write below respect the lock. The
  // constructor runs before the lock is taken.
  Reference<FileOutputStream> b(new FileOutputStream(wide(other), FileOutputStream::APPEND));
  a->wait();
  a->write("[a1", 3);
  // The lock counts its holder's calls, so two wait() need two signal(). After the first signal()
  // the lock is still held, and "]" is written before "B" can get in.
  a->wait();  // the holder may take it again
  std::atomic<bool> written{false};
  std::thread t([&] {
    b->write("B", 1);
    written = true;
  });
  a->write("a2", 2);
  a->signal();
  a->write("]", 1);
  EXPECT_FALSE(written.load());
  a->signal();
  t.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(slurp(p), "[a1a2]B");
}

TEST_F(IoFileStreams, TwoProcessesAppendWholeRecords) {
  const std::string p = path("log");
  pid_t x = spawnProgram({helperPath(), "append", p, "X", "1000"});
  pid_t y = spawnProgram({helperPath(), "append", p, "Y", "1000"});
  ASSERT_GT(x, 0);
  ASSERT_GT(y, 0);
  EXPECT_EQ(exitCodeOf(x), 0);
  EXPECT_EQ(exitCodeOf(y), 0);
  const std::string all = slurp(p);
  // Two writers with 1000 records of 100 bytes each. A record overwritten by the other process
  // would make the file shorter.
  ASSERT_EQ(all.size(), 200000u);
  std::map<char, int> next;
  // The two processes may alternate in any order, but each one's own numbers must rise without a
  // gap. So there is one counter per tag, starting at 0.
  for (size_t off = 0; off < all.size(); off += 100) {
    const std::string r = all.substr(off, 100);
    const char tag = r[0];
    ASSERT_TRUE(tag == 'X' || tag == 'Y') << off;
    char head[16];
    std::snprintf(head, sizeof head, "%c%06d", tag, next[tag]++);
    std::string expected(head);
    // A record is the tag, six digits, the tag repeated up to 99 characters and a newline. Bytes
    // of the other writer inside it would break the fill.
    expected.append(99 - expected.size(), tag);
    expected.push_back('\n');
    ASSERT_EQ(r, expected) << "record at " << off;
  }
  EXPECT_EQ(next['X'], 1000);
  EXPECT_EQ(next['Y'], 1000);
}

// The next writer is already waiting when the holder is killed with
// SIGKILL in the middle of its record: it gets the lock and writes.
TEST_F(IoFileStreams, WriterKilledWhileHoldingTheLockDoesNotBlockTheNext) {
  const std::string p = path("killed");
  int out = -1;
  pid_t holder = spawnProgram({helperPath(), "hold", p}, &out);
  ASSERT_GT(holder, 0);
  char line[16] = {0};
  // Blocks until the helper reports, so it has taken the lock before the second writer starts.
  ASSERT_EQ(::read(out, line, 5), 5);
  ASSERT_EQ(std::string(line, 4), "held");

  // Opening must not wait for the lock. This thread is the one that kills the holder, so blocking
  // here would hang the test.
  Reference<FileOutputStream> next(new FileOutputStream(wide(p), FileOutputStream::APPEND | FileOutputStream::LOCK));
  std::atomic<bool> written{false};
  std::thread t([&] {
    next->write("after\n", 6);
    written = true;
  });
  EXPECT_FALSE(written.load());  // the holder still has it
  // SIGKILL cannot be caught, so the holder has no chance to release anything itself.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Returns only once the waiting write has got the lock.
  t.join();
  EXPECT_TRUE(written.load());
  close(out);
  const std::string all = slurp(p);
  // 50 bytes left by the killed holder plus the 6 of "after\n".
  ASSERT_EQ(all.size(), 56u);
  EXPECT_EQ(all.substr(50), "after\n");

  // A writer that comes later is not blocked either.
  Reference<FileOutputStream> later(new FileOutputStream(wide(p), FileOutputStream::APPEND | FileOutputStream::LOCK));
  later->write("later\n", 6);
  EXPECT_EQ(slurp(p).substr(56), "later\n");
}
