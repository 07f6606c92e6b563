// Child processes started through the core library.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qxtest_blocked.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <python_oracle.h>
#include <qxcore/qxutf8.h>

#include "qxtest_text.h"

namespace {

// UTF-8 to UTF-16; the test texts are well formed.
std::u16string u16(const std::string& s) { return qxcore::utf8ToUtf16(s); }

using qxtest::binDir;

// The helper binary lies beside the tests. The first word of its argument string picks what it
// does: "exit 42" ends with that code, "wait 7" ends with 7 once its input closes.
std::u16string childProgram() { return u16(binDir() + "/qxtest_child"); }

// Collects output until a read gives something other than QX_S_OK. End of file and a real error
// therefore look alike here, and a test that cares must check the code itself. The call blocks
// while some process still holds the write end, so a child waiting on its input has to be released
// first.
std::string readAll(int64_t handle) {
  std::string out;
  char buf[4096];
  for (;;) {
    uint32_t got = 0;
    QXRESULT hr = QXFileRead(handle, buf, sizeof buf, &got);
    if (hr != QX_S_OK) break;
    out.append(buf, got);
  }
  return out;
}

// The separator ends a part instead of standing between two. For "a\n\nb\n" the parts are "a", ""
// and "b": inner empty parts are kept, but nothing is added after the last separator.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  // Text after the last separator counts as a part of its own, so output without a final newline
  // is not lost.
  if (start < s.size()) parts.push_back(s.substr(start));
  return parts;
}

// A started child with pipes on all three streams.
struct Child {
  // Uses up nothing by itself: the destructor leaves this handle alone, so a test has to join,
  // detach or poll the child to its end, or TearDown may find it unreaped.
  QXProcessHandle handle = -1;
  // A field of -1 asks for a new pipe, and a successful create puts the caller's end there.
  // Another value is a descriptor for the child to use, and it stays in the field as it was.
  STRUCT_QX_PROCESS_STDIO io{-1, -1, -1};
  // A null env lets the child inherit the caller's environment, which differs from a table holding
  // nothing but its null terminator. A null dir leaves the working directory alone.
  QXRESULT start(const std::u16string& args, const QXWCHAR* const* env = nullptr, const QXWCHAR* dir = nullptr) {
    return QXProcessCreate(childProgram().c_str(), args.c_str(), dir, env, 0, &io, &handle);
  }
  // Closing the input is also what ends a "wait" child, so tests call this before they join one.
  // Each field goes back to -1, which makes a second call, such as the destructor's, do nothing.
  void closeStreams() {
    for (int64_t* fd : {&io.hStdInput, &io.hStdOutput, &io.hStdError})
      if (*fd != -1) {
        QXFileClose(*fd);
        *fd = -1;
      }
  }
  ~Child() { closeStreams(); }
};

// WNOWAIT leaves an ended child waitable, so this check does not itself reap what it finds. With
// WNOHANG the call also succeeds when children exist but none has ended; si_pid then stays 0,
// which is why info starts zeroed. A child that still runs is not reported.
bool hasZombieChild() {
  siginfo_t info{};
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // ECHILD: no children
  return info.si_pid != 0;
}

class ProcessTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so the local Child objects have already closed their
  // streams by now.
  void TearDown() override {
    EXPECT_FALSE(hasZombieChild()) << "a child was left unreaped";
  }
};

}  // namespace

