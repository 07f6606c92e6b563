// Socket result codes: the table of texts, the conversions from native
// numbers, and real failures reported with Winsock numbers.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include <qx/net/QxNet.h>

namespace {

// One row of the generated table. low is the native number and must match the lower 16 bits of
// code; the first test checks this and then looks the text up by code.
struct Row {
  uint32_t code;
  int32_t low;
  const char16_t* text;
};

// Generated from the product document by classes/net/gen_socket_texts.py.
const Row kRows[] = {
#include "socket_codes_table.inc"
};

std::u16string text(ENUM_QX_E_SOCKET code) { return QXGetDescriptionFromQX_E_SOCKET(code); }

[[maybe_unused]] qx_sockaddr_union loopback4(uint16_t port) {
  qx_sockaddr_union u{};
  u.sin.sin_family = AF_INET;
  u.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u.sin.sin_port = htons(port);
  return u;
}

}  // namespace

TEST(SockCodes, EveryTextOfTheTableByteForByte) {
  // Fatal, because a shortened table would let the loop below pass with fewer rows and no sign of
  // it.
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], 71u);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.low);
    EXPECT_EQ(r.code, 0x8BE30000u | static_cast<uint32_t>(r.low));
    EXPECT_EQ(text(r.code), std::u16string(r.text));
  }
  EXPECT_EQ(text(0), u"OK");
  EXPECT_EQ(text(static_cast<ENUM_QX_E_SOCKET>(E_FAIL)), u"FAIL");
  EXPECT_EQ(text(0x8BE32715u), u"FAIL");  // 10005 has no text
  // A low part of 0 under the socket prefix is still no success; that is the plain code 0, tested
  // above.
  EXPECT_EQ(text(0x8BE30000u), u"FAIL");
}

TEST(SockCodes, NativeNumbersOfTheWinsockRuns) {
  // The 62 numbers that convert, and their neighbours that do not.
  auto known = [](int32_t n) {
    // The list adds up to 62: 6 single numbers, 37 from 10035 to 10071, 3 from 10091, 12 from
    // 10101 and 4 from 11001. Numbers between them must fall through to E_FAIL.
    return n == 10004 || n == 10009 || n == 10013 || n == 10014 || n == 10022 || n == 10024 ||
           (n >= 10035 && n <= 10071) || (n >= 10091 && n <= 10093) || (n >= 10101 && n <= 10112) ||
           (n >= 11001 && n <= 11004);
  };
  int count = 0;
  for (int32_t n = 9990; n <= 11010; ++n) {
    ENUM_QX_E_SOCKET c = QX_E_SOCKETFromNativeSocketError(n);
    if (known(n)) {
      ++count;
      EXPECT_EQ(c, 0x8BE30000u | static_cast<uint32_t>(n)) << n;
    } else {
      EXPECT_EQ(c, static_cast<ENUM_QX_E_SOCKET>(E_FAIL)) << n;
    }
  }
  EXPECT_EQ(count, 62);
  EXPECT_EQ(QX_E_SOCKETFromNativeSocketError(0), 0u);
  EXPECT_EQ(QX_E_SOCKETFromNativeSocketError(8), static_cast<ENUM_QX_E_SOCKET>(E_FAIL));
  EXPECT_EQ(QX_E_SOCKETFromNativeSocketError(-1), static_cast<ENUM_QX_E_SOCKET>(E_FAIL));
}

TEST(SockCodes, ResolverNumbers) {
  // Expected values are whole 32-bit codes: 12022 is 0x2EF6 and keeps its number in the lower
  // half. The EAI constants instead come out under a Winsock number, so EAI_FAMILY ends in 0x273F,
  // which is 10047.
  const struct {
    int32_t in;
    uint32_t out;
  } cases[] = {
      {0, 0},
      {2008, 0x8BE307D8u},
      {12022, 0x8BE32EF6u},
      {12044, 0x8BE32F0Cu},
      {12047, 0x8BE32F0Fu},
      {12109, 0x8BE32F4Du},
      {13001, 0x8BE332C9u},
      {13002, 0x8BE332CAu},
      {13003, 0x8BE332CBu},
      {14001, 0x8BE336B1u},
      {11001, 0x8BE32AF9u},  // through the socket table
      {10022, 0x8BE32726u},
      {8, static_cast<uint32_t>(E_FAIL)},
      // The resolver's own values here are read as Windows reports them.
      {EAI_NONAME, 0x8BE32AF9u},
      {EAI_AGAIN, 0x8BE32AFAu},
      {EAI_FAIL, 0x8BE32AFBu},
      {EAI_FAMILY, 0x8BE3273Fu},
      {EAI_SERVICE, 0x8BE3277Du},
  };
  for (const auto& c : cases) EXPECT_EQ(QX_E_SOCKETFromNativeEaiSocketError(c.in), c.out) << c.in;
}

