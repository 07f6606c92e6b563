// Named pipes on Unix-domain packet sockets in a folder of the user's own.
//
// The folder is what keeps other users out: nobody else may create, remove
// or rename a name in it, so a socket found there was made by this user
// (or root). The credential checks at both ends stand for the pipe's
// access list. Creating a server and removing its name happen under an
// flock on the folder, so a server that replaces a stale socket never
// removes the name a newer server has just bound.
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "qxinternal.h"
#include "qxnamedobj.h"
#include "qxnamedsync.h"

using namespace qx::core;

namespace {

constexpr uint32_t kPipeTag = 0x50584E51u;  // "QNXP"
constexpr int kBacklog = 64;
constexpr uint32_t kDefaultCallTime = 50;

struct PipeEnd {
  uint32_t tag = kPipeTag;
  bool server = false;
  UniqueFd fd;
  std::string folder;  // server: where its name is
  std::string path;    // server: the socket's name
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;  // a copy inherited through fork must not remove the name
  ~PipeEnd() { tag = 0; }
};

PipeEnd* pipeOf(QXHandle h) {
  if (h == 0 || h == QX_INVALID_HANDLE) return nullptr;
  PipeEnd* p = reinterpret_cast<PipeEnd*>(h);
  return p->tag == kPipeTag ? p : nullptr;
}

QXRESULT fail(uint32_t winError) { return resultFromWinError(winError); }

QXRESULT succeed() {
  setLastNativeError(0);
  return QX_S_OK;
}

// -- names

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool isThisMachine(std::string_view host) {
  if (host == ".") return true;
  char buf[256];
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  buf[sizeof buf - 1] = '\0';
  return equalsNoCase(host, buf);
}

// The pipe's own name (after "\\.\PIPE\"), folded to lower case as pipe
// names do not tell case apart; 0, 53 for another computer, 123 for a name
// that is not a pipe's.
uint32_t localPipeName(const char* name, std::string& out) {
  if (!name) return QX_ERROR_INVALID_NAME;
  std::string_view s(name);
  if (s.size() < 2 || s[0] != '\\' || s[1] != '\\') return QX_ERROR_INVALID_NAME;
  s.remove_prefix(2);
  const size_t hostEnd = s.find('\\');
  if (hostEnd == std::string_view::npos || hostEnd == 0) return QX_ERROR_INVALID_NAME;
  const std::string_view host = s.substr(0, hostEnd);
  s.remove_prefix(hostEnd + 1);
  if (s.size() < 6 || !equalsNoCase(s.substr(0, 5), "pipe\\")) return QX_ERROR_INVALID_NAME;
  s.remove_prefix(5);
  if (s.empty()) return QX_ERROR_INVALID_NAME;
  if (!isThisMachine(host)) return QX_ERROR_BAD_NETPATH;
  out.clear();
  for (char c : s) out.push_back(lowerAscii(c));
  return 0;
}

// -- the run folder

mode_t folderMode() { return namedGroupAccess() ? 0710 : 0700; }

std::string runFolder() {
  if (const char* d = std::getenv("QX_RUN_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') return std::string(x) + "/quillet";
  return "/tmp/quillet-" + std::to_string(geteuid());
}

// 0 when the folder is this user's and nobody else may add names to it;
// with create, a missing one is made. 2 when it is missing, 5 when it is
// not to be trusted.
uint32_t checkFolder(const std::string& folder, bool create) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return winErrorFromErrno(errno);
    if (!create) return QX_ERROR_FILE_NOT_FOUND;
    if (mkdir(folder.c_str(), folderMode()) != 0 && errno != EEXIST)
      return winErrorFromErrno(errno, ErrnoContext::Create);
    if (lstat(folder.c_str(), &st) != 0) return winErrorFromErrno(errno);
    // The creation mask may have taken the group's search right.
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) != folderMode())
      (void)chmod(folder.c_str(), folderMode());
    if (lstat(folder.c_str(), &st) != 0) return winErrorFromErrno(errno);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return QX_ERROR_ACCESS_DENIED;
  mode_t writers = S_IWOTH;
  if (!namedGroupAccess()) writers |= S_IWGRP;
  if ((st.st_mode & writers) != 0) return QX_ERROR_ACCESS_DENIED;
  return 0;
}

