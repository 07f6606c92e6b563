// The record-level test engine (qlrlengine) as a child of a test: started
// with posix_spawn (no shell) from the folder of the test programs, in the
// caller's environment (QX_IPC_NAMESPACE, QX_RUN_DIR), ended by its pid.
#ifndef QXTEST_RLENGINE_H
#define QXTEST_RLENGINE_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>

#include "qxtest_child.h"
#include "qxtest_text.h"

extern char** environ;

namespace qxtest {

struct RlEngineConfig {
  std::string mode = "buffer";  // pipe, buffer or none
  bool tcp = false;
  std::string version = "7.90";
  char letter = 'T';
  unsigned slots = 2, maxSlots = 8;
  uint32_t maxData = 4096;
  uint32_t kverFlags = 0;
  std::string script;  // script text (see tests/engines/rlengine/script.h)
  std::vector<std::string> extraArgs;
  bool record = true;  // false: nothing is recorded (benchmarks; received() is empty)
};

// The command-line arguments (without the program) for a configuration.
inline std::vector<std::string> rlEngineArgs(const RlEngineConfig& c, const std::string& scriptPath,
                                             const std::string& recordPath) {
  std::vector<std::string> args = {"--mode", c.mode, "--version", c.version, "--letter", std::string(1, c.letter),
                                   "--slots", std::to_string(c.slots), "--max-slots", std::to_string(c.maxSlots),
                                   "--max-data", std::to_string(c.maxData)};
  if (c.tcp) args.push_back("--tcp");
  if (c.kverFlags) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", c.kverFlags);
    args.insert(args.end(), {"--kver-flags", hex});
  }
  if (!scriptPath.empty()) args.insert(args.end(), {"--script", scriptPath});
  args.insert(args.end(), {"--record", c.record ? recordPath : std::string("/dev/null")});
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  return args;
}

