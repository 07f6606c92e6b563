// Operation 78 and the login retry of refused opens.
#ifndef QLROUTER_SRC_LOGINOPS_H
#define QLROUTER_SRC_LOGINOPS_H

#include <qlclient/pathname.h>

#include "router.h"

namespace qlr {

// Where a resolved connection string is sent: the local engine, a remote
// one, and the gateway after a 116. The routing fills them in; until then
// they answer that the road is not there.
struct LoginRoutes {
  ZLK_STATUS (*local)(ZlkOpRequest* request, ClientInfo* client);
  ZLK_STATUS (*remote)(ZlkOpRequest* request, ClientInfo* client);
  ZLK_STATUS (*gateway)(ZlkOpRequest* request, ClientInfo* client) = nullptr;
};
extern LoginRoutes g_loginRoutes;

// A copy of the request with the connection string as its key, resolved
// and routed to this computer's engine or a remote one.
ZLK_STATUS RouteConnectionString(ZlkOpRequest* request, ClientInfo* client, const char* text);
// Stored credentials of `server` (its own entry; "*" only when the
// application named the server), then the login prompt when `prompt` is
// 2, or 0 and the engine asks for it. 0 with *status set when a routing
// attempt was not refused, else E_FAIL.
int32_t LoginRetry(ZlkOpRequest* request, ClientInfo* client, const char* server, const char* uncPath,
                   const char* existing, uint32_t prompt, bool applicationNamedServer, ZLK_STATUS* status);

}  // namespace qlr

#endif  // QLROUTER_SRC_LOGINOPS_H
