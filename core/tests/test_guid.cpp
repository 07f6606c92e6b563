// GUID text form, parsing, ordering, equality and generation, checked
// against Python's uuid module where it has the same notion.
#include <gtest/gtest.h>
#include <qxcore/qxmodule.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxtesthooks.h"
#include <python_oracle.h>

#include "qxtest_text.h"

namespace {

using qxtest::narrow;
using qxtest::wide;

// Copies the bytes as they lie in memory, so on a little-endian machine the first three fields
// read back byte-swapped.
QXGUID fromBytes(const uint8_t (&b)[16]) {
  QXGUID g;
  memcpy(&g, b, 16);
  return g;
}

// 39 units hold the 38 characters of the braced form and the terminator; with less the text would
// come back unterminated and the string built from it would run past the end.
std::string text(const QXGUID& g) {
  char16_t buf[39];
  EXPECT_EQ(QXComStringFromGUID(g, buf, 39), QX_S_OK);
  return narrow(std::u16string(buf));
}

// Gives the bytes in memory order, which is what Python takes as bytes_le. b holds two digits and
// a terminator.
std::string hexBytes(const QXGUID& g) {
  std::string s;
  char b[3];
  for (int i = 0; i < 16; ++i) {
    snprintf(b, sizeof b, "%02x", reinterpret_cast<const uint8_t*>(&g)[i]);
    s += b;
  }
  return s;
}

// Returns the output even when the script failed; the failure is recorded with the script's text,
// and callers check the number of lines before using them.
std::string runPython(const std::string& script) {
  const qxtest::PythonRun run = qxtest::runPython(script);
  EXPECT_EQ(run.status, 0) << script;
  return run.out;
}

// A final newline yields no empty last element, so the size equals the number of printed lines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

}  // namespace

