// The exception boundary of the exported DBU* and Dt* functions: no C++
// exception leaves one. std::bad_alloc gives the face's no-memory status
// (DBU_NO_MEMORY, D_E_NO_MEMORY), any other exception its failure status
// (DBU_INVALID_REQUEST, D_E_FAILURE); both leave a line in the event log
// when it is open. Every export's body stands between QL_ADMIN_TRY and
// QL_ADMIN_CATCH_DBU or QL_ADMIN_CATCH_DT.
#ifndef QLADMIN_ENTRYGUARD_H
#define QLADMIN_ENTRYGUARD_H

#include <qladmin/qladmin.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>

namespace qla {

// Records the exception that reached the export `face` and gives `status`.
uint16_t EntryFault(const char* face, uint16_t status, const char* what) noexcept;

// Test hook: the next export entered throws std::bad_alloc (1) or a plain
// exception (2) from inside its guard.
extern std::atomic<int> gEntryTestFault;
void EntryTestFaultThrow();
inline void EntryTestFaultPoint() {
  if (gEntryTestFault.load(std::memory_order_relaxed) != 0) EntryTestFaultThrow();
}

}  // namespace qla

#define QL_ADMIN_TRY \
  try {              \
    ::qla::EntryTestFaultPoint();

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
