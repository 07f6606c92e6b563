// TCP sockets through the flat functions, on loopback only.
#include <gtest/gtest.h>
#include <qxtest_blocked.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/net/QxNet.h>
#include <qx/sync/LockObject.h>

namespace {

// Takes the port in host order. Zeroing the union first leaves the fields not set here at 0.
// INADDR_LOOPBACK is a host-order number and needs htonl, while in6addr_loopback is already in
// network order. A family other than AF_INET6 gives an IPv4 address.
qx_sockaddr_union loopback(int family, uint16_t port) {
  qx_sockaddr_union u{};
  if (family == AF_INET6) {
    u.sin6.sin6_family = AF_INET6;
    u.sin6.sin6_addr = in6addr_loopback;
    u.sin6.sin6_port = htons(port);
  } else {
    u.sin.sin_family = AF_INET;
    u.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u.sin.sin_port = htons(port);
  }
  return u;
}

// The family sits at the same place in each address form, so it can be read through sa before
// choosing the member. The port comes back in host order.
uint16_t portOf(const qx_sockaddr_union& u) {
  return ntohs(u.sa.sa_family == AF_INET6 ? u.sin6.sin6_port : u.sin.sin_port);
}

void destroy(TcpSocket2* s) {
  // The destroy function takes the address of a TcpSocket2 pointer, so a local copy is passed. The
  // caller's own variable keeps its old value and must not be used afterwards.
  TcpSocket2* p = s;
  EXPECT_EQ(QxNetTcpSocketStaticDestroy(&p), 0u);
}

// A server on the IPv6 and IPv4 wildcards with ephemeral ports.
struct Server {
  TcpServerSocket2* socket = nullptr;
  qx_sockaddr_union bound[2]{};

  // The order matters: the list is filled, bound and listened on, and only then are the addresses
  // saved, because port 0 is replaced by a real port at bind. EXPECT is used since the fatal
  // ASSERT macros cannot return from a constructor.
  Server() {
    EXPECT_EQ(QxNetTcpServerSocketStaticCreate(AF_INET6, SOCK_STREAM, 0, &socket), 0u);
    EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrAny(socket, 0), 0u);
    EXPECT_EQ(QxNetTcpServerSocketBind(socket), 0u);
    EXPECT_EQ(QxNetTcpServerSocketListen(socket, 0), 0u);
    EXPECT_EQ(QxNetTcpServerSocketSaveBoundAddresses(socket), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
      // Goes in as the size of the buffer. The call may change it, so it is set anew for each
      // address.
      uint64_t len = sizeof bound[i];
      EXPECT_EQ(QxNetTcpServerSocketGetBoundAddress(socket, i, reinterpret_cast<signed char*>(&bound[i]), &len),
                0u);
    }
  }
  ~Server() { destroy(socket); }
  // One AddAddrAny call adds the IPv6 wildcard first and the IPv4 one second, which fixes the
  // indexes 0 and 1. The two ports are chosen separately and may differ.
  uint16_t port(int family) const { return portOf(bound[family == AF_INET6 ? 0 : 1]); }
};

// Has no destructor: the test that gets a pair destroys both ends itself.
struct Pair {
  TcpClientSocket2* client = nullptr;
  TcpWorkerSocket2* worker = nullptr;
};

// Connects and accepts on one thread. This works because the kernel completes the handshake for a
// listening socket before accept is called. Accepting right after each connect also makes sure
// that the worker is the other end of this client.
Pair connectPair(Server& server, int family) {
  Pair p;
  EXPECT_EQ(QxNetTcpClientSocketStaticCreate(family, SOCK_STREAM, 0, &p.client), 0u);
  qx_sockaddr_union target = loopback(family, server.port(family));
  EXPECT_EQ(QxNetTcpClientSocketConnect(p.client, &target, 128), 0u);
  EXPECT_EQ(QxNetTcpServerSocketAccept(server.socket, &p.worker), 0u);
  return p;
}

