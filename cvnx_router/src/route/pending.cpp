// Steps of the parts that later work builds, answering as their missing
// road would: a path is no connection string, the login retry does not run.
#include "route.h"

namespace qlr {

int32_t ResolvePathInfoFromConnectionString(const char*, NL_NORMALIZED_PATH* path, char*, uint32_t,
                                            uint16_t* userGiven, uint16_t* serverGiven, uint16_t* prompt) {
  if (path) path->cType = 0;
  *userGiven = *serverGiven = *prompt = 0;
  return 0;
}

bool LoginRetry(ZlkOpRequest*, ClientInfo*, const char*, uint16_t, ZLK_STATUS*) { return false; }

}  // namespace qlr
