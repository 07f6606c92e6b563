// The codec manager and the encoding information: names, aliases and code
// page numbers to converters, the C exports, the default converter under a
// given locale, and a codec plug-in found by its ProgID.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <qx/lang/Class.h>
#include <qx/lang/String.h>
#include <qx/text/charset/AMP7Converters.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/text/charset/EncInfo.h>
#include <qx/text/charset/SingleByteConverters.h>
#include <qx/text/charset/UTFConverters.h>

#include "charset_plugin/testcodec.h"
#include "plugin_registry.h"
#include "qxtest_text.h"

using namespace qx::text::charset;

namespace {

using qxtest::narrow;

using qxtest::wide;

// ---------------------------------------------------------------------------
// Encoding information

TEST(CodecEncInfo, EnumeratesTheTableInOrder) {
  // The order is part of what is checked: entry i must equal record i. A codec added to the table
  // needs its entry here, and the count 24 in ArgumentErrors must follow.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"ASCII", 20127}, {"ISO8859_1", 28591}, {"CP437", 437},   {"CP1252", 1252}, {"UTF-8", 65001},
      {"CP1250", 1250}, {"CP1251", 1251},     {"CP1253", 1253}, {"CP1254", 1254}, {"CP1255", 1255},
      {"CP1256", 1256}, {"CP1257", 1257},     {"CP1258", 1258}, {"CP737", 737},   {"CP775", 775},
      {"CP850", 850},   {"CP852", 852},       {"CP855", 855},   {"CP857", 857},   {"CP858", 858},
      {"CP862", 862},   {"CP866", 866},       {"CP932", 932},   {"EUCJP", 20932},
  };
  uint32_t count = 0;
  // Size query: a count of zero with no buffer returns the too-small result and stores the number
  // of records needed.
  EXPECT_EQ(QXEnumerateEncInfo(&count, nullptr), QX_E_BUFFER_TOO_SMALL);
  ASSERT_EQ(count, expected.size());
  // Two records more than needed, filled with a null name and sevens, so that both a field left
  // unwritten and a write past the end can be seen.
  std::vector<STRUCT_QX_ENCINFO> records(count + 2, STRUCT_QX_ENCINFO{nullptr, 7, 7});
  // count works both ways: it goes in as the capacity, 26, and comes back as the number of records
  // written, 24.
  count = static_cast<uint32_t>(records.size());
  ASSERT_EQ(QXEnumerateEncInfo(&count, records.data()), S_OK);
  ASSERT_EQ(count, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(narrow(records[i].name), expected[i].first) << i;
    EXPECT_EQ(records[i].codePage, expected[i].second) << i;
    // The field was set to 7 above, so a zero shows that the call wrote it.
    EXPECT_EQ(records[i].reserved, 0u) << i;
  }
  EXPECT_EQ(records[count].name, nullptr);  // nothing written past the table
  // A pointer of 8 bytes and two 32-bit numbers, without padding. This fixes the record layout for
  // a 64-bit build.
  static_assert(sizeof(STRUCT_QX_ENCINFO) == 16);
}

TEST(CodecEncInfo, ArgumentErrors) {
  STRUCT_QX_ENCINFO one{};
  uint32_t count = 3;
  EXPECT_EQ(QXEnumerateEncInfo(nullptr, &one), E_INVALIDARG);
  // Null records with a nonzero count is an argument error and not a size query. Only a count of
  // zero asks for the size, and here count keeps its 3.
  EXPECT_EQ(QXEnumerateEncInfo(&count, nullptr), E_INVALIDARG);
  EXPECT_EQ(count, 3u);
  count = 1;
  // Room for one record out of 24: nothing is filled in part, one.name stays null, and count is
  // set to the size needed.
  EXPECT_EQ(QXEnumerateEncInfo(&count, &one), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 24u);
  EXPECT_EQ(one.name, nullptr);
  EXPECT_EQ(QXGetEncInfoByCodePage(1252, nullptr), E_INVALIDARG);
  EXPECT_EQ(QXGetEncInfoByName(nullptr, &one), E_INVALIDARG);
  EXPECT_EQ(QXGetEncInfoByName(u"CP1252", nullptr), E_INVALIDARG);
}

