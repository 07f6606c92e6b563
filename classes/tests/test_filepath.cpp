// File paths and the path normaliser: the normaliser's transitions, roots
// and queries of FilePath, the current and temporary directories on Linux,
// and agreement with Python's ntpath and posixpath where their rules and
// ours coincide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/util/FilePath.h>

#include "path_text.h"

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::String;
using qx::util::FilePath;
using qx::util::PathNormalizer;

namespace {

// Gives the exception's text when FilePath refuses the path and "" when it accepts it, so a
// comparison with a message also fails for an accepted path. Any other exception type passes
// through and fails the calling test.
std::string invalidPathText(const std::string& path) {
  try {
    FilePath p(w(path));
    return "";
  } catch (const qx::InvalidPathException& e) {
    EXPECT_EQ(e.getResult(), QX_E_FAIL);
    return a(e.getDescription());
  }
}

std::string cwd() {
  // On Linux PATH_MAX counts the terminating NUL. getcwd fails for a longer name and the result is
  // then "", which no real directory can give.
  std::vector<char> buf(PATH_MAX);
  if (!getcwd(buf.data(), buf.size())) return "";
  return buf.data();
}

// Restores the working directory and TMPDIR that a test changes.
class FilePathEnv : public testing::Test {
 protected:
  void SetUp() override {
    // A descriptor, not a name, leads back: fchdir works from a directory whose name has become
    // too long for getcwd or that has been removed, and tests below leave the process in both.
    m_savedDir = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(m_savedDir, 0);
    // Kept apart from the value, because TearDown must tell a variable that was unset from one
    // that was set to the empty string.
    m_hadTmp = qxtest::hasEnv("TMPDIR");
    m_savedTmp = qxtest::env("TMPDIR");
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/qxfilepath_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_dir = templ;
  }
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, so the descriptor may still be
    // -1 here.
    if (m_savedDir >= 0) {
      // Going back comes before the removal below, so that the process no longer stands inside the
      // tree being deleted.
      EXPECT_EQ(fchdir(m_savedDir), 0);
      close(m_savedDir);
    }
    if (m_hadTmp)
      setenv("TMPDIR", m_savedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // The tree can be deeper than PATH_MAX, in which case its innermost directories have no full
    // name that a system call would take. Quoting with ' is enough because the template holds no
    // quote.
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }

