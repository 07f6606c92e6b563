// Contexts through the manager plug-in's C table: the mode matrix, the
// handshake checked by an independent implementation, the contexts' other
// answers and hostile handshake messages.
#include <gtest/gtest.h>

#include <qxcore/qxregistry.h>

#include <qlcrypto/qxcsp.h>

#include <cstdio>
#include <random>
#include <string>

#include "mgr_fixture.h"
#include "python_ref.h"
#include "qxtest_text.h"

namespace {

// Runs pairs of contexts through the handshake in memory and checks return codes, statuses and the
// exact bytes of each message. The client's first ConnectContext writes a hello, the server's
// AcceptContext answers it, and the client's second ConnectContext takes the answer and writes
// nothing. 5006 is the status while a handshake is open, 0 once it is established, and other codes
// end it. Messages are built by hand or changed on the way to reach the refusals, and a Python
// script repeats the cryptography on its own.
constexpr uint32_t kNever = QXC_MODE_NEVER;
constexpr uint32_t kAlways = QXC_MODE_ALWAYS;
constexpr uint32_t kIfNeeded = QXC_MODE_IF_NEEDED;

// Builds the hello expected from a client: a 16-bit record count of 1, a 16-bit status of 0, then
// a record whose length 24 includes its own length and type words. Mode and level follow as
// little-endian 32-bit words at offsets 20 and 24, which brings the message to 28 bytes.
std::vector<uint8_t> clientHello(uint32_t mode, uint32_t level) {
  std::vector<uint8_t> m = {1, 0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t v : {mode, level})
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return m;
}

// An empty field would vanish from the space-separated line given to the script, so it is written
// as "-"; unhex turns that back into no bytes.
std::string hex(const std::vector<uint8_t>& bytes) {
  const std::string s = qxtest::hex(bytes);
  return s.empty() ? "-" : s;
}

std::vector<uint8_t> unhex(const std::string& s) {
  if (s == "-") return {};
  const std::string bytes = qxtest::unhex(s);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// One side of a handshake: its configured mode, through the level override
// for ALWAYS.
struct Side {
  uint32_t mode;
  int32_t levelOverride;  // non-zero for ALWAYS
};

// One pairing and what it must lead to. For a refusal the client's result equals the server's,
// because the code travels in the reply's header.
struct MatrixRow {
  Side client;
  Side server;
  uint32_t serverResult;  // of AcceptContext, and the server's status after
  // 28 without a key; with one, 36 plus the encrypted key, where 36 is the 28 and the key record's
  // 8-byte header.
  uint32_t replySize;
  uint32_t replyMode;     // for an acceptance
  uint32_t replyLevel;
  uint32_t clientResult;  // of the second ConnectContext, and its status after
};

class ContextHandshakeTest : public ManagerTableTest {};

TEST_F(ContextHandshakeTest, ModeMatrix) {
  // Settings level 3 for contexts that take the settings; ALWAYS clients
  // ask for level 1, ALWAYS servers hold level 2.
  const Side never{kNever, 0}, ifNeeded{kIfNeeded, 0}, alwaysClient{kAlways, 1}, alwaysServer{kAlways, 2};
  const MatrixRow rows[] = {
      {never, never, 0, 28, 0, 3, 0},
      {never, alwaysServer, 5001, 28, 0, 0, 5001},
      {never, ifNeeded, 0, 28, 0, 3, 0},
      {alwaysClient, never, 5000, 28, 0, 0, 5000},
      {alwaysClient, alwaysServer, 0, 36 + 8, 1, 2, 0},  // the server's higher level: 7-byte key
      {alwaysClient, ifNeeded, 0, 36 + 24, 1, 3, 0},     // level 3: 16-byte key
      {ifNeeded, never, 0, 28, 0, 3, 0},
      {ifNeeded, alwaysServer, 0, 36 + 8, 1, 2, 0},      // the server's level
      {ifNeeded, ifNeeded, 0, 28, 0, 3, 0},
  };
  init();
  setSystem(QXC_ATTR_LEVEL, 3);
  for (const MatrixRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "client mode " << row.client.mode << ", server mode " << row.server.mode);
    auto make = [&](const Side& side) {
      // The settings' mode belongs to the whole manager, so it has to be set right before the
      // context that should take it is created.
      if (side.levelOverride == 0) setSystem(QXC_ATTR_MODE, side.mode);
      return context(side.levelOverride);
    };
    IQXCContext* client = make(row.client);
    IQXCContext* server = make(row.server);
    // Changing the settings after both contexts exist shows that each keeps the mode it was
    // created with: the hello below must still carry the row's mode.
    setSystem(QXC_ATTR_MODE, kIfNeeded);
    EXPECT_EQ(status(client), 5006u);
    EXPECT_EQ(status(server), 5006u);

    uint32_t r = 0;
    const std::vector<uint8_t> hello = step(t->ConnectContext, client, nullptr, &r);
    EXPECT_EQ(r, 5006u);
    // The level in the hello is the override if there is one, otherwise the settings' level 3.
    EXPECT_EQ(hello, clientHello(row.client.mode, row.client.levelOverride ? row.client.levelOverride : 3));
    EXPECT_EQ(status(client), 5006u);

    const std::vector<uint8_t> reply = step(t->AcceptContext, server, &hello, &r);
    EXPECT_EQ(r, row.serverResult);
    EXPECT_EQ(status(server), row.serverResult);
    ASSERT_EQ(reply.size(), row.replySize);
    EXPECT_EQ(le16(reply, 2), row.serverResult);
    // A refusal keeps the size of 28 bytes but announces no records: its count is 0 and the reason
    // stands in the status half of the header.
    if (row.serverResult != 0) {
      EXPECT_EQ(le16(reply, 0), 0u);
    } else {
      // An encrypted connection has two records, hello and key; one without encryption has the
      // hello alone.
      EXPECT_EQ(le16(reply, 0), row.replyMode == 1 ? 2u : 1u);
      EXPECT_EQ(le32(reply, 4), 24u);
      EXPECT_EQ(le32(reply, 8), 2u);
      EXPECT_EQ(le16(reply, 12), 1u);
      EXPECT_EQ(le16(reply, 14), 0u);
      EXPECT_EQ(le32(reply, 16), 0u);
      EXPECT_EQ(le32(reply, 20), row.replyMode);
      EXPECT_EQ(le32(reply, 24), row.replyLevel);
      if (row.replyMode == 1) {
        // The key record's length covers its own 8-byte header, so a 60-byte reply gives 32 and a
        // 44-byte one gives 16.
        EXPECT_EQ(le32(reply, 28), row.replySize - 28);
        EXPECT_EQ(le32(reply, 32), 12u);
      }
    }

    const std::vector<uint8_t> none = step(t->ConnectContext, client, &reply, &r);
    EXPECT_EQ(r, row.clientResult);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(status(client), row.clientResult);
    if (row.clientResult == 0) {
      // Both sides report the agreed mode, which may differ from the one they were created with,
      // as for an IF NEEDED server facing an ALWAYS client.
      EXPECT_EQ(attribute(client, QXC_ATTR_MODE), row.replyMode);
      EXPECT_EQ(attribute(server, QXC_ATTR_MODE), row.replyMode);
    }
    if (row.clientResult == 0 && row.replyMode == 1) {
      EXPECT_EQ(attribute(client, QXC_ATTR_LEVEL), row.replyLevel);
      // 13 bytes leave a partly filled block and grow to 16, while 16 bytes fill their blocks and
      // grow to 24, so both cases of the padding are covered.
      roundTrip(client, server, std::vector<uint8_t>(13, 0x42));
      roundTrip(server, client, std::vector<uint8_t>(16, 0x17));
    }
  }
}

// The session key as an outside Blowfish implementation reads it, under the
// handshake table written to the store.
TEST_F(ContextHandshakeTest, AnIndependentImplementationReadsTheKeyAndTheBodies) {
  std::vector<uint8_t> table(kQXCSPKeyTableSize);
  // The fixed seed gives the same table on every run, so a failure can be repeated.
  std::mt19937 random(20260529);
  for (auto& b : table) b = static_cast<uint8_t>(random());
  // The table goes into the store before the manager starts and before a context exists, so that
  // both sides work under it; the script is handed the same bytes.
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSPSettingsKey, kQXCSPHandshakeTableValue, QX_REG_TYPE_BINARY,
                               table.data(), static_cast<QXDWORD>(table.size())),
            S_OK);
  init();
  setSystem(QXC_ATTR_LEVEL, 2);
  IQXCContext* client = context(3);  // ALWAYS, level 3
  IQXCContext* server = context();   // IF NEEDED, level 2
  uint32_t r = 0;
  const std::vector<uint8_t> hello = step(t->ConnectContext, client, nullptr, &r);
  const std::vector<uint8_t> reply = step(t->AcceptContext, server, &hello, &r);
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(reply.size(), 60u);
  EXPECT_EQ(le32(reply, 20), 1u);
  EXPECT_EQ(le32(reply, 24), 3u);
  EXPECT_EQ(le32(reply, 28), 8u + 24u);
  step(t->ConnectContext, client, &reply, &r);
  ASSERT_EQ(r, 0u);

  const std::vector<uint8_t> body = {'s', 'e', 'l', 'e', 'c', 't', ' ', '*', ' ', 'f', 'r', 'o', 'm', ' ', 't'};
  // The script gets only the table, the server's reply and the body. It has to recover the session
  // key from the reply and returns that key and the body sealed with it.
  auto lines = pythonReference("../../crypto/tests/manager/handshake_ref.py",
                               "seal " + hex(table) + " " + hex(reply) + " " + hex(body));
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(unhex(lines[0][0]).size(), 16u);  // the session key
  std::vector<uint8_t> sealed = unhex(lines[0][1]);
  // The 15-byte body takes one byte of padding: (15 + 8) / 8 * 8 = 16.
  ASSERT_EQ(sealed.size(), 16u);
  // Both contexts must open the same sealed bytes, which proves that client and server hold the
  // key the script found.
  for (IQXCContext* side : {server, client}) {
    std::vector<uint8_t> opened(32);
    QxcBufferDesc e = desc(sealed.data(), static_cast<uint32_t>(sealed.size()), QXC_BUFFER_ENCRYPTED);
    QxcBufferDesc o = desc(opened.data(), static_cast<uint32_t>(opened.size()), QXC_BUFFER_EMPTY);
    ASSERT_EQ(t->DecryptMessage(side, &e, &o), 0u);
    opened.resize(o.buffer.length);
    EXPECT_EQ(opened, body);
  }

  // The other direction: what our contexts seal, the script opens.
  for (IQXCContext* side : {client, server}) {
    // Descriptors take a pointer to writable bytes, so a copy goes in and body stays fit for the
    // comparison.
    std::vector<uint8_t> plain(body);
    std::vector<uint8_t> out(64);
    QxcBufferDesc p = desc(plain.data(), static_cast<uint32_t>(plain.size()), QXC_BUFFER_DATA);
    QxcBufferDesc s = desc(out.data(), static_cast<uint32_t>(out.size()), QXC_BUFFER_EMPTY);
    ASSERT_EQ(t->EncryptMessage(side, &p, &s), 0u);
    out.resize(s.buffer.length);
    auto opened = pythonReference("../../crypto/tests/manager/handshake_ref.py",
                                  "open " + hex(table) + " " + hex(reply) + " " + hex(out));
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].size(), 1u);
    EXPECT_EQ(unhex(opened[0][0]), body);
  }
}

