// The exception boundary of ConfigDSN (entryguard.h).
#include "entryguard.h"

#include <odbcinst.h>

#include <stdexcept>

#include "installer.h"
#include "texts.h"

namespace qlsetup {

std::atomic<int> gEntryTestFault{0};

void EntryTestFaultThrow() {
  const int kind = gEntryTestFault.exchange(0);
  if (kind == 1) throw std::bad_alloc();
  if (kind == 2) throw std::runtime_error("test fault");
}

int EntryFault(bool memory, const char* what) noexcept {
  try {
    if (memory)
      InstallerPostError(ODBC_ERROR_OUT_OF_MEM, Text(kStrOutOfMemory));
    else
      InstallerPostError(ODBC_ERROR_GENERAL_ERR, what ? what : "unexpected exception");
  } catch (...) {
    // The error stack is out of reach too: the answer alone tells.
  }
  return 0;
}

}  // namespace qlsetup
