// The SQL test engine seen from a raw client over loopback sockets; the
// handshake and encrypted frames are checked against OpenSSL's Blowfish.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/blowfish.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "qxtest_sqlengine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::SqlEngine;
using qxtest::SqlEngineConfig;

// Opens each plain frame in big-endian order: 666000666 is 27 B2 5D 1A on the wire, the bytes that
// the garbage cases below spell out.
constexpr uint32_t kMagic = 666000666;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The top byte is widened to unsigned before its shift: as a promoted int, 0x80 << 24 would not
// fit. The length 2147483648 used below has just that bit set.
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void putLe(Bytes& b, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 56-byte handshake key table as a test writes it to its store.
Bytes handshakeTable() {
  Bytes t(56);
  // The factor 37 is odd, so the 56 bytes all differ and a key taken from the wrong place or in
  // the wrong order does not match. The first two are 0x5A and 0x5A ^ 0x25 = 0x7F.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
  return t;
}

// Blowfish ECB with 1 to 8 bytes of padding, as the provider pads.
Bytes seal(const Bytes& key, const Bytes& plain) {
  BF_KEY k;
  BF_set_key(&k, static_cast<int>(key.size()), key.data());
  Bytes in = plain;
  // Input that already fills its blocks still gets a whole block of padding: 16 bytes get eight
  // 8s, 34 bytes get six 6s.
  const size_t pad = 8 - plain.size() % 8;
  in.insert(in.end(), pad, static_cast<uint8_t>(pad));
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); i += 8) BF_ecb_encrypt(in.data() + i, out.data() + i, &k, BF_ENCRYPT);
  return out;
}
// Decrypts whole blocks; the padding stays.
Bytes decipher(const Bytes& key, const uint8_t* data, size_t n) {
  BF_KEY k;
  BF_set_key(&k, static_cast<int>(key.size()), key.data());
  Bytes out(n);
  for (size_t i = 0; i + 8 <= n; i += 8) BF_ecb_encrypt(data + i, out.data() + i, &k, BF_DECRYPT);
  return out;
}

// A request: the 14-byte header (length filled in), then the body.
Bytes request(uint32_t procedure, uint16_t sequence, const Bytes& body = {}) {
  Bytes m;
  put32(m, 0);
  put32(m, procedure);
  put16(m, sequence);
  put16(m, sequence);
  put16(m, 4);
  m.insert(m.end(), body.begin(), body.end());
  const uint32_t n = static_cast<uint32_t>(m.size());
  // The length counts the header too and is known only now, so it replaces the zero put first: a
  // 4-byte body gives 18, stored as 0, 0, 0, 18.
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return m;
}
// Puts 16 bytes before the message, all big-endian: magic, total size, two zero u16 and the
// message size. An 18-byte message gives the sizes 34 and 18.
Bytes plainFrame(const Bytes& message) {
  Bytes f;
  put32(f, kMagic);
  put32(f, static_cast<uint32_t>(message.size() + 16));
  put16(f, 0);
  put16(f, 0);
  put32(f, static_cast<uint32_t>(message.size()));
  f.insert(f.end(), message.begin(), message.end());
  return f;
}
// Procedure 68 of a kind with u32 items (tag, value); an empty item when value is -1.
Bytes reconnect(uint16_t kind, uint16_t sequence, const std::vector<std::pair<uint32_t, int64_t>>& items) {
  Bytes body = {1, 0};
  put16(body, kind);
  for (auto [tag, value] : items) {
    put32(body, tag);
    put32(body, value < 0 ? 0 : 4);
    if (value >= 0) put32(body, static_cast<uint32_t>(value));
  }
  put32(body, 0);
  return request(68, sequence, body);
}
// The items of a procedure 68 reply (after header and u8, u8, u16).
std::map<uint32_t, int64_t> replyItems(const Bytes& m) {
  std::map<uint32_t, int64_t> out;
  // The items begin after the 14-byte header and the 4 bytes that follow it.
  size_t at = 18;
  while (at + 4 <= m.size()) {
    const uint32_t tag = be32(&m[at]);
    if (tag == 0) break;
    const uint32_t n = be32(&m[at + 4]);
    out[tag] = n == 4 ? static_cast<int64_t>(be32(&m[at + 8])) : -1;
    at += 8 + n;
  }
  return out;
}

// The text starts at byte 0 here, while the engine's own hello starts at byte 1; zeros fill it up
// to the fixed 255 bytes.
std::string clientHello() {
  std::string h = "Client string for VELT version 1 Wire Encryption version 1";
  h.resize(255, '\0');
  return h;
}

