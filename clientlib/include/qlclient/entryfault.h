// The test hook of the exception boundaries at a library's C exports: the
// next guarded export entered throws std::bad_alloc (1) or a plain
// exception (2) from inside its guard. Each deliverable has its own copy.
#ifndef QLCLIENT_ENTRYFAULT_H
#define QLCLIENT_ENTRYFAULT_H

#include <atomic>

namespace qlclient {

extern std::atomic<int> gEntryTestFault;
void EntryTestFaultThrow();
inline void EntryTestFaultPoint() {
  if (gEntryTestFault.load(std::memory_order_relaxed) != 0) EntryTestFaultThrow();
}

}  // namespace qlclient

#endif  // QLCLIENT_ENTRYFAULT_H
