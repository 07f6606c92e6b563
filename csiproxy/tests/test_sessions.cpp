// The proxy session and the request-block session over a scripted lower
// layer: the bytes they write, the reply headers they refuse, the closing
// request, and a round trip to the stub peer.
#include <unistd.h>

#include "stackfakes.h"

namespace {

using namespace stackfake;
using QCOMSRB::CQcomSession;
using QCOMSRB::CSrbSession;

// A stack over a fake lower layer.
class ProxySessTest : public ProxyPeerTest {
 protected:
  // Builds the two sessions over a new fake layer. With flags 2 or 5 the set-up sends no block, so
  // a test can assign lower->answer afterwards. The old pointers are overwritten, so dropStack
  // must run between two builds.
  void build(uint32_t flags, uint32_t capacity = 65536) {
    lower = std::make_unique<FakeLower>(flags, capacity);
    srb = new CSrbSession();
    srb->AddRef();
    ASSERT_EQ(srb->SetTransport(lower.get()), S_OK);
    top = new CQcomSession();
    top->AddRef();
    ASSERT_EQ(top->SetTransport(srb), S_OK);
  }
  void TearDown() override {
    dropStack();
    ProxyPeerTest::TearDown();
  }
  // Releases the stack from the top down and checks that the lower layer got its references and
  // requests back. The pointers are cleared, so TearDown can call this again after a test has done
  // so. The fake layer itself stays, and its records can still be read.
  void dropStack() {
    if (top != nullptr) top->Release();
    top = nullptr;
    if (srb != nullptr) srb->Release();
    srb = nullptr;
    if (lower) {
      EXPECT_EQ(lower->refs.load(), 1u);
      EXPECT_EQ(lower->begun, lower->ended);
    }
  }
  // One request of `payload` through a layer; the reply bytes in *reply.
  static QXRESULT roundTrip(IQcomProxyTransport* layer, const Bytes& payload, Bytes* reply) {
    uint8_t* area = nullptr;
    uint32_t capacity = 0;
    int32_t handle = -1;
    QXRESULT hr = layer->BeginRequest(&area, &capacity, &handle);
    if (QX_FAILED(hr)) return hr;
    if (payload.size() > capacity) {
      layer->EndRequest(handle);
      return E_INVALIDARG;
    }
    std::copy(payload.begin(), payload.end(), area);
    hr = layer->Send(handle, static_cast<uint32_t>(payload.size()));
    if (QX_SUCCEEDED(hr)) {
      const uint8_t* data = nullptr;
      // A length that Receive forgot to set would stay huge instead of looking like an empty
      // reply.
      uint32_t length = 0xFFFFFFFFu;
      hr = layer->Receive(handle, &data, &length);
      if (QX_SUCCEEDED(hr) && reply) reply->assign(data, data + length);
    }
    const QXRESULT ended = layer->EndRequest(handle);
    return QX_FAILED(hr) ? hr : ended;
  }

  std::unique_ptr<FakeLower> lower;
  CSrbSession* srb = nullptr;
  CQcomSession* top = nullptr;
};

// Bytes 3, 10, 17 and so on, modulo 256. Since 7 is odd, 256 bytes in a row all differ, so a
// shifted or cut payload does not compare equal.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// The frame the host receives is echoed back as the reply payload.
Bytes echoFrame(const Bytes& sent) { return block(frame(Bytes(sent.begin() + 56, sent.end()))); }

}  // namespace

TEST_F(ProxySessTest, FramesCarryLengthsAndIdentification) {
  struct Case {
    uint32_t flags;
    size_t payload;
    const char* identity;  // header bytes 16 to 27
  };
  // The header has 16 bits for the process id, so the expected value is cut the same way.
  const uint16_t pid = static_cast<uint16_t>(getpid());
  // The sizes cover an empty payload, one byte, a middling one and the largest that fits: 65536 -
  // 56 = 65480.
  for (const Case& c : {Case{2, 0, "000000000000000000000000"}, Case{2, 300, "000000000000000000000000"},
                        Case{5, 1, "FFFFFFFF0000000000000000"}, Case{5, 65536 - 56, "FFFFFFFF0000000000000000"}}) {
    build(c.flags);
    lower->answer = echoFrame;
    const Bytes payload = pattern(c.payload);
    Bytes reply;
    ASSERT_EQ(roundTrip(top, payload, &reply), S_OK) << c.flags << " " << c.payload;
    EXPECT_EQ(reply, payload);
    const Bytes& sent = lower->blocks.back();
    const size_t n = c.payload;
    ASSERT_EQ(sent.size(), n + 56);
    // The length is split: its low 16 bits are at byte 0 and the next 8 at byte 14. The largest
    // case has 65480 + 56 = 65536 bytes, so the word is 0 and byte 14 is 1.
    EXPECT_EQ(getU16(sent.data()) | (sent[14] << 16), n + 56);
    EXPECT_EQ(getU16(sent.data() + 2), 0u);
    EXPECT_EQ(getU16(sent.data() + 4), 0u);
    EXPECT_EQ(getU32(sent.data() + 6), 32u);
    EXPECT_EQ(getU16(sent.data() + 10), 0u);
    EXPECT_EQ(sent[15], 13u);
    EXPECT_EQ(hexOf(sent.data() + 16, 12), c.identity);
    EXPECT_EQ(sent[28], 'R');
    EXPECT_EQ(sent[29], 'P');
    EXPECT_EQ(getU16(sent.data() + 30), pid);
    EXPECT_EQ(getU32(sent.data() + 32), 0x99DD5511u);
    EXPECT_EQ(getU32(sent.data() + 36), 1u);
    EXPECT_EQ(getU32(sent.data() + 40), 0u);
    // The proxy header counts itself and the payload but not the 32 bytes of the block header in
    // front.
    EXPECT_EQ(getU32(sent.data() + 44), n + 24);
    EXPECT_EQ(getU32(sent.data() + 48), 0u);
    EXPECT_EQ(Bytes(sent.begin() + 56, sent.end()), payload);
    // Comes after the last look at sent, because the closing request can add a block of its own.
    dropStack();
  }
}

