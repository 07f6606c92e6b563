// Sessions and requests end to end against the test engine's TCP face on
// 127.0.0.1 and ::1: opening by name, reuse and ownership, what the engine
// receives (probes, identification, class and marker rules), the session
// information, the connection hand-out, and hostile or dead engines.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <qx/net/QxNet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <netdb.h>

#include "netengine.h"
#include "netlayer.h"

// The services database's stand-in: "zelkard" answers the port in
// QLNTEST_ZELKARD_PORT while it is set; everything else goes to the C
// library.
extern "C" __attribute__((visibility("default"))) int getservbyname_r(const char* name, const char* proto,
                                                                      struct servent* entry, char* buffer,
                                                                      size_t size, struct servent** result) {
  using Fn = int (*)(const char*, const char*, struct servent*, char*, size_t, struct servent**);
  // RTLD_NEXT finds the next definition in the library search order, so the forward call below
  // reaches the C library instead of coming back into this function. The static makes the lookup
  // happen once.
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getservbyname_r"));
  // Read on every call and not cached, so a case can set the variable midway and later lookups see
  // it.
  const char* port = std::getenv("QLNTEST_ZELKARD_PORT");
  // A buffer under 16 bytes falls through to the real function; "zelkard" with its terminator
  // needs 8.
  if (port && name && std::strcmp(name, "zelkard") == 0 && size >= 16) {
    std::memset(entry, 0, sizeof *entry);
    std::snprintf(buffer, size, "zelkard");
    // The name lives in the caller's buffer, as the reentrant interface expects, so the entry is
    // good only as long as that buffer is.
    entry->s_name = buffer;
    entry->s_aliases = nullptr;
    // s_port is held in network byte order, whereas the variable holds plain decimal text.
    entry->s_port = static_cast<int>(htons(static_cast<uint16_t>(std::atoi(port))));
    entry->s_proto = const_cast<char*>("tcp");
    *result = entry;
    return 0;
  }
  return next ? next(name, proto, entry, buffer, size, result) : ENOENT;
}

using namespace qlntest;

