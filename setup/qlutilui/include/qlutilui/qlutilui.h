// The utilities UI library (libqlutilui.so): display texts of the status
// codes of every component, the library's version record, and the client
// attribute record of the router's identified entry.
#ifndef QLUTILUI_QLUTILUI_H
#define QLUTILUI_QLUTILUI_H

#include <stdint.h>

#ifdef __cplusplus
#define QLUTILUI_API extern "C" __attribute__((visibility("default")))
#else
#define QLUTILUI_API __attribute__((visibility("default")))
#endif

struct CvnxIDClientAttrib;
struct T_CLIENTID;

// What DBUGetString is asked for.
#define QL_UI_STATUS_TEXT 0x0001u      // the code's own text
#define QL_UI_STATUS_CATEGORY 0x0002u  // the category phrase before it

// The buffer DBUGetString fills: 251 bytes (250 and the terminator).
#define QL_UI_STRING_SIZE 251u

// Five 32-bit values: 1, 11, 30, 41, 0.
typedef struct UiDllVersion {
  int32_t value[5];
} UiDllVersion;

// Writes the status text of `code` (a 16-bit status, signed) into buffer,
// which holds QL_UI_STRING_SIZE bytes. 0 when the text came from the
// table; 1 when the fallback "An internal status code N occurred. ..."
// was written (no text, no category, or no flag set). A null buffer gets
// nothing and 1.
QLUTILUI_API int32_t DBUGetString(int16_t code, char* buffer, uint16_t flags);

// 0, or -1 for a null record.
QLUTILUI_API int32_t getUIDLLVersion(UiDllVersion* record);

// Fills the first 32 bytes of the record: version 0x0700, tag 0x4A4B,
// attribute 0x410D414C, 8 zero bytes and the 16 bytes of the source client
// id (zeros without one). 0, or 1 for a null record.
QLUTILUI_API int32_t initCvnxIDClientAttrib(struct CvnxIDClientAttrib* record, const struct T_CLIENTID* source);

#endif  // QLUTILUI_QLUTILUI_H
