// Tests of the crypto provider: the plug-in of the build registered by
// qxregsvr into a registry store of the test's own, and created by ProgID.
#ifndef QLCRYPTPROV_TESTS_PROVIDER_FIXTURE_H
#define QLCRYPTPROV_TESTS_PROVIDER_FIXTURE_H

#include <gtest/gtest.h>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <qlcrypto/qxcsp.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../classes/tests/python_ref.h"
#include "../../classes/tests/plugin_registry.h"
#include "qxtest_child.h"
#include "qxtest_text.h"

using Bytes = std::vector<uint8_t>;

inline std::string toHex(const uint8_t* p, size_t n) {
  const std::string s = qxtest::hex(p, n);
  return s.empty() ? "-" : s;
}
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

inline Bytes fromHex(const std::string& s) {
  Bytes out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The reference script beside these tests (the shared runner looks in the
// class library's test folder).
inline std::vector<std::vector<std::string>> blowfishReference(const std::string& args) {
  return pythonReference("../../crypto/tests/blowfish_ref.py", args);
}

// A buffer of the test. An input holds its bytes; an output has the given
// capacity and eight bytes of slack beyond it, all holding a marker, so
// that what a call leaves behind is seen.
struct TestBuffer {
  Bytes bytes;
  QxcBuffer buffer{};

  TestBuffer(Bytes data, uint32_t kind) : bytes(std::move(data)) {
    buffer.length = static_cast<uint32_t>(bytes.size());
    buffer.kind = kind;
    bytes.reserve(bytes.size() + 1);
    buffer.data = bytes.data();
  }
  explicit TestBuffer(size_t capacity) : bytes(capacity + kSlack, kMarker) {
    buffer.length = static_cast<uint32_t>(capacity);
    buffer.kind = QXC_BUFFER_EMPTY;
    buffer.data = bytes.data();
  }
  TestBuffer(const TestBuffer&) = delete;
  TestBuffer& operator=(const TestBuffer&) = delete;

  Bytes written() const { return Bytes(bytes.begin(), bytes.begin() + buffer.length); }
  // Nothing written and the descriptor as it was.
  bool untouched(size_t capacity) const {
    return buffer.length == capacity && buffer.kind == QXC_BUFFER_EMPTY && buffer.data == bytes.data() &&
           bytes == Bytes(capacity + kSlack, kMarker);
  }

  static constexpr uint8_t kMarker = 0xA5;
  static constexpr size_t kSlack = 8;
};

// The provider plug-in of the install folder, registered by qxregsvr (no
// shell) into a store of the test's own.
class ProviderTest : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistryFor(std::string(QX_TEST_INSTALL_DIR) + "/libqlcryptprov.so");
    if (HasFatalFailure()) return;
    int out = -1;
    const pid_t pid = qxtest::spawnProgram({std::string(QX_TEST_INSTALL_DIR) + "/qxregsvr", m_library}, &out);
    ASSERT_GT(pid, 0);
    char sink[256];
    while (read(out, sink, sizeof sink) > 0) {
    }
    close(out);
    ASSERT_EQ(qxtest::exitCodeOf(pid), 0) << "qxregsvr " << m_library;
  }

  void TearDown() override {
    for (IQXUnknown* object : m_objects) object->Release();
    m_objects.clear();
    PluginRegistryTest::TearDown();
  }

  // Released at the end of the test.
  template <class T>
  T* keep(T* object) {
    if (object != nullptr) m_objects.push_back(object);
    return object;
  }

  // A new provider, by the version-independent ProgID.
  IQXCSPProvider* createProvider() {
    void* out = nullptr;
    const QXRESULT hr = QXComCreateObjectByProgID(kQXCSPVersionIndependentProgID, nullptr, IID_IQXCSPProvider, &out);
    EXPECT_EQ(hr, S_OK);
    return keep(static_cast<IQXCSPProvider*>(out));
  }

  IQXCSPBulkCipher* createCipher(const Bytes& key) {
    IQXCSPProvider* provider = createProvider();
    if (provider == nullptr) return nullptr;
    IQXCSPBulkCipher* cipher = nullptr;
    EXPECT_EQ(provider->CreateBulkCipher(u"BLOWFISH/56", key.data(), static_cast<int32_t>(key.size()), &cipher), S_OK);
    return keep(cipher);
  }

  static void setTable(const QXWCHAR* valueName, const Bytes& bytes) {
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSPSettingsKey, valueName, QX_REG_TYPE_BINARY, bytes.data(),
                                 static_cast<QXDWORD>(bytes.size())),
              S_OK);
  }

  std::vector<IQXUnknown*> m_objects;
};

#endif  // QLCRYPTPROV_TESTS_PROVIDER_FIXTURE_H
