// The remote road: ZLKCALL through the router and the communications layer
// (loaded by the router from the install folder) to the test engine's TCP
// face on 127.0.0.1 and ::1, and the road's edge cases with stand-ins of
// the layer. Each case runs in a process of its own: the layer's loading
// and the process's registration happen once per process.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "layertest.h"
#include "pathcodes.h"
#include "svchost.h"
#include "win32/locator.h"

#define REMOTE_TEST(Name) LAYER_TEST(RouterRemote, Name)

using namespace qlrtest;

namespace {

// Wire encryption: the process's mode and level, and the handshake key
// table the provider and the engine share.
const std::u16string kSecurityKey = u"SOFTWARE\\Quillet Software\\Security";
const uint8_t kHandshakeTable[56] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3,
                                     2, 7, 9, 5, 0, 2, 8, 8, 4, 1, 9, 7, 1, 6, 9, 3, 9, 9, 3, 7, 5, 1, 0, 5, 8, 2, 0, 9};
void setWire(const std::string& mode, const std::string& level) {
  setString(kSecurityKey, u"Wire Encryption", mode);
  setString(kSecurityKey, u"Wire Encryption Level", level);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kSecurityKey.c_str(), u"Handshake Key Table", QX_REG_TYPE_BINARY,
                               kHandshakeTable, sizeof kHandshakeTable),
            S_OK);
}
// The engine's script for a connection it insists on encrypting.
std::string encryptingScript() {
  std::string out = "kx-table ";
  char two[3];
  for (uint8_t b : kHandshakeTable) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out + "\nkx-mode 1\n";
}

// Operation 26 with a path in the key buffer: the router's, the local
// engine's and the path's engine's version records (15 bytes).
struct Versions {
  ZLK_STATUS status;
  uint16_t length;
  uint8_t bytes[15];
  uint32_t remoteVersion() const { return (bytes[10] | bytes[11] << 8) * 100u + (bytes[12] | bytes[13] << 8); }
  char remoteLetter() const { return static_cast<char>(bytes[14]); }
};
Versions versionThrough(const std::string& path) {
  Versions v{};
  uint8_t pos[128] = {};
  v.length = sizeof v.bytes;
  std::string key = path;
  v.status = ZLKCALL(26, pos, v.bytes, &v.length, key.data(), static_cast<uint8_t>(key.size() + 1), 0);
  return v;
}

// One request block of operation `op` on the session, as the client
// `client` (the session's own when null): the layer's status.
ZLK_STATUS sendOp(qlr::RouterSession* s, uint32_t op, qlr::ClientInfo* client = nullptr) {
  uint8_t data[16] = {'K', 'V', 'E', 'R'};
  uint32_t length = sizeof data;
  qlr::ZlkOpRequest r{};
  r.operation = op;
  r.base = op % 100;
  r.dataBuffer = data;
  r.dataLength = &length;
  r.maxData = r.maxData2 = sizeof data;
  r.keyNumber = 0xFFFFFFFFu;
  r.client = client ? client : s->owner;
  r.session = s;
  r.terminalSession = -1;
  qlr::T_SRBBUF* b = nullptr;
  ZLK_STATUS status = qlr::GetSRBBuffer(0, 1, &b);
  if (status) return status;
  r.srbBuf = b;
  qlr::SrbParts parts{};
  status = qlr::InitSrbHeaders(&r, r.client, qlsrb::fmtCvnx790, &parts);
  if (status == 0) status = qlr::SrbRoutinesFor(qlsrb::fmtCvnx790)->formatData(&r, sizeof data, sizeof data, &parts);
  if (status == 0) status = qlr::SendToEngine(&r, s, b);
  qlr::FreeSRBBuffer(b);
  return status;
}

// A stand-in layer in an install folder of the child's own.
std::string installStandIn(const char* library) {
  const std::string install = childDir() + "/install";
  std::filesystem::create_directories(install + "/bin");
  std::filesystem::copy_file(library, install + "/bin/libqlnet.so");
  setString(kInstallKey, u"InstallDir64", install);
  return install + "/bin/libqlnet.so";
}

struct FakeCounts {
  uint32_t initialize, deinitialize, open, close, transact;
};
const FakeCounts* fakeCounts() {
  void* symbol = nullptr;
  if (QX_FAILED(QXLibGetSymbol(qlr::RemoteLibraryHandle(), u"fakeQlnetCounts", &symbol)) || !symbol) return nullptr;
  return reinterpret_cast<const FakeCounts* (*)()>(symbol)();
}

}  // namespace

// ---------------------------------------------------------------------------
// End to end

