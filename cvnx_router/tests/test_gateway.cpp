// The remote road's locator cache, connection strings to engines before
// 8.50 and the gateway road, end to end: the router, the communications
// layer, the test engine's TCP face on 127.0.0.1 and a local test engine
// that sends the files below a directory to the directory's gateway.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <qlclient/connstr.h>
#include <qlclient/pathname.h>

#include "layertest.h"
#include "locatortest.h"

#define GATEWAY_TEST(Name) LAYER_TEST(RouterGateway, Name)

using namespace qlrtest;

namespace {

// A loopback port where nothing listens: bound once for its number.
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  if (fd >= 0) close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

// A listener on a loopback port that tells whether anyone connected: a
// connection the kernel completed waits in its queue.
class Listener {
 public:
  explicit Listener(uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    m_ok = m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 8) == 0;
  }
  ~Listener() {
    if (m_fd >= 0) close(m_fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return m_ok; }
  bool connected() const {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int m_fd;
  bool m_ok = false;
};

uint32_t getDword(const std::u16string& key, const std::u16string& name) {
  uint32_t value = 0xFFFFFFFFu;
  QXDWORD size = sizeof value;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key.c_str(), name.c_str(), &type, &value, &size)))
    return 0xFFFFFFFFu;
  return value;
}

// The path texts of the open requests an engine received on a face ('T'
// TCP, 'S' slots): the key part up to its first zero.
std::vector<std::string> openedPaths(const qxtest::RlEngine& e, char face) {
  std::vector<std::string> out;
  for (const auto& r : e.received()) {
    const auto& b = r.bytes;
    if (r.face != face || b.size() < 60) continue;
    const bool old = b[2] == 'K';
    if (requestOp(b) != 0) continue;
    const uint32_t at = qlsrb::getU32(&b[old ? 48 : 52]);
    const uint32_t length = old ? b[52] : qlsrb::getU32(&b[56]);
    if (at > b.size() || length > b.size() - at) continue;
    const char* text = reinterpret_cast<const char*>(b.data() + at);
    out.emplace_back(text, strnlen(text, length));
  }
  return out;
}

bool anywhere(const qxtest::RlEngine& e, const std::string& text) {
  for (const auto& r : e.received())
    if (std::string(r.bytes.begin(), r.bytes.end()).find(text) != std::string::npos) return true;
  return false;
}

// The server and directory field the router's parser gives a path.
struct Parsed {
  std::string server, directory;
};
Parsed parse(const std::string& path) {
  std::vector<char> area(2195);
  NL_NORMALIZED_PATH r{};
  r.buffer = area.data();
  r.bufferSize = static_cast<uint32_t>(area.size());
  EXPECT_EQ(xParsePathName(path.c_str(), &r), 0) << path;
  Parsed p{r.srv ? r.srv : "", r.dir ? r.dir : ""};
  for (char& c : p.directory)
    if (c == '/') c = '\\';
  return p;
}

// A local engine that sends every open below `below` to the gateway (116).
std::unique_ptr<qxtest::RlEngine> localEngine(const std::string& below) {
  qxtest::RlEngineConfig c;
  c.mode = "buffer";
  c.version = "7.90";
  c.script = "below " + below + "\n";
  std::string error;
  auto e = qxtest::RlEngine::start(c, childDir(), &error);
  EXPECT_TRUE(e) << error;
  return e;
}

// The directory "gw" below which the local engine answers 116, with a
// locator file of the given text held by the locator owner (none when the
// text is empty), and "gsrv" in the layer's table at a TCP engine of the
// given script (none when `gateway` is false); the router started.
struct GatewayRig {
  std::string dir = childDir() + "/gw";
  std::unique_ptr<Owner> owner;
  std::unique_ptr<qxtest::RlEngine> local, gateway;
  std::unique_ptr<LayerTable> layer;
  bool ready = false;

  GatewayRig(const std::string& locator, bool withGateway, const std::string& gatewayScript = "") {
    std::filesystem::create_directories(dir);
    if (!locator.empty()) {
      writeLocator(dir + "/~QLTN~.LOC", locator);
      owner = std::make_unique<Owner>(dir + "/~QLTN~.LOC", childDir() + "/owner.ready");
      if (!owner->ready()) return;
    }
    local = localEngine(dir);
    if (!local) return;
    if (withGateway && !(gateway = tcpEngine("10.20", gatewayScript))) return;
    layer = std::make_unique<LayerTable>();
    startRouter();
    if (gateway) layer->add("gsrv", *gateway, false);
    ready = !::testing::Test::HasFatalFailure();
  }
};

