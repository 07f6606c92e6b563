// The setup dialog (110), the logon (111) and advanced connection (115)
// dialogs, the connection test and the help launcher.
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>
#include <qlutilui/qlutilui.h>
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxutf8.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs.h"
#include "installer.h"
#include "texts.h"

namespace qlsetup {

// Runs the setup dialog and the logon and advanced dialogs opened from it, and fills the database
// list from the engine. The values being edited live in the slots of the current set-up, while
// three flags in the dialog state say whether name, server and database are filled in and so which
// buttons work. Opening the dialog loads slots and controls, edits flow back into the slots, and
// OK hands them to WriteDSNValues. Commands that need the engine connect, probe which component
// answers, do their work and disconnect, sharing one handle and component in the set-up state.
const char* const kSetupCaption = Text(kStrCaption);

namespace {

constexpr char kOdbcIni[] = "odbc.ini";
constexpr char kNoDescription[] = "(()(^g-(1,((";

// Pairs the text shown in the transport list with the value kept in the slot and in odbc.ini.
struct Hint {
  const char* text;
  const char* value;
};
constexpr Hint kHints[] = {{Text(kStrHintTcpSpx), "TCP:SPX"},
                           {Text(kStrHintSpxTcp), "SPX:TCP"},
                           {Text(kStrHintTcp), "TCP"},
                           {Text(kStrHintSpx), "SPX"}};

SetupBlock& block() { return *CurrentSetup().block; }
std::string dsnName() { return CurrentSetup().entryName; }
bool configured() { return !CurrentSetup().newDataSource; }

// Reads under entryName, not under the name slot, so typing another name in the dialog does not
// change where stored values come from.
std::string stored(const char* key, const char* fallback) {
  return InstallerReadString(dsnName().c_str(), key, fallback, kOdbcIni);
}

// The setup dialog's buttons follow the three flags.
void applyButtons(QXDialogWindow d) {
  // Callers must bring the three flags up to date first; the controls themselves are not looked at
  // here.
  const DialogState& s = Dialogs();
  const bool all = s.namePresent && s.serverPresent && s.databasePresent;
  EnableItem(d, kIdOk, all);
  EnableItem(d, kIdTest, all);
  EnableItem(d, kIdCreateDatabase, s.serverPresent);
  EnableItem(d, kIdGetList, s.serverPresent);
  EnableItem(d, kIdDatabase, s.databasePresent);
}

bool isEngine(int32_t component) {
  return component == CVNX_SRVR_ENGINE_CID || component == CVNX_CLNT_ENGINE_CID || component == CVNX_XLT_CID;
}

// The hint chosen in 143 into TransportHint; unchanged for another text.
void takeHint(QXDialogWindow d) {
  const std::string text = ItemText(d, kIdTransportHint);
  for (const Hint& h : kHints)
    if (text == h.text) SetSlot(kSlotTransportHint, h.value);
}

// May be called with nothing open. Setting kNoConnection afterwards, whatever the disconnect left
// in the handle, makes a second call harmless.
void disconnect() {
  SetupState& s = CurrentSetup();
  if (s.handle != kNoConnection) AdminDisconnect(&s.handle);
  s.handle = kNoConnection;
}

// The probe after a connection: false when no engine to work with answers
// (the probe told the user, or string 1015 does).
bool probe(QXDialogWindow d) {
  SetupState& s = CurrentSetup();
  const int32_t component = ProbeEngine(d, s.handle);
  if (component < 0) return false;
  if (!isEngine(component)) {
    ShowBox(kSetupCaption, Text(kStrNoServerEngine), QX_MB_OK | kIconInformation);
    return false;
  }
  // Later requests on this handle are addressed to this component, so a probe must succeed before
  // FillDatabaseList is used.
  s.component = component;
  return true;
}

// A slot that is already set wins over the stored value, and the stored value over the default.
// odbc.ini is read only for an existing data source; a new one starts from the defaults.
void initSetup(QXDialogWindow d) {
  DialogState& ds = Dialogs();
  SetupState& s = CurrentSetup();
  CenterWindow(d, ds.parent);
  if (!SlotSet(kSlotDsn)) SetSlot(kSlotDsn, "");
  SetItemText(d, kIdDsnName, Slot(kSlotDsn));
  if (!SlotSet(kSlotDescription)) {
    if (!configured()) {
      SetSlot(kSlotDescription, s.driver);
    } else {
      // The odd fallback text serves as a marker: getting it back means there is no Description
      // key, which a stored empty description would not show. The driver name then stands in and
      // the user is told.
      std::string text = stored("Description", kNoDescription);
      if (text == kNoDescription) {
        text = s.driver;
        ShowBox(kSetupCaption, Text(kStrDescriptionGone), QX_MB_OK | kIconInformation);
      }
      SetSlot(kSlotDescription, text);
    }
  }
  SetItemText(d, kIdDescription, Slot(kSlotDescription));
  struct Default {
    int slot;
    const char* key;
    const char* value;
  };
  for (const Default& v : {Default{kSlotArrayFetchOn, "ArrayFetchOn", "1"},
                           Default{kSlotArrayBufferSize, "ArrayBufferSize", "8"},
                           Default{kSlotTcpPort, "TCPPort", "1583"}}) {
    if (SlotSet(v.slot)) continue;
    std::string text = configured() ? stored(v.key, "") : "";
    // Without a stored TCPPort the port is the one the stored ServerName
    // carries, which the driver connects to.
    std::string server;
    if (text.empty() && v.slot == kSlotTcpPort && configured())
      SplitStoredServerName(stored("ServerName", ""), &server, &text);
    // An empty stored value counts as missing: an ArrayBufferSize stored as empty becomes 8.
    SetSlot(v.slot, text.empty() ? v.value : text);
  }
  for (const Default& v : {Default{kSlotTranslationDll, "TranslationDLL", ""},
                           Default{kSlotTranslationOption, "TranslationOption", ""},
                           Default{kSlotDtTranslate, "DtTranslate", ""}}) {
    // These three have no default text, so a missing key gives an empty slot.
    if (!SlotSet(v.slot)) SetSlot(v.slot, configured() ? stored(v.key, "") : "");
  }
  if (!SlotSet(kSlotServerName)) {
    if (!configured()) {
      SetSlot(kSlotServerName, "localhost");
    } else {
      // The stored value ends in "." and its port, of any length; a value
      // without one shows whole.
      const std::string text = stored("ServerName", "");
      std::string server, port;
      if (!text.empty()) SetSlot(kSlotServerName, SplitStoredServerName(text, &server, &port) ? server : text);
    }
  }
  SetItemText(d, kIdServerName, Slot(kSlotServerName));
  if (!SlotSet(kSlotTransportHint)) {
    // A new data source gets TCP:SPX silently; an existing one without a stored hint gets the same
    // value together with a notice.
    std::string text = configured() ? stored("TransportHint", "") : "TCP:SPX";
    if (text.empty()) {
      text = "TCP:SPX";
      ShowBox(kSetupCaption, Text(kStrHintGone), QX_MB_OK | kIconInformation);
    }
    SetSlot(kSlotTransportHint, text);
  }
  const char* hintText = "";
  // One pass both fills the list and finds the display text that belongs to the slot's value,
  // since the list shows texts and the slot holds values.
  for (const Hint& h : kHints) {
    AddEntry(d, kIdTransportHint, h.text);
    if (Slot(kSlotTransportHint) == h.value) hintText = h.text;
  }
  ItemOp(d, kIdTransportHint, QX_DLGOP_SETCURSEL,
         static_cast<uintptr_t>(
             ItemOp(d, kIdTransportHint, QX_DLGOP_FINDPREFIX, 0, reinterpret_cast<intptr_t>(hintText))));
  if (!SlotSet(kSlotDbq) && configured()) {
    const std::string text = stored("DBQ", "");
    if (!text.empty()) SetSlot(kSlotDbq, text);
  }
  // The known database is added as the list's one entry, so it shows without a connection to the
  // server.
  if (SlotSet(kSlotDbq)) {
    ItemOp(d, kIdDatabase, QX_DLGOP_SETCURSEL, static_cast<uintptr_t>(AddEntry(d, kIdDatabase, Slot(kSlotDbq))));
  }
  if (!SlotSet(kSlotServerDsn) && configured()) {
    const std::string text = stored("ServerDSN", "");
    if (!text.empty()) SetSlot(kSlotServerDsn, text);
  }
  // An existing data source that names neither a database nor an engine data source is reported,
  // but the dialog still opens so that one can be chosen.
  if (configured() && !SlotSet(kSlotDbq) && !SlotSet(kSlotServerDsn))
    ShowBox(kSetupCaption, Text(kStrNothingReferenced), QX_MB_OK | kIconStop);
  // The flags are taken from the slots once these are final, because applyButtons relies on them.
  // A slot can be set and still be empty, so server and database are tested for both.
  ds.namePresent = !Slot(kSlotDsn).empty();
  ds.serverPresent = SlotSet(kSlotServerName) && !Slot(kSlotServerName).empty();
  ds.databasePresent = SlotSet(kSlotDbq) && !Slot(kSlotDbq).empty();
  applyButtons(d);
}

void getList(QXDialogWindow d) {
  DialogState& ds = Dialogs();
  SetSlot(kSlotServerName, ItemText(d, kIdServerName));
  ds.serverPresent = !Slot(kSlotServerName).empty();
  ds.databasePresent = false;
  QXDialogSetCursor(QX_CURSOR_WAIT);
  if (ConnectToServer(d)) {
    if (probe(d)) {
      if (FillDatabaseList(d, kIdDatabase)) EnableItem(d, kIdDatabase, true);
      intptr_t at = 0;
      // The slot still holds the earlier choice, as the box is read back only at the end. Looking
      // it up here lets a refreshed list come up on the same database.
      if (SlotSet(kSlotDbq)) {
        const std::string value = Slot(kSlotDbq);
        at = ItemOp(d, kIdDatabase, QX_DLGOP_FINDPREFIX, 0, reinterpret_cast<intptr_t>(value.c_str()));
      }
      if (ItemOp(d, kIdDatabase, QX_DLGOP_GETCOUNT) > 0)
        ItemOp(d, kIdDatabase, QX_DLGOP_SETCURSEL, static_cast<uintptr_t>(at));
    }
    // Reached after a failed probe too, so the handle does not stay open.
    disconnect();
  }
  // The slot and flag follow whatever the box shows now, whether or not the list could be read.
  SetSlot(kSlotDbq, ItemText(d, kIdDatabase));
  ds.databasePresent = !Slot(kSlotDbq).empty();
  QXDialogSetCursor(QX_CURSOR_ARROW);
  applyButtons(d);
}

// The connection of Create... and the engine commands: a logon for
// another computer, then the probe.
bool logOn(QXDialogWindow d) {
  // Another computer needs a user and password, which LogonDlgProc asks for and connects with
  // itself; this computer is tried with empty ones. Either way true means an open handle that the
  // caller must close.
  if (!QXIsThisMyComputerA(Slot(kSlotServerName).c_str()))
    return QXDialogBox(&kLogonDialog, LogonDlgProc, 0, d) == QX_IDOK;
  return ConnectToServer(d);
}

// An engine data source created or modified from the setup dialog's
// engine controls (which template 110 does not carry).
void engineDataSource(QXDialogWindow d, bool creating) {
  DialogState& ds = Dialogs();
  const bool connected = logOn(d);
  if (connected && probe(d)) {
    ds.creatingEngineDsn = creating;
    if (!creating) SetSlot(kSlotServerDsn, ItemText(d, kIdEngineDsnList));
    // Cleared before the dialog runs, so that a result left from an earlier run is not taken for
    // this one.
    ds.engineDsnStored = false;
    QXDialogBox(creating ? &kCreateEngineDialog : &kModifyEngineDialog, EngDSNDlgProc, 0, d);
    // The data source is added only when the search finds no entry for it, which keeps a modified
    // one from being listed twice.
    if (ds.engineDsnStored && ItemOp(d, kIdEngineDsnList, QX_DLGOP_FINDPREFIX, 0,
                                     reinterpret_cast<intptr_t>(Slot(kSlotServerDsn).c_str())) < 0)
      ItemOp(d, kIdEngineDsnList, QX_DLGOP_SETCURSEL,
             static_cast<uintptr_t>(AddEntry(d, kIdEngineDsnList, Slot(kSlotServerDsn))));
  }
  // Tied to the connection and not to the probe: a server without a usable engine still has to be
  // disconnected.
  if (connected) disconnect();
  applyButtons(d);
}

// Create...: a logon for another computer, then the create-database
// dialog.
void createDatabase(QXDialogWindow d) {
  DialogState& ds = Dialogs();
  const bool connected = logOn(d);
  if (connected && probe(d)) {
    ds.databaseCreated = false;
    QXDialogBox(&kCreateDbDialog, CreateDBDlgProc, 0, d);
    if (ds.databaseCreated) {
      // The server slot may have changed since the box was filled, for instance in the logon. The
      // box is settled before the database is added, because the handler for a change of the
      // server box empties the database list and clears its flag.
      if (strcasecmp(ItemText(d, kIdServerName).c_str(), Slot(kSlotServerName).c_str()) != 0)
        SetItemText(d, kIdServerName, Slot(kSlotServerName));
      block().slot[kSlotDbq].set = 1;
      EnableItem(d, kIdDatabase, true);
      ItemOp(d, kIdDatabase, QX_DLGOP_SETCURSEL, static_cast<uintptr_t>(AddEntry(d, kIdDatabase, Slot(kSlotDbq))));
      ds.databasePresent = true;
    }
  }
  if (connected) disconnect();
  SetSlot(kSlotDbq, ItemText(d, kIdDatabase));
  applyButtons(d);
}

void setupOk(QXDialogWindow d) {
  QXDialogSetCursor(QX_CURSOR_WAIT);
  SetSlot(kSlotDsn, ItemText(d, kIdDsnName));
  SetSlot(kSlotDescription, ItemText(d, kIdDescription));
  SetSlot(kSlotDbq, ItemText(d, kIdDatabase));
  SetSlot(kSlotServerName, ItemText(d, kIdServerName));
  // A data source saved from this dialog refers to its database through DBQ, so the engine data
  // source is blanked and its slot marked as not set.
  SetSlot(kSlotServerDsn, "");
  takeHint(d);
  block().slot[kSlotServerDsn].set = 0;
  const bool written = WriteDSNValues(d);
  QXDialogSetCursor(QX_CURSOR_ARROW);
  // After a failed write the dialog stays open with the user's entries still on screen.
  if (written) QXDialogEnd(d, QX_IDOK);
}

}  // namespace

// Returns 1 for a message it has dealt with and 0 for the rest. Edits update slot, flag and
// buttons together, so the buttons match the text after each change.
intptr_t SetupDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  DialogState& ds = Dialogs();
  if (message == QX_WM_INITDIALOG) {
    initSetup(d);
    return 1;
  }
  if (message == QX_WM_HELP) {
    ShowHelp(300008);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  const int32_t id = QX_COMMAND_ID(w);
  const uint32_t code = QX_COMMAND_CODE(w);
  switch (id) {
    case kIdDsnName:
      if (code != QX_EN_CHANGE) return 0;
      SetSlot(kSlotDsn, ItemText(d, kIdDsnName));
      ds.namePresent = !Slot(kSlotDsn).empty();
      applyButtons(d);
      return 1;
    case kIdServerName:
      if (code != QX_EN_CHANGE) return 0;
      SetSlot(kSlotServerName, ItemText(d, kIdServerName));
      ds.serverPresent = !Slot(kSlotServerName).empty();
      // The listed databases belong to the previous server, so the list is emptied and OK and Test
      // stay off until a database is chosen again.
      ItemOp(d, kIdDatabase, QX_DLGOP_RESET);
      ds.databasePresent = false;
      applyButtons(d);
      return 1;
    case kIdDatabase:
      if (code != QX_CBN_SELCHANGE) return 0;
      SetSlot(kSlotDbq, ItemText(d, kIdDatabase));
      ds.databasePresent = !Slot(kSlotDbq).empty();
      applyButtons(d);
      return 1;
    case kIdAdvanced:
      QXDialogBox(&kAdvancedDialog, AdvancedDlgProc, 0, d);
      return 1;
    case kIdGetList:
      getList(d);
      return 1;
    case kIdCreateDatabase:
      createDatabase(d);
      return 1;
    case kIdTest:
      // Copies the server, database and hint from the controls first, so the test runs on what is
      // on screen.
      SetSlot(kSlotServerName, ItemText(d, kIdServerName));
      SetSlot(kSlotDbq, ItemText(d, kIdDatabase));
      SetSlot(kSlotServerDsn, "");
      takeHint(d);
      TestDSNConnection(d);
      return 1;
    case kIdModifyEngineDsn:
    case kIdCreateEngineDsn:
      engineDataSource(d, id == kIdCreateEngineDsn);
      return 1;
    case kIdListEngineDsns:
      FillEngineDSNList(d);
      return 1;
    case kIdEngineDsnList:
      if (code == QX_CBN_SELCHANGE) SetSlot(kSlotServerDsn, ItemText(d, kIdEngineDsnList));
      return 1;
    case kIdHelp:
      ShowHelp(300008);
      return 1;
    case kIdOk:
      setupOk(d);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    default:
      return 0;
  }
}

bool RunSetupDialog(void* window) {
  // Starts from fresh flags. The parent must be stored before the dialog opens, because initSetup
  // centers the window on it.
  Dialogs() = DialogState{};
  Dialogs().parent = static_cast<QXDialogWindow>(window);
  const intptr_t result = QXDialogBox(&kSetupDialog, SetupDlgProc, 0, static_cast<QXDialogWindow>(window));
  // Closes a connection still open when the dialog ends, whichever way it ended.
  disconnect();
  return result == QX_IDOK;
}

// ---------------------------------------------------------------------------
// Logon.

namespace {
// Whether the server and user boxes hold text. They outlive the dialog, so both are reset when it
// opens.
bool g_logonServer = false, g_logonUser = false;
}

// On success the open handle is left in the set-up state and the dialog ends with QX_IDOK; the
// code that opened the dialog disconnects.
intptr_t LogonDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  if (message == QX_WM_INITDIALOG) {
    g_logonServer = false;
    if (Dialogs().serverPresent) {
      SetItemText(d, kIdLogonServer, Slot(kSlotServerName));
      g_logonServer = !Slot(kSlotServerName).empty();
    }
    g_logonUser = false;
    // The user box starts empty, so OK stays off until something is typed there. An empty password
    // is allowed and does not affect the button.
    EnableItem(d, kIdOk, false);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  const int32_t id = QX_COMMAND_ID(w);
  if ((id == kIdLogonUser || id == kIdLogonServer) && QX_COMMAND_CODE(w) == QX_EN_CHANGE) {
    (id == kIdLogonUser ? g_logonUser : g_logonServer) = !ItemText(d, id).empty();
    EnableItem(d, kIdOk, g_logonUser && g_logonServer);
    return 1;
  }
  if (id == 2) {
    QXDialogEnd(d, QX_IDCANCEL);
    return 1;
  }
  if (id != 1) return 0;
  char user[513] = {};
  char password[513] = {};
  ItemOp(d, kIdLogonUser, QX_DLGOP_GETTEXT, sizeof user, reinterpret_cast<intptr_t>(user));
  ItemOp(d, kIdLogonPassword, QX_DLGOP_GETTEXT, sizeof password, reinterpret_cast<intptr_t>(password));
  // The user may have typed another server here, so the slot is updated before it is used for the
  // connection.
  SetSlot(kSlotServerName, ItemText(d, kIdLogonServer));
  SetupState& s = CurrentSetup();
  QXDialogSetCursor(QX_CURSOR_WAIT);
  const uint16_t status = AdminConnect(Slot(kSlotServerName).c_str(), user, password, &s.handle);
  // The password lives only for the call.
  explicit_bzero(password, sizeof password);
  explicit_bzero(user, sizeof user);
  QXDialogSetCursor(QX_CURSOR_ARROW);
  if (status == 0) {
    QXDialogEnd(d, QX_IDOK);
    return 1;
  }
  // disconnect tests the handle against kNoConnection, so a failed attempt must not leave another
  // value in it. The dialog stays open for another try.
  s.handle = kNoConnection;
  ShowStatusFailure(Text(kStrLogonFailed), status);
  return 1;
}

// ---------------------------------------------------------------------------
// Advanced connection attributes.

namespace {

// Looks only for empty boxes: a port is required, a buffer size only while array fetch is on. The
// range of the size is checked in advancedOk.
void advancedOkRule(QXDialogWindow d) {
  const bool port = !ItemText(d, kIdTcpPort).empty();
  const bool fetch = IsChecked(d, kIdArrayFetch);
  EnableItem(d, kIdOk, port && (!fetch || !ItemText(d, kIdArrayBufferSize).empty()));
}

bool oemInstalled() {
  // A missing entry reads as empty text and so counts as not installed.
  return strcasecmp(InstallerReadString("ODBC Translators", "Quillet Software OEM to ANSI", "", "odbcinst.ini").c_str(),
                    "Installed") == 0;
}

std::string bufferSizeOrDefault() { return SlotSet(kSlotArrayBufferSize) ? Slot(kSlotArrayBufferSize) : "8"; }

// Accepts 1 to 64 in one or two digits: "08" passes as 8, while "0", "65" and "4k" fail. The
// length limit also keeps the sum from overflowing.
bool bufferSizeValid(const std::string& text) {
  if (text.empty() || text.size() > 2) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 64;
}

void advancedInit(QXDialogWindow d) {
  ItemOp(d, kIdArrayBufferSize, QX_DLGOP_SETLIMIT, 2);
  // Without a value in the slot array fetch shows as on with a size of 8, the same defaults that
  // initSetup uses.
  if (SlotSet(kSlotArrayFetchOn)) {
    if (Slot(kSlotArrayFetchOn) == "1") {
      CheckItem(d, kIdArrayFetch, true);
      SetItemText(d, kIdArrayBufferSize, bufferSizeOrDefault());
    } else {
      CheckItem(d, kIdArrayFetch, false);
      EnableItem(d, kIdArrayBufferSize, false);
    }
  } else {
    CheckItem(d, kIdArrayFetch, true);
    SetItemText(d, kIdArrayBufferSize, "8");
  }
  if (SlotSet(kSlotTcpPort)) {
    // The port counts as standard by its text, so "1583" ticks the default box and locks the
    // field, while any other text leaves it open for editing.
    const bool standard = Slot(kSlotTcpPort) == "1583";
    CheckItem(d, kIdTcpPortDefault, standard);
    EnableItem(d, kIdTcpPort, !standard);
    SetItemText(d, kIdTcpPort, Slot(kSlotTcpPort));
  }
  const bool oem = oemInstalled();
  EnableItem(d, kIdTranslationOem, oem);
  // The stored choice, not one made earlier in this dialog's session.
  SetSlot(kSlotDtTranslate, stored("DtTranslate", ""));
  // Auto takes precedence over a translation library, and the library counts only while the OEM
  // translator is installed; otherwise the choice falls to none.
  if (SlotSet(kSlotDtTranslate) && strcasecmp(Slot(kSlotDtTranslate).c_str(), "Auto") == 0)
    CheckItem(d, kIdTranslationAuto, true);
  else if (oem && SlotSet(kSlotTranslationDll) && !Slot(kSlotTranslationDll).empty())
    CheckItem(d, kIdTranslationOem, true);
  else
    CheckItem(d, kIdTranslationNone, true);
  advancedOkRule(d);
}

void advancedOk(QXDialogWindow d) {
  SetupBlock& b = block();
  b.slot[kSlotArrayFetchOn].set = 1;
  if (IsChecked(d, kIdArrayFetch)) {
    const std::string text = ItemText(d, kIdArrayBufferSize);
    if (!bufferSizeValid(text)) {
      // A size that fails the check is marked as not set, and the dialog stays open with the text
      // selected for correction.
      b.slot[kSlotArrayBufferSize].set = 0;
      char message[512];
      std::snprintf(message, sizeof message, Text(kStrBufferSize), 1, 64, text.c_str());
      ShowBox(kSetupCaption, message, QX_MB_OK | kIconStop);
      ItemOp(d, kIdArrayBufferSize, QX_DLGOP_SELECTTEXT);
      return;
    }
    SetSlot(kSlotArrayBufferSize, text);
  } else {
    SetSlot(kSlotArrayBufferSize, "");
    b.slot[kSlotArrayBufferSize].set = 0;
  }
  // Blanking all three first makes the choices exclude each other: Auto sets only DtTranslate, OEM
  // only the library path from odbcinst.ini, and none leaves them empty.
  SetSlot(kSlotTranslationDll, "");
  SetSlot(kSlotTranslationOption, "");
  SetSlot(kSlotDtTranslate, "");
  if (IsChecked(d, kIdTranslationAuto))
    SetSlot(kSlotDtTranslate, "Auto");
  else if (IsChecked(d, kIdTranslationOem))
    SetSlot(kSlotTranslationDll, InstallerReadString("Quillet Software OEM to ANSI", "Translator", "", "odbcinst.ini"));
  QXDialogEnd(d, QX_IDOK);
}

}  // namespace

// Changes of array fetch, buffer size and port go into the slots as they happen; the translation
// choice is read from the controls only on OK.
intptr_t AdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  if (message == QX_WM_INITDIALOG) {
    advancedInit(d);
    return 1;
  }
  if (message == QX_WM_HELP) {
    ShowHelp(300004);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  const int32_t id = QX_COMMAND_ID(w);
  const uint32_t code = QX_COMMAND_CODE(w);
  switch (id) {
    case kIdArrayFetch:
      if (IsChecked(d, kIdArrayFetch)) {
        SetSlot(kSlotArrayFetchOn, "1");
        EnableItem(d, kIdArrayBufferSize, true);
        SetItemText(d, kIdArrayBufferSize, bufferSizeOrDefault());
      } else {
        SetSlot(kSlotArrayFetchOn, "0");
        EnableItem(d, kIdArrayBufferSize, false);
      }
      advancedOkRule(d);
      return 1;
    case kIdArrayBufferSize:
      if (code != QX_EN_CHANGE) return 0;
      SetSlot(kSlotArrayBufferSize, ItemText(d, kIdArrayBufferSize));
      // An emptied box counts as not set, so bufferSizeOrDefault falls back to 8: clear the size,
      // switch array fetch off and on again, and the box shows 8.
      if (Slot(kSlotArrayBufferSize).empty()) block().slot[kSlotArrayBufferSize].set = 0;
      advancedOkRule(d);
      return 1;
    case kIdTcpPort:
      if (code != QX_EN_CHANGE) return 0;
      SetSlot(kSlotTcpPort, ItemText(d, kIdTcpPort));
      advancedOkRule(d);
      return 1;
    case kIdTcpPortDefault:
      if (IsChecked(d, kIdTcpPortDefault)) {
        SetItemText(d, kIdTcpPort, "1583");
        EnableItem(d, kIdTcpPort, false);
      } else {
        SetItemText(d, kIdTcpPort, "");
        EnableItem(d, kIdTcpPort, true);
      }
      return 1;
    case kIdOk:
      advancedOk(d);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    case kIdHelp:
      ShowHelp(300004);
      return 1;
    default:
      return 0;
  }
}

// Ends with the id of the button pressed, 1 or 2, as the dialog's result.
intptr_t HelpDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  if (message == QX_WM_INITDIALOG) {
    CenterWindow(d);
    return 1;
  }
  if (message == QX_WM_COMMAND && (QX_COMMAND_ID(w) == 1 || QX_COMMAND_ID(w) == 2)) {
    QXDialogEnd(d, QX_COMMAND_ID(w));
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The database list and the connection.

bool AcceptableServerName(const std::string& name) {
  // Refuses control characters, which could break a line in an ini file, and square brackets,
  // which mark section headers there. An empty name passes, so callers test for that themselves.
  // FillDatabaseList applies the same rule to database names.
  for (char c : name) {
    // As a plain char, bytes from 0x80 up can be negative and would look like control characters;
    // unsigned, the bytes of UTF-8 letters pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '[' || c == ']') return false;
  }
  return true;
}

// Needs an open handle and a component set by a successful probe. The list is emptied first, so
// after a failure it holds no names from an earlier server.
bool FillDatabaseList(QXDialogWindow d, int32_t list) {
  SetupState& s = CurrentSetup();
  ItemOp(d, list, QX_DLGOP_RESET);
  uint16_t count = 0;
  uint16_t status = CountDatabaseNames(s.handle, static_cast<uint16_t>(s.component), &count);
  if (status != 0) {
    ShowStatusFailure(Text(kStrCountNamesFailed), status);
    return false;
  }
  // A server without databases is a success with an empty list.
  if (count == 0) return true;
  // 20 bytes for each name, held to 65520, the largest multiple of 20 that fits 16 bits. A count
  // of 4000 would need 80000 and is cut to 65520, or 3276 names.
  uint32_t size = static_cast<uint32_t>(count) * 20u;
  if (size > 65520u) size = 65520u;
  std::string names(size, '\0');
  status = GetDatabaseNames(s.handle, static_cast<uint16_t>(s.component), &size, names.data());
  // Status 2300 is accepted like 0, and the names that came with it are listed.
  if (status != 0 && status != 2300) {
    ShowStatusFailure(Text(kStrNamesFailed), status);
    return false;
  }
  // The call above has replaced size with the number of bytes returned, so the unused rest of the
  // buffer is not split into empty names.
  for (std::string name : SplitDatabaseNames(names.data(), size)) {
    if (name.size() > 20) name.resize(20);
    std::string lower = name;
    // Lowercases ASCII letters only, independent of the locale, so that the name searched for
    // below is found in any case and anywhere in the text.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.find("quilletsysdb") != std::string::npos || !AcceptableServerName(name)) continue;
    AddEntry(d, list, name);
  }
  return true;
}

// Connects with an empty user and password and reports a failure itself, so callers need no
// message of their own. After true the handle is open and theirs to close.
bool ConnectToServer(QXDialogWindow) {
  SetupState& s = CurrentSetup();
  QXDialogSetCursor(QX_CURSOR_WAIT);
  const uint16_t status = AdminConnect(Slot(kSlotServerName).c_str(), "", "", &s.handle);
  QXDialogSetCursor(QX_CURSOR_ARROW);
  if (status == 0) return true;
  s.handle = kNoConnection;
  ShowStatusFailure(Text(kStrLocalConnectFailed), status);
  return false;
}

void CenterWindow(QXDialogWindow window, QXDialogWindow parent) { QXDialogCenter(window, parent); }

}  // namespace qlsetup
