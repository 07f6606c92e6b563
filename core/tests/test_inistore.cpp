// The INI-file store, seen through migrations in both directions.
#include <gtest/gtest.h>
#include <pwd.h>
#include <qxcore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry_helpers/regtest.h"

namespace {

using regtest::narrow;
using regtest::widen;

// An account without a passwd entry gives an empty string, which SectionPrefixesNameTheRoots
// rejects before it builds a section name from it.
std::string userName() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

// The helpers name qxregistry.ini relative to the current directory, so a test that changed
// directory would look at a different file than the store does.
class RegistryIni : public regtest::StoreDir {
 protected:
  // Binary mode lets the CRLF case reach the store byte for byte, and the stream closes on return,
  // so a migration started next finds the whole text.
  static void writeIni(const std::string& text) {
    std::ofstream f("qxregistry.ini", std::ios::binary | std::ios::trunc);
    f << text;
  }
  // A missing file reads as an empty string. A test that looks for the absence of some text
  // therefore also needs a check that finds something.
  static std::string readIni() {
    std::ifstream f("qxregistry.ini", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static bool iniExists() { return access("qxregistry.ini", F_OK) == 0; }
  // Moves rather than copies: after full success the file is gone, while toIni leaves the registry
  // as it was.
  static QXRESULT fromIni() { return QXRegistryMigrate(QX_REG_STORE_INI, nullptr, QX_REG_STORE_NATIVE); }
  static QXRESULT toIni() { return QXRegistryMigrate(QX_REG_STORE_NATIVE, nullptr, QX_REG_STORE_INI); }

  // Every failed read becomes "<missing>", the same marker the expectation tables use for a value
  // that must not exist.
  std::u16string get(ENUM_QX_HKEY root, const std::u16string& path, const std::u16string& name) {
    std::u16string v;
    return QX_SUCCEEDED(getStr(root, path, name, &v)) ? v : u"<missing>";
  }
};

// The cases share one registry and earlier values stay in it, so each case works below a key of
// its own, C1 to C11. A new case needs a fresh key, or leftovers could satisfy it.
TEST_F(RegistryIni, LoadTable) {
  struct Case {
    const char* what;
    // Raw file text. In the C2 case "name  =  va=lue  " must give the name "name" and the value
    // "va=lue", as only the first = splits, while the all-blank value after "blank=" keeps its
    // three spaces.
    std::string file;
    // key below QX_HKEY_CONFIG_64, value name, expected text ("<missing>")
    std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> expect;
  } cases[] = {
      {"a later section of the same name replaces the earlier",
       "[QX_HKEY_CONFIG_64\\C1\\A]\nx=1\ny=2\n\n[qx_hkey_config_64\\c1\\a]\nz=3\n",
       {{u"C1\\A", u"x", u"<missing>"}, {u"C1\\A", u"y", u"<missing>"}, {u"C1\\A", u"z", u"3"}}},
      {"spaces around name and value; split at the first =",
       "[QX_HKEY_CONFIG_64\\C2]\nname  =  va=lue  \nblank=   \n",
       {{u"C2", u"name", u"va=lue"}, {u"C2", u"blank", u"   "}}},
      {"a value line without = is skipped, nothing after it is lost",
       "[QX_HKEY_CONFIG_64\\C3\\S1]\na=1\n\n[QX_HKEY_CONFIG_64\\C3\\S2]\nbroken\nb=2\n\n"
       "[QX_HKEY_CONFIG_64\\C3\\S3]\nc=3\n",
       {{u"C3\\S1", u"a", u"1"}, {u"C3\\S2", u"b", u"2"}, {u"C3\\S3", u"c", u"3"}}},
      {"comments between sections and inside one",
       ";top\n#x\n:y\n[QX_HKEY_CONFIG_64\\C4]\n;inside\nv=1\n# more\nw=2\n",
       {{u"C4", u"v", u"1"}, {u"C4", u"w", u"2"}}},
      {"a last line without a line feed keeps its last character",
       "[QX_HKEY_CONFIG_64\\C5]\nv=abc", {{u"C5", u"v", u"abc"}}},
      {"CRLF line ends", "[QX_HKEY_CONFIG_64\\C6]\r\nv=abc\r\n\r\n[QX_HKEY_CONFIG_64\\C6\\T]\r\nw=1\r\n",
       {{u"C6", u"v", u"abc"}, {u"C6\\T", u"w", u"1"}}},
      {"a header right after values starts its own section",
       "[QX_HKEY_CONFIG_64\\C7\\S]\na=1\n[QX_HKEY_CONFIG_64\\C7\\T]\nb=2\n",
       {{u"C7\\S", u"a", u"1"}, {u"C7\\S", u"b", u"<missing>"}, {u"C7\\T", u"b", u"2"}}},
      {"a header without ] is skipped with its lines",
       "[QX_HKEY_CONFIG_64\\C8\\S]\na=1\n\n[QX_HKEY_CONFIG_64\\C8\\Q\nq=1\n\n[QX_HKEY_CONFIG_64\\C8\\T]\nb=2\n",
       {{u"C8\\S", u"a", u"1"}, {u"C8\\T", u"b", u"2"}}},
      {"a line longer than 510 bytes arrives whole",
       "[QX_HKEY_CONFIG_64\\C9]\nlong=" + std::string(1500, 'L') + "\n",
       {{u"C9", u"long", std::u16string(1500, u'L')}}},
      {"a value line starting with a blank ends the section",
       "[QX_HKEY_CONFIG_64\\C10]\na=1\n b=2\nc=3\n", {{u"C10", u"a", u"1"}, {u"C10", u"c", u"<missing>"}}},
      {"sub-key paths are matched without regard to case",
       "[QX_HKEY_CONFIG_64\\C11]\na=1\n\n[qx_hkey_config_64\\c11\\Sub]\nb=2\n",
       {{u"C11", u"a", u"1"}, {u"C11\\Sub", u"b", u"2"}}},
  };
  for (const auto& c : cases) {
    writeIni(c.file);
    ASSERT_EQ(fromIni(), QX_S_OK) << c.what;
    // A skipped line or section does not count as a failure, so even the cases with broken lines
    // must end with the file removed.
    EXPECT_FALSE(iniExists()) << c.what;
    for (const auto& [key, name, value] : c.expect)
      EXPECT_EQ(narrow(get(QX_HKEY_CONFIG_64, key, name)), narrow(value)) << c.what;
  }
}

// Each root gets a different text under the same key R and name v, so a prefix mapped to the wrong
// root shows up as the wrong text.
TEST_F(RegistryIni, SectionPrefixesNameTheRoots) {
  std::string user = userName();
  ASSERT_FALSE(user.empty());
  // The section of the other user stands after the real one and sets the same v. If it were loaded
  // into this user's root, "user" would be replaced by "other".
  writeIni("[QX_HKEY_CLASSES\\R]\nv=classes32\n\n[QX_HKEY_CLASSES_64\\R]\nv=classes64\n\n"
           "[QX_HKEY_CONFIG\\R]\nv=config32\n\n[QX_HKEY_CONFIG_64\\R]\nv=config64\n\n"
           "[QX_HKEY_USER\\" + user + "\\R]\nv=user\n\n[QX_HKEY_USER\\not-" + user +
           "\\R]\nv=other\n\n[QX_HKEY_CONFIG_64]\nrootvalue=top\n");
  // Success is required although one section belongs to a different user: such a section is no
  // error.
  ASSERT_EQ(fromIni(), QX_S_OK);
  EXPECT_EQ(get(QX_HKEY_CLASSES_32, u"R", u"v"), u"classes32");
  EXPECT_EQ(get(QX_HKEY_CLASSES_64, u"R", u"v"), u"classes64");
  EXPECT_EQ(get(QX_HKEY_CONFIG_32, u"R", u"v"), u"config32");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"R", u"v"), u"config64");
  EXPECT_EQ(get(QX_HKEY_USER, u"R", u"v"), u"user");
  // An empty path reads the root key itself, which a section name without any sub-key stands for.
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"", u"rootvalue"), u"top");
}

