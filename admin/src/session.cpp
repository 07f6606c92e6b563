// Server sessions and the library's environment: the Dt* exports that open
// and close connections and describe the engine, database security, the
// remote-session rule with the library's own option, and the translation
// hook of an engine that runs this library in its own process.
#include <qlclient/debugtrace.h>
#include <qlclient/libbind.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "admin.h"
#include "monitor.h"
#include "transport.h"
#include "entryguard.h"

namespace qla {

namespace {

const char16_t kUtilKey[] = u"SOFTWARE\\Quillet Software\\Utilities Interface\\Settings";
const char16_t kRestrictValue[] = u"Restricted Access On WTS client";
constexpr uint16_t kRestrictOption = 1923;
constexpr uint16_t kOptionL2Info = 28928;
constexpr uint16_t kOptionL2InfoReset = 28929;
constexpr uint16_t kOptionIsSecured = DBN_IS_DB_SECURED;
constexpr uint16_t kOptionSecure = 29185;
constexpr uint16_t kOptionUnsecure = 29186;
// Counted in bytes of the caller's text, before any conversion for the server.
constexpr uint32_t kMaxDatabaseName = 20;

// Fixed for the life of the process: read once when the library loads.
struct Environment {
  bool remote = false;
  uint32_t restriction = 0;
};
Environment s_env;

// Only the text is raised to upper case, so the prefix must be written in capitals: "rdp-tcp#5"
// matches "RDP-TCP#". A text shorter than the prefix stops at its own zero and does not match.
bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || std::toupper(static_cast<unsigned char>(*text)) != *prefix) return false;
  return true;
}

void readEnvironment() {
  // Linux is taken for the NT family's platform code 4: the session name
  // is the variable to read.
  const char* name = std::getenv("SESSIONNAME");
  s_env.remote = name && (startsWithNoCase(name, "RDP-TCP#") || startsWithNoCase(name, "ICA-TCP#"));
  // Outside a remote session the registry is neither read nor written, and the restriction stays
  // 0.
  if (!s_env.remote) return;
  uint32_t value = 0;
  QXDWORD size = sizeof value;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  if (QX_SUCCEEDED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kUtilKey, kRestrictValue, &type, &value, &size)) &&
      type == QX_REG_TYPE_DWORD && size == sizeof value) {
    s_env.restriction = value;
    return;
  }
  // A missing value, or one of the wrong type or size, is written back as 0. It is cleared first
  // because the failed read may have left something in it. If the write fails too, the process
  // still runs with restriction 0.
  value = 0;
  QXRegistrySetValue(QX_HKEY_CONFIG_64, kUtilKey, kRestrictValue, QX_REG_TYPE_DWORD, &value, sizeof value);
}

// Runs while the library is being loaded, before its exports can be called. It is the one writer
// of s_env, which is why the readers take no lock.
__attribute__((constructor)) void loadLibrary() { readEnvironment(); }

// The translation hook's library reference (taken without loading it).
struct Hook {
  qxcore::Mutex lock;
  QXHandle module GUARDED_BY(lock) = QX_INVALID_HANDLE;  // kept to the end of the process unless removed
};
Hook s_hook;
Hook& hook() { return s_hook; }

// Sends the database, user and password as three string elements in one record. A null user or
// password counts as empty, while a null database is refused.
uint16_t securityRequest(int32_t handle, const char* database, const char* user, const char* password,
                         uint16_t option) {
  if (!database) return D_E_NULL_POINTER;
  if (std::strlen(database) > kMaxDatabaseName) return D_E_DBNAME_TOO_LONG;
  if (!user) user = "";
  if (!password) password = "";
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  // Allows each text byte to grow to three in conversion, with nine bytes over for the three
  // elements. For texts of 5, 2 and 3 bytes that is 3 * (10 + 3) = 39.
  const size_t size = 3 * (std::strlen(database) + std::strlen(user) + std::strlen(password) + 3);
  std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[size]());
  if (!record) return D_E_FAILURE;
  uint8_t* cursor = record.get();
  const uint8_t* end = record.get() + size;
  // Starts with the fixed part of three elements, passes through each append and ends as the send
  // size. A fourth string would need both this factor and the 3 inside size raised.
  uint32_t total = 3 * DBU_STRING_ELEMENT_OVERHEAD;
  // The first append that fails stops the rest, and nothing is sent. The status then becomes
  // 0xFFFF, which the switch turns into D_E_FAILURE, and the wipe still runs.
  uint16_t status = AppendStringElement(handle, &cursor, end, database, 0, &total);
  if (!status) status = AppendStringElement(handle, &cursor, end, user, 0, &total);
  if (!status) status = AppendStringElement(handle, &cursor, end, password, 0, &total);
  if (!status) status = upiDBUSetInfo(handle, component, option, 1, total, record.get());
  else status = 0xFFFF;
  // The record holds the password: gone before the memory is.
  volatile uint8_t* wipe = record.get();
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // about to be freed. The loop covers the whole allocation, not just total, since a failed append
  // may have left text behind.
  for (size_t i = 0; i < size; ++i) wipe[i] = 0;
  switch (status) {
    case 0: return D_SUCCESS;
    case 2301: return D_E_DB_NOT_FOUND;
    case 2345: return D_E_DB_SECURED;
    default: return D_E_FAILURE;
  }
}

}  // namespace

