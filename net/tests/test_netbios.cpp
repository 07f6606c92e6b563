// The NetBIOS transport against the fake NCB executor: adapters, names,
// calls, the exchange in pieces, the drained overlong reply, time-outs and
// the end; and the transport as shipped, with no NCB interface.
#include <qlnet/qlnet.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netbios.h"
#include "netbios_fake.h"
#include "netmisc_test.h"

using namespace qlntest;
using qln::NbConnection;
using qln::NbSession;

namespace {

// Builds the 16-byte name form the tests compare against: the local name padded with spaces to 15
// bytes, then the suffix as the last byte. It reads the transport's global state, so it may be
// called only while a scope has the transport initialized.
std::string ourName(char suffix) {
  std::string name(15, ' ');
  const std::string local = qln::g_netbios->localName;
  // As many bytes are replaced as are put in, so the string stays 15 long for a local name of up
  // to 15 characters; a longer one would push the suffix past byte 16.
  name.replace(0, local.size(), local);
  return name + suffix;
}

// A request block of `length` bytes (its length in the header).
std::vector<uint8_t> requestBlock(uint32_t length, uint16_t sequence = 7) {
  // The length header is 16 bits wide here, so `length` must stay below 65536, and at least 15
  // bytes are needed for the write to byte 14. 40000 is 0x9C40, stored as 0x40, 0x9C. The sequence
  // keeps only its low byte.
  std::vector<uint8_t> r(length);
  for (uint32_t i = 32; i < length; ++i) r[i] = static_cast<uint8_t>(i * 7);
  r[0] = static_cast<uint8_t>(length);
  r[1] = static_cast<uint8_t>(length >> 8);
  r[12] = static_cast<uint8_t>(sequence);
  r[14] = 0x5A;  // cleared before sending
  return r;
}

// A reply of `total` bytes sent as messages of the given sizes.
void sendReply(int fd, uint32_t total, const std::vector<uint32_t>& pieces, uint8_t cls = 0) {
  // Byte i holds i modulo 256, so a test can check any offset of the reply it received; only bytes
  // 0, 1, 14 and 15 are then overwritten by the header. A total of 70000 (0x11170) is stored as
  // 0x70, 0x11 and a 1 in byte 14.
  std::vector<uint8_t> reply(total);
  for (uint32_t i = 0; i < total; ++i) reply[i] = static_cast<uint8_t>(i);
  reply[0] = static_cast<uint8_t>(total);
  reply[1] = static_cast<uint8_t>(total >> 8);
  reply[14] = static_cast<uint8_t>(total >> 16);
  reply[15] = cls;
  uint32_t at = 0;
  for (uint32_t piece : pieces) {
    // The pieces must not add up to more than `total`, or the send reads past the vector. A failed
    // assertion leaves this function only: the peer thread that called it goes on.
    ASSERT_EQ(send(fd, reply.data() + at, piece, 0), static_cast<ssize_t>(piece));
    at += piece;
  }
}

// Reads one request of the server's side: its messages until `total`.
std::vector<uint32_t> readRequest(int fd, uint32_t total) {
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> buffer(70000);
  uint32_t got = 0;
  while (got < total) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    // An ended or failed connection stops the loop instead of blocking the peer thread's join; the
    // caller then sees a list that is too short.
    if (n <= 0) break;
    sizes.push_back(static_cast<uint32_t>(n));
    got += static_cast<uint32_t>(n);
  }
  return sizes;
}

// One bare connection, opened by the member initializers. `status` has to stay the last member,
// because its initializer passes the addresses of the three before it. The destructor hangs up
// only if a control block exists, as a failed connect leaves none.
struct Connected {
  NbSession session;
  NbConnection connection;
  NL_NET_ADDRESS record = netbiosRecord("SERVER1");
  NL_STATUS status = qln::ConnectNetbios(&session, &record, &connection);
  ~Connected() {
    if (connection.ncb) qln::PrivateDisconnectNetbios(&session, &connection);
  }
};

