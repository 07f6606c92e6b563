// The shared-memory transport: both halves in one process and across two,
// the section as Python's mmap reads it, hostile sections, and the
// driver's row of the transport with the local engine attach.
#include <dirent.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>
#include <qlodbcproto/shm.h>
#include <qlodbcproto/transport.h>
#include <qxcore/qxfile.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "python_oracle.h"
#include "qxtest_child.h"

using namespace shmlayout;

namespace {

// Exercises the shared-memory transport at two levels: connections made straight from the manager,
// and the driver's own calls that wrap them in a NetConnection. The fixture starts the manager
// inside a namespace built from the process id, and its helpers supply a connected pair in this
// process or an echo peer in a child process. The tests then send patterned bytes, look into the
// mapped section, or damage it and check the status that comes back. The manager, the namespace
// and the thread's error code are shared state: the namespace is set before the manager starts,
// and a child is killed and reaped before leftover objects are unlinked.
std::string shmIpcSpace() { return "qxshm" + std::to_string(getpid()); }

// Every named object of this test's namespace.
std::vector<std::string> shmIpcFiles() {
  // Returns bare file names without the directory. If /dev/shm can't be opened the list is empty,
  // which looks the same as no objects.
  std::vector<std::string> found;
  DIR* d = opendir("/dev/shm");
  if (d == nullptr) return found;
  // The dot closes the process id, so that the prefix for process 12 doesn't also match objects of
  // process 123.
  const std::string prefix = shmIpcSpace() + ".";
  while (dirent* e = readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(e->d_name);
  closedir(d);
  return found;
}

// Repeatable bytes from a linear congruential generator: the same size and seed give the same
// data, so a receiver's buffer can be compared directly. Bits 16 to 23 are used because the low
// bits of such a generator repeat after a short period.
std::vector<uint8_t> shmPattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// Holds one manager start and at most one child process per test. TearDown gives both back, also
// when an assertion left the test early.
class ShmTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the manager starts, so that its objects are named inside this namespace. A
    // child process that inherits the environment meets the same objects.
    setenv("QX_IPC_NAMESPACE", shmIpcSpace().c_str(), 1);
    ASSERT_EQ(ThreadErrorInit(), 0);
    ASSERT_EQ(ShmGetManager(nullptr, 1, &manager), kShmOk);
    // The watchdog test waits two seconds for a closed connection and relies on this interval of
    // one second.
    ShmMgrSetOption(manager, kShmOptWatchdogMs, 1000);
  }
  void TearDown() override {
    // The test for a positive id matters: kill with -1 would signal every process this user may
    // signal. Waiting for the child ensures it is gone before its objects are unlinked.
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ShmMgrRelease(manager);
    // What killed peers could not take away with them.
    for (const std::string& f : shmIpcFiles()) unlink(("/dev/shm/" + f).c_str());
  }

  // The connection is only created here. The caller makes it a listener or a client by calling
  // listen or connect, and closes it in the end.
  ShmConnection* make(uint32_t number) {
    ShmAddress a{2, 1, number};
    uint32_t status = 0;
    ShmConnection* c = ShmMgrCreateConnection(manager, 1, &a, &status);
    EXPECT_EQ(status, kShmOk);
    return c;
  }

  // A listener of this process and a client connected to it; the
  // accepted connection in *server.
  ShmConnection* pair(uint32_t endpoint, ShmConnection** listener, ShmConnection** server) {
    *listener = make(endpoint);
    // Listening comes before the client's connect, which otherwise finds no endpoint and fails at
    // once.
    EXPECT_EQ(ShmConnListen(*listener), kShmOk);
    uint32_t accepted = 1;
    // Accept and connect wait for each other, so the accept runs on a thread of its own. The join
    // comes before accepted and *server are used.
    std::thread t([&] { accepted = ShmConnAccept(*listener, server, 10000); });
    ShmConnection* client = make(endpoint);
    const uint32_t rc = ShmConnConnect(client, 10000);
    t.join();
    EXPECT_EQ(rc, kShmOk);
    EXPECT_EQ(accepted, kShmOk);
    return client;
  }

