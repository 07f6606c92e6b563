// Connection strings to routing paths, and URIs built from login fields.
#include <gtest/gtest.h>

#include <qlclient/connstr.h>
#include <qlclient/dburi.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs an output record with 2195 bytes of room that r.buffer points into. A copy would still
// point at the area of the record it came from, so each test builds its own. The area starts out
// filled with 0x55 instead of zeros, so a test can tell bytes nobody wrote from an empty text.
struct Record {
  std::vector<char> area = std::vector<char>(2195, '\x55');
  NL_NORMALIZED_PATH r{};
  Record() {
    r.buffer = area.data();
    r.bufferSize = static_cast<uint32_t>(area.size());
  }
};

// Turns a null pointer into a visible word, because building a std::string from null is undefined.
// A text that was not set then fails the comparison instead of ending the run.
std::string text(const char* p) { return p ? p : "<null>"; }

// The file (or dbfile) parameter of a generated URI.
std::string field(const std::string& uri, int32_t f) {
  // Parses the URI afresh and reads one field, so tests compare the decoded value and not its
  // escaped spelling. A text that does not parse and a field that cannot be read give two
  // different marker words. The handle exists only after a successful parse, and it can go before
  // the result is used because out is a local copy.
  DBURI_HANDLE h = nullptr;
  if (DburiParse(uri.c_str(), u"UTF-8", &h) != 0) return "<no uri>";
  char out[512] = {};
  uint32_t size = sizeof out;
  const QXRESULT hr = DburiGetField(h, f, out, &size, u"UTF-8");
  DburiRelease(h);
  return hr == 0 ? out : "<unset>";
}

// Works out the server name expected for a URI without a host: the machine's own name, or
// "localhost" when that cannot be read or is empty.
std::string hostName() {
  char host[256] = {};
  if (xGetHostName(host, sizeof host) != 0 || !host[0]) return "localhost";
  return host;
}

// One input and what must come out of it. Rows with a failing status, type 0 or an engine URI are
// compared only by status and type, so their remaining members are just fillers.
struct Case {
  const char* text;
  int16_t status;
  uint32_t type;
  const char* srv;
  const char* vol;
  uint16_t userGiven, serverGiven;
  uint32_t prompt;
  const char* dirHas;    // null: not checked
  const char* dirLacks;  // null: not checked
  int32_t paramField;    // -1: none checked
  const char* paramValue;
};

class RouterConnStrTable : public ::testing::TestWithParam<Case> {};

TEST_P(RouterConnStrTable, Resolves) {
  const Case& c = GetParam();
  Record rec;
  // No row expects 9 in these three, so an output that was never written shows up in the
  // comparisons below.
  uint16_t user = 9, server = 9;
  uint32_t prompt = 9;
  std::string caller(c.text);
  const std::string before = caller;
  EXPECT_EQ(ResolvePathInfoFromConnectionString(caller.data(), &rec.r, &user, &server, &prompt), c.status);
  EXPECT_EQ(caller, before) << "the caller's text is never written";
  EXPECT_EQ(rec.r.cType, c.type);
  // The rows that stop here carry null for srv and vol, and a std::string must not be compared
  // with a null pointer.
  if (c.status != 0 || c.type == 0 || c.type == NL_CTYPE_ENGINE_URI) return;
  EXPECT_EQ(text(rec.r.srv), c.srv);
  EXPECT_EQ(text(rec.r.vol), c.vol);
  EXPECT_EQ(user, c.userGiven);
  EXPECT_EQ(server, c.serverGiven);
  EXPECT_EQ(prompt, c.prompt);
  const std::string dir = text(rec.r.dir);
  // This holds for the QXDS rows too: dir comes out as a zlkd URI whatever scheme went in.
  EXPECT_EQ(xUtf8StrNICmp(dir.c_str(), "zlkd:", 5), 0) << dir;
  if (c.dirHas) {
    EXPECT_NE(dir.find(c.dirHas), std::string::npos) << dir;
  }
  // The rows look for "?pwd=" or "&pwd=" with its separator, since "epwd=" itself contains "pwd="
  // and a bare search would find it.
  if (c.dirLacks) {
    EXPECT_EQ(dir.find(c.dirLacks), std::string::npos) << dir;
  }
  if (c.paramField >= 0) {
    EXPECT_EQ(field(dir, c.paramField), c.paramValue) << dir;
  }
  // The three texts lie one after the other in the record's buffer.
  EXPECT_EQ(rec.r.srv, rec.r.buffer);
  // With "srv" and an empty vol, srv is at offset 0, vol at 4 is a lone zero and dir starts at 5.
  // With "demo" as vol, dir starts at 9.
  EXPECT_EQ(rec.r.vol, rec.r.srv + std::strlen(rec.r.srv) + 1);
  EXPECT_EQ(rec.r.dir, rec.r.vol + std::strlen(rec.r.vol) + 1);
}

