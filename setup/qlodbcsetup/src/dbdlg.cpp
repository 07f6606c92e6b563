// The create-database (118) and add-location (150) dialogs, the engine
// data-source dialogs (130, 131) and their advanced dialog (136), with the
// universal-name conversion, the folder browser and the engine data-source
// list.
#include <qlclient/pathname.h>
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxutf8.h>
#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs.h"
#include "texts.h"

namespace qlsetup {
namespace {

// Pairs the text shown in the policy box with the value sent in the database flags. createDbInit
// adds the texts as entries and createDbOk turns the picked text back into its value, so both have
// to read the same table.
struct Policy {
  const char* text;
  uint8_t value;
};
// The values are not row numbers: the third row sends 3, not 2. That is why createDbOk looks the
// choice up by its text and not by its position in the box.
constexpr Policy kPolicies[] = {
    {Text(kStrPolicyClassic), 0}, {Text(kStrPolicyMixed), 1}, {Text(kStrPolicyDatabase), 3}};

// The pattern is used as a printf format with the text as its one argument, so it may hold one %s
// at most and a literal percent sign has to be doubled. A result longer than 2047 bytes is cut
// off, still terminated.
std::string format1(const char* pattern, const std::string& text) {
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, pattern, text.c_str());
  return buffer;
}

// The box text of a path that has no universal name.
std::string pathFailure(int32_t result, const std::string& path) {
  // The code -6 has its own message; every other failure code shares the general one.
  return format1(result == -6 ? Text(kStrInvalidPath) : Text(kStrCannotConvert), path);
}

uint16_t component() { return static_cast<uint16_t>(CurrentSetup().component); }
int32_t handle() { return CurrentSetup().handle; }

// One list shared by every run of the create dialog: createDbInit refills it and createDbOk
// searches it for the record behind the chosen name.
std::vector<CodePageRecord>& codePages() {
  static std::vector<CodePageRecord> records;
  return records;
}

// Compares the last four characters and folds just A to Z, so the result does not depend on the
// locale. For FILE.DDF the length is 8 and the comparison starts at index 4. The scan stops at
// QX_MAX_PATH even if the name has no terminator.
bool endsWithDdf(const STRUCT_QX_DIR_ENTRY& e) {
  size_t n = 0;
  while (n < QX_MAX_PATH && e.name[n]) ++n;
  // Has to come before the loop: with a shorter name the unsigned n - 4 would wrap around and
  // index far outside the array.
  if (n < 4) return false;
  static const char16_t kExtension[] = u".ddf";
  for (size_t i = 0; i < 4; ++i) {
    const char16_t c = e.name[n - 4 + i];
    if ((c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c) != kExtension[i]) return false;
  }
  return true;
}

// Whether the folder holds a dictionary file; Linux names keep their case,
// the extension is matched without it.
bool hasDictionaryFiles(const std::string& folder) {
  // Works on a copy, so that a typed data\db is opened as data/db while the caller keeps its own
  // text.
  std::string native = folder;
  for (char& c : native) c = c == '\\' ? '/' : c;
  QXDirHandle dir = QX_INVALID_HANDLE;
  // A folder that cannot be opened counts as having no dictionary, which makes createDbOk ask the
  // user whether to create one.
  if (QX_FAILED(QXDirOpen(qxcore::utf8ToUtf16(native).c_str(), &dir))) return false;
  bool found = false;
  STRUCT_QX_DIR_ENTRY e{};
  while (!found && QX_SUCCEEDED(QXDirRead(dir, &e))) found = endsWithDdf(e);
  QXDirClose(dir);
  return found;
}

// Reads nothing but the stored flags, so a handler has to update its own flag before it calls
// this.
void createDbOkRule(QXDialogWindow d) {
  const DialogState& s = Dialogs();
  EnableItem(d, kIdOk, s.dbNamePresent && s.dictionaryPresent && s.locationsPresent);
}

// The dialog state outlives the window, so the flags and the remembered dictionary are reset here;
// values left from an earlier run would otherwise count as input in this one.
void createDbInit(QXDialogWindow d) {
  DialogState& s = Dialogs();
  EnableItem(d, kIdOk, false);
  ItemOp(d, kIdDataLocations, QX_DLGOP_SETEXTENT, 3500);
  CheckItem(d, kIdIntegrity, true);
  CheckItem(d, kIdBound, false);
  CheckItem(d, kIdLongMetadata, false);
  for (const Policy& p : kPolicies) AddEntry(d, kIdPolicy, p.text);
  ItemOp(d, kIdPolicy, QX_DLGOP_SETCURSEL, 0);
  codePages().clear();
  uint32_t count = 0;
  // The count is asked for first to size the buffer, then passed to the list call and used again
  // for the final size. If listing fails the count becomes 0, and the box offers just the server
  // default.
  if (QX_SUCCEEDED(CountCodePages(&count)) && count > 0) {
    codePages().resize(count);
    if (QX_FAILED(ListCodePages(codePages().data(), &count))) count = 0;
    codePages().resize(count);
  }
  // A name may fill its whole field without a terminator, so its length is bounded by the field.
  // createDbOk builds the string the same way, which its comparison depends on.
  for (const CodePageRecord& r : codePages())
    AddEntry(d, kIdCodePage, std::string(r.name, strnlen(r.name, sizeof r.name)));
  // The server default has no record in codePages(), so choosing it matches nothing in createDbOk
  // and leaves the code page in the flags at 0. The index returned by AddEntry is what gets
  // selected.
  ItemOp(d, kIdCodePage, QX_DLGOP_SETCURSEL, static_cast<uintptr_t>(AddEntry(d, kIdCodePage, Text(kStrServerDefault))));
  s.dbNamePresent = s.dictionaryPresent = s.locationsPresent = false;
  s.previousDictionary.clear();
}

// The location list follows the dictionary path as it is typed.
void dictionaryChanged(QXDialogWindow d) {
  DialogState& s = Dialogs();
  const std::string text = ItemText(d, kIdDictionary);
  s.dictionaryPresent = s.locationsPresent = !text.empty();
  const intptr_t n = ItemOp(d, kIdDataLocations, QX_DLGOP_GETCOUNT);
  for (intptr_t k = 0; k < n; ++k) {
    // Finds the entry that the last change put in. Typing \data and then an x replaces the entry
    // \data with \datax, while locations added by hand stay. The loop has to end after the
    // deletion, because the entries behind it move up and n no longer fits the list.
    if (EntryText(d, kIdDataLocations, k) == s.previousDictionary) {
      ItemOp(d, kIdDataLocations, QX_DLGOP_DELETESTRING, static_cast<uintptr_t>(k));
      break;
    }
  }
  if (!text.empty()) AddEntry(d, kIdDataLocations, text);
  // Set after the loop, which still needs the old text to find the entry to replace.
  s.previousDictionary = text;
  EnableItem(d, kIdOk, s.dbNamePresent && s.dictionaryPresent);
}

// Can turn OK off but never on. Callers that may have completed the input use createDbOkRule
// instead.
void afterListChange(QXDialogWindow d) {
  DialogState& s = Dialogs();
  s.locationsPresent = ItemOp(d, kIdDataLocations, QX_DLGOP_GETCOUNT) > 0;
  if (!s.locationsPresent) EnableItem(d, kIdOk, false);
}

void deleteLocations(QXDialogWindow d) {
  int32_t picked[QX_DLG_MAXSELECTED];
  const intptr_t n =
      ItemOp(d, kIdDataLocations, QX_DLGOP_GETSELITEMS, QX_DLG_MAXSELECTED, reinterpret_cast<intptr_t>(picked));
  // Deletes from the last pick to the first, because each deletion moves the later entries up.
  // With picks 1 and 3, deleting 1 first would turn the old entry 3 into entry 2, and the wrong
  // line would go. This relies on the indexes arriving in ascending order.
  for (intptr_t k = n - 1; k >= 0; --k)
    ItemOp(d, kIdDataLocations, QX_DLGOP_DELETESTRING, static_cast<uintptr_t>(picked[k]));
  // Asks for the selection again after the deletions, so the button stays enabled only while
  // something is still selected.
  EnableItem(
      d, kIdDeleteLocation,
      ItemOp(d, kIdDataLocations, QX_DLGOP_GETSELITEMS, QX_DLG_MAXSELECTED, reinterpret_cast<intptr_t>(picked)) > 0);
  afterListChange(d);
}

// Status 0 is the one path that ends the dialog. Every other return leaves it open with the input
// in place, so the user can correct it and press OK again.
void createDbOk(QXDialogWindow d) {
  DialogState& s = Dialogs();
  QXDialogSetCursor(QX_CURSOR_WAIT);
  // Puts the arrow cursor back through its destructor, which covers all the early returns below.
  struct Arrow {
    ~Arrow() { QXDialogSetCursor(QX_CURSOR_ARROW); }
  } arrow;
  // EngDSNDlgProc reads this slot after the dialog has closed, to add the new database to its own
  // list and select it.
  SetSlot(kSlotDbq, ItemText(d, kIdDbName));
  const std::string dictionary = ItemText(d, kIdDictionary);
  std::string converted;
  // A dictionary path that cannot be converted is not sent.
  if (ConvertToUNCWithMessage(dictionary.c_str(), &converted, true) != 0) return;
  SetSlot(kSlotDictionaryLoc, converted);
  std::string locations;
  const intptr_t n = ItemOp(d, kIdDataLocations, QX_DLGOP_GETCOUNT);
  for (intptr_t k = 0; k < n; ++k) {
    const std::string entry = EntryText(d, kIdDataLocations, k);
    std::string out;
    const int32_t r = ConvertToUNC(entry.c_str(), &out, true);
    if (r != 0) {
      // Left out: the server could not resolve it.
      ShowBox(kSetupCaption, pathFailure(r, entry), QX_MB_OK | kIconInformation);
      continue;
    }
    // The separator goes in front of an entry and only when something is already there. If the
    // first of three locations is left out, the result is B;C with no leading semicolon.
    if (!locations.empty()) locations += ';';
    locations += out;
  }
  SetSlot(kSlotDatafileLoc, locations);
  // Starts at zero, so any field that is not set below is sent as zero.
  DatabaseFlags flags{};
  flags.integrity = IsChecked(d, kIdIntegrity) ? 1 : 0;
  flags.longMetadata = IsChecked(d, kIdLongMetadata) ? 1 : 0;
  const bool bound = IsChecked(d, kIdBound);
  // A bound database always asks for its dictionary to be created, so neither the folder search
  // nor the question is needed.
  if (bound) {
    flags.bound = 1;
    flags.createDictionary = 1;
  } else if (!hasDictionaryFiles(dictionary)) {
    // Yes asks for the dictionary files, No sends the request without them, and Cancel returns to
    // the open dialog before anything is sent to the server.
    const int32_t answer = ShowBox(kSetupCaption, Text(kStrCreateDictionary), QX_MB_YESNOCANCEL | kIconQuestion);
    if (answer == QX_IDCANCEL) return;
    if (answer == QX_IDYES) flags.createDictionary = 1;
  }
  const std::string policy = ItemText(d, kIdPolicy);
  for (const Policy& p : kPolicies)
    if (policy == p.text) flags.securityPolicy = p.value;
  const std::string page = ItemText(d, kIdCodePage);
  for (const CodePageRecord& r : codePages())
    if (page == std::string(r.name, strnlen(r.name, sizeof r.name))) flags.codePage = static_cast<uint16_t>(r.codePage);
  const std::string dict = Slot(kSlotDictionaryLoc);
  // Both lengths are string sizes and so do not count the terminating null.
  const uint16_t status = CreateNamedDatabase(handle(), component(), Slot(kSlotDbq).c_str(), &flags,
                                              static_cast<uint16_t>(dict.size()), dict.c_str(),
                                              static_cast<uint16_t>(locations.size()), locations.c_str());
  switch (status) {
    case 0:
      // This flag, not the dialog result, tells EngDSNDlgProc that a database was made.
      s.databaseCreated = true;
      QXDialogEnd(d, QX_IDOK);
      return;
    case 2303:
      ShowBox(kSetupCaption, Text(kStrNameNotUnique), QX_MB_OK | kIconStop);
      return;
    case 2305:
      ShowBox(kSetupCaption, Text(kStrNoDictionaryPath), QX_MB_OK | kIconStop);
      return;
    case 2313:
      ShowBox(kSetupCaption, bound ? Text(kStrBoundShared) : Text(kStrUnboundShared), QX_MB_OK | kIconExclamation);
      return;
    case 290:
      ShowBox(kSetupCaption, Text(kStrDictionaryExists), QX_MB_OK | kIconInformation);
      return;
    default:
      ShowStatusFailure(Text(kStrCreateDbFailed), status);
      return;
  }
}

}  // namespace

