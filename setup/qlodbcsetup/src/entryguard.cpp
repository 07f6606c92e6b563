// The exception boundary of ConfigDSN (entryguard.h).
#include "entryguard.h"

#include <odbcinst.h>

#include "installer.h"
#include "texts.h"

namespace qlsetup {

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
