// The client bundle plug-in, registered into a registry store of the test's
// own and reached as every caller reaches it: by ProgID through the class
// library's bundle lookup.
#include <stdlib.h>

#include <string>

#include <qx/i18n/StringBundle.h>
#include <qx/lang/Exception.h>

#include "bundle_test.h"

namespace {

using qx::Reference;
using qx::String;
using qx::i18n::Locale;
using qx::i18n::StringBundle;

using qxtest::text;

class ClientBundle : public BundleTest {
 protected:
  // A fresh store for the plug-in at `path`; nothing registered yet.
  void useLibrary(const char* path) { openRegistryFor(path); }

  // The plug-in registers its own classes, as the set-up does.
  void registerAll(const char* path = QL_CLIENTMSGS_LIBRARY) { registerByItsEntry(path); }
};

TEST_F(ClientBundle, RegistersEveryClassUnderItsProgIdAndDescription) {
  registerAll();
  if (HasFatalFailure()) return;
  struct Row {
    const QXCLSID* clsid;
    const char16_t* progId;
    const char16_t* description;
  };
  const Row rows[] = {
      {&kClientEnUS, u"Quillet.ClientResourceBundle.StringBundle.en_US",
       u"Quillet Services ClientResourceBundle Resource Bundle - en_US"},
      {&kClientJaJP, u"Quillet.ClientResourceBundle.StringBundle.ja_JP",
       u"Quillet Services ClientResourceBundle Resource Bundle - ja_JP"},
      {&kZoEnUS, u"Quillet.ZoDuvOzir.StringBundle.en_US", u"Quillet Services ZoDuvOzir Resource Bundle - en_US"},
      {&kZoJaJP, u"Quillet.ZoDuvOzir.StringBundle.ja_JP", u"Quillet Services ZoDuvOzir Resource Bundle - ja_JP"},
  };
  for (const Row& row : rows) expectRegistered(*row.clsid, row.progId, row.description, m_library);
}

TEST_F(ClientBundle, TextsByLocale) {
  registerAll();
  if (HasFatalFailure()) return;
  struct Case {
    const char16_t* name;
    const char16_t* locale;
    const char16_t* key;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"ClientResourceBundle", u"en_US", u"QX_CLIENT_6", u"Local"},
      {u"ClientResourceBundle", u"ja_JP", u"QX_CLIENT_6", u"Local"},
      {u"ClientResourceBundle", u"ja_JP", u"QX_CLIENT_14", u"yes"},
      {u"ClientResourceBundle", u"ja_JP", u"QX_CLIENT_249", u"OK"},
      {u"ClientResourceBundle", u"en_US", u"QX_CLIENT_226", u"%hu: %s(). Unknown SRB format (%hu)."},
      {u"ClientResourceBundle", u"en_US", u"QX_CLIENT_2", u"%hu. Could not load %s."},
      {u"ClientResourceBundle", u"en_US", u"QX_CLIENT_237",
       u"%hu: %s(). Cannot init. EngineCacheStatus=%hu, SrbBufCacheStatus=%hu, SessCacheStatus=%hu."},
      {u"ClientResourceBundle", u"en_US", u"QX_CLIENT_253",
       u"%hu: %s(). Failed to initialize shared memory to local engine. OS rc=%lu."},
      {u"ZoDuvOzir", u"en_US", u"STR_DISPLAY_SERVER", u"Server  : {0}"},
      {u"ZoDuvOzir", u"en_US", u"STR_PASSWORD_PROMPT", u"Password:"},
      {u"ZoDuvOzir", u"en_US", u"STR_SERVER_EXISTS",
       u"Server '{0}' is already configured. Use -m to modify the existing entry."},
      {u"ZoDuvOzir", u"ja_JP", u"STR_PASSWORD_PROMPT", u"パスワード:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    EXPECT_EQ(lookup(c.name, c.locale, c.key), c.text);
  }
  const std::u16string usage = lookup(u"ZoDuvOzir", u"en_US", u"STR_USAGE");
  EXPECT_EQ(usage.size(), 564u);
  EXPECT_EQ(usage.rfind(u"\n\nQuillet.SQL Network Client Password Utility\n\n", 0), 0u);
}

TEST_F(ClientBundle, LoginFailureTextDiffersWithOneIntegerEach) {
  registerAll();
  if (HasFatalFailure()) return;
  const std::u16string en = lookup(u"ClientResourceBundle", u"en_US", u"QX_CLIENT_243");
  const std::u16string ja = lookup(u"ClientResourceBundle", u"ja_JP", u"QX_CLIENT_243");
  EXPECT_EQ(en, u"The Quillet.SQL database login attempt failed with status code %d.");
  EXPECT_NE(ja, en);
  for (const std::u16string& t : {en, ja}) {
    const size_t first = t.find(u'%');
    ASSERT_NE(first, std::u16string::npos);
    EXPECT_EQ(t.substr(first, 2), u"%d");
    EXPECT_EQ(t.find(u'%', first + 1), std::u16string::npos);
  }
}

TEST_F(ClientBundle, KeysThatAreNotRowsAreNotFound) {
  registerAll();
  if (HasFatalFailure()) return;
  for (const char16_t* locale : {u"en_US", u"ja_JP"}) {
    Reference<StringBundle> b = bundle(u"ClientResourceBundle", locale);
    for (const char16_t* key : {u"QX_CLIENT_5", u"QX_CLIENT_06", u"qx_client_6", u"QX_CLIENT_", u"STR_USAGE"}) {
      SCOPED_TRACE(qxtest::ascii(key));
      EXPECT_EQ(failureOf(b.get(), key), u"Resource not found");
    }
  }
  // The Japanese password-utility bundle has no parent: even with an
  // "English" bundle that holds the key, it is not found.
  registerProgId(u"Quillet.ZoDuvOzir.StringBundle.en_US", kClientEnUS);
  Reference<StringBundle> zo = bundle(u"ZoDuvOzir", u"ja_JP");
  EXPECT_EQ(text(bundle(u"ZoDuvOzir", u"en_US")->getString(String(u"QX_CLIENT_6"))), u"Local");
  EXPECT_EQ(failureOf(zo.get(), u"QX_CLIENT_6"), u"Resource not found");
}

// With the ProgID of the English client bundle pointing at the English
// password-utility bundle, the Japanese client bundle's parent holds none
// of the client keys: each one that resolves comes from the Japanese table.
TEST_F(ClientBundle, EveryEnglishKeyResolvesFromTheJapaneseTable) {
  registerAll();
  if (HasFatalFailure()) return;
  Reference<StringBundle> en = bundle(u"ClientResourceBundle", u"en_US");
  Reference<const qx::i18n::KeyCollection> keys = en->getKeys();
  std::vector<std::u16string> english;
  for (Reference<qx::collections::ConstIterator<String>> it = keys->createConstIterator(); it->hasNext();)
    english.push_back(text(*it->next()));
  ASSERT_EQ(english.size(), 76u);

  registerProgId(u"Quillet.ClientResourceBundle.StringBundle.en_US", kZoEnUS);
  Reference<StringBundle> ja = bundle(u"ClientResourceBundle", u"ja_JP");
  for (const std::u16string& key : english) {
    SCOPED_TRACE(qxtest::ascii(key));
    EXPECT_NO_THROW(ja->getString(String(key.c_str())));
  }
  // The stand-in parent is really asked for what the table lacks.
  EXPECT_EQ(text(ja->getString(String(u"STR_GENERAL_FAILURE"))), u"General failure.");
}

TEST_F(ClientBundle, LocaleIsTheBundlesOwnEvenForParentTexts) {
  registerAll();
  if (HasFatalFailure()) return;
  registerProgId(u"Quillet.ClientResourceBundle.StringBundle.en_US", kZoEnUS);
  void* out = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.ClientResourceBundle.StringBundle.ja_JP", nullptr,
                                      IID_IQXResourceBundle, &out),
            S_OK);
  Reference<IQXResourceBundle> face;
  face.attach(static_cast<IQXResourceBundle*>(out));
  String fromParent;
  ASSERT_EQ(face->LoadCharBuffer(u"STR_GENERAL_FAILURE", &fromParent), S_OK);
  EXPECT_EQ(text(fromParent), u"General failure.");
  IQXLocale* locale = nullptr;
  ASSERT_EQ(face->GetLocale(&locale), S_OK);
  ASSERT_NE(locale, nullptr);
  String name;
  EXPECT_EQ(locale->ToString(&name), S_OK);
  locale->Release();
  EXPECT_EQ(text(name), u"ja_JP");
  // The Japanese password-utility table counts its own rows only.
  ASSERT_EQ(QXComCreateObject(kZoJaJP, nullptr, IID_IQXResourceBundle, &out), S_OK);
  Reference<IQXResourceBundle> zo;
  zo.attach(static_cast<IQXResourceBundle*>(out));
  int32_t count = 0;
  EXPECT_EQ(zo->GetCount(&count), S_OK);
  EXPECT_EQ(count, 13);
}

