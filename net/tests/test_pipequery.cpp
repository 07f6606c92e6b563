// Named-pipe queries: the request, the reply walked within the bytes read,
// addresses and tokens from this machine's function pipe, the retries of a
// busy pipe, refusals, the sharing switch and a pipe of another account.
#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxhost.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../../core/src/qxtesthooks.h"
#include "netlayer.h"
#include "netmisc_test.h"
#include "qxtest_rlengine.h"

using namespace qlntest;

namespace {

// Addresses are kept as raw bytes in network order, so the tests can put them into replies and
// compare them with memcmp at offset 2 (IPv4) or 6 (IPv6) of an address record.
const uint8_t kLoopback[4] = {127, 0, 0, 1};
const uint8_t kAny[4] = {0, 0, 0, 0};
const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// This computer's names resolve; every other name only when numeric.
int localResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even when it is
  // cut.
  gethostname(host, sizeof host - 1);
  if (node && (strcasecmp(node, "localhost") == 0 || strcasecmp(node, host) == 0))
    return getaddrinfo("127.0.0.1", service, hints, result);
  addrinfo numeric{};
  if (hints) numeric = *hints;
  // The caller's hints are const, hence the copy. With this flag getaddrinfo fails at once for a
  // name such as "srv" instead of asking a name server.
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

// Declare it first in a test, so that it is destroyed last, after the pipe servers and counters.
// The resolver and the protocol setting have to be in place before nlInitialize, and the resolver
// is removed only after the layer is shut down. The checks are EXPECT because gtest's ASSERT
// macros cannot be used in a constructor or destructor.
struct Started {
  explicit Started(const char* protocols = "TCPIP") {
    QXTestHookResolver(&localResolver);
    setString(u"Supported protocols", protocols);
    EXPECT_EQ(nlInitialize(), 0u);
  }
  ~Started() {
    EXPECT_EQ(nlDeinitialize(0), 0u);
    QXTestHookResolver(nullptr);
  }
};

// Counts the pipe calls and when they were made.
std::atomic<int> s_calls{0};
// Entry i is the start time of call i. The vector has no lock, so the counted calls must come one
// at a time.
std::vector<std::chrono::steady_clock::time_point> s_times;
// Counts first and then forwards to the real call, so failed attempts are counted too and the
// layer still meets the real pipe.
QXRESULT countingCall(const char* name, const void* request, uint32_t size, void* reply, uint32_t replySize,
                      uint32_t* length, uint32_t ms) {
  ++s_calls;
  s_times.push_back(std::chrono::steady_clock::now());
  return QXPipeCall(name, request, size, reply, replySize, length, ms);
}
// Resets the counters and puts countingCall into the layer's call pointer for its lifetime. The
// destructor sets QXPipeCall rather than the previous value, so two of these must not be nested.
struct CountCalls {
  CountCalls() {
    s_calls = 0;
    s_times.clear();
    qln::g_pipeCall = &countingCall;
  }
  ~CountCalls() { qln::g_pipeCall = &QXPipeCall; }
};

// The port is stored high byte first: 4242 is 0x1092, so address[0] is 0x10 and address[1] is
// 0x92.
uint16_t portOf(const NL_NET_ADDRESS& a) { return static_cast<uint16_t>(a.address[0] << 8 | a.address[1]); }

// Gives a record in the cleared state. Tests that expect no address look for NL_UNKNOWN_TRANSPORT
// still standing in it.
NL_NET_ADDRESS blank() {
  NL_NET_ADDRESS a{};
  qln::ClearAddress(&a);
  return a;
}

}  // namespace

TEST(NetPipeQuery, RequestBytes) {
  for (const uint32_t kind : {1u, 3u}) {
    uint8_t r[82];
    // The filler makes any byte that BuildPipeRequest leaves unwritten differ from the expected
    // zeros.
    std::memset(r, 0xEE, sizeof r);
    qln::BuildPipeRequest(kind, r);
    std::vector<uint8_t> want(82, 0);
    want[2] = 11;
    // 802 is 0x0322, stored low byte first: 0x22 at offset 8 and 0x03 at offset 9.
    want[8] = 802 & 0xFF;
    want[9] = 802 >> 8;
    want[12] = static_cast<uint8_t>(kind);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 82), want);
  }
}

