// Stream sockets over IPv4 loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qx/io/IoException.h>
#include <qx/lang/Class.h>
#include <qx/net/TcpSocket.h>
#include <qx/net/TcpSocket2.h>

using qx::Reference;
using qx::String;
using qx::net::TcpServerSocket;
using qx::net::TcpSocket;

namespace {

std::u16string u16(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

uint16_t portOf(const TcpServerSocket& server) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(static_cast<int>(server.getHandle()), reinterpret_cast<sockaddr*>(&a), &len), 0);
  return ntohs(a.sin_port);
}

struct Connection {
  Reference<TcpServerSocket> server;
  Reference<TcpSocket> client;
  Reference<TcpSocket> accepted;
  Connection() {
    server = new TcpServerSocket(0, 4);
    client = new TcpSocket(String(u"127.0.0.1"), portOf(*server));
    accepted = server->accept();
  }
};

}  // namespace

TEST(SockStream, BytesExchangedInBothDirections) {
  Connection c;
  c.accepted->setSoTimeout(20000);  // a lost tail fails instead of hanging
  // More than the socket buffers hold, so that sends come back short and
  // must be continued.
  std::vector<signed char> big(8 * 1024 * 1024);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<signed char>((i * 131) >> 3);
  std::vector<signed char> got;
  std::thread reader([&] {
    Reference<qx::io::InputStream> in = c.accepted->getInputStream();
    signed char buffer[65536];
    while (got.size() < big.size()) {
      int32_t n = 0;
      try {
        n = in->read(buffer, sizeof buffer);
      } catch (const qx::io::TimeoutException&) {
        break;
      }
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  // Signals without SA_RESTART interrupt the blocked send, which then
  // returns what it has sent so far.
  struct sigaction quiet {}, old {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  std::atomic<bool> done{false};
  pthread_t writer = pthread_self();
  std::thread pester([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::yield();
    }
  });
  c.client->getOutputStream()->write(big.data(), static_cast<int32_t>(big.size()));
  done = true;
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);

  c.accepted->getOutputStream()->write("reply", 5);
  c.accepted->getOutputStream()->write(static_cast<signed char>('!'));
  Reference<qx::io::InputStream> in = c.client->getInputStream();
  char buffer[16];
  std::string text;
  while (text.size() < 6) {
    int32_t n = in->read(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    text.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(text, "reply!");
  EXPECT_EQ(in->available(), 0);
  in->mark(10);

  // The peer goes: the end of the stream.
  c.accepted = nullptr;
  EXPECT_EQ(in->read(), -1);
}

TEST(SockStream, ReadTimeOut) {
  Connection c;
  c.client->setSoTimeout(500);  // makes the input stream
  Reference<qx::io::InputStream> in = c.client->getInputStream();
  EXPECT_EQ(in.get(), c.client->getInputStream().get());
  auto start = std::chrono::steady_clock::now();
  try {
    in->read();
    FAIL() << "no time-out";
  } catch (const qx::io::TimeoutException& e) {
    EXPECT_EQ(u16(e.getDescription()), u"socket timeout");
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 3.0);
  // Data that arrives is read; with no limit the read waits for it.
  c.client->setSoTimeout(0);
  c.accepted->getOutputStream()->write("z", 1);
  EXPECT_EQ(in->read(), 'z');
}

TEST(SockStream, UnknownHostAndRefusedConnection) {
  // A label longer than 63 bytes cannot be put into a query, so the
  // resolver refuses it on this machine.
  std::u16string label(64, u'q');
  String host((label + u".invalid").c_str());
  try {
    TcpSocket s(host, 80);
    FAIL() << "resolved";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(u16(e.getDescription()), u"Unknown host: " + u16(host));
  }

  // A bound port without a listener refuses.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  try {
    TcpSocket s(String(u"127.0.0.1"), ntohs(a.sin_port));
    FAIL() << "connected";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(u16(e.getDescription()), std::u16string(u"TcpSocket::TcpSocket Unable to connect to 127.0.0.1 ") +
                                           QXGetDescriptionFromQX_E_SOCKET(0x8BE3274Du));
  }
  close(holder);

  // A port that has a listener cannot get another.
  Reference<TcpServerSocket> first = new TcpServerSocket(0, 1);
  try {
    TcpServerSocket second(portOf(*first), 1);
    FAIL() << "second listener";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(u16(e.getDescription()).rfind(u"TcpServerSocket: ", 0), 0u);
  }
}

TEST(SockStream, InheritanceIdAndRegisteredNames) {
  Connection c;
  int fd = -1;
  std::u16string id = u16(c.client->getInheritanceId());
  ASSERT_EQ(id.rfind(u"qx.net.tcp.socket=", 0), 0u);
  fd = std::stoi(std::string(id.begin() + 18, id.end()));
  // The number is the connection's own descriptor.
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(ntohs(peer.sin_port), portOf(*c.server));

  qx::ClassManagerBase::getInstance()->registerTable(qx::net::netClassTable());
  for (const char16_t* name : {u"qx::net::TcpSocket", u"qx::net::TcpServerSocket"}) {
    const qx::Class* k = qx::Class::forName(name);
    ASSERT_NE(k, nullptr);
    EXPECT_THROW(k->createInstance(), qx::Exception);
  }
}
