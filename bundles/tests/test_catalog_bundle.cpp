// The catalog bundle as the dictionary layer meets it: registered by
// qxregsvr into a registry store of the test's own and reached by ProgID
// through the class library's bundle lookup.

#include <string>

#include "bundle_test.h"
#include "qxtest_plugins.h"

namespace {

using qx::Reference;
using qx::String;
using qx::i18n::Locale;
using qx::i18n::StringBundle;
using qxtest::text;

class CatalogBundle : public BundleTest {
 protected:
  // The plug-in of the install folder, registered as the set-up registers it.
  void SetUp() override {
    openRegistryFor(std::string(QX_TEST_INSTALL_DIR) + "/libqlcatalogmsgs.so");
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(qxtest::registerInstallPlugin("libqlcatalogmsgs.so", &error)) << error;
  }
};

TEST_F(CatalogBundle, BothProgIdsResolveToTheirClasses) {
  if (HasFatalFailure()) return;
  struct Row {
    const QXCLSID* clsid;
    const char16_t* progId;
    const char16_t* description;
  };
  const Row rows[] = {
      {&kCatalogEnUS, u"Quillet.QCatalog.StringBundle.en_US", u"Quillet Services QCatalog Resource Bundle - en_US"},
      {&kCatalogJaJP, u"Quillet.QCatalog.StringBundle.ja_JP", u"Quillet Services QCatalog Resource Bundle - ja_JP"},
  };
  for (const Row& row : rows) {
    expectServedByProgId(*row.clsid, row.progId, row.description,
                         std::string(QX_TEST_INSTALL_DIR) + "/libqlcatalogmsgs.so");
    QXCLSID resolved = {};
    ASSERT_EQ(QXComClassIDFromProgID(row.progId, &resolved), S_OK);
    EXPECT_EQ(guidText(resolved), guidText(*row.clsid));
  }

}

TEST_F(CatalogBundle, TextsThroughTheLookup) {
  if (HasFatalFailure()) return;
  struct Case {
    const char16_t* locale;
    const char16_t* key;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"en_US", u"IDS_PROJNAME", u"QCatalog"},
      {u"ja_JP", u"IDS_PROJNAME", u"QCatalog"},
      // A recurring record-level text reads as its first occurrence.
      {u"en_US", u"STR_QCATALOG_PREFIX_30012", u"The Corvane cannot find the specified file."},
      {u"en_US", u"STR_QCATALOG_PREFIX_30121", u"The Corvane cannot find the specified file."},
      {u"en_US", u"STR_QCATALOG_PREFIX_30000", u"The API completed successfully."},
      {u"en_US", u"STR_T_EXTPREDNAME", u"T_EXTPRENAME"},
      {u"ja_JP", u"STR_T_EXTPREDNAME", u"T_EXTPRENAME"},
      // The SQLSTATE leads without a separator; alone where there is no message.
      {u"en_US", u"_ERR_SUCCESS", u"00000No error."},
      {u"en_US", u"_ERR_REQUIRES_PWD", u"S1000"},
      {u"ja_JP", u"_ERR_REQUIRES_PWD", u"S1000"},
      {u"en_US", u"_ERR_TABLE_NOT_FOUND", u"S0002Invalid table name; table or view not found."},
      {u"en_US", u"STR_QLFR_PCT", u"% and _ not supported for Directory name."},
      {u"en_US", u"ERR_TooManySegments",
       u"Allowed number of segment is exceeded. Zelkard engine only supports up to 119 segments."},
      {u"ja_JP", u"ERR_VENDOR_STR", u"[Quillet]"},
      {u"en_US", u"MARSP_STR_START", u"An error occurred in the stored procedure runtime."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qxtest::ascii(c.key));
    EXPECT_EQ(lookup(u"QCatalog", c.locale, c.key), c.text) << qxtest::ascii(c.locale);
  }
  const std::u16string ja = lookup(u"QCatalog", u"ja_JP", u"STR_QCATALOG_PREFIX_11012");
  EXPECT_EQ(ja.substr(0, 5), u"08004");
  EXPECT_NE(ja, lookup(u"QCatalog", u"en_US", u"STR_QCATALOG_PREFIX_11012"));
  EXPECT_EQ(lookup(u"QCatalog", u"ja_JP", u"STR_QCATALOG_PREFIX_30121"),
            lookup(u"QCatalog", u"ja_JP", u"STR_QCATALOG_PREFIX_30012"));
}

