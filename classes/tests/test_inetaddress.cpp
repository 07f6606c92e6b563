// Internet and socket addresses, IPv4 and IPv6, through the classes and
// the flat address functions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include <qx/net/QxNet.h>

#include "qxtest_text.h"

using qx::net::Inet4Address;
using qx::net::Inet6Address;
using qx::net::InetAddress;
using qx::net::InetSocketAddress;

namespace {

qx_sockaddr_union addr(const char* text, uint16_t port) {
  qx_sockaddr_union u{};
  if (std::strchr(text, ':') != nullptr) {
    u.sin6.sin6_family = AF_INET6;
    u.sin6.sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, &u.sin6.sin6_addr), 1);
  } else {
    u.sin.sin_family = AF_INET;
    u.sin.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, text, &u.sin.sin_addr), 1);
  }
  return u;
}

using qxtest::narrow;

}  // namespace

TEST(SockAddress, AnyLoopbackNoneOfBothFamilies) {
  const struct {
    const char* text;
    QXBOOL16 any, loopback, none;
  } cases[] = {
      {"127.0.0.1", 0, 1, 0},       {"0.0.0.0", 1, 0, 0},  {"255.255.255.255", 0, 0, 1},
      {"192.0.2.7", 0, 0, 0},       {"::1", 0, 1, 0},      {"::", 1, 0, 0},
      {"2001:db8::1", 0, 0, 0},     {"::ffff:255.255.255.255", 0, 0, 0},
      {"::100", 0, 0, 0},  // the loopback test reads the whole 16 bytes
  };
  // Each address is asked twice, through the class and through the flat functions, and both must
  // give the table's answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qx_sockaddr_union u = addr(c.text, 3351);
    InetAddress* a = nullptr;
    ASSERT_EQ(InetAddress::create(&u, &a), 0u);
    EXPECT_EQ(a->isAddressAny(), c.any);
    EXPECT_EQ(a->isAddressLoopback(), c.loopback);
    EXPECT_EQ(a->isAddressNone(), c.none);
    delete a;
    // Starting at 7, which is neither answer, exposes a call that returns success without writing.
    QXBOOL16 answer = 7;
    EXPECT_EQ(QxNetInetAddressIsAddressAny(&u, &answer), 0u);
    EXPECT_EQ(answer, c.any);
    EXPECT_EQ(QxNetInetAddressIsAddressLoopback(&u, &answer), 0u);
    EXPECT_EQ(answer, c.loopback);
    EXPECT_EQ(QxNetInetAddressIsAddressNone(&u, &answer), 0u);
    EXPECT_EQ(answer, c.none);
  }
  qx_sockaddr_union other{};
  other.sa.sa_family = AF_UNIX;
  QXBOOL16 answer = 7;
  // An unsupported family is an error, and the answer is reset to 0 instead of keeping the 7.
  EXPECT_EQ(QxNetInetAddressIsAddressAny(&other, &answer), 0x8BE32726u);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(QxNetInetAddressIsAddressAny(nullptr, &answer), 0x8BE32726u);
  EXPECT_EQ(QxNetInetAddressIsAddressAny(&other, nullptr), 0x8BE32726u);
}

