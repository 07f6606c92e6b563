// The stubs, created by CLSID from the plug-in of the build, over the
// peer's recording targets and stub context.
#include <qx/text/charset/CharsetExceptions.h>

#include "proxytest.h"

namespace {

// Calls the stubs directly, with no session in between. The arguments are packed by hand and the
// raw response bytes are compared.
class StubTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    if (HasFatalFailure()) return;
    target = peer->newSecurityTarget();
    enumeration = peer->newEnumerationTarget();
  }
  void TearDown() override {
    // The targets belong to the peer's side and are let go before the base class tears it down.
    if (target) target->Release();
    if (enumeration) enumeration->Release();
    ProxyPeerTest::TearDown();
  }
  // The caller owns the reference returned and must release it. On failure the expectation is
  // recorded and the result may be null.
  IQcomStub* stub(const QXCLSID& clsid) {
    void* out = nullptr;
    EXPECT_EQ(QXComCreateObject(clsid, nullptr, IID_IQcomStub, &out), S_OK);
    return static_cast<IQcomStub*>(out);
  }
  // Returns a borrowed pointer: the reference from QueryInterface is dropped at once and target
  // keeps the object alive. Callers must not release it.
  IQXUnknown* faceOf(const QXIID& iid) {
    void* out = nullptr;
    EXPECT_EQ(target->QueryInterface(iid, &out), S_OK);
    static_cast<IQXUnknown*>(out)->Release();
    return static_cast<IQXUnknown*>(out);
  }
  // Invokes with a response area of `capacity` inside a larger guarded one.
  QXRESULT invoke(IQcomStub* s, IQXUnknown* face, uint32_t id, const Bytes& args, uint32_t capacity) {
    // The 64 extra bytes of 0xCC are not announced to the stub, so a write past the capacity shows
    // up as a changed byte.
    area.assign(capacity + 64, 0xCC);
    // Goes in as the capacity and comes back as the response length. When a call fails without
    // answering it stays at the capacity, which tests use to tell that nothing was written.
    written = capacity;
    return s->Invoke(peer->stubContext(), face, id, args.data(), static_cast<uint32_t>(args.size()), area.data(),
                     &written);
  }
  Bytes response() const { return Bytes(area.begin(), area.begin() + written); }

  IDBAuth* target = nullptr;
  IDBEnumeration* enumeration = nullptr;
  Bytes area;
  uint32_t written = 0;
};

