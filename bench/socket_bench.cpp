// Request/reply round trips of 64 bytes over loopback TCP: through
// TcpSocket2 against plain send/recv on the same kind of connection. The
// echo side is plain in both cases. Run both and compare the times; the
// wrapper should cost no more than a few per cent of the raw round trip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <qx/net/QxNet.h>

namespace {

constexpr size_t kSize = 64;

// TCP keeps no message boundaries, so 64 bytes may arrive as 40 and then 24; the loop adds them
// up. False covers both an error and a connection closed before n bytes came.
bool readFully(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A listening loopback socket whose one connection is echoed until closed.
struct Echo {
  int listener = -1;
  uint16_t port = 0;
  std::thread thread;

  // Binds with port 0, so the kernel picks a free port and getsockname reads it back. Listening
  // starts before the thread does, so a client can connect even if accept has not been reached
  // yet.
  Echo() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      int c = ::accept(listener, nullptr, nullptr);
      // Both ends turn Nagle's algorithm off, so that small messages are not held back waiting for
      // an acknowledgement.
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buffer[kSize];
      while (readFully(c, buffer, kSize)) {
        if (::send(c, buffer, kSize, MSG_NOSIGNAL) != static_cast<ssize_t>(kSize)) break;
      }
      ::close(c);
    });
  }
  // The join returns only once the echo loop has ended, so a benchmark must close its connection
  // before its Echo goes out of scope.
  ~Echo() {
    thread.join();
    ::close(listener);
  }
};

void BM_RoundTripTcpSocket2(benchmark::State& state) {
  Echo echo;
  TcpClientSocket2* client = nullptr;
  QxNetTcpClientSocketStaticCreate(AF_INET, SOCK_STREAM, 0, &client);
  qx_sockaddr_union target{};
  target.sin.sin_family = AF_INET;
  target.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin.sin_port = htons(echo.port);
  if (QxNetTcpClientSocketConnect(client, &target, 128) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int one = 1;
  QxNetTcpClientSocketSetsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                                 sizeof one);
  char request[kSize] = {1};
  char reply[kSize];
  for (auto _ : state) {
    int64_t n = 0;
    QxNetTcpClientSocketSend(client, request, kSize, 0, &n);
    size_t got = 0;
    // The counterpart of readFully on the raw side: a receive may return part of the reply, and
    // the rest is asked for at the offset reached.
    while (got < kSize) {
      if (QxNetTcpClientSocketRecv(client, reply + got, kSize - got, 0, &n) != 0 || n <= 0) break;
      got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(reply);
  }
  // The destroy call takes the address of a TcpSocket2 pointer, and a TcpClientSocket2** does not
  // convert to that, hence the extra variable. Closing here lets the echo thread finish before
  // echo is destroyed.
  TcpSocket2* s = client;
  QxNetTcpSocketStaticDestroy(&s);
}

void BM_RoundTripRaw(benchmark::State& state) {
  Echo echo;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(echo.port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char request[kSize] = {1};
  char reply[kSize];
  // One message is in flight at a time, so an iteration is a full round trip and not a measure of
  // throughput.
  for (auto _ : state) {
    ::send(fd, request, kSize, MSG_NOSIGNAL);
    readFully(fd, reply, kSize);
    benchmark::DoNotOptimize(reply);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Each benchmark is registered twice in alternation; a gap between its own two figures shows how
// much the machine drifted during the run.
BENCHMARK(BM_RoundTripRaw)->UseRealTime();
BENCHMARK(BM_RoundTripTcpSocket2)->UseRealTime();
BENCHMARK(BM_RoundTripRaw)->UseRealTime();
BENCHMARK(BM_RoundTripTcpSocket2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
