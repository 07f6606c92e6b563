#include <gtest/gtest.h>

#include "qxtest_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <qx/util/IniFile.h>

#include "qxtest_text.h"

using qx::String;
using qx::util::IniFile;
using qx::util::IniFileException;
using qx::util::IniFileKeyIterator;
using qx::util::IniFileSetIterator;

namespace {

std::u16string str(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }
using qxtest::wide;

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
    std::u16string buf(8192, u'\0');
    QXRESULT rc = f.GetValue(set, key, buf.data(), buf.size());
    if (rc != S_OK) {
      char t[16];
      snprintf(t, sizeof t, "%08X", static_cast<unsigned>(rc));
      return wide(t);
    }
    return buf.c_str();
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
  return (qxtest::hasEnv("QX_TEST_BIN_DIR") ? qxtest::env("QX_TEST_BIN_DIR") : std::string(".")) + "/qxtest_ini_helper";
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

// Broken bytes decode to substitutes, three bytes each when written back;
// however long the line grows, it is read back whole.
TEST_F(UtilIniFile, BrokenUtf8IsReadBackWholeAfterARewrite) {
  const std::string broken(200, '\xFF');
  const std::u16string substitutes(200, u'\uFFFD');
  put("\xEF\xBB\xBF[A]\nbig=" + broken + "\nsmall=\xFF\n[" + broken + "]\nk=1\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(value(f, u"A", u"big"), substitutes);
  EXPECT_EQ(value(f, u"A", u"small"), u"\uFFFD");
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A", substitutes}));
  ASSERT_EQ(f.AddKey(u"B", u"x", u"1", false), S_OK);
  IniFile again(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(again), (std::vector<std::u16string>{u"A", u"B", substitutes}));
  EXPECT_EQ(value(again, u"A", u"big"), substitutes);
  EXPECT_EQ(value(again, u"A", u"small"), u"\uFFFD");
  EXPECT_EQ(value(again, substitutes.c_str(), u"k"), u"1");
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
      // A line without "=" is passed over; what follows it is read.
      {"[A]\nx=1\nx\ny=2\n", u"A", u"x", u"1"},
      {"[A]\nx=1\nx\ny=2\n", u"A", u"y", u"2"},
      // So is a header without "]" or a name, with the keys under it: they
      // belong to no set that could be named, least of all the one before.
      {"[A]\nx=1\n[B\n[C]\nz=1\n", u"C", u"z", u"1"},
      {"[A]\nx=1\n[B\ny=2\n", u"A", u"y", u"80070002"},
      {"[A]\nx=1\n[]\ny=2\n[C]\nz=1\n", u"A", u"y", u"80070002"},
      {"[A]\nx=1\n[]\ny=2\n[C]\nz=1\n", u"C", u"z", u"1"},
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
  // A long line is read whole: its tail is no header of its own.
  std::string longLine = "k=" + std::string(505, 'x') + "[Evil]";
  put("[A]\n" + longLine + "\nafter=1\n[B]\nm=2\n");
  IniFile f(m_wpath.c_str(), nullptr, 1);
  EXPECT_EQ(sets(f), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(value(f, u"A", u"k"), wide(longLine.substr(2)));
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
  EXPECT_EQ(f.AddKey(u"S", u"k", u"v", true), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(value(f, u"S", u"k"), u"80070002");
  // Nothing of the temporary is left behind in a directory that exists.
  put("[S]\nk=1\n");
  IniFile g(m_wpath.c_str(), nullptr, 1);
  ASSERT_EQ(g.AddKey(u"S", u"k", u"2", true), S_OK);
  ASSERT_EQ(std::system(("test $(ls '" + m_dir + "' | wc -l) -eq 1").c_str()), 0);
}

// A folder is no INI file: it is not taken for an empty one.
TEST_F(UtilIniFile, FolderIsNoFile) {
  const std::u16string folder = wide(m_dir);
  try {
    IniFile f(folder.c_str(), nullptr, 1);
    ADD_FAILURE() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.GetType(), IniFileException::FILE_NOT_FOUND);
  }
  IniFile f(folder.c_str(), nullptr, 0);
  EXPECT_EQ(f.AddKey(u"S", u"k", u"v", true), QX_E_ACCESSDENIED);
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

namespace {

using Model = std::map<std::u16string, std::map<std::u16string, std::u16string>>;

// Every set with every key and value, as the iterators and GetValue give them.
Model modelOf(const std::string& path) {
  const std::u16string w = wide(path);
  IniFile f(w.c_str(), nullptr, 1);
  Model m;
  IniFileSetIterator sets(f, nullptr);
  while (sets.hasNext()) {
    const std::u16string set = str(sets.next());
    auto& keys = m[set];
    IniFileKeyIterator it(f, set.c_str());
    while (it.hasNext()) {
      const std::u16string key = str(it.next());
      std::u16string buf(8192, u'\0');
      EXPECT_EQ(f.GetValue(set.c_str(), key.c_str(), buf.data(), buf.size()), S_OK);
      keys[key] = buf.c_str();
    }
  }
  return m;
}

}  // namespace

// Lines the reader does not use are passed over, not an end of reading, and
// a rewrite keeps them: no set or key after them is lost, and they stay.
TEST_F(UtilIniFile, RewritesKeepEverySetAndTheLinesNotRead) {
  struct Case {
    std::string content;
    std::vector<std::string> keptLines;
  };
  const std::vector<Case> cases = {
      {"[a]\nx=1\njunk\n[b]\ny=2\n", {"junk"}},
      {"[a]\nx=1\n[broken\nq=3\n[b]\ny=2\n", {"[broken", "q=3"}},
      {"[a]\nx=1\n[]\ne=5\n[b]\ny=2\n", {"[]", "e=5"}},
      {"top=0\n; note\n[a]\nx=1\n# c\n  indented=1\n[b]\ny=2\n", {"top=0", "; note", "# c", "  indented=1"}},
      {"[a]\nx=1\n[A]\nw=2\nmid\n[b]\ny=2", {"mid"}},
      {"[a]\r\nx=1\r\njunk\r\n[b]\r\ny=2\r\n", {"junk"}},
      {std::string("[a]\nx=1\nj\0nk\n[b]\ny=2\n", 22), {std::string("j\0nk", 4)}},
  };
  for (const Case& c : cases) {
    put(c.content);
    const Model before = modelOf(m_path);
    ASSERT_TRUE(before.count(u"b")) << c.content;
    Model expected = before;
    expected[u"a"][u"z"] = u"1";
    {
      IniFile f(m_wpath.c_str(), nullptr, 1);
      ASSERT_EQ(f.AddKey(u"a", u"z", u"1", false), S_OK) << c.content;
    }
    EXPECT_EQ(modelOf(m_path), expected) << c.content;
    const std::string written = get();
    for (const std::string& line : c.keptLines)
      EXPECT_NE(("\n" + written).find("\n" + line + "\n"), std::string::npos) << c.content << " lost " << line;
    // Read and written again, the file does not change.
    {
      IniFile f(m_wpath.c_str(), nullptr, 1);
      ASSERT_EQ(f.AddKey(u"a", u"z", u"1", true), S_OK);
    }
    EXPECT_EQ(get(), written) << c.content;
    {
      IniFile f(m_wpath.c_str(), nullptr, 1);
      ASSERT_EQ(f.DeleteKey(u"a", u"z"), S_OK);
    }
    EXPECT_EQ(modelOf(m_path), before) << c.content;
  }
}

// Lines longer than a C reader's buffer are read whole, written back whole
// and read again.
TEST_F(UtilIniFile, LongLinesSurviveARewrite) {
  const std::string longValue(2000, 'v'), longKey(700, 'k'), longSet(600, 'S');
  put("[A]\nbig=" + longValue + "\n" + longKey + "=2\nsmall=1\n[" + longSet + "]\nk=3\n[B]\nk=4\n");
  const Model before = modelOf(m_path);
  EXPECT_EQ(before.at(u"A").at(u"big"), wide(longValue));
  EXPECT_EQ(before.at(u"A").at(wide(longKey)), u"2");
  EXPECT_EQ(before.at(wide(longSet)).at(u"k"), u"3");
  EXPECT_EQ(before.at(u"B").at(u"k"), u"4");
  Model expected = before;
  expected[u"B"][u"n"] = u"5";
  {
    IniFile f(m_wpath.c_str(), nullptr, 1);
    ASSERT_EQ(f.AddKey(u"B", u"n", u"5", false), S_OK);
  }
  EXPECT_EQ(modelOf(m_path), expected);
  const std::u16string copy = wide(m_dir + "/copy.ini");
  {
    IniFile f(m_wpath.c_str(), nullptr, 1);
    ASSERT_EQ(f.WriteToFile(copy.c_str()), S_OK);
  }
  EXPECT_EQ(modelOf(m_dir + "/copy.ini"), expected);
}

// The lock file gives no one more than the INI file does, and others
// nothing, whatever the umask.
TEST_F(UtilIniFile, LockFileModeFollowsTheFileUnderAnyUmask) {
  struct Case {
    int iniMode;  // -1: no INI file yet
    int oldLockMode;  // -1: no lock file yet
    mode_t lockMode;
  };
  const std::vector<Case> cases = {
      {-1, -1, 0600}, {0600, -1, 0600}, {0644, -1, 0640}, {0666, -1, 0660},
      {0604, -1, 0600}, {0660, -1, 0660}, {0600, 0666, 0600}, {0640, 0644, 0640},
  };
  const mode_t oldMask = umask(0);
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = m_dir + "/m" + std::to_string(n++) + ".ini";
    if (c.iniMode >= 0) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, c.iniMode);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    if (c.oldLockMode >= 0) {
      int fd = open((path + ".lck").c_str(), O_WRONLY | O_CREAT | O_EXCL, c.oldLockMode);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    const std::u16string w = wide(path);
    IniFile f(w.c_str(), m_sem.c_str(), 0);
    EXPECT_EQ(f.AddKey(u"S", u"k", u"v", false), S_OK);
    struct stat st;
    ASSERT_EQ(stat((path + ".lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.lockMode) << c.iniMode << " " << c.oldLockMode;
  }
  umask(oldMask);
}

// Whoever can read the lock file can hold a read lock on it for ever: the
// writer gives up after its wait limit with the time-out error.
TEST_F(UtilIniFile, ForeignReadLockDoesNotBlockForEver) {
  put("[S]\nk=1\n");
  IniFile f(m_wpath.c_str(), m_sem.c_str(), 1);
  const uint32_t oldLimit = qx::util::inifile_detail::setLockWaitLimit(200);
  int out = -1;
  pid_t holder = spawnProgram({helperPath(), "readhold", m_path}, &out);
  ASSERT_GT(holder, 0);
  char line[8] = {};
  EXPECT_EQ(read(out, line, 7), 7);
  close(out);
  EXPECT_STREQ(line, "locked\n");
  try {
    f.AddKey(u"S", u"k", u"2", true);
    ADD_FAILURE() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_TIMEOUT);
  }
  EXPECT_EQ(get(), "[S]\nk=1\n");
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(f.AddKey(u"S", u"k", u"2", true), S_OK);
  EXPECT_EQ(value(f, u"S", u"k"), u"2");
  qx::util::inifile_detail::setLockWaitLimit(oldLimit);
}

// A few megabytes of short lines: the loaded object, and the peak while it
// loads and writes, stay within a few times the file's size.
TEST_F(UtilIniFile, ModelStaysWithinAFewTimesTheFileSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator does not show the heap's size";
#else
  std::string content;
  char line[64];
  for (int s = 0; s < 1000; ++s) {
    content += "[set" + std::to_string(s) + "]\n";
    for (int k = 0; k < 180; ++k) {
      snprintf(line, sizeof line, "key%06d=value%06d\n", k, s * 180 + k);
      content += line;
    }
  }
  put(content);
  content.clear();
  const double size = static_cast<double>(get().size());
  int out = -1;
  pid_t child = spawnProgram({helperPath(), "memory", m_path}, &out);
  ASSERT_GT(child, 0);
  std::string report;
  char buf[128];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(out);
  ASSERT_EQ(exitCodeOf(child), 0);
  long long peak = 0, held = 0;
  ASSERT_EQ(sscanf(report.c_str(), "%lld %lld", &peak, &held), 2) << report;
  EXPECT_LE(static_cast<double>(held), 3.5 * size) << "held " << held << " for " << size;
  EXPECT_LE(static_cast<double>(peak), 5.0 * size) << "peak " << peak << " for " << size;
#endif
}
