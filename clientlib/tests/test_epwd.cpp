// The encrypted password parameter.
#include <qlclient/clientkeys.h>
#include <qlclient/dburi.h>
#include <qlclient/epwd.h>

#include <qxcore/qxregistry.h>

#include <qx/lang/Str1.h>
#include <qx/text/charset/CharsetExceptions.h>

#include <string>

#include "clientref.h"
#include "clienttest.h"

using namespace qltest;

namespace {

qx::Str1Copy str(const std::string& utf8) {
  qx::Str1 s;
  s.copyA(utf8.c_str(), static_cast<int32_t>(utf8.size()), u"UTF-8");
  return qx::Str1Copy(s.getData0() ? s.getData0() : u"", s.getLength());
}

std::string utf8(const qx::Str1& s) {
  std::string out(static_cast<size_t>(s.getLength()) * 3 + 1, '\0');
  int32_t n = 0;
  if (s.getLength() == 0) return "";
  EXPECT_EQ(s.convertToAZ(out.data(), static_cast<int32_t>(out.size()), u"UTF-8", &n, nullptr), 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string encrypt(const std::string& password, QXRESULT* hr) {
  qx::Str1 out;
  *hr = EncryptPassword(out, str(password));
  return utf8(out);
}

std::string decrypt(const std::string& text, QXRESULT* hr) {
  qx::Str1 out;
  *hr = DecryptPassword(out, str(text));
  return utf8(out);
}

std::string password(size_t bytes, const std::string& unit = "p") {
  std::string p;
  while (p.size() + unit.size() <= bytes) p += unit;
  while (p.size() < bytes) p += 'x';
  return p;
}

}  // namespace

TEST(Epwd, LengthsAndPythonsBlowfishInBase32) {
  struct Row {
    std::string password;
    size_t symbols;
  } rows[] = {
      {"a", 13}, {"12345678", 26}, {password(159), 256}, {"caf\xC3\xA9 \xE2\x82\xAC", 26}, {password(15), 26},
      {password(158, "\xC3\xA9"), 256},
  };
  std::string args = "epwd " QL_EPWD_KEY_DEFAULT;
  for (const auto& row : rows) args += " " + toHex(row.password);
  const auto ref = clientReference(args);
  ASSERT_EQ(ref.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    QXRESULT hr = 1;
    const std::string symbols = encrypt(rows[i].password, &hr);
    EXPECT_EQ(hr, 0);
    EXPECT_EQ(symbols.size(), rows[i].symbols) << rows[i].password;
    EXPECT_EQ(symbols, ref[i][0]) << rows[i].password;
    EXPECT_EQ(symbols.find_first_not_of(QL_EPWD_ALPHABET), std::string::npos);
    EXPECT_EQ(decrypt(symbols, &hr), rows[i].password);
    EXPECT_EQ(hr, 0);
  }
}

TEST(Epwd, FailuresAndTheEmptyText) {
  QXRESULT hr = 1;
  EXPECT_EQ(encrypt(password(160), &hr), "");
  EXPECT_EQ(hr, QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(encrypt(password(300), &hr), "");
  EXPECT_EQ(hr, QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(encrypt("", &hr), "");
  EXPECT_EQ(hr, 0);
  EXPECT_EQ(decrypt("", &hr), "");
  EXPECT_EQ(hr, 0);
  const std::string one = encrypt("a", &hr);
  ASSERT_EQ(one.size(), 13u);
  // One more symbol of a value other than 0 leaves a byte that is no padding.
  decrypt(one + "B", &hr);
  EXPECT_EQ(hr, QX_E_FAIL);
  EXPECT_EQ(decrypt(one + "A", &hr), "a");  // a zero symbol still decodes
  decrypt(one.substr(0, 12), &hr);
  EXPECT_EQ(hr, QX_E_FAIL);
  decrypt("AB", &hr);
  EXPECT_EQ(hr, QX_E_FAIL);
  EXPECT_THROW(decrypt(one.substr(0, 12) + "I", &hr), qx::text::charset::InvalidCharacterException);
}

TEST(Epwd, ThroughTheConnectionString) {
  DBURI_HANDLE uri = nullptr;
  ASSERT_EQ(DburiParse("qkrn://joe@h/db?pwd=s%C3%A9cret%26x&file=f", u"UTF-8", &uri), 0);
  uint32_t size = 0;
  std::string printed(256, '\0');
  size = 256;
  ASSERT_EQ(DburiToString(uri, printed.data(), &size, u"UTF-8"), 0);
  printed.resize(size - 1);
  EXPECT_EQ(printed.find("pwd="), printed.find("epwd=") + 1) << printed;
  EXPECT_EQ(printed.find("cret"), std::string::npos) << printed;
  char field[64] = {};
  size = sizeof field;
  ASSERT_EQ(DburiGetField(uri, DBURI_FIELD_PASSWORD, field, &size, u"UTF-8"), 0);
  EXPECT_STREQ(field, "s\xC3\xA9" "cret&x");
  ASSERT_EQ(DburiSetField(uri, DBURI_FIELD_PASSWORD, password(160).c_str(), u"UTF-8"), 0);
  printed.assign(256, '\0');
  size = 256;
  ASSERT_EQ(DburiToString(uri, printed.data(), &size, u"UTF-8"), 0);
  EXPECT_NE(std::string(printed.c_str()).find("epwd=ENCRYPTION_ERR"), std::string::npos);
  // "ENCRYPTION_ERR" holds symbols outside the alphabet.
  size = sizeof field;
  EXPECT_EQ(DburiGetField(uri, DBURI_FIELD_PASSWORD, field, &size, u"UTF-8"), QX_E_CHARSET_INVALID_CHARACTER);
  DburiRelease(uri);
  // Symbols of the alphabet that are no whole block.
  ASSERT_EQ(DburiParse("qkrn://h/db?epwd=ABC", u"UTF-8", &uri), 0);
  size = sizeof field;
  ASSERT_EQ(DburiGetField(uri, DBURI_FIELD_PASSWORD, field, &size, u"UTF-8"), 0);
  EXPECT_STREQ(field, "DECRYPTION_ERROR");
  DburiRelease(uri);
  // Too long to encrypt: no URI.
  const std::string tooLong = "qkrn://h/db?pwd=" + password(160);
  uri = reinterpret_cast<DBURI_HANDLE>(1);
  EXPECT_EQ(DburiParse(tooLong.c_str(), u"UTF-8", &uri), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(uri, nullptr);
  // A symbol outside the alphabet: the character exception's code.
  ASSERT_EQ(DburiParse("qkrn://h/db?epwd=IIII", u"UTF-8", &uri), 0);
  size = sizeof field;
  EXPECT_EQ(DburiGetField(uri, DBURI_FIELD_PASSWORD, field, &size, u"UTF-8"), QX_E_CHARSET_INVALID_CHARACTER);
  DburiRelease(uri);
}

namespace {
const char kOtherKey[] =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011223344"
    "556677";
}

TEST(Epwd, DISABLED_ChildWithConfiguredKey) {
  if (env("QLTEST_CHILD").empty()) GTEST_SKIP();
  const std::string hex = env("QLTEST_EPWD_KEY");
  if (!hex.empty()) setString(QX_HKEY_CONFIG_64, QL_CLIENT_KEYS_KEY, QL_EPWD_KEY_VALUE, wide(hex));
  QXRESULT hr = 1;
  const std::string symbols = encrypt("secret", &hr);
  ASSERT_EQ(hr, 0);
  std::printf("SYMBOLS %s\n", symbols.c_str());
  // Read once per process: a later change is not seen.
  setString(QX_HKEY_CONFIG_64, QL_CLIENT_KEYS_KEY, QL_EPWD_KEY_VALUE, wide(QL_EPWD_KEY_DEFAULT));
  EXPECT_EQ(encrypt("secret", &hr), symbols);
}

TEST(Epwd, TheKeyIsAMachineSettingWithTheDefaultWhenAbsentOrMalformed) {
  struct Row {
    std::string key;
    std::string pythonKey;
  } rows[] = {{kOtherKey, kOtherKey}, {"", QL_EPWD_KEY_DEFAULT}, {"12zz", QL_EPWD_KEY_DEFAULT}};
  for (const auto& row : rows) {
    TempDir dir;
    const auto run = runChild("Epwd.DISABLED_ChildWithConfiguredKey", dir.path + "/reg", dir.path,
                              {"QLTEST_EPWD_KEY=" + row.key});
    ASSERT_TRUE(run.passedOne()) << run.output;
    const auto ref = clientReference("epwd " + row.pythonKey + " " + toHex("secret"));
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_NE(run.output.find("SYMBOLS " + ref[0][0] + "\n"), std::string::npos) << row.key << run.output;
  }
}