TEST_F(ProcessTest, RedirectsAllThreeStandardStreams) {
  Child c;
  ASSERT_EQ(c.start(u"tee"), QX_S_OK);
  EXPECT_GE(c.handle, 0);
  // 14 bytes, the last two being one non-ASCII character. The child copies its input to its output
  // and then writes the byte count to its error stream, so "14" is expected there.
  const std::string text = "hello\nworld\n\xc3\xa9";
  uint32_t written = 0;
  ASSERT_EQ(QXFileWrite(c.io.hStdInput, text.data(), static_cast<uint32_t>(text.size()), &written), QX_S_OK);
  EXPECT_EQ(written, text.size());
  // The child reads until its input ends. Without this close the readAll below would wait for
  // ever.
  QXFileClose(c.io.hStdInput);
  // Marks the stream as closed, or the destructor would close the same number again, which might
  // belong to another descriptor by then.
  c.io.hStdInput = -1;
  EXPECT_EQ(readAll(c.io.hStdOutput), text);
  EXPECT_EQ(readAll(c.io.hStdError), std::to_string(text.size()));
  // Both pipes then stay at their end.
  char byte;
  // Starts at 1 so that the 0 checked below must have been written by the call. The 77 in code
  // serves the same end.
  uint32_t got = 1;
  EXPECT_EQ(QXFileRead(c.io.hStdOutput, &byte, 1, &got), QX_E_END_OF_FILE);
  EXPECT_EQ(got, 0u);
  uint32_t code = 77;
  EXPECT_EQ(QXProcessJoin(c.handle, &code), QX_S_OK);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, GivenDescriptorsAreHandedToTheChildUnchanged) {
  // Output and error both into one pipe the caller made itself.
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  Child c;
  // Input is left at -1 and still becomes a pipe; the two kinds of stream can be mixed in one
  // call.
  c.io = {-1, p[1], p[1]};
  ASSERT_EQ(c.start(u"tee"), QX_S_OK);
  // The caller's own copy of the write end must go, or reading p[0] would not reach its end after
  // the child exits.
  close(p[1]);
  EXPECT_EQ(c.io.hStdOutput, p[1]);
  EXPECT_EQ(c.io.hStdError, p[1]);
  // These hold the number just closed above, so the destructor must not see it.
  c.io.hStdOutput = c.io.hStdError = -1;
  QXFileWrite(c.io.hStdInput, "abc", 3, nullptr);
  QXFileClose(c.io.hStdInput);
  c.io.hStdInput = -1;
  // The echoed "abc" is followed by the count 3 from the error stream, both through the one pipe.
  EXPECT_EQ(readAll(p[0]), "abc3");
  close(p[0]);
  EXPECT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);
}

TEST_F(ProcessTest, ExitCodesAndSignalsAndTheHandleIsUsedUp) {
  struct Case {
    const char16_t* args;
    uint32_t code;
  };
  // A child ended by a signal reports 128 plus the signal number: signal 9 gives 137 and signal 15
  // gives 143.
  const Case cases[] = {{u"exit 0", 0},     {u"exit 1", 1},          {u"exit 42", 42},
                        {u"exit 255", 255}, {u"signal 9", 128 + 9}, {u"signal 15", 128 + 15}};
  for (const Case& k : cases) {
    QXProcessHandle h = -1;
    ASSERT_EQ(QXProcessCreate(childProgram().c_str(), k.args, nullptr, nullptr, 0, nullptr, &h), QX_S_OK);
    uint32_t code = 1234;
    EXPECT_EQ(QXProcessJoin(h, &code), QX_S_OK);
    EXPECT_EQ(code, k.code) << std::string(k.args, k.args + std::char_traits<char16_t>::length(k.args));
    // The first join used the handle up, so each further call has to refuse the number. No new
    // child is started in between that could be given the same one.
    EXPECT_EQ(QXProcessJoin(h, &code), QX_E_HANDLE);
    EXPECT_EQ(QXProcessGetExitCode(h, &code), QX_E_HANDLE);
    EXPECT_EQ(QXProcessDetach(h), QX_E_HANDLE);
  }
}

TEST_F(ProcessTest, GetExitCodeFailsWhileRunningThenUsesUpTheHandle) {
  Child c;
  ASSERT_EQ(c.start(u"wait 7"), QX_S_OK);
  uint32_t code = 55;
  // The child cannot have ended yet, because its input is still open. This makes the "still
  // running" answer certain and not a matter of timing.
  EXPECT_EQ(QXProcessGetExitCode(c.handle, &code), QX_E_FAIL);
  EXPECT_EQ(code, 55u);
  c.closeStreams();  // its stdin ends: it exits with 7
  // QX_E_FAIL means "not ended yet" and is asked again after a millisecond; another result, good
  // or bad, leaves the loop.
  QXRESULT hr;
  while ((hr = QXProcessGetExitCode(c.handle, &code)) == QX_E_FAIL) usleep(1000);
  EXPECT_EQ(hr, QX_S_OK);
  EXPECT_EQ(code, 7u);
  EXPECT_NE(QXProcessGetExitCode(c.handle, &code), QX_S_OK);
}

