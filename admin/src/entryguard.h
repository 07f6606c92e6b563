// The exception boundary of the exported DBU* and Dt* functions: no C++
// exception leaves one. std::bad_alloc gives the face's no-memory status
// (DBU_NO_MEMORY, D_E_NO_MEMORY), any other exception its failure status
// (DBU_INVALID_REQUEST, D_E_FAILURE); both leave a line in the event log
// when it is open. Every export's body stands between QL_ADMIN_TRY and
// QL_ADMIN_CATCH_DBU or QL_ADMIN_CATCH_DT; qlclient::gEntryTestFault makes
// the next one throw.
#ifndef QLADMIN_ENTRYGUARD_H
#define QLADMIN_ENTRYGUARD_H

#include <qladmin/qladmin.h>
#include <qlclient/entryfault.h>

#include <cstdint>
#include <exception>
#include <new>

namespace qla {

// Records the exception that reached the export `face` and gives `status`.
uint16_t EntryFault(const char* face, uint16_t status, const char* what) noexcept;

}  // namespace qla

#define QL_ADMIN_TRY \
  try {              \
    ::qlclient::EntryTestFaultPoint();

#define QL_ADMIN_CATCH(noMemory, failure)                        \
  }                                                              \
  catch (const std::bad_alloc&) {                                \
    return ::qla::EntryFault(__func__, (noMemory), nullptr);     \
  }                                                              \
  catch (const std::exception& ql_ex_) {                         \
    return ::qla::EntryFault(__func__, (failure), ql_ex_.what()); \
  }                                                              \
  catch (...) {                                                  \
    return ::qla::EntryFault(__func__, (failure), nullptr);      \
  }

#define QL_ADMIN_CATCH_DBU QL_ADMIN_CATCH(DBU_NO_MEMORY, DBU_INVALID_REQUEST)
#define QL_ADMIN_CATCH_DT QL_ADMIN_CATCH(D_E_NO_MEMORY, D_E_FAILURE)

#endif  // QLADMIN_ENTRYGUARD_H