REMOTE_TEST(VersionRoundTripsOnBothFaces) {
  prepareStore();
  LayerTable layer;
  startRouter();
  struct Case {
    const char* version;
    uint32_t expected;
    bool capabilities;  // 8.15 and later: the router asks the engine itself
  };
  const Case cases[] = {{"7.90", 790, false}, {"8.50", 850, true}, {"10.20", 1020, true}, {"11.30", 1130, true}};
  int n = 0;
  for (bool v6 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.version) + (v6 ? " ::1" : " 127.0.0.1"));
      // The layer reaches an engine on ::1 from 11.00 on (older ones take
      // no IPv6 probe).
      if (v6 && c.expected < 1100) continue;
      auto engine = tcpEngine(c.version);
      ASSERT_TRUE(engine);
      if (v6 && engine->port6() == 0) {
        std::printf("no ::1 on this machine: the IPv6 cases are skipped\n");
        break;
      }
      const std::string server = "TSRV" + std::to_string(++n);
      layer.add(server.c_str(), *engine, v6);
      const Versions v = versionThrough("\\\\" + server + "\\DATA\\file.mkd");
      ASSERT_EQ(v.status, 0);
      ASSERT_EQ(v.length, 15u) << "the path's engine answered";
      EXPECT_EQ(v.remoteVersion(), c.expected);
      EXPECT_EQ(v.remoteLetter(), 'T');
      const auto sessions = sessionsTo(server.c_str());
      ASSERT_EQ(sessions.size(), 1u);
      EXPECT_TRUE(sessions[0]->alive);
      EXPECT_EQ(sessions[0]->engine->version, c.expected);
      EXPECT_EQ(sessions[0]->engine->remote, 1);
      // The layer's probes first, then the router's own request blocks.
      const auto blocks = tcpBlocks(*engine);
      ASSERT_GE(blocks.size(), 1u);
      size_t capabilityBlocks = 0;
      for (size_t i = 1; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        if (blockOp(b) != 26 || b.size() < 92 || std::memcmp(b.data() + 88, "KVER", 4) != 0) continue;
        ++capabilityBlocks;
        // The layer stamps the session's identity over the router's bytes
        // (an engine of 11 or later hands out a client number of its own).
        if (c.expected < 1100) {
          EXPECT_TRUE(std::equal(b.begin() + 16, b.begin() + 26, blocks[0].begin() + 16)) << "identification";
        }
      }
      EXPECT_EQ(capabilityBlocks, c.capabilities ? 1u : 0u);
      // Asked again, the session is reused and nothing new is opened.
      const Versions again = versionThrough("\\\\" + server + "\\DATA\\other.mkd");
      EXPECT_EQ(again.remoteVersion(), c.expected);
      EXPECT_EQ(sessionsTo(server.c_str()).size(), 1u);
      // And a request block of the router's own makes the round trip.
      EXPECT_EQ(sendOp(sessions[0], 26), 0);
      EXPECT_TRUE(engine->waitReceived(blocks.size() + 1));
    }
  }
  EXPECT_EQ(qlr::g_status.remoteState.load(), qlr::kRunning);
}

// ---------------------------------------------------------------------------
// Edge cases

REMOTE_TEST(WithoutTheLibraryFirst3013Then3015) {
  prepareStore();
  qlr::SetRemoteLibraryName(u"qlnet_absent.dll");
  startRouter();
  EXPECT_EQ(qlr::InitRemoteAccess(nullptr), CVERR_NO_REMOTE);
  const std::string log = readFile(childDir() + "/log/qltn.log");
  EXPECT_NE(log.find("3013. Could not load libqlnet.so."), std::string::npos) << log;
  EXPECT_EQ(qlr::InitRemoteAccess(nullptr), CVERR_INIT_ERR);
  // Through a path: the session cannot be contacted either, and nothing is
  // left behind.
  const Versions v = versionThrough("\\\\TSRV\\DATA\\file.mkd");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.length, 5u) << "only the router's own record";
  EXPECT_EQ(qlr::InitRemoteAccess(nullptr), CVERR_INIT_ERR);
  EXPECT_TRUE(sessionsTo("TSRV").empty());
  EXPECT_EQ(qlr::g_counters.loadLibraryCount.load(), 0u);
  EXPECT_EQ(qlr::RemoteLibraryHandle(), QX_INVALID_HANDLE);
}

REMOTE_TEST(ALayerWithoutEngineVersionIsUnloaded) {
  prepareStore();
  const std::string copy = installStandIn(QLRTEST_FAKEQLNET_NOVER);
  startRouter();
  EXPECT_EQ(qlr::InitRemoteAccess(nullptr), CVERR_NET_COMPONENT);
  EXPECT_EQ(qlr::RemoteLibraryHandle(), QX_INVALID_HANDLE);
  EXPECT_EQ(qlr::QNSL.nlInitialize, nullptr) << "the table is cleared";
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded again";
  EXPECT_EQ(qlr::g_counters.loadLibraryCount.load(), 0u);
  EXPECT_EQ(qlr::InitRemoteAccess(nullptr), CVERR_INIT_ERR) << "a failed load stays final";
}

