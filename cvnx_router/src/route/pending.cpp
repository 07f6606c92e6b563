// Steps of the parts that later work builds, answering as their missing
// road would: the communications layer is not loaded (3013), a path is no
// connection string, the login retry does not run.
#include <cstring>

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

int32_t ResolvePathInfoFromConnectionString(const char*, NL_NORMALIZED_PATH* path, char*, uint32_t,
                                            uint16_t* userGiven, uint16_t* serverGiven, uint16_t* prompt) {
  if (path) path->cType = 0;
  *userGiven = *serverGiven = *prompt = 0;
  return 0;
}

bool LoginRetry(ZlkOpRequest*, ClientInfo*, const char*, uint16_t, ZLK_STATUS*) { return false; }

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
