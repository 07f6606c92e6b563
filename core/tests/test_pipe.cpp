// Named pipes: the one-call exchange and the probe against a server end in
// a thread or another process, the Windows answers of every failure, the
// run folder's and the peers' checks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sync_helpers/forked_child.h"

namespace {

// Tests both ends of the named pipe calls: a thread from serve or a forked child plays the server,
// while the test thread sends a request or a probe and compares the answer with a Windows error
// code built by win. The fixture points QX_RUN_DIR at a fresh path, where each live server shows
// up as one socket file. Several tests work on that file or its folder directly to bring about a
// failure. TearDown fails a test that leaves a socket behind, so servers are closed, or their
// files unlinked, before the end.
constexpr const char* kPipe = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";

// Puts the error number into the low half of a Windows result code: win(2) is 0x80070002.
QXRESULT win(uint32_t e) { return QX_RC(0x80070000u | e); }

// A folder that does not exist gives an empty list, so tests that never create a server pass the
// check in TearDown.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A raw connection to a socket file, as another program would make it.
int rawConnect(const std::string& path) {
  // The socket does not block, so connecting to a full queue fails at once. The test that fills
  // the queue relies on this to end its loop.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is left alone, so the path stays terminated; a
  // longer one is cut.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each test gets its own run folder, which must be empty at the end.
class IpcPipe : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qxpipe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_base = tmpl;
    // The folder is only named here, not made: QXPipeCreate makes it, and some tests put one of
    // their own there first.
    m_run = m_base + "/run";
    setenv("QX_RUN_DIR", m_run.c_str(), 1);
  }
  void TearDown() override {
    // The check comes before the cleanup, which then runs even if the check failed.
    EXPECT_TRUE(entries(m_run).empty()) << "left in the run folder: " << entries(m_run).size();
    for (const std::string& e : entries(m_run)) unlink((m_run + "/" + e).c_str());
    rmdir(m_run.c_str());
    // Removes the folders that single tests made beside the run folder; rmdir takes empty ones
    // only.
    for (const std::string& e : entries(m_base)) rmdir((m_base + "/" + e).c_str());
    rmdir(m_base.c_str());
    unsetenv("QX_RUN_DIR");
  }
  // The single socket in the run folder.
  std::string socketPath() {
    // Empty when there is no socket or more than one, so that no test picks one by chance.
    auto e = entries(m_run);
    return e.size() == 1 ? m_run + "/" + e[0] : std::string();
  }

  std::string m_base, m_run;
};

// Serves `count` exchanges: each request comes back reversed, or as
// `reply` when one is given; a negative count accepts and closes at once.
std::thread serve(QXPipeHandle server, int count, std::string reply = std::string()) {
  // Captures copies, because the thread goes on after this function has returned. The caller joins
  // it before closing the server.
  return std::thread([=] {
    // One connection for each exchange. A count of -1 still makes one round, which skips the read
    // and just closes.
    for (int i = 0; i < (count < 0 ? 1 : count); ++i) {
      QXPipeHandle c;
      // After ten seconds without a client the thread gives up, so a failed call cannot hang the
      // join.
      if (QXPipeAccept(server, 10000, &c) != QX_S_OK) return;
      char buf[512];
      uint32_t got = 0;
      if (count >= 0 && QXPipeRead(c, buf, sizeof buf, 10000, &got) == QX_S_OK) {
        std::string answer = reply.empty() ? std::string(buf, got) : reply;
        // Reversing shows that the reply came from the server: "abcdef" returns as "fedcba", not
        // as an echo.
        if (reply.empty()) std::reverse(answer.begin(), answer.end());
        QXPipeWrite(c, answer.data(), static_cast<uint32_t>(answer.size()), 10000);
      }
      QXPipeClose(c);
    }
  });
}

}  // namespace

