// The sockets transport's pieces that need no engine: reply assembly from
// a byte stream cut anywhere, the version probe's blocks and reply, the
// client-number records and reply, the payload marker; and the transfer
// over one end of a socket pair whose other end plays the engine.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <qlnet/qlnet.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxmutex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "netlayer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, one byte at a time, so the result depends neither on the host's byte
// order nor on the alignment of p. The other three helpers keep to the same rule.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is made unsigned before the shift; as a plain int, a value of 0x8000 or more
// would be shifted into the sign bit.
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// A block of `length` bytes whose header announces `announced`.
Bytes block(uint32_t length, uint32_t announced) {
  Bytes b(length);
  // The pattern repeats only after 256 bytes, because 7 is odd, so body bytes that land at a wrong
  // offset show up in a comparison unless the shift is a multiple of 256.
  for (uint32_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  // The length is split: the low 16 bits at byte 0 and the next 8 bits at byte 14. For 70000,
  // which is 0x11170, bytes 0 and 1 hold 0x1170 and byte 14 holds 1. A block shorter than 15 bytes
  // has no room for both parts and keeps the bare pattern.
  if (length >= 15) {
    put16(b.data(), static_cast<uint16_t>(announced));
    b[14] = static_cast<uint8_t>(announced >> 16);
  }
  return b;
}

// The stream in pieces of the given sizes (the last repeats).
struct Cut {
  // Borrowed, so the stream must outlive the Cut.
  const Bytes* stream;
  std::vector<uint32_t> pieces;
  size_t at = 0;
  size_t piece = 0;
  // The length of each read request, including those that fail, for the test to check afterwards.
  std::vector<uint32_t> asked;
};

// Stands in for a socket read. On entry *length is the most the caller will take, on success it is
// what was delivered, which may be less. The end of the stream is reported as a failure and not as
// a read of length 0.
NL_STATUS readCut(void* source, uint8_t* buffer, uint32_t* length) {
  auto* c = static_cast<Cut*>(source);
  c->asked.push_back(*length);
  if (c->at >= c->stream->size()) return NL_RECEIVE_FAILED;  // closed
  // The index stops at the last entry: {7, 3, 65535} gives 7, then 3, then 65535 for each later
  // read. The list must not be empty, or size() - 1 would wrap round.
  uint32_t n = c->pieces[std::min(c->piece++, c->pieces.size() - 1)];
  // A read gives no more than the planned piece, the caller's request or what is left on the
  // stream, whichever is smallest.
  n = std::min<uint32_t>({n, *length, static_cast<uint32_t>(c->stream->size() - c->at)});
  std::memcpy(buffer, c->stream->data() + c->at, n);
  c->at += n;
  *length = n;
  return 0;
}

TEST(NetReply, AssemblyTable) {
  // sent and announced differ on purpose in some rows. With sent smaller the stream ends too
  // early; with sent larger, as in 120 against 100, the extra bytes belong to whatever follows and
  // must not be counted in kept.
  struct Row {
    const char* what;
    uint32_t sent;       // bytes on the stream
    uint32_t announced;  // the header's length
    uint32_t size;       // the caller's buffer
    std::vector<uint32_t> pieces;
    NL_STATUS status;
    uint32_t kept;
  } rows[] = {
      {"whole reply in one piece", 100, 100, 256, {65535}, 0, 100},
      {"single-byte segments", 300, 300, 512, {1}, 0, 300},
      {"header split, then the rest", 70000, 70000, 70000, {7, 3, 65535}, 0, 70000},
      {"exactly the buffer", 256, 256, 256, {13}, 0, 256},
      {"longer than the buffer", 5000, 5000, 256, {100}, NL_REPLY_TOO_LONG, 256},
      {"longer, in single bytes", 600, 600, 64, {1}, NL_REPLY_TOO_LONG, 64},
      {"a buffer smaller than a header", 100, 100, 20, {9}, NL_REPLY_TOO_LONG, 20},
      {"header announces 16 bytes", 100, 16, 256, {65535}, NL_RECEIVE_FAILED, 0},
      {"header announces 0 bytes", 32, 0, 256, {65535}, NL_RECEIVE_FAILED, 0},
      {"ends before 32 bytes", 20, 100, 256, {5}, NL_RECEIVE_FAILED, 0},
      {"ends inside the body", 90, 100, 256, {30}, NL_RECEIVE_FAILED, 0},
      {"ends inside the surplus", 200, 300, 64, {30}, NL_RECEIVE_FAILED, 0},
      {"more bytes than announced", 120, 100, 256, {65535}, 0, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes stream = block(row.sent, row.announced);
    Cut cut{&stream, row.pieces};
    // Eight guard bytes behind the size given to ReceiveReply reveal a write past the end.
    Bytes buffer(row.size + 8, 0xEE);
    uint32_t kept = 12345;
    EXPECT_EQ(qln::ReceiveReply(&readCut, &cut, buffer.data(), row.size, &kept), row.status);
    // Never a byte past the buffer.
    for (size_t i = row.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    // Never more asked for than the announced reply once the header is in.
    for (uint32_t a : cut.asked) EXPECT_LE(a, 65535u);
    // After any other failure neither the kept count nor the buffer contents are checked.
    if (row.status != 0 && row.status != NL_REPLY_TOO_LONG) continue;
    EXPECT_EQ(kept, row.kept);
    // Both parts of the length fit only into a buffer of 15 bytes or more. When a reply is cut
    // short the header must be rewritten: 5000 bytes received into 256 have to read back as 256.
    if (row.size >= 15) {
      EXPECT_EQ(get16(buffer.data()) + (buffer[14] << 16), row.kept) << "length fields give what was received";
    }
    // Starts behind the first 16 bytes, because the length fields there may have been rewritten.
    for (uint32_t i = 16; i < kept; ++i) ASSERT_EQ(buffer[i], stream[i]) << i;
    // A drained surplus leaves the stream at the end of this reply.
    if (row.status == NL_REPLY_TOO_LONG) {
      // All announced bytes must be consumed even though only part was kept; otherwise the next
      // reply would start in the middle of this one.
      EXPECT_EQ(cut.at, row.announced);
    }
  }
}

// No buffer at all: the reply is drained and reported too long, nothing is
// written anywhere.
TEST(NetReply, NoBufferAtAll) {
  const Bytes stream = block(100, 100);
  Cut cut{&stream, {40}};
  uint32_t kept = 12345;
  EXPECT_EQ(qln::ReceiveReply(&readCut, &cut, nullptr, 0, &kept), NL_REPLY_TOO_LONG);
  EXPECT_EQ(kept, 0u);
  // The stream has moved to its end although there was nowhere to put a byte.
  EXPECT_EQ(cut.at, 100u);
}

TEST(NetProbe, RequestBytes) {
  // Both probe requests, byte for byte: every byte not listed is 0.
  struct Field {
    // first is the value expected in the request built with 26, second the one with 28. The two
    // differ only at offsets 32, 36 and 46.
    uint32_t offset, width, first, second;
  } fields[] = {{0, 2, 60, 60},  {2, 2, 'K', 'K'}, {6, 4, 32, 32}, {28, 2, 0x1234, 0x1234}, {30, 2, 0x5678, 0x5678},
                {32, 4, 60, 0},  {36, 2, 5, 0},    {46, 2, 26, 28}, {48, 4, 60, 60},         {54, 4, 10, 10}};
  for (int which = 0; which < 2; ++which) {
    uint8_t b[60];
    // A nonzero fill, so that a byte the builder forgets to clear is caught by the last loop.
    std::memset(b, 0xAA, sizeof b);
    qln::BuildVersionProbe(b, which == 0 ? 26 : 28, 0x1234, 0x5678);
    std::vector<bool> listed(60, false);
    for (const Field& f : fields) {
      const uint32_t v = f.width == 2 ? get16(b + f.offset) : get32(b + f.offset);
      EXPECT_EQ(v, which == 0 ? f.first : f.second) << "offset " << f.offset;
      // Marks each byte covered by a field; all the rest are then required to be 0.
      for (uint32_t i = 0; i < f.width; ++i) listed[f.offset + i] = true;
    }
    for (uint32_t i = 0; i < 60; ++i)
      if (!listed[i]) {
        EXPECT_EQ(b[i], 0) << "offset " << i;
      }
  }
}

TEST(NetProbe, VersionOffsetMustLieInsideTheReply) {
  // The version takes five bytes at the given offset: two of major, two of minor and the letter.
  // Offset 60 therefore needs a length of 65, and 64 is one short. The offset itself occupies
  // bytes 32 to 35, so a length of 35 fails at once. The largest offsets guard against
  // wrap-around: 0xFFFFFFFD + 5 is 2 in 32 bits and would look as if it lay inside.
  struct Row {
    uint32_t length, offset;
    bool found;
  } rows[] = {{65, 60, true}, {64, 60, false}, {256, 251, true}, {256, 252, false}, {41, 36, true}, {40, 36, false},
              {35, 0, false}, {256, 0xFFFFFFFFu, false}, {256, 0xFFFFFFFDu, false}};
  for (const Row& row : rows) {
    // The spare bytes lie beyond the length passed on, so reading slightly too far still stays in
    // this buffer.
    Bytes reply(row.length + 8, 0);
    put32(reply.data() + 32, row.offset);
    if (row.found) {
      put16(reply.data() + row.offset, 11);
      put16(reply.data() + row.offset + 2, 30);
      reply[row.offset + 4] = 'T';
    }
    uint16_t major = 0, minor = 0;
    uint8_t letter = 0;
    EXPECT_EQ(qln::ReadProbeVersion(reply.data(), row.length, &major, &minor, &letter), row.found)
        << row.length << " " << row.offset;
    if (row.found) {
      // One sum covers all three results: 11 * 100 + 30 plus the letter.
      EXPECT_EQ(major * 100 + minor + letter, 1130u + 'T');
    }
  }
}

TEST(NetProbe, ProductLetterToNosType) {
  // Several letters share a type, and a letter without a type of its own, or 0, gives
  // NL_UNKNOWN_SERVER.
  const std::pair<uint8_t, uint32_t> rows[] = {{'C', NL_WINCE_SERVER},   {'N', NL_NETWARE_SERVER},
                                               {'S', NL_NETWARE_SERVER}, {'V', NL_NETWARE_SERVER},
                                               {'T', NL_LANMAN_SERVER},  {'U', NL_LANMAN_SERVER},
                                               {'W', NL_UNKNOWN_SERVER}, {0, NL_UNKNOWN_SERVER}};
  for (const auto& [letter, nos] : rows) EXPECT_EQ(qln::NosTypeOfLetter(letter), nos) << letter;
}

TEST(NetProbe, SerialNumberRecords) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
  v6.sin6_scope_id = 4;
  char name[] = "client.example";
  // The address list is linked by hand, so no name lookup is needed. It lives on the stack and
  // must not go to freeaddrinfo. Only the first entry carries a host name.
  addrinfo second{};
  second.ai_family = AF_INET6;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  second.ai_addrlen = sizeof v6;
  addrinfo first{};
  first.ai_family = AF_INET;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  first.ai_addrlen = sizeof v4;
  first.ai_canonname = name;
  first.ai_next = &second;

  uint8_t* raw = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(qln::BuildSerialNumberRecords(&first, &raw, &size));
  // BuildSerialNumberRecords hands over an array that the caller must release with delete[];
  // owning it here frees it even when a later assertion leaves the test.
  std::unique_ptr<uint8_t[]> owned(raw);
  // The 20 are the leading length (4), record 50 (12) and the end tag (4). Each other record adds
  // 8 for tag and length, and the name one more for its terminator. That makes 20 + 24 + 23 + 36 =
  // 103, rounded to 104. A sum already divisible by 4 would still grow by 4.
  const uint32_t sum = 20 + (8 + 16) + (9 + 14) + (8 + 28);
  EXPECT_EQ(size, (sum / 4 + 1) * 4);
  const uint32_t length = get32(raw);
  const uint8_t* r = raw + 4;
  // {50:1}
  EXPECT_EQ(get32(r), 50u);
  EXPECT_EQ(get32(r + 4), 4u);
  EXPECT_EQ(get32(r + 8), 1u);
  r += 12;
  // {51: the IPv4 socket address, family 2 as on the wire}
  EXPECT_EQ(get32(r), 51u);
  ASSERT_EQ(get32(r + 4), 16u);
  EXPECT_EQ(get16(r + 8), 2u);
  EXPECT_EQ(std::memcmp(r + 12, &v4.sin_addr, 4), 0);
  r += 8 + 16;
  // {52: the host name with its terminator}
  EXPECT_EQ(get32(r), 52u);
  ASSERT_EQ(get32(r + 4), 15u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 8), name);
  // Records are not padded, so after the 15-byte name the next one starts at an odd offset. get32
  // reads single bytes and does not mind.
  r += 8 + 15;
  // {51: the IPv6 socket address, family 23}, no name
  EXPECT_EQ(get32(r), 51u);
  ASSERT_EQ(get32(r + 4), 28u);
  // On Linux AF_INET6 is 10, so the family has to be converted for the wire; AF_INET is 2 on both
  // sides.
  EXPECT_EQ(get16(r + 8), 23u);
  EXPECT_EQ(std::memcmp(r + 8 + 8, &v6.sin6_addr, 16), 0);
  r += 8 + 28;
  EXPECT_EQ(get32(r), 0u) << "end tag";
  // The length counts what follows its own four bytes, end tag included: 99 here.
  EXPECT_EQ(length, static_cast<uint32_t>(r + 4 - raw - 4));
  EXPECT_LE(length + 4, size);
}

TEST(NetProbe, SerialNumberReplyTable) {
  struct Rec {
    uint32_t tag, length, value;
  };
  struct Row {
    const char* what;
    std::vector<Rec> records;
    int32_t cut;  // bytes taken off the end
    NL_STATUS status;
    uint32_t number;
  } rows[] = {
      {"the number", {{53, 4, 4711}}, 0, 0, 4711},
      {"no number", {{1, 4, 9}}, 0, 0, 0},
      {"refused", {{9, 4, 3}}, 0, NL_SERVER_CONTROL_ERROR(3), 0},
      {"a number of the wrong size", {{53, 2, 4711}}, 0, 0, 0},
      {"a record running past the reply", {{53, 4, 4711}}, 5, 0, 0},
      {"a record length past the reply", {{53, 0x7FFFFFF0u, 1}}, 0, 0, 0},
      {"after an end tag nothing counts", {{0, 0, 0}, {53, 4, 1}}, 0, 0, 0},
      {"other records first", {{7, 4, 1}, {53, 4, 99}}, 0, 0, 99},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The records start at byte 36; the bytes before them stay zero.
    Bytes reply(36, 0);
    for (const Rec& rec : row.records) {
      const size_t at = reply.size();
      // The end tag is four bytes without a length field.
      if (rec.tag == 0) {
        reply.resize(at + 4, 0);
        continue;
      }
      // A length of 0x7FFFFFF0 is written into the record as it stands, but only four body bytes
      // are put behind it, so the reader must compare the length with what is left.
      const uint32_t body = rec.length < 64 ? rec.length : 4;
      reply.resize(at + 8 + body, 0);
      put32(reply.data() + at, rec.tag);
      put32(reply.data() + at + 4, rec.length);
      if (body == 4) put32(reply.data() + at + 8, rec.value);
      if (body == 2) put16(reply.data() + at + 8, static_cast<uint16_t>(rec.value));
    }
    // A cut of 5 turns the 48 bytes into 43, which leaves 7 for the record, less than its tag and
    // length.
    const uint32_t length = static_cast<uint32_t>(reply.size()) - static_cast<uint32_t>(row.cut);
    // The start value must be overwritten in every row, with 0 where no number is found.
    uint32_t number = 77;
    EXPECT_EQ(qln::ReadSerialNumberReply(reply.data(), length, &number), row.status);
    EXPECT_EQ(number, row.number);
  }
}

TEST(NetTransact, PayloadMarkerTable) {
  // The marker is 'M' followed by 'A' or 'Q' at byte 42 of the body. With the body at 32 it covers
  // bytes 74 and 75, so a length of 75 cuts off the second letter. For class 11 the body is found
  // through the 32-bit offset at body + 4: 100 there moves the marker to 142.
  struct Row {
    const char* what;
    uint8_t cls;
    uint32_t length;
    uint32_t bodyAt;     // header field at 6
    uint32_t indirect;   // class 11: the u32 at body + 4
    uint32_t markerAt;   // where 'M','A' go (0: nowhere)
    char second;
    bool marked;
  } rows[] = {
      {"MA", 0, 120, 32, 0, 32 + 42, 'A', true},
      {"MQ", 0, 120, 32, 0, 32 + 42, 'Q', true},
      {"MB", 0, 120, 32, 0, 32 + 42, 'B', false},
      {"none", 0, 120, 32, 0, 0, 'A', false},
      {"marker past the length", 0, 75, 32, 0, 32 + 42, 'A', false},
      {"class 11, body elsewhere", 11, 200, 32, 100, 100 + 42, 'A', true},
      {"class 11, marker at the direct body is not read", 11, 200, 32, 100, 32 + 42, 'A', false},
      {"class 11, indirect offset outside", 11, 200, 32, 0xFFFFFF00u, 0, 'A', false},
      {"body offset outside", 0, 120, 0xFFFFFFF0u, 0, 0, 'A', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes b(256, 0);
    put16(b.data(), static_cast<uint16_t>(row.length));
    b[15] = row.cls;
    put32(b.data() + 6, row.bodyAt);
    // The limit keeps this write inside the 256 bytes when the row's body offset is out of range.
    if (row.cls == 11 && row.bodyAt < 200) put32(b.data() + row.bodyAt + 4, row.indirect);
    if (row.markerAt) {
      b[row.markerAt] = 'M';
      b[row.markerAt + 1] = static_cast<uint8_t>(row.second);
    }
    EXPECT_EQ(qln::HasPayloadMarker(b.data()), row.marked);
  }
}

// ---------------------------------------------------------------------------
// One connection over a socket pair: the test's end plays the engine.

class NetTransportPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // One end goes to the socket object of the connection, the other stays with the test. m_peer
    // is -1 whenever the test no longer has a descriptor to close.
    m_peer = fds[1];
    ENUM_QX_E_SOCKET code = QX_E_SOCKET_OK;
    m_entry.sessionMutex = QX_INVALID_HANDLE;
    ASSERT_EQ(QXMutexCreate(nullptr, 0, &m_entry.sessionMutex), S_OK);
    m_conn.socket = new qx::net::TcpClientSocket2(static_cast<uint64_t>(fds[0]), &code);
    ASSERT_EQ(code, QX_E_SOCKET_OK);
    ASSERT_EQ(QXMutexCreate(nullptr, 0, &m_conn.sendMutex), S_OK);
    // The connection starts out open and taken by a caller, the condition in which the transfer
    // functions are called below.
    m_conn.state = 1;
    m_conn.busy = 1;
    m_conn.owner = &m_entry;
    m_conn.send = &qln::SendPrimitiveSockets;
    m_conn.recv = &qln::RecvPrimitiveSockets;
    m_conn.reconnect = &qln::ReconnectSockets;
    m_entry.netProvider = qln::kProviderSockets;
    m_entry.conns = &m_conn;
  }
  void TearDown() override {
    // After a failed transfer the code under test has already destroyed the socket and set the
    // pointer to null.
    if (m_conn.socket) {
      qx::net::TcpSocket2* any = m_conn.socket;
      QxNetTcpSocketStaticDestroy(&any);
    }
    QXMutexDestroy(m_conn.sendMutex);
    QXMutexDestroy(m_entry.sessionMutex);
    if (m_peer >= 0) close(m_peer);
  }

  // Bytes the peer has, without waiting longer than `ms`.
  Bytes peerRead(size_t count, int ms = 2000) {
    Bytes out;
    while (out.size() < count) {
      // The limit applies to each wait, so bytes that trickle in can make the whole call take
      // longer. On a time-out, an error or a close the result is shorter than count.
      pollfd p{m_peer, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      uint8_t buf[65536];
      // Never takes more than was asked for, so bytes of a following request stay in the socket
      // for the next call.
      const ssize_t n = recv(m_peer, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  qln::CstEntry m_entry{};
  qln::SessData m_conn{};
  int m_peer = -1;
};

TEST_F(NetTransportPair, RequestOver65535IsRefusedUnsent) {
  Bytes request = block(70000, 70000);
  uint8_t reply[64];
  EXPECT_EQ(qln::SendRecvSockets(&m_conn, request.data(), reply, sizeof reply), NL_SEND_FAILED);
  // A short wait is enough to see that nothing arrives, since the call has already returned.
  EXPECT_TRUE(peerRead(1, 100).empty()) << "no byte left";
  EXPECT_EQ(m_conn.state, 1u) << "the connection stays usable";
}

TEST_F(NetTransportPair, ReplyLongerThanBufferThenNextWorks) {
  Bytes request = block(40, 40);
  // The engine needs its own thread because SendRecvSockets does not return before the reply is
  // in. It answers the first request with 3000 bytes for a buffer of 100 and the second with 50.
  // If the surplus of 2900 were left in the socket, the second call would take it for a header.
  std::thread engine([&] {
    Bytes got = peerRead(40);
    Bytes reply = block(3000, 3000);
    send(m_peer, reply.data(), reply.size(), 0);
    got = peerRead(40);
    reply = block(50, 50);
    send(m_peer, reply.data(), reply.size(), 0);
  });
  uint8_t reply[100];
  EXPECT_EQ(qln::SendRecvSockets(&m_conn, request.data(), reply, sizeof reply), NL_REPLY_TOO_LONG);
  EXPECT_EQ(get16(reply), 100u);
  request = block(40, 40);
  EXPECT_EQ(qln::SendRecvSockets(&m_conn, request.data(), reply, sizeof reply), 0u);
  EXPECT_EQ(get16(reply), 50u);
  // The thread uses the fixture through references, so it must end before the test does.
  engine.join();
}

TEST_F(NetTransportPair, FailuresCloseTheConnection) {
  struct Row {
    const char* what;
    int mode;  // 0 class-9 reply, 1 peer closes mid-reply, 2 short header
  } rows[] = {{"unsolicited class 9", 0}, {"closed half-way", 1}, {"short header", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row leaves the connection closed, so the next one needs a new pair. The first call
    // undoes the set-up made by the framework, which later also tears down the last row.
    TearDown();
    SetUp();
    Bytes request = block(40, 40);
    std::thread engine([&] {
      peerRead(40);
      // The short header announces 16 bytes in a block of 200. Byte 15 is the class, and without
      // the change below it holds the pattern value 108.
      Bytes reply = block(200, row.mode == 2 ? 16 : 200);
      if (row.mode == 0) reply[15] = 9;
      send(m_peer, reply.data(), row.mode == 1 ? 100 : reply.size(), 0);
      if (row.mode == 1) {
        close(m_peer);
        // Tells TearDown that the descriptor is gone; a second close could hit a number that has
        // been given out again.
        m_peer = -1;
      }
    });
    uint8_t reply[256];
    EXPECT_EQ(qln::SendRecvSockets(&m_conn, request.data(), reply, sizeof reply), NL_RECEIVE_FAILED);
    // Joining first makes sure the thread's change to m_peer is seen by the next TearDown.
    engine.join();
    EXPECT_EQ(m_conn.state, 0u);
    EXPECT_EQ(m_conn.socket, nullptr);
    EXPECT_EQ(m_conn.busy, 1u) << "the owner gives it back";
  }
}

TEST_F(NetTransportPair, SetUpReceiveIsBounded) {
  // The set-up's bound: a peer that never answers gives the time-out.
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  // The peer end stays open and silent, so only the bound of 200 milliseconds can end the call,
  // and the status must differ from that of a closed connection.
  EXPECT_EQ(qln::RecvPrimitiveSockets(&m_conn, buffer, &length, 200, 0), NL_RECEIVE_TIMEOUT);
}

TEST_F(NetTransportPair, SendOnClosedConnection) {
  // Only the state is changed and the socket is still there, so the refusal has to come from the
  // state check and not from a failed write.
  m_conn.state = 0;
  const uint8_t bytes[8] = {};
  EXPECT_EQ(qln::SendPrimitiveSockets(&m_conn, bytes, sizeof bytes, 0), NL_NO_CONNECTION);
  // The shield is free again.
  EXPECT_EQ(QXMutexTryAcquire(m_conn.sendMutex), S_OK);
  // Given back so that TearDown does not destroy a mutex that is still held.
  QXMutexRelease(m_conn.sendMutex);
}

}  // namespace
