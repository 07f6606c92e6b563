// The locator: who owns a directory of data files (its locator file),
// the cache of what the files said and of servers found not running, and
// the hosts list of data-service connections.
#ifndef QLROUTER_SRC_WIN32_LOCATOR_H
#define QLROUTER_SRC_WIN32_LOCATOR_H

#include <qlclient/connstr.h>
#include <qlclient/pathname.h>

#include <cstdint>
#include <string>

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
// The gateway step of a request whose direct attempt answered 116: reads
// the locator file and caches it, then would send the request to the
// gateway through the communications layer, which is not here (3013).
ZLK_STATUS LocateGateway(ZlkOpRequest* request, const NL_NORMALIZED_PATH* path, LocatorEntry** entry);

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
