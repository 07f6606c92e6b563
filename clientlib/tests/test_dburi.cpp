// Connection strings in URI form.
#include <qlclient/dburi.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Str1.h>
#include <qx/text/charset/CharsetExceptions.h>

#include <cstring>
#include <string>

#include "clientref.h"
#include "clienttest.h"

using namespace qltest;
using DBURI::CUri1;

namespace {

const QXRESULT kNotSet = DBURI_E_FIELD_NOT_SET;

struct Uri {
  DBURI_HANDLE h = nullptr;
  explicit Uri(const std::string& text) { EXPECT_EQ(DburiParse(text.c_str(), u"UTF-8", &h), 0) << text; }
  Uri() { EXPECT_EQ(DburiCreate(&h), 0); }
  ~Uri() { DburiRelease(h); }
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
};

// The field's text, or "<rc hex>" for a failure.
std::string field(DBURI_HANDLE h, int32_t n) {
  uint32_t size = 0;
  QXRESULT hr = DburiGetField(h, n, nullptr, &size, u"UTF-8");
  if (hr != 0) return "<" + std::to_string(static_cast<uint32_t>(hr)) + ">";
  std::string out(size, '#');
  hr = DburiGetField(h, n, out.data(), &size, u"UTF-8");
  if (hr != 0) return "<" + std::to_string(static_cast<uint32_t>(hr)) + ">";
  out.resize(size - 1);
  return out;
}

std::string notSet() { return "<" + std::to_string(static_cast<uint32_t>(kNotSet)) + ">"; }
std::string failed(QXRESULT hr) { return "<" + std::to_string(static_cast<uint32_t>(hr)) + ">"; }

std::string text(DBURI_HANDLE h) {
  uint32_t size = 0;
  EXPECT_EQ(DburiToString(h, nullptr, &size, u"UTF-8"), 0);
  std::string out(size, '#');
  EXPECT_EQ(DburiToString(h, out.data(), &size, u"UTF-8"), 0);
  out.resize(size - 1);
  return out;
}

std::u16string u16(const std::string& utf8) {
  qx::Str1 s;
  s.copyA(utf8.c_str(), -1, u"UTF-8");
  return std::u16string(s.getData0() ? s.getData0() : u"", static_cast<size_t>(s.getLength()));
}

std::string unescapeFailure(const std::u16string& t) {
  try {
    CUri1::unescape(t);
    return "ok";
  } catch (const qx::text::charset::InvalidCharacterException& e) {
    return "invalid: " + narrow(e.getDescription().getData());
  } catch (const qx::Exception& e) {
    return "exception " + std::to_string(static_cast<uint32_t>(e.getResult()));
  }
}

}  // namespace

TEST(Dburi, TheFieldsOfAFullUri) {
  Uri uri("qkrn://joe:secret@host1:3351/mydb?file=a.dat&Table=T1");
  struct Row {
    int32_t field;
    std::string expected;
  } rows[] = {
      {DBURI_FIELD_SCHEME, "qkrn"},
      {DBURI_FIELD_USER, "joe"},
      {DBURI_FIELD_AUTHORITY, "joe:secret@host1:3351"},
      {DBURI_FIELD_HOST, "host1"},
      {DBURI_FIELD_PORT, "3351"},
      {DBURI_FIELD_PATH, "mydb"},
      {DBURI_FIELD_DATABASE, "mydb"},
      {DBURI_FIELD_TABLE, "T1"},
      {DBURI_FIELD_FILE, "a.dat"},
      {DBURI_FIELD_QUERY, "file=a.dat&Table=T1"},
      {DBURI_FIELD_SCHEME_SPECIFIC, "//joe:secret@host1:3351/mydb?file=a.dat&Table=T1"},
      {DBURI_FIELD_DBFILE, notSet()},
      {DBURI_FIELD_PASSWORD, notSet()},
      {15, notSet()},
  };
  for (const auto& row : rows) EXPECT_EQ(field(uri.h, row.field), row.expected) << row.field;
}