REMOTE_TEST(ServerNamesInEitherCaseAreOneSession) {
  prepareStore();
  LayerTable layer;
  startRouter();
  auto engine = tcpEngine("10.20");
  ASSERT_TRUE(engine);
  layer.add("TSRV", *engine, false);
  EXPECT_EQ(versionThrough("\\\\TSRV\\DATA\\a.mkd").remoteVersion(), 1020u);
  EXPECT_EQ(versionThrough("\\\\tsrv\\data\\b.mkd").remoteVersion(), 1020u);
  EXPECT_EQ(versionThrough("\\\\TsRv\\DATA\\c.mkd").remoteVersion(), 1020u);
  EXPECT_EQ(sessionsTo("TSRV").size(), 1u);
}

// A failed exchange closes the layer session and leaves the router session
// not connected; the next request through the path opens a new one.
REMOTE_TEST(AFailedExchangeLeavesTheSessionNotConnected) {
  prepareStore();
  LayerTable layer;
  startRouter();
  struct Case {
    const char* name;
    const char* script;
    ZLK_STATUS status;  // 0: any status of the layer
    bool restart;
  };
  const Case cases[] = {
      {"killed mid-request", "kill 5\n", 0, true},
      {"reply beyond the buffer", "tcp-extra 5 45000\n", 3116, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string server = "TSRV" + std::to_string(++n);
    auto engine = tcpEngine("10.20", c.script);
    ASSERT_TRUE(engine);
    layer.add(server.c_str(), *engine, false);
    const std::string path = "\\\\" + server + "\\DATA\\a.mkd";
    ASSERT_EQ(versionThrough(path).remoteVersion(), 1020u);
    auto sessions = sessionsTo(server.c_str());
    ASSERT_EQ(sessions.size(), 1u);
    qlr::RouterSession* dead = sessions[0];
    const ZLK_STATUS status = sendOp(dead, 5);
    if (c.status) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_GE(status, 3101) << "the layer's status";
      EXPECT_LE(status, 3199);
    }
    EXPECT_FALSE(dead->alive);
    EXPECT_EQ(dead->engineSession, 0xFFFFu) << "the layer session is closed";
    EXPECT_EQ(sendOp(dead, 26), 3110) << "nothing goes out on a closed session";

    std::unique_ptr<qxtest::RlEngine> restarted;
    if (c.restart) {
      restarted = tcpEngine("11.30");
      ASSERT_TRUE(restarted);
      layer.add(server.c_str(), *restarted, false);
    }
    const qxtest::RlEngine& now = restarted ? *restarted : *engine;
    const size_t seen = tcpBlocks(now).size();
    EXPECT_EQ(versionThrough(path).remoteVersion(), restarted ? 1130u : 1020u);
    qlr::RouterSession* fresh = nullptr;
    for (auto* s : sessionsTo(server.c_str()))
      if (s->alive) fresh = s;
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, dead);
    EXPECT_EQ(sendOp(fresh, 26), 0);
    EXPECT_GT(tcpBlocks(now).size(), seen) << "a new layer session reached the engine";
  }
}

