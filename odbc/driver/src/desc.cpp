// Descriptor records and handles: explicit descriptors on a connection,
// the implicit descriptors of a statement, the record arrays behind them,
// the default precision and the consistency check of a bound record.
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/messages.h>
#include <qlodbcdrv/stmt.h>

#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

#include <cstring>
#include <initializer_list>

namespace {

// Rooms handed to RecArrayCreate as its first argument; the element size goes in separately, so
// they count elements and not bytes.
constexpr uint32_t kDescRecordRoom = 4;
constexpr uint32_t kDescStatementRoom = 4;
constexpr uint32_t kDiagRoom = 3;
constexpr uint32_t kImplicitRowRoom = 5;
constexpr int32_t kAttrAppRowDesc = 10010;
constexpr int32_t kAttrAppParamDesc = 10011;
constexpr int32_t kAttrImpRowDesc = 10012;
constexpr int32_t kAttrImpParamDesc = 10013;

// Takes the same codes for which integerRange returns true, so a code added to one has to be added
// to the other.
bool isIntegerType(int16_t t) {
  return (t >= -28 && t <= -25) || (t >= -18 && t <= -15) || t == -6 || t == -5 || t == 4 || t == 5;
}

// Precision range of an integer type (the C types and their SQL forms).
bool integerRange(int16_t t, int16_t* low, int16_t* high) {
  *low = 1;
  // The upper bound is the number of decimal digits the widest value needs: 255 takes 3, 65535
  // takes 5, 4294967295 takes 10 and the largest unsigned 64-bit value takes 20.
  switch (t) {
    case -28: case -26: case -6: *high = 3; return true;
    case -27: case -25: case -5: *high = 20; return true;
    case -18: case -16: case 4: *high = 10; return true;
    case -17: case -15: case 5: *high = 5; return true;
    default: return false;
  }
}

// The list holds pointers, so a slot is the address of a DescRecord* and has to be dereferenced
// once more. Without create the result is null until a first explicit descriptor has been
// allocated.
RecArray* connList(ConnRecord* conn, bool create) {
  if (conn->explicitDescs == nullptr && create)
    conn->explicitDescs = RecArrayCreate(4, sizeof(DescRecord*), 1, 0);
  return conn->explicitDescs;
}

// Unlinks nothing: the connection's list and the statements that name the descriptor must have let
// go of it before this runs.
void freeHeader(DescRecord* d) {
  RecArrayDestroy(d->records);
  RecArrayDestroy(d->statements);
  DiagListFree(&d->diagnostics);
  d->signature = 0;
  MemFree(d);
}

}  // namespace

TraceChannel* ConnTraceChannel(const ConnRecord* conn) {
  return conn != nullptr && conn->server != nullptr ? conn->server->trace : nullptr;
}

// Reads the signature through the pointer, so a non-null handle must point to readable memory.
// Null and a foreign signature both give null; a caller that must tell them apart tests the handle
// too.
DescRecord* DescFromHandle(void* handle) {
  auto* d = static_cast<DescRecord*>(handle);
  return d != nullptr && d->signature == kDescSignature ? d : nullptr;
}

// The new record is present but not bound, since its data pointer starts as null. Code 99 is the
// ODBC default C type.
DescField DescFieldNew() {
  DescField f{};
  f.conciseType = 99;
  f.type = 99;
  f.present = 1;
  return f;
}

// Goes by the concise type. An integer gets the top of its range, so code 4 ends with precision 10
// and scale 0, which DescCheckConsistency accepts. Codes without a case, such as 12, keep the
// precision and scale they had.
void DescDefaultPrecision(DescField* f) {
  int16_t low = 0, high = 0;
  if (integerRange(f->conciseType, &low, &high)) {
    f->precision = high;
    f->scale = 0;
    return;
  }
  switch (f->conciseType) {
    case 1: f->precision = 0; f->scale = 0; return;
    case 2: f->precision = 38; f->scale = 0; return;
    case 7: f->precision = 23; f->scale = 0; return;
    case 8: f->precision = 52; f->scale = 0; return;
    default: return;
  }
}

