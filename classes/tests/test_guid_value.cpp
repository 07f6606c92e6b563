// The GUID value class: parsing and text form against Python's uuid
// module, ordering operators, generation and the invalid-text exception.
#include <gtest/gtest.h>
#include <qx/lang/Exception.h>
#include <qx/util/Guid.h>

#include <cerrno>

#include "../../core/src/qxtesthooks.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::util::Guid;

namespace {

using qxtest::narrow;

using qxtest::wide;

std::string hexBytes(const QXGUID& g) {
  std::string s;
  char b[3];
  for (int i = 0; i < 16; ++i) {
    snprintf(b, sizeof b, "%02x", reinterpret_cast<const uint8_t*>(&g)[i]);
    s += b;
  }
  return s;
}

// The script must not contain single quotes.
std::vector<std::string> python(const std::string& script) {
  const qxtest::PythonRun run = qxtest::runPython(script);
  EXPECT_EQ(run.status, 0) << script;
  return run.lines();
}

QXGUID record(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
  QXGUID g{d1, d2, d3, {}};
  size_t i = 0;
  for (uint8_t b : d4) g.Data4[i++] = b;
  return g;
}

}  // namespace

TEST(GuidValue, DefaultIsZeroAndPrintsAsZeros) {
  Guid g;
  const QXGUID& r = g;
  const uint8_t zero[16] = {};
  EXPECT_EQ(memcmp(&r, zero, 16), 0);
  qx::String text = g.toString();
  EXPECT_EQ(text.getLength(), 38);
  EXPECT_EQ(narrow(text), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(text.getData()[38], u'\0');
}

// Every accepted spelling parses to the bytes Python's uuid gives as
// bytes_le (the record's memory layout), and prints as Python's text in
// upper case within braces.
TEST(GuidValue, ParseAndTextMatchPythonUuid) {
  const std::vector<std::string> texts = {
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      "6b29fc40-ca47-1067-b31d-00dd010662da",
      "{00000000-0000-0000-C000-000000000046}",
      "{72038029-FA65-4255-A916-1C5680ACFEBF}",
      "ffffffff-ffff-ffff-ffff-ffffffffffff",
      "{0123abCD-89eF-4567-8Abc-DEF012345678}",
      "80000000-0001-8000-0080-000000000001",
  };
  std::string list;
  for (const auto& t : texts) list += "\"" + t + "\",";
  const auto expected = python("import uuid\nfor t in [" + list +
                               "]:\n u = uuid.UUID(t)\n print(u.bytes_le.hex(), \"{\" + str(u).upper() + \"}\")");
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string bytesLe = expected[i].substr(0, 32);
    const std::string printed = expected[i].substr(33);
    Guid g(wide(texts[i]).c_str());
    EXPECT_EQ(hexBytes(g), bytesLe) << texts[i];
    EXPECT_EQ(narrow(g.toString()), printed) << texts[i];
    Guid back(g.toString().getData());
    EXPECT_TRUE(back == g) << texts[i];
  }
}

// Records built from their fields print as Python prints the same fields.
TEST(GuidValue, RecordFieldsPrintAsPythonFields) {
  struct Case {
    QXGUID guid;
    const char* pythonFields;  // time_low, time_mid, time_hi_version, clock_seq_hi, clock_seq_low, node
  } cases[] = {
      {record(0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
       "0x12345678,0x9ABC,0xDEF0,0x01,0x23,0x456789ABCDEF"},
      {record(0x00000001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}),
       "1,2,3,4,5,0x060708090A0B"},
      {record(0xFEDCBA98, 0x7654, 0x3210, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}),
       "0xFEDCBA98,0x7654,0x3210,0xFF,0x00,0xFF00FF00FF00"},
  };
  std::string list;
  for (const auto& c : cases) list += "(" + std::string(c.pythonFields) + "),";
  const auto expected =
      python("import uuid\nfor f in [" + list + "]: print(\"{\" + str(uuid.UUID(fields=f)).upper() + \"}\")");
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Guid g(cases[i].guid);
    EXPECT_EQ(narrow(g.toString()), expected[i]);
  }
}