TEST_F(ContextHandshakeTest, TheContextsOtherAnswers) {
  init();
  IQXCContext* client = context();
  IQXCContext* server = context();
  uint8_t bytes[32];
  std::memset(bytes, 0xAA, sizeof bytes);
  QxcBufferDesc in = desc(bytes, 8, QXC_BUFFER_DATA);
  uint8_t outBytes[32];
  std::memset(outBytes, 0x55, sizeof outBytes);
  QxcBufferDesc out = desc(outBytes, sizeof outBytes, QXC_BUFFER_EMPTY);
  // Before the handshake is established both calls answer 5004, and the hello alone does not
  // change that.
  EXPECT_EQ(t->EncryptMessage(client, &in, &out), 5004u);
  EXPECT_EQ(t->DecryptMessage(client, &in, &out), 5004u);

  // IF NEEDED against IF NEEDED: established without encryption.
  uint32_t r = 0;
  const std::vector<uint8_t> hello = step(t->ConnectContext, client, nullptr, &r);
  EXPECT_EQ(t->EncryptMessage(client, &in, &out), 5004u);  // not yet established
  const uint32_t three = 3;
  // Once the hello is out the level is fixed: the call still returns 0, but the context stays at
  // 2, the default in a fresh store.
  EXPECT_EQ(t->SetContextAttribute(client, QXC_ATTR_LEVEL, &three), 0u);  // too late: still 0
  EXPECT_EQ(attribute(client, QXC_ATTR_LEVEL), 2u);
  const std::vector<uint8_t> reply = step(t->AcceptContext, server, &hello, &r);
  ASSERT_EQ(reply.size(), 28u);
  step(t->ConnectContext, client, &reply, &r);
  ASSERT_EQ(r, 0u);
  for (IQXCContext* side : {client, server}) {
    const QxcBufferDesc before = out;
    // Without encryption both calls succeed and touch neither the descriptor nor the bytes behind
    // it. A caller that reads the output after a 0 finds its own old contents, not a copy of the
    // input.
    EXPECT_EQ(t->EncryptMessage(side, &in, &out), 0u);
    EXPECT_EQ(t->DecryptMessage(side, &in, &out), 0u);
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    for (uint8_t b : outBytes) ASSERT_EQ(b, 0x55);
  }

  // Attribute 2 answers 0 and writes nothing; 7 is unknown to the context,
  // which slot 9 does not pass on.
  uint32_t value = 0xFEED;
  // Called on the context itself rather than through the table, since the table's slots turn
  // QXC_S_BAD_ATTRIBUTE into 0.
  EXPECT_EQ(client->GetAttribute(2, &value), S_OK);
  EXPECT_EQ(value, 0xFEEDu);
  EXPECT_EQ(client->GetAttribute(7, &value), QXC_S_BAD_ATTRIBUTE);
  EXPECT_EQ(t->GetContextAttribute(client, 7, &value), 0u);
  EXPECT_EQ(value, 0xFEEDu);
  EXPECT_EQ(client->SetAttribute(7, &value), QXC_S_BAD_ATTRIBUTE);
  EXPECT_EQ(t->SetContextAttribute(client, 7, &value), 0u);
  EXPECT_EQ(t->GetSystemAttribute(2, &value), 0u);
  EXPECT_EQ(value, 0xFEEDu);

  // A third ConnectContext, and a second AcceptContext, do nothing.
  std::vector<uint8_t> again(reply);
  QxcBufferDesc i = desc(again.data(), static_cast<uint32_t>(again.size()), QXC_BUFFER_TOKEN);
  const QxcBufferDesc before = out;
  EXPECT_EQ(t->ConnectContext(client, &i, &out), 0u);
  EXPECT_EQ(t->AcceptContext(server, &i, &out), 0u);
  // Comparing the descriptor as well as the bytes catches a call that would merely reset the
  // length or kind.
  EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
  for (uint8_t b : outBytes) ASSERT_EQ(b, 0x55);
  EXPECT_EQ(status(client), 0u);

  // Signatures are not implemented; without encryption there is no digest.
  EXPECT_EQ(client->MakeSignature(&in, &out), E_NOTIMPL);
}