  // The echo peer in a process of its own.
  bool startEcho(uint32_t endpoint) {
    std::string error;
    // Waits for the child's first full line, which must begin with "ready ", so a connect made
    // after this call finds the endpoint listening. The process id goes into the fixture's child,
    // and TearDown ends the process even if that line was wrong.
    const std::string said = qxtest::spawnEngine(
        {QLODBCTEST_SHMRELAY, "echo", std::to_string(endpoint)}, "/dev/null",
        [](const std::string& s) { return s.find('\n') != std::string::npos; }, &child, &error);
    return child > 0 && said.rfind("ready ", 0) == 0;
  }

  ShmManager* manager = nullptr;
  // -1 means no child. A test that reaps the child itself sets this back, so that TearDown doesn't
  // signal an id the system may have given to another process.
  pid_t child = -1;
};

TEST_F(ShmTransport, SendsGoInChunksOfHalfTheSlotsAndReadsKeepTheirOffset) {
  ShmConnection *listener = nullptr, *server = nullptr;
  ShmConnection* client = pair(2601, &listener, &server);
  ASSERT_NE(server, nullptr);
  const std::vector<uint8_t> data = shmPattern(100000, 7);
  // The send returns although nobody reads yet, because its 25 slots fit into the 32 of the
  // section, which hold 131072 bytes in total.
  ASSERT_EQ(ShmConnSend(client, data.data(), 100000), kShmOk);
  // Index 0 counts the free slots, 1 those waiting for the client and 2 those waiting for the
  // server.
  uint32_t counts[3];
  ShmConnQueueCounts(server, counts);
  // 65 536 and 34 464 bytes: 16 and 9 slots waiting on the server queue.
  EXPECT_EQ(counts[2], 25u);
  EXPECT_EQ(counts[0], 7u);
  std::vector<uint8_t> got(100000);
  uint32_t received = 0;
  ASSERT_EQ(ShmConnRecvTimed(server, got.data(), 100000, &received, 5000), kShmOk);
  EXPECT_EQ(received, 100000u);
  EXPECT_EQ(got, data);
  ShmConnQueueCounts(server, counts);
  EXPECT_EQ(counts[0], 32u);

  // 28 of a 100-byte message: the slot stays with its read offset.
  ASSERT_EQ(ShmConnSend(server, data.data(), 100), kShmOk);
  uint8_t part[100];
  ASSERT_EQ(ShmConnRecvTimed(client, part, 28, &received, 5000), kShmOk);
  ShmConnQueueCounts(client, counts);
  EXPECT_EQ(counts[1], 1u);
  EXPECT_EQ(ShmConnReadOffset(client), 28u);
  // Reading the other 72 bytes finishes the slot: it returns to the free ones and the offset
  // starts again at 0.
  ASSERT_EQ(ShmConnRecvTimed(client, part + 28, 72, &received, 5000), kShmOk);
  ShmConnQueueCounts(client, counts);
  EXPECT_EQ(counts[1], 0u);
  EXPECT_EQ(counts[0], 32u);
  EXPECT_EQ(ShmConnReadOffset(client), 0u);
  EXPECT_EQ(std::memcmp(part, data.data(), 100), 0);

  // The wait: nothing there, then a closed peer counts as data.
  EXPECT_EQ(ShmMgrWait(manager, &client, 1, 0, 0), kShmNoData);
  ShmConnClose(server, 1);
  EXPECT_EQ(ShmMgrWait(manager, &client, 1, 0, 0), kShmOk);
  EXPECT_EQ(ShmConnStatus(client), 2u);
  uint32_t none = 0;
  EXPECT_EQ(ShmConnRecvTimed(client, part, 1, &none, 1000), kShmNotConnected);
  ShmConnClose(client, 1);
  ShmConnClose(listener, 1);
}

