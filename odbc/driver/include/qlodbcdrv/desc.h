// Descriptors: explicit ones that an application allocates on a
// connection, and the four implicit ones of every statement, whose header
// fields are statement attributes and whose records are the statement's
// column bindings, parameter bindings, result columns and parameter
// descriptions. One record layout serves column and parameter bindings.
#ifndef QLODBCDRV_DESC_H
#define QLODBCDRV_DESC_H

#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/handles.h>

#include <cstdint>

struct StmtRecord;
struct TraceChannel;

constexpr uint32_t kDescSignature = 0x44534331u;  // "DSC1"

// Kinds and allocation types.
enum : int16_t {
  kDescExplicit = 0,
  kDescIrd = 1,
  kDescIpd = 2,
  kDescArd = 3,
  kDescApd = 4,
};
enum : uint8_t {
  kDescAllocImplicit = 1,
  kDescAllocExplicit = 2,
};

// Bits of DescField::paramFlags.
constexpr uint32_t kParamBound = 0x2;

// One descriptor record: a column binding of a row descriptor or a
// parameter binding of a parameter descriptor. Lengths and indicators of
// the application are 64-bit.
struct DescField {
  int16_t conciseType;
  void* dataPtr;
  int64_t octetLength;
  int64_t* octetLengthPtr;
  int16_t scale;
  int16_t precision;
  int64_t length;
  int64_t* indicatorPtr;
  int16_t intervalCode;
  int16_t type;
  int32_t precisionSet;
  int32_t scaleSet;
  // Parameter side.
  uint32_t paramNumber;
  int16_t paramType;
  int16_t sqlType;
  uint32_t columnSize;
  int16_t decimalDigits;
  uint32_t paramFlags;
  void* boundData;
  // 1 for a record that exists (a filler slot of a record array is 0).
  uint32_t present;
};

struct DescRecord {
  uint32_t signature;
  ConnRecord* conn;
  RecArray* diagnostics;
  int32_t diagnosticStoreFailed;
  uint8_t allocType;  // 1 implicit (with its statement), 2 explicit
  int16_t descKind;   // kDescExplicit .. kDescApd
  void* owner;        // the statement (implicit) or the connection (explicit)
  RecArray* records;  // explicit: DescField, records 1..n
  // Header fields of an explicit descriptor.
  uint16_t* arrayStatusPtr;
  uint64_t arraySize;
  int64_t* bindOffsetPtr;
  uint32_t bindType;
  DescField bookmark;  // record 0 of an explicit descriptor
  RecArray* statements;  // StmtRecord*: the statements using it as ARD or APD
};

// The trace channel of the connection a handle belongs to (null: none),
// and a handle as the trace lines print it.
TraceChannel* ConnTraceChannel(const ConnRecord* conn);
inline unsigned long TraceHandle(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// The statement of an implicit descriptor; null for an explicit one.
inline StmtRecord* DescStmt(const DescRecord* d) {
  return d->allocType == kDescAllocImplicit ? static_cast<StmtRecord*>(d->owner) : nullptr;
}

// The record behind a descriptor handle; null when none.
DescRecord* DescFromHandle(void* handle);

// A new record: all zero except the two types, 99 (the default C type).
DescField DescFieldNew();
// The precision and scale a concise type sets (other types keep theirs).
void DescDefaultPrecision(DescField* field);
// The consistency check of a record whose data pointer is set: 0, or
// -1 when its types, precision and scale do not agree.
int32_t DescCheckConsistency(const DescField* field);

// An explicit descriptor on the connection, in its list: 0, or -1 with
// 5136 posted and *out null.
int32_t DescAllocExplicit(ConnRecord* conn, DescRecord** out);
// -1 for a descriptor that is not explicit; otherwise out of the
// connection's list, its statements back on their implicit descriptors,
// freed: 0.
int32_t DescFreeExplicit(DescRecord* desc);
// Every explicit descriptor of the connection (at disconnect).
void DescFreeAllExplicit(ConnRecord* conn);

// A statement that goes: out of the lists of the explicit descriptors it
// used.
void DescForgetStatement(StmtRecord* stmt);

// The descriptor handles of the statement attributes 10010 to 10013 (the
// explicit one when set); null for another attribute.
DescRecord* StmtDescriptorHandle(StmtRecord* stmt, int32_t attribute);
// Attributes 10010 (row) and 10011 (parameter): a descriptor handle the
// application allocated on the statement's connection, or null / the
// statement's implicit one to return to it. 0, or -1 with a diagnostic on
// the statement.
int32_t StmtSetAppDescriptor(StmtRecord* stmt, int32_t attribute, void* handle);

// The row descriptor a fetch binds through: records, header and bookmark
// record, from the explicit row descriptor when one is set.
struct RowBindView {
  RecArray* records;
  uint32_t bindType;
  int64_t* bindOffsetPtr;
  uint64_t arraySize;
  DescRecord* explicitArd;  // null: the implicit one
};
RowBindView StmtRowBindings(StmtRecord* stmt);
// The parameter descriptor the sets are read through: the explicit one
// when set, else the statement's own fields.
struct ParamSetView {
  uint32_t sets;            // array size, at least 1
  uint32_t bindType;        // 0 column-wise, else the row length
  uint16_t* operations;     // the parameter operation array, or null
};
ParamSetView StmtParamSets(const StmtRecord* stmt);
// The record of column n (1-based) of a record array, or null.
DescField* DescFieldAt(RecArray* records, uint32_t n);
// The number of the highest record whose data pointer is set.
uint32_t DescBoundCount(const RecArray* records);
// The record array of a row or parameter descriptor (implicit ones: the
// statement's), created when missing; null when out of memory.
RecArray* DescRecordsOf(DescRecord* desc, bool create);

#endif  // QLODBCDRV_DESC_H