TEST(CodecEncInfo, LookupByNameAndCodePage) {
  struct Case {
    const char16_t* name;
    const char* canonical;  // null: E_FAIL
    uint32_t codePage;
  };
  // Names match in any case and through aliases or the bare code page number. UTF-16LE and A7 fail
  // here although converters exist for them: having a converter does not imply having an encoding
  // record.
  const Case byName[] = {
      {u"ms932", "CP932", 932},          {u"windows-1250", "CP1250", 1250}, {u"WINDOWS-31J", "CP932", 932},
      {u"euc_jp", "EUCJP", 20932},       {u"latin1", "ISO8859_1", 28591},    {u"28591", "ISO8859_1", 28591},
      {u"cp65001", "UTF-8", 65001},      {u"utf8", "UTF-8", 65001},          {u"IBM-437", "CP437", 437},
      {u"us-ascii", "ASCII", 20127},     {u"CP20127", "ASCII", 20127},       {u"1252", "CP1252", 1252},
      {u"UTF-16LE", nullptr, 0},         {u"A7", nullptr, 0},                {u"AMP-7", nullptr, 0},
      {u"windows-1252x", nullptr, 0},    {u"", nullptr, 0},                  {u"0", nullptr, 0},
      // Upper-casing is ASCII only: a dotless i is not an I.
      {u"\u0131bm437", nullptr, 0},
  };
  for (const Case& c : byName) {
    SCOPED_TRACE(narrow(c.name));
    // The nines show that a successful call fills codePage and reserved.
    STRUCT_QX_ENCINFO info{nullptr, 9, 9};
    QXRESULT hr = QXGetEncInfoByName(c.name, &info);
    if (c.canonical == nullptr) {
      EXPECT_EQ(hr, E_FAIL);
      // After a failure only the result is checked. What the record then holds is left open.
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(narrow(info.name), c.canonical);
    EXPECT_EQ(info.codePage, c.codePage);
    EXPECT_EQ(info.reserved, 0u);
  }
  // The lookup by number follows the same table. 1200 and 0 have no record and give E_FAIL.
  const std::pair<uint32_t, const char*> byCodePage[] = {
      {65001, "UTF-8"}, {20127, "ASCII"}, {437, "CP437"}, {20932, "EUCJP"}, {1200, nullptr}, {0, nullptr}};
  for (const auto& [codePage, canonical] : byCodePage) {
    STRUCT_QX_ENCINFO info{};
    QXRESULT hr = QXGetEncInfoByCodePage(codePage, &info);
    if (canonical == nullptr) {
      EXPECT_EQ(hr, E_FAIL) << codePage;
    } else {
      ASSERT_EQ(hr, S_OK) << codePage;
      EXPECT_EQ(narrow(info.name), canonical);
    }
  }
}

// ---------------------------------------------------------------------------
// Names to converters

template <class Conv>
const std::type_info* typeOf(const char16_t* name, std::string* encodingName) {
  // c holds the reference to the new converter and frees it on return, so the name is copied into
  // the caller's string first.
  qx::Reference<Conv> c(Conv::getConverter(name));
  *encodingName = narrow(c->getEncodingName());
  // The pointer outlives the converter, because type_info objects last until the program ends.
  return &typeid(*c);
}

TEST(CodecManager, NamesResolveToTheirConverters) {
  // Each name is tried in both directions, since decoder and encoder are separate classes. The
  // expected encoding name is the canonical one, whatever alias was asked for.
  struct Case {
    const char16_t* name;
    const std::type_info& decoder;
    const std::type_info& encoder;
    const char* encodingName;
  };
  // The name "default" gives ASCII here, whereas a null name goes by the locale, as the
  // CodecDefault tests show.
  const Case cases[] = {
      {u"latin1", typeid(BTCISO8859_1), typeid(CTBISO8859_1), "ISO8859_1"},
      {u"ISO-8859-1", typeid(BTCISO8859_1), typeid(CTBISO8859_1), "ISO8859_1"},
      {u"28591", typeid(BTCISO8859_1), typeid(CTBISO8859_1), "ISO8859_1"},
      {u"cp28591", typeid(BTCISO8859_1), typeid(CTBISO8859_1), "ISO8859_1"},
      {u"A7", typeid(BTCAMP7), typeid(CTBAMP7), "AMP-7"},
      {u"amp-7", typeid(BTCAMP7), typeid(CTBAMP7), "AMP-7"},
      {u"utf-8", typeid(BTCUTF8), typeid(CTBUTF8), "UTF-8"},
      {u"UTF8", typeid(BTCUTF8), typeid(CTBUTF8), "UTF-8"},
      {u"Utf_8", typeid(BTCUTF8), typeid(CTBUTF8), "UTF-8"},
      {u"65001", typeid(BTCUTF8), typeid(CTBUTF8), "UTF-8"},
      {u"CP65001", typeid(BTCUTF8), typeid(CTBUTF8), "UTF-8"},
      {u"cp20127", typeid(BTCASCII), typeid(CTBASCII), "ASCII"},
      {u"20127", typeid(BTCASCII), typeid(CTBASCII), "ASCII"},
      {u"default", typeid(BTCASCII), typeid(CTBASCII), "ASCII"},
      {u"ibm437", typeid(BTCCP437), typeid(CTBCP437), "CP437"},
      {u"437", typeid(BTCCP437), typeid(CTBCP437), "CP437"},
      {u"windows-1252", typeid(BTCCP1252), typeid(CTBCP1252), "CP1252"},
      {u"1252", typeid(BTCCP1252), typeid(CTBCP1252), "CP1252"},
      {u"utf-16le", typeid(BTCUTF16LE), typeid(CTBUTF16LE), "UTF-16LE"},
      {u"UTF-16BE", typeid(BTCUTF16BE), typeid(CTBUTF16BE), "UTF-16BE"},
      {u"utf-32le", typeid(BTCUTF32LE), typeid(CTBUTF32LE), "UTF-32LE"},
      {u"utf-32be", typeid(BTCUTF32BE), typeid(CTBUTF32BE), "UTF-32BE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    std::string name;
    EXPECT_EQ(*typeOf<ByteToCharConverter>(c.name, &name), c.decoder);
    EXPECT_EQ(name, c.encodingName);
    // The second call overwrites name, so it must come after the decoder's name has been checked.
    EXPECT_EQ(*typeOf<CharToByteConverter>(c.name, &name), c.encoder);
    EXPECT_EQ(name, c.encodingName);
  }
}

// Each call makes a new converter whose reference the caller takes.
TEST(CodecManager, EveryCallMakesANewConverter) {
  qx::Reference<ByteToCharConverter> a(ByteToCharConverter::getConverter(u"UTF-8"));
  qx::Reference<ByteToCharConverter> b(ByteToCharConverter::getConverter(u"UTF-8"));
  // Both converters are alive at this point, so different addresses prove two objects and not one
  // address used again.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->GetRefCount(), 1u);
  CodecManager* manager = CodecManager::getInstance();
  EXPECT_EQ(manager, CodecManager::getInstance());
  qx::Object* raw = manager->getDecoder(u"latin1");
  ASSERT_NE(raw, nullptr);
  // The manager hands out an object without references. It has no owner until hold takes it, and
  // hold then frees it at the end of the test.
  EXPECT_EQ(raw->GetRefCount(), 0u);
  qx::Reference<qx::Object> hold(raw);
}

TEST(CodecManager, UnknownNames) {
  // Plug-in names without their plug-in, aliases of them, and names that
  // nothing knows, in both directions.
  const char16_t* names[] = {u"nonsense", u"windows-1251", u"ms932", u"CP1250", u"EUC-JP", u"0",
                             u"", u"UTF-16", u"\u0131so8859_1", u"UTF-8 "};
  // The same miss shows in two ways: getConverter throws with the name exactly as given, while the
  // manager's getDecoder and getEncoder return null.
  for (const char16_t* name : names) {
    SCOPED_TRACE(narrow(name));
    try {
      qx::Reference<ByteToCharConverter> c(ByteToCharConverter::getConverter(name));
      ADD_FAILURE() << "a decoder for an unknown name";
    } catch (const UnknownEncodingException& e) {
      EXPECT_EQ(e.getResult(), QX_E_CHARSET_UNKNOWN_ENCODING);
      qx::String d = e.getDescription();
      EXPECT_EQ(std::u16string(d.getData()), std::u16string(name));
    }
    EXPECT_THROW(CharToByteConverter::getConverter(name), UnknownEncodingException);
    EXPECT_EQ(CodecManager::getInstance()->getDecoder(name), nullptr);
    EXPECT_EQ(CodecManager::getInstance()->getEncoder(name), nullptr);
  }
}

// Registering needs the converter classes in the class registry (which
// other tests of this binary may have torn down and made anew).
TEST(CodecManager, FirstRegistrationWins) {
  // registerCodec finds the converter classes by name in the class registry and throws
  // ClassNotFoundException if they are absent, so they must be registered first.
  registerCharsetClasses();
  CodecManager* manager = CodecManager::getInstance();
  // Resolves the name before the second registration, so that the case tested is a codec already
  // in use.
  qx::Reference<ByteToCharConverter> warm(ByteToCharConverter::getConverter(u"ascii"));
  // The classes named here exist, but the name is taken, so the call is passed over without an
  // error and ascii still gives BTCASCII.
  manager->registerCodec(u"ascii", u"qx::text::charset::CTBUTF8", u"qx::text::charset::BTCUTF8");
  qx::Reference<ByteToCharConverter> still(ByteToCharConverter::getConverter(u"ASCII"));
  EXPECT_EQ(typeid(*still), typeid(BTCASCII));
  // A new name is served from then on, under any case.
  const std::u16string name = u"T1-LATIN-" + wide(std::to_string(getpid()));
  manager->registerCodec(name.c_str(), u"qx::text::charset::CTBISO8859_1", u"qx::text::charset::BTCISO8859_1");
  std::u16string lower = name;
  // Lower-cases ASCII letters only, by adding 32: T, 0x54, becomes t, 0x74. Digits and hyphens
  // pass unchanged.
  for (char16_t& ch : lower) ch = (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch + 32) : ch;
  qx::Reference<CharToByteConverter> added(CharToByteConverter::getConverter(lower.c_str()));
  EXPECT_EQ(typeid(*added), typeid(CTBISO8859_1));
  // The class names are looked up while registering, so a wrong one fails here and not at the
  // first conversion.
  EXPECT_THROW(manager->registerCodec(u"T1-NO-SUCH-CLASS", u"qx::text::charset::CTBNope", u"qx::text::charset::BTCNope"),
               qx::ClassNotFoundException);
}

TEST(CodecManager, ConverterClassesAreRegisteredByName) {
  registerCharsetClasses();
  // A class made by name gets no arguments, so each of these, the exception included, can be built
  // without any.
  const char16_t* creatable[] = {u"qx::text::charset::BTCCP437", u"qx::text::charset::CTBAMP7",
                                 u"qx::text::charset::BTCUTF32BE", u"qx::text::charset::UnknownEncodingException"};
  for (const char16_t* name : creatable) {
    const qx::Class* cls = qx::Class::forName(name);
    qx::Reference<qx::Object> made(cls->createInstance());
    EXPECT_TRUE(cls->isInstance(*made)) << narrow(name);
  }
  // A class can be registered without a creator: the name is found, but creating from it is
  // refused.
  const qx::Class* abstract = qx::Class::forName(u"qx::text::charset::BTCMultiByte");
  EXPECT_THROW(abstract->createInstance(), qx::IllegalAccessException);
}

// The first use may come from many threads at once: each gets its
// converter and the encoding information is built once.
TEST(CodecManager, ConcurrentFirstUse) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop goes on changing it. Even threads ask for cp65001
    // and odd ones for latin1, so different names are resolved at the same time.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 50; ++i) {
        qx::Reference<ByteToCharConverter> c(ByteToCharConverter::getConverter(t % 2 ? u"latin1" : u"cp65001"));
        if (typeid(*c) != (t % 2 ? typeid(BTCISO8859_1) : typeid(BTCUTF8))) ++wrong;
        STRUCT_QX_ENCINFO info{};
        // ms932 is an alias, so this lookup needs the encoding information, which may be under
        // construction in another thread.
        if (QXGetEncInfoByName(u"ms932", &info) != S_OK || info.codePage != 932) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Start-up and shut-down can follow each other; a converter made before
// shut-down stays usable.
TEST(CodecManager, ShutDownAndStartAgain) {
  // Made before the shut-down and used after it. The reference held here keeps the converter alive
  // without the manager.
  qx::Reference<CharToByteConverter> before(CharToByteConverter::getConverter(u"CP1252"));
  uninitializeCharsets();
  EXPECT_EQ(CodecManager::m_instance.load(), nullptr);
  const char16_t euro = 0x20AC;
  signed char out[2];
  int32_t ip = 0, op = 0;
  // ip and op are positions that convert moves forward, and the result is the number of bytes
  // written. The euro sign is the single byte 0x80 in CP1252.
  EXPECT_EQ(before->convert(&euro, &ip, 1, out, &op, 2), 1);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x80);
  uninitializeCharsets();  // nothing there: no effect
  STRUCT_QX_ENCINFO info{};
  // No explicit start is needed: the first lookup after a shut-down builds the encoding
  // information again, and the next getConverter call makes a new manager.
  EXPECT_EQ(QXGetEncInfoByName(u"latin1", &info), S_OK);
  qx::Reference<CharToByteConverter> after(CharToByteConverter::getConverter(u"CP1252"));
  EXPECT_EQ(typeid(*after), typeid(CTBCP1252));
}

// ---------------------------------------------------------------------------
// The default converter, in a child process started with the locale and
// code page under test.

TEST(CodecDefault, DISABLED_ChildReportsDefault) {
  // The DISABLED_ prefix keeps this test out of ordinary runs. runChild starts it with the
  // variable set, and without the variable it stops here.
  ASSERT_TRUE(qxtest::hasEnv("QX_T1_EXPECT_DEFAULT"));
  const std::string expect = qxtest::env("QX_T1_EXPECT_DEFAULT");
  // A null name asks for the default converter, which must agree with getDefaultConverter below.
  qx::Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(nullptr));
  qx::Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(nullptr));
  EXPECT_EQ(narrow(dec->getEncodingName()), expect);
  EXPECT_EQ(narrow(enc->getEncodingName()), expect);
  qx::Reference<ByteToCharConverter> dflt(ByteToCharConverter::getDefaultConverter());
  EXPECT_EQ(narrow(dflt->getEncodingName()), expect);
}