// The manager's last stop beside the close of watched connections: the
// table's reference of each is given back once, whichever comes first.
TEST_F(ShmTransport, AStopBesideACloseGivesTheTableReferenceBackOnce) {
  ShmConnection *listener = nullptr, *server = nullptr;
  ShmConnection* client = pair(2602, &listener, &server);
  ASSERT_NE(server, nullptr);
  // A reference of the test's own: a second release would end them early.
  ShmConnAddRef(server);
  ShmConnAddRef(client);
  // The closes run on this thread while the release below runs on the main one, so either side may
  // reach a connection first.
  std::thread closer([&] {
    ShmConnClose(server, 1);
    ShmConnClose(client, 1);
  });
  ShmMgrRelease(manager);
  closer.join();
  // The fixture made the only start, so this release was the last one and the manager stands at 2,
  // stopped.
  EXPECT_EQ(ShmMgrState(manager), 2u);
  // Reading the id and the peer's process id touches both records. They are still there only
  // because the test's own references were left alone.
  EXPECT_NE(ShmConnId(server), 0u);
  EXPECT_EQ(ShmConnPeerPid(client), static_cast<uint32_t>(getpid()));
  ShmConnRelease(server);
  ShmConnRelease(client);
  ShmConnClose(listener, 1);
  // Started again for the fixture's stop.
  ASSERT_EQ(ShmGetManager(nullptr, 1, &manager), kShmOk);
}

TEST_F(ShmTransport, TwoProcessesExchangeBytesAndAKilledPeerIsFound) {
  ASSERT_TRUE(startEcho(2602));
  ShmConnection* client = make(2602);
  ASSERT_EQ(ShmConnConnect(client, 10000), kShmOk);
  // With the peer in another process, the id must be the child's and not this process's own.
  EXPECT_EQ(ShmConnPeerPid(client), static_cast<uint32_t>(child));
  EXPECT_NE(ShmConnId(client), 0u);
  const std::vector<uint8_t> data = shmPattern(100000, 11);
  std::vector<uint8_t> got(100000);
  uint32_t received = 0;
  // The echo reads as it comes: both directions at once.
  uint32_t sent = 1;
  // Both directions draw on the same 32 slots. Receiving on the main thread while this one sends
  // keeps slots coming free for the echo and for the rest of the data.
  std::thread writer([&] { sent = ShmConnSend(client, data.data(), 100000); });
  const uint32_t rc = ShmConnRecvTimed(client, got.data(), 100000, &received, 10000);
  writer.join();
  ASSERT_EQ(sent, kShmOk);
  ASSERT_EQ(rc, kShmOk);
  EXPECT_EQ(got, data);

  kill(child, SIGKILL);
  // Until it is waited for, a killed child remains as a zombie and its process id still exists.
  // Reaping it makes the peer really gone for a check by id.
  waitpid(child, nullptr, 0);
  child = -1;
  // A blocked receive ends as not connected well before its own limit.
  uint8_t one = 0;
  EXPECT_EQ(ShmConnRecvTimed(client, &one, 1, &received, 2000), kShmNotConnected);
  ShmConnClose(client, 1);
}

