// Get, set and version requests: the access check, the header, the
// dispatch to the communications layer and the per-thread request buffer.
#include <qlclient/debugtrace.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "admin.h"
#include "transport.h"
#include "entryguard.h"

namespace qla {

namespace {

// The access tables: (component, option) pairs.
struct Pair {
  uint16_t component, option;
};

bool inList(uint16_t value, std::initializer_list<uint16_t> list) {
  for (uint16_t v : list)
    if (v == value) return true;
  return false;
}

constexpr uint16_t kSrvr = CVNX_SRVR_ENGINE_CID, kClnt = CVNX_CLNT_ENGINE_CID, kXlt = CVNX_XLT_CID,
                   kSrvrComm = CVNX_SRVR_COMM_CID, kCommServer = CVNX_COMM_SERVER_CID;

// GetAccessRights answers FULL_ACCESS for these pairs before it looks at the connection's level,
// so an addition here opens both gets and sets to read-only connections.
bool serverChecked(uint16_t c, uint16_t o) {
  return inList(c, {kSrvr, kClnt, kXlt}) && ((o >= 4132 && o <= 4150) || o == 4130 || o == 4165);
}

// Pairs that both read-only levels may get. The answer they lead to is READONLY_ACCESS, so
// upiDBUSetInfo still refuses them.
bool readOnly(uint16_t c, uint16_t o) {
  if (inList(c, {kSrvr, kClnt, kXlt}) &&
      inList(o, {ODBC_ENGINE_DSN_LIST, ODBC_ENGINE_DSN_GET, ODBC_ENGINE_DSN_GET2, DBN_GET_CNT_NAMES, DBN_GET_DB_INFO,
                 DBN_GET_DB_NAMES, DBN_GET_DB_NAMES2, DBN_IS_DB_SECURED}))
    return true;
  if (inList(c, {kSrvr, kClnt}) && inList(o, {1352, 15, 50, 1808})) return true;
  return o == 9 && inList(c, {kSrvrComm, CVNX_SQL_ENGINE2_CID, CVNX_COMM_LAYER_CID, CVNX_ENGINE_EXTRA1_CID});
}

// Consulted for RESTRICTED_READONLY_ACCESS alone: a connection at READONLY_ACCESS is refused these
// pairs unless readOnly also lists them.
bool restrictedReadOnly(uint16_t c, uint16_t o) {
  if (inList(c, {kSrvr, kClnt}) &&
      inList(o, {1000, 1001, 1003, 1005, 1007, 1008, 1009, 1010, 1023, 1100, 1101, 1102, 1103, 1104, 1201, 1202,
                 1203, 1206, 1207, 1208, 1300, 1302, 1307, 1400, 1402, 1403, 1404, 1814, 3001, 3002, 3003, 3004}))
    return true;
  if (inList(c, {kSrvrComm, kCommServer}) &&
      inList(o, {1446, 1450, 1451, 1460, 1461, 1800, 1801, 1802, 1803, 1804, 1805}))
    return true;
  if (inList(c, {kSrvrComm, kClnt}) && inList(o, {1812, 1813, 1815, 1816})) return true;
  if (c == kSrvr && inList(o, {3005, 4000, 4001, 5002, 5005})) return true;
  if (c == kXlt && inList(o, {5002, 5005})) return true;
  if (c == kCommServer && o == 5002) return true;
  if (c == kSrvrComm && inList(o, {1806, 1807})) return true;
  return c == CVNX_COMM_LAYER_CID && inList(o, {0, 1, 3});
}

// The thread's request buffer, made at its first request and freed with
// the thread (threads older than the library get theirs the same way).
struct ThreadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
};
thread_local ThreadBuffer t_buffer;

// Returns a pointer DBU_BLOCK_AREA bytes into the buffer, leaving the prefix that a local message
// needs in front of the block. The next request on the thread reuses the same bytes, so nothing
// may keep a pointer into them. A failed allocation gives null and is tried again at the next
// request.
uint8_t* threadBlock() {
  if (!t_buffer.bytes) t_buffer.bytes.reset(new (std::nothrow) uint8_t[DBU_THREAD_BUFFER]);
  return t_buffer.bytes ? t_buffer.bytes.get() + DBU_BLOCK_AREA : nullptr;
}

// The session of a component on a connection, or 4083.
uint16_t sessionFor(int32_t handle, uint16_t component, uint32_t* session) {
  // The local connection takes a fixed all-ones session and skips the connection lookup.
  if (handle == LOCAL_DB_CONNECTION) {
    *session = 0xFFFFFFFFu;
    return 0;
  }
  const DbuConnection* c = ConnectionOf(handle);
  if (!c) return DBU_INVALID_REQUEST;
  // A component in neither group below keeps kNoSession and ends as not loaded, just like one
  // whose session was not opened. A new remote component must therefore join one of the two lists.
  uint32_t s = kNoSession;
  if (inList(component, {CVNX_SQL_ENGINE_CID, CVNX_SQL_ENGINE2_CID}))
    s = c->sqlSession;
  else if (inList(component, {kSrvr, kSrvrComm, kClnt, kCommServer, CVNX_ENGINE_EXTRA1_CID, CVNX_ENGINE_EXTRA2_CID,
                              kXlt}))
    s = c->engineSession;
  if (s == kNoSession) return DBU_COMPONENT_NOT_LOADED;
  *session = s;
  return 0;
}

// The mark needs both a caller that asks for UTF-8 and a server that takes it; for the local
// connection the caller's wish is enough.
bool utf8Mark(int32_t handle, uint16_t utf8) {
  if (!utf8) return false;
  if (handle == LOCAL_DB_CONNECTION) return true;
  const DbuConnection* c = ConnectionOf(handle);
  return c && c->serverUtf8;
}

void buildHeader(DbuRequestHeader* h, uint16_t kind, uint32_t session, uint16_t component, uint16_t option,
                 uint32_t sendSize, uint32_t receiveSize) {
  // The magic is copied as bytes, so its order in memory does not depend on the machine.
  std::memcpy(&h->magic, DBU_MAGIC_BYTES, 4);
  h->kind = kind;
  h->zero6 = 0;
  // The status stays pending until dispatch stores an error or the reply's own status.
  h->status = DBU_STATUS_PENDING;
  uint32_t terminal = 0;
  h->terminalSession = GetTerminalSessionId(&terminal) ? static_cast<uint16_t>(terminal) : DBU_NO_TERMINAL_SESSION;
  h->session = session;
  h->component = component;
  h->option = option;
  h->sendSize = sendSize;
  h->sendSlot = 0;
  h->receiveSize = receiveSize;
  h->receiveSlot = 0;
}

// Sends the request and leaves the reply in the header and the receive
// buffer; the status is also stored in the header.
uint16_t dispatch(int32_t handle, DbuRequestHeader* h, const void* sendBuffer, void* receiveBuffer) {
  // Component 0 is the library's own and is answered before a request gets here. Each early return
  // also assigns h->status, so the header and the return value agree.
  if (h->component == 0 || h->component > DBU_LAST_COMPONENT) return h->status = DBU_UNKNOWN_COMPONENT;
  const bool local = handle == LOCAL_DB_CONNECTION;
  if (local) {
    const uint16_t ready = InitComponent(h->component, h->option);
    if (ready) return h->status = ready;
    uint16_t answered = 0;
    // A true result means the request was answered inside the process: the thread buffer is not
    // touched and answered is the final status.
    if (CallInProcess(*h, sendBuffer, receiveBuffer, &answered)) return h->status = answered;
  } else if (!CommLoaded()) {
    return h->status = DBU_REQUESTR_NOT_LOADED;
  }
  uint8_t* block = threadBlock();
  if (!block) return h->status = DBU_NO_MEMORY;
  uint32_t length = 0;
  const uint16_t marshalled = MarshalRequest(*h, sendBuffer, ProcessWord(), block, DBU_BLOCK_CAPACITY, &length);
  if (marshalled) return h->status = marshalled;
  if (local) {
    // The message is the thread buffer from its start: prefix and block.
    uint8_t* message = block - DBU_BLOCK_AREA;
    const uint16_t sent = ExchangeComponent(h->component, message, length + DBU_BLOCK_AREA,
                                            DBU_THREAD_BUFFER - kReplyAt);
    if (sent) return h->status = sent;
  } else {
    // The block serves both ways: the request goes out from it and the reply is read from it
    // below. A result of 0 means that the exchange worked, not that the engine accepted the
    // request.
    const uint32_t sent = CommTransact(h->session, block);
    if (sent != 0) {
      // 0xFFFF gets a status of its own and no event log entry; other failures are logged with
      // their low 16 bits.
      if (sent == 0xFFFF) return h->status = DBU_TRANSACT_NO_ANSWER;
      char text[96];
      std::snprintf(text, sizeof text, "Transact request failed for qnsl. Status returned = %hu.",
                    static_cast<uint16_t>(sent));
      if (EventLog()) EventLogWrite(EventLog(), QL_EVENTLOG_WARNING, text);
      return h->status = DBU_TRANSACT_FAILED;
    }
  }
  // The reply is as long as it says, within the block's room.
  const uint16_t read = UnmarshalReply(h->kind & 0xFF, block, DBU_BLOCK_CAPACITY, h, receiveBuffer);
  if (read) return h->status = read;
  // A zero from UnmarshalReply says that the reply could be read. Whether the request succeeded is
  // in the status the header now holds.
  return h->status;
}

// initDLL, the request, deinitDLL.
uint16_t send(int32_t handle, uint16_t kind, uint16_t component, uint16_t option, uint32_t sendSize,
              const void* sendBuffer, uint32_t* receiveSize, void* receiveBuffer) {
  // A failed InitDll returns at once, without DeinitDll. From here on both the session failure and
  // the dispatch result run down to the one DeinitDll call, so a new early return between them
  // would unbalance the pair.
  const uint16_t started = InitDll();
  if (started) return started;
  uint32_t session = 0;
  uint16_t status = sessionFor(handle, component, &session);
  if (status == 0) {
    DbuRequestHeader h{};
    buildHeader(&h, kind, session, component, option, sendSize, receiveSize ? *receiveSize : 0);
    status = dispatch(handle, &h, sendBuffer, receiveBuffer);
    // The caller's size becomes the size in the reply header, which can exceed the buffer. After a
    // failed exchange there is no such size, and the caller's value stays.
    if (receiveSize && status != DBU_TRANSACT_FAILED && status != DBU_TRANSACT_NO_ANSWER) *receiveSize = h.receiveSize;
  }
  DeinitDll(false);
  return status;
}

}  // namespace