TEST_F(ContextHandshakeTest, TooSmallAnOutputLeavesTheContextReadyForAnother) {
  init();
  IQXCContext* client = context(3);
  IQXCContext* server = context();
  uint32_t r = 0;
  // 27 is one byte short of the 28-byte hello. The failed call must not use up the first step, so
  // the next one still writes the hello.
  EXPECT_TRUE(step(t->ConnectContext, client, nullptr, &r, 27).empty());
  EXPECT_EQ(r, 5002u);
  const std::vector<uint8_t> hello = step(t->ConnectContext, client, nullptr, &r);
  ASSERT_EQ(r, 5006u);
  // Room for the hello record but not for the key.
  EXPECT_TRUE(step(t->AcceptContext, server, &hello, &r, 40).empty());
  EXPECT_EQ(r, 5002u);
  // The 5002 is the result of the call only. The status stays 5006, so the same hello can be given
  // again with more room, and the full 60 bytes come out.
  EXPECT_EQ(status(server), 5006u);
  const std::vector<uint8_t> reply = step(t->AcceptContext, server, &hello, &r);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(reply.size(), 60u);
}

// A client that requires encryption takes no answer without it.
TEST_F(ContextHandshakeTest, AnAlwaysClientRefusesAnAnswerWithoutEncryption) {
  init();
  IQXCContext* client = context(2);
  uint32_t r = 0;
  step(t->ConnectContext, client, nullptr, &r);
  // A well-formed acceptance with status 0, mode 0 and level 2. The client has to compare the mode
  // with its own requirement and ends with 5000, the same code a NEVER server sends it.
  std::vector<uint8_t> reply = {1, 0, 0, 0, 24, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  step(t->ConnectContext, client, &reply, &r);
  EXPECT_EQ(r, 5000u);
  EXPECT_EQ(status(client), 5000u);
}

namespace {

// Writes the words in little-endian order and adds pad zero bytes, which stand for key bytes or
// trailing filler. The first word comes from header(), with the count in the low half: header(3,
// 0) becomes 3, 0, 0, 0.
std::vector<uint8_t> bytes(std::initializer_list<uint32_t> words32, size_t pad = 0) {
  // Header words are 16-bit pairs given as one 32-bit word.
  std::vector<uint8_t> m;
  for (uint32_t w : words32)
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(w >> (8 * i)));
  m.resize(m.size() + pad, 0);
  return m;
}

// count and status as the 4-byte header
constexpr uint32_t header(uint32_t count, uint32_t status) { return count | (status << 16); }

}  // namespace

