// Stream sockets: the exception-based IPv4 face of TCP. A TcpSocket hands
// out one byte input stream and one byte output stream over its
// connection; the connection closes when the socket and both streams are
// released. Failures throw the library's exceptions with the description
// of the socket result code at the end of their text.
#ifndef QX_NET_TCPSOCKET_H
#define QX_NET_TCPSOCKET_H

#include <qx/io/InputStream.h>
#include <qx/lang/Class.h>
#include <qx/net/SocketCodes.h>
#include <qx/sync/Mutex.h>

namespace qx::net {

// One native handle, closed by the destructor; shared by a socket and its
// streams.
class QXCLASSES_API TcpSocketHandle : public Object {
 public:
  explicit TcpSocketHandle(uint64_t handle) noexcept;
  ~TcpSocketHandle() override;
  uint64_t getHandle() const noexcept { return m_handle; }

 private:
  uint64_t m_handle;
};

class QXCLASSES_API TcpSocketInputStream : public io::InputStream {
 public:
  explicit TcpSocketInputStream(TcpSocketHandle* handle);
  ~TcpSocketInputStream() override;

  using io::InputStream::read;
  // Waits at most the time-out (io::TimeoutException "socket timeout"),
  // then receives once; -1 when the peer has closed the connection.
  int32_t read(signed char* buffer, int32_t length) override;
  int32_t available() override;
  void close() override;
  void mark(int32_t readLimit) override;

  void setTimeout(int32_t milliseconds) noexcept { m_timeout = milliseconds; }
  int32_t getTimeout() const noexcept { return m_timeout; }

 private:
  Reference<TcpSocketHandle> m_handleObject;
  uint64_t m_handle;
  int32_t m_timeout;  // 0: no limit
};

class QXCLASSES_API TcpSocketOutputStream : public io::OutputStream {
 public:
  explicit TcpSocketOutputStream(TcpSocketHandle* handle);
  ~TcpSocketOutputStream() override;

  using io::OutputStream::write;
  // Sends all of the data (a short send is continued) or throws.
  void write(const signed char* data, int32_t length) override;
  void flush() override;
  void close() override;

 private:
  Reference<TcpSocketHandle> m_handleObject;
  uint64_t m_handle;
};

class TcpServerSocket;

class QXCLASSES_API TcpSocket : public Object {
 public:
  // Connects to host (resolved for IPv4) and port.
  TcpSocket(const String& host, uint16_t port);
  ~TcpSocket() override;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  Reference<io::InputStream> getInputStream();
  Reference<io::OutputStream> getOutputStream();
  // Read time-out of the input stream in milliseconds (0: none).
  void setSoTimeout(int32_t milliseconds);
  // "qx.net.tcp.socket=" and the native handle in decimal.
  String getInheritanceId() const;

  static bool s_bInitialized;

 protected:
  friend class TcpServerSocket;
  explicit TcpSocket(uint64_t connectedHandle);

  static void init();
  static void uninit();
  static bool getInitialized();
  static void close(uint64_t handle);

 private:
  TcpSocketInputStream* inputStream();

  Reference<TcpSocketInputStream> m_input;
  Reference<TcpSocketOutputStream> m_output;
  Reference<TcpSocketHandle> m_handle;
  sync::Mutex m_mutex;
};

// Listens on one IPv4 port of every local address.
class QXCLASSES_API TcpServerSocket : public Object {
 public:
  TcpServerSocket(uint16_t port, int32_t backlog);
  ~TcpServerSocket() override;
  TcpServerSocket(const TcpServerSocket&) = delete;
  TcpServerSocket& operator=(const TcpServerSocket&) = delete;

  Reference<TcpSocket> accept();
  // The listening handle (tests and diagnostics).
  uint64_t getHandle() const noexcept { return m_handle; }

 private:
  uint64_t m_handle;
  sync::Mutex m_mutex;
};

// Class-table rows of the stream socket classes (known by name, without a
// creator), ended by a row whose type is null.
QXCLASSES_API const ClassTableRow* netClassTable() noexcept;

}  // namespace qx::net

#endif  // QX_NET_TCPSOCKET_H
