/*
 * Runs the folder calls against a real temporary folder and compares their answers with what
 * std::filesystem and stat report. The fixture makes the folder before a test and removes it
 * afterwards. Listings go through one helper, which opens a handle, reads until the end result,
 * closes it and hands back a map by name. Open failures, and failures that only show at the first
 * read, are driven by hand because the helper expects a clean end.
 */
#include <qxcore/qxfile.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

class DirApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qxdir-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and templ holds the real name afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // teardown.
    fs::remove_all(m_dir, ec);
  }
  // Widens byte by byte, which is right for ASCII only; a temporary path with other characters
  // would come out wrong.
  static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  std::u16string wpath(const std::string& name) const { return wide((m_dir / name).string()); }

  // name -> entry of a whole listing; fails the test unless it ends in E_FAIL.
  static std::map<std::u16string, STRUCT_QX_DIR_ENTRY> list(const std::u16string& path) {
    std::map<std::u16string, STRUCT_QX_DIR_ENTRY> out;
    QXDirHandle h = 0;
    EXPECT_EQ(QXDirOpen(path.c_str(), &h), QX_S_OK);
    if (h == QX_INVALID_HANDLE) return out;
    STRUCT_QX_DIR_ENTRY e;
    QXRESULT hr;
    while ((hr = QXDirRead(h, &e)) == QX_S_OK) {
      std::u16string name(e.name, std::char_traits<char16_t>::length(e.name));
      // A name delivered twice would overwrite its first entry, so the map's size counts distinct
      // names, not reads.
      out[name] = e;
    }
    EXPECT_EQ(hr, QX_E_FAIL);
    EXPECT_EQ(QXDirRead(h, &e), QX_E_FAIL);  // and it stays at the end
    EXPECT_EQ(QXDirClose(h), QX_S_OK);
    return out;
  }
  fs::path m_dir;
};

TEST_F(DirApi, CreateAndRemove) {
  EXPECT_EQ(QXDirCreate(wpath("d").c_str()), QX_S_OK);
  EXPECT_TRUE(fs::is_directory(m_dir / "d"));
  EXPECT_EQ(QXDirCreate(wpath("d").c_str()), QX_E_ALREADY_EXISTS);
  EXPECT_EQ(QXDirCreate(wpath("no/parent").c_str()), QX_E_FILE_NOT_FOUND);
  std::ofstream(m_dir / "d" / "f") << "x";
  // The refusal must leave the folder in place, since the removal after deleting "f" is expected
  // to succeed.
  EXPECT_EQ(QXDirRemove(wpath("d").c_str()), QX_E_FAIL);  // not empty
  fs::remove(m_dir / "d" / "f");
  EXPECT_EQ(QXDirRemove(wpath("d").c_str()), QX_S_OK);
  EXPECT_EQ(QXDirRemove(wpath("d").c_str()), QX_E_FILE_NOT_FOUND);
}

TEST_F(DirApi, ListingHasDotEntriesModesSizesAndEndsWithFail) {
  std::ofstream(m_dir / "a.txt") << "12345";
  std::ofstream(m_dir / "ro") << "r";
  chmod((m_dir / "ro").c_str(), 0444);
  fs::create_directory(m_dir / "sub");
  // 255 bytes is the usual Linux limit for one name, so this checks that the entry's name field
  // holds the longest one with its terminator.
  const std::string longName(255, 'L');
  std::ofstream(m_dir / longName) << "";

  auto entries = list(wide(m_dir.string()));
  // Four things made above plus the two dot entries.
  ASSERT_EQ(entries.size(), 6u);
  // The modes are not the raw stat bits: 0x1B6 is octal 0666, 0x124 is 0444, and a folder adds
  // 0x4000, giving 0x41B6. Write permission is thus reported for all classes or for none.
  struct Want {
    std::u16string name;
    uint32_t mode;
  } wants[] = {
      {u".", 0x41B6},   {u"..", 0x41B6}, {u"sub", 0x41B6},
      {u"a.txt", 0x1B6}, {u"ro", 0x124},  {wide(longName), 0x1B6},
  };
  for (const Want& w : wants) {
    auto it = entries.find(w.name);
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->second.mode, w.mode) << std::string(w.name.begin(), w.name.end());
    EXPECT_EQ(it->second.shortName[0], 0);
  }
  const STRUCT_QX_DIR_ENTRY& a = entries[u"a.txt"];
  EXPECT_EQ(a.sizeHigh, 0u);
  EXPECT_EQ(a.sizeLow, 5u);
  struct stat st;
  ASSERT_EQ(stat((m_dir / "a.txt").c_str(), &st), 0);
  // Times are whole seconds since the Unix epoch, as in st_mtime, without the nanoseconds.
  EXPECT_EQ(a.lastWriteTime, static_cast<int64_t>(st.st_mtime));
  EXPECT_EQ(a.lastAccessTime, static_cast<int64_t>(st.st_atime));
  EXPECT_GT(a.creationTime, 0);
  EXPECT_LE(a.creationTime, a.lastWriteTime);
}

TEST_F(DirApi, TrailingSeparatorsGiveTheSameListing) {
  std::ofstream(m_dir / "f1") << "1";
  fs::create_directory(m_dir / "d1");
  auto plain = list(wide(m_dir.string()));
  for (const char16_t* tail : {u"/", u"\\", u"//\\/"}) {
    auto other = list(wide(m_dir.string()) + tail);
    EXPECT_EQ(other.size(), plain.size());
    // Equal sizes together with every plain name being found make the two sets of names equal.
    for (const auto& [name, e] : plain) EXPECT_EQ(other.count(name), 1u);
  }
}

TEST_F(DirApi, OpenFailuresAndAFileInPlaceOfAFolder) {
  QXDirHandle h = 0;
  for (const std::u16string& bad : {wpath("missing"), std::u16string(), std::u16string(u"///"),
                                    std::u16string(u"\\")}) {
    // Reset on each round, so the invalid handle seen below must have been written by this very
    // call.
    h = 0;
    EXPECT_EQ(QXDirOpen(bad.c_str(), &h), QX_E_FILE_NOT_FOUND);
    EXPECT_EQ(h, QX_INVALID_HANDLE);
  }
  EXPECT_EQ(QXDirOpen(nullptr, &h), QX_E_FILE_NOT_FOUND);
  // The probe finds the file itself; the listing fails at its first read
  // and leaves the entry as it was.
  std::ofstream(m_dir / "file") << "x";
  ASSERT_EQ(QXDirOpen(wpath("file").c_str(), &h), QX_S_OK);
  STRUCT_QX_DIR_ENTRY e;
  // A known pattern, so that a write to the entry by the failing read shows in the memcmp.
  std::memset(&e, 0xCC, sizeof e);
  STRUCT_QX_DIR_ENTRY before = e;
  EXPECT_EQ(QXDirRead(h, &e), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0);
  EXPECT_EQ(QXDirClose(h), QX_S_OK);
  // A folder removed between open and first read.
  fs::create_directory(m_dir / "gone");
  // Opening succeeds while the folder exists; its later absence is reported by the first read, and
  // the handle must still be closed.
  ASSERT_EQ(QXDirOpen(wpath("gone").c_str(), &h), QX_S_OK);
  fs::remove(m_dir / "gone");
  EXPECT_EQ(QXDirRead(h, &e), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(QXDirClose(h), QX_S_OK);
  // Closing the invalid folder handle counts as success, unlike QXFileClose, which answers
  // QX_E_HANDLE for it.
  EXPECT_EQ(QXDirClose(QX_INVALID_HANDLE), QX_S_OK);
}

}  // namespace