// Tests the type with its precision first, then the concise type. For type 4, precision 10 with
// scale 0 passes, while precision 11 or scale 2 gives -1.
int32_t DescCheckConsistency(const DescField* f) {
  const int16_t t = f->type;
  const bool known = isIntegerType(t) || (t >= 2 && t <= 8) || t == -11 || t == -7 || t == -4 || t == -2 ||
                     t == -1 || t == 1 || (t >= 9 && t <= 12) || (t >= 91 && t <= 93) || t == 99;
  if (!known) return -1;
  int16_t low = 0, high = 0;
  if (integerRange(t, &low, &high)) {
    if (f->precision < low || f->precision > high || f->scale != 0) return -1;
  } else if (t == 2) {
    // The limit is wider than the default of 38 that DescDefaultPrecision sets for this type.
    if (f->precision < 0 || f->precision > 74) return -1;
  } else if (t == 6 || t == 8) {
    if (f->precision < 1 || f->precision > 52) return -1;
  } else if (t == 7) {
    if (f->precision < 1 || f->precision > 23) return -1;
  }
  const int16_t c = f->conciseType;
  // These ranges cover the same codes as the test of the type above, only grouped differently.
  const bool conciseKnown = (c >= -28 && c <= -25) || (c >= -18 && c <= -15) || c == -11 || (c >= -7 && c <= -4) ||
                            c == -2 || c == -1 || (c >= 1 && c <= 12) || (c >= 91 && c <= 93) || c == 99;
  if (!conciseKnown) return -1;
  if (c == 11 && f->precision != 7) return -1;
  // Type 9 is the ODBC datetime type, which names its actual kind only through the interval code.
  if (t == 9 && (f->intervalCode < 1 || f->intervalCode > 13)) return -1;
  return 0;
}