// One raw connection, whose socket the object owns and closes. The methods report trouble as false
// or as short or empty bytes and leave the judgement to the test. The order on the wire is
// connectTo, hello, handshake when encryption is offered, then frames; a test may stop or
// misbehave at any of these points.
class Client {
 public:
  bool connectTo(uint16_t port, bool v6 = false) {
    m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (m_fd >= 0) close(m_fd);
  }
  void drop() {
    close(m_fd);
    m_fd = -1;
  }
  // A partial send counts as failure. MSG_NOSIGNAL turns writing to a connection the engine has
  // closed into an error, where SIGPIPE would end the whole test program.
  bool send(const void* p, size_t n) { return ::send(m_fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n); }
  bool send(const Bytes& b) { return send(b.data(), b.size()); }
  bool send(const std::string& s) { return send(s.data(), s.size()); }
  // Exactly n bytes, or fewer when the peer closed or the time passed.
  Bytes read(size_t n, int milliseconds = 10000) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, milliseconds) <= 0) break;
      uint8_t buf[4096];
      // Takes no more than is still wanted, so bytes of a following frame stay in the socket for
      // the next read. The resume test relies on this when two replies arrive in a row.
      const ssize_t got = recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // Whatever arrives until the peer closes (at most 10 s).
  Bytes rest() { return read(1 << 20); }
  // Hello both ways; the engine's 255 bytes.
  Bytes hello() {
    send(clientHello());
    return read(255);
  }
  // The client hello token at a mode and level; the engine's answer.
  Bytes handshake(uint32_t mode, uint32_t level) {
    Bytes token;
    putLe(token, 1, 2);
    putLe(token, 0, 2);
    putLe(token, 24, 4);
    putLe(token, 1, 4);
    putLe(token, 1, 2);
    putLe(token, 0, 2);
    putLe(token, 0, 4);
    putLe(token, mode, 4);
    putLe(token, level, 4);
    Bytes out;
    put32(out, static_cast<uint32_t>(token.size()));
    out.insert(out.end(), token.begin(), token.end());
    send(out);
    const Bytes n = read(4);
    return n.size() == 4 ? read(be32(n.data())) : Bytes();
  }
  // A plain reply frame's message, empty on failure.
  Bytes reply() {
    // Reads 20 bytes, not 16, because the message's own length sits right behind the frame header.
    // For an 18-byte message 14 more bytes are then read. The sizes in the frame header are not
    // looked at.
    const Bytes head = read(20);
    if (head.size() != 20 || be32(head.data()) != kMagic) return {};
    Bytes m(head.begin() + 16, head.end());
    const Bytes tail = read(be32(&head[16]) - 4);
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
  }
  // For requests that get exactly one reply. A keep-alive has none and must go through send, or
  // this would wait for nothing. A failed send shows as an empty reply.
  Bytes call(const Bytes& message) {
    send(plainFrame(message));
    return reply();
  }
  // After the hello: the handshake at IF NEEDED, plain frames.
  bool plainSession(bool offersEncryption = true) {
    if (hello().size() != 255) return false;
    if (!offersEncryption) return true;
    const Bytes a = handshake(2, 2);
    return a.size() == 28 && a[0] == 1 && le32(&a[20]) == 0;
  }

 private:
  int m_fd = -1;
};

// Gives each test a temporary folder and at most one current engine, both owned by the fixture.
class SqlEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlsqle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    // The engine is let go before the folder it was started with is removed.
    m_engine.reset();
    std::filesystem::remove_all(m_dir);
  }
  SqlEngine* start(const std::string& script = "", std::vector<std::string> extra = {}) {
    std::string error;
    SqlEngineConfig c;
    c.script = script;
    c.extraArgs = std::move(extra);
    // The new engine is started before the assignment lets go of the previous one, so a test that
    // calls start in a loop briefly has two on the same folder. Pointers from an earlier start are
    // invalid afterwards.
    m_engine = SqlEngine::start(c, m_dir, &error);
    EXPECT_TRUE(m_engine) << error;
    return m_engine.get();
  }
  std::string m_dir;
  std::unique_ptr<SqlEngine> m_engine;
};

