// The connection table: connecting by name through the communications
// layer, the engine's version probe, the login block and the access level
// it earns, and disconnecting.
#include <qlclient/debugtrace.h>
#include <qlclient/eventlog.h>
#include <qxcore/qxhost.h>

#include <cstdio>
#include <cstring>

#include "admin.h"
#include "entryguard.h"

namespace qla {

namespace {

// The local server's record.
struct LocalRecord {
  // 0xFFFF means that the local engine has not been probed yet. GetEngineComponent fills this
  // field and version together, so version counts only once this holds a component id.
  uint16_t engineComponent = 0xFFFF;
  DbuVersionRecord version{};
  uint16_t callerUtf8 = 0;
};
// Kept apart from the table because handle -1 has no entry there. ResetConnections forgets the
// engine part but leaves callerUtf8 as the last local connect set it.
LocalRecord s_local;

// Leaves the entry reserved, not free: useCount 0 with state 0xFFFF is the pair that reserveEntry
// skips. To free the entry, state has to be changed afterwards, as releaseEntry does.
void clearEntry(DbuConnection* c) {
  std::memset(c, 0, sizeof *c);
  c->state = 0xFFFF;
  c->sqlSession = kNoSession;
  c->engineSession = kNoSession;
  c->engineComponent = 0xFFFF;
}

// Turns a failed session open into a DbuStatus. A code without a case here reads as an unknown
// server.
uint16_t mapOpenStatus(uint32_t status) {
  switch (status) {
    case 3104: return DBU_PERMISSION_ERROR;
    case 3105: return DBU_NO_AVAILABLE_TRANSPORT;
    case 3106: return DBU_CONNECTION_FAILURE;
    case 3107: return DBU_NO_MEMORY;
    case 3111: return DBU_SEND_FAILURE;
    case 3112: return DBU_RECIEVE_FAILURE;
    case 3117: return DBU_CST_FULL;
    default: return DBU_SERVER_NOT_FOUND;
  }
}

// Takes a free entry under the library mutex, so that two connects never
// share one; -1 when the table is full.
int32_t reserveEntry(bool callerUtf8) {
  Hold hold;
  DbuConnection* table = Table();
  if (!table) return -1;
  for (uint32_t i = 0; i < DBU_SERVER_TABLE_SIZE; ++i) {
    DbuConnection* c = &table[i];
    // The state test keeps out entries that another connect has reserved but not opened, and
    // entries whose sessions DBUDisconnect is still closing. In both cases useCount is already 0
    // and would not tell them from free ones.
    if (c->useCount == 0 && c->state != 0xFFFF) {
      // This sets state to 0xFFFF, which is the reservation itself, so it has to happen before the
      // mutex is released.
      clearEntry(c);
      c->callerUtf8 = callerUtf8;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Clearing alone would leave the entry reserved; the state of 0 set after it, under the same hold,
// is what offers it to reserveEntry again.
void releaseEntry(int32_t index) {
  Hold hold;
  if (Table()) {
    clearEntry(&Table()[index]);
    Table()[index].state = 0;
  }
}

// One conversion of a login text into the block, scrambled.
uint16_t packText(bool callerUtf8, bool serverUtf8, const char* text, uint8_t* at, uint32_t room, uint8_t* length) {
  // Goes in as the room and comes back as the bytes written, which become the length stored in the
  // block.
  uint32_t size = room;
  const uint16_t status = ConvertText(serverUtf8, reinterpret_cast<char*>(at), &size, callerUtf8, text,
                                      static_cast<uint32_t>(std::strlen(text)), nullptr);
  if (status == DBU_TEXT_TOO_LONG) return DBU_LOGIN_TOO_LONG;
  if (status) return status;
  // The block keeps each length in one byte, so a text above 255 bytes is refused whatever the
  // room.
  if (size > room || size > 255) return DBU_LOGIN_TOO_LONG;
  DbuLoginScramble(at, size);
  *length = static_cast<uint8_t>(size);
  return 0;
}

bool isType2Level(const DbuVersionRecord& r, uint32_t atLeast) { return EngineLevel(r) >= atLeast; }

}  // namespace

// Makes versions comparable as one number: 10.10 gives 1010 and 7.50 gives 750. A minor above 99
// would spill into the major part, so such a record gives 0, like a record that is not of type 2,
// and falls below the levels tested here.
uint32_t EngineLevel(const DbuVersionRecord& r) {
  if (r.type != 2 || r.minor > 99) return 0;
  return r.major * 100 + r.minor;
}

// Handle -1 passes even without a table. Another handle needs the table, an index within it and a
// non-zero useCount, so an entry that is merely reserved does not pass yet.
bool IsValidConnection(int32_t handle) {
  if (handle == LOCAL_DB_CONNECTION) return true;
  const DbuConnection* table = Table();
  return table && handle >= 0 && static_cast<uint32_t>(handle) < DBU_SERVER_TABLE_SIZE &&
         table[handle].useCount != 0;
}

DbuConnection* ConnectionOf(int32_t handle) {
  if (handle == LOCAL_DB_CONNECTION || !IsValidConnection(handle)) return nullptr;
  return &Table()[handle];
}

// The local engine counts as taking UTF-8. A handle without an open entry gives 0 for both, which
// means the local code page on both sides.
void GetConnectionEncodings(int32_t handle, uint16_t* callerUtf8, uint16_t* serverUtf8) {
  if (handle == LOCAL_DB_CONNECTION) {
    *callerUtf8 = s_local.callerUtf8;
    *serverUtf8 = 1;
    return;
  }
  const DbuConnection* c = ConnectionOf(handle);
  *callerUtf8 = c ? c->callerUtf8 : 0;
  *serverUtf8 = c ? c->serverUtf8 : 0;
}

void ResetConnections() {
  s_local.engineComponent = 0xFFFF;
  s_local.version = {};
}

uint16_t BuildLoginBlock(bool callerUtf8, bool serverUtf8, const char* user, const char* password, uint8_t* block,
                         uint32_t* size) {
  // [total][U][user][P][password] within 255 bytes.
  uint8_t userLength = 0, passwordLength = 0;
  // The user's text starts at block + 2, behind the total and its own length. With 5 user bytes
  // and 8 password bytes, block[1] is 5, block[7] is 8, the password fills 8 to 15 and block[0] is
  // 16.
  uint16_t status = packText(callerUtf8, serverUtf8, user, block + 2, DBU_LOGIN_MAX - 3, &userLength);
  if (status) return status;
  // What the user left of DBU_LOGIN_MAX - 3, so that both texts and the three length bytes
  // together stay within DBU_LOGIN_MAX.
  const uint32_t room = DBU_LOGIN_MAX - 3 - userLength;
  status = packText(callerUtf8, serverUtf8, password, block + 3 + userLength, room, &passwordLength);
  if (status) return status;
  block[1] = userLength;
  block[2 + userLength] = passwordLength;
  block[0] = static_cast<uint8_t>(userLength + passwordLength + 3);
  *size = block[0];
  return 0;
}

// Answers from the connection's record and probes when nothing is known yet: the client engine
// first, then the server engine. A failed probe stores nothing, so the next call tries again.
uint16_t GetEngineComponent(int32_t handle, uint16_t* component, DbuVersionRecord* version) {
  uint16_t* known = nullptr;
  DbuVersionRecord* record = nullptr;
  if (handle == LOCAL_DB_CONNECTION) {
    known = &s_local.engineComponent;
    record = &s_local.version;
  } else {
    DbuConnection* c = ConnectionOf(handle);
    if (!c) return DBU_INVALID_REQUEST;
    known = &c->engineComponent;
    record = &c->engineVersion;
  }
  if (*known == 0xFFFF) {
    DbuVersionRecord probe{};
    uint16_t answered = CVNX_CLNT_ENGINE_CID;
    uint16_t status = GetVersionRecord(handle, answered, 0, sizeof probe, &probe);
    if (status) {
      answered = CVNX_SRVR_ENGINE_CID;
      status = GetVersionRecord(handle, answered, 0, sizeof probe, &probe);
    }
    if (status) return status;
    *known = answered;
    *record = probe;
  }
  *component = *known;
  if (version) *version = *record;
  return 0;
}

// Requests to an engine of type 2 and level 1000 or above go to the translation component, those
// to another engine to the component that answered the probe. The version handed out is the
// engine's in both cases.
uint16_t upiGetXltInfo(int32_t handle, uint16_t* component, DbuVersionRecord* version) {
  DbuVersionRecord record{};
  const uint16_t status = GetEngineComponent(handle, component, &record);
  if (status) return status;
  if (isType2Level(record, 1000)) *component = DBU_XLT_COMPONENT;
  if (version) *version = record;
  return 0;
}

// Asks component 2 and then 10 for a version record and takes the first that answers. The failure
// is a Dt* error (7004), not a DbuStatus.
uint16_t GetCommComponent(int32_t handle, uint16_t* component) {
  DbuVersionRecord record{};
  if (GetVersionRecord(handle, 2, 0, sizeof record, &record) == 0) {
    *component = 2;
    return 0;
  }
  if (GetVersionRecord(handle, 10, 0, sizeof record, &record) == 0) {
    *component = 10;
    return 0;
  }
  return D_E_FAILURE;
}

}  // namespace qla

using namespace qla;

namespace {

// The server name in both forms: local (for the computer test) and UTF-8
// (for the session and the table).
uint16_t bothForms(bool utf8, const char* server, char* local, uint32_t localSize, char* wire, uint32_t wireSize) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(server));
  // The local form only names the server in traces and the computer test:
  // what the code page lacks becomes "?" there.
  uint32_t size = localSize - 1;
  uint16_t status = ConvertText(false, local, &size, utf8, server, length, "?");
  if (status) return status;
  local[size] = 0;
  // This form opens the session and is stored in the table, so no substitution text is given for
  // it, unlike the local form above.
  size = wireSize - 1;
  status = ConvertText(true, wire, &size, utf8, server, length, nullptr);
  if (status) return status;
  wire[size] = 0;
  return 0;
}

// The order matters: names are converted and checked, the library is held, this computer is ruled
// out, then an entry is reserved, the session opened, the engine probed and the login sent. Once
// an entry is reserved, a failure gives it back: through releaseEntry while useCount is still 0,
// through DBUDisconnect afterwards.
uint16_t connect(uint16_t utf8, const char* server, const char* user, const char* password, int32_t* handle) {
  if (!handle) return DBU_INVALID_REQUEST;
  *handle = LOCAL_DB_CONNECTION;
  if (!server) server = "";
  if (!user) user = "";
  if (!password) password = "";
  // A name that cannot be held is refused before anything else (its UTF-8
  // form must leave room for the terminator in the 72-byte record).
  char local[3 * 256 + 1], wire[3 * 256 + 1];
  // With 256 bytes at most, three bytes for each byte and a terminator fit the 769-byte buffers.
  if (std::strlen(server) > 256) return DBU_INVALID_REQUEST;
  uint16_t status = bothForms(utf8 != 0, server, local, sizeof local, wire, sizeof wire);
  if (status) return status;
  if (std::strlen(wire) >= kServerNameBytes) return DBU_INVALID_REQUEST;
  status = InitDll();
  if (status) return status;
  // Gives InitDll's hold back on each way out, success included. A caller that goes on to use the
  // handle needs a hold of its own from DBUStart.
  struct Stop {
    ~Stop() { DeinitDll(false); }
  } stop;
  if (!*wire) return DBU_SERVER_NOT_FOUND;
  // This computer needs neither a session nor a login: the handle is -1, and user and password are
  // not looked at.
  if (QXIsThisMyComputerA(local)) {
    *handle = LOCAL_DB_CONNECTION;
    Hold hold;
    s_local.callerUtf8 = utf8 ? 1 : 0;
    return 0;
  }
  if (!CommLoaded()) return DBU_REQUESTR_NOT_LOADED;
  const int32_t index = reserveEntry(utf8 != 0);
  if (index < 0) return DBU_SERVER_NOT_FOUND;  // a full table is reported like an unknown server
  DbuConnection* c = &Table()[index];
  uint32_t session = kNoSession;
  const uint32_t opened = CommOpen(&session, wire);
  if (opened != 0) {
    c->engineSession = kNoSession;
    char text[128];
    std::snprintf(text, sizeof text,
                  "Zelkard server not found.  QNSL open session by name returned status = %hu.",
                  static_cast<uint16_t>(opened));
    if (EventLog()) EventLogWrite(EventLog(), QL_EVENTLOG_ERROR, text);
    // useCount is still 0 here, so DBUDisconnect would refuse the handle; the reservation is
    // dropped directly.
    releaseEntry(index);
    return mapOpenStatus(opened);
  }
  {
    // Other connects scan the table under the mutex.
    Hold hold;
    // Setting useCount turns the reserved entry into one that IsValidConnection accepts. The
    // access level stays at NO_ACCESS until the login has been answered.
    c->engineSession = session;
    std::memcpy(c->serverName, wire, std::strlen(wire) + 1);
    c->state = 1;
    c->useCount = 1;
    c->accessLevel = NO_ACCESS;
  }
  *handle = index;

  DbuVersionRecord version{};
  // The server engine is asked first here, and the client engine follows only on the answer that
  // the component is unknown. Another failure ends the connect.
  uint16_t engine = CVNX_SRVR_ENGINE_CID;
  status = GetVersionRecord(index, engine, 0, sizeof version, &version);
  if (status == DBU_UNKNOWN_COMPONENT) {
    engine = CVNX_CLNT_ENGINE_CID;
    status = GetVersionRecord(index, engine, 0, sizeof version, &version);
  }
  if (status == 0) {
    // Has to be known before the login block is built, because it decides the encoding of the
    // texts in it. Level 1010 stands for version 10.10.
    c->serverUtf8 = EngineLevel(version) >= 1010 ? 1 : 0;
    uint8_t block[DBU_LOGIN_MAX + 1] = {};
    uint32_t size = 0;
    status = BuildLoginBlock(utf8 != 0, c->serverUtf8 != 0, user, password, block, &size);
    if (status == 0) {
      // The block never reaches a trace; a session without wire encryption
      // is noted, without the secret.
      DebugTrace(kTraceModule, 3, "DBUConnect2: login of a user to component %hu", engine);
      status = SendLogin(index, engine, c->serverUtf8 != 0, block, size);
      if (status == DBU_LOGIN_TOO_LONG) status = DBU_TEXT_TOO_LONG;
    } else if (status == DBU_LOGIN_TOO_LONG) {
      status = DBU_TEXT_TOO_LONG;
    }
    std::memset(block, 0, sizeof block);
  }
  if (status == 0) {
    // Stored so that GetEngineComponent need not probe this connection again.
    c->engineComponent = engine;
    c->engineVersion = version;
    c->accessLevel = FULL_ACCESS;
    return 0;
  }
  // A login refused without user and password still keeps the connection, with a read-only level
  // and status 0. engineComponent stays 0xFFFF, so GetEngineComponent probes when it is first
  // asked.
  if (status == DBU_LOGIN_FAILED && !*user && !*password) {
    // Linux has no mapped network drives: no upgrade by connected disk
    // resources.
    c->accessLevel = QXIsThisMyComputerA(local) ? RESTRICTED_READONLY_ACCESS : READONLY_ACCESS;
    return 0;
  }
  // DBUDisconnect closes the session and frees the entry. Its own status is dropped, so the caller
  // learns why the connect failed.
  int32_t gone = index;
  DBUDisconnect(&gone);
  *handle = LOCAL_DB_CONNECTION;
  return status;
}

}  // namespace

QLADMIN_API DbuStatus DBUConnect2(uint16_t utf8, const char* server, const char* user, const char* password,
                                  int32_t* handle) {
  QL_ADMIN_TRY
  return connect(utf8, server, user, password, handle);
  QL_ADMIN_CATCH_DBU
}

QLADMIN_API DbuStatus DBUConnect(const char* server, const char* user, const char* password, int32_t* handle) {
  QL_ADMIN_TRY
  return connect(0, server, user, password, handle);
  QL_ADMIN_CATCH_DBU
}

QLADMIN_API DbuStatus DBUDisconnect(int32_t* handle) {
  QL_ADMIN_TRY
  if (!handle) return DBU_INVALID_REQUEST;
  // This hold is separate from the caller's, so each return below has to give it back with
  // DeinitDll.
  uint16_t status = InitDll();
  if (status) return status;
  if (*handle == LOCAL_DB_CONNECTION) {
    // There is no session to close for this computer. Forgetting the component makes the next
    // GetEngineComponent probe again.
    s_local.engineComponent = 0xFFFF;
    DeinitDll(false);
    return 0;
  }
  if (!IsValidConnection(*handle)) {
    DeinitDll(false);
    return DBU_INVALID_REQUEST;
  }
  if (!CommLoaded()) {
    DeinitDll(false);
    return DBU_REQUESTR_NOT_LOADED;
  }
  DbuConnection* c = &Table()[*handle];
  status = 0;
  bool last = false;
  {
    Hold hold;
    last = --c->useCount == 0;
    // Not free until its sessions are closed: no connect may take it yet.
    if (last) c->state = 0xFFFF;
  }
  if (last) {
    // kNoSession marks a session that was not opened. The entry goes back to the table even when a
    // close fails.
    if (c->engineSession != kNoSession) status = static_cast<uint16_t>(CommClose(c->engineSession));
    if (c->sqlSession != kNoSession) status = static_cast<uint16_t>(CommClose(c->sqlSession));
    releaseEntry(*handle);
  }
  DeinitDll(false);
  return status;
  QL_ADMIN_CATCH_DBU
}