TEST(SockAddress, BinaryFormsAndShortBuffers) {
  qx_sockaddr_union u4 = addr("192.0.2.7", 3351);
  Inet4Address a4(&u4, nullptr);
  uint8_t bytes[32];
  std::memset(bytes, 0xEE, sizeof bytes);
  // The length is capacity on the way in and needed size on the way out. With 3 bytes offered for
  // a 4-byte address the call fails, sets it to 4 and copies nothing.
  uint64_t len = 3;
  EXPECT_EQ(a4.getAddressBinary(bytes, &len), 0x8BE32738u);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(bytes[0], 0xEE);  // untouched
  len = 4;
  EXPECT_EQ(a4.getAddressBinary(bytes, &len), 0u);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::memcmp(bytes, "\xC0\x00\x02\x07", 4), 0);

  qx_sockaddr_union u6 = addr("2001:db8::1", 80);
  // Scope and flow get non-zero values so that the 28-byte comparison further down would notice if
  // either were lost.
  u6.sin6.sin6_scope_id = 5;
  u6.sin6.sin6_flowinfo = htonl(9);
  Inet6Address a6(&u6, nullptr);
  len = 15;
  EXPECT_EQ(a6.getAddressBinary(bytes, &len), 0x8BE32738u);
  EXPECT_EQ(len, 16u);
  len = 16;
  EXPECT_EQ(a6.getAddressBinary(bytes, &len), 0u);
  EXPECT_EQ(std::memcmp(bytes, &u6.sin6.sin6_addr, 16), 0);

  qx_sockaddr_union out{};
  // The size reported is that of the address family's own structure, 28 bytes for IPv6 and 16 for
  // IPv4, not that of the union, so 27 is one byte short.
  len = 27;
  EXPECT_EQ(a6.getStorageBinary(&out, &len), 0x8BE32738u);
  EXPECT_EQ(len, 28u);
  len = sizeof out;
  EXPECT_EQ(a6.getStorageBinary(&out, &len), 0u);
  EXPECT_EQ(len, 28u);
  EXPECT_EQ(std::memcmp(&out, &u6, 28), 0);  // port, flow and scope kept
  len = sizeof out;
  EXPECT_EQ(a4.getStorageBinary(&out, &len), 0u);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(a4.getStorageBinary(&out, nullptr), 0x8BE32726u);

  // The wildcard keeps the port (and the IPv6 scope).
  a6.setAddressAny();
  EXPECT_EQ(a6.isAddressAny(), 1);
  EXPECT_EQ(a6.storage().sin6.sin6_port, htons(80));
  EXPECT_EQ(a6.storage().sin6.sin6_scope_id, 5u);
  a4.setAddressAny();
  EXPECT_EQ(a4.isAddressAny(), 1);
  EXPECT_EQ(a4.storage().sin.sin_port, htons(3351));
}

TEST(SockAddress, CreateRefusesOtherFamiliesAndNulls) {
  // The pointer starts as a non-null dummy, so finding it null afterwards proves that a failed
  // create() clears its output. It must never be dereferenced or deleted.
  InetAddress* a = reinterpret_cast<InetAddress*>(1);
  qx_sockaddr_union u{};
  u.sa.sa_family = AF_UNIX;
  EXPECT_EQ(InetAddress::create(&u, &a), 0x8BE32726u);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(InetAddress::create(static_cast<const qx_sockaddr_union*>(nullptr), &a), 0x8BE32726u);
  EXPECT_EQ(InetAddress::create(&u, nullptr), 0x8BE32726u);
  ENUM_QX_E_SOCKET code = 0;
  // A constructor has no return value, so the failure arrives through the code argument. The
  // object still exists and answers getFamily() with 0.
  Inet4Address bad(&u, &code);
  EXPECT_EQ(code, 0x8BE32726u);
  uint16_t family = 99;
  EXPECT_EQ(bad.getFamily(&family), 0u);
  EXPECT_EQ(family, 0);  // left zero-filled
}

TEST(SockAddress, DiagnosticTextUsesThePortMember) {
  ENUM_QX_E_SOCKET code = 1;
  qx_sockaddr_union u4 = addr("192.0.2.7", 3351);
  InetSocketAddress s4(&u4, &code);
  ASSERT_EQ(code, 0u);
  qx::String t;
  s4.getDiagnosticStr(t);
  EXPECT_EQ(narrow(t), "192.0.2.7:3351");
  // This changes the port kept by the socket address only. The text then shows 80, while the
  // sockaddr inside the address object still holds 3351, as the last check of this part confirms.
  s4.setPortHostOrder(80);
  qx::String t80(u"x=");
  s4.getDiagnosticStr(t80);  // appends
  EXPECT_EQ(narrow(t80), "x=192.0.2.7:80");
  EXPECT_EQ(s4.getAddress()->storage().sin.sin_port, htons(3351));

  qx_sockaddr_union u6 = addr("2001:db8::1", 3351);
  InetSocketAddress s6(&u6, &code);
  ASSERT_EQ(code, 0u);
  qx::String t6;
  s6.getDiagnosticStr(t6);
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(narrow(t6), "[2001:db8::1]:3351");

  // Family 0 is neither IPv4 nor IPv6, so no address object is made. The diagnostic text must
  // still work without one, while getFamily() and getAddressStr() return an error code of their
  // own, different from the constructor's.
  qx_sockaddr_union none{};
  InetSocketAddress missing(&none, &code);
  EXPECT_EQ(code, 0x8BE32726u);
  EXPECT_EQ(missing.getAddress(), nullptr);
  qx::String tm;
  missing.getDiagnosticStr(tm);
  EXPECT_EQ(narrow(tm), "0address missing:0");
  uint16_t family = 0;
  EXPECT_EQ(missing.getFamily(&family), 0x8BE3271Eu);
  qx::String ignored;
  EXPECT_EQ(missing.getAddressStr(ignored), 0x8BE3271Eu);
  InetSocketAddress nullUnion(static_cast<const qx_sockaddr_union*>(nullptr), &code);
  EXPECT_EQ(code, 0x8BE32726u);
}

