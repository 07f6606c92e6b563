// The server address table: its registry texts, the registry copy shared
// by processes, and the cache exports. Names are put into the table or are
// numeric; the one lookup by name goes to a stand-in resolver.
#include <arpa/inet.h>
#include <netdb.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxsync.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "../../core/src/qxtesthooks.h"
#include "netlayer.h"
#include "nettest.h"

using namespace qlntest;
using qln::SatEntry;

namespace {

// "dns-<anything>" resolves to 127.0.0.1; everything else only when
// numeric. Nothing leaves the machine.
int standInResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (node && strncasecmp(node, "dns-", 4) == 0) return getaddrinfo("127.0.0.1", service, &numeric, result);
  return getaddrinfo(node, service, &numeric, result);
}

struct Started {
  Started() {
    QXTestHookResolver(&standInResolver);
    setString(u"Supported protocols", "TCPIP");
    EXPECT_EQ(nlInitialize(), 0u);
  }
  ~Started() {
    EXPECT_EQ(nlDeinitialize(0), 0u);
    QXTestHookResolver(nullptr);
  }
};

NL_NET_ADDRESS tcpRecord(const char* ipv4, uint16_t port, uint32_t resolution = NL_DNS_ADDR_RES) {
  NL_NET_ADDRESS a{};
  a.addressFamily = NL_TCPIP;
  a.addressLength = a.addressLength2 = 6;
  a.address[0] = static_cast<uint8_t>(port >> 8);
  a.address[1] = static_cast<uint8_t>(port);
  inet_pton(AF_INET, ipv4, a.address + 2);
  a.addrResolutionType = resolution;
  return a;
}

NL_NET_ADDRESS spxRecord() {
  NL_NET_ADDRESS a{};
  a.addressFamily = NL_ISPX;
  a.addressLength = a.addressLength2 = 12;
  for (int i = 0; i < 12; ++i) a.address[i] = static_cast<uint8_t>(0x10 + i);
  a.addrResolutionType = NL_BINDERY_ADDR_RES;
  return a;
}

uint16_t portOf(const NL_NET_ADDRESS& a) { return static_cast<uint16_t>(a.address[0] << 8 | a.address[1]); }

std::string valueName(uint32_t n) { return "SatEntry" + std::to_string(n); }

std::string satValue(uint32_t n) {
  const std::string name = valueName(n);
  return getString(std::u16string(name.begin(), name.end()));
}

// Every entry of the table by name and type, for lookups in tests.
const SatEntry* findEntry(const char* name, uint32_t type) {
  uint16_t index, companion;
  if (qln::FindSatEntry(name, type, &index, &companion) != 0) return nullptr;
  return &qln::g_sat[index];
}

}  // namespace

TEST(NetSat, RegistryTexts) {
  struct Row {
    const char* text;
    bool accepted;
    const char* name;
    uint16_t nos, resolution, lana, serverType;
    uint32_t transport;  // after the repair
  } rows[] = {
      {"srv1,2,4,1,1", true, "srv1", NL_LANMAN_SERVER, NL_DNS_ADDR_RES, 0, NL_TALLIS_SQL_SERVER, NL_TCPIP},
      {"srv2,0,6,1,3,4", true, "srv2", 0, NL_NETBIOS_ADDR_RES, 1, NL_MARLOW_SERVER, NL_NETBIOS},
      {"srv3,1,1", true, "srv3", NL_NETWARE_SERVER, NL_BINDERY_ADDR_RES, 0, NL_UNKNOWN_COMM_SERVER, NL_ISPX},
      {"srv4,0,0,0,1", false, "", 0, 0, 0, 0, 0},
      {"   srv5,2", false, "", 0, 0, 0, 0, 0},
      {"  srv6,0,4", true, "srv6", 0, NL_DNS_ADDR_RES, 0, NL_UNKNOWN_COMM_SERVER, NL_TCPIP},
      {"srv7,0,5,3", true, "srv7", 0, NL_WINCE_ADDR_RES, 0, NL_MARLOW_SERVER, NL_TCPIP},
      {"srv8,2,3,0,3", true, "srv8", NL_LANMAN_SERVER, NL_NAMEPIPE_ADDR_RES, 0, 0, NL_UNKNOWN_TRANSPORT},
      {"srv9,x,4,zz,1", true, "srv9", 0, NL_DNS_ADDR_RES, 0, 0, NL_TCPIP},
      {"srv10,0,6", true, "srv10", 0, NL_NETBIOS_ADDR_RES, 0, NL_UNKNOWN_COMM_SERVER, NL_NETBIOS},
      {"", false, "", 0, 0, 0, 0, 0},
      {"   ", false, "", 0, 0, 0, 0, 0},
      {"nocomma", false, "", 0, 0, 0, 0, 0},
      {" ,1,4,0,1", false, "", 0, 0, 0, 0, 0},  // no name: it would read as a free entry
  };
  for (const Row& row : rows) {
    SatEntry e;
    const bool accepted = qln::ParseSatText(row.text, &e);
    ASSERT_EQ(accepted, row.accepted) << row.text;
    if (!accepted) continue;
    qln::RepairTransport(&e);
    EXPECT_STREQ(e.name, row.name) << row.text;
    EXPECT_EQ(e.nosServerType, row.nos) << row.text;
    EXPECT_EQ(e.resolutionType, row.resolution) << row.text;
    EXPECT_EQ(e.netbiosLana, row.lana) << row.text;
    EXPECT_EQ(e.serverType, row.serverType) << row.text;
    EXPECT_EQ(e.transport, row.transport) << row.text;
  }
}

