// The payload bytes of kinds 1 to 6, the secret-string codec against
// Python, and requests that do not fit.
#include <qx/text/charset/CharsetExceptions.h>

#include "proxytest.h"
#include "qxtest_text.h"

namespace {

// Pins down the bytes the proxy layer writes for each request kind, and checks the secret-string
// codec against a Python script. The format tests call proxy objects over a loopback transport
// that keeps its requests, then compare these as hex text with layouts spelled out by hand. The
// codec tests take their expected texts from secretReference, one output line per argument, and
// also use it to build blocks that the encoder would not produce.
std::vector<std::string> secretReference(const std::vector<std::string>& args) {
  const qxtest::PythonRun run = qxtest::runPythonScript("csiproxy/tests/secret_ref.py", args);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.lines();
}

// Gives the bytes of a class or interface id as they travel: the first three fields little-endian,
// the other eight bytes in order. DD8E8720-81ED-4546-… becomes 20878EDDED814645… with the third
// field 4546 swapped to 4645, so the expected text comes from Python rather than by hand.
std::string uuidLe(const char* text) {
  auto lines = pythonLines(std::string("import uuid; print(uuid.UUID(\"") + text + "\").bytes_le.hex().upper())");
  return lines.empty() ? "<no python>" : lines[0];
}

using qxtest::narrow;

// Turns a refusal of the decoder into a result code that can be compared; the decoded text is
// dropped.
QXRESULT codeOfDecode(const std::u16string& text) {
  return qx::callAtBoundary([&] { QCOMSRB::DecodeSecretString(text); });
}

const QXCLSID kSomeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

}  // namespace

class FormatTest : public ProxyPeerTest {};

TEST_F(FormatTest, PayloadsOfAllSixKinds) {
  QCOMSRB::CQcomProxyObject* object = nullptr;
  ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(transport, kSomeClass, &object), S_OK);
  QCOMSRB::CQcomProxyObject* byName = nullptr;
  ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByProgId(transport, u"Quillet.Sec\u00e9", &byName), S_OK);
  IDBAuth* auth = face<IDBAuth>(object, IID_IDBAuth);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Authorize(1, 2, nullptr, 3), S_OK);
  EXPECT_EQ(auth->Authorize(0xA0B0C0D0u, 0, u"", 0xFFFFFFFFu), S_OK);
  // Sends nothing yet, as `object` still holds the proxy. The interface's release appears only as
  // request 6, after the other object's.
  auth->Release();
  byName->Release();

  object->Release();

  // Two creations, one query, two calls and three releases.
  ASSERT_EQ(transport->requests.size(), 8u);
  const auto& r = transport->requests;
  EXPECT_EQ(hexOf(r[0]), "0100" + uuidLe("11111111-2222-3333-4444-555555555555"));
  // The ProgID as its UTF-8 bytes after their count.
  EXPECT_EQ(hexOf(r[1]), "0200" "0D000000" + hexOf(reinterpret_cast<const uint8_t*>("Quillet.Sec\xc3\xa9"), 13));
  ASSERT_EQ(r[2].size(), 2u + 8u + 16u);
  // The object's key is chosen by the other side, so it is taken from the query and compared with
  // later requests.
  const std::string key = hexOf(Bytes(r[2].begin() + 2, r[2].begin() + 10));
  EXPECT_EQ(hexOf(r[2]), "0300" + key + uuidLe("DD8E8720-81ED-4546-BE02-888BA6E298F2"));
  ASSERT_EQ(r[3].size(), 2u + 24u + 4u + 16u);
  const std::string ids = hexOf(Bytes(r[3].begin() + 2, r[3].begin() + 26));
  // A null string is FF FF FF FF, an empty one 00 00 00 00.
  EXPECT_EQ(hexOf(r[3]), "0400" + ids + "04000000" "01000000" "02000000" "FFFFFFFF" "03000000");
  // Numbers are little-endian, so 0xA0B0C0D0 goes out as D0 C0 B0 A0.
  EXPECT_EQ(hexOf(r[4]), "0400" + ids + "04000000" "D0C0B0A0" "00000000" "00000000" "FFFFFFFF");
  // The ProgID's object goes with its last reference; the other's
  // interface goes before it.
  EXPECT_EQ(hexOf(r[5]).substr(0, 4), "0500");
  EXPECT_EQ(r[5].size(), 10u);
  EXPECT_NE(hexOf(r[5]), "0500" + key);
  // The offset of 24 counts hex digits: an interface release repeats only the last 12 of the 24 id
  // bytes that a call carries.
  EXPECT_EQ(hexOf(r[6]), "0600" + ids.substr(24));
  EXPECT_EQ(hexOf(r[7]), "0500" + key);
  EXPECT_EQ(peer->liveObjects(), 0u);
}