TEST(GuidText, KnownLayouts) {
  uint8_t seq[16];
  for (int i = 0; i < 16; ++i) seq[i] = uint8_t(i);
  // The first four bytes 00 01 02 03 form one 32-bit number, shown as 03020100; 04 05 and 06 07
  // form 16-bit numbers, 0504 and 0706. The last eight bytes are printed in memory order.
  EXPECT_EQ(text(fromBytes(seq)), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_EQ(text(QXGUID{}), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(text(IID_IQXUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(text(IID_IQXClassFactory), "{00000001-0000-0000-C000-000000000046}");
}

TEST(GuidText, MatchesPythonForRandomBytes) {
  // The fixed seed gives the same 40 GUIDs in every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<QXGUID> guids(40);
  std::string list;
  for (auto& g : guids) {
    for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&g)[i] = uint8_t(rng());
    list += "\"" + hexBytes(g) + "\",";
  }
  // bytes_le is the in-memory layout of the record.
  auto expected = lines(runPython("import uuid\nfor h in [" + list +
                                  "]: print(\"{\" + str(uuid.UUID(bytes_le=bytes.fromhex(h))).upper() + \"}\")"));
  ASSERT_EQ(expected.size(), guids.size());
  for (size_t i = 0; i < guids.size(); ++i) {
    EXPECT_EQ(text(guids[i]), expected[i]);
    QXGUID back{};
    ASSERT_EQ(QXComGUIDFromString(wide(expected[i]).c_str(), &back), QX_S_OK);
    EXPECT_EQ(memcmp(&back, &guids[i], 16), 0) << expected[i];
  }
}

TEST(GuidText, ShortBufferIsCutWithoutTerminator) {
  uint8_t seq[16];
  for (int i = 0; i < 16; ++i) seq[i] = uint8_t(i);
  // size is what the call is told, written the exact units it must store. The 39 case appends the
  // zero as a character because a string built from a literal would end at it.
  struct Case {
    int32_t size;
    std::string written;
  } cases[] = {{39, std::string("{03020100-0504-0706-0809-0A0B0C0D0E0F") + '}' + '\0'},
               {38, "{03020100-0504-0706-0809-0A0B0C0D0E0F}"},
               {10, "{03020100-"},
               {1, "{"},
               {0, ""}};
  for (const auto& c : cases) {
    // 48 units filled with # leave room behind even the 39-unit case, so the unit just after the
    // expected text shows whether the call wrote too far.
    char16_t buf[48];
    for (auto& ch : buf) ch = u'#';
    EXPECT_EQ(QXComStringFromGUID(fromBytes(seq), buf, c.size), QX_S_OK);
    std::u16string got(buf, c.written.size());
    EXPECT_EQ(narrow(got), c.written) << c.size;
    EXPECT_EQ(buf[c.written.size()], u'#') << "wrote past " << c.size;
  }
}

TEST(GuidParse, AcceptedForms) {
  const QXGUID expected = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  const char16_t* accepted[] = {
      u"{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      u"6B29FC40-CA47-1067-B31D-00DD010662DA",
      u"{6b29fc40-ca47-1067-b31d-00dd010662da}",
      u"6b29fC40-Ca47-1067-B31d-00dD010662dA",
      u"{6B29FC40-CA47-1067-B31D-00DD010662DA}trailing text",  // past the brace: not read
      u"6B29FC40-CA47-1067-B31D-00DD010662DAxyz",              // past 36: not read
  };
  for (const char16_t* t : accepted) {
    QXGUID g{};
    EXPECT_EQ(QXComGUIDFromString(t, &g), QX_S_OK) << narrow(t);
    EXPECT_EQ(QXComIsEqualGUID(g, expected), QX_TRUE16) << narrow(t);
  }
}

TEST(GuidParse, RefusedFormsLeaveTheGuidAlone) {
  const char16_t* refused[] = {
      u"6B29FC40-CA47-1067-B31D-00DD010662D",      // 35 characters
      u"",
      u"{6B29FC40-CA47-1067-B31D-00DD010662DA",    // no closing brace
      u"{6B29FC40-CA47-1067-B31D-00DD010662DA)",   // another character at 37
      u"{6B29FC40-CA47-1067-B31D-00DD010662D}",    // 37 long with braces
      u"6B29FC40CCA47-1067-B31D-00DD010662DA",     // missing dash after group 2
      u"6B29FC40-CA47-1067-B31D000DD010662DA",     // missing dash after group 5
      u"6B29FC40-CA47-1067-B31D-00DD010662DG",     // not a hex digit
      u"6B29FC4 -CA47-1067-B31D-00DD010662DA",
      u"+B29FC40-CA47-1067-B31D-00DD010662DA",
      u"6B29-FC40CA47-1067-B31D-00DD010662DA",     // dash in the wrong place
  };
  for (const char16_t* t : refused) {
    QXGUID g;
    // The fill pattern reveals a partial write. An input such as the one ending in G goes wrong at
    // its last digit, so the parser has to check the whole text before it stores a field.
    memset(&g, 0xA5, sizeof g);
    EXPECT_EQ(QXComGUIDFromString(t, &g), QX_E_INVALIDARG) << narrow(t);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&g)[i], 0xA5) << narrow(t);
  }
  QXGUID g{};
  EXPECT_EQ(QXComGUIDFromString(nullptr, &g), QX_E_INVALIDARG);
}

TEST(GuidOrder, BytesAreWeighedInTheFixedOrder) {
  // Most significant first.
  const int order[16] = {10, 11, 12, 13, 14, 15, 8, 9, 6, 7, 4, 5, 0, 1, 2, 3};
  // Bytes start equal at 0x80. For k = 0, a[10] is 0x81 while b has 0xFF in the 15 other places,
  // and a must still win: the first difference in the order decides. For k = 15 just byte 3
  // differs.
  for (int k = 0; k < 16; ++k) {
    // a is greater at order[k]; every later position says the opposite.
    uint8_t a[16] = {}, b[16] = {};
    for (int i = 0; i < 16; ++i) a[i] = b[i] = 0x80;
    a[order[k]] = 0x81;
    for (int j = k + 1; j < 16; ++j) b[order[j]] = 0xFF;
    EXPECT_EQ(QXComCompareGUID(fromBytes(a), fromBytes(b)), 1) << "position " << order[k];
    EXPECT_EQ(QXComCompareGUID(fromBytes(b), fromBytes(a)), -1) << "position " << order[k];
  }
  // Unsigned bytes: 0xFF is above 0x01.
  uint8_t hi[16] = {}, lo[16] = {};
  // Compared as signed bytes, 0xFF would be -1 and the result would turn around.
  hi[3] = 0xFF;
  lo[3] = 0x01;
  EXPECT_EQ(QXComCompareGUID(fromBytes(hi), fromBytes(lo)), 1);
  EXPECT_EQ(QXComCompareGUID(fromBytes(hi), fromBytes(hi)), 0);
}

TEST(GuidOrder, EqualityLooksAtEveryByte) {
  uint8_t base[16];
  for (int i = 0; i < 16; ++i) base[i] = uint8_t(0x30 + i);
  EXPECT_EQ(QXComIsEqualGUID(fromBytes(base), fromBytes(base)), QX_TRUE16);
  for (int i = 0; i < 16; ++i) {
    uint8_t other[16];
    memcpy(other, base, 16);
    // One flipped bit in each byte in turn must break equality, and the comparison must agree by
    // not returning 0.
    other[i] ^= 0x01;
    EXPECT_EQ(QXComIsEqualGUID(fromBytes(base), fromBytes(other)), QX_FALSE16) << i;
    EXPECT_NE(QXComCompareGUID(fromBytes(base), fromBytes(other)), 0) << i;
  }
}

TEST(GuidGenerate, RandomVersionFourAsPythonSeesIt) {
  std::set<std::string> seen;
  std::string list;
  for (int i = 0; i < 32; ++i) {
    QXGUID g;
    ASSERT_EQ(QXComGenerateGUID(&g), QX_S_OK);
    std::string t = text(g);
    EXPECT_TRUE(seen.insert(t).second) << "repeated " << t;
    list += "\"" + t + "\",";
  }
  auto answers = lines(runPython(
      "import uuid\nfor t in [" + list + "]: u = uuid.UUID(t); print(u.version, u.variant == uuid.RFC_4122)"));
  ASSERT_EQ(answers.size(), 32u);
  for (const auto& a : answers) EXPECT_EQ(a, "4 True");
  EXPECT_EQ(QXComGenerateGUID(nullptr), QX_E_POINTER);
}

// Every byte value turns up in a large draw, two draws differ, and a
// failing source is reported, never passed off as random bytes.
TEST(RandomBytes, FillsLargeBuffersAndReportsAFailingSource) {
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  ASSERT_EQ(QXRandomBytes(a.data(), a.size()), QX_S_OK);
  ASSERT_EQ(QXRandomBytes(b.data(), b.size()), QX_S_OK);
  EXPECT_NE(a, b);
  std::vector<int> counts(256);
  for (uint8_t v : a) ++counts[v];
  for (int v = 0; v < 256; ++v) {
    // About 4096 each; a source stuck on some values would be far off.
    EXPECT_GT(counts[v], 3000) << v;
    // With 1048576 draws over 256 values the standard deviation is about 64, so both limits lie
    // some 17 deviations from 4096 and chance will not trip them.
    EXPECT_LT(counts[v], 5200) << v;
  }
  EXPECT_EQ(QXRandomBytes(nullptr, 8), QX_E_POINTER);
  // No bytes are asked for, so the null pointer is accepted.
  EXPECT_EQ(QXRandomBytes(nullptr, 0), QX_S_OK);
  QXTestHookFailRandom(EIO);
  uint8_t small[16];
  EXPECT_EQ(QXRandomBytes(small, sizeof small), QX_E_FAIL);
  // Zero ends the forced failure; the same buffer is filled next, which shows that the error did
  // not stick.
  QXTestHookFailRandom(0);
  EXPECT_EQ(QXRandomBytes(small, sizeof small), QX_S_OK);
}