// A session entry with one connection over NetBIOS, as the session table
// holds them, without the rest of the layer.
struct Linked {
  qln::CstEntry entry{};
  qln::SessData conn{};
  NL_NET_ADDRESS record = netbiosRecord("SERVER1");
  NL_STATUS status = 0;
  Linked() {
    EXPECT_TRUE(QX_SUCCEEDED(QXMutexCreate(nullptr, 0, &entry.sessionMutex)));
    EXPECT_TRUE(QX_SUCCEEDED(QXGateCreate(nullptr, 0, &entry.gate)));
    EXPECT_TRUE(QX_SUCCEEDED(QXMutexCreate("sendShield", 0, &conn.sendMutex)));
    // Entry and connection point at each other before the connect, which is given both.
    entry.conns = &conn;
    conn.owner = &entry;
    status = qln::NetbiosConnect(&entry, &conn, &record);
    // Only an opened connection is marked as in state 1; the tests of failing exchanges then
    // expect to find 0 here.
    if (status == 0) conn.state = 1;
    entry.peakSessData = 1;
  }
  // The disconnect comes first, while the mutexes and the gate of the entry and connection still
  // exist. It also runs for sessions that a test has already closed or whose exchange hung up, so
  // a repeated disconnect has to be harmless.
  ~Linked() {
    qln::DisconnectNetbios(&entry, 1, 0);
    QXMutexDestroy(conn.sendMutex);
    QXGateDestroy(entry.gate);
    QXMutexDestroy(entry.sessionMutex);
  }
  // Usable after a failed exchange, when the object remains with a null `ncb`, but not after
  // DisconnectNetbios, when NetbiosConnectionOf gives null and this would dereference it.
  NbConnection& nb() { return *qln::NetbiosConnectionOf(&conn); }
  int server(FakeNetbios& fake) { return fake.serverEnd(nb().lsn); }
  NL_STATUS exchange(std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    return qln::SendRecvNetbios(&conn, request.data(), reply.data(), static_cast<uint32_t>(reply.size()));
  }
};

// Puts the length together from its two places: bytes 0 and 1 are the low 16 bits, byte 14 the
// bits above. For 70000 that is 4464 + (1 << 16).
uint32_t lengthOf(const std::vector<uint8_t>& block) {
  return static_cast<uint32_t>(block[0] | (block[1] << 8)) + (static_cast<uint32_t>(block[14]) << 16);
}

}  // namespace

TEST(NetBios, EnumerationFailureGivesAdapters0And1) {
  FakeNetbiosScope scope;
  scope.fake.enumFails = true;
  // The scope has already initialized the transport, so it is taken down and started again for the
  // enumeration to meet the failure set above.
  qln::DeinitNCBQueue(false);
  ASSERT_EQ(qln::InitNCBQueue(), 0u);
  ASSERT_EQ(qln::g_netbios->adapterCount, 2);
  EXPECT_EQ(qln::g_netbios->adapters[0], 0);
  EXPECT_EQ(qln::g_netbios->adapters[1], 1);
  // Both adapters answer that the name cannot be called, which makes the connect go through the
  // whole list and the log show its order.
  scope.fake.callResult = {{0, qln::NRC_NOCALL}, {1, qln::NRC_NOCALL}};
  NbSession s;
  NbConnection c;
  NL_NET_ADDRESS record = netbiosRecord("SERVER1");
  EXPECT_EQ(qln::ConnectNetbios(&s, &record, &c), NL_NO_SERVER_ADDRESS);
  const auto calls = scope.fake.logOf(qln::NCBCALL);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].lana, 0);
  EXPECT_EQ(calls[1].lana, 1);
  // A failed connect leaves nothing allocated.
  EXPECT_EQ(c.ncb, nullptr);
  EXPECT_EQ(c.buffer, nullptr);
}

// The fake offers adapters 3 and 5 in this order. The tests below build on it: 3 is tried first,
// and 5 is reached only by a failure on 3 or by preference.
TEST(NetBios, FoundAdaptersAreUsedInOrder) {
  FakeNetbiosScope scope;
  ASSERT_EQ(scope.init, 0u);
  ASSERT_EQ(qln::g_netbios->adapterCount, 2);
  EXPECT_EQ(qln::g_netbios->adapters[0], 3);
  EXPECT_EQ(qln::g_netbios->adapters[1], 5);
}