// Rows worth knowing before changing the parser: a URI without a host takes "fs" from its file
// parameter, but serverGiven stays 0. Prompt gives 2 for YES, 1 for no and 0 for a word it does
// not know. The QXDS row without a path fails with -6 and still reports its type.
INSTANTIATE_TEST_SUITE_P(
    Forms, RouterConnStrTable,
    ::testing::Values(
        Case{"zlkd://usr@srv/db?file=\\\\fs\\vol\\f.dat", 0, NL_CTYPE_URI, "srv", "", 1, 1, 0, "zlkd://usr@srv/db",
             nullptr, DBURI_FIELD_FILE, "\\\\fs\\vol\\f.dat"},
        Case{"zlkd:///db?file=\\\\fs\\vol\\f.dat", 0, NL_CTYPE_URI, "fs", "", 0, 0, 0, nullptr, nullptr,
             DBURI_FIELD_FILE, "\\\\fs\\vol\\f.dat"},
        // The file parameter comes back in its resolved form.
        Case{"zlkd://srv/db?file=//fs/vol/d/f.dat", 0, NL_CTYPE_URI, "srv", "", 0, 1, 0, nullptr, nullptr,
             DBURI_FIELD_FILE, "\\\\fs\\vol\\d/f.dat"},
        // A Linux path stays the path itself.
        Case{"zlkd://srv/db?file=/tmp/t/f.dat", 0, NL_CTYPE_URI, "srv", "", 0, 1, 0, nullptr, nullptr,
             DBURI_FIELD_FILE, "/tmp/t/f.dat"},
        Case{"zlkd://srv/db?pwd=x", 0, NL_CTYPE_URI, "srv", "", 0, 1, 0, "epwd=", "?pwd=", -1, nullptr},
        Case{"zlkd://srv/db?table=t&pwd=x", 0, NL_CTYPE_URI, "srv", "", 0, 1, 0, "epwd=", "&pwd=", -1, nullptr},
        Case{"zlkd://srv/db?prompt=YES", 0, NL_CTYPE_URI, "srv", "", 0, 1, 2, nullptr, nullptr, -1, nullptr},
        Case{"zlkd://srv/db?prompt=no", 0, NL_CTYPE_URI, "srv", "", 0, 1, 1, nullptr, nullptr, -1, nullptr},
        Case{"ZLKD://srv/db?prompt=maybe", 0, NL_CTYPE_URI, "srv", "", 0, 1, 0, nullptr, nullptr, -1, nullptr},
        // A file parameter only the NetWare client could read.
        Case{"zlkd://srv/db?file=sys:x", -6, NL_CTYPE_NONE, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1,
             nullptr},
        Case{"qkrn://srv/x", 0, NL_CTYPE_ENGINE_URI, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1, nullptr},
        Case{"QKRN:\\\\srv\\x", 0, NL_CTYPE_ENGINE_URI, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1, nullptr},
        Case{"QXDS://srv:demo/a/b", 0, NL_CTYPE_DATASERVICE, "srv", "demo", 0, 1, 0, nullptr, nullptr,
             DBURI_FIELD_DBFILE, "a/b"},
        Case{"qxds:\\\\srv\\a", 0, NL_CTYPE_DATASERVICE, "srv", "", 0, 1, 0, nullptr, nullptr, DBURI_FIELD_DBFILE,
             "a"},
        Case{"QXDS://srv", -6, NL_CTYPE_DATASERVICE, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1, nullptr},
        Case{"/tmp/t/f.dat", 0, NL_CTYPE_NONE, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1, nullptr},
        Case{"\\\\fs\\share\\x", 0, NL_CTYPE_NONE, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, -1, nullptr}));

