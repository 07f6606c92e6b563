// The exception boundary of ConfigDSN: no C++ exception leaves it.
// std::bad_alloc posts ODBC_ERROR_OUT_OF_MEM with the library's
// out-of-memory text, any other exception ODBC_ERROR_GENERAL_ERR with its
// own text, on the installer's error stack; the call answers FALSE.
// qlclient::gEntryTestFault makes the next call throw.
#ifndef QLODBCSETUP_ENTRYGUARD_H
#define QLODBCSETUP_ENTRYGUARD_H

#include <qlclient/entryfault.h>

#include <exception>
#include <new>

namespace qlsetup {

// Posts the error and gives FALSE.
int EntryFault(bool memory, const char* what) noexcept;

}  // namespace qlsetup

#define QL_SETUP_TRY \
  try {              \
    ::qlclient::EntryTestFaultPoint();

#define QL_SETUP_CATCH                                    \
  }                                                       \
  catch (const std::bad_alloc&) {                         \
    return ::qlsetup::EntryFault(true, nullptr);          \
  }                                                       \
  catch (const std::exception& ql_ex_) {                  \
    return ::qlsetup::EntryFault(false, ql_ex_.what());   \
  }                                                       \
  catch (...) {                                           \
    return ::qlsetup::EntryFault(false, nullptr);         \
  }

#endif  // QLODBCSETUP_ENTRYGUARD_H
