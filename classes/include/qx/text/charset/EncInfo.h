// Encoding information: the named encodings with their Windows code page
// numbers, for other libraries (and for the codec manager's alias lookup).
#ifndef QX_TEXT_CHARSET_ENCINFO_H
#define QX_TEXT_CHARSET_ENCINFO_H

#include <qx/qxclasses.h>

// 16 bytes. The name is static text of the class library (valid while it
// is loaded).
typedef struct STRUCT_QX_ENCINFO {
  const char16_t* name;  // canonical name
  uint32_t codePage;     // Windows code page
  uint32_t reserved;     // always 0
} STRUCT_QX_ENCINFO;

// *count = 0 with null records asks for the number (QX_E_BUFFER_TOO_SMALL
// and *count set); too small a *count likewise; otherwise every record in
// table order and S_OK. E_INVALIDARG for a null count, or a non-zero count
// with null records.
QXCLASSES_EXTERN_C QXRESULT QXEnumerateEncInfo(uint32_t* count, STRUCT_QX_ENCINFO* records);
// S_OK and the record, E_FAIL when no record has the code page,
// E_INVALIDARG for a null record.
QXCLASSES_EXTERN_C QXRESULT QXGetEncInfoByCodePage(uint32_t codePage, STRUCT_QX_ENCINFO* record);
// By canonical name, alias or decimal code page, compared in ASCII upper
// case. S_OK, E_FAIL or E_INVALIDARG.
QXCLASSES_EXTERN_C QXRESULT QXGetEncInfoByName(const char16_t* name, STRUCT_QX_ENCINFO* record);

#endif  // QX_TEXT_CHARSET_ENCINFO_H
