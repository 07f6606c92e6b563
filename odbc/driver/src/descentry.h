// The descriptor branch of SQLAllocHandle and SQLFreeHandle, and the copy
// of one descriptor into another.
#ifndef QLODBCDRV_SRC_DESCENTRY_H
#define QLODBCDRV_SRC_DESCENTRY_H

#include <qlodbcdrv/desc.h>

#include <cstdint>

// An explicit descriptor on the connection handle: SQL_SUCCESS, SQL_ERROR
// (5136 on the connection) or SQL_INVALID_HANDLE.
int32_t DescAllocHandle(void* connection, void** output);
// SQL_ERROR for an implicit descriptor, SQL_INVALID_HANDLE for no
// descriptor.
int32_t DescFreeHandle(void* descriptor);
// Header fields, then every record's fields, read from the source and
// written to the target; the target keeps a diagnostic for each field it
// refused.
int32_t DescCopy(DescRecord* source, DescRecord* target);

#endif  // QLODBCDRV_SRC_DESCENTRY_H
