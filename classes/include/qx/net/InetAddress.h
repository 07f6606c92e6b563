// Internet addresses (IPv4 and IPv6) and socket addresses (an address and
// a port). Every operation answers a socket result code; nothing throws
// except the text operations, which pass on qx::String's exceptions.
#ifndef QX_NET_INETADDRESS_H
#define QX_NET_INETADDRESS_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <qx/lang/String.h>
#include <qx/net/SocketCodes.h>

struct addrinfo;

// The socket-address forms; each begins with the family.
union qx_sockaddr_union {
  struct sockaddr sa;
  struct sockaddr_in sin;    // 16 bytes
  struct sockaddr_in6 sin6;  // 28 bytes
  struct sockaddr_storage ss;  // 128 bytes: the size of the union
};

namespace qx::net {

class QXCLASSES_API InetAddress {
 public:
  virtual ~InetAddress();

  virtual ENUM_QX_E_SOCKET getAddressBinaryLength(uint64_t* length) const = 0;
  // The address bytes in network order; a buffer shorter than the form
  // gives EMSGSIZE with the needed length.
  virtual ENUM_QX_E_SOCKET getAddressBinary(uint8_t* buffer, uint64_t* length) const = 0;
  virtual ENUM_QX_E_SOCKET getStorageBinaryLength(uint64_t* length) const = 0;
  virtual ENUM_QX_E_SOCKET getStorageBinary(qx_sockaddr_union* storage, uint64_t* length) const = 0;
  virtual QXBOOL16 isAddressAny() const = 0;
  virtual QXBOOL16 isAddressLoopback() const = 0;
  virtual QXBOOL16 isAddressNone() const = 0;
  // The wildcard address; the port (and an IPv6 scope) are kept.
  virtual void setAddressAny() = 0;

  // A new Inet4Address or Inet6Address for the union's family.
  static ENUM_QX_E_SOCKET create(const qx_sockaddr_union* address, InetAddress** out);
  // From a resolver entry, with its port replaced by `port` (host order).
  static ENUM_QX_E_SOCKET create(const struct addrinfo* entry, uint16_t port, InetAddress** out);

  ENUM_QX_E_SOCKET getFamily(uint16_t* family) const;
  // Appends the numeric text of the address (IPv6 with any "%scope").
  ENUM_QX_E_SOCKET getAddressStr(String& text) const;

  const qx_sockaddr_union& storage() const noexcept { return m_address; }

 protected:
  InetAddress(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code);
  InetAddress(const InetAddress&) = default;
  InetAddress& operator=(const InetAddress&) = default;

  qx_sockaddr_union m_address;
};

class QXCLASSES_API Inet4Address : public InetAddress {
 public:
  Inet4Address(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code);
  Inet4Address(const struct addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code);
  ~Inet4Address() override;

  ENUM_QX_E_SOCKET getAddressBinaryLength(uint64_t* length) const override;
  ENUM_QX_E_SOCKET getAddressBinary(uint8_t* buffer, uint64_t* length) const override;
  ENUM_QX_E_SOCKET getStorageBinaryLength(uint64_t* length) const override;
  ENUM_QX_E_SOCKET getStorageBinary(qx_sockaddr_union* storage, uint64_t* length) const override;
  QXBOOL16 isAddressAny() const override;
  QXBOOL16 isAddressLoopback() const override;
  QXBOOL16 isAddressNone() const override;
  void setAddressAny() override;
};

class QXCLASSES_API Inet6Address : public InetAddress {
 public:
  Inet6Address(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code);
  Inet6Address(const struct addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code);
  ~Inet6Address() override;

  ENUM_QX_E_SOCKET getAddressBinaryLength(uint64_t* length) const override;
  ENUM_QX_E_SOCKET getAddressBinary(uint8_t* buffer, uint64_t* length) const override;
  ENUM_QX_E_SOCKET getStorageBinaryLength(uint64_t* length) const override;
  ENUM_QX_E_SOCKET getStorageBinary(qx_sockaddr_union* storage, uint64_t* length) const override;
  QXBOOL16 isAddressAny() const override;
  QXBOOL16 isAddressLoopback() const override;
  // Never: IPv6 has no broadcast address.
  QXBOOL16 isAddressNone() const override;
  void setAddressAny() override;
};

// An owned address, a port in host order (independent of the port inside
// the address: the diagnostic text shows this one) and the resolver's
// canonical name.
class QXCLASSES_API InetSocketAddress {
 public:
  InetSocketAddress(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code);
  InetSocketAddress(const struct addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code);
  virtual ~InetSocketAddress();
  InetSocketAddress(const InetSocketAddress&) = delete;
  InetSocketAddress& operator=(const InetSocketAddress&) = delete;

  InetAddress* getAddress() const noexcept { return m_address; }
  ENUM_QX_E_SOCKET getFamily(uint16_t* family) const;
  ENUM_QX_E_SOCKET getPortHostOrder(uint16_t* port) const;
  ENUM_QX_E_SOCKET setPortHostOrder(uint16_t port);
  ENUM_QX_E_SOCKET getAddressStr(String& text) const;
  // Appends "a.b.c.d:port", "[v6]:port", or the family number and
  // "address missing" when there is no address.
  void getDiagnosticStr(String& text) const;
  const String& getCanonicalName() const noexcept { return m_canonicalName; }

  static ENUM_QX_E_SOCKET getPortHostOrderFromTcpServiceName(const char* serviceName, uint16_t* port);

 private:
  InetAddress* m_address;
  uint16_t m_port;
  String m_canonicalName;
};

}  // namespace qx::net

#endif  // QX_NET_INETADDRESS_H
