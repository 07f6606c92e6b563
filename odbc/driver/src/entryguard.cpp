// What an export answers when its body throws.
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/entryguard.h>
#include <qlodbcdrv/handles.h>
#include <qlodbcdrv/stmt.h>
#include <qlodbcbase/messages.h>

#pragma GCC visibility push(default)
#include <sql.h>
#pragma GCC visibility pop

#include <cstdio>
#include <stdexcept>

int16_t EntryFault(int16_t handleType, void* handle, bool memory, const char* what) noexcept {
  const int32_t message = memory ? kMsgNoMemory : kMsgGeneral;
  // No allocation here beyond the record's own: the text is built in place.
  char text[256] = {};
  const char* detail = nullptr;
  if (!memory && what != nullptr && *what != '\0') {
    std::snprintf(text, sizeof text, "General error: %s", what);
    detail = text;
  }
  try {
    switch (handleType) {
      case SQL_HANDLE_ENV:
        PostEnvDiag(EnvFromHandle(handle), message, 0, detail, SQL_ERROR);
        break;
      case SQL_HANDLE_DBC:
        PostConnDiag(ConnFromHandle(handle), message, 0, detail, SQL_ERROR);
        break;
      case SQL_HANDLE_STMT:
        PostStmtDiag(StmtFromHandle(handle), message, 0, detail, SQL_ERROR);
        break;
      case SQL_HANDLE_DESC:
        PostDescDiag(DescFromHandle(handle), message, 0, detail, SQL_ERROR);
        break;
      default:
        break;
    }
  } catch (...) {
    // The record could not be kept; the result still says the call failed.
  }
  return SQL_ERROR;
}
