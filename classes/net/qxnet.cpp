// The flat socket functions: argument checks, then one class operation.
#include <fcntl.h>
#include <poll.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxsystem.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "netinternal.h"

using namespace qx::net;

// Exposes the socket classes as flat functions that check pointers, make one class call and return
// its code. The macro returns EINVAL from the function that uses it, so checks must come before
// any step that would need undoing. Client variants of the option, send and receive calls pass
// through the worker ones. The bounded connect does its own waiting, and the address functions
// share two templates, one for yes-or-no answers and one for text.
#define QX_NET_REQUIRE(p) \
  if ((p) == nullptr) return QX_E_SOCKET_EINVAL

// Address constructors and the service lookup call the same init themselves, so it has to cope
// with repeated calls.
ENUM_QX_E_SOCKET QxNetTcpSocketStaticInit() { return TcpSocket2::init(); }

// Nothing is torn down here; the call exists as the partner of the init and reports success.
ENUM_QX_E_SOCKET QxNetTcpSocketStaticUninit() { return QX_E_SOCKET_OK; }

ENUM_QX_E_SOCKET QxNetTcpSocketStaticGetVersion(int32_t* major, int32_t* minor) {
  QX_NET_REQUIRE(major);
  QX_NET_REQUIRE(minor);
  return TcpSocket2::getVersion(major, minor);
}

ENUM_QX_E_SOCKET QxNetTcpSocketStaticGetaddrinfo(const char* host, uint16_t port, const addrinfo* hints,
                                                 uint32_t index, qx_sockaddr_union* out) {
  QX_NET_REQUIRE(host);
  QX_NET_REQUIRE(out);
  // Port 0 is refused before the resolver is asked. Hints may be null as far as this function is
  // concerned.
  if (port == 0) return QX_E_SOCKET_EINVAL;
  return TcpSocket2::getAddrInfo(host, port, hints, index, out);
}

// There is no result code here, so a null socket answers 0.
uint64_t QxNetTcpSocketGetId(TcpSocket2* socket) { return socket != nullptr ? socket->getId() : 0; }

ENUM_QX_E_SOCKET QxNetTcpSocketShutdownInput(TcpSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->shutdownInput();
}

ENUM_QX_E_SOCKET QxNetTcpSocketShutdownOutput(TcpSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->shutdownOutput();
}

ENUM_QX_E_SOCKET QxNetTcpSocketShutdownBoth(TcpSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->shutdownBoth();
}

ENUM_QX_E_SOCKET QxNetTcpSocketClose(TcpSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->close();
}

// Takes the address of the caller's pointer. Only that outer pointer is checked here; what it
// points to is left to the class.
ENUM_QX_E_SOCKET QxNetTcpSocketStaticDestroy(TcpSocket2** socket) {
  QX_NET_REQUIRE(socket);
  return TcpSocket2::destroyTcpSocket2(socket);
}

// Length is a pointer because the class both reads and updates it, as getsockopt does; all three
// pointers are required.
ENUM_QX_E_SOCKET QxNetTcpWorkerSocketGetsockopt(TcpWorkerSocket2* socket, int32_t level, int32_t option,
                                                char* value, int* length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(value);
  QX_NET_REQUIRE(length);
  return socket->getsockopt(level, option, value, length);
}

// Takes a worker pointer as well, so the null checks live in one place, the worker function.
ENUM_QX_E_SOCKET QxNetTcpClientSocketGetsockopt(TcpWorkerSocket2* socket, int32_t level, int32_t option,
                                                char* value, int* length) {
  return QxNetTcpWorkerSocketGetsockopt(socket, level, option, value, length);
}

