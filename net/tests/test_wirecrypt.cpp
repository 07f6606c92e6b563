// Wire encryption of a connection: the crypto manager at start-up, the
// settings that reach it, the outcome rule, and the key negotiation
// against a scripted peer (the peer's acceptance comes from a server
// context of the same manager).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nettest.h"
#include "netlayer.h"
#include "veltwire.h"
#include "wirecrypt.h"

using namespace qln;
using namespace qlntest;

namespace {

using Bytes = std::vector<uint8_t>;

// The byte count leaves the terminator out, so "ALWAYS" is stored as 12 bytes. A failed ASSERT_EQ
// returns from this helper only; the calling test goes on.
void setCryptoSetting(const std::u16string& value, const std::string& text) {
  const std::u16string w = wide(text);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, value.c_str(), QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>(w.size() * 2)),
            S_OK);
}

// The size passed in is two bytes short of the zeroed buffer, so at least the last character stays
// zero and narrow() finds an end even if the stored text has no terminator. A failed read gives
// "<missing>", which matches no expected setting and so shows up in the caller's comparison.
std::string cryptoSetting(const std::u16string& value) {
  char16_t buffer[64] = {};
  QXDWORD size = sizeof buffer - 2;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, value.c_str(), &type, buffer, &size)))
    return "<missing>";
  return narrow(buffer);
}

// Little-endian: the bytes 0x88 0x13 give 0x1388, which is 5000.
uint16_t u16at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Checks the decision by itself, with no manager started and no peer. The rows pin down that
// status 5000 is forgiven when the attribute is 0 or 2 but kept when it is 1, and that 5001 is
// kept even with attribute 2.
TEST(NetWireCrypt, OutcomeRule) {
  struct Case {
    const char* what;
    NL_STATUS transfer;
    uint32_t handshake, attributeStatus, attribute, mode;
    NL_STATUS result;
    bool release;
  };
  const Case cases[] = {
      {"established, encrypted", 0, 0, 0, 1, 2, 0, false},
      {"established, mode 0 runs plain", 0, 0, 0, 0, 2, 0, true},
      {"declined, IF NEEDED runs plain", 5000, 5006, 0, 2, 2, 0, true},
      {"declined, ALWAYS fails", 5000, 5006, 0, 1, 1, 5000, false},
      {"declined, NEVER's attribute 0 runs plain", 5000, 5006, 0, 0, 0, 0, true},
      {"attribute read fails", 0, 0, 0x80004005u, 0, 2, 0x80004005u, false},
      {"refusal token", 0, 5001, 0, 0, 2, 5001, false},
      {"transfer failure", 3112, 5006, 0, 0, 2, 3112, false},
      {"other server status", 5001, 5006, 0, 2, 2, 5001, false},
  };
  for (const Case& c : cases) {
    NegotiationInput in;
    in.transfer = c.transfer;
    in.handshake = c.handshake;
    in.attributeStatus = c.attributeStatus;
    in.attribute = c.attribute;
    in.processMode = c.mode;
    // Set to false again for each row, so a true from the row before cannot leak into this one.
    bool release = false;
    EXPECT_EQ(NegotiationOutcome(in, &release), c.result) << c.what;
    EXPECT_EQ(release, c.release) << c.what;
  }
}

namespace {

// The peer of a negotiation: records what the client sends and answers
// by its script; its answer is read back in pieces.
struct Peer {
  enum Kind { HeaderStatus, Refusal, AcceptPlain, AcceptKey, Oversized, WrongClass };
  Kind kind = AcceptPlain;
  uint16_t status = 0;
  int32_t level = 2;
  // The most bytes one read hands out. Small values make the client put its block together from
  // many reads.
  uint32_t piece = 65535;
  std::vector<Bytes> sent;
  Bytes answer;
  size_t at = 0;
  IQXCContext* server = nullptr;