// Parses a record file: face byte, u32 little-endian length, the bytes.
struct RlReceived {
  char face;
  std::vector<uint8_t> bytes;
};
// The engine buffers its record file: a reader asks a running engine to
// write out what it holds (SIGUSR1 to the pid in "<record>.pid") and waits,
// at most 5 s, until the engine's count in "<record>.flushed" changes.
inline std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void flushRlRecord(const std::string& path) {
  const pid_t pid = static_cast<pid_t>(std::atoi(readSmallFile(path + ".pid").c_str()));
  if (pid <= 0 || ::kill(pid, 0) != 0) return;
  // Only the engine that writes this record: a pid used again by another
  // process after the engine ended is left alone.
  if (readSmallFile("/proc/" + std::to_string(pid) + "/cmdline").find(path) == std::string::npos) return;
  // A count, not just a change: a count read while an earlier flush was
  // being acknowledged must not pass for the answer to this one.
  const auto flushes = [&path] { return std::strtoull(readSmallFile(path + ".flushed").c_str(), nullptr, 10); };
  const unsigned long long before = flushes();
  if (::kill(pid, SIGUSR1) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (flushes() <= before && std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    const size_t paren = all.rfind(')');
    if (paren == std::string::npos || paren + 2 >= all.size() || all[paren + 2] == 'Z') return;  // gone
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
inline std::vector<RlReceived> readRlRecord(const std::string& path) {
  flushRlRecord(path);
  std::vector<RlReceived> out;
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  while (at + 5 <= all.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
    const uint32_t length = p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<uint32_t>(p[4]) << 24);
    if (all.size() - at - 5 < length) break;  // a record still being written
    out.push_back({static_cast<char>(p[0]), std::vector<uint8_t>(p + 5, p + 5 + length)});
    at += 5 + length;
  }
  return out;
}

// An engine ended by SIGKILL leaves its named objects behind (Windows
// would drop them with its handles). Opening such a name through the core
// removes it when no live handle is left; a live one is opened and closed
// again. Covers the objects whose names carry the engine's pid, the session
// buffer and the function pipe of this process's QX_IPC_NAMESPACE. The
// kernel drops a dead process's locks a little after it can be reaped, so
// the sweep is repeated while objects of that pid remain, for at most
// 200 ms (a client may still hold them).
inline size_t sweepRlEngineOnce(pid_t pid) {
  size_t left = 0;
  const std::string ns = env("QX_IPC_NAMESPACE").empty() ? "qx" : env("QX_IPC_NAMESPACE");
  const std::string p = std::to_string(pid);
  std::vector<std::string> names;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind(ns + ".", 0) == 0) names.push_back(n.substr(ns.size() + 1));
    }
    closedir(d);
  }
  for (const std::string& entry : names) {
    if (entry.size() < 4) continue;
    const std::string kind = entry.substr(0, 4);
    std::string name;
    for (size_t i = 4; i < entry.size(); ++i) {
      if (entry[i] == '%' && i + 2 < entry.size()) {
        name.push_back(static_cast<char>(std::strtol(entry.substr(i + 1, 2).c_str(), nullptr, 16)));
        i += 2;
      } else {
        name.push_back(entry[i]);
      }
    }
    const bool ours = name.find("/" + p + "/") != std::string::npos ||
                      (name.size() > p.size() && name.compare(name.size() - p.size() - 1, std::string::npos, "/" + p) == 0) ||
                      name == "ZCVNX/CLNT/SESSION/BUFFER";
    if (!ours || name.rfind("ZCVNX/", 0) != 0) continue;
    if (name != "ZCVNX/CLNT/SESSION/BUFFER") ++left;
    QXHandle h = QX_INVALID_HANDLE;
    if (kind == "shm." && QX_SUCCEEDED(QXSharedMemOpen(name.c_str(), QX_OPEN_READ, 0, 0, &h))) QXSharedMemClose(h);
    if (kind == "evt." && QX_SUCCEEDED(QXNamedEventOpen(name.c_str(), &h))) QXNamedEventClose(h);
    if (kind == "mtx." && QX_SUCCEEDED(QXNamedMutexOpen(name.c_str(), &h))) QXNamedMutexClose(h);
  }
  // A pipe nobody listens on: taking it over and closing it removes it.
  const char* pipe = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
  const std::string run = !env("QX_RUN_DIR").empty()           ? env("QX_RUN_DIR")
                          : !env("XDG_RUNTIME_DIR").empty() ? env("XDG_RUNTIME_DIR") + "/quillet"
                                                            : "/tmp/quillet-" + std::to_string(getuid());
  // The socket's name ends in the escaped pipe name, in either letter case.
  bool socket = false;
  if (DIR* d = opendir(run.c_str())) {
    std::string want = ns + ".pip.zcvnx%5cfunction.pip";
    for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      socket = socket || n == want;
    }
    closedir(d);
  }
  if (socket) {
    ++left;  // until it is gone: a dead engine's socket listens a moment longer
    QXPipeHandle server = QX_INVALID_HANDLE;
    if (QXPipeProbe(pipe) == static_cast<QXRESULT>(0x80070002u) && QX_SUCCEEDED(QXPipeCreate(pipe, &server)))
      QXPipeClose(server);
  }
  return left;
}
inline void sweepRlEngineLeftovers(pid_t pid) {
  for (int i = 0; i < 20 && sweepRlEngineOnce(pid) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class RlEngine {
 public:
  using Received = RlReceived;

  // Starts qlrlengine in dir (the script and record files go there) and
  // waits for its READY line, at most 10 s. nullptr and *error on failure.
  static std::unique_ptr<RlEngine> start(const RlEngineConfig& config, const std::string& dir,
                                         std::string* error = nullptr) {
    auto fail = [&](const std::string& why) {
      if (error) *error = why;
      return std::unique_ptr<RlEngine>();
    };
    static int s_count = 0;
    const std::string stem = dir + "/rlengine-" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
    std::unique_ptr<RlEngine> e(new RlEngine());
    e->m_record = stem + ".record";
    std::string scriptPath;
    if (!config.script.empty()) {
      scriptPath = stem + ".script";
      std::ofstream out(scriptPath);
      out << config.script;
      if (!out) return fail("cannot write " + scriptPath);
    }
    const std::string program = binDir() + "/qlrlengine";
    std::vector<std::string> args = rlEngineArgs(config, scriptPath, e->m_record);
    args.insert(args.begin(), program);
    // The engine ends with this process, and writes its complaints to a file
    // of its own: a test that dies must not leave an engine holding the
    // test's output open.
    args.insert(args.end(), {"--parent", std::to_string(getpid())});
    const std::string errPath = stem + ".stderr";
    pid_t pid = -1;
    std::string why;
    const std::string line = spawnEngine(
        args, errPath, [](const std::string& text) { return text.find('\n') != std::string::npos; }, &pid, &why);
    if (pid < 0) return fail(why);
    e->m_pid = pid;
    int pidSeen = 0;
    unsigned p4 = 0, p6 = 0;
    if (std::sscanf(line.c_str(), "READY pid=%d tcp4=%u tcp6=%u", &pidSeen, &p4, &p6) != 3 || pidSeen != pid) {
      e->kill();
      std::ifstream err(errPath);
      const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      return fail("qlrlengine did not get ready: '" + line + "' " + said);
    }
    e->m_port4 = static_cast<uint16_t>(p4);
    e->m_port6 = static_cast<uint16_t>(p6);
    return e;
  }

  pid_t pid() const { return m_pid; }
  uint16_t port4() const { return m_port4; }
  uint16_t port6() const { return m_port6; }

  bool alive() {
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
      m_exit = status;
      sweepRlEngineLeftovers(m_pid);
      m_pid = -1;
      return false;
    }
    return true;
  }
  // SIGKILL and reap; what the engine leaves behind is swept away.
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    reap();
  }
  // SIGTERM, wait (10 s, then SIGKILL) and reap.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill();
  }
  // The raw wait status once reaped (-1 before).
  int waitStatus() const { return m_exit; }

  std::vector<Received> received() const { return readRlRecord(m_record); }
  // Waits until the record file holds at least `count` records.
  bool waitReceived(size_t count, int milliseconds = 5000) const {
    return waitUntil([&] { return received().size() >= count; }, milliseconds);
  }
  std::string recordPath() const { return m_record; }

  ~RlEngine() { kill(); }

 private:
  RlEngine() = default;
  void reap() {
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid) m_exit = status;
    sweepRlEngineLeftovers(m_pid);
    m_pid = -1;
  }

  pid_t m_pid = -1;
  int m_exit = -1;
  uint16_t m_port4 = 0, m_port6 = 0;
  std::string m_record;
};