namespace {

constexpr uint32_t kPid = 0;

uint32_t selfPid() { return static_cast<uint32_t>(getpid()); }

// Both faces, the second only where the machine has ::1.
std::vector<bool> faces(const qxtest::RlEngine& e) {
  if (e.port6() != 0) return {false, true};
  std::printf("no ::1 on this machine: the IPv6 cases are skipped\n");
  return {false};
}

// The size of reply is passed as the buffer limit, so reply must be sized before the call; an
// empty one would offer no room at all.
NL_STATUS transact(uint32_t handle, Bytes& req, Bytes& reply) {
  return nlTransactRequest(handle, req.data(), reply.data(), static_cast<uint32_t>(reply.size()));
}

// The 10-byte identification and the port stamped into a recorded block.
Bytes identification(const Bytes& b) { return Bytes(b.begin() + 16, b.begin() + 26); }

// High byte first: 0x0D and 0x17 give 0x0D17, which is 3351.
uint16_t stampedPort(const Bytes& b) { return static_cast<uint16_t>(b[26] << 8 | b[27]); }

// The local port of the session's first connection (host order).
uint16_t localPort(uint32_t handle) {
  // sockaddr_storage is large enough for either family; the family that getsockname fills in
  // decides which port field is read. The handle indexes the session table directly, so call this
  // only while the first connection is open.
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  const int fd = static_cast<int>(QxNetTcpSocketGetId(qln::g_sessions[handle].conns[0].socket));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

}  // namespace

// Follows one session's usage count on each face: two opens raise it to 2, the first close leaves
// it working at 1, the second ends it, and the handle then answers NL_NO_CONNECTION.
NET_CASE(NetSession, OpenReuseCloseOnBothFaces) {
  Layer layer;
  auto engine = startEngine(tcpEngine("11.30"));
  ASSERT_TRUE(engine);
  for (bool v6 : faces(*engine)) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    const char* name = v6 ? "engine6" : "engine4";
    addEngine(name, *engine, v6);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(nlOpenSessionByName(&first, name, 0, 1, 2), 0u);
    // The name differs from the first open only in letter case, while the last two arguments stay
    // the same; those also take part in the match, as the list call with 1, 3 shows below.
    ASSERT_EQ(nlOpenSessionByNameASCII(&second, v6 ? "ENGINE6" : "Engine4", 0, 1, 2), 0u);
    EXPECT_EQ(second, first) << "another letter case reuses the session";
    NL_SESSION_INFO info{};
    ASSERT_EQ(nlGetSessionInfo(first, 1, &info), 0u);
    EXPECT_EQ(info.usageCount, 2u);
    uint32_t count = 0, handles[8] = {};
    EXPECT_EQ(nlGetSessionList(&count, 0xFFFFFFFFu, handles, 0, 1, 2), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(handles[0], first);
    // Nine is a value the call cannot produce here, so the 1 read afterwards proves that the count
    // was written although the call failed.
    count = 9;
    EXPECT_EQ(nlGetSessionList(&count, 0, nullptr, 0, 1, 2), NL_NO_HANDLE_ARRAY);
    EXPECT_EQ(count, 1u) << "the count is filled all the same";
    EXPECT_EQ(nlGetSessionList(&count, 0, handles, 0, 1, 3), 0u);
    EXPECT_EQ(count, 0u) << "another task";

    Bytes req = request({}), reply(256);
    EXPECT_EQ(transact(first, req, reply), 0u);
    EXPECT_EQ(nlCloseSession(first), 0u);
    req = request({});
    EXPECT_EQ(transact(first, req, reply), 0u) << "one close of two leaves it open";
    EXPECT_EQ(nlCloseSession(first), 0u);
    req = request({});
    EXPECT_EQ(transact(first, req, reply), NL_NO_CONNECTION);
    EXPECT_EQ(nlGetSessionList(&count, 0, handles, 0, 1, 2), 0u);
    EXPECT_EQ(count, 0u);
  }
}

// Ownership goes by process id. A call that names no process counts as coming from this one, so it
// reaches the session opened with its own id and is refused on the other; naming the other id
// turns both results round.
NET_CASE(NetSession, OwnersByProcessId) {
  Layer layer;
  auto engine = startEngine(tcpEngine("10.20"));
  ASSERT_TRUE(engine);
  addEngine("owned", *engine, false);
  const uint32_t me = selfPid(), other = selfPid() + 100000;
  uint32_t mine = 0, theirs = 0;
  ASSERT_EQ(nlOpenSessionByNameWithProcessID(&mine, "owned", 0, 0, 0, &me), 0u);
  ASSERT_EQ(nlOpenSessionByNameWithProcessID(&theirs, "owned", 0, 0, 0, &other), 0u);
  EXPECT_NE(mine, theirs) << "two owners, two sessions";
  Bytes req = request({}), reply(256);
  EXPECT_EQ(transact(mine, req, reply), 0u);
  EXPECT_EQ(transact(theirs, req, reply), NL_INVALID_SESSION) << "the caller does not own it";
  EXPECT_EQ(nlTransactRequestWithProcessID(theirs, req.data(), reply.data(), 256, &other), 0u);
  EXPECT_EQ(nlTransactRequestWithProcessID(mine, req.data(), reply.data(), 256, &other), NL_INVALID_SESSION);
  (void)kPid;
}

// A child made by fork is a process of its own: the layer takes its id
// again, so the parent's session is not the child's.
NET_CASE(NetSession, AForkedChildDoesNotOwnTheParentsSession) {
  Layer layer;
  auto engine = startEngine(tcpEngine("10.20"));
  ASSERT_TRUE(engine);
  addEngine("forked", *engine, false);
  uint32_t handle = 0;
  ASSERT_EQ(nlOpenSessionByName(&handle, "forked", 0, 0, 0), 0u);
  Bytes req = request({}), reply(256);
  ASSERT_EQ(transact(handle, req, reply), 0u);
  const pid_t child = fork();
  // The child reports through its exit code alone: 0 when the layer answers NL_NOT_INITIALIZED,
  // otherwise 1. It leaves by _exit so that the destructors and exit handlers copied from the
  // parent do not run a second time.
  if (child == 0) {
    Bytes own = request({}), answer(256);
    _exit(nlTransactRequest(handle, own.data(), answer.data(), 256) == NL_NOT_INITIALIZED ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // The start value does not count as a normal exit, so a waitpid that fails and leaves it
  // untouched still fails the check below.
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // WNOHANG returns 0 while the child runs, so the parent polls and can give up after 10 seconds
  // where a blocking wait could hang the whole run.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The killed child still has to be reaped. Its status then shows a signal and not an exit,
      // so WIFEXITED is false and the case fails.
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(transact(handle, req, reply), 0u) << "the parent's session still serves it";
  EXPECT_EQ(nlCloseSession(handle), 0u);
}

// Compares what the engine recorded, byte by byte, with what the layer should have sent: two
// version probes first, then one block for each row of the table.
NET_CASE(NetProbe, RecordedBytesOfA10Engine) {
  Layer layer;
  auto engine = startEngine(tcpEngine("10.20"));
  ASSERT_TRUE(engine);
  addEngine("ten", *engine, false);
  uint32_t h = 0;
  ASSERT_EQ(nlOpenSessionByName(&h, "ten", 0, 0x0102, 0x0304), 0u);
  // The port can be read only now, once the open has connected; the layer stamps the same number
  // into bytes 26 and 27.
  const uint16_t port = localPort(h);
  // After the probes: class 1 twice, a router request with and without the
  // marker, and a proxy request.
  struct Sent {
    RequestSpec spec;
    uint8_t cls;      // what the engine must see
    bool stamped;     // the layer's identification in 16 to 27
  } sent[] = {
      {{77, 100, 1}, 1, true},
      {{77, 100, 1}, 0, true},
      {{77, 120, 0, "RC"}, 0, false},
      {{77, 120, 0, "RC", "MA"}, 0, true},
      {{77, 120, 0, "RC", "MQ"}, 0, true},
      {{77, 120, 0, "RC", "MB"}, 0, false},
      {{77, 120, 0, "RP"}, 0, true},
  };
  // All rows go over one connection, so their order matters: the first two are the same class 1
  // request, yet the engine must see class 1 and then class 0. Moving a row ahead of them would
  // change what they test.
  for (const Sent& s : sent) {
    Bytes req = request(s.spec), reply(256);
    ASSERT_EQ(transact(h, req, reply), 0u);
    EXPECT_EQ(get16(reply.data() + 10), 1u) << "the engine's own answer";
  }
  // A block whose length needs byte 14 is refused before a byte leaves.
  Bytes big = request({77, 70000}), reply(256);
  // 70000 is 0x11170 and does not fit in 16 bits; the low two bytes alone would read as 4464.
  EXPECT_EQ(transact(h, big, reply), NL_SEND_FAILED);
  // The record is taken before the closing request, so it must hold 2 probes and 7 rows, 9 blocks
  // in all. A tenth would mean that something of the refused block got out.
  const std::vector<Bytes> got = recorded(*engine);
  ASSERT_EQ(got.size(), 2 + std::size(sent));
  Bytes after = request({});
  EXPECT_EQ(transact(h, after, reply), 0u) << "the connection stays usable";
  // For this engine the last four bytes are the client's IPv4 address. An 11.x engine has its
  // assigned client number there instead, and a 1 in the sixth byte.
  const Bytes id = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 127, 0, 0, 1};
  for (int which = 0; which < 2; ++which) {
    Bytes probe(60);
    // The expected probe comes from the layer's own builder, with the ids given at the open. The
    // builder does not know the connection, so the identification and port are patched in before
    // all 60 bytes are compared.
    qln::BuildVersionProbe(probe.data(), which == 0 ? 26 : 28, 0x0102, 0x0304);
    std::memcpy(probe.data() + 16, id.data(), 10);
    probe[26] = static_cast<uint8_t>(port >> 8);
    probe[27] = static_cast<uint8_t>(port);
    EXPECT_EQ(got[which], probe) << "probe request " << which;
  }
  for (size_t i = 0; i < std::size(sent); ++i) {
    SCOPED_TRACE(i);
    // The two probes come first in the record, so row i is found at 2 + i.
    const Bytes& b = got[2 + i];
    EXPECT_EQ(b[15], sent[i].cls);
    if (sent[i].stamped) {
      EXPECT_EQ(identification(b), id);
      EXPECT_EQ(stampedPort(b), port);
    } else {
      EXPECT_EQ(identification(b), Bytes(10, 0x11)) << "the router's own bytes stay";
      EXPECT_EQ(b[26], 0x11);
    }
  }
}

// An 11.x engine hands out a client number between the two probes, and from then on each recorded
// block must carry it in its identification.
NET_CASE(NetProbe, ClientNumberOfAn11Engine) {
  Layer layer;
  auto engine = startEngine(tcpEngine("11.30", 'T', "serial-number 0x0A0B0C0D\n"));
  ASSERT_TRUE(engine);
  for (bool v6 : faces(*engine)) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    // Both faces share one engine, whose record keeps growing. The count taken here lets the
    // second pass drop the five blocks of the first before it checks its own.
    const size_t before = recorded(*engine).size();
    const char* name = v6 ? "eleven6" : "eleven4";
    addEngine(name, *engine, v6);
    uint32_t h = 0;
    ASSERT_EQ(nlOpenSessionByName(&h, name, 0, 0, 0), 0u);
    const uint16_t port = localPort(h);
    Bytes req = request({}), reply(256);
    ASSERT_EQ(transact(h, req, reply), 0u);
    req = request({});
    ASSERT_EQ(transact(h, req, reply), 0u);
    std::vector<Bytes> got = recorded(*engine);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(got.size(), 5u) << "probe, client number, reset, two requests";
    EXPECT_EQ(get16(got[0].data() + 46), 26u);
    // GetTCPIPSerialNumber: class 9, command 6, {50:1} first.
    const Bytes& serial = got[1];
    EXPECT_EQ(serial[15], 9u);
    EXPECT_EQ(get16(serial.data() + 34), 6u);
    // Guards the reads that follow: the last of them takes four bytes at offset 44 and so ends at
    // 48.
    ASSERT_GE(serial.size(), 48u);
    EXPECT_EQ(get32(serial.data() + 36), 50u);
    EXPECT_EQ(get32(serial.data() + 44), 1u);
    // Every {51} address carries a Windows family number.
    for (size_t at = 48; at + 8 <= serial.size();) {
      const uint32_t tag = get32(serial.data() + at);
      if (tag == 0) break;
      const uint32_t length = get32(serial.data() + at + 4);
      if (tag == 51) {
        const uint16_t family = get16(serial.data() + at + 8);
        // 2 is AF_INET on both systems, but AF_INET6 is 23 on Windows and 10 on Linux, so passing
        // on the local constant would fail here.
        EXPECT_TRUE(family == 2 || family == 23) << family;
      }
      at += 8 + length;
    }
    EXPECT_EQ(get16(got[2].data() + 46), 28u);
    // The engine's number 0x0A0B0C0D appears low byte first, as 0D 0C 0B 0A, after the 1 that
    // marks an assigned number.
    const Bytes assigned = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x0D, 0x0C, 0x0B, 0x0A};
    // Starts at 2 because the first probe and the number request leave before the number is known.
    for (size_t i = 2; i < got.size(); ++i) {
      EXPECT_EQ(identification(got[i]), assigned) << i;
      EXPECT_EQ(stampedPort(got[i]), port) << i;
    }
  }
}