TEST(SockCodes, ErrnoTranslatesByMeaningNeverRaw) {
  const struct {
    int e;
    int32_t wsa;
  } cases[] = {
      {0, 0},          {EINTR, 10004},       {EBADF, 10009},       {EACCES, 10013},
      {EINVAL, 10022}, {EMFILE, 10024},      {EAGAIN, 10035},      {EINPROGRESS, 10036},
      {ENOTSOCK, 10038}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049},
      {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {EPIPE, 10054},
      {ENOBUFS, 10055}, {ENOTCONN, 10057},   {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
  };
  // The mapping cannot be turned round, since ECONNRESET and EPIPE both give 10054.
  for (const auto& c : cases) EXPECT_EQ(qx::net::winsockErrorFromErrno(c.e), c.wsa) << c.e;
  // Unknown values never come out as the raw number or the number + 10000.
  for (int e : {ENOENT, EIO, ENOSPC, 9999}) {
    int32_t n = qx::net::winsockErrorFromErrno(e);
    EXPECT_NE(n, e);
    EXPECT_NE(n, e + 10000);
    // Whatever number the fallback picks, converting it must not give 0, or an unknown errno would
    // be reported as success.
    EXPECT_NE(QX_E_SOCKETFromNativeSocketError(n), 0u);
  }
}

TEST(SockCodes, RefusedConnectAndDoubleBind) {
  // A port that is bound but not listening refuses connections.
  TcpClientSocket2* holder = nullptr;
  ASSERT_EQ(QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &holder), 0u);
  qx_sockaddr_union any = loopback4(0);
  ASSERT_EQ(QxNetTcpClientSocketBind(holder, &any, sizeof any.sin), 0u);
  qx_sockaddr_union bound{};
  int len = sizeof bound;
  // Binding to port 0 made the system choose; bound now carries the real port that the later steps
  // aim at. holder stays open to the end so that the port remains taken.
  ASSERT_EQ(QxNetTcpClientSocketGetLocalAddress(holder, &bound, &len), 0u);

  TcpClientSocket2* client = nullptr;
  ASSERT_EQ(QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &client), 0u);
  EXPECT_EQ(QxNetTcpClientSocketConnect(client, &bound, 128), 0x8BE3274Du);
  EXPECT_EQ(QXLastNativeSocketError(), 10061);

  // A second listener on a port that has one.
  ASSERT_EQ(::listen(static_cast<int>(QxNetTcpSocketGetId(holder)), 4), 0);
  uint16_t port = ntohs(bound.sin.sin_port);
  TcpServerSocket2* first = nullptr;
  TcpServerSocket2* second = nullptr;
  ASSERT_EQ(QxNetTcpServerSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &first), 0u);
  // Port 0 is refused here with 10022 (0x2726), whereas the any-address call further down accepts
  // it.
  EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(first, "127.0.0.1", nullptr, 0), 0x8BE32726u);
  ASSERT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(first, "127.0.0.1", nullptr, port), 0u);
  // Adding to the list succeeded although the port is taken; the conflict, 10048 or 0x2740,
  // appears at the bind.
  EXPECT_EQ(QxNetTcpServerSocketBind(first), 0x8BE32740u);
  EXPECT_EQ(QXLastNativeSocketError(), 10048);
  // Also between two server sockets.
  ASSERT_EQ(QxNetTcpServerSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &second), 0u);
  ASSERT_EQ(QxNetTcpServerSocketBindListAddAddrAny(second, 0), 0u);
  ASSERT_EQ(QxNetTcpServerSocketBind(second), 0u);
  ASSERT_EQ(QxNetTcpServerSocketListen(second, 0), 0u);
  ASSERT_EQ(QxNetTcpServerSocketSaveBoundAddresses(second), 0u);
  qx_sockaddr_union v4{};
  uint64_t v4len = sizeof v4;
  ASSERT_EQ(QxNetTcpServerSocketGetBoundAddress(second, 1, reinterpret_cast<signed char*>(&v4), &v4len), 0u);
  ASSERT_EQ(v4.sa.sa_family, AF_INET);
  // Without this the list would still hold the first port, which holder listens on, and the bind
  // below could fail because of that one instead of second.
  QxNetTcpServerSocketBindListClear(first);
  ASSERT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(first, "127.0.0.1", nullptr, ntohs(v4.sin.sin_port)), 0u);
  EXPECT_EQ(QxNetTcpServerSocketBind(first), 0x8BE32740u);

  for (TcpSocket2* s : {static_cast<TcpSocket2*>(holder), static_cast<TcpSocket2*>(client),
                        static_cast<TcpSocket2*>(first), static_cast<TcpSocket2*>(second)}) {
    // Destroy gets the address of the loop's own copy, so s becomes null while holder, client,
    // first and second keep their old values and must not be used afterwards.
    EXPECT_EQ(QxNetTcpSocketStaticDestroy(&s), 0u);
    EXPECT_EQ(s, nullptr);
  }
}

TEST(SockCodes, UnknownServiceIsAFailureNotSuccess) {
  uint16_t port = 77;
  ENUM_QX_E_SOCKET c = QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName(
      "no-such-service-qx-test", &port);
  EXPECT_NE(c, 0u);
  // The prefix is pinned but not the number below it. Plain E_FAIL, 0x80004005, would not pass.
  EXPECT_EQ(c & 0xFFFF0000u, 0x8BE30000u);
  EXPECT_EQ(port, 0);
  port = 77;
  EXPECT_EQ(QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName("", &port), 0u);
  EXPECT_EQ(port, 0);
}
