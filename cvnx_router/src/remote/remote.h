// The router's road to engines on other machines: the communications
// layer, loaded by file name on first need and bound by symbol name, the
// process's registration with it, and the sending of one request block.
#ifndef QLROUTER_SRC_REMOTE_REMOTE_H
#define QLROUTER_SRC_REMOTE_REMOTE_H

#include <cstdint>
#include <string>

#include "../srbint.h"

namespace qlr {

inline constexpr uint32_t kNlNoConnection = 3110;  // the layer's "session not active"
inline constexpr uint32_t kNlSessionInfoLevel = 1;
inline constexpr uint32_t kNlSessionInfoSize = 106;
inline constexpr uint32_t kNlNetwareServer = 1;
inline constexpr uint32_t kNlLanmanServer = 2;

// The layer's entry points, all null while it is not loaded. Its header
// declares the settings interface under the router's own export names, so
// the shapes are written out here. Statuses are u32 values below 65536.
typedef uint32_t (*NLInitializeFn)();
typedef uint32_t (*NLCloseSessionFn)(uint32_t handle);
typedef uint32_t (*NLDeinitializeFn)(uint32_t processId);
typedef uint32_t (*NLGetAuthenticationContextFn)(uint32_t handle, uint32_t serviceAgentId, uint32_t task,
                                                 const void* pathObject, void* context);
typedef uint32_t (*NLTransactRequestFn)(uint32_t handle, void* request, void* reply, uint32_t replySize);
typedef uint32_t (*NLOpenSessionByNameFn)(uint32_t* handle, const char* server, uint32_t serverType,
                                          uint32_t serviceAgentId, uint32_t task);
typedef uint32_t (*NLNormalizePathFn)(const char* path, NL_NORMALIZED_PATH* record);
typedef uint32_t (*NLGetSessionInfoFn)(uint32_t handle, uint32_t level, void* record);
typedef uint32_t (*NLGetEngineVersionFn)(uint32_t handle, void* record);
struct QNSLTable {
  NLInitializeFn nlInitialize;
  NLCloseSessionFn nlCloseSession;
  NLDeinitializeFn nlDeinitialize;
  NLGetAuthenticationContextFn nlGetAuthenticationContext;
  NLTransactRequestFn nlTransactRequest;
  NLOpenSessionByNameFn nlOpenSessionByName;
  NLNormalizePathFn nlNormalizePath;
  NLGetSessionInfoFn nlGetSessionInfo;
  NLGetEngineVersionFn nlGetEngineVersion;
};
extern QNSLTable QNSL;

ZLK_STATUS InitRemoteAccess(ClientInfo* client);
// Called with the router's init mutex held.
ZLK_STATUS LoadRemoteAccess();
ZLK_STATUS loadQNSL();
ZLK_STATUS ResetRemoteAccess(ClientInfo* client);
void RouterStatusRemote();
bool RemoteAccessRunning();
// The two identification words of the client that the layer keys its
// sessions by.
uint32_t SessionServiceAgentId(const ClientInfo* client);
uint32_t SessionTaskId(const ClientInfo* client);
// Closes the layer session of a router session (once) and marks it not
// connected.
ZLK_STATUS nlCloseSessionStep(RouterSession* session);

// The layer's normalisation of a path's text into the record, whose buffer
// must hold the layer's work area.
inline constexpr uint32_t kNlNormalizeBufferSize = 2195;
ZLK_STATUS NormalizeRemotePath(const char* text, NL_NORMALIZED_PATH* record);
// How much of the request's key may be read (its length, within the
// buffer's size), and its text up to the first zero within that.
uint32_t RequestKeyLimit(const ZlkOpRequest* request);
std::string RequestPathText(const ZlkOpRequest* request);
// The request's path text (its key) normalised into its path record.
ZLK_STATUS nlNormalizePathStep(ZlkOpRequest* request);
// The layer's authentication context for the request's remote session:
// *length is the room in part on entry and the context's length on return.
ZLK_STATUS nlGetAuthenticationContextStep(ZlkOpRequest* request, const char* path, uint8_t* part, uint32_t* length,
                                          uint32_t* type);

// For the tests: the file name the loader is given (default "qlnet.dll",
// which it finds as libqlnet.so), the library handle, and the task entry.
void SetRemoteLibraryName(const char16_t* name);
QXHandle RemoteLibraryHandle();
struct RemoteTaskView {
  uint32_t processId;
  uint32_t registered;
  uint32_t activeTaskCnt;
};
RemoteTaskView RemoteTaskState();

}  // namespace qlr

#endif  // QLROUTER_SRC_REMOTE_REMOTE_H