TEST_F(ProcessTest, EnvironmentIsSortedWithoutRegardToCase) {
  // The second table holds characters that lie between "Z" and "a" in ASCII, where folding to
  // lower or to upper case gives different orders. Lower case is expected: "[", "_" and "`" come
  // before "a". Whole entries are compared, "=" included, so "M0=6" precedes "M=4" ("0" sorts
  // before "=") and "m_=5" follows it.
  const std::vector<std::vector<std::string>> tables = {
      {"b=2", "A=1", "a=0"},
      {"_X=1", "Z=2", "a=3", "M=4", "m_=5", "M0=6", "[=7", "`=8"},
      {"ONLY=1"},
      {"V=\xc3\xa9", "U=\xf0\x9f\x98\x80"},
  };
  for (const auto& table : tables) {
    // Filled completely before pointers are taken from it, since a growing vector moves its
    // strings and would leave the earlier pointers dangling.
    std::vector<std::u16string> wide;
    for (const auto& s : table) wide.push_back(u16(s));
    std::vector<const QXWCHAR*> env;
    for (const auto& s : wide) env.push_back(s.c_str());
    // The table has no count; the null pointer ends it.
    env.push_back(nullptr);
    Child c;
    ASSERT_EQ(c.start(u"env", env.data()), QX_S_OK);
    std::vector<std::string> got = splitOn(readAll(c.io.hStdOutput), '\n');
    ASSERT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);

    // Python's case-insensitive sort is the reference; entries equal but
    // for case may come in either order, so compare the folded keys.
    std::string script = "import sys; print('\\n'.join(sorted(sys.argv[1:], key=lambda s: s.lower())))";
    std::vector<std::string> want = splitOn(qxtest::runPython(script, table).out, '\n');
    auto fold = [](std::vector<std::string> v) {
      for (auto& s : v)
        for (auto& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      return v;
    };
    EXPECT_EQ(fold(got), fold(want));
    // The folded comparison above hides changes of case, so the exact entries are compared as
    // well, without regard to order. A lost, doubled or altered entry shows here.
    std::multiset<std::string> a(got.begin(), got.end()), b(table.begin(), table.end());
    EXPECT_EQ(a, b);
  }
}

TEST_F(ProcessTest, EmptyEnvironmentAndInheritedEnvironment) {
  // A table with no entries asks for an empty environment; a null table would mean inheriting.
  const QXWCHAR* none[] = {nullptr};
  Child empty;
  ASSERT_EQ(empty.start(u"env", none), QX_S_OK);
  EXPECT_EQ(readAll(empty.io.hStdOutput), "");
  ASSERT_EQ(QXProcessJoin(empty.handle, nullptr), QX_S_OK);

  // The pid keeps the name from meeting a variable the host already has.
  std::string name = "QX_PROCESS_TEST_" + std::to_string(getpid());
  setenv(name.c_str(), "inherited", 1);
  Child inherit;
  ASSERT_EQ(inherit.start(u"env"), QX_S_OK);
  std::string out = readAll(inherit.io.hStdOutput);
  ASSERT_EQ(QXProcessJoin(inherit.handle, nullptr), QX_S_OK);
  unsetenv(name.c_str());
  EXPECT_NE(out.find(name + "=inherited\n"), std::string::npos);
}

