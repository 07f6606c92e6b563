// The creator end to end through the communications layer of this build
// to the stub peer in the test engine's TCP face on 127.0.0.1 and ::1, and
// a server whose table entry points at a closed port. The layer is loaded
// from the install folder's "bin" as the transport loads it; the two entry
// points a later part of the layer brings are added by a shim.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <qlclient/installdir.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxregistry.h>
#include <qxtest_resolver.h>
#include <qxtest_rlengine.h>

#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "creator.h"
#include "stackfakes.h"

namespace {

using namespace stackfake;

const auto* const g_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);
const QXCLSID kSomeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Where the layer keeps its settings.
const QXWCHAR kLayerSettings[] = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";

// Runs the creator over TCP. The fixture builds a small install folder, points the registry at it,
// loads the communications layer from there and starts it. Server names are then entered in the
// layer's table, and a context given such a name leads to the engine behind it.
class ProxyCreatorNetTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    if (HasFatalFailure()) return;
    // The layer starts the crypto manager, which creates its provider.
    std::string pluginError;
    // Has to come before the layer is initialized further down, because that start already needs
    // the registered plug-ins.
    ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;
    QCOMSRB::resetCommonAddressSpace();
    // The settings are written before initialize is called, so that they are there when the layer
    // starts.
    setString(kLayerSettings, u"Supported protocols", u"TCPIP");
    const uint32_t timeout = 5;
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kLayerSettings, u"TCP connect timeout", QX_REG_TYPE_DWORD,
                                 &timeout, 4),
              S_OK);
    const std::string bin = m_dir + "/inst/bin";
    std::filesystem::create_directories(bin);
    // copy_file throws if the target exists, so this counts on a fresh m_dir for every test.
    std::filesystem::copy_file(QL_QLNET_LIBRARY, bin + "/libqlnet.so");
    const std::string inst = m_dir + "/inst";
    setString(kInstallInfoKeys[0], u"InstallDir64", std::u16string(inst.begin(), inst.end()));
    // The same file the transport will load. The dynamic loader keeps one instance per file, so
    // server entries added through this handle land in the table the transport looks names up in.
    m_layer = dlopen((bin + "/libqlnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_layer, nullptr) << dlerror();
    // decltype takes only the type from the header and does not use the function, so the test
    // needs no link to the layer and calls the loaded copy alone.
    initialize = reinterpret_cast<decltype(&nlInitialize)>(dlsym(m_layer, "nlInitialize"));
    deinitialize = reinterpret_cast<decltype(&nlDeinitialize)>(dlsym(m_layer, "nlDeinitialize"));
    addEntry = reinterpret_cast<decltype(&nlAddCacheEntry)>(dlsym(m_layer, "nlAddCacheEntry"));
    ASSERT_TRUE(initialize && deinitialize && addEntry);
    ASSERT_EQ(initialize(), 0u);
    // Set only after a successful start, so that TearDown does not deinitialize a layer that never
    // came up.
    m_started = true;
    void* out = nullptr;
    ASSERT_EQ(QCOMSRB::classTable()[0].createObject(nullptr, nullptr, IID_IQcomProxyCreator, &out), S_OK);
    creator = static_cast<IQcomProxyCreator*>(out);
  }
  void TearDown() override {
    // The order matters: the creator's objects use the layer, so they go before it is shut down,
    // and dlclose comes last because the deinitialize pointer leads into the library.
    if (creator) creator->Release();
    if (m_started) {
      EXPECT_EQ(deinitialize(0), 0u);
    }
    if (engine) engine->stop();
    if (m_layer) dlclose(m_layer);
    ProxyPeerTest::TearDown();
  }
  // The size is in bytes and includes the terminator: "TCPIP" has 5 units and is stored as 12
  // bytes. A failed ASSERT here returns to the caller, which carries on.
  static void setString(const QXWCHAR* key, const QXWCHAR* name, const std::u16string& value) {
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, QX_REG_TYPE_STRING, value.c_str(),
                                 static_cast<QXDWORD>((value.size() + 1) * 2)),
              S_OK);
  }
  // The server name in the layer's table for 127.0.0.1 or ::1 and a port.
  void addServer(const char* name, uint16_t port, bool v6) {
    NL_NET_ADDRESS a = qxtest::tcpAddress(port, v6);
    ASSERT_EQ(addEntry(name, 0, 0, &a), 0u);
  }
  // The name must have been entered with addServer first. The context is given back with
  // ReleaseContext.
  IQXUnknown* context(const QXWCHAR* server) {
    IQXUnknown* c = nullptr;
    EXPECT_EQ(creator->CreateContext(&c), S_OK);
    EXPECT_EQ(creator->SetContextString(c, u"server", server), S_OK);
    return c;
  }
  // Creating the socket is not enough, since a machine may support IPv6 and still have no ::1.
  // Binding to the address settles it, and port 0 lets the system pick a free one.
  static bool haveIpv6() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // The result is taken before the socket is closed, so the descriptor is given back on both
    // outcomes.
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  IQcomProxyCreator* creator = nullptr;
  std::unique_ptr<qxtest::RlEngine> engine;
  void* m_layer = nullptr;
  bool m_started = false;
  decltype(&nlInitialize) initialize = nullptr;
  decltype(&nlDeinitialize) deinitialize = nullptr;
  decltype(&nlAddCacheEntry) addEntry = nullptr;
};

}  // namespace

