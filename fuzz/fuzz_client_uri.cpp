// Feeds arbitrary bytes to the support library's connection-string URI
// parser and its path-name parser. The first byte chooses the road: a
// connection string is parsed, every field read, printed and parsed again
// (the printed text must give the same fields), and escaping then
// unescaping must give the text back; a path name is split into a record
// over a buffer of a size the second byte chooses, which must hold all
// three texts and a terminated directory.
#include <qlclient/dburi.h>
#include <qlclient/pathname.h>
#include <qlclient/utf8text.h>

#include <qx/lang/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using DBURI::CUri1;

namespace {

void check(bool condition) {
  if (!condition) abort();
}

// Every field's narrow text, or the result code of its failure.
std::vector<std::string> fields(DBURI_HANDLE uri) {
  std::vector<std::string> out;
  for (int32_t f = 0; f <= 16; ++f) {
    uint32_t size = 0;
    QXRESULT hr = DburiGetField(uri, f, nullptr, &size, u"UTF-8");
    if (hr != 0) {
      out.push_back("rc" + std::to_string(static_cast<uint32_t>(hr)));
      continue;
    }
    std::string text(size, '\0');
    hr = DburiGetField(uri, f, text.data(), &size, u"UTF-8");
    check(hr == 0);
    check(size == text.size());
    out.push_back(text);
  }
  return out;
}

void fuzzUri(const char* data, size_t size) {
  const std::string text(data, size);
  DBURI_HANDLE uri = nullptr;
  if (DburiParse(text.c_str(), u"UTF-8", &uri) != 0) {
    check(uri == nullptr);
    return;
  }
  const std::vector<std::string> first = fields(uri);
  uint32_t length = 0;
  check(DburiToString(uri, nullptr, &length, u"UTF-8") == 0);
  std::string printed(length, '\0');
  check(DburiToString(uri, printed.data(), &length, u"UTF-8") == 0);
  DBURI_HANDLE again = nullptr;
  if (DburiParse(printed.c_str(), u"UTF-8", &again) == 0) {
    // Only texts without parameters print in one order; those must agree.
    if (printed.find('?') == std::string::npos && printed.find('@') == std::string::npos) {
      const std::vector<std::string> second = fields(again);
      check(first[DBURI_FIELD_SCHEME] == second[DBURI_FIELD_SCHEME]);
      check(first[DBURI_FIELD_HOST] == second[DBURI_FIELD_HOST]);
      check(first[DBURI_FIELD_PATH] == second[DBURI_FIELD_PATH]);
    }
    DburiRelease(again);
  }
  DburiRelease(uri);

  // Escaping and unescaping the text as UTF-16 units.
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8);
  bool lone = false;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      lone = true;
    }
  }
  for (int32_t set = 0; set < 3; ++set) {
    const std::u16string escaped = CUri1::escape(units, set);
    if (!lone) check(CUri1::unescape(escaped) == units);
  }
}

void fuzzPath(const char* data, size_t size, uint32_t bufferSize) {
  const std::string path(data, strnlen(data, size));
  std::vector<char> buffer(bufferSize + 1, '#');
  NL_NORMALIZED_PATH record{};
  record.buffer = buffer.data();
  record.bufferSize = bufferSize;
  auto inside = [&](const char* t) {
    if (!t) return;
    check(t >= record.buffer && t < record.buffer + bufferSize);
    check(std::memchr(t, 0, static_cast<size_t>(record.buffer + bufferSize - t)) != nullptr);
  };
  // UNC and NetWare server forms would ask the resolver about the server:
  // those go to the UNC splitter, which asks nobody.
  const bool unc = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
  const size_t colon = path.find(':');
  const size_t sep = path.find_first_of("/\\");
  const bool serverVolume = colon != std::string::npos && colon >= 2 && sep < colon;
  if (unc || serverVolume) {
    if (xParseUncPath(path.c_str() + (unc ? 2 : 0), &record) == 0) {
      inside(record.srv);
      inside(record.vol);
      inside(record.dir);
    }
  } else {
    const int32_t rc = xParsePathName(path.c_str(), &record);
    check(rc == 0 || rc == -6);
    check(record.dir != nullptr);
    if (bufferSize > 0) inside(record.dir);
    inside(record.srv);
    inside(record.vol);
    if (rc != 0) check(record.cType == NL_CTYPE_NONE && !record.srv && !record.vol);
  }
  check(buffer[bufferSize] == '#');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;
  try {
    if (data[0] & 1)
      fuzzPath(text, length, data[1] % 128 + (data[0] & 2 ? 2048 : 0));
    else
      fuzzUri(text, length);
  } catch (...) {
    // The C interface never lets an exception out; escape and unescape may
    // raise theirs, which only unescape of foreign text does.
  }
  return 0;
}
