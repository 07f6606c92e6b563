// Shared pieces of the administration library's tests. The library keeps
// its state per process, so the cases that start it run in a child copy of
// this binary with a registry store and an IPC namespace of their own:
// ADMIN_TEST(Suite, Name) { ... } defines the child's body and the parent
// test that starts it.
#ifndef QLADMIN_TESTS_ADMINTEST_H
#define QLADMIN_TESTS_ADMINTEST_H

#include <dlfcn.h>
#include <netdb.h>
#include <gtest/gtest.h>
#include <qladmin/qladmin.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../core/src/qxtesthooks.h"
#include "qxtest_child.h"
#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "qxtest_resolver.h"
#include "qxtest_tempdir.h"
#include "qxtest_rlengine.h"
#include "qxtest_tcpengine.h"

namespace qlatest {

using Bytes = std::vector<uint8_t>;

// Runs a test body in a child copy of the binary and gives it a started library, a scripted engine
// and readers for what that engine received. The parent test passes its settings through the
// environment, and the child finds its folder there. In the body, Started writes the settings and
// starts the library, then connectEngine starts an engine, enters it in the loaded layer's table
// and connects by name. After the calls under test, the received messages are decoded into Seen
// records. Started has to come first, because the table entry needs the layer already loaded.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
// An unset and an empty variable count the same, so a disabled child test that is run by hand
// skips itself and leaves the user's own registry store alone.
inline bool inChild() { return !env("QLATEST_CHILD").empty(); }
inline std::string childDir() { return env("QLATEST_DIR"); }

const std::u16string kSettingsKey = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";
const std::u16string kInstallKey = u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo";

// Widens byte by byte, so the value must be ASCII. The size is in bytes and includes the
// terminator: "TCPIP" is stored as (5 + 1) * 2 = 12 bytes. A failed ASSERT returns from this
// helper alone and the caller carries on.
inline void setString(const std::u16string& key, const std::u16string& name, const std::string& value) {
  const std::u16string w(value.begin(), value.end());
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}
inline void setDword(const std::u16string& name, uint32_t value) {
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kSettingsKey.c_str(), name.c_str(), QX_REG_TYPE_DWORD, &value, 4),
            S_OK);
}

using qxtest::numericResolver;