// Keys and values are stored out of order, b before A and w before the unnamed value and e, so the
// expected text shows that the writer sorts them.
TEST_F(RegistryIni, WriteTable) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"b", u"v", u"1"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"A", u"w", u"2"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"A", u"", u"default"), QX_S_OK);
  std::string var = "QXINI_EXP_" + std::to_string(getpid());
  // The variable stays set until toIni is done, because the file must hold the expanded text and
  // not the name between percent signs. The process id keeps the name apart from inherited
  // variables.
  setenv(var.c_str(), "expanded", 1);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"A", u"e", u"%" + widen(var) + u"%", QX_REG_TYPE_EXPAND_STRING),
            QX_S_OK);
  const uint32_t n = 7;
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"A", u"dword", QX_REG_TYPE_DWORD, &n, 4), QX_S_OK);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"A", u"bin", QX_REG_TYPE_BINARY, &n, 4), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CLASSES_32, u"C", u"x", u"3"), QX_S_OK);

  // Other types are not for this store: skipped, not a failure.
  ASSERT_EQ(toIni(), QX_S_OK);
  unsetenv(var.c_str());
  // Sections and values in order without regard to case, each section
  // followed by an empty line; the classes root appears under its own name
  // and as the machine root's SOFTWARE\Classes.
  EXPECT_EQ(readIni(),
            "[QX_HKEY_CLASSES\\C]\nx=3\n\n"
            "[QX_HKEY_CONFIG\\SOFTWARE\\Classes\\C]\nx=3\n\n"
            "[QX_HKEY_CONFIG_64\\A]\n=default\ne=expanded\nw=2\n\n"
            "[QX_HKEY_CONFIG_64\\b]\nv=1\n\n");
  struct stat st;
  ASSERT_EQ(stat("qxregistry.ini", &st), 0);
  // Mask 077 picks the group and other bits, so one of them being set fails the check.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The registry keeps what it had.
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"b", u"v"), u"1");
}