TEST_F(FormatTest, ARequestThatDoesNotFitIsNeverSent) {
  // Room for 48 bytes, enough for the creation with 18 and the query with 26.
  qxpeer::LoopbackTransport small(peer, 48);
  QCOMSRB::CQcomProxyObject* object = nullptr;
  ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(&small, kSomeClass, &object), S_OK);
  void* out = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDBAuth, &out), S_OK);
  IDBAuth* auth = static_cast<IDBAuth*>(out);
  const size_t sent = small.requests.size();
  // 2 + 24 + 4 + 4 + 4 + 4 + 4 = 46 bytes without the string's bytes.
  EXPECT_EQ(auth->Authorize(1, 2, u"abc", 3), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.requests.size(), sent);
  EXPECT_EQ(auth->Authorize(1, 2, u"ab", 3), S_OK);
  EXPECT_EQ(small.requests.size(), sent + 1);
  EXPECT_EQ(small.requests.back().size(), 48u);
  // The refused request must also be ended, or the transport would stay taken.
  EXPECT_EQ(small.begun, small.ended);
  auth->Release();
  object->Release();
  EXPECT_EQ(small.refs.load(), 1u);
  EXPECT_EQ(peer->liveObjects(), 0u);
}

TEST(SecretString, AgainstPython) {
  const std::vector<std::u16string> texts = {u"abcdefg", u"abcdefgh", u"p\u00e4ssw\u00f6rd", u"x",
                                             u"\u65e5\u672c\u8a9e-0123456789abcdef"};
  std::vector<std::string> args;
  for (const auto& t : texts) {
    const std::string utf8 = QCOMSRB::toUtf8(t.data(), t.size());
    args.push_back(hexOf(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
  }
  const auto expected = secretReference(args);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::u16string encoded = QCOMSRB::EncodeSecretString(texts[i]);
    EXPECT_EQ(narrow(encoded), expected[i]) << i;
    EXPECT_EQ(QCOMSRB::DecodeSecretString(encoded), texts[i]) << i;
  }
  // 7 bytes are one block and 13 characters, 8 bytes two blocks and 26.
  EXPECT_EQ(QCOMSRB::EncodeSecretString(u"abcdefg").size(), 13u);
  EXPECT_EQ(QCOMSRB::EncodeSecretString(u"abcdefgh").size(), 26u);
  // Empty text makes no block at all.
  EXPECT_EQ(QCOMSRB::EncodeSecretString(u""), u"");
  EXPECT_EQ(QCOMSRB::DecodeSecretString(u""), u"");
}

TEST(SecretString, DecoderRefusals) {
  const std::u16string good = QCOMSRB::EncodeSecretString(u"abcdefg");
  struct Case {
    std::u16string text;
    QXRESULT code;
  };
  std::vector<Case> cases;
  // Letters and digits outside the alphabet, a lower-case letter, a padding sign and a character
  // beyond ASCII.
  for (char16_t bad : {u'I', u'O', u'0', u'1', u'a', u'=', u'\u00c4'}) {
    std::u16string t = good;
    t[5] = bad;
    cases.push_back({t, QX_E_CHARSET_INVALID_CHARACTER});
    // Also past the last whole byte.
    cases.push_back({good + bad, QX_E_CHARSET_INVALID_CHARACTER});
  }
  // Lengths that decode to no whole block.
  cases.push_back({good.substr(0, 8), E_FAIL});
  cases.push_back({good + good.substr(0, 5), E_FAIL});
  cases.push_back({u"A", E_FAIL});
  // Whole blocks whose pad count is 0 or above 8.
  const auto raw = secretReference({"raw:6162636465666700", "raw:6162636465666709", "raw:61626364656667FF",
                                    "raw:6162636465666708"});
  ASSERT_EQ(raw.size(), 4u);
  cases.push_back({std::u16string(raw[0].begin(), raw[0].end()), E_FAIL});
  cases.push_back({std::u16string(raw[1].begin(), raw[1].end()), E_FAIL});
  cases.push_back({std::u16string(raw[2].begin(), raw[2].end()), E_FAIL});
  for (const Case& c : cases) EXPECT_EQ(codeOfDecode(c.text), c.code) << narrow(c.text);
  // A pad count of 8 in a single block leaves the empty text.
  EXPECT_EQ(QCOMSRB::DecodeSecretString(std::u16string(raw[3].begin(), raw[3].end())), u"");
}
