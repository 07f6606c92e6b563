// Network file paths: UNC paths split into server, volume and the path on
// the volume; local paths on this machine (drive letters and Linux paths);
// the NFS and NCP syntaxes; the UNC form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <qxcore/qxhost.h>

#include <qx/lang/Exception.h>
#include <qx/net/FilePath.h>

#include "path_text.h"

using qx::String;
using NetPath = qx::net::FilePath;

namespace {

// The call is told of 260 of the 261 zeroed characters, so the last one stays as a terminator. The
// check is an EXPECT because a gtest ASSERT cannot stand in a function that returns a value.
std::string hostName() {
  QXWCHAR buf[261] = {0};
  EXPECT_EQ(QXGetHostName(buf, 260), QX_S_OK);
  return a(String(buf));
}

// Reaches the parse operations, as a caller that describes a path itself.
class Described : public NetPath {
 public:
  // Starts from a known server and volume, so a test can tell which parts a parse operation
  // replaces and which it leaves.
  Described() : NetPath(w("\\\\seed\\vol")) {}
  using NetPath::parseNcp;
  using NetPath::parseNfs;
  using NetPath::parseUnc;
  using NetPath::setMountType;
  std::string volumePath() const { return a(getVolumePath()); }
};

// Gives the text of the exception, or an empty string if the path was accepted, so a matching
// message also proves the throw. Each call works on a new object.
std::string invalidText(void (Described::*parse)(const String&), const std::string& text) {
  Described d;
  try {
    (d.*parse)(w(text));
    return "";
  } catch (const qx::InvalidPathException& e) {
    return a(e.getDescription());
  }
}

}  // namespace

TEST(NetFilePath, UncPathsAreSplitAndComeBackTheSame) {
  struct Case {
    const char* in;
    const char* server;
    const char* volume;
    const char* unc;  // '/' stands for the backslash
  };
  const Case cases[] = {
      {"\\\\srv\\vol\\dir\\f", "srv", "vol", "//srv/vol/dir/f"},
      {"//srv/vol/dir/f", "srv", "vol", "//srv/vol/dir/f"},
      {"\\\\srv\\vol\\a\\..\\b\\.\\c", "srv", "vol", "//srv/vol/b/c"},
      {"\\\\srv\\vol\\", "srv", "vol", "//srv/vol/"},
      {"\\\\srv\\vol", "srv", "vol", "//srv/vol/"},
      {"\\\\10.0.0.7\\data$\\x.dat", "10.0.0.7", "data$", "//10.0.0.7/data$/x.dat"},
  };
  // In the third case ".." takes "a" away and "." vanishes, which leaves b\c. A bare server and
  // volume gain a closing backslash in the UNC form.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    NetPath p(w(c.in));
    EXPECT_EQ(a(p.getServer()), c.server);
    EXPECT_EQ(a(p.getVolume()), c.volume);
    EXPECT_EQ(p.getMountType(), NetPath::MOUNT_NETWORK);
    EXPECT_FALSE(p.isLocal());
    EXPECT_EQ(a(p.getUNCPath()), bs(c.unc));
    // The UNC form is a path of the same place.
    NetPath back(p.getUNCPath());
    EXPECT_EQ(a(back.getServer()), c.server);
    EXPECT_EQ(a(back.getVolume()), c.volume);
    EXPECT_EQ(a(back.getUNCPath()), bs(c.unc));
  }
}

TEST(NetFilePath, DriveLettersAreLocalDrivesOfThisMachine) {
  const std::string host = hostName();
  struct Case {
    const char* in;
    const char* volume;
    const char* rest;
  };
  const Case cases[] = {
      {"C:\\data\\f.dat", "C$", "data\\f.dat"},
      {"c:/data/../f", "c$", "f"},
      {"D:\\", "D$", ""},
      {"D:", "D$", ""},
      // A drive-relative path keeps its first name.
      {"C:a\\b", "C$", "a\\b"},
  };
  // The drive letter keeps its case and gets a dollar sign: "c:/data/../f" becomes \\host\c$\f.
  // With nothing after the drive, the form still ends in a backslash, as in \\host\D$\.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    NetPath p(w(c.in));
    EXPECT_TRUE(p.isLocal());
    EXPECT_EQ(p.getMountType(), NetPath::MOUNT_LOCAL);
    EXPECT_EQ(a(p.getServer()), host);
    EXPECT_EQ(a(p.getVolume()), c.volume);
    EXPECT_EQ(a(p.getUNCPath()), "\\\\" + host + "\\" + c.volume + "\\" + c.rest);
  }
}

// A Linux path has no drive: it lives on the volume "/" of this machine,
// with the full path after the root as the path on the volume.
TEST(NetFilePath, LinuxPathsLiveOnTheRootVolume) {
  const std::string host = hostName();
  NetPath p(w("/a/b"));
  EXPECT_TRUE(p.isLocal());
  EXPECT_EQ(a(p.getServer()), host);
  EXPECT_EQ(a(p.getVolume()), "/");
  // The volume "/" stands between two backslashes, and the slashes of the path after it are
  // turned: /a/b gives \/\a\b after the host.
  EXPECT_EQ(a(p.getUNCPath()), "\\\\" + host + "\\/\\a\\b");
  EXPECT_EQ(a(NetPath(w("/")).getUNCPath()), "\\\\" + host + "\\/\\");

  // A relative path is completed from the working directory. That directory belongs to the whole
  // process, so it is kept as a descriptor and restored for the tests that follow.
  const int saved = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(chdir("/tmp"), 0);
  std::vector<char> here(PATH_MAX);
  // Asks for the directory's real name, since /tmp may be a symbolic link.
  ASSERT_NE(getcwd(here.data(), here.size()), nullptr);
  // Must be built before the way back. The getters run after it, so the path has to be completed
  // in the constructor.
  NetPath rel(w("x/y"));
  EXPECT_EQ(fchdir(saved), 0);
  close(saved);
  EXPECT_EQ(a(rel.getVolume()), "/");
  EXPECT_EQ(a(rel.getUNCPath()), "\\\\" + host + "\\/" + bs(std::string(here.data())) + "\\x\\y");
}