std::string sendRecv(TcpWorkerSocket2* from, TcpWorkerSocket2* to, const std::string& data) {
  int64_t sent = 0;
  EXPECT_EQ(QxNetTcpWorkerSocketSend(from, data.data(), data.size(), 0, &sent), 0u);
  EXPECT_EQ(sent, static_cast<int64_t>(data.size()));
  std::string got;
  char buffer[256];
  // TCP is a byte stream and may deliver one send in pieces, so reading goes on until the full
  // length is there. A close or an error ends the loop early, and the caller's comparison then
  // fails instead of the loop running on.
  while (got.size() < data.size()) {
    int64_t n = 0;
    EXPECT_EQ(QxNetTcpWorkerSocketRecv(to, buffer, sizeof buffer, 0, &n), 0u);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

TEST(SockTcp, EchoOverBothLoopbacksWithFlatFunctions) {
  Server server;
  char text[128];
  // The size goes in as the room in the buffer and comes back as the length used, terminating null
  // included, so it is set again before the next call.
  uint32_t size = sizeof text;
  EXPECT_EQ(QxNetTcpServerSocketBindListAddressesDiagnosticStrA(server.socket, text, &size), 0u);
  EXPECT_STREQ(text, "[::]:0; 0.0.0.0:0");
  size = sizeof text;
  EXPECT_EQ(QxNetTcpServerSocketBoundListAddressesDiagnosticStrA(server.socket, text, &size), 0u);
  EXPECT_EQ(std::string(text).rfind("[::]:", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("; 0.0.0.0:"), std::string::npos) << text;
  EXPECT_EQ(size, std::strlen(text) + 1);
  // One byte too few, as the terminating null no longer fits. The call has to fail as a whole,
  // with size 0 and an empty text, not a cut-off one.
  size = static_cast<uint32_t>(std::strlen(text));
  EXPECT_EQ(QxNetTcpServerSocketBoundListAddressesDiagnosticStrA(server.socket, text, &size), 0x8BE3271Eu);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(text[0], 0);

  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    Pair p = connectPair(server, family);
    EXPECT_EQ(sendRecv(p.client, p.worker, "ping from the client"), "ping from the client");
    EXPECT_EQ(sendRecv(p.worker, p.client, "pong"), "pong");

    qx_sockaddr_union local{};
    int len = sizeof local;
    ASSERT_EQ(QxNetTcpClientSocketGetLocalAddress(p.client, &local, &len), 0u);
    char diag[64];
    int dsize = sizeof diag;
    ASSERT_EQ(QxNetInetSocketAddressGetDiagnosticStr(&local, diag, &dsize), 0u);
    // The client's local address is what the worker sees as its peer, so this one string serves
    // for both checks.
    std::string expected = (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(portOf(local));
    EXPECT_EQ(std::string(diag), expected);
    // The accepted side knows the same peer; an IPv4 peer is never shown
    // in its mapped IPv6 form, since the IPv6 socket is IPv6-only.
    qx::String peer;
    ASSERT_NE(p.worker->getPeerAddress(), nullptr);
    p.worker->getPeerAddress()->getDiagnosticStr(peer);
    // The peer text holds 16-bit characters and the expected text plain ones, so they are compared
    // one by one. The loop stops at the shorter length, so a mismatch does not read past either
    // end.
    EXPECT_EQ(peer.getLength(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size() && i < static_cast<size_t>(peer.getLength()); ++i) {
      EXPECT_EQ(peer.getData()[i], static_cast<char16_t>(expected[i]));
    }
    destroy(p.client);
    destroy(p.worker);
  }
}

TEST(SockTcp, PeerCloseReadsZeroWithCodeZero) {
  Server server;
  Pair p = connectPair(server, AF_INET);
  destroy(p.client);
  char buffer[16];
  // Starts at 5 so that the 0 below can only have been written by the call. An orderly close is
  // the end of the stream, not an error.
  int64_t n = 5;
  EXPECT_EQ(QxNetTcpWorkerSocketRecv(p.worker, buffer, sizeof buffer, 0, &n), 0u);
  EXPECT_EQ(n, 0);
  destroy(p.worker);
}

TEST(SockTcp, SendAfterResetGivesACodeAndTheProcessLives) {
  Server server;
  Pair p = connectPair(server, AF_INET);
  // Linger on with a time of 0 makes close drop the connection with a reset instead of the usual
  // orderly end.
  struct linger hard = {1, 0};
  ASSERT_EQ(QxNetTcpClientSocketSetsockopt(p.client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                                           sizeof hard),
            0u);
  ASSERT_EQ(QxNetTcpSocketClose(p.client), 0u);  // sends a reset
  ENUM_QX_E_SOCKET code = 0;
  int64_t sent = 0;
  // The reset may not have been handled when the first send runs, so sending is repeated until a
  // code comes, 1000 times at most. On Linux, sending on a broken connection raises SIGPIPE by
  // default, which would end the process, so reaching the checks below is part of the test.
  for (int i = 0; i < 1000 && code == 0; ++i) {
    code = QxNetTcpWorkerSocketSend(p.worker, "xxxxxxxx", 8, 0, &sent);
  }
  // The low 16 bits, 0x2746, are 10054, the number that QXLastNativeSocketError gives below.
  EXPECT_EQ(code, 0x8BE32746u);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(QXLastNativeSocketError(), 10054);
  // Sending on the object's own shut output.
  ASSERT_EQ(QxNetTcpSocketShutdownOutput(p.worker), 0u);
  EXPECT_NE(QxNetTcpWorkerSocketSend(p.worker, "x", 1, 0, &sent), 0u);
  // The client was closed above but its object still exists. Close and destroy are separate steps.
  destroy(p.client);
  destroy(p.worker);
}

TEST(SockTcp, WaitOnSixtyFourSockets) {
  Server server;
  std::vector<Pair> pairs;
  // Even rounds connect over IPv4 and odd ones over IPv6, so both kinds are mixed in one wait.
  for (int i = 0; i < 32; ++i) pairs.push_back(connectPair(server, i % 2 ? AF_INET6 : AF_INET));
  std::vector<TcpWorkerSocket2*> reads;
  // Pair i puts its worker at index 2i and its client at 2i + 1. The last entry, the client of
  // pair 31, moves to the write list.
  for (Pair& p : pairs) {
    reads.push_back(p.worker);
    reads.push_back(p.client);
  }
  TcpWorkerSocket2* writes[1] = {reads.back()};
  reads.pop_back();  // 63 to read, 1 to write
  ASSERT_EQ(reads.size(), 63u);
  // Data waits on three of the sockets to read.
  const size_t withData[] = {0, 31, 62};
  for (size_t k : withData) {
    TcpWorkerSocket2* s = reads[k];
    TcpWorkerSocket2* other = nullptr;
    // Finds the other end of s by going through the pairs. A pair that does not hold s leaves the
    // value found so far as it is.
    for (Pair& p : pairs) other = p.worker == s ? p.client : (p.client == s ? p.worker : other);
    int64_t sent = 0;
    ASSERT_EQ(QxNetTcpWorkerSocketSend(other, "d", 1, 0, &sent), 0u);
  }
  // The call replaces entries that are not ready with null, so it works on a copy and reads stays
  // whole for the next case.
  std::vector<TcpWorkerSocket2*> list = reads;
  uint32_t readCount = 63, writeCount = 1, exceptCount = 0;
  timeval limit{10, 0};
  int32_t ready = 0;
  ASSERT_EQ(QxNetTcpWorkerSocketStaticSelect(list.data(), &readCount, writes, &writeCount, nullptr, &exceptCount,
                                             &limit, &ready),
            0u);
  // Three sockets with data and one that can be written. The ready sockets keep their positions in
  // the list, which is why the loop below can check them by index.
  EXPECT_EQ(ready, 4);
  EXPECT_EQ(readCount, 3u);
  EXPECT_EQ(writeCount, 1u);
  for (size_t i = 0; i < list.size(); ++i) {
    bool expectReady = i == 0 || i == 31 || i == 62;
    EXPECT_EQ(list[i] != nullptr, expectReady) << i;
  }

  // 64 in one list is refused, and every count comes back 0.
  std::vector<TcpWorkerSocket2*> tooMany = reads;
  tooMany.push_back(writes[0]);
  // 63 sockets to read plus the one from the write list make 64. The other counts and ready start
  // at values other than 0, so the zeros below must have been written by the call.
  readCount = 64;
  writeCount = 1;
  exceptCount = 2;
  ready = 9;
  EXPECT_EQ(QxNetTcpWorkerSocketStaticSelect(tooMany.data(), &readCount, writes, &writeCount, nullptr,
                                             &exceptCount, &limit, &ready),
            0x8BE32728u);
  EXPECT_EQ(readCount + writeCount + exceptCount, 0u);
  EXPECT_EQ(ready, 0);

  // A limit that passes: ready 0, code 0, counts 0.
  TcpWorkerSocket2* quiet[1] = {pairs[1].worker};
  readCount = 1;
  writeCount = 0;
  timeval shortLimit{0, 1000};
  EXPECT_EQ(QxNetTcpWorkerSocketStaticSelect(quiet, &readCount, nullptr, &writeCount, nullptr, &exceptCount,
                                             &shortLimit, &ready),
            0u);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(readCount, 0u);
  // A null pointer for the read count is refused with a code, even though the list itself is
  // given.
  EXPECT_EQ(QxNetTcpWorkerSocketStaticSelect(quiet, nullptr, nullptr, &writeCount, nullptr, &exceptCount,
                                             &shortLimit, &ready),
            0x8BE32726u);
  for (Pair& p : pairs) {
    destroy(p.client);
    destroy(p.worker);
  }
}

TEST(SockTcp, DescriptorAbove1024) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Above the 1024 descriptors that a standard fd_set can hold, so a wait built on plain select
  // could not take this socket.
  const int high = 1500;
  // Descriptors run from 0 to the limit minus 1, so 1500 needs a soft limit of at least 1501. It
  // can be raised only up to the hard limit; when that is too low the test is skipped.
  if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
    if (lim.rlim_max <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    lim.rlim_cur = high + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  Server server;
  Pair p = connectPair(server, AF_INET);
  // After dup2 the descriptor 1500 refers to the same connection as the worker's own, so what the
  // client sends can be read through either.
  ASSERT_EQ(dup2(static_cast<int>(QxNetTcpSocketGetId(p.worker)), high), high);
  // Starts at 1 so that the 0 checked below must come from the constructor.
  ENUM_QX_E_SOCKET code = 1;
  auto* highSocket = new TcpWorkerSocket2(high, &code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(QxNetTcpSocketGetId(highSocket), static_cast<uint64_t>(high));
  int64_t sent = 0;
  ASSERT_EQ(QxNetTcpWorkerSocketSend(p.client, "abc", 3, 0, &sent), 0u);
  TcpWorkerSocket2* list[1] = {highSocket};
  uint32_t readCount = 1, writeCount = 0, exceptCount = 0;
  int32_t ready = 0;
  timeval limit{10, 0};
  ASSERT_EQ(QxNetTcpWorkerSocketStaticSelect(list, &readCount, nullptr, &writeCount, nullptr, &exceptCount,
                                             &limit, &ready),
            0u);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(list[0], highSocket);
  char buffer[8];
  int64_t n = 0;
  EXPECT_EQ(QxNetTcpWorkerSocketRecv(highSocket, buffer, sizeof buffer, 0, &n), 0u);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "abc");
  destroy(highSocket);
  destroy(p.client);
  destroy(p.worker);
}

TEST(SockTcp, CloseFromAnotherThreadEndsABlockedAccept) {
  Server server;
  qxtest::BlockedWatch watch;
  std::atomic<ENUM_QX_E_SOCKET> result{0};
  // A value other than null, so that the null checked at the end proves that the failed accept
  // wrote its output.
  TcpWorkerSocket2* accepted = reinterpret_cast<TcpWorkerSocket2*>(1);
  // Needs no atomic: the waiter writes it and this thread reads it only after the join.
  std::chrono::steady_clock::time_point returned;
  std::thread waiter([&] {
    watch.entering();
    result = QxNetTcpServerSocketAccept(server.socket, &accepted);
    returned = std::chrono::steady_clock::now();
  });
  // Closing before the waiter is inside accept would only test an accept on a closed socket, so
  // the close waits for the watch to report it blocked.
  EXPECT_TRUE(watch.waitBlocked());  // in the accept
  auto closedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(QxNetTcpSocketClose(server.socket), 0u);
  waiter.join();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(returned - closedAt);
  // An accept that returns late fails here. One that does not return at all would hold up the join
  // above.
  EXPECT_LT(took.count(), 2000);
  RecordProperty("accept_return_ms", static_cast<int>(took.count()));
  EXPECT_NE(result.load(), 0u);
  EXPECT_EQ(accepted, nullptr);
  // Accepting on a closed socket gives the same code as accepting on one that was not bound. The
  // server object still exists, and its destructor destroys it.
  EXPECT_EQ(QxNetTcpServerSocketAccept(server.socket, &accepted), 0x8BE32736u);
}

TEST(SockTcp, ListsLimitsAndNulls) {
  TcpServerSocket2* s = nullptr;
  ASSERT_EQ(QxNetTcpServerSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &s), 0u);
  EXPECT_NE(QxNetTcpSocketGetId(s), 0u);
  TcpWorkerSocket2* w = nullptr;
  EXPECT_EQ(QxNetTcpServerSocketAccept(s, &w), 0x8BE32736u);  // never bound
  uint64_t raw = 0;
  EXPECT_EQ(QxNetTcpServerSocketAcceptSocket(s, &raw), 0x8BE32736u);
  EXPECT_EQ(raw, qx::net::kInvalidSocketHandle);
  // Each call adds two entries, IPv6 and IPv4, even though this socket is AF_INET. Ten calls give
  // 20; the eleventh is refused and leaves the count at 20.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrAny(s, 3351), 0u);
  EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrAny(s, 3351), 0x8BE3271Eu);
  EXPECT_EQ(s->getBindCount(), 20u);
  char text[1024];
  uint32_t size = sizeof text;
  EXPECT_EQ(QxNetTcpServerSocketBindListAddressesDiagnosticStrA(s, text, &size), 0u);
  // rfind with position 0 can match only at the start, so this checks the beginning of the text
  // and the order of the entries.
  EXPECT_EQ(std::string(text).rfind("[::]:3351; 0.0.0.0:3351; [::]:3351", 0), 0u);
  EXPECT_EQ(QxNetTcpServerSocketBindListClear(s), 0u);
  EXPECT_EQ(s->getBindCount(), 0u);
  uint64_t len = 128;
  signed char buffer[128];
  // No bound addresses have been saved yet, so even index 0 is out of range, and the length drops
  // from 128 to 0.
  EXPECT_EQ(QxNetTcpServerSocketGetBoundAddress(s, 0, buffer, &len), 0x8BE32741u);
  EXPECT_EQ(len, 0u);
  // A single entry kept for the named-pipe reply becomes the bound list.
  ASSERT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(s, "127.0.0.1", nullptr, 1583), 0u);
  // Takes the entry out of the bind list, so the count falls to 0. The save that follows finds it
  // as the bound address although this socket was not bound.
  EXPECT_EQ(QxNetTcpServerSocketBindListSaveOneForNamedPipeReply(s), 0u);
  EXPECT_EQ(s->getBindCount(), 0u);
  EXPECT_EQ(QxNetTcpServerSocketSaveBoundAddresses(s), 0u);
  size = sizeof text;
  EXPECT_EQ(QxNetTcpServerSocketBoundListAddressesDiagnosticStrA(s, text, &size), 0u);
  EXPECT_STREQ(text, "127.0.0.1:1583");
  // Wildcards are dropped from resolved lists.
  EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(s, "0.0.0.0, ::", nullptr, 1583), 0x8BE32AF9u);
  // Port 0 is refused for listed hosts, while AddAddrAny accepts it. The same list with port 1583
  // then adds one entry per host.
  EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(s, "127.0.0.1, ::1", nullptr, 0), 0x8BE32726u);
  EXPECT_EQ(QxNetTcpServerSocketBindListAddAddrInfo(s, "127.0.0.1, ::1", nullptr, 1583), 0u);
  EXPECT_EQ(s->getBindCount(), 2u);
  destroy(s);

  EXPECT_EQ(QxNetTcpSocketGetId(nullptr), 0u);
  EXPECT_EQ(QxNetTcpSocketClose(nullptr), 0x8BE32726u);
  EXPECT_EQ(QxNetTcpSocketStaticDestroy(nullptr), 0x8BE32726u);
  // A pointer to a null pointer is a success with nothing to do. Only a null address of the
  // pointer is an error.
  TcpSocket2* none = nullptr;
  EXPECT_EQ(QxNetTcpSocketStaticDestroy(&none), 0u);

  TcpClientSocket2* c = nullptr;
  // Shuts down first, so the create that follows has to succeed without an explicit start-up.
  EXPECT_EQ(QxNetTcpSocketStaticUninit(), 0u);
  ASSERT_EQ(QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &c), 0u);
  EXPECT_NE(QxNetTcpSocketGetId(c), 0u);
  EXPECT_EQ(QxNetTcpSocketClose(c), 0u);
  EXPECT_EQ(QxNetTcpSocketGetId(c), 0u);
  int64_t n = 0;
  EXPECT_EQ(QxNetTcpClientSocketSend(c, "x", 1, 0, &n), 0x8BE32736u);
  // The socket is closed here too, yet the code is the one for a null argument: the missing output
  // count is reported before the closed state.
  EXPECT_EQ(QxNetTcpClientSocketRecv(c, text, 1, 0, nullptr), 0x8BE32726u);
  destroy(c);
  // c still holds the address of the destroyed object here. The failed create has to overwrite it
  // with null.
  EXPECT_EQ(QxNetTcpClientSocketStaticCreate(12345, SOCK_STREAM, 0, &c), 0x8BE3273Fu);
  EXPECT_EQ(c, nullptr);

  int32_t major = 0, minor = 0;
  EXPECT_EQ(QxNetTcpSocketStaticGetVersion(&major, &minor), 0u);
  // Major 2 and minor 2 give 22.
  EXPECT_EQ(major * 10 + minor, 22);
  EXPECT_EQ(QxNetTcpSocketStaticGetVersion(&major, nullptr), 0x8BE32726u);
}

