// The field getters and setters behind the descriptor entry points, one
// pair per kind of descriptor; the descriptor's diagnostics are cleared
// first. Results 0, 1, 100 (no such record), -1 with a diagnostic on the
// descriptor.
#ifndef QLODBCDRV_SRC_DESCFIELD_H
#define QLODBCDRV_SRC_DESCFIELD_H

#include <qlodbcdrv/desc.h>

#include <cstdint>

// Integers go out in the field's width (2, 4 or 8 bytes), reported through
// *outLength; a null value stores nothing. Texts are cut to bufferLength
// with 5102 and 1.
int32_t DescGetField(DescRecord* desc, int16_t number, int16_t field, void* value, int32_t bufferLength,
                     int32_t* outLength);
// value: the integer itself or the pointer.
int32_t DescSetField(DescRecord* desc, int16_t number, int16_t field, const void* value);
// The data pointer of record `number` (1 or more) of an application or
// explicit descriptor cleared.
void DescUnbindRecord(DescRecord* desc, int16_t number);
// The statement attributes behind the header fields of the application
// descriptors: 27 row array size, 22 parameter-set size, 5 row bind type,
// 18 parameter bind type. 0, 1 or -1 (diagnostic on the statement).
int32_t DescApplyStmtAttr(StmtRecord* stmt, int32_t attribute, uintptr_t value);

#endif  // QLODBCDRV_SRC_DESCFIELD_H