// Returns 1 for a message it has handled and 0 for one it leaves alone. What it learns from one
// message to the next is kept in Dialogs(), since the procedure has no state of its own.
intptr_t CreateDBDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  DialogState& s = Dialogs();
  if (message == QX_WM_INITDIALOG) {
    createDbInit(d);
    return 1;
  }
  if (message == QX_WM_HELP) {
    ShowHelp(300002);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  const int32_t id = QX_COMMAND_ID(w);
  const uint32_t code = QX_COMMAND_CODE(w);
  switch (id) {
    case kIdDbName:
      if (code != QX_EN_CHANGE) return 0;
      s.dbNamePresent = !ItemText(d, kIdDbName).empty();
      createDbOkRule(d);
      return 1;
    case kIdDictionary:
      if (code == QX_EN_CHANGE) dictionaryChanged(d);
      else if (code == QX_EN_KILLFOCUS) s.previousDictionary = ItemText(d, kIdDictionary);
      return 1;
    case kIdDataLocations:
      if (code == QX_LBN_SELCHANGE) {
        // Room for one index is enough, because the question is just whether anything is selected.
        int32_t one[1];
        EnableItem(d, kIdDeleteLocation,
                   ItemOp(d, kIdDataLocations, QX_DLGOP_GETSELITEMS, 1, reinterpret_cast<intptr_t>(one)) > 0);
      }
      return 1;
    case kIdBrowseDictionary:
      BrowseFolder(d, kIdBrowseDictionary);
      afterListChange(d);
      return 1;
    case kIdAddLocation:
      // AddDlgProc hands the typed location back through the data file slot, which serves here as
      // a carrier for a single entry.
      if (QXDialogBox(&kAddLocationDialog, AddDlgProc, 0, d) == QX_IDOK)
        AddEntry(d, kIdDataLocations, Slot(kSlotDatafileLoc));
      // Cleared after Cancel too, so the carrier text does not linger. createDbOk later fills the
      // same slot with the whole joined list.
      SetSlot(kSlotDatafileLoc, "");
      // Counts the list instead of going by the dialog result, since after Cancel it may still
      // hold earlier entries.
      s.locationsPresent = ItemOp(d, kIdDataLocations, QX_DLGOP_GETCOUNT) > 0;
      createDbOkRule(d);
      return 1;
    case kIdDeleteLocation:
      deleteLocations(d);
      return 1;
    case kIdHelp:
      ShowHelp(300002);
      return 1;
    case kIdOk:
      createDbOk(d);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    default:
      return 0;
  }
}

