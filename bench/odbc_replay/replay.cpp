// The replay server of the fetch benchmark: serves recorded sessions of the
// SQL test engine, so that the driver's client cost is measured against a
// server in a process of its own that costs next to nothing. Each request
// is cut from the stream and its procedure checked against the recording;
// the recorded reply of its turn goes back once the turn's requests are in.
//
// usage: bench_odbc_replay RECORDING... ; prints "PORT <n>" per recording
// (127.0.0.1), then serves until stdin closes or it is ended by its pid.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "turns.h"

namespace {

struct Recording {
  std::string path;
  std::vector<qxreplay::Turn> turns;
  int listener = -1;
};

struct Client {
  const Recording* recording = nullptr;
  int fd = -1;
  size_t turn = 0;
  size_t matched = 0;  // requests of the current turn already in
  qxreplay::ClientUnits units;
  std::vector<uint32_t> arrived;
  bool complained = false;
};

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EAGAIN) {
      pollfd w{fd, POLLOUT, 0};
      if (poll(&w, 1, 30000) <= 0) return false;
      continue;
    }
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// False when the connection is to end.
bool serve(Client* c, uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(c->fd, buffer, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    c->arrived.clear();
    if (!c->units.feed(buffer, static_cast<size_t>(n), &c->arrived)) return false;
    const auto& turns = c->recording->turns;
    for (uint32_t procedure : c->arrived) {
      if (c->turn >= turns.size()) continue;  // past the recording: read and dropped
      const qxreplay::Turn& t = turns[c->turn];
      const uint32_t expected = t.procedures[c->matched];
      if (procedure != expected && !c->complained) {
        std::fprintf(stderr, "replay %s: turn %zu: procedure %u where the recording has %u\n",
                     c->recording->path.c_str(), c->turn, procedure, expected);
        c->complained = true;
        return false;
      }
      if (++c->matched == t.procedures.size()) {
        if (!sendAll(c->fd, t.reply.data(), t.reply.size())) return false;
        c->matched = 0;
        ++c->turn;
        // Turns without requests (a reply in two parts) follow at once.
        while (c->turn < turns.size() && turns[c->turn].procedures.empty()) {
          if (!sendAll(c->fd, turns[c->turn].reply.data(), turns[c->turn].reply.size())) return false;
          ++c->turn;
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Recording>> recordings;
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 1; i < argc; ++i) {
    auto r = std::make_unique<Recording>();
    r->path = argv[i];
    if (!qxreplay::readTurns(r->path, &r->turns)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
    r->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (r->listener < 0 || bind(r->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(r->listener, 1024) != 0 || getsockname(r->listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      std::perror("replay: listen");
      return 1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = r.get();
    epoll_ctl(ep, EPOLL_CTL_ADD, r->listener, &ev);
    std::printf("PORT %u\n", ntohs(a.sin_port));
    recordings.push_back(std::move(r));
  }
  std::fflush(stdout);
  // The end of stdin (the benchmark gone) ends the server.
  epoll_event in{};
  in.events = EPOLLIN | EPOLLHUP;
  in.data.ptr = nullptr;
  const bool watchStdin = epoll_ctl(ep, EPOLL_CTL_ADD, 0, &in) == 0;
  std::map<void*, std::unique_ptr<Client>> clients;
  std::vector<uint8_t> buffer(1 << 18);
  std::vector<epoll_event> events(256);
  for (;;) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    for (int i = 0; i < n; ++i) {
      void* key = events[i].data.ptr;
      if (key == nullptr) {
        if (watchStdin) {
          char b[64];
          if (read(0, b, sizeof b) <= 0) return 0;
        }
        continue;
      }
      const auto listener = std::find_if(recordings.begin(), recordings.end(),
                                         [key](const std::unique_ptr<Recording>& r) { return r.get() == key; });
      if (listener != recordings.end()) {
        for (;;) {
          const int fd = accept4((*listener)->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) break;
          const int on = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          auto c = std::make_unique<Client>();
          c->recording = listener->get();
          c->fd = fd;
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.ptr = c.get();
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
          // What the engine said before the client's first message.
          bool ok = true;
          while (ok && c->turn < c->recording->turns.size() && c->recording->turns[c->turn].procedures.empty()) {
            ok = sendAll(fd, c->recording->turns[c->turn].reply.data(), c->recording->turns[c->turn].reply.size());
            ++c->turn;
          }
          if (!ok) {
            epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
            continue;
          }
          clients[c.get()] = std::move(c);
        }
        continue;
      }
      Client* c = static_cast<Client*>(key);
      if (!serve(c, buffer.data(), buffer.size())) {
        epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
        close(c->fd);
        clients.erase(key);
      }
    }
  }
}
