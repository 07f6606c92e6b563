// The exception boundary of the exports (entryguard.h).
#include "entryguard.h"

#include <qlclient/eventlog.h>

#include <cstdio>
#include <stdexcept>

#include "admin.h"

namespace qla {

std::atomic<int> gEntryTestFault{0};

void EntryTestFaultThrow() {
  const int kind = gEntryTestFault.exchange(0);
  if (kind == 1) throw std::bad_alloc();
  if (kind == 2) throw std::runtime_error("test fault");
}

uint16_t EntryFault(const char* face, uint16_t status, const char* what) noexcept {
  // A fixed buffer: the record must not need the memory that ran out.
  char text[256];
  if (status == DBU_NO_MEMORY || status == D_E_NO_MEMORY)
    std::snprintf(text, sizeof text, "%s: out of memory.", face);
  else
    std::snprintf(text, sizeof text, "%s: unexpected exception%s%s.", face, what ? ": " : "", what ? what : "");
  if (EventLog()) EventLogWrite(EventLog(), QL_EVENTLOG_WARNING, text);
  return status;
}

}  // namespace qla