// The expected hello is built whole, so the zero in byte 0 and the zero filling after the text are
// checked as well. With resume off the encryption offer keeps its leading space, which then stands
// at byte 1.
TEST_F(SqlEngineTest, HelloOffersFromTheSecondByteOnBothAddresses) {
  struct Case {
    const char* script;
    std::string text;
  } cases[] = {
      {"", "Server string for VELT version 1 Wire Encryption version 1"},
      {R"({"encryption": false})", "Server string for VELT version 1"},
      {R"({"resume": false})", " Wire Encryption version 1"},
      {R"({"resume": false, "encryption": false})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SqlEngine* e = start(c.script);
    ASSERT_TRUE(e);
    ASSERT_NE(e->port6(), 0);
    for (bool v6 : {false, true}) {
      Client client;
      ASSERT_TRUE(client.connectTo(v6 ? e->port6() : e->port4(), v6));
      const Bytes h = client.hello();
      ASSERT_EQ(h.size(), 255u);
      EXPECT_EQ(h[0], 0);
      Bytes want(255, 0);
      std::memcpy(&want[1], c.text.data(), c.text.size());
      EXPECT_EQ(h, want);
    }
    // Two connections, one for each address family, each leave a hello record.
    ASSERT_TRUE(e->waitReceived(2));
    const auto lines = e->received();
    EXPECT_EQ(lines[0].kind(), "hello");
    const std::string sent = clientHello();
    EXPECT_EQ(lines[0].bytes(), Bytes(sent.begin(), sent.end()));
  }
}

TEST_F(SqlEngineTest, PlainFrameRoundTripOfAllocStmt) {
  SqlEngine* e = start();
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession());
  const Bytes req = request(1, 1, {0, 0, 0, 7});
  const Bytes reply = c.call(req);
  // length 18, procedure echoed, sequence, return code 0, format 4, handle 1
  const Bytes want = {0, 0, 0, 18, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1};
  EXPECT_EQ(reply, want);
  // Handles are small here, so the last byte of the big-endian handle is enough to tell 2 from 1.
  EXPECT_EQ(c.call(request(1, 2, {0, 0, 0, 7})).back(), 2);  // the next handle

  // Four records are due: hello, token and the two requests. Records are waited for because a
  // reply can reach the client on its own path.
  ASSERT_TRUE(e->waitReceived(4));
  const auto lines = e->received();
  EXPECT_EQ(lines[0].kind(), "hello");
  EXPECT_EQ(lines[1].kind(), "token");
  EXPECT_EQ(lines[2].kind(), "frame");
  EXPECT_EQ(lines[2].field("encrypted"), "false");
  EXPECT_EQ(lines[2].number("procedure"), 1);
  EXPECT_EQ(lines[2].number("sequence"), 1);
  EXPECT_EQ(lines[2].bytes(), plainFrame(req));
  EXPECT_EQ(lines[2].bytes("message"), req);
}

// The client's numbers 0, 1 and 2 stand against the engine's NEVER, ALWAYS and IF NEEDED. Only
// ALWAYS against NEVER is refused, with 5000 when the client insists and 5001 when the engine
// does; two sides at IF NEEDED settle on plain frames.
TEST_F(SqlEngineTest, HandshakeModeMatrix) {
  // client mode, engine mode, answer status, negotiated mode (-1: refused)
  struct Case {
    uint32_t client;
    const char* engine;
    uint16_t status;
    int mode;
  } cases[] = {
      {0, "NEVER", 0, 0},     {0, "ALWAYS", 5001, -1}, {0, "IF NEEDED", 0, 0},
      {1, "NEVER", 5000, -1}, {1, "ALWAYS", 0, 1},     {1, "IF NEEDED", 0, 1},
      {2, "NEVER", 0, 0},     {2, "ALWAYS", 0, 1},     {2, "IF NEEDED", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.client) + " " + k.engine);
    SqlEngine* e = start(std::string(R"({"level": 2, "mode": ")") + k.engine + "\"}");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_EQ(c.hello().size(), 255u);
    const Bytes a = c.handshake(k.client, 2);
    ASSERT_GE(a.size(), 28u);
    // The status is a little-endian u16 at offset 2, unlike the big-endian frames that follow.
    EXPECT_EQ(a[2] | a[3] << 8, k.status);
    // A refusal is the bare 28 bytes with no key behind it, so the negotiated fields are not
    // examined.
    if (k.mode < 0) {
      EXPECT_EQ(a.size(), 28u);
      continue;
    }
    EXPECT_EQ(a[0], k.mode ? 2 : 1);
    EXPECT_EQ(le32(&a[20]), static_cast<uint32_t>(k.mode));
    EXPECT_EQ(le32(&a[24]), 2u);
    // An encrypted session adds 8 bytes before the key and the sealed key itself: 28 + 8 + 8 = 44
    // at level 2.
    EXPECT_EQ(a.size(), k.mode ? 28u + 8 + 8 : 28u);  // a 7-byte key seals to 8 bytes
  }
}