intptr_t AddDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  if (message == QX_WM_INITDIALOG) {
    ItemOp(d, kIdLocation, QX_DLGOP_SETLIMIT, 512);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  switch (QX_COMMAND_ID(w)) {
    case kIdLocation:
      if (QX_COMMAND_CODE(w) == QX_EN_CHANGE) EnableItem(d, kIdOk, !ItemText(d, kIdLocation).empty());
      return 1;
    case kIdBrowseLocation:
      BrowseFolder(d, kIdBrowseLocation);
      return 1;
    case kIdOk:
      // Has to be stored before the dialog ends, because the caller reads the slot as soon as
      // QXDialogBox returns.
      SetSlot(kSlotDatafileLoc, ItemText(d, kIdLocation));
      QXDialogEnd(d, QX_IDOK);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    default:
      return 0;
  }
}

// The button that was pressed decides which field receives the path. Returns true only if a path
// was written; Cancel returns false without a message.
bool BrowseFolder(QXDialogWindow d, int32_t button) {
  char path[1024] = {};
  const int32_t answer = QXDialogBrowseFolder(Text(kStrSelectDirectory), path, sizeof path);
  if (answer == QX_IDCANCEL) return false;
  if (answer == QX_IDOK && path[0]) {
    SetItemText(d, button == kIdBrowseDictionary ? kIdDictionary : kIdLocation, path);
    return true;
  }
  // Saved at once, because the string work below may change errno. The system text is put in front
  // only when the browse itself failed; OK with an empty path shows the plain message.
  const int error = errno;
  std::string text = Text(kStrNoDirectory);
  if (answer != QX_IDOK && error != 0) text = std::string(std::strerror(error)) + "\n" + text;
  ShowBox(kSetupCaption, text, QX_MB_OK | kIconInformation);
  return false;
}