namespace {

// An open with the owner name and key given sent to a remote engine: the
// trace's dumps show neither "secret" nor "hidden".
void remoteDumpsHide(const std::string& owner, const std::string& key) {
  prepareStore("20", 4096);
  installStandIn(QLRTEST_FAKEQLNET);
  startRouter();
  ASSERT_EQ(versionThrough("\\\\TSRV\\DATA\\a.mkd").remoteVersion(), 790u);
  const auto sessions = sessionsTo("TSRV");
  ASSERT_EQ(sessions.size(), 1u);
  qlr::T_SRBBUF* b = nullptr;
  ASSERT_EQ(qlr::GetSRBBuffer(0, 1, &b), 0);
  std::memset(b->buffer, 0, 96);
  qlsrb::putU16(b->buffer, static_cast<uint16_t>(96 + owner.size() + key.size()));
  qlsrb::putU16(b->buffer + 2, qlsrb::kKindN);
  qlsrb::putU32(b->buffer + 36, 0);
  qlsrb::putU32(b->buffer + 40, 96);
  qlsrb::putU32(b->buffer + 44, static_cast<uint32_t>(owner.size()));
  qlsrb::putU32(b->buffer + 52, static_cast<uint32_t>(96 + owner.size()));
  qlsrb::putU32(b->buffer + 56, static_cast<uint32_t>(key.size()));
  std::memcpy(b->buffer + 96, owner.data(), owner.size());
  std::memcpy(b->buffer + 96 + owner.size(), key.data(), key.size());
  qlr::ZlkOpRequest r{};
  r.client = sessions[0]->owner;
  EXPECT_EQ(qlr::SendReceiveIPCRemote(&r, sessions[0], b), 0);
  EXPECT_EQ(std::memcmp(b->buffer + 96, owner.data(), owner.size()), 0) << "the block is left as it was";
  qlr::FreeSRBBuffer(b);
  if (!QX_TRACE_CALLS) return;
  const std::string trace = traceText();
  EXPECT_NE(trace.find("SRB-Send-Remote"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SRB-Receive-Remote"), std::string::npos) << trace;
  for (const std::string& shown : {trace, dumpedText(trace)}) {
    EXPECT_EQ(shown.find("secret"), std::string::npos) << trace;
    EXPECT_EQ(shown.find("hidden"), std::string::npos) << trace;
  }
}

}  // namespace

// The dumps of the remote exchange mask what the local channel's mask.
REMOTE_TEST(TheRemoteDumpsMaskOwnerNamesAndCredentials) {
  remoteDumpsHide("secret-owner", std::string("c:\\f.dat\0hidden-pw", 18));
}

// A connection string's password, plain or under the product's key.
REMOTE_TEST(TheRemoteDumpsMaskTheConnectionStringsPasswords) {
  remoteDumpsHide("secret-owner", std::string("zlkd://TSRV/db?dbfile=f.mkd&epwd=hidden0A1B&pwd=hidden2\0", 56));
}

REMOTE_TEST(ASessionOfAnotherClientIsRefused) {
  prepareStore();
  installStandIn(QLRTEST_FAKEQLNET);
  startRouter();
  ASSERT_EQ(versionThrough("\\\\TSRV\\DATA\\a.mkd").remoteVersion(), 790u);
  const auto sessions = sessionsTo("TSRV");
  ASSERT_EQ(sessions.size(), 1u);
  const FakeCounts* counts = fakeCounts();
  ASSERT_NE(counts, nullptr);
  const uint32_t before = counts->transact;
  qlr::ClientInfo other{};
  EXPECT_EQ(sendOp(sessions[0], 26, &other), CVERR_INVALID_SESS);
  EXPECT_EQ(counts->transact, before) << "nothing reached the layer";
  EXPECT_TRUE(sessions[0]->alive);
  EXPECT_EQ(sendOp(sessions[0], 26), 0);
  EXPECT_EQ(counts->transact, before + 1);
}

REMOTE_TEST(AResetDeregistersOnceAndShutDownUnloads) {
  prepareStore();
  const std::string copy = installStandIn(QLRTEST_FAKEQLNET);
  startRouter();
  ASSERT_EQ(versionThrough("\\\\TSRV\\DATA\\a.mkd").remoteVersion(), 790u);
  ASSERT_EQ(versionThrough("\\\\OTHER\\DATA\\a.mkd").remoteVersion(), 790u);
  const FakeCounts* counts = fakeCounts();
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->initialize, 1u) << "one registration for the process";
  qlr::ClientInfo* client = sessionsTo("TSRV").at(0)->owner;
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->pidTableIdx, 0);
  // The client's reset: its sessions close, and as the process's last
  // client it ends the registration.
  uint8_t pos[128] = {};
  EXPECT_EQ(ZLKCALL(28, pos, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(counts->deinitialize, 1u);
  EXPECT_EQ(counts->close, 2u) << "both layer sessions";
  EXPECT_TRUE(sessionsTo("TSRV").empty());
  EXPECT_EQ(qlr::RemoteTaskState().activeTaskCnt, 0u);
  EXPECT_EQ(qlr::ResetRemoteAccess(client), 0);
  EXPECT_EQ(counts->deinitialize, 1u) << "once";
  EXPECT_EQ(client->pidTableIdx, -1);
  // The next remote request registers the process again.
  EXPECT_EQ(qlr::InitRemoteAccess(client), 0);
  EXPECT_EQ(counts->initialize, 2u);
  EXPECT_EQ(qlr::g_counters.loadLibraryCount.load(), 1u);

  qlr::ShutdownRouter(true, false);
  EXPECT_EQ(qlr::g_status.remoteState.load(), qlr::kClosed);
  EXPECT_EQ(qlr::RemoteLibraryHandle(), QX_INVALID_HANDLE);
  EXPECT_EQ(qlr::QNSL.nlTransactRequest, nullptr);
  EXPECT_EQ(qlr::g_counters.loadLibraryCount.load(), 0u);
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded";
}

// The layer's path normalisation and authentication context, as the
// router's routing asks for them.
REMOTE_TEST(PathsAndContextsThroughTheLayer) {
  prepareStore();
  LayerTable layer;
  startRouter();
  auto engine = tcpEngine("10.20");
  ASSERT_TRUE(engine);
  layer.add("TSRV", *engine, false);
  std::vector<char> work(qlr::kNlNormalizeBufferSize);
  NL_NORMALIZED_PATH path{nullptr, nullptr, nullptr, work.data(), static_cast<uint32_t>(work.size()), 0};
  ASSERT_EQ(qlr::NormalizeRemotePath("\\\\TSRV\\DATA\\dir\\a.mkd", &path), 0);
  EXPECT_STREQ(path.srv, "TSRV");
  EXPECT_STREQ(path.vol, "DATA");
  NL_NORMALIZED_PATH small{nullptr, nullptr, nullptr, work.data(), 100, 0};
  EXPECT_EQ(qlr::NormalizeRemotePath("\\\\TSRV\\DATA\\a.mkd", &small), CVERR_INTERNAL) << "no room for the layer";

  ASSERT_EQ(versionThrough("\\\\TSRV\\DATA\\a.mkd").remoteVersion(), 1020u);
  qlr::RouterSession* s = sessionsTo("TSRV").at(0);
  qlr::ZlkOpRequest r{};
  r.client = s->owner;
  r.session = s;
  uint8_t part[64];
  std::memset(part, 0xEE, sizeof part);
  uint32_t length = 8, type = 99;
  const ZLK_STATUS status = qlr::nlGetAuthenticationContextStep(&r, "\\\\TSRV\\DATA\\a.mkd", part, &length, &type);
  if (status == 0) {
    EXPECT_LE(length, 8u);
    EXPECT_EQ(part[8], 0xEE) << "nothing beyond the room given";
  } else {
    EXPECT_EQ(length, 0u);
  }
  // Another client's session gives nothing.
  qlr::ClientInfo other{};
  r.client = &other;
  length = 8;
  EXPECT_EQ(qlr::nlGetAuthenticationContextStep(&r, "\\\\TSRV\\DATA\\a.mkd", part, &length, &type), CVERR_INVALID_SESS);
  EXPECT_EQ(length, 0u);
}

// Records through ZLKCALL's wide form, the router and the layer to the
// engine on the other side of the wire.
REMOTE_TEST(RecordsRoundTripThroughTheLayer) {
  prepareStore();
  // IF NEEDED on this side: plain unless the engine insists.
  setWire("IF NEEDED", "2");
  LayerTable layer;
  startRouter();
  struct Case {
    const char* version;
    bool v6;
    bool encrypted;  // the engine (8.50 or later) insists on encryption
  };
  // The layer reaches an engine on ::1 from 11.00 on.
  const Case cases[] = {{"6.20", false, false},  {"7.00", false, false},  {"7.90", false, false},
                        {"8.50", false, false},  {"10.20", false, false}, {"11.30", false, false},
                        {"11.30", true, false},  {"8.50", false, true},   {"11.30", false, true},
                        {"11.30", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.v6 ? " ::1" : " 127.0.0.1") + (c.encrypted ? " encrypted" : ""));
    auto engine = tcpEngine(c.version, c.encrypted ? encryptingScript() : "");
    ASSERT_TRUE(engine);
    if (c.v6 && engine->port6() == 0) continue;
    const std::string server = "TSRV" + std::to_string(++n);
    layer.add(server.c_str(), *engine, c.v6);
    Client client(static_cast<uint16_t>(n));
    uint8_t pos[128] = {};
    ASSERT_EQ(client.open(pos, "\\\\" + server + "\\DATA\\f.dat"), 0);
    EXPECT_EQ(pos[38], 203);
    EXPECT_NE(pos[37], 'L') << "a remote session";
    const std::vector<std::string> records = {record100("K001", 'a'), record100("K002", 'b'), record100("K003", 'c')};
    for (const auto& r : records) ASSERT_EQ(client.put(2, pos, r), 0);
    std::string got;
    ASSERT_EQ(client.get(5, pos, &got, "K002"), 0);
    EXPECT_EQ(got, records[1]);
    ASSERT_EQ(client.get(6, pos, &got), 0);
    EXPECT_EQ(got, records[2]);
    ASSERT_EQ(client.put(3, pos, record100("K003", 'z')), 0);
    ASSERT_EQ(client.get(5, pos, &got, "K003"), 0);
    EXPECT_EQ(got, record100("K003", 'z'));
    ASSERT_EQ(client.simple(4, pos), 0);
    EXPECT_EQ(client.get(5, pos, &got, "K003"), 4) << "deleted";
    ASSERT_EQ(client.simple(1, pos), 0);
    EXPECT_EQ(pos[38], 0);
    // Every block after the layer's probes came from the router, stamped
    // with the session's identity below 11 (where the probe carries it).
    const auto blocks = tcpBlocks(*engine);
    size_t inserts = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
      const auto& b = blocks[i];
      const bool oldStyle = b[2] == 'K';
      const uint32_t op = requestOp(b);
      if (op == 2) ++inserts;
      // The marker rule: "RC" letters, or 0x414D in the attribute word's
      // high half, keep the router's own bytes.
      const uint32_t attribute = b.size() >= 76 ? (b[72] | b[73] << 8 | b[74] << 16 | static_cast<uint32_t>(b[75]) << 24) : 0;
      const bool marked = (b[28] == 'R' && b[29] == 'C') || ((attribute & ~(1u << 28)) >> 16) == 0x414D;
      if (!oldStyle && !marked && std::stod(c.version) < 11) {
        EXPECT_TRUE(std::equal(b.begin() + 16, b.begin() + 26, blocks[0].begin() + 16)) << "block " << i;
      }
    }
    EXPECT_EQ(inserts, 3u);
    // On the wire: the bodies as the engine received them (before it
    // opened them) never show a record's text, while the blocks it
    // executed do; a plain connection has no cipher text at all.
    size_t keys = 0, cipherBlocks = 0, plainSeen = 0, clearOnWire = 0;
    for (const auto& r : engine->received()) {
      const std::string bytes(r.bytes.begin(), r.bytes.end());
      const bool showsRecord = bytes.find("K002bbbbbbbb") != std::string::npos ||
                               bytes.find("K003zzzzzzzz") != std::string::npos;
      if (r.face == 'K') ++keys;
      if (r.face == 'E') {
        ++cipherBlocks;
        if (showsRecord) ++clearOnWire;
      }
      if (r.face == 'T' && showsRecord) ++plainSeen;
    }
    EXPECT_GT(plainSeen, 0u) << "the engine executed the records";
    EXPECT_EQ(clearOnWire, 0u) << "a record's text went over the wire";
    if (c.encrypted) {
      EXPECT_EQ(keys, 1u) << "one session key";
      // Open, three inserts, get, get-next, update, get, delete, get, close.
      EXPECT_GE(cipherBlocks, 11u);
      size_t replies = 0;
      for (const auto& r : engine->received())
        if (r.face == 'R') ++replies;
      EXPECT_GE(replies, 11u) << "the replies went encrypted too";
    } else {
      EXPECT_EQ(keys, 0u);
      EXPECT_EQ(cipherBlocks, 0u);
    }
  }
}

