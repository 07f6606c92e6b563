// The layer against the record-level test engine's TCP face: the engine
// started as a child process, its address put into the table by name, the
// layer started with the settings of the case, and request blocks built
// for it. Names starting "dns-" resolve to 127.0.0.1; every other name
// only when numeric. Nothing leaves the machine.
#ifndef QLNET_TESTS_NETENGINE_H
#define QLNET_TESTS_NETENGINE_H

#include <arpa/inet.h>
#include <netdb.h>
#include <qlclient/byteorder.h>
#include <qlnet/qlnet.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qxtest_nladdress.h"
#include "../../core/src/qxtesthooks.h"
#include "nettest.h"
#include "qxtest_rlengine.h"

namespace qlntest {

using Bytes = std::vector<uint8_t>;

inline int engineResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (node && strncasecmp(node, "dns-", 4) == 0) return getaddrinfo("127.0.0.1", service, &numeric, result);
  return getaddrinfo(node, service, &numeric, result);
}

struct LayerSettings {
  uint32_t connectTimeout = 15;
  int32_t maxConnections = -1;  // -1: not set
  const char* protocols = "TCPIP";
};

// The layer started in this (child) process; ended on destruction.
struct Layer {
  explicit Layer(const LayerSettings& s = {}) {
    QXTestHookResolver(&engineResolver);
    setString(u"Supported protocols", s.protocols);
    setDword(u"TCP connect timeout", s.connectTimeout);
    if (s.maxConnections >= 0) setDword(u"Max Multiple Connections", static_cast<uint32_t>(s.maxConnections));
    started = nlInitialize() == 0;
    EXPECT_TRUE(started);
  }
  ~Layer() {
    if (started) {
      EXPECT_EQ(nlDeinitialize(0), 0u);
    }
    QXTestHookResolver(nullptr);
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  bool started = false;
};

inline qxtest::RlEngineConfig tcpEngine(const std::string& version, char letter = 'T',
                                        const std::string& script = "") {
  qxtest::RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.version = version;
  c.letter = letter;
  c.script = script;
  return c;
}

inline std::unique_ptr<qxtest::RlEngine> startEngine(const qxtest::RlEngineConfig& c) {
  std::string error;
  auto e = qxtest::RlEngine::start(c, childDir(), &error);
  EXPECT_TRUE(e) << error;
  return e;
}

using qxtest::tcpAddress;

// Puts the engine under `name` into the table.
inline void addEngine(const char* name, const qxtest::RlEngine& e, bool v6, uint32_t serverType = 0) {
  const NL_NET_ADDRESS a = tcpAddress(v6 ? e.port6() : e.port4(), v6);
  ASSERT_EQ(nlAddCacheEntry(name, serverType, 0, &a), 0u);
}

// The engine's little-endian words, by the client library's readers.
inline uint16_t get16(const uint8_t* p) { return GetLE16(p); }
inline uint32_t get32(const uint8_t* p) { return GetLE32(p); }
inline void put16(uint8_t* p, uint16_t v) { PutLE16(p, v); }
inline void put32(uint8_t* p, uint32_t v) { PutLE32(p, v); }

// An engine request ('N') of `length` bytes for operation `op`; bytes 16 to
// 27 hold 0x11, the body a pattern.
struct RequestSpec {
  uint32_t op = 77;
  uint32_t length = 100;
  uint8_t cls = 0;
  const char* tag = nullptr;  // "RC", "RP" or none
  const char* marker = nullptr;  // "MA", "MQ" at body bytes 42 and 43
};

inline Bytes request(const RequestSpec& s) {
  Bytes b(s.length, 0);
  for (uint32_t i = 32; i < s.length; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  put16(b.data(), static_cast<uint16_t>(s.length));
  b[14] = static_cast<uint8_t>(s.length >> 16);
  put16(b.data() + 2, 'N');
  put32(b.data() + 6, 32);
  b[15] = s.cls;
  std::memset(b.data() + 16, 0x11, 12);
  if (s.tag) std::memcpy(b.data() + 28, s.tag, 2);
  put32(b.data() + 36, s.op);
  if (s.marker) std::memcpy(b.data() + 32 + 42, s.marker, 2);
  return b;
}

// The recorded blocks of the TCP face.
inline std::vector<Bytes> recorded(const qxtest::RlEngine& e) {
  std::vector<Bytes> out;
  for (const auto& r : e.received())
    if (r.face == 'T') out.push_back(r.bytes);
  return out;
}

}  // namespace qlntest

// NET_TEST under a suite of its own name.
#define NET_CASE(Suite, Name)                                                     \
  void Suite##Body_##Name();                                                      \
  TEST(Suite##Child, DISABLED_##Name) {                                           \
    if (!qlntest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name; \
    std::string pluginError;                                                      \
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;      \
    Suite##Body_##Name();                                                         \
    QXComFlushFactoryCache();                                                     \
  }                                                                               \
  TEST(Suite, Name) { qlntest::runNetChild(#Suite "Child.DISABLED_" #Name); }     \
  void Suite##Body_##Name()

#endif  // QLNET_TESTS_NETENGINE_H