// Little-endian whatever the host: 100 becomes 64 00 00 00.
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// A string travels as its byte count and its bytes, without a terminator: "db" is 02 00 00 00 64
// 62.
Bytes str(const std::string& s) {
  Bytes out = u32(static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Encodes a secret the way the proxy side does and narrows it unit by unit, so the encoded form
// must consist of characters that fit one byte.
std::string secretText(const std::u16string& s) {
  const std::u16string e = QCOMSRB::EncodeSecretString(s);
  return std::string(e.begin(), e.end());
}

}  // namespace

TEST_F(StubTest, IdsOutsideTheTableAnswerNotImplemented) {
  struct Case {
    const QXCLSID* clsid;
    const QXIID* iid;
    uint32_t id;
  };
  for (Case c : {Case{&CLSID_CDBRightsManagerStub, &IID_IDBRightsManager, 14},
                 Case{&CLSID_CDBRightsManagerStub, &IID_IDBRightsManager, 17},
                 Case{&CLSID_CDBAuthStub, &IID_IDBAuth, 1}, Case{&CLSID_CDBAuthStub, &IID_IDBAuth, 2},
                 Case{&CLSID_CDBPolicyManagerStub, &IID_IDBPolicyManager, 3},
                 Case{&CLSID_CDBEnumerationStub, nullptr, 2}}) {
    IQcomStub* s = stub(*c.clsid);
    ASSERT_NE(s, nullptr);
    // The enumeration target is passed as it is; the other faces are queried from the security
    // target.
    IQXUnknown* face = c.iid ? faceOf(*c.iid) : enumeration;
    EXPECT_EQ(invoke(s, face, c.id, {}, 64), E_NOTIMPL) << c.id;
    // The response holds E_NOTIMPL, 0x80004001, in little-endian order, so here the code is both
    // returned by Invoke and written to the area.
    EXPECT_EQ(hexOf(response()), "01400080") << c.id;
    s->Release();
  }
  EXPECT_TRUE(peer->calls.empty());
}

TEST_F(StubTest, AFailingMethodStillAnswers) {
  // Every target method now fails with this code. Invoke itself must still return S_OK and carry
  // the failure in the first four bytes of the response.
  peer->targetResult = static_cast<QXRESULT>(0x80049999u);
  IQcomStub* s = stub(CLSID_CDBRightsManagerStub);
  IQXUnknown* rm = faceOf(IID_IDBRightsManager);
  struct Case {
    uint32_t id;
    Bytes args;
    // Four bytes of result, then what the method gives back: nothing for id 2, one word for id 6,
    // and for 12, 13 and 15 a length word and an 8-byte object reference, 16 in all.
    size_t length;  // of the response
  };
  const std::vector<Case> cases = {
      {12, cat({u32(1), str("g"), {1}}), 4 + 4 + 8},
      {13, cat({u32(1), str("x")}), 4 + 4 + 8},
      {15, u32(1), 4 + 4 + 8},
      {2, cat({u32(1), str("u")}), 4},
      {6, cat({u32(1), str("u"), u32(2), str("o")}), 8},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(invoke(s, rm, c.id, c.args, 256), S_OK) << c.id;
    ASSERT_EQ(written, c.length) << c.id;
    EXPECT_EQ(hexOf(response()).substr(0, 8), "99990480") << c.id;
    if (c.length == 16) {
      EXPECT_EQ(hexOf(response()).substr(8, 8), "08000000") << c.id;
    }
  }
  // One for each of ids 12, 13 and 15: the object is marshalled even though the method reported a
  // failure.
  EXPECT_EQ(peer->marshalled(), 3);
  s->Release();
}

TEST_F(StubTest, AnInvalidSecretStringWritesNothing) {
  IQcomStub* s = stub(CLSID_CDBAuthStub);
  IQXUnknown* auth = faceOf(IID_IDBAuth);
  const Bytes args = cat({str("db"), str("ann"), str("ABC1EFGHJKLMN"), u32(0), u32(0), u32(0)});
  EXPECT_EQ(invoke(s, auth, 0, args, 64), QX_E_CHARSET_INVALID_CHARACTER);
  EXPECT_EQ(written, 64u);
  // 128 is the 64 bytes offered plus the 64 guard bytes, all still holding their fill.
  EXPECT_EQ(area, Bytes(128, 0xCC));
  EXPECT_TRUE(peer->calls.empty());
  // The same with a valid one reaches the target decoded.
  const Bytes good = cat({str("db"), str("ann"), str(secretText(u"s\u00e9same")), u32(1), u32(2), u32(3)});
  ASSERT_EQ(invoke(s, auth, 0, good, 64), S_OK);
  // S_OK and then the token, 0x4D, which is 77.
  EXPECT_EQ(hexOf(response()), "00000000" "4D000000");
  EXPECT_EQ(peer->calls.back(), "Login(db|ann|s\xc3\xa9same|1|2|3)");
  s->Release();
}

TEST_F(StubTest, ArgumentsThatEndTooSoonFail) {
  IQcomStub* s = stub(CLSID_CDBRightsManagerStub);
  IQXUnknown* rm = faceOf(IID_IDBRightsManager);
  // In turn: no bytes at all, half a number, a string that claims 100 bytes and has one, and a
  // string length close to the 32-bit limit, where careless arithmetic could wrap.
  for (const Bytes& args : {Bytes{}, Bytes{1, 0}, cat({u32(1), u32(100), {'a'}}), cat({u32(1), u32(0xFFFFFFF0u)})}) {
    EXPECT_EQ(invoke(s, rm, 2, args, 64), E_FAIL);
    EXPECT_EQ(written, 64u);
  }
  EXPECT_TRUE(peer->calls.empty());
  s->Release();
}

TEST_F(StubTest, EnumerationBatches) {
  IQcomStub* s = stub(CLSID_CDBEnumerationStub);
  // The cases share one enumeration and depend on their order, since each call moves it on.
  struct Case {
    uint32_t capacity;
    std::string expected;
  };
  // As the manager answers: capacity 0 takes "alpha" and gives
  // QX_E_BUFFER_TOO_SMALL, the count needed and no characters; a capacity
  // that fits "beta" gives its characters; then 0x80070026 with the
  // capacity sent back as the count. The reserved number is the stub's 0.
  for (const Case& c : {Case{0, "09400080" "06000000" "06000000" "00000000"},
                        Case{6, "00000000" "05000000" "62006500740061000000" "06000000" "00000000"},
                        Case{6, "26000780" "06000000" "000000000000000000000000" "00000000" "00000000"}}) {
    // Invoke succeeds in all three cases; the enumeration's own result is the first word of the
    // response. Characters take two bytes each, so the five units of "beta" with its terminator
    // fill ten.
    ASSERT_EQ(invoke(s, enumeration, 0, u32(c.capacity), 64), S_OK) << c.capacity;
    EXPECT_EQ(hexOf(response()), c.expected) << c.capacity;
  }
  // A count above what was offered carries no characters.
  peer->forcedCount = 500;
  // 500 is more than the 4 asked for. The count is passed on as F4 01 00 00, but no characters
  // follow, as reading that many would run past the buffer.
  ASSERT_EQ(invoke(s, enumeration, 0, u32(4), 64), S_OK);
  EXPECT_EQ(hexOf(response()), "00000000" "F4010000" "06000000" "00000000");
  // A capacity past the response area is bounded by it.
  peer->forcedCount = 0;
  ASSERT_EQ(invoke(s, enumeration, 1, {}, 64), S_OK);
  ASSERT_EQ(invoke(s, enumeration, 0, u32(0xFFFFFFFFu), 64), S_OK);
  // 64 bytes of response area at two bytes a character give 32, whatever the caller asked for.
  EXPECT_EQ(peer->calls.back(), "Next(buffer|32)");
  s->Release();
}

TEST_F(StubTest, ResponsesThatDoNotFit) {
  IQcomStub* s = stub(CLSID_CDBRightsManagerStub);
  IQXUnknown* rm = faceOf(IID_IDBRightsManager);
  struct Case {
    uint32_t id;
    Bytes args;
    uint32_t capacity;
  };
  // Capacities below what each response needs: 3 of 4, 7 of 8, then 4 and 15 of 16. Id 14 is not
  // implemented, but with 3 bytes there is no room even for its result code, so the size error
  // wins.
  for (const Case& c : {Case{2, cat({u32(1), str("u")}), 3}, Case{6, cat({u32(1), str("u"), u32(2), str("o")}), 7},
                        Case{15, u32(1), 4}, Case{15, u32(1), 15}, Case{14, {}, 3}}) {
    EXPECT_EQ(invoke(s, rm, c.id, c.args, c.capacity), QX_E_BUFFER_TOO_SMALL) << c.id << "/" << c.capacity;
    EXPECT_EQ(written, c.capacity);
    // Nothing past the area.
    EXPECT_EQ(Bytes(area.begin() + c.capacity, area.end()), Bytes(64, 0xCC)) << c.id;
  }
  s->Release();
}

TEST_F(StubTest, ObjectReferences) {
  IQcomStub* s = stub(CLSID_CDBPolicyManagerStub);
  IQXUnknown* pm = faceOf(IID_IDBPolicyManager);
  // A null enumeration travels as length 0 without the context.
  peer->nullEnumeration = true;
  ASSERT_EQ(invoke(s, pm, 2, cat({u32(1), u32(2)}), 64), S_OK);
  EXPECT_EQ(hexOf(response()), "00000000" "00000000");
  // No object, so nothing was handed to the stub context.
  EXPECT_EQ(peer->marshalled(), 0);
  // A failing marshal call fails Invoke with its code.
  peer->nullEnumeration = false;
  peer->marshalResult = static_cast<QXRESULT>(0x80047777u);
  EXPECT_EQ(invoke(s, pm, 2, cat({u32(1), u32(2)}), 64), static_cast<QXRESULT>(0x80047777u));
  EXPECT_EQ(written, 64u);
  // Restored so that the same call can succeed and be compared with the failed one.
  peer->marshalResult = 0;
  ASSERT_EQ(invoke(s, pm, 2, cat({u32(1), u32(2)}), 64), S_OK);
  ASSERT_EQ(written, 16u);
  EXPECT_EQ(hexOf(response()).substr(0, 16), "00000000" "08000000");
  // The failed attempt is not counted, so this is the last call alone.
  EXPECT_EQ(peer->marshalled(), 1);
  // One object is left, the one from the successful call. The enumeration whose marshalling failed
  // must have been released, or there would be two.
  EXPECT_EQ(peer->liveObjects(), 1u);
  s->Release();
}
