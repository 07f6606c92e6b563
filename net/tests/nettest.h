// Shared pieces of the layer's tests. The layer keeps its state per
// process, so each case runs in a child copy of this binary with a
// registry store of its own: NET_TEST(Name) { ... } defines the child's
// body and the parent test that starts it.
#ifndef QLNET_TESTS_NETTEST_H
#define QLNET_TESTS_NETTEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qxtest_child.h"
#include "qxtest_plugins.h"

namespace qlntest {

// Widens char by char with no decoding, so the text must be ASCII; narrow() reverses it by keeping
// the low byte of each unit.
inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

// An unset variable and an empty one both read as "", so QLNTEST_CHILD= with no value does not
// count as being in a child.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// runNetChild() sets the variable for the process it starts. The DISABLED_ bodies test it so that
// a plain run with disabled tests switched on skips them instead of writing to the caller's own
// registry store.
inline bool inChild() { return !env("QLNTEST_CHILD").empty(); }
// Empty outside a child; paths built from it would then start at the root of the file system.
inline std::string childDir() { return env("QLNTEST_DIR"); }

const std::u16string kSettingsKey = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";

// Call it before nlInitialize(), which reads the settings. A failed ASSERT returns from this
// helper alone, so the calling test is marked failed but runs on.
inline void setString(const std::u16string& name, const std::string& value, const std::u16string& key = kSettingsKey) {
  const std::u16string w = wide(value);
  // The size is in bytes and counts the terminating zero: "TCPIP" is (5 + 1) * 2 = 12.
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>((w.size() + 1) * 2)),
            S_OK);
}

inline void setDword(const std::u16string& name, uint32_t value) {
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kSettingsKey.c_str(), name.c_str(), QX_REG_TYPE_DWORD, &value, 4),
            S_OK);
}

// The string value, or "<missing>".
inline std::string getString(const std::u16string& name, uint32_t root = QX_HKEY_CONFIG_64) {
  char16_t buffer[512] = {};
  // Two bytes are held back from the zeroed buffer, so its last unit stays zero and narrow() finds
  // an end even if the stored value has none. The longest value that fits is 511 units.
  QXDWORD size = sizeof buffer - 2;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(static_cast<ENUM_QX_HKEY>(root), kSettingsKey.c_str(), name.c_str(), &type,
                                   buffer, &size)))
    return "<missing>";
  return narrow(buffer);
}

// The number value, or 0xDEADBEEF when missing.
inline uint32_t getDword(const std::u16string& name) {
  uint32_t value = 0;
  QXDWORD size = 4;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  // A failed read of whatever cause gives the marker, so a stored 0xDEADBEEF cannot be told from a
  // missing value.
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kSettingsKey.c_str(), name.c_str(), &type, &value, &size)))
    return 0xDEADBEEFu;
  return value;
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string name = "/tmp/qlnet_test_XXXXXX";
    // mkdtemp() writes the final name over the X's in place, hence the writable data(). On failure
    // `path` stays empty, which runNetChild() checks.
    if (mkdtemp(name.data())) path = name;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs `test`, a full "Suite.DISABLED_Name", in a second process. `dir` is a local and outlives
// that run, so the child's store, run folder and trace file under it vanish only after its result
// has been taken.
inline void runNetChild(const std::string& test) {
  TempDir dir;
  // With an empty path the child's store would become "/reg".
  ASSERT_FALSE(dir.path.empty());
  // googletest leaves out DISABLED_ tests unless the first variable is set, so without it the
  // child would run nothing.
  const std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLNTEST_CHILD=1",
                                        "QX_REGISTRY_DIR=" + dir.path + "/reg", "QLNTEST_DIR=" + dir.path,
                                        qxtest::childIpcNamespace("qlnt", test)};
  const qxtest::ChildRun run = qxtest::runSelf(test, add, {"QX_REGISTRY_DIR=", "QLNTEST_", "QX_IPC_NAMESPACE="});
  // The child's output becomes the failure message, since its own assertions are not recorded in
  // this process.
  EXPECT_TRUE(run.passedOne()) << run.output;
}

// Runs another child test in the same store (a second process beside this
// one); true when it passed.
inline bool runPeer(const std::string& test, const std::vector<std::string>& extra = {}) {
  // No store or folder is named here: the peer takes them from this process's environment, so call
  // it from within a child body.
  std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1"};
  add.insert(add.end(), extra.begin(), extra.end());
  const qxtest::ChildRun run = qxtest::runSelf(test, add);
  // The failure is recorded here and is not fatal; the returned false lets the caller stop when
  // the rest depends on the peer.
  if (!run.passedOne()) ADD_FAILURE() << run.output;
  return run.passedOne();
}

}  // namespace qlntest

// NET_TEST(Foo) gives Net.Foo, the parent, and NetChild.DISABLED_Foo, which calls NetBody_Foo. The
// macro ends in that function's signature, so the braces after it become the body. A fatal
// assertion in the body returns from NetBody_Foo alone, and the flush still runs; a failed plug-in
// registration leaves the test before the body.
#define NET_TEST(Name)                                                       \
  void NetBody_##Name();                                                     \
  TEST(NetChild, DISABLED_##Name) {                                          \
    if (!qlntest::inChild()) GTEST_SKIP() << "runs in a child of Net." #Name; \
    std::string pluginError;                                                 \
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError; \
    NetBody_##Name();                                                        \
    /* The core keeps the plug-ins' class objects until told to let go. */ \
    QXComFlushFactoryCache();                                                \
  }                                                                          \
  TEST(Net, Name) { qlntest::runNetChild("NetChild.DISABLED_" #Name); }      \
  void NetBody_##Name()

// The same with a suite of the caller's: Suite.Name runs
// Suite##Child.DISABLED_Name in a child.
#define NET_SUITE_TEST(Suite, Name)                                                \
  void Suite##Body_##Name();                                                       \
  TEST(Suite##Child, DISABLED_##Name) {                                            \
    if (!qlntest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name; \
    std::string pluginError;                                                       \
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;       \
    Suite##Body_##Name();                                                          \
    QXComFlushFactoryCache();                                                      \
  }                                                                                \
  TEST(Suite, Name) { qlntest::runNetChild(#Suite "Child.DISABLED_" #Name); }      \
  void Suite##Body_##Name()

// A body that only a sibling process of a NET_TEST runs.
#define NET_PEER(Name)                                                        \
  void NetPeer_##Name();                                                      \
  TEST(NetPeer, DISABLED_##Name) {                                            \
    if (!qlntest::inChild()) GTEST_SKIP() << "runs beside a Net test";        \
    NetPeer_##Name();                                                         \
    QXComFlushFactoryCache();                                                 \
  }                                                                           \
  void NetPeer_##Name()

#endif  // QLNET_TESTS_NETTEST_H
