// The exception boundary of the exports (entryguard.h).
#include "entryguard.h"

#include <qlclient/eventlog.h>

#include <cstdio>

#include "admin.h"

namespace qla {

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