TEST_F(ProxySessTest, AreaIsWhatTheLowerLayersLeaveAndNoMore) {
  build(5);
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  int32_t handle = 0;
  ASSERT_EQ(top->BeginRequest(&area, &capacity, &handle), S_OK);
  EXPECT_EQ(capacity, 65536u - 56);
  // One byte over the area is refused before anything reaches the lower layer. The handle stays
  // open after the refusal and still has to be ended.
  EXPECT_EQ(top->Send(handle, capacity + 1), E_INVALIDARG);
  EXPECT_TRUE(lower->blocks.empty());
  EXPECT_EQ(top->EndRequest(handle), S_OK);
}

// The proxy session alone over the lower layer: what it reads of a reply.
TEST_F(ProxySessTest, FrameReplyHeaderIsCheckedWithinWhatCame) {
  struct Case {
    const char* name;
    Bytes reply;
    QXRESULT result;
    std::vector<uint32_t> reads;  // what the session took of the lower layer
  };
  const Bytes five = pattern(5);
  // Ten of the header's 24 bytes, so the session must notice a short read before it looks at the
  // fields.
  Bytes shortHeader = frame({});
  shortHeader.resize(10);
  // The header claims 24 + 10 = 34 bytes while 27 arrive. The session reads the header, gets 3
  // bytes where it wants 10, and fails.
  Bytes cut = frame(pattern(3), 0x99DD5511u, 1, 24 + 10);
  const std::vector<Case> cases = {
      {"good", frame(five), S_OK, {24, 5}},
      {"wrong magic", frame(five, 0x99DD5512u), E_FAIL, {24}},
      {"wrong version", frame(five, 0x99DD5511u, 2), E_FAIL, {24}},
      {"length past what came", cut, E_FAIL, {24, 3}},
      {"length past the area", frame(five, 0x99DD5511u, 1, 65537), E_FAIL, {24}},
      {"length below the header", frame(five, 0x99DD5511u, 1, 10), E_FAIL, {24}},
      {"header cut short", shortHeader, E_FAIL, {10}},
  };
  for (const Case& c : cases) {
    // A new lower layer for each case, declared before the session so that it outlives it. The
    // session is released by hand below, and the reference count is checked after that.
    FakeLower raw(1);
    raw.answer = [&](const Bytes&) { return c.reply; };
    CQcomSession* session = new CQcomSession();
    session->AddRef();
    ASSERT_EQ(session->SetTransport(&raw), S_OK);
    Bytes reply;
    EXPECT_EQ(roundTrip(session, pattern(8), &reply), c.result) << c.name;
    // The list of reads shows where the session stopped: a bad magic, version or length ends it
    // after the 24 header bytes, with the payload untouched.
    EXPECT_EQ(raw.reads.back(), c.reads) << c.name;
    if (c.result == S_OK) {
      EXPECT_EQ(reply, five);
    }
    // The caller still ends the request.
    EXPECT_EQ(raw.ended, raw.begun) << c.name;
    session->Release();
    EXPECT_EQ(raw.refs.load(), 1u);
  }
}

// The request-block session alone: its reply header.
TEST_F(ProxySessTest, BlockReplyHeaderIsCheckedBeforeThePayloadIsRead) {
  struct Case {
    const char* name;
    Bytes reply;
    QXRESULT result;
    std::vector<uint32_t> reads;
  };
  const Bytes ten = pattern(10);
  // Half of the 32-byte block header.
  Bytes shortHeader = block({});
  shortHeader.resize(16);
  const std::vector<Case> cases = {
      {"good", block(ten), S_OK, {32, 10}},
      {"status word 1", block(ten, 1), E_FAIL, {32}},
      {"length past what came", block(ten, 0, 32 + 100), E_FAIL, {32, 10}},
      {"length past the area", block(ten, 0, 5000), E_FAIL, {32}},
      {"length below the header", block(ten, 0, 20), E_FAIL, {32}},
      {"header cut short", shortHeader, E_FAIL, {16}},
  };
  for (const Case& c : cases) {
    // With an area of 4096 the claimed length of 5000 is too large, yet still fits the header's
    // 16-bit length word.
    build(5, 4096);
    lower->answer = [&](const Bytes&) { return c.reply; };
    Bytes reply;
    // Goes straight to the request-block session, so the reply needs no proxy header and the ten
    // bytes come back as they are.
    EXPECT_EQ(roundTrip(srb, pattern(8), &reply), c.result) << c.name;
    EXPECT_EQ(lower->reads.back(), c.reads) << c.name;
    if (c.result == S_OK) {
      EXPECT_EQ(reply, ten);
    }
    // The answer refers to c, so the stack has to go before the loop moves on, as its closing
    // request calls that answer again.
    dropStack();
  }
}