void OwnVersionRecord(DbuVersionRecord* record) {
  record->type = 1;
  record->major = 11;
  record->minor = 30;
  record->build = 41;
  // The platform is four bytes without a closing zero, so readers must compare by count, as
  // DtGetEngineInformation does.
  std::memcpy(record->platform, "RQST", 4);
}

// The local connection does not use the tables: it has full access, or RESTRICTED_READONLY_ACCESS
// for all options while the restriction flag is set. That level passes the test in upiDBUGetInfo
// and fails the one in upiDBUSetInfo.
uint16_t GetAccessRights(int32_t handle, uint16_t component, uint16_t option) {
  if (handle == LOCAL_DB_CONNECTION) return RestrictionFlag() ? RESTRICTED_READONLY_ACCESS : FULL_ACCESS;
  if (serverChecked(component, option)) return FULL_ACCESS;
  const DbuConnection* c = ConnectionOf(handle);
  const uint16_t level = c ? c->accessLevel : NO_ACCESS;
  // Levels other than the two read-only ones, such as full or no access, are final and need no
  // table.
  if (level != READONLY_ACCESS && level != RESTRICTED_READONLY_ACCESS) return level;
  if (readOnly(component, option)) return READONLY_ACCESS;
  if (level == RESTRICTED_READONLY_ACCESS && restrictedReadOnly(component, option))
    return RESTRICTED_READONLY_ACCESS;
  return NO_ACCESS;
}