// Detail codes without a row: the dictionary layer then keeps its error text.
TEST_F(CatalogBundle, DetailCodesWithoutARowAreNotFoundInEitherLocale) {
  if (HasFatalFailure()) return;
  for (const char16_t* key : {u"STR_QCATALOG_PREFIX_11018", u"STR_QCATALOG_PREFIX_31000",
                              u"STR_QCATALOG_PREFIX_30161", u"STR_QCATALOG_PREFIX_42", u"str_qcatalog_prefix_30012"}) {
    SCOPED_TRACE(qxtest::ascii(key));
    for (const char16_t* locale : {u"en_US", u"ja_JP"}) {
      Reference<StringBundle> b = bundle(u"QCatalog", locale);
      EXPECT_EQ(failureOf(b.get(), key), u"Resource not found") << qxtest::ascii(locale);
    }
  }
}

// With the English ProgID pointing at the general message bundle, the
// Japanese catalog bundle answers what its table lacks from that parent:
// a key without a row went to the parent before it failed.
TEST_F(CatalogBundle, JapaneseBundleAsksItsEnglishParent) {
  if (HasFatalFailure()) return;
  std::string error;
  ASSERT_TRUE(qxtest::registerInstallPlugin("libqlmessages.so", &error)) << error;
  registerProgId(u"Quillet.QCatalog.StringBundle.en_US", kDtmsgEnUS);
  Reference<StringBundle> ja = bundle(u"QCatalog", u"ja_JP");
  EXPECT_EQ(text(ja->getString(String(u"QX_MSG_JAN"))), u"JAN");
  EXPECT_EQ(text(ja->getLocale()->toString()), u"ja_JP");
  EXPECT_EQ(failureOf(ja.get(), u"STR_QCATALOG_PREFIX_11018"), u"Resource not found");
}

// A Japanese user: the default locale is ja_JP. Run by the Japanese-user
// CTest entry with LC_ALL=ja_JP.UTF-8; skipped elsewhere.
TEST_F(CatalogBundle, JapaneseUserGetsJapaneseTextsAndTheEnglishParent) {
  if (HasFatalFailure()) return;
  if (text(Locale::getDefault()->toString()) != u"ja_JP") GTEST_SKIP() << "the default locale is not ja_JP";
  Reference<StringBundle> b = StringBundle::getBundle(String(u"QCatalog"), Locale::getDefault().get());
  EXPECT_EQ(text(b->getLocale()->toString()), u"ja_JP");
  EXPECT_EQ(failureOf(b.get(), u"STR_QCATALOG_PREFIX_31000"), u"Resource not found");
  const std::u16string ja = text(b->getString(String(u"_ERR_GENERIC")));
  EXPECT_EQ(ja.substr(0, 5), u"S1000");
  EXPECT_NE(ja, lookup(u"QCatalog", u"en_US", u"_ERR_GENERIC"));
}

// --- built once --------------------------------------------------------------

class CatalogBundleBuilds : public BundleTest {
 protected:
  void SetUp() override { openProbe(QL_CATALOG_PROBE_LIBRARY); }
};

TEST_F(CatalogBundleBuilds, ManyThreadsCreatingAtOnceBuildEachTableOnce) {
  if (HasFatalFailure()) return;
  expectBothTablesBuiltOnce(u"QCatalog", [](StringBundle* b) {
    return text(b->getString(String(u"IDS_PROJNAME"))) == u"QCatalog" &&
           text(b->getString(String(u"STR_QCATALOG_PREFIX_32028"))).rfind(u"S1000", 0) == 0;
  });
}

}  // namespace
