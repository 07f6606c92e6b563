// The setup dialogs: their templates, procedures and the helpers they
// share (item access, boxes, status texts, the module state of the open
// dialogs).
#ifndef QLODBCSETUP_DIALOGS_H
#define QLODBCSETUP_DIALOGS_H

#include <qlodbcsetup/configdsn.h>
#include <qxcore/qxdialog.h>

#include <cstdint>
#include <string>

#include "dlgids.h"

namespace qlsetup {

constexpr uint32_t kIconStop = QX_MB_ICONERROR;
constexpr uint32_t kIconQuestion = 0x00000020u;
constexpr uint32_t kIconExclamation = 0x00000030u;
constexpr uint32_t kIconInformation = 0x00000040u;

extern const char* const kSetupCaption;  // string 1002, the boxes' caption

// The templates.
extern const QXDialogTemplate kSetupDialog;         // 110
extern const QXDialogTemplate kLogonDialog;         // 111
extern const QXDialogTemplate kAdvancedDialog;      // 115
extern const QXDialogTemplate kCreateDbDialog;      // 118
extern const QXDialogTemplate kCreateEngineDialog;  // 130
extern const QXDialogTemplate kModifyEngineDialog;  // 131
extern const QXDialogTemplate kEngineAdvDialog;     // 136
extern const QXDialogTemplate kAddLocationDialog;   // 150

// Items.
std::string ItemText(QXDialogWindow d, int32_t id);
void SetItemText(QXDialogWindow d, int32_t id, const std::string& text);
void EnableItem(QXDialogWindow d, int32_t id, bool on);
bool IsChecked(QXDialogWindow d, int32_t id);
void CheckItem(QXDialogWindow d, int32_t id, bool on);
intptr_t ItemOp(QXDialogWindow d, int32_t id, uint32_t op, uintptr_t w = 0, intptr_t l = 0);
intptr_t AddEntry(QXDialogWindow d, int32_t id, const std::string& text);
std::string EntryText(QXDialogWindow d, int32_t id, intptr_t index);

// A box; an empty caption shows none.
int32_t ShowBox(const std::string& caption, const std::string& text, uint32_t style);
// The text DBUGetString gives for the status.
std::string StatusText(uint16_t status);
// A failure sentence, a blank and the status text, stop icon.
void ShowStatusFailure(const char* sentence, uint16_t status, uint32_t icon = kIconStop);

// The value of a slot and its set flag.
bool SlotSet(int slot);
std::string Slot(int slot);
void SetSlot(int slot, const std::string& value);
void ClearSlot(int slot);

// Whether a name from the server may go into a list (and from there into
// odbc.ini): no control characters, no "[" or "]".
bool AcceptableServerName(const std::string& name);

// The shared module state of the dialogs of one ConfigDSN call.
struct DialogState {
  bool namePresent = false, serverPresent = false, databasePresent = false;
  bool databaseCreated = false;
  bool creatingEngineDsn = false;
  bool engineDsnStored = false;
  std::string openingEngineName;
  // The create-database dialog.
  bool dbNamePresent = false, dictionaryPresent = false, locationsPresent = false;
  bool databaseChosen = false;
  std::string previousDictionary;
  QXDialogWindow parent = nullptr;  // the window ConfigDSN was given
};
DialogState& Dialogs();

// Opens the setup dialog over the window: true when it ended with OK.
bool RunSetupDialog(void* window);

bool FillDatabaseList(QXDialogWindow d, int32_t list);
bool ConnectToServer(QXDialogWindow d);
bool TestDSNConnection(QXDialogWindow owner);
void ShowHelp(uint32_t context);
// Centres the window over its parent (null: the desktop).
void CenterWindow(QXDialogWindow window, QXDialogWindow parent = nullptr);

intptr_t SetupDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t LogonDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t AdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t HelpDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t CreateDBDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t AddDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t EngDSNDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);
intptr_t EngAdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l);

// The universal name of a path: 0, -6 for a path that cannot be parsed.
int32_t ConvertToUNC(const char* path, std::string* out, bool networkLookup);
int32_t ConvertToUNCWithMessage(const char* path, std::string* out, bool networkLookup);
bool BrowseFolder(QXDialogWindow d, int32_t button);
bool ShowDatabaseDetails(QXDialogWindow d);
bool FillEngineDSNList(QXDialogWindow d);
void TrimTrailingSpace(std::string* text);
// The connection string of the test, and one value of it.
std::string TestConnectionString();
std::string ConnectionValue(const std::string& value, bool always);
extern const QXWCHAR kSetupSettingsKey[];

}  // namespace qlsetup

#endif  // QLODBCSETUP_DIALOGS_H
