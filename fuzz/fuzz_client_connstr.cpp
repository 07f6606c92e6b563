// Feeds arbitrary text to the connection-string resolution, with or
// without a hosts list and over a record buffer of a size the first byte
// chooses: the three texts must lie inside the buffer, terminated, and
// the input text must stay as it was. The text also goes through the
// reader of URIs that travel in requests.
#include <qlclient/connstr.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition) abort();
}

char s_prefix[] = "\\\\fs\\share";
char s_server[] = "xsrv";
char s_database[] = "xdb";
XDSHOSTS_ENTRY s_entry{nullptr, s_prefix, 10, s_server, 4, s_database, 3};
const XDSHOSTS_ENTRY* hosts() { return &s_entry; }

void inside(const NL_NORMALIZED_PATH& r, const char* text) {
  if (!text) return;
  const char* end = r.buffer + r.bufferSize;
  check(text >= r.buffer && text < end);
  check(std::memchr(text, 0, static_cast<size_t>(end - text)) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t bufferSize = 16u + (data[0] & 0x3Fu) * 40u;
  xSetDataServiceHostsSource((data[0] & 0x40) ? &hosts : nullptr);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // up to the first zero, as the router passes it
  const std::string before = text;

  std::vector<char> area(bufferSize, 'x');
  NL_NORMALIZED_PATH r{};
  r.buffer = area.data();
  r.bufferSize = bufferSize;
  uint16_t user = 0, server = 0;
  uint32_t prompt = 0;
  const int16_t status = ResolvePathInfoFromConnectionString(text.c_str(), &r, &user, &server, &prompt);
  check(status == 0 || status == -6);
  check(text == before);
  check(prompt <= 2);
  if (status == 0 && (r.cType == NL_CTYPE_URI || r.cType == NL_CTYPE_DATASERVICE)) {
    inside(r, r.srv);
    inside(r, r.vol);
    inside(r, r.dir);
    char file[260];
    uint16_t isUri = 0, userGiven = 0;
    GetPathInfoFromSrbUri(r.dir, file, &isUri, &userGiven);
  }
  char file[260];
  GetPathInfoFromSrbUri(text.c_str(), file, nullptr, nullptr);
  return 0;
}