// Damage inside the entry list does not fail the parse: entries that are whole are kept and a
// broken one yields no address. Only a reply too short for its two status bytes is rejected. The
// status itself is not judged here, since {5, 0} parses as well.
TEST(NetPipeQuery, ReplyWalk) {
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    bool inet;
    uint16_t family;
    bool ipx;
  };
  // The count at offset 6 claims seven entries where one is present. The walk has to stop at the
  // end of the bytes and still keep the one it read.
  std::vector<uint8_t> countPastEnd = ReplyBuilder(0, 1).inet(kLoopback, 80).get();
  put32(countPastEnd, 6, 7);
  // The first entry's length, at offset 14, becomes the largest 32-bit value, which would wrap a
  // 32-bit position if it were simply added.
  std::vector<uint8_t> lengthPastEnd = ReplyBuilder(0, 1).inet(kLoopback, 80).get();
  put32(lengthPastEnd, 14, 0xFFFFFFFFu);
  std::vector<uint8_t> wrongLength = ReplyBuilder(0, 1).inet(kLoopback, 80).get();
  put16(wrongLength, 18, 23);  // an IPv6 family in an IPv4-sized entry
  // With one byte missing the only entry no longer fits in the reply, so it must not be used in
  // part.
  std::vector<uint8_t> cut = ReplyBuilder(0, 1).inet(kLoopback, 80).get();
  cut.resize(cut.size() - 1);
  const Row rows[] = {
      {"one byte", {0}, false, false, 0, false},
      {"status only", {5, 0}, true, false, 0, false},
      {"ipv4", ReplyBuilder(0, 1).inet(kLoopback, 80).get(), true, true, 2, false},
      {"last inet counts", ReplyBuilder(0, 1).inet(kLoopback, 80).inet6(kLoopback6, 81, 0).get(), true, true, 23,
       false},
      {"ipx", ReplyBuilder(0, 1).ipx().get(), true, false, 0, true},
      {"count past the end", countPastEnd, true, true, 2, false},
      {"length past the end", lengthPastEnd, true, false, 0, false},
      {"length of another family", wrongLength, true, false, 0, false},
      {"entry cut short", cut, true, false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    qln::PipeReply r;
    EXPECT_EQ(qln::ParsePipeReply(row.bytes.data(), row.bytes.size(), &r), row.ok);
    EXPECT_EQ(r.haveInet, row.inet);
    if (row.inet) {
      EXPECT_EQ(r.inetFamily, row.family);
    }
    EXPECT_EQ(r.haveIpx, row.ipx);
  }
  qln::PipeReply r;
  // The later entry wins: r.inet[4] is the first address byte, 127 from the second entry, where
  // the first would leave 0.
  const std::vector<uint8_t> two = ReplyBuilder(0, 0x01020304).inet(kAny, 1).inet(kLoopback, 4242).get();
  ASSERT_TRUE(qln::ParsePipeReply(two.data(), two.size(), &r));
  EXPECT_EQ(r.clientToken, 0x01020304u);
  EXPECT_EQ(r.entryCount, 2u);
  EXPECT_EQ(r.inet[4], 127);
}

