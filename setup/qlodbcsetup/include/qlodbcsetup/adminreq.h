// The setup library's reach to servers: the administration API and the
// record-level router, both loaded by name when first needed and bound by
// name; the request wrappers of the dialogs with their buffer layouts; the
// code-page list; and the engine probe.
#ifndef QLODBCSETUP_ADMINREQ_H
#define QLODBCSETUP_ADMINREQ_H

#include <qladmin/dbuids.h>
#include <qxcore/qxtypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qlsetup {

// Statuses of the wrappers besides the bound functions' own.
constexpr uint16_t kNotBound = 8005;          // the library or function is missing
constexpr uint16_t kRouterNotLoaded = 8020;   // the router library did not load
constexpr uint16_t kNoMemory = 222;
constexpr uint16_t kListNoMemory = 7030;
constexpr uint16_t kNullPointer = 7002;
constexpr uint16_t kTooSmall = 7003;          // a buffer or a cap is too small
constexpr uint16_t kBadReply = 7004;          // a reply that contradicts its request
constexpr uint16_t kNoMoreNames = 2300;
constexpr uint16_t kReceiveTooSmall = 4086;

// Option ids of the requests.
constexpr uint16_t kOptCountNames = DBN_GET_CNT_NAMES;
constexpr uint16_t kOptDatabaseInfo = DBN_GET_DB_INFO;
constexpr uint16_t kOptDatabaseNames = DBN_GET_DB_NAMES;
constexpr uint16_t kOptCreateDatabase = DBN_ADD_NAME2;
constexpr uint16_t kOptDeleteEngineDsn = ODBC_ENGINE_DSN_DELETE;
constexpr uint16_t kOptCountEngineDsns = ODBC_ENGINE_DSN_LIST;
constexpr uint16_t kOptCreateEngineDsn = ODBC_ENGINE_DSN_CREATE2;
constexpr uint16_t kOptModifyEngineDsn = ODBC_ENGINE_DSN_MODIFY2;
constexpr uint16_t kOptGetEngineDsn = ODBC_ENGINE_DSN_GET2;

// Receiving capacities of a database information read.
constexpr uint16_t kDataCapacity = 513;
constexpr uint16_t kDictionaryCapacity = 256;
constexpr uint32_t kNameField = 20;             // one database name of a 4117 reply
constexpr uint32_t kEngineDsnListCap = 1u << 20;  // largest engine data-source list taken
constexpr int32_t kNoConnection = -2;

#pragma pack(push, 1)
// Sent and received with database requests (10 bytes).
struct DatabaseFlags {
  uint8_t bound;             // 1: the dictionary is bound to the database
  uint8_t integrity;         // 1: referential integrity enforced
  uint8_t createDictionary;  // 1: create the dictionary files
  uint8_t securityPolicy;    // 0 classic, 1 mixed, 3 database
  uint8_t longMetadata;      // 1: version 2 metadata
  uint16_t codePage;         // 0: the server's default
  uint8_t reserved0;
  uint16_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(DatabaseFlags) == 10, "database flags layout");

// One code page of ListCodePages: the encoding's name in the local code
// page (at most 24 characters) and its number.
struct CodePageRecord {
  char name[25];
  uint32_t codePage;
};

// --- the bound functions ---------------------------------------------------
// Each loads the administration library on first use and gives kNotBound
// when it or the function is missing.
uint16_t AdminGetInfo(int32_t handle, uint16_t component, uint16_t option, uint32_t sendSize, const void* send,
                      uint32_t receiveSize, void* receive);
uint16_t AdminSetInfo(int32_t handle, uint16_t component, uint16_t option, uint32_t size, const void* buffer);
uint16_t AdminGetVersion(int32_t handle, uint16_t component, uint16_t option, uint32_t size, void* record);
uint16_t AdminConnect(const char* server, const char* user, const char* password, int32_t* handle);
uint16_t AdminDisconnect(int32_t* handle);
uint16_t AdminStart();
// A successful stop drops one use; the last one unloads a library that
// this binding loaded.
uint16_t AdminStop();
uint16_t AdminListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t listFlag);

