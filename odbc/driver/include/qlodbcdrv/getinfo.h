// The answers of SQLGetInfo.
#ifndef QLODBCDRV_GETINFO_H
#define QLODBCDRV_GETINFO_H

#include <qlodbcdrv/handles.h>

#include <cstdint>

enum : int32_t { kInfoText = 1, kInfoShort = 2, kInfoLong = 3 };

struct InfoValue {
  int32_t kind;
  const char* text;  // kInfoText
  uint32_t number;   // kInfoShort, kInfoLong
  char area[257];    // the text of a value asked from the server
};

// 0 with the answer, or -1 with the failure posted (5160 for a type that
// is refused or unknown).
int32_t GetInfoValue(ConnRecord* conn, int32_t type, InfoValue* out);

#endif  // QLODBCDRV_GETINFO_H
