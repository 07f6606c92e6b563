// Statement records: allocation, release and the small routines every
// statement entry point shares.
#include <qlodbcdrv/desc.h>
#include "param.h"
#include <qlodbcdrv/rowbuf.h>
#include <qlodbcdrv/stmt.h>

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/records.h>
#include <qlodbcproto/requests.h>
#include <qlodbcbase/messages.h>

#include <sql.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
// Creates and destroys statement records and keeps the state their entry points share. StmtAlloc
// builds a record with its arrays and four implicit descriptors, enters it in the connection's
// list, asks for a server statement and gives it a default cursor name; StmtFree walks that back
// and ends in releaseRecord. Between the two, StmtCursorReset takes a statement back to before its
// execution, and a snapshot pair lets a request that fails put back the fields it changed. The
// connection's list is also what cursor names are checked against.
constexpr uint32_t kDiagRoom = 3;
constexpr uint32_t kBindingRoom = 4;

// The counter behind default cursor names; one per process keeps every
// name unique on its connection too.
std::atomic<uint32_t> gCursorNumber{0};

// Returns null with nothing left allocated when either allocation fails, so StmtAlloc only has to
// test the pointer. The descriptor keeps plain back pointers to the statement and its connection
// and must not outlive them.
DescRecord* implicitDesc(StmtRecord* stmt, int16_t kind) {
  auto* desc = static_cast<DescRecord*>(MemCalloc(sizeof(DescRecord)));
  if (desc == nullptr) return nullptr;
  desc->signature = kDescSignature;
  desc->conn = stmt->conn;
  desc->allocType = 1;
  desc->descKind = kind;
  desc->owner = stmt;
  desc->records = RecArrayCreate(kDiagRoom, sizeof(void*), 0, 0);
  if (desc->records == nullptr) {
    MemFree(desc);
    return nullptr;
  }
  return desc;
}

// Takes the address of the owner's pointer so that it can be nulled. A null one is skipped, which
// lets releaseRecord run on a record StmtAlloc only half built.
void implicitDescFree(DescRecord** desc) {
  if (*desc == nullptr) return;
  DiagListFree(&(*desc)->diagnostics);
  RecArrayDestroy((*desc)->records);
  (*desc)->signature = 0;
  MemFree(*desc);
  *desc = nullptr;
}

// 1 when another statement of the connection carries the name (case ignored).
bool nameTaken(const StmtRecord* stmt, const char* name) {
  const RecArray* list = stmt->conn->statements;
  const uint32_t count = RecArrayCount(list);
  for (uint32_t i = 0; i < count; ++i) {
    StmtRecord* other = nullptr;
    // The statement itself is skipped, so giving it the name it already has is no clash.
    if (RecArrayGetAt(list, &other, i) != kRecOk || other == nullptr || other == stmt) continue;
    if (strcasecmp(other->cursorName, name) == 0) return true;
  }
  return false;
}
}  // namespace

StmtRecord* StmtFromHandle(void* handle) {
  auto* stmt = static_cast<StmtRecord*>(handle);
  return stmt != nullptr && stmt->signature == kStmtSignature ? stmt : nullptr;
}

TraceChannel* StmtTrace(const StmtRecord* stmt) {
  if (stmt == nullptr || stmt->conn == nullptr || stmt->conn->server == nullptr) return nullptr;
  return stmt->conn->server->trace;
}

// Hands rc back unchanged so that an entry point can trace and return in one expression.
int32_t StmtTraced(TraceChannel* channel, const char* function, int32_t rc) {
  TraceReturn(channel, function, rc);
  return rc;
}

unsigned long TraceBits(const void* handle) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)); }

int32_t StmtIsAsync(const StmtRecord* stmt) { return stmt->asyncEnable == 1 ? 1 : 0; }

bool StmtCursorNameTaken(const StmtRecord* stmt, const char* name) { return nameTaken(stmt, name); }