inline void runAdminChild(const std::string& test, const std::vector<std::string>& extra = {}) {
  const qxtest::TempDir tmp("qladmin_test");
  ASSERT_TRUE(tmp.valid());
  const std::string& dir = tmp.path();
  // The child bodies carry the DISABLED_ prefix, so gtest runs them only with the first setting.
  // The registry store lies inside the temporary folder, which lives until this function returns.
  const std::vector<std::string> add = {
      "GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLATEST_CHILD=1", "QX_REGISTRY_DIR=" + dir + "/reg", "QLATEST_DIR=" + dir,
      qxtest::childIpcNamespace("qlat", test)};
  std::vector<std::string> all = add;
  all.insert(all.end(), extra.begin(), extra.end());
  const qxtest::ChildRun run = qxtest::runSelf(test, all, {"QX_REGISTRY_DIR=", "QLATEST_", "QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

// The communications layer the library loaded (the same object), for the
// calls a test makes on it directly.
template <typename Fn>
Fn layerSymbol(const char* name) {
  // RTLD_NOLOAD finds the library only if it is already in the process. Before that the result is
  // null, and addEngine reports false.
  void* library = dlopen(QLATEST_QLNET, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  void* symbol = dlsym(library, name);
  // Gives back just the reference taken by the dlopen above. The symbol stays usable as long as
  // the administration library keeps its own reference.
  dlclose(library);
  return reinterpret_cast<Fn>(symbol);
}

// The layer's settings for loopback TCP and the library started.
struct Started {
  // Both settings are written before DBUStart so that they are in the store when the library
  // starts. EXPECT is used because a constructor cannot contain ASSERT, so the body runs on after
  // a failed start.
  Started() {
    setString(kSettingsKey, u"Supported protocols", "TCPIP");
    setDword(u"TCP connect timeout", 15);
    EXPECT_EQ(DBUStart(), 0u);
  }
  // Declared first in a body, this object is destroyed last, after the engines declared below it.
  // Copying is deleted because a copy would stop the library twice.
  ~Started() { EXPECT_EQ(DBUStop(), 0u); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

inline std::unique_ptr<qxtest::RlEngine> startEngine(const std::string& script, const std::string& version = "10.10") {
  return qxtest::startTcpEngine(childDir(), version, script);
}

// Puts the engine under `name` into the layer's table.
inline bool addEngine(const char* name, const qxtest::RlEngine& e) {
  using Add = NL_STATUS (*)(const char*, uint32_t, uint32_t, const NL_NET_ADDRESS*);
  const Add add = layerSymbol<Add>("nlAddCacheEntry");
  if (!add) return false;
  const NL_NET_ADDRESS a = qxtest::tcpAddress(e.port4(), false);
  return add(name, 0, 0, &a) == 0;
}

// One administration request as the engine received it.
struct Seen {
  // Decoded from the request header at offsets 16, 4, 18, 20 and 28. The bytes hold the whole
  // message, block header included.
  uint16_t component, kind, option;
  uint32_t sendSize, receiveSize;
  Bytes bytes;
};
// Reads little-endian from single bytes, so the pointer needs no alignment: 0xA4 0x03 gives 0x03A4
// = 932.
inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32(const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
inline std::vector<Seen> seen(const qxtest::RlEngine& e) {
  std::vector<Seen> out;
  for (const auto& r : e.received()) {
    // The length test stands before the index, so byte 15 is not read from a message shorter than
    // 70 bytes.
    if (r.face != 'T' || r.bytes.size() < 70 || r.bytes[15] != DBU_BLOCK_CLASS_ADMIN) continue;
    const uint8_t* h = r.bytes.data() + DBU_BLOCK_HEADER;
    out.push_back({u16(h + 16), u16(h + 4), u16(h + 18), u32(h + 20), u32(h + 28), r.bytes});
  }
  return out;
}
// The requests of one option as the engine saw them, and a request's send
// buffer.
inline std::vector<Seen> requestsOf(const qxtest::RlEngine& e, uint16_t option) {
  std::vector<Seen> out;
  for (const Seen& s : seen(e))
    if (s.option == option) out.push_back(s);
  return out;
}
inline Bytes sendBuffer(const Seen& s) {
  const uint32_t data = DBU_DATA_AREA(DBU_HEADER_SIZE);
  // A message shorter than its header claims gives an empty buffer, the same result as a send size
  // of 0.
  if (s.bytes.size() < data + s.sendSize) return {};
  return Bytes(s.bytes.begin() + data, s.bytes.begin() + data + s.sendSize);
}

// An engine started with the script, put under `name` and connected.
struct Connected {
  std::unique_ptr<qxtest::RlEngine> engine;
  // Stays -1 until the connect succeeds. Nothing here disconnects, so the test has to do it.
  int32_t handle = -1;
};
inline Connected connectEngine(const char* name, const std::string& script, const std::string& version) {
  Connected c;
  c.engine = startEngine(script, version);
  if (!c.engine) return c;
  EXPECT_TRUE(addEngine(name, *c.engine));
  EXPECT_EQ(DtConnectServer(name, "u", "p", &c.handle), 0u);
  return c;
}

// The notes of malformed blocks.
inline std::vector<std::string> malformed(const qxtest::RlEngine& e) {
  std::vector<std::string> out;
  for (const auto& r : e.received())
    if (r.face == 'M') out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

}  // namespace qlatest

// As ADMIN_TEST, the child with these NAME=value settings added.
#define ADMIN_TEST_ENV(Suite, Name, ...)                                                 \
  void Suite##Body_##Name();                                                             \
  TEST(Suite##Child, DISABLED_##Name) {                                                  \
    if (!qlatest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name;     \
    QXTestHookResolver(&qlatest::numericResolver);                                       \
    Suite##Body_##Name();                                                                \
    QXTestHookResolver(nullptr);                                                         \
  }                                                                                      \
  TEST(Suite, Name) { qlatest::runAdminChild(#Suite "Child.DISABLED_" #Name, {__VA_ARGS__}); } \
  void Suite##Body_##Name()

// The body is a function of its own, so an ASSERT that fails in it returns here and the resolver
// and factory cache are still reset. Unlike ADMIN_TEST_ENV, this form registers the crypto
// plug-ins before the body.
#define ADMIN_TEST(Suite, Name)                                                          \
  void Suite##Body_##Name();                                                             \
  TEST(Suite##Child, DISABLED_##Name) {                                                  \
    if (!qlatest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name;     \
    std::string pluginError;                                                             \
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;             \
    QXTestHookResolver(&qlatest::numericResolver);                                       \
    Suite##Body_##Name();                                                                \
    QXTestHookResolver(nullptr);                                                         \
    QXComFlushFactoryCache();                                                            \
  }                                                                                      \
  TEST(Suite, Name) { qlatest::runAdminChild(#Suite "Child.DISABLED_" #Name); }          \
  void Suite##Body_##Name()

#endif  // QLADMIN_TESTS_ADMINTEST_H