// A transaction over the local engine and the TCP engine: begin sends
// nothing, end and abort reach the engines whose sessions saw the
// transaction's level, and only those.
REMOTE_TEST(ATransactionSpansTheLocalAndTheRemoteEngine) {
  prepareStore();
  LayerTable layer;
  qxtest::RlEngineConfig localConfig;
  localConfig.mode = "buffer";
  localConfig.version = "7.90";
  std::string error;
  auto local = qxtest::RlEngine::start(localConfig, childDir(), &error);
  ASSERT_TRUE(local) << error;
  auto remote = tcpEngine("10.20");
  ASSERT_TRUE(remote);
  startRouter();
  layer.add("TSRV", *remote, false);
  struct Case {
    const char* name;
    uint32_t ending;  // 20 end, 21 abort
    bool touchRemote;
  };
  const Case cases[] = {{"end over both", 20, true}, {"abort over both", 21, true},
                        {"end, remote untouched", 20, false}, {"abort, remote untouched", 21, false}};
  uint16_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(++n);
    uint8_t localPos[128] = {}, remotePos[128] = {};
    const std::string stem = "t" + std::to_string(n);
    ASSERT_EQ(client.open(localPos, childDir() + "/" + stem + ".dat"), 0);
    ASSERT_EQ(client.open(remotePos, "\\\\TSRV\\DATA\\" + stem + ".dat"), 0);
    EXPECT_EQ(localPos[37], 'L');
    EXPECT_NE(remotePos[37], 'L');
    const size_t localBefore = blocksOf(*local, 'S', c.ending), remoteBefore = blocksOf(*remote, 'T', c.ending);
    ASSERT_EQ(client.simple(19, nullptr), 0);
    EXPECT_EQ(blocksOf(*local, 'S', 19) + blocksOf(*remote, 'T', 19), 0u) << "begin sends nothing";
    ASSERT_EQ(client.put(2, localPos, record100("L001", 'l')), 0);
    if (c.touchRemote) {
      ASSERT_EQ(client.put(2, remotePos, record100("R001", 'r')), 0);
    }
    ASSERT_EQ(client.simple(c.ending, nullptr), 0);
    EXPECT_EQ(blocksOf(*local, 'S', c.ending), localBefore + 1);
    EXPECT_EQ(blocksOf(*remote, 'T', c.ending), remoteBefore + (c.touchRemote ? 1u : 0u));
    EXPECT_EQ(client.simple(1, localPos), 0);
    EXPECT_EQ(client.simple(1, remotePos), 0);
  }
}