// A 10.x engine is not asked for a client number, so over IPv6 the second probe goes out with four
// zero bytes in that place. The open then fails, but only after both probes were sent, and must
// leave its table entry free.
NET_CASE(NetProbe, IPv6OpenToA10EngineSendsBothProbes) {
  Layer layer;
  auto engine = startEngine(tcpEngine("10.50"));
  ASSERT_TRUE(engine);
  if (engine->port6() == 0) {
    // A skip in the child would fail its parent: the case ends here.
    std::printf("no ::1 on this machine: the IPv6 case is skipped\n");
    return;
  }
  addEngine("ten6", *engine, true);
  uint32_t h = 0;
  EXPECT_EQ(nlOpenSessionByName(&h, "ten6", 0, 0, 0), NL_NO_CONNECTION);
  const std::vector<Bytes> got = recorded(*engine);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(get16(got[0].data() + 46), 26u);
  EXPECT_EQ(get16(got[1].data() + 46), 28u);
  EXPECT_EQ(identification(got[1]), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(qln::g_sessions[h].inUse, 0u) << "the failed entry stays free";
  EXPECT_EQ(qln::g_sessions[h].conns[0].socket, nullptr);
}

NET_CASE(NetSession, VersionAndInformationRecord) {
  Layer layer;
  struct Row {
    const char* version;
    char letter;
    uint32_t nos;
  } rows[] = {{"7.50", 'T', NL_LANMAN_SERVER}, {"8.10", 'N', NL_NETWARE_SERVER}, {"8.50", 'C', NL_WINCE_SERVER},
              {"11.30", 'T', NL_LANMAN_SERVER}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    auto engine = startEngine(tcpEngine(row.version, row.letter));
    ASSERT_TRUE(engine);
    // Each row starts its own engine, so each gets a fresh name, info0 to info3, and no row can
    // find the entry of an earlier one.
    const std::string name = "info" + std::to_string(n++);
    addEngine(name.c_str(), *engine, false, NL_TALLIS_SQL_SERVER);
    uint32_t h = 0;
    ASSERT_EQ(nlOpenSessionByName(&h, name.c_str(), NL_TALLIS_SQL_SERVER, 0, 0), 0u);
    NL_ENGINE_VERSION v{};
    ASSERT_EQ(nlGetEngineVersion(h, &v), 0u);
    uint32_t major = 0, minor = 0;
    std::sscanf(row.version, "%u.%u", &major, &minor);
    EXPECT_EQ(v.major, major);
    EXPECT_EQ(v.minor, minor);
    EXPECT_EQ(v.productLetter, static_cast<uint8_t>(row.letter));
    // Four bytes longer than the record and filled with 0xCD, so that a write past the end shows
    // up.
    uint8_t raw[NL_SESSION_INFO_SIZE + 4];
    std::memset(raw, 0xCD, sizeof raw);
    ASSERT_EQ(nlGetSessionInfo(h, 1, reinterpret_cast<NL_SESSION_INFO*>(raw)), 0u);
    EXPECT_EQ(raw[NL_SESSION_INFO_SIZE], 0xCD) << "106 bytes, no more";
    // The record is packed: the 16-bit field at 16 puts the next one at 18, off any 4-byte
    // boundary. Reading by offset therefore checks the layout itself and not the compiler's view
    // of the struct.
    EXPECT_EQ(get32(raw + 0), row.nos);
    EXPECT_EQ(get32(raw + 4), NL_TALLIS_SQL_SERVER);
    EXPECT_EQ(get32(raw + 8), 1u) << "sockets";
    EXPECT_EQ(get32(raw + 12), 1u);
    EXPECT_EQ(get16(raw + 16), 1u);
    EXPECT_EQ(get32(raw + 18), NL_TCPIP);
    EXPECT_EQ(get32(raw + 22), 6u);
    EXPECT_EQ(get32(raw + 26), 6u);
    const NL_NET_ADDRESS a = tcpAddress(engine->port4(), false);
    EXPECT_EQ(std::memcmp(raw + 30, a.address, 6), 0);
    // Each address field is 32 bytes with 6 in use, so 26 zeros must follow: 30 + 6 + 26 = 62 for
    // the engine's, and 74 + 6 + 26 = 106 for the local one.
    EXPECT_EQ(Bytes(raw + 36, raw + 62), Bytes(26, 0));
    EXPECT_EQ(get32(raw + 62), NL_TCPIP);
    EXPECT_EQ(get32(raw + 66), 6u);
    EXPECT_EQ(get32(raw + 70), 6u);
    const Bytes local(raw + 74, raw + 80);
    // These are the first six bytes of the identification; the last is 1 from major version 11 on,
    // where the engine assigns the client number.
    EXPECT_EQ(local, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, static_cast<uint8_t>(major >= 11 ? 1 : 0)}));
    EXPECT_EQ(Bytes(raw + 80, raw + 106), Bytes(26, 0));
    EXPECT_EQ(nlCloseSession(h), 0u);
  }
}

