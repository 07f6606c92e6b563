// The two Japanese plug-ins as files: what they export, what qxregsvr
// writes for them, and their classes found by ProgID and by the names the
// converters are asked for.
#include <qx/lang/String.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>

#include "jp_fixture.h"

namespace {

using namespace codectest;
using qx::Reference;
using qx::text::charset::ByteToCharConverter;
using qx::text::charset::CharToByteConverter;

// Each kPlugins row holds what one library must show, and the tests hold the exported symbols, the
// registry keys and the live codec against it. Codecs are reached in three ways: codecOf creates
// one from its ProgID, the converters look one up by encoding name, and aggregateCodec supplies
// one inside an outer object. No test here writes a key, so both libraries must be registered
// before these tests run.
struct PluginRow {
  const char* library;
  const char16_t* progId;
  const char16_t* clsid;
  const char16_t* description;
  const char16_t* name;  // as GetName writes it
  int32_t maxBytes;
};

// The order matters: the test of the canonical name takes row 0 as the EUC-JP one.
const PluginRow kPlugins[] = {
    {"libqxeucjp.so", u"Quillet.CharCodec.EucJp", u"{D7104B9D-1857-4480-95CA-841F59F3FD9D}",
     u"Quillet Services EucJp Character Codec", u"EucJP", 3},
    {"libqxcp932.so", u"Quillet.CharCodec.CP932", u"{62E0B221-8259-466B-9A26-E6B1928E46F3}",
     u"Quillet Services CP932 Character Codec", u"CP932", 2},
};

// Returns null when the ProgID is unknown or the creation fails, so callers assert on the result
// before using it.
qx::Reference<IQXCharCodec> codecOf(const char16_t* progId) {
  QXCLSID clsid;
  void* out = nullptr;
  if (QXComClassIDFromProgID(progId, &clsid) != S_OK ||
      QXComCreateObject(clsid, nullptr, IID_IQXCharCodec, &out) != S_OK)
    return nullptr;
  qx::Reference<IQXCharCodec> codec(static_cast<IQXCharCodec*>(out));
  // Creation hands over one reference and the smart pointer holds its own; without this release
  // the codec would never be freed.
  codec->Release();
  return codec;
}

TEST(JpCodecPlugins, ExportOnlyThePluginEntryPoints) {
  // Compared as a whole, so an extra exported symbol fails the test just as a missing one does.
  for (const PluginRow& row : kPlugins) EXPECT_EQ(exportedSymbols(row.library), kPluginEntryPoints) << row.library;
}

TEST(JpCodecPlugins, RegisterOneClassEachUnderItsProgIdAndDescription) {
  for (const PluginRow& row : kPlugins) {
    SCOPED_TRACE(row.library);
    // canonical resolves links and throws if the library is not there; the registered path has to
    // match this resolved form exactly.
    const std::u16string path =
        wide(std::filesystem::canonical(std::string(QX_TEST_INSTALL_DIR) + "/" + row.library).string());
    const std::u16string progId = row.progId;
    const std::u16string clsid = row.clsid;
    EXPECT_EQ(readDefault(progId + u"\\CLSID"), clsid);
    EXPECT_EQ(readDefault(progId), row.description);
    EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\ProgID"), progId);
    EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\InprocServer32"), path);
    // Counted by path, so a second class registered for the same library is noticed though no row
    // names it.
    EXPECT_EQ(classesOfLibrary(path), 1);
  }
}

TEST(JpCodecPlugins, CodecsNameTheirEncodingAndItsMaxima) {
  for (const PluginRow& row : kPlugins) {
    SCOPED_TRACE(row.library);
    qx::Reference<IQXCharCodec> codec = codecOf(row.progId);
    ASSERT_NE(codec.get(), nullptr);
    qx::String name;
    ASSERT_EQ(codec->GetName(&name), S_OK);
    EXPECT_EQ(qxtest::text(name), row.name);
    int32_t most = 0;
    ASSERT_EQ(codec->GetMaxBytesPerChar(&most), S_OK);
    EXPECT_EQ(most, row.maxBytes);
    // The variable still holds 3 or 2 from the call before, so a success that wrote nothing would
    // fail the check for 1.
    ASSERT_EQ(codec->GetMaxCharsPerByte(&most), S_OK);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(codec->GetName(nullptr), E_POINTER);
    EXPECT_EQ(codec->GetMaxBytesPerChar(nullptr), E_POINTER);
  }
}

// The converters ask for "Quillet.CharCodec.EUCJP" once their alias retry
// has turned "EUC-JP" into the canonical "EUCJP"; the registry matches key
// names without case.
TEST(JpCodecPlugins, TheCanonicalNameInAnyCaseFindsTheEucJpClass) {
  for (const char16_t* progId : {u"Quillet.CharCodec.EUCJP", u"Quillet.CharCodec.eucjp", u"QUILLET.CHARCODEC.EUCJP"}) {
    QXCLSID clsid;
    ASSERT_EQ(QXComClassIDFromProgID(progId, &clsid), S_OK) << qxtest::narrow(progId);
    // A GUID in braces takes 38 characters and the terminating null one more, so 40 is enough.
    char16_t text[40];
    QXComStringFromGUID(clsid, text, 40);
    EXPECT_EQ(std::u16string(text), kPlugins[0].clsid);
  }
}

TEST(JpCodecPlugins, ConvertersByNameAndAliasUseTheCodecs) {
  // The encoding is the codec's own spelling, not the name asked for: "euc_jp" must come back as
  // "EucJP".
  const struct {
    const char16_t* name;
    const char16_t* encoding;
  } names[] = {{u"EUC-JP", u"EucJP"}, {u"EUCJP", u"EucJP"}, {u"euc_jp", u"EucJP"}, {u"EucJp", u"EucJP"},
               {u"CP932", u"CP932"},  {u"cp932", u"CP932"}, {u"MS932", u"CP932"},  {u"WINDOWS-31J", u"CP932"}};
  for (const auto& n : names) {
    SCOPED_TRACE(qxtest::narrow(n.name));
    Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(n.name));
    Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(n.name));
    ASSERT_NE(dec.get(), nullptr);
    ASSERT_NE(enc.get(), nullptr);
    EXPECT_EQ(std::u16string(dec->getEncodingName()), n.encoding);
    EXPECT_EQ(std::u16string(enc->getEncodingName()), n.encoding);
    // The first letter tells the two encodings apart: "EucJP" gives 3, "CP932" gives 2. Another
    // encoding in the list would need its own case.
    EXPECT_EQ(enc->getMaxBytesPerChar(), n.encoding[0] == u'E' ? 3 : 2);
  }
}

TEST(JpCodecPlugins, AnOuterObjectAggregatesEachCodecThroughItsInnerUnknown) {
  for (const PluginRow& row : kPlugins) {
    SCOPED_TRACE(row.library);
    aggregateCodec(row.progId, [&](IQXCharCodec* codec) {
      int32_t most = 0;
      EXPECT_EQ(codec->GetMaxBytesPerChar(&most), S_OK);
      // The maximum differs between the rows, 3 against 2, so it also shows that the right codec
      // was aggregated.
      EXPECT_EQ(most, row.maxBytes);
    });
  }
}

}  // namespace
