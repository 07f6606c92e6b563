// The settings catalogue's exports (libqladmin.so): categories and the
// settings they hold, whether a setting applies to a connection's server,
// and the values, limits, units, selection texts and help of every
// setting, by setting number. Values live in the components: every read is
// a get request and every write a bracketed set request.
#ifndef QLADMIN_DTSETTINGS_H
#define QLADMIN_DTSETTINGS_H

#include <stdint.h>

#include "qladmin.h"

#pragma pack(push, 1)
// A category: its name and the number of its settings offered on the
// connection.
typedef struct DtCategoryRecord {
  char name[256];
  uint32_t count;
} DtCategoryRecord;

// What DtGetSettingInfo answers (268 bytes).
typedef struct DtSettingInfo {
  int32_t type;       // DT_TYPE_*
  char name[260];
  int32_t remote;     // 1: offered on connections to other computers
} DtSettingInfo;
#pragma pack(pop)

// Setting types.
#define DT_TYPE_BOOLEAN 0
#define DT_TYPE_NUMBER 1
#define DT_TYPE_STRING 2
#define DT_TYPE_SELECTION 3
#define DT_TYPE_MULTIPLE_SELECTION 4

// String types of DtGetStringType.
#define DT_STRING_PLAIN 0
#define DT_STRING_DIRECTORY 1
#define DT_STRING_FILE 2

// `which` of the value reads.
#define DT_VALUE_DEFAULT 1
#define DT_VALUE_CURRENT 2

// Write flags: each bit a bracketed write with its mode.
#define DT_WRITE_MODE2 2
#define DT_WRITE_MODE1 4

// Size arguments are in/out byte counts: 7003 gives the size needed, with
// as much of the text as fits, terminated.
QLADMIN_API DtError DtGetCategoryListCount(int32_t h, uint32_t* count);
QLADMIN_API DtError DtGetCategoryList(int32_t h, uint32_t* count, uint32_t* categories);
QLADMIN_API DtError DtGetCategoryInfo(int32_t h, uint32_t category, DtCategoryRecord* info);
QLADMIN_API DtError DtGetSettingListCount(int32_t h, uint32_t category, uint32_t* count);
QLADMIN_API DtError DtGetSettingList(int32_t h, uint32_t category, uint32_t* count, int32_t* ids);
QLADMIN_API DtError DtGetSettingInfo(int32_t h, int32_t id, DtSettingInfo* info);
QLADMIN_API DtError DtGetSettingMap(int32_t id, uint16_t* component, uint16_t* option);
// 1 when the setting applies to the connection's server, else 0.
QLADMIN_API DtError DtIsSettingAvailable(int32_t h, int32_t id);

QLADMIN_API DtError DtGetBooleanValue(int32_t h, int32_t id, uint16_t* value, uint16_t which);
QLADMIN_API DtError DtSetBooleanValue(int32_t h, int32_t id, uint16_t value, uint16_t flags);
QLADMIN_API DtError DtGetLongValue(int32_t h, int32_t id, int32_t* value, uint16_t which);
QLADMIN_API DtError DtSetLongValue(int32_t h, int32_t id, int32_t value, uint16_t flags);
QLADMIN_API DtError DtGetValueLimit(int32_t h, int32_t id, int32_t* maximum, int32_t* minimum);

QLADMIN_API DtError DtGetStringType(int32_t h, int32_t id, uint16_t* type);
QLADMIN_API DtError DtGetStringValueSize(int32_t h, int32_t id, uint32_t* size, uint16_t which);
QLADMIN_API DtError DtGetStringValue(int32_t h, int32_t id, uint32_t* size, char* buffer, uint16_t which);
QLADMIN_API DtError DtSetStringValue(int32_t h, int32_t id, const char* text, uint16_t flags);

// Selections are indexes into the list in effect for the server. The
// count of DtGetSelectionValue comes in as the array's bytes and goes out
// as the number of indexes.
QLADMIN_API DtError DtGetSelectionValue(int32_t h, int32_t id, uint32_t* count, int32_t* indexes, uint16_t which);
QLADMIN_API DtError DtSetSelectionValue(int32_t h, int32_t id, uint32_t count, const int32_t* indexes,
                                        uint16_t flags);
QLADMIN_API DtError DtCountSelectionItems(int32_t h, int32_t id, uint32_t* count);
QLADMIN_API DtError DtGetAllPossibleSelections(int32_t h, int32_t id, uint32_t* count, int32_t* indexes);
QLADMIN_API DtError DtGetSelectionStringSize(int32_t h, int32_t id, uint32_t index, uint32_t* size);
QLADMIN_API DtError DtGetSelectionString(int32_t h, int32_t id, uint32_t index, uint32_t* size, char* buffer);

QLADMIN_API DtError DtGetBooleanStrings(int32_t h, int32_t id, uint32_t* firstSize, char* first,
                                        uint32_t* secondSize, char* second);
QLADMIN_API DtError DtGetSettingUnitsSize(int32_t h, int32_t id, uint32_t* firstSize, uint32_t* secondSize);
QLADMIN_API DtError DtGetSettingUnits(int32_t h, int32_t id, uint32_t* firstSize, char* first, int32_t* multiplier,
                                      uint32_t* secondSize, char* second);
QLADMIN_API DtError DtGetSettingHelpSize(int32_t id, uint32_t* size);
QLADMIN_API DtError DtGetSettingHelp(int32_t id, uint32_t* size, char* buffer);

#endif  // QLADMIN_DTSETTINGS_H
