// The plug-in as a file: what it exports, what qxregsvr writes for it, and
// the classes created by ProgID with their names and aggregation.
#include <qx/lang/String.h>

#include "codec_fixture.h"

namespace {

using namespace codectest;

// Checks a built codec plug-in against one fixed table of code pages and class ids. One test
// compares the library's exported symbols. Another walks the table and follows each class through
// the registry in both directions, from ProgID to CLSID and back, then to the library path. A
// third creates a codec for each row and checks its name and size limits, and the last decodes a
// byte through an aggregated codec. The registry checks need the plug-in to be registered
// beforehand.
struct ClassRow {
  const char* page;
  const char* clsid;
};

// Adding or removing a row also means changing the literal 17 in the registration test. The ids
// are compared as exact text, so braces and upper-case digits matter.
const ClassRow kClasses[] = {
    {"CP1250", "{5F43F01F-0CAA-4B3F-8A92-5E9729615727}"}, {"CP1251", "{4E77C0B4-CCA1-4523-A5AB-326FC28DD6A0}"},
    {"CP1253", "{013D4DF0-0B0C-482B-81CA-2C15B4B934A5}"}, {"CP1254", "{8F290F77-1851-4F8F-AB86-589BD43F916F}"},
    {"CP1255", "{DDA5ACCE-BBDB-4224-99EF-C6BF74380277}"}, {"CP1256", "{959DF019-85D8-49E3-B3C2-1E4EA13D6781}"},
    {"CP1257", "{E4C5166F-2E25-403C-8E7A-509731CA2B3E}"}, {"CP1258", "{BB484400-B192-416D-B976-5062A139BC91}"},
    {"CP737", "{5CF0F68E-800B-4A3B-9807-9B68522F5DB1}"},  {"CP775", "{8575372E-70C5-42A6-B6DD-00A08FF5F3B1}"},
    {"CP850", "{0618FC02-C5DC-48B5-A2F5-761D05368B1D}"},  {"CP852", "{EB5CA8D8-D8A6-4667-B59C-21EF405F1E8E}"},
    {"CP855", "{D0BF7B1F-2E5D-4CCA-9B71-A95965306EDD}"},  {"CP857", "{4F7BE3C2-12C8-43AE-9EA4-9223D73D0FD6}"},
    {"CP858", "{64AD3BCF-2DB7-4A85-A45F-5D7E762C656F}"},  {"CP862", "{8CA7D4E8-FB07-4070-984C-B6795A00B5F3}"},
    {"CP866", "{AC4A1838-3EDD-4504-B172-C7B99E3CDA42}"},
};

TEST(EuroCodecPlugin, ExportsOnlyThePluginEntryPoints) {
  EXPECT_EQ(exportedSymbols(kPlugin), kPluginEntryPoints);
}

TEST(EuroCodecPlugin, RegistersSeventeenClassesUnderTheirProgIdsAndDescriptions) {
  const std::string library = std::string(QX_TEST_INSTALL_DIR) + "/" + kPlugin;
  // The registered path must equal the canonical one, so symbolic links and relative parts are
  // resolved before comparing.
  const std::u16string path = wide(std::filesystem::canonical(library).string());
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.page);
    const std::u16string progId = u"Quillet.CharCodec." + wide(row.page);
    const std::u16string clsid = wide(row.clsid);
    EXPECT_EQ(readDefault(progId + u"\\CLSID"), clsid);
    EXPECT_EQ(readDefault(progId), u"Quillet Services " + wide(row.page) + u"Character Codec");
    EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\ProgID"), progId);
    EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\InprocServer32"), path);
    // Has no initial value, so the lookup must succeed (ASSERT) before it is turned into text.
    QXCLSID found;
    ASSERT_EQ(QXComClassIDFromProgID(progId.c_str(), &found), S_OK);
    // A braced GUID takes 38 characters plus the terminator, 39 in all, so 40 is enough.
    char16_t text[40];
    QXComStringFromGUID(found, text, 40);
    EXPECT_EQ(std::u16string(text), clsid);
  }
  // Every class the store names for the library is one of the seventeen.
  EXPECT_EQ(classesOfLibrary(path), 17);
  // No class for the page the class library converts itself.
  QXCLSID none;
  EXPECT_NE(QXComClassIDFromProgID(u"Quillet.CharCodec.CP1252", &none), S_OK);
}

TEST(EuroCodecPlugin, EveryCodecNamesItsPageAndConvertsOneByteToOneUnit) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.page);
    qx::Reference<IQXCharCodec> codec = createCodec(row.page);
    ASSERT_NE(codec.get(), nullptr);
    qx::String name;
    ASSERT_EQ(codec->GetName(&name), S_OK);
    EXPECT_EQ(qxtest::text(name), wide(row.page));
    int32_t most = 0;
    ASSERT_EQ(codec->GetMaxBytesPerChar(&most), S_OK);
    EXPECT_EQ(most, 1);
    // Cleared so that the 1 left by the previous call cannot satisfy the next check.
    most = 0;
    ASSERT_EQ(codec->GetMaxCharsPerByte(&most), S_OK);
    EXPECT_EQ(most, 1);
  }
  qx::Reference<IQXCharCodec> cp866 = createCodec("CP866");
  qx::String name;
  ASSERT_EQ(cp866->GetName(&name), S_OK);
  EXPECT_EQ(name.getLength(), 5);
}

TEST(EuroCodecPlugin, AnOuterObjectAggregatesTheCodecThroughItsInnerUnknown) {
  aggregateCodec(u"Quillet.CharCodec.CP1251", [](IQXCharCodec* codec) {
    int32_t in = 1;
    uint32_t cp = 0xFFFD;
    // 0xC0 is 192, beyond a signed char's range; the cast keeps the bits, giving -64.
    const signed char ye = static_cast<signed char>(0xC0);
    EXPECT_EQ(codec->DecodeChar(&ye, &in, &cp), S_OK);
    EXPECT_EQ(cp, 0x0410u);  // CYRILLIC CAPITAL LETTER A
  });
}

}  // namespace