void StmtDefaultCursorName(StmtRecord* stmt) {
  // A name already present, whether set by the application or by an earlier call, is kept.
  if (stmt->cursorName[0] != '\0') return;
  char name[kStmtCursorNameMax + 1];
  do {
    // The number is one more than the value fetched, and the counter starts at 0, so the first
    // name is SQL_CUR1 and the 26th SQL_CUR1a, in hex. A name that another statement of the
    // connection holds, in whatever letter case, costs a number and the loop tries the next.
    stmt->cursorNameNumber = gCursorNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    std::snprintf(name, sizeof name, "SQL_CUR%x", stmt->cursorNameNumber);
  } while (stmt->conn != nullptr && nameTaken(stmt, name));
  std::memcpy(stmt->cursorName, name, sizeof name);
}

void StmtCursorReset(StmtRecord* stmt) {
  // The next rows belong to the next result.
  if (RowBuffer* rb = RowBufferOf(stmt)) rb->endSeen = 0;
  stmt->rowCount = 0;
  stmt->cursorState = kCursorBeforeEnd;
  stmt->fetchedByExtended = 0;
  stmt->rowsInRowset = 0;
  // A prepared statement falls back to prepared and can be executed again; one executed directly
  // falls back to allocated. States below executed stay as they are.
  if (stmt->state >= kStmtExecuted) stmt->state = stmt->prepared != 0 ? kStmtPrepared : kStmtAllocated;
  const EnvRecord* env = stmt->conn != nullptr ? stmt->conn->env : nullptr;
  if (env != nullptr && env->odbcVersion != 3) stmt->rowStatusPtr = nullptr;
}

namespace {
// The leading fields a failed request puts back, either way.
template <typename To, typename From>
void copyLeading(To* to, const From* from) {
  to->state = from->state;
  to->kind = from->kind;
  to->subKind = from->subKind;
  to->prepared = from->prepared;
  to->paramCount = from->paramCount;
  to->rowCount = from->rowCount;
  to->cursorState = from->cursorState;
}
}  // namespace

void StmtSnapshotTake(const StmtRecord* stmt, StmtSnapshot* snapshot) { copyLeading(snapshot, stmt); }

void StmtSnapshotRestore(StmtRecord* stmt, const StmtSnapshot* snapshot, int32_t rc) {
  // These four results keep what the request did, since need-data and still-executing calls go on
  // from it. Any other, SQL_NO_DATA included, puts the snapshot back.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NEED_DATA || rc == SQL_STILL_EXECUTING) return;
  copyLeading(stmt, snapshot);
}

namespace {
// Everything the record owns but the server statement; then the record.
void releaseRecord(StmtRecord* stmt) {
  // The row buffer hook called in here takes the statement itself, so this comes before the
  // members are freed.
  StmtResetResults(stmt);
  StmtFreeParamEntries(stmt);
  ParamAtExecRelease(stmt);
  DiagListFree(&stmt->diagnostics);
  RecArrayDestroy(stmt->rowBindings);
  RecArrayDestroy(stmt->paramBindings);
  RecArrayDestroy(stmt->positionedList);
  DescForgetStatement(stmt);
  implicitDescFree(&stmt->implicitIrd);
  implicitDescFree(&stmt->implicitIpd);
  implicitDescFree(&stmt->implicitArd);
  implicitDescFree(&stmt->implicitApd);
  MemFree(stmt->rowStatusInternal);
  MemFree(stmt->procedureText);
  stmt->signature = 0;
  MemFree(stmt);
}
}  // namespace

