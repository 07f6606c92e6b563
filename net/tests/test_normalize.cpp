// nlNormalizePath and nlNormalizeDrive: the support library's split into
// server, volume and directory, and the layer's 3125 and 3126 answers.
#include <qlclient/pathname.h>
#include <qlnet/qlnet.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "netlayer.h"
#include "netmisc_test.h"

using namespace qlntest;

namespace {

std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

struct Row {
  const char* path;
  bool drive;
  NL_STATUS status;
  const char* srv;  // nullptr: none; "@host": this computer's name
  const char* vol;
  const char* dir;
  uint32_t cType;
};

std::string show(const char* p) { return p ? p : "(null)"; }

}  // namespace

NETM_TEST(NetNormalize, Table) {
  char buffer[2195];
  NL_NORMALIZED_PATH r{};
  r.buffer = buffer;
  r.bufferSize = sizeof buffer;
  EXPECT_EQ(nlNormalizePath("\\\\srv\\vol\\x", &r), NL_NOT_INITIALIZED);
  ASSERT_EQ(nlInitialize(), 0u);
  const std::string longPath = "/" + std::string(300, 'a');
  const Row rows[] = {
      {"\\\\srv\\vol\\dir\\file.dat", false, 0, "srv", "vol", "dir\\file.dat", NL_CTYPE_LANMAN},
      {"//srv/vol/dir/file.dat", false, 0, "srv", "vol", "dir/file.dat", NL_CTYPE_LANMAN},
      {"/home/u/file.dat", false, 0, "@host", "/", "home/u/file.dat", NL_CTYPE_LOCAL},
      {"C:\\data\\file.dat", false, 0, "@host", "C$", "data\\file.dat", NL_CTYPE_LOCAL},
      {"\\\\$NDS\\vol\\dir", false, NL_PATH_FAILED, nullptr, "/", "dir", NL_CTYPE_LOCAL},
      {"//$nds/vol/dir", false, NL_PATH_FAILED, nullptr, "/", "dir", NL_CTYPE_LOCAL},
      {"\\\\srv", false, NL_PATH_FAILED, nullptr, "/", "\\\\srv", NL_CTYPE_LOCAL},
      {"//srv/", false, NL_PATH_FAILED, nullptr, "/", "//srv/", NL_CTYPE_LOCAL},
      {"\\\\srv\\vol\\file.", false, 0, "srv", "vol", "file", NL_CTYPE_LANMAN},
      {"\\\\ \\vol\\x", false, NL_PATH_FAILED_2, nullptr, nullptr, "\\\\ \\vol\\x", 0},
      {"srv:vol", false, NL_PATH_FAILED_2, nullptr, nullptr, "srv:vol", 0},
      {"C:", true, 0, "@host", "C$", "", NL_CTYPE_LOCAL},
      {"//srv/vol/dir/file.", true, 0, "srv", "vol", "dir/file", NL_CTYPE_LANMAN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    r = NL_NORMALIZED_PATH{};
    r.buffer = buffer;
    r.bufferSize = sizeof buffer;
    const NL_STATUS status = row.drive ? nlNormalizeDrive(row.path, &r) : nlNormalizePath(row.path, &r);
    EXPECT_EQ(status, row.status);
    const std::string srv = row.srv && std::string(row.srv) == "@host" ? hostName() : show(row.srv);
    EXPECT_EQ(show(r.srv), srv);
    EXPECT_EQ(show(r.vol), show(row.vol));
    EXPECT_EQ(show(r.dir), show(row.dir));
    EXPECT_EQ(r.cType, row.cType);
  }
  // A path beyond the parser's limit: not resolved, the directory holds it.
  r = NL_NORMALIZED_PATH{};
  r.buffer = buffer;
  r.bufferSize = sizeof buffer;
  EXPECT_EQ(nlNormalizePath(longPath.c_str(), &r), NL_PATH_FAILED_2);
  EXPECT_EQ(show(r.dir), longPath);
  EXPECT_EQ(nlNormalizePath("//srv/vol/x", nullptr), NL_NULL_ARGUMENT);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

// The volume of a 3125 answer: the drive letter of a "C:" path, "/" for a
// path without one (the current directory has no letter here).
TEST(NetNormalize, DriveVolume) {
  struct {
    const char* path;
    char letter;
    const char* volume;
  } const rows[] = {{"C:\\x", 'C', "C$"}, {"d:", 'd', "d$"}, {"/x", 0, "/"}, {"\\\\srv\\v", 0, "/"}, {"1:x", 0, "/"}};
  for (const auto& row : rows) {
    EXPECT_EQ(qln::PathDriveLetter(row.path), row.letter) << row.path;
    char volume[4] = {};
    qln::DriveVolume(qln::PathDriveLetter(row.path), volume, sizeof volume);
    EXPECT_STREQ(volume, row.volume) << row.path;
  }
}

// The record is the support library's: 40 bytes here, the caller's size
// of the buffer at 32 and the connection type at 36.
static_assert(sizeof(NL_NORMALIZED_PATH) == 40, "record size");
static_assert(offsetof(NL_NORMALIZED_PATH, bufferSize) == 32, "bufferSize offset");
static_assert(offsetof(NL_NORMALIZED_PATH, cType) == 36, "cType offset");

// A buffer smaller than the path: nothing is written past bufferSize, and
// the path is not resolved.
NETM_TEST(NetNormalize, SmallBufferIsNeverOverrun) {
  const std::string trace = traceToFile();
  ASSERT_EQ(nlInitialize(), 0u);
  std::string unc = "\\\\server\\volume\\";
  while (unc.size() < 200) unc += "dir\\";
  unc.resize(200);
  const std::string paths[] = {unc, "\\\\" + std::string(120, 's') + "\\vol\\x", "\\\\srv\\" + std::string(120, 'v')};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    char buffer[256];
    std::memset(buffer, 0x5A, sizeof buffer);
    NL_NORMALIZED_PATH r{};
    r.buffer = buffer;
    r.bufferSize = 64;
    EXPECT_EQ(nlNormalizePath(path.c_str(), &r), NL_PATH_FAILED_2);
    for (size_t i = 64; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << "byte " << i;
    EXPECT_EQ(r.srv, nullptr);
    EXPECT_EQ(r.vol, nullptr);
    EXPECT_EQ(r.cType, 0u);
    ASSERT_NE(r.dir, nullptr);
    EXPECT_GE(r.dir, buffer);
    EXPECT_LT(r.dir + std::strlen(r.dir), buffer + 64);
  }
  // A path that fits is split as usual; the trace carries the directory.
  char buffer[64];
  NL_NORMALIZED_PATH r{};
  r.buffer = buffer;
  r.bufferSize = sizeof buffer;
  ASSERT_EQ(nlNormalizePath("\\\\srv\\vol\\dir\\file.dat", &r), 0u);
  EXPECT_STREQ(r.dir, "dir\\file.dat");
  if (QX_TRACE_CALLS) {
    EXPECT_NE(readFile(trace).find("nlNormalizePath: stat=0, srv=srv, vol=vol, dir=dir\\file.dat, cType=0"),
              std::string::npos);
  }
  EXPECT_EQ(nlDeinitialize(0), 0u);
}