namespace {
// Returns the arguments as the child received them. The child writes argv[0] first and ends each
// argument with a NUL, so an empty last argument survives splitOn. The checks are EXPECT because
// gtest's ASSERT cannot be used in a function that returns a value.
std::vector<std::string> argsOf(const std::u16string& commandLine) {
  Child c;
  EXPECT_EQ(c.start(u"args " + commandLine), QX_S_OK);
  std::string out = readAll(c.io.hStdOutput);
  EXPECT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);
  std::vector<std::string> args = splitOn(out, '\0');
  if (!args.empty()) args.erase(args.begin());  // argv[0]
  return args;
}
}  // namespace

TEST_F(ProcessTest, ArgumentsAreSplitByTheWindowsRules) {
  // The examples of the C runtime's documented argument parsing.
  struct Case {
    const char16_t* line;
    std::vector<std::string> args;
  };
  // Backslashes count as special just before a quote. Three and a quote give one backslash and a
  // literal quote; four and a quote give two backslashes, and the quote opens or closes a quoted
  // part. Elsewhere they stay as written. A doubled quote inside a quoted part gives one literal
  // quote and the part goes on, hence "ab\" c d" as a single argument.
  const Case cases[] = {
      {u"\"abc\" d e", {"abc", "d", "e"}},
      {u"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {u"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {u"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {u"a\"b\"\" c d", {"ab\" c d"}},
      {u"  lead\ttab  trail  ", {"lead", "tab", "trail"}},
      {u"\"\" x \"\"", {"", "x", ""}},
      {u"$HOME;echo `id` *", {"$HOME;echo", "`id`", "*"}},  // no shell sees it
      {u"\"unterminated quote", {"unterminated quote"}},
      {u"caf\u00e9 \U0001F600", {"caf\xc3\xa9", "\xf0\x9f\x98\x80"}},
  };
  for (const Case& k : cases) EXPECT_EQ(argsOf(k.line), k.args);
}

TEST_F(ProcessTest, ArgumentsRoundTripPythonsWindowsQuoting) {
  // subprocess.list2cmdline quotes a list for exactly these rules.
  const std::vector<std::vector<std::string>> lists = {
      {"plain", "with space", "tab\there"},
      {"trailing\\", "in \\\" mid", "\\\\\"", "\"quoted\""},
      {"", "a\\\\b", "end\\\\"},
      {"x\\ y\\", "\\\"\\\"", "  "},
  };
  for (const auto& list : lists) {
    // Written without print, since a newline added by Python would become part of the command
    // line.
    std::string line =
        qxtest::runPython("import subprocess,sys; sys.stdout.write(subprocess.list2cmdline(sys.argv[1:]))", list).out;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(argsOf(u16(line)), list) << line;
  }
}

TEST_F(ProcessTest, ProgramIsUsedAsGivenAndNotSearchedOnThePath) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The working directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  ASSERT_EQ(chdir(binDir().c_str()), 0);
  struct Case {
    const char16_t* program;
    QXRESULT result;
  };
  // No ".exe" is appended here; a bare name is the current directory's.
  const Case cases[] = {{u"qxtest_child", QX_S_OK},
                        {u"./qxtest_child", QX_S_OK},
                        {u"qxtest_child.exe", QX_E_FILE_NOT_FOUND},
                        {u"sh", QX_E_FILE_NOT_FOUND},
                        {u"no/such/dir/tool", QX_E_FILE_NOT_FOUND}};
  for (const Case& k : cases) {
    STRUCT_QX_PROCESS_STDIO io{-1, -1, -1};
    // A value that is no result of the call, so the -1 expected after a failure must have been
    // stored by it.
    QXProcessHandle h = 12345;
    QXRESULT hr = QXProcessCreate(k.program, u"args", nullptr, nullptr, 0, &io, &h);
    EXPECT_EQ(hr, k.result);
    if (hr == QX_S_OK) {
      std::string out = readAll(io.hStdOutput);
      // The text up to the first NUL is argv[0], which must be the program name exactly as passed,
      // "./" included.
      EXPECT_EQ(out.substr(0, out.find('\0')), std::string(k.program, k.program + std::char_traits<char16_t>::length(k.program)));
      EXPECT_EQ(QXProcessJoin(h, nullptr), QX_S_OK);
      for (int64_t fd : {io.hStdInput, io.hStdOutput, io.hStdError}) QXFileClose(fd);
    } else {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(io.hStdInput, -1);
      EXPECT_EQ(io.hStdOutput, -1);
      EXPECT_EQ(io.hStdError, -1);
    }
  }
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(ProcessTest, WorkingDirectoryAppliesToTheChildNotToTheProgramName) {
  char tmpl[] = "/tmp/qxproc_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char real[PATH_MAX];
  // The child reports its directory with symbolic links resolved, and the temporary directory may
  // be reached through one.
  ASSERT_NE(realpath(tmpl, real), nullptr);
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(binDir().c_str()), 0);
  std::u16string dir = u16(tmpl);
  STRUCT_QX_PROCESS_STDIO io{-1, -1, -1};
  QXProcessHandle h = -1;
  // The relative name is found in the caller's directory, binDir, although the child itself runs
  // in dir, where no such program exists.
  QXRESULT hr = QXProcessCreate(u"qxtest_child", u"cwd", dir.c_str(), nullptr, 0, &io, &h);
  // Restored before the result is asserted, because a failed ASSERT returns at once and would
  // leave later tests in the wrong directory.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(hr, QX_S_OK);
  EXPECT_EQ(readAll(io.hStdOutput), std::string(real));
  EXPECT_EQ(QXProcessJoin(h, nullptr), QX_S_OK);
  for (int64_t fd : {io.hStdInput, io.hStdOutput, io.hStdError}) QXFileClose(fd);
  rmdir(tmpl);
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorOfTheCoreButItsStreams) {
  // Kept running so that its handle and pipe ends are open in this process while the second child
  // is created. Those are what could leak.
  Child first;
  ASSERT_EQ(first.start(u"wait 0"), QX_S_OK);
  Child second;
  ASSERT_EQ(second.start(u"fds"), QX_S_OK);
  std::set<std::string> fds;
  for (const auto& s : splitOn(readAll(second.io.hStdOutput), '\n')) fds.insert(s);
  EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2"));
  // An inherited descriptor keeps its number in the child, so the caller's numbers can be looked
  // up directly in the child's list.
  for (int64_t mine : {first.handle, first.io.hStdInput, first.io.hStdOutput, first.io.hStdError, second.handle,
                       second.io.hStdInput, second.io.hStdOutput, second.io.hStdError})
    EXPECT_EQ(fds.count(std::to_string(mine)), 0u) << mine;
  EXPECT_EQ(QXProcessJoin(second.handle, nullptr), QX_S_OK);
  // The first child still waits for its input to end; joining it before this would block.
  first.closeStreams();
  EXPECT_EQ(QXProcessJoin(first.handle, nullptr), QX_S_OK);
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsWhateverTheCallerBlocks) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A signal mask passes through fork and exec, so without a reset the child would start with
  // SIGTERM blocked.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  Child c;
  QXRESULT hr = c.start(u"sigmask");
  // Put back before the first ASSERT, which could leave the test with the signal still blocked.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(hr, QX_S_OK);
  EXPECT_EQ(readAll(c.io.hStdOutput), "0");
  EXPECT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);
}

