// Stream sockets over IPv4.
#include <qx/net/TcpSocket.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <qxcore/qxhost.h>

#include <qx/io/IoException.h>
#include <qx/lang/Exception.h>
#include <qx/net/TcpSocket2.h>

#include "netinternal.h"

namespace qx::net {

// Set by init and cleared by uninit once TcpSocket2 has agreed. The TcpSocket constructors call
// init themselves, so a caller need not.
bool TcpSocket::s_bInitialized = false;

namespace {

String describe(const char16_t* prefix, ENUM_QX_E_SOCKET code) {
  return String(prefix) + QXGetDescriptionFromQX_E_SOCKET(code);
}

// The operating system's text for an errno value.
String systemText(int e) {
  char buffer[256];
  buffer[0] = 0;
  // The GNU strerror_r returns the text, which may lie outside buffer, so the returned pointer is
  // used and not buffer itself.
  const char* text = strerror_r(e, buffer, sizeof buffer);
  String out;
  detail::appendAscii(out, text != nullptr ? text : "");
  return out;
}

}  // namespace

TcpSocketHandle::TcpSocketHandle(uint64_t handle) noexcept : m_handle(handle) {}

// Closes the descriptor together with the handle object; the streams themselves close nothing.
TcpSocketHandle::~TcpSocketHandle() {
  if (m_handle != kInvalidSocketHandle) ::close(static_cast<int>(m_handle));
}

// Input

TcpSocketInputStream::TcpSocketInputStream(TcpSocketHandle* handle)
    : m_handleObject(handle), m_handle(handle->getHandle()), m_timeout(0) {}

TcpSocketInputStream::~TcpSocketInputStream() = default;

// Returns the number of bytes read, 0 when length is 0 or less, and -1 once the peer has closed
// its side. With m_timeout above 0 it first waits in poll, and a wait that runs out throws
// TimeoutException; with 0, recv may block without limit.
int32_t TcpSocketInputStream::read(signed char* buffer, int32_t length) {
  int fd = static_cast<int>(m_handle);
  if (m_timeout > 0) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, m_timeout);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) throw io::TimeoutException(String(u"socket timeout"));
  }
  if (length <= 0) return 0;
  ssize_t n;
  do {
    n = ::recv(fd, buffer, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int32_t>(n);
  if (n == 0) return -1;
  throw io::IoException(describe(u"TcpSocketInputStream::read ", captureSocketError()));
}

int32_t TcpSocketInputStream::available() { return 0; }
// Does nothing, since input and output share one descriptor: closing it here would also end the
// output stream.
void TcpSocketInputStream::close() {}
void TcpSocketInputStream::mark(int32_t) {}

// Output

TcpSocketOutputStream::TcpSocketOutputStream(TcpSocketHandle* handle)
    : m_handleObject(handle), m_handle(handle->getHandle()) {}

TcpSocketOutputStream::~TcpSocketOutputStream() = default;

// Sends everything or throws, as send may take only part of the data. With length 10 and a first
// send of 4, the next pass sends 6 bytes from data + 4. A length of 0 or less sends nothing.
void TcpSocketOutputStream::write(const signed char* data, int32_t length) {
  int fd = static_cast<int>(m_handle);
  int32_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a broken connection into an error return; without it SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ENUM_QX_E_SOCKET code = n < 0 ? captureSocketError() : QX_E_SOCKET_ECONNRESET;
      throw io::IoException(describe(u"TcpSocketOutputStream::write ", code));
    }
    done += static_cast<int32_t>(n);
  }
}

void TcpSocketOutputStream::flush() {}
void TcpSocketOutputStream::close() {}

// TcpSocket

void TcpSocket::init() {
  if (s_bInitialized) return;
  ENUM_QX_E_SOCKET code = TcpSocket2::init();
  if (code != QX_E_SOCKET_OK) throw Exception(describe(u"TcpSocket::init ", code));
  // Set only after success, so a start-up that threw is tried again by the next call.
  s_bInitialized = true;
}

void TcpSocket::uninit() {
  if (!s_bInitialized) return;
  ENUM_QX_E_SOCKET code = TcpSocket2::uninit();
  if (code != QX_E_SOCKET_OK) throw Exception(describe(u"TcpSocket::uninit ", code));
  s_bInitialized = false;
}

bool TcpSocket::getInitialized() { return s_bInitialized; }

// For a bare handle that no TcpSocketHandle owns; otherwise its destructor would close the same
// number again, which the system may by then have given to another descriptor.
void TcpSocket::close(uint64_t handle) { ::close(static_cast<int>(handle)); }