TEST_F(ProxyCreatorNetTest, LoginThroughTheCommunicationsLayerOnBothLoopbacks) {
  qxtest::RlEngineConfig config;
  // With no local face and TCP switched on, whatever the engine records has come over the network.
  config.mode = "none";
  config.tcp = true;
  // An engine that takes connections over IPv6 too.
  config.version = "11.00";
  std::string error;
  engine = qxtest::RlEngine::start(config, m_dir, &error);
  ASSERT_TRUE(engine) << error;
  struct Face {
    const char* name;
    const QXWCHAR* server;
    bool v6;
  };
  for (const Face& f : {Face{"proxyeng4", u"proxyeng4", false}, Face{"proxyeng6", u"proxyeng6", true}}) {
    if (f.v6 && !haveIpv6()) {
      std::printf("no ::1 on this machine: the IPv6 case is skipped\n");
      continue;
    }
    addServer(f.name, f.v6 ? engine->port6() : engine->port4(), f.v6);
    // One engine serves both faces and its record keeps growing. If the first pass left 14
    // entries, the second looks only from index 14 on.
    const size_t before = engine->received().size();
    IQXUnknown* ctx = context(f.server);
    IDBAuth* auth = nullptr;
    ASSERT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, reinterpret_cast<void**>(&auth), ctx), S_OK)
        << f.name;
    int32_t token = 0;
    ASSERT_EQ(auth->Login(u"db", u"ann", u"pa\u00df", 4, 5, 6, &token), S_OK);
    EXPECT_EQ(token, 77);
    IDBRightsManager* rights = nullptr;
    ASSERT_EQ(auth->QueryInterface(IID_IDBRightsManager, reinterpret_cast<void**>(&rights)), S_OK);
    IDBEnumeration* groups = nullptr;
    ASSERT_EQ(rights->EnumerateUserGroups(4, &groups), S_OK);
    std::vector<std::u16string> seen;
    for (int i = 0; i < 5; ++i) {
      QXWCHAR buffer[32];
      uint32_t count = 32;
      int32_t kind = 0, reserved = 0;
      if (groups->Next(buffer, &count, &kind, &reserved) != S_OK || count == 0) break;
      seen.emplace_back(buffer);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"alpha", u"beta"}));
    groups->Release();
    rights->Release();
    auth->Release();
    // The closing request goes out here, so the record is fetched only afterwards.
    EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);

    // A copy, so that the indexes and the entries referred to below stay valid.
    const auto received = engine->received();
    std::vector<std::string> calls;
    std::vector<Bytes> proxy;
    Bytes closing;
    for (size_t i = before; i < received.size(); ++i) {
      const auto& r = received[i];
      if (r.face == 'P') calls.emplace_back(r.bytes.begin(), r.bytes.end());
      // Shorter entries have no full header, and the fields at offsets 2 and 15 must not be read
      // from them.
      if (r.face != 'T' || r.bytes.size() < 32) continue;
      // Unlike in the local channel's test, the record is filtered and not taken whole: only
      // blocks with these two header values are counted as proxy requests.
      if (getU16(r.bytes.data() + 2) == 0 && r.bytes[15] == 13) proxy.push_back(r.bytes);
      if (getU16(r.bytes.data() + 2) == 'N' && r.bytes[15] == 0 && r.bytes.size() == 88) closing = r.bytes;
    }
    // The login is searched for and not expected at a fixed index. The sharp s, one unit in the
    // argument, arrives as the two UTF-8 bytes C3 9F.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Login(db|ann|pa\xc3\x9f|4|5|6)"), calls.end()) << f.name;
    ASSERT_FALSE(proxy.empty());
    // Interfaces go before their objects: the enumeration's, then the
    // security object's two.
    std::vector<uint16_t> kinds;
    for (const Bytes& r : proxy) kinds.push_back(getU16(r.data() + 56));
    // Guards the step back of five from the end just below.
    ASSERT_GE(kinds.size(), 5u);
    EXPECT_EQ(kinds[0], 1u);
    EXPECT_EQ(std::vector<uint16_t>(kinds.end() - 5, kinds.end()), (std::vector<uint16_t>{6, 5, 6, 6, 5}));
    const uint16_t pid = static_cast<uint16_t>(getpid());
    // Every request is held against the first one, so the fixed bytes checked after the loop stand
    // for all of them. In those, E9 03 is 0x03E9 with the low byte first, which is 1001.
    for (const Bytes& r : proxy) {
      EXPECT_EQ(r[28], 'R');
      EXPECT_EQ(r[29], 'P');
      EXPECT_EQ(getU16(r.data() + 30), pid);
      // The layer's identification, the same on every request of the session.
      EXPECT_EQ(hexOf(r.data() + 16, 12), hexOf(proxy[0].data() + 16, 12));
      EXPECT_EQ(getU16(r.data()), getU32(r.data() + 44) + 32);
    }
    // An 11.x engine's client: the marker 00 01 and the client number the
    // engine gave (1001) in place of what the proxy wrote.
    EXPECT_EQ(hexOf(proxy[0].data() + 16, 10), "FFFFFFFF0001E9030000") << f.name;
    // Also tells whether a closing request was found at all: if none matched in the loop, the
    // buffer is still empty.
    ASSERT_EQ(closing.size(), 88u) << f.name;
    EXPECT_EQ(hexOf(closing.data() + 32, 56),
              "900700001C000000580000000000000000000000580000000000000000000000000000000007DB4A4D014D5100000000"
              "FFFFFFFF00000000");
  }
}

TEST_F(ProxyCreatorNetTest, ClosedPortFailsAtOnce) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes the system choose one. getsockname then reports which, in network byte
  // order, hence the ntohs below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
  // The socket was bound but never listened, and now it is gone, so a connection to this port is
  // refused.
  close(fd);
  addServer("proxyclosed", ntohs(a.sin_port), false);
  IQXUnknown* ctx = context(u"proxyclosed");
  void* out = nullptr;
  // A steady clock, so that a change of the system time during the test cannot distort the
  // measured span.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, &out, ctx), E_FAIL);
  // E_FAIL alone could also come after a long wait. The limit of ten seconds tells a prompt
  // failure from one that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // A context whose connection never came about is released with success like any other.
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
}
