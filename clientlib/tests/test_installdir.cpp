// Install information, files of "bin" and library loading from there.
#include <qlclient/installdir.h>

#include <qxcore/qxmodule.h>

#include <sys/stat.h>

#include "clienttest.h"

using namespace qltest;

namespace {

class InstallFolders : public StoreTest {
 protected:
  void TearDown() override {
    for (QXHandle library : m_loaded) QXLibClose(library);
    if (!m_cwd.empty()) std::filesystem::current_path(m_cwd);
    StoreTest::TearDown();
  }
  static void setKeyValue(int key, ENUM_QX_HKEY root, const std::u16string& name, const std::string& value) {
    setString(root, kInstallInfoKeys[key], name, wide(value));
  }
  // A folder with a "bin" below it.
  std::string makeInstall(const std::string& name) {
    const std::string folder = dir() + "/" + name;
    std::filesystem::create_directories(folder + "/bin");
    return folder;
  }
  void enter(const std::string& folder) {
    m_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
  }
  int markerOf(QXHandle library) {
    m_loaded.push_back(library);
    void* symbol = nullptr;
    if (QX_FAILED(QXLibGetSymbol(library, u"qltestMarker", &symbol)) || !symbol) return -1;
    return reinterpret_cast<int (*)()>(symbol)();
  }
  std::vector<QXHandle> m_loaded;
  std::string m_cwd;
};

std::string valueOf(int32_t (*get)(uint32_t*, QXWCHAR*), int32_t* result) {
  char16_t buffer[261] = {};
  uint32_t size = sizeof buffer;
  *result = get(&size, buffer);
  return narrow(buffer);
}

}  // namespace

TEST_F(InstallFolders, TheFinalSeparatorIsDroppedButALoneOneStays) {
  const struct {
    const char* stored;
    const char* answered;
  } cases[] = {{"/opt/q/data/", "/opt/q/data"}, {"C:\\q\\data\\", "C:\\q\\data"}, {"\\", "\\"}, {"/", "/"},
               {"/opt/q", "/opt/q"}};
  for (const auto& c : cases) {
    setKeyValue(0, QX_HKEY_CONFIG_32, u"InstallData", c.stored);
    setKeyValue(1, QX_HKEY_CONFIG_64, u"InstallDir64", c.stored);
    int32_t result = -1;
    EXPECT_EQ(valueOf(GetInstallDataDir, &result), c.answered) << c.stored;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(valueOf(GetInstallDir64, &result), c.answered) << c.stored;
    EXPECT_EQ(result, 0);
  }
}

TEST_F(InstallFolders, KeysInOrderThe32BitViewFirstAndNoneGivesEFail) {
  int32_t result = 0;
  EXPECT_EQ(valueOf(GetInstallDataDir, &result), "");
  EXPECT_EQ(result, static_cast<int32_t>(0x80004005u));
  setKeyValue(2, QX_HKEY_CONFIG_32, u"InstallData", "/third");
  EXPECT_EQ(valueOf(GetInstallDataDir, &result), "/third");
  setKeyValue(1, QX_HKEY_CONFIG_64, u"InstallData", "/second64");
  EXPECT_EQ(valueOf(GetInstallDataDir, &result), "/second64");
  setKeyValue(1, QX_HKEY_CONFIG_32, u"InstallData", "/second32");
  EXPECT_EQ(valueOf(GetInstallDataDir, &result), "/second32");

  char16_t buffer[64] = {};
  uint32_t size = sizeof buffer;
  ASSERT_EQ(GetInstallInfoValue(u"InstallData", &size, buffer), 0);
  EXPECT_EQ(size, (std::string("/second32").size() + 1) * 2);
}