// Splits the path and joins the parts again as \\server\volume\dir. For server SRV, volume VOL and
// directory \data the result is \\SRV\VOL\data. On failure the parser's code is returned and *out
// is left untouched.
int32_t ConvertToUNC(const char* path, std::string* out, bool networkLookup) {
  char area[407] = {};
  NL_NORMALIZED_PATH record{};
  record.buffer = area;
  record.bufferSize = sizeof area;
  const int32_t r = xParsePathName(path ? path : "", &record);
  if (r != 0) return r;
  // A part the parser leaves null is treated as empty, since a std::string must not be built from
  // a null pointer.
  const std::string server = record.srv ? record.srv : "";
  const std::string volume = record.vol ? record.vol : "";
  std::string dir = record.dir ? record.dir : "";
  // The join below supplies the backslash before the directory, so a leading one is dropped to
  // avoid doubling it.
  if (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
  // No network providers here: the lookup finds nothing and the server
  // and its probed platform decide the form.
  bool colon = false;
  // The colon form needs both a server part equal to the current server name, ignoring case, and a
  // last probed platform that begins with NWSR; the rfind from position 0 tests just that prefix.
  // The example above then becomes \\SRV\VOL:\data.
  if (networkLookup)
    colon = strcasecmp(server.c_str(), Slot(kSlotServerName).c_str()) == 0 && LastEnginePlatform().rfind("NWSR", 0) == 0;
  *out = "\\\\" + server + "\\" + volume + (colon ? ":\\" : "\\") + dir;
  return 0;
}

// The code is returned as well as shown, so the caller can stop. createDbOk uses the plain
// ConvertToUNC for its location list, where it shows a box for a failing entry and carries on.
int32_t ConvertToUNCWithMessage(const char* path, std::string* out, bool networkLookup) {
  const int32_t r = ConvertToUNC(path, out, networkLookup);
  if (r != 0)
    ShowBox(kSetupCaption, pathFailure(r, path ? path : ""), QX_MB_OK | kIconInformation);
  return r;
}

// Trailing null characters go as well, because strchr also finds the terminator of the set it
// searches.
void TrimTrailingSpace(std::string* text) {
  while (!text->empty() && std::strchr(" \t\r\n", text->back())) text->pop_back();
}

// Takes the database name from its slot, so callers have to store it there first. On failure the
// status is shown and the fields keep what they held.
bool ShowDatabaseDetails(QXDialogWindow d) {
  DatabaseFlags flags{};
  char dictionary[256] = {};
  char data[513] = {};
  // The lengths go in as the full buffer sizes, and the call takes them by address.
  uint16_t dictionaryLength = sizeof dictionary, dataLength = sizeof data;
  const uint16_t status = GetDatabaseInfo(handle(), component(), Slot(kSlotDbq).c_str(), &flags, &dictionaryLength,
                                          dictionary, &dataLength, data);
  if (status != 0) {
    ShowStatusFailure(Text(kStrDatabaseInfoFailed), status, kIconInformation);
    return false;
  }
  SetItemText(d, kIdDictionary, dictionary);
  std::string lines;
  // Each semicolon becomes a line break, so A;B is shown on two lines.
  for (const char* p = data; *p; ++p) lines += *p == ';' ? std::string("\r\n") : std::string(1, *p);
  SetItemText(d, kIdDataLocations, lines);
  // A value above 1 is neither yes nor no, and the field is then left as it was. The integrity
  // field follows the same rule.
  if (flags.bound <= 1) SetItemText(d, kIdBoundShown, flags.bound ? Text(kStrYes) : Text(kStrNo));
  if (flags.integrity <= 1) SetItemText(d, kIdIntegrityShown, flags.integrity ? Text(kStrYes) : Text(kStrNo));
  return true;
}

// ---------------------------------------------------------------------------
// Engine data sources.

namespace {

void engineOkRule(QXDialogWindow d) {
  const DialogState& s = Dialogs();
  EnableItem(d, kIdOk, s.namePresent && s.databaseChosen);
}

bool engineInit(QXDialogWindow d) {
  DialogState& s = Dialogs();
  s.namePresent = s.databaseChosen = false;
  ItemOp(d, kIdEngineDsnName, QX_DLGOP_SETLIMIT, 32);
  ItemOp(d, kIdEngineDescription, QX_DLGOP_SETLIMIT, 80);
  if (!FillDatabaseList(d, kIdEngineDatabase)) return false;
  if (s.creatingEngineDsn) {
    SetItemText(d, kIdEngineDescription, "Quillet ODBC Engine Interface");
    // This is the value of the normal row in kOpenModes, so a new data source has a valid mode
    // even if the advanced dialog is never opened.
    SetSlot(kSlotOpenMode, "0");
  } else {
    // Kept so that engineOk can tell a change under the same name from a rename.
    s.openingEngineName = SlotSet(kSlotServerDsn) ? Slot(kSlotServerDsn) : "";
    std::string description, database, openMode;
    const uint16_t status = GetEngineDSN(handle(), component(), &CurrentSetup().engineTranslationMode, s.openingEngineName.c_str(),
                                         &description, &database, &openMode);
    if (status != 0) {
      ShowStatusFailure(Text(kStrEngineInfoFailed), status);
    } else {
      SetSlot(kSlotEngineDsnDescription, description);
      SetSlot(kSlotDbq, database);
      SetSlot(kSlotOpenMode, openMode);
      // Marks an empty mode as not set, so that EngAdvancedDlgProc reports it as missing and not
      // as out of range.
      if (openMode.empty()) CurrentSetup().block->slot[kSlotOpenMode].set = 0;
      SetItemText(d, kIdEngineDsnName, s.openingEngineName);
      SetItemText(d, kIdEngineDescription, description);
      s.namePresent = true;
      const intptr_t at =
          ItemOp(d, kIdEngineDatabase, QX_DLGOP_FINDPREFIX, 0, reinterpret_cast<intptr_t>(database.c_str()));
      // A negative index means the stored database is not in the list. databaseChosen then stays
      // false, which keeps OK disabled until the user picks one.
      if (at >= 0) {
        ItemOp(d, kIdEngineDatabase, QX_DLGOP_SETCURSEL, static_cast<uintptr_t>(at));
        s.databaseChosen = true;
      }
      ShowDatabaseDetails(d);
    }
  }
  engineOkRule(d);
  return true;
}

bool createEngineDsn(QXDialogWindow) {
  DialogState& s = Dialogs();
  const std::string name = Slot(kSlotServerDsn);
  // A lambda because the same request may be sent twice: once at first, and again after an
  // existing entry has been deleted.
  auto create = [&] {
    return CreateEngineDSN(handle(), component(), CurrentSetup().engineTranslationMode, name.c_str(),
                           Slot(kSlotEngineDsnDescription).c_str(), Slot(kSlotDbq).c_str(),
                           Slot(kSlotOpenMode).c_str());
  };
  uint16_t status = create();
  // The name is already taken, so the user is asked before the existing entry is replaced. Any
  // answer but Yes returns false and leaves that entry alone.
  if (status == 4111) {
    if (ShowBox("", format1(Text(kStrOverwrite), name), QX_MB_YESNO | kIconQuestion) != QX_IDYES)
      return false;
    // The second create runs only if the delete worked, and a failure of either gives the same
    // message.
    if (DeleteEngineDSN(handle(), component(), name.c_str()) != 0 || create() != 0) {
      ShowBox(kSetupCaption, Text(kStrOverwriteFailed), QX_MB_OK | kIconStop);
      return false;
    }
    status = 0;
  }
  if (status != 0) {
    ShowStatusFailure(Text(kStrCreateEngineFailed), status);
    return false;
  }
  s.engineDsnStored = true;
  return true;
}

void engineOk(QXDialogWindow d) {
  DialogState& s = Dialogs();
  QXDialogSetCursor(QX_CURSOR_WAIT);
  struct Arrow {
    ~Arrow() { QXDialogSetCursor(QX_CURSOR_ARROW); }
  } arrow;
  // The slots are filled before the name is checked, because both the check and the admin calls
  // read their values from them.
  SetSlot(kSlotServerDsn, ItemText(d, kIdEngineDsnName));
  SetSlot(kSlotEngineDsnDescription, ItemText(d, kIdEngineDescription));
  SetSlot(kSlotDbq, ItemText(d, kIdEngineDatabase));
  if (!ValidDSNName(Slot(kSlotServerDsn).c_str())) {
    ShowBox(kSetupCaption, BadNameText(Slot(kSlotServerDsn)), QX_MB_OK | kIconInformation);
    return;
  }
  // An unchanged name is modified in place. If sales was opened and the field now says sales2, the
  // code below creates sales2 and then deletes sales.
  if (!s.creatingEngineDsn && s.openingEngineName == Slot(kSlotServerDsn)) {
    const uint16_t status = ModifyEngineDSN(handle(), component(), CurrentSetup().engineTranslationMode, Slot(kSlotServerDsn).c_str(),
                                            Slot(kSlotEngineDsnDescription).c_str(), Slot(kSlotDbq).c_str(),
                                            Slot(kSlotOpenMode).c_str());
    s.engineDsnStored = status == 0;
    if (status != 0) {
      ShowStatusFailure(Text(kStrModifyEngineFailed), status);
      return;
    }
    QXDialogEnd(d, QX_IDOK);
    return;
  }
  // A rename creates under the new name before the old one goes, so a
  // failed create loses nothing.
  if (!createEngineDsn(d)) return;
  // If this delete fails, the new entry is already stored and the old one remains, so the message
  // is shown and the dialog stays open.
  if (!s.creatingEngineDsn && DeleteEngineDSN(handle(), component(), s.openingEngineName.c_str()) != 0) {
    ShowBox(kSetupCaption, Text(kStrRenameEngineFailed), QX_MB_OK | kIconStop);
    return;
  }
  QXDialogEnd(d, QX_IDOK);
}

}  // namespace

intptr_t EngDSNDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  DialogState& s = Dialogs();
  if (message == QX_WM_INITDIALOG) {
    engineInit(d);
    return 1;
  }
  if (message == QX_WM_HELP) {
    ShowHelp(s.creatingEngineDsn ? 300006 : 300007);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  const int32_t id = QX_COMMAND_ID(w);
  const uint32_t code = QX_COMMAND_CODE(w);
  switch (id) {
    case kIdEngineDsnName:
      if (code != QX_EN_CHANGE) return 0;
      s.namePresent = !ItemText(d, kIdEngineDsnName).empty();
      engineOkRule(d);
      return 1;
    case kIdEngineDatabase: {
      if (code != QX_CBN_SELCHANGE) return 0;
      std::string text = ItemText(d, kIdEngineDatabase);
      TrimTrailingSpace(&text);
      // Stored before the details are fetched, since ShowDatabaseDetails looks up the database
      // named in this slot.
      SetSlot(kSlotDbq, text);
      if (!text.empty()) {
        ShowDatabaseDetails(d);
        s.databaseChosen = true;
      }
      engineOkRule(d);
      return 1;
    }
    case kIdEngineCreateDatabase:
      s.dbNamePresent = s.dictionaryPresent = false;
      // Cleared before the dialog and tested after it, so a true value can only come from this
      // run.
      s.databaseCreated = false;
      QXDialogBox(&kCreateDbDialog, CreateDBDlgProc, 0, d);
      if (s.databaseCreated) {
        // The create dialog left the new name in the slot; it is added to the list and selected by
        // the index AddEntry returns.
        ItemOp(d, kIdEngineDatabase, QX_DLGOP_SETCURSEL,
               static_cast<uintptr_t>(AddEntry(d, kIdEngineDatabase, Slot(kSlotDbq))));
        ShowDatabaseDetails(d);
        s.databaseCreated = false;
        s.databaseChosen = true;
      }
      engineOkRule(d);
      return 1;
    // The advanced dialog writes its choices straight into the setup state, and engineOk sends
    // them later. Nothing has to be copied back here.
    case kIdEngineAdvanced:
      QXDialogBox(&kEngineAdvDialog, EngAdvancedDlgProc, 0, d);
      return 1;
    case kIdHelp:
      ShowHelp(s.creatingEngineDsn ? 300006 : 300007);
      return 1;
    case kIdOk:
      engineOk(d);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    default:
      return 0;
  }
}

namespace {

// Ties an option button to the open mode it stands for. The value is text because the slot and the
// admin calls carry the mode as a string.
struct Mode {
  int32_t id;
  const char* value;
};
constexpr Mode kOpenModes[] = {
    {kIdOpenNormal, "0"}, {kIdOpenAccelerated, "-1"}, {kIdOpenReadOnly, "1"}, {kIdOpenExclusive, "-4"}};
// The same pairing for the translation mode, which is kept as a number in the setup state.
struct Translation {
  int32_t id;
  uint16_t value;
};
constexpr Translation kTranslations[] = {{kIdTranslationNone, 0}, {kIdTranslationOem, 1}, {kIdTranslationAuto, 2}};

}  // namespace

intptr_t EngAdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  DialogState& s = Dialogs();
  if (message == QX_WM_INITDIALOG) {
    if (s.creatingEngineDsn) {
      CheckItem(d, kIdOpenNormal, true);
      CheckItem(d, kIdTranslationNone, true);
      return 1;
    }
    if (SlotSet(kSlotOpenMode)) {
      // A stored mode that is not in the table, such as 5, shows the normal button and a message.
      // The slot changes only on OK, so Cancel keeps the stored value.
      bool known = false;
      for (const Mode& m : kOpenModes)
        if (Slot(kSlotOpenMode) == m.value) {
          CheckItem(d, m.id, true);
          known = true;
        }
      if (!known) {
        CheckItem(d, kIdOpenNormal, true);
        ShowBox(kSetupCaption, Text(kStrOpenModeRange), QX_MB_OK | kIconInformation);
      }
    } else {
      CheckItem(d, kIdOpenNormal, true);
      ShowBox(kSetupCaption, Text(kStrOpenModeGone), QX_MB_OK | kIconInformation);
    }
    // A mode outside the table checks no button here. If OK is pressed without a choice, the loop
    // there finds nothing checked and the mode stays as it was.
    for (const Translation& t : kTranslations)
      if (CurrentSetup().engineTranslationMode == t.value) CheckItem(d, t.id, true);
    return 1;
  }
  if (message == QX_WM_HELP) {
    ShowHelp(300005);
    return 1;
  }
  if (message != QX_WM_COMMAND) return 0;
  switch (QX_COMMAND_ID(w)) {
    case kIdOk:
      for (const Mode& m : kOpenModes)
        if (IsChecked(d, m.id)) SetSlot(kSlotOpenMode, m.value);
      for (const Translation& t : kTranslations)
        if (IsChecked(d, t.id)) CurrentSetup().engineTranslationMode = t.value;
      QXDialogEnd(d, QX_IDOK);
      return 1;
    case kIdCancel:
      QXDialogEnd(d, QX_IDCANCEL);
      return 1;
    case kIdHelp:
      ShowHelp(300005);
      return 1;
    default:
      return 0;
  }
}