// Returns the status from std::system, which is 0 when the child's test passed. A child process is
// used so that each case starts with its own environment and no default chosen earlier.
int runChild(const std::string& environment, const char* expect) {
  // LC_ALL and LC_CTYPE would override LANG, so inherited values are removed before the case's own
  // are set. The path uses this process's number, because /proc/self/exe would name the env
  // program that opens it.
  const std::string command = "env -u LC_ALL -u LC_CTYPE -u LANGUAGE -u QX_ANSI_CODEPAGE " + environment +
                              " QX_T1_EXPECT_DEFAULT=" + expect +
                              " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests"
                              " --gtest_filter=CodecDefault.DISABLED_ChildReportsDefault >/dev/null 2>&1";
  // The strings enter the shell command unquoted, so "LANG=C.UTF-8 QX_ANSI_CODEPAGE=1252" splits
  // into two assignments. The child's output is discarded, so to see why a case failed, run the
  // command by hand.
  return std::system(command.c_str());
}

TEST(CodecDefault, FollowsTheLocale) {
  struct Case {
    const char* environment;
    const char* expect;
  };
  // QX_ANSI_CODEPAGE takes precedence over the locale: with LANG=C.UTF-8 and 1252 the default is
  // CP1252, not UTF-8. LANG=C alone also gives UTF-8.
  const Case cases[] = {
      {"LANG=C.UTF-8", "UTF-8"},
      {"LANG=C", "UTF-8"},
      {"LANG=C.UTF-8 QX_ANSI_CODEPAGE=1252", "CP1252"},
      {"LANG=C.UTF-8 QX_ANSI_CODEPAGE=28591", "ISO8859_1"},
      {"LANG=C.UTF-8 QX_ANSI_CODEPAGE=437", "CP437"},
      // A code page with no converter here (its plug-in is not installed).
      {"LANG=C.UTF-8 QX_ANSI_CODEPAGE=1250", "ASCII"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runChild(c.environment, c.expect), 0) << c.environment;
  }
}

