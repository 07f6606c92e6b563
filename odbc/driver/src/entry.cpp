// Handle allocation and release entry points.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include "descentry.h"
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/handles.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/messages.h>

// The manager's declarations, with the visibility of exports.
#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

namespace {
// Starting size of an environment's connection list and a connection's statement list. Both hold
// pointers to records, not the records themselves.
constexpr uint32_t kListRoom = 4;

// Writes the handle only once the record is complete; the caller has set it to null beforehand, so
// a failure leaves it null.
SQLRETURN allocEnv(SQLHANDLE* out) {
  EnvRecord* env = nullptr;
  if (EnvRecordAlloc(&env) != 0) return SQL_ERROR;
  env->connections = RecArrayCreate(kListRoom, sizeof(ConnRecord*), 1, 0);
  if (env->connections == nullptr) {
    EnvRecordFree(env);
    return SQL_ERROR;
  }
  *out = env;
  return SQL_SUCCESS;
}

// Clears old records first, so after a refusal the sequence error is the only one to read. In that
// case the environment stays valid and can be freed later.
SQLRETURN freeEnv(EnvRecord* env) {
  ClearDiagnostics(env, nullptr, nullptr, nullptr);
  // Connections still allocated: the application frees them first.
  if (RecArrayCount(env->connections) > 0) {
    PostEnvDiag(env, kMsgSequence, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  // Both lists hang off the environment record, so they go before it.
  RecArrayDestroy(env->connections);
  DiagListFree(&env->diagnostics);
  EnvRecordFree(env);
  return SQL_SUCCESS;
}
}  // namespace

// Returns null for a null handle or a record with another signature; the exports turn that into
// SQL_INVALID_HANDLE.
EnvRecord* EnvFromHandle(void* handle) {
  auto* env = static_cast<EnvRecord*>(handle);
  return env != nullptr && env->signature == kEnvSignature ? env : nullptr;
}

ConnRecord* ConnFromHandle(void* handle) {
  auto* conn = static_cast<ConnRecord*>(handle);
  return conn != nullptr && conn->signature == kConnSignature ? conn : nullptr;
}

// Builds a connection and enters it in its environment's list. It posts nothing on failure and
// leaves that to the caller.
ConnRecord* ConnAlloc(EnvRecord* env) {
  auto* conn = static_cast<ConnRecord*>(MemCalloc(sizeof(ConnRecord)));
  if (conn == nullptr) return nullptr;
  conn->signature = kConnSignature;
  conn->env = env;
  conn->state = kConnAllocated;
  conn->statements = RecArrayCreate(kListRoom, sizeof(void*), 1, 0);
  // Joining the environment's list comes last, so a connection that fails halfway is never left
  // there. The cleanup runs whichever step failed and so relies on the release functions accepting
  // parts that were not set up. The address of conn is passed because the element is the pointer.
  if (conn->statements == nullptr || AttrBlockInit(conn) != 0 || ConnServerInit(conn) != 0 || RecArrayAppend(env->connections, &conn) != kRecOk) {
    ConnServerFree(conn);
    AttrBlockFree(conn);
    RecArrayDestroy(conn->statements);
    MemFree(conn);
    return nullptr;
  }
  return conn;
}

// Unlinks the connection, then releases what depends on it before the parts it is made of. The
// statement loop always takes the first entry and ends only because StmtFree takes the statement
// off the list.
void ConnFree(ConnRecord* conn) {
  uint32_t at;
  if (RecArrayFind(conn->env->connections, &conn, &at) == kRecOk) RecArrayRemoveAt(conn->env->connections, at);
  // Statements still on the connection go with it.
  StmtRecord* stmt = nullptr;
  while (RecArrayCount(conn->statements) > 0 && RecArrayGetAt(conn->statements, &stmt, 0) == kRecOk) StmtFree(stmt);
  RecArrayDestroy(conn->statements);
  DescFreeAllExplicit(conn);
  ConnServerFree(conn);
  AttrBlockFree(conn);
  DiagListFree(&conn->diagnostics);
  // ConnFromHandle tests the signature, so it is cleared before the memory is given up.
  conn->signature = 0;
  MemFree(conn);
}

extern "C" {

// Common entry for all four handle types; statements and descriptors are passed on to their own
// functions. The output is set to null before an environment, connection or descriptor is
// allocated, so a failed call does not leave an old value there.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  QL_ODBC_TRY
  if (output == nullptr) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV:
      *output = SQL_NULL_HENV;
      return allocEnv(output);
    case SQL_HANDLE_DBC: {
      EnvRecord* env = EnvFromHandle(input);
      if (env == nullptr) return SQL_INVALID_HANDLE;
      ClearDiagnostics(env, nullptr, nullptr, nullptr);
      *output = SQL_NULL_HDBC;
      ConnRecord* conn = ConnAlloc(env);
      if (conn == nullptr) {
        // There is no connection to carry the error, so the environment gets it and the
        // application reads it from there.
        PostEnvDiag(env, kMsgNoMemory, 0, nullptr, SQL_ERROR);
        return SQL_ERROR;
      }
      // Nothing is given until a connect gives it.
      AttrBlockReset(conn);
      *output = conn;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
      return SQLAllocStmt(input, output);
    case SQL_HANDLE_DESC:
      *output = SQL_NULL_HDESC;
      return static_cast<SQLRETURN>(DescAllocHandle(input, output));
    default:
      return SQL_INVALID_HANDLE;
  }
  // An exception is reported against the parent in input: the environment for a connection, the
  // connection for a statement or descriptor. A new environment has no parent, hence 0.
  QL_ODBC_CATCH((type == SQL_HANDLE_ENV ? 0 : type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC), input)
}

// An environment can be refused while connections remain, whereas a connection takes its remaining
// statements and explicit descriptors with it.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  QL_ODBC_TRY
  switch (type) {
    case SQL_HANDLE_ENV: {
      EnvRecord* env = EnvFromHandle(handle);
      return env == nullptr ? SQL_INVALID_HANDLE : freeEnv(env);
    }
    case SQL_HANDLE_DBC: {
      ConnRecord* conn = ConnFromHandle(handle);
      if (conn == nullptr) return SQL_INVALID_HANDLE;
      ConnFree(conn);
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
      // SQL_DROP releases the statement itself; the other options of SQLFreeStmt keep the handle.
      return SQLFreeStmt(handle, SQL_DROP);
    case SQL_HANDLE_DESC:
      return static_cast<SQLRETURN>(DescFreeHandle(handle));
    default:
      return SQL_INVALID_HANDLE;
  }
  QL_ODBC_CATCH(type, handle)
}

// The ODBC 2 names forward to the handle functions, so both generations share the same checks and
// cleanup.
SQLRETURN SQL_API SQLAllocEnv(SQLHENV* env) { return SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env); }
SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* conn) { return SQLAllocHandle(SQL_HANDLE_DBC, env, conn); }
SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) { return SQLFreeHandle(SQL_HANDLE_ENV, env); }
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC conn) { return SQLFreeHandle(SQL_HANDLE_DBC, conn); }

}  // extern "C"