bool InRemoteSession() { return s_env.remote; }
uint32_t RestrictionFlag() { return s_env.remote ? s_env.restriction : 0; }

// The caller must offer the full 306 bytes although just bytes 6 and 7 are written; the others
// keep what they held. The value reported is the one read at load, not what the registry holds
// now.
uint16_t GetOwnOption(uint16_t option, uint32_t receiveSize, void* receiveBuffer) {
  if (option != kRestrictOption) return DBU_UNKNOWN_COMPONENT;
  if (!s_env.remote) return DBU_OPTION_NOT_SUPPORTED;
  if (receiveSize < 306 || !receiveBuffer) return DBU_RECEIVE_SIZE_TOO_SMALL;
  uint8_t* record = static_cast<uint8_t*>(receiveBuffer);
  record[6] = static_cast<uint8_t>(s_env.restriction);
  record[7] = 0;
  return 0;
}

// Writes the registry and leaves s_env alone, so a new value counts from the next load of the
// library; until then GetOwnOption reports the old one. The begin and end marks for writes succeed
// without doing anything.
uint16_t SetOwnOption(uint16_t option, uint32_t sendSize, const void* sendBuffer) {
  if (option == DBU_OPTION_BEGIN_WRITES || option == DBU_OPTION_END_WRITES) return 0;
  if (option != kRestrictOption) return DBU_UNKNOWN_COMPONENT;
  if (!s_env.remote) return DBU_OPTION_NOT_SUPPORTED;
  if (sendSize < 158 || !sendBuffer) return DBU_SEND_SIZE_TOO_SMALL;
  uint32_t value = 0;
  // The value sits at byte 8 of a buffer with no promised alignment, hence the copy. Values other
  // than 0 and 1 are refused.
  std::memcpy(&value, static_cast<const uint8_t*>(sendBuffer) + 8, sizeof value);
  if (value > 1) return DBU_INVALID_REQUEST;
  // A restricted process may not lift its own restriction.
  if (GetAccessRights(LOCAL_DB_CONNECTION, 0, option) != FULL_ACCESS) return DBU_ACCESS_DENIED;
  // The view the value is read from, so that the write takes effect.
  return QX_SUCCEEDED(QXRegistrySetValue(QX_HKEY_CONFIG_64, kUtilKey, kRestrictValue, QX_REG_TYPE_DWORD, &value,
                                         sizeof value))
             ? 0
             : 1;
}

}  // namespace qla

using namespace qla;

