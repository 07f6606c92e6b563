// Opening "localhost" through the test engine's function pipe: the query
// names the engine's TCP ports, the open succeeds on them, the server is
// recorded as a LAN Manager server found by pipe, and its contexts carry
// the pipe's token, or the login name once the pipe is gone.
#include <netdb.h>
#include <qlclient/qxlib.h>
#include <qlnet/qlnet.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "../../core/src/qxtesthooks.h"
#include "discovery.h"
#include "netbios_fake.h"
#include "netlayer.h"
#include "netmisc_test.h"
#include "qxtest_rlengine.h"

using namespace qlntest;

namespace {

int localResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (node && strcasecmp(node, "localhost") == 0) return getaddrinfo("127.0.0.1", service, hints, result);
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

size_t functionRequests(const qxtest::RlEngine& e) {
  size_t n = 0;
  for (const auto& r : e.received())
    if (r.face == 'F') ++n;
  return n;
}

}  // namespace

NETM_TEST(NetPipeQuery, OpenThroughTheEnginePipe) {
  QXTestHookResolver(&localResolver);
  setString(u"Supported protocols", "TCPIP");
  ASSERT_EQ(nlInitialize(), 0u);
  qxtest::RlEngineConfig config;
  config.mode = "pipe";
  config.tcp = true;
  config.version = "11.30";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;

  uint32_t handle = 0;
  ASSERT_EQ(nlOpenSessionByName(&handle, "localhost", NL_ZELKARD_SERVER, 1, 2), 0u);
  NL_SESSION_INFO info{};
  ASSERT_EQ(nlGetSessionInfo(handle, 1, &info), 0u);
  EXPECT_EQ(+info.nosServerType, NL_LANMAN_SERVER);
  const qln::SatEntry& sat = qln::g_sat[qln::g_sessions[handle].satNdx];
  EXPECT_EQ(sat.resolutionType, NL_NAMEPIPE_ADDR_RES);
  EXPECT_EQ(sat.transport, NL_TCPIP);
  // Of the engine's addresses the last one counts (::1 where it has it).
  const uint16_t port = engine->port6() ? engine->port6() : engine->port4();
  EXPECT_EQ(static_cast<uint16_t>(sat.address[0] << 8 | sat.address[1]), port);
  EXPECT_EQ(sat.addressLength, engine->port6() ? 26u : 6u);
  const size_t queries = functionRequests(*engine);
  EXPECT_GE(queries, 1u);

  // The context: the pipe's token, asked for again.
  uint8_t data[64] = {};
  NL_AUTH_CONTEXT context{28, 0xEE, {}, sizeof data, data};
  NL_PATH_OBJECT path{24, 0, {}, "\\\\localhost\\vol\\file.dat"};
  ASSERT_EQ(nlGetAuthenticationContext(handle, 1, 2, &path, &context), 0u);
  EXPECT_EQ(+context.contextType, NL_LM_CLIENT_TOKEN);
  EXPECT_EQ(+context.length, 4u);
  uint32_t token = 0;
  std::memcpy(&token, data, 4);
  EXPECT_EQ(token, 0x1234ABCDu);
  EXPECT_EQ(functionRequests(*engine), queries + 1);
  EXPECT_EQ(nlGetAuthenticationContext(255, 1, 2, &path, &context), NL_INVALID_SESSION);
  EXPECT_EQ(nlGetAuthenticationContext(handle + 1, 1, 2, &path, &context), NL_INVALID_SESSION);

  // Without the pipe an 11.30 engine gets the login name.
  engine->kill();
  NL_AUTH_CONTEXT login{28, 0xEE, {}, sizeof data, data};
  ASSERT_EQ(nlGetAuthenticationContext(handle, 1, 2, &path, &login), 0u);
  EXPECT_EQ(+login.contextType, NL_USERNAME_PSWD);
  char name[256] = {};
  ASSERT_EQ(xGetUserName(name, sizeof name), 1);
  EXPECT_EQ(+login.length, 2 + std::strlen(name));
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], std::strlen(name));
  EXPECT_EQ(nlCloseSession(handle), 0u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  QXTestHookResolver(nullptr);
}

