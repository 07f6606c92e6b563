// The data source being edited by one ConfigDSN call (the SetupBlock), the
// attribute string that fills it, the checks of its values, and the one
// routine that validates a data source against its server and writes it
// into odbc.ini.
#ifndef QLODBCSETUP_CONFIGDSN_H
#define QLODBCSETUP_CONFIGDSN_H

#include <cstdint>
#include <string>

namespace qlsetup {

constexpr int kSlotCount = 18;
constexpr size_t kValueSize = 513;  // 512 characters and the terminator

enum SetupSlot : int {
  kSlotDsn = 0,
  kSlotDescription = 1,
  kSlotDbq = 2,
  kSlotServerDsn = 3,
  kSlotDictionaryLoc = 4,
  kSlotDatafileLoc = 5,
  kSlotServerName = 6,
  kSlotUnused = 7,
  kSlotEngineDsnDescription = 8,
  kSlotArrayFetchOn = 9,
  kSlotArrayBufferSize = 10,
  kSlotOpenMode = 11,
  kSlotTransportHint = 12,
  kSlotTcpPort = 13,
  kSlotTranslationDll = 14,
  kSlotTranslationOption = 15,
  kSlotReplicationSystem = 16,
  kSlotDtTranslate = 17,
};

#pragma pack(push, 1)
struct SetupValue {
  uint32_t set;
  char value[kValueSize];
};
struct SetupBlock {
  SetupValue slot[kSlotCount];
};
#pragma pack(pop)
static_assert(sizeof(SetupBlock) == 9306, "18 slots of 517 bytes");

// The state of the ConfigDSN call under way, read by WriteDSNValues and
// the dialogs it opens.
struct SetupState {
  SetupBlock* block = nullptr;
  bool newDataSource = false;
  std::string driver;     // the driver description the installer passed
  std::string entryName;  // the DSN the attributes carried on entry
  int32_t handle = -2;    // the administration connection
  int32_t component = 0;  // the engine component of the probed server
  uint16_t engineTranslationMode = 0;  // of the engine data source read from the server
};
SetupState& CurrentSetup();

// Fills the block from entries "key=value", each ended by a NUL, the list
// by an empty entry. An entry without "=" ends the parsing. A value longer
// than a slot keeps its first 512 bytes of whole characters; cut, when
// given, gets a bit (1 << slot) for each value so cut.
void ParseAttributeString(const char* attributes, SetupBlock* block, uint32_t* cut = nullptr);

// The bytes of the text that a slot keeps: all of it when it fits,
// otherwise the longest run of whole characters (the user's encoding)
// within 512 bytes.
size_t FitValue(const char* text, size_t length);
// The bytes of the text's whole characters, without a character its end
// cuts.
size_t WholeCharacters(const char* text, size_t length);

// A stored ServerName taken apart at its last ".": the server and the
// port. False when what follows the last "." is not a port.
bool SplitStoredServerName(const std::string& stored, std::string* server, std::string* port);

// Whether the name may name a data source: it converts to wide characters
// under the user's locale, starts with a letter and holds none of
// "[]{}()?*=!@,;".
bool ValidDSNName(const char* name);

// A refusal: an installer error code and its text (empty: none).
struct SetupError {
  uint32_t code = 0;
  std::string text;
  explicit operator bool() const { return code != 0; }
};

// Checks every set value before anything is asked or written: no control
// characters anywhere, no "[" or "]" in the name, a TCP/IP port from 1 to
// 65535, and a server "host:port" taken apart into its server and port.
// The block may be changed by the last.
SetupError CheckSetupValues(SetupBlock* block);

// The text of string 1003 for the name.
std::string BadNameText(const std::string& name);

// Validates the current SetupBlock against its server and writes the data
// source; owner is the window of the dialog that asks, null when silent.
// Every failure posts an installer error with its text.
bool WriteDSNValues(void* owner);

}  // namespace qlsetup

#endif  // QLODBCSETUP_CONFIGDSN_H