TEST_F(ShmTransport, TheWatchdogClosesAConnectionWhosePeerEnded) {
  ASSERT_TRUE(startEcho(2603));
  ShmConnection* client = make(2603);
  ASSERT_EQ(ShmConnConnect(client, 10000), kShmOk);
  EXPECT_EQ(ShmConnStatus(client), 1u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  child = -1;
  // The watchdog runs every second here; nobody touches the connection.
  EXPECT_TRUE(qxtest::waitUntil(
      [&] {
        uint32_t size = 0;
        // Looks at the alive field in the mapped section instead of receiving, since a receive
        // would notice the dead peer by itself and hide whether the watchdog did. The four bytes
        // are a little-endian 2. A view that isn't there just means polling again.
        const uint8_t* view = ShmConnSectionView(client, &size);
        return view != nullptr && std::memcmp(view + kAlive, "\2\0\0\0", 4) == 0;
      },
      2000));
  ShmConnClose(client, 1);
}

TEST_F(ShmTransport, PythonReadsTheSectionLayoutAndEveryObjectIsOwnerOnly) {
  ShmConnection *listener = nullptr, *server = nullptr;
  ShmConnection* client = pair(2604, &listener, &server);
  ASSERT_NE(server, nullptr);
  const std::vector<uint8_t> data = shmPattern(5000, 3);
  // 5000 bytes take two slots, 4096 and 904, on the client's queue.
  ASSERT_EQ(ShmConnSend(server, data.data(), 5000), kShmOk);
  char name[64];
  ShmSectionName(ShmConnId(server), static_cast<uint32_t>(getpid()), name, sizeof name);
  std::string file = "/dev/shm/" + shmIpcSpace() + ".shm.";
  // The section's name contains colons, which appear as %3A in the file name.
  for (const char* p = name; *p != 0; ++p) file += *p == ':' ? std::string("%3A") : std::string(1, *p);
  // The program uses plain numbers for the layout, so it checks the offsets independently of the
  // header's constants. The header is at 0, the three queues of 12 bytes at 24, 36 and 48, the
  // slot entries of 12 bytes at 128, and the data at 512. The formats are little-endian without
  // padding.
  const std::string program = R"(
import mmap, struct, sys
with open(sys.argv[1], 'r+b') as f:
    m = mmap.mmap(f.fileno(), 0)
print(len(m))
print(*struct.unpack_from('<IHHIIII', m, 0))
for q in (24, 36, 48):
    print(*struct.unpack_from('<HHHHi', m, q))
print(*struct.unpack_from('<II', m, 60))
head = struct.unpack_from('<HHHHi', m, 36)[1]
print(*struct.unpack_from('<hhII', m, 128 + 12 * head))
print(m[512 + 4096 * head:512 + 4096 * head + 4].hex())
)";
  const qxtest::PythonRun run = qxtest::runPython(program, {file});
  ASSERT_TRUE(run.ok()) << run.out;
  const auto lines = run.lines();
  ASSERT_EQ(lines.size(), 8u) << run.out;
  // 512 bytes before the data plus 32 slots of 4096.
  EXPECT_EQ(lines[0], "131584");
  // status, initialised, reserved, attach count (both sides), alive,
  // slot size, slot count.
  EXPECT_EQ(lines[1], "0 1 0 2 1 4096 32");
  // Free: 30 slots from 29 down to 0; client queue: the two slots sent.
  EXPECT_EQ(lines[2], "0 29 30 0 -1");
  // The numbers are tail, head and count. Slots are taken from the head of the free ones, so the
  // first chunk went into slot 31 and the second into slot 30.
  EXPECT_EQ(lines[3], "30 31 2 0 -1");
  EXPECT_EQ(lines[4], "0 0 0 0 -1");
  EXPECT_EQ(lines[5], "128 512");
  // The entry of slot 31: its link of -1 is relative and leads to slot 30, its length is a full
  // slot, and its data offset is 31 times 4096, counted from the start of the data.
  EXPECT_EQ(lines[6], "0 -1 4096 126976");
  char hex[9];
  // Eight hex digits and the terminator.
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", data[0], data[1], data[2], data[3]);
  EXPECT_EQ(lines[7], hex);

  const std::vector<std::string> files = shmIpcFiles();
  EXPECT_GE(files.size(), 16u);  // two sections, each with a mutex and six events
  for (const std::string& f : files) {
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + f).c_str(), &st), 0) << f;
    // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  ShmConnClose(server, 1);
  ShmConnClose(client, 1);
  ShmConnClose(listener, 1);
}

