// Parts of the router that later work builds: the locator cache and the
// hosts list. Their starts succeed and do nothing.
#include "srbint.h"

namespace qlr {

ZLK_STATUS InitLocatorCache() { return 0; }
void ShutdownLocatorCache(bool) {}
ZLK_STATUS readXDSHOSTS() { return 0; }
void ShutdownXDSHOSTScache(bool) {}
void MarkServNotRunningStale() {}

}  // namespace qlr