  // The answer is composed inside the send, so it is complete before the client's first read. The
  // reference to sent.back() stays valid because respond() adds nothing to sent.
  static NL_STATUS send(void* self, const uint8_t* bytes, uint32_t length) {
    auto* p = static_cast<Peer*>(self);
    p->sent.emplace_back(bytes, bytes + length);
    p->respond(p->sent.back());
    return 0;
  }
  // The length goes in as the room offered and comes out as the bytes delivered: the smallest of
  // that room, the piece and what is left. With a piece of 3, a 76-byte answer takes at least 26
  // reads. Once the answer is used up the read fails, so a client that asks for too much gets an
  // error instead of waiting.
  static NL_STATUS read(void* self, uint8_t* buffer, uint32_t* length) {
    auto* p = static_cast<Peer*>(self);
    if (p->at >= p->answer.size()) return NL_RECEIVE_FAILED;
    const uint32_t n = std::min<uint32_t>({*length, p->piece, static_cast<uint32_t>(p->answer.size() - p->at)});
    std::memcpy(buffer, p->answer.data() + p->at, n);
    p->at += n;
    *length = n;
    return 0;
  }

  // Builds a token for the scripted kind, then puts a 32-byte header in front. A status can travel
  // in two places, the header (HeaderStatus) or the token (Refusal), and the tests expect
  // different outcomes for the two.
  void respond(const Bytes& request) {
    Bytes token;
    uint16_t headerStatus = 0;
    switch (kind) {
      case HeaderStatus: headerStatus = status; break;
      case Refusal:
        token.assign(28, 0);
        token[2] = static_cast<uint8_t>(status);
        token[3] = static_cast<uint8_t>(status >> 8);
        break;
      // Both kinds send the same acceptance token; the class byte of the header is the one
      // difference. A different result for WrongClass therefore comes from the class check and not
      // from the token.
      case AcceptPlain:
      case WrongClass:
        token.assign(28, 0);
        token[0] = 1;
        token[4] = 24;
        token[8] = 2;
        token[12] = 1;
        token[24] = 2;  // level, mode 0 at 20
        break;
      // A real server context answers the hello, so the key in the token is one the client can
      // use. The context is kept in the peer because the round trips afterwards need its side of
      // the session. If one of the assertions fails, respond() returns before it builds the
      // answer, and the client's read then fails.
      case AcceptKey: {
        const QxcapiFunctionTable* t = CryptoTable();
        ASSERT_EQ(t->CreateContext(WireCredential(), &server, nullptr, level), 0u);
        // The manager is given the token alone, so the 32-byte block header is cut off first.
        Bytes hello(request.begin() + 32, request.end());
        token.assign(2048, 0);
        QxcBufferDesc in{static_cast<uint32_t>(hello.size()), 1,
                         QxcBuffer{static_cast<uint32_t>(hello.size()), QXC_BUFFER_TOKEN, hello.data()}};
        QxcBufferDesc out{2048, 1, QxcBuffer{2048, QXC_BUFFER_EMPTY, token.data()}};
        ASSERT_EQ(t->AcceptContext(server, &in, &out), 0u);
        // The token was sized for the largest answer allowed here; it is cut to the length
        // AcceptContext reported, since the block length is taken from it below.
        token.resize(out.buffer.length);
        break;
      }
      // The token alone fills kCryptoBufferSize, so with its header the block is 32 bytes longer
      // than the client's receive buffer.
      case Oversized: token.assign(kCryptoBufferSize, 0); break;
    }
    answer.assign(32, 0);
    answer[6] = 32;
    answer[15] = kind == WrongClass ? 0 : 14;
    answer[10] = static_cast<uint8_t>(headerStatus);
    answer[11] = static_cast<uint8_t>(headerStatus >> 8);
    answer.insert(answer.end(), token.begin(), token.end());
    // Has to follow the insert, because the length covers the header and the token.
    setBlockLength(answer.data(), static_cast<uint32_t>(answer.size()));
    at = 0;
  }
  // Goes through CryptoTable(), so a peer that accepted a key must be destroyed before the manager
  // is shut down.
  ~Peer() {
    if (server) CryptoTable()->ReleaseContext(server);
  }
};

// The client's side of one negotiation. It owns the context, with the same rule as Peer: it must
// go before the manager does.
struct Negotiation {
  NL_STATUS result = 0;
  bool plain = false;
  IQXCContext* context = nullptr;
  Bytes sendBuffer = Bytes(kCryptoBufferSize);
  Bytes receiveBuffer = Bytes(kCryptoBufferSize);
  ~Negotiation() {
    if (context) CryptoTable()->ReleaseContext(context);
  }
};

// The client context is created with level 0, yet expectHello finds the configured level in the
// hello. The caller must have started the manager, since CryptoTable() is used straight away.
void negotiate(Peer& peer, Negotiation& n) {
  ASSERT_EQ(CryptoTable()->CreateContext(WireCredential(), &n.context, nullptr, 0), 0u);
  KeyExchangeIo io;
  io.source = &peer;
  io.send = &Peer::send;
  io.read = &Peer::read;
  n.result = NegotiateKeyOver(n.context, n.sendBuffer.data(), n.receiveBuffer.data(), io, &n.plain);
}

// The client's first block: 60 bytes, kind 0, class 14, no identification,
// the 28-byte hello with the process's mode and level.
void expectHello(const Bytes& b, uint32_t mode, uint32_t level) {
  // Asserted, not just expected, because the checks below read at fixed offsets up to the last of
  // the 60 bytes.
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(u16at(b.data()), 60u);
  EXPECT_EQ(u16at(b.data() + 2), 0u);
  EXPECT_EQ(getU32(b.data() + 6), 32u);
  EXPECT_EQ(b[15], 14u);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 32), Bytes(16, 0));
  EXPECT_EQ(u16at(b.data() + 32), 1u);
  EXPECT_EQ(u16at(b.data() + 34), 0u);
  EXPECT_EQ(getU32(b.data() + 36), 24u);
  EXPECT_EQ(getU32(b.data() + 40), 1u);
  EXPECT_EQ(u16at(b.data() + 44), 1u);
  EXPECT_EQ(u16at(b.data() + 46), 0u);
  EXPECT_EQ(getU32(b.data() + 52), mode);
  EXPECT_EQ(getU32(b.data() + 56), level);
}