TEST(NetFilePath, MalformedPathsThrowTheBaseTexts) {
  // The constructor is stricter than parseUnc here: it refuses an empty server, which parseUnc
  // takes.
  for (const char* in : {"ab:c", "\\\\srv", "\\\\\\x"}) EXPECT_THROW(NetPath(w(in)), qx::InvalidPathException) << in;
}

TEST(NetFilePath, ParseUnc) {
  struct Case {
    const char* in;
    const char* server;
    const char* volume;
  };
  const Case cases[] = {
      {"\\\\srv\\SYS:", "srv", "SYS"},  // a NetWare volume
      {"\\\\srv\\SYS::", "srv", "SYS:"},
      {"\\\\srv\\vol", "srv", "vol"},
      {"\\\\srv\\vol\\dir", "srv", "vol\\dir"},
      {"\\\\\\vol", "", "vol"},
  };
  // The first backslash after the server ends it, and all the rest is the volume, so "vol\dir"
  // stays whole. One closing colon is dropped: "SYS::" becomes "SYS:".
  for (const Case& c : cases) {
    Described d;
    d.parseUnc(w(c.in));
    EXPECT_EQ(a(d.getServer()), c.server) << c.in;
    EXPECT_EQ(a(d.getVolume()), c.volume) << c.in;
  }
  // Two leading backslashes and a separator after the server are required. Forward slashes do not
  // count here, although the constructor takes them.
  for (const char* in : {"\\\\srv", "\\\\", "srv\\vol", "\\srv\\vol", "", "//srv/vol"})
    EXPECT_EQ(invalidText(&Described::parseUnc, in), "Invalid UNC syntax.") << in;
}

TEST(NetFilePath, ParseNfsAndNcp) {
  Described d;
  d.parseNfs(w("host:/export/dir"));
  EXPECT_EQ(a(d.getServer()), "host");
  EXPECT_EQ(d.volumePath(), "/export/dir");
  EXPECT_EQ(a(d.getVolume()), "vol");  // left as it was
  // With this type set, getUNCPath must throw and not build a path from the old volume.
  d.setMountType(NetPath::MOUNT_NFS);
  try {
    d.getUNCPath();
    FAIL();
  } catch (const qx::InvalidPathException& e) {
    EXPECT_EQ(a(e.getDescription()), "NFS cannot be represented by UNC");
  }
  // A colon alone is not enough: "host:x" fails because the path after it must begin with a slash.
  for (const char* in : {"host/x", "host:x", ""}) EXPECT_EQ(invalidText(&Described::parseNfs, in), "Invalid NFS syntax.") << in;

  Described n;
  // Just the server is taken from the text; the volume becomes the fixed word UNKNOWN. Without a
  // slash the text is refused.
  n.parseNcp(w("fs1/SYS:dir"));
  EXPECT_EQ(a(n.getServer()), "fs1");
  EXPECT_EQ(a(n.getVolume()), "UNKNOWN");
  EXPECT_EQ(n.getMountType(), NetPath::MOUNT_NETWORK);  // left as it was
  for (const char* in : {"fs1", ""}) EXPECT_EQ(invalidText(&Described::parseNcp, in), "Invalid NCP syntax.") << in;
}

TEST(NetFilePath, CopiesAndTheBaseConstructor) {
  NetPath unc(w("\\\\srv\\vol\\f"));
  NetPath copy(unc);
  EXPECT_EQ(a(copy.getServer()), "srv");
  EXPECT_EQ(a(copy.getUNCPath()), "\\\\srv\\vol\\f");
  EXPECT_EQ(copy.getRootLength(), unc.getRootLength());

  NetPath local(w("C:\\x"));
  // Assignment must carry over the parsed parts as well as the text, or the target would still
  // count as a local drive.
  local = unc;
  EXPECT_EQ(a(local.toString()), "\\\\srv\\vol\\f");
  EXPECT_EQ(local.getMountType(), NetPath::MOUNT_NETWORK);
  EXPECT_EQ(a(local.getVolume()), "vol");

  // Made from a plain path, it is analysed like a text.
  NetPath fromBase(qx::util::FilePath(w("//srv2/v2/a/../b")));
  EXPECT_EQ(a(fromBase.getServer()), "srv2");
  EXPECT_EQ(a(fromBase.getUNCPath()), "\\\\srv2\\v2\\b");
  EXPECT_EQ(fromBase.getMountType(), NetPath::MOUNT_NETWORK);
  NetPath fromLocal(qx::util::FilePath(w("E:\\q")));
  EXPECT_TRUE(fromLocal.isLocal());
  EXPECT_EQ(a(fromLocal.getVolume()), "E$");
}
