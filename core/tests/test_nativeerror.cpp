// The core's one errno table, seen through real calls: the random source's
// fault hook makes a GUID draw fail with any errno, and the file and
// folder calls show the creating context.
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxmodule.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qxtesthooks.h"

namespace fs = std::filesystem;

namespace {

TEST(NativeErrorTable, ErrnoOfAFailingCallBecomesItsWindowsError) {
  struct Case {
    int err;
    uint32_t winError;
  };
  const Case cases[] = {
      {ENOENT, QX_ERROR_FILE_NOT_FOUND},      // looking a name up
      {ENOTDIR, QX_ERROR_PATH_NOT_FOUND},
      {EACCES, QX_ERROR_ACCESS_DENIED},
      {EPERM, QX_ERROR_ACCESS_DENIED},
      {EROFS, QX_ERROR_WRITE_PROTECT},
      {ENOSPC, QX_ERROR_DISK_FULL},
      {EDQUOT, QX_ERROR_DISK_FULL},
      {ENAMETOOLONG, QX_ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, QX_ERROR_TOO_MANY_OPEN_FILES},
      {EIO, QX_ERROR_INVALID_FUNCTION},  // unlisted: a failure all the same
  };
  for (const Case& c : cases) {
    QXTestHookFailRandom(c.err);
    QXGUID g;
    const QXRESULT hr = QXComGenerateGUID(&g);
    const uint32_t got = QXTestHookLastNativeError();
    QXTestHookFailRandom(0);
    EXPECT_EQ(hr, QX_E_FAIL) << "errno " << c.err;
    EXPECT_EQ(got, c.winError) << "errno " << c.err;
  }
}

class NativeErrorContext : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qxnative-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::u16string wpath(const std::string& name) const {
    std::string s = (m_dir / name).string();
    return std::u16string(s.begin(), s.end());
  }
  fs::path m_dir;
};

// A name that is missing when it is to be made means a folder on the way
// is missing: path not found, as Windows says; the result code is the one
// file-not-found code either way.
TEST_F(NativeErrorContext, MissingNameIsAFolderWhenCreatingAndTheFileWhenOpening) {
  struct Case {
    const char* what;
    std::string name;
    uint32_t flags;  // for QXFileOpen; ~0u: QXDirCreate
    uint32_t winError;
  };
  const Case cases[] = {
      {"open existing", "absent", QX_OPEN_READ, QX_ERROR_FILE_NOT_FOUND},
      {"truncate existing", "absent", QX_OPEN_WRITE | QX_OPEN_TRUNCATE, QX_ERROR_FILE_NOT_FOUND},
      {"open or create", "no/f", QX_OPEN_WRITE | QX_OPEN_CREATE, QX_ERROR_PATH_NOT_FOUND},
      {"create always", "no/f", QX_OPEN_WRITE | QX_OPEN_CREATE | QX_OPEN_TRUNCATE,
       QX_ERROR_PATH_NOT_FOUND},
      {"create new", "no/f", QX_OPEN_WRITE | QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE,
       QX_ERROR_PATH_NOT_FOUND},
      {"temporary", "no/f", QX_OPEN_WRITE | QX_OPEN_TEMPORARY, QX_ERROR_PATH_NOT_FOUND},
      {"folder", "no/d", ~0u, QX_ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const std::u16string path = wpath(c.name);
    QXRESULT hr;
    if (c.flags == ~0u) {
      hr = QXDirCreate(path.c_str());
    } else {
      QXFileHandle h = 0;
      hr = QXFileOpen(path.c_str(), c.flags, 0666, &h);
      EXPECT_EQ(h, QX_INVALID_HANDLE) << c.what;
    }
    EXPECT_EQ(QXTestHookLastNativeError(), c.winError) << c.what;
    EXPECT_EQ(hr, QX_E_FILE_NOT_FOUND) << c.what;
  }
}

TEST_F(NativeErrorContext, TemporaryFileInAMissingTemporaryFolderIsAMissingPath) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (m_dir / "gone").c_str(), 1);
  QXFileHandle h = 0;
  const QXRESULT hr = QXFileOpen(nullptr, QX_OPEN_READ | QX_OPEN_WRITE | QX_OPEN_TEMPORARY, 0, &h);
  const uint32_t got = QXTestHookLastNativeError();
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(hr, QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(got, QX_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
}

}  // namespace
