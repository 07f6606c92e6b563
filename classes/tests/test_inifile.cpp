#include <gtest/gtest.h>

#include "qxtest_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <qx/util/IniFile.h>

using qx::String;
using qx::util::IniFile;
using qx::util::IniFileException;
using qx::util::IniFileKeyIterator;
using qx::util::IniFileSetIterator;

namespace {

std::u16string str(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class UtilIniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qxini_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_path = m_dir + "/test.ini";
    m_wpath = wide(m_path);
    m_sem = "qxtest_ini_" + std::to_string(getpid());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void put(const std::string& bytes) {
    std::ofstream(m_path, std::ios::binary) << bytes;
  }
  std::string get() const {
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The value, or "<rc>" in hex when GetValue fails.
  std::u16string value(IniFile& f, const char16_t* set, const char16_t* key) {
    char16_t buf[1024];
    QXRESULT rc = f.GetValue(set, key, buf, 1024);
    if (rc != S_OK) {
      char t[16];
      snprintf(t, sizeof t, "%08X", static_cast<unsigned>(rc));
      return wide(t);
    }
    return buf;
  }
  std::vector<std::u16string> sets(IniFile& f, const char16_t* under = nullptr) {
    std::vector<std::u16string> v;
    IniFileSetIterator it(f, under);
    while (it.hasNext()) v.push_back(str(it.next()));
    return v;
  }
  std::vector<std::u16string> keys(IniFile& f, const char16_t* set) {
    std::vector<std::u16string> v;
    IniFileKeyIterator it(f, set);
    while (it.hasNext()) v.push_back(str(it.next()));
    return v;
  }

  std::string m_dir, m_path, m_sem;
  std::u16string m_wpath;
};

std::string helperPath() {
  const char* dir = std::getenv("QX_TEST_BIN_DIR");
  return std::string(dir ? dir : ".") + "/qxtest_ini_helper";
}

using qxtest::exitCodeOf;
using qxtest::spawnProgram;

}  // namespace

TEST_F(UtilIniFile, Utf8MarkIsReadAndKept) {
  put("\xEF\xBB\xBF[A]\nk = v \nname=caf\xC3\xA9\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A"}));
  EXPECT_EQ(value(f, u"a", u"K"), u"v");
  EXPECT_EQ(value(f, u"A", u"name"), u"caf\u00e9");
  ASSERT_EQ(f.AddKey(u"A", u"euro", u"\u20ac", false), S_OK);
  // Written back as UTF-8 and marked so, so that the next reader decodes it
  // as UTF-8 whatever the locale's code page.
  EXPECT_EQ(get(), "\xEF\xBB\xBF[A]\neuro=\xE2\x82\xAC\nk=v\nname=caf\xC3\xA9\n\n");
  IniFile again(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(again, u"A", u"euro"), u"\u20ac");
}