uint16_t upiDBUGetInfo(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8, uint32_t sendSize,
                       const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer) {
  // The library's own options are answered before the handle is looked at, so they work without a
  // connection. For other components the order of the checks decides which error a caller sees:
  // handle, component, then access.
  if (component == 0) return GetOwnOption(option, receiveSize, receiveBuffer);
  if (!IsValidConnection(handle)) return DBU_INVALID_REQUEST;
  if (component > DBU_LAST_COMPONENT) return DBU_UNKNOWN_COMPONENT;
  if (GetAccessRights(handle, component, option) == NO_ACCESS) return DBU_ACCESS_DENIED;
  const uint16_t kind = static_cast<uint16_t>(DBU_KIND_GET | (utf8Mark(handle, utf8) ? DBU_KIND_UTF8 : 0));
  return send(handle, kind, component, option, sendSize, sendBuffer, &receiveSize, receiveBuffer);
}

uint16_t upiDBUGetInfoReceived(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8,
                               uint32_t sendSize, const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer,
                               uint32_t* received) {
  *received = 0;
  // The cases that send would not handle go to upiDBUGetInfo, which gives its usual status, and
  // received stays 0. Own options take this way too, so a successful one also reports 0.
  if (component == 0 || !IsValidConnection(handle) || component > DBU_LAST_COMPONENT ||
      GetAccessRights(handle, component, option) == NO_ACCESS)
    return upiDBUGetInfo(handle, component, option, utf8, sendSize, sendBuffer, receiveSize, receiveBuffer);
  const uint16_t kind = static_cast<uint16_t>(DBU_KIND_GET | (utf8Mark(handle, utf8) ? DBU_KIND_UTF8 : 0));
  // A copy, because send overwrites it with the declared size. If the reply declares 500 bytes for
  // a buffer of 200, received becomes 200.
  uint32_t size = receiveSize;
  const uint16_t status = send(handle, kind, component, option, sendSize, sendBuffer, &size, receiveBuffer);
  // What the reply declared and the buffer took.
  *received = size < receiveSize ? size : receiveSize;
  return status;
}

