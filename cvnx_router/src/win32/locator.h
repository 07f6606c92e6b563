// The locator: who owns a directory of data files (its locator file),
// the cache of what the files said and of servers found not running, and
// the hosts list of data-service connections.
#ifndef QLROUTER_SRC_WIN32_LOCATOR_H
#define QLROUTER_SRC_WIN32_LOCATOR_H

#include <qlclient/connstr.h>
#include <qlclient/pathname.h>

#include <cstdint>
#include <string>
#include <vector>

#include "router.h"

namespace qlr {

enum : uint16_t { kLocFree = 0, kLocStale = 1, kLocPath = 2, kLocServerDown = 3 };

struct LocatorEntry {
  uint16_t state;
  uint16_t readOnly;
  uint32_t age;
  char server[56];
  char volume[81];
  char directory[260];
  char gateway[56];
  uint16_t redirected;
  uint16_t merge;
  char gatewayShare[81];
  char gatewayDirectory[261];
};

inline constexpr uint32_t kLocatorEntries = 32;
inline constexpr uint32_t kLocatorRead = 2195;
inline constexpr uint32_t kLocatorMaxHops = 50;
// How long an engine may hold the first lock byte without the second.
inline constexpr uint32_t kLocatorStartWaitMs = 30000;
inline constexpr uint32_t kLocatorLockByte = 0x40000000u;

LocatorEntry* LookupPathInLocatorCache(const NL_NORMALIZED_PATH* path);
LocatorEntry* AddPathToLocatorCache(const NL_NORMALIZED_PATH* path, const char* gatewayServer,
                                    const char* gatewayPath, uint16_t redirected, uint16_t readOnly);
LocatorEntry* AddServerNotRunningToLocatorCache(const char* server);
// A copy of the cache's table (for the tests and the status dump).
uint32_t LocatorCacheSnapshot(LocatorEntry* out, uint32_t capacity);

// The data path is UTF-8; gatewayServer takes 56 bytes, gatewayPath
// kLocatorRead + 1.
ZLK_STATUS ReadLocatorFile(const char* dataPath, char* gatewayServer, char* gatewayPath, uint8_t* redirected,
                           uint8_t* readOnly);
ZLK_STATUS ReadLocatorFile(ZlkOpRequest* request, char* gatewayServer, char* gatewayPath, uint8_t* redirected,
                           uint8_t* readOnly);
// The two lines of a locator file's text, as the file's rules cut them.
void SplitLocatorText(const char* text, uint32_t length, std::string* line1, std::string* line2);
// The locator file name a redirection target leads to from `current`.
std::string RedirectLocatorName(const std::string& current, const std::string& target);

// The gateway path of a request whose locator entry asks for a merge;
// empty when nothing is to be merged.
std::string MergedGatewayPath(const NL_NORMALIZED_PATH* path, const LocatorEntry* entry);

// A copy of an entry the cache handed out, taken under the cache's lock;
// false when it is no longer one of the table's used entries (its slot
// freed, made stale, or the cache shut down).
bool LocatorEntrySnapshot(const void* entry, LocatorEntry* out);

// What a merge puts in place of the request's key and path record for the
// call: the caller's key buffer and record stay as they were.
struct GatewayMerge {
  std::string key;  // the merged path, its zero, what followed the path
  uint32_t keyLength = 0;
  std::vector<char> work;
  NL_NORMALIZED_PATH path{};
};
// Rewrites the request's path onto the gateway the entry names: the key and
// path record then point into `out` (to be put back by the caller). Without
// the merge flag nothing changes (0); else the layer's normalisation status.
ZLK_STATUS MergePathWithGatewayUNC(ZlkOpRequest* request, const LocatorEntry& entry, GatewayMerge* out);

// Hosts list.
const XDSHOSTS_ENTRY* GetXDSHOSTSList();
// The entries of a hosts list's text, appended to the list (the tests and
// the fuzz target feed texts).
void ParseXDSHOSTSLine(const char* line);
// Where the hosts list is read from: "xdshosts" in the install data
// folder; empty when there is none.
std::string XDSHOSTSPath();

}  // namespace qlr

#endif  // QLROUTER_SRC_WIN32_LOCATOR_H
