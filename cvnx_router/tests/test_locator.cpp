// The locator file, the locator cache with its persisted list of servers
// not running, and the hosts list.
#include <qlclient/connstr.h>
#include <qlclient/pathname.h>

#include <unistd.h>

#include "locatortest.h"
#include "routertest.h"
#include "router.h"
#include "win32/locator.h"

using namespace qlrtest;

#define LOCATOR_TEST(Name)                                                              \
  void LocatorBody_##Name();                                                            \
  TEST(RouterLocatorChild, DISABLED_##Name) {                                           \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterLocator." #Name; \
    LocatorBody_##Name();                                                               \
    qlrtest::flushFactories();                                                          \
  }                                                                                     \
  TEST(RouterLocator, Name) { qlrtest::runRouterChild("RouterLocatorChild.DISABLED_" #Name); } \
  void LocatorBody_##Name()

namespace {

struct Located {
  ZLK_STATUS status;
  std::string gateway, path;
  uint8_t redirected, readOnly;
};

Located locate(const std::string& dataPath) {
  Located r{};
  char gateway[56] = {};
  std::vector<char> path(qlr::kLocatorRead + 1);
  r.status = qlr::ReadLocatorFile(dataPath.c_str(), gateway, path.data(), &r.redirected, &r.readOnly);
  r.gateway = gateway;
  r.path = path.data();
  return r;
}

NL_NORMALIZED_PATH pathOf(std::vector<char>& area, const char* srv, const char* vol, const char* dir) {
  NL_NORMALIZED_PATH r{};
  r.buffer = area.data();
  r.bufferSize = static_cast<uint32_t>(area.size());
  char* at = area.data();
  auto put = [&](const char* t) {
    char* start = at;
    std::strcpy(at, t);
    at += std::strlen(t) + 1;
    return start;
  };
  r.srv = put(srv);
  r.vol = put(vol);
  r.dir = put(dir);
  r.cType = NL_CTYPE_LANMAN;
  return r;
}

void startCache(bool durable) {
  qlr::g_config.gatewayDurability = durable ? 1 : 0;
  ASSERT_EQ(qlr::InitLocatorCache(), 0);
}

}  // namespace

LOCATOR_TEST(LocatorFiles) {
  prepareStore();
  const std::string d = childDir();
  // No locator file.
  EXPECT_EQ(locate(d + "/f.dat").status, 12);
  // One that nobody owns.
  writeLocator(d + "/~QLTN~.LOC", "gw\n\\\\gw\\share\\d\n");
  EXPECT_EQ(locate(d + "/f.dat").status, 12);

  // A read-only file redirecting to itself.
  std::filesystem::create_directories(d + "/self");
  writeLocator(d + "/self/~QLTN~.LOC", "=>~QLTN~.LOC\r\n", true);
  EXPECT_EQ(locate(d + "/self/f.dat").status, 116);

  // A read-only redirection to a relative folder ending in "\".
  std::filesystem::create_directories(d + "/r/sub");
  writeLocator(d + "/r/~QLTN~.LOC", "=>sub\\\n", true);
  writeLocator(d + "/r/sub/~QLTN~.LOC", "GW2  \r\n//gw2/share/dir/x \x1a", true);
  Located r = locate(d + "/r/f.dat");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.gateway, "GW2");
  EXPECT_EQ(r.path, "\\\\gw2\\share\\dir\\x");
  EXPECT_EQ(r.redirected, 1);
  EXPECT_EQ(r.readOnly, 1);

  // Two files sending to each other end at the repeated name... or at 50 hops.
  std::filesystem::create_directories(d + "/a");
  std::filesystem::create_directories(d + "/b");
  writeLocator(d + "/a/~QLTN~.LOC", "=>" + d + "/b/\n", true);
  writeLocator(d + "/b/~QLTN~.LOC", "=>" + d + "/a/\n", true);
  EXPECT_EQ(locate(d + "/a/f.dat").status, 116);

  // Owned: both bytes held by another process.
  std::filesystem::create_directories(d + "/own");
  writeLocator(d + "/own/~QLTN~.LOC", "gw1\r\n\\\\gw1\\share\\dir\\x\r\n");
  {
    Owner owner(d + "/own/~QLTN~.LOC", d + "/own.ready");
    ASSERT_TRUE(owner.ready());
    r = locate(d + "/own/f.dat");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.gateway, "gw1");
    EXPECT_EQ(r.path, "\\\\gw1\\share\\dir\\x");
    EXPECT_EQ(r.redirected, 0);
    EXPECT_EQ(r.readOnly, 0);
  }

  // A second line that names no server and share makes the file unusable.
  for (const char* line2 : {"not-unc", "\\\\\\share", "\\\\srv", "\\\\srv\\"}) {
    SCOPED_TRACE(line2);
    std::filesystem::create_directories(d + "/bad");
    writeLocator(d + "/bad/~QLTN~.LOC", std::string("gw\r\n") + line2 + "\r\n");
    Owner owner(d + "/bad/~QLTN~.LOC", d + "/bad.ready");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(locate(d + "/bad/f.dat").status, 116);
    std::filesystem::remove(d + "/bad.ready");
  }
}