// Plays the client's side of an encrypted session with OpenSSL alone: it recovers the session key
// from the answer, seals a request with it and decrypts the reply. A mistake in the engine's key
// order, padding or framing therefore cannot cancel itself out.
TEST_F(SqlEngineTest, SessionKeyAndEncryptedFramesAgainstOpenSsl) {
  const Bytes table = handshakeTable();
  SqlEngine* e = start(R"({"mode": "IF NEEDED", "level": 2, "handshake_table": ")" + qxtest::hex(table.data(), 56) + "\"}");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port6(), true));
  ASSERT_EQ(c.hello().size(), 255u);
  // ALWAYS at level 3 against IF NEEDED at 2: mode 1, level 3, 16-byte key
  // sealed to 24 bytes, an answer of 60 bytes.
  const Bytes a = c.handshake(1, 3);
  ASSERT_EQ(a.size(), 60u);
  EXPECT_EQ(a[0] | a[1] << 8, 2);
  EXPECT_EQ(le32(&a[4]), 24u);
  EXPECT_EQ(le32(&a[8]), 2u);
  EXPECT_EQ(le32(&a[20]), 1u);
  EXPECT_EQ(le32(&a[24]), 3u);
  // The 32 bytes from offset 28 on are 8 bytes ahead of the key and the 24 sealed ones, which
  // start at offset 36.
  EXPECT_EQ(le32(&a[28]), 32u);
  EXPECT_EQ(le32(&a[32]), 12u);
  Bytes hsKey;
  // The handshake key is the table's last 16 bytes in reverse order, from table[55] down to
  // table[40].
  for (int j = 0; j < 16; ++j) hsKey.push_back(table[55 - j]);
  Bytes key = decipher(hsKey, &a[36], 24);
  // A 16-byte key fills two blocks, so the third is all padding, eight bytes of value 8. Finding
  // them shows that the handshake key was right before the session key is used.
  EXPECT_EQ(Bytes(key.begin() + 16, key.end()), Bytes(8, 8));
  key.resize(16);

  const Bytes req = request(1, 1, {0, 0, 0, 9});
  // The whole plain frame is sealed, its 16-byte header included, not just the message.
  const Bytes body = seal(key, plainFrame(req));
  ASSERT_EQ(body.size(), 40u);  // 34 bytes padded to 40
  // The outer header stays readable: four letters and the sealed size in big-endian order, which
  // counts the padding but not these 8 bytes.
  Bytes frame = {'Q', 'X', 'E', 'C'};
  put32(frame, static_cast<uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  ASSERT_TRUE(c.send(frame));

  const Bytes head = c.read(8);
  ASSERT_EQ(head.size(), 8u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "QXEC");
  const Bytes sealed = c.read(be32(&head[4]));
  ASSERT_EQ(sealed.size(), 40u);  // 16 + 18 = 34, padded to 40
  const Bytes plain = decipher(key, sealed.data(), sealed.size());
  // The real content ends at 34, so bytes 34 to 39 each hold the padding count 6.
  EXPECT_EQ(Bytes(plain.begin() + 34, plain.end()), Bytes(6, 6));
  EXPECT_EQ(be32(plain.data()), kMagic);
  const Bytes want = {0, 0, 0, 18, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1};
  EXPECT_EQ(Bytes(plain.begin() + 16, plain.begin() + 34), want);

  ASSERT_TRUE(e->waitReceived(3));
  const auto lines = e->received();
  EXPECT_EQ(lines[2].field("encrypted"), "true");
  // The record keeps both forms: the bytes as they came over the wire, and the decrypted frame
  // with its padding taken off.
  EXPECT_EQ(lines[2].bytes(), frame);
  EXPECT_EQ(lines[2].bytes("decrypted"), plainFrame(req));
  EXPECT_EQ(lines[2].number("procedure"), 1);
}

