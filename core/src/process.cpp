// Child processes started by the core library and the set of live children.
//
// A process handle is a pidfd: it names exactly one child, stays valid
// until the core reaps that child, and can be polled, so "join any" waits
// for our own children only and never reaps a child of someone else.
#include <qxcore/qxthread.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qxglobal.h"
#include "qxinternal.h"
#include "qxthreads_internal.h"
#include "qxutf.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

constexpr size_t kMaxJoinChildren = 64;  // the wait-any limit callers know

struct Child {
  pid_t pid;
  uint64_t serial;  // tells a child from a later one that got the same fd
};

using qx::core::UniqueFd;

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps the child if it has ended. 1: reaped (code stored), 0: still
// running, -1: failed (errno).
int reap(int pidfd, pid_t pid, bool block, uint32_t* code) {
  if (pid <= 0) {  // a child that was reaped behind our back before we held it
    errno = ECHILD;
    return -1;
  }
  siginfo_t info{};
  int options = WEXITED | (block ? 0 : WNOHANG);
  int rc = qx::core::retryEintr([&] {
    return waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, options);
  });
  if (rc != 0 && errno == EINVAL)  // a kernel without P_PIDFD
    rc = qx::core::retryEintr(
        [&] { return waitid(P_PID, static_cast<id_t>(pid), &info, options); });
  if (rc != 0) return -1;
  if (info.si_pid == 0) return 0;
  if (info.si_code == CLD_EXITED)
    *code = static_cast<uint32_t>(info.si_status) & 0xFFu;
  else
    *code = 128u + static_cast<uint32_t>(info.si_status);  // ended by a signal
  return 1;
}

// Waits for a child nobody holds a handle to any more and reaps it, so a
// detached child never stays a zombie. Runs with every signal blocked so
// that the host's signals are delivered to its own threads.
void* reaper(void* p) {
  auto* c = static_cast<std::pair<int, pid_t>*>(p);
  uint32_t code;
  reap(c->first, c->second, true, &code);
  qx::core::closeFd(c->first);
  delete c;
  return nullptr;
}

bool startReaper(int pidfd, pid_t pid) {
  auto* c = new (std::nothrow) std::pair<int, pid_t>(pidfd, pid);
  if (!c) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete c;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  int err = pthread_create(&t, &attr, reaper, c);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) delete c;
  return err == 0;
}

}  // namespace

class QX_HIDDEN CQXProcessManager {
 public:
  CQXProcessManager() : m_setMutex("CQXProcessManager::m_setMutex") {}
  // Forgets the set without closing the handles.
  ~CQXProcessManager() = default;

  // The node is allocated before the child starts, so registering it
  // afterwards cannot fail.
  using Node = std::map<int64_t, Child>::node_type;
  Node makeNode() {
    std::map<int64_t, Child> one;
    one.emplace(-1, Child{0, 0});
    return one.extract(one.begin());
  }