TEST(NetSat, TextForms) {
  SatEntry e;
  ASSERT_TRUE(qln::ParseSatText("srv2,0,6,1,3,4", &e));
  char text[256];
  ASSERT_TRUE(qln::FormatSatText(e, text, sizeof text));
  EXPECT_STREQ(text, "srv2,0,6,1,3,4");
  ASSERT_TRUE(qln::ParseSatText("srv1,2,4,1,1", &e));
  ASSERT_TRUE(qln::FormatSatText(e, text, sizeof text));
  EXPECT_STREQ(text, "srv1,2,4,1,1");
  EXPECT_FALSE(qln::FormatSatText(e, text, 5));
  // A long name is kept cut to 143 bytes, never in the middle of a character.
  std::string name(142, 'a');
  name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters across the limit
  ASSERT_TRUE(qln::ParseSatText((name + ",0,4").c_str(), &e));
  EXPECT_EQ(std::strlen(e.name), 142u);
  // Bytes that are no UTF-8 are cut at the limit.
  ASSERT_TRUE(qln::ParseSatText(("s" + std::string(200, '\xAC') + ",0,4").c_str(), &e));
  EXPECT_EQ(std::strlen(e.name), 143u);
}

TEST(NetSat, NameAndPortAndHints) {
  struct PortRow {
    const char* text;
    const char* name;
    bool hasPort;
    uint16_t port;
  } ports[] = {
      {"srv", "srv", false, 0},        {"srv:2000", "srv", true, 2000}, {"srv:20x0", "srv", false, 0},
      {"srv:", "srv", false, 0},       {"srv:65535", "srv", true, 65535}, {"srv:65536", "srv", false, 0},
      {"srv:0", "srv", false, 0},      {"srv:-1", "srv", false, 0},     {"srv:123456", "srv", false, 0},
      {":99", "", true, 99},
  };
  for (const PortRow& row : ports) {
    char name[qln::kSatNameSize];
    bool hasPort = true;
    uint16_t port = 1;
    qln::SplitNameAndPort(row.text, name, sizeof name, &hasPort, &port);
    EXPECT_STREQ(name, row.name) << row.text;
    EXPECT_EQ(hasPort, row.hasPort) << row.text;
    if (row.hasPort) {
      EXPECT_EQ(port, row.port) << row.text;
    }
  }
  struct HintRow {
    const char* hints;
    bool ok, tcp, spx, tcpPreferred;
  } hints[] = {
      {nullptr, true, true, true, true}, {"TCP:SPX", true, true, true, true}, {"SPX:TCP", true, true, true, false},
      {"spx", true, false, true, false}, {"tcp", true, true, false, true},    {"TCP:IPX", false, false, false, false},
      {"", false, false, false, false},  {"TCP:", false, false, false, false}, {"TCPIP", false, false, false, false},
  };
  for (const HintRow& row : hints) {
    qln::AddrHints h;
    ASSERT_EQ(qln::ParseTransportHints(row.hints, &h), row.ok) << (row.hints ? row.hints : "null");
    if (!row.ok) continue;
    EXPECT_EQ(h.tcp, row.tcp) << row.hints;
    EXPECT_EQ(h.spx, row.spx) << row.hints;
    EXPECT_EQ(h.tcpPreferred, row.tcpPreferred) << (row.hints ? row.hints : "null");
  }
}