// The manager started with the mode and level of the store.
void startCrypto(const std::string& mode, const std::string& level) {
  // Both settings are written before initEncryption(), so that the manager starts with them.
  setCryptoSetting(kQXCModeValue, mode);
  setCryptoSetting(kQXCLevelValue, level);
  ASSERT_EQ(initEncryption(), 0u);
}

// Encrypts a body on one side and opens it on the other.
void expectRoundTrip(IQXCContext* from, IQXCContext* to, uint32_t bodySize) {
  Bytes block(32 + bodySize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  // Follows the fill, which has just written its pattern over the header's length field as well.
  setBlockLength(block.data(), static_cast<uint32_t>(block.size()));
  Bytes sealed(kCryptoBufferSize);
  uint32_t sealedLength = 0;
  ASSERT_EQ(EncryptBlock(from, block.data(), static_cast<uint32_t>(block.size()), sealed.data(), &sealedLength), 0u);
  // The body is padded up to a multiple of 8, and a body that already is one grows by a full 8
  // bytes. A body of 13 becomes 16, so the block is 48 bytes; a body of 65000 becomes 65008, so
  // the block is 65040.
  EXPECT_EQ(sealedLength, 32 + (bodySize + 8) / 8 * 8);
  EXPECT_EQ(blockLength(sealed.data()), sealedLength);
  // Catches an EncryptBlock that passes the body through unchanged, which the comparison after
  // decryption would not notice.
  EXPECT_NE(Bytes(sealed.begin() + 32, sealed.begin() + 32 + bodySize), Bytes(block.begin() + 32, block.end()));
  // Exactly the size of the plain block, so decryption has to do without room for the padding.
  Bytes opened(32 + bodySize);
  uint32_t openedLength = 0;
  ASSERT_EQ(DecryptBlock(to, sealed.data(), sealedLength, opened.data(), static_cast<uint32_t>(opened.size()),
                         &openedLength),
            0u);
  EXPECT_EQ(openedLength, block.size());
  EXPECT_EQ(Bytes(opened.begin() + 32, opened.end()), Bytes(block.begin() + 32, block.end()));
}

}  // namespace