  int64_t add(Node node, int pidfd, pid_t pid) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_setMutex);
    reapOrphansLocked();
    node.key() = pidfd;
    node.mapped() = Child{pid, ++m_serial};
    m_set.insert(std::move(node));
    return pidfd;
  }

  // QXProcessGetExitCode under the lock: 0 and the code when reaped,
  // E_FAIL while running, E_HANDLE when the handle is not ours (any more).
  QXRESULT collect(int64_t handle, uint64_t serial, uint32_t* code) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_setMutex);
    return collectLocked(handle, serial, code);
  }

  // A descriptor of the child to wait on outside the lock, and its serial.
  QXRESULT waitable(int64_t handle, UniqueFd* fd, uint64_t* serial) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_setMutex);
    auto it = m_set.find(handle);
    if (it == m_set.end()) return QX_E_HANDLE;
    int dup = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return qx::core::resultFromErrno(errno);
    fd->reset(dup);
    *serial = it->second.serial;
    return QX_S_OK;
  }

  struct Snapshot {
    int64_t handle;
    uint64_t serial;
    UniqueFd fd;
  };
  QXRESULT snapshot(std::vector<Snapshot>* out) {
    out->clear();
    std::lock_guard<qx::core::CQXCoreLock> guard(m_setMutex);
    if (m_set.empty() || m_set.size() > kMaxJoinChildren) return QX_E_FAIL;
    out->reserve(m_set.size());
    for (const auto& [handle, child] : m_set) {
      int dup = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return qx::core::resultFromErrno(errno);
      out->push_back(Snapshot{handle, child.serial, UniqueFd(dup)});
    }
    return QX_S_OK;
  }

  QXRESULT detach(int64_t handle) {
    std::lock_guard<qx::core::CQXCoreLock> guard(m_setMutex);
    reapOrphansLocked();
    auto it = m_set.find(handle);
    if (it == m_set.end()) return QX_E_HANDLE;
    int pidfd = static_cast<int>(handle);
    pid_t pid = it->second.pid;
    uint32_t code;
    int state = reap(pidfd, pid, false, &code);
    if (state != 0) {
      qx::core::closeFd(pidfd);  // ended already (or not waitable): nothing to watch
    } else if (!startReaper(pidfd, pid)) {
      m_orphans.emplace_back(pidfd, pid);  // reaped by a later call
    }
    m_set.erase(it);
    return QX_S_OK;
  }

 private:
  QXRESULT collectLocked(int64_t handle, uint64_t serial, uint32_t* code) {
    reapOrphansLocked();
    auto it = m_set.find(handle);
    if (it == m_set.end() || (serial != 0 && it->second.serial != serial)) return QX_E_HANDLE;
    uint32_t exitCode = 0;
    int state = reap(static_cast<int>(handle), it->second.pid, false, &exitCode);
    if (state < 0) {
      int err = errno;
      if (err == ECHILD) {
        // Reaped behind our back (a host that reaps every child, or
        // ignores SIGCHLD): the code is lost, and so is the child.
        qx::core::closeFd(static_cast<int>(handle));
        m_set.erase(it);
      }
      return qx::core::resultFromErrno(err);
    }
    if (state == 0) return QX_E_FAIL;
    qx::core::closeFd(static_cast<int>(handle));
    m_set.erase(it);
    if (code) *code = exitCode;
    return QX_S_OK;
  }

  void reapOrphansLocked() {
    for (size_t i = 0; i < m_orphans.size();) {
      uint32_t code;
      if (reap(m_orphans[i].first, m_orphans[i].second, false, &code) != 0) {
        qx::core::closeFd(m_orphans[i].first);
        m_orphans.erase(m_orphans.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  std::map<int64_t, Child> m_set;  // by handle, in handle order
  std::vector<std::pair<int, pid_t>> m_orphans;
  uint64_t m_serial = 0;
  qx::core::CQXCoreLock m_setMutex;
};

namespace qx::core {

CQXProcessManager* createProcessManager() { return new CQXProcessManager; }
void destroyProcessManager(CQXProcessManager* manager) { delete manager; }

std::vector<std::u16string> splitCommandLine(std::u16string_view s) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = s.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  for (;;) {
    while (i < n && blank(s[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(s[i]))) {
      char16_t c = s[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < n && s[i] == u'\\') ++count, ++i;
        if (i < n && s[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace qx::core

namespace {

CQXProcessManager* processManager() {
  CQXClientData* client = CQXGlobalData::m_clientData;
  if (client && client->m_processManager) return client->m_processManager;
  static CQXProcessManager* s_early = new CQXProcessManager;
  return s_early;
}

// The case-insensitive order of the environment block: each unit with
// A-Z folded to lower case, compared as numbers.
bool envLess(const std::u16string& a, const std::u16string& b) {
  auto fold = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// A descriptor at 3 or above, so that placing the child's standard
// streams never overwrites another one of them.
int highCopy(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

class SpawnActions {
 public:
  SpawnActions() {
    if (posix_spawn_file_actions_init(&m_actions) != 0) throw std::bad_alloc();
    if (posix_spawnattr_init(&m_attr) != 0) {
      posix_spawn_file_actions_destroy(&m_actions);
      throw std::bad_alloc();
    }
  }
  ~SpawnActions() {
    posix_spawnattr_destroy(&m_attr);
    posix_spawn_file_actions_destroy(&m_actions);
  }
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attr;
};

}  // namespace

QXCORE_API QXRESULT QXProcessCreate(const QXWCHAR* program, const QXWCHAR* args, const QXWCHAR* workingDir,
                                    const QXWCHAR* const* env, uint32_t flags, STRUCT_QX_PROCESS_STDIO* stdio,
                                    QXProcessHandle* process) {
  if (process) *process = -1;
  QX_CORE_TRY
  if (!program || !process || !*program) return QX_E_INVALIDARG;
  CQXProcessManager* manager = processManager();

  std::string path = qx::core::utf16ToUtf8(program);
  std::string dir = workingDir ? qx::core::utf16ToUtf8(workingDir) : std::string();
  // A relative program name means the caller's current directory, also
  // when the child is to start in another one.
  if (!dir.empty() && path[0] != '/') {
    std::string cwd(4096, '\0');
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return qx::core::resultFromErrno(errno);
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    path = cwd + "/" + path;
  }

  std::vector<std::string> argStore;
  argStore.push_back(qx::core::utf16ToUtf8(program));
  if (args)
    for (const std::u16string& a : qx::core::splitCommandLine(std::u16string_view(args, qx::core::u16len(args))))
      argStore.push_back(qx::core::utf16ToUtf8(a));
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (env) {
    std::vector<std::u16string> copies;
    for (const QXWCHAR* const* e = env; *e; ++e) copies.emplace_back(*e);
    std::stable_sort(copies.begin(), copies.end(), envLess);
    for (const std::u16string& e : copies) envStore.push_back(qx::core::utf16ToUtf8(e));
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  SpawnActions spawn;
  UniqueFd childEnds[3];
  UniqueFd callerEnds[3];
  if (stdio) {
    int64_t* slots[3] = {&stdio->hStdInput, &stdio->hStdOutput, &stdio->hStdError};
    for (int i = 0; i < 3; ++i) {
      int64_t slot = *slots[i];
      if (slot == -1) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return qx::core::resultFromErrno(errno);
        UniqueFd readEnd(p[0]), writeEnd(p[1]);
        UniqueFd& child = i == 0 ? readEnd : writeEnd;
        childEnds[i].reset(highCopy(child.get()));
        if (childEnds[i].get() < 0) return qx::core::resultFromErrno(errno);
        callerEnds[i] = std::move(i == 0 ? writeEnd : readEnd);
      } else {
        if (slot < 0 || slot > INT32_MAX) return QX_E_HANDLE;
        childEnds[i].reset(highCopy(static_cast<int>(slot)));
        if (childEnds[i].get() < 0) return errno == EBADF ? QX_E_HANDLE : qx::core::resultFromErrno(errno);
      }
    }
    for (int i = 0; i < 3; ++i) {
      int err = posix_spawn_file_actions_adddup2(&spawn.m_actions, childEnds[i].get(), i);
      if (err != 0) return qx::core::resultFromErrno(err);
    }
  }
  if (!dir.empty()) {
    int err = posix_spawn_file_actions_addchdir_np(&spawn.m_actions, dir.c_str());
    if (err != 0) return qx::core::resultFromErrno(err);
  }
  // A child starts with no blocked signals and default dispositions,
  // whatever the calling thread or the host has set for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.m_attr, &none);
  posix_spawnattr_setsigdefault(&spawn.m_attr, &all);
  posix_spawnattr_setflags(&spawn.m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  CQXProcessManager::Node node = manager->makeNode();
  pid_t pid = -1;
  int err = posix_spawn(&pid, path.c_str(), &spawn.m_actions, &spawn.m_attr, argv.data(),
                        env ? envp.data() : environ);
  if (err != 0) {
    // Linux has one errno for a missing file and a missing folder.
    if (err == ENOTDIR) err = ENOENT;
    return qx::core::resultFromErrno(err);
  }
  for (UniqueFd& fd : childEnds) fd.reset();

  int pidfd = pidfdOpen(pid);
  if (pidfd < 0 && errno == ESRCH) {
    // The child ran and was already reaped by the host (SIGCHLD ignored,
    // or a waitpid(-1) of its own): creation succeeded, the exit code is
    // lost. A placeholder descriptor stands for the handle, and waiting on
    // it fails as for a child reaped later.
    pidfd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (pidfd < 0) return qx::core::resultFromErrno(errno);
    pid = -1;
  } else if (pidfd < 0) {
    // Without a handle nobody could wait for the child: creation fails as
    // a whole, and the child is not left running or unreaped.
    int openErr = errno;
    kill(pid, SIGKILL);
    qx::core::retryEintr([&] { return waitpid(pid, nullptr, 0); });
    return qx::core::resultFromErrno(openErr);
  }

  *process = manager->add(std::move(node), pidfd, pid);
  if (stdio) {
    stdio->hStdInput = callerEnds[0].get() >= 0 ? callerEnds[0].release() : stdio->hStdInput;
    stdio->hStdOutput = callerEnds[1].get() >= 0 ? callerEnds[1].release() : stdio->hStdOutput;
    stdio->hStdError = callerEnds[2].get() >= 0 ? callerEnds[2].release() : stdio->hStdError;
  }
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXProcessGetExitCode(QXProcessHandle process, uint32_t* exitCode) {
  QX_CORE_TRY
  return processManager()->collect(process, 0, exitCode);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXProcessJoin(QXProcessHandle process, uint32_t* exitCode) {
  QX_CORE_TRY
  CQXProcessManager* manager = processManager();
  for (;;) {
    UniqueFd fd;
    uint64_t serial = 0;
    QXRESULT hr = manager->waitable(process, &fd, &serial);
    if (QX_FAILED(hr)) return hr;
    pollfd p{fd.get(), POLLIN, 0};
    if (qx::core::retryEintr([&] { return poll(&p, 1, -1); }) < 0)
      return qx::core::resultFromErrno(errno);
    hr = manager->collect(process, serial, exitCode);
    if (hr != QX_E_FAIL) return hr;
  }
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXProcessJoinChild(QXProcessHandle* process, uint32_t* exitCode) {
  if (process) *process = -1;
  QX_CORE_TRY
  if (!process) return QX_E_POINTER;
  CQXProcessManager* manager = processManager();
  std::vector<CQXProcessManager::Snapshot> children;
  std::vector<pollfd> fds;
  for (;;) {
    // The lock is held only to copy the set: other threads must be able to
    // create, detach and end children while this one waits.
    QXRESULT hr = manager->snapshot(&children);
    if (QX_FAILED(hr)) return hr;
    fds.clear();
    for (const auto& c : children) fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
    if (qx::core::retryEintr([&] { return poll(fds.data(), fds.size(), -1); }) < 0)
      return qx::core::resultFromErrno(errno);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      uint32_t code = 0;
      hr = manager->collect(children[i].handle, children[i].serial, &code);
      if (hr == QX_S_OK) {
        *process = children[i].handle;
        if (exitCode) *exitCode = code;
        return hr;
      }
      // Taken by another caller meanwhile: look again.
    }
  }
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXProcessDetach(QXProcessHandle process) {
  QX_CORE_TRY
  return processManager()->detach(process);
  QX_CORE_CATCH
}

QXCORE_API QXBOOL16 QXProcessIsAlive(uint32_t processId) {
  // kill(0) and kill(-1) would name groups of processes, not one.
  if (processId == 0 || processId > 0x7FFFFFFFu) return QX_FALSE16;
  if (kill(static_cast<pid_t>(processId), 0) == 0) return QX_TRUE16;
  return errno == EPERM ? QX_TRUE16 : QX_FALSE16;
}