TEST_F(ProcessTest, WriteToADeadChildsInputFailsWithoutKillingTheHost) {
  Child c;
  ASSERT_EQ(c.start(u"exit 0"), QX_S_OK);
  // Once the child is reaped its end of the pipe is surely closed. Writing earlier could succeed
  // into the pipe's buffer.
  ASSERT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);
  uint32_t written = 99;
  QXRESULT hr = QXFileWrite(c.io.hStdInput, "lost", 4, &written);
  EXPECT_TRUE(QX_FAILED(hr));  // still alive to see it
  sigset_t pending;
  // Blocking SIGPIPE around the write would keep the process alive yet leave the signal waiting,
  // to strike when it is unblocked. So the pending set is checked too.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left pending";
}

TEST_F(ProcessTest, JoinChildReturnsWhicheverChildEnded) {
  Child a, b, c;
  ASSERT_EQ(a.start(u"wait 1"), QX_S_OK);
  ASSERT_EQ(b.start(u"wait 2"), QX_S_OK);
  ASSERT_EQ(c.start(u"wait 3"), QX_S_OK);
  // Differs from the order of creation, so a join that merely took the oldest child would block or
  // fail.
  std::vector<Child*> order = {&b, &c, &a};
  for (Child* ended : order) {
    // One child is released per round, which fixes the handle and the code that must come back: b
    // gives 2, then c gives 3, then a gives 1.
    ended->closeStreams();
    QXProcessHandle h = -1;
    uint32_t code = 0;
    ASSERT_EQ(QXProcessJoinChild(&h, &code), QX_S_OK);
    EXPECT_EQ(h, ended->handle);
    EXPECT_EQ(code, static_cast<uint32_t>(ended == &a ? 1 : ended == &b ? 2 : 3));
    // Joining this way uses the handle up just as QXProcessJoin does.
    EXPECT_EQ(QXProcessGetExitCode(h, &code), QX_E_HANDLE);
  }
  QXProcessHandle h = 5;
  EXPECT_EQ(QXProcessJoinChild(&h, nullptr), QX_E_FAIL);  // none left
  EXPECT_EQ(h, -1);
}