uint16_t upiDBUSetInfo(int32_t handle, uint16_t component, uint16_t option, uint16_t utf8, uint32_t sendSize,
                       const void* sendBuffer) {
  if (component == 0) return SetOwnOption(option, sendSize, sendBuffer);
  if (!IsValidConnection(handle)) return DBU_INVALID_REQUEST;
  if (component > DBU_LAST_COMPONENT) return DBU_UNKNOWN_COMPONENT;
  // Anything below full access is refused, including the pairs a read-only connection may get.
  if (GetAccessRights(handle, component, option) != FULL_ACCESS) return DBU_ACCESS_DENIED;
  const uint16_t kind = static_cast<uint16_t>(DBU_KIND_SET | (utf8Mark(handle, utf8) ? DBU_KIND_UTF8 : 0));
  return send(handle, kind, component, option, sendSize, sendBuffer, nullptr, nullptr);
}

// No access check is made here, so the version can be read at any access level. Component 0 gives
// this library's own record and needs no valid handle.
uint16_t GetVersionRecord(int32_t handle, uint16_t component, uint16_t option, uint32_t receiveSize, void* record) {
  if (receiveSize < DBU_VERSION_RECORD_SIZE) return DBU_RECEIVE_SIZE_TOO_SMALL;
  if (!record) return DBU_INVALID_REQUEST;
  if (component == 0) {
    DbuVersionRecord own{};
    OwnVersionRecord(&own);
    std::memcpy(record, &own, sizeof own);
    return 0;
  }
  if (!IsValidConnection(handle)) return DBU_INVALID_REQUEST;
  uint32_t size = receiveSize;
  uint16_t status = send(handle, DBU_KIND_VERSION_NEW, component, option, 0, nullptr, &size, record);
  if (status == DBU_OPTION_NOT_SUPPORTED) {
    // The first send may have replaced size with the reply's value, so the older kind starts again
    // from the caller's size. Other errors do not cause a second try.
    size = receiveSize;
    status = send(handle, DBU_KIND_VERSION, component, option, 0, nullptr, &size, record);
  }
  return status;
}

// The login takes its UTF-8 mark straight from the caller instead of asking utf8Mark, and passes
// no access check, since the access level belongs to a connection that is still being made.
uint16_t SendLogin(int32_t handle, uint16_t component, bool utf8, const uint8_t* block, uint32_t size) {
  const uint16_t kind = static_cast<uint16_t>(DBU_KIND_LOGIN | (utf8 ? DBU_KIND_UTF8 : 0));
  return send(handle, kind, component, 0, size, block, nullptr, nullptr);
}

}  // namespace qla

using namespace qla;

QLADMIN_API DbuStatus DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                 const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer) {
  QL_ADMIN_TRY
  return upiDBUGetInfo(session, component, option, 0, sendSize, sendBuffer, receiveSize, receiveBuffer);
  QL_ADMIN_CATCH_DBU
}

// Unlike DBUGetInfo, this takes the text encoding from the connection. A UTF-8 caller on a server
// without UTF-8 is refused, because upiDBUGetInfo would otherwise just drop the mark and send the
// bytes as they are.
QLADMIN_API DbuStatus DBUGetInfo2(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                  const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer) {
  QL_ADMIN_TRY
  if (component != 0 && !IsValidConnection(session)) return DBU_INVALID_REQUEST;
  uint16_t callerUtf8 = 0, serverUtf8 = 0;
  GetConnectionEncodings(session, &callerUtf8, &serverUtf8);
  if (callerUtf8 && !serverUtf8) return DBU_INVALID_REQUEST;
  return upiDBUGetInfo(session, component, option, callerUtf8, sendSize, sendBuffer, receiveSize, receiveBuffer);
  QL_ADMIN_CATCH_DBU
}

QLADMIN_API DbuStatus DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                 const void* sendBuffer) {
  QL_ADMIN_TRY
  return upiDBUSetInfo(session, component, option, 0, sendSize, sendBuffer);
  QL_ADMIN_CATCH_DBU
}

QLADMIN_API DbuStatus DBUGetVersion(int32_t session, uint16_t component, uint16_t option, uint32_t size,
                                    void* record) {
  QL_ADMIN_TRY
  return GetVersionRecord(session, component, option, size, record);
  QL_ADMIN_CATCH_DBU
}
