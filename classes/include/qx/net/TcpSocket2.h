// TCP sockets that report socket result codes and never throw: client
// connections, a server socket listening on up to 20 local addresses (IPv4
// and IPv6 side by side), and the connected worker sockets it accepts.
//
// On Linux: every socket is opened close-on-exec; sends never raise
// SIGPIPE; waits use poll (descriptors above 1023 are fine); IPv6
// listening sockets are IPv6-only, so the IPv4 wildcard can be bound next
// to the IPv6 one; SO_RCVTIMEO/SO_SNDTIMEO take a 32-bit count of
// milliseconds, as the callers pass them, and a timeval underneath.
#ifndef QX_NET_TCPSOCKET2_H
#define QX_NET_TCPSOCKET2_H

#include <sys/time.h>

#include <atomic>

#include <qx/net/InetAddress.h>

namespace qx::net {

// The invalid native handle: all bits set.
constexpr uint64_t kInvalidSocketHandle = ~static_cast<uint64_t>(0);

class QXCLASSES_API TcpSocket2 {
 public:
  virtual ~TcpSocket2();
  TcpSocket2(const TcpSocket2&) = delete;
  TcpSocket2& operator=(const TcpSocket2&) = delete;

  virtual uint64_t getId() const = 0;
  virtual ENUM_QX_E_SOCKET shutdownInput() = 0;
  virtual ENUM_QX_E_SOCKET shutdownOutput() = 0;
  virtual ENUM_QX_E_SOCKET shutdownBoth() = 0;
  virtual ENUM_QX_E_SOCKET close() = 0;
  virtual QXBOOL16 getShutdownIn() const;
  virtual QXBOOL16 getShutdownOut() const;
  virtual QXBOOL16 getClosed() const;

  // Marks the socket layer started (once per process); always 0 here.
  static ENUM_QX_E_SOCKET init();
  // Marks it stopped; 0.
  static ENUM_QX_E_SOCKET uninit();
  static ENUM_QX_E_SOCKET getVersion(int32_t* major, int32_t* minor);
  // The index-th address the resolver gives for host and port.
  static ENUM_QX_E_SOCKET getAddrInfo(const char* host, uint16_t port, const struct addrinfo* hints,
                                      uint32_t index, qx_sockaddr_union* out);
  // Shuts output, closes, deletes and nulls *socket; 0 for a null object.
  static ENUM_QX_E_SOCKET destroyTcpSocket2(TcpSocket2** socket);

  static bool s_bInitialized;
  static int32_t s_VersionMajor;
  static int32_t s_VersionMinor;

 protected:
  explicit TcpSocket2(ENUM_QX_E_SOCKET* code);

  virtual void setShutdownIn(QXBOOL16 value);
  virtual void setShutdownOut(QXBOOL16 value);
  virtual void setClosed(QXBOOL16 value);

 private:
  // Atomic: a server socket may be closed from another thread while one
  // waits in accept.
  std::atomic<QXBOOL16> m_shutdownIn;
  std::atomic<QXBOOL16> m_shutdownOut;
  std::atomic<QXBOOL16> m_closed;
};

class QXCLASSES_API TcpWorkerSocket2 : public TcpSocket2 {
 public:
  TcpWorkerSocket2(uint64_t handle, ENUM_QX_E_SOCKET* code);
  TcpWorkerSocket2(uint64_t handle, const qx_sockaddr_union* peer, ENUM_QX_E_SOCKET* code);
  ~TcpWorkerSocket2() override;

  uint64_t getId() const override;
  ENUM_QX_E_SOCKET shutdownInput() override;
  ENUM_QX_E_SOCKET shutdownOutput() override;
  ENUM_QX_E_SOCKET shutdownBoth() override;
  ENUM_QX_E_SOCKET close() override;

  virtual ENUM_QX_E_SOCKET getsockopt(int32_t level, int32_t option, char* value, int* length);
  // One native receive; *received is its return value (-1 on failure).
  // A count of 0 with code 0 means the peer closed the connection.
  virtual ENUM_QX_E_SOCKET recv(char* buffer, uint64_t size, int32_t flags, int64_t* received);
  // One native send (no loop over a partial send).
  virtual ENUM_QX_E_SOCKET send(const char* data, uint64_t length, int32_t flags, int64_t* sent);
  virtual ENUM_QX_E_SOCKET setsockopt(int32_t level, int32_t option, const char* value, int length);

  // The peer of an accepted connection, or null.
  InetSocketAddress* getPeerAddress() const noexcept { return m_peer; }