namespace {
// A global lock that cannot be had.
class UnavailableLock : public qx::sync::LockObject {
 public:
  // Fails like a lock that cannot be taken, by throwing. Code that takes it has to turn the
  // exception into a socket code.
  void wait() override { throw qx::ResultException(E_FAIL); }
  bool tryWait() override { return false; }
  void signal() override {}
};
}  // namespace

// The start-up flag is set and cleared under the global lock only: when that
// lock cannot be had, start-up and shut-down fail instead of running under
// another lock that would not keep out a thread holding the global one.
TEST(SockTcp, StartUpFailsWhenTheGlobalLockCannotBeHad) {
  qx::sync::LockObject* saved = g_pGlobalLock;
  ASSERT_NE(saved, nullptr);
  // The global is a plain pointer, so this reference keeps the lock alive while it stands in.
  qx::Reference<UnavailableLock> unavailable(new UnavailableLock);
  // Each call starts from the state it would change: init from not started, uninit from started. A
  // flag changed in spite of the failure would therefore show.
  const struct {
    const char* name;
    bool initializedBefore;
    ENUM_QX_E_SOCKET (*call)();
  } cases[] = {{"init", false, &TcpSocket2::init}, {"uninit", true, &TcpSocket2::uninit}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.initializedBefore ? TcpSocket2::init() : TcpSocket2::uninit(), 0u) << c.name;
    // The swap covers only the call and the read of the flag. Results go into locals and the real
    // lock is back before the checks run.
    g_pGlobalLock = unavailable.get();
    const ENUM_QX_E_SOCKET code = c.call();
    const bool initializedAfter = TcpSocket2::s_bInitialized;
    g_pGlobalLock = saved;
    EXPECT_EQ(code, 0x8BE3276Bu) << c.name;  // WSASYSNOTREADY
    EXPECT_EQ(initializedAfter, c.initializedBefore) << c.name;
  }
  // Leaves the sockets started, and shows that start-up works again with the real lock.
  EXPECT_EQ(TcpSocket2::init(), 0u);
  EXPECT_TRUE(TcpSocket2::s_bInitialized);
}

