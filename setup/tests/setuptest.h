// Shared pieces of the setup tests: a registry store and an install folder
// of the test's own (whose "bin" holds the stand-in administration
// library), the event-log folder, and a dialog host that records the boxes.
#ifndef QLSETUP_TESTS_SETUPTEST_H
#define QLSETUP_TESTS_SETUPTEST_H

#include <gtest/gtest.h>

#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlodbcsetup/adminreq.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fakeadmin/fakeadmin.h"
#include "qxtest_files.h"
#include "qxtest_tempdir.h"
#include "qxtest_text.h"

namespace qlsetuptest {

using qxtest::narrow;
using qxtest::wide;

// The connection and engine component the requests of the tests go to.
constexpr int32_t kHandle = 3;
constexpr uint16_t kComponent = 25;

struct Box {
  std::string caption;
  std::string text;
  uint32_t style;
};

inline std::vector<Box>& boxes() {
  static std::vector<Box> shown;
  return shown;
}

inline int32_t recordBox(void*, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
  boxes().push_back({narrow(caption ? caption : u""), narrow(text ? text : u""), style});
  return QX_IDOK;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.valid());
    m_dir = m_tmp.path();
    m_hadStore = std::getenv("QX_REGISTRY_DIR") != nullptr;
    if (m_hadStore) m_oldStore = std::getenv("QX_REGISTRY_DIR");
    setenv("QX_REGISTRY_DIR", (m_dir + "/reg").c_str(), 1);
    unsetenv("QLTN_DISP_LOAD_ERRS");
    std::filesystem::create_directories(m_dir + "/install/bin");
    setString(QX_HKEY_CONFIG_64, kInstallInfoKeys[0], u"InstallDir64", m_dir + "/install");
    setString(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", m_dir + "/logs");
    boxes().clear();
    QXDialogHost host{sizeof(QXDialogHost), nullptr, recordBox, nullptr, nullptr};
    ASSERT_EQ(QXDialogSetHost(&host), 0);
    qlsetup::SetBindingLibraryNames(nullptr, nullptr);
  }

  void TearDown() override {
    // Whatever a test left loaded is let go, so that the next one starts
    // from an unloaded binding.
    while (qlsetup::AdminLoaded() && qlsetup::AdminUseCount() > 0 && qlsetup::AdminStop() == 0) {
    }
    qlsetup::SetBindingLibraryNames(nullptr, nullptr);
    QXDialogSetHost(nullptr);
    if (m_fake != QX_INVALID_HANDLE) QXLibClose(m_fake);
    if (m_hadStore) {
      setenv("QX_REGISTRY_DIR", m_oldStore.c_str(), 1);
    } else {
      unsetenv("QX_REGISTRY_DIR");
    }
  }

  static void setString(ENUM_QX_HKEY root, const std::u16string& key, const std::u16string& name,
                        const std::string& value) {
    const std::u16string text = wide(value);
    ASSERT_EQ(QXRegistrySetValue(root, key.c_str(), name.c_str(), QX_REG_TYPE_STRING, text.c_str(),
                                 static_cast<QXDWORD>((text.size() + 1) * 2)),
              S_OK);
  }

  // Puts the stand-in administration library into the install folder's
  // "bin", where the binding looks first, and binds its controls.
  void installFake() {
    const std::string path = m_dir + "/install/bin/libqladmin.so";
    std::filesystem::copy_file(QLSETUP_FAKE_ADMIN, path);
    ASSERT_EQ(QXLibOpen(wide(path).c_str(), &m_fake), 0);
    reset = symbol<FakeAdminResetFn>(u"FakeAdminReset");
    answer = symbol<FakeAdminAnswerFn>(u"FakeAdminAnswer");
    version = symbol<FakeAdminVersionFn>(u"FakeAdminVersion");
    requestCount = symbol<FakeAdminRequestCountFn>(u"FakeAdminRequestCount");
    requestAt = symbol<FakeAdminRequestAtFn>(u"FakeAdminRequestAt");
    ASSERT_TRUE(reset && answer && version && requestCount && requestAt);
    reset();
  }

  template <class F>
  F symbol(const char16_t* name) {
    void* address = nullptr;
    return QX_SUCCEEDED(QXLibGetSymbol(m_fake, name, &address)) ? reinterpret_cast<F>(address) : nullptr;
  }

  // The bytes the fake received with its index-th request.
  std::vector<uint8_t> sent(uint32_t index) {
    const FakeAdminRequest* r = requestAt(index);
    if (!r) return {};
    return std::vector<uint8_t>(r->bytes, r->bytes + r->sendSize);
  }

  // The requests of one function, in order.
  std::vector<const FakeAdminRequest*> requestsOf(const std::string& function) {
    std::vector<const FakeAdminRequest*> found;
    for (uint32_t i = 0; i < requestCount(); ++i)
      if (function == requestAt(i)->function) found.push_back(requestAt(i));
    return found;
  }

  std::string eventLog() const { return qxtest::readFile(m_dir + "/logs/qltn.log"); }

  const qxtest::TempDir m_tmp{"qlsetup_test"};  // removed when the test ends
  std::string m_dir;
  QXHandle m_fake = QX_INVALID_HANDLE;
  FakeAdminResetFn reset = nullptr;
  FakeAdminAnswerFn answer = nullptr;
  FakeAdminVersionFn version = nullptr;
  FakeAdminRequestCountFn requestCount = nullptr;
  FakeAdminRequestAtFn requestAt = nullptr;

 private:
  std::string m_oldStore;
  bool m_hadStore = false;
};

// A test with the stand-in administration library in place.
class FakeAdminTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    if (HasFatalFailure()) return;
    installFake();
  }
};

// Bytes from a list of small numbers and texts.
inline void appendWord(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
inline void appendText(std::vector<uint8_t>* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}
// A length word (length + 3) and the text with its NUL.
inline void appendField(std::vector<uint8_t>* out, const std::string& text) {
  appendWord(out, static_cast<uint16_t>(text.size() + 3));
  appendText(out, text);
}

}  // namespace qlsetuptest

#endif  // QLSETUP_TESTS_SETUPTEST_H
