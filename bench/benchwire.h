// What the benchmarks that cross a wire share: whole sends and receives on
// a socket, a loopback connection, a resolver that never sends a query,
// and a registry store of the run's own.
#ifndef QX_BENCH_BENCHWIRE_H
#define QX_BENCH_BENCHWIRE_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qxbench {

inline bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Resident memory (KiB) and open descriptors of this process.
inline long residentKiB() {
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

inline size_t openDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Memory per open session at 1, 100 and 1000 open sessions, then 100,000
// rounds of open, get-equal and close (resident memory and descriptors
// after 10,000 rounds against after all). `open(client, id)`, `get` and
// `close` work on a Client; 0 when every call succeeded.
template <typename Client, typename Open, typename Get, typename Close>
int sessionMemoryRun(const char* who, Open open, Get get, Close close) {
  int next = 1000;
  for (int count : {1, 100, 1000}) {
    std::vector<Client> clients(static_cast<size_t>(count));
    const long before = residentKiB();
    for (int i = 0; i < count; ++i)
      if (!open(clients[static_cast<size_t>(i)], next++)) {
        std::fprintf(stderr, "%s: open %d of %d failed\n", who, i, count);
        return 1;
      }
    const long after = residentKiB();
    std::printf("%s: %4d sessions: RSS +%ld KiB, %.2f KiB per session\n", who, count, after - before,
                static_cast<double>(after - before) / count);
    for (auto& c : clients) close(c);
  }
  constexpr int kRounds = 100000;
  long rss10k = 0;
  size_t fds10k = 0;
  for (int round = 1; round <= kRounds; ++round) {
    Client c;
    if (!open(c, 5000 + (round % 4000)) || !get(c) || !close(c)) {
      std::fprintf(stderr, "%s: round %d failed\n", who, round);
      return 1;
    }
    if (round % 10000 != 0) continue;
    std::printf("  round %6d: RSS %ld KiB, %zu descriptors\n", round, residentKiB(), openDescriptors());
    if (round == 10000) {  // after the first print, whose buffer counts too
      rss10k = residentKiB();
      fds10k = openDescriptors();
    }
  }
  const long rss = residentKiB();
  const size_t fds = openDescriptors();
  std::printf("%s: open-get-close rounds: after 10000 RSS %ld KiB, %zu descriptors; after %d RSS %ld KiB (%+.2f %%), "
              "%zu descriptors\n",
              who, rss10k, fds10k, kRounds, rss,
              100.0 * static_cast<double>(rss - rss10k) / static_cast<double>(rss10k), fds);
  return 0;
}

// A TCP connection to 127.0.0.1:port without Nagle's delay; -1 on failure.
inline int connectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Names are never looked up: only numeric hosts resolve.
inline int numericOnly(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

// A store of the run's own, so that settings and event logs never touch
// the machine's.
struct Store {
  std::string dir;
  explicit Store(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
    if (mkdtemp(name.data())) dir = name;
    setenv("QX_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  }
  ~Store() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

}  // namespace qxbench

#endif  // QX_BENCH_BENCHWIRE_H