// The file names the bindings load ("qladmin.dll", "qlrouter.dll"); null
// restores them. For tests of a missing library.
void SetBindingLibraryNames(const QXWCHAR* admin, const QXWCHAR* router);
bool AdminLoaded();
int32_t AdminUseCount();
bool RouterLoaded();
int32_t RouterUseCount();

// The router's identified entry through the router binding (loaded on
// first use, kept until a successful stop leaves no client).
uint16_t RouterCall(uint32_t operation, void* posBlock, void* data, uint32_t* dataLength, uint32_t dataSize,
                    void* key, uint32_t* keyLength, uint32_t keySize, uint32_t keyNumber, void* clientRecord);

// --- database names and information ---------------------------------------
uint16_t CountDatabaseNames(int32_t handle, uint16_t component, uint16_t* count);
// *size in: the room of names (count x 20 bytes, at most 65520 asked);
// out: the bytes of names the server returned. 2300 comes with valid names.
uint16_t GetDatabaseNames(int32_t handle, uint16_t component, uint32_t* size, char* names);
// The names of a 4117 reply: 20-byte fields, each up to its first NUL or
// whole.
std::vector<std::string> SplitDatabaseNames(const char* names, uint32_t size);
// Capacities in bytes with the terminator; out the text lengths. A text
// that does not fit gives kTooSmall with its length and copies nothing.
uint16_t GetDatabaseInfo(int32_t handle, uint16_t component, const char* name, DatabaseFlags* flags,
                         uint16_t* dictionaryLength, char* dictionary, uint16_t* dataLength, char* data);
uint16_t CreateNamedDatabase(int32_t handle, uint16_t component, const char* name, const DatabaseFlags* flags,
                             uint16_t dictionaryLength, const char* dictionary, uint16_t dataLength,
                             const char* data);

// --- engine data sources ----------------------------------------------------
// 4086 counts as success.
uint16_t CountEngineDSNs(int32_t handle, uint16_t component, uint16_t* count, uint16_t* size, uint8_t listFlag);
// The names, ";"-separated. The buffer starts at count x 32 bytes and grows
// to the size a 7003 answer asks for, while that size grows and stays
// within kEngineDsnListCap.
uint16_t ListEngineDSNs(int32_t handle, uint16_t component, uint16_t count, std::string* list, uint8_t listFlag);
uint16_t GetEngineDSN(int32_t handle, uint16_t component, uint16_t* translationMode, const char* name,
                      std::string* description, std::string* database, std::string* openMode);
uint16_t CreateEngineDSN(int32_t handle, uint16_t component, uint16_t translationMode, const char* name,
                         const char* description, const char* database, const char* openMode);
uint16_t ModifyEngineDSN(int32_t handle, uint16_t component, uint16_t translationMode, const char* name,
                         const char* description, const char* database, const char* openMode);
uint16_t DeleteEngineDSN(int32_t handle, uint16_t component, const char* name);

// --- code pages and the probe -------------------------------------------------
QXRESULT CountCodePages(uint32_t* count);
// *count in: the records' room; out: the number of code pages
// (QX_E_BUFFER_TOO_SMALL when the room is smaller).
QXRESULT ListCodePages(CodePageRecord* records, uint32_t* count);

// The engine component that answers on the connection: 25 (version 10 or
// later), 1 (server engine) or 5 (workstation engine); -1 after telling
// the user that none answers (no message for kNoConnection).
int32_t ProbeEngine(void* window, int32_t handle);
// The four-character platform code of the engine the last probe found.
std::string LastEnginePlatform();

}  // namespace qlsetup

#endif  // QLODBCSETUP_ADMINREQ_H