// Under IF NEEDED a 5000 in the block header means the connection runs plain, but the same 5000
// inside a token is an error. In each row the client sends its hello and nothing more.
NET_SUITE_TEST(NetWireCrypt, NegotiationIfNeeded) {
  startCrypto("IF NEEDED", "2");
  struct Case {
    const char* what;
    Peer::Kind kind;
    uint16_t status;
    uint32_t piece;
    NL_STATUS result;
    bool plain;
    size_t blocksSent;
  };
  const Case cases[] = {
      {"acceptance with mode 0 runs plain", Peer::AcceptPlain, 0, 65535, 0, true, 1},
      {"header status 5000 runs plain", Peer::HeaderStatus, 5000, 65535, 0, true, 1},
      {"refusal token 5001", Peer::Refusal, 5001, 65535, 5001, false, 1},
      {"refusal token 5000", Peer::Refusal, 5000, 65535, 5000, false, 1},
      {"acceptance in single bytes", Peer::AcceptPlain, 0, 1, 0, true, 1},
      {"an answer longer than the buffer", Peer::Oversized, 0, 65535, 3112, false, 1},
      {"another class is no token", Peer::WrongClass, 0, 65535, 5008, false, 1},
  };
  for (const Case& c : cases) {
    Peer peer;
    peer.kind = c.kind;
    peer.status = c.status;
    peer.piece = c.piece;
    Negotiation n;
    negotiate(peer, n);
    EXPECT_EQ(n.result, c.result) << c.what;
    EXPECT_EQ(n.plain, c.plain) << c.what;
    // Asserted because the next line reads the first block, which has to exist.
    ASSERT_EQ(peer.sent.size(), c.blocksSent) << c.what;
    expectHello(peer.sent[0], 2, 2);
  }
}

NET_SUITE_TEST(NetWireCrypt, NegotiationAlways) {
  startCrypto("ALWAYS", "1");
  {
    // The same header status that runs plain under IF NEEDED has to fail here, and plain must stay
    // false.
    Peer peer;
    peer.kind = Peer::HeaderStatus;
    peer.status = 5000;
    Negotiation n;
    negotiate(peer, n);
    EXPECT_EQ(n.result, 5000u);
    EXPECT_FALSE(n.plain);
  }
  // Levels 1, 2 and 3 give session keys of 5, 7 and 16 bytes: 8, 8 and 24
  // bytes under the handshake cipher, in a 36 + n byte acceptance.
  struct Case {
    int32_t level;
    uint32_t sealedKey;
    uint32_t piece;
  };
  // The sealed sizes follow the padding rule of expectRoundTrip: 5 and 7 bytes become 8, and 16
  // become 24. The answers are thus 76, 76 and 92 bytes. The second case also delivers the key in
  // pieces of 3 bytes.
  for (const Case& c : {Case{1, 8, 65535}, Case{2, 8, 3}, Case{3, 24, 65535}}) {
    Peer peer;
    peer.kind = Peer::AcceptKey;
    peer.level = c.level;
    peer.piece = c.piece;
    Negotiation n;
    negotiate(peer, n);
    ASSERT_EQ(n.result, 0u) << c.level;
    EXPECT_FALSE(n.plain);
    expectHello(peer.sent[0], 1, 1);
    EXPECT_EQ(peer.answer.size(), 32u + 36u + c.sealedKey) << c.level;
    // The client offered level 1 in its hello, but the level in force afterwards is the one the
    // peer accepted with.
    uint32_t level = 0;
    EXPECT_EQ(CryptoTable()->GetContextAttribute(n.context, QXC_ATTR_LEVEL, &level), 0u);
    EXPECT_EQ(level, static_cast<uint32_t>(c.level));
    // One round trip in each direction, so both contexts encrypt and decrypt. The sizes cover a
    // body that is not a multiple of 8 and a large one that is.
    expectRoundTrip(n.context, peer.server, 13);
    expectRoundTrip(peer.server, n.context, 65000);
  }
  // Comes after the loop, when the contexts of each negotiation have already been released through
  // the table.
  EndEncryption(0);
}

