// Internet and socket addresses.
#include <qx/net/InetAddress.h>
#include <qx/net/TcpSocket2.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <qx/lang/Object.h>
#include <qx/text/charset/CharToByteConverter.h>

#include "netinternal.h"

namespace qx::net {

namespace detail {

// Turns socket addresses between the system's structures, raw bytes and printable text, for IPv4
// and IPv6. The create functions choose a concrete class from the address family. Constructors
// cannot return a result, so they report through a code pointer, and callers must look at it
// before they use the object. An InetSocketAddress pairs one heap-allocated InetAddress with a
// port held separately in host order. The detail helpers build the text and narrow it for callers
// that pass plain char buffers.
void appendAscii(String& text, const char* ascii) {
  QXWCHAR wide[64];
  while (*ascii != 0) {
    int32_t n = 0;
    while (n < 64 && ascii[n] != 0) {
      wide[n] = static_cast<unsigned char>(ascii[n]);
      ++n;
    }
    text.replace(-1, 0, wide, n);
    ascii += n;
  }
}

// The value is taken as 64 bits, so ports, families and result codes can all go through this one
// function.
void appendDecimal(String& text, int64_t value) { appendAscii(text, std::to_string(value).c_str()); }

// Tries the default converter first and falls back to plain ASCII if there is none, if it throws,
// or if it stops early.
std::string toDefaultNarrow(const String& source) {
  const QXWCHAR* data = source.getData();
  int32_t length = source.getLength();
  std::string out;
  try {
    Reference<qx::text::charset::CharToByteConverter> converter(
        qx::text::charset::CharToByteConverter::getConverter(nullptr));
    if (converter) {
      int32_t maxBytes = converter->getMaxBytesPerChar();
      // Sized for the worst case plus 16 spare bytes for what flush may add: 10 characters at 3
      // bytes each give 46.
      std::string buffer(static_cast<size_t>(length) * static_cast<size_t>(maxBytes) + 16, '\0');
      int32_t inPos = 0;
      int32_t outPos = 0;
      auto* bytes = reinterpret_cast<signed char*>(buffer.data());
      converter->convert(data, &inPos, length, bytes, &outPos, static_cast<int32_t>(buffer.size()));
      converter->flush(bytes, &outPos, static_cast<int32_t>(buffer.size()));
      // A partial conversion is dropped as a whole, so the result never mixes converter output
      // with the fallback below.
      if (inPos == length) {
        buffer.resize(static_cast<size_t>(outPos));
        return buffer;
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller; other converter failures end in the
    // fallback.
    throw;
  } catch (...) {
  }
  out.reserve(static_cast<size_t>(length));
  // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
  for (int32_t i = 0; i < length; ++i) out.push_back(data[i] < 0x80 ? static_cast<char>(data[i]) : '?');
  return out;
}

bool copyOut(const String& text, char* buffer, uint64_t capacity, uint64_t* written) {
  *written = 0;
  std::string narrow = toDefaultNarrow(text);
  if (capacity <= narrow.size() || capacity <= static_cast<uint64_t>(text.getLength())) return false;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *written = narrow.size() + 1;
  return true;
}

}  // namespace detail

namespace {

ENUM_QX_E_SOCKET copyForm(qx_sockaddr_union& to, const qx_sockaddr_union* from) {
  // No source address is a success that leaves the target as it was; the constructors use this to
  // make a zeroed object.
  if (from == nullptr) return QX_E_SOCKET_OK;
  if (from->sa.sa_family == AF_INET) {
    // Copies just the structure that belongs to the family, so an IPv4 caller needs to supply only
    // a sockaddr_in.
    std::memcpy(&to, from, sizeof(sockaddr_in));
  } else if (from->sa.sa_family == AF_INET6) {
    std::memcpy(&to, from, sizeof(sockaddr_in6));
  } else {
    return QX_E_SOCKET_EINVAL;
  }
  return QX_E_SOCKET_OK;
}

// The entry's address (its stated length, at most the union) with `port`.
void unionFromEntry(qx_sockaddr_union& u, const addrinfo* entry, uint16_t port) {
  // A missing entry leaves family 0 here, which copyForm and create then reject as EINVAL.
  std::memset(&u, 0, sizeof u);
  if (entry == nullptr || entry->ai_addr == nullptr) return;
  size_t n = entry->ai_addrlen;
  // The length comes from the entry, so it is capped to keep the copy inside the union.
  if (n > sizeof u) n = sizeof u;
  std::memcpy(&u, entry->ai_addr, n);
  // The port arrives in host order and is stored in network order, replacing whatever port the
  // entry carried.
  if (u.sa.sa_family == AF_INET) u.sin.sin_port = htons(port);
  if (u.sa.sa_family == AF_INET6) u.sin6.sin6_port = htons(port);
}

// Length goes in as the buffer's capacity and comes out as the size needed. An IPv4 address asked
// for with length 2 gives EMSGSIZE and sets length to 4, so the caller can retry.
ENUM_QX_E_SOCKET binaryOut(const void* bytes, uint64_t size, uint8_t* buffer, uint64_t* length) {
  if (buffer == nullptr || length == nullptr) return QX_E_SOCKET_EINVAL;
  if (*length < size) {
    *length = size;
    return QX_E_SOCKET_EMSGSIZE;
  }
  std::memcpy(buffer, bytes, size);
  *length = size;
  return QX_E_SOCKET_OK;
}

}  // namespace

// InetAddress

InetAddress::InetAddress(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code) {
  // Zeroed first, so the object has defined contents even when init or the copy fails.
  std::memset(&m_address, 0, sizeof m_address);
  ENUM_QX_E_SOCKET c = TcpSocket2::init();
  if (c == QX_E_SOCKET_OK) c = copyForm(m_address, address);
  // The code pointer is optional; a caller that passes null gets no word of a failure.
  if (code != nullptr) *code = c;
}

InetAddress::~InetAddress() = default;

// On success the caller owns the new object and must delete it. On each failure after the first
// check, out holds null.
ENUM_QX_E_SOCKET InetAddress::create(const qx_sockaddr_union* address, InetAddress** out) {
  if (out == nullptr) return QX_E_SOCKET_EINVAL;
  *out = nullptr;
  if (address == nullptr) return QX_E_SOCKET_EINVAL;
  ENUM_QX_E_SOCKET code = TcpSocket2::init();
  if (code != QX_E_SOCKET_OK) return code;
  InetAddress* made = nullptr;
  if (address->sa.sa_family == AF_INET) {
    // The nothrow form turns a failed allocation into a null pointer, reported below as ENOBUFS
    // instead of an exception.
    made = new (std::nothrow) Inet4Address(address, &code);
  } else if (address->sa.sa_family == AF_INET6) {
    made = new (std::nothrow) Inet6Address(address, &code);
  } else {
    return QX_E_SOCKET_EINVAL;
  }
  if (made == nullptr) return QX_E_SOCKET_ENOBUFS;
  // The constructor can fail and still leave an object behind, so it has to be freed here.
  if (code != QX_E_SOCKET_OK) {
    delete made;
    return code;
  }
  *out = made;
  return QX_E_SOCKET_OK;
}

// Copies the entry into a local union with the port set, then lets the other overload choose the
// class. The entry is not referred to after the call.
ENUM_QX_E_SOCKET InetAddress::create(const addrinfo* entry, uint16_t port, InetAddress** out) {
  if (out == nullptr) return QX_E_SOCKET_EINVAL;
  *out = nullptr;
  if (entry == nullptr || entry->ai_addr == nullptr) return QX_E_SOCKET_EINVAL;
  qx_sockaddr_union u;
  unionFromEntry(u, entry, port);
  return create(&u, out);
}

ENUM_QX_E_SOCKET InetAddress::getFamily(uint16_t* family) const {
  if (family == nullptr) return QX_E_SOCKET_EINVAL;
  *family = m_address.sa.sa_family;
  return QX_E_SOCKET_OK;
}

// Appends to text and does not clear it. A failure also appends something, "native error" and a
// number, so the text is usable in logs even when the code is an error.
ENUM_QX_E_SOCKET InetAddress::getAddressStr(String& text) const {
  uint64_t length = 0;
  ENUM_QX_E_SOCKET code = getStorageBinaryLength(&length);
  if (code != QX_E_SOCKET_OK) {
    detail::appendAscii(text, "native error ");
    detail::appendDecimal(text, code);
    return code;
  }
  char host[1025];
  char service[32];
  // The numeric flags make this plain formatting, with no name lookup. The length passed must
  // match the address family.
  int rc = getnameinfo(&m_address.sa, static_cast<socklen_t>(length), host, sizeof host, service,
                       sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) {
    // errno matters only when the resolver answers EAI_SYSTEM, and it must be read before another
    // call changes it. EAI_FAMILY, for example, becomes 10047.
    int32_t n = winsockErrorFromEai(rc, errno);
    setLastSocketError(n);
    detail::appendAscii(text, "native error ");
    detail::appendDecimal(text, n);
    return QX_E_SOCKETFromNativeEaiSocketError(n);
  }
  detail::appendAscii(text, host);
  return QX_E_SOCKET_OK;
}

// Inet4Address

Inet4Address::Inet4Address(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code)
    : InetAddress(address, code) {}

// The base gets a null address, so it only runs init and zeroes the storage; the entry is copied
// in afterwards.
Inet4Address::Inet4Address(const addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code)
    : InetAddress(nullptr, code) {
  qx_sockaddr_union u;
  unionFromEntry(u, entry, port);
  // An init failure already in code must not be overwritten by the result of the copy.
  if (code == nullptr || *code == QX_E_SOCKET_OK) {
    ENUM_QX_E_SOCKET c = copyForm(m_address, &u);
    if (code != nullptr) *code = c;
  }
}

Inet4Address::~Inet4Address() = default;

ENUM_QX_E_SOCKET Inet4Address::getAddressBinaryLength(uint64_t* length) const {
  if (length == nullptr) return QX_E_SOCKET_EINVAL;
  *length = 4;
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET Inet4Address::getAddressBinary(uint8_t* buffer, uint64_t* length) const {
  return binaryOut(&m_address.sin.sin_addr, 4, buffer, length);
}

ENUM_QX_E_SOCKET Inet4Address::getStorageBinaryLength(uint64_t* length) const {
  if (length == nullptr) return QX_E_SOCKET_EINVAL;
  *length = sizeof(sockaddr_in);
  return QX_E_SOCKET_OK;
}

// Hands out the whole sockaddr_in, family and port included, under the length rules of binaryOut.
ENUM_QX_E_SOCKET Inet4Address::getStorageBinary(qx_sockaddr_union* storage, uint64_t* length) const {
  return binaryOut(&m_address.sin, sizeof(sockaddr_in), reinterpret_cast<uint8_t*>(storage), length);
}

QXBOOL16 Inet4Address::isAddressAny() const {
  return m_address.sin.sin_addr.s_addr == htonl(INADDR_ANY) ? QX_TRUE16 : QX_FALSE16;
}

QXBOOL16 Inet4Address::isAddressLoopback() const {
  return m_address.sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? QX_TRUE16 : QX_FALSE16;
}

QXBOOL16 Inet4Address::isAddressNone() const {
  return m_address.sin.sin_addr.s_addr == htonl(INADDR_NONE) ? QX_TRUE16 : QX_FALSE16;
}

// Changes only the address bytes; family and port stay as they were.
void Inet4Address::setAddressAny() { m_address.sin.sin_addr.s_addr = htonl(INADDR_ANY); }

// Inet6Address

Inet6Address::Inet6Address(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code)
    : InetAddress(address, code) {}

// Same order as the IPv4 constructor: init through the base, then the copy, and the first failure
// is kept.
Inet6Address::Inet6Address(const addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code)
    : InetAddress(nullptr, code) {
  qx_sockaddr_union u;
  unionFromEntry(u, entry, port);
  if (code == nullptr || *code == QX_E_SOCKET_OK) {
    ENUM_QX_E_SOCKET c = copyForm(m_address, &u);
    if (code != nullptr) *code = c;
  }
}

Inet6Address::~Inet6Address() = default;

ENUM_QX_E_SOCKET Inet6Address::getAddressBinaryLength(uint64_t* length) const {
  if (length == nullptr) return QX_E_SOCKET_EINVAL;
  *length = 16;
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET Inet6Address::getAddressBinary(uint8_t* buffer, uint64_t* length) const {
  return binaryOut(&m_address.sin6.sin6_addr, 16, buffer, length);
}

ENUM_QX_E_SOCKET Inet6Address::getStorageBinaryLength(uint64_t* length) const {
  if (length == nullptr) return QX_E_SOCKET_EINVAL;
  *length = sizeof(sockaddr_in6);
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET Inet6Address::getStorageBinary(qx_sockaddr_union* storage, uint64_t* length) const {
  return binaryOut(&m_address.sin6, sizeof(sockaddr_in6), reinterpret_cast<uint8_t*>(storage), length);
}

QXBOOL16 Inet6Address::isAddressAny() const {
  static const uint8_t zero[16] = {};
  return std::memcmp(&m_address.sin6.sin6_addr, zero, 16) == 0 ? QX_TRUE16 : QX_FALSE16;
}

QXBOOL16 Inet6Address::isAddressLoopback() const {
  // Only ::1 matches. An IPv4 loopback address mapped into IPv6 answers false.
  static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(&m_address.sin6.sin6_addr, loop, 16) == 0 ? QX_TRUE16 : QX_FALSE16;
}

// IPv6 has no counterpart to INADDR_NONE, so no address counts as none.
QXBOOL16 Inet6Address::isAddressNone() const { return QX_FALSE16; }

void Inet6Address::setAddressAny() { std::memset(&m_address.sin6.sin6_addr, 0, 16); }

// InetSocketAddress

InetSocketAddress::InetSocketAddress(const qx_sockaddr_union* address, ENUM_QX_E_SOCKET* code)
    : m_address(nullptr), m_port(0) {
  // Unlike InetAddress, this class insists on both the address and the code pointer. Without them
  // the object stays empty, with a null m_address.
  if (address == nullptr || code == nullptr) {
    if (code != nullptr) *code = QX_E_SOCKET_EINVAL;
    return;
  }
  *code = TcpSocket2::init();
  if (*code != QX_E_SOCKET_OK) return;
  *code = InetAddress::create(address, &m_address);
  if (*code == QX_E_SOCKET_OK) {
    // create has accepted the family by now, so it is IPv4 or IPv6 and one of these two port
    // fields is the right one.
    m_port = ntohs(address->sa.sa_family == AF_INET6 ? address->sin6.sin6_port : address->sin.sin_port);
  }
}

InetSocketAddress::InetSocketAddress(const addrinfo* entry, uint16_t port, ENUM_QX_E_SOCKET* code)
    : m_address(nullptr), m_port(0) {
  if (entry == nullptr || code == nullptr) {
    if (code != nullptr) *code = QX_E_SOCKET_EINVAL;
    return;
  }
  *code = TcpSocket2::init();
  if (*code != QX_E_SOCKET_OK) return;
  *code = InetAddress::create(entry, port, &m_address);
  if (*code == QX_E_SOCKET_OK) {
    m_port = port;
    // The canonical name is optional in an addrinfo, and getaddrinfo sets it on the first entry of
    // a list only.
    if (entry->ai_canonname != nullptr && entry->ai_canonname[0] != 0) {
      detail::appendAscii(m_canonicalName, entry->ai_canonname);
    }
  }
}

InetSocketAddress::~InetSocketAddress() { delete m_address; }

// EFAULT marks an object whose constructor failed and which therefore has no address.
ENUM_QX_E_SOCKET InetSocketAddress::getFamily(uint16_t* family) const {
  if (m_address == nullptr) return QX_E_SOCKET_EFAULT;
  return m_address->getFamily(family);
}

ENUM_QX_E_SOCKET InetSocketAddress::getPortHostOrder(uint16_t* port) const {
  if (port == nullptr) return QX_E_SOCKET_EINVAL;
  *port = m_port;
  return QX_E_SOCKET_OK;
}

// Updates m_port only. The port inside the InetAddress storage keeps the value it was built with.
ENUM_QX_E_SOCKET InetSocketAddress::setPortHostOrder(uint16_t port) {
  m_port = port;
  return QX_E_SOCKET_OK;
}

ENUM_QX_E_SOCKET InetSocketAddress::getAddressStr(String& text) const {
  if (m_address == nullptr) return QX_E_SOCKET_EFAULT;
  return m_address->getAddressStr(text);
}

void InetSocketAddress::getDiagnosticStr(String& text) const {
  uint16_t family = 0;
  if (m_address != nullptr) m_address->getFamily(&family);
  if (family == AF_INET6) {
    detail::appendAscii(text, "[");
  } else if (family != AF_INET) {
    // An unexpected family is shown as a number in front; an object without an address has family
    // 0.
    detail::appendDecimal(text, family);
  }
  if (m_address != nullptr) {
    // The result can be ignored because a failure has already put its own text in place of the
    // address.
    m_address->getAddressStr(text);
  } else {
    detail::appendAscii(text, "address missing");
  }
  if (family == AF_INET6) detail::appendAscii(text, "]");
  detail::appendAscii(text, ":");
  detail::appendDecimal(text, m_port);
}

ENUM_QX_E_SOCKET InetSocketAddress::getPortHostOrderFromTcpServiceName(const char* serviceName,
                                                                      uint16_t* port) {
  if (serviceName == nullptr || port == nullptr) {
    if (port != nullptr) *port = 0;
    return QX_E_SOCKET_EINVAL;
  }
  *port = 0;
  ENUM_QX_E_SOCKET code = TcpSocket2::init();
  if (code != QX_E_SOCKET_OK) return code;
  // An empty service name is not an error: it succeeds with port 0.
  if (serviceName[0] == 0) return QX_E_SOCKET_OK;
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  // The reentrant lookup keeps its strings in scratch, so found is valid only until this function
  // returns.
  int rc = getservbyname_r(serviceName, "tcp", &entry, scratch, sizeof scratch, &found);
  if (rc == 0 && found != nullptr) {
    *port = ntohs(static_cast<uint16_t>(found->s_port));
    return QX_E_SOCKET_OK;
  }
  // A miss sets no errno: report it as the resolver does ("no data"),
  // never as success.
  int32_t n = rc != 0 ? winsockErrorFromErrno(rc) : 0;
  if (n == 0) n = QX_WSANO_DATA_NUMBER;
  setLastSocketError(n);
  return QX_E_SOCKETFromNativeSocketError(n);
}

}  // namespace qx::net
