// The eight catalog requests: one family over the asynchronous statement
// frame, differing in procedure, arguments and location codes. Each opens
// a result whose column descriptions come back to the caller and set up
// the statement's result columns.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>

namespace {

// The arguments and out parameters of one call; strings in the order of
// the procedure, then its 16-bit values.
struct CatalogCall {
  // The entry points leave this 0; run fills it from the request, so the two cannot differ.
  uint16_t procedure;
  // Borrowed from the caller. Entries past the procedure's own count stay null and are not read.
  const char* text[kAsyncStrings];
  // What an index means depends on the procedure; the order is set by the entry point and read
  // back in callStub.
  uint16_t small[3];
  uint32_t tableTypes;
  ServerColumnDesc** columns;
  uint16_t* columnCount;
};

// What a worker needs and produces. The results live here rather than behind the caller's
// pointers, which may be gone when the worker finishes. The head stays first because the frame's
// LnaAsyncBlock pointer is cast to this type.
struct CatalogBlock {
  LnaAsyncBlock head;
  uint16_t small[3];
  uint32_t tableTypes;
  ServerColumnDesc* columns;
  uint16_t columnCount;
};

// How many strings a worker must copy. The count has to match the t[] entries callStub reads for
// the same procedure: one too few, and the worker would pass a string that was not copied.
uint32_t stringCount(uint16_t procedure) {
  switch (procedure) {
    case lnawire::kProcColumns:
    case lnawire::kProcProcedureColumns:
      return 4;
    case lnawire::kProcForeignKeys:
      return 6;
    default:
      return 3;
  }
}

// The one place that maps the generic arguments to each procedure's own order. The caller's thread
// and the worker both come through here, differing in whose strings and out parameters they pass.
int32_t callStub(uint16_t procedure, LnaStatement* s, const char* const* t, const uint16_t* small,
                 uint32_t tableTypes, ServerColumnDesc** columns, uint16_t* count, uint32_t async) {
  LnaSession* session = s->connection->session;
  const uint32_t id = static_cast<uint32_t>(s->serverStatementId);
  switch (procedure) {
    case lnawire::kProcColumns:
      return _rpcLnaColumnsSP(session, id, t[0], t[1], t[2], t[3], columns, count, async);
    case lnawire::kProcTables:
      return _rpcLnaTablesSP(session, id, t[0], t[1], t[2], tableTypes, columns, count, async);
    case lnawire::kProcSpecialColumns:
      // The first 16-bit value goes ahead of the strings, the other two after them.
      return _rpcLnaSpecialColumnsSP(session, id, small[0], t[0], t[1], t[2], small[1], small[2], columns, count,
                                     async);
    case lnawire::kProcStatistics:
      return _rpcLnaStatisticsSP(session, id, t[0], t[1], t[2], small[0], small[1], columns, count, async);
    case lnawire::kProcPrimaryKeys:
      return _rpcLnaPrimaryKeysSP(session, id, t[0], t[1], t[2], columns, count, async);
    case lnawire::kProcForeignKeys:
      return _rpcLnaForeignKeysSP(session, id, t[0], t[1], t[2], t[3], t[4], t[5], columns, count, async);
    case lnawire::kProcProcedureColumns:
      return _rpcLnaProcedureColumnsSP(session, id, t[0], t[1], t[2], t[3], columns, count, async);
    case lnawire::kProcProcedures:
      return _rpcLnaProceduresSP(session, id, t[0], t[1], t[2], columns, count, async);
    default:
      return kLnaFailure;
  }
}

// Copies the arguments into the worker's block; the string copies are attached to the block by
// index. Returns 0 as soon as one copy fails.
int catalogFill(LnaAsyncBlock* b, const void* call) {
  const auto* c = static_cast<const CatalogCall*>(call);
  auto* block = reinterpret_cast<CatalogBlock*>(b);
  for (int i = 0; i < 3; ++i) block->small[i] = c->small[i];
  block->tableTypes = c->tableTypes;
  // Hence the procedure is taken from the call, while catalogRunBlock can read it from b->request.
  const uint32_t n = stringCount(c->procedure);  // the block is not yet the request's
  for (uint32_t i = 0; i < n; ++i)
    if (!LnaAsyncCopyString(b, i, c->text[i])) return 0;
  return 1;
}

// Declared ahead because the request tables name it before its definition.
int32_t catalogRun(LnaStatement* s, void* call, uint32_t async);
// The worker's run: strings come from the block's copies and the descriptions land in the block,
// to be fetched by catalogDeliver.
int32_t catalogRunBlock(LnaAsyncBlock* b) {
  auto* block = reinterpret_cast<CatalogBlock*>(b);
  return callStub(b->request->procedure, b->statement, b->strings, block->small, block->tableTypes, &block->columns,
                  &block->columnCount, 1);
}

// Hands a finished worker's descriptions to the caller.
void catalogDeliver(LnaAsyncBlock* b, void* call) {
  auto* block = reinterpret_cast<CatalogBlock*>(b);
  auto* c = static_cast<CatalogCall*>(call);
  if (block->columns != nullptr) {
    *c->columns = block->columns;
    // The caller owns the array from here on; without the reset catalogDrop would free it under
    // him.
    block->columns = nullptr;
  }
  *c->columnCount = block->columnCount;
}

// Reads the caller's out parameters, so on the worker's path it depends on catalogDeliver having
// filled them first.
int32_t catalogComplete(LnaStatement* s, void* call, int32_t) {
  auto* c = static_cast<CatalogCall*>(call);
  return LnaSetResultColumns(s, *c->columnCount, *c->columns);
}

// Frees descriptions that were not delivered; after a delivery the pointer is null.
void catalogDrop(LnaAsyncBlock* b) {
  auto* block = reinterpret_cast<CatalogBlock*>(b);
  MemFree(block->columns);
  block->columns = nullptr;
}

// The requests share their functions and block size, so a new one needs a row here, a case in
// callStub and, unless it takes three strings, one in stringCount.
#define CATALOG_REQUEST(name, procedure, broken, memory)                                                         \
  const LnaStmtRequest name = {procedure,       broken,         memory,          sizeof(CatalogBlock), catalogFill, \
                               catalogRun,      catalogRunBlock, catalogDeliver, catalogComplete,      catalogDrop}
CATALOG_REQUEST(kColumns, lnawire::kProcColumns, 9801, 9811);
CATALOG_REQUEST(kTables, lnawire::kProcTables, 9802, 9812);
// Location codes are not unique to one request: 9801 is the first code of kColumns and the second
// of this one and four others. The procedure number tells them apart.
CATALOG_REQUEST(kSpecialColumns, lnawire::kProcSpecialColumns, 9803, 9801);
CATALOG_REQUEST(kStatistics, lnawire::kProcStatistics, 9804, 9801);
CATALOG_REQUEST(kPrimaryKeys, lnawire::kProcPrimaryKeys, 9805, 9801);
CATALOG_REQUEST(kForeignKeys, lnawire::kProcForeignKeys, 9806, 9813);
CATALOG_REQUEST(kProcedureColumns, lnawire::kProcProcedureColumns, 9809, 9801);
CATALOG_REQUEST(kProcedures, lnawire::kProcProcedures, 9810, 9801);
#undef CATALOG_REQUEST

// The run on the caller's own call: results are written directly through the caller's pointers,
// with no delivery step between.
int32_t catalogRun(LnaStatement* s, void* call, uint32_t async) {
  auto* c = static_cast<CatalogCall*>(call);
  return callStub(c->procedure, s, c->text, c->small, c->tableTypes, c->columns, c->columnCount, async);
}

// Common entry of the eight requests. The out parameters are cleared before the request starts, so
// after a failure or while a worker runs the caller sees null and 0.
int32_t run(const LnaStmtRequest* request, LnaStatement* s, CatalogCall* call, uint32_t async) {
  if (call->columns == nullptr || call->columnCount == nullptr) return kLnaInvalid;
  *call->columns = nullptr;
  *call->columnCount = 0;
  // Must be set before the frame runs, since catalogFill and catalogRun both choose by it.
  call->procedure = request->procedure;
  return LnaStmtRequestRun(s, request, call, async);
}

}  // namespace