  int m_savedDir = -1;
  bool m_hadTmp = false;
  std::string m_savedTmp;
  std::string m_dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// The normaliser

// One case per cell of the transition table (row: the state before the
// character; column: '.', separator, other, end), with what the whole text
// gives. Written with '/'; run with both separators in and out.
TEST(PathNormalizer, EveryTransitionOfTheTable) {
  // cell only labels a failure through SCOPED_TRACE. in and out decide the result, so a new row
  // needs no more than a telling label.
  struct Case {
    const char* cell;
    const char* in;
    const char* out;
  };
  // A final "." vanishes behind a name and leaves the separator: "a/." gives "a/". With no name in
  // front it depends on what came before: alone it stays ".", but after "./", or after a ".." that
  // emptied the output, the result is "./". A final ".." takes its name along, so "a/b/.." gives
  // "a/" and "a/.." gives "".
  const Case cases[] = {
      {"START .", "./a", "a"},
      {"START sep", "/a", "/a"},
      {"START other", "a", "a"},
      {"START end", "", ""},
      {"NAME .", "a.b", "a.b"},
      {"NAME sep", "a/b", "a/b"},
      {"NAME other", "ab", "ab"},
      {"NAME end", "ab", "ab"},
      {"SEPARATOR .", "a/.b", "a/.b"},
      {"SEPARATOR sep", "a//b", "a/b"},
      {"SEPARATOR other", "a/b", "a/b"},
      {"SEPARATOR end", "a/", "a/"},
      {"SEPARATOR_DOT .", "a/..b", "a/..b"},
      {"SEPARATOR_DOT sep", "a/./b", "a/b"},
      {"SEPARATOR_DOT other", "a/.b", "a/.b"},
      {"SEPARATOR_DOT end", "a/.", "a/"},
      {"SEPARATOR_DOT_DOT .", "a/...", "a/..."},
      {"SEPARATOR_DOT_DOT sep", "x/a/../b", "x/b"},
      {"SEPARATOR_DOT_DOT sep, emptied", "a/../b", "b"},
      {"SEPARATOR_DOT_DOT other", "a/..b", "a/..b"},
      {"SEPARATOR_DOT_DOT end", "a/b/..", "a/"},
      {"SEPARATOR_DOT_DOT end, emptied", "a/..", ""},
      {"DOT .", "..", ".."},
      {"DOT sep", "./b", "b"},
      {"DOT other", ".b", ".b"},
      {"DOT end, the whole text", ".", "."},
      {"DOT end, after ./", "./.", "./"},
      {"DOT end, after emptied", "a/../.", "./"},
      {"DOT end, after ../", "../.", "../"},
      {"DOT_SEPARATOR .", "./.b", ".b"},
      {"DOT_SEPARATOR sep", ".//b", "b"},
      {"DOT_SEPARATOR other", "./b", "b"},
      {"DOT_SEPARATOR end", "./", "./"},
      {"DOT_SEPARATOR end, after ../", ".././/", "../"},
      {"DOT_DOT .", "...", "..."},
      {"DOT_DOT sep", "../b", "../b"},
      {"DOT_DOT other", "..b", "..b"},
      {"DOT_DOT end", "..", ".."},
      {"DOT_DOT_SEPARATOR .", "../.b", "../.b"},
      {"DOT_DOT_SEPARATOR sep", "..//b", "../b"},
      {"DOT_DOT_SEPARATOR other", "../b", "../b"},
      {"DOT_DOT_SEPARATOR end", "../", "../"},
      // Further cases of the rules.
      {"leading .. kept", "../a", "../a"},
      {"leading .. after an emptied output", "a/../../b", "../b"},
      {"two leading ..", "../../a", "../../a"},
      {"dots in names", "a.b/..c/...", "a.b/..c/..."},
      {"mixed", "a/./b//c", "a/b/c"},
      {"trailing separators", "a///", "a/"},
  };
  PathNormalizer forward(PathNormalizer::SLASH_FORWARD);
  PathNormalizer backward(PathNormalizer::SLASH_BACKWARD);
  // Made without a slash type; the last check in the loop expects backslashes from it, the same as
  // from the backward one.
  PathNormalizer system;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    // The four checks pair input and output separators: slash to slash, backslash to slash, slash
    // to backslash, and backslash to backslash through the default object.
    EXPECT_EQ(a(forward.normalize(w(c.in))), c.out) << c.in;
    EXPECT_EQ(a(forward.normalize(w(bs(c.in)))), c.out) << bs(c.in);
    EXPECT_EQ(a(backward.normalize(w(c.in))), bs(c.out)) << c.in;
    EXPECT_EQ(a(system.normalize(w(bs(c.in)))), bs(c.out)) << bs(c.in);
  }
}

// A leading ".." is no name that a later ".." takes back; a text rooted in
// a separator stays rooted; separators after ".." emptied a relative text
// do not root it.
TEST(PathNormalizer, DotDotNeverCrossesALeadingDotDotOrTheRoot) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "../a/../../b" the first ".." has nothing to take back and stays, the second removes "a",
  // and the third meets just the leading ".." and is added to it, giving "../../b". Under a root
  // the surplus is dropped instead: "/a/b/../../../c" uses two ".." on the names and loses the
  // third, giving "/c".
  const Case cases[] = {
      {"../a/../../b", "../../b"},
      {"../a/../..", "../.."},
      {"../a/../../", "../../"},
      {"../../a/../../../b", "../../../../b"},
      {"../a/..", "../"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/a/..", "/"},
      {"/a/b/../../../c", "/c"},
      {"a/..//b", "b"},
      {"a/..//", ""},
      {"a/b/..//c", "a/c"},
  };
  PathNormalizer forward(PathNormalizer::SLASH_FORWARD);
  for (const Case& c : cases) {
    EXPECT_EQ(a(forward.normalize(w(c.in))), c.out) << c.in;
    // Normalising again changes nothing.
    EXPECT_EQ(a(forward.normalize(w(c.out))), c.out) << c.out;
  }
}

TEST(PathNormalizer, TextEndsAtItsFirstNul) {
  PathNormalizer forward(PathNormalizer::SLASH_FORWARD);
  // The length 9 puts the NUL and the text behind it into the string. Were the NUL taken for an
  // ordinary character, "/.." would remove "b" along with it and the result would be "a/c".
  EXPECT_EQ(a(forward.normalize(String(u"a/b\0/../c", 9))), "a/b");
  // Up to the NUL the text is ".", the whole text.
  EXPECT_EQ(a(forward.normalize(String(u".\0/x", 4))), ".");
  EXPECT_EQ(a(forward.normalize(String(u"\0abc", 4))), "");
}

TEST(PathNormalizer, InvalidSlashTypeIsRefusedAndChangesNothing) {
  // Handlers are tried in order, so the narrower exception type stands first. Behind a handler for
  // qx::Exception it would be caught there and the test could not tell the two apart.
  try {
    PathNormalizer bad(static_cast<PathNormalizer::SLASH_TYPE>(3));
    FAIL();
  } catch (const qx::InvalidPathException&) {
    FAIL() << "a plain qx::Exception is expected";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(a(e.getDescription()), "Invalid slash type specified.");
    EXPECT_EQ(e.getResult(), QX_E_FAIL);
  }
  PathNormalizer n(PathNormalizer::SLASH_FORWARD);
  EXPECT_THROW(n.setSlashType(static_cast<PathNormalizer::SLASH_TYPE>(-1)), qx::Exception);
  // The refused setSlashType must leave the earlier type in force, which the '/' in this output
  // shows.
  EXPECT_EQ(a(n.normalize(w("a\\b"))), "a/b");
  n.setSlashType(PathNormalizer::SLASH_BACKWARD);
  EXPECT_EQ(a(n.normalize(w("a/b"))), "a\\b");
  // Each call starts afresh.
  EXPECT_EQ(a(n.normalize(w("x/.."))), "");
  // Follows "x/.." on the same object on purpose: a state left over from the emptied output would
  // give ".\" here, as "a/../." does within one text.
  EXPECT_EQ(a(n.normalize(w("."))), ".");
}

// ---------------------------------------------------------------------------
// FilePath construction

TEST(FilePath, NormalFormAndRoot) {
  // root is the number of leading characters that make up the root: 2 for "C:", 3 for "C:\", 1 for
  // a single separator, 0 for a relative path. For "\\srv\share" it is 2 + 3 + 1 + 5 = 11, and a
  // separator after the share makes it 12.
  struct Case {
    const char* in;
    const char* out;  // '/' stands for the backslash
    int32_t root;
  };
  // How far ".." may climb depends on the root. "C:\.." stops at "C:\", and "\\srv\share\..\.."
  // stops at the share, but "C:" without a separator is a relative start, so "C:a\..\..\b" keeps
  // one ".." and becomes "C:..\b". A colon in first place makes no drive, and two separators alone
  // shrink to a single root.
  const Case cases[] = {
      {"a/./b//c", "a/b/c", 0},
      {"./a", "a", 0},
      {"../a", "../a", 0},
      {"a\\..\\..\\b", "../b", 0},
      {"..\\..\\a", "../../a", 0},
      {"C:\\dir\\..\\file", "C:/file", 3},
      {"C:\\..", "C:/", 3},
      {"C:\\a\\b\\..", "C:/a/", 3},
      {"C:\\\\a", "C:/a", 3},
      {"C:a\\b", "C:a/b", 2},
      {"C:", "C:", 2},
      {"C:a\\..\\..\\b", "C:../b", 2},
      {"C:\\a:b", "C:/a:b", 3},  // the first colon decides
      {"\\x", "/x", 1},
      {":x", ":x", 0},
      {":x:y", ":x:y", 0},
      {":x\\..\\:y", ":y", 0},
      {"\\\\", "/", 1},
      {"/a/b", "/a/b", 1},
      {"/", "/", 1},
      {"\\..\\a", "/a", 1},
      {"..\\a\\..\\..\\b", "../../b", 0},
      {"a\\..\\\\b", "b", 0},
      {"\\\\srv\\share", "//srv/share", 11},
      {"\\\\srv\\share\\", "//srv/share/", 12},
      {"\\\\srv\\share\\dir\\..\\file", "//srv/share/file", 12},
      {"\\\\srv\\share\\..\\..", "//srv/share/", 12},
      {"//srv/share/x/./y", "//srv/share/x/y", 12},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    FilePath p(w(c.in));
    EXPECT_EQ(a(p.toString()), bs(c.out)) << c.in;
    EXPECT_EQ(p.getRootLength(), c.root) << c.in;
    // The form is stable: made again from its text it is the same.
    FilePath again(p.toString());
    EXPECT_EQ(a(again.toString()), bs(c.out)) << c.in;
    EXPECT_EQ(again.getRootLength(), c.root) << c.in;
  }
}

TEST(FilePath, MalformedRootsThrow) {
  struct Case {
    const char* in;
    const char* message;
  };
  // A drive is one character followed by the text's first colon. In "ab:c" that colon is at index
  // 2 and in "./C:" at index 3, so both are refused before normalising could shorten them. Behind
  // a UNC root a colon is refused too, while "C:\a:b" is accepted because its first colon already
  // made the drive.
  const Case cases[] = {
      {"ab:c", "invalid drive"},
      {"./C:", "invalid drive"},
      {"\\\\srv\\share\\a:b", "invalid drive"},
      {"\\\\srv", "no share name"},
      {"\\\\srv\\", "no share name"},
      {"\\\\srv\\\\x", "no share name"},
      {"//srv//x", "no share name"},
      {"\\\\\\x", "no server name"},
      {"\\\\\\", "no server name"},
      // Normalised, the text would begin with a drive that it did not have.
      {":\\..\\a:b", "invalid drive"},
      {":x/../ab:c", "invalid drive"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalidPathText(c.in), c.message) << c.in;
}

TEST(FilePath, TextEndsAtItsFirstNul) {
  // Seven units are passed: four of path, the NUL, and ":x". The length 4 checked below shows that
  // the tail is cut off and not just hidden from a reader that stops at the NUL.
  FilePath p(String(u"C:\\a\0:x", 7));
  EXPECT_EQ(a(p.toString()), "C:\\a");
  EXPECT_EQ(p.toString().getLength(), 4);
  // If the units after the NUL were read, their colon would be refused as an invalid drive. An
  // empty path without an exception shows that the checks stop there too.
  EXPECT_EQ(a(FilePath(String(u"\0ab:c", 5)).toString()), "");
}

TEST(FilePath, CopyAndAssignmentKeepTextAndRoot) {
  FilePath a1(w("C:\\x\\y"));
  // Starts as a relative path with root length 0, so the assignment below has to replace the root
  // along with the text.
  FilePath b1(w("rel"));
  FilePath copy(a1);
  EXPECT_EQ(a(copy.toString()), "C:\\x\\y");
  EXPECT_EQ(copy.getRootLength(), 3);
  b1 = a1;
  EXPECT_EQ(a(b1.toString()), "C:\\x\\y");
  EXPECT_EQ(b1.getRootLength(), 3);
  EXPECT_EQ(a(b1.getDrive()), "C:");
  // Nobody has taken a reference to this stack object, so its count must be zero after the copy.
  EXPECT_EQ(copy.GetRefCount(), 0u);
}

TEST(FilePath, NativeFormHasForwardSlashes) {
  // Only the native form turns the separators round. toString keeps backslashes whatever the input
  // used, as the next check shows.
  EXPECT_EQ(a(FilePath(w("/tmp/a\\b")).toNativeString()), "/tmp/a/b");
  EXPECT_EQ(a(FilePath(w("\\tmp\\a\\b")).toString()), "\\tmp\\a\\b");
  EXPECT_EQ(a(FilePath(w("x")).toNativeString()), "x");
}

TEST(FilePath, RegisteredWithoutCreator) {
  // The lookup goes by the registered name, which differs from the C++ class name.
  const qx::Class* cls = qx::Class::forName(u"CQXFilePath");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->getType(), &typeid(FilePath));
  // The class can be found and asked about, but it was registered without a creator, so making an
  // instance through it must throw.
  EXPECT_THROW(cls->createInstance(), qx::IllegalAccessException);
  FilePath p(w("a"));
  // Compared by address: the object reports the very Class that forName found.
  EXPECT_EQ(p.getClass(), cls);
  EXPECT_TRUE(cls->isInstance(p));
}

// ---------------------------------------------------------------------------
// FilePath queries

TEST(FilePath, Queries) {
  // The directory ends in a separator only where that separator belongs to the root: "C:\a" gives
  // "C:\", while "C:\dir\file.tar.gz" gives "C:\dir". The extension starts at the last dot and
  // includes it, so "b." has the extension "." and ".profile" is all extension with an empty base
  // name. The parent equals the directory, except that a path made of nothing but its root has an
  // empty parent.
  struct Case {
    const char* in;
    const char* directory;
    const char* name;
    const char* base;
    const char* extension;
    const char* drive;
    const char* parent;
    bool unc;
    bool absolute;
  };
  // '/' stands for the backslash in every column.
  const Case cases[] = {
      {"C:/dir/file.tar.gz", "C:/dir", "file.tar.gz", "file.tar", ".gz", "C:", "C:/dir", false, true},
      {"C:/dir/.profile", "C:/dir", ".profile", "", ".profile", "C:", "C:/dir", false, true},
      {"file", "", "file", "file", "", "", "", false, false},
      {"C:/", "C:/", "", "", "", "C:", "", false, true},
      {"C:/a", "C:/", "a", "a", "", "C:", "C:/", false, true},
      {"C:file.txt", "C:", "file.txt", "file", ".txt", "C:", "C:", false, true},
      {"C:", "C:", "", "", "", "C:", "", false, true},
      {"/x", "/", "x", "x", "", "", "/", false, true},
      {"/", "/", "", "", "", "", "", false, true},
      {"a.b/c", "a.b", "c", "c", "", "", "a.b", false, false},
      {"a/b.", "a", "b.", "b", ".", "", "a", false, false},
      {"a/", "a", "", "", "", "", "a", false, false},
      {"//srv/share", "//srv/share", "", "", "", "//srv/share", "", true, true},
      {"//srv/share/", "//srv/share/", "", "", "", "//srv/share", "", true, true},
      {"//srv.x/share/x.txt", "//srv.x/share/", "x.txt", "x", ".txt", "//srv.x/share", "//srv.x/share/", true, true},
      {"//srv/share/d/x", "//srv/share/d", "x", "x", "", "//srv/share", "//srv/share/d", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    FilePath p(w(bs(c.in)));
    EXPECT_EQ(a(p.getDirectory()), bs(c.directory));
    // Name, base name and extension hold no separator, so these three columns are compared without
    // converting '/'.
    EXPECT_EQ(a(p.getName()), c.name);
    EXPECT_EQ(a(p.getBaseName()), c.base);
    EXPECT_EQ(a(p.getExtension()), c.extension);
    EXPECT_EQ(a(p.getDrive()), bs(c.drive));
    EXPECT_EQ(a(p.getParentPath()), bs(c.parent));
    EXPECT_EQ(p.isUNCPath(), c.unc);
    // Having any root counts as absolute here, even the drive-relative "C:file.txt". That agrees
    // with getAbsolutePath, which is expected to leave "C:x" as it is.
    EXPECT_EQ(p.isAbsolutePath(), c.absolute);
  }
}

TEST(FilePath, ChildPathJoinsTheName) {
  struct Case {
    const char* path;
    const char* name;
    const char* out;
  };
  // A separator goes between path and name unless the path is empty, already ends in one, or is a
  // bare drive: "C:" and "f" give "C:f". The joined text is normalised as a whole, so "a" with
  // "..\b" gives "b".
  const Case cases[] = {
      {"C:/dir", "f", "C:/dir/f"},
      {"C:/", "f", "C:/f"},
      {"C:", "f", "C:f"},
      {"", "f", "f"},
      {"a", "../b", "b"},
      {"a/", "b/./c", "a/b/c"},
      {"//srv/share", "x", "//srv/share/x"},
      {"/", "x", "/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(a(FilePath(w(bs(c.path))).getChildPath(w(c.name))), bs(c.out)) << c.path << " + " << c.name;
  // On its own "b:c" would be a path on drive "b:". Joined behind "a" the colon is at index 3,
  // where it can no longer end a drive.
  EXPECT_THROW(FilePath(w("a")).getChildPath(w("b:c")), qx::InvalidPathException);
}

// ---------------------------------------------------------------------------
// Directories of the process

TEST_F(FilePathEnv, CurrentDirIsTheLinuxDirectoryWithBackslashes) {
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  // Asked from the system instead of using m_dir, since getcwd reports the name with symbolic
  // links resolved and the two may differ.
  const std::string here = cwd();
  // The current directory comes back with a closing separator. At the root, checked below, the one
  // separator is both root and closing one and is not doubled.
  EXPECT_EQ(a(FilePath::getCurrentDir()), bs(here) + "\\");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(a(FilePath::getCurrentDir()), "\\");
}

TEST_F(FilePathEnv, AbsoluteAndCanonicalPathsResolveAgainstTheCurrentDir) {
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  const std::string here = bs(cwd());
  // Cuts off the last component, which is what a leading ".." should do to the current directory.
  const std::string parent = here.substr(0, here.rfind('\\'));
  EXPECT_EQ(a(FilePath(w("a/b")).getAbsolutePath()), here + "\\a\\b");
  EXPECT_EQ(a(FilePath(w("../x")).getAbsolutePath()), parent + "\\x");
  // Paths with a root are not joined to the current directory. Here that holds for a drive without
  // a separator, and in the next check for a leading separator.
  EXPECT_EQ(a(FilePath(w("C:x")).getAbsolutePath()), "C:x");
  EXPECT_EQ(a(FilePath(w("/q/r")).getAbsolutePath()), "\\q\\r");
  EXPECT_EQ(a(FilePath(w("a/b")).getCanonicalPath()), here + "\\a\\b");
  EXPECT_EQ(a(FilePath(w("../x")).getCanonicalPath()), parent + "\\x");
  EXPECT_EQ(a(FilePath(w("/q/r/")).getCanonicalPath()), "\\q\\r\\");
  EXPECT_EQ(a(FilePath(w("//srv/share/x")).getCanonicalPath()), "\\\\srv\\share\\x");
  try {
    // An empty path is an error for getCanonicalPath and not another name for the current
    // directory. The test asks for a failing result code without fixing which one.
    FilePath(w("")).getCanonicalPath();
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_TRUE(QX_FAILED(e.getResult()));
  }
}

// A full path that Linux would refuse is refused, whatever its length in
// UTF-16 units.
TEST_F(FilePathEnv, CanonicalPathLongerThanPathMaxThrows) {
  // With PATH_MAX at 4096 the loop stops after 455 rounds, at 1 + 455 * 9 = 4096 bytes. That is
  // one too many as soon as the terminating NUL is counted, so this sits right at the limit.
  std::string longName = "/";
  while (longName.size() < PATH_MAX) longName += "abcdefgh/";
  try {
    FilePath(w(longName)).getCanonicalPath();
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_BUFFER_TOO_SMALL);
  }
  // 1400 units, 4200 bytes in UTF-8.
  std::u16string euros = u"/";
  // The euro sign is one UTF-16 unit but three bytes in UTF-8. A check that counted units would
  // see 1401 and let the path through.
  euros.append(1400, u'\u20AC');
  try {
    FilePath(String(euros.c_str())).getCanonicalPath();
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_BUFFER_TOO_SMALL);
  }
  std::u16string fits = u"/";
  // 1 + 1300 * 3 = 3901 bytes stay below the limit, and the result has 1301 units. Nothing of that
  // name exists, so the call has to succeed without the file being there.
  fits.append(1300, u'\u20AC');
  EXPECT_EQ(FilePath(String(fits.c_str())).getCanonicalPath().getLength(), 1301);
}

TEST_F(FilePathEnv, CurrentDirLongerThanPathMaxThrows) {
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  // 200 bytes keep each component under Linux's limit of 255 for one name, so the whole length is
  // what goes over.
  const std::string part(200, 'd');
  size_t depth = cwd().size();
  // Each level is made and entered by its relative name, because the full name soon becomes too
  // long to pass. For the same reason depth is added up by hand: cwd() gives "" once the limit is
  // crossed.
  while (depth < PATH_MAX + 200) {
    ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    depth += part.size() + 1;
  }
  try {
    FilePath::getCurrentDir();
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_BUFFER_TOO_SMALL);
  }
  // A relative path needs the current directory to become absolute, so the failure must reach the
  // caller from here too.
  EXPECT_THROW(FilePath(w("x")).getAbsolutePath(), qx::ResultException);
}

TEST_F(FilePathEnv, CurrentDirThatIsGoneThrows) {
  const std::string gone = m_dir + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  // Linux lets an empty directory be removed while a process stands in it. From then on getcwd
  // fails, and getCurrentDir has to pass that on.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_THROW(FilePath::getCurrentDir(), qx::ResultException);
}

TEST_F(FilePathEnv, TempDirFollowsTmpdir) {
  struct Case {
    const char* tmpdir;  // null: unset
    const char* out;
  };
  // An unset and an empty TMPDIR both fall back to /tmp. Otherwise the value is normalised and
  // ends in exactly one separator, however many it had, and a relative value stays relative.
  const Case cases[] = {
      {nullptr, "\\tmp\\"},
      {"", "\\tmp\\"},
      {"/var/x", "\\var\\x\\"},
      {"/var/x//", "\\var\\x\\"},
      {"/", "\\"},
      {"rel/dir", "rel\\dir\\"},
  };
  for (const Case& c : cases) {
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(a(FilePath::getTempDir()), c.out) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  setenv("TMPDIR", "/t/\xC3\xA9", 1);
  // The two bytes C3 A9 must arrive as the single unit U+00E9, which shows that the variable is
  // read as UTF-8 and not byte by byte.
  EXPECT_EQ(std::u16string(FilePath::getTempDir().getData()), u"\\t\\\u00E9\\");
  setenv("TMPDIR", ("/" + std::string(PATH_MAX, 'x')).c_str(), 1);
  try {
    FilePath::getTempDir();
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_BUFFER_TOO_SMALL);
  }
}

// ---------------------------------------------------------------------------
// Python's ntpath and posixpath

namespace {

// In "nt" mode the answer has six fields split by tabs: the normal form, then drive, directory,
// name, base and extension, all taken from that normal form and not from the input. In the other
// mode a line holds just the normal form. The readers index the fields by this order.
const char kPythonScript[] = R"PY(
import ntpath, posixpath, sys
kind = sys.argv[1]
for line in open(sys.argv[2], encoding='ascii'):
    p = line.rstrip('\n')
    if kind == 'nt':
        n = ntpath.normpath(p)
        base = ntpath.basename(n)
        root, ext = ntpath.splitext(base)
        print('\t'.join([n, ntpath.splitdrive(n)[0], ntpath.dirname(n), base, root, ext]))
    else:
        print(posixpath.normpath(p))
)PY";

// One line of Python's answer per input line.
std::vector<std::vector<std::string>> askPython(const char* kind, const std::vector<std::string>& paths) {
  qxtest::TempDir dir("qx_ntpath");
  // Failures are not reported here. They come back as no rows, and the callers' comparison of row
  // count and path count turns that into a test failure.
  if (!dir.valid()) return {};
  {
    // The inner block closes the file, and so flushes it, before Python opens it.
    std::ofstream out(dir.file("cases.txt"));
    for (const std::string& p : paths) out << p << '\n';
  }
  const qxtest::PythonRun run = qxtest::runPython(kPythonScript, {kind, dir.file("cases.txt")});
  const std::string output = run.ok() ? run.out : std::string();
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t at = 0;
    // Adds the piece behind the last tab even when it is empty. A file without extension ends its
    // line in a tab and still has to yield six fields.
    for (;;) {
      size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Every join of up to three components to each root, plus longer ones
// picked by a fixed generator; separators of both kinds.
std::vector<std::string> generatedPaths(const std::vector<std::string>& roots) {
  // The empty part produces doubled and trailing separators. "..." and "z." look like dot
  // components but are names.
  const std::vector<std::string> parts = {"a", "b", ".", "..", "x.y", "z.", "", "...", "c.d.e"};
  std::vector<std::string> out;
  std::vector<std::string> tails = {""};
  std::vector<std::string> level = {""};
  for (int depth = 1; depth <= 3; ++depth) {
    std::vector<std::string> next;
    for (const std::string& t : level)
      for (const std::string& p : parts)
        for (const char* sep : {"\\", "/"}) {
          // At depth 1 no separator is used, so the second pass would only list every part again.
          if (depth == 1 && std::string(sep) == "/") continue;
          next.push_back(depth == 1 ? p : t + sep + p);
        }
    // Depths 1 to 3 add 9, 162 and 2916 tails. With the empty one and the 3000 generated below
    // that makes 6088 for each root.
    tails.insert(tails.end(), next.begin(), next.end());
    level = next;
  }
  // A fixed start value gives the same sequence on each run, so a failing path comes up again.
  uint32_t state = 20240611;
  auto rnd = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, so they are shifted out
    // before the remainder is taken. The multiplication relies on unsigned 32-bit wrap-around.
    return (state >> 8) % n;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string t = parts[rnd(static_cast<uint32_t>(parts.size()))];
    // Four to eight parts follow the first one, so these paths have five to nine and do not
    // overlap the shorter ones above.
    const int n = 4 + static_cast<int>(rnd(5));
    for (int k = 0; k < n; ++k) t += std::string(rnd(2) ? "\\" : "/") + parts[rnd(static_cast<uint32_t>(parts.size()))];
    tails.push_back(t);
  }
  for (const std::string& r : roots)
    for (const std::string& t : tails) out.push_back(r + t);
  return out;
}

// Empty means that the path ended in a separator or in its drive. "..." passes as a name.
bool isPlainName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The last component, after the drive.
std::string lastPart(const std::string& p) {
  size_t at = p.find_last_of("\\/");
  if (at != std::string::npos) return p.substr(at + 1);
  // Without a separator a drive may still stand in front: "C:a" gives "a", and "C:" gives "",
  // which is then no plain name.
  return p.size() >= 2 && p[1] == ':' ? p.substr(2) : p;
}

}  // namespace

// Where the last component of the text is a name, our normal form is
// ntpath.normpath (which also drops trailing separators and turns an empty
// result into "."); the drive is splitdrive's everywhere; directory and
// name are dirname and basename of the normal form; base name and
// extension are splitext's for names that do not begin with a dot (Python
// takes leading dots into the name).
TEST(FilePath, AgreesWithNtpath) {
  // The last root has no closing separator, so a tail beginning with a part runs into the share
  // name: "a" makes it "sharea".
  const std::vector<std::string> paths =
      generatedPaths({"", "\\", "/", "C:\\", "C:", "d:/", "\\\\srv\\share\\", "//srv/share/", "\\\\srv\\share"});
  const auto rows = askPython("nt", paths);
  // Fatal, because rows and paths are matched by index from here on.
  ASSERT_EQ(rows.size(), paths.size()) << "python3 ntpath failed";
  size_t compared = 0, named = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& in = paths[i];
    const auto& py = rows[i];
    ASSERT_EQ(py.size(), 6u) << in;
    std::string ours, drive, dir, name, base, ext;
    try {
      FilePath p(w(in));
      ours = a(p.toString());
      drive = a(p.getDrive());
      dir = a(p.getDirectory());
      name = a(p.getName());
      base = a(p.getBaseName());
      ext = a(p.getExtension());
    } catch (const qx::InvalidPathException&) {
      // Only a UNC lead without a share gets here: the empty component
      // after a root made of one separator.
      EXPECT_EQ(in.substr(0, 1).find_first_of("\\/"), 0u) << in;
      continue;
    }
    ++compared;
    // Two separators alone are no UNC lead of ours; splitdrive takes them
    // for one.
    if (in.size() != 2 || in.find_first_not_of("\\/") != std::string::npos) {
      EXPECT_EQ(drive, py[1]) << in;
    }
    if (!isPlainName(lastPart(in))) continue;
    ++named;
    EXPECT_EQ(ours, py[0]) << in;
    EXPECT_EQ(dir, py[2]) << in;
    EXPECT_EQ(name, py[3]) << in;
    // Our extension starts at the last dot even if that is the first character, so ".profile" has
    // an empty base name, where Python sees a name without extension.
    if (name[0] == '.') continue;
    EXPECT_EQ(base, py[4]) << in;
    EXPECT_EQ(ext, py[5]) << in;
  }
  // Guards against a test that passes by skipping. Six of the nine parts are plain names, so well
  // over half of the paths should reach the full comparison.
  EXPECT_GT(named, paths.size() / 2);
  // Some paths that do not end in a name must have had their drive compared as well.
  EXPECT_GT(compared, named);
}