// A client of kind "RC" keeps the router's own bytes where the layer
// would stamp the session's identity.
REMOTE_TEST(TheMarkerRuleKeepsTheRoutersBytes) {
  prepareStore();
  LayerTable layer;
  startRouter();
  auto engine = tcpEngine("10.20");
  ASSERT_TRUE(engine);
  layer.add("TSRV", *engine, false);
  for (const char* kind : {"WR", "RC"}) {
    SCOPED_TRACE(kind);
    Client client(kind[0] == 'R' ? 2 : 1, kind);
    uint8_t pos[128] = {};
    const size_t before = tcpBlocks(*engine).size();
    ASSERT_EQ(client.open(pos, "\\\\TSRV\\DATA\\m.dat"), 0);
    ASSERT_EQ(client.put(2, pos, record100(std::string("M00") + kind[0], 'm')), 0);
    ASSERT_EQ(client.simple(1, pos), 0);
    const auto blocks = tcpBlocks(*engine);
    ASSERT_GT(blocks.size(), before);
    const auto& probe = blocks[0];
    size_t checked = 0;
    for (size_t i = std::max<size_t>(before, 1); i < blocks.size(); ++i) {
      const auto& b = blocks[i];
      if (b[2] != 'N' || blockOp(b) != 2) continue;
      ++checked;
      const bool stamped = std::equal(b.begin() + 16, b.begin() + 26, probe.begin() + 16);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[28]), 2), kind);
      EXPECT_EQ(stamped, kind[0] != 'R') << "block " << i;
    }
    EXPECT_EQ(checked, 1u);
  }
}


