// Shared pieces of the cases that reach the test engine's TCP face through
// the router and the communications layer: the layer's server table, the
// engine, a client of the wide entry, and the blocks the engine received.
#ifndef QLROUTER_TESTS_LAYERTEST_H
#define QLROUTER_TESTS_LAYERTEST_H

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../core/src/qxtesthooks.h"
#include "qxtest_plugins.h"
#include "qxtest_resolver.h"
#include "qxtest_rlengine.h"
#include "qxtest_tcpengine.h"
#include "remote/remote.h"
#include "routetest.h"
#include "srbint.h"

// A case in a child process of its own: the layer's loading and the
// process's registration happen once per process.
#define LAYER_TEST(Suite, Name)                                                                  \
  void LayerBody_##Suite##_##Name();                                                             \
  TEST(Suite##Child, DISABLED_##Name) {                                                          \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name;             \
    /* The layer starts the crypto manager, which creates its provider. */                       \
    std::string pluginError;                                                                     \
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;                     \
    LayerBody_##Suite##_##Name();                                                                \
    qlrtest::flushFactories();                                                                   \
  }                                                                                              \
  TEST(Suite, Name) { qlrtest::runRouterEngineChild(#Suite "Child.DISABLED_" #Name); }           \
  void LayerBody_##Suite##_##Name()

namespace qlrtest {

inline const std::u16string kNetKey = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";
inline const std::u16string kInstallKey = u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo";

using qxtest::numericResolver;  // nothing is ever looked up

inline void startRouter() { ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// The layer as the router will load it: the same file, so one copy in the
// process, whose server table the test fills.
struct LayerTable {
  void* library = nullptr;
  uint32_t (*addCacheEntry)(const char*, uint32_t, uint32_t, const void*) = nullptr;

  LayerTable() {
    QXTestHookResolver(&numericResolver);
    setString(kNetKey, u"Supported protocols", "TCPIP");
    setDword(kNetKey, u"TCP connect timeout", 15);
    char16_t folder[1024] = {};
    EXPECT_EQ(QXLibGetInstallFolder(folder, 1024), S_OK);
    const std::string path = narrow(folder) + "/libqlnet.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library)
      addCacheEntry = reinterpret_cast<decltype(addCacheEntry)>(dlsym(library, "nlAddCacheEntry"));
    EXPECT_NE(addCacheEntry, nullptr);
  }
  ~LayerTable() { QXTestHookResolver(nullptr); }

  // Puts the engine's address (v4 or v6 face) under the name.
  void add(const char* name, const qxtest::RlEngine& e, bool v6) { addPort(name, v6 ? e.port6() : e.port4(), v6); }
  // Puts a loopback port under the name.
  void addPort(const char* name, uint16_t port, bool v6 = false) {
    uint8_t a[48] = {};
    a[0] = 1;  // TCP/IP
    a[12] = static_cast<uint8_t>(port >> 8);
    a[13] = static_cast<uint8_t>(port);
    if (v6) {
      inet_pton(AF_INET6, "::1", a + 12 + 6);
      a[4] = a[8] = 26;
    } else {
      inet_pton(AF_INET, "127.0.0.1", a + 12 + 2);
      a[4] = a[8] = 6;
    }
    a[44] = 4;  // found by name
    ASSERT_TRUE(addCacheEntry);
    // The table is the registered process's: the router registers it.
    ASSERT_EQ(qlr::InitRemoteAccess(nullptr), 0);
    ASSERT_EQ(addCacheEntry(name, 0, 2, a), 0u);
  }
};

inline std::unique_ptr<qxtest::RlEngine> tcpEngine(const std::string& version, const std::string& script = "") {
  return qxtest::startTcpEngine(childDir(), version, script);
}

// The router's remote sessions to a server, any letter case.
inline std::vector<qlr::RouterSession*> sessionsTo(const char* server) {
  std::vector<qlr::RouterSession*> out;
  for (uint32_t i = 0; i < qlr::SessionTableCapacity(); ++i)
    if (qlr::RouterSession* s = qlr::SessionAt(i))
      if (s->engine && strcasecmp(s->engine->serverName, server) == 0 && s->engineSession != qlr::kLocalEngineSession)
        out.push_back(s);
  return out;
}

inline std::vector<std::vector<uint8_t>> tcpBlocks(const qxtest::RlEngine& e) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : e.received())
    if (r.face == 'T') out.push_back(r.bytes);
  return out;
}
inline uint32_t blockOp(const std::vector<uint8_t>& b) {
  return b.size() >= 40 ? (b[36] | b[37] << 8 | b[38] << 16 | static_cast<uint32_t>(b[39]) << 24) : 0xFFFFFFFFu;
}
// The operation of a request block of either kind ("K": u16 at 46).
inline uint32_t requestOp(const std::vector<uint8_t>& b) {
  if (b.size() >= 48 && b[2] == 'K') return static_cast<uint32_t>(b[46] | b[47] << 8);
  return blockOp(b);
}
// How many requests of the operation an engine received on a face.
inline size_t blocksOf(const qxtest::RlEngine& e, char face, uint32_t op) {
  size_t n = 0;
  for (const auto& r : e.received())
    if (r.face == face && r.bytes.size() >= 48 && requestOp(r.bytes) == op) ++n;
  return n;
}

// A client of the wide entry, with an id word of its own.
struct Client {
  uint8_t attrib[32] = {};
  explicit Client(uint16_t idWord = 1, const char* kind = "WR") {
    qlsrb::putU16(attrib, 0x0700);
    qlsrb::putU16(attrib + 2, 0x4B6B);
    qlsrb::putU16(attrib + 16 + 10, static_cast<uint16_t>(getpid()));
    std::memcpy(attrib + 16 + 12, kind, 2);
    qlsrb::putU16(attrib + 16 + 14, idWord);
  }
  ZLK_STATUS call(uint32_t op, uint8_t* pos, void* data, uint32_t* dataLength, uint32_t maxData, void* key,
                  uint32_t* keyLength, uint32_t maxKey, uint32_t keyNumber) {
    uint32_t noData = 0, noKey = 0;
    return cvnxUTF8PathID(op, pos, data, dataLength ? dataLength : &noData, maxData, key,
                          keyLength ? keyLength : &noKey, maxKey, keyNumber, attrib);
  }
  ZLK_STATUS open(uint8_t* pos, const std::string& path, uint32_t mode = 0, std::string* keyAfter = nullptr) {
    std::string key = path;
    key.push_back('\0');
    std::string owner("owner12\0", 8);
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    uint32_t dataLength = static_cast<uint32_t>(owner.size());
    const ZLK_STATUS status = call(0, pos, owner.data(), &dataLength, dataLength, key.data(), &keyLength, keyLength, mode);
    if (keyAfter) *keyAfter = key;
    return status;
  }
  ZLK_STATUS put(uint32_t op, uint8_t* pos, const std::string& record) {
    std::string data = record;
    uint32_t dataLength = static_cast<uint32_t>(data.size());
    char key[255] = {};
    uint32_t keyLength = sizeof key;
    return call(op, pos, data.data(), &dataLength, dataLength, key, &keyLength, sizeof key, 0);
  }
  ZLK_STATUS get(uint32_t op, uint8_t* pos, std::string* record, const std::string& key = std::string()) {
    char data[256] = {};
    uint32_t dataLength = sizeof data;
    char keyBuffer[255] = {};
    std::memcpy(keyBuffer, key.data(), key.size());
    uint32_t keyLength = key.empty() ? sizeof keyBuffer : static_cast<uint32_t>(key.size());
    const ZLK_STATUS status = call(op, pos, data, &dataLength, sizeof data, keyBuffer, &keyLength, sizeof keyBuffer, 0);
    if (record) *record = std::string(data, std::min<uint32_t>(dataLength, sizeof data));
    return status;
  }
  ZLK_STATUS simple(uint32_t op, uint8_t* pos) { return call(op, pos, nullptr, nullptr, 0, nullptr, nullptr, 0, 0); }
};

inline std::string record100(const std::string& key, char fill) {
  std::string r = key;
  r.resize(100, fill);
  return r;
}

}  // namespace qlrtest

#endif  // QLROUTER_TESTS_LAYERTEST_H