// The table above shows that cType is set for an engine URI. This test pins the rest: the text
// pointers checked and the start of the buffer keep what the caller had there. It also shows that
// the three optional outputs may be null.
TEST(RouterConnStr, EngineUriLeavesTheRecordUntouched) {
  Record rec;
  char sentinel[] = "s";
  rec.r.srv = rec.r.vol = rec.r.dir = sentinel;
  ASSERT_EQ(ResolvePathInfoFromConnectionString("qkrn://srv/x", &rec.r, nullptr, nullptr, nullptr), 0);
  // Both sides are pointers, so this compares addresses and not the text "s".
  EXPECT_EQ(rec.r.srv, sentinel);
  EXPECT_EQ(rec.r.dir, sentinel);
  EXPECT_EQ(rec.area[0], '\x55');
}

// Runs the body with the current directory changed, and puts it back.
class Cwd {
 public:
  // The current directory belongs to the whole process, so an object of this class should live in
  // as small a scope as possible. If the old directory cannot be read, m_old stays empty and
  // nothing is restored. A failed change is only noted in m_ok, which the test has to check.
  explicit Cwd(const std::string& dir) {
    char here[4096] = {};
    if (getcwd(here, sizeof here)) m_old = here;
    m_ok = chdir(dir.c_str()) == 0;
  }
  // Runs also when an ASSERT leaves the test early. A directory that cannot be restored is
  // reported as a failure, since later tests would otherwise run in the wrong place.
  ~Cwd() {
    if (!m_old.empty() && chdir(m_old.c_str()) != 0) ADD_FAILURE() << "cwd not restored";
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok = false;
};

// With neither a host nor a file parameter, the server comes from the current directory. A local
// folder such as /tmp gives this machine's name, and the server flag is 0 because the string
// itself named none.
TEST(RouterConnStr, NoHostTakesTheCurrentDirectoryOrLocalhost) {
  {
    Cwd cwd("/tmp");
    ASSERT_TRUE(cwd.ok());
    Record rec;
    uint16_t server = 9;
    ASSERT_EQ(ResolvePathInfoFromConnectionString("zlkd:///db", &rec.r, nullptr, &server, nullptr), 0);
    EXPECT_EQ(text(rec.r.srv), hostName());
    EXPECT_EQ(server, 0);
  }
  // A current directory too long for the parser does not parse.
  char base[] = "/tmp/qlconnstr_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  std::string deep = base;
  std::vector<std::string> made;
  // The base has 21 characters and each level adds 61, so six levels reach 387 and the seventh
  // ends the loop at 448. Folders are made one at a time because mkdir needs the parent to exist.
  while (deep.size() < 400) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    made.push_back(deep);
  }
  {
    // The inner scope puts the old directory back before the folders are removed below.
    Cwd cwd(deep);
    ASSERT_TRUE(cwd.ok());
    Record rec;
    ASSERT_EQ(ResolvePathInfoFromConnectionString("zlkd:///db", &rec.r, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(text(rec.r.srv), "localhost");
    EXPECT_EQ(rec.r.cType, NL_CTYPE_URI);
  }
  // Deepest first, because rmdir only removes empty folders.
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  rmdir(base);
}

// Twelve bytes hold the short texts but not the URI after them: "srv" and an empty vol take 5 and
// leave 7, while "srv" and "demo" take 9 and leave 3.
TEST(RouterConnStr, SmallBuffersFail) {
  std::vector<char> area(12);
  NL_NORMALIZED_PATH r{};
  r.buffer = area.data();
  r.bufferSize = static_cast<uint32_t>(area.size());
  EXPECT_EQ(ResolvePathInfoFromConnectionString("zlkd://srv/db?file=/tmp/x", &r, nullptr, nullptr, nullptr), -6);
  EXPECT_EQ(ResolvePathInfoFromConnectionString("QXDS://srv:demo/a/b", &r, nullptr, nullptr, nullptr), -6);
  // The buffer pointer is still valid here, so it is the stated size that has to be respected.
  r.bufferSize = 0;
  EXPECT_EQ(ResolvePathInfoFromConnectionString("zlkd://srv/db", &r, nullptr, nullptr, nullptr), -6);
}

// The hosts list the router would hand over.
XDSHOSTS_ENTRY* s_entries = nullptr;
// Reads s_entries at each call, so the fixture decides which list is seen.
const XDSHOSTS_ENTRY* hostsList() { return s_entries; }

// Builds a linked hosts list over two vectors: m_texts holds three strings for each entry, and
// m_entries holds the nodes pointing into them. The source set in SetUp is global, so TearDown has
// to take it back before the vectors go away.
class RouterConnStrHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    add("\\\\fs\\share", "xsrv", "xdb");
    add("/srv/data/", "ysrv", "");
    s_entries = &m_entries[0];
    xSetDataServiceHostsSource(&hostsList);
  }
  void TearDown() override {
    xSetDataServiceHostsSource(nullptr);
    s_entries = nullptr;
  }
  void add(const char* prefix, const char* server, const char* db) {
    m_texts.emplace_back(prefix);
    m_texts.emplace_back(server);
    m_texts.emplace_back(db);
    XDSHOSTS_ENTRY e{};
    m_entries.push_back(e);
    // Adding a string or a node can move the earlier ones, and short strings carry their
    // characters inside the object. All links are therefore set again after each add.
    relink();
  }
  // Entry i owns texts 3i to 3i+2, so the second entry uses 3, 4 and 5: "/srv/data/", "ysrv" and
  // "". Lengths leave out the closing zero, and the last entry's next is null.
  void relink() {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      XDSHOSTS_ENTRY& e = m_entries[i];
      e.next = i + 1 < m_entries.size() ? &m_entries[i + 1] : nullptr;
      e.prefix = m_texts[3 * i].data();
      e.prefixLength = static_cast<uint32_t>(m_texts[3 * i].size());
      e.server = m_texts[3 * i + 1].data();
      e.serverLength = static_cast<uint32_t>(m_texts[3 * i + 1].size());
      e.database = m_texts[3 * i + 2].data();
      e.databaseLength = static_cast<uint32_t>(m_texts[3 * i + 2].size());
    }
  }
  std::vector<std::string> m_texts = std::vector<std::string>();
  std::vector<XDSHOSTS_ENTRY> m_entries;

 public:
  // Two entries need 6 texts and 2 nodes, well within this room. SetUp stores the address of the
  // first node once, after its adds, so a later add that outgrows the four nodes would leave
  // s_entries dangling.
  RouterConnStrHosts() {
    m_texts.reserve(16);
    m_entries.reserve(4);
  }
};

