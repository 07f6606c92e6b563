// What the dictionary exports stand on: the table of 16-bit dictionary
// handles, the catalog context of a dictionary (a reference of the request
// layer and the "QCatalog" bundle), the message text of the last failing
// dictionary operation, the split of a dictionary path and the check of
// object names.
#ifndef QLADMIN_SRC_DICTIONARY_H
#define QLADMIN_SRC_DICTIONARY_H

#include <cstdint>
#include <string>

namespace qla {

constexpr uint32_t kErrorTextBytes = 255;

// A dictionary's catalog context.
struct CatalogContext {
  void* bundle = nullptr;  // the bundle's reference, or null
  char* errorText = nullptr;
  uint32_t errorTextSize = 0;
  int32_t dictionaryId = -1;
};

// An open dictionary. The dictionary requests keep their state beside the
// catalog context.
struct DtDictionary {
  CatalogContext catalog;
  int32_t lastDetail = 0;
  int32_t connection = -1;
  uint16_t component = 0;
  uint32_t engineVersion = 0;  // major * 100 + minor
  bool ownsConnection = false;
};

// Handles are the table's positions plus one; 0 is never a handle. 0 when
// the table has no position left (65,535 in use).
uint16_t AssignDictionaryHandle(DtDictionary* dictionary);
DtDictionary* LookUpDictionary(uint16_t handle);
void ReleaseDictionaryHandle(uint16_t handle);
// Frees the table (the library's unload).
void FreeDictionaryTable();

// The process-wide error text (255 bytes).
char* ErrorText();

void StartCatalogContext(DtDictionary* dictionary, char* errorText, uint32_t size);
void StopCatalogContext(DtDictionary* dictionary);
// The bundle key of an engine's detail code.
std::u16string CatalogKey(uint32_t detailCode);
// Puts the bundle's text of the detail code into the error text; leaves it
// as it was without a bundle or a text.
void LookUpCatalogMessage(DtDictionary* dictionary, uint32_t detailCode, char* errorText, uint32_t size);

// Splits a dictionary path into the path the server uses and the server's
// name (empty for a file of this computer). 0, or the parser's status.
int32_t SplitDictionaryPath(const char* path, std::string* serverPath, std::string* server);

// 0 when a name may name an object, else 7004: the caller's text (UTF-8
// when callerUtf8, else the local code page) of at most 32 bytes that
// converts, starts with a letter of any script and holds none of
// "[]{}()?*=!@,;".
uint16_t CheckObjectName(const char* name, bool callerUtf8 = false);

}  // namespace qla

#endif  // QLADMIN_SRC_DICTIONARY_H