TEST(SockAddress, FromResolverEntryTakesPortAndCanonicalName) {
  addrinfo hints{};
  // AI_NUMERICHOST keeps the resolver from looking names up on the network, and AI_CANONNAME makes
  // it fill in the canonical name that is checked below.
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  for (const char* host : {"127.0.0.1", "::1"}) {
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo(host, "9", &hints, &list), 0);
    ENUM_QX_E_SOCKET code = 1;
    // The port argument takes precedence over the entry's: the resolver was given 9, but 1583 must
    // come back.
    InetSocketAddress s(list, 1583, &code);
    ASSERT_EQ(code, 0u);
    uint16_t port = 0;
    EXPECT_EQ(s.getPortHostOrder(&port), 0u);
    EXPECT_EQ(port, 1583);
    EXPECT_EQ(ntohs(s.getAddress()->storage().sin.sin_port), 1583);  // same offset in both forms
    EXPECT_EQ(narrow(s.getCanonicalName()), host);
    EXPECT_EQ(s.getAddress()->isAddressLoopback(), 1);
    freeaddrinfo(list);
  }
}

TEST(SockAddress, FlatTextsAndTheirSizes) {
  qx_sockaddr_union u = addr("127.0.0.1", 3351);
  char buffer[64];
  // Nine characters and the terminator need exactly 10 bytes. One byte less fails, and then both
  // the size and the first character are set to 0.
  int size = 10;
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u, buffer, &size), 0u);
  EXPECT_STREQ(buffer, "127.0.0.1");
  EXPECT_EQ(size, 10);
  size = 9;
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u, buffer, &size), 0x8BE3271Eu);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer[0], 0);
  size = 0;
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u, buffer, &size), 0x8BE3271Eu);
  // The marker is put back because the earlier failure had already zeroed this byte, which would
  // hide whether this call clears it.
  buffer[0] = 'x';
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u, buffer, nullptr), 0x8BE32726u);
  EXPECT_EQ(buffer[0], 0);
  size = 64;
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u, nullptr, &size), 0x8BE32726u);
  EXPECT_EQ(size, 0);

  qx_sockaddr_union u6 = addr("fe80::1", 3351);
  u6.sin6.sin6_scope_id = 1;  // the loopback interface's index
  size = sizeof buffer;
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&u6, buffer, &size), 0u);
  // What follows the percent sign depends on the system's interface naming, so only the start of
  // the text is compared.
  EXPECT_EQ(std::string(buffer).rfind("fe80::1%", 0), 0u) << buffer;

  size = sizeof buffer;
  qx_sockaddr_union v6 = addr("::1", 3351);
  EXPECT_EQ(QxNetInetSocketAddressGetDiagnosticStr(&v6, buffer, &size), 0u);
  EXPECT_STREQ(buffer, "[::1]:3351");
  // The size returned includes the terminator: ten characters of text plus one.
  EXPECT_EQ(size, 11);
  size = sizeof buffer;
  EXPECT_EQ(QxNetInetSocketAddressGetDiagnosticStr(nullptr, buffer, &size), 0x8BE32726u);
  EXPECT_EQ(buffer[0], 0);
  qx_sockaddr_union other{};
  other.sa.sa_family = AF_UNIX;
  size = sizeof buffer;
  EXPECT_EQ(QxNetInetAddressGetAddressStr(&other, buffer, &size), 0x8BE32726u);
  EXPECT_EQ(buffer[0], 0);
}

TEST(SockAddress, ServiceNames) {
  uint16_t port = 1;
  // "tcpmux" is port 1 in every services database; skip when there is none.
  if (getservbyname("tcpmux", "tcp") != nullptr) {
    EXPECT_EQ(InetSocketAddress::getPortHostOrderFromTcpServiceName("tcpmux", &port), 0u);
    EXPECT_EQ(port, 1);
  }
  // A null service name is refused, and the port is set to 0 so that no earlier value survives the
  // failure.
  EXPECT_EQ(InetSocketAddress::getPortHostOrderFromTcpServiceName(nullptr, &port), 0x8BE32726u);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName("x", nullptr), 0x8BE32726u);
}
