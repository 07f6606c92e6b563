// The request-block session's encrypted set-up over a lower layer that
// neither protects itself nor is local (flags 4), whose far side answers
// the probe and accepts the key exchange with the crypto manager's
// AcceptContext.
#include <dlfcn.h>

#include <qlcrypto/qxcapi.h>

#include "stackfakes.h"

namespace {

using namespace stackfake;
using QCOMSRB::CQcomSession;
using QCOMSRB::CSrbSession;

// Wraps one buffer in a descriptor, giving its length both as the total and as the buffer's own.
// The descriptor holds the pointer alone, so data must outlive each call that uses it.
QxcBufferDesc desc(void* data, uint32_t length, uint32_t kind) { return QxcBufferDesc{length, 1, {length, kind, data}}; }

// Loads a library from the install directory and has it register itself under its own path. The
// handle is not closed, so the library stays loaded. The path is widened byte by byte, which suits
// ASCII paths. A library that does not load or lacks the entry point gives E_FAIL.
QXRESULT registerInstalled(const std::string& library) {
  const std::string path = std::string(QX_TEST_INSTALL_DIR) + "/" + library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return E_FAIL;
  auto reg = reinterpret_cast<QXRESULT (*)(const char16_t*)>(dlsym(handle, "QXDllRegisterServer"));
  return reg ? reg(std::u16string(path.begin(), path.end()).c_str()) : E_FAIL;
}

class ProxySessCryptoTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    // A fatal failure in the base SetUp leaves that function alone, so it has to be tested for
    // here before anything is built on it.
    if (HasFatalFailure()) return;
    ASSERT_EQ(registerInstalled("libqlcryptprov.so"), S_OK);
    ASSERT_EQ(registerInstalled("libqlcryptmgr.so"), S_OK);
    ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.QXCManager", nullptr, IID_IQXCManager,
                                        reinterpret_cast<void**>(&manager)),
              S_OK);
    lower = std::make_unique<FakeLower>(4);
    // The lambda reads the fixture's members when a block arrives, so a test can change major,
    // minor, oversizeToken or encrypted after SetUp and the next answer follows.
    lower->answer = [this](const Bytes& sent) { return engine(sent); };
  }
  void TearDown() override {
    // The sessions go first, top before srb, while the lower layer and the engine behind it still
    // exist, because releasing srb can send a closing request through them.
    if (top) top->Release();
    if (srb) srb->Release();
    if (server) server->Release();
    if (credential) credential->Release();
    if (manager) manager->Release();
    if (lower) {
      // One reference left means the sessions gave back what they took of the lower layer. Equal
      // begin and end counts mean no request was left open, also after a refused set-up.
      EXPECT_EQ(lower->refs.load(), 1u);
      EXPECT_EQ(lower->begun, lower->ended);
    }
    ProxyPeerTest::TearDown();
  }

  void mode(uint32_t m) { ASSERT_EQ(manager->SetSystemAttribute(QXC_ATTR_MODE, &m), S_OK); }

  // Builds both sessions and returns the result of the request-block session's SetTransport, which
  // is where the probe and the key exchange run. The server context must exist before that call,
  // since engine() uses it to answer the exchange. The members are overwritten, so a test that
  // calls this again must release the old objects first.
  QXRESULT stack() {
    EXPECT_EQ(manager->CreateCredential(nullptr, &credential, 0, 0), S_OK);
    EXPECT_EQ(manager->CreateContext(credential, &server, nullptr, 0), S_OK);
    srb = new CSrbSession();
    srb->AddRef();
    const QXRESULT hr = srb->SetTransport(lower.get());
    top = new CQcomSession();
    top->AddRef();
    top->SetTransport(srb);
    return hr;
  }

  // The engine: probe, key exchange, proxy requests (decrypted, echoed
  // back encrypted) and the closing request.
  Bytes engine(const Bytes& sent) {
    // The answer is chosen by the word at byte 2 and the class at byte 15 of the block. The
    // payload starts at byte 32, so a block shorter than that must not reach this function.
    const uint16_t kind = getU16(sent.data() + 2);
    const uint8_t requestClass = sent[15];
    const Bytes payload(sent.begin() + 32, sent.end());
    if (kind == 'K' && requestClass == 0) {
      Bytes reply(33, 0);
      reply[0] = 60;  // where the communications layer's reader looks
      reply[28] = static_cast<uint8_t>(major);
      reply[30] = static_cast<uint8_t>(minor);
      reply[32] = 'T';
      return block(reply);
    }
    if (kind == 'N' && requestClass == 14) {
      // 2049 bytes is one more than the 2048 the normal path below offers for a token. The server
      // context is not called in this case.
      if (oversizeToken) return block(Bytes(2049, 0x41));
      Bytes in(payload), out(2048);
      QxcBufferDesc i = desc(in.data(), static_cast<uint32_t>(in.size()), QXC_BUFFER_TOKEN);
      QxcBufferDesc o = desc(out.data(), 2048, QXC_BUFFER_EMPTY);
      accepted = server->AcceptContext(&i, &o);
      // AcceptContext leaves the token's real length in the descriptor; without this cut the reply
      // would carry the rest of the 2048 bytes too.
      out.resize(o.buffer.length);
      return block(out);
    }
    if (kind == 0 && requestClass == 13) {
      Bytes plain(65536);
      uint32_t plainLength = static_cast<uint32_t>(payload.size());
      // The flag comes from the test and is not read from the block, so it has to match the mode
      // the stack was built with.
      if (encrypted) {
        Bytes in(payload);
        QxcBufferDesc i = desc(in.data(), static_cast<uint32_t>(in.size()), QXC_BUFFER_ENCRYPTED);
        QxcBufferDesc o = desc(plain.data(), 65536, QXC_BUFFER_EMPTY);
        // Status word 1 makes the request-block session refuse the reply, so a failed decryption
        // shows up as a failed Receive in the test.
        if (server->DecryptMessage(&i, &o) != S_OK) return block({}, 1);
        plainLength = o.buffer.length;
      } else {
        std::copy(payload.begin(), payload.end(), plain.begin());
      }
      plain.resize(plainLength);
      decrypted.push_back(plain);
      // The first 24 bytes are the proxy session's header. They are dropped, and the payload goes
      // back under a new one.
      Bytes reply = frame(Bytes(plain.begin() + 24, plain.end()));
      if (!encrypted) return block(reply);
      // Encryption may lengthen the text, so there are eight bytes to spare, and the length that
      // comes back sets the final size.
      Bytes sealed(reply.size() + 8);
      QxcBufferDesc i = desc(reply.data(), static_cast<uint32_t>(reply.size()), QXC_BUFFER_DATA);
      QxcBufferDesc o = desc(sealed.data(), static_cast<uint32_t>(sealed.size()), QXC_BUFFER_EMPTY);
      if (server->EncryptMessage(&i, &o) != S_OK) return block({}, 1);
      sealed.resize(o.buffer.length);
      return block(sealed);
    }
    return block({});
  }

  // Runs one request through the whole stack and returns a copy of the reply, taken before
  // EndRequest while the handle is still open. The payload is not compared with the capacity, so
  // it must fit the area.
  Bytes request(const Bytes& payload) {
    uint8_t* area = nullptr;
    uint32_t capacity = 0;
    int32_t handle = 0;
    EXPECT_EQ(top->BeginRequest(&area, &capacity, &handle), S_OK);
    std::copy(payload.begin(), payload.end(), area);
    EXPECT_EQ(top->Send(handle, static_cast<uint32_t>(payload.size())), S_OK);
    const uint8_t* data = nullptr;
    // Starts at an impossible value so that a Receive that succeeds without setting the length
    // cannot pass for an empty reply.
    uint32_t length = 0xFFFFFFFFu;
    EXPECT_EQ(top->Receive(handle, &data, &length), S_OK);
    Bytes reply(data, data + length);
    EXPECT_EQ(top->EndRequest(handle), S_OK);
    return reply;
  }

  IQXCManager* manager = nullptr;
  IQXCCredential* credential = nullptr;
  IQXCContext* server = nullptr;
  std::unique_ptr<FakeLower> lower;
  CSrbSession* srb = nullptr;
  CQcomSession* top = nullptr;
  // 8.50 is the lowest version in the tests that QXC_MODE_ALWAYS accepts.
  uint16_t major = 8, minor = 50;
  bool oversizeToken = false;
  bool encrypted = true;
  // Starts as a failure, so S_OK proves that AcceptContext was really called.
  QXRESULT accepted = E_UNEXPECTED;
  std::vector<Bytes> decrypted;
};

}  // namespace

