// The shared-memory face of the test engines, built on the transport's own
// server half. Modes:
//   shmrelay echo <endpoint>                 every connection's bytes back
//   shmrelay relay <endpoint> <host> <port>  each connection forwarded to a
//                                            TCP engine on loopback; also
//                                            keeps the engine's session
//                                            buffer, marked ready
// Prints "ready <pid>" once it listens; ends with its listener when killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <qlodbcproto/shm.h>
#include <qxcore/qxfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Host and port are set by main from the command line before the first connection thread starts
// and are only read after that, so the threads share them without a lock.
std::string g_host;
int g_port = 0;

// Owns c on a detached thread: the first status other than kShmOk, from receiving or sending, ends
// the loop, and the connection is closed here, not by main.
void echo(ShmConnection* c) {
  std::vector<char> buffer(65536);
  for (;;) {
    uint32_t got = 0;
    if (ShmConnRecvSome(c, buffer.data(), static_cast<uint32_t>(buffer.size()), &got, -1) != kShmOk) break;
    if (ShmConnSend(c, buffer.data(), got) != kShmOk) break;
  }
  ShmConnClose(c, 1);
}

// Returns a connected socket that the caller must close, or -1. The addresses found are tried in
// order; a failed connect closes its socket and puts fd back to -1, which is what lets the loop go
// on.
int connectTcp() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(g_host.c_str(), std::to_string(g_port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

void relay(ShmConnection* c) {
  const int fd = connectTcp();
  if (fd < 0) {
    ShmConnClose(c, 1);
    return;
  }
  // Engine to client on a thread of its own; client to engine here.
  std::thread back([c, fd] {
    std::vector<char> buffer(65536);
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0 || ShmConnSend(c, buffer.data(), static_cast<uint32_t>(n)) != kShmOk) break;
    }
    // When the engine closes or the client no longer takes data, shutting both directions makes
    // the other loop's next send fail or its poll report a hang-up.
    shutdown(fd, SHUT_RDWR);
  });
  std::vector<char> buffer(65536);
  for (;;) {
    uint32_t got = 0;
    // The 1000 ms limit gives this loop a regular look at the TCP side. Without it a client that
    // sends nothing would hold the relay after the engine had closed.
    const uint32_t rc = ShmConnRecvSome(c, buffer.data(), static_cast<uint32_t>(buffer.size()), &got, 1000);
    if (rc == kShmRecvTimeout) {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
      continue;
    }
    if (rc != kShmOk) break;
    size_t done = 0;
    // A stream socket may take less than it was given, so the rest is sent again from done; done
    // still below got means a send failed.
    while (done < got) {
      const ssize_t n = send(fd, buffer.data() + done, got - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < got) break;
  }
  // The shutdown wakes the other thread from recv, so it has to precede the join. The socket and c
  // are closed after the join because that thread uses both.
  shutdown(fd, SHUT_RDWR);
  back.join();
  close(fd);
  ShmConnClose(c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shmrelay echo|relay <endpoint> [host port]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const bool relaying = mode == "relay";
  if (relaying) {
    if (argc < 5) return 2;
    g_host = argv[3];
    g_port = std::atoi(argv[4]);
  } else if (mode != "echo") {
    return 2;
  }
  ShmManager* m = nullptr;
  if (ShmGetManager(nullptr, 1, &m) != kShmOk) return 3;
  ShmMgrSetOption(m, kShmOptWatchdogMs, 1000);
  ShmAddress* a = ShmMgrMakeAddress(m, argv[2]);
  uint32_t status = 0;
  ShmConnection* listener = ShmMgrCreateConnection(m, 1, a, &status);
  ShmMgrFreeAddress(m, a);
  if (listener == nullptr || ShmConnListen(listener) != kShmOk) return 4;
  // The engine's session buffer, ready (the u16 at offset 2).
  QXSharedMemHandle buffer = QX_INVALID_HANDLE;
  void* view = nullptr;
  if (relaying) {
    if (QX_FAILED(QXSharedMemOpen("/TRDX/SQLMGR/SESSION/BUFFER", QX_OPEN_CREATE, 0, 4096, &buffer)) ||
        QX_FAILED(QXSharedMemAttach(buffer, QX_OPEN_READ | QX_OPEN_WRITE, &view)))
      return 5;
    static_cast<uint8_t*>(view)[2] = 1;
  }
  std::printf("ready %d\n", static_cast<int>(getpid()));
  // Standard output into a pipe is fully buffered, so without the flush a waiting test would not
  // see the line.
  std::fflush(stdout);
  for (;;) {
    ShmConnection* c = nullptr;
    const uint32_t rc = ShmConnAccept(listener, &c, -1);
    // Not connected ends the program only when the listener's own status has also left 1; other
    // failures just lead to the next accept.
    if (rc == kShmNotConnected && ShmConnStatus(listener) != 1) break;
    if (rc != kShmOk || c == nullptr) continue;
    std::thread(relaying ? relay : echo, c).detach();
  }
  return 0;
}