// With an engine bound in this process the router signs its requests: a
// remote open carries the bound engine's attribute word, bit 28 set for an
// engine of 7.70 or later. A remote create whose second path the parser
// refuses sends nothing.
REMOTE_TEST(ABoundEngineSignsTheRemoteOpen) {
  prepareStore();
  setWire("IF NEEDED", "2");
  void* standin = dlopen(QLRTEST_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(standin, nullptr) << dlerror();
  ASSERT_EQ(cifStart(), 0);
  LayerTable layer;
  startRouter();
  const std::pair<const char*, uint32_t> cases[] = {{"7.90", 0x515D414Du}, {"7.70", 0x515D414Du}, {"7.00", 0x415D414Du}};
  int n = 0;
  for (const auto& [version, word] : cases) {
    SCOPED_TRACE(version);
    auto engine = tcpEngine(version);
    ASSERT_TRUE(engine);
    const std::string server = "TSRVB" + std::to_string(++n);
    layer.add(server.c_str(), *engine, false);
    uint8_t pos[128] = {};
    std::string path = "\\\\" + server + "\\DATA\\f.dat";
    char owner[8] = "owner12";
    uint16_t length = sizeof owner;
    ASSERT_EQ(ZLKCALL(0, pos, owner, &length, path.data(), static_cast<uint8_t>(path.size() + 1), 0), 0);
    EXPECT_EQ(pos[37], 'R');
    std::vector<std::vector<uint8_t>> opens;
    for (const auto& b : tcpBlocks(*engine))
      if (b.size() >= 88 && qlsrb::getU16(b.data() + 2) == qlsrb::kKindN && blockOp(b) == 0) opens.push_back(b);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_GE(opens[0].size(), 88u);
    EXPECT_EQ(qlsrb::getU32(opens[0].data() + 72), word);

    qlrtest::ScriptedPathParser parser;
    std::string created = "\\\\" + server + "\\DATA\\c.dat";
    for (const auto& [code, status] : qlrtest::kPathCodes) {
      parser.answer(code);
      char data[32] = {};
      std::memcpy(data, qlrtest::kBadPath, sizeof qlrtest::kBadPath);
      length = sizeof qlrtest::kBadPath;
      EXPECT_EQ(ZLKCALL(14, pos, data, &length, created.data(), static_cast<uint8_t>(created.size() + 1), 129), status)
          << code;
    }
    for (const auto& b : tcpBlocks(*engine)) {
      if (b.size() >= 88 && qlsrb::getU16(b.data() + 2) == qlsrb::kKindN) {
        EXPECT_NE(blockOp(b), 14u) << "a create reached the engine";
      }
    }
  }
  cifStop();
}

// Operation 26 with a path whose server cannot be reached: the answer is
// short, the server is remembered as not running, and the next such
// operation does not try to connect.
REMOTE_TEST(AVersionOfAServerNotRunningIsNotTriedAgain) {
  prepareStore();
  LayerTable layer;
  startRouter();
  // A loopback port where nothing listens.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const uint16_t port = ntohs(at.sin_port);
  close(probe);
  layer.addPort("DOWNSRV", port, false);

  Versions first = versionThrough("\\\\DOWNSRV\\DATA\\a.mkd");
  EXPECT_EQ(first.status, 0);
  EXPECT_LT(first.length, 15u);
  qlr::LocatorEntry entries[qlr::kLocatorEntries];
  const uint32_t count = qlr::LocatorCacheSnapshot(entries, qlr::kLocatorEntries);
  bool marked = false;
  for (uint32_t i = 0; i < count; ++i)
    marked = marked || (entries[i].state == qlr::kLocServerDown && strcasecmp(entries[i].server, "DOWNSRV") == 0);
  EXPECT_TRUE(marked) << "the server is remembered as not running";

  // A listener there now: the next operation 26 does not connect.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  Versions second = versionThrough("\\\\DOWNSRV\\DATA\\a.mkd");
  EXPECT_EQ(second.status, 0);
  EXPECT_LT(second.length, 15u);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection was attempted";
  close(listener);
}

// A name service that counts what it is asked: "RSRV" is unknown to it, a
// question about "MUTE" is answered only after a wait, with "try again"
// (a name server that does not answer). Numeric names are only parsed.
namespace {
std::atomic<int> s_rsrvQueries{0};
std::atomic<int> s_muteQueries{0};
int countingResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  const bool numeric = hints && (hints->ai_flags & AI_NUMERICHOST);
  if (node && !numeric && strcasecmp(node, "RSRV") == 0) {
    ++s_rsrvQueries;
    return EAI_NONAME;
  }
  if (node && !numeric && strcasecmp(node, "MUTE") == 0) {
    ++s_muteQueries;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return EAI_AGAIN;
  }
  return numericResolver(node, service, hints, result);
}
}  // namespace