// ---------------------------------------------------------------------------
// A codec plug-in found by its ProgID

class CodecPlugin : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistry("libqxtest_charcodec.so");
    // A skip or fatal failure inside openRegistry returns only from that function, so SetUp has to
    // check for it before it registers anything.
    if (IsSkipped() || HasFatalFailure()) return;
    registerClass(QX_TEST_CODEC_NAME, kTestCodecClsid);
    registerClass(u"T1BROKENCODEC", kBrokenCodecClsid);
  }
  // Two entries are needed for a codec to be found: one leads from the prefixed name to the class
  // id, the other from the class id to the server library.
  void registerClass(const char16_t* name, const QXCLSID& clsid) {
    registerProgId(std::u16string(QX_CHARCODEC_PROGID_PREFIX) + name, clsid);
    registerServer(clsid);
  }
};

TEST_F(CodecPlugin, AdaptersOverThePlugin) {
  qx::Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(u"t1testcodec"));
  qx::Reference<CharToByteConverter> enc(CharToByteConverter::getConverter(QX_TEST_CODEC_NAME));
  // Codecs from a plug-in are wrapped in these two adapter classes, so the caller uses them like
  // the built-in converters.
  EXPECT_EQ(typeid(*dec), typeid(BTCCom));
  EXPECT_EQ(typeid(*enc), typeid(CTBCom));
  EXPECT_EQ(narrow(dec->getEncodingName()), "T1TESTCODEC");
  // The longest form in this codec is 0xFE followed by two bytes, as the expected output below
  // shows.
  EXPECT_EQ(enc->getMaxBytesPerChar(), 3);
  EXPECT_EQ(dec->getMaxCharsPerByte(), 1);

  // Encoding: one byte, three bytes, a refused supplementary character.
  const std::u16string text = u"A\u00E9\U0001F600Z";
  signed char out[32];
  int32_t ip = 0, op = 0;
  // Five UTF-16 units go in, since the supplementary character takes two. Bytes out: 1 for A, 3
  // for U+00E9, 1 for the substitute and 1 for Z, so 6.
  EXPECT_EQ(enc->convert(text.data(), &ip, static_cast<int32_t>(text.size()), out, &op, 32), 6);
  EXPECT_EQ(ip, 5);
  // U+00E9 becomes FE 00 E9, with the high byte first, and the whole surrogate pair becomes one
  // question mark, 3F.
  const unsigned char want[] = {0x41, 0xFE, 0x00, 0xE9, 0x3F, 0x5A};
  EXPECT_EQ(std::vector<unsigned char>(out, out + op), std::vector<unsigned char>(want, want + 6));

  // A pair split by a full output completes in the next call.
  qx::Reference<CharToByteConverter> split(CharToByteConverter::getConverter(QX_TEST_CODEC_NAME));
  const std::u16string euroPair = u"\U0001F600\u20AC";
  ip = 0, op = 0;
  // With no room for output, the high surrogate is still taken in and remembered by the converter,
  // so ip moves to 1 while nothing is written.
  EXPECT_EQ(split->convert(euroPair.data(), &ip, 3, out, &op, 0), 0);
  EXPECT_EQ(ip, 1);
  // The last argument is the end position in out, not the room left. The question mark fills index
  // 0, and the euro sign would need indexes 1 to 3, so with an end of 3 it stays unread.
  EXPECT_EQ(split->convert(euroPair.data(), &ip, 3, out, &op, 3), 1);  // the pair's '?'
  // An end of 4 leaves exactly the three bytes the euro sign needs, and conversion resumes from
  // the positions kept in ip and op.
  EXPECT_EQ(split->convert(euroPair.data(), &ip, 3, out, &op, 4), 3);
  EXPECT_EQ(ip, 3);
  split->setSubstitutionMode(false);
  ip = 0, op = 0;
  // Without substitution, the pair that gave a question mark before now throws. ip then stands at
  // 1, after the high surrogate.
  EXPECT_THROW(split->convert(euroPair.data(), &ip, 3, out, &op, 8), UnmappableCharacterException);
  EXPECT_EQ(ip, 1);

  // Decoding: an incomplete sequence waits, a byte without mapping is
  // substituted, a refused byte is substituted and stepped over.
  const unsigned char bytes[] = {0x41, 0xFE, 0x20, 0xAC, 0xFF, 0x80, 0x42, 0xFE, 0x00};
  const signed char* in = reinterpret_cast<const signed char*>(bytes);
  char16_t chars[16];
  ip = 0, op = 0;
  // 41 gives A, FE 20 AC the euro sign, FF and 80 one U+FFFD each, and 42 gives B: five characters
  // from seven bytes. The final FE 00 is incomplete, so it stays in the input and ip stops at 7.
  EXPECT_EQ(dec->convert(in, &ip, 9, chars, &op, 16), 5);
  EXPECT_EQ(ip, 7);
  EXPECT_EQ(std::u16string(chars, 5), u"A\u20AC\uFFFD\uFFFDB");
  // A code point in the surrogate range is malformed.
  const unsigned char surrogate[] = {0xFE, 0xD8, 0x00};
  ip = 0, op = 0;
  try {
    // FE D8 00 is complete but stands for U+D800, half of a surrogate pair. It raises an exception
    // instead of being substituted, and ip stays at the start of the sequence.
    dec->convert(reinterpret_cast<const signed char*>(surrogate), &ip, 3, chars, &op, 16);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidCharacterException& e) {
    qx::String d = e.getDescription();
    EXPECT_EQ(std::u16string(d.getData()), u"Invalid byte sequence (decoded chars in surrogate range)");
    EXPECT_EQ(ip, 0);
  }
}

TEST_F(CodecPlugin, FailingPluginRaisesItsResult) {
  try {
    qx::Reference<ByteToCharConverter> dec(ByteToCharConverter::getConverter(u"T1BROKENCODEC"));
    ADD_FAILURE() << "an adapter over a failing codec";
  } catch (const qx::ResultException& e) {
    // The codec's own failure code comes through unchanged, so a plug-in that is found but fails
    // can be told from an unknown name, which gives QX_E_CHARSET_UNKNOWN_ENCODING.
    EXPECT_EQ(e.getResult(), QX_RC(0x80004001u));
  }
  EXPECT_THROW(CharToByteConverter::getConverter(u"T1BROKENCODEC"), qx::ResultException);
}

}  // namespace