// ---------------------------------------------------------------------------
// Auto-start: the router starts "W32CVNX AUTOSTART" from the install bin
// folder; qltest_w32cvnx, copied there as W32CVNX, starts qlrlengine in
// session-buffer mode and ends once it is ready. That engine is no child of
// the test: end it by its pid (w32cvnxEnginePids, endProcess, then
// sweepRlEngineLeftovers).

// Copies qltest_w32cvnx into binFolder as W32CVNX (0755).
inline bool installW32cvnx(const std::string& binFolder, std::string* error = nullptr) {
  const std::string from = binDir() + "/qltest_w32cvnx", to = binFolder + "/W32CVNX";
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  if (!in || !out || chmod(to.c_str(), 0755) != 0) {
    if (error) *error = "cannot copy " + from + " to " + to;
    return false;
  }
  return true;
}

struct RlAutoStart {
  std::string record;  // the engine's record file
  std::string log;     // W32CVNX's log of calls and started engines
};

// Sets QLTEST_RLENGINE, QLTEST_RLENGINE_ARGS and QLTEST_W32CVNX_LOG for an
// engine of this configuration (the mode is always "buffer"); its script,
// record and the log go into dir, which must have no spaces in its path.
inline RlAutoStart setRlEngineAutoStart(const RlEngineConfig& config, const std::string& dir) {
  static int s_count = 0;
  const std::string stem = dir + "/autostart-" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
  RlAutoStart a{stem + ".record", stem + ".log"};
  std::string scriptPath;
  if (!config.script.empty()) {
    scriptPath = stem + ".script";
    std::ofstream(scriptPath) << config.script;
  }
  RlEngineConfig c = config;
  c.mode = "buffer";
  std::string joined;
  for (const auto& arg : rlEngineArgs(c, scriptPath, a.record)) joined += (joined.empty() ? "" : " ") + arg;
  setenv("QLTEST_RLENGINE", (binDir() + "/qlrlengine").c_str(), 1);
  setenv("QLTEST_RLENGINE_ARGS", joined.c_str(), 1);
  setenv("QLTEST_W32CVNX_LOG", a.log.c_str(), 1);
  return a;
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}
// The calls of W32CVNX: each "argv: <program> <arguments>" line without "argv: ".
inline std::vector<std::string> w32cvnxCalls(const std::string& log) {
  std::vector<std::string> calls;
  for (const auto& l : readLines(log))
    if (l.rfind("argv: ", 0) == 0) calls.push_back(l.substr(6));
  return calls;
}
inline std::vector<pid_t> w32cvnxEnginePids(const std::string& log) {
  std::vector<pid_t> pids;
  for (const auto& l : readLines(log))
    if (l.rfind("engine pid=", 0) == 0) pids.push_back(static_cast<pid_t>(std::atoi(l.c_str() + 11)));
  return pids;
}

// Whether a process (not a child of ours) has ended; a zombie has.
inline bool processGone(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(stat, all);
  const size_t paren = all.rfind(')');
  return paren == std::string::npos || paren + 2 >= all.size() || all[paren + 2] == 'Z';
}
// SIGKILL (or another signal) and wait, at most 10 s, until it is gone.
inline bool endProcess(pid_t pid, int signal = SIGKILL) {
  if (pid <= 0) return true;
  ::kill(pid, signal);
  for (int i = 0; i < 1000 && !processGone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return processGone(pid);
}

}  // namespace qxtest

#endif  // QXTEST_RLENGINE_H