TEST(SockTcp, ResolutionOfNumericHosts) {
  // Zeroed hints leave the family open, so the text of the host decides between IPv4 and IPv6.
  // AI_NUMERICHOST keeps name servers out of it.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  qx_sockaddr_union out{};
  EXPECT_EQ(QxNetTcpSocketStaticGetaddrinfo("::1", 1583, &hints, 0, &out), 0u);
  EXPECT_EQ(out.sa.sa_family, AF_INET6);
  EXPECT_EQ(portOf(out), 1583);
  EXPECT_EQ(QxNetTcpSocketStaticGetaddrinfo("127.0.0.1", 80, &hints, 0, &out), 0u);
  EXPECT_EQ(out.sa.sa_family, AF_INET);
  // The fourth argument picks one of the results. A numeric host gives one here, so index 1 is out
  // of range.
  EXPECT_EQ(QxNetTcpSocketStaticGetaddrinfo("127.0.0.1", 80, &hints, 1, &out), 0x8BE32741u);
  EXPECT_EQ(QxNetTcpSocketStaticGetaddrinfo("127.0.0.1", 0, &hints, 0, &out), 0x8BE32726u);
  // A name refused without asking anyone (numeric hosts only).
  EXPECT_EQ(QxNetTcpSocketStaticGetaddrinfo("not-a-number", 80, &hints, 0, &out), 0x8BE32AF9u);
  // 11001 is 0x2AF9, the low 16 bits of the code above.
  EXPECT_EQ(QXLastNativeSocketError(), 11001);
}