NETM_TEST(NetPipeQuery, AddressesFromThePipe) {
  Started started;
  FakePipeServer pipe(ReplyBuilder(0, 0xABCD).inet(kLoopback, 4242).get());
  ASSERT_TRUE(pipe.ok());
  // The last spelling shows that the name is compared without regard to case.
  for (const char* name : {"localhost", ".", "LocalHost"}) {
    SCOPED_TRACE(name);
    NL_NET_ADDRESS tcp = blank(), spx = blank();
    uint32_t token = 0;
    ASSERT_EQ(qln::GetAddrViaNamePipe(name, NL_ZELKARD_SERVER, &token, &tcp, &spx), 0u);
    EXPECT_EQ(token, 0xABCDu);
    EXPECT_EQ(tcp.addressFamily, NL_TCPIP);
    EXPECT_EQ(tcp.addressLength, 6u);
    EXPECT_EQ(tcp.addressLength2, 6u);
    EXPECT_EQ(portOf(tcp), 4242);
    EXPECT_EQ(std::memcmp(tcp.address + 2, kLoopback, 4), 0);
    EXPECT_EQ(tcp.addrResolutionType, NL_NAMEPIPE_ADDR_RES);
    EXPECT_EQ(spx.addressFamily, NL_UNKNOWN_TRANSPORT);
  }
  const std::vector<uint8_t> request = pipe.request(0);
  ASSERT_EQ(request.size(), 82u);
  // Byte 12 is the kind from RequestBytes: 1 for this server type, 3 for the SQL server in
  // SqlServerPipe.
  EXPECT_EQ(request[12], 1);

  // IPv6: port, flow information, address and scope id.
  pipe.setReply(ReplyBuilder(0, 1).inet6(kLoopback6, 4243, 3).get());
  NL_NET_ADDRESS tcp6 = blank();
  uint32_t token = 0;
  ASSERT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp6, nullptr), 0u);
  // 26 is 2 bytes of port, 4 of flow information, 16 of address and 4 of scope id. The address
  // therefore starts at offset 6 and the scope id at 22, low byte first.
  EXPECT_EQ(tcp6.addressLength, 26u);
  EXPECT_EQ(portOf(tcp6), 4243);
  EXPECT_EQ(std::memcmp(tcp6.address + 6, kLoopback6, 16), 0);
  EXPECT_EQ(tcp6.address[22], 3);

  // Another server type takes its service port.
  pipe.setReply(ReplyBuilder(0, 1).inet(kLoopback, 4242).get());
  NL_NET_ADDRESS marlow = blank();
  // The pipe's 4242 is dropped for this type; only a Zelkard query keeps the port named in the
  // reply.
  ASSERT_EQ(qln::GetAddrViaNamePipe("localhost", NL_MARLOW_SERVER, &token, &marlow, nullptr), 0u);
  EXPECT_EQ(portOf(marlow), qln::getPortNum(NL_MARLOW_SERVER));

  // An IPX entry gives no record: there is no SPX here.
  pipe.setReply(ReplyBuilder(0, 1).ipx().get());
  // Fresh records are needed, because the check below reads whether the call left spx unset.
  NL_NET_ADDRESS tcp = blank(), spx = blank();
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_MARLOW_SERVER, &token, &tcp, &spx), NL_NO_TRANSPORT);
  EXPECT_EQ(spx.addressFamily, NL_UNKNOWN_TRANSPORT);

  // A server type without a pipe.
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_UNKNOWN_COMM_SERVER, &token, &tcp, &spx), NL_NO_PIPE_FOR_TYPE);
}

NETM_TEST(NetPipeQuery, SqlServerPipe) {
  Started started;
  FakePipeServer pipe(ReplyBuilder(0, 9).inet(kLoopback, 4242).get(), kSqlFunctionPipe);
  ASSERT_TRUE(pipe.ok());
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  // The fake server listens only under the SQL pipe's name, so success also proves that the server
  // type selected that pipe.
  ASSERT_EQ(qln::GetAddrViaNamePipe("localhost", NL_TALLIS_SQL_SERVER, &token, &tcp, nullptr), 0u);
  EXPECT_EQ(portOf(tcp), qln::getPortNum(NL_TALLIS_SQL_SERVER));
  ASSERT_EQ(pipe.requests(), 1u);
  EXPECT_EQ(pipe.request(0)[12], 3);
}

NETM_TEST(NetPipeQuery, AnyAddressFallsBackToDns) {
  Started started;
  FakePipeServer pipe(ReplyBuilder(0, 5).inet(kAny, 4242).get());
  ASSERT_TRUE(pipe.ok());
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  // Token and resolution type still come from the pipe, while the address comes from the resolver
  // and the port from the service. The 4242 sent with the "any" address is not used.
  ASSERT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), 0u);
  EXPECT_EQ(token, 5u);
  EXPECT_EQ(tcp.addrResolutionType, NL_NAMEPIPE_ADDR_RES);
  EXPECT_EQ(portOf(tcp), qln::getPortNum(NL_ZELKARD_SERVER));
  EXPECT_EQ(std::memcmp(tcp.address + 2, kLoopback, 4), 0);
}