// The table loads the registry's texts (machine root) with the repair.
NET_TEST(SatLoadsMachineRoot) {
  setString(u"SatEntry0", "srv1,2,4,1,1");
  setString(u"SatEntry1", "srv2,0,6,1,3,4");
  setString(u"SatEntry2", "srv3,1,1");
  setString(u"SatEntry3", "srv4,0,0,0,1");
  setString(u"SatEntry4", "   srv5,2");
  setString(u"SatEntry5", "SRV1,0,4,1,1");  // a duplicate of srv1's name and type
  setString(u"SatEntry6", "srv7,0,4,0,1");  // past NumSatEntries: ignored
  setDword(u"NumSatEntries", 6);
  Started started;
  const SatEntry* e = findEntry("srv1", NL_TALLIS_SQL_SERVER);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nosServerType, NL_LANMAN_SERVER);
  EXPECT_EQ(e->valid, 0u);
  ASSERT_NE(e = findEntry("srv2", NL_MARLOW_SERVER), nullptr);
  EXPECT_EQ(e->netbiosLana, 1u);
  EXPECT_EQ(e->transport, NL_NETBIOS);
  ASSERT_NE(e = findEntry("SRV3", NL_ZELKARD_SERVER), nullptr);  // the generic entry serves any type
  EXPECT_EQ(e->serverType, NL_UNKNOWN_COMM_SERVER);
  EXPECT_EQ(e->transport, NL_ISPX);
  EXPECT_EQ(findEntry("srv4", 0), nullptr);
  EXPECT_EQ(findEntry("srv5", 2), nullptr);
  EXPECT_EQ(findEntry("srv7", 0), nullptr);
  int used = 0;
  for (uint32_t i = 0; i < qln::kSatEntries; ++i) used += qln::g_sat[i].name[0] != 0;
  EXPECT_EQ(used, 3);
}

// Two entries of one name with types 0 and 3 are two values; one of type 2
// is written once and suppresses the others of that name.
NET_TEST(SatWriteForms) {
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3351);
  ASSERT_EQ(nlAddCacheEntry("pair", NL_ZELKARD_SERVER, NL_LANMAN_SERVER, &a), 0u);
  ASSERT_EQ(nlAddCacheEntry("pair", NL_MARLOW_SERVER, 0, &a), 0u);
  EXPECT_EQ(getDword(u"NumSatEntries"), 2u);
  EXPECT_EQ(satValue(0), "pair,2,4,0,1");
  EXPECT_EQ(satValue(1), "pair,0,4,3,1");

  NL_NET_ADDRESS nb{};
  nb.addressFamily = NL_NETBIOS;
  nb.addressLength = nb.addressLength2 = 16;
  std::memcpy(nb.address, "NBSERVER       Z", 16);
  const uint32_t lana = 3;
  std::memcpy(reinterpret_cast<uint8_t*>(&nb) + NL_NETBIOS_LANA_OFFSET, &lana, 4);
  nb.addrResolutionType = NL_NETBIOS_ADDR_RES;
  ASSERT_EQ(nlAddCacheEntry("nb", NL_ZELKARD_SERVER, 0, &nb), 0u);
  EXPECT_EQ(satValue(2), "nb,0,6,3,0,4");

  // A generic entry placed before the typed ones suppresses them.
  SatEntry& first = qln::g_sat[0];
  SatEntry generic{};
  std::strcpy(generic.name, "PAIR");
  generic.serverType = NL_UNKNOWN_COMM_SERVER;
  generic.resolutionType = NL_DNS_ADDR_RES;
  generic.transport = NL_TCPIP;
  generic.valid = 1;
  std::swap(first, generic);  // the old first entry moves out of the table
  qln::g_sat[5] = generic;
  {
    qln::GlobalLock hold;
    qln::WriteSatToRegistry();
  }
  EXPECT_EQ(getDword(u"NumSatEntries"), 2u);
  EXPECT_EQ(satValue(0), "PAIR,0,4,2,1");
  EXPECT_EQ(satValue(1), "nb,0,6,3,0,4");
}