TEST(SockTcp, TimeoutsTakeMilliseconds) {
  Server server;
  Pair p = connectPair(server, AF_INET);
  int32_t ms = 100;  // whole ticks at every common kernel tick rate
  ASSERT_EQ(QxNetTcpWorkerSocketSetsockopt(p.worker, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                                           sizeof ms),
            0u);
  int32_t back = 0;
  int len = sizeof back;
  ASSERT_EQ(QxNetTcpWorkerSocketGetsockopt(p.worker, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len),
            0u);
  EXPECT_EQ(back, 100);
  timeval tv{};
  socklen_t tvlen = sizeof tv;
  // Asks the kernel directly, past the wrapper: a conversion that was wrong in the same way in
  // both directions would still give 100 back above. 0 seconds and 100000 microseconds add up to
  // 100.
  ASSERT_EQ(getsockopt(static_cast<int>(QxNetTcpSocketGetId(p.worker)), SOL_SOCKET, SO_RCVTIMEO, &tv, &tvlen), 0);
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 100);
  char buffer[4];
  int64_t n = 0;
  // The client sends nothing, so this read can end only through the 100 ms limit, with a code and
  // -1 instead of the 0 that marks a closed peer.
  EXPECT_EQ(QxNetTcpWorkerSocketRecv(p.worker, buffer, sizeof buffer, 0, &n), 0x8BE3274Cu);
  EXPECT_EQ(n, -1);
  destroy(p.client);
  destroy(p.worker);
}