TEST_F(InstallFolders, TheFirstKeyWhoseBinHasTheFileGivesThePath) {
  const std::string first = makeInstall("first"), third = makeInstall("third");
  writeFile(third + "/bin/qltool", "x");
  setKeyValue(0, QX_HKEY_CONFIG_64, u"InstallDir64", first);
  // Windows separators and a final one are read in native form.
  std::string stored = third + "\\";
  setKeyValue(2, QX_HKEY_CONFIG_64, u"InstallDir64", stored);
  char16_t path[261] = {};
  ASSERT_EQ(GetInstallBinPath(u"qltool.exe", 261, path), 0);
  EXPECT_EQ(narrow(path), third + "/bin/qltool");
  ASSERT_EQ(GetInstallBinPath(u"qltool", 261, path), 0);
  EXPECT_EQ(narrow(path), third + "/bin/qltool");

  // A name with a folder part is looked for below "bin", named as the last part says.
  std::filesystem::create_directories(third + "/bin/sub");
  writeFile(third + "/bin/sub/libqlpart.so", "x");
  ASSERT_EQ(GetInstallBinPath(u"sub\\qlpart.dll", 261, path), 0);
  EXPECT_EQ(narrow(path), third + "/bin/sub/libqlpart.so");

  const uint32_t exact = static_cast<uint32_t>(third.size() + std::string("/bin/qltool").size() + 1);
  EXPECT_EQ(GetInstallBinPath(u"qltool", exact, path), 0);
  EXPECT_EQ(GetInstallBinPath(u"qltool", exact - 1, path), static_cast<int32_t>(0x8000FFFFu));
}

TEST_F(InstallFolders, AFileOnlyInTheCurrentDirectoryIsNotFound) {
  writeFile(dir() + "/qltest_planted", "x");
  writeFile(dir() + "/libqltest_planted.so", "x");
  enter(dir());
  char16_t path[261] = {};
  EXPECT_EQ(GetInstallBinPath(u"qltest_planted", 261, path), static_cast<int32_t>(0x80070002u));
  EXPECT_EQ(GetInstallBinPath(u"qltest_planted.exe", 261, path), static_cast<int32_t>(0x80070002u));
  EXPECT_EQ(GetInstallBinPath(u"qltest_planted.dll", 261, path), static_cast<int32_t>(0x80070002u));
}

TEST_F(InstallFolders, WithoutKeysABareNameIsLookedForInTheCoreFolder) {
  char16_t core[4096] = {};
  ASSERT_EQ(QXLibGetInstallFolder(core, 4096), S_OK);
  char16_t path[4096] = {};
  ASSERT_EQ(GetInstallBinPath(u"qxcore.dll", 4096, path), 0);
  EXPECT_EQ(narrow(path), narrow(core) + "/libqxcore.so");
  EXPECT_EQ(GetInstallBinPath(u"sub/qxcore.dll", 4096, path), static_cast<int32_t>(0x80070002u));
}

TEST_F(InstallFolders, QlnetDllIsLibqlnetSoInTheBinFolder) {
  const std::string install = makeInstall("install");
  std::filesystem::copy_file(QLTEST_MARKER1_PATH, install + "/bin/libqlnet.so");
  setKeyValue(1, QX_HKEY_CONFIG_32, u"InstallDir64", install);
  char16_t path[261] = {};
  ASSERT_EQ(GetInstallBinPath(u"qlnet.dll", 261, path), 0);
  EXPECT_EQ(narrow(path), install + "/bin/libqlnet.so");
  QXHandle library = QX_INVALID_HANDLE;
  ASSERT_EQ(LoadLibraryFromInstallDir(u"qlnet.dll", &library), S_OK);
  EXPECT_EQ(markerOf(library), 1);
}

TEST_F(InstallFolders, ANameWithASlashIsLoadedAsItStands) {
  const std::string install = makeInstall("install");
  std::filesystem::copy_file(QLTEST_MARKER1_PATH, install + "/bin/libqlnet.so");
  setKeyValue(0, QX_HKEY_CONFIG_64, u"InstallDir64", install);
  const std::string other = dir() + "/other";
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(QLTEST_MARKER2_PATH, other + "/libqlnet.so");

  QXHandle library = QX_INVALID_HANDLE;
  ASSERT_EQ(LoadLibraryFromInstallDir(wide(other + "/libqlnet.so").c_str(), &library), S_OK);
  EXPECT_EQ(markerOf(library), 2);
  enter(dir());
  ASSERT_EQ(LoadLibraryFromInstallDir(u"other\\libqlnet.so", &library), S_OK);
  EXPECT_EQ(markerOf(library), 2);
  EXPECT_EQ(LoadLibraryFromInstallDir(u"./qlnet.dll", &library), static_cast<int32_t>(0x80070002u));
  EXPECT_EQ(library, QX_INVALID_HANDLE);
}
