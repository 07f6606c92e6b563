// Shared fixture of the registry tests: every test gets its own store
// directory (QX_REGISTRY_DIR) and works in it (the INI store's file lies in
// the current directory).
#ifndef QXCORE_TESTS_REGTEST_H
#define QXCORE_TESTS_REGTEST_H

#include <gtest/gtest.h>
#include <qxcore.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qxtest_registry.h"
#include "qxtest_text.h"

namespace regtest {

inline std::string narrow(const std::u16string& s) { return qxtest::ascii(s); }
inline std::u16string widen(const std::string& s) { return qxtest::wide(s); }

class StoreDir : public ::testing::Test {
 protected:
  // Each step leaves a mark that TearDown checks, since gtest runs TearDown even when an ASSERT
  // here fails: m_dir stays empty until the directory exists, m_oldCwd until the old working
  // directory is known.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxreg_" +
                       std::to_string(getpid()) + "_XXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl holds the real path only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    if (const char* old = getenv("QX_REGISTRY_DIR")) m_oldEnv = old, m_hadEnv = true;
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldCwd = cwd;
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the store directory before it is deleted, so the process isn't left in a removed
    // working directory.
    if (!m_oldCwd.empty()) (void)!chdir(m_oldCwd.c_str());
    if (m_hadEnv) setenv("QX_REGISTRY_DIR", m_oldEnv.c_str(), 1);
    else unsetenv("QX_REGISTRY_DIR");
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

  static QXRESULT setStr(ENUM_QX_HKEY root, const std::u16string& path, const std::u16string& name,
                         const std::u16string& value,
                         ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING) {
    // The size is in bytes and counts the terminator: "ab" gives (2 + 1) * 2 = 6.
    return QXRegistrySetValue(root, path.c_str(), name.c_str(), type, value.c_str(),
                              QXDWORD((value.size() + 1) * 2));
  }
  static QXRESULT getStr(ENUM_QX_HKEY root, const std::u16string& path, const std::u16string& name,
                         std::u16string* out, ENUM_QX_REG_TYPE* type = nullptr) {
    // The non-zero fill keeps units the call left unwritten from passing for a terminator.
    std::vector<char16_t> buf(4096, u'#');
    QXDWORD size = QXDWORD(buf.size() * 2);
    QXRESULT r = QXRegistryGetValue(root, path.c_str(), name.c_str(), type, buf.data(), &size);
    if (QX_SUCCEEDED(r)) {
      // size now holds the bytes returned: 6 makes three units, and dropping one trailing null
      // leaves "ab". On failure *out keeps its old value.
      std::u16string s(buf.data(), size / 2);
      if (!s.empty() && s.back() == 0) s.pop_back();
      *out = s;
    }
    return r;
  }
  static std::vector<std::u16string> subKeys(ENUM_QX_HKEY root, const std::u16string& path) {
    return qxtest::subkeys(root, path);
  }
  static std::vector<std::u16string> valueNames(ENUM_QX_HKEY root, const std::u16string& path) {
    std::vector<std::u16string> names;
    QXRegEnumHandle h;
    // A key that can't be opened gives the same empty list as one without values.
    if (QX_FAILED(QXRegistryOpenValueEnum(root, path.c_str(), &h))) return names;
    std::vector<char16_t> name(16384);
    QXDWORD len = QXDWORD(name.size());
    while (QX_SUCCEEDED(QXRegistryEnumNextValue(h, name.data(), &len, nullptr, nullptr, nullptr))) {
      names.emplace_back(name.data(), len);
      // The call overwrote len with this name's length; without the reset, a longer next name
      // would be offered too little room.
      len = QXDWORD(name.size());
    }
    QXRegistryCloseEnum(h);
    return names;
  }

  std::string m_dir;
  std::string m_oldEnv, m_oldCwd;
  // Tells a variable that was set but empty from one that was unset.
  bool m_hadEnv = false;
};

}  // namespace regtest

#endif