TEST_F(ProcessTest, JoinChildRefusesMoreThan64Children) {
  // Built at its full size and not grown later: a copied Child would hold the same descriptors and
  // close them twice.
  std::vector<Child> children(65);
  for (auto& c : children) ASSERT_EQ(c.start(u"wait 0"), QX_S_OK);
  QXProcessHandle h = -1;
  // All 65 children are still waiting for input, so the refusal has to come at once and not after
  // one of them ends.
  EXPECT_EQ(QXProcessJoinChild(&h, nullptr), QX_E_FAIL);
  // The refusal must leave the children untouched; each can still be joined by its own handle.
  for (auto& c : children) {
    c.closeStreams();
    EXPECT_EQ(QXProcessJoin(c.handle, nullptr), QX_S_OK);
  }
}

TEST_F(ProcessTest, JoinChildWaitsWithoutBlockingOtherCallers) {
  // While one thread waits for any child, another creates a child, asks
  // for an exit code and ends the awaited child. Holding the lock while
  // waiting would deadlock here.
  Child awaited;
  ASSERT_EQ(awaited.start(u"wait 9"), QX_S_OK);
  std::atomic<QXProcessHandle> joined{-1};
  std::atomic<uint32_t> joinedCode{0};
  std::atomic<QXRESULT> joinResult{1};
  qxtest::BlockedWatch watch;
  std::thread waiter([&] {
    QXProcessHandle h = -1;
    uint32_t code = 0;
    // Tells the watch that the next call is the one expected to block.
    watch.entering();
    joinResult = QXProcessJoinChild(&h, &code);
    joined = h;
    joinedCode = code;
  });
  EXPECT_TRUE(watch.waitBlocked());  // the other callers come while it waits
  Child other;
  // Checks from here to the join are EXPECT: an ASSERT that returned early would destroy a thread
  // still joinable, which terminates the process.
  EXPECT_EQ(other.start(u"wait 4"), QX_S_OK);
  uint32_t code = 0;
  // The awaited child is still running and its handle still valid, although another thread is
  // waiting on it.
  EXPECT_EQ(QXProcessGetExitCode(awaited.handle, &code), QX_E_FAIL);
  EXPECT_EQ(QXProcessGetExitCode(other.handle, &code), QX_E_FAIL);
  awaited.closeStreams();  // the only child that ends
  waiter.join();
  EXPECT_EQ(joinResult.load(), QX_S_OK);
  EXPECT_EQ(joined.load(), awaited.handle);
  EXPECT_EQ(joinedCode.load(), 9u);
  // Started during the wait and not taken by it, so this child is left for an ordinary join.
  other.closeStreams();
  EXPECT_EQ(QXProcessJoin(other.handle, &code), QX_S_OK);
  EXPECT_EQ(code, 4u);
}

