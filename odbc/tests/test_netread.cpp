// The socket reads of the frame code: what has arrived is taken with one
// receive and handed out in the pieces the reader asks for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/transport.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A client connection of the driver's transport to a loopback peer whose
// socket the test writes.
struct Pair {
  NetConnection* c = nullptr;
  int peer = -1;

  Pair() {
    ThreadErrorInit();
    QxNetTcpSocketStaticInit();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    TcpClientSocket2* s = nullptr;
    qx_sockaddr_union target{};
    target.sin = a;
    if (QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP, &s) != QX_E_SOCKET_OK ||
        QxNetTcpClientSocketConnect(s, &target, sizeof a) != QX_E_SOCKET_OK) {
      close(listener);
      return;
    }
    peer = accept(listener, nullptr, nullptr);
    close(listener);
    c = static_cast<NetConnection*>(std::calloc(1, sizeof(NetConnection)));
    c->transportKind = kTransportTcp;
    c->socket = s;
    c->readTimeoutMs = 5000;
  }
  ~Pair() {
    NetCloseConnection(&c);
    if (peer >= 0) close(peer);
  }
  int fd() const { return static_cast<int>(QxNetTcpSocketGetId(c->socket)); }
  // Bytes in the client's kernel queue.
  int queued() const {
    int n = -1;
    ioctl(fd(), FIONREAD, &n);
    return n;
  }
  // Sends the bytes and waits (at most 5 s) until they are all queued.
  bool deliver(const std::vector<uint8_t>& bytes) {
    const int before = queued();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queued() < before + static_cast<int>(bytes.size()))
      if (std::chrono::steady_clock::now() > end) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A reply of header, length and body that has arrived whole leaves the
// kernel with the first read; the pieces come out as sent, the socket
// counts as readable while some are still held, and the drained
// connection holds no area.
TEST(OdbcNetRead, ReplyArrivedWholeIsTakenByTheFirstRead) {
  Pair p;
  ASSERT_NE(p.c, nullptr);
  const std::vector<uint8_t> reply = pattern(16 + 4 + 300, 3);
  ASSERT_TRUE(p.deliver(reply));
  std::vector<uint8_t> got(reply.size());
  ASSERT_EQ(i32NetRead(p.c, got.data(), 16), 16);
  EXPECT_EQ(p.queued(), 0) << "the rest of the reply is still in the kernel";
  EXPECT_EQ(NetWaitReadableMs(p.c, 0), 1);
  ASSERT_EQ(i32NetRead(p.c, got.data() + 16, 4), 4);
  ASSERT_EQ(i32NetRead(p.c, got.data() + 20, 300), 300);
  EXPECT_EQ(got, reply);
  EXPECT_EQ(NetWaitReadableMs(p.c, 0), 0);
  EXPECT_EQ(p.c->readAhead, nullptr) << "a drained connection keeps no read-ahead area";
}

// Read patterns across what arrives: two replies at once (the second stays
// for the next reads), reads longer than the read-ahead area, a read that
// waits for bytes still to come.
TEST(OdbcNetRead, PiecesComeOutAsSent) {
  const struct {
    const char* name;
    std::vector<size_t> sends;  // sent one after the other, each queued before the reads
    std::vector<size_t> reads;
  } cases[] = {
      {"two replies together", {16 + 4 + 50 + 16 + 4 + 70}, {16, 4, 50, 16, 4, 70}},
      {"long body", {16 + 4 + 60000}, {16, 4, 40000, 20000}},
      {"long read first", {40000 + 10}, {40000, 10}},
      {"short reads", {64}, {1, 2, 3, 58}},
  };
  for (const auto& k : cases) {
    Pair p;
    ASSERT_NE(p.c, nullptr);
    std::vector<uint8_t> all;
    for (size_t n : k.sends) {
      const std::vector<uint8_t> piece = pattern(n, static_cast<uint8_t>(all.size()));
      all.insert(all.end(), piece.begin(), piece.end());
      ASSERT_TRUE(p.deliver(piece)) << k.name;
    }
    std::vector<uint8_t> got;
    for (size_t n : k.reads) {
      std::vector<uint8_t> area(n);
      ASSERT_EQ(i32NetRead(p.c, area.data(), static_cast<int32_t>(n)), static_cast<int32_t>(n)) << k.name;
      got.insert(got.end(), area.begin(), area.end());
    }
    EXPECT_EQ(got, all) << k.name;
  }
  // A read whose bytes come later, in two parts.
  Pair p;
  ASSERT_NE(p.c, nullptr);
  const std::vector<uint8_t> body = pattern(5000, 9);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(p.peer, body.data(), 100, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(p.peer, body.data() + 100, body.size() - 100, MSG_NOSIGNAL);
  });
  std::vector<uint8_t> got(body.size());
  EXPECT_EQ(i32NetRead(p.c, got.data(), static_cast<int32_t>(got.size())), static_cast<int32_t>(got.size()));
  later.join();
  EXPECT_EQ(got, body);
}

// A peer that closes in the middle of a reply, and one that stays silent:
// a status each, never a hang.
TEST(OdbcNetRead, ClosedAndSilentPeers) {
  {
    Pair p;
    ASSERT_NE(p.c, nullptr);
    ASSERT_TRUE(p.deliver(pattern(30, 1)));
    shutdown(p.peer, SHUT_WR);
    std::vector<uint8_t> area(100);
    ASSERT_EQ(i32NetRead(p.c, area.data(), 16), 16);
    EXPECT_EQ(i32NetRead(p.c, area.data(), 100), 0);
    EXPECT_EQ(GetThreadErrorCode(), kErrPeerClosed);
  }
  {
    Pair p;
    ASSERT_NE(p.c, nullptr);
    p.c->readTimeoutMs = 50;
    std::vector<uint8_t> area(16);
    EXPECT_EQ(i32NetRead(p.c, area.data(), 16), -1);
  }
}

}  // namespace