// The socket's address in the folder; 206 when the folder's path leaves
// too little room for a name.
uint32_t socketAddress(const std::string& folder, const std::string& pipeName, sockaddr_un& addr,
                       std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const size_t room = sizeof addr.sun_path - 1;
  if (folder.size() + 1 + 24 > room) return QX_ERROR_FILENAME_EXCED_RANGE;
  path = folder + "/" + namedObjectComponent(NamedKind::Pipe, pipeName, room - folder.size() - 1);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

// Folder, socket address and path of a pipe name.
uint32_t resolve(const char* name, bool create, sockaddr_un& addr, std::string& folder, std::string& path) {
  std::string pipeName;
  uint32_t err = localPipeName(name, pipeName);
  if (err) return err;
  folder = runFolder();
  err = checkFolder(folder, create);
  if (err) return err;
  return socketAddress(folder, pipeName, addr, path);
}

// -- credentials and time

bool peerTrusted(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (cred.uid == geteuid()) return true;
  return namedGroupAccess() && isOwnGroup(cred.gid);
}

int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A deadline in monotonic milliseconds; -1 for none.
int64_t deadlineAfter(uint32_t ms) { return ms == QX_WAIT_INFINITE ? -1 : nowMs() + ms; }

// Waits for events on fd until the deadline: 0 when ready, 258 when the
// time ran out, else a Windows error.
uint32_t waitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - nowMs();
      if (left <= 0) timeout = 0;
      else timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, timeout);
    if (r > 0) return 0;  // errors and hang-ups show in the call that follows
    if (r < 0 && errno != EINTR) return winErrorFromErrno(errno);
    if (r == 0 && timeout >= 0 && deadline - nowMs() <= 0) return QX_ERROR_WAIT_TIMEOUT;
  }
}

uint32_t connectionError(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:  // a name left by a server that is gone
    case ENOTSOCK:
      return QX_ERROR_FILE_NOT_FOUND;
    case EAGAIN:  // every place in the queue taken
      return QX_ERROR_PIPE_BUSY;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return QX_ERROR_BROKEN_PIPE;
    default:
      return winErrorFromErrno(err);
  }
}

// Connects without waiting: 0 with the socket in out, or a Windows error.
uint32_t connectTo(const sockaddr_un& addr, UniqueFd& out) {
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return winErrorFromErrno(errno);
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (retryEintr([&] { return connect(fd.get(), sa, sizeof addr); }) != 0)
    return errno == EINPROGRESS ? QX_ERROR_PIPE_BUSY : connectionError(errno);
  if (!peerTrusted(fd.get())) return QX_ERROR_ACCESS_DENIED;
  out = std::move(fd);
  return 0;
}

uint32_t sendMessage(int fd, const void* data, uint32_t size, int64_t deadline) {
  for (;;) {
    const ssize_t n = retryEintr([&] { return send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n >= 0) return 0;
    if (errno != EAGAIN) return connectionError(errno);
    const uint32_t err = waitFor(fd, POLLOUT, deadline);
    if (err) return err;
  }
}

// One message; 234 when it was longer than the buffer.
uint32_t receiveMessage(int fd, void* buffer, uint32_t size, int64_t deadline, uint32_t* received) {
  for (;;) {
    const ssize_t n = retryEintr([&] { return recv(fd, buffer, size, MSG_TRUNC | MSG_DONTWAIT); });
    if (n > 0) {
      const bool whole = static_cast<size_t>(n) <= size;
      *received = whole ? static_cast<uint32_t>(n) : size;
      return whole ? 0 : QX_ERROR_MORE_DATA;
    }
    // An empty message and the end of the connection look alike here, and
    // neither end ever sends an empty one.
    if (n == 0) return QX_ERROR_BROKEN_PIPE;
    if (errno != EAGAIN) return connectionError(errno);
    const uint32_t err = waitFor(fd, POLLIN, deadline);
    if (err) return err;
  }
}

// Holds the folder's flock for the steps that look at or change its names.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : m_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
    if (m_fd) m_err = retryEintr([&] { return flock(m_fd.get(), LOCK_EX); }) != 0 ? errno : 0;
    else m_err = errno;
  }
  int error() const { return m_err; }

 private:
  UniqueFd m_fd;
  int m_err = 0;
};

