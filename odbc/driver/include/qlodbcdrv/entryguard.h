// The exception boundary of the exported SQL functions: no C++ exception
// leaves one. std::bad_alloc posts 5136 (memory allocation failure), any
// other exception 5135 (general error, with its text when it has one) on
// the call's handle, and the call answers SQL_ERROR. Every export's body
// stands between QL_ODBC_TRY and QL_ODBC_CATCH(handle type, handle).
#ifndef QLODBCDRV_ENTRYGUARD_H
#define QLODBCDRV_ENTRYGUARD_H

#include <qlclient/entryfault.h>

#include <cstdint>
#include <new>

// 0 for a handle that takes no record (the diagnostic calls, an
// environment being allocated).
int16_t EntryFault(int16_t handleType, void* handle, bool memory, const char* what) noexcept;

// Test hook (qlclient::gEntryTestFault): the next export entered throws
// std::bad_alloc (1) or a plain exception (2) from inside its guard.
using qlclient::EntryTestFaultPoint;
using qlclient::gEntryTestFault;

#define QL_ODBC_TRY \
  try {             \
    EntryTestFaultPoint();

#define QL_ODBC_CATCH(handleType, handle)                                               \
  }                                                                                     \
  catch (const std::bad_alloc&) {                                                       \
    return EntryFault(static_cast<int16_t>(handleType), (handle), true, nullptr);       \
  }                                                                                     \
  catch (const std::exception& ql_ex_) {                                                \
    return EntryFault(static_cast<int16_t>(handleType), (handle), false, ql_ex_.what()); \
  }                                                                                     \
  catch (...) {                                                                         \
    return EntryFault(static_cast<int16_t>(handleType), (handle), false, nullptr);      \
  }

#endif  // QLODBCDRV_ENTRYGUARD_H