// Compares every byte sent until the engine closes, so a fault that changes more than it should
// also fails. Each case starts its own engine, and the expected reply is therefore always handle 1
// before the fault is applied.
TEST_F(SqlEngineTest, ScriptedReplyFaults) {
  const Bytes good = {0, 0, 0, 18, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1};
  Bytes goodFrame;
  put32(goodFrame, kMagic);
  put32(goodFrame, 34);
  put32(goodFrame, 0);
  put32(goodFrame, 18);
  goodFrame.insert(goodFrame.end(), good.begin(), good.end());
  // Copies the good frame and overwrites bytes at an offset: 0 is the magic, 16 the message length
  // and 26 the return code, at offset 10 of the message. A return code of -7 is FF F9.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = goodFrame;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // The reply with one zero byte more. Both sizes grow with it, 35 for the frame and 19 for the
  // message, so the frame agrees with itself and only the layout is too long.
  Bytes extra;
  put32(extra, kMagic);
  put32(extra, 35);
  put32(extra, 0);
  put32(extra, 19);
  extra.insert(extra.end(), {0, 0, 0, 19, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0});
  // fault, then everything the client gets until the engine closes (it
  // closes after every fault of this table)
  struct Case {
    const char* fault;
    Bytes wire;
  } cases[] = {
      {R"("rc": -7, "close": "after")", with(26, {0xFF, 0xF9})},
      {R"("delay": 50, "cut": 34)", goodFrame},
      {R"("cut": 9)", Bytes(goodFrame.begin(), goodFrame.begin() + 9)},
      {R"("extra": true, "cut": 35)", extra},
      {R"("magic": 1, "cut": 34)", with(0, {0, 0, 0, 1})},
      {R"("length": 0, "cut": 34)", with(16, {0, 0, 0, 0})},
      {R"("length": 15, "cut": 34)", with(16, {0, 0, 0, 15})},
      {R"("length": 2147483648, "cut": 34)", with(16, {0x80, 0, 0, 0})},
      {R"("close": "before")", {}},
      {R"("close": "during")", Bytes(goodFrame.begin(), goodFrame.begin() + 17)},
      {R"("drop": true)", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    SqlEngine* e = start(std::string(R"({"procedures": {"AllocStmt": {)") + k.fault + "}}}");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_TRUE(c.plainSession());
    ASSERT_TRUE(c.send(plainFrame(request(1, 1, {0, 0, 0, 7}))));
    EXPECT_EQ(c.rest(), k.wire);
  }
}

// Faults in the magic or length leave the sealed body as it was: after each one the same 40 bytes
// still decrypt to a correct reply. The cut of 48 is the 8-byte outer header plus those 40.
TEST_F(SqlEngineTest, EncryptedReplyFaultsChangeTheOuterHeaderOnly) {
  const Bytes table = handshakeTable();
  Bytes hsKey;
  for (int j = 0; j < 16; ++j) hsKey.push_back(table[55 - j]);
  // fault, the 8-byte header the client then gets
  struct Case {
    const char* fault;
    Bytes head;
  } cases[] = {
      {R"("cut": 48)", {'Q', 'X', 'E', 'C', 0, 0, 0, 40}},
      {R"("magic": 666000666, "cut": 48)", {0x27, 0xB2, 0x5D, 0x1A, 0, 0, 0, 40}},
      {R"("length": 0, "cut": 48)", {'Q', 'X', 'E', 'C', 0, 0, 0, 0}},
      {R"("length": 15, "cut": 48)", {'Q', 'X', 'E', 'C', 0, 0, 0, 15}},
      {R"("length": 2147483648, "cut": 48)", {'Q', 'X', 'E', 'C', 0x80, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    SqlEngine* e = start(R"({"mode": "ALWAYS", "level": 1, "handshake_table": ")" + qxtest::hex(table.data(), 56) +
                         R"(", "procedures": {"1": {)" + k.fault + "}}}");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_EQ(c.hello().size(), 255u);
    const Bytes a = c.handshake(2, 2);  // IF NEEDED against ALWAYS at level 1: a 5-byte key
    ASSERT_EQ(a.size(), 44u);
    // The level is the engine's 1, although the client asked for 2. In the earlier test the
    // client's 3 held against the engine's 2; in both cases the side at ALWAYS sets it.
    EXPECT_EQ(le32(&a[24]), 1u);
    Bytes key = decipher(hsKey, &a[36], 8);
    // Five key bytes leave three bytes of padding in the single block, each of value 3.
    EXPECT_EQ(Bytes(key.begin() + 5, key.end()), Bytes(3, 3));
    key.resize(5);
    const Bytes body = seal(key, plainFrame(request(1, 1, {0, 0, 0, 9})));
    Bytes frame = {'Q', 'X', 'E', 'C'};
    put32(frame, static_cast<uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_TRUE(c.send(frame));
    const Bytes got = c.rest();
    ASSERT_EQ(got.size(), 48u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), k.head);
    // Decrypts a fixed 40 bytes because the length in the outer header may be the scripted wrong
    // one.
    const Bytes plain = decipher(key, &got[8], 40);
    EXPECT_EQ(be32(&plain[16]), 18u);
    // The handle is at 30: 16 bytes of frame header and 14 of message header come first.
    EXPECT_EQ(be32(&plain[30]), 1u);
  }
}

// The first case shows that four wrong bytes are enough for a verdict, without a full header. The
// other two have a valid magic but declare a message shorter than its own header or of 2^31 bytes.
TEST_F(SqlEngineTest, GarbageFromTheClientIsRecordedAndEndsTheConnection) {
  struct Case {
    Bytes wire;
    const char* why;
  } cases[] = {
      {{1, 2, 3, 4}, "magic"},
      {{0x27, 0xB2, 0x5D, 0x1A, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 3}, "length 3"},
      {{0x27, 0xB2, 0x5D, 0x1A, 0, 0, 0, 16, 0, 0, 0, 0, 0x80, 0, 0, 0}, "length 2147483648"},
  };
  SqlEngine* e = start(R"({"encryption": false})");
  ASSERT_TRUE(e);
  size_t lines = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_TRUE(c.plainSession(false));
    ASSERT_TRUE(c.send(k.wire));
    EXPECT_TRUE(c.rest().empty());
    // One engine serves all cases, so its records add up: each connection leaves a hello and a bad
    // line, and the newest bad line is at index lines - 1.
    lines += 2;
    ASSERT_TRUE(e->waitReceived(lines));
    const auto r = e->received();
    EXPECT_EQ(r[lines - 1].kind(), "bad");
    EXPECT_EQ(r[lines - 1].field("why"), k.why);
  }
}