QLADMIN_API DtError DtStart(uint32_t) {
  QL_ADMIN_TRY
  return DBUStart() ? D_E_FAILURE : D_SUCCESS;
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtStop(uint32_t) {
  QL_ADMIN_TRY
  return DBUStop() ? D_E_FAILURE : D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// The 0 passed to DBUConnect2 marks the texts as not UTF-8; DtConnectServerUTF8 differs just in
// passing 1. Null arguments are refused, so a caller without a user or password passes empty
// texts.
QLADMIN_API DtError DtConnectServer(const char* server, const char* user, const char* password, int32_t* handle) {
  QL_ADMIN_TRY
  if (!server || !user || !password || !handle) return D_E_NULL_POINTER;
  return MapDbuStatus(DBUConnect2(0, server, user, password, handle));
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtConnectServerUTF8(const char* server, const char* user, const char* password,
                                        int32_t* handle) {
  QL_ADMIN_TRY
  if (!server || !user || !password || !handle) return D_E_NULL_POINTER;
  return MapDbuStatus(DBUConnect2(1, server, user, password, handle));
  QL_ADMIN_CATCH_DT
}

// The lists and the slot go before the connection is closed, even if closing then fails. Pointers
// from mon::FetchList for this handle are dead after this call. For the local connection, dropping
// them is all there is to do.
QLADMIN_API DtError DtDisconnect(int32_t handle) {
  QL_ADMIN_TRY
  if (!IsValidConnection(handle)) return D_E_INVALID_HANDLE;
  // A handle reused by a later connection must not find these lists.
  mon::DropList(handle, mon::kAllKinds);
  mon::FreeSlot(handle);
  if (handle == LOCAL_DB_CONNECTION) return D_SUCCESS;
  int32_t gone = handle;
  return DBUDisconnect(&gone) ? D_E_FAILURE : D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// On entry size is the buffer's room, on return the bytes needed with the closing zero. A room of
// 4 for "LOCAL" gives D_E_BUFFER_TOO_SMALL, a size of 6 and an empty text, so the caller can ask
// again. A failed conversion leaves size as it was.
QLADMIN_API DtError DtGetServerName(int32_t handle, uint32_t* size, char* buffer) {
  QL_ADMIN_TRY
  if (!buffer || !size) return D_E_NULL_POINTER;
  if (!IsValidConnection(handle)) {
    if (*size) buffer[0] = 0;
    *size = 0;
    return D_E_INVALID_HANDLE;
  }
  char name[kServerNameBytes] = {};
  uint32_t length = 0;
  if (handle == LOCAL_DB_CONNECTION) {
    // ASCII: the same in UTF-8 and in the local code page.
    std::strcpy(name, "LOCAL");
    length = 5;
  } else {
    const DbuConnection* c = ConnectionOf(handle);
    uint16_t callerUtf8 = 0, serverUtf8 = 0;
    GetConnectionEncodings(handle, &callerUtf8, &serverUtf8);
    length = static_cast<uint32_t>(std::strlen(c->serverName));
    if (callerUtf8) {
      std::memcpy(name, c->serverName, length + 1);
    } else {
      // At most 47 converted bytes put the zero at index 47 or lower, so kServerNameBytes must be
      // at least 48.
      uint32_t room = 47;
      if (ConvertText(false, name, &room, true, c->serverName, length, "?")) return D_E_FAILURE;
      name[room] = 0;
      length = room;
    }
  }
  const uint32_t given = *size;
  *size = length + 1;
  if (given < length + 1) {
    if (given) buffer[0] = 0;
    return D_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, name, length + 1);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetEngineInformation(int32_t handle, uint8_t* isServer, uint32_t* recordType,
                                           uint32_t* major, uint32_t* minor, uint32_t* platform) {
  QL_ADMIN_TRY
  DbuVersionRecord record{};
  // The engines are asked in turn, client, server, then cache, and the first to answer decides the
  // result. The order matters where more than one would answer. An invalid handle fails all three
  // tries and ends as D_E_FAILURE.
  uint16_t answered = CVNX_CLNT_ENGINE_CID;
  if (GetVersionRecord(handle, answered, 0, sizeof record, &record)) {
    answered = CVNX_SRVR_ENGINE_CID;
    if (GetVersionRecord(handle, answered, 0, sizeof record, &record)) {
      answered = CACHE_ENGINE_COMM_CID;
      if (GetVersionRecord(handle, answered, 0, sizeof record, &record)) return D_E_FAILURE;
    }
  }
  // Client and cache engines have fixed codes. For a server the four platform bytes are looked up
  // without regard to case, so "luvs" gives 7, and an unlisted platform leaves 0.
  uint32_t code = 0;
  if (answered == CVNX_CLNT_ENGINE_CID) {
    code = 3;
  } else if (answered == CACHE_ENGINE_COMM_CID) {
    code = 5;
  } else {
    static const struct {
      const char* name;
      uint32_t code;
    } kPlatforms[] = {{"NTSV", 1}, {"NWSR", 2}, {"UXSV", 4}, {"W3VS", 6}, {"LUVS", 7}};
    for (const auto& p : kPlatforms) {
      bool same = true;
      for (int i = 0; i < 4; ++i)
        same = same && std::toupper(static_cast<unsigned char>(record.platform[i])) == p.name[i];
      if (same) code = p.code;
    }
  }
  // Each result is optional: a null pointer skips it.
  if (isServer) *isServer = answered == CVNX_SRVR_ENGINE_CID ? 1 : 0;
  if (recordType) *recordType = record.type;
  if (major) *major = record.major;
  if (minor) *minor = record.minor;
  if (platform) *platform = code;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

namespace {
// Statuses go back to the caller as they came, without the mapping to D_E_ codes that the security
// calls make.
DtError l2(int32_t handle, void* buffer, uint32_t receiveSize, uint16_t option) {
  uint16_t component = 0;
  const uint16_t status = GetEngineComponent(handle, &component, nullptr);
  if (status) return status;
  return upiDBUGetInfo(handle, component, option, 0, 0, nullptr, receiveSize, buffer);
}
}  // namespace

QLADMIN_API DtError DtGetL2Info(int32_t handle, void* buffer, uint32_t receiveSize) {
  QL_ADMIN_TRY
  return l2(handle, buffer, receiveSize, kOptionL2Info);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetL2InfoReset(int32_t handle, void* buffer, uint32_t receiveSize) {
  QL_ADMIN_TRY
  return l2(handle, buffer, receiveSize, kOptionL2InfoReset);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSecureDatabase(int32_t handle, const char* database, const char* user, const char* password) {
  QL_ADMIN_TRY
  return securityRequest(handle, database, user, password, kOptionSecure);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtUnSecureDatabase(int32_t handle, const char* database, const char* user,
                                       const char* password) {
  QL_ADMIN_TRY
  return securityRequest(handle, database, user, password, kOptionUnsecure);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtIsDatabaseSecured(int32_t handle, const char* database, uint32_t* secured) {
  QL_ADMIN_TRY
  if (!database || !secured) return D_E_NULL_POINTER;
  const uint32_t length = static_cast<uint32_t>(std::strlen(database));
  if (length > kMaxDatabaseName) return D_E_DBNAME_TOO_LONG;
  // Twenty bytes growing to three each, plus a zero, make 61. The conversion is offered 60, so
  // name[size] stays inside the array.
  char name[61] = {};
  uint32_t size = sizeof name - 1;
  if (ConvertForServer(handle, name, &size, database, length)) return D_E_FAILURE;
  name[size] = 0;
  uint16_t component = 0;
  if (upiGetXltInfo(handle, &component, nullptr)) return D_E_FAILURE;
  // The closing zero is sent too: a five-byte name that converts without growing goes out as 6
  // bytes. The four-byte reply lands directly in secured.
  const uint16_t status = upiDBUGetInfo(handle, component, kOptionIsSecured, 1, size + 1, name, 4, secured);
  if (status == 0) return D_SUCCESS;
  return status == 2301 ? D_E_DB_NOT_FOUND : D_E_FAILURE;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSetInternalFlags(uint32_t flags) {
  QL_ADMIN_TRY
  Hook& h = hook();
  // Held to the end, so that the hook and the library reference change together when two threads
  // call at once.
  qxcore::MutexLock lock(&h.lock);
  if (!(flags & 1)) {
    // The hook is cleared before the library is closed; the other way round, a request could pick
    // up an entry in a library already let go.
    SetXltHook(nullptr);
    if (h.module != QX_INVALID_HANDLE) QXLibClose(h.module);
    h.module = QX_INVALID_HANDLE;
    return D_SUCCESS;
  }
  // A second call to switch on keeps the present hook. Going on would overwrite h.module and lose
  // the reference it holds.
  if (GetXltHook()) return D_SUCCESS;
  // Only an engine library the process already holds: never loaded here.
  qlclient::LibraryOwner module;
  if (QX_FAILED(QXLibFindLoaded(u"w64ntcvnx.dll", module.put()))) return D_E_FAILURE;
  XltHook entry = nullptr;
  if (!module.bind(u"SRBDBUProcessNGX", &entry)) return D_E_FAILURE;
  // The reference moves to the hook record before the entry is published, so the library is held
  // by the time a request can find the hook. It stays held until a call with bit 0 clear.
  h.module = module.release();
  SetXltHook(entry);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}