TEST_F(ContextHandshakeTest, HostileAnswersEndTheClientsHandshake) {
  // Each message breaks one rule while the rest stays plausible. The 1032-byte key is a multiple
  // of 8, so just the 1024-byte limit rules it out, and the 12-byte key is small enough but no
  // multiple of 8. The statuses 2 and 5006 must not be taken over as the client's own, or a peer
  // could put it into a state of its choosing.
  const struct {
    const char* what;
    std::vector<uint8_t> message;
  } cases[] = {
      {"empty", {}},
      {"shorter than its header", {1, 0, 0}},
      {"header alone, count 1", bytes({header(1, 0)})},
      {"hello cut short", bytes({header(1, 0), 24, 2, 1, 0}) },
      {"count past the end", bytes({header(3, 0), 24, 2, 1, 0, 1, 2})},
      {"no hello record", bytes({header(0, 0)})},
      {"encryption without a key", bytes({header(1, 0), 24, 2, 1, 0, 1, 2})},
      {"key record past the end", bytes({header(2, 0), 24, 2, 1, 0, 1, 2, 8 + 24, 12}, 8)},
      {"key record shorter than its header", bytes({header(2, 0), 24, 2, 1, 0, 1, 2, 4, 12}, 8)},
      {"key over 1024 bytes", bytes({header(2, 0), 24, 2, 1, 0, 1, 2, 8 + 1032, 12}, 1032)},
      {"key not in blocks", bytes({header(2, 0), 24, 2, 1, 0, 1, 2, 8 + 12, 12}, 12)},
      {"key record header cut", bytes({header(2, 0), 24, 2, 1, 0, 1, 2, 16})},
      {"mode that is neither", bytes({header(1, 0), 24, 2, 1, 0, 7, 2})},
      {"status that reads as a state", bytes({header(0, 2)}, 24)},
      {"status that reads as continue", bytes({header(0, 5006)}, 24)},
  };
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An IF NEEDED client accepts answers with or without encryption, so a refusal here comes from
    // the message's form and not from its mode.
    IQXCContext* client = context();
    uint32_t r = 0;
    step(t->ConnectContext, client, nullptr, &r);
    ASSERT_EQ(r, 5006u);
    // The empty case still passes a descriptor, of length 0; a null input is what the first step
    // uses.
    EXPECT_TRUE(step(t->ConnectContext, client, &c.message, &r).empty());
    EXPECT_EQ(r, 5008u);
    EXPECT_EQ(status(client), 5008u);
    // The handshake is over: nothing more happens.
    std::vector<uint8_t> good = bytes({header(1, 0), 24, 2, 1, 0, 0, 2});
    // Even a valid answer comes too late. The call returns 0 because it does nothing, so only the
    // status tells that the handshake failed.
    step(t->ConnectContext, client, &good, &r);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(status(client), 5008u);
  }
}