NETM_TEST(NetPipeQuery, RefusalsAndFailures) {
  Started started;
  FakePipeServer pipe(ReplyBuilder(1326, 5).get());
  ASSERT_TRUE(pipe.ok());
  struct {
    uint16_t status;
    NL_STATUS expected;
  } const rows[] = {{1326, NL_PERMISSION_ERROR}, {6, NL_PERMISSION_ERROR}, {5, NL_NO_SERVER_ADDRESS}};
  for (const auto& row : rows) {
    // Each refusal carries a usable address, so the error can only come from the status word.
    pipe.setReply(ReplyBuilder(row.status, 5).inet(kLoopback, 1).get());
    NL_NET_ADDRESS tcp = blank();
    // The non-zero start value shows that the call itself clears the token on a refusal.
    uint32_t token = 77;
    EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), row.expected)
        << row.status;
    EXPECT_EQ(token, 0u);
  }
  // One byte of reply: retried every 50 ms, then no pipe.
  pipe.setReply({0});
  {
    // Confined to this block so that the pointer is restored before the next counter is set up.
    // Twenty calls have 19 pauses of 50 ms between them, so this part takes about a second.
    CountCalls count;
    NL_NET_ADDRESS tcp = blank();
    uint32_t token = 0;
    EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr),
              NL_NO_SERVER_ADDRESS);
    EXPECT_EQ(s_calls.load(), 20);
  }
  // Another computer, and this one without the pipe: one call each.
  CountCalls count;
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  // The count of 1 shows that a pipe that cannot be reached is given up at once, unlike one that
  // answers badly or is busy.
  EXPECT_EQ(qln::GetAddrViaNamePipe("srv", NL_ZELKARD_SERVER, &token, &tcp, nullptr), NL_NO_SERVER_ADDRESS);
  EXPECT_EQ(s_calls.load(), 1);
  // The fake server does not serve the SQL pipe, so this is the missing-pipe case; the counter
  // goes from 1 to 2 without retries.
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_TALLIS_SQL_SERVER, &token, &tcp, nullptr),
            NL_NO_SERVER_ADDRESS);
  EXPECT_EQ(s_calls.load(), 2);
}

// The test engine's pipe answers busy: 20 attempts 55 ms apart, then 3103.
NETM_TEST(NetPipeQuery, BusyPipeIsRetried) {
  Started started;
  qxtest::RlEngineConfig config;
  config.mode = "pipe";
  config.script = "pipe-busy always\n";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;
  CountCalls count;
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), NL_NO_SERVER_ADDRESS);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s_calls.load(), 20);
  // Gaps are measured from start to start. Twenty calls give 19 gaps, at least 1045 ms together;
  // the 20 second limit below only catches a runaway loop and leaves room for slow machines.
  for (size_t i = 1; i < s_times.size(); ++i)
    EXPECT_GE(s_times[i] - s_times[i - 1], std::chrono::milliseconds(55)) << i;
  EXPECT_LT(spent, std::chrono::seconds(20));
  engine->kill();
}

// The test engine's own refusal of function 11.
NETM_TEST(NetPipeQuery, EngineRefusal) {
  Started started;
  qxtest::RlEngineConfig config;
  config.mode = "pipe";
  config.script = "funcstatus 11 1326 always\nfuncreply-len 11 82 always\n";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, childDir(), &error);
  ASSERT_TRUE(engine) << error;
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  // The result matches the 1326 row of RefusalsAndFailures, this time with a reply produced by the
  // engine process.
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), NL_PERMISSION_ERROR);
  engine->kill();
}

// With the switch set, only "\\." reaches this machine's pipe.
NETM_TEST(NetPipeQuery, SharingDisabledSwitch) {
  // Must come before Started, because the switch is read once and later changes have no effect, as
  // LookupThroughThePipe shows.
  setDword(u"File and printer sharing disabled", 1);
  Started started;
  FakePipeServer pipe(ReplyBuilder(0, 3).inet(kLoopback, 4242).get());
  ASSERT_TRUE(pipe.ok());
  CountCalls count;
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), NL_NO_SERVER_ADDRESS);
  // Zero calls, not one failed call: the switch is applied before the pipe is tried.
  EXPECT_EQ(s_calls.load(), 0);
  EXPECT_EQ(pipe.requests(), 0u);
  EXPECT_EQ(qln::GetAddrViaNamePipe(".", NL_ZELKARD_SERVER, &token, &tcp, nullptr), 0u);
  EXPECT_EQ(pipe.requests(), 1u);
  EXPECT_TRUE(qln::getRegistryNamedPipeDisabled());
}