const char kGsrvLocator[] = "gsrv\r\n\\\\gsrv\\gshare\\gdir\\x\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// The locator cache in routing

// "DSRV" in the layer's table at a loopback port where nothing listens,
// with "Gateway Durability" as given; the router started.
struct DownServer {
  LayerTable layer;
  uint16_t port = 0;
  const std::string path = "\\\\DSRV\\VOL\\f.dat";

  explicit DownServer(const char* durability) {
    setString(kRouterKey, u"Gateway Durability", durability);
    startRouter();
    port = freePort();
    if (port) layer.addPort("DSRV", port);
  }
  // Stops the client and then the router, which closes with its last client.
  static void stopRouter(Client& client) {
    EXPECT_EQ(client.simple(25, nullptr), 0);
    EXPECT_EQ(ZLKCALL(25, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  }
};

GATEWAY_TEST(AServerNotRunningIsNotContactedAgain) {
  prepareStore();
  DownServer down("yes");
  ASSERT_NE(down.port, 0);
  ASSERT_EQ(qlr::g_config.gatewayDurability, 1);
  const std::string& path = down.path;
  Client client;
  uint8_t pos[128] = {};
  // Remote only (mode 100): the layer's status of the refused connection.
  const ZLK_STATUS first = client.open(pos, path, 100);
  EXPECT_GE(first, 3100) << "the layer's status";
  EXPECT_LE(first, 3199) << "the layer's status";
  EXPECT_EQ(getDword(kRouterKey, u"NumServNotRunning"), 1u);
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning0"), "DSRV");

  Listener listener(down.port);
  ASSERT_TRUE(listener.ok());
  std::string key;
  EXPECT_EQ(client.open(pos, path, 100, &key), CVERR_NO_ENGINE);
  EXPECT_EQ(key, path + '\0');
  EXPECT_FALSE(listener.connected()) << "the server was contacted again";
  EXPECT_TRUE(sessionsTo("DSRV").empty());
  // Another path on the same server is not contacted either.
  EXPECT_EQ(client.open(pos, "\\\\dsrv\\OTHER\\g.dat", 100), CVERR_NO_ENGINE);
  EXPECT_FALSE(listener.connected());
  EXPECT_EQ(getDword(kRouterKey, u"NumServNotRunning"), 1u) << "one mark per server";

  // The mark outlives the router.
  DownServer::stopRouter(client);
  EXPECT_EQ(client.open(pos, path, 100), CVERR_NO_ENGINE);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  EXPECT_FALSE(listener.connected());
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning0"), "DSRV");
}

// Without "Gateway Durability" the mark lives in the cache only: the
// router's next start contacts the server again.
GATEWAY_TEST(WithoutDurabilityTheMarkEndsWithTheRouter) {
  prepareStore();
  DownServer down("no");
  ASSERT_NE(down.port, 0);
  const std::string& path = down.path;
  Client client;
  uint8_t pos[128] = {};
  EXPECT_NE(client.open(pos, path, 100), CVERR_NO_ENGINE);
  EXPECT_EQ(client.open(pos, path, 100), CVERR_NO_ENGINE);
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning0"));
  DownServer::stopRouter(client);
  const ZLK_STATUS again = client.open(pos, path, 100);
  EXPECT_GE(again, 3100) << "the server is tried again";
  EXPECT_LE(again, 3199) << "the server is tried again";
}

// ---------------------------------------------------------------------------
// Connection strings to older engines

GATEWAY_TEST(AConnectionStringReachesAnOlderEngineAsItsFile) {
  prepareStore();
  LayerTable layer;
  startRouter();
  struct Case {
    const char* version;
    bool whole;  // the engine takes the whole string
  };
  for (const Case& c : {Case{"8.00", false}, Case{"8.49", false}, Case{"8.50", true}, Case{"10.20", true}}) {
    SCOPED_TRACE(c.version);
    auto engine = tcpEngine(c.version);
    ASSERT_TRUE(engine);
    std::string server = std::string("tsrv") + c.version;
    server.erase(std::remove(server.begin(), server.end(), '.'), server.end());
    layer.add(server.c_str(), *engine, false);
    const std::string file = "\\\\" + server + "\\vol\\f.dat";
    const std::string text = "zlkd://" + server + "/db?file=" + file;
    // What the resolver makes of it: the normalised URI.
    std::vector<char> area(2195);
    NL_NORMALIZED_PATH record{};
    record.buffer = area.data();
    record.bufferSize = static_cast<uint32_t>(area.size());
    ASSERT_EQ(ResolvePathInfoFromConnectionString(text.c_str(), &record, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(record.cType, NL_CTYPE_URI);
    const std::string normalised = record.dir;

    Client client;
    uint8_t pos[128] = {};
    std::string key;
    ASSERT_EQ(client.open(pos, text, 0, &key), 0);
    EXPECT_EQ(key, text + '\0') << "the caller's key";
    EXPECT_EQ(pos[37], 'R');
    const auto opened = openedPaths(*engine, 'T');
    ASSERT_EQ(opened.size(), 1u);
    if (c.whole) {
      EXPECT_EQ(opened[0], normalised);
    } else {
      EXPECT_EQ(opened[0], file);
      EXPECT_FALSE(anywhere(*engine, "zlkd:")) << "no connection string went out";
    }
    EXPECT_EQ(client.simple(1, pos), 0);
  }
}

// ---------------------------------------------------------------------------
// The gateway road

// The directory belongs to the gateway "gsrv", which its locator file names
// while the locator owner holds both lock bytes.
GATEWAY_TEST(AnOpenBelowAGatewaysDirectoryReachesTheGateway) {
  prepareStore();
  GatewayRig rig(kGsrvLocator, true);
  ASSERT_TRUE(rig.ready);
  const std::string& d = rig.dir;
  qxtest::RlEngine& local = *rig.local;
  qxtest::RlEngine& gateway = *rig.gateway;
  const std::string file = d + "/f.dat";
  const Parsed parsed = parse(file);
  Client client;
  uint8_t pos[128] = {};
  std::string key;
  ASSERT_EQ(client.open(pos, file, 0, &key), 0);
  EXPECT_EQ(key, file + '\0') << "the caller's key";
  EXPECT_EQ(pos[37], 'R');
  EXPECT_EQ(pos[38], 203);
  EXPECT_EQ(openedPaths(local, 'S'), std::vector<std::string>{file}) << "the direct attempt";
  // The data path's server, the gateway's share and directory, the file.
  EXPECT_EQ(openedPaths(gateway, 'T'), std::vector<std::string>{"\\\\" + parsed.server + "\\gshare\\gdir\\f.dat"});
  ASSERT_EQ(sessionsTo("gsrv").size(), 1u);

  const std::string record = record100("G001", 'g');
  ASSERT_EQ(client.put(2, pos, record), 0);
  std::string got;
  ASSERT_EQ(client.get(5, pos, &got, "G001"), 0);
  EXPECT_EQ(got, record);
  ASSERT_EQ(client.simple(1, pos), 0);
  EXPECT_EQ(pos[38], 0);
  EXPECT_EQ(blocksOf(gateway, 'T', 2), 1u);
  EXPECT_EQ(blocksOf(gateway, 'T', 1), 1u);
  EXPECT_EQ(blocksOf(local, 'S', 2), 0u);

  // The second open finds the directory in the locator cache; what follows
  // the path in the key (a data-service client's user) follows the merged
  // path.
  Client xds(2, "##");
  std::string xkey = d + "/h.dat";
  xkey.append("\0USERbob", 8);
  const std::string xkeyBefore = xkey;
  std::string ownerName("owner12\0", 8);
  uint32_t keyLength = static_cast<uint32_t>(xkey.size()), dataLength = static_cast<uint32_t>(ownerName.size());
  uint8_t again[128] = {};
  ASSERT_EQ(xds.call(0, again, ownerName.data(), &dataLength, dataLength, xkey.data(), &keyLength, keyLength, 0), 0);
  EXPECT_EQ(xkey, xkeyBefore);
  EXPECT_EQ(openedPaths(gateway, 'T').back(), "\\\\" + parsed.server + "\\gshare\\gdir\\h.dat");
  const auto blocks = tcpBlocks(gateway);
  const std::string last(blocks.back().begin(), blocks.back().end());
  EXPECT_NE(last.find("USER\x03"), std::string::npos) << "the user part";
  EXPECT_EQ(xds.simple(1, again), 0);
}

GATEWAY_TEST(AGatewayAnswering116IsTriedThreeTimes) {
  prepareStore();
  GatewayRig rig(kGsrvLocator, true, "status 0 116 always\n");
  ASSERT_TRUE(rig.ready);
  Client client;
  uint8_t pos[128] = {};
  std::string key;
  const std::string file = rig.dir + "/f.dat";
  EXPECT_EQ(client.open(pos, file, 0, &key), ZERR_LOCATOR);
  EXPECT_EQ(key, file + '\0');
  EXPECT_EQ(openedPaths(*rig.gateway, 'T').size(), 3u);
  EXPECT_EQ(openedPaths(*rig.local, 'S').size(), 1u) << "only the direct attempt";
  EXPECT_EQ(pos[38], 0);
}

// A locator file that names this computer: the local engine takes the
// merged path and the layer never sees the request.
GATEWAY_TEST(ALocatorNamingThisComputerStaysLocal) {
  prepareStore();
  const Parsed parsed = parse(childDir() + "/gw/f.dat");
  ASSERT_FALSE(parsed.server.empty());
  GatewayRig rig(parsed.server + "\r\n\\\\" + parsed.server + "\\gshare\\gdir\\x\r\n", false);
  ASSERT_TRUE(rig.ready);
  const std::string file = rig.dir + "/f.dat";
  Client client;
  uint8_t pos[128] = {};
  std::string key;
  ASSERT_EQ(client.open(pos, file, 0, &key), 0);
  EXPECT_EQ(key, file + '\0');
  EXPECT_EQ(pos[37], 'L');
  const std::vector<std::string> expected = {file, "\\\\" + parsed.server + "\\gshare\\gdir\\f.dat"};
  EXPECT_EQ(openedPaths(*rig.local, 'S'), expected);
  for (uint32_t i = 0; i < qlr::SessionTableCapacity(); ++i) {
    if (qlr::RouterSession* s = qlr::SessionAt(i)) {
      EXPECT_EQ(s->engineSession, qlr::kLocalEngineSession) << "a session through the layer";
    }
  }
  EXPECT_EQ(client.simple(1, pos), 0);
}

// Read-only locator files redirect; the gateway's directory joins the data
// path at the first directory both name, else the whole directory follows
// the gateway's share.
GATEWAY_TEST(ARedirectedLocatorMergesTheDirectories) {
  prepareStore();
  GatewayRig rig("", true);
  ASSERT_TRUE(rig.ready);
  const std::string& d = rig.dir;
  struct Case {
    const char* folder;
    const char* line2;
    bool joins;  // the gateway's directory names one of the path's folders
  };
  const Case cases[] = {
      {"rd1", "\\\\gsrv\\gshare\\top\\RD1\\x", true},
      {"rd2", "\\\\gsrv\\gshare\\top\\other\\x", false},
      {"rd3", "\\\\gsrv\\gshare\\x", false},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string dir = d + "/" + c.folder;
    std::filesystem::create_directories(dir + "/sub");
    writeLocator(dir + "/~QLTN~.LOC", "=>sub\\\r\n", true);
    writeLocator(dir + "/sub/~QLTN~.LOC", std::string("gsrv\r\n") + c.line2 + "\r\n", true);
    const std::string file = dir + "/f.dat";
    const Parsed parsed = parse(file);
    const std::string merged = "\\\\" + parsed.server + "\\gshare\\" +
                               (c.joins ? std::string("top\\RD1\\f.dat") : parsed.directory);
    uint8_t pos[128] = {};
    std::string key;
    ASSERT_EQ(client.open(pos, file, 0, &key), 0);
    EXPECT_EQ(key, file + '\0');
    EXPECT_EQ(pos[37], 'R');
    EXPECT_EQ(openedPaths(*rig.gateway, 'T').back(), merged);
    EXPECT_EQ(client.simple(1, pos), 0);
  }
}