TEST_F(ProxySessTest, ClosingRequestIsSentWhenTheStackGoes) {
  build(2);
  std::vector<Bytes> closings;
  lower->answer = hostOver(peer, &closings);
  top->Release();
  top = nullptr;
  EXPECT_TRUE(closings.empty());  // the proxy session holds no block of its own
  // With the proxy session gone this is the last reference, and the closing request is sent from
  // within this Release.
  srb->Release();
  // Cleared so that dropStack in TearDown does not release the session again.
  srb = nullptr;
  ASSERT_EQ(lower->blocks.size(), 1u);
  const Bytes& sent = lower->blocks.back();
  ASSERT_EQ(sent.size(), 88u);
  EXPECT_EQ(getU16(sent.data()), 88u);
  EXPECT_EQ(getU16(sent.data() + 2), 'N');
  EXPECT_EQ(sent[15], 0u);
  EXPECT_EQ(sent[28], 'R');
  EXPECT_EQ(sent[29], 'P');
  ASSERT_EQ(closings.size(), 1u);
  EXPECT_EQ(hexOf(closings[0]),
            "900700001C000000580000000000000000000000580000000000000000000000000000000007DB4A4D014D5100000000FFFFFFFF"
            "00000000");
  EXPECT_EQ(lower->refs.load(), 1u);
}

TEST_F(ProxySessTest, FlagsThroughTheStack) {
  for (uint32_t flags : {2u, 5u, 1u}) {
    build(flags);
    uint32_t got = 0;
    ASSERT_EQ(srb->GetTransportFlags(&got), S_OK);
    // The request-block session adds bit 0 to what the lower layer reports and the proxy session
    // passes it on: 2 becomes 3, while 5 and 1 already have the bit.
    EXPECT_EQ(got, flags | 1u);
    ASSERT_EQ(top->GetTransportFlags(&got), S_OK);
    EXPECT_EQ(got, flags | 1u);
    dropStack();
  }
  CSrbSession* bare = new CSrbSession();
  bare->AddRef();
  // Any value but 0 will do; it shows that a session without a transport really writes 0 and still
  // succeeds.
  uint32_t got = 7;
  EXPECT_EQ(bare->GetTransportFlags(&got), S_OK);
  EXPECT_EQ(got, 0u);
  bare->Release();
}

TEST_F(ProxySessTest, LowerFailuresComeBackAsTheirCodes) {
  build(5);
  // The code has to come up through both sessions unchanged. roundTrip still ends the request,
  // which the counts in dropStack confirm.
  lower->failSend = static_cast<QXRESULT>(0x80004004u);
  EXPECT_EQ(roundTrip(top, pattern(4), nullptr), static_cast<QXRESULT>(0x80004004u));
  // Cleared first, so that the next failure can come from BeginRequest alone.
  lower->failSend = S_OK;
  lower->failBegin = E_OUTOFMEMORY;
  EXPECT_EQ(roundTrip(top, pattern(4), nullptr), E_OUTOFMEMORY);
  // The closing request sent during TearDown needs a lower layer that works again.
  lower->failBegin = S_OK;
}

TEST_F(ProxySessTest, SecurityObjectRoundTripToTheStubPeer) {
  build(2);
  std::vector<Bytes> closings;
  lower->answer = hostOver(peer, &closings);
  QCOMSRB::CQcomProxyObject* object = nullptr;
  const QXCLSID someClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(top, someClass, &object), S_OK);
  void* face = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDBAuth, &face), S_OK);
  // The reference behind face keeps the object alive until auth is released.
  object->Release();
  auto* auth = static_cast<IDBAuth*>(face);
  int32_t token = 0;
  ASSERT_EQ(auth->Login(u"db", u"ann", u"s3cret", 1, 2, 3, &token), S_OK);
  EXPECT_EQ(token, 77);
  EXPECT_EQ(peer->calls.back(), "Login(db|ann|s3cret|1|2|3)");
  auth->Release();
  // The whole list is compared in order, so an extra, missing or reordered message fails the test.
  // It is read after auth is released, to include what that release sends.
  EXPECT_EQ(peer->traffic, (std::vector<std::string>{"1", "3", "4:0", "6", "5"}));
  EXPECT_EQ(peer->liveObjects(), 0u);
  // Done here and not left to TearDown, because the answer writes to closings, which is gone once
  // the test body returns.
  dropStack();
  EXPECT_EQ(closings.size(), 1u);
}