NETM_TEST(NetPipeQuery, SwitchOffByDefault) {
  Started started;
  EXPECT_FALSE(qln::getRegistryNamedPipeDisabled());
}

// A socket under the pipe's name served by another account: the client
// refuses it before sending anything.
NETM_TEST(NetPipeQuery, OtherAccountIsNotUsed) {
  // The child needs root to change to another user and group.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another account";
  Started started;
  // Where the core puts the pipe's socket.
  std::string socketPath;
  {
    // The core creates the pipe once, and the socket file that appears shows the path, so the test
    // does not repeat the core's naming rule. The folder must hold no other socket, since the last
    // one met is kept.
    QXPipeHandle probe = QX_INVALID_HANDLE;
    ASSERT_TRUE(QX_SUCCEEDED(QXPipeCreate(kFunctionPipe, &probe)));
    const std::string run = childDir() + "/run";
    DIR* d = opendir(run.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      struct stat st;
      const std::string p = run + "/" + e->d_name;
      if (lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) socketPath = p;
    }
    closedir(d);
    QXPipeClose(probe);
  }
  ASSERT_FALSE(socketPath.empty());
  // A file left at this path would make the child's bind fail. The result is ignored because
  // closing the probe may already have removed it.
  unlink(socketPath.c_str());
  // The child reports through this pipe: 'R' once it listens, then 'D' or 'N' for whether data
  // reached it.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  const pid_t child = fork();
  if (child == 0) {
    // Bound by root in the folder, listening as nobody: the peer a
    // client meets is of another account.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // Each step has its own exit code. _exit is used so that the forked copy does not run the test
    // program's exit handlers or flush its buffers a second time.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    // Linux takes the credentials shown to a connecting client at listen, so this has to follow
    // the change of account.
    if (listen(fd, 4) != 0) _exit(4);
    const char ready = 'R';
    if (write(report[1], &ready, 1) != 1) _exit(5);
    const int c = accept(fd, nullptr, nullptr);
    char buffer[128];
    // When the client closes without sending, recv returns 0 and the report is 'N'; only received
    // bytes give 'D'.
    const ssize_t n = c >= 0 ? recv(c, buffer, sizeof buffer, 0) : -1;
    const char got = n > 0 ? 'D' : 'N';
    if (write(report[1], &got, 1) != 1) _exit(6);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // With the parent's write end closed, a child that exits early makes the read below return 0 and
  // fail the test instead of blocking it.
  close(report[1]);
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'R');
  NL_NET_ADDRESS tcp = blank();
  uint32_t token = 0;
  EXPECT_EQ(qln::GetAddrViaNamePipe("localhost", NL_ZELKARD_SERVER, &token, &tcp, nullptr), NL_NO_SERVER_ADDRESS);
  EXPECT_EQ(tcp.addressFamily, NL_UNKNOWN_TRANSPORT);
  char got = 0;
  EXPECT_EQ(read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'N');  // nothing was sent to it
  close(report[0]);
  // The child normally ends by itself after its report; the signal covers one that is still
  // waiting, and waitpid then reaps it.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // A bound socket's file outlives its process, so it has to be removed by hand.
  unlink(socketPath.c_str());
}

