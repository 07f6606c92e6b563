// The hosts list of data-service connections: "xdshosts" of the install
// data folder, one path prefix, server and optional database a line. Only
// that folder is read: a file planted in the application's folder, the
// current folder or on the search path would reroute requests.
#include <qlclient/installdir.h>

#include <qxcore/qxutf8.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win32/locator.h"

namespace qlr {

namespace {

// Head and tail of the list, kept in file order. Entries and their strings live until
// ShutdownXDSHOSTScache, so a pointer taken from the list must not be used after it.
XDSHOSTS_ENTRY* s_first = nullptr;
XDSHOSTS_ENTRY* s_last = nullptr;
bool s_read = false;

// Copies the terminator too; ShutdownXDSHOSTScache releases the result with delete[].
char* dup(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// useXds is tested on each call, so switching it off hides the list without freeing it.
const XDSHOSTS_ENTRY* hostsSource() { return g_config.useXds ? s_first : nullptr; }

}  // namespace

// Example: "/my data" srv1 sales # x gives prefix /my data (8), server srv1 (4) and database sales
// (5); the quotes keep the blank in the path. /data srv1#x is dropped, because the server ends at
// the # and no blank follows it.
void ParseXDSHOSTSLine(const char* line) {
  const char* p = line;
  while (isBlank(*p)) ++p;
  auto atEnd = [](const char* q) { return *q == 0 || *q == '\r' || *q == '\n'; };
  if (atEnd(p) || *p == '#') return;
  std::string prefix;
  if (*p == '"') {
    ++p;
    while (!atEnd(p) && *p != '"') prefix += *p++;
    if (*p == '"') ++p;
  } else {
    while (!atEnd(p) && !isBlank(*p)) prefix += *p++;
  }
  while (isBlank(*p)) ++p;
  std::string server;
  while (!atEnd(p) && !isBlank(*p) && *p != '#') server += *p++;
  // An accepted line has a blank after its server.
  if (server.empty() || !isBlank(*p)) return;
  while (isBlank(*p)) ++p;
  std::string database;
  if (*p == '"') {
    ++p;
    while (!atEnd(p) && *p != '"') database += *p++;
  } else {
    while (!atEnd(p) && !isBlank(*p) && *p != '#') database += *p++;
  }
  // An empty pair of quotes at the start of the line leads here with no prefix.
  if (prefix.empty()) return;
  auto* e = new XDSHOSTS_ENTRY{};
  e->prefix = dup(prefix);
  e->prefixLength = static_cast<uint32_t>(prefix.size());
  e->server = dup(server);
  e->serverLength = static_cast<uint32_t>(server.size());
  e->database = dup(database);
  e->databaseLength = static_cast<uint32_t>(database.size());
  if (s_last) s_last->next = e;
  else s_first = e;
  s_last = e;
}

std::string XDSHOSTSPath() {
  QXWCHAR folder[1024] = {};
  uint32_t size = sizeof folder;
  if (GetInstallDataDir(&size, folder) != 0 || !folder[0]) return std::string();
  std::string path = qxcore::utf16ToUtf8(folder, std::char_traits<char16_t>::length(folder));
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.back() != '/') path += '/';
  return path + "xdshosts";
}

ZLK_STATUS readXDSHOSTS() {
  QLR_TRACE(4, "readXDSHOSTS-in.");
  // Installed before the s_read test, so a repeated call still sets the source.
  xSetDataServiceHostsSource(&hostsSource);
  if (s_read) return 0;
  // Set before the open: a missing file is not tried again until ShutdownXDSHOSTScache clears the
  // flag.
  s_read = true;
  const std::string path = XDSHOSTSPath();
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "re");
  if (!file) return 0;
  char line[512];
  while (std::fgets(line, sizeof line, file)) ParseXDSHOSTSLine(line);
  std::fclose(file);
  QLR_TRACE(4, "readXDSHOSTS-out.");
  return 0;
}

void ShutdownXDSHOSTScache(bool) {
  for (XDSHOSTS_ENTRY* e = s_first; e;) {
    // The link is saved first because the entry is deleted below.
    XDSHOSTS_ENTRY* next = e->next;
    delete[] e->prefix;
    delete[] e->server;
    delete[] e->database;
    delete e;
    e = next;
  }
  s_first = s_last = nullptr;
  s_read = false;
}

const XDSHOSTS_ENTRY* GetXDSHOSTSList() { return s_first; }

}  // namespace qlr
