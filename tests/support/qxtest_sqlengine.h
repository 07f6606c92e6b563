// The SQL test engine (tests/engines/sqlengine/sqlengine.py) as a child of
// a test: started with posix_spawn (no shell) in the caller's environment,
// ended by its pid. It listens on 127.0.0.1 and ::1 and prints its ports.
#ifndef QXTEST_SQLENGINE_H
#define QXTEST_SQLENGINE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qxtest_child.h"
#include "qxtest_text.h"

extern char** environ;

namespace qxtest {

struct SqlEngineConfig {
  std::string script;  // JSON text; empty: the engine's defaults
  std::vector<std::string> extraArgs;
  bool record = true;  // false: nothing is recorded
};

// The engine's program: QXTEST_SQLENGINE, else the source tree's.
inline std::string sqlEngineProgram() {
  if (hasEnv("QXTEST_SQLENGINE")) return env("QXTEST_SQLENGINE");
#ifdef QX_TEST_SOURCE_DIR
  return std::string(QX_TEST_SOURCE_DIR) + "/tests/engines/sqlengine/sqlengine.py";
#else
  return "tests/engines/sqlengine/sqlengine.py";
#endif
}

// One line of the record file (a JSON object), with the few lookups tests need.
struct SqlRecordLine {
  std::string json;
  // The text of a string field, or of a number/true/false as written; "" when absent.
  std::string field(const std::string& name) const {
    const std::string key = "\"" + name + "\": ";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    size_t from = at + key.size();
    if (from < json.size() && json[from] == '"') {
      const size_t end = json.find('"', from + 1);
      return end == std::string::npos ? "" : json.substr(from + 1, end - from - 1);
    }
    size_t end = from;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(from, end - from);
  }
  long number(const std::string& name, long otherwise = -1) const {
    const std::string f = field(name);
    return f.empty() ? otherwise : std::strtol(f.c_str(), nullptr, 10);
  }
  std::string kind() const { return field("kind"); }
  std::vector<uint8_t> bytes(const std::string& name = "hex") const {
    const std::string h = field(name);
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
  }
};

inline std::vector<SqlRecordLine> readSqlRecord(const std::string& path) {
  std::vector<SqlRecordLine> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.back() == '}') out.push_back({line});  // a last line still being written is left
  return out;
}

class SqlEngine {
 public:
  // Starts the engine in dir (script, record and complaints go there) and
  // waits for its CONTROL line, at most 10 s. nullptr and *error on failure.
  static std::unique_ptr<SqlEngine> start(const SqlEngineConfig& config, const std::string& dir,
                                          std::string* error = nullptr) {
    auto fail = [&](const std::string& why) {
      if (error) *error = why;
      return std::unique_ptr<SqlEngine>();
    };
    static int s_count = 0;
    const std::string stem = dir + "/sqlengine-" + std::to_string(getpid()) + "-" + std::to_string(++s_count);
    std::unique_ptr<SqlEngine> e(new SqlEngine());
    e->m_record = stem + ".record";
    std::vector<std::string> args = {"/usr/bin/python3", "-I", sqlEngineProgram()};
    if (access(args[0].c_str(), X_OK) != 0) args[0] = "python3";
    if (!config.script.empty()) {
      const std::string scriptPath = stem + ".script";
      std::ofstream out(scriptPath);
      out << config.script;
      if (!out) return fail("cannot write " + scriptPath);
      args.insert(args.end(), {"--script", scriptPath});
    }
    args.insert(args.end(), {"--record", config.record ? e->m_record : std::string("/dev/null")});
    // It ends with this process, and writes its complaints to a file of its
    // own: a test that dies must not leave an engine holding its output.
    args.insert(args.end(), {"--parent", std::to_string(getpid())});
    args.insert(args.end(), config.extraArgs.begin(), config.extraArgs.end());
    e->m_stderr = stem + ".stderr";
    pid_t pid = -1;
    std::string why;
    const std::string said = spawnEngine(
        args, e->m_stderr,
        [](const std::string& text) { return text.find("CONTROL ") != std::string::npos && text.back() == '\n'; }, &pid,
        &why);
    if (pid < 0) return fail(why);
    e->m_pid = pid;
    std::istringstream lines(said);
    std::vector<uint16_t> ports;
    for (std::string word; lines >> word;) {
      unsigned value = 0;
      if (!(lines >> value)) break;
      if (word == "PORT") ports.push_back(static_cast<uint16_t>(value));
      if (word == "CONTROL") e->m_control = static_cast<uint16_t>(value);
    }
    if (ports.empty() || e->m_control == 0) {
      e->kill();
      return fail("sqlengine did not get ready: '" + said + "' " + e->complaints());
    }
    e->m_port4 = ports[0];
    e->m_port6 = ports.size() > 1 ? ports[1] : 0;
    return e;
  }

  pid_t pid() const { return m_pid; }
  uint16_t port4() const { return m_port4; }
  uint16_t port6() const { return m_port6; }  // 0 without an IPv6 loopback
  uint16_t controlPort() const { return m_control; }

  bool alive() {
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
      m_exit = status;
      m_pid = -1;
      return false;
    }
    return true;
  }
  // Waits for the engine to end by itself (a scripted death), at most ms.
  bool waitEnded(int milliseconds = 10000) {
    return waitUntil([&] { return !alive(); }, milliseconds);
  }
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid) m_exit = status;
    m_pid = -1;
  }
  // The raw wait status once reaped (-1 before).
  int waitStatus() const { return m_exit; }

  // One JSON request over the control socket; its answer line, "" on failure
  // (at most 10 s).
  std::string control(const std::string& request) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_control);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string line = request + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (answer.empty() || answer.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // Replaces the script (JSON object text); true when the engine took it.
  bool setScript(const std::string& script) const {
    return control("{\"op\": \"script\", \"script\": " + script + "}").rfind("{\"ok\": true", 0) == 0;
  }

  std::vector<SqlRecordLine> received() const { return readSqlRecord(m_record); }
  // Waits until the record file holds at least `count` lines.
  bool waitReceived(size_t count, int milliseconds = 5000) const {
    return waitUntil([&] { return received().size() >= count; }, milliseconds);
  }
  std::string recordPath() const { return m_record; }
  // What the engine wrote to its standard error.
  std::string complaints() const {
    std::ifstream err(m_stderr);
    return std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  }

  ~SqlEngine() { kill(); }

 private:
  SqlEngine() = default;

  pid_t m_pid = -1;
  int m_exit = -1;
  uint16_t m_port4 = 0, m_port6 = 0, m_control = 0;
  std::string m_record, m_stderr;
};

}  // namespace qxtest

#endif  // QXTEST_SQLENGINE_H