// A section whose numbers point elsewhere breaks the reading side's
// connection with its status; the driver's row says 171.
TEST_F(ShmTransport, HostileSectionsBreakTheConnection) {
  // spoil overwrites one field of a valid section in place. head is the first waiting slot of the
  // client's queue, so that the damage lies where the next receive reads.
  struct Case {
    const char* what;
    std::function<void(uint8_t* view, uint32_t head)> spoil;
  } cases[] = {
      {"link outside the section",
       [](uint8_t* v, uint32_t head) {
         // Links are relative, and 200 added to any slot from 0 to 31 lands beyond the table.
         const int16_t far = 200;
         std::memcpy(v + kHeaderSize + kEntrySize * head + kELink, &far, 2);
       }},
      {"link before the table",
       [](uint8_t* v, uint32_t head) {
         // Leads to slot -1 from whatever head is: from slot 31 the link is -32.
         const int16_t back = static_cast<int16_t>(-static_cast<int32_t>(head) - 1);
         std::memcpy(v + kHeaderSize + kEntrySize * head + kELink, &back, 2);
       }},
      {"length above the slot",
       [](uint8_t* v, uint32_t head) {
         // One byte more than a slot holds.
         const uint32_t length = 4097;
         std::memcpy(v + kHeaderSize + kEntrySize * head + kELength, &length, 4);
       }},
      {"data offset moved",
       [](uint8_t* v, uint32_t head) {
         // As a 32-bit number this is 4096 below zero, so adding it to the start of the data would
         // wrap to a place in front of it.
         const uint32_t offset = 0xFFFFF000u;
         std::memcpy(v + kHeaderSize + kEntrySize * head + kEData, &offset, 4);
       }},
      {"head outside the table",
       [](uint8_t* v, uint32_t) {
         const uint16_t head = 40;
         std::memcpy(v + kClientQueue + kQHead, &head, 2);
       }},
      {"count above the slots",
       [](uint8_t* v, uint32_t) {
         // One more than the 32 slots that exist.
         const uint16_t count = 33;
         std::memcpy(v + kClientQueue + kQCount, &count, 2);
       }},
  };
  uint32_t endpoint = 2610;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShmConnection *listener = nullptr, *server = nullptr;
    ShmConnection* client = pair(endpoint++, &listener, &server);
    ASSERT_NE(server, nullptr);
    // 9000 bytes take three slots, so the receive has to follow links from one slot to the next.
    const std::vector<uint8_t> data = shmPattern(9000, 5);
    ASSERT_EQ(ShmConnSend(server, data.data(), 9000), kShmOk);
    uint32_t size = 0;
    uint8_t* view = ShmConnSectionView(client, &size);
    ASSERT_NE(view, nullptr);
    uint16_t head = 0;
    std::memcpy(&head, view + kClientQueue + kQHead, 2);
    c.spoil(view, head);
    // Filled in by hand with just what is set here, so that the client made from the manager can
    // be read through the driver's ShmRecv.
    NetConnection net{};
    net.transportKind = kTransportShm;
    net.readTimeoutMs = 2000;
    net.shm = client;
    std::vector<uint8_t> got(9000);
    // Cleared first, so the 171 below must come from this receive.
    SetThreadErrorCode(0);
    EXPECT_EQ(ShmRecv(&net, got.data(), 9000), -1);
    EXPECT_EQ(GetThreadErrorCode(), 171);
    EXPECT_EQ(ShmConnStatus(client), 2u);
    // Broken for good.
    EXPECT_EQ(ShmRecv(&net, got.data(), 1), -1);
    ShmConnClose(server, 1);
    ShmConnClose(client, 1);
    ShmConnClose(listener, 1);
  }
}

// Replies of a server that does not speak the handshake.
TEST_F(ShmTransport, ConnectRefusesMalformedReplies) {
  // spoil changes one field of a reply that is otherwise well formed, and status is what the
  // connect must return. In the refused case that is the server's own number from byte 8, handed
  // on to the caller.
  struct Case {
    const char* what;
    std::function<void(uint8_t* message)> spoil;
    uint32_t status;
  } cases[] = {
      {"wrong magic", [](uint8_t* m) { std::memcpy(m, "\xC0\xC0\xC0\xC1", 4); }, kShmFailure},
      {"not a reply", [](uint8_t* m) { m[4] = 'C'; }, kShmFailure},
      {"refused", [](uint8_t* m) { std::memcpy(m + 8, "\x01\x00\x00\x00", 4); }, 1u},
      {"no such section", [](uint8_t* m) { std::memcpy(m + 12, "\x77\x77\x00\x00", 4); }, kShmFailure},
  };
  // A server that answers one connect request with the spoilt reply.
  const auto fakeServer = [](ShmConnection* listener, const Case& c) {
    // The thread holds a reference to c, which lives in the cases array. The callers join it
    // within the same pass of the loop.
    return std::thread([listener, &c] {
      uint8_t m[kControlSize];
      uint32_t got = 0;
      if (ShmConnRecvTimed(listener, m, kControlSize, &got, 10000) != kShmOk) return;
      // The reply is built in the request's buffer, so what the client wrote, such as the magic,
      // is kept. Only the message type, the two fields at 8 and 12 and the process id at 24 are
      // replaced, and spoil runs last so that nothing overwrites its change.
      m[4] = 'R';
      std::memset(m + 8, 0, 8);
      const uint32_t pid = static_cast<uint32_t>(getpid());
      std::memcpy(m + 24, &pid, 4);
      c.spoil(m);
      ShmConnSend(listener, m, kControlSize);
    });
  };
  uint32_t endpoint = 2620;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShmConnection* listener = make(endpoint);
    ASSERT_EQ(ShmConnListen(listener), kShmOk);
    std::thread fake = fakeServer(listener, c);
    ShmConnection* client = make(endpoint);
    EXPECT_EQ(ShmConnConnect(client, 10000), c.status);
    fake.join();
    EXPECT_EQ(ShmConnStatus(client), 2u);
    ShmConnClose(client, 1);
    ShmConnClose(listener, 1);
    ++endpoint;

    // The driver's row: no connection, and no second try.
    listener = make(kShmEndpoint);
    ASSERT_EQ(ShmConnListen(listener), kShmOk);
    fake = fakeServer(listener, c);
    NetConnection net{};
    SetThreadErrorCode(0);
    EXPECT_EQ(ShmConnect(&net, 5), -1);
    fake.join();
    EXPECT_EQ(GetThreadErrorCode(), 173);
    EXPECT_EQ(net.shm, nullptr);
    ShmConnClose(listener, 1);
  }
}

