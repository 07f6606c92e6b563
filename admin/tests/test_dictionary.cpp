// Dictionary handles, the error text and its catalog messages (through a
// test bundle and the real catalog bundle), the key of every detail code,
// the split of dictionary paths and the object-name check.
#include <qladmin/dtdbnames.h>
#include <qladmin/dtdictionary.h>

#include <sstream>

#include "admintest.h"
#include "catalogbundle.h"
#include "dictionary.h"

using namespace qlatest;

namespace {

// Reads the current error text through the public DtGetError. The length goes in as the buffer's
// size and comes back as the text's length without its terminator, which is why it is compared
// with strlen.
std::string errorText() {
  char buffer[256] = {};
  uint16_t length = sizeof buffer;
  EXPECT_EQ(DtGetError(buffer, &length), 0u);
  EXPECT_EQ(length, std::strlen(buffer));
  return buffer;
}

// Writes straight into the library's own error buffer and checks no size, so a test text has to
// fit there with its terminator.
void setErrorText(const char* text) { std::strcpy(qla::ErrorText(), text); }

ADMIN_TEST(AdminDictionary, HandlesAreReusedPositionsPlusOne) {
  qla::DtDictionary a, b, c, d;
  EXPECT_EQ(qla::AssignDictionaryHandle(&a), 1u);
  EXPECT_EQ(qla::AssignDictionaryHandle(&b), 2u);
  EXPECT_EQ(qla::AssignDictionaryHandle(&c), 3u);
  // Releasing 2 leaves a hole between two live handles. Handles 1 and 3 must keep their
  // dictionaries, and the next assignment fills the hole instead of returning 4.
  qla::ReleaseDictionaryHandle(2);
  EXPECT_EQ(qla::LookUpDictionary(2), nullptr);
  EXPECT_EQ(qla::AssignDictionaryHandle(&d), 2u);
  EXPECT_EQ(qla::LookUpDictionary(2), &d);
  EXPECT_EQ(qla::LookUpDictionary(1), &a);
  EXPECT_EQ(qla::LookUpDictionary(3), &c);
  // Handle 0 stands for no dictionary, so it finds nothing. 4 lies just past the last assigned
  // handle and 65535 far past it.
  EXPECT_EQ(qla::LookUpDictionary(0), nullptr);
  EXPECT_EQ(qla::LookUpDictionary(4), nullptr);
  EXPECT_EQ(qla::LookUpDictionary(65535), nullptr);
  // Releasing 0 or a handle that was not handed out must change nothing. With handles being
  // positions plus one, 0 has no position at all.
  qla::ReleaseDictionaryHandle(0);
  qla::ReleaseDictionaryHandle(400);
  EXPECT_EQ(qla::LookUpDictionary(1), &a);
  // 65,535 positions at most: the next open is refused, never wrapped.
  for (uint32_t i = 4; i <= 65535; ++i) ASSERT_EQ(qla::AssignDictionaryHandle(&a), i);
  EXPECT_EQ(qla::AssignDictionaryHandle(&b), 0u);
  EXPECT_EQ(qla::LookUpDictionary(65535), &a);
  // In a full table the one free position is the one just released, so the next handle has to be
  // exactly 100.
  qla::ReleaseDictionaryHandle(100);
  EXPECT_EQ(qla::AssignDictionaryHandle(&b), 100u);
  // The table refers to dictionaries that live on this test's stack, so it is emptied before they
  // go out of scope.
  qla::FreeDictionaryTable();
  EXPECT_EQ(qla::LookUpDictionary(1), nullptr);
}

ADMIN_TEST(AdminDictionary, GetErrorCopiesOnlyWhenTextAndTerminatorFit) {
  char buffer[16];
  uint16_t length = sizeof buffer;
  ASSERT_EQ(DtGetError(buffer, &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(buffer, "");
  setErrorText("table gone");
  // The fill shows that a refused call leaves the caller's buffer untouched.
  std::memset(buffer, 'X', sizeof buffer);
  // "table gone" has 10 characters and needs 11 bytes with its terminator, so 10 is one byte short
  // and 11 is the exact fit.
  length = 10;
  EXPECT_EQ(DtGetError(buffer, &length), DT_ERROR_TEXT_TOO_LONG);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(buffer[0], 'X');
  length = 11;
  ASSERT_EQ(DtGetError(buffer, &length), 0u);
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(buffer, "table gone");
  // Reading does not clear it.
  EXPECT_EQ(errorText(), "table gone");
  EXPECT_EQ(DtGetError(buffer, nullptr), D_E_NULL_POINTER);
}

ADMIN_TEST_ENV(AdminDictionary, CatalogMessagesComeFromTheBundle, "QX_ANSI_CODEPAGE=28591") {
  // The bundle has to be registered before the context starts, because StartCatalogContext is what
  // fills catalog.bundle.
  registerCatalogTestBundle();
  qla::DtDictionary dictionary;
  qla::StartCatalogContext(&dictionary, qla::ErrorText(), qla::kErrorTextBytes);
  ASSERT_NE(dictionary.catalog.bundle, nullptr);
  EXPECT_EQ(dictionary.catalog.dictionaryId, -1);
  EXPECT_EQ(dictionary.catalog.errorTextSize, 255u);
  // The order of the cases matters: 5131 finds no message and so must still show the text that 42
  // left behind.
  struct Case {
    uint32_t code;
    std::string text;
  } cases[] = {
      {5130, "Table not found (test bundle)"},
      {42, "Forty-two (test bundle)"},
      {5131, "Forty-two (test bundle)"},   // no such key: the text stays
      {16501, "Caf\xE9 (test bundle)"},   // in the local code page
      {101, std::string(254, '0')},        // cut to the error text
  };
  for (const Case& c : cases) {
    qla::LookUpCatalogMessage(&dictionary, c.code, qla::ErrorText(), qla::kErrorTextBytes);
    // The message for 101 repeats the digits 0 to 9, so the string in the table only holds its
    // length. A context size of 255 leaves 254 characters before the terminator, and the last, at
    // position 253, must be '3'.
    if (c.code == 101) {
      const std::string got = errorText();
      ASSERT_EQ(got.size(), 254u);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<char>('0' + i % 10)) << i;
      continue;
    }
    EXPECT_EQ(errorText(), c.text) << c.code;
  }
  qla::StopCatalogContext(&dictionary);
  EXPECT_EQ(dictionary.catalog.bundle, nullptr);
  QXComFlushFactoryCache();
}

ADMIN_TEST(AdminDictionary, WithoutABundleTheTextStays) {
  qla::DtDictionary dictionary;
  qla::StartCatalogContext(&dictionary, qla::ErrorText(), qla::kErrorTextBytes);
  EXPECT_EQ(dictionary.catalog.bundle, nullptr);
  setErrorText("as it was");
  // 5130 does have a catalog key, so the unchanged text comes from the null bundle and not from an
  // unknown code.
  qla::LookUpCatalogMessage(&dictionary, 5130, qla::ErrorText(), qla::kErrorTextBytes);
  EXPECT_EQ(errorText(), "as it was");
  qla::StopCatalogContext(&dictionary);
}

ADMIN_TEST(AdminDictionary, TheRealCatalogBundleAnswersTheMappedKey) {
  std::string error;
  ASSERT_TRUE(qxtest::registerInstallPlugin("libqlcatalogmsgs.so", &error)) << error;
  qla::DtDictionary dictionary;
  qla::StartCatalogContext(&dictionary, qla::ErrorText(), qla::kErrorTextBytes);
  ASSERT_NE(dictionary.catalog.bundle, nullptr);
  // The key for 5130 is _ERR_TABLE_NOT_FOUND. The bundle's text carries its five-character code
  // directly in front of the message, and the lookup passes it on unsplit.
  qla::LookUpCatalogMessage(&dictionary, 5130, qla::ErrorText(), qla::kErrorTextBytes);
  EXPECT_EQ(errorText(), "S0002Invalid table name; table or view not found.");
  qla::StopCatalogContext(&dictionary);
}

// The mapped codes as ranges, each with its keys in order.
struct Range {
  // Both ends belong to the range, and keys holds one word per code, separated by white space.
  uint32_t first, last;
  const char* keys;
};
const Range kRanges[] = {
#include "catalog_ranges.inc"
};

TEST(AdminDictionaryKeys, EveryDetailCodeHasItsKey) {
  std::map<uint32_t, std::string> expected;
  for (const Range& r : kRanges) {
    // Codes count up from first, one per word, and so must end one past last. A range 10 to 12
    // needs three keys and ends at 13; a missing or extra key fails here.
    std::istringstream words(r.keys);
    uint32_t code = r.first;
    for (std::string key; words >> key; ++code) expected[code] = key;
    ASSERT_EQ(code, r.last + 1) << r.first;
  }
  // Overlapping ranges would overwrite each other in the map, so the total also catches a code
  // that is listed twice.
  ASSERT_EQ(expected.size(), 340u);
  // The sweep goes beyond the mapped codes to prove that a code without a key gets the general
  // prefix and its decimal number.
  for (uint32_t code = 0; code <= 40000; ++code) {
    const std::u16string key = qla::CatalogKey(code);
    // Each UTF-16 unit is narrowed to one char, which keeps the text intact as long as the keys
    // are ASCII.
    const std::string narrow(key.begin(), key.end());
    const auto it = expected.find(code);
    const std::string want = it != expected.end() ? it->second : "STR_QCATALOG_PREFIX_" + std::to_string(code);
    ASSERT_EQ(narrow, want) << code;
  }
  EXPECT_EQ(qla::CatalogKey(5130), u"_ERR_TABLE_NOT_FOUND");
  EXPECT_EQ(qla::CatalogKey(42), u"STR_QCATALOG_PREFIX_42");
  // The largest code must be printed as an unsigned number; a signed conversion would end in -1.
  EXPECT_EQ(qla::CatalogKey(4294967295u), u"STR_QCATALOG_PREFIX_4294967295");
}

ADMIN_TEST(AdminDictionary, PathsSplitIntoServerAndServerSidePath) {
  struct Case {
    const char* path;
    int32_t status;
    const char* serverPath;
    const char* server;
  } cases[] = {
      {"\\\\SERVER2\\C$\\data\\dict", 0, "\\\\SERVER2\\C$\\data\\dict", "SERVER2"},
      {"//server2/vol/dict", 0, "\\\\server2\\vol\\dict", "server2"},
      {"/var/lib/db/dict", 0, "/var/lib/db/dict", ""},
  };
  for (const Case& c : cases) {
    // The "?" shows that both results are really written, including the empty server of a local
    // path.
    std::string serverPath = "?", server = "?";
    EXPECT_EQ(qla::SplitDictionaryPath(c.path, &serverPath, &server), c.status) << c.path;
    if (c.status) continue;
    EXPECT_EQ(serverPath, c.serverPath) << c.path;
    EXPECT_EQ(server, c.server) << c.path;
  }
  // A relative path is a file of this computer, below the current folder.
  std::string serverPath, server = "?";
  ASSERT_EQ(qla::SplitDictionaryPath("db/dict", &serverPath, &server), 0);
  EXPECT_EQ(serverPath, std::filesystem::current_path().string() + "/db/dict");
  EXPECT_EQ(server, "");
}

TEST(AdminDictionaryNames, CheckOfObjectNames) {
  struct Case {
    std::string name;
    uint16_t status;
  } cases[] = {
      {"Emp1", 0},           {"e", 0},
      {std::string(32, 'a'), 0},
      {"1emp", 7004},        {"a;b", 7004},
      {std::string(33, 'a'), 7004},
      {"", 7004},            {"_emp", 7004},
      {"emp_1-x.y", 0},      {"a b", 0},
      // The local code page before the library has chosen one is latin-1:
      // "café" and "été" are letters.
      {"caf\xE9", 0},        {"\xE9t\xE9", 0},      {"\xD7x", 7004},
  };
  for (const Case& c : cases) EXPECT_EQ(qla::CheckObjectName(c.name.c_str()), c.status) << c.name;
  // The character stands in the middle, so a refusal is due to the character itself and not to the
  // rule for the first letter.
  for (const char c : std::string("[]{}()?*=!@,;")) {
    const std::string name = std::string("ab") + c + "cd";
    EXPECT_EQ(qla::CheckObjectName(name.c_str()), 7004u) << name;
  }
  EXPECT_EQ(qla::CheckObjectName(nullptr), 7004u);
  // A UTF-8 caller's letters of any script start a name; a text that is
  // not UTF-8 names nothing; the limit stays 32 bytes.
  const Case utf8[] = {{"\xC3\x84rger", 0},        {"caf\xC3\xA9", 0},
                       {"\xCE\xB1\xCE\xB2", 0},    {"\xE6\x97\xA5\xE6\x9C\xAC", 0},
                       {"caf\xE9", 7004},           {"\xE2\x82\xACuro", 7004},
                       {"\xC3", 7004},              {"1\xC3\xA9", 7004},
                       {"\xC3\xA9;", 7004},        {std::string(15, 'a') + std::string(9, '\xC3') + "", 7004},
                       {"a" + std::string(31, 'b'), 0}, {"\xC3\xA9" + std::string(31, 'b'), 7004}};
  // With true the bytes are read as UTF-8. "caf\xE9", valid in latin-1 above, is refused as broken
  // UTF-8. An "é" followed by 31 letters makes 32 characters but 33 bytes, and is refused because
  // bytes are counted.
  for (const Case& c : utf8) EXPECT_EQ(qla::CheckObjectName(c.name.c_str(), true), c.status) << c.name;
}

}  // namespace