// Prefixes match without regard to case and only up to a separator, so "\\fs\sharex" is not under
// "\\fs\share". For "\\FS\Share\x/y  " the rest "x/y" gets a backslash and loses its trailing
// blanks, giving "x\y". A path with no match is no error: status 0 with no type.
TEST_F(RouterConnStrHosts, PrefixMatches) {
  struct {
    const char* path;
    uint32_t type;
    const char* srv;
    const char* vol;
    const char* dbfile;
  } cases[] = {
      {"\\\\fs\\share\\x\\y", NL_CTYPE_DATASERVICE, "xsrv", "xdb", "x\\y"},
      {"\\\\FS\\Share\\x/y  ", NL_CTYPE_DATASERVICE, "xsrv", "xdb", "x\\y"},
      {"\\\\fs\\sharex\\y", NL_CTYPE_NONE, nullptr, nullptr, nullptr},
      // A prefix ending in a separator; without a database the rest keeps
      // its leading backslashes.
      {"/srv/data/a/b", NL_CTYPE_DATASERVICE, "ysrv", "", "a\\b"},
      {"/srv/datax/a", NL_CTYPE_NONE, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Record rec;
    uint16_t server = 0;
    EXPECT_EQ(ResolvePathInfoFromConnectionString(c.path, &rec.r, nullptr, &server, nullptr), 0) << c.path;
    EXPECT_EQ(rec.r.cType, c.type) << c.path;
    if (!c.srv) continue;
    EXPECT_EQ(text(rec.r.srv), c.srv) << c.path;
    EXPECT_EQ(text(rec.r.vol), c.vol) << c.path;
    EXPECT_EQ(server, 1) << c.path;
    EXPECT_EQ(field(text(rec.r.dir), DBURI_FIELD_DBFILE), c.dbfile) << c.path;
    EXPECT_EQ(field(text(rec.r.dir), DBURI_FIELD_HOST), c.srv) << c.path;
  }
  Record rec;
  const std::string longPath = "\\\\fs\\share\\" + std::string(300, 'a');
  EXPECT_EQ(ResolvePathInfoFromConnectionString(longPath.c_str(), &rec.r, nullptr, nullptr, nullptr), -6);
  // The type is already set although the call failed, so cType alone does not tell a caller that
  // the record is usable.
  EXPECT_EQ(rec.r.cType, NL_CTYPE_DATASERVICE);
}

// Both kinds of failure return -6, and isUri tells them apart: 1 for a zlkd URI without a usable
// file parameter, 0 for a text that is no such URI. An engine URI counts as the latter here.
TEST(RouterConnStr, SrbUri) {
  struct {
    const char* text;
    int16_t status;
    uint16_t isUri, userGiven;
    const char* file;
  } cases[] = {
      {"zlkd://u@srv/db?file=%5C%5Cfs%5Cv%5Cf.dat", 0, 1, 1, "\\\\fs\\v\\f.dat"},
      {"ZLKD://srv/db?file=/tmp/f.dat", 0, 1, 0, "/tmp/f.dat"},
      {"zlkd://srv/db", -6, 1, 0, ""},
      {"zlkd://srv/db?file=", -6, 1, 0, ""},
      {"/tmp/f.dat", -6, 0, 0, ""},
      {"qkrn://srv/x", -6, 0, 0, ""},
  };
  for (const auto& c : cases) {
    char buffer[260] = {};
    uint16_t isUri = 9, user = 9;
    EXPECT_EQ(GetPathInfoFromSrbUri(c.text, buffer, &isUri, &user), c.status) << c.text;
    EXPECT_EQ(isUri, c.isUri) << c.text;
    EXPECT_EQ(user, c.userGiven) << c.text;
    if (c.status == 0) {
      EXPECT_STREQ(buffer, c.file) << c.text;
    }
  }
}

// User and password are input and output at once: they are wiped after use, so a caller that still
// needs them must keep a copy. For the user, every byte of the field is checked, not just the
// first.
TEST(RouterConnStr, GenerateUriClearsTheLoginFields) {
  char user[QL_LOGIN_FIELD_SIZE] = "u1";
  char password[QL_LOGIN_FIELD_SIZE] = "secret";
  char out[300] = {};
  uint32_t size = sizeof out;
  ASSERT_EQ(GenerateURI(user, password, "srv", "\\\\srv\\v\\f.dat", nullptr, nullptr, "zlkd://old/db?table=t", out,
                        &size),
            0);
  EXPECT_EQ(std::string(user), "");
  EXPECT_EQ(std::string(password), "");
  for (char c : user) EXPECT_EQ(c, 0);
  const std::string uri = out;
  // The returned size counts the closing zero.
  EXPECT_EQ(size, uri.size() + 1);
  EXPECT_EQ(uri.find("secret"), std::string::npos) << uri;
  EXPECT_NE(uri.find("epwd="), std::string::npos) << uri;
  EXPECT_EQ(field(uri, DBURI_FIELD_USER), "u1");
  EXPECT_EQ(field(uri, DBURI_FIELD_HOST), "srv");
  EXPECT_EQ(field(uri, DBURI_FIELD_FILE), "\\\\srv\\v\\f.dat");
  // The password is not readable in the URI text, yet the field getter gives it back in the clear
  // from the epwd parameter.
  EXPECT_EQ(field(uri, DBURI_FIELD_PASSWORD), "secret");
  EXPECT_EQ(field(uri, DBURI_FIELD_SCHEME), "zlkd");
  // The existing string's database stays.
  EXPECT_EQ(uri.rfind("zlkd://", 0), 0u);
  EXPECT_NE(uri.find("/db"), std::string::npos) << uri;

  char small[8] = {};
  uint32_t smallSize = sizeof small;
  EXPECT_EQ(GenerateURI(nullptr, nullptr, "server", nullptr, "database", nullptr, "/not/a/uri", small, &smallSize),
            QX_E_BUFFER_TOO_SMALL);
  // On a buffer that is too small, size comes back larger than the 8 bytes offered.
  EXPECT_GT(smallSize, sizeof small);
}

}  // namespace