TEST_F(ShmTransport, ManagerCountsStartsAndChecksItsArguments) {
  // The fixture's start and this one: the first release keeps it running.
  ShmManager* again = nullptr;
  ASSERT_EQ(ShmGetManager(nullptr, 1, &again), kShmOk);
  // The process has one manager, and a second start only raises its count.
  EXPECT_EQ(again, manager);
  ShmMgrRelease(again);
  EXPECT_EQ(ShmMgrState(manager), 1u);
  EXPECT_EQ(ShmGetManager(nullptr, 2, &again), kShmBadVersion);
  uint32_t status = 0;
  ShmAddress a{2, 1, 1};
  EXPECT_EQ(ShmMgrCreateConnection(manager, 2, &a, &status), nullptr);
  EXPECT_EQ(status, kShmBadKind);
  // A null argument yields the default address, endpoint 2520, which is also what option 5
  // reports. The address is given back through the manager.
  ShmAddress* made = ShmMgrMakeAddress(manager, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->number, 2520u);
  ShmMgrFreeAddress(manager, made);
  uint32_t value = 0;
  EXPECT_EQ(ShmMgrGetOption(manager, 5, &value, 4), kShmOk);
  EXPECT_EQ(value, 2520u);
  EXPECT_EQ(ShmMgrGetOption(manager, 9, &value, 4), kShmBadArgument);
  // The size must be exactly that of the 4-byte value.
  EXPECT_EQ(ShmMgrGetOption(manager, 5, &value, 3), kShmBadArgument);
  // No endpoint: the connect says so at once.
  ShmConnection* c = make(2699);
  EXPECT_EQ(ShmConnConnect(c, 1000), kShmNoEndpoint);
  ShmConnClose(c, 1);
}