TEST_F(IpcPipe, CallExchangesOneMessageEachWayAndNamesIgnoreCase) {
  QXPipeHandle server;
  ASSERT_EQ(QXPipeCreate(kPipe, &server), QX_S_OK);
  struct stat st;
  ASSERT_EQ(lstat(m_run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string path = socketPath();
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // An empty variable counts as unset, and the prefix is then "qx". Searching backwards from
  // position 0 matches only at the start of the file name.
  const char* ns = std::getenv("QX_IPC_NAMESPACE");
  EXPECT_EQ(path.substr(m_run.size() + 1).rfind(std::string(ns && *ns ? ns : "qx") + ".pip.", 0), 0u) << path;

  // Two exchanges, one for each of the two calls below.
  std::thread t = serve(server, 2);
  char reply[64];
  uint32_t len = 0;
  EXPECT_EQ(QXPipeCall(kPipe, "abcdef", 6, reply, sizeof reply, &len, 10000), QX_S_OK);
  EXPECT_EQ(std::string(reply, len), "fedcba");
  const char* lower = "\\\\.\\pipe\\zcvnx\\function.pip";
  EXPECT_EQ(QXPipeCall(lower, "xy", 2, reply, sizeof reply, &len, 10000), QX_S_OK);
  EXPECT_EQ(std::string(reply, len), "yx");
  t.join();
  EXPECT_EQ(QXPipeClose(server), QX_S_OK);
  EXPECT_TRUE(entries(m_run).empty());
  // Closing the server took its socket away, so the name answers as if it had never existed.
  EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 100), win(2));
}

TEST_F(IpcPipe, WindowsAnswersWithoutAServer) {
  // A well-formed local name without a server gives 2, and one on another machine 53. Text that is
  // no pipe name, or lacks the pipe's or the machine's part, gives 123.
  struct Case {
    const char* name;
    uint32_t answer;
  } cases[] = {
      {kPipe, 2},
      {"\\\\.\\PIPE\\other", 2},
      {"\\\\server\\PIPE\\ZCVNX\\FUNCTION.PIP", 53},
      {"\\\\10.1.2.3\\pipe\\x", 53},
      {"C:\\temp\\x", 123},
      {"\\\\.\\NOPIPE\\x", 123},
      {"\\\\.\\PIPE\\", 123},
      {"\\\\\\PIPE\\x", 123},
  };
  char reply[8];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 99 so that the 0 checked below must have been written by the failing call.
    uint32_t len = 99;
    EXPECT_EQ(QXPipeCall(c.name, "a", 1, reply, sizeof reply, &len, 100), win(c.answer));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(QXPipeProbe(c.name), win(c.answer));
  }
  QXPipeHandle h;
  // Calling this other machine gives 53, but a server can only be made locally, so here the name
  // itself is refused.
  EXPECT_EQ(QXPipeCreate("\\\\server\\PIPE\\x", &h), win(123));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  // There is no server, which would give 2; the 87 shows that the arguments are checked first.
  EXPECT_EQ(QXPipeCall(kPipe, nullptr, 1, reply, sizeof reply, nullptr, 100), win(87));
}

TEST_F(IpcPipe, AnswersOfALiveServer) {
  QXPipeHandle server;
  ASSERT_EQ(QXPipeCreate(kPipe, &server), QX_S_OK);
  QXPipeHandle second;
  EXPECT_EQ(QXPipeCreate(kPipe, &second), win(231));  // one server per name
  EXPECT_EQ(QXPipeProbe(kPipe), QX_S_OK);
  char reply[4];
  uint32_t len = 0;
  {
    // Nobody accepts: the request waits in the queue and no reply comes.
    EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 100), win(258));
  }
  // Take what the probes and the call left queued.
  QXPipeHandle queued;
  // The probe and the timed-out call each left a connection in the queue. They must go first, or
  // the server threads below would accept one of them in place of the new call. An accept that
  // finds nothing for 50 ms ends the loop.
  int taken = 0;
  while (QXPipeAccept(server, 50, &queued) == QX_S_OK) {
    QXPipeClose(queued);
    ++taken;
  }
  EXPECT_GE(taken, 2);
  {
    std::thread t = serve(server, 1, "0123456789");
    // Ten bytes do not fit into four: the call fails, yet hands over the first four and reports
    // that length.
    EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 10000), win(234));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(reply, 4), "0123");
    t.join();
  }
  {
    std::thread t = serve(server, -1);
    // The server closes without replying, which is told apart from the silent server above, where
    // the call timed out.
    EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 10000), win(109));
    t.join();
  }
  {
    // Every place in the queue taken: busy.
    std::vector<int> held;
    // 1000 is just a bound for the loop. The assertion after it makes sure that the queue really
    // filled up.
    for (int i = 0; i < 1000; ++i) {
      int fd = rawConnect(socketPath());
      if (fd < 0) break;
      held.push_back(fd);
    }
    ASSERT_LT(held.size(), 1000u);
    EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 100), win(231));
    EXPECT_EQ(QXPipeProbe(kPipe), win(231));
    for (int fd : held) close(fd);
  }
  EXPECT_EQ(QXPipeClose(server), QX_S_OK);
}