TEST_F(ProxySessCryptoTest, ProbeThenKeyExchangeThenCipherText) {
  mode(QXC_MODE_ALWAYS);
  ASSERT_EQ(stack(), S_OK);
  EXPECT_TRUE(srb->encrypting());
  EXPECT_EQ(accepted, S_OK);
  // Both blocks were sent inside stack(), before any request was made: the probe first, then the
  // exchange.
  ASSERT_EQ(lower->blocks.size(), 2u);
  const Bytes& probe = lower->blocks[0];
  ASSERT_EQ(probe.size(), 60u);
  EXPECT_EQ(getU16(probe.data()), 60u);
  EXPECT_EQ(getU16(probe.data() + 2), 'K');
  EXPECT_EQ(probe[15], 0u);
  EXPECT_EQ(hexOf(probe.data() + 16, 6), "FFFFFFFF0000");
  EXPECT_EQ(hexOf(probe.data() + 32, 28), "3C000000200000000000000000001A000000000000000A0000000000");
  const Bytes& exchange = lower->blocks[1];
  EXPECT_EQ(getU16(exchange.data() + 2), 'N');
  EXPECT_EQ(exchange[15], 14u);
  EXPECT_EQ(exchange.size(), 32u + 28u);  // the client hello

  const std::string secret = "a payload that must not travel in the clear";
  const Bytes payload(secret.begin(), secret.end());
  EXPECT_EQ(request(payload), payload);
  const Bytes& sent = lower->blocks.back();
  EXPECT_EQ(getU16(sent.data() + 2), 0u);
  EXPECT_EQ(sent[15], 13u);
  EXPECT_EQ(getU16(sent.data()), sent.size());
  // std::search returns the end when it finds nothing, so this holds when the text appears nowhere
  // in the block sent.
  EXPECT_EQ(std::search(sent.begin(), sent.end(), secret.begin(), secret.end()), sent.end());
  ASSERT_EQ(decrypted.size(), 1u);
  // The engine sees the proxy header and the text once decrypted: 24 + 43 = 67 bytes.
  ASSERT_EQ(decrypted[0].size(), 24 + payload.size());
  EXPECT_EQ(getU32(decrypted[0].data()), 0x99DD5511u);
  EXPECT_EQ(getU32(decrypted[0].data() + 12), 24 + payload.size());
  EXPECT_EQ(Bytes(decrypted[0].begin() + 24, decrypted[0].end()), payload);
}