// Works over a connection of its own, not the one behind handle(), and closes it before returning.
bool FillEngineDSNList(QXDialogWindow d) {
  SetupState& st = CurrentSetup();
  int32_t own = kNoConnection;
  uint16_t status = AdminConnect(Slot(kSlotServerName).c_str(), "", "", &own);
  if (status != 0) {
    if (status == 4092)
      ShowBox(kSetupCaption, Text(kStrNoServerDsns), QX_MB_OK | kIconInformation);
    else
      ShowStatusFailure(Text(kStrNoEngineDsns), status, kIconInformation);
    return false;
  }
  // Holds a pointer to the handle, not a copy, so setting own to kNoConnection is enough to stop a
  // second disconnect.
  struct Closer {
    int32_t* h;
    ~Closer() {
      if (*h != kNoConnection) AdminDisconnect(h);
    }
  } closer{&own};
  const int32_t comp = ProbeEngine(d, own);
  if (comp < 0) return false;
  if (comp != CVNX_SRVR_ENGINE_CID && comp != CVNX_CLNT_ENGINE_CID && comp != CVNX_XLT_CID) {
    ShowBox(kSetupCaption, Text(kStrNoServerEngine), QX_MB_OK | kIconInformation);
    return false;
  }
  // Kept in the setup state, where component() takes it for the later admin calls.
  st.component = comp;
  uint16_t count = 0, size = 0;
  status = CountEngineDSNs(own, static_cast<uint16_t>(comp), &count, &size, 1);
  if (status != 0) {
    ShowStatusFailure(Text(kStrEngineDsnsFailed), status);
    return false;
  }
  // An empty result is not a failure: the user is told, and the function goes on to disconnect and
  // return true.
  if (count == 0) {
    ShowBox(kSetupCaption, Text(kStrNoEngineDsnsFound), QX_MB_OK | kIconInformation);
  } else {
    std::string list;
    status = ListEngineDSNs(own, static_cast<uint16_t>(comp), count, &list, 1);
    if (status != 0) {
      ShowStatusFailure(Text(kStrEngineDsnsFailed), status);
      return false;
    }
    ItemOp(d, kIdEngineDsnList, QX_DLGOP_RESET);
    size_t at = 0;
    // For A;B the pieces start at 0 and 2, and the next start, 4, ends the loop. With a trailing
    // semicolon the start equals the size; substr allows that and gives an empty name, which is
    // skipped below.
    while (at <= list.size()) {
      size_t end = list.find(';', at);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(at, end - at);
      // The cut comes before the check, so the name that is tested is the one that is listed.
      // engineInit limits the name field to the same 32.
      if (name.size() > 32) name.resize(32);
      if (!name.empty() && AcceptableServerName(name)) AddEntry(d, kIdEngineDsnList, name);
      at = end + 1;
    }
  }
  // Disconnects here and not in Closer, because the status has to be reported. The handle is reset
  // even after a failure, so Closer does not try again.
  status = AdminDisconnect(&own);
  own = kNoConnection;
  if (status != 0) {
    ShowStatusFailure(Text(kStrEngineListFailed), status);
    return false;
  }
  return true;
}

}  // namespace qlsetup