// The normaliser alone with '/' is posixpath.normpath where the last
// component is a name and the text does not begin with two separators
// (POSIX keeps "//" as a root of its own); '\' reads as '/' on our side.
TEST(PathNormalizer, AgreesWithPosixpath) {
  std::vector<std::string> paths;
  for (const std::string& p : generatedPaths({"", "/"})) {
    std::string fwd = p;
    // To posixpath a backslash is an ordinary character in a name, so Python has to be given '/'.
    // Paths that differed only in their separators become equal here, which merely repeats a
    // check.
    for (char& c : fwd)
      if (c == '\\') c = '/';
    // rfind with position 0 looks at the start of the text only, so this is a test for a prefix.
    if (fwd.rfind("//", 0) == 0) continue;
    paths.push_back(fwd);
  }
  const auto rows = askPython("posix", paths);
  ASSERT_EQ(rows.size(), paths.size()) << "python3 posixpath failed";
  PathNormalizer forward(PathNormalizer::SLASH_FORWARD);
  size_t compared = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!isPlainName(lastPart(paths[i]))) continue;
    ++compared;
    EXPECT_EQ(a(forward.normalize(w(paths[i]))), rows[i][0]) << paths[i];
    // Python is not asked again: the same answer must hold when the path is written with
    // backslashes.
    EXPECT_EQ(a(forward.normalize(w(bs(paths[i])))), rows[i][0]) << bs(paths[i]);
  }
  EXPECT_GT(compared, paths.size() / 2);
}