// The store's file is replaced whole: an existing file keeps its mode, a
// new one is the user's alone whatever the umask, and no temporary stays.
TEST_F(RegistryIni, ReplacingTheFileKeepsItsModeAndLeavesNoTemporary) {
  // With an empty umask the system takes no permission bits away, so the 0600 found below can only
  // come from the store's own choice.
  const mode_t oldMask = umask(0);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"A", u"v", u"1"), QX_S_OK);
  ASSERT_EQ(toIni(), QX_S_OK);
  struct stat st;
  ASSERT_EQ(stat("qxregistry.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 0640 differs from the mode of a new file, so the second migration shows whether the mode is
  // carried over or set afresh.
  ASSERT_EQ(chmod("qxregistry.ini", 0640), 0);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"A", u"w", u"2"), QX_S_OK);
  ASSERT_EQ(toIni(), QX_S_OK);
  umask(oldMask);
  ASSERT_EQ(stat("qxregistry.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Shows that the second migration really wrote; an untouched file would pass the mode check as
  // well.
  EXPECT_NE(readIni().find("w=2"), std::string::npos);
  // Looks for names that begin with the store's file name. Only the file itself and its .lock
  // companion may remain.
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("qxregistry.ini", 0) == 0) {
      EXPECT_TRUE(name == "qxregistry.ini" || name == "qxregistry.ini.lock") << name;
    }
  }
}

TEST_F(RegistryIni, RoundTripThroughTheFile) {
  // Mixes characters of different encoded lengths; U+1F600 takes two char16_t units, so the pair
  // must be joined on writing and split again on reading.
  std::u16string text = u"caf\u00e9 \u65e5\u672c \U0001F600";
  ASSERT_EQ(setStr(QX_HKEY_USER, u"Settings\\Deep\\Er", u"Name", text), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_32, u"SOFTWARE\\Quillet", u"Path", u"/opt/q"), QX_S_OK);
  // Larger than the walk's usual 2048-byte value buffer.
  std::u16string big(3000, u'b');
  // 3000 units of two bytes each make 6000 bytes of value data.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_32, u"SOFTWARE\\Quillet", u"Big", big), QX_S_OK);
  ASSERT_EQ(toIni(), QX_S_OK);
  // Both keys are deleted before loading, so what is read back can only come from the file.
  ASSERT_EQ(QXRegistryDeleteKey(QX_HKEY_USER, u"Settings"), QX_S_OK);
  ASSERT_EQ(QXRegistryDeleteKey(QX_HKEY_CONFIG_32, u"SOFTWARE\\Quillet"), QX_S_OK);
  ASSERT_EQ(fromIni(), QX_S_OK);
  EXPECT_FALSE(iniExists());
  EXPECT_EQ(get(QX_HKEY_USER, u"Settings\\Deep\\Er", u"Name"), text);
  EXPECT_EQ(get(QX_HKEY_CONFIG_32, u"SOFTWARE\\Quillet", u"Path"), u"/opt/q");
  EXPECT_EQ(get(QX_HKEY_CONFIG_32, u"SOFTWARE\\Quillet", u"Big"), big);
}