TEST_F(ClientBundle, JapaneseWithoutItsEnglishBundleIsNotCreated) {
  useLibrary(QL_CLIENTMSGS_LIBRARY);
  if (HasFatalFailure()) return;
  registerServer(kClientJaJP);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QXComCreateObject(kClientJaJP, nullptr, IID_IQXResourceBundle, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  // The password utility's Japanese bundle needs no English one.
  registerServer(kZoJaJP);
  ASSERT_EQ(QXComCreateObject(kZoJaJP, nullptr, IID_IQXResourceBundle, &out), S_OK);
  static_cast<IQXResourceBundle*>(out)->Release();
}

// A Japanese user: the default locale is ja_JP, so a lookup of the English
// parent that finds no English bundle falls back to the Japanese one.
// Run by its own CTest entry with LC_ALL=ja_JP.UTF-8; skipped elsewhere.
TEST_F(ClientBundle, JapaneseUserWithoutTheEnglishBundle) {
  if (text(Locale::getDefault()->toString()) != u"ja_JP") GTEST_SKIP() << "the default locale is not ja_JP";
  useLibrary(QL_CLIENTMSGS_LIBRARY);
  if (HasFatalFailure()) return;
  registerServer(kClientJaJP);
  registerProgId(u"Quillet.ClientResourceBundle.StringBundle.ja_JP", kClientJaJP);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QXComCreateObject(kClientJaJP, nullptr, IID_IQXResourceBundle, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  // With the English bundle there, the parent is the English bundle.
  registerServer(kClientEnUS);
  registerProgId(u"Quillet.ClientResourceBundle.StringBundle.en_US", kClientEnUS);
  EXPECT_NE(lookup(u"ClientResourceBundle", u"ja_JP", u"QX_CLIENT_243"),
            lookup(u"ClientResourceBundle", u"en_US", u"QX_CLIENT_243"));
}

// --- built once --------------------------------------------------------------

class ClientBundleBuilds : public ClientBundle {
 protected:
  void SetUp() override { openProbe(QL_CLIENTMSGS_PROBE_LIBRARY); }
};

TEST_F(ClientBundleBuilds, NothingIsBuiltUntilFirstUseThenOnceForTwoBundles) {
  if (HasFatalFailure()) return;
  for (int32_t table = 0; table < 4; ++table) EXPECT_EQ(builds(table), 0) << table;
  Reference<StringBundle> first = bundle(u"ZoDuvOzir", u"en_US");
  Reference<StringBundle> second = bundle(u"ZoDuvOzir", u"en_US");
  EXPECT_EQ(text(second->getString(String(u"STR_NOT_DISPLAYED"))), u"(not displayed)");
  EXPECT_EQ(builds(2), 1);
  EXPECT_EQ(builds(3), 0);
  EXPECT_EQ(builds(0), 0);
}

TEST_F(ClientBundleBuilds, ManyThreadsCreatingAtOnceBuildEachTableOnce) {
  if (HasFatalFailure()) return;
  constexpr int kThreads = 16;
  const int good = inThreadsAtOnce(kThreads, [](int) {
    Reference<StringBundle> ja = bundle(u"ClientResourceBundle", u"ja_JP");
    return text(ja->getString(String(u"QX_CLIENT_6"))) == u"Local" &&
           text(ja->getString(String(u"QX_CLIENT_245"))) == u"ユーザー名:";
  });
  EXPECT_EQ(good, kThreads);
  EXPECT_EQ(builds(1), 1);
  // Every Japanese bundle asked for its English parent.
  EXPECT_EQ(builds(0), 1);
  EXPECT_EQ(builds(2), 0);
}

}  // namespace
