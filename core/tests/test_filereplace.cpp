/*
 * Tests the call that replaces a whole file with new content, and the mapping from errno values to
 * results. Replacement goes through a temporary file beside the target and a rename, so the tests
 * look at mode, inode and the number of entries in the folder as well as the content. The umask is
 * process-wide, so the fixture fixes it for a test and restores the caller's afterwards.
 */
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qxreplace-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
    // A fixed umask makes the expected modes independent of the caller's. The old one is kept for
    // TearDown.
    m_mask = umask(022);
  }
  void TearDown() override {
    umask(m_mask);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts the folder's direct entries, without descending, so a temporary file left beside the
  // target raises the number.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
  }
  fs::path m_dir;
  mode_t m_mask = 0;
};

TEST_F(FileReplace, NewFileTakesTheModeLessTheUmask) {
  const std::string p = path("new.txt");
  STRUCT_QX_FILE_STAMP stamp{};
  ASSERT_EQ(QXFileReplace(p.c_str(), "abc", 3, 0666, &stamp), QX_S_OK);
  EXPECT_EQ(get(p), "abc");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // 0666 less the umask 022 is 0644. Masking with 07777 drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The stamp is the file's as it now stands.
  EXPECT_EQ(stamp.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(stamp.device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(stamp.size, 3u);
  EXPECT_EQ(stamp.modifiedSeconds, st.st_mtim.tv_sec);
  EXPECT_EQ(stamp.modifiedNanoseconds, st.st_mtim.tv_nsec);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileReplace, ExistingFileKeepsItsModeWhateverTheUmask) {
  const std::string p = path("old.txt");
  std::ofstream(p) << "old content";
  // Set explicitly, since creation under umask 022 gives no group write bit.
  ASSERT_EQ(chmod(p.c_str(), 0664), 0);
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  // With this umask and the 0600 passed below, neither the argument nor a masked mode can yield
  // 0664; it can only come from the old file.
  umask(077);
  const std::string big(3 << 20, 'x');
  ASSERT_EQ(QXFileReplace(p.c_str(), big.data(), big.size(), 0600, nullptr), QX_S_OK);
  EXPECT_EQ(get(p), big);
  struct stat after;
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  // A new file took its place: a reader holding the old one keeps it whole.
  EXPECT_NE(after.st_ino, before.st_ino);
  // Null data is valid when the size is 0 and empties the file; with size 3 the next test expects
  // QX_E_INVALIDARG.
  ASSERT_EQ(QXFileReplace(p.c_str(), nullptr, 0, 0600, nullptr), QX_S_OK);
  EXPECT_EQ(get(p), "");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileReplace, FailuresLeaveTheFileAndNoTemporary) {
  fs::create_directory(m_dir / "sub");
  // "inner" lies one level down, so entries() still counts only "sub".
  std::ofstream(path("sub/inner")) << "x";
  // A folder cannot be replaced by a file: the rename fails, the
  // temporary written beside it goes.
  EXPECT_EQ(QXFileReplace(path("sub").c_str(), "abc", 3, 0600, nullptr), QX_E_ACCESSDENIED);
  EXPECT_TRUE(fs::is_directory(m_dir / "sub"));
  EXPECT_EQ(entries(), 1u);
  // The parent folder is missing, so the failure comes before there is a place for a temporary.
  EXPECT_EQ(QXFileReplace(path("missing/file").c_str(), "abc", 3, 0600, nullptr), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(QXFileReplace(nullptr, "abc", 3, 0600, nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(QXFileReplace("", "abc", 3, 0600, nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(QXFileReplace(path("x").c_str(), nullptr, 3, 0600, nullptr), QX_E_INVALIDARG);
  // Still only "sub": the refused calls created neither "x" nor a temporary.
  EXPECT_EQ(entries(), 1u);
}

TEST(ResultFromErrno, MapsAsTheCoreDoes) {
  // Different errno values may share a result: ENOENT and ENOTDIR both mean not found, EACCES and
  // EPERM both mean access denied. ENOSPC and EXDEV have no result of their own here and give
  // QX_E_FAIL.
  struct Case {
    int err;
    QXRESULT result;
  } cases[] = {
      {0, QX_S_OK},
      {ENOENT, QX_E_FILE_NOT_FOUND},
      {ENOTDIR, QX_E_FILE_NOT_FOUND},
      {EACCES, QX_E_ACCESSDENIED},
      {EPERM, QX_E_ACCESSDENIED},
      {EEXIST, QX_E_ALREADY_EXISTS},
      {ENOMEM, QX_E_OUTOFMEMORY},
      {ETIMEDOUT, QX_E_TIMEOUT},
      {ENOSPC, QX_E_FAIL},
      {EXDEV, QX_E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(QXResultFromErrno(c.err), c.result) << c.err;
}

}  // namespace