// ---------------------------------------------------------------------------
// Connection hand-out

namespace {

// `threads` threads, each one request at the same moment; the replies come
// a byte at a time, so that the requests overlap.
std::vector<NL_STATUS> together(uint32_t handle, int threads) {
  // Starts at a value that is not success, so a slot nobody stored to counts as a failure. The
  // vector has its full size before the threads start and each writes only its own element, so no
  // lock is needed.
  std::vector<NL_STATUS> out(static_cast<size_t>(threads), 0xFFFFu);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest may be references,
    // since all threads are joined before the function returns.
    pool.emplace_back([&, t] {
      Bytes req = request({88, 200}), reply(256);
      // Each thread counts itself in and then spins until all are counted, so the requests start
      // together and not in the order of thread creation.
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      out[static_cast<size_t>(t)] = transact(handle, req, reply);
    });
  }
  for (auto& p : pool) p.join();
  return out;
}

}  // namespace

NET_CASE(NetConnections, HandOutByVersionAndSetting) {
  struct Row {
    const char* what;
    const char* version;
    int32_t setting;
    int threads;
    uint32_t peak;
  } rows[] = {
      {"a 7.x engine gets one connection whatever the setting", "7.90", 0, 4, 1},
      {"setting 1: two threads take turns", "8.50", 1, 2, 1},
      {"setting 0: sixteen connections", "10.20", 0, 16, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LayerSettings s;
    s.maxConnections = row.setting;
    Layer layer(s);
    // Each reply waits a little, so that every thread's request is in
    // flight at once however slowly the threads start.
    auto engine = startEngine(tcpEngine(row.version, 'T', "tcp-segments 88 always\ndelay 88 100 always\n"));
    ASSERT_TRUE(engine);
    addEngine("many", *engine, false);
    uint32_t h = 0;
    ASSERT_EQ(nlOpenSessionByName(&h, "many", 0, 0, 0), 0u);
    for (NL_STATUS status : together(h, row.threads)) EXPECT_EQ(status, 0u);
    // The peak tells whether the requests really ran side by side: 16 for sixteen threads with
    // setting 0, but 1 where the threads had to take turns.
    EXPECT_EQ(qln::g_sessions[h].peakSessData, row.peak);
    // The limit is 16 only for the last row. The 7.90 row also has setting 0, but its peak of 1
    // selects a limit of 1, as does the row with setting 1.
    EXPECT_EQ(qln::g_sessions[h].connectionLimit, row.setting == 0 && row.peak > 1 ? 16u : row.peak);
    EXPECT_EQ(nlCloseSession(h), 0u);
    for (uint32_t i = 0; i < row.peak; ++i) EXPECT_EQ(qln::g_sessions[h].conns[i].socket, nullptr);
  }
}

// A connection given back goes to the request that waited for it, not to
// the thread that gave it back and asks again at once: on the one
// connection the engine sees A, then the waiting B, then A's second.
NET_CASE(NetConnections, AReleasedConnectionGoesToTheWaitingRequest) {
  LayerSettings s;
  s.maxConnections = 1;
  Layer layer(s);
  // A's first request is held long enough for B to queue behind it.
  auto engine = startEngine(tcpEngine("8.50", 'T', "delay 88 2000\n"));
  ASSERT_TRUE(engine);
  addEngine("turns", *engine, false);
  uint32_t h = 0;
  ASSERT_EQ(nlOpenSessionByName(&h, "turns", 0, 0, 0), 0u);
  qln::CstEntry* e = &qln::g_sessions[h];
  // Byte 60 carries a letter that the engine records with the block, so the order of arrival can
  // be read back later: 'A' and 'a' are the first thread's two requests, 'B' the other's.
  auto marked = [](uint8_t who) {
    Bytes b = request({88, 100});
    b[60] = who;
    return b;
  };
  // The count is changed by other threads, so it is read under the session's lock; the copy is
  // returned and the lock released at once.
  auto waiting = [e] {
    qln::SessionLock hold(e);
    return e->waiters;
  };
  NL_STATUS a1 = 1, a2 = 1, b1 = 1;
  std::thread a([&] {
    Bytes first = marked('A'), second = marked('a'), reply(256);
    a1 = transact(h, first, reply);
    a2 = transact(h, second, reply);
  });
  // B may start only when A holds the single connection; otherwise B could be served first and the
  // order would prove nothing.
  ASSERT_TRUE(qxtest::waitUntil([e] { return e->conns[0].busy == 1; }, 5000));
  std::thread b([&] {
    Bytes req = marked('B'), reply(256);
    b1 = transact(h, req, reply);
  });
  // The result is kept and asserted only after both joins. A failed ASSERT returns from the case,
  // and destroying a thread that is still joinable ends the process.
  const bool queued = qxtest::waitUntil([&] { return waiting() == 1; }, 5000);
  a.join();
  b.join();
  ASSERT_TRUE(queued);
  EXPECT_EQ(a1, 0u);
  EXPECT_EQ(b1, 0u);
  EXPECT_EQ(a2, 0u);
  std::string order;
  // Keeps only the blocks of request 88. The size test protects the read of byte 60 and also
  // passes over the 60-byte version probes. Had the connection gone straight back to the first
  // thread, the string would be "AaB".
  for (const Bytes& r : recorded(*engine))
    if (r.size() > 60 && get32(r.data() + 36) == 88) order.push_back(static_cast<char>(r[60]));
  EXPECT_EQ(order, "ABa");
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(nlCloseSession(h), 0u);
}

// ---------------------------------------------------------------------------
// Hostile and dead engines

NET_CASE(NetHostile, EngineTable) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* what;
    const char* script;
    // In seconds; the rows where the engine never answers use 1 to stay under the 2.5 second limit
    // on a failing open.
    uint32_t connectTimeout;
    bool failsOpen;   // the open itself fails
    NL_STATUS status;
    uint32_t replyBuffer;
    bool connectionClosed;
    bool nextWorks;   // a following request succeeds (on that or a new connection)
  } rows[] = {
      {"reply longer than the buffer", "tcp-extra 77 5000\n", 15, false, NL_REPLY_TOO_LONG, 256, false, true},
      {"single-byte segments", "tcp-segments 77\n", 15, false, 0, 256, false, true},
      {"a reply status", "status 77 42\n", 15, false, 0, 256, false, true},
      // Its only connection closed, the session has none open: 3110.
      {"short header", "tcp-short-header 77\n", 15, false, NL_RECEIVE_FAILED, 256, true, false},
      {"unsolicited class 9", "tcp-unsolicited 77\n", 15, false, NL_RECEIVE_FAILED, 256, true, false},
      {"killed mid-reply", "tcp-die 77 during kill\n", 15, false, NL_RECEIVE_FAILED, 256, true, false},
      {"exits before the reply", "tcp-die 77 before exit\n", 15, false, NL_RECEIVE_FAILED, 256, true, false},
      {"version offset outside", "tcp-version-offset 300\n", 15, true, NL_RECEIVE_FAILED, 0, true, false},
      {"probe refused", "status 26 9\n", 15, true, 9, 0, true, false},
      {"client number refused", "serial-refuse 5\n", 15, true, NL_SERVER_CONTROL_ERROR(5), 0, true, false},
      {"probe never answered", "hang 26\n", 1, true, NL_RECEIVE_FAILED, 0, true, false},
      {"accept queue full", "tcp-queue-full\n", 1, true, NL_CONNECT_FAILED, 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LayerSettings s;
    s.connectTimeout = row.connectTimeout;
    Layer layer(s);
    // Only an 11.x engine is asked for a client number, so the row that refuses it needs version
    // 11.30.
    const bool eleven = std::strstr(row.script, "serial") != nullptr;
    auto engine = startEngine(tcpEngine(eleven ? "11.30" : "10.20", 'T', row.script));
    ASSERT_TRUE(engine);
    addEngine("hostile", *engine, false);
    uint32_t h = 0;
    const auto start = Clock::now();
    const NL_STATUS opened = nlOpenSessionByName(&h, "hostile", 0, 0, 0);
    if (row.failsOpen) {
      EXPECT_EQ(opened, row.status);
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500)) << "about 2 s at most";
      // A failed open may not leave a usable handle, so its range is checked before it serves as
      // an index.
      if (h < qln::kMaxSessions) {
        EXPECT_EQ(qln::g_sessions[h].conns[0].socket, nullptr) << "no half-open socket";
      }
      continue;
    }
    ASSERT_EQ(opened, 0u);
    // Sixteen guard bytes of 0xEE follow the part that the layer is told about. The call below
    // passes row.replyBuffer itself, because transact would pass the full size and offer the guard
    // as well.
    Bytes req = request({77, 100}), reply(row.replyBuffer + 16, 0xEE);
    const auto sent = Clock::now();
    EXPECT_EQ(nlTransactRequest(h, req.data(), reply.data(), row.replyBuffer), row.status);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "a dead engine ends the wait at once";
    EXPECT_EQ(reply[row.replyBuffer], 0xEE) << "nothing past the buffer";
    if (row.status == NL_REPLY_TOO_LONG) {
      EXPECT_EQ(get16(reply.data()), row.replyBuffer) << "the received length in the header";
      // The cut reply still holds the start of the answer: bytes 32 to 99 repeat the request's
      // own.
      EXPECT_EQ(Bytes(reply.begin() + 32, reply.begin() + 100), Bytes(req.begin() + 32, req.end()));
    }
    if (row.status == 0) {
      EXPECT_EQ(get16(reply.data()), 100u);
      EXPECT_EQ(get16(reply.data() + 10), std::strstr(row.script, "status") ? 42u : 1u);
    }
    // State 0 stands for a closed connection. A reply that is too long must leave it open, while a
    // broken header or a dead engine must close it.
    EXPECT_EQ(qln::g_sessions[h].conns[0].state == 0, row.connectionClosed);
    Bytes again = request({77, 100});
    const NL_STATUS next = nlTransactRequest(h, again.data(), reply.data(), row.replyBuffer);
    EXPECT_EQ(next, row.nextWorks ? 0u : NL_NO_CONNECTION);
  }
}