TEST_F(ContextHandshakeTest, HostileHellosAreRefusedWith5008) {
  // The second half of a message can be missing in several ways: in the third case one complete
  // record is there, but the count promises two.
  const struct {
    const char* what;
    std::vector<uint8_t> message;
  } cases[] = {
      {"empty", {}},
      {"shorter than its header", {1, 0}},
      {"count past the end", bytes({header(2, 0), 24, 7, 1, 0, 1, 2})},
      {"hello cut short", bytes({header(1, 0), 24, 1, 1, 0, 1})},
      {"no hello record", bytes({header(0, 0)}, 24)},
  };
  init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IQXCContext* server = context(2);
    uint32_t r = 0;
    // Unlike the client, which stays silent, the server answers a broken hello with a 28-byte
    // refusal that carries 5008, so that its peer learns the reason.
    const std::vector<uint8_t> refusal = step(t->AcceptContext, server, &c.message, &r);
    EXPECT_EQ(r, 5008u);
    EXPECT_EQ(status(server), 5008u);
    ASSERT_EQ(refusal.size(), 28u);
    EXPECT_EQ(le16(refusal, 0), 0u);
    EXPECT_EQ(le16(refusal, 2), 5008u);
    const std::vector<uint8_t> hello = clientHello(kAlways, 2);
    // A correct hello afterwards gets no reply and cannot revive the context, although the call
    // itself returns 0.
    EXPECT_TRUE(step(t->AcceptContext, server, &hello, &r).empty());
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(status(server), 5008u);
  }
}