// The driver's route: attach (the session buffer), then the endpoint.
TEST_F(ShmTransport, TheDriverConnectsThroughTheLocalEngine) {
  // ready goes into the session buffer's readiness byte, with -1 for no buffer at all and 2 for
  // one whose creator has closed it. peer says whether an echo process listens as the engine.
  struct Case {
    const char* what;
    int ready;  // -1: no session buffer
    bool peer;
    int32_t code;  // 0: connected
  } cases[] = {
      {"engine ready", 1, true, 0},
      {"buffer not ready", 0, true, 136},
      {"no buffer, no start", -1, true, 136},
      {"buffer but no endpoint", 1, false, 172},
      {"buffer of an engine that ended", 2, true, 136},
  };
  // This starter fails with a code, so a missing buffer stays missing and the attach has to report
  // it. It applies to the whole process and is taken out again after the loop.
  LocalEngineSetStarter([]() -> uint16_t { return 8502; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.peer) {
      ASSERT_TRUE(startEcho(kShmEndpoint));
    }
    QXSharedMemHandle buffer = QX_INVALID_HANDLE;
    void* view = nullptr;
    if (c.ready >= 0) {
      // Requires the object to be newly created, so the case before must have closed its last
      // handle.
      ASSERT_EQ(QXSharedMemOpen("/TRDX/SQLMGR/SESSION/BUFFER", QX_OPEN_CREATE, 0, 4096, &buffer), QX_S_CREATED);
      ASSERT_EQ(QXSharedMemAttach(buffer, QX_OPEN_READ | QX_OPEN_WRITE, &view), QX_S_OK);
      static_cast<uint8_t*>(view)[2] = static_cast<uint8_t>(c.ready);
    }
    // 2: ready, but its creator is gone (another handle keeps it).
    QXSharedMemHandle keeper = QX_INVALID_HANDLE;
    if (c.ready == 2) {
      // The second handle is opened before the creator's is closed, so the object and its ready
      // byte outlive their creator.
      ASSERT_EQ(QXSharedMemOpen("/TRDX/SQLMGR/SESSION/BUFFER", QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &keeper), QX_S_OK);
      QXSharedMemDetach(view);
      view = nullptr;
      QXSharedMemClose(buffer);
      buffer = QX_INVALID_HANDLE;
    }
    char server[] = "here:1583 [SHM]";
    SetThreadErrorCode(0);
    NetConnection* net = hNetConnect(server, 2);
    if (c.code == 0) {
      ASSERT_NE(net, nullptr);
      EXPECT_EQ(net->transportKind, kTransportShm);
      EXPECT_EQ(net->subKind, 3u);
      EXPECT_EQ(LocalEngineAttached(), 1);
      EXPECT_EQ(NetPeerIsLoopback(net), 1);
      // 70000 bytes are more than one chunk of 65536, so the driver's calls have to split the data
      // and join it again.
      const std::vector<uint8_t> data = shmPattern(70000, 9);
      std::vector<uint8_t> got(70000);
      std::thread writer([&] { EXPECT_EQ(i32NetSend(net, data.data(), 70000), 70000); });
      EXPECT_EQ(i32NetRead(net, got.data(), 70000), 70000);
      writer.join();
      EXPECT_EQ(got, data);
      EXPECT_EQ(NetWaitReadable(net, 0), 0);
      NetCloseConnection(&net);
    } else {
      EXPECT_EQ(net, nullptr);
      // Code 136 appears although a peer is listening, which shows that the attach is checked
      // before the endpoint. Only with a ready buffer does the missing endpoint give 172.
      EXPECT_EQ(GetThreadErrorCode(), c.code);
    }
    // Also needed after a failed connect, where the attach may have succeeded before the endpoint
    // was found missing.
    LocalEngineDetach(0);
    EXPECT_EQ(LocalEngineAttached(), 0);
    if (view != nullptr) QXSharedMemDetach(view);
    if (buffer != QX_INVALID_HANDLE) QXSharedMemClose(buffer);
    if (keeper != QX_INVALID_HANDLE) QXSharedMemClose(keeper);
    if (child > 0) {
      // The cases use the same endpoint, so the child must be gone before the next one starts its
      // own or expects none.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      child = -1;
    }
  }
  LocalEngineSetStarter(nullptr);
}

// The last connection's disconnect lets the local engine go; an earlier
// one keeps it.
TEST_F(ShmTransport, TheLastDisconnectDetachesTheLocalEngine) {
  QXSharedMemHandle buffer = QX_INVALID_HANDLE;
  void* view = nullptr;
  ASSERT_EQ(QXSharedMemOpen("/TRDX/SQLMGR/SESSION/BUFFER", QX_OPEN_CREATE, 0, 4096, &buffer), QX_S_CREATED);
  ASSERT_EQ(QXSharedMemAttach(buffer, QX_OPEN_READ | QX_OPEN_WRITE, &view), QX_S_OK);
  // Marks the buffer as ready. No peer process is needed, since the attach alone is tested and no
  // endpoint is contacted.
  static_cast<uint8_t*>(view)[2] = 1;
  MemPoolInit();
  LnaConnection *first = nullptr, *second = nullptr;
  ASSERT_EQ(LnaAllocConnect(&first), 0);
  // Both connections exist before the first disconnect, so that one is not the last.
  ASSERT_EQ(LnaAllocConnect(&second), 0);
  ASSERT_EQ(LocalEngineAttach(2000), 0);
  LnaDisconnectSP(first);
  EXPECT_EQ(LocalEngineAttached(), 1);
  LnaFreeConnect(first);
  LnaDisconnectSP(second);
  EXPECT_EQ(LocalEngineAttached(), 0);
  LnaFreeConnect(second);
  // The pool ends after both connections have been freed, and the view is detached before its
  // handle is closed.
  MemPoolTerm();
  QXSharedMemDetach(view);
  QXSharedMemClose(buffer);
}

}  // namespace