TEST(GuidValue, InvalidTextThrowsPlainExceptionWithDescription) {
  const char16_t* invalid[] = {
      u"",
      u"{}",
      u"not a guid",
      u"{6B29FC40-CA47-1067-B31D-00DD010662D}",   // one digit short
      u"{6B29FC40-CA47-1067-B31D-00DD010662DG}",  // not hexadecimal
      u"{6B29FC40CA47-1067-B31D-00DD010662DA}",   // dash missing
      u"{6B29FC40-CA47-1067-B31D-00DD010662DA",   // brace not closed
      u"6B29FC40-CA47-1067-B31D-00DD0106",
      nullptr,
  };
  for (const char16_t* text : invalid) {
    try {
      Guid g(text);
      ADD_FAILURE() << "parsed: " << (text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "null");
    } catch (const qx::Exception& e) {
      EXPECT_EQ(typeid(e), typeid(qx::Exception));
      EXPECT_EQ(narrow(e.getDescription()), "invalid GUID string");
      EXPECT_EQ(e.getResult(), E_FAIL);
    }
  }
}

// The operators must agree with the core's three-way order for every
// relation, whether the right side is a Guid or a bare record.
TEST(GuidValue, OperatorsFollowCoreOrder) {
  const QXGUID low = record(0xFFFFFFFF, 0xFFFF, 0xFFFF, {0, 0, 0, 0, 0, 0, 0, 0});
  const QXGUID high = record(0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1});
  const QXGUID mid = record(0x10, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    QXGUID a, b;
  } cases[] = {{low, high}, {high, low}, {mid, mid}, {low, mid}, {mid, low}, {high, high}};
  for (const auto& c : cases) {
    const int32_t order = QXComCompareGUID(c.a, c.b);
    Guid a(c.a), b(c.b);
    EXPECT_EQ(Guid::compare(a, b), order);
    EXPECT_EQ(Guid::compare(c.a, c.b), order);
    EXPECT_EQ(a == b, order == 0);
    EXPECT_EQ(a != b, order != 0);
    EXPECT_EQ(a < b, order < 0);
    EXPECT_EQ(a > b, order > 0);
    EXPECT_EQ(a <= b, order <= 0);
    EXPECT_EQ(a >= b, order >= 0);
    EXPECT_EQ(a == c.b, order == 0);
    EXPECT_EQ(a != c.b, order != 0);
    EXPECT_EQ(a < c.b, order < 0);
    EXPECT_EQ(a > c.b, order > 0);
    EXPECT_EQ(a <= c.b, order <= 0);
    EXPECT_EQ(a >= c.b, order >= 0);
  }
  // The order is not the field-by-field order: the last node byte weighs most.
  EXPECT_TRUE(Guid(low) < Guid(high));
}

TEST(GuidValue, CopiesAndAssignmentsCarryAllSixteenBytes) {
  const QXGUID r = record(0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90});
  Guid a(r);
  Guid b(a);
  Guid c;
  c = a;
  Guid d;
  d = r;
  for (const Guid* g : {&a, &b, &c, &d}) {
    const QXGUID& view = *g;
    EXPECT_EQ(memcmp(&view, &r, 16), 0);
    EXPECT_EQ(QXComIsEqualGUID(*g, r), QX_TRUE16);
  }
  // A Guid is the bare record: an array of them is an array of records.
  Guid arr[2] = {Guid(r), Guid()};
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(arr), &r, 16), 0);
}

// The system's random source failing: no GUID, never the nil one.
TEST(GuidValue, GenerationThrowsWhenTheRandomSourceFails) {
  for (int err : {ENOSYS, EIO}) {
    QXTestHookFailRandom(err);
    QXRESULT result = S_OK;
    Guid* made = nullptr;
    try {
      made = Guid::Generate();
    } catch (const qx::Exception& e) {
      result = e.getResult();
    }
    QXTestHookFailRandom(0);
    delete made;
    EXPECT_EQ(made, nullptr) << err;
    EXPECT_EQ(result, E_FAIL) << err;
  }
  std::unique_ptr<Guid> after(Guid::Generate());
  EXPECT_TRUE(*after != Guid());
}

TEST(GuidValue, GeneratedGuidsDifferAndAreRandomVersion4) {
  std::unique_ptr<Guid> a(Guid::Generate());
  std::unique_ptr<Guid> b(Guid::Generate());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(*a != *b);
  EXPECT_FALSE(*a == *b);
  const auto info = python("import uuid\nfor t in [\"" + narrow(a->toString()) + "\", \"" + narrow(b->toString()) +
                           "\"]:\n u = uuid.UUID(t)\n print(u.version, u.variant == uuid.RFC_4122)");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "4 True");
  EXPECT_EQ(info[1], "4 True");
}