TEST_F(SqlEngineTest, HelloTextAsItStands) {
  // The offer from byte 0 is no offer: the engine expects no handshake.
  SqlEngine* e = start(R"({"hello_text": " Wire Encryption version 1", "hello_offset": 0})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  const Bytes h = c.hello();
  ASSERT_EQ(h.size(), 255u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 26), " Wire Encryption version 1");
  // Goes straight from the hello to a plain frame; the normal 18-byte reply shows that no token
  // was awaited.
  EXPECT_EQ(c.call(request(1, 1, {0, 0, 0, 1})).size(), 18u);
}

// The same connection stays open throughout, so its third call shows that a replaced script also
// takes effect for clients already connected.
TEST_F(SqlEngineTest, TimesLimitsAFaultAndTheControlSocketReplacesTheScript) {
  SqlEngine* e = start(R"({"encryption": false, "procedures": {"1": {"rc": -3, "times": 1}}})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession(false));
  // The return code is at offset 10 of the message, where -3 reads as 0xFFFD; the second call gets
  // 0 because the fault was good for one use.
  EXPECT_EQ(be16(&c.call(request(1, 1, {0, 0, 0, 1}))[10]), 0xFFFD);
  EXPECT_EQ(be16(&c.call(request(1, 2, {0, 0, 0, 1}))[10]), 0);
  ASSERT_TRUE(e->setScript(R"js({"encryption": false, "procedures": {"AllocStmt": {"rc": 1}}, "sql": ["CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (42)"]})js"));
  EXPECT_EQ(be16(&c.call(request(1, 3, {0, 0, 0, 1}))[10]), 1);
  const std::string dump = e->control(R"({"op": "dump"})");
  // The dump arrives as JSON text, so the quotes around the table name are preceded by
  // backslashes.
  EXPECT_NE(dump.find("INSERT INTO \\\"t\\\" VALUES(42)"), std::string::npos) << dump;
  // An unknown mode and an unknown procedure name are both rejected through the control socket.
  EXPECT_FALSE(e->setScript(R"({"mode": "SOMETIMES"})"));
  EXPECT_FALSE(e->setScript(R"({"procedures": {"NoSuchProcedure": {}}})"));
}

TEST_F(SqlEngineTest, DiesAsScripted) {
  for (const char* how : {"exit", "kill"}) {
    SCOPED_TRACE(how);
    SqlEngine* e = start(std::string(R"({"procedures": {"1": {"cut": 20, "die": ")") + how + "\"}}}");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_TRUE(c.plainSession());
    ASSERT_TRUE(c.send(plainFrame(request(1, 1, {0, 0, 0, 7}))));
    // The 20 bytes are the frame header and the first four of the message, so the engine is seen
    // to die in the middle of a reply.
    EXPECT_EQ(c.rest().size(), 20u);
    ASSERT_TRUE(e->waitEnded());
    const int status = e->waitStatus();
    if (std::string(how) == "exit") {
      // The scripted exit ends with status 3, which tells it apart from an ordinary end with 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
  }
}

TEST_F(SqlEngineTest, HelloNeverSentOrRefusedHandshake) {
  {
    SqlEngine* e = start(R"({"hello": {"send": false}})");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_TRUE(c.send(clientHello()));
    // The engine has read the client's hello once this returns, so the silence that follows is not
    // just the engine being slow to start.
    ASSERT_TRUE(e->waitReceived(1));
    EXPECT_TRUE(c.read(1, 300).empty());  // whatever the wait, no hello
    EXPECT_EQ(e->received()[0].kind(), "hello");
  }
  {
    // Both sides are at modes that would agree; the refusal comes from the script alone and again
    // has no key part.
    SqlEngine* e = start(R"({"handshake": {"refuse": 5000}})");
    ASSERT_TRUE(e);
    Client c;
    ASSERT_TRUE(c.connectTo(e->port4()));
    ASSERT_EQ(c.hello().size(), 255u);
    const Bytes a = c.handshake(2, 2);
    ASSERT_EQ(a.size(), 28u);
    EXPECT_EQ(a[2] | a[3] << 8, 5000);
  }
}

// Follows one request across a lost connection. The first AllocStmt is executed but its reply is
// withheld, a second connection takes up the session by its number and collects that reply, and
// the records at the end show a single execution. Handle numbers give a second proof, since every
// execution hands out the next one.
TEST_F(SqlEngineTest, DroppedConnectionResumesAndTheRequestRunsOnce) {
  SqlEngine* e = start(R"({"encryption": false, "session": {"keepalive": 3000, "window": 20000, "nudge": true},
                           "procedures": {"AllocStmt": {"drop": true, "times": 1}}})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession(false));
  // Kind 0 opens the session; the number in item 3 of the reply is what a later connection must
  // present.
  const Bytes open = c.call(reconnect(0, 0, {{1, 13}, {2, -1}}));
  ASSERT_GE(open.size(), 18u);
  auto items = replyItems(open);
  EXPECT_EQ(items[2], -1);  // granted
  EXPECT_EQ(items[6], 3000);
  EXPECT_EQ(items[7], 20000);
  EXPECT_EQ(items[13], -1);
  const uint32_t sid = static_cast<uint32_t>(items[3]);

  ASSERT_TRUE(c.send(plainFrame(request(1, 1, {0, 0, 0, 7}))));
  EXPECT_TRUE(c.rest().empty());  // dropped without a reply

  Client again;
  ASSERT_TRUE(again.connectTo(e->port6(), true));
  ASSERT_TRUE(again.plainSession(false));
  // waiting for 1, last received 0: the engine has 1 and not answered it
  const Bytes resumed = again.call(reconnect(2, 1, {{4, 0}, {5, 1}, {3, sid}, {11, 2000}}));
  items = replyItems(resumed);
  // Item 9 carries the error code of a refused resume, so its absence means success.
  EXPECT_EQ(items.count(9), 0u);
  EXPECT_EQ(items[3], sid);
  EXPECT_EQ(items[4], 1);
  EXPECT_EQ(items[5], 0);
  // A reply is pending here and the answer is 1000; when nothing is pending, the next test gets
  // 2000 back.
  EXPECT_EQ(items[11], 1000);
  const Bytes want = {0, 0, 0, 18, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1};
  EXPECT_EQ(again.reply(), want);  // the pending reply follows

  // A resend of the same request is answered again, not run again.
  EXPECT_EQ(again.call(request(1, 1, {0, 0, 0, 7})), want);
  // The next one runs.
  EXPECT_EQ(again.call(request(1, 2, {0, 0, 0, 7})).back(), 2);

  // A keep-alive has no answer; an unknown session is refused.
  ASSERT_TRUE(again.send(plainFrame(reconnect(4, 2, {}))));
  Client third;
  ASSERT_TRUE(third.connectTo(e->port4()));
  ASSERT_TRUE(third.plainSession(false));
  // Differs from the successful resume only in the session number, and is answered with error 1.
  items = replyItems(third.call(reconnect(2, 1, {{4, 0}, {5, 1}, {3, sid + 100}, {11, 2000}})));
  EXPECT_EQ(items[9], 1);

  ASSERT_TRUE(e->setScript(R"({"encryption": false, "resume": {"error": 5}})"));
  // The session number is valid this time, so the 5 comes from the new script. The third
  // connection is still usable after its first refusal.
  items = replyItems(third.call(reconnect(2, 1, {{4, 0}, {5, 1}, {3, sid}, {11, 2000}})));
  EXPECT_EQ(items[9], 5);

  // The keep-alive has no answer to wait for, and its connection is
  // served apart from the third's: wait for its line.
  int ran = 0, resent = 0, keepAlive = 0;
  const auto count = [&] {
    // The waiting helper may call this repeatedly, and each call goes through all records again,
    // so the counts must restart from zero.
    ran = resent = keepAlive = 0;
    for (const auto& line : e->received()) {
      if (line.kind() != "frame") continue;
      if (line.number("procedure") == 1 && line.number("sequence") == 1)
        line.field("resent") == "true" ? ++resent : ++ran;
      if (line.number("procedure") == 68 && line.number("reconnect_kind") == 4) ++keepAlive;
    }
    return keepAlive >= 1;
  };
  EXPECT_TRUE(qxtest::waitUntil(count, 10000));
  // Sequence 1 of procedure 1 was received twice: one record is the execution and the other is
  // marked as resent.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(resent, 1);
  EXPECT_EQ(keepAlive, 1);
}

