// The provider component as qxregsvr registers it and ProgID creation
// makes it: registration keys, suites, information, the faces it hands
// out and their reserved slots.
#include <qxcore/qxregistry.h>

#include <filesystem>

#include "provider_fixture.h"

namespace {

// Checks the provider from the outside: what registration left in the registry, the ways to create
// the object, and what its methods return. The fixture supplies the library path, the provider and
// keep, which passes back the pointer it is given. Most tests start with createProvider, while the
// creation test goes through the ProgIDs and the CLSID itself. Out parameters are often seeded
// with a marker value first, so that a call that writes nothing can be told from one that does.
class ProviderFaceTest : public ProviderTest {
 protected:
  static std::u16string readDefault(const std::u16string& key, QXRESULT* result) {
    QXWCHAR text[1024] = {};
    // The size goes in as bytes, not characters: 1024 two-byte units make 2048.
    QXDWORD size = sizeof text;
    // Starts as a type the test does not expect, so the check for a string below passes only if
    // the call wrote the type.
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
    *result = QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", &type, text, &size);
    EXPECT_EQ(type, QX_REG_TYPE_STRING) << std::string(key.begin(), key.end());
    return text;
  }
  // Each byte becomes one unit with no decoding; the two library paths compare properly because
  // both pass through here.
  static std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
};

TEST_F(ProviderFaceTest, RegisteredUnderBothProgIdsWithItsLibrary) {
  const std::u16string clsid = u"{98918210-DAE3-4AA3-AD38-4A3B8810B73B}";
  const std::u16string description = u"Quillet Software Cryptographic Services Provider 1.0";
  // The canonical form resolves links and dots, so two spellings of one path compare equal at the
  // end of the test.
  const std::u16string library = widen(std::filesystem::canonical(m_library).string());
  const struct {
    std::u16string key;
    std::u16string value;
  } expected[] = {
      {u"Quillet.QXCSP.1", description},
      {u"Quillet.QXCSP.1\\CLSID", clsid},
      {u"Quillet.QXCSP", description},
      {u"Quillet.QXCSP\\CLSID", clsid},
      {u"Quillet.QXCSP\\CurVer", u"Quillet.QXCSP.1"},
      {u"CLSID\\" + clsid + u"\\ProgID", u"Quillet.QXCSP.1"},
      {u"CLSID\\" + clsid + u"\\VersionIndependentProgID", u"Quillet.QXCSP"},
  };
  for (const auto& e : expected) {
    QXRESULT hr;
    EXPECT_EQ(readDefault(e.key, &hr), e.value) << std::string(e.key.begin(), e.key.end());
    EXPECT_EQ(hr, S_OK);
  }
  QXRESULT hr;
  const std::u16string server = readDefault(u"CLSID\\" + clsid + u"\\InprocServer32", &hr);
  ASSERT_EQ(hr, S_OK);
  // This has to stop the test, since the first character is read next.
  ASSERT_FALSE(server.empty());
  EXPECT_EQ(server[0], u'/') << "not absolute";
  EXPECT_EQ(widen(std::filesystem::canonical(std::string(server.begin(), server.end())).string()), library);
}

TEST_F(ProviderFaceTest, CreatedByEitherProgIdOrTheClsid) {
  for (const QXWCHAR* progId : {kQXCSPVersionIndependentProgID, kQXCSPProgID}) {
    void* out = nullptr;
    ASSERT_EQ(QXComCreateObjectByProgID(progId, nullptr, IID_IQXCSPProvider, &out), S_OK);
    keep(static_cast<IQXCSPProvider*>(out));
  }
  void* out = nullptr;
  ASSERT_EQ(QXComCreateObject(CLSID_QXCSPProvider, nullptr, IID_IQXCSPProvider, &out), S_OK);
  IQXCSPProvider* provider = keep(static_cast<IQXCSPProvider*>(out));
  // Other faces belong to the objects the provider hands out.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(provider->QueryInterface(IID_IQXCSPBulkCipher, &other), E_NOINTERFACE);
  EXPECT_EQ(provider->QueryInterface(IID_IQXUnknown, &other), S_OK);
  // The successful QueryInterface added a reference, which is dropped here.
  static_cast<IQXUnknown*>(other)->Release();
}

TEST_F(ProviderFaceTest, SupportedSuitesAndInformation) {
  IQXCSPProvider* provider = createProvider();
  ASSERT_NE(provider, nullptr);
  uint16_t count = 0;
  // Two slots more than the four suites: the 7s left in the last two show that nothing is written
  // past the count.
  uint32_t suites[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_EQ(provider->GetSupportedSuites(&count, suites), S_OK);
  EXPECT_EQ(count, 4);
  const uint32_t expected[6] = {0, 253, 254, 255, 7, 7};
  EXPECT_TRUE(std::equal(suites, suites + 6, expected));
  EXPECT_EQ(provider->GetSupportedSuites(nullptr, suites), E_POINTER);

  QXCSPProviderInfo info;
  ASSERT_EQ(provider->GetInfo(0, &info), S_OK);
  EXPECT_TRUE(info.name.equals(u"QXCSP"));
  EXPECT_TRUE(info.description.equals(u"Quillet Software Cryptographic Services Provider"));
  EXPECT_EQ(info.majorVersion, 1);
  EXPECT_EQ(info.minorVersion, 0);
  // Any index but 0 succeeds without touching the structure, so even a null pointer is accepted
  // there; only index 0, which has something to write, answers E_POINTER.
  for (int32_t index : {1, -1, 2, INT32_MAX}) {
    QXCSPProviderInfo other;
    other.name = qx::String(u"untouched");
    other.majorVersion = 9;
    EXPECT_EQ(provider->GetInfo(index, &other), S_OK);
    EXPECT_TRUE(other.name.equals(u"untouched"));
    EXPECT_EQ(other.majorVersion, 9);
    EXPECT_EQ(provider->GetInfo(index, nullptr), S_OK);
  }
  EXPECT_EQ(provider->GetInfo(0, nullptr), E_POINTER);
}

TEST_F(ProviderFaceTest, FacesAndReservedSlots) {
  IQXCSPProvider* provider = createProvider();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->Reserved3(), E_NOTIMPL);

  IQXCSPDigest* digest = nullptr;
  ASSERT_EQ(provider->CreateDigest(u"NULL", &digest), S_OK);
  keep(digest);
  // Both buffers are empty with null data, and the signature slots must still answer E_NOTIMPL.
  QxcBuffer a{0, QXC_BUFFER_DATA, nullptr}, b{0, QXC_BUFFER_EMPTY, nullptr};
  EXPECT_EQ(digest->MakeSignature(&a, &b), E_NOTIMPL);
  EXPECT_EQ(digest->VerifySignature(&a, &b), E_NOTIMPL);
  EXPECT_EQ(digest->Reserved3(), E_NOTIMPL);
  EXPECT_EQ(digest->Reserved4(), E_NOTIMPL);
  EXPECT_EQ(digest->Reserved5(), E_NOTIMPL);
  EXPECT_EQ(digest->Reserved6(), E_NOTIMPL);
  EXPECT_EQ(digest->Reserved7(), E_NOTIMPL);

  IQXCSPHandShaking* handshake = nullptr;
  // A null name is accepted here; only a null out pointer is refused, as the end of the test
  // shows.
  ASSERT_EQ(provider->CreateHandShaking(nullptr, &handshake), S_OK);
  keep(handshake);
  EXPECT_EQ(handshake->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(handshake->Reserved2(), E_NOTIMPL);
  EXPECT_EQ(handshake->Reserved5(), E_NOTIMPL);
  EXPECT_EQ(handshake->Reserved6(), E_NOTIMPL);

  IQXCSPKeyGenerator* generator = nullptr;
  ASSERT_EQ(provider->CreateKeyGenerator(&generator), S_OK);
  keep(generator);
  EXPECT_EQ(generator->Reserved4(), E_NOTIMPL);
  EXPECT_EQ(generator->Reserved5(), E_NOTIMPL);
  EXPECT_EQ(generator->Reserved6(), E_NOTIMPL);
  EXPECT_EQ(generator->Reserved7(), E_NOTIMPL);

  // Each object answers its own face and IQXUnknown.
  const struct {
    IQXUnknown* object;
    const QXIID* iid;
  } faces[] = {{digest, &IID_IQXCSPDigest}, {handshake, &IID_IQXCSPHandShaking}, {generator, &IID_IQXCSPKeyGenerator}};
  for (const auto& f : faces) {
    void* out = nullptr;
    ASSERT_EQ(f.object->QueryInterface(*f.iid, &out), S_OK);
    // The same address must come back, because IQXUnknown sits at the start of each of these
    // interfaces.
    EXPECT_EQ(out, f.object);
    static_cast<IQXUnknown*>(out)->Release();
    // The link runs one way: an object made by the provider does not lead back to the provider's
    // interface.
    EXPECT_EQ(f.object->QueryInterface(IID_IQXCSPProvider, &out), E_NOINTERFACE);
  }

  // The names are real ones, so the null out pointer is what gets refused.
  EXPECT_EQ(provider->CreateDigest(u"MD5", nullptr), E_POINTER);
  EXPECT_EQ(provider->CreateHandShaking(u"QXCS_KEK", nullptr), E_POINTER);
  EXPECT_EQ(provider->CreateKeyGenerator(nullptr), E_POINTER);
}

}  // namespace