// With NetBIOS only (the fake NCB executor carrying the sessions to the
// engine's TCP face), an open connects on the adapters' discovery threads
// and its requests travel in NCB pieces.
NETM_TEST(NetPipeQuery, OpenOverNetbiosThreads) {
  qlntest::FakeNetbiosScope netbios(false);
  QXTestHookResolver(&localResolver);
  setString(u"Supported protocols", "NETBIOS");
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;
  netbios.fake.bridgePort = engine->port4();
  ASSERT_EQ(nlInitialize(), 0u);
  ASSERT_EQ(qln::g_netbiosAvailable, 1u);
  uint32_t handle = 0;
  ASSERT_EQ(nlOpenSessionByName(&handle, "engine", NL_ZELKARD_SERVER, 1, 2), 0u);
  NL_SESSION_INFO info{};
  ASSERT_EQ(nlGetSessionInfo(handle, 1, &info), 0u);
  EXPECT_EQ(+info.netProvider, 3u);
  EXPECT_EQ(+info.remoteTransport, NL_NETBIOS);
  EXPECT_GE(qln::DiscoveryStartedCount(), 5u);
  const auto calls = netbios.fake.logOf(qln::NCBCALL);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qln::g_sat[qln::g_sessions[handle].satNdx].address), 16),
            "ENGINE         Z");
  EXPECT_FALSE(netbios.fake.logOf(qln::NCBSEND).empty());
  NL_ENGINE_VERSION version{};
  ASSERT_EQ(nlGetEngineVersion(handle, &version), 0u);
  EXPECT_EQ(version.major, 11);
  EXPECT_EQ(version.minor, 30);
  // A second session, left open: the process's end hangs it up.
  uint32_t other = 0;
  ASSERT_EQ(nlOpenSessionByName(&other, "engine", NL_TALLIS_SQL_SERVER, 1, 2), 0u);
  EXPECT_EQ(nlCloseSession(handle), 0u);
  const size_t hungUp = netbios.fake.logOf(qln::NCBHANGUP).size();
  EXPECT_GE(hungUp, 1u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  EXPECT_GE(netbios.fake.logOf(qln::NCBHANGUP).size(), hungUp + 1);
  std::lock_guard<std::mutex> hold(netbios.fake.mutex);
  EXPECT_TRUE(netbios.fake.clientEnds.empty());
  EXPECT_EQ(qln::DiscoveryRecordsAlive(), 0u);
  QXTestHookResolver(nullptr);
}

// The engine's pipe names the "any" address: the name goes to DNS, and
// the record still counts as the pipe's.
NETM_TEST(NetPipeQuery, EngineAnyAddressFallsBackToDns) {
  QXTestHookResolver(&localResolver);
  setString(u"Supported protocols", "TCPIP");
  ASSERT_EQ(nlInitialize(), 0u);
  qxtest::RlEngineConfig config;
  config.mode = "pipe";
  config.tcp = true;
  config.script = "pipe-query any4\n";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;
  NL_NET_ADDRESS out[2] = {};
  uint32_t count = 2, nos = 0;
  ASSERT_EQ(nlGetAddrByName("localhost", "TCP", NL_ZELKARD_SERVER, &nos, &count, out), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
  EXPECT_EQ(out[0].addrResolutionType, NL_NAMEPIPE_ADDR_RES);
  EXPECT_EQ(static_cast<uint16_t>(out[0].address[0] << 8 | out[0].address[1]), qln::getPortNum(NL_ZELKARD_SERVER));
  EXPECT_EQ(out[0].address[2], 127);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  QXTestHookResolver(nullptr);
}

// TCP/IP and NetBIOS: the open connects on the discovery threads, the pipe
// thread over TCP/IP, and NetBIOS is never called.
NETM_TEST(NetPipeQuery, OpenOnThreadsPrefersTcp) {
  qlntest::FakeNetbiosScope netbios(false);
  QXTestHookResolver(&localResolver);
  setString(u"Supported protocols", "TCPIP,NETBIOS");
  qxtest::RlEngineConfig config;
  config.mode = "pipe";
  config.tcp = true;
  config.version = "11.30";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;
  netbios.fake.bridgePort = engine->port4();
  ASSERT_EQ(nlInitialize(), 0u);
  uint32_t handle = 0;
  ASSERT_EQ(nlOpenSessionByName(&handle, "localhost", NL_ZELKARD_SERVER, 1, 2), 0u);
  NL_SESSION_INFO info{};
  ASSERT_EQ(nlGetSessionInfo(handle, 1, &info), 0u);
  EXPECT_EQ(+info.netProvider, 1u);
  EXPECT_EQ(+info.remoteTransport, NL_TCPIP);
  EXPECT_EQ(+info.nosServerType, NL_LANMAN_SERVER);
  EXPECT_GE(qln::DiscoveryStartedCount(), 3u);
  EXPECT_TRUE(netbios.fake.logOf(qln::NCBCALL).empty());
  NL_ENGINE_VERSION version{};
  ASSERT_EQ(nlGetEngineVersion(handle, &version), 0u);
  EXPECT_EQ(version.major, 11);
  EXPECT_EQ(nlCloseSession(handle), 0u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  EXPECT_EQ(qln::DiscoveryRecordsAlive(), 0u);
  QXTestHookResolver(nullptr);
}