TEST(NetBios, DuplicateNameOnCRegistersD) {
  FakeNetbiosScope scope;
  // Set before Connected is constructed, since its constructor already registers the name and
  // calls.
  scope.fake.taken.insert(ourName('C'));
  Connected c;
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(qln::g_netbios->registered[3], 'D');
  const auto adds = scope.fake.logOf(qln::NCBADDNAME);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].name, ourName('C'));
  EXPECT_EQ(adds[1].name, ourName('D'));
  const auto calls = scope.fake.logOf(qln::NCBCALL);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, ourName('D'));
  // The session's identity: suffix and LSN, the adapter's hardware address.
  EXPECT_EQ(c.session.netProvider, 3u);
  EXPECT_EQ(c.session.lana, 3);
  // The suffix is the high byte and the LSN the low one: 'D' is 68, so LSN 1 would give 17409.
  EXPECT_EQ(c.session.clientWord, 'D' * 256 + c.connection.lsn);
  const uint8_t id[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(std::memcmp(c.session.clientId, id, 10), 0);
  uint32_t lana = 0;
  // The connect writes the adapter it used back into the caller's record. The field is copied out
  // because it lies at a byte offset inside the structure.
  std::memcpy(&lana, reinterpret_cast<uint8_t*>(&c.record) + NL_NETBIOS_LANA_OFFSET, 4);
  EXPECT_EQ(lana, 3u);
  // A second connect on the adapter registers nothing more.
  Connected again;
  ASSERT_EQ(again.status, 0u);
  EXPECT_EQ(scope.fake.logOf(qln::NCBADDNAME).size(), 2u);
}

// The second row shows that the status does not simply follow the last adapter: another error on
// the first outweighs "no such name" on the second. In the third row the call on adapter 5
// succeeds after 3 failed.
TEST(NetBios, CallFailures) {
  struct Row {
    uint8_t first, second;
    NL_STATUS status;
  } const rows[] = {{qln::NRC_NOCALL, qln::NRC_NOCALL, NL_NO_SERVER_ADDRESS},
                    {0x18, qln::NRC_NOCALL, NL_CONNECT_FAILED},
                    {qln::NRC_NOCALL, 0, 0}};
  // Each row gets a fresh scope, so neither registered names nor an altered adapter order carry
  // over.
  for (const Row& row : rows) {
    FakeNetbiosScope scope;
    scope.fake.callResult = {{3, row.first}, {5, row.second}};
    Connected c;
    EXPECT_EQ(c.status, row.status) << int(row.first) << "," << int(row.second);
    if (row.status == 0) {
      EXPECT_EQ(c.session.lana, 5);
    }
  }
  // An adapter that cannot be used is skipped; one that needs a reset gets it.
  FakeNetbiosScope scope;
  // Adapter 3 fails its status query and is passed over; adapter 5 asks for a reset, gets exactly
  // one and is then used.
  scope.fake.astatResult = {{3, 0x40}, {5, qln::NRC_ENVNOTDEF}};
  Connected c;
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.session.lana, 5);
  ASSERT_EQ(scope.fake.logOf(qln::NCBRESET).size(), 1u);
  EXPECT_EQ(scope.fake.logOf(qln::NCBRESET)[0].lana, 5);
}

TEST(NetBios, PreferredAdapterFirst) {
  FakeNetbiosScope scope;
  NbSession s;
  NbConnection c;
  NL_NET_ADDRESS record = netbiosRecord("SERVER1", 5);
  ASSERT_EQ(qln::ConnectNetbios(&s, &record, &c), 0u);
  EXPECT_EQ(s.lana, 5);
  // The preference also changes the shared list: 5 has moved to the front, ahead of 3.
  EXPECT_EQ(qln::g_netbios->adapters[0], 5);
  qln::PrivateDisconnectNetbios(&s, &c);
  // Not a NetBIOS record.
  NL_NET_ADDRESS tcp{};
  tcp.addressFamily = NL_TCPIP;
  EXPECT_EQ(qln::ConnectNetbios(&s, &tcp, &c), NL_UNKNOWN_SESSION_TRANSPORT);
}

