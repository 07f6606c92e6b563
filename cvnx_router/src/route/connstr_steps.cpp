// The routing code's forms of the connection-string resolver of the
// support library and of the login retry.
#include <cstring>

#include <qlclient/connstr.h>
#include <qlclient/utf8text.h>

#include "loginops.h"
#include "route.h"

namespace qlr {

int32_t ResolvePathInfoFromConnectionString(const char* text, NL_NORMALIZED_PATH* path, char*, uint32_t,
                                            uint16_t* userGiven, uint16_t* serverGiven, uint16_t* prompt) {
  uint32_t mode = 0;
  const int16_t status = ::ResolvePathInfoFromConnectionString(text, path, userGiven, serverGiven, &mode);
  *prompt = static_cast<uint16_t>(mode);
  return status;
}

bool LoginRetry(ZlkOpRequest* r, ClientInfo* c, const char* path, uint16_t prompt, ZLK_STATUS* status) {
  // A connection string is the string to build on; any other text is the
  // file's UNC path.
  const bool connectionString = path && xUtf8StrNICmp(path, "zlkd:", 5) == 0;
  const char* server = r->pathInfo && r->pathInfo->srv ? r->pathInfo->srv : "";
  return LoginRetry(r, c, server, connectionString ? nullptr : path, connectionString ? path : nullptr, prompt,
                    !r->serverFromLocator, status) == 0;
}

}  // namespace qlr