TEST(Dburi, EdgeForms) {
  struct Row {
    std::string text;
    int32_t field;
    std::string expected;
  } rows[] = {
      {"nocolon", DBURI_FIELD_SCHEME, notSet()},
      {"nocolon", DBURI_FIELD_PATH, "nocolon"},
      {"x:abc", DBURI_FIELD_SCHEME, "x"},
      {"x:abc", DBURI_FIELD_SCHEME_SPECIFIC, "abc"},
      {"x:abc", DBURI_FIELD_PATH, notSet()},
      {"x:", DBURI_FIELD_SCHEME_SPECIFIC, ""},
      {"scheme://[::1]:10/db", DBURI_FIELD_HOST, "[::1]"},
      {"scheme://[::1]:10/db", DBURI_FIELD_PORT, "10"},
      {"scheme://h/db?flag", DBURI_FIELD_QUERY, "flag=flag"},
      {"scheme://h/db", DBURI_FIELD_PORT, notSet()},
      {"scheme://h/db", DBURI_FIELD_QUERY, notSet()},
      {"scheme://h?file=/a/b", DBURI_FIELD_HOST, "h"},
      {"scheme://h?file=/a/b", DBURI_FIELD_FILE, "/a/b"},
      {"scheme://h?file=/a/b", DBURI_FIELD_PATH, notSet()},
      {"scheme:/db?a=1&", DBURI_FIELD_QUERY, "a=1"},
      {"scheme://u@h/d%C3%A9", DBURI_FIELD_PATH, "d\xC3\xA9"},
      {"scheme://h/d%zz", DBURI_FIELD_PATH, failed(QX_E_FAIL)},
      {"scheme://h/d%A9", DBURI_FIELD_PATH, failed(QX_E_CHARSET_INVALID_CHARACTER)},
  };
  for (const auto& row : rows) {
    Uri uri(row.text);
    EXPECT_EQ(field(uri.h, row.field), row.expected) << row.text << " field " << row.field;
  }
  Uri bare("x:");
  EXPECT_EQ(text(bare.h), "x:");
}

TEST(Dburi, PrintedBackAndComparedFieldByField) {
  for (const char* one : {"qkrn://joe@host/db?file=a.dat", "btrv://h:99/x/y?prompt=yes", "x:abc", "s:/d",
                          "qkrn://u:p%40w@h/db%20x?table=t%26u"}) {
    Uri uri(one);
    EXPECT_EQ(text(uri.h), one);
  }
  // A path of its own "/" without authority prints with an empty one.
  Uri slashed("s:////[::1");
  EXPECT_EQ(field(slashed.h, DBURI_FIELD_PATH), "/[::1");
  EXPECT_EQ(field(slashed.h, DBURI_FIELD_HOST), notSet());
  EXPECT_EQ(text(slashed.h), "s:////[::1");
  Uri a("qkrn://joe@host/db?file=a.dat&oemid=7&appid=app&prompt=no");
  Uri b("qkrn://joe@host/db?prompt=no&APPID=app&oemid=7&file=a.dat");
  for (int32_t f : {0, 2, 3, 4, 6, 10, 13, 14, 16}) EXPECT_EQ(field(a.h, f), field(b.h, f)) << f;
  Uri c(text(a.h));
  for (int32_t f : {0, 1, 2, 3, 4, 6, 7, 10, 13, 14, 16}) EXPECT_EQ(field(a.h, f), field(c.h, f)) << f;
}

TEST(Dburi, SettingFields) {
  Uri uri;
  EXPECT_EQ(field(uri.h, DBURI_FIELD_SCHEME_SPECIFIC), notSet());
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_SCHEME, "qkrn", u"UTF-8"), 0);
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_HOST, "a:b", u"UTF-8"), 0);
  EXPECT_EQ(text(uri.h), "qkrn://a%3Ab");
  EXPECT_EQ(field(uri.h, DBURI_FIELD_HOST), "a:b");
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_TABLE, "t 1", u"UTF-8"), 0);
  EXPECT_EQ(field(uri.h, DBURI_FIELD_TABLE), "t 1");
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_FILE, "f&g", u"UTF-8"), 0);
  EXPECT_EQ(field(uri.h, DBURI_FIELD_TABLE), notSet());
  EXPECT_EQ(field(uri.h, DBURI_FIELD_FILE), "f&g");
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_DBFILE, "d", u"UTF-8"), 0);
  EXPECT_EQ(field(uri.h, DBURI_FIELD_FILE), notSet());
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_PORT, "1583", u"UTF-8"), 0);
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_PATH, "db/x", u"UTF-8"), 0);
  EXPECT_EQ(text(uri.h), "qkrn://a%3Ab:1583/db%2Fx?dbfile=d");
  ASSERT_EQ(DburiSetField(uri.h, 15, "ignored", u"UTF-8"), 0);
  EXPECT_EQ(field(uri.h, 15), notSet());
  ASSERT_EQ(DburiSetField(uri.h, DBURI_FIELD_AUTHORITY, "me:pw@other:7", u"UTF-8"), 0);
  EXPECT_EQ(field(uri.h, DBURI_FIELD_AUTHORITY), "me:pw@other:7");
}