int32_t StmtAlloc(ConnRecord* conn, StmtRecord** out) {
  *out = nullptr;
  auto* stmt = static_cast<StmtRecord*>(MemCalloc(sizeof(StmtRecord)));
  if (stmt == nullptr) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  stmt->signature = kStmtSignature;
  stmt->conn = conn;
  stmt->state = kStmtAllocated;
  stmt->paramsetSize = 1;
  stmt->rowArraySize = 1;
  stmt->currentDataAtExecParam = -1;
  stmt->cursorSensitivity = 1;
  stmt->cursorScrollable = 0;
  ConnServerState* server = conn->server;
  if (server != nullptr) {
    // One copy fills queryTimeout and the fields behind it, so their order and sizes in StmtRecord
    // must match server->stmtDefaults.
    std::memcpy(&stmt->queryTimeout, server->stmtDefaults, sizeof server->stmtDefaults);
    stmt->cursorSensitivity = server->cursorSensitivity;
    stmt->cursorScrollable = server->cursorScrollable;
    stmt->localMask = server->stmtFlagsDefault;
  }
  if (stmt->rowsetSize == 0) stmt->rowsetSize = 1;
  stmt->diagnostics = RecArrayCreate(kDiagRoom, sizeof(DiagRecord), 0, 0);
  stmt->rowBindings = RecArrayCreate(kBindingRoom, sizeof(DescField), 0, 0);
  stmt->paramBindings = RecArrayCreate(kBindingRoom, sizeof(DescField), 0, 0);
  bool ok = stmt->diagnostics != nullptr && stmt->rowBindings != nullptr && stmt->paramBindings != nullptr;
  if (ok) {
    stmt->implicitIrd = implicitDesc(stmt, 1);
    stmt->implicitIpd = implicitDesc(stmt, 2);
    stmt->implicitArd = implicitDesc(stmt, 3);
    stmt->implicitApd = implicitDesc(stmt, 4);
    ok = stmt->implicitIrd != nullptr && stmt->implicitIpd != nullptr && stmt->implicitArd != nullptr &&
         stmt->implicitApd != nullptr;
  }
  if (!ok || RecArrayAppend(conn->statements, &stmt) != kRecOk) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    // The record is not in the list and has no server statement yet, so releaseRecord is enough.
    // After the append a failure must go through StmtFree, which also takes the record out of the
    // list.
    releaseRecord(stmt);
    return SQL_ERROR;
  }
  int32_t rc = SQL_SUCCESS;
  if (server != nullptr && server->protocol != nullptr) {
    const int32_t lrc = LnaAllocStmtSP(server->protocol, &stmt->protocol);
    // A request-layer failure here leaves the server statement to the
    // first request.
    if (lrc != kLnaFailure) {
      rc = MapConnResult(conn, lrc);
      if (rc == SQL_ERROR) {
        StmtFree(stmt);
        return SQL_ERROR;
      }
    }
  }
  StmtDefaultCursorName(stmt);
  if (stmt->protocol != nullptr) {
    // The server learns the default name now; its answer, and a failure,
    // are not the allocation's.
    LnaSetCursorNameSP(stmt->protocol, stmt->cursorName);
    LnaSetStmtCursorInfo(stmt->protocol, stmt->kind, stmt->subKind, stmt->cursorName, stmt->positionedCursorName);
  }
  // Only kConnConnected moves on; a state such as kConnInTransaction is kept.
  if (conn->state == kConnConnected) conn->state = kConnStatements;
  *out = stmt;
  return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

void StmtFree(StmtRecord* stmt) {
  ConnRecord* conn = stmt->conn;
  if (stmt->protocol != nullptr) {
    // A drop the server cannot take (a lost session) still frees the
    // statement here.
    const int32_t lrc = LnaFreeStmtSP(stmt->protocol, 1);
    if (lrc != kLnaSuccess && lrc != kLnaSuccessInfo) LnaDropStmt(stmt->protocol);
    stmt->protocol = nullptr;
  }
  uint32_t at;
  // The pointer leaves the list before the record is freed, or nameTaken would read freed memory
  // on the next name check.
  if (conn != nullptr && RecArrayFind(conn->statements, &stmt, &at) == kRecOk) {
    RecArrayRemoveAt(conn->statements, at);
    if (RecArrayCount(conn->statements) == 0 && conn->state == kConnStatements) conn->state = kConnConnected;
  }
  releaseRecord(stmt);
}