ENUM_QX_E_SOCKET QxNetTcpWorkerSocketSetsockopt(TcpWorkerSocket2* socket, int32_t level, int32_t option,
                                                const char* value, int length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(value);
  return socket->setsockopt(level, option, value, length);
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketSetsockopt(TcpWorkerSocket2* socket, int32_t level, int32_t option,
                                                const char* value, int length) {
  return QxNetTcpWorkerSocketSetsockopt(socket, level, option, value, length);
}

// Data must be non-null even for a length of 0. The byte count goes to sent, apart from the result
// code.
ENUM_QX_E_SOCKET QxNetTcpWorkerSocketSend(TcpWorkerSocket2* socket, const char* data, uint64_t length,
                                          int32_t flags, int64_t* sent) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(data);
  QX_NET_REQUIRE(sent);
  return socket->send(data, length, flags, sent);
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketSend(TcpWorkerSocket2* socket, const char* data, uint64_t length,
                                          int32_t flags, int64_t* sent) {
  return QxNetTcpWorkerSocketSend(socket, data, length, flags, sent);
}

// The count is signed and separate from the code, so callers should check the code before they use
// received.
ENUM_QX_E_SOCKET QxNetTcpWorkerSocketRecv(TcpWorkerSocket2* socket, char* buffer, uint64_t size, int32_t flags,
                                          int64_t* received) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(buffer);
  QX_NET_REQUIRE(received);
  return socket->recv(buffer, size, flags, received);
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketRecv(TcpWorkerSocket2* socket, char* buffer, uint64_t size, int32_t flags,
                                          int64_t* received) {
  return QxNetTcpWorkerSocketRecv(socket, buffer, size, flags, received);
}

// Passes everything on without null checks, so which lists, counts or limit may be left out is
// decided by the class.
ENUM_QX_E_SOCKET QxNetTcpWorkerSocketStaticSelect(TcpWorkerSocket2** readList, uint32_t* readCount,
                                                  TcpWorkerSocket2** writeList, uint32_t* writeCount,
                                                  TcpWorkerSocket2** exceptList, uint32_t* exceptCount,
                                                  const timeval* limit, int32_t* ready) {
  return TcpWorkerSocket2::select(readList, readCount, writeList, writeCount, exceptList, exceptCount, limit,
                                  ready);
}

// Calls the same class operation as the worker version, so both behave alike.
ENUM_QX_E_SOCKET QxNetTcpClientSocketStaticSelect(TcpWorkerSocket2** readList, uint32_t* readCount,
                                                  TcpWorkerSocket2** writeList, uint32_t* writeCount,
                                                  TcpWorkerSocket2** exceptList, uint32_t* exceptCount,
                                                  const timeval* limit, int32_t* ready) {
  return TcpWorkerSocket2::select(readList, readCount, writeList, writeCount, exceptList, exceptCount, limit,
                                  ready);
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketStaticCreate(int32_t family, int32_t type, int32_t protocol,
                                                  TcpClientSocket2** out) {
  QX_NET_REQUIRE(out);
  return TcpClientSocket2::createTcpClientSocket2(family, type, protocol, out);
}

// The length goes to the class unchecked and has to fit the family of the address.
ENUM_QX_E_SOCKET QxNetTcpClientSocketBind(TcpClientSocket2* socket, const qx_sockaddr_union* address,
                                          uint64_t length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(address);
  return socket->bind(address, length);
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketConnect(TcpClientSocket2* socket, const qx_sockaddr_union* address,
                                             uint64_t length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(address);
  return socket->connect(address, length);
}

// Connects with an upper limit on the wait: the descriptor is made non-blocking, the connect
// started, its end awaited with poll, and the old flags put back. A timeout does not close the
// socket, so the caller still has to close or destroy it.
ENUM_QX_E_SOCKET QxNetTcpClientSocketConnectBounded(TcpClientSocket2* socket, const qx_sockaddr_union* address,
                                                    uint64_t length, uint32_t timeoutMs) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(address);
  const int fd = static_cast<int>(socket->getId());
  const int flags = fcntl(fd, F_GETFL);
  // The old flags are kept for the restore at the end. If they cannot be read or changed, nothing
  // has been started and returning at once leaves no state behind.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return QX_E_SOCKET_EINVAL;
  ENUM_QX_E_SOCKET code = socket->connect(address, length);
  // Both codes mean the connect is still under way; 10036 is what winsockErrorFromErrno gives for
  // EINPROGRESS. An immediate success or a real failure skips the wait.
  if (code == QX_E_SOCKET_EWOULDBLOCK || code == QX_E_SOCKET_MAKE(10036)) {
    const uint32_t start = QXPerfGetCountMS();
    for (;;) {
      // Unsigned subtraction stays right when the millisecond counter wraps: start 4294967290 and
      // now 10 give 16 elapsed, so a limit of 100 leaves 84.
      const int32_t left = static_cast<int32_t>(timeoutMs - (QXPerfGetCountMS() - start));
      // With a limit of 0 a pending connect is reported as timed out without polling.
      if (left <= 0) {
        code = QX_E_SOCKET_ETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const int n = poll(&p, 1, left);
      // A signal is no failure. The loop works out the remaining time again, so repeated signals
      // cannot stretch the limit.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        code = QX_E_SOCKET_MAKE(qx::net::winsockErrorFromErrno(errno));
        break;
      }
      // Goes back to the clock check, which decides whether the time is really used up.
      if (n == 0) continue;
      int error = 0;
      socklen_t size = sizeof error;
      // Writable only means that the attempt has ended. SO_ERROR tells how: 0 is connected, while
      // ECONNREFUSED becomes 10061.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      code = error == 0 ? QX_E_SOCKET_OK : QX_E_SOCKET_MAKE(qx::net::winsockErrorFromErrno(error));
      break;
    }
  }
  // Reached after success, failure and timeout alike, so the socket gets its old mode back. A
  // failed restore is reported only if it would not hide an earlier error.
  if (fcntl(fd, F_SETFL, flags) != 0 && code == QX_E_SOCKET_OK) code = QX_E_SOCKET_EINVAL;
  return code;
}

ENUM_QX_E_SOCKET QxNetTcpClientSocketGetLocalAddress(TcpClientSocket2* socket, qx_sockaddr_union* address,
                                                     int* length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(address);
  QX_NET_REQUIRE(length);
  return socket->getLocalAddress(address, length);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketStaticCreate(int32_t family, int32_t type, int32_t protocol,
                                                  TcpServerSocket2** out) {
  QX_NET_REQUIRE(out);
  return TcpServerSocket2::createTcpServerSocket2(family, type, protocol, out);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddAddrAny(TcpServerSocket2* socket, uint16_t port) {
  QX_NET_REQUIRE(socket);
  return socket->bindListAddAddrAny(port);
}

// The service name is not checked, so a null one reaches the class; hosts is required.
ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddAddrInfo(TcpServerSocket2* socket, const char* hosts,
                                                         const char* service, uint16_t port) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(hosts);
  return socket->bindListAddAddrInfo(hosts, service, port);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListClear(TcpServerSocket2* socket) {
  QX_NET_REQUIRE(socket);
  // The class call returns nothing, so success is reported for it.
  socket->bindListClear();
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListSaveOneForNamedPipeReply(TcpServerSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->bindListSaveOneForNamedPipeReply();
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketBind(TcpServerSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->bind();
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketListen(TcpServerSocket2* socket, int32_t backlog) {
  QX_NET_REQUIRE(socket);
  return socket->listen(backlog);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketSaveBoundAddresses(TcpServerSocket2* socket) {
  QX_NET_REQUIRE(socket);
  return socket->saveBoundAddresses();
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketGetBoundAddress(TcpServerSocket2* socket, uint32_t index,
                                                     signed char* buffer, uint64_t* length) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(buffer);
  QX_NET_REQUIRE(length);
  // The cast only changes the signedness of the bytes, to suit the class's parameter type.
  return socket->getBoundAddress(index, reinterpret_cast<uint8_t*>(buffer), length);
}

// The type of out selects the accept overload: here a worker socket object, in the next function a
// bare handle.
ENUM_QX_E_SOCKET QxNetTcpServerSocketAccept(TcpServerSocket2* socket, TcpWorkerSocket2** out) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(out);
  return socket->accept(out);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketAcceptSocket(TcpServerSocket2* socket, uint64_t* handle) {
  QX_NET_REQUIRE(socket);
  QX_NET_REQUIRE(handle);
  return socket->accept(handle);
}

// Buffer and size are passed on unchecked, unlike the socket itself.
ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddressesDiagnosticStrA(TcpServerSocket2* socket, char* buffer,
                                                                     uint32_t* size) {
  QX_NET_REQUIRE(socket);
  return socket->bindListAddressesDiagnosticStrA(buffer, size);
}

ENUM_QX_E_SOCKET QxNetTcpServerSocketBoundListAddressesDiagnosticStrA(TcpServerSocket2* socket, char* buffer,
                                                                      uint32_t* size) {
  QX_NET_REQUIRE(socket);
  return socket->boundListAddressesDiagnosticStrA(buffer, size);
}

ENUM_QX_E_SOCKET QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName(const char* serviceName,
                                                                                uint16_t* port) {
  // A null name returns here before port is touched, whereas the class method would have set port
  // to 0.
  QX_NET_REQUIRE(serviceName);
  QX_NET_REQUIRE(port);
  return InetSocketAddress::getPortHostOrderFromTcpServiceName(serviceName, port);
}

namespace {

// Runs `test` on an address object built on the stack from the union.
template <class Test>
ENUM_QX_E_SOCKET testAddress(const qx_sockaddr_union* address, QXBOOL16* answer, Test test) {
  // Cleared before the checks, so each failure with a usable answer pointer reads as false.
  if (answer != nullptr) *answer = QX_FALSE16;
  QX_NET_REQUIRE(address);
  QX_NET_REQUIRE(answer);
  ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
  // The family picks the class, as in InetAddress::create, but the object lives on the stack and
  // needs no freeing.
  if (address->sa.sa_family == AF_INET) {
    Inet4Address a(address, &code);
    if (code == QX_E_SOCKET_OK) *answer = test(a);
  } else if (address->sa.sa_family == AF_INET6) {
    Inet6Address a(address, &code);
    if (code == QX_E_SOCKET_OK) *answer = test(a);
  } else {
    // Other families are an error, not a plain "no"; callers tell the two apart by the code.
    code = QX_E_SOCKET_EINVAL;
  }
  return code;
}

// The shared text tail: sizes, empty text first, then the text if it fits.
template <class Build>
ENUM_QX_E_SOCKET textOut(char* buffer, int* size, Build build) {
  int capacity = 0;
  if (size != nullptr) {
    // Size carries the capacity in and the written count out. Setting it to 0 now means that a
    // later failure leaves no stale count.
    capacity = *size;
    *size = 0;
  } else {
    if (buffer != nullptr) buffer[0] = 0;
    return QX_E_SOCKET_EINVAL;
  }
  QX_NET_REQUIRE(buffer);
  buffer[0] = 0;
  // Building or narrowing the text can throw, for example when memory runs out, and the catch
  // turns that into EFAULT and an empty buffer.
  try {
    qx::String text;
    // Kept apart from the code because a build may fail and still have text worth returning, such
    // as "native error 10047".
    bool haveText = false;
    ENUM_QX_E_SOCKET code = build(text, haveText);
    if (!haveText) return code;
    uint64_t written = 0;
    if (capacity <= 0 ||
        !detail::copyOut(text, buffer, static_cast<uint64_t>(capacity), &written)) {
      return QX_E_SOCKET_EFAULT;
    }
    *size = static_cast<int>(written);
    // This is the build's own code, which can be an error even though text was delivered.
    return code;
  } catch (...) {
    buffer[0] = 0;
    return QX_E_SOCKET_EFAULT;
  }
}

}  // namespace

ENUM_QX_E_SOCKET QxNetInetAddressIsAddressAny(const qx_sockaddr_union* address, QXBOOL16* answer) {
  return testAddress(address, answer, [](const InetAddress& a) { return a.isAddressAny(); });
}

ENUM_QX_E_SOCKET QxNetInetAddressIsAddressLoopback(const qx_sockaddr_union* address, QXBOOL16* answer) {
  return testAddress(address, answer, [](const InetAddress& a) { return a.isAddressLoopback(); });
}

ENUM_QX_E_SOCKET QxNetInetAddressIsAddressNone(const qx_sockaddr_union* address, QXBOOL16* answer) {
  return testAddress(address, answer, [](const InetAddress& a) { return a.isAddressNone(); });
}

// Gives the address without its port. The null check sits inside the lambda, so buffer and size
// are already reset when it fails.
ENUM_QX_E_SOCKET QxNetInetAddressGetAddressStr(const qx_sockaddr_union* address, char* buffer, int* size) {
  return textOut(buffer, size, [address](qx::String& text, bool& haveText) -> ENUM_QX_E_SOCKET {
    if (address == nullptr) return QX_E_SOCKET_EINVAL;
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    if (address->sa.sa_family == AF_INET) {
      Inet4Address a(address, &code);
      if (code != QX_E_SOCKET_OK) return code;
      // Set before the call because getAddressStr appends text on failure too, and textOut should
      // hand that over.
      haveText = true;
      return a.getAddressStr(text);
    }
    if (address->sa.sa_family == AF_INET6) {
      Inet6Address a(address, &code);
      if (code != QX_E_SOCKET_OK) return code;
      haveText = true;
      return a.getAddressStr(text);
    }
    return QX_E_SOCKET_EINVAL;
  });
}

ENUM_QX_E_SOCKET QxNetInetSocketAddressGetDiagnosticStr(const qx_sockaddr_union* address, char* buffer,
                                                        int* size) {
  return textOut(buffer, size, [address](qx::String& text, bool& haveText) -> ENUM_QX_E_SOCKET {
    if (address == nullptr) return QX_E_SOCKET_EINVAL;
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    // The port is taken from the union itself. The address object it allocates is freed when the
    // lambda ends.
    InetSocketAddress a(address, &code);
    if (code != QX_E_SOCKET_OK) return code;
    haveText = true;
    a.getDiagnosticStr(text);
    return code;
  });
}