NET_TEST(SatAddRefusals) {
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 1);
  EXPECT_EQ(nlAddCacheEntry(nullptr, 0, 0, &a), NL_NULL_ARGUMENT);
  EXPECT_EQ(nlAddCacheEntry("x", 0, 0, nullptr), NL_NULL_ARGUMENT);
  a.addressLength = a.addressLength2 = 33;
  EXPECT_EQ(nlAddCacheEntry("x", 0, 0, &a), NL_NULL_ARGUMENT);
  EXPECT_EQ(findEntry("x", 0), nullptr);
  EXPECT_EQ(nlDeleteCacheEntry(nullptr, 0), NL_NULL_ARGUMENT);
  EXPECT_EQ(nlDeleteCacheEntry("x", 0), NL_NO_SERVER_ADDRESS);

  // A full table.
  a = tcpRecord("127.0.0.1", 1);
  {
    qln::GlobalLock hold;
    for (uint32_t i = 0; i < qln::kSatEntries; ++i) {
      uint16_t index;
      const std::string name = "fill" + std::to_string(i);
      ASSERT_EQ(qln::AddSatEntry(&index, name.c_str(), 0, 0, &a), 0u);
    }
  }
  EXPECT_EQ(nlAddCacheEntry("onemore", 0, 0, &a), NL_SAT_FULL);
  // An existing name is updated in place.
  EXPECT_EQ(nlAddCacheEntry("FILL7", 0, 0, &a), 0u);
}

// A deleted entry stays until the merge that follows finds its twin in the
// registry and frees it.
NET_TEST(SatDeleteFreedByMerge) {
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3351);
  ASSERT_EQ(nlAddCacheEntry("gone", 0, 0, &a), 0u);
  ASSERT_EQ(nlAddCacheEntry("kept", 0, 0, &a), 0u);
  EXPECT_EQ(getDword(u"NumSatEntries"), 2u);
  ASSERT_EQ(nlDeleteCacheEntry("GONE", 0), 0u);
  EXPECT_EQ(findEntry("gone", 0), nullptr);
  EXPECT_EQ(getDword(u"NumSatEntries"), 1u);
  EXPECT_EQ(satValue(0), "kept,0,4,0,1");
  EXPECT_EQ(nlDeleteCacheEntry("gone", 0), NL_NO_SERVER_ADDRESS);

  // A bindery entry from the registry (transport repaired) is freed too.
  setString(u"SatEntry1", "nw,1,1");
  setDword(u"NumSatEntries", 2);
  {
    qln::GlobalLock hold;
    qln::reReadSATforResolveName();
  }
  ASSERT_NE(findEntry("nw", 0), nullptr);
  ASSERT_EQ(nlDeleteCacheEntryASCII("nw", 0), 0u);
  EXPECT_EQ(findEntry("nw", 0), nullptr);
  EXPECT_EQ(getDword(u"NumSatEntries"), 1u);
}

NET_PEER(SatPeerAdds) {
  Started started;
  // What the first process wrote is here from the start.
  const SatEntry* e = findEntry("first", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->valid, 0u);
  EXPECT_EQ(e->addressLength, 0u);
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 4000);
  ASSERT_EQ(nlAddCacheEntry("dns-second", NL_TALLIS_SQL_SERVER, NL_LANMAN_SERVER, &a), 0u);
  ASSERT_EQ(nlDeleteCacheEntry("first", 0), 0u);
}

// Two processes share one store: each sees what the other wrote after a
// merge.
NET_TEST(SatTwoProcessesShareTheStore) {
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3351);
  ASSERT_EQ(nlAddCacheEntry("first", 0, 0, &a), 0u);
  ASSERT_TRUE(runPeer("NetPeer.DISABLED_SatPeerAdds"));

  // Unknown here until the lookup merges the registry; the registry keeps
  // no address, so the stored method (DNS) runs, with the stand-in.
  EXPECT_EQ(findEntry("dns-second", NL_TALLIS_SQL_SERVER), nullptr);
  NL_NET_ADDRESS out[2] = {};
  uint32_t count = 2, nos = 99;
  ASSERT_EQ(nlGetAddrByName("dns-second", "TCP", NL_TALLIS_SQL_SERVER, &nos, &count, out), 0u);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].addressFamily, NL_TCPIP);
  EXPECT_EQ(out[0].addrResolutionType, NL_DNS_ADDR_RES);
  EXPECT_EQ(portOf(out[0]), qln::getPortNum(NL_TALLIS_SQL_SERVER));
  EXPECT_EQ(std::memcmp(out[0].address + 2, "\x7f\x00\x00\x01", 4), 0);

  // The peer's deletion: this process still holds "first" as valid, so its
  // next write puts it back; a merge alone keeps it.
  EXPECT_NE(findEntry("first", 0), nullptr);
  EXPECT_NE(findEntry("dns-second", NL_TALLIS_SQL_SERVER), nullptr);
}

