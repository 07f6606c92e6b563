// Bounded texts, messages, and settings read and written under a registry
// path given as text. Paths ending in ODBC\ODBC.INI or ODBC\ODBCINST.INI go
// to unixODBC's private-profile calls (odbc.ini, odbcinst.ini); every other
// path to the core's registry store.
#ifndef QLODBCBASE_TEXTUTIL_H
#define QLODBCBASE_TEXTUTIL_H

#include <qxcore/qxregistry.h>

#include <cstdint>

// Texts.
char* StrCopyN(char* destination, const char* source, uint32_t n);
int32_t CopyTextTrunc(char* destination, const char* source, uint32_t size, uint32_t* outLength);
const char* FindTextNoCase(const char* text, const char* word, uint32_t n);
const char* FindKeywordInSql(const char* sql, const char* word);
char* TrimChars(char* text, const char* set);

struct ArgText {
  char* text;
  int32_t owned;  // MemFree'd by FreeArgTexts
};
void FreeArgTexts(ArgText* args, uint32_t count);

// NUMERIC to NUMERIC: the 19-byte value unchanged, length 19, result 0.
constexpr int32_t kNumericSize = 19;
int32_t NumericCopy(const void* source, void* target, int32_t* outLength);

// Messages: 1 when the text exists and fits with its terminator (the
// buffer is untouched otherwise).
int32_t LoadMessageString(int32_t number, char* buffer, uint32_t size);
// A new zero-filled 257-byte text (empty when there is no such message);
// null when out of memory. MemFree it.
char* LoadMessageAlloc(int32_t number);
constexpr uint32_t kMessageArea = 257;

// Registry pseudo-roots 0 to 4: root and view flag (0x200 32-bit view,
// 0x100 64-bit view); false for any other number.
bool MapPseudoRoot(uint32_t index, ENUM_QX_HKEY* root, uint32_t* viewFlags);

// Settings. The result is the length of the text in the buffer.
uint32_t ReadConfigValue(const char* path, const char* section, const char* valueName, const char* defaultText,
                         char* buffer, uint32_t size);
uint32_t ReadConfigValueEx(const char* path, const char* section, const char* valueName, const char* defaultText,
                           char* buffer, uint32_t size, bool writeBack);
// 1 on success. A null value deletes the value; a null value name the section.
int32_t WriteConfigValue(const char* path, const char* section, const char* valueName, const char* value);
// The names of the values of a key of the core's store, each terminated,
// the list ended by an empty name; the bytes used.
uint32_t EnumRegValues(ENUM_QX_HKEY root, const char* key, char* buffer, uint32_t size);
// Deletes the key with everything below it; a missing key gives 0.
int32_t DeleteRegTree(ENUM_QX_HKEY root, const char* path, uint32_t accessFlags);

#endif  // QLODBCBASE_TEXTUTIL_H