// The counterpart of the previous test: the engine drops the connection without taking the
// request, so the resumed session reports 0 received and the client has to send it again.
TEST_F(SqlEngineTest, DropBeforeReadingLeavesTheRequestUnreceived) {
  SqlEngine* e = start(R"({"encryption": false, "procedures": {"1": {"drop": "before", "times": 1}}})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession(false));
  const uint32_t sid = static_cast<uint32_t>(replyItems(c.call(reconnect(0, 0, {{1, 13}, {2, -1}})))[3]);
  ASSERT_TRUE(c.send(plainFrame(request(1, 1, {0, 0, 0, 7}))));
  EXPECT_TRUE(c.rest().empty());
  Client again;
  ASSERT_TRUE(again.connectTo(e->port4()));
  ASSERT_TRUE(again.plainSession(false));
  auto items = replyItems(again.call(reconnect(2, 1, {{4, 0}, {5, 1}, {3, sid}, {11, 2000}})));
  EXPECT_EQ(items[4], 0);
  EXPECT_EQ(items[5], 0);
  EXPECT_EQ(items[11], 2000);  // nothing pending: the client sends again
  // Handle 1 shows that the first attempt ran nothing.
  EXPECT_EQ(again.call(request(1, 1, {0, 0, 0, 7})).back(), 1);
  const auto lines = e->received();
  int unexecuted = 0;
  // The comparison adds 1 for each record marked as not executed, which must be just the dropped
  // request.
  for (const auto& line : lines) unexecuted += line.field("executed") == "false";
  EXPECT_EQ(unexecuted, 1);
}

// The reply is held back for 60 s while the wait lasts 10 s at most, so the third record can only
// appear if the engine goes on reading during the delay. The records are hello, request and
// keep-alive, hence index 2.
TEST_F(SqlEngineTest, KeepAliveDuringADelayIsRecordedAtOnce) {
  SqlEngine* e = start(R"({"encryption": false, "procedures": {"1": {"delay": 60000}}})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession(false));
  ASSERT_TRUE(c.send(plainFrame(request(1, 1, {0, 0, 0, 7}))));
  ASSERT_TRUE(c.send(plainFrame(reconnect(4, 1, {}))));
  ASSERT_TRUE(e->waitReceived(3, 10000));  // long before the reply
  EXPECT_EQ(e->received()[2].number("reconnect_kind"), 4);
}

TEST_F(SqlEngineTest, BadCommandLineAndScriptAreRefused) {
  // Covers an address other than loopback, a script that is not JSON, a key table of 2 bytes in
  // place of 56, and a table file that does not exist.
  for (const auto& [script, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"--address", "0.0.0.0"}},
           {"{not json", {}},
           {R"({"handshake_table": "0011"})", {}},
           {"", {"--table", "/nonexistent/lnawire.def"}},
       }) {
    SqlEngineConfig c;
    c.script = script;
    c.extraArgs = extra;
    std::string error;
    EXPECT_FALSE(SqlEngine::start(c, m_dir, &error));
    // The program's name in the text shows that the error is the engine's own message passed on by
    // start.
    EXPECT_NE(error.find("sqlengine"), std::string::npos) << error;
  }
}

