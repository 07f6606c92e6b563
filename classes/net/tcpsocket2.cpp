// TCP sockets with socket result codes.
#include <qx/net/TcpSocket2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <qxcore/qxhost.h>
#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>

#include "netinternal.h"
#include "internal/syncutil.h"

namespace qx::net {

bool TcpSocket2::s_bInitialized = false;
int32_t TcpSocket2::s_VersionMajor = 0;
int32_t TcpSocket2::s_VersionMinor = 0;

namespace {

// Serves until the library's global lock exists (and after it is gone).
std::mutex s_startLock;

// Runs body under the library's global lock, or under a lock of this file
// while the library has none. When waiting on the global lock fails, body
// does not run: under the other lock it would not exclude a thread that
// holds the global one.
template <class F>
bool underStartLock(F body) {
  sync::LockObject* lock = g_pGlobalLock;
  if (lock == nullptr) {
    std::lock_guard<std::mutex> guard(s_startLock);
    body();
    return true;
  }
  try {
    lock->wait();
  } catch (...) {
    return false;
  }
  // body must not throw: signal is a plain call and not a destructor, so a throw would leave the
  // global lock held.
  body();
  try {
    lock->signal();
  } catch (const qx::Exception& e) {
    sync::traceIgnoredFailure(u"TcpSocket2 start-up lock release", e.getResult());
  } catch (...) {
  }
  return true;
}

// The field is a plain bool; atomic_ref makes the unlocked test in init and uninit well defined
// against a store from another thread.
bool initializedFlag() { return std::atomic_ref<bool>(TcpSocket2::s_bInitialized).load(); }
void setInitializedFlag(bool v) { std::atomic_ref<bool>(TcpSocket2::s_bInitialized).store(v); }

ENUM_QX_E_SOCKET codeFromWinsock(int32_t n) {
  setLastSocketError(n);
  return QX_E_SOCKETFromNativeSocketError(n);
}

// The pending error of a socket (SO_ERROR), or the mapped errno when it
// cannot be read.
ENUM_QX_E_SOCKET pendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it in the system, so a second call finds 0 unless a new error has
  // come up.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return captureSocketError();
  if (err == 0) return QX_E_SOCKET_OK;
  return codeFromWinsock(winsockErrorFromErrno(err));
}

int64_t monotonicMs() { return QXPerfGetCount() / 1000000; }

// poll, resumed after signals; deadlineMs < 0 waits without limit.
int pollResumed(pollfd* fds, size_t count, int64_t deadlineMs) {
  // The time left is worked out anew for each poll, so signals do not lengthen the wait. With a
  // deadline of 1500 and a signal at 1200, the next poll gets 300. A deadline already past gives
  // 0, because a negative timeout would make poll wait for ever.
  for (;;) {
    int timeout = -1;
    if (deadlineMs >= 0) {
      int64_t left = deadlineMs - monotonicMs();
      if (left < 0) left = 0;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    int rc = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// The two options that Linux holds as a timeval while callers here may pass an int32_t of
// milliseconds; getsockopt and setsockopt below convert between the two.
bool isTimeoutOption(int32_t level, int32_t option) {
  return level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO);
}

}  // namespace

// TcpSocket2

TcpSocket2::TcpSocket2(ENUM_QX_E_SOCKET* code) : m_shutdownIn(0), m_shutdownOut(0), m_closed(0) {
  // A failed start-up does not stop construction. It is reported through code alone, so creators
  // have to check it before handing the object out.
  ENUM_QX_E_SOCKET c = init();
  if (code != nullptr) *code = c;
}

TcpSocket2::~TcpSocket2() {
  m_shutdownIn = 1;
  m_shutdownOut = 1;
  m_closed = 1;
}

QXBOOL16 TcpSocket2::getShutdownIn() const { return m_shutdownIn.load(); }
QXBOOL16 TcpSocket2::getShutdownOut() const { return m_shutdownOut.load(); }
QXBOOL16 TcpSocket2::getClosed() const { return m_closed.load(); }
void TcpSocket2::setShutdownIn(QXBOOL16 value) { m_shutdownIn = value; }
void TcpSocket2::setShutdownOut(QXBOOL16 value) { m_shutdownOut = value; }
void TcpSocket2::setClosed(QXBOOL16 value) { m_closed = value; }

// Linux sockets need no start-up; the flag and the version are kept for
// callers that ask.
ENUM_QX_E_SOCKET TcpSocket2::init() {
  if (initializedFlag()) return QX_E_SOCKET_OK;
  const bool ran = underStartLock([] {
    // Tested again under the lock, as another thread may have finished the start-up since the test
    // above. The version is written before the flag, so whoever sees the flag set also sees the
    // version.
    if (!initializedFlag()) {
      s_VersionMajor = 2;
      s_VersionMinor = 2;
      setInitializedFlag(true);
    }
  });
  // As a start-up that cannot run at this time answers.
  return ran ? QX_E_SOCKET_OK : codeFromWinsock(10091);
}

ENUM_QX_E_SOCKET TcpSocket2::uninit() {
  // No count of init calls is kept: one uninit clears the flag for the whole process, and the next
  // init sets it again.
  if (!initializedFlag()) return QX_E_SOCKET_OK;
  const bool ran = underStartLock([] { setInitializedFlag(false); });
  return ran ? QX_E_SOCKET_OK : codeFromWinsock(10091);
}

ENUM_QX_E_SOCKET TcpSocket2::getVersion(int32_t* major, int32_t* minor) {
  if (major == nullptr || minor == nullptr) return QX_E_SOCKET_EINVAL;
  ENUM_QX_E_SOCKET code = init();
  *major = code == QX_E_SOCKET_OK ? s_VersionMajor : 0;
  *minor = code == QX_E_SOCKET_OK ? s_VersionMinor : 0;
  return code;
}

ENUM_QX_E_SOCKET TcpSocket2::getAddrInfo(const char* host, uint16_t port, const addrinfo* hints,
                                         uint32_t index, qx_sockaddr_union* out) {
  if (host == nullptr || port == 0 || out == nullptr) return QX_E_SOCKET_EINVAL;
  ENUM_QX_E_SOCKET code = init();
  if (code != QX_E_SOCKET_OK) return code;
  std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  // The lookup reports through its return value and not errno, so n itself is recorded and goes
  // through the mapping for resolver errors.
  int32_t n = QXgetaddrinfo(host, service.c_str(), hints, &list);
  if (n != 0) {
    setLastSocketError(n);
    if (list != nullptr) QXfreeaddrinfo(list);
    return QX_E_SOCKETFromNativeEaiSocketError(n);
  }
  const addrinfo* entry = list;
  // index counts from 0 along the result list. With two results, index 1 picks the second, while
  // index 2 runs off the end and yields EADDRNOTAVAIL.
  for (uint32_t i = 0; entry != nullptr && i < index; ++i) entry = entry->ai_next;
  if (entry == nullptr) {
    code = QX_E_SOCKET_EADDRNOTAVAIL;
  } else {
    std::memset(out, 0, sizeof *out);
    size_t len = entry->ai_addrlen < sizeof *out ? entry->ai_addrlen : sizeof *out;
    if (entry->ai_addr != nullptr) std::memcpy(out, entry->ai_addr, len);
  }
  QXfreeaddrinfo(list);
  return code;
}

ENUM_QX_E_SOCKET TcpSocket2::destroyTcpSocket2(TcpSocket2** socket) {
  if (socket == nullptr) return QX_E_SOCKET_EINVAL;
  if (*socket == nullptr) return QX_E_SOCKET_OK;
  (*socket)->shutdownOutput();
  (*socket)->close();
  // The results of shutdown and close are dropped. The caller's pointer is cleared afterwards, so
  // a second call on the same variable does nothing and returns OK.
  delete *socket;
  *socket = nullptr;
  return QX_E_SOCKET_OK;
}

// TcpWorkerSocket2

TcpWorkerSocket2::TcpWorkerSocket2(uint64_t handle, ENUM_QX_E_SOCKET* code)
    : TcpSocket2(code), m_handle(handle), m_peer(nullptr) {}

TcpWorkerSocket2::TcpWorkerSocket2(uint64_t handle, const qx_sockaddr_union* peer, ENUM_QX_E_SOCKET* code)
    : TcpSocket2(code), m_handle(handle), m_peer(nullptr) {
  ENUM_QX_E_SOCKET c = QX_E_SOCKET_OK;
  // m_peer is owned here and freed in the destructor. If it cannot be built, the socket object
  // still holds the handle, so only the code tells the caller.
  m_peer = new (std::nothrow) InetSocketAddress(peer, &c);
  if (m_peer == nullptr) c = QX_E_SOCKET_EFAULT;
  if (code != nullptr) *code = c;
}

TcpWorkerSocket2::~TcpWorkerSocket2() {
  // In a destructor a derived override can no longer run, and the qualified names say so. Output
  // is shut down ahead of close, and both are skipped for a socket that was closed earlier.
  if (!getClosed() && !getShutdownOut()) TcpWorkerSocket2::shutdownOutput();
  if (!getClosed()) TcpWorkerSocket2::close();
  delete m_peer;
}

// 0 stands for no handle; select relies on this to turn a closed socket down.
uint64_t TcpWorkerSocket2::getId() const { return m_handle == kInvalidSocketHandle ? 0 : m_handle; }

ENUM_QX_E_SOCKET TcpWorkerSocket2::shutdownNative(int how) {
  if (::shutdown(fd(), how) == 0) return QX_E_SOCKET_OK;
  ENUM_QX_E_SOCKET code = captureSocketError();
  return code == QX_E_SOCKET_ENOTCONN ? QX_E_SOCKET_OK : code;
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::shutdownInput() {
  if (getShutdownIn()) return QX_E_SOCKET_OK;
  // Set before the system call, so a repeated call returns OK at once, whatever the first one
  // returned.
  setShutdownIn(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  return shutdownNative(getShutdownOut() ? SHUT_RDWR : SHUT_RD);
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::shutdownOutput() {
  if (getShutdownOut()) return QX_E_SOCKET_OK;
  setShutdownOut(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  // When input was shut down earlier, this completes the pair and both directions are named;
  // otherwise only sending ends.
  return shutdownNative(getShutdownIn() ? SHUT_RDWR : SHUT_WR);
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::shutdownBoth() {
  // Both flags are read before they are set, since how depends on which directions were still
  // open: with input already shut and output open it is SHUT_WR.
  bool in = getShutdownIn();
  bool out = getShutdownOut();
  if (in && out) return QX_E_SOCKET_OK;
  int how = (!in && !out) ? SHUT_RDWR : (in ? SHUT_WR : SHUT_RD);
  setShutdownIn(1);
  setShutdownOut(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  return shutdownNative(how);
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::close() {
  if (getClosed()) return QX_E_SOCKET_OK;
  // The flag and the sentinel are in place before the descriptor is released, so later recv, send
  // and option calls answer ENOTSOCK and do not reach a number the system may have reused.
  setClosed(1);
  uint64_t old = m_handle;
  m_handle = kInvalidSocketHandle;
  if (old == kInvalidSocketHandle) return QX_E_SOCKET_OK;
  if (::close(static_cast<int>(old)) != 0) return captureSocketError();
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::getsockopt(int32_t level, int32_t option, char* value, int* length) {
  if (value == nullptr || length == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  if (isTimeoutOption(level, option) && *length == static_cast<int>(sizeof(int32_t))) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd(), level, option, &tv, &len) != 0) return captureSocketError();
    // 2 s and 500,000 µs become 2500. Parts of a millisecond are dropped, and values beyond
    // INT32_MAX are held at it.
    int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    int32_t v = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    std::memcpy(value, &v, sizeof v);
    return QX_E_SOCKET_OK;
  }
  // length is the capacity on entry and the size of the value on return; a negative capacity
  // counts as 0.
  socklen_t len = *length < 0 ? 0 : static_cast<socklen_t>(*length);
  if (::getsockopt(fd(), level, option, value, &len) != 0) return captureSocketError();
  *length = static_cast<int>(len);
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpWorkerSocket2::setsockopt(int32_t level, int32_t option, const char* value, int length) {
  if (value == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  if (isTimeoutOption(level, option) && length == static_cast<int>(sizeof(int32_t))) {
    int32_t ms = 0;
    std::memcpy(&ms, value, sizeof ms);
    // Negative becomes 0, which Linux takes as no time-out.
    if (ms < 0) ms = 0;
    timeval tv{};
    // 2500 splits into 2 s and 500,000 µs; tv_usec has to stay below one second, or the system
    // refuses the value.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (::setsockopt(fd(), level, option, &tv, sizeof tv) != 0) return captureSocketError();
    return QX_E_SOCKET_OK;
  }
  if (::setsockopt(fd(), level, option, value, static_cast<socklen_t>(length < 0 ? 0 : length)) != 0) {
    return captureSocketError();
  }
  return QX_E_SOCKET_OK;
}

// Makes a single system call, without a retry after a signal. Once that call is made, received
// gets its raw result: the byte count, 0 at the end of the stream or -1 on failure.
ENUM_QX_E_SOCKET TcpWorkerSocket2::recv(char* buffer, uint64_t size, int32_t flags, int64_t* received) {
  if (buffer == nullptr || received == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  ssize_t n = ::recv(fd(), buffer, size, flags);
  *received = n;
  if (n > 0) return QX_E_SOCKET_OK;
  if (n == 0) {
    // The peer closed the connection: no error.
    setLastSocketError(0);
    return QX_E_SOCKET_OK;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    // On a blocking socket this is the receive time-out running out.
    int fl = fcntl(fd(), F_GETFL);
    // A non-blocking socket falls through to the would-block code instead, since there EAGAIN only
    // means that nothing has arrived yet.
    if (fl >= 0 && (fl & O_NONBLOCK) == 0) return codeFromWinsock(10060);
  }
  return captureSocketError();
}

// May take fewer bytes than asked and does not loop, unlike TcpSocketOutputStream::write. OK does
// not mean that all were taken, so the caller goes on from *sent.
ENUM_QX_E_SOCKET TcpWorkerSocket2::send(const char* data, uint64_t length, int32_t flags, int64_t* sent) {
  if (data == nullptr || sent == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  ssize_t n = ::send(fd(), data, length, flags | MSG_NOSIGNAL);
  *sent = n;
  if (n > 0) return QX_E_SOCKET_OK;
  if (n == 0) {
    setLastSocketError(0);
    return QX_E_SOCKET_OK;
  }
  // EPIPE has two causes: this side shut its output down, or the connection broke. The flag tells
  // them apart, and only the first is reported as a shutdown.
  if (errno == EPIPE && getShutdownOut()) return codeFromWinsock(QX_WSAESHUTDOWN_NUMBER);
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    int fl = fcntl(fd(), F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK) == 0) return codeFromWinsock(10060);
  }
  return captureSocketError();
}

// Waits on up to three lists through one poll. After a wait that found something, sockets that are
// not ready are replaced by null in place and each count becomes the number of ready ones: {A, B,
// C} with only C ready turns into {null, null, C} and a count of 1. Callers therefore have to scan
// the original length, not the new count.
ENUM_QX_E_SOCKET TcpWorkerSocket2::select(TcpWorkerSocket2** readList, uint32_t* readCount,
                                          TcpWorkerSocket2** writeList, uint32_t* writeCount,
                                          TcpWorkerSocket2** exceptList, uint32_t* exceptCount,
                                          const timeval* limit, int32_t* ready) {
  if (readCount == nullptr || writeCount == nullptr || exceptCount == nullptr || ready == nullptr) {
    return QX_E_SOCKET_EINVAL;
  }
  ENUM_QX_E_SOCKET code = init();
  if (code != QX_E_SOCKET_OK) return code;
  TcpWorkerSocket2** lists[3] = {readList, writeList, exceptList};
  uint32_t* counts[3] = {readCount, writeCount, exceptCount};
  uint32_t n[3];
  bool tooMany = false;
  for (int k = 0; k < 3; ++k) {
    n[k] = *counts[k];
    *counts[k] = 0;
    // The size check looks at the count even when the list is null; for the rest of the call a
    // null list is empty.
    if (n[k] >= TcpServerSocket2::kWaitSetSize) tooMany = true;
    if (lists[k] == nullptr) n[k] = 0;
  }
  *ready = 0;
  if (tooMany) return QX_E_SOCKET_EMFILE;

  static const short kEvents[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> fds;
  fds.reserve(n[0] + n[1] + n[2]);
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < n[k]; ++i) {
      TcpWorkerSocket2* s = lists[k][i];
      uint64_t id = s != nullptr ? s->getId() : 0;
      if (id == 0) return QX_E_SOCKET_ENOTSOCK;
      // Entries go in as read, write, except. The loop after the wait walks the lists in the same
      // order, which is how at finds the matching entry.
      fds.push_back(pollfd{static_cast<int>(id), kEvents[k], 0});
    }
  }
  int64_t deadline = -1;
  if (limit != nullptr) {
    // Rounded up, so that a short limit does not turn into no wait at all: 1 µs gives 1 ms and
    // 1500 µs gives 2. Without a limit the deadline stays -1 and the wait has no end of its own.
    int64_t ms = static_cast<int64_t>(limit->tv_sec) * 1000 + (limit->tv_usec + 999) / 1000;
    deadline = monotonicMs() + (ms < 0 ? 0 : ms);
  }
  int rc = pollResumed(fds.data(), fds.size(), deadline);
  if (rc < 0) return captureSocketError();
  // On a time-out the counts and *ready are already 0, but the lists still hold their sockets;
  // callers must go by the counts.
  if (rc == 0) return QX_E_SOCKET_OK;

  size_t at = 0;
  int32_t total = 0;
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < n[k]; ++i, ++at) {
      short re = fds[at].revents;
      if (re & POLLNVAL) return codeFromWinsock(10038);
      // Hang-up and error count as readable and writable, so that the caller goes on to recv or
      // send and learns the cause there.
      bool isReady = k == 0   ? (re & (POLLIN | POLLHUP | POLLERR)) != 0
                     : k == 1 ? (re & (POLLOUT | POLLHUP | POLLERR)) != 0
                              : (re & (POLLPRI | POLLERR)) != 0;
      if (isReady) {
        ++*counts[k];
        ++total;
        // The result of the whole call becomes the pending error of the last ready entry in the
        // except list; urgent data alone leaves it at OK.
        if (k == 2) code = pendingError(fds[at].fd);
      } else {
        lists[k][i] = nullptr;
      }
    }
  }
  *ready = total;
  return code;
}

// TcpClientSocket2

TcpClientSocket2::TcpClientSocket2(uint64_t handle, ENUM_QX_E_SOCKET* code) : TcpWorkerSocket2(handle, code) {}

TcpClientSocket2::~TcpClientSocket2() = default;

ENUM_QX_E_SOCKET TcpClientSocket2::createTcpClientSocket2(int32_t family, int32_t type, int32_t protocol,
                                                          TcpClientSocket2** out) {
  if (out == nullptr) return QX_E_SOCKET_EINVAL;
  *out = nullptr;
  ENUM_QX_E_SOCKET code = init();
  if (code != QX_E_SOCKET_OK) return code;
  int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return captureSocketError();
  // Once made, the object owns s: if the code is bad, deleting it closes the descriptor. Only when
  // no object was made must s be closed by hand.
  TcpClientSocket2* made = new (std::nothrow) TcpClientSocket2(static_cast<uint64_t>(s), &code);
  if (made == nullptr) {
    ::close(s);
    return QX_E_SOCKET_EFAULT;
  }
  if (code != QX_E_SOCKET_OK) {
    delete made;
    return code;
  }
  *out = made;
  return QX_E_SOCKET_OK;
}

namespace {
socklen_t addressLength(uint64_t length) {
  return static_cast<socklen_t>(length > sizeof(qx_sockaddr_union) ? sizeof(qx_sockaddr_union) : length);
}
}  // namespace

ENUM_QX_E_SOCKET TcpClientSocket2::bind(const qx_sockaddr_union* address, uint64_t length) {
  if (address == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  if (::bind(fd(), &address->sa, addressLength(length)) != 0) return captureSocketError();
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpClientSocket2::connect(const qx_sockaddr_union* address, uint64_t length) {
  if (address == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  // Tried once. On a non-blocking socket a connection still in progress comes back as an error
  // code, not as OK.
  if (::connect(fd(), &address->sa, addressLength(length)) != 0) return captureSocketError();
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpClientSocket2::getLocalAddress(qx_sockaddr_union* address, int32_t* length) {
  if (address == nullptr || length == nullptr) return QX_E_SOCKET_EINVAL;
  if (getClosed() || m_handle == kInvalidSocketHandle) return QX_E_SOCKET_ENOTSOCK;
  socklen_t len = *length < 0 ? 0 : static_cast<socklen_t>(*length);
  // length goes in as the capacity and comes out as the size of the address. When the buffer is
  // too small the system cuts the address off yet reports its full size, so a larger value on
  // return shows a cut.
  if (::getsockname(fd(), &address->sa, &len) != 0) return captureSocketError();
  *length = static_cast<int32_t>(len);
  return QX_E_SOCKET_OK;
}

// TcpServerSocket2

TcpServerSocket2::TcpServerSocket2(int32_t family, int32_t type, int32_t protocol, ENUM_QX_E_SOCKET* code)
    : TcpSocket2(code), m_family(family), m_type(type), m_protocol(protocol), m_socketCount(0),
      m_bindCount(0), m_boundCount(0), m_saved(nullptr) {
  // No socket is opened here; bind opens them from the address list. Every slot starts at the
  // sentinel, which the loops over m_sockets skip.
  for (uint32_t i = 0; i < kListSize; ++i) {
    m_sockets[i] = kInvalidSocketHandle;
    m_bindList[i] = nullptr;
    m_boundList[i] = nullptr;
  }
}

TcpServerSocket2::~TcpServerSocket2() {
  if (!getClosed() && !getShutdownOut()) TcpServerSocket2::shutdownOutput();
  if (!getClosed()) TcpServerSocket2::close();
  bindListClear();
  boundListClear();
  for (auto& h : m_sockets) h = kInvalidSocketHandle;
  delete m_saved;
  m_saved = nullptr;
}

ENUM_QX_E_SOCKET TcpServerSocket2::createTcpServerSocket2(int32_t family, int32_t type, int32_t protocol,
                                                          TcpServerSocket2** out) {
  if (out == nullptr) return QX_E_SOCKET_EINVAL;
  *out = nullptr;
  ENUM_QX_E_SOCKET code = init();
  if (code != QX_E_SOCKET_OK) return code;
  TcpServerSocket2* made = new (std::nothrow) TcpServerSocket2(family, type, protocol, &code);
  // No descriptor exists yet, so unlike the client version there is nothing to close when this
  // fails.
  if (made == nullptr) return QX_E_SOCKET_EFAULT;
  if (code != QX_E_SOCKET_OK) {
    delete made;
    return code;
  }
  *out = made;
  return QX_E_SOCKET_OK;
}

// A server may hold several descriptors, so the object's own address serves as the id.
uint64_t TcpServerSocket2::getId() const { return reinterpret_cast<uint64_t>(this); }

// Not connected and reset are expected on listening sockets: ignored.
ENUM_QX_E_SOCKET TcpServerSocket2::forEachSocket(int how, bool closing) {
  // The common part of shutdown and close. how is passed to ::shutdown, a negative value skips
  // that step, and closing also empties the slots and releases the descriptors. When several
  // sockets fail, the last error that counts is returned.
  ENUM_QX_E_SOCKET result = QX_E_SOCKET_OK;
  uint64_t count = m_socketCount.load();
  if (count > kListSize) count = kListSize;
  if (closing) m_socketCount = 0;
  uint64_t handles[kListSize];
  for (uint64_t i = 0; i < count; ++i) {
    // exchange takes the handle out in one step, so of two threads closing at the same time only
    // one gets a given descriptor.
    handles[i] = closing ? m_sockets[i].exchange(kInvalidSocketHandle) : m_sockets[i].load();
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (handles[i] == kInvalidSocketHandle || how < 0) continue;
    if (::shutdown(static_cast<int>(handles[i]), how) != 0) {
      ENUM_QX_E_SOCKET c = captureSocketError();
      // While closing, a failed shutdown is not reported: the descriptors are still closed below,
      // and only that result counts.
      if (c != QX_E_SOCKET_ENOTCONN && c != QX_E_SOCKET_ECONNRESET && !closing) result = c;
    }
  }
  if (closing) {
    for (uint64_t i = 0; i < count; ++i) {
      if (handles[i] == kInvalidSocketHandle) continue;
      if (::close(static_cast<int>(handles[i])) != 0) {
        ENUM_QX_E_SOCKET c = captureSocketError();
        if (c != QX_E_SOCKET_ENOTCONN && c != QX_E_SOCKET_ECONNRESET) result = c;
      }
    }
  }
  return result;
}

ENUM_QX_E_SOCKET TcpServerSocket2::shutdownInput() {
  if (getShutdownIn()) return QX_E_SOCKET_OK;
  setShutdownIn(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  return forEachSocket(getShutdownOut() ? SHUT_RDWR : SHUT_RD, false);
}

ENUM_QX_E_SOCKET TcpServerSocket2::shutdownOutput() {
  if (getShutdownOut()) return QX_E_SOCKET_OK;
  setShutdownOut(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  return forEachSocket(getShutdownIn() ? SHUT_RDWR : SHUT_WR, false);
}

ENUM_QX_E_SOCKET TcpServerSocket2::shutdownBoth() {
  bool in = getShutdownIn();
  bool out = getShutdownOut();
  if (in && out) return QX_E_SOCKET_OK;
  int how = (!in && !out) ? SHUT_RDWR : (in ? SHUT_WR : SHUT_RD);
  setShutdownIn(1);
  setShutdownOut(1);
  if (getClosed()) return QX_E_SOCKET_OK;
  return forEachSocket(how, false);
}

// Shutting a listening socket down wakes a thread blocked in accept on it;
// closing alone would leave that thread waiting.
ENUM_QX_E_SOCKET TcpServerSocket2::close() {
  if (getClosed()) return QX_E_SOCKET_OK;
  // Set before the sockets are touched: acceptOne tests this flag right after its wait, so a
  // thread woken by the shutdown answers ENOTSOCK.
  setClosed(1);
  return forEachSocket(SHUT_RDWR, true);
}

// Adds the wildcard address twice, IPv6 first and then IPv4, each with the given port. The two are
// independent: if one cannot be added, the other stays in the list and the result is EFAULT.
ENUM_QX_E_SOCKET TcpServerSocket2::bindListAddAddrAny(uint16_t port) {
  ENUM_QX_E_SOCKET result = QX_E_SOCKET_OK;
  const int families[2] = {AF_INET6, AF_INET};
  for (int family : families) {
    qx_sockaddr_union u;
    std::memset(&u, 0, sizeof u);
    u.sa.sa_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6) {
      u.sin6.sin6_port = htons(port);
    } else {
      u.sin.sin_port = htons(port);
    }
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    InetSocketAddress* entry = new (std::nothrow) InetSocketAddress(&u, &code);
    // The list takes ownership only in this branch; otherwise, a full list included, entry is
    // deleted, and deleting null does nothing.
    if (entry != nullptr && code == QX_E_SOCKET_OK && m_bindCount < kListSize && entry->getAddress() != nullptr) {
      entry->getAddress()->setAddressAny();
      m_bindList[m_bindCount++] = entry;
    } else {
      delete entry;
      result = QX_E_SOCKET_EFAULT;
    }
  }
  return result;
}

ENUM_QX_E_SOCKET TcpServerSocket2::bindListAddAddrInfo(const char* hosts, const char* service, uint16_t port) {
  if (hosts == nullptr) return QX_E_SOCKET_EINVAL;
  // A port other than 0 wins and service is then not looked at; the service name is resolved only
  // for port 0.
  if (port == 0 && (service == nullptr || service[0] == 0)) return QX_E_SOCKET_EINVAL;
  if (port == 0) {
    ENUM_QX_E_SOCKET c = InetSocketAddress::getPortHostOrderFromTcpServiceName(service, &port);
    if (c != QX_E_SOCKET_OK) return c;
    if (port == 0) return QX_E_SOCKET_EINVAL;
  }
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  std::string portText = std::to_string(port);

  // Errors are remembered while the remaining hosts are still tried. A later success does not
  // reset the result, so a failure code can come with entries in the list.
  ENUM_QX_E_SOCKET result = QX_E_SOCKET_OK;
  std::string list(hosts);
  size_t start = 0;
  for (;;) {
    // For "a, b" the first pass finds the comma at 1 and takes a; start moves to 2, then past the
    // blank to 3, and the second pass takes b. Blanks in front of a comma stay part of the name.
    size_t comma = list.find(',', start);
    std::string host = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    addrinfo* found = nullptr;
    int32_t n = QXgetaddrinfo(host.c_str(), portText.c_str(), &hints, &found);
    if (n != 0) {
      setLastSocketError(n);
      result = QX_E_SOCKETFromNativeEaiSocketError(n);
    } else {
      bool appended = false;
      for (const addrinfo* e = found; e != nullptr; e = e->ai_next) {
        if (e->ai_family != AF_INET && e->ai_family != AF_INET6) continue;
        ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
        InetSocketAddress* entry = new (std::nothrow) InetSocketAddress(e, port, &code);
        if (entry == nullptr) {
          result = QX_E_SOCKET_EFAULT;
          break;
        }
        if (code != QX_E_SOCKET_OK) {
          delete entry;
          result = code;
          break;
        }
        InetAddress* a = entry->getAddress();
        if (a == nullptr) {
          delete entry;
          result = QX_E_SOCKET_EFAULT;
          break;
        }
        // Wildcard addresses are left out here; bindListAddAddrAny is the way to add them. Once
        // the list is full, further addresses are dropped in the same manner.
        if (a->isAddressAny() || a->isAddressNone() || m_bindCount >= kListSize) {
          delete entry;
          continue;
        }
        m_bindList[m_bindCount++] = entry;
        appended = true;
      }
      if (!appended) result = QX_E_SOCKET_HOST_NOT_FOUND;
      QXfreeaddrinfo(found);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
    while (start < list.size() && list[start] == ' ') ++start;
  }
  return result;
}

ENUM_QX_E_SOCKET TcpServerSocket2::bindListClear() {
  while (m_bindCount > 0) {
    // The count drops before the entry is deleted, so it does not cover a freed pointer. Sockets
    // already bound are not touched.
    --m_bindCount;
    delete m_bindList[m_bindCount];
    m_bindList[m_bindCount] = nullptr;
  }
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpServerSocket2::boundListClear() {
  while (m_boundCount > 0) {
    --m_boundCount;
    delete m_boundList[m_boundCount];
    m_boundList[m_boundCount] = nullptr;
  }
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpServerSocket2::socketListClear() {
  // Forgets the handles without closing them, and m_socketCount keeps its value; the loops over
  // m_sockets skip the emptied slots.
  for (auto& h : m_sockets) h = kInvalidSocketHandle;
  return QX_E_SOCKET_OK;
}

// Opens a socket for each list entry in turn, with the family taken from the address. If the loop
// runs to its end, one bound socket is enough for OK; the remembered error counts only if there is
// none.
ENUM_QX_E_SOCKET TcpServerSocket2::bind() {
  ENUM_QX_E_SOCKET remembered = QX_E_SOCKET_OK;
  for (uint64_t i = 0; i < m_bindCount; ++i) {
    InetSocketAddress* entry = m_bindList[i];
    InetAddress* a = entry != nullptr ? entry->getAddress() : nullptr;
    if (a == nullptr) return QX_E_SOCKET_EFAULT;
    qx_sockaddr_union u;
    std::memset(&u, 0, sizeof u);
    uint64_t length = sizeof u;
    ENUM_QX_E_SOCKET code = a->getStorageBinary(&u, &length);
    if (code != QX_E_SOCKET_OK) return code;
    int s = ::socket(u.sa.sa_family, m_type | SOCK_CLOEXEC, m_protocol);
    if (s < 0) {
      remembered = captureSocketError();
      // A system without IPv6 fails here for an IPv6 entry and still goes on to the IPv4 one;
      // other failures to open a socket end the loop.
      if (remembered == QX_E_SOCKET_EAFNOSUPPORT) continue;
      break;
    }
    int one = 1;
    // Linux keeps a port in TIME_WAIT from a new listener unless asked;
    // two listeners on one port are still refused.
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps the IPv6 wildcard off the IPv4 port, which its own socket binds.
    if (u.sa.sa_family == AF_INET6) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    uint64_t count = m_socketCount.load();
    if (count >= kListSize || ::bind(s, &u.sa, static_cast<socklen_t>(length)) != 0) {
      // Taken before ::close, which may change errno.
      remembered = count >= kListSize ? QX_E_SOCKET_EMFILE : captureSocketError();
      if (::close(s) != 0) return captureSocketError();
      continue;
    }
    // Slot first, count second: a thread that reads the new count then finds the handle in place.
    m_sockets[count] = static_cast<uint64_t>(s);
    m_socketCount = count + 1;
  }
  if (m_socketCount.load() > 0) return QX_E_SOCKET_OK;
  return remembered;
}

ENUM_QX_E_SOCKET TcpServerSocket2::listen(int32_t backlog) {
  if (backlog <= 0) backlog = SOMAXCONN;
  ENUM_QX_E_SOCKET result = QX_E_SOCKET_OK;
  uint64_t count = m_socketCount.load();
  for (uint64_t i = 0; i < count && i < kListSize; ++i) {
    uint64_t h = m_sockets[i].load();
    if (h == kInvalidSocketHandle) continue;
    // One failing socket does not keep the others from listening; the last error is returned.
    if (::listen(static_cast<int>(h), backlog) != 0) result = captureSocketError();
  }
  return result;
}

ENUM_QX_E_SOCKET TcpServerSocket2::saveBoundAddresses() {
  // An address kept by bindListSaveOneForNamedPipeReply takes the place of the real ones. The
  // pointer moves into m_boundList, so m_saved is cleared and the entry is deleted only once.
  if (m_saved != nullptr) {
    boundListClear();
    m_boundList[0] = m_saved;
    m_boundCount = 1;
    m_saved = nullptr;
    return QX_E_SOCKET_OK;
  }
  uint64_t count = m_socketCount.load();
  for (uint64_t i = 0; i < count && i < kListSize; ++i) {
    uint64_t h = m_sockets[i].load();
    if (h == kInvalidSocketHandle) continue;
    qx_sockaddr_union u;
    std::memset(&u, 0, sizeof u);
    socklen_t len = sizeof u;
    // Asking the system gives the port really in use, which matters for a socket bound to port 0.
    // A socket that cannot be queried is left out without an error.
    if (::getsockname(static_cast<int>(h), &u.sa, &len) != 0) continue;
    if (m_boundCount >= kListSize) break;
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    InetSocketAddress* entry = new (std::nothrow) InetSocketAddress(&u, &code);
    if (entry == nullptr) continue;
    if (code != QX_E_SOCKET_OK) {
      delete entry;
      continue;
    }
    m_boundList[m_boundCount++] = entry;
  }
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpServerSocket2::bindListSaveOneForNamedPipeReply() {
  ENUM_QX_E_SOCKET result = QX_E_SOCKET_OK;
  // Saves only when there is exactly one entry; with any other number nothing is saved and the
  // result is OK. The bind list is emptied in either case.
  if (m_bindCount == 1) {
    InetAddress* a = m_bindList[0] != nullptr ? m_bindList[0]->getAddress() : nullptr;
    if (a == nullptr) {
      result = QX_E_SOCKET_EFAULT;
    } else {
      qx_sockaddr_union u;
      std::memset(&u, 0, sizeof u);
      uint64_t length = sizeof u;
      result = a->getStorageBinary(&u, &length);
      if (result == QX_E_SOCKET_OK) {
        InetSocketAddress* copy = new (std::nothrow) InetSocketAddress(&u, &result);
        if (copy == nullptr) {
          result = QX_E_SOCKET_EFAULT;
        } else {
          // The copy keeps the entry's own port member.
          uint16_t port = 0;
          m_bindList[0]->getPortHostOrder(&port);
          copy->setPortHostOrder(port);
          delete m_saved;
          m_saved = copy;
        }
      }
    }
  }
  bindListClear();
  return result;
}

ENUM_QX_E_SOCKET TcpServerSocket2::getBoundAddress(uint32_t index, uint8_t* buffer, uint64_t* length) {
  if (buffer == nullptr || length == nullptr) {
    if (length != nullptr) *length = 0;
    return QX_E_SOCKET_EINVAL;
  }
  // length holds the buffer's capacity on entry and the bytes written on return; it is zeroed
  // first so that a failure reports 0.
  uint64_t capacity = *length;
  *length = 0;
  if (index >= m_boundCount) return QX_E_SOCKET_EADDRNOTAVAIL;
  InetAddress* a = m_boundList[index] != nullptr ? m_boundList[index]->getAddress() : nullptr;
  if (a == nullptr) return QX_E_SOCKET_EFAULT;
  uint64_t len = capacity;
  ENUM_QX_E_SOCKET code = a->getStorageBinary(reinterpret_cast<qx_sockaddr_union*>(buffer), &len);
  *length = code == QX_E_SOCKET_OK ? len : 0;
  return code;
}

ENUM_QX_E_SOCKET TcpServerSocket2::accept(TcpWorkerSocket2** out) {
  if (out == nullptr) return QX_E_SOCKET_EINVAL;
  *out = nullptr;
  return acceptOne(out, nullptr);
}

ENUM_QX_E_SOCKET TcpServerSocket2::accept(uint64_t* handle) {
  if (handle == nullptr) return QX_E_SOCKET_EINVAL;
  *handle = kInvalidSocketHandle;
  return acceptOne(nullptr, handle);
}

// Shared by both accept forms. Exactly one of out and handle may be set, and it decides whether
// the caller gets a worker object or a bare descriptor to close itself.
ENUM_QX_E_SOCKET TcpServerSocket2::acceptOne(TcpWorkerSocket2** out, uint64_t* handle) {
  uint64_t count = m_socketCount.load();
  if (count == 0 || getClosed()) return QX_E_SOCKET_ENOTSOCK;
  if (count >= kWaitSetSize) return QX_E_SOCKET_EMFILE;
  if ((out == nullptr) == (handle == nullptr)) return QX_E_SOCKET_EINVAL;
  if (count > kListSize) count = kListSize;
  pollfd fds[kListSize];
  size_t used = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t h = m_sockets[i].load();
    if (h == kInvalidSocketHandle) continue;
    fds[used++] = pollfd{static_cast<int>(h), static_cast<short>(POLLIN | POLLPRI), 0};
  }
  if (used == 0) return QX_E_SOCKET_ENOTSOCK;
  int rc = pollResumed(fds, used, -1);
  // Checked before rc, as close in another thread ends the wait and the descriptors in fds may no
  // longer be open.
  if (getClosed()) return QX_E_SOCKET_ENOTSOCK;
  if (rc < 0) return captureSocketError();
  if (rc == 0) return QX_E_SOCKET_EINTR;
  for (size_t i = 0; i < used; ++i) {
    if (fds[i].revents & POLLNVAL) return codeFromWinsock(10038);
    if (fds[i].revents & (POLLPRI | POLLERR)) {
      ENUM_QX_E_SOCKET c = pendingError(fds[i].fd);
      if (c != QX_E_SOCKET_OK) return c;
      break;
    }
  }
  for (size_t i = 0; i < used; ++i) {
    // The first ready socket in list order is served, one per call; connections on the others stay
    // queued for the next call.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    qx_sockaddr_union peer;
    std::memset(&peer, 0, sizeof peer);
    socklen_t len = sizeof peer;
    int s = ::accept4(fds[i].fd, &peer.sa, &len, SOCK_CLOEXEC);
    if (s < 0) return captureSocketError();
    if (handle != nullptr) {
      *handle = static_cast<uint64_t>(s);
      return QX_E_SOCKET_OK;
    }
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    // Once made, the worker owns s. It is also handed out when its peer address could not be
    // built, so the caller may own an object along with an error code.
    TcpWorkerSocket2* worker = new (std::nothrow) TcpWorkerSocket2(static_cast<uint64_t>(s), &peer, &code);
    if (worker == nullptr) {
      ::close(s);
      return QX_E_SOCKET_EFAULT;
    }
    *out = worker;
    return code;
  }
  return QX_E_SOCKET_EINTR;
}

ENUM_QX_E_SOCKET TcpServerSocket2::listAddressesDiagnosticStrA(InetSocketAddress* const* list, uint64_t count,
                                                               char* buffer, uint32_t* size) {
  uint32_t capacity = 0;
  if (size != nullptr) {
    capacity = *size;
    *size = 0;
  }
  if (buffer == nullptr || size == nullptr) {
    if (buffer != nullptr) buffer[0] = 0;
    return QX_E_SOCKET_EINVAL;
  }
  buffer[0] = 0;
  String text(static_cast<int32_t>(count * 40 + 1));
  // Entries are joined with "; " and a null one is shown by its index, so a null second entry
  // reads [list(1)==NULL]. At most kListSize entries are listed.
  for (uint64_t i = 0; i < count && i < kListSize; ++i) {
    if (i > 0) detail::appendAscii(text, "; ");
    if (list[i] != nullptr) {
      list[i]->getDiagnosticStr(text);
    } else {
      detail::appendAscii(text, "[list(");
      detail::appendDecimal(text, static_cast<int64_t>(i));
      detail::appendAscii(text, ")==NULL]");
    }
  }
  uint64_t written = 0;
  // *size was zeroed at the start and stays 0 when the copy fails.
  if (!detail::copyOut(text, buffer, capacity, &written)) return QX_E_SOCKET_EFAULT;
  *size = static_cast<uint32_t>(written);
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET TcpServerSocket2::bindListAddressesDiagnosticStrA(char* buffer, uint32_t* size) {
  return listAddressesDiagnosticStrA(m_bindList, m_bindCount, buffer, size);
}

ENUM_QX_E_SOCKET TcpServerSocket2::boundListAddressesDiagnosticStrA(char* buffer, uint32_t* size) {
  return listAddressesDiagnosticStrA(m_boundList, m_boundCount, buffer, size);
}

}  // namespace qx::net