NET_TEST(SatGetAddrByName) {
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 5000);
  ASSERT_EQ(nlAddCacheEntry("srv", NL_ZELKARD_SERVER, NL_LANMAN_SERVER, &a), 0u);
  NL_NET_ADDRESS s = spxRecord();
  ASSERT_EQ(nlAddCacheEntry("nw", NL_ZELKARD_SERVER, NL_NETWARE_SERVER, &s), 0u);

  NL_NET_ADDRESS out[2];
  uint32_t count, nos;
  struct Row {
    const char* name;
    const char* hints;
    uint32_t room;
    NL_STATUS status;
    uint32_t count;
    uint32_t family;  // of the first record
    uint16_t port;    // of a TCP/IP record
  } rows[] = {
      {"srv", nullptr, 2, 0, 1, NL_TCPIP, 5000},
      {"SRV:2000", "SPX:TCP", 2, 0, 1, NL_TCPIP, 2000},
      {"srv:20x0", "TCP", 2, 0, 1, NL_TCPIP, 5000},
      // Only SPX asked: a fresh resolution, and SPX does not exist here.
      {"srv:2000", "SPX", 2, NL_NO_TRANSPORT, 0, 0, 0},
      {"srv", "TCP:IPX", 2, NL_NULL_ARGUMENT, 0, 0, 0},
      {"nw", "SPX:TCP", 2, 0, 1, NL_ISPX, 0},
      {"nw", "TCP", 2, NL_NO_SERVER_ADDRESS, 0, 0, 0},  // only DNS is left, which knows no "nw"
      {"srv", "TCP:SPX", 1, 0, 1, NL_TCPIP, 5000},
      {"127.0.0.1:7000", nullptr, 1, 0, 1, NL_TCPIP, 7000},
      {"127.0.0.1", nullptr, 1, 0, 1, NL_TCPIP, qln::getPortNum(0)},
      {"unknown", "TCP", 2, NL_NO_SERVER_ADDRESS, 0, 0, 0},
      {"unknown", nullptr, 2, NL_NO_TRANSPORT, 0, 0, 0},  // the bindery lookup came last
  };
  for (const Row& row : rows) {
    std::memset(out, 0, sizeof out);
    count = row.room;
    nos = 99;
    const std::string what = std::string(row.name) + " / " + (row.hints ? row.hints : "null");
    EXPECT_EQ(nlGetAddrByName(row.name, row.hints, NL_ZELKARD_SERVER, &nos, &count, out), row.status) << what;
    EXPECT_EQ(count, row.count) << what;
    if (row.count == 0) continue;
    EXPECT_EQ(out[0].addressFamily, row.family) << what;
    if (row.family == NL_TCPIP) {
      EXPECT_EQ(portOf(out[0]), row.port) << what;
    }
  }
  count = 0;
  EXPECT_EQ(nlGetAddrByName("srv", nullptr, 0, &nos, &count, out), NL_NULL_ARGUMENT);
  count = 1;
  EXPECT_EQ(nlGetAddrByName("srv", nullptr, 0, &nos, &count, nullptr), NL_NULL_ARGUMENT);
  count = 1;
  EXPECT_EQ(nlGetAddrByNameASCII("srv:2001", nullptr, 0, &nos, &count, out), 0u);
  EXPECT_EQ(portOf(out[0]), 2001);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
  // The stored port stays what it was.
  EXPECT_EQ(portOf(*reinterpret_cast<const NL_NET_ADDRESS*>(&a)), 5000);
}

