// Steps of the parts that later work builds, answering as their missing
// road would: the communications layer is not loaded (3013). Connection
// strings and the login retry go to their own parts.
#include <cstring>

#include <qlclient/connstr.h>
#include <qlclient/utf8text.h>

#include "loginops.h"
#include "route.h"

namespace qlr {

ZLK_STATUS InitRemoteAccess(ClientInfo*) { return CVERR_NO_REMOTE; }
ZLK_STATUS ResetRemoteAccess(ClientInfo*) { return 0; }
bool RemoteAccessRunning() { return g_status.remoteState.load() == kRunning; }
ZLK_STATUS nlNormalizePathStep(ZlkOpRequest*) { return CVERR_NO_REMOTE; }
ZLK_STATUS nlGetAuthenticationContextStep(ZlkOpRequest*, const char*, uint8_t*, uint32_t* length, uint32_t* type) {
  *length = 0;
  *type = 0;
  return CVERR_NO_AUTH_CONTEXT;
}
ZLK_STATUS nlCloseSessionStep(RouterSession*) { return 0; }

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

uint32_t SessionServiceAgentId(const ClientInfo* client) {
  uint16_t w = 0;
  if (client) std::memcpy(&w, client->clientId + 12, 2);
  return w;
}
uint32_t SessionTaskId(const ClientInfo* client) {
  uint16_t w = 0;
  if (client) std::memcpy(&w, client->clientId + 14, 2);
  return w;
}

}  // namespace qlr