TEST_F(ProxySessCryptoTest, AlwaysNeedsAnEngineOfEightFiftyOrLater) {
  struct Case {
    uint16_t major, minor;
    QXRESULT result;
  };
  // The major number decides first: 7.90 is refused although 90 is above 50, and 11.0 passes
  // although 0 is below it. 8.49 and 8.50 mark the edge within one major version.
  for (const Case& c : {Case{7, 90, 5000}, Case{8, 49, 5000}, Case{8, 50, S_OK}, Case{11, 0, S_OK}}) {
    mode(QXC_MODE_ALWAYS);
    major = c.major;
    minor = c.minor;
    // The sessions released at the end of the previous round may have added a closing block, which
    // would upset the count below.
    lower->blocks.clear();
    EXPECT_EQ(stack(), c.result) << c.major << "." << c.minor;
    EXPECT_EQ(srb->encrypting(), c.result == S_OK);
    // A refused engine gets the probe and nothing else.
    EXPECT_EQ(lower->blocks.size(), c.result == S_OK ? 2u : 1u);
    top->Release();
    // Cleared because TearDown releases whatever is not null, which would otherwise be a second
    // release after the last round.
    top = nullptr;
    srb->Release();
    srb = nullptr;
    server->Release();
    server = nullptr;
    credential->Release();
    credential = nullptr;
  }
}

TEST_F(ProxySessCryptoTest, NeverRunsTheExchangeAndStaysPlain) {
  mode(QXC_MODE_NEVER);
  ASSERT_EQ(stack(), S_OK);
  EXPECT_FALSE(srb->encrypting());
  // The exchange still takes place in this mode; what changes is that later requests travel
  // unencrypted.
  ASSERT_EQ(lower->blocks.size(), 2u);
  EXPECT_EQ(lower->blocks[1][15], 14u);
  // Set after the set-up and before the first request, or the engine would try to decrypt plain
  // bytes.
  encrypted = false;
  const Bytes payload = {1, 2, 3, 4, 5};
  EXPECT_EQ(request(payload), payload);
  // The payload lies at byte 56, behind 32 bytes of block header and 24 of proxy header.
  EXPECT_EQ(Bytes(lower->blocks.back().begin() + 56, lower->blocks.back().end()), payload);
}

TEST_F(ProxySessCryptoTest, KeyExchangeReplyOverItsAreaIsRefused) {
  mode(QXC_MODE_ALWAYS);
  oversizeToken = true;
  // An oversized token fails the whole set-up; the session does not carry on in plain text.
  EXPECT_EQ(stack(), E_FAIL);
  EXPECT_FALSE(srb->encrypting());
}