TEST(Dburi, SizesAndNullArguments) {
  Uri uri("qkrn://host/db");
  const std::string expected = "qkrn://host/db";
  uint32_t size = 0;
  EXPECT_EQ(DburiToString(uri.h, nullptr, &size, u"UTF-8"), 0);
  EXPECT_EQ(size, expected.size() + 1);
  char one[1] = {'#'};
  size = 1;
  EXPECT_EQ(DburiToString(uri.h, one, &size, u"UTF-8"), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size() + 1);
  char exact[15];
  size = sizeof exact;
  EXPECT_EQ(DburiToString(uri.h, exact, &size, u"UTF-8"), 0);
  EXPECT_STREQ(exact, expected.c_str());
  // A field not present leaves buffer and size alone.
  char buffer[8] = "#######";
  size = 8;
  EXPECT_EQ(DburiGetField(uri.h, DBURI_FIELD_PORT, buffer, &size, u"UTF-8"), kNotSet);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(buffer, "#######");
  // Wide texts count characters.
  QXWCHAR wide[3];
  size = 3;
  EXPECT_EQ(DburiGetFieldW(uri.h, DBURI_FIELD_HOST, wide, &size), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  QXWCHAR wideOk[5];
  EXPECT_EQ(DburiGetFieldW(uri.h, DBURI_FIELD_HOST, wideOk, &size), 0);
  EXPECT_EQ(std::u16string(wideOk), u"host");
  // A null URI.
  EXPECT_EQ(DburiToString(nullptr, nullptr, &size, u"UTF-8"), E_INVALIDARG);
  EXPECT_EQ(DburiGetField(nullptr, 0, nullptr, &size, u"UTF-8"), E_INVALIDARG);
  EXPECT_EQ(DburiGetFieldW(nullptr, 0, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(DburiSetField(nullptr, 0, "x", u"UTF-8"), E_INVALIDARG);
  EXPECT_EQ(DburiParse("x", u"UTF-8", nullptr), E_INVALIDARG);
  EXPECT_EQ(DburiRelease(nullptr), 0);
  // Text in another encoding.
  DBURI_HANDLE latin = nullptr;
  ASSERT_EQ(DburiParse("s://h/caf\xE9", u"CP1252", &latin), 0);
  EXPECT_EQ(field(latin, DBURI_FIELD_PATH), "caf\xC3\xA9");
  size = 0;
  EXPECT_EQ(DburiGetField(latin, DBURI_FIELD_PATH, nullptr, &size, u"CP1252"), 0);
  EXPECT_EQ(size, 5u);
  DburiRelease(latin);
}

TEST(Dburi, Unescape) {
  struct Row {
    std::u16string text;
    std::string outcome;
  } rows[] = {
      {u"%A9", "invalid: Invalid UTF-8 byte sequence"},
      {u"%C3", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"%C3%", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"ab%", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"ab%4", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"%zz", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"%4z", "exception " + std::to_string(static_cast<uint32_t>(QX_E_FAIL))},
      {u"%C3%28", "invalid: Invalid UTF-8 byte sequence"},
      {u"%ED%A0%80", "invalid: Invalid byte sequence (decoded chars in surrogate range)"},
      {u"%F8%88%80%80%80", "invalid: Invalid UTF-8 byte sequence"},
      {u"%41", "ok"},
  };
  for (const auto& row : rows) EXPECT_EQ(unescapeFailure(row.text), row.outcome) << narrow(row.text);
  EXPECT_EQ(CUri1::unescape(u"%C3%A9"), u"\u00e9");
  EXPECT_EQ(CUri1::unescape(u"a%2fb%2Fc"), u"a/b/c");
  EXPECT_EQ(CUri1::unescape(u"%F0%9F%98%80"), u"\U0001F600");
  EXPECT_EQ(CUri1::unescape(u"%00x").size(), 2u);
  EXPECT_EQ(CUri1::escape(u"\U0001F600", 0), u"%f0%9f%98%80");
  EXPECT_EQ(CUri1::escape(std::u16string(1, 0xD800), 0), u"%ef%bf%bd");
}

TEST(Dburi, EscapeEqualsPythonsQuoteForEachSet) {
  const auto lines = clientReference("quote 2207 600");
  ASSERT_EQ(lines.size(), 600u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 4u);
    const std::u16string input = u16(fromHex(line[0]));
    for (int32_t set = 0; set < 3; ++set) {
      const std::u16string escaped = CUri1::escape(input, set);
      EXPECT_EQ(narrow(escaped), line[set + 1]) << line[0] << " set " << set;
      EXPECT_EQ(CUri1::unescape(u16(line[set + 1])), input) << line[set + 1];
    }
  }
}