NET_CASE(NetHostile, StoredAddressThatFailsIsResolvedAfresh) {
  Layer layer;
  auto engine = startEngine(tcpEngine("10.20"));
  ASSERT_TRUE(engine);
  // A port where nothing listens.
  uint16_t dead = 0;
  {
    // Binding to port 0 lets the kernel choose a free port. The socket never listens and is closed
    // once the number is known, so a connect to that port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    dead = ntohs(a.sin_port);
    close(fd);
  }
  // A name the resolver does not know: the open fails, and the entry's
  // resolution type is cleared.
  NL_NET_ADDRESS stale = tcpAddress(dead, false);
  ASSERT_EQ(nlAddCacheEntry("gone", 0, 0, &stale), 0u);
  uint32_t h = 0;
  // The stored address is refused and the name gives no other, so the status is that of the failed
  // connect.
  EXPECT_EQ(nlOpenSessionByName(&h, "gone", 0, 0, 0), NL_CONNECT_FAILED);
  uint16_t index = 0, companion = 0;
  ASSERT_EQ(qln::FindSatEntry("gone", 0, &index, &companion), 0u);
  EXPECT_EQ(qln::g_sat[index].resolutionType, 0u);
  // A name that resolves: the fresh address is connected and recorded.
  // The engine's port is the service's (through the services stand-in).
  setenv("QLNTEST_ZELKARD_PORT", std::to_string(engine->port4()).c_str(), 1);
  EXPECT_EQ(qln::getPortNum(NL_ZELKARD_SERVER), engine->port4()) << "the service's port replaces 3351";
  ASSERT_EQ(nlAddCacheEntry("dns-moved", 0, 0, &stale), 0u);
  ASSERT_EQ(nlOpenSessionByName(&h, "dns-moved", 0, 0, 0), 0u);
  ASSERT_EQ(qln::FindSatEntry("dns-moved", 0, &index, &companion), 0u);
  const qln::SatEntry& e = qln::g_sat[index];
  EXPECT_EQ(e.resolutionType, NL_DNS_ADDR_RES);
  EXPECT_EQ(e.address[0] << 8 | e.address[1], engine->port4());
  // Major version in the high half, minor in the low: 10 * 65536 + 20 = 655380. It can only come
  // from the probe of the new connection.
  EXPECT_EQ(e.engineVersion, (10u << 16) | 20u);
  Bytes req = request({}), reply(256);
  EXPECT_EQ(transact(h, req, reply), 0u);
}