// The new descriptor belongs to the connection's list and lives until DescFreeExplicit. *out stays
// null on each failure.
int32_t DescAllocExplicit(ConnRecord* conn, DescRecord** out) {
  *out = nullptr;
  auto* d = static_cast<DescRecord*>(MemCalloc(sizeof(DescRecord)));
  if (d == nullptr) {
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return -1;
  }
  d->signature = kDescSignature;
  d->conn = conn;
  d->allocType = kDescAllocExplicit;
  d->descKind = kDescExplicit;
  d->owner = conn;
  d->arraySize = 1;
  d->bookmark = DescFieldNew();
  // DescFieldNew marks a record present, but a new descriptor has no bookmark record yet.
  d->bookmark.present = 0;
  d->records = RecArrayCreate(kDescRecordRoom, sizeof(DescField), 0, 0);
  d->statements = RecArrayCreate(kDescStatementRoom, sizeof(StmtRecord*), 1, 0);
  d->diagnostics = RecArrayCreate(kDiagRoom, sizeof(DiagRecord), 0, 0);
  RecArray* list = connList(conn, true);
  // The append stands last so that short-circuiting keeps a descriptor with a failed array out of
  // the connection's list; freeHeader can then release it without unlinking.
  if (d->records == nullptr || d->statements == nullptr || d->diagnostics == nullptr || list == nullptr ||
      RecArrayAppend(list, &d) != kRecOk) {
    PostDescDiag(d, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    freeHeader(d);
    return -1;
  }
  *out = d;
  return 0;
}

// Implicit descriptors are refused with -1. The descriptor leaves the connection and the
// statements before its memory goes.
int32_t DescFreeExplicit(DescRecord* d) {
  if (d == nullptr || d->allocType != kDescAllocExplicit) return -1;
  ClearDiagnostics(nullptr, nullptr, nullptr, d);
  if (RecArray* list = connList(d->conn, false)) {
    uint32_t at = 0;
    // DescFreeAllExplicit counts on this removal: its loop takes slot 0 until the list is empty.
    if (RecArrayFind(list, &d, &at) == kRecOk) RecArrayRemoveAt(list, at);
  }
  for (uint32_t i = 0; i < RecArrayCount(d->statements); ++i) {
    StmtRecord* s = *static_cast<StmtRecord**>(d->statements->slots[i]);
    // A statement is listed once even when it uses the descriptor in both roles, so both are
    // tested. With the slot null it falls back to its implicit descriptor.
    if (s->explicitArd == d) s->explicitArd = nullptr;
    if (s->explicitApd == d) s->explicitApd = nullptr;
    s->bindingsChanged = 1;
  }
  freeHeader(d);
  return 0;
}

void DescFreeAllExplicit(ConnRecord* conn) {
  RecArray* list = connList(conn, false);
  while (RecArrayCount(list) > 0) DescFreeExplicit(*static_cast<DescRecord**>(list->slots[0]));
  RecArrayDestroy(list);
  conn->explicitDescs = nullptr;
}

// Has to run before a statement's memory is released, because DescFreeExplicit writes through the
// statement pointers it finds. If one descriptor fills both roles, the second search finds nothing
// and does no harm.
void DescForgetStatement(StmtRecord* stmt) {
  for (DescRecord* d : {stmt->explicitArd, stmt->explicitApd}) {
    if (d == nullptr) continue;
    uint32_t at = 0;
    if (RecArrayFind(d->statements, &stmt, &at) == kRecOk) RecArrayRemoveAt(d->statements, at);
  }
  stmt->explicitArd = nullptr;
  stmt->explicitApd = nullptr;
}

DescRecord* StmtDescriptorHandle(StmtRecord* stmt, int32_t attribute) {
  switch (attribute) {
    case kAttrAppRowDesc: return stmt->explicitArd != nullptr ? stmt->explicitArd : stmt->implicitArd;
    case kAttrAppParamDesc: return stmt->explicitApd != nullptr ? stmt->explicitApd : stmt->implicitApd;
    case kAttrImpRowDesc: return stmt->implicitIrd;
    case kAttrImpParamDesc: return stmt->implicitIpd;
    default: return nullptr;
  }
}

// Each attribute other than kAttrAppRowDesc is handled as the parameter role. A null handle
// returns the statement to its implicit descriptor.
int32_t StmtSetAppDescriptor(StmtRecord* stmt, int32_t attribute, void* handle) {
  const bool row = attribute == kAttrAppRowDesc;
  DescRecord*& slot = row ? stmt->explicitArd : stmt->explicitApd;
  DescRecord* implicit = row ? stmt->implicitArd : stmt->implicitApd;
  DescRecord* d = DescFromHandle(handle);
  if (handle != nullptr && d == nullptr) {
    PostStmtDiag(stmt, kMsgGeneral, 0, nullptr, SQL_ERROR);
    return -1;
  }
  if (d != nullptr && d != implicit && (d->allocType != kDescAllocExplicit || d->conn != stmt->conn)) {
    // An implementation descriptor or one of another connection.
    PostStmtDiag(stmt, kMsgIrdTarget, 0, nullptr, SQL_ERROR);
    return -1;
  }
  DescRecord* old = slot;
  // The statement's own implicit descriptor is stored as null, so the explicit slots hold explicit
  // descriptors only.
  if (d == implicit) d = nullptr;
  if (old == d) return 0;
  if (d != nullptr) {
    // Appended before the slot changes, so a failure leaves the old descriptor in force. A
    // duplicate means that the descriptor already serves the other role.
    const int32_t rc = RecArrayAppend(d->statements, &stmt);
    if (rc != kRecOk && rc != kRecDuplicate) {
      PostStmtDiag(stmt, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return -1;
    }
  }
  // Written before the test below, which must see the new state: if one descriptor held both roles
  // and only the row role is reset, explicitApd still equals old and the statement stays listed.
  slot = d;
  // The old descriptor keeps the statement only while it is its other role.
  if (old != nullptr && old != stmt->explicitArd && old != stmt->explicitApd) {
    uint32_t at = 0;
    if (RecArrayFind(old->statements, &stmt, &at) == kRecOk) RecArrayRemoveAt(old->statements, at);
  }
  if (row) stmt->bindingsChanged = 1;
  return 0;
}

// The last member is null for the implicit bindings, which are kept in the statement itself.
RowBindView StmtRowBindings(StmtRecord* stmt) {
  if (DescRecord* d = stmt->explicitArd)
    return {d->records, d->bindType, d->bindOffsetPtr, d->arraySize, d};
  return {stmt->rowBindings, stmt->rowBindType, stmt->rowBindOffsetPtr, stmt->rowArraySize, nullptr};
}

// A set size of zero is reported as 1, so a caller gets at least one parameter set.
ParamSetView StmtParamSets(const StmtRecord* stmt) {
  if (const DescRecord* d = stmt->explicitApd)
    return {d->arraySize > 0 ? static_cast<uint32_t>(d->arraySize) : 1u, d->bindType, d->arrayStatusPtr};
  return {stmt->paramsetSize > 0 ? stmt->paramsetSize : 1u, stmt->paramBindType, stmt->paramOperationPtr};
}

// Numbers start at 1, so record 3 is slots[2]. Zero, a number past the end and a record not marked
// present give null.
DescField* DescFieldAt(RecArray* records, uint32_t n) {
  if (records == nullptr || n == 0 || n > RecArrayCount(records)) return nullptr;
  auto* f = static_cast<DescField*>(records->slots[n - 1]);
  return f->present != 0 ? f : nullptr;
}

// Gives the highest bound number, not how many are bound: with records 1 and 3 bound and 2 unbound
// the result is 3.
uint32_t DescBoundCount(const RecArray* records) {
  for (uint32_t n = RecArrayCount(records); n > 0; --n) {
    const auto* f = static_cast<const DescField*>(records->slots[n - 1]);
    if (f->present != 0 && f->dataPtr != nullptr) return n;
  }
  return 0;
}

// The records of implicit application descriptors live in the statement, those of explicit ones in
// the descriptor. Other kinds give null even with create set.
RecArray* DescRecordsOf(DescRecord* d, bool create) {
  RecArray** where = nullptr;
  uint32_t room = kDescRecordRoom;
  if (d->descKind == kDescExplicit) where = &d->records;
  else if (d->descKind == kDescArd) where = &DescStmt(d)->rowBindings, room = kImplicitRowRoom;
  else if (d->descKind == kDescApd) where = &DescStmt(d)->paramBindings;
  if (where == nullptr) return nullptr;
  if (*where == nullptr && create) *where = RecArrayCreate(room, sizeof(DescField), 0, 0);
  return *where;
}
