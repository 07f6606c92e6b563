// The library's three exports.
#include <qlrouter/qlrouter.h>
#include <qlutilui/qlutilui.h>

#include <cstring>

#include "uistrings.h"

QLUTILUI_API int32_t DBUGetString(int16_t code, char* buffer, uint16_t flags) {
  return qlutilui::GetStatusString(qlutilui::BuiltTable(), code, buffer, flags);
}

QLUTILUI_API int32_t getUIDLLVersion(UiDllVersion* record) {
  if (!record) return -1;
  *record = UiDllVersion{{1, 11, 30, 41, 0}};
  return 0;
}

QLUTILUI_API int32_t initCvnxIDClientAttrib(CvnxIDClientAttrib* record, const T_CLIENTID* source) {
  if (!record) return 1;
  // Only the 32 bytes of the short form are the caller's record; the rest
  // of the router's declaration (an extended client id) is not touched.
  record->version = 0x0700;
  record->tag = 0x4A4B;
  record->attribute = 0x410D414Cu;
  record->reserved[0] = 0;
  record->reserved[1] = 0;
  static_assert(sizeof(T_CLIENTID) == QL_CLIENT_ID_SIZE);
  if (source) {
    std::memcpy(record->clientId, source, QL_CLIENT_ID_SIZE);
  } else {
    std::memset(record->clientId, 0, QL_CLIENT_ID_SIZE);
  }
  return 0;
}