int32_t LnaColumnsSP(LnaStatement* s, const char* qualifier, const char* owner, const char* table, const char* column,
                     ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  CatalogCall call{0, {qualifier, owner, table, column}, {}, 0, columns, columnCount};
  return run(&kColumns, s, &call, async);
}

int32_t LnaTablesSP(LnaStatement* s, const char* qualifier, const char* owner, const char* table,
                    uint32_t tableTypes, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  // The one request that uses the table type mask; the others pass 0.
  CatalogCall call{0, {qualifier, owner, table}, {}, tableTypes, columns, columnCount};
  return run(&kTables, s, &call, async);
}

int32_t LnaSpecialColumnsSP(LnaStatement* s, uint16_t identifierType, const char* qualifier, const char* owner,
                            const char* table, uint16_t scope, uint16_t nullable, ServerColumnDesc** columns,
                            uint16_t* columnCount, uint32_t async) {
  // The order identifier type, scope, nullable is the one callStub expects at small[0] to
  // small[2].
  CatalogCall call{0, {qualifier, owner, table}, {identifierType, scope, nullable}, 0, columns, columnCount};
  return run(&kSpecialColumns, s, &call, async);
}

int32_t LnaStatisticsSP(LnaStatement* s, const char* qualifier, const char* owner, const char* table, uint16_t unique,
                        uint16_t accuracy, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  // Two 16-bit values are used; the third is filler.
  CatalogCall call{0, {qualifier, owner, table}, {unique, accuracy, 0}, 0, columns, columnCount};
  return run(&kStatistics, s, &call, async);
}

int32_t LnaPrimaryKeysSP(LnaStatement* s, const char* qualifier, const char* owner, const char* table,
                         ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  CatalogCall call{0, {qualifier, owner, table}, {}, 0, columns, columnCount};
  return run(&kPrimaryKeys, s, &call, async);
}

int32_t LnaForeignKeysSP(LnaStatement* s, const char* pkQualifier, const char* pkOwner, const char* pkTable,
                         const char* fkQualifier, const char* fkOwner, const char* fkTable, ServerColumnDesc** columns,
                         uint16_t* columnCount, uint32_t async) {
  // The primary key's three names come first and the foreign key's after them, six in all, as
  // stringCount states.
  CatalogCall call{0, {pkQualifier, pkOwner, pkTable, fkQualifier, fkOwner, fkTable}, {}, 0, columns, columnCount};
  return run(&kForeignKeys, s, &call, async);
}

int32_t LnaProcedureColumnsSP(LnaStatement* s, const char* qualifier, const char* owner, const char* procedure,
                              const char* column, ServerColumnDesc** columns, uint16_t* columnCount,
                              uint32_t async) {
  // The procedure name takes the third place, where the column request has its table.
  CatalogCall call{0, {qualifier, owner, procedure, column}, {}, 0, columns, columnCount};
  return run(&kProcedureColumns, s, &call, async);
}

int32_t LnaProceduresSP(LnaStatement* s, const char* qualifier, const char* owner, const char* procedure,
                        ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async) {
  CatalogCall call{0, {qualifier, owner, procedure}, {}, 0, columns, columnCount};
  return run(&kProcedures, s, &call, async);
}