REMOTE_TEST(OneServerNameIsLookedUpOnceForManyOpens) {
  prepareStore();
  LayerTable layer;
  QXTestHookResolver(&countingResolver);
  startRouter();
  auto engine = tcpEngine("11.30");
  ASSERT_TRUE(engine);
  layer.add("RSRV", *engine, false);
  layer.add("MUTE", *engine, false);
  Client client(1);
  for (int i = 0; i < 1000; ++i) {
    uint8_t pos[128] = {};
    ASSERT_EQ(client.open(pos, "\\\\RSRV\\DATA\\n.dat"), 0) << "open " << i;
    ASSERT_EQ(client.simple(1, pos), 0) << "close " << i;
  }
  EXPECT_LE(s_rsrvQueries.load(), 1);
  // A name service that never answers is waited for once, not at every open.
  std::vector<double> seconds;
  for (int i = 0; i < 5; ++i) {
    uint8_t pos[128] = {};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.open(pos, "\\\\MUTE\\DATA\\n.dat"), 0) << "open " << i;
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(client.simple(1, pos), 0) << "close " << i;
  }
  EXPECT_EQ(s_muteQueries.load(), 1);
  std::printf("opens of MUTE: first %.3f s, then %.4f %.4f %.4f %.4f s\n", seconds[0], seconds[1], seconds[2],
              seconds[3], seconds[4]);
}

// Rounds of open, get-equal and close leave no descriptor behind.
REMOTE_TEST(OpenGetCloseRoundsKeepTheDescriptors) {
  prepareStore();
  LayerTable layer;
  startRouter();
  auto engine = tcpEngine("11.30");
  ASSERT_TRUE(engine);
  layer.add("TSRV", *engine, false);
  auto descriptors = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  auto round = [&](int i) {
    Client client(static_cast<uint16_t>(1 + i % 50));
    uint8_t pos[128] = {};
    ASSERT_EQ(client.open(pos, "\\\\TSRV\\DATA\\d.dat"), 0) << "open " << i;
    if (i == 0) {
      ASSERT_EQ(client.put(2, pos, record100("K001", 'd')), 0);
    }
    std::string got;
    ASSERT_EQ(client.get(5, pos, &got, "K001"), 0) << "get " << i;
    ASSERT_EQ(client.simple(1, pos), 0) << "close " << i;
  };
  for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(round(i));
  const size_t before = descriptors();
  for (int i = 100; i < 2100; ++i) ASSERT_NO_FATAL_FAILURE(round(i));
  EXPECT_EQ(descriptors(), before);
}