// The rights query: by the SAT entry's name, by the path's server, and once
// more by the address DNS gave.
NETM_TEST(NetPipeQuery, RightsQuery) {
  Started started;
  // The reply has no address entries: a rights query needs only the status and the token.
  FakePipeServer pipe(ReplyBuilder(0, 0x4711).get());
  ASSERT_TRUE(pipe.ok());
  uint32_t token = 1;
  EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\localhost\\vol\\f", &token, nullptr), 0u);
  EXPECT_EQ(token, 0x4711u);
  qln::SatEntry sat{};
  std::strcpy(sat.name, "localhost");
  // The path names "srv", which has no pipe here, so the token proves that the entry's name is
  // preferred.
  EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\srv\\vol\\f", &token, &sat), 0u);
  EXPECT_EQ(token, 0x4711u);
  // A name of no machine here, found by DNS at 127.0.0.1 or ::1.
  std::strcpy(sat.name, "srv");
  sat.resolutionType = NL_DNS_ADDR_RES;
  sat.addressLength = 6;
  std::memcpy(sat.address + 2, kLoopback, 4);
  token = 0;
  // Exactly one more request must arrive: the round by name never reaches this pipe, the round by
  // address does.
  const size_t before = pipe.requests();
  EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\srv\\vol\\f", &token, &sat), 0u);
  EXPECT_EQ(token, 0x4711u);
  EXPECT_EQ(pipe.requests(), before + 1);
  // IPv6 in the literal form a UNC path carries, where the core counts
  // ::1 as this computer's.
  if (QXIsThisMyComputerA("--1.ipv6-literal.net")) {
    // The length of 26 marks the record as IPv6, so the address is taken from offset 6. A UNC path
    // cannot hold colons, hence ::1 written as "--1".
    sat.addressLength = 26;
    std::memcpy(sat.address + 6, kLoopback6, 16);
    token = 0;
    EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\srv\\vol\\f", &token, &sat), 0u);
    EXPECT_EQ(token, 0x4711u);
  }
  // Not by DNS: no second round.
  sat.resolutionType = NL_NAMEPIPE_ADDR_RES;
  EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\srv\\vol\\f", &token, &sat), NL_NO_AUTH_CONTEXT);
  // The address query accepts this server type, but the rights query has no pipe for it.
  EXPECT_EQ(qln::GetNamedPipeRights(NL_MARLOW_SERVER, "\\\\localhost\\vol\\f", &token, nullptr),
            NL_NO_PIPE_FOR_TYPE);
  // A server's refusal in its status word.
  pipe.setReply(ReplyBuilder(5, 0x4711).get());
  EXPECT_EQ(qln::GetNamedPipeRights(NL_ZELKARD_SERVER, "\\\\localhost\\vol\\f", &token, nullptr),
            NL_NO_AUTH_CONTEXT);
  // The token sent along with the refusal is not passed on.
  EXPECT_EQ(token, 0u);
}

// Conversion happens in place, so the length must stay the same: C3 A9 becomes C3 89. A byte that
// is not UTF-8 is kept and the letters after it are still converted. Its literal is split because
// "\xFFa" would be read as one hex escape.
TEST(NetPipeQuery, UpperCase) {
  struct {
    const char* in;
    const char* out;
  } const rows[] = {{"srv-1.example", "SRV-1.EXAMPLE"}, {"caf\xC3\xA9", "CAF\xC3\x89"}, {"\xFF" "a", "\xFF" "A"}};
  for (const auto& row : rows) {
    std::string s = row.in;
    qln::Utf8ToUpper(s.data());
    EXPECT_EQ(s, row.out);
  }
}

// The name look-up asks this machine's pipe first: NOS type LAN Manager,
// resolved by named pipe, the port the pipe named.
NETM_TEST(NetPipeQuery, LookupThroughThePipe) {
  Started started;
  FakePipeServer pipe(ReplyBuilder(0, 0x99).inet(kLoopback, 4242).get());
  ASSERT_TRUE(pipe.ok());
  NL_NET_ADDRESS out[2] = {};
  // count is the room in out on entry and the number of records on return, so it is set to 2 again
  // before each later call.
  uint32_t count = 2, nos = 0;
  ASSERT_EQ(nlGetAddrByName("localhost", "TCP", NL_ZELKARD_SERVER, &nos, &count, out), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
  EXPECT_EQ(out[0].addrResolutionType, NL_NAMEPIPE_ADDR_RES);
  // The service port would appear here if DNS had answered.
  EXPECT_EQ(portOf(out[0]), 4242);
  EXPECT_EQ(pipe.requests(), 1u);
  // Another computer: no pipe there, DNS answers (a numeric name here).
  count = 2;
  ASSERT_EQ(nlGetAddrByName("127.0.0.1", "TCP", NL_ZELKARD_SERVER, &nos, &count, out), 0u);
  EXPECT_EQ(out[0].addrResolutionType, NL_NAMEPIPE_ADDR_RES);  // 127.0.0.1 is this computer
  count = 2;
  setDword(u"File and printer sharing disabled", 1);  // read once: no change now
  ASSERT_EQ(nlGetAddrByName("LOCALHOST", "TCP", NL_ZELKARD_SERVER, &nos, &count, out), 0u);
  EXPECT_EQ(nos, NL_LANMAN_SERVER);
}