LOCATOR_TEST(CacheEntries) {
  prepareStore();
  startCache(false);
  std::vector<char> a1(300), a2(300);
  NL_NORMALIZED_PATH p = pathOf(a1, "fs", "vol", "d\\e\\f.dat");
  // Line 2 naming the data path's own volume and directory: no merge.
  qlr::LocatorEntry* same = qlr::AddPathToLocatorCache(&p, "gw", "\\\\gw\\VOL\\D\\E\\x", 0, 0);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->merge, 0);
  EXPECT_EQ(qlr::MergedGatewayPath(&p, same), "");
  // A new entry for the same path makes the old one stale.
  qlr::LocatorEntry* other = qlr::AddPathToLocatorCache(&p, "gw", "\\\\gw\\gshare\\gd\\x", 0, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(qlr::LookupPathInLocatorCache(&p), other);
  EXPECT_EQ(other->merge, 1);
  EXPECT_EQ(qlr::MergedGatewayPath(&p, other), "\\\\fs\\gshare\\gd\\f.dat");
  other->redirected = 1;
  std::strcpy(other->gatewayDirectory, "top\\E\\more");
  EXPECT_EQ(qlr::MergedGatewayPath(&p, other), "\\\\fs\\gshare\\top\\E\\f.dat");
  other->gatewayDirectory[0] = 0;
  EXPECT_EQ(qlr::MergedGatewayPath(&p, other), "\\\\fs\\gshare\\d\\e\\f.dat");

  // A server not running is the fallback of a path on it.
  NL_NORMALIZED_PATH q = pathOf(a2, "down", "v", "x\\f.dat");
  EXPECT_EQ(qlr::LookupPathInLocatorCache(&q), nullptr);
  qlr::LocatorEntry* down = qlr::AddServerNotRunningToLocatorCache("DOWN");
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(qlr::LookupPathInLocatorCache(&q), down);
  qlr::MarkServNotRunningStale();
  EXPECT_EQ(qlr::LookupPathInLocatorCache(&q), nullptr);
  // Data-service paths are never looked up.
  q.cType = NL_CTYPE_DATASERVICE;
  EXPECT_EQ(qlr::LookupPathInLocatorCache(&q), nullptr);

  // The table holds 32 entries: the oldest goes.
  for (int i = 0; i < 40; ++i) {
    qlr::g_counters.zlkRequests++;
    ASSERT_NE(qlr::AddServerNotRunningToLocatorCache(("s" + std::to_string(i)).c_str()), nullptr);
  }
  std::vector<qlr::LocatorEntry> all(64);
  EXPECT_EQ(qlr::LocatorCacheSnapshot(all.data(), 64), qlr::kLocatorEntries);
  qlr::ShutdownLocatorCache(true);
  EXPECT_EQ(qlr::AddServerNotRunningToLocatorCache("x"), nullptr);
}

LOCATOR_TEST(ServNotRunningPersists) {
  prepareStore();
  startCache(true);
  for (const char* s : {"s1", "s2", "s3"}) ASSERT_NE(qlr::AddServerNotRunningToLocatorCache(s), nullptr);
  // A second mark takes the same entry: the name leaves the list (the
  // last one moving into its index) and comes back at its end.
  ASSERT_NE(qlr::AddServerNotRunningToLocatorCache("S2"), nullptr);
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning0"), "s1");
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning1"), "s3");
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning2"), "S2");
  qlr::ShutdownLocatorCache(true);

  // After a restart the servers are still marked.
  startCache(true);
  std::vector<char> area(300);
  NL_NORMALIZED_PATH p = pathOf(area, "s1", "v", "d\\f.dat");
  qlr::LocatorEntry* e = qlr::LookupPathInLocatorCache(&p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, qlr::kLocServerDown);

  // A path entry for s1 takes its slot and removes it from the list; the
  // last name moves into its index.
  ASSERT_NE(qlr::AddPathToLocatorCache(&p, "s1", "", 0, 0), nullptr);
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning0"), "S2");
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning1"), "s3");
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning2"));
  qlr::ShutdownLocatorCache(true);

  // Without durability the list is deleted at the start.
  startCache(false);
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning0"));
  qlr::ShutdownLocatorCache(true);
}