// A bounded connect: made, refused, and left waiting on a listener whose
// queue is full (loopback drops the SYN then), each ending with the socket
// as blocking as it was.
TEST(SockTcp, BoundedConnectEndsMadeRefusedOrTimedOut) {
  Server server;
  // Returns the client whatever the outcome, and the caller destroys it. The code goes out through
  // the pointer.
  const auto connectOnce = [](uint16_t port, uint32_t timeoutMs, ENUM_QX_E_SOCKET* code) {
    TcpClientSocket2* client = nullptr;
    EXPECT_EQ(QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &client), 0u);
    const qx_sockaddr_union target = loopback(AF_INET, port);
    *code = QxNetTcpClientSocketConnectBounded(client, &target, sizeof target.sin, timeoutMs);
    // Read from the kernel after success and failure alike, so a path that left the socket
    // non-blocking would show.
    const int flags = fcntl(static_cast<int>(QxNetTcpSocketGetId(client)), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    return client;
  };
  ENUM_QX_E_SOCKET code = 0;
  // Nothing accepts on this server, but the kernel completes the handshake from the listen queue,
  // so the connect succeeds.
  destroy(connectOnce(server.port(AF_INET), 5000, &code));
  EXPECT_EQ(code, QX_E_SOCKET_OK);

  // A port bound but not listening refuses.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  qx_sockaddr_union any = loopback(AF_INET, 0);
  socklen_t len = sizeof any.sin;
  ASSERT_EQ(bind(closed, &any.sa, len), 0);
  ASSERT_EQ(getsockname(closed, &any.sa, &len), 0);
  destroy(connectOnce(portOf(any), 5000, &code));
  EXPECT_EQ(code, QX_E_SOCKET_ECONNREFUSED);
  close(closed);

  // A listener never accepting, its queue of one filled: a later connect
  // waits for the SYN's retry and the bound ends it.
  const int full = socket(AF_INET, SOCK_STREAM, 0);
  qx_sockaddr_union at = loopback(AF_INET, 0);
  len = sizeof at.sin;
  ASSERT_EQ(bind(full, &at.sa, len), 0);
  // Linux lets one finished connection wait at a backlog of 0, so the queue is soon full.
  ASSERT_EQ(listen(full, 0), 0);
  ASSERT_EQ(getsockname(full, &at.sa, &len), 0);
  std::vector<TcpClientSocket2*> held;
  // The code is still the refusal from above, so the loop starts. Each client is kept open so that
  // its place in the queue stays taken. The first connect to run into the 300 ms bound ends the
  // loop, and eight tries are the limit.
  for (int i = 0; i < 8 && code != QX_E_SOCKET_ETIMEDOUT; ++i) held.push_back(connectOnce(portOf(at), 300, &code));
  EXPECT_EQ(code, QX_E_SOCKET_ETIMEDOUT);
  for (TcpClientSocket2* c : held) destroy(c);
  close(full);
}
