// Pieces shared by the tests of path normalisation, authentication
// contexts, pipe queries and NetBIOS: a child-process test under a suite
// of its own, and a small function-pipe server on the core's pipes.
#ifndef QLNET_TESTS_NETMISC_TEST_H
#define QLNET_TESTS_NETMISC_TEST_H

#include <qxcore/qxpipe.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nettest.h"

// Like NET_TEST, with the parent under `Suite` and the body in a child
// process with a registry store (and a run folder) of its own.
#define NETM_TEST(Suite, Name)                                                       \
  void NetmBody_##Suite##_##Name();                                                  \
  TEST(Suite##Child, DISABLED_##Name) {                                              \
    if (!qlntest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name; \
    qlntest::useOwnRunDir();                                                         \
    NetmBody_##Suite##_##Name();                                                     \
  }                                                                                  \
  TEST(Suite, Name) { qlntest::runNetChild(#Suite "Child.DISABLED_" #Name); }        \
  void NetmBody_##Suite##_##Name()

namespace qlntest {

// Pipes of the child live in its own folder.
inline void useOwnRunDir() { setenv("QX_RUN_DIR", (childDir() + "/run").c_str(), 1); }

constexpr const char kFunctionPipe[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
constexpr const char kSqlFunctionPipe[] = "\\\\.\\PIPE\\TLQL\\FUNCTION.PIP";

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reply builder: status, token, then entries.
struct ReplyBuilder {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(10, 0);
  uint32_t count = 0;
  ReplyBuilder(uint16_t status, uint32_t token) {
    put16(bytes, 0, status);
    put32(bytes, 2, token);
  }
  ReplyBuilder& entry(const std::vector<uint8_t>& address, uint32_t length) {
    const size_t at = bytes.size();
    put32(bytes, at, 0);
    put32(bytes, at + 4, length);
    bytes.insert(bytes.end(), address.begin(), address.end());
    put32(bytes, 6, ++count);
    return *this;
  }
  // sockaddr_in in the Windows layout: family 2, port, address, zeros.
  ReplyBuilder& inet(const uint8_t ip[4], uint16_t port) {
    std::vector<uint8_t> a(16, 0);
    a[0] = 2;
    a[2] = static_cast<uint8_t>(port >> 8);
    a[3] = static_cast<uint8_t>(port);
    std::memcpy(a.data() + 4, ip, 4);
    return entry(a, 16);
  }
  ReplyBuilder& inet6(const uint8_t ip[16], uint16_t port, uint32_t scope) {
    std::vector<uint8_t> a(28, 0);
    a[0] = 23;
    a[2] = static_cast<uint8_t>(port >> 8);
    a[3] = static_cast<uint8_t>(port);
    std::memcpy(a.data() + 8, ip, 16);
    std::memcpy(a.data() + 24, &scope, 4);
    return entry(a, 28);
  }
  ReplyBuilder& ipx() {
    std::vector<uint8_t> a(14, 0);
    a[0] = 6;
    for (int i = 2; i < 14; ++i) a[i] = static_cast<uint8_t>(0x20 + i);
    return entry(a, 14);
  }
  std::vector<uint8_t> get() const { return bytes; }
};

// A function-pipe server on a thread: answers every request with `reply`
// and keeps what it received.
class FakePipeServer {
 public:
  explicit FakePipeServer(std::vector<uint8_t> reply, const char* name = kFunctionPipe) : m_reply(std::move(reply)) {
    m_ok = QX_SUCCEEDED(QXPipeCreate(name, &m_pipe));
    if (m_ok) m_thread = std::thread([this] { run(); });
  }
  ~FakePipeServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_ok) QXPipeClose(m_pipe);
  }
  bool ok() const { return m_ok; }
  void setReply(std::vector<uint8_t> reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_reply = std::move(reply);
  }
  size_t requests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_received.size();
  }
  std::vector<uint8_t> request(size_t i) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return i < m_received.size() ? m_received[i] : std::vector<uint8_t>();
  }
  FakePipeServer(const FakePipeServer&) = delete;
  FakePipeServer& operator=(const FakePipeServer&) = delete;

 private:
  void run() {
    while (!m_stop) {
      QXPipeHandle connection = QX_INVALID_HANDLE;
      if (QX_FAILED(QXPipeAccept(m_pipe, 50, &connection))) continue;
      uint8_t buffer[512];
      uint32_t got = 0;
      if (QX_SUCCEEDED(QXPipeRead(connection, buffer, sizeof buffer, 2000, &got))) {
        std::vector<uint8_t> reply;
        {
          std::lock_guard<std::mutex> hold(m_mutex);
          m_received.emplace_back(buffer, buffer + got);
          reply = m_reply;
        }
        if (!reply.empty()) QXPipeWrite(connection, reply.data(), static_cast<uint32_t>(reply.size()), 2000);
      }
      QXPipeClose(connection);
    }
  }

  std::vector<uint8_t> m_reply;
  QXPipeHandle m_pipe = QX_INVALID_HANDLE;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_received;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Traces of the layer into a file of the child's folder.
inline std::string traceToFile() {
  const std::u16string diag = u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics";
  const std::string file = childDir() + "/COMM.TRC";
  setString(u"Trace Level", "3", diag);
  setString(u"Trace Modules", "all", diag);
  setString(u"Trace File", file, diag);
  setString(u"Trace Buffer Length", "0", diag);
  return file;
}

}  // namespace qlntest

#endif  // QLNET_TESTS_NETMISC_TEST_H