TEST(NetBios, ExchangeInPieces) {
  FakeNetbiosScope scope;
  Linked c;
  ASSERT_EQ(c.status, 0u);
  const int server = c.server(scope.fake);
  // Checked before the peer thread starts: a fatal assertion returns from the test, and destroying
  // a thread that was not joined ends the process.
  ASSERT_GE(server, 0);
  std::vector<uint32_t> sizes;
  // The exchange blocks until its reply arrives, so the server's side needs a thread of its own.
  // `sizes` is read only after the join.
  std::thread peer([&] {
    sizes = readRequest(server, 40000);
    sendReply(server, 100, {100});
  });
  std::vector<uint8_t> request = requestBlock(40000);
  std::vector<uint8_t> reply(1000);
  EXPECT_EQ(c.exchange(request, reply), 0u);
  peer.join();
  // One send carries at most 32767 bytes, so 40000 goes out as 32767 + 7233.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{32767, 7233}));
  const auto sends = scope.fake.logOf(qln::NCBSEND);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].command, qln::NCBSEND | qln::ASYNCH);
  EXPECT_EQ(request[14], 0);
  EXPECT_EQ(lengthOf(reply), 100u);
  EXPECT_EQ(reply[50], 50);
  // The sequence number from byte 12 of the request.
  EXPECT_EQ(c.conn.clientSent, 7);
}

TEST(NetBios, OverlongReplyIsDrained) {
  FakeNetbiosScope scope;
  Linked c;
  ASSERT_EQ(c.status, 0u);
  const int server = c.server(scope.fake);
  std::thread peer([&] {
    readRequest(server, 64);
    sendReply(server, 50000, {32767, 17233});
    readRequest(server, 64);
    sendReply(server, 80, {80});
  });
  std::vector<uint8_t> request = requestBlock(64);
  // 50000 bytes arrive for a buffer of 1000: the first 1000 are kept, the rest must still be
  // received, or the second exchange would read it as its own reply.
  std::vector<uint8_t> reply(1000);
  EXPECT_EQ(c.exchange(request, reply), NL_REPLY_TOO_LONG);
  // The header says what the buffer holds.
  EXPECT_EQ(lengthOf(reply), 1000u);
  // 999 modulo 256 is 231: the buffer is filled up to its last byte.
  EXPECT_EQ(reply[999], static_cast<uint8_t>(999));
  // The next exchange gets its own reply: nothing of the last was left.
  request = requestBlock(64);
  EXPECT_EQ(c.exchange(request, reply), 0u);
  EXPECT_EQ(lengthOf(reply), 80u);
  peer.join();
}

TEST(NetBios, ReplyInSeveralReceives) {
  FakeNetbiosScope scope;
  Linked c;
  ASSERT_EQ(c.status, 0u);
  const int server = c.server(scope.fake);
  std::thread peer([&] {
    readRequest(server, 64);
    sendReply(server, 70000, {30000, 40000});
  });
  std::vector<uint8_t> request = requestBlock(64);
  std::vector<uint8_t> reply(qln::kNetbiosBufferSize);
  // More than the transfer buffer holds: cut, drained and refused.
  EXPECT_EQ(c.exchange(request, reply), NL_REPLY_TOO_LONG);
  EXPECT_EQ(lengthOf(reply), qln::kNetbiosBufferSize);
  // Offset 40000 lies in the second message, which starts at 30000, so this shows that it was
  // appended behind the first. The value is 40000 modulo 256, which is 64.
  EXPECT_EQ(reply[40000], static_cast<uint8_t>(40000));
  peer.join();
}

// Without the control protocol a silent server ends the exchange (3130)
// and a failed receive gives 3112; either way the connection is hung up,
// so that a late reply cannot be taken for the next request's.
TEST(NetBios, SilentServerAndFailedReceive) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "receive fails");
    FakeNetbiosScope scope;
    Linked c;
    ASSERT_EQ(c.status, 0u);
    c.conn.receiveTimeout = 31 * 500;  // three receive time-outs
    const int server = c.server(scope.fake);
    if (!silent) scope.fake.failRecvs = 1;
    std::vector<uint8_t> request = requestBlock(64);
    std::vector<uint8_t> reply(100);
    EXPECT_EQ(c.exchange(request, reply), silent ? NL_RECEIVE_TIMEOUT : NL_RECEIVE_FAILED);
    // No peer thread is needed: the request waits at the server's end and can be read even after
    // the hang-up.
    EXPECT_EQ(readRequest(server, 64), std::vector<uint32_t>{64});
    // A time-out is followed by another receive until the limit is used up, three in all; a failed
    // receive is not tried again.
    EXPECT_EQ(scope.fake.logOf(qln::NCBRECV).size(), silent ? 3u : 1u);
    EXPECT_EQ(scope.fake.logOf(qln::NCBHANGUP).size(), 1u);
    EXPECT_EQ(c.conn.state, 0u);
    EXPECT_EQ(c.nb().ncb, nullptr);
    // The closed connection: the send fails and nothing reconnects it.
    request = requestBlock(64);
    EXPECT_EQ(c.exchange(request, reply), NL_SEND_FAILED);
  }
}