  // Waits until a socket of the lists is ready or the limit passes (null:
  // no limit). Each count is in/out (fewer than 64 each); entries that are
  // not ready are replaced by null; *ready is the number of ready sockets.
  static ENUM_QX_E_SOCKET select(TcpWorkerSocket2** readList, uint32_t* readCount,
                                 TcpWorkerSocket2** writeList, uint32_t* writeCount,
                                 TcpWorkerSocket2** exceptList, uint32_t* exceptCount,
                                 const struct timeval* limit, int32_t* ready);

 protected:
  ENUM_QX_E_SOCKET shutdownNative(int how);
  int fd() const noexcept { return static_cast<int>(m_handle); }

  uint64_t m_handle;
  InetSocketAddress* m_peer;
};

class QXCLASSES_API TcpClientSocket2 : public TcpWorkerSocket2 {
 public:
  TcpClientSocket2(uint64_t handle, ENUM_QX_E_SOCKET* code);
  ~TcpClientSocket2() override;

  static ENUM_QX_E_SOCKET createTcpClientSocket2(int32_t family, int32_t type, int32_t protocol,
                                                 TcpClientSocket2** out);

  ENUM_QX_E_SOCKET bind(const qx_sockaddr_union* address, uint64_t length);
  ENUM_QX_E_SOCKET connect(const qx_sockaddr_union* address, uint64_t length);
  ENUM_QX_E_SOCKET getLocalAddress(qx_sockaddr_union* address, int32_t* length);
};

class QXCLASSES_API TcpServerSocket2 : public TcpSocket2 {
 public:
  static constexpr uint32_t kListSize = 20;
  // The most sockets one wait may watch, less one.
  static constexpr uint32_t kWaitSetSize = 64;

  ~TcpServerSocket2() override;

  static ENUM_QX_E_SOCKET createTcpServerSocket2(int32_t family, int32_t type, int32_t protocol,
                                                 TcpServerSocket2** out);

  uint64_t getId() const override;
  ENUM_QX_E_SOCKET shutdownInput() override;
  ENUM_QX_E_SOCKET shutdownOutput() override;
  ENUM_QX_E_SOCKET shutdownBoth() override;
  // Safe from another thread while one waits in accept: the sockets are
  // shut down first, which ends that wait.
  ENUM_QX_E_SOCKET close() override;

  ENUM_QX_E_SOCKET bindListAddAddrAny(uint16_t port);
  // Comma-separated hosts; each adds its resolved addresses.
  ENUM_QX_E_SOCKET bindListAddAddrInfo(const char* hosts, const char* service, uint16_t port);
  ENUM_QX_E_SOCKET bindListClear();
  ENUM_QX_E_SOCKET boundListClear();
  ENUM_QX_E_SOCKET socketListClear();
  ENUM_QX_E_SOCKET bind();
  ENUM_QX_E_SOCKET listen(int32_t backlog);
  ENUM_QX_E_SOCKET saveBoundAddresses();
  ENUM_QX_E_SOCKET bindListSaveOneForNamedPipeReply();
  ENUM_QX_E_SOCKET getBoundAddress(uint32_t index, uint8_t* buffer, uint64_t* length);
  ENUM_QX_E_SOCKET accept(TcpWorkerSocket2** out);
  ENUM_QX_E_SOCKET accept(uint64_t* handle);
  ENUM_QX_E_SOCKET bindListAddressesDiagnosticStrA(char* buffer, uint32_t* size);
  ENUM_QX_E_SOCKET boundListAddressesDiagnosticStrA(char* buffer, uint32_t* size);

  uint64_t getSocketCount() const noexcept { return m_socketCount.load(); }
  uint64_t getBindCount() const noexcept { return m_bindCount; }
  uint64_t getBoundCount() const noexcept { return m_boundCount; }
  InetSocketAddress* getBindEntry(uint32_t index) const noexcept {
    return index < kListSize ? m_bindList[index] : nullptr;
  }

 protected:
  TcpServerSocket2(int32_t family, int32_t type, int32_t protocol, ENUM_QX_E_SOCKET* code);

 private:
  ENUM_QX_E_SOCKET acceptOne(TcpWorkerSocket2** out, uint64_t* handle);
  ENUM_QX_E_SOCKET forEachSocket(int how, bool closing);
  static ENUM_QX_E_SOCKET listAddressesDiagnosticStrA(InetSocketAddress* const* list, uint64_t count,
                                                      char* buffer, uint32_t* size);

  int32_t m_family;
  int32_t m_type;
  int32_t m_protocol;
  std::atomic<uint64_t> m_sockets[kListSize];
  std::atomic<uint64_t> m_socketCount;
  InetSocketAddress* m_bindList[kListSize];
  uint64_t m_bindCount;
  InetSocketAddress* m_boundList[kListSize];
  uint64_t m_boundCount;
  InetSocketAddress* m_saved;
};

}  // namespace qx::net

#endif  // QX_NET_TCPSOCKET2_H