TEST_F(IpcPipe, NameOfAKilledServerAnswersNoPipeAndIsTakenOver) {
  {
    // The child reports only after its server exists, so reading the 'r' is enough to know that
    // the probe will find it. It then sleeps until it is killed, and its socket file is not
    // removed.
    qxtest::ForkedChild child([](int fd) {
      QXPipeHandle s;
      if (QXPipeCreate(kPipe, &s) != QX_S_OK) return 1;
      qxtest::report(fd, 'r');
      for (;;) pause();
    });
    ASSERT_EQ(child.next(), 'r');
    EXPECT_EQ(QXPipeProbe(kPipe), QX_S_OK);
    child.kill9();
  }
  ASSERT_FALSE(socketPath().empty());  // the dead server's name stays
  char reply[8];
  uint32_t len = 0;
  EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, &len, 100), win(2));
  EXPECT_EQ(QXPipeProbe(kPipe), win(2));
  QXPipeHandle server;
  // A live server would make this fail with 231; the file of a dead one is replaced, and the
  // exchange below shows that the new server is the one reached.
  ASSERT_EQ(QXPipeCreate(kPipe, &server), QX_S_OK);
  std::thread t = serve(server, 1);
  EXPECT_EQ(QXPipeCall(kPipe, "ab", 2, reply, sizeof reply, &len, 10000), QX_S_OK);
  t.join();
  EXPECT_EQ(QXPipeClose(server), QX_S_OK);
}