// A failed send without a reconnection window: 3111, the connection
// closed, and its send mutex free for the next thread at once.
TEST(NetBios, FailedSendWithoutWindow) {
  FakeNetbiosScope scope;
  Linked c;
  ASSERT_EQ(c.status, 0u);
  scope.fake.failSends = 1;
  std::vector<uint8_t> request = requestBlock(64);
  std::vector<uint8_t> reply(100);
  EXPECT_EQ(c.exchange(request, reply), NL_SEND_FAILED);
  bool taken = false;
  // The try runs on another thread, because the question is whether a thread other than the one
  // that ran the exchange can have the mutex. It is released at once, before the destructor
  // destroys it.
  std::thread other([&] {
    taken = QX_SUCCEEDED(QXMutexTryAcquire(c.conn.sendMutex));
    if (taken) QXMutexRelease(c.conn.sendMutex);
  });
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(c.conn.state, 0u);
  const auto hangups = scope.fake.logOf(qln::NCBHANGUP);
  ASSERT_EQ(hangups.size(), 1u);
  EXPECT_TRUE(scope.fake.logOf(qln::NCBCALL).size() == 1u) << "no new call";
}

TEST(NetBios, ControlMessageClosesTheConnection) {
  FakeNetbiosScope scope;
  Linked c;
  ASSERT_EQ(c.status, 0u);
  const int server = c.server(scope.fake);
  std::thread peer([&] {
    readRequest(server, 64);
    // The 40 bytes would fit the buffer of 100, so the refusal comes from the 9 in byte 15 alone,
    // where the ordinary replies carry 0.
    sendReply(server, 40, {40}, 9);
  });
  std::vector<uint8_t> request = requestBlock(64);
  std::vector<uint8_t> reply(100);
  EXPECT_EQ(c.exchange(request, reply), NL_RECEIVE_FAILED);
  peer.join();
  EXPECT_EQ(c.conn.state, 0u);
  EXPECT_EQ(c.nb().state, 0);
  EXPECT_EQ(c.nb().ncb, nullptr);
  EXPECT_EQ(scope.fake.logOf(qln::NCBHANGUP).size(), 1u);
}

TEST(NetBios, HangUpAndNamesDeleted) {
  std::vector<FakeNetbios::Logged> deleted;
  {
    FakeNetbiosScope scope;
    {
      // The inner block ends before the transport is taken down, since the destructor disconnects
      // once more.
      Linked c;
      ASSERT_EQ(c.status, 0u);
      qln::DisconnectNetbios(&c.entry, 1, 0);
      const auto hangups = scope.fake.logOf(qln::NCBHANGUP);
      ASSERT_EQ(hangups.size(), 1u);
      EXPECT_EQ(hangups[0].lana, 3);
      EXPECT_EQ(qln::NetbiosConnectionOf(&c.conn), nullptr);
      EXPECT_EQ(qln::NetbiosSessionOf(&c.entry), nullptr);
      EXPECT_EQ(c.conn.state, 0u);
      EXPECT_EQ(c.entry.netProvider, 0u);
    }
    qln::DeinitNCBQueue(false);
    deleted = scope.fake.logOf(qln::NCBDELNAME);
    // Only adapter 3 was used, so only its name was registered and has to be deleted.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].lana, 3);
    EXPECT_EQ(deleted[0].name.back(), 'C');
  }
  // A forced end deletes nothing.
  FakeNetbiosScope scope;
  {
    Connected c;
    ASSERT_EQ(c.status, 0u);
  }
  qln::DeinitNCBQueue(true);
  EXPECT_TRUE(scope.fake.logOf(qln::NCBDELNAME).empty());
}