namespace {
// The pid behind a pidfd, from the kernel's description of the descriptor.
pid_t pidOf(QXProcessHandle pidfd) {
  // On Linux the fdinfo entry of a pidfd has a "Pid:" line. The result is -1 if the file cannot be
  // opened or has no such line.
  FILE* f = fopen(("/proc/self/fdinfo/" + std::to_string(pidfd)).c_str(), "r");
  if (!f) return -1;
  char line[256];
  pid_t pid = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pid: %d", &pid) == 1) break;
  fclose(f);
  return pid;
}
}  // namespace

TEST_F(ProcessTest, DetachedChildRunsOnAndIsReaped) {
  Child c;
  ASSERT_EQ(c.start(u"wait 0"), QX_S_OK);
  // Taken now, because detaching uses up the handle and the pid is then the one way left to watch
  // the child.
  pid_t pid = pidOf(c.handle);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(QXProcessDetach(c.handle), QX_S_OK);
  EXPECT_EQ(QXProcessDetach(c.handle), QX_E_HANDLE);
  EXPECT_EQ(QXProcessJoin(c.handle, nullptr), QX_E_HANDLE);
  siginfo_t info{};
  // Success with si_pid 0 means the child exists and has not ended. WNOWAIT keeps the test from
  // reaping it in the core's place.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the detached child runs on";
  c.closeStreams();  // it ends now, with nobody holding its handle
  // Someone must reap it; that happens soon after, not at once.
  int rc = 0;
  // A running or unreaped child gives 0; -1 with ECHILD shows that it has been reaped. The wait is
  // bounded by 5000 rounds of 2 ms, about 10 seconds.
  for (int i = 0; i < 5000 && (rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) == 0;
       ++i)
    usleep(2000);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, StressCreateAndJoinFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Runs from 0 to 89 over the 6 threads of 15 rounds, a different code for each child, so a
        // code handed to the wrong caller is noticed. The remainder keeps it within the 0 to 255
        // an exit status can carry.
        int expected = (t * kRounds + r) % 200;
        std::u16string args = u"exit " + u16(std::to_string(expected));
        QXProcessHandle h = -1;
        if (QXProcessCreate(childProgram().c_str(), args.c_str(), nullptr, nullptr, 0, nullptr, &h) != QX_S_OK) {
          ++failures;
          continue;
        }
        uint32_t code = 0;
        // Odd rounds block in a join and even rounds poll, so both ways of using up a handle run
        // against each other.
        if (r % 2) {
          if (QXProcessJoin(h, &code) != QX_S_OK || code != static_cast<uint32_t>(expected)) ++failures;
        } else {
          QXRESULT hr;
          while ((hr = QXProcessGetExitCode(h, &code)) == QX_E_FAIL) usleep(500);
          if (hr != QX_S_OK || code != static_cast<uint32_t>(expected)) ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ProcessTest, ChildReapedBehindTheCoresBackFailsInsteadOfHanging) {
  // A host that ignores SIGCHLD has its children reaped by the kernel.
  struct sigaction ignore {}, old{};
  // With SIGCHLD ignored the kernel drops the exit status, and a later wait for the child finds
  // nothing to collect.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  QXProcessHandle h = -1;
  QXRESULT created = QXProcessCreate(childProgram().c_str(), u"exit 3", nullptr, nullptr, 0, nullptr, &h);
  // Results are gathered first and checked after the old action is back, so a failed check cannot
  // leave SIGCHLD ignored for later tests.
  QXRESULT joined = created == QX_S_OK ? QXProcessJoin(h, nullptr) : created;
  QXRESULT again = created == QX_S_OK ? QXProcessJoin(h, nullptr) : created;
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_EQ(created, QX_S_OK);
  EXPECT_TRUE(QX_FAILED(joined));
  EXPECT_EQ(again, QX_E_HANDLE);  // the handle is gone with the child
}