// Loading merges into the key: a value of the same name is overwritten, and one the file does not
// mention survives.
TEST_F(RegistryIni, TargetKeepsWhatOnlyItHas) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"mine", u"stays"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"shared", u"old"), QX_S_OK);
  writeIni("[QX_HKEY_CONFIG_64\\K]\nshared=new\n");
  ASSERT_EQ(fromIni(), QX_S_OK);
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"K", u"mine"), u"stays");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"K", u"shared"), u"new");
}

// One section name is too long for a key. The migration must report failure and keep the file,
// since it still holds the only copy of that value.
TEST_F(RegistryIni, FileStaysWhenAValueCannotMove) {
  std::string tooLong(300, 'k');
  writeIni("[QX_HKEY_CONFIG_64\\Good]\nv=1\n\n[QX_HKEY_CONFIG_64\\" + tooLong + "]\nv=2\n");
  QXRESULT r = fromIni();
  EXPECT_TRUE(QX_FAILED(r));
  EXPECT_TRUE(iniExists());
  // The failure undoes nothing: the value that could move is in the registry already.
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, u"Good", u"v"), u"1");
  EXPECT_NE(readIni().find(tooLong), std::string::npos);
}

// Each refused entry contains "line2" in its value or name, so a single search of the file covers
// all three.
TEST_F(RegistryIni, TextsALineCannotHoldAreRefusedNotCorrupted) {
  // Written as it is, this would become the line "multi=line1" and a line "line2" without =, which
  // the loader skips.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"multi", u"line1\nline2"), QX_S_OK);
  // A high surrogate without its partner has no valid UTF-8 form.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"lone", u"half\xD800line2"), QX_S_OK);
  // The loader splits at the first =, so "name=line2=x" would come back as the name "name" with
  // the value "line2=x".
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"name=line2", u"x"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"K", u"ok", u"fine"), QX_S_OK);
  EXPECT_TRUE(QX_FAILED(toIni()));
  std::string ini = readIni();
  EXPECT_EQ(ini.find("line2"), std::string::npos);
  // A refused value does not hold up the others: the good one is written although toIni reports
  // failure.
  EXPECT_NE(ini.find("ok=fine\n"), std::string::npos);
}

// The unknown kinds 2 and -1 are tried, 2 both as source and as target, and no file may be created
// on the way.
TEST_F(RegistryIni, UnknownStoreKindsAreNotSupported) {
  for (auto [s, t] : {std::pair{2, 0}, {0, 2}, {1, 2}, {2, 1}, {-1, 0}}) {
    EXPECT_EQ(QXRegistryMigrate(ENUM_QX_REG_STORE(s), nullptr, ENUM_QX_REG_STORE(t)),
              QX_E_NOT_SUPPORTED)
        << s << "->" << t;
  }
  EXPECT_FALSE(iniExists());
}

TEST_F(RegistryIni, ConcurrentWritersToOneFileLoseNothing) {
  // Two processes, each with a registry of its own, migrate into the same
  // file at once; every write of one must survive the other's writes.
  int go[2];
  // The pipe is a starting gate: both children block in read until the last write end closes, then
  // migrate at about the same time.
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // A child that kept its own copy of the write end would wait for ever, as read reports the
      // end only when no writer is left.
      close(go[1]);
      // The registry folders differ while the current directory is shared, so both children write
      // the same qxregistry.ini from separate registries.
      std::string dir = m_dir + "/reg" + std::to_string(k);
      setenv("QX_REGISTRY_DIR", dir.c_str(), 1);
      int rc = 0;
      for (int i = 0; i < 150; ++i) {
        // The child's number is part of the name, so the two sets, p0_0 to p0_149 and p1_0 to
        // p1_149, never overlap.
        std::u16string name = widen("p" + std::to_string(k) + "_" + std::to_string(i));
        if (setStr(QX_HKEY_CONFIG_64, u"Shared", name, name) != QX_S_OK) rc = 1;
      }
      char c;
      if (read(go[0], &c, 1) != 0) rc = 3;  // wait until the parent closes
      if (toIni() != QX_S_OK) rc |= 2;
      // Leaves at once, so the child does not go on to run the remaining tests or the parent's
      // exit handlers.
      _exit(rc);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_EQ(fromIni(), QX_S_OK);
  auto names = valueNames(QX_HKEY_CONFIG_64, u"Shared");
  // Two children with 150 names each give 300. A writer that replaced the file from a stale copy
  // would drop names of the other.
  EXPECT_EQ(names.size(), 300u);
}

}  // namespace
