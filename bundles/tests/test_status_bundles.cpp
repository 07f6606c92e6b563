// The settings bundle and the general message bundle as their callers meet
// them: registered by qxregsvr into a registry store of the test's own and
// reached by ProgID through the class library's bundle lookup.

#include <string>

#include "bundle_test.h"
#include "qxtest_plugins.h"

namespace {

using qx::Reference;
using qx::String;
using qx::i18n::Locale;
using qx::i18n::StringBundle;
using qxtest::text;

// Checks two registered message plug-ins from the outside: which class and library a ProgID leads
// to, what text a key gives per locale, how a missing key fails, and how a Japanese bundle hands
// what it lacks to its English parent. SetUp of the first fixture opens the registry and then
// registers both libraries before a test body runs, so the bodies start from working ProgIDs and
// may repoint them. The second fixture opens a probe library instead, for the test that creates
// bundles from many threads.
class StatusBundles : public BundleTest {
 protected:
  // Both plug-ins of the build, registered as the set-up registers them.
  void SetUp() override {
    openRegistryFor(std::string(QX_TEST_INSTALL_DIR) + "/libqlmessages.so");
    // A fatal assertion inside the helper returns from the helper alone, so SetUp has to look for
    // the failure itself or it would go on to register plug-ins after a failed opening.
    if (HasFatalFailure()) return;
    for (const char* library : {"libqladminmsgs.so", "libqlmessages.so"}) {
      std::string error;
      ASSERT_TRUE(qxtest::registerInstallPlugin(library, &error)) << error;
    }
  }
};

TEST_F(StatusBundles, EveryProgIdResolvesToItsClass) {
  if (HasFatalFailure()) return;
  struct Row {
    const QXCLSID* clsid;
    const char16_t* progId;
    const char16_t* description;
    const char* library;
  };
  // A ProgID is made of the bundle name and the locale, as in Quillet.DTMSG.StringBundle.ja_JP,
  // and the two locales of a bundle are expected in the same library.
  const Row rows[] = {
      {&kUpiEnUS, u"Quillet.UPIResourceBundle.StringBundle.en_US",
       u"Quillet Services UPIResourceBundle Resource Bundle - en_US", "libqladminmsgs.so"},
      {&kUpiJaJP, u"Quillet.UPIResourceBundle.StringBundle.ja_JP",
       u"Quillet Services UPIResourceBundle Resource Bundle - ja_JP", "libqladminmsgs.so"},
      {&kDtmsgEnUS, u"Quillet.DTMSG.StringBundle.en_US", u"Quillet Services DTMSG Resource Bundle - en_US",
       "libqlmessages.so"},
      {&kDtmsgJaJP, u"Quillet.DTMSG.StringBundle.ja_JP", u"Quillet Services DTMSG Resource Bundle - ja_JP",
       "libqlmessages.so"},
  };
  for (const Row& row : rows) {
    expectServedByProgId(*row.clsid, row.progId, row.description, std::string(QX_TEST_INSTALL_DIR) + "/" + row.library);
  }

}

TEST_F(StatusBundles, TextsThroughTheLookup) {
  if (HasFatalFailure()) return;
  struct Case {
    const char16_t* name;
    const char16_t* locale;
    const char16_t* key;
    const char16_t* text;
  };
  // A negative status takes N in its key where the text has a minus: QX_MSG_N4829 gives "-4829:
  // ...". UPI_STR_15 and UPI_STR_9 share one text, so a text does not identify its key.
  const Case cases[] = {
      {u"DTMSG", u"en_US", u"QX_MSG_10021", u"10021: You have been unexpectedly disconnected from the server"},
      {u"DTMSG", u"en_US", u"QX_MSG_3", u"3: The file is not open"},
      {u"DTMSG", u"en_US", u"QX_MSG_N4829",
       u"-4829: Authentication failed due to a wrong or missing user name or password."},
      {u"DTMSG", u"en_US", u"QX_MSG_D_E_7001", u"Invalid connection handle"},
      {u"DTMSG", u"ja_JP", u"QX_MSG_MAY", u"MAY"},
      {u"DTMSG", u"ja_JP", u"QX_MSG_15007", u"ファイルを処理しています: %d / %d"},
      {u"UPIResourceBundle", u"en_US", u"UPI_STR_15", u"Maximum Databases"},
      {u"UPIResourceBundle", u"en_US", u"UPI_STR_9", u"Maximum Databases"},
      {u"UPIResourceBundle", u"en_US", u"UPI_DISPINFO_MILLISEC_SEC_1", u"msec"},
      {u"UPIResourceBundle", u"en_US", u"UPI_DISPINFO_MILLISEC_SEC_3", u"sec"},
      {u"UPIResourceBundle", u"en_US", u"UPI_CATEGORYINFO_12", u"Cache Engine"},
      {u"UPIResourceBundle", u"ja_JP", u"UPI_DISPINFO_MILLISEC_SEC_3", u"秒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    EXPECT_EQ(lookup(c.name, c.locale, c.key), c.text);
  }
  EXPECT_NE(lookup(u"DTMSG", u"en_US", u"QX_MSG_3"), lookup(u"DTMSG", u"en_US", u"QX_MSG_N3003"));
  const std::u16string ja = lookup(u"DTMSG", u"ja_JP", u"QX_MSG_10021");
  // rfind with position 0 can match at the start alone, so this is a prefix test: the number stays
  // in front in Japanese, while the next check wants the whole text to differ from the English.
  EXPECT_EQ(ja.rfind(u"10021: ", 0), 0u);
  EXPECT_NE(ja, lookup(u"DTMSG", u"en_US", u"QX_MSG_10021"));
}

TEST_F(StatusBundles, KeysWithoutARowAreNotFoundInEitherLocale) {
  if (HasFatalFailure()) return;
  struct Case {
    const char16_t* name;
    const char16_t* key;
  };
  // Among these are near misses of real keys: a minus in place of N, lower case for QX_MSG_0, two
  // Ds where the table has QX_MSG_QLDDDL_UPDATED, the number 5 that the settings ids leave out,
  // and 15 after the last category, 14. The lookup must match a key exactly.
  const Case cases[] = {
      {u"DTMSG", u"QX_MSG_17"},          {u"DTMSG", u"QX_MSG_N17"},
      {u"DTMSG", u"QX_MSG_-3003"},       {u"DTMSG", u"qx_msg_0"},
      {u"DTMSG", u"QX_MSG_D_E_7023"},    {u"DTMSG", u"QX_MSG_QLDDL_UPDATED"},
      {u"UPIResourceBundle", u"UPI_DISPINFO_BYTE_2"}, {u"UPIResourceBundle", u"UPI_DISPINFO_TARGET_ENG_0"},
      {u"UPIResourceBundle", u"QX_UPI_5"},            {u"UPIResourceBundle", u"UPI_CATEGORYINFO_15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    for (const char16_t* locale : {u"en_US", u"ja_JP"}) {
      // For ja_JP the miss passes through the English parent too, so the failure shows that
      // neither table has the key.
      Reference<StringBundle> b = bundle(c.name, locale);
      EXPECT_EQ(failureOf(b.get(), c.key), u"Resource not found") << qxtest::ascii(locale);
    }
  }
}

// With the English ProgID pointing at the English settings bundle, the
// Japanese DTMSG bundle's parent is asked for what its table lacks, and
// answers with its own locale still.
TEST_F(StatusBundles, JapaneseBundleFallsBackToItsEnglishParent) {
  if (HasFatalFailure()) return;
  registerProgId(u"Quillet.DTMSG.StringBundle.en_US", kUpiEnUS);
  Reference<StringBundle> ja = bundle(u"DTMSG", u"ja_JP");
  // UPI_STR_9 is a settings key and fits no key family of DTMSG, so this text must come from the
  // repointed parent.
  EXPECT_EQ(text(ja->getString(String(u"UPI_STR_9"))), u"Maximum Databases");
  EXPECT_EQ(text(ja->getLocale()->toString()), u"ja_JP");
  // The Japanese class is not created without its English bundle.
  const QXCLSID nothingServes = {0x7E0A61C2, 0x0B4D, 0x4C8F, {0x9A, 0x11, 0x3D, 0x5E, 0x20, 0x6B, 0x71, 0xC4}};
  registerProgId(u"Quillet.UPIResourceBundle.StringBundle.en_US", nothingServes);
  // A non-null start value, not dereferenced, gives the later null check its meaning: the failed
  // creation must have cleared the pointer itself.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_NE(QXComCreateObject(kUpiJaJP, nullptr, IID_IQXResourceBundle, &out), S_OK);
  EXPECT_EQ(out, nullptr);
}

// A Japanese user: the default locale is ja_JP, so the English parent's
// lookup must find the English bundle, not this one again. Run by the
// Japanese-user CTest entry with LC_ALL=ja_JP.UTF-8; skipped elsewhere.
TEST_F(StatusBundles, JapaneseUserGetsJapaneseTextsAndTheEnglishParent) {
  if (HasFatalFailure()) return;
  if (text(Locale::getDefault()->toString()) != u"ja_JP") GTEST_SKIP() << "the default locale is not ja_JP";
  for (const char16_t* name : {u"DTMSG", u"UPIResourceBundle"}) {
    SCOPED_TRACE(qxtest::ascii(name));
    Reference<StringBundle> b = StringBundle::getBundle(String(name), Locale::getDefault().get());
    EXPECT_EQ(text(b->getLocale()->toString()), u"ja_JP");
    // QX_MSG_17 has no row in either bundle, so the search must run to the end of the parent chain
    // and stop there.
    EXPECT_EQ(failureOf(b.get(), u"QX_MSG_17"), u"Resource not found");
  }
  const std::u16string ja = lookup(u"DTMSG", u"ja_JP", u"QX_MSG_0");
  EXPECT_EQ(ja.rfind(u"0: ", 0), 0u);
  EXPECT_NE(ja, lookup(u"DTMSG", u"en_US", u"QX_MSG_0"));
}

// --- built once --------------------------------------------------------------

class StatusBundleBuilds : public BundleTest {
 protected:
  void SetUp() override { openProbe(QL_MESSAGES_PROBE_LIBRARY); }
};

TEST_F(StatusBundleBuilds, ManyThreadsCreatingAtOnceBuildEachTableOnce) {
  if (HasFatalFailure()) return;
  // The predicate has to hold for both locales: JAN is left untranslated, and the lead "0: " is
  // the same in English and Japanese, so it tests the content without knowing which bundle it was
  // given.
  expectBothTablesBuiltOnce(u"DTMSG", [](StringBundle* b) {
    return text(b->getString(String(u"QX_MSG_JAN"))) == u"JAN" &&
           text(b->getString(String(u"QX_MSG_0"))).rfind(u"0: ", 0) == 0;
  });
}

}  // namespace
