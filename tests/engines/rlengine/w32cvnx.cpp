// qltest_w32cvnx: stands in for the workstation engine's program. The tests
// copy it as "W32CVNX" into the bin folder of a temporary install folder.
// Called with the single argument AUTOSTART it starts qlrlengine (path in
// QLTEST_RLENGINE, else beside this program) in session-buffer mode with
// the space-separated arguments of QLTEST_RLENGINE_ARGS (which must name
// the record file), waits for its ready line (10 s) and exits 0; the engine
// keeps running on its own (its own session), so the tests must end it by
// its pid. With QLTEST_W32CVNX_LOG set, every call appends "argv:" and its
// arguments, and a started engine "engine pid=<pid>", to that file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void logLine(const std::string& line) {
  const char* path = std::getenv("QLTEST_W32CVNX_LOG");
  if (!path || !*path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) < 0) {
  }
  close(fd);
}

std::string ownFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "argv:";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  logLine(line);
  if (argc != 2 || std::strcmp(argv[1], "AUTOSTART") != 0) return 2;

  const char* enginePath = std::getenv("QLTEST_RLENGINE");
  const std::string program = enginePath && *enginePath ? enginePath : ownFolder() + "/qlrlengine";
  std::vector<std::string> args = {program, "--mode", "buffer"};
  std::istringstream words(std::getenv("QLTEST_RLENGINE_ARGS") ? std::getenv("QLTEST_RLENGINE_ARGS") : "");
  for (std::string w; words >> w;) args.push_back(w);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    logLine("engine not started: " + std::string(std::strerror(rc)));
    return 1;
  }
  logLine("engine pid=" + std::to_string(pid));

  // The caller counts the engine as started once this program has ended.
  std::string ready;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ready.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    ready.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (ready.rfind("READY ", 0) != 0) {
    logLine("engine not ready");
    kill(pid, SIGKILL);
    return 1;
  }
  return 0;
}