// A surrogate without its partner names the file with U+FFFD, as the file
// streams and the core name it.
TEST_F(UtilIniFile, UnpairedSurrogatesInTheFileNameBecomeReplacements) {
  for (const char16_t lone : {u'\xD800', u'\xDC00'}) {
    const std::u16string name = wide(m_dir) + u"/a" + lone + u".ini";
    IniFile f(name.c_str(), nullptr, 0);
    ASSERT_EQ(f.AddKey(u"S", u"k", u"v", false), S_OK);
    std::ifstream in(m_dir + "/a\xEF\xBF\xBD.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("k=v"), std::string::npos) << static_cast<int>(lone);
    unlink((m_dir + "/a\xEF\xBF\xBD.ini").c_str());
  }
}

TEST_F(UtilIniFile, BrokenUtf8ThatGrowsPastTheLineLimitIsDropped) {
  // 200 broken bytes decode to 200 substitutes, 600 bytes when written
  // back: more than a line may hold. Short broken text is kept.
  const std::string broken(200, '\xFF');
  put("\xEF\xBB\xBF[A]\nbig=" + broken + "\nsmall=\xFF\n[" + broken + "]\nk=1\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(f, u"A", u"big"), u"80070002");
  EXPECT_EQ(value(f, u"A", u"small"), u"\uFFFD");
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A"}));
  ASSERT_EQ(f.AddKey(u"B", u"x", u"1", false), S_OK);
  IniFile again(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(again), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(value(again, u"A", u"small"), u"\uFFFD");
  // The keys of the dropped set do not join the set before it.
  EXPECT_EQ(value(again, u"A", u"k"), u"80070002");
}

TEST_F(UtilIniFile, ReadingRules) {
  struct Case {
    const char* content;
    const char16_t* set;
    const char16_t* key;
    const char16_t* expected;  // "80070002" for missing
  };
  const std::vector<Case> cases = {
      // Sets of the same name (any case) replace, never merge; the first spelling stays.
      {"[A]\nx=1\n[a]\ny=2\n", u"A", u"y", u"2"},
      {"[A]\nx=1\n[a]\ny=2\n", u"a", u"x", u"80070002"},
      {"[A]\n  x=1\n; x=2\n#x=3\n:x=4\ny=5\n", u"A", u"x", u"80070002"},
      {"[A]\n  x=1\n; x=2\n#x=3\n:x=4\ny=5\n", u"A", u"y", u"5"},
      // A line without "=" ends the reading; what came before stays.
      {"[A]\nx=1\nx\ny=2\n", u"A", u"x", u"1"},
      {"[A]\nx=1\nx\ny=2\n", u"A", u"y", u"80070002"},
      {"[A]\nx=1\n[B\n[C]\nz=1\n", u"C", u"z", u"80070002"},
      {"[A]\nx=1", u"A", u"x", u"1"},
      {"[A]\r\nx = 1 \r\n", u"A", u"x", u"1"},
      {"[A]\nk=a=b\nK=c\n", u"A", u"k", u"c"},
      {"[ sp ]x]\nk=1\n", u" sp ]x", u"k", u"1"},
      {"k=0\n[A]\nk=1\n", u"", u"k", u"80070002"},
  };
  for (const auto& c : cases) {
    put(c.content);
    IniFile f(m_wpath.c_str(), nullptr, 1);
    EXPECT_EQ(value(f, c.set, c.key), c.expected) << c.content;
  }
  // An overlong line is dropped whole: its tail is no header of its own.
  std::string longLine = "k=" + std::string(505, 'x') + "[Evil]";
  put("[A]\n" + longLine + "\nafter=1\n[B]\nm=2\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(value(f, u"A", u"k"), u"80070002");
  EXPECT_EQ(value(f, u"A", u"after"), u"1");
  // A NUL ends the line's text, so what is read is what can be written back.
  put(std::string("[A]\nk = b \0tail\nm=2\0=3\n", 23));
  IniFile g(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(g, u"A", u"k"), u"b");
  EXPECT_EQ(value(g, u"A", u"m"), u"2");
}

TEST_F(UtilIniFile, AddKeyOverwriteAndRefusals) {
  put("[S]\nk=old\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  struct stat before;
  ASSERT_EQ(stat(m_path.c_str(), &before), 0);
  EXPECT_EQ(f.AddKey(u"s", u"K", u"new", false), QX_RC(0x800700B7u));
  struct stat after;
  ASSERT_EQ(stat(m_path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(get(), "[S]\nk=old\n");
  EXPECT_EQ(f.AddKey(u"s", u"K", u"new", true), S_OK);
  EXPECT_EQ(get(), "[S]\nk=new\n\n");
  // What would not read back as stored is refused, the file untouched.
  const std::u16string longValue(255, u'v');
  struct Bad {
    const char16_t* set;
    const char16_t* key;
    const char16_t* value;
  };
  for (const Bad& b : std::vector<Bad>{{u"S", u"a=b", u"1"},
                                       {u"S", u"k2", u"line\nbreak"},
                                       {u"S", u"[T]", u"1"},
                                       {u"S", u";c", u"1"},
                                       {u"S", u" lead", u"1"},
                                       {u"S\n[X]", u"k", u"1"},
                                       {u"S", u"", u"1"},
                                       {u"S", u"k3", longValue.c_str()}}) {
    EXPECT_EQ(f.AddKey(b.set, b.key, b.value, true), QX_E_INVALIDARG);
  }
  EXPECT_EQ(get(), "[S]\nk=new\n\n");
  const std::u16string maxValue(254, u'v');
  EXPECT_EQ(f.AddKey(u"S", u"big", maxValue.c_str(), true), S_OK);
  IniFile g(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(g, u"S", u"big"), maxValue);
}

TEST_F(UtilIniFile, GetValueBufferAndDeleteKey) {
  put("[S]\nk=abcd\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  char16_t buf[8];
  std::fill(buf, buf + 8, u'#');
  EXPECT_EQ(f.GetValue(u"S", u"k", buf, 4), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(buf, 5), u"abcd#");
  EXPECT_EQ(f.GetValue(u"S", u"k", buf, 5), S_OK);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(f.GetValue(u"S", u"nope", buf, 8), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(f.GetValue(u"T", u"k", buf, 8), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(f.DeleteKey(u"T", u"k"), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(f.DeleteKey(u"S", u"nope"), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(get(), "[S]\nk=abcd\n");
  EXPECT_EQ(f.DeleteKey(u"s", u"K"), S_OK);
  EXPECT_EQ(get(), "[S]\n\n");
}

TEST_F(UtilIniFile, SubsetsAndIterators) {
  put("[A]\nk=1\n[A\\B]\nk=2\n[A\\B\\C]\nk=3\n[AB]\nk=4\n[a\\D]\nk=5\n[X\\Y]\nz=1\n[b]\nk=6\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  // Ordered by UTF-16 units with case ("B" before "\\"), not by the map's order.
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A", u"AB", u"A\\B", u"A\\B\\C", u"X\\Y", u"a\\D", u"b"}));
  EXPECT_EQ(sets(f, u"A"), (std::vector<std::u16string>{u"B"}));
  EXPECT_EQ(sets(f, u"A\\B"), (std::vector<std::u16string>{u"C"}));
  EXPECT_EQ(keys(f, u"X"), std::vector<std::u16string>{});
  EXPECT_EQ(keys(f, u"x\\y"), (std::vector<std::u16string>{u"z"}));
  try {
    IniFileKeyIterator it(f, u"Nowhere");
    ADD_FAILURE() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.GetType(), IniFileException::SET_NOT_FOUND);
    EXPECT_EQ(str(e.getDescription()), u"Nowhere");
  }
  IniFileKeyIterator it(f, u"A");
  EXPECT_EQ(str(it.getSetName()), u"A");
  IniFileKeyIterator copy(it);
  EXPECT_EQ(str(it.next()), u"k");
  EXPECT_FALSE(it.hasNext());
  EXPECT_TRUE(copy.hasNext());
  try {
    it.next();
    ADD_FAILURE() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.GetType(), IniFileException::NO_MORE_ELEMENTS);
  }

  EXPECT_EQ(f.DeleteSet(u"A\\B\\C"), S_OK);
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A", u"AB", u"A\\B", u"X\\Y", u"a\\D", u"b"}));
  // Subsets are matched with case: "a\D" is not under "A".
  EXPECT_EQ(f.DeleteSet(u"A"), S_OK);
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"AB", u"X\\Y", u"a\\D", u"b"}));
  EXPECT_EQ(f.DeleteSet(u"Missing"), S_OK);
  IniFile g(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(g), (std::vector<std::u16string>{u"AB", u"X\\Y", u"a\\D", u"b"}));
}

// Another writer's change is seen by the next operation, also when both
// happen within the same second and the size stays the same.
TEST_F(UtilIniFile, ReloadsChangesOfOtherWriters) {
  put("[S]\nk=1\n");
  IniFile a(m_wpath.c_str(), nullptr, 1);
  IniFile b(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(a, u"S", u"k"), u"1");
  ASSERT_EQ(b.AddKey(u"S", u"k", u"2", true), S_OK);
  EXPECT_EQ(value(a, u"S", u"k"), u"2");
  ASSERT_EQ(b.AddKey(u"S", u"k", u"3", true), S_OK);
  ASSERT_EQ(a.AddKey(u"S", u"j", u"x", true), S_OK);
  IniFile c(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(c, u"S", u"k"), u"3");
  EXPECT_EQ(value(c, u"S", u"j"), u"x");
}

TEST_F(UtilIniFile, OpenAndWriteFailures) {
  const std::u16string missing = wide(m_dir + "/no/such/dir.ini");
  try {
    IniFile f(missing.c_str(), nullptr, 1);
    ADD_FAILURE() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.GetType(), IniFileException::FILE_NOT_FOUND);
    EXPECT_EQ(str(e.getDescription()), missing);
  }
  // A write that cannot happen is reported, and the object keeps what the
  // file holds.
  IniFile f(missing.c_str(), nullptr, 0);
  EXPECT_EQ(f.AddKey(u"S", u"k", u"v", true), QX_RC(0x80070003u));
  EXPECT_EQ(value(f, u"S", u"k"), u"80070002");
  // Nothing of the temporary is left behind in a directory that exists.
  put("[S]\nk=1\n");
  IniFile g(m_wpath.c_str(), nullptr, 1);
  ASSERT_EQ(g.AddKey(u"S", u"k", u"2", true), S_OK);
  ASSERT_EQ(std::system(("test $(ls '" + m_dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(UtilIniFile, FourProcessesAddUnderTheLock) {
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b", "c", "d"})
    children.push_back(spawnProgram({helperPath(), "add", m_path, m_sem, prefix, "50"}));
  for (pid_t p : children) EXPECT_EQ(exitCodeOf(p), 0);
  IniFile f(m_wpath.c_str(), m_sem.c_str(), 1);
  EXPECT_EQ(keys(f, u"Shared").size(), 200u);
  EXPECT_EQ(value(f, u"Shared", u"d49"), u"v");
}

TEST_F(UtilIniFile, KilledHolderDoesNotBlock) {
  put("[S]\nk=1\n");
  int out = -1;
  pid_t holder = spawnProgram({helperPath(), "hold", m_path}, &out);
  ASSERT_GT(holder, 0);
  char line[8] = {};
  ASSERT_EQ(read(out, line, 7), 7);
  EXPECT_STREQ(line, "locked\n");
  close(out);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  IniFile f(m_wpath.c_str(), m_sem.c_str(), 1);
  EXPECT_EQ(f.AddKey(u"S", u"after", u"1", true), S_OK);
  EXPECT_EQ(value(f, u"S", u"after"), u"1");
}
