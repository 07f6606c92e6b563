// Path names to server, volume and directory.
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxfile.h>

#include <cstring>
#include <string>

#include "clienttest.h"
#include <qxtest_resolver.h>

// Made-up servers ("srv") are never looked up on a name server.
static ::testing::Environment* const kNoNameService =
    ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

using namespace qltest;

namespace {

// Stands for this machine's name in the srv column of the table. The name is known only at run
// time, so Table swaps it in while comparing.
const char* kHost = "<host>";
// Marks a null pointer, so that a missing server or volume can't be mistaken for an empty one.
const char* kNull = "<null>";

std::string hostName() {
  char host[1026] = {};
  EXPECT_EQ(xGetHostName(host, sizeof host), 0);
  return host;
}

std::string cwd() {
  char dir[4096] = {};
  EXPECT_EQ(xGetCurrentDirectory(0, dir, sizeof dir), 0);
  return dir;
}

struct Parsed {
  int32_t rc;
  std::string srv, vol, dir;
  uint32_t type;
};

// Runs one parse on a buffer of its own and copies the results out, because the record's pointers
// reach into that buffer and die with it. The parser is told only size; the 16 '#' after it must
// survive, which shows that nothing was written past the end.
Parsed parse(const std::string& path, uint32_t size = 2195, bool drive = false) {
  std::string buffer(size + 16, '#');
  NL_NORMALIZED_PATH record{};
  record.buffer = buffer.data();
  record.bufferSize = size;
  Parsed p;
  p.rc = drive ? xParsePathNameDrive(path.c_str(), &record) : xParsePathName(path.c_str(), &record);
  // Server and volume must lie inside the announced buffer, checked before the text is read.
  auto text = [&](const char* t) -> std::string {
    if (!t) return kNull;
    EXPECT_GE(t, record.buffer);
    EXPECT_LT(t, record.buffer + size);
    return t;
  };
  p.srv = text(record.srv);
  p.vol = text(record.vol);
  // No range check here: with size 0 the directory is still expected to be a text, and it can't
  // lie inside a buffer of no bytes.
  p.dir = record.dir ? std::string(record.dir) : "<no dir>";
  p.type = record.cType;
  EXPECT_EQ(buffer.substr(size), std::string(16, '#')) << "written past the buffer";
  return p;
}

}  // namespace

TEST(PathName, Table) {
  const std::string host = hostName();
  ASSERT_FALSE(host.empty());
  // The leading slash is cut off because it is reported as the volume "/", not as part of the
  // directory.
  const std::string here = cwd().substr(1);
  // The two sides of the length limit: 261 characters are refused, while "/" plus 259 letters
  // makes 260 and still resolves.
  const std::string long261(261, 'a');
  const std::string long260 = "/" + std::string(259, 'b');
  // A row with rc -6 expects null server and volume, NL_CTYPE_NONE and the unchanged input as
  // directory. Resolved rows show the trimming: "C:\\data\\file." loses its dot, and "d:" becomes
  // "d$" with its case kept.
  struct Row {
    std::string path;
    int32_t rc;
    std::string srv, vol, dir;
    uint32_t type;
  } rows[] = {
      {"\\\\srv\\share\\a\\b", 0, "srv", "share", "a\\b", NL_CTYPE_LANMAN},
      {"//srv/share/a", 0, "srv", "share", "a", NL_CTYPE_LANMAN},
      {"\\\\ srv \\share\\\\a", 0, "srv", "share", "a", NL_CTYPE_LANMAN},
      {"\\\\" + host + "\\share\\a\\b", 0, kHost, "share", "a\\b", NL_CTYPE_LOCAL},
      {"\\\\" + host + "\\C$\\data", 0, kHost, "C$", "data", NL_CTYPE_LOCAL},
      {"\\\\srv\\SYS:apps\\x", 0, "srv", "SYS", "apps\\x", NL_CTYPE_NETWARE},
      {"srv/SYS:apps", 0, "srv", "SYS", "apps", NL_CTYPE_NETWARE},
      {"SYS:apps", -6, kNull, kNull, "SYS:apps", NL_CTYPE_NONE},
      {"C:\\data\\file.", 0, kHost, "C$", "data\\file", NL_CTYPE_LOCAL},
      {"d:/x/y", 0, kHost, "d$", "x/y", NL_CTYPE_LOCAL},
      {"/tmp/a/b.dat ", 0, kHost, "/", "tmp/a/b.dat", NL_CTYPE_LOCAL},
      {"/tmp/x:y/z", 0, kHost, "/", "tmp/x:y/z", NL_CTYPE_LOCAL},
      {"/", 0, kHost, "/", "", NL_CTYPE_LOCAL},
      {"rel/x.dat", 0, kHost, "/", here + "/rel/x.dat", NL_CTYPE_LOCAL},
      {"\\\\srv\\", -6, kNull, kNull, "\\\\srv\\", NL_CTYPE_NONE},
      {"\\\\srv", -6, kNull, kNull, "\\\\srv", NL_CTYPE_NONE},
      {"\\\\\\share", -6, kNull, kNull, "\\\\\\share", NL_CTYPE_NONE},
      {long261, -6, kNull, kNull, long261, NL_CTYPE_NONE},
      {long260, 0, kHost, "/", long260.substr(1), NL_CTYPE_LOCAL},
  };
  for (const auto& row : rows) {
    const Parsed p = parse(row.path);
    const std::string srv = row.srv == kHost ? host : row.srv;
    EXPECT_EQ(p.rc, row.rc) << row.path;
    EXPECT_EQ(p.srv, srv) << row.path;
    EXPECT_EQ(p.vol, row.vol) << row.path;
    EXPECT_EQ(p.dir, row.dir) << row.path;
    EXPECT_EQ(p.type, row.type) << row.path;
  }
}

