// The login prompt of the router.
#ifndef QLROUTER_SRC_LOGINDLG_H
#define QLROUTER_SRC_LOGINDLG_H

#include <cstdint>

#include "router.h"

namespace qlr {

// Routes the request again with a connection string.
typedef ZLK_STATUS (*LoginRouteFn)(ZlkOpRequest* request, ClientInfo* client, const char* uri);

// Asks the dialog host for a login to `server` until the engine stops
// refusing (170, 171) or the user cancels. 0 with the routed status in
// *status; E_FAIL when cancelled (or the router stopped meanwhile). OK
// with the box checked and a user name stores the current user's
// credentials for the server; OK with it cleared removes them. The user,
// password and URI buffers are wiped before it returns.
int32_t RunLoginDialog(ZlkOpRequest* request, ClientInfo* client, char* user, uint32_t userSize, char* password,
                       uint32_t passwordSize, const char* filePath, const char* existing, char* uri,
                       uint32_t uriSize, const char* server, LoginRouteFn route, ZLK_STATUS* status);
bool LoginPromptOpen();
// The process detach ends a prompt that is open.
void CancelOpenLoginPrompt();

}  // namespace qlr

#endif  // QLROUTER_SRC_LOGINDLG_H
