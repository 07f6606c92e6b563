// The Japanese bundles count and list their keys through their component
// face as their English parents do: the key list falls back to the parent,
// which the lookup reaches through its plug-in face.

#include <set>
#include <string>

#include "bundle_test.h"
#include "qxtest_plugins.h"

namespace {

using qx::Reference;
using qx::String;

class KeyLists : public BundleTest {
 protected:
  void SetUp() override {
    openRegistryFor(std::string(QX_TEST_INSTALL_DIR) + "/libqlmessages.so");
    if (HasFatalFailure()) return;
    for (const char* library : {"libqlclientmsgs.so", "libqladminmsgs.so", "libqlmessages.so", "libqlcatalogmsgs.so"}) {
      std::string error;
      ASSERT_TRUE(qxtest::registerInstallPlugin(library, &error)) << error;
    }
  }

  static Reference<IQXResourceBundle> face(const QXCLSID& clsid) {
    void* out = nullptr;
    EXPECT_EQ(QXComCreateObject(clsid, nullptr, IID_IQXResourceBundle, &out), S_OK);
    Reference<IQXResourceBundle> held;
    held.attach(static_cast<IQXResourceBundle*>(out));
    return held;
  }

  // Every key of the face, by index; a failing index is recorded as "!".
  static std::set<std::u16string> keysOf(IQXResourceBundle* bundle, int32_t* count) {
    std::set<std::u16string> keys;
    *count = -1;
    if (bundle == nullptr || QX_FAILED(bundle->GetCount(count))) return keys;
    for (int32_t i = 0; i < *count; ++i) {
      Reference<String> key(new String());
      if (QX_FAILED(bundle->GetResource(i, key.get(), nullptr)) || key->getLength() == 0) {
        keys.insert(u"!");
        continue;
      }
      keys.insert(qxtest::text(*key));
    }
    return keys;
  }
};

TEST_F(KeyLists, EachJapaneseBundleCountsAndListsTheKeysOfItsEnglishBundle) {
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    const QXCLSID* english;
    const QXCLSID* japanese;
  };
  for (const Case& c : {Case{"ClientResourceBundle", &kClientEnUS, &kClientJaJP},
                        Case{"UPIResourceBundle", &kUpiEnUS, &kUpiJaJP}, Case{"DTMSG", &kDtmsgEnUS, &kDtmsgJaJP},
                        Case{"QCatalog", &kCatalogEnUS, &kCatalogJaJP}}) {
    SCOPED_TRACE(c.name);
    int32_t english = 0, japanese = 0;
    const std::set<std::u16string> englishKeys = keysOf(face(*c.english).get(), &english);
    Reference<IQXResourceBundle> ja = face(*c.japanese);
    const std::set<std::u16string> japaneseKeys = keysOf(ja.get(), &japanese);
    EXPECT_GT(english, 0);
    EXPECT_EQ(japanese, english);
    EXPECT_EQ(englishKeys.count(u"!"), 0u);
    EXPECT_EQ(japaneseKeys, englishKeys);
    // The value buffer of an index gives the Japanese bundle's text.
    if (japanese > 0) {
      Reference<String> key(new String()), value(new String());
      EXPECT_EQ(ja->GetResource(0, key.get(), value.get()), S_OK);
      EXPECT_GT(value->getLength(), 0);
    }
  }
}

// The English bundle as the lookup wraps it answers the count and keys of
// its plug-in.
TEST_F(KeyLists, TheComponentBundleAnswersItsPluginsCount) {
  if (HasFatalFailure()) return;
  Reference<qx::i18n::StringBundle> wrapped = bundle(u"DTMSG", u"en_US");
  int32_t viaWrapper = 0, direct = 0;
  ASSERT_EQ(wrapped->GetCount(&viaWrapper), S_OK);
  ASSERT_EQ(face(kDtmsgEnUS)->GetCount(&direct), S_OK);
  EXPECT_EQ(viaWrapper, direct);
  Reference<String> key(new String());
  EXPECT_EQ(wrapped->GetResource(0, key.get(), nullptr), S_OK);
  EXPECT_GT(key->getLength(), 0);
  EXPECT_EQ(wrapped->GetResource(0, nullptr, nullptr), E_POINTER);
  EXPECT_TRUE(QX_FAILED(wrapped->GetResource(viaWrapper, key.get(), nullptr)));
}

}  // namespace