TEST_F(SqlEngineTest, EndsWhenTheProcessItWatchesIsGone) {
  const pid_t gone = fork();
  // The child leaves by _exit so that it runs none of the test program's exit handlers and flushes
  // no output it inherited.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Collecting the child matters: until then it remains as a zombie whose pid still exists, and
  // the engine could take it for alive.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  SqlEngine* e = start("", {"--parent", std::to_string(gone)});  // the last --parent counts
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->waitEnded(10000));
}

}  // namespace

// A request that does not follow its procedure's layout, short or long by
// a byte, is answered -20 and recorded with the reason; procedure 12 then
// gives the engine's record of it.
TEST_F(SqlEngineTest, RequestsOffTheirLayoutAreRefused) {
  SqlEngine* e = start(R"({"encryption": false})");
  ASSERT_TRUE(e);
  Client c;
  ASSERT_TRUE(c.connectTo(e->port4()));
  ASSERT_TRUE(c.plainSession(false));
  // The return code -20 reads as 0xFFEC. Five bytes hold the u32 and only half of the u16 after
  // it.
  EXPECT_EQ(be16(&c.call(request(18, 1, {0, 0, 0, 5, 0}))[10]), 0xFFEC);        // u16 option cut
  EXPECT_EQ(be16(&c.call(request(46, 2, {0, 0, 0, 5, 0, 1, 9}))[10]), 0xFFEC);  // a byte past the end
  EXPECT_EQ(be16(&c.call(request(46, 3, {0, 0, 0, 5, 0, 1}))[10]), 0);
  const Bytes diag = c.call(request(12, 4, {0, 0, 0, 0, 0, 0, 0, 0}));
  // Two records (count 2 after the array), each with state 08S01.
  EXPECT_EQ(be16(&diag[diag.size() - 2]), 2);
  EXPECT_NE(std::string(diag.begin(), diag.end()).find("08S01"), std::string::npos);
  // One hello and four requests; refused requests are recorded as frames too.
  ASSERT_TRUE(e->waitReceived(5));
  std::vector<std::string> why, decoded;
  // Both fields are taken from the same record, so an index means the same request in each list: 0
  // and 1 are the refused ones, 2 and 3 the good ones.
  for (const auto& l : e->received())
    if (l.kind() == "frame") why.push_back(l.field("decode_error")), decoded.push_back(l.field("decoded"));
  ASSERT_EQ(why.size(), 4u);
  EXPECT_NE(why[0].find("ends early"), std::string::npos) << why[0];
  EXPECT_EQ(why[1], "1 bytes after the last value");
  EXPECT_EQ(decoded[2], "[5 1]");
  EXPECT_EQ(decoded[3], "[0 0]");
}
