// Texts of a caller whose local code page is ISO-8859-1, against Python's
// codecs: the conversion to and from the server's UTF-8, its statuses, and
// string elements written and read across the two encodings.
#include <qlclient/utf8text.h>

#include "admin.h"
#include "admintest.h"
#include "python_oracle.h"

namespace {

std::string hexOf(const char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(p[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string python(const std::string& program) {
  const qxtest::PythonRun run = qxtest::pythonCached(program);
  EXPECT_EQ(run.status, 0) << run.out;
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ADMIN_TEST_ENV(AdminText, Latin1CallerAgainstPython, "QX_ANSI_CODEPAGE=28591") {
  ASSERT_EQ(xInitCharset("qladmin.dll"), 0);
  // Local to UTF-8.
  const char latin[] = "caf\xe9 \xfc\xdf";
  char out[64];
  uint32_t size = sizeof out;
  ASSERT_EQ(qla::ConvertText(true, out, &size, false, latin, sizeof latin - 1, nullptr), 0);
  EXPECT_EQ(hexOf(out, size), python("print('caf\\xe9 \\xfc\\xdf'.encode('utf-8').hex())"));
  // And back.
  char back[64];
  uint32_t backSize = sizeof back;
  ASSERT_EQ(qla::ConvertText(false, back, &backSize, true, out, size, nullptr), 0);
  EXPECT_EQ(std::string(back, backSize), std::string(latin));
  // Unmappable: strict 4201, with "?" substituted, 4202 for the caller.
  const char japanese[] = "\xe6\x97\xa5\xe6\x9c\xac" "x";
  size = sizeof out;
  EXPECT_EQ(qla::ConvertText(false, out, &size, true, japanese, sizeof japanese - 1, nullptr), 4201);
  size = sizeof out;
  ASSERT_EQ(qla::ConvertText(false, out, &size, true, japanese, sizeof japanese - 1, "?"), 0);
  EXPECT_EQ(std::string(out, size), "??x");
  // Malformed UTF-8 is an invalid character.
  size = sizeof out;
  EXPECT_EQ(qla::ConvertText(false, out, &size, true, "a\xc3", 2, nullptr), 4201);
  // Too small a destination.
  size = 3;
  EXPECT_EQ(qla::ConvertText(true, out, &size, false, latin, sizeof latin - 1, nullptr), 4204);

  // The local server takes UTF-8; this caller's text is Latin-1.
  uint8_t element[32];
  uint8_t* cursor = element;
  uint32_t total = 0;
  ASSERT_EQ(qla::AppendStringElement(LOCAL_DB_CONNECTION, &cursor, element + sizeof element, "caf\xe9", 0, &total),
            0);
  EXPECT_EQ(hexOf(reinterpret_cast<char*>(element), static_cast<size_t>(cursor - element)),
            python("import struct;t='caf\\xe9'.encode('utf-8');print((struct.pack('<H',len(t)+3)+t+b'\\0').hex())"));
  EXPECT_EQ(total, 5u);
  // A reply element in UTF-8 reaches the caller in Latin-1, "?" for what
  // Latin-1 lacks.
  uint8_t reply[16] = {10, 0};
  std::memcpy(reply + 2, "\xc3\xa9\xe6\x97\xa5z\0", 7);
  const uint8_t* at = reply;
  char text[16];
  ASSERT_EQ(qla::ReadStringElement(LOCAL_DB_CONNECTION, &at, reply + 10, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), "\xe9?z");
  EXPECT_EQ(at, reply + 10);

  // A UTF-8 server name this code page cannot show is still a name: the
  // connect gets as far as the missing communications layer.
  int32_t handle = 0;
  EXPECT_EQ(DBUConnect2(1, "\xe6\x97\xa5\xe6\x9c\xac", "", "", &handle), 4096u);
  // A Latin-1 caller's name is converted, not refused.
  EXPECT_EQ(DBUConnect2(0, "caf\xe9", "", "", &handle), 4096u);
}

}  // namespace