TEST(PathName, DriveModeAndSmallBuffers) {
  const std::string host = hostName();
  // In drive mode a bare "X:" is enough: it gives the volume "X$" and an empty directory.
  const Parsed drive = parse("X:", 2195, true);
  EXPECT_EQ(drive.rc, 0);
  EXPECT_EQ(drive.srv, host);
  EXPECT_EQ(drive.vol, "X$");
  EXPECT_EQ(drive.dir, "");
  // The texts do not fit: not resolved, the whole path still fits.
  const std::string path = "/tmp/abc";
  // Size 9 holds the 8 characters and their zero. Resolved, "/" needs 2 bytes and "tmp/abc" 8,
  // which is 10 before the host name is even counted.
  const Parsed cramped = parse(path, static_cast<uint32_t>(path.size() + 1));
  EXPECT_EQ(cramped.rc, -6);
  EXPECT_EQ(cramped.dir, path);
  EXPECT_EQ(cramped.type, NL_CTYPE_NONE);
  // Not even the path fits: an empty directory.
  const Parsed none = parse("\\\\srv", 3);
  EXPECT_EQ(none.rc, -6);
  EXPECT_EQ(none.dir, "");
  // No room at all: still a directory text.
  const Parsed zero = parse("/tmp/abc", 0);
  EXPECT_EQ(zero.rc, -6);
  EXPECT_EQ(zero.dir, "");
  EXPECT_EQ(zero.srv, kNull);
}

TEST(PathName, UncSplitter) {
  char buffer[64];
  NL_NORMALIZED_PATH record{};
  record.buffer = buffer;
  record.bufferSize = sizeof buffer;
  struct Row {
    const char* text;
    int16_t rc;
  } rows[] = {
      {"srv\\share\\dir", 0}, {"srv", -1}, {"srv\\", -1}, {"\\share", -1}, {"  \\share", -1}, {"srv/:x", -1},
  };
  // The splitter takes the text after the leading slashes. A missing or blank server, or a missing
  // volume, gives -1; so does a volume that starts with a colon.
  for (const auto& row : rows) EXPECT_EQ(xParseUncPath(row.text, &record), row.rc) << row.text;
  ASSERT_EQ(xParseUncPath("srv/vol", &record), 0);
  EXPECT_STREQ(record.srv, "srv");
  EXPECT_STREQ(record.vol, "vol");
  EXPECT_STREQ(record.dir, "");
  // "srv" and "vol" take 4 bytes each with their zeros, so 7 is one short of even these two.
  record.bufferSize = 7;
  EXPECT_EQ(xParseUncPath("srv/vol", &record), -7);
  // The empty directory needs its own zero after the volume's.
  record.bufferSize = 8;
  EXPECT_EQ(xParseUncPath("srv/vol", &record), -7);
  // 4 + 4 + 1 for the empty directory is 9, the smallest size that works.
  record.bufferSize = 9;
  EXPECT_EQ(xParseUncPath("srv/vol", &record), 0);
  // An exact fit again: three texts of 3 characters and a zero each make 12.
  record.bufferSize = 12;
  ASSERT_EQ(xParseUncPath("srv/vol/dir", &record), 0);
  EXPECT_STREQ(record.dir, "dir");
  EXPECT_EQ(LoadDLL_NWAPI(nullptr), -3);
}