// A context must not outlive its manager; one that does is refused.
TEST_F(ContextHandshakeTest, AContextWhoseManagerIsGoneAnswersUnexpected) {
  init();
  IQXCContext* client = context(2);
  // TearDown would release the credential and terminate the manager again, so the pointer and the
  // counter are reset along with the calls made here.
  t->ReleaseCredential(m_credential);
  m_credential = nullptr;
  ASSERT_EQ(t->TermManager(nullptr), 0u);
  m_inits = 0;
  uint32_t value = 0;
  // The table is called directly, since the fixture's status() expects 0 from the call.
  EXPECT_EQ(t->GetContextStatus(client, &value), static_cast<uint32_t>(E_UNEXPECTED));
  uint8_t out[64];
  QxcBufferDesc o = desc(out, sizeof out, QXC_BUFFER_EMPTY);
  EXPECT_EQ(t->ConnectContext(client, nullptr, &o), static_cast<uint32_t>(E_UNEXPECTED));
  EXPECT_EQ(t->EncryptMessage(client, &o, &o), static_cast<uint32_t>(E_UNEXPECTED));
  // Nor does a new manager adopt it.
  ASSERT_EQ(t->InitManager(), 0u);
  // The count leaves the matching TermManager to TearDown. init() is not used, as it would also
  // create a credential.
  m_inits = 1;
  EXPECT_EQ(t->ConnectContext(client, nullptr, &o), static_cast<uint32_t>(E_UNEXPECTED));
  // Releasing still works for a context without its manager. The list is then cleared so that
  // TearDown does not release it a second time.
  EXPECT_EQ(t->ReleaseContext(client), 0u);
  m_contexts.clear();
}