TcpSocket::TcpSocket(const String& host, uint16_t port) : m_mutex("qx::net::TcpSocket") {
  init();
  std::string name = detail::toDefaultNarrow(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (QXgetaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    if (found != nullptr) QXfreeaddrinfo(found);
    throw Exception(String(u"Unknown host: ") + host);
  }
  sockaddr_in target{};
  // The address is copied out because the list is freed next. The port comes from the parameter,
  // as the lookup was made without a service.
  std::memcpy(&target, found->ai_addr,
              found->ai_addrlen < sizeof target ? found->ai_addrlen : sizeof target);
  QXfreeaddrinfo(found);
  target.sin_port = htons(port);

  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw io::IoException(describe(u"TcpSocket::TcpSocket ", captureSocketError()));
  // Until the handle object exists nothing owns s, so a throw here must close it by hand.
  try {
    m_handle = new TcpSocketHandle(static_cast<uint64_t>(s));
  } catch (...) {
    ::close(s);
    throw;
  }
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Taken before m_handle is dropped, since closing the descriptor may change errno.
    ENUM_QX_E_SOCKET code = captureSocketError();
    m_handle = nullptr;
    throw Exception(String(u"TcpSocket::TcpSocket Unable to connect to ") + host + u" " +
                    QXGetDescriptionFromQX_E_SOCKET(code));
  }
}

TcpSocket::TcpSocket(uint64_t connectedHandle) : m_mutex("qx::net::TcpSocket") {
  // Started first: once the handle object exists it owns the handle, and
  // the caller closes it only while nothing else does.
  init();
  m_handle = new TcpSocketHandle(connectedHandle);
}

TcpSocket::~TcpSocket() = default;

TcpSocketInputStream* TcpSocket::inputStream() {
  // One input stream per socket, made at first use. The test is repeated under the lock because
  // another thread may have made the stream between the first test and the lock.
  if (!m_input) {
    sync::LockGuard guard(&m_mutex);
    if (!m_input) m_input = new TcpSocketInputStream(m_handle.get());
  }
  return m_input.get();
}

Reference<io::InputStream> TcpSocket::getInputStream() { return Reference<io::InputStream>(inputStream()); }

Reference<io::OutputStream> TcpSocket::getOutputStream() {
  if (!m_output) {
    sync::LockGuard guard(&m_mutex);
    if (!m_output) m_output = new TcpSocketOutputStream(m_handle.get());
  }
  return Reference<io::OutputStream>(m_output.get());
}

// The limit is kept in the input stream, which is created here if it does not exist yet; write is
// not affected by it.
void TcpSocket::setSoTimeout(int32_t milliseconds) { inputStream()->setTimeout(milliseconds); }

String TcpSocket::getInheritanceId() const {
  String id(u"qx.net.tcp.socket=");
  detail::appendAscii(id, std::to_string(m_handle ? m_handle->getHandle() : kInvalidSocketHandle).c_str());
  return id;
}

// TcpServerSocket

TcpServerSocket::TcpServerSocket(uint16_t port, int32_t backlog)
    : m_handle(kInvalidSocketHandle), m_mutex("qx::net::TcpServerSocket") {
  ENUM_QX_E_SOCKET code = TcpSocket2::init();
  if (code != QX_E_SOCKET_OK) throw Exception(describe(u"TcpServerSocket: Winsock failed to load ", code));
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    // Copied first, because the calls below may change errno before systemText needs it.
    int e = errno;
    captureSocketError();
    throw io::IoException(String(u"TcpServerSocket: ") + systemText(e));
  }
  int one = 1;
  // As on Windows, a port whose old connections linger in TIME_WAIT can be
  // listened on again; a second listener on the port is still refused.
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(s, backlog <= 0 ? SOMAXCONN : backlog) != 0) {
    int e = errno;
    captureSocketError();
    ::close(s);
    throw Exception(String(u"TcpServerSocket: ") + systemText(e));
  }
  // Stored only once listening works; a constructor that throws runs no destructor, so the failure
  // path above closes s itself.
  m_handle = static_cast<uint64_t>(s);
}

TcpServerSocket::~TcpServerSocket() {
  if (m_handle != kInvalidSocketHandle) ::close(static_cast<int>(m_handle));
}

// Blocks until a client connects and hands back a socket that owns the new descriptor. The peer
// address is received but not kept.
Reference<TcpSocket> TcpServerSocket::accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int s;
  do {
    s = ::accept4(static_cast<int>(m_handle), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    captureSocketError();
    String text(u"TcpServerSocket::accept WSERROR ");
    detail::appendDecimal(text, QXLastNativeSocketError());
    throw Exception(text);
  }
  try {
    return Reference<TcpSocket>(new TcpSocket(static_cast<uint64_t>(s)));
  } catch (...) {
    ::close(s);
    throw;
  }
}

// The row of null pointers marks the end, so new rows belong above it. The array is static, which
// keeps the returned pointer valid after the call.
const ClassTableRow* netClassTable() noexcept {
  static const ClassTableRow rows[] = {
      {u"qx::net::TcpSocket", &typeid(TcpSocket), nullptr},
      {u"qx::net::TcpServerSocket", &typeid(TcpServerSocket), nullptr},
      {nullptr, nullptr, nullptr},
  };
  return rows;
}

}  // namespace qx::net
