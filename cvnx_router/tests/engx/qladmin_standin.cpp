// A stand-in for the administration library's engine-service requests
// (component 22): answers as the script file named by QLTEST_QLADMIN_SCRIPT
// says and records every request it receives.
//
// Script lines:
//   record PATH                 one line per request is appended there:
//                               "G|S option component session sendSize
//                               receiveSize hex-of-the-send-buffer"
//   reply OPTION STATUS [VALUE [LENGTH]]
//                               the answers to an option in turn (the last
//                               one repeats). VALUE: the id at 264 for
//                               options 1 and 2, the engine state for 6
//                               and 7, whose status record is LENGTH bytes
//                               long (default 12)
//   spawn PROGRAM               started on option 2 answered 11, with the
//                               notify semaphore's name and the marker
//   marker PATH
//   notify N                    without a program: posts after option 2
//                               answered 11, N times (default 1)
//   buffer NAME                 an activation (option 3) answered 0 makes
//                               the engine's session buffer NAME (4096
//                               bytes, ready: the u16 at 2 is 1) and keeps
//                               it while the library is loaded
#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Reply {
  uint16_t status = 0;
  uint32_t value = 0;
  uint32_t length = 12;
};

struct Script {
  std::string record;
  std::string spawn;
  std::string marker;
  std::string buffer;
  int notify = 1;
  std::map<int, std::vector<Reply>> replies;
};

std::mutex s_lock;
std::map<int, size_t> s_calls;
std::string s_semaphore;
QXSharedMemHandle s_buffer = QX_INVALID_HANDLE;

// The engine's session buffer, as a started engine keeps it.
void makeBuffer(const std::string& name) {
  if (name.empty() || s_buffer != QX_INVALID_HANDLE) return;
  if (QX_FAILED(QXSharedMemOpen(name.c_str(), QX_OPEN_CREATE, 0, 4096, &s_buffer))) return;
  void* view = nullptr;
  if (QX_FAILED(QXSharedMemAttach(s_buffer, QX_OPEN_READ | QX_OPEN_WRITE, &view))) return;
  static_cast<uint8_t*>(view)[2] = 1;
  QXSharedMemDetach(view);
}

Script readScript() {
  Script script;
  const char* path = std::getenv("QLTEST_QLADMIN_SCRIPT");
  if (!path) return script;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "record") {
      words >> script.record;
    } else if (what == "spawn") {
      words >> script.spawn;
    } else if (what == "marker") {
      words >> script.marker;
    } else if (what == "buffer") {
      words >> script.buffer;
    } else if (what == "notify") {
      words >> script.notify;
    } else if (what == "reply") {
      int option = 0;
      Reply reply;
      words >> option >> reply.status;
      if (!(words >> reply.value)) reply.value = 0;
      if (!(words >> reply.length)) reply.length = 12;
      script.replies[option].push_back(reply);
    }
  }
  return script;
}

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void record(const Script& script, char kind, uint16_t component, uint16_t option, int32_t session, uint32_t sendSize,
            const void* send, const std::string& receiveSize) {
  if (script.record.empty()) return;
  std::string line = std::string(1, kind) + " " + std::to_string(option) + " " + std::to_string(component) + " " +
                     std::to_string(session) + " " + std::to_string(sendSize) + " " + receiveSize + " ";
  static const char kHex[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(send);
  for (uint32_t i = 0; bytes && i < sendSize; ++i) {
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 15];
  }
  line += "\n";
  const int fd = open(script.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

Reply nextReply(const Script& script, uint16_t option) {
  const auto it = script.replies.find(option);
  if (it == script.replies.end() || it->second.empty()) return Reply{};
  size_t& calls = s_calls[option];
  const Reply reply = it->second[std::min(calls, it->second.size() - 1)];
  ++calls;
  return reply;
}

void post(const std::string& name, int times) {
  QXSemaphoreHandle semaphore = QX_INVALID_HANDLE;
  if (QX_FAILED(QXNamedSemOpen(name.c_str(), 0, &semaphore))) return;
  for (int i = 0; i < times; ++i) QXNamedSemPost(semaphore);
  QXNamedSemClose(semaphore);
}

// Starts the program and waits (bounded) until it has done its work.
void start(const Script& script) {
  std::string program = script.spawn;
  std::string semaphore = s_semaphore;
  std::string marker = script.marker;
  char* argv[] = {program.data(), semaphore.data(), marker.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

namespace {
// The buffer goes with the library, as with an engine that stops.
__attribute__((destructor)) void closeBuffer() {
  if (s_buffer != QX_INVALID_HANDLE) QXSharedMemClose(s_buffer);
}
}  // namespace

// Without DBUGetInfo the same answers go out under another name.
#ifdef QLTEST_NO_GETINFO
#define QLTEST_GETINFO_NAME DBUQueryInfo
#else
#define QLTEST_GETINFO_NAME DBUGetInfo
#endif

extern "C" __attribute__((visibility("default"))) uint16_t QLTEST_GETINFO_NAME(int32_t session, uint16_t component,
                                                                      uint16_t option, uint32_t sendSize,
                                                                      const void* send, uint32_t receiveSize,
                                                                      void* receive) {
  std::lock_guard<std::mutex> guard(s_lock);
  const Script script = readScript();
  record(script, 'G', component, option, session, sendSize, send, std::to_string(receiveSize));
  const Reply reply = nextReply(script, option);
  auto* out = static_cast<uint8_t*>(receive);
  if (option == 1 && sendSize >= 555) {
    const char* name = static_cast<const char*>(send) + 288;
    s_semaphore.assign(name, strnlen(name, 555 - 288));
  }
  if ((option == 1 || option == 2) && out && receiveSize >= 268) put32(out + 264, reply.value);
  if ((option == 6 || option == 7) && out && receiveSize >= 838) {
    uint8_t* record = out + 4;
    for (uint32_t i = 4; i < 834; ++i) record[i] = static_cast<uint8_t>(i);
    put32(record, reply.length);
    record[8] = static_cast<uint8_t>(reply.value);
    record[9] = static_cast<uint8_t>(reply.value >> 8);
  }
  if (option == 2 && reply.status == 11) {
    if (!script.spawn.empty()) {
      start(script);
    } else {
      post(s_semaphore, script.notify);
    }
  }
  return reply.status;
}

extern "C" __attribute__((visibility("default"))) uint16_t DBUSetInfo(int32_t session, uint16_t component,
                                                                      uint16_t option, uint32_t sendSize,
                                                                      const void* send) {
  std::lock_guard<std::mutex> guard(s_lock);
  const Script script = readScript();
  record(script, 'S', component, option, session, sendSize, send, "-");
  const uint16_t status = nextReply(script, option).status;
  if (option == 3 && status == 0) makeBuffer(script.buffer);
  return status;
}
