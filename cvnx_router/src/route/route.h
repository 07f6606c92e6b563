// Submission and routing of requests, the position-block operations, open
// and create, transactions and reset, and the authentication contexts.
#ifndef QLROUTER_SRC_ROUTE_ROUTE_H
#define QLROUTER_SRC_ROUTE_ROUTE_H

#include <qlclient/pathname.h>

#include <cstdint>
#include <string>

#include "../srbint.h"

namespace qlr {

// ---------------------------------------------------------------------------
// Submission and routing

enum RouteTarget : uint32_t { kTargetLocal = 0, kTargetRemote = 1, kTargetEither = 2 };

// The router's status for a path-parsing code: 0 for 0 and above, never 0
// for a negative one (the open, the create's second path and the engine
// bound in this process all answer by it).
ZLK_STATUS MapPathError(int32_t code);
// The path parser the routes call; the tests may put a scripted one in.
extern int32_t (*g_parsePathName)(const char* path, NL_NORMALIZED_PATH* record);

ZLK_STATUS SubmitPathRequest(ZlkOpRequest* request, ClientInfo* client, RouterSession* session);
ZLK_STATUS RouteViaRemote(ZlkOpRequest* request, ClientInfo* client, uint16_t* routed);
ZLK_STATUS RouteViaLocal(ZlkOpRequest* request, ClientInfo* client, uint16_t* routed);
ZLK_STATUS RouteViaGateway(ZlkOpRequest* request, ClientInfo* client, uint32_t target);
// Whether a server name (UTF-8) is this computer; false for none.
bool ServerIsThisComputer(const char* server);
ZLK_STATUS DistributeIPC(ZlkOpRequest* request, ClientInfo* client, RouterSession* session, T_SRBBUF* buffer);
ZLK_STATUS distrLocalIPC(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS distrRemoteIPC(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS distrAllIPC(ZlkOpRequest* request, ClientInfo* client);

// SendToEngine, and on success the session's transaction level sent.
ZLK_STATUS SendAndTrack(ZlkOpRequest* request, RouterSession* session, T_SRBBUF* buffer);
// The client's session with the local engine (handle 65534), or null.
RouterSession* LocalSessionOf(const ClientInfo* client);

// Appends bytes at the end of the block, growing a remote buffer when the
// space left is short; keeps the parts on the (possibly moved) buffer.
ZLK_STATUS AppendToSrb(T_SRBBUF* buffer, SrbParts* parts, const void* bytes, uint32_t count, const char* caller);
// Space left after the block's current length.
uint32_t SrbSpaceLeft(const T_SRBBUF* buffer);
// Grows the block by `more` bytes beyond its current length.
ZLK_STATUS GrowSrbFor(T_SRBBUF* buffer, SrbParts* parts, uint32_t more, const char* caller);

// ---------------------------------------------------------------------------
// Position-block operations

ZLK_STATUS pb_IPCtoEngine(ZlkOpRequest* request, uint16_t remote);
// Operation 65's name list in the data buffer (at least 9 bytes), in the
// local code page; 22 when it runs past the data or does not fit.
ZLK_STATUS ConvertNameList(ZlkOpRequest* request);

// ---------------------------------------------------------------------------
// Open and create

ZLK_STATUS PreparePath(ZlkOpRequest* request, uint32_t* target);
ZLK_STATUS BuildPathnameInSrb(const NL_NORMALIZED_PATH* path, RouterSession* session, T_SRBBUF* buffer,
                              uint32_t* running, SrbParts* parts);
ZLK_STATUS BuildUserInfoInSrb(ZlkOpRequest* request, T_SRBBUF* buffer, uint32_t* running, SrbParts* parts);
ZLK_STATUS BuildClientUserInfoInSrb(ZlkOpRequest* request, T_SRBBUF* buffer, uint32_t* running, SrbParts* parts);
// The key part is the last `running` bytes of the block: its offset and
// length into the header (the old style has one byte for the length, so
// more than 255 bytes give 3022 there).
ZLK_STATUS PlaceKeyPart(T_SRBBUF* buffer, bool oldStyle, uint32_t running);
int GetLanmanSharePath(const char* share, char* out, uint32_t size);
// With an engine bound in this process, a server named as this machine's
// FPNW name is this machine.
bool IsFpnwServer(const char* server);
// The path text an engine is sent: false for an engine platform that has
// no path form (the text is then empty).
bool PathTextFor(const NL_NORMALIZED_PATH* path, RouterSession* session, std::string* text);
// The UNC text of a path for the login retry; a Linux path as itself.
std::string LoginPathText(const NL_NORMALIZED_PATH* path);

// ---------------------------------------------------------------------------
// Transactions, reset and stop

ZLK_STATUS procBeginTran(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS BuildNewTranstate(ZlkOpRequest* request, ClientInfo* client, uint32_t* state, uint32_t* savePoint);
ZLK_STATUS procTerminateTran(ZlkOpRequest* request, ClientInfo* client);
ZLK_STATUS distribTerminateTrans(ZlkOpRequest* request, ClientInfo* client, uint32_t newLevel);
ZLK_STATUS distribTerminateTransIPC(ZlkOpRequest* request, ClientInfo* client, uint32_t newLevel);
ZLK_STATUS ZlkOp_Reset(ZlkOpRequest* request, ClientInfo* client, bool wildcard);
// A client is in a nested transaction while the tens digit of the state's
// top byte is 2 or more.
bool InNestedTransaction(const ClientInfo* client);

// ---------------------------------------------------------------------------
// Authentication contexts

ZLK_STATUS GetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
ZLK_STATUS NTGetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
ZLK_STATUS NwGetAuthContext(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
ZLK_STATUS SetUsernamePassword(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
ZLK_STATUS bldLanmanAuthCtxt(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
// 0 when a directive was found, 99 when none.
ZLK_STATUS getAuth_loginAs(const uint8_t* data, uint32_t dataLength, uint8_t* part, uint32_t space,
                           uint32_t* length);
ZLK_STATUS Process_LoginAs(const uint8_t* data, uint32_t dataLength, uint8_t* part, uint32_t space,
                           uint32_t* length);
ZLK_STATUS GetUserPassword(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
ZLK_STATUS GetRuntimeServerLogin(std::string* user, std::string* password);
ZLK_STATUS GetSambaAuthToken(ZlkOpRequest* request, uint8_t* part, uint32_t space, uint32_t* length);
void EncryptLoginName(uint8_t* text, int8_t length);
// XOR with the login key, from the field's first byte.
void XorLoginKey(uint8_t* bytes, uint32_t count);
// The login key: the machine setting "Login Key" when it holds 46
// printable characters, else the built-in one.
const char* LoginKey();
void ResetLoginKey();  // read again at the next use (tests)
void storeUseOfStoredCredentials(EngineInfo* engine);
int readUseOfStoredCredentials(EngineInfo* engine, void* key, uint32_t* count);
// Where a login-as directive may stand: the data's start, or right after the
// owner name's zero; the offset, or -1.
int32_t FindLoginAs(const uint8_t* data, uint32_t dataLength);
// Splits a directive at `at` into name and password.
void ParseLoginAs(const uint8_t* data, uint32_t dataLength, int32_t at, std::string* name, std::string* password);

// The user name of the LAN Manager context: the extended client id's, the
// logged-on user's, else `fallback`.
std::string ContextUserName(const ZlkOpRequest* request, const char* fallback);

// ---------------------------------------------------------------------------
// Steps through the communications layer, the connection strings and the
// login retry.

ZLK_STATUS InitRemoteAccess(ClientInfo* client);
ZLK_STATUS ResetRemoteAccess(ClientInfo* client);
bool RemoteAccessRunning();
ZLK_STATUS nlNormalizePathStep(ZlkOpRequest* request);
ZLK_STATUS nlGetAuthenticationContextStep(ZlkOpRequest* request, const char* path, uint8_t* part, uint32_t* length,
                                          uint32_t* type);
ZLK_STATUS nlCloseSessionStep(RouterSession* session);
// The record of a connection string; type 0 when the text is none.
int32_t ResolvePathInfoFromConnectionString(const char* text, NL_NORMALIZED_PATH* path, char* work,
                                            uint32_t workSize, uint16_t* userGiven, uint16_t* serverGiven,
                                            uint16_t* prompt);
// False when no retry ran.
bool LoginRetry(ZlkOpRequest* request, ClientInfo* client, const char* path, uint16_t prompt, ZLK_STATUS* status);
// The client's two identification words that the layer keys its sessions by.
uint32_t SessionServiceAgentId(const ClientInfo* client);
uint32_t SessionTaskId(const ClientInfo* client);

}  // namespace qlr

#endif  // QLROUTER_SRC_ROUTE_ROUTE_H