// The name is put in upper case, padded or cut to 15 bytes, and the server type gives byte 16.
// "a-very-long-server-name" keeps "A-VERY-LONG-SER" and ends in U, the suffix for an unknown type
// too.
TEST(NetBios, NameBuilder) {
  FakeNetbiosScope scope;
  qln::DefaultLoginSettings(&qln::g_loginSettings);
  struct {
    const char* name;
    uint32_t type;
    const char* bytes;
  } const rows[] = {{"srv1", NL_ZELKARD_SERVER, "SRV1           Z"},
                    {"srv1", NL_TALLIS_SQL_SERVER, "SRV1           T"},
                    {"srv1", NL_MARLOW_SERVER, "SRV1           U"},
                    {"a-very-long-server-name", NL_UNKNOWN_COMM_SERVER, "A-VERY-LONG-SERU"}};
  for (const auto& row : rows) {
    NL_NET_ADDRESS a{};
    ASSERT_EQ(qln::NetbiosNameBuilder(row.name, row.type, &a), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.address), 16), row.bytes);
    EXPECT_EQ(a.addressFamily, NL_NETBIOS);
    EXPECT_EQ(a.addressLength, 16u);
    EXPECT_EQ(a.addrResolutionType, NL_NETBIOS_ADDR_RES);
    uint32_t lana = 0;
    std::memcpy(&lana, reinterpret_cast<uint8_t*>(&a) + NL_NETBIOS_LANA_OFFSET, 4);
    EXPECT_EQ(lana, NL_NETBIOS_LANA_ANY);
  }
}

TEST(NetBios, ThreadConnectServesItsAdapterOnly) {
  FakeNetbiosScope scope;
  NbSession s;
  NbConnection c;
  NL_NET_ADDRESS record = netbiosRecord("SERVER1", 5);
  // The third argument is a position in the adapter list, not an adapter number: position 0 is
  // adapter 3, while the record asks for 5, so the connect refuses without making a call.
  EXPECT_EQ(qln::ConnectNetbiosViaThread(&s, &record, 0, &c), NL_NO_SERVER_ADDRESS);
  EXPECT_TRUE(scope.fake.logOf(qln::NCBCALL).empty());
  ASSERT_EQ(qln::ConnectNetbiosViaThread(&s, &record, 1, &c), 0u);
  EXPECT_EQ(s.lana, 5);
  EXPECT_EQ(s.adapterPosition, 1);
  qln::PrivateDisconnectNetbios(&s, &c);
}

// As shipped: no NCB interface, whatever the settings say.
NETM_TEST(NetBios, AsShipped) {
  // The setting has to be in place before nlInitialize: the wish for NetBIOS is recorded, yet no
  // interface is found and the global state stays null.
  setString(u"Supported protocols", "TCPIP,NETBIOS");
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_TRUE(qln::g_settings.wantNetbios);
  EXPECT_EQ(qln::g_netbiosAvailable, 0u);
  EXPECT_EQ(qln::NetbiosEntryPoint(), nullptr);
  EXPECT_EQ(qln::g_netbios, nullptr);
  NbSession s;
  NbConnection c;
  NL_NET_ADDRESS record = netbiosRecord("SERVER1");
  EXPECT_EQ(qln::ConnectNetbios(&s, &record, &c), NL_NO_TRANSPORT);
  EXPECT_EQ(qln::ConnectNetbiosViaThread(&s, &record, 0, &c), NL_NO_TRANSPORT);
  NL_NET_ADDRESS named{};
  // Unlike the connects, the name builder reports that no address was found, not that the
  // transport is absent.
  EXPECT_EQ(qln::NetbiosNameBuilder("srv", 0, &named), NL_NO_SERVER_ADDRESS);
  qln::CstEntry entry{};
  qln::SessData conn{};
  conn.owner = &entry;
  entry.conns = &conn;
  EXPECT_EQ(qln::NetbiosConnect(&entry, &conn, &record), NL_NO_TRANSPORT);
  EXPECT_EQ(qln::NetbiosConnectionOf(&conn), nullptr);
  // A refused connect installs no send routine on the connection.
  EXPECT_EQ(conn.send, nullptr);
  std::vector<uint8_t> request = requestBlock(64);
  uint8_t reply[64];
  EXPECT_EQ(qln::SendRecvNetbios(&conn, request.data(), reply, sizeof reply), NL_NO_TRANSPORT);
  // The close of a session only traces.
  qln::DisconnectNetbios(&entry, 1, 0);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}
