// The test hook of the exception boundaries (entryfault.h).
#include <qlclient/entryfault.h>

#include <new>
#include <stdexcept>

namespace qlclient {

std::atomic<int> gEntryTestFault{0};

void EntryTestFaultThrow() {
  const int kind = gEntryTestFault.exchange(0);
  if (kind == 1) throw std::bad_alloc();
  if (kind == 2) throw std::runtime_error("test fault");
}

}  // namespace qlclient
