/*
 * Looks through the process's own descriptors for listening Unix sockets, and occupies the accept
 * queue of one with connections that the caller must keep open and later close.
 */
#include "pipequeue.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rle {

std::vector<std::string> listeningPipePaths() {
  std::vector<std::string> found;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // "." and ".." convert to 0, so they drop out here with the standard streams.
    if (fd <= 2) continue;
    sockaddr_un a{};
    socklen_t length = sizeof a;
    int listening = 0;
    socklen_t optLength = sizeof listening;
    // The last test leaves out unnamed and abstract sockets, whose path begins with a zero byte.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sun_family == AF_UNIX &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLength) == 0 && listening && a.sun_path[0])
      found.push_back(a.sun_path);
  }
  closedir(d);
  return found;
}

std::vector<int> fillPipeQueue(const std::string& path) {
  std::vector<int> fds;
  if (path.empty()) return fds;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  for (int i = 0; i < 4096; ++i) {
    // Non-blocking, so that connecting to a full queue fails and ends the loop instead of waiting.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace rle