QXRESULT createServer(const char* name, QXPipeHandle* out) {
  sockaddr_un addr;
  auto end = std::make_unique<PipeEnd>();
  uint32_t err = resolve(name, true, addr, end->folder, end->path);
  if (err == QX_ERROR_BAD_NETPATH) err = QX_ERROR_INVALID_NAME;  // only this machine's pipes are made here
  if (err) return fail(err);

  FolderLock lock(end->folder);
  if (lock.error()) return fail(winErrorFromErrno(lock.error()));

  struct stat st;
  if (lstat(end->path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return fail(QX_ERROR_ACCESS_DENIED);
    UniqueFd probe;
    const uint32_t probed = connectTo(addr, probe);
    // A live server keeps its name; a refused connection means its server
    // is gone.
    if (probed != QX_ERROR_FILE_NOT_FOUND) return fail(probed == 0 ? QX_ERROR_PIPE_BUSY : probed);
    if (unlink(end->path.c_str()) != 0 && errno != ENOENT) return fail(winErrorFromErrno(errno));
  } else if (errno != ENOENT) {
    return fail(winErrorFromErrno(errno));
  }

  end->fd = UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!end->fd) return fail(winErrorFromErrno(errno));
  // Linux gives a socket's name the mode of the socket itself (less the
  // creation mask); the folder keeps everyone else out meanwhile anyway.
  (void)fchmod(end->fd.get(), namedObjectMode());
  if (bind(end->fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(errno == EADDRINUSE ? QX_ERROR_PIPE_BUSY : winErrorFromErrno(errno, ErrnoContext::Create));
  if (chmod(end->path.c_str(), namedObjectMode()) != 0 || lstat(end->path.c_str(), &st) != 0 ||
      listen(end->fd.get(), kBacklog) != 0) {
    err = winErrorFromErrno(errno);
    unlink(end->path.c_str());
    return fail(err);
  }
  end->dev = st.st_dev;
  end->ino = st.st_ino;
  end->server = true;
  end->pid = getpid();
  *out = reinterpret_cast<QXPipeHandle>(end.release());
  return succeed();
}

QXRESULT closeEnd(PipeEnd* end) {
  if (end->server && !end->path.empty() && end->pid == getpid()) {
    FolderLock lock(end->folder);
    struct stat st;
    // Only our own name: a server made after a stale replacement keeps its.
    if (lstat(end->path.c_str(), &st) == 0 && st.st_dev == end->dev && st.st_ino == end->ino)
      unlink(end->path.c_str());
  }
  const int err = end->fd.close();
  delete end;
  return err ? fail(winErrorFromErrno(err)) : succeed();
}

}  // namespace

QXCORE_API QXRESULT QXPipeCreate(const char* name, QXPipeHandle* pipe) {
  if (!pipe) return QX_E_POINTER;
  *pipe = QX_INVALID_HANDLE;
  QX_CORE_TRY
  return createServer(name, pipe);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXPipeAccept(QXPipeHandle pipe, uint32_t milliseconds, QXPipeHandle* connection) {
  if (!connection) return QX_E_POINTER;
  *connection = QX_INVALID_HANDLE;
  PipeEnd* server = pipeOf(pipe);
  if (!server || !server->server) return fail(QX_ERROR_INVALID_HANDLE);
  QX_CORE_TRY
  const int64_t deadline = deadlineAfter(milliseconds);
  for (;;) {
    const int listener = server->fd.get();
    UniqueFd fd(retryEintr([&] { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
    if (fd) {
      // A peer of another user is dropped unanswered.
      if (!peerTrusted(fd.get())) continue;
      auto end = std::make_unique<PipeEnd>();
      end->fd = std::move(fd);
      *connection = reinterpret_cast<QXPipeHandle>(end.release());
      return succeed();
    }
    if (errno != EAGAIN && errno != ECONNABORTED) return fail(winErrorFromErrno(errno));
    const uint32_t err = waitFor(server->fd.get(), POLLIN, deadline);
    if (err) return fail(err);
  }
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXPipeRead(QXPipeHandle connection, void* buffer, uint32_t size, uint32_t milliseconds,
                               uint32_t* received) {
  if (received) *received = 0;
  PipeEnd* end = pipeOf(connection);
  if (!end || end->server) return fail(QX_ERROR_INVALID_HANDLE);
  if (!buffer || !received || size == 0) return fail(QX_ERROR_INVALID_PARAMETER);
  const uint32_t err = receiveMessage(end->fd.get(), buffer, size, deadlineAfter(milliseconds), received);
  return err ? fail(err) : succeed();
}

QXCORE_API QXRESULT QXPipeWrite(QXPipeHandle connection, const void* data, uint32_t size,
                                uint32_t milliseconds) {
  PipeEnd* end = pipeOf(connection);
  if (!end || end->server) return fail(QX_ERROR_INVALID_HANDLE);
  if (!data || size == 0) return fail(QX_ERROR_INVALID_PARAMETER);
  const uint32_t err = sendMessage(end->fd.get(), data, size, deadlineAfter(milliseconds));
  return err ? fail(err) : succeed();
}

QXCORE_API QXRESULT QXPipeClose(QXPipeHandle pipe) {
  if (pipe == 0 || pipe == QX_INVALID_HANDLE) return QX_S_OK;
  PipeEnd* end = pipeOf(pipe);
  if (!end) return fail(QX_ERROR_INVALID_HANDLE);
  return closeEnd(end);
}

QXCORE_API QXRESULT QXPipeCall(const char* name, const void* request, uint32_t requestSize, void* reply,
                               uint32_t replySize, uint32_t* replyLength, uint32_t milliseconds) {
  if (replyLength) *replyLength = 0;
  if (!request || requestSize == 0 || !reply || replySize == 0) return fail(QX_ERROR_INVALID_PARAMETER);
  QX_CORE_TRY
  const int64_t deadline = deadlineAfter(milliseconds == 0 ? kDefaultCallTime : milliseconds);
  sockaddr_un addr;
  std::string folder, path;
  uint32_t err = resolve(name, false, addr, folder, path);
  UniqueFd fd;
  if (!err) err = connectTo(addr, fd);
  if (!err) err = sendMessage(fd.get(), request, requestSize, deadline);
  uint32_t got = 0;
  if (!err) err = receiveMessage(fd.get(), reply, replySize, deadline, &got);
  if (replyLength) *replyLength = got;
  return err ? fail(err) : succeed();
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXPipeProbe(const char* name) {
  QX_CORE_TRY
  sockaddr_un addr;
  std::string folder, path;
  uint32_t err = resolve(name, false, addr, folder, path);
  UniqueFd fd;
  if (!err) err = connectTo(addr, fd);
  return err ? fail(err) : succeed();
  QX_CORE_CATCH
}