TEST_F(IpcPipe, RunFolderOfTheRuntimeDirectory) {
  unsetenv("QX_RUN_DIR");
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer that getenv gave.
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
  QXPipeHandle server;
  ASSERT_EQ(QXPipeCreate(kPipe, &server), QX_S_OK);
  struct stat st;
  // Without QX_RUN_DIR the run folder is a subfolder of the runtime directory, made for the owner
  // alone.
  ASSERT_EQ(lstat((m_base + "/quillet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(entries(m_base + "/quillet").size(), 1u);
  EXPECT_EQ(QXPipeProbe(kPipe), QX_S_OK);
  EXPECT_EQ(QXPipeClose(server), QX_S_OK);
  EXPECT_TRUE(entries(m_base + "/quillet").empty());
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  setenv("QX_RUN_DIR", m_run.c_str(), 1);
}

TEST_F(IpcPipe, UntrustedRunFoldersAreRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    bool symlink;
    bool nobody;
  } cases[] = {
      {"others may write", 0703, false, false},
      {"group may write", 0730, false, false},
      {"a symbolic link", 0700, true, false},
      {"another user's", 0700, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string real = m_base + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    // The mode is set again because mkdir applies the umask: with 022, a 0730 would become 0710
    // and the case would test nothing.
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    const auto nobody = static_cast<uid_t>(qxtest::nobodyUid());
    if (c.nobody && (geteuid() != 0 || qxtest::nobodyUid() < 0 ||
                     chown(real.c_str(), nobody, static_cast<gid_t>(-1)) != 0)) {
      rmdir(real.c_str());
      continue;  // needs root to give a folder away
    }
    // The link points to a folder that would pass by itself, so only the link can be the reason
    // for the refusal.
    if (c.symlink) ASSERT_EQ(symlink(real.c_str(), m_run.c_str()), 0);
    else ASSERT_EQ(rename(real.c_str(), m_run.c_str()), 0);
    QXPipeHandle h;
    // No server exists, but the answer is 5 and not 2: the folder is judged before the pipe is
    // looked for.
    EXPECT_EQ(QXPipeCreate(kPipe, &h), win(5));
    EXPECT_EQ(QXPipeProbe(kPipe), win(5));
    char reply[4];
    EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, nullptr, 100), win(5));
    if (c.symlink) {
      unlink(m_run.c_str());
      rmdir(real.c_str());
    } else {
      rmdir(m_run.c_str());
    }
  }
}

// As root: a peer of another user (nobody) is dropped by the server end,
// and a server of another user is refused by the client end.
TEST_F(IpcPipe, PeersOfAnotherUserAreRefusedAtBothEnds) {
  if (geteuid() != 0 || qxtest::nobodyUid() < 0) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t nobody = static_cast<uid_t>(qxtest::nobodyUid());

  // Server end: the folder and the socket opened up so that nobody may
  // connect at all, which only the credential check then stops.
  ASSERT_EQ(chmod(m_base.c_str(), 0711), 0);
  ASSERT_EQ(mkdir(m_run.c_str(), 0711), 0);
  QXPipeHandle server;
  ASSERT_EQ(QXPipeCreate(kPipe, &server), QX_S_OK);
  const std::string path = socketPath();
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  {
    // Each step that can fail has its own exit code. The child must manage to connect and send, or
    // the accept below would time out for the wrong reason.
    qxtest::ForkedChild child([&](int) {
      if (!qxtest::dropToNobody()) return 3;
      int fd = rawConnect(path);
      if (fd < 0) return 4;
      return send(fd, "x", 1, MSG_NOSIGNAL) == 1 ? 0 : 5;
    });
    ASSERT_EQ(child.exitCode(), 0);
  }
  QXPipeHandle c;
  // The foreign connection is waiting, but accept drops it and runs into its timeout instead of
  // handing it out.
  EXPECT_EQ(QXPipeAccept(server, 200, &c), win(258));
  int own = rawConnect(path);
  ASSERT_GE(own, 0);
  EXPECT_EQ(QXPipeAccept(server, 1000, &c), QX_S_OK);  // ours passes
  QXPipeClose(c);
  close(own);
  EXPECT_EQ(QXPipeClose(server), QX_S_OK);

  // Client end: nobody serves in a folder of its own; its socket is then
  // moved into ours under the pipe's name.
  const std::string theirs = m_base + "/nobody";
  // The folder goes to nobody so that the child's own check of its run folder passes.
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(chown(theirs.c_str(), nobody, static_cast<gid_t>(-1)), 0);
  qxtest::ForkedChild child([&](int fd) {
    if (!qxtest::dropToNobody()) return 3;
    // Changes the child's environment only; the parent keeps its own run folder.
    setenv("QX_RUN_DIR", theirs.c_str(), 1);
    QXPipeHandle s;
    if (QXPipeCreate(kPipe, &s) != QX_S_OK) return 4;
    qxtest::report(fd, 'r');
    for (;;) {
      QXPipeHandle conn;
      if (QXPipeAccept(s, 10000, &conn) == QX_S_OK) QXPipeClose(conn);
    }
  });
  ASSERT_EQ(child.next(), 'r');
  const auto made = entries(theirs);
  ASSERT_EQ(made.size(), 1u);
  // Renaming a socket file keeps it tied to the process that listens on it, so our pipe's name now
  // leads to nobody's server.
  ASSERT_EQ(rename((theirs + "/" + made[0]).c_str(), path.c_str()), 0);
  char reply[4];
  EXPECT_EQ(QXPipeCall(kPipe, "a", 1, reply, sizeof reply, nullptr, 1000), win(5));
  EXPECT_EQ(QXPipeProbe(kPipe), win(5));
  child.kill9();
  // The killed child cannot remove its socket, and TearDown wants the run folder empty.
  unlink(path.c_str());
}