// With the control protocol off, the kernel's keep-alive has to notice a dead peer, since the
// receive itself has no time limit. The connect timeout of 7 seconds sets both the idle time
// before the first probe and the gap between probes.
NET_CASE(NetSession, KernelKeepAliveWithoutTheControlProtocol) {
  LayerSettings s;
  s.connectTimeout = 7;
  Layer layer(s);
  auto engine = startEngine(tcpEngine("10.20"));
  ASSERT_TRUE(engine);
  addEngine("alive", *engine, false);
  uint32_t h = 0;
  ASSERT_EQ(nlOpenSessionByName(&h, "alive", 0, 0, 0), 0u);
  const qln::SessData& c = qln::g_sessions[h].conns[0];
  EXPECT_EQ(c.veltOn, 0u);
  EXPECT_EQ(c.receiveTimeout, 0u) << "a reply is awaited while the connection lives";
  const int fd = static_cast<int>(QxNetTcpSocketGetId(c.socket));
  int on = 0, idle = 0, interval = 0, noDelay = 0;
  // getsockopt takes the size in and writes it back. One variable serves all four calls because
  // each option is an int and leaves it unchanged.
  socklen_t size = sizeof on;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 7);
  EXPECT_EQ(interval, 7);
  EXPECT_NE(noDelay, 0);
}