TEST(RouterLocatorHosts, Lines) {
  struct {
    const char* line;
    bool added;
    const char* prefix;
    const char* server;
    const char* database;
  } cases[] = {
      {"# comment \\\\a\\b srv db\n", false, "", "", ""},
      {"\n", false, "", "", ""},
      {"   \t\n", false, "", "", ""},
      {"\"\\\\fs\\my share\" srv db\n", true, "\\\\fs\\my share", "srv", "db"},
      {"\\\\fs\\s srv\n", false, "", "", ""},
      {"\\\\fs\\s srv", false, "", "", ""},
      {"\\\\fs\\s srv#x\n", false, "", "", ""},
      {"\\\\fs\\s srv \n", true, "\\\\fs\\s", "srv", ""},
      {"  \\\\fs\\t\tsrv2\t\"my db\" # note\n", true, "\\\\fs\\t", "srv2", "my db"},
      {"\\\\fs\\u srv3 db3#c\n", true, "\\\\fs\\u", "srv3", "db3"},
  };
  for (const auto& c : cases) {
    qlr::ShutdownXDSHOSTScache(true);
    qlr::ParseXDSHOSTSLine(c.line);
    const XDSHOSTS_ENTRY* e = qlr::GetXDSHOSTSList();
    EXPECT_EQ(e != nullptr, c.added) << c.line;
    if (!e) continue;
    EXPECT_EQ(std::string(e->prefix, e->prefixLength), c.prefix);
    EXPECT_EQ(std::string(e->server, e->serverLength), c.server);
    EXPECT_EQ(std::string(e->database, e->databaseLength), c.database);
    EXPECT_EQ(e->next, nullptr);
  }
  qlr::ShutdownXDSHOSTScache(true);
}

LOCATOR_TEST(HostsListFromTheDataFolderOnly) {
  prepareStore();
  const std::string d = childDir();
  // No install data folder: no hosts list, whatever lies in the current one.
  qxtest::writeFile(d + "/xdshosts", "\\\\fs\\share planted db\n");
  ASSERT_EQ(chdir(d.c_str()), 0);
  qlr::g_config.useXds = 1;
  EXPECT_EQ(qlr::readXDSHOSTS(), 0);
  EXPECT_EQ(qlr::GetXDSHOSTSList(), nullptr);
  qlr::ShutdownXDSHOSTScache(true);

  std::filesystem::create_directories(d + "/data");
  qxtest::writeFile(d + "/data/xdshosts", "# hosts\n\n\\\\fs\\share xsrv xdb\n/srv/d ysrv \n");
  setString(u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo", u"InstallData", d + "/data");
  if (qlr::XDSHOSTSPath().empty()) GTEST_SKIP() << "the install key is named otherwise";
  EXPECT_EQ(qlr::readXDSHOSTS(), 0);
  const XDSHOSTS_ENTRY* e = qlr::GetXDSHOSTSList();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->server, e->serverLength), "xsrv");
  ASSERT_NE(e->next, nullptr);
  EXPECT_EQ(std::string(e->next->server, e->next->serverLength), "ysrv");
  // The connection-string resolution sees it while "Use XDS" is on.
  std::vector<char> area(2195);
  NL_NORMALIZED_PATH r{};
  r.buffer = area.data();
  r.bufferSize = static_cast<uint32_t>(area.size());
  EXPECT_EQ(ResolvePathInfoFromConnectionString("\\\\fs\\share\\x\\y", &r, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r.cType, NL_CTYPE_DATASERVICE);
  qlr::g_config.useXds = 0;
  EXPECT_EQ(ResolvePathInfoFromConnectionString("\\\\fs\\share\\x\\y", &r, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r.cType, 0u);
  qlr::ShutdownXDSHOSTScache(true);
  xSetDataServiceHostsSource(nullptr);
}

TEST(RouterLocatorText, Lines) {
  struct {
    std::string text;
    const char* line1;
    const char* line2;
  } cases[] = {
      {"gw  \r\n\r\n  \\\\gw\\s\\d  \r\nthird", "gw", "\\\\gw\\s\\d"},
      {"gw/x\n//gw/s/d", "gw\\x", "\\\\gw\\s\\d"},
      {"\n//gw/s", "", "//gw/s"},
      {"gw\x1a\x1a  second\x1a", "gw", "second"},
      // A broken character never swallows the end of its line.
      {"g\xE2\n\\\\s\\v", "g\xE2", "\\\\s\\v"},
      {"\xF0\x9F\x98\x80gw\n", "\xF0\x9F\x98\x80gw", ""},
  };
  for (const auto& c : cases) {
    std::string line1, line2;
    qlr::SplitLocatorText(c.text.data(), static_cast<uint32_t>(c.text.size()), &line1, &line2);
    EXPECT_EQ(line1, c.line1) << c.text;
    EXPECT_EQ(line2, c.line2) << c.text;
  }
  // Redirection targets, relative to the locator file's name.
  struct {
    const char* current;
    const char* target;
    const char* name;
  } names[] = {
      {"\\\\srv\\share\\d\\~QLTN~.LOC", "other\\", "\\\\srv\\share\\d\\other\\~QLTN~.LOC"},
      {"\\\\srv\\share\\d\\~QLTN~.LOC", "\\top\\", "\\\\srv\\share\\top\\~QLTN~.LOC"},
      {"\\\\srv\\share\\d\\~QLTN~.LOC", "\\\\gw\\s\\x.LOC", "\\\\gw\\s\\x.LOC"},
      {"/tmp/a/~QLTN~.LOC", "../b/", "/tmp/b/~QLTN~.LOC"},
  };
  for (const auto& n : names) EXPECT_EQ(qlr::RedirectLocatorName(n.current, n.target), n.name) << n.target;
}