// Held by another owner, the cross-process lock is waited for a bounded
// time; the table's work then goes on without it.
NET_TEST(SatLockIsBounded) {
  Started started;
  QXNamedMutexHandle held = QX_INVALID_HANDLE;
  std::atomic<int> state{0};
  std::thread holder([&] {
    ASSERT_TRUE(QX_SUCCEEDED(QXNamedMutexCreate(qln::g_satMutexName, 0, &held)));
    ASSERT_EQ(QXNamedMutexWait(held, 1000), S_OK);
    state = 1;
    while (state.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QXNamedMutexRelease(held);
    QXNamedMutexClose(held);
  });
  while (state.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  qln::g_satLockWaitMs = 50;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3351);
  EXPECT_EQ(nlAddCacheEntry("late", 0, 0, &a), 0u);
  EXPECT_EQ(satValue(0), "late,0,4,0,1");
  state = 2;
  holder.join();
  qln::g_satLockWaitMs = 10000;
  // Free again: taken at once.
  {
    qln::SatRegistryLock lock;
    EXPECT_TRUE(lock.held());
  }
  // A holder that ends without releasing it gives it up.
  QXNamedMutexHandle left = QX_INVALID_HANDLE;
  std::thread quitter([&] {
    ASSERT_TRUE(QX_SUCCEEDED(QXNamedMutexCreate(qln::g_satMutexName, 0, &left)));
    ASSERT_EQ(QXNamedMutexWait(left, 1000), S_OK);
  });
  quitter.join();
  qln::g_satLockWaitMs = 1000;
  {
    qln::SatRegistryLock lock;
    EXPECT_TRUE(lock.held());
  }
  qln::g_satLockWaitMs = 10000;
  QXNamedMutexClose(left);
}

TEST(NetSat, ServicePorts) {
  // The services database decides; without an entry the defaults stand.
  struct Row {
    uint32_t serverType;
    const char* service;
    uint16_t fallback;
  } rows[] = {{NL_ZELKARD_SERVER, "zelkard", 3351},
              {NL_TALLIS_SQL_SERVER, "tallis_sql", 3352},
              {NL_MARLOW_SERVER, "trdx", 1583},
              {NL_UNKNOWN_COMM_SERVER, "zelkard", 3351}};
  for (const Row& row : rows) {
    const servent* known = getservbyname(row.service, "tcp");
    const uint16_t expected = known ? ntohs(static_cast<uint16_t>(known->s_port)) : row.fallback;
    EXPECT_EQ(qln::getPortNum(row.serverType), expected) << row.service;
  }
}

// The lock's time-out is traced, under the layer's module name.
NET_TEST(SatLockTimeoutIsTraced) {
  if (!QX_TRACE_CALLS) GTEST_SKIP() << "built without trace calls";
  const std::u16string diag = u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics";
  const std::string file = childDir() + "/COMM.TRC";
  setString(u"Trace Level", "3", diag);
  setString(u"Trace Modules", "all", diag);
  setString(u"Trace File", file, diag);
  setString(u"Trace Buffer Length", "0", diag);
  {
    Started started;
    QXNamedMutexHandle held = QX_INVALID_HANDLE;
    std::atomic<int> state{0};
    std::thread holder([&] {
      ASSERT_TRUE(QX_SUCCEEDED(QXNamedMutexCreate(qln::g_satMutexName, 0, &held)));
      ASSERT_EQ(QXNamedMutexWait(held, 1000), S_OK);
      state = 1;
      while (state.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QXNamedMutexRelease(held);
      QXNamedMutexClose(held);
    });
    while (state.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qln::g_satLockWaitMs = 20;
    NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3351);
    EXPECT_EQ(nlAddCacheEntry("late", 0, 0, &a), 0u);
    state = 2;
    holder.join();
    qln::g_satLockWaitMs = 10000;
  }
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  EXPECT_NE(text.find("QLNET"), std::string::npos) << text;
  EXPECT_NE(text.find("LockSAT not had within 20 ms"), std::string::npos) << text;
}

// The ASCII forms take the name in the local code page (Latin-1 here).
NET_TEST(SatAsciiNamesConvert) {
  setenv("QX_ANSI_CODEPAGE", "28591", 1);
  Started started;
  NL_NET_ADDRESS a = tcpRecord("127.0.0.1", 3000);
  ASSERT_EQ(nlAddCacheEntryASCII("caf\xE9", 0, 0, &a), 0u);
  const SatEntry* e = findEntry("caf\xC3\xA9", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "caf\xC3\xA9");
  NL_NET_ADDRESS out{};
  uint32_t count = 1, nos = 0;
  ASSERT_EQ(nlGetAddrByName("CAF\xC3\x89", "TCP", 0, &nos, &count, &out), 0u);  // any case
  EXPECT_EQ(portOf(out), 3000);
  count = 1;
  ASSERT_EQ(nlGetAddrByNameASCII("caf\xC9:3001", "TCP", 0, &nos, &count, &out), 0u);
  EXPECT_EQ(portOf(out), 3001);
  ASSERT_EQ(nlDeleteCacheEntryASCII("CAF\xC9", 0), 0u);
  EXPECT_EQ(findEntry("caf\xC3\xA9", 0), nullptr);
}