NET_SUITE_TEST(NetWireCrypt, StartWithoutTheManagerFails) {
  setString(u"Supported protocols", "TCPIP");
  uint8_t record[16] = {};
  // Before the layer has started, both information items answer 1.
  EXPECT_EQ(DBUGetInfo(0, 9, 6, 0, nullptr, sizeof record, record), 1u);
  EXPECT_EQ(DBUGetInfo(0, 9, 7, 0, nullptr, sizeof record, record), 1u);
  g_cryptoLibraryName = u"qlcryptnone.dll";
  EXPECT_EQ(nlInitialize(), NL_START_FAILED);
  // A failed start leaves nothing to shut down: the layer still counts as not initialized.
  EXPECT_EQ(nlDeinitialize(0), NL_NOT_INITIALIZED);
  EXPECT_EQ(DBUGetInfo(0, 9, 6, 0, nullptr, sizeof record, record), 1u);

  // A library of that name without the entry point.
  TempDir install;
  std::filesystem::create_directories(install.path + "/bin");
  std::filesystem::copy_file(std::string(QX_TEST_INSTALL_DIR) + "/libqlcryptprov.so",
                             install.path + "/bin/libqlcryptmgr.so");
  // Points the installation directory at the temporary one, so the copied library is the one
  // found. The directory has to exist until nlInitialize() has run.
  setString(u"InstallDir64", install.path, u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo");
  g_cryptoLibraryName = u"qlcryptmgr.dll";
  EXPECT_EQ(nlInitialize(), NL_START_FAILED);
}

NET_SUITE_TEST(NetWireCrypt, SettingsReachTheManager) {
  setString(u"Supported protocols", "TCPIP");
  setCryptoSetting(kQXCModeValue, "NEVER");
  setCryptoSetting(kQXCLevelValue, "3");
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(WireEncryptionMode(), 0u);
  uint8_t record[16];
  // Filled with 0xEE because the mode expected for NEVER is 0: in a zeroed record, a call that
  // wrote nothing would pass.
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(DBUGetInfo(0, 9, 6, 0, nullptr, 10, record), 0u);
  EXPECT_EQ(u16at(record + 6), 0u);
  EXPECT_EQ(u16at(record + 8), 2u);
  ASSERT_EQ(DBUGetInfo(0, 9, 7, 0, nullptr, 10, record), 0u);
  EXPECT_EQ(u16at(record + 6), 3u);
  EXPECT_EQ(u16at(record + 8), 2u);

  uint8_t send[158] = {};
  // The number goes in at offset 8 and is stored as text: "ALWAYS" for item 6 and "1" for item 7.
  send[8] = 1;  // ALWAYS
  EXPECT_EQ(DBUSetInfo(0, 9, 6, sizeof send, send), 0u);
  EXPECT_EQ(cryptoSetting(kQXCModeValue), "ALWAYS");
  send[8] = 1;
  EXPECT_EQ(DBUSetInfo(0, 9, 7, sizeof send, send), 0u);
  EXPECT_EQ(cryptoSetting(kQXCLevelValue), "1");
  // Both items read back the new values without a restart of the layer.
  ASSERT_EQ(DBUGetInfo(0, 9, 6, 0, nullptr, 10, record), 0u);
  EXPECT_EQ(u16at(record + 6), 1u);
  ASSERT_EQ(DBUGetInfo(0, 9, 7, 0, nullptr, 10, record), 0u);
  EXPECT_EQ(u16at(record + 6), 1u);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  // Shutting the layer down clears the table, and the information items answer 1 again as they did
  // before the start.
  EXPECT_EQ(CryptoTable(), nullptr);
  EXPECT_EQ(DBUGetInfo(0, 9, 6, 0, nullptr, 10, record), 1u);
}
