// What the setup dialogs share: item access, boxes, status texts, the
// connection test through the driver manager, and the help launcher.
#include <qlclient/installdir.h>
#include <qlclient/libbind.h>
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>
#include <qlutilui/qlutilui.h>
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxthread.h>
#include <qxcore/qxutf8.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs.h"
#include "texts.h"

// Wraps dialog item access, message boxes and the value slots of the current setup for the
// dialogs, and on top of them runs a trial ODBC connection and starts the help viewer. The trial
// reads the slots and the current driver name, not the controls, so a dialog has to store its
// fields before calling it. The ODBC functions are bound at run time into one table that later
// trials reuse. Connection results reach the user in boxes, while help that cannot be started only
// leaves a trace line.
extern char** environ;

namespace qlsetup {

// One instance, built on the first call and kept until the process ends. Callers share it by
// reference, so flags from an earlier dialog persist until something resets them.
DialogState& Dialogs() {
  static DialogState state;
  return state;
}

intptr_t ItemOp(QXDialogWindow d, int32_t id, uint32_t op, uintptr_t w, intptr_t l) {
  return QXDialogItem(d, id, op, w, l);
}

std::string ItemText(QXDialogWindow d, int32_t id) {
  // Zero-filled, so an operation that writes nothing yields an empty string.
  char buffer[kValueSize + 512] = {};
  QXDialogItem(d, id, QX_DLGOP_GETTEXT, sizeof buffer, reinterpret_cast<intptr_t>(buffer));
  return buffer;
}

void SetItemText(QXDialogWindow d, int32_t id, const std::string& text) {
  QXDialogItem(d, id, QX_DLGOP_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

void EnableItem(QXDialogWindow d, int32_t id, bool on) { QXDialogItem(d, id, QX_DLGOP_ENABLE, on ? 1 : 0, 0); }
// Only an answer of exactly 1 counts as checked; any other value, an error included, reads as
// unchecked.
bool IsChecked(QXDialogWindow d, int32_t id) { return QXDialogItem(d, id, QX_DLGOP_GETCHECK, 0, 0) == 1; }
void CheckItem(QXDialogWindow d, int32_t id, bool on) { QXDialogItem(d, id, QX_DLGOP_SETCHECK, on ? 1 : 0, 0); }

intptr_t AddEntry(QXDialogWindow d, int32_t id, const std::string& text) {
  return QXDialogItem(d, id, QX_DLGOP_ADDSTRING, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

std::string EntryText(QXDialogWindow d, int32_t id, intptr_t index) {
  char buffer[kValueSize + 512] = {};
  QXDialogTextBuffer b{buffer, sizeof buffer};
  // A negative answer gives an empty string, which the caller cannot tell from an entry without
  // text.
  if (QXDialogItem(d, id, QX_DLGOP_GETITEMTEXT, static_cast<uintptr_t>(index), reinterpret_cast<intptr_t>(&b)) < 0)
    return {};
  return buffer;
}

int32_t ShowBox(const std::string& caption, const std::string& text, uint32_t style) {
  const std::u16string c = qxcore::utf8ToUtf16(caption);
  const std::u16string t = qxcore::utf8ToUtf16(text);
  return QXDialogMessageBox(caption.empty() ? nullptr : c.c_str(), t.c_str(), style);
}

std::string StatusText(uint16_t status) {
  char text[QL_UI_STRING_SIZE] = {};
  // The cast keeps the bits but not the sign: status 40000 is passed as -25536.
  DBUGetString(static_cast<int16_t>(status), text, QL_UI_STATUS_TEXT);
  text[QL_UI_STRING_SIZE - 1] = '\0';
  return text;
}

void ShowStatusFailure(const char* sentence, uint16_t status, uint32_t icon) {
  ShowBox(kSetupCaption, FailureText(sentence, StatusText(status)), QX_MB_OK | icon);
}

// The flag and the text are separate: a slot can be set and still empty, and Slot() returns the
// text without looking at the flag. The index is not checked.
bool SlotSet(int slot) { return CurrentSetup().block->slot[slot].set != 0; }
std::string Slot(int slot) { return CurrentSetup().block->slot[slot].value; }
void SetSlot(int slot, const std::string& value) {
  SetupValue& v = CurrentSetup().block->slot[slot];
  // The terminator goes to index n, so FitValue must return less than the size of the slot's
  // buffer.
  const size_t n = FitValue(value.data(), value.size());
  std::memcpy(v.value, value.data(), n);
  v.value[n] = '\0';
  v.set = 1;
}
void ClearSlot(int slot) {
  SetupValue& v = CurrentSetup().block->slot[slot];
  v.value[0] = '\0';
  v.set = 0;
}

// ---------------------------------------------------------------------------
// The connection test, through unixODBC's driver manager.

namespace {

constexpr const char* kErrorsCaption = Text(kStrErrorsCaption);
constexpr const char* kTestCaption = Text(kStrTestCaption);

struct DriverManager {
  // Set before the first attempt and never reset, so a failed load is not repeated in this
  // process.
  bool tried = false;
  QXHandle library = QX_INVALID_HANDLE;
  // decltype takes the signatures from the ODBC headers without creating a link-time reference to
  // the functions.
  decltype(&::SQLAllocHandle) allocHandle = nullptr;
  decltype(&::SQLFreeHandle) freeHandle = nullptr;
  decltype(&::SQLSetEnvAttr) setEnvAttr = nullptr;
  decltype(&::SQLDriverConnect) driverConnect = nullptr;
  decltype(&::SQLDisconnect) disconnect = nullptr;
  decltype(&::SQLGetDiagRec) getDiagRec = nullptr;
  // All six are required, because the test calls them without checking each pointer.
  bool ok() const { return allocHandle && freeHandle && setEnvAttr && driverConnect && disconnect && getDiagRec; }
};

DriverManager g_dm;

template <class F>
void bindOne(const QXWCHAR* name, F* function) {
  qlclient::BindSymbol(g_dm.library, name, function);
}

const DriverManager& driverManager() {
  if (g_dm.tried) return g_dm;
  g_dm.tried = true;
  // A copy already in the process is preferred, and the library is opened only when there is none.
  // It is not closed here, which keeps the bound pointers valid.
  if (QX_FAILED(QXLibFindLoaded(u"libodbc.so.2", &g_dm.library)) &&
      QX_FAILED(QXLibOpen(u"libodbc.so.2", &g_dm.library)))
    return g_dm;
  bindOne(u"SQLAllocHandle", &g_dm.allocHandle);
  bindOne(u"SQLFreeHandle", &g_dm.freeHandle);
  bindOne(u"SQLSetEnvAttr", &g_dm.setEnvAttr);
  bindOne(u"SQLDriverConnect", &g_dm.driverConnect);
  bindOne(u"SQLDisconnect", &g_dm.disconnect);
  bindOne(u"SQLGetDiagRec", &g_dm.getDiagRec);
  return g_dm;
}

// Shows one box per diagnostic record, the connection's first and then the environment's. A null
// handle is skipped, so callers choose the source by passing null for the other.
void showErrors(const DriverManager& dm, SQLHENV env, SQLHDBC dbc) {
  for (const auto& [type, handle] : {std::pair<SQLSMALLINT, SQLHANDLE>{SQL_HANDLE_DBC, dbc},
                                     std::pair<SQLSMALLINT, SQLHANDLE>{SQL_HANDLE_ENV, env}}) {
    if (!handle) continue;
    for (SQLSMALLINT record = 1; record < 64; ++record) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR text[512] = {};
      SQLSMALLINT length = 0;
      const SQLRETURN rc = dm.getDiagRec(type, handle, record, state, &native, text, sizeof text, &length);
      // Ends at the first number without a record. A text cut to the buffer comes back as
      // SQL_SUCCESS_WITH_INFO and is still shown.
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      ShowBox(kErrorsCaption, reinterpret_cast<char*>(text), QX_MB_OK | kIconStop);
    }
  }
}

}  // namespace

// A value of the connection string: braced when it would otherwise end
// the value early or lose its leading blanks, with "}" doubled.
std::string ConnectionValue(const std::string& value, bool always) {
  // For example, "sales" stays as it is, "a;b" becomes "{a;b}" and "a}b" becomes "{a}}b}". With
  // always set, even a plain value is braced.
  if (!always && value.find_first_of(";{}") == std::string::npos && (value.empty() || value[0] != ' '))
    return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string TestConnectionString() {
  std::string server = Slot(kSlotServerName);
  size_t colons = 0;
  for (char c : server) colons += c == ':';
  // Two or more colons mark an IPv6 address, bracketed to keep it apart from the port: "fe80::1"
  // with port 5000 gives "[fe80::1].5000". A name that already starts with "[" is left alone.
  if (!server.empty() && server[0] != '[' && colons >= 2) server = "[" + server + "]";
  server += "." + Slot(kSlotTcpPort);
  std::string text = "DRIVER=" + ConnectionValue(CurrentSetup().driver, true) + ";DBQ=" +
                     ConnectionValue(Slot(kSlotDbq), false) + ";ServerName=" + ConnectionValue(server, false) +
                     ";TransportHint=" + ConnectionValue(Slot(kSlotTransportHint), false);
  // The translation keys are left out when unset or empty, whereas the keys above are written even
  // with an empty value.
  if (SlotSet(kSlotTranslationDll) && !Slot(kSlotTranslationDll).empty())
    text += ";TranslationDLL=" + ConnectionValue(Slot(kSlotTranslationDll), false);
  if (SlotSet(kSlotDtTranslate) && !Slot(kSlotDtTranslate).empty())
    text += ";DtTranslate=" + ConnectionValue(Slot(kSlotDtTranslate), false);
  return text;
}

bool TestDSNConnection(QXDialogWindow) {
  QXDialogSetCursor(QX_CURSOR_WAIT);
  const DriverManager& dm = driverManager();
  SQLHENV env = nullptr;
  if (!dm.ok() || !SQL_SUCCEEDED(dm.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    QXDialogSetCursor(QX_CURSOR_ARROW);
    ShowBox(kErrorsCaption, Text(kStrNoEnvironment), QX_MB_OK | kIconStop);
    return false;
  }
  // ODBC requires the version to be set before a connection handle is allocated from the
  // environment.
  dm.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = nullptr;
  if (!SQL_SUCCEEDED(dm.allocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    QXDialogSetCursor(QX_CURSOR_ARROW);
    showErrors(dm, env, nullptr);
    dm.freeHandle(SQL_HANDLE_ENV, env);
    return false;
  }
  std::string text = TestConnectionString();
  // A completed string that does not fit is reported as SQL_SUCCESS_WITH_INFO, which still counts
  // as connected below.
  SQLCHAR out[300] = {};
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc = dm.driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                        static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength,
                                        SQL_DRIVER_COMPLETE);
  bool result = false;
  if (rc == SQL_SUCCESS) {
    ShowBox(kTestCaption, Text(kStrConnected), QX_MB_OK | kIconInformation);
    dm.disconnect(dbc);
    result = true;
  } else if (rc == SQL_SUCCESS_WITH_INFO) {
    ShowBox(kTestCaption, Text(kStrConnectedWithInfo),
            QX_MB_OK | kIconInformation);
    // Must run before the disconnect, since the next call on the handle discards its diagnostic
    // records.
    showErrors(dm, nullptr, dbc);
    dm.disconnect(dbc);
    result = true;
  } else {
    showErrors(dm, nullptr, dbc);
  }
  QXDialogSetCursor(QX_CURSOR_ARROW);
  // The connection goes first: an environment cannot be freed while it still has one.
  dm.freeHandle(SQL_HANDLE_DBC, dbc);
  dm.freeHandle(SQL_HANDLE_ENV, env);
  return result;
}

// ---------------------------------------------------------------------------
// Help: the viewer configured for the setup, started without a shell.

const QXWCHAR kSetupSettingsKey[] = u"SOFTWARE\\Quillet Software\\ODBC Setup";

namespace {

std::string registryText(const QXWCHAR* key, const QXWCHAR* name) {
  QXWCHAR buffer[1024] = {};
  // Holding back one character leaves the last zero of the buffer as terminator, whatever the
  // length of the value.
  QXDWORD size = sizeof buffer - sizeof(QXWCHAR);
  ENUM_QX_REG_TYPE type{};
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, key, name, &type, buffer, &size))) return {};
  return qxcore::utf16ToUtf8(buffer);
}

// One argument of a command line as the Windows rules split it: quoted,
// quotes escaped, backslashes doubled where a quote follows them.
std::u16string quotedArgument(const std::u16string& a) {
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++slashes;
    } else {
      // The run of backslashes is already in the output once; this adds it again plus one to
      // escape the quote, so a\"b becomes "a\\\"b".
      if (c == u'"') out.append(slashes + 1, u'\\');
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, u'\\');
  return out + u"\"";
}

}  // namespace

void ShowHelp(uint32_t context) {
  const std::string viewer = registryText(kSetupSettingsKey, u"Help Viewer");
  QXWCHAR dir[1024] = {};
  uint32_t size = sizeof dir - sizeof(QXWCHAR);
  const bool haveDir = GetInstallDir64(&size, dir) == 0;
  // The viewer must be an absolute path. Without one, or without an install folder, the request
  // ends with a trace line and no box.
  if (viewer.empty() || viewer[0] != '/' || !haveDir) {
    QXTrace(u"Help %u not shown: no help viewer or install folder is configured.\n", context);
    return;
  }
  std::string install = qxcore::utf16ToUtf8(dir);
  // The paths appended below use forward slashes, so backslashes in the install folder are
  // converted first.
  for (char& c : install) c = c == '\\' ? '/' : c;
  const std::string document = install + "/Docs/qltndocs.chm>$global_dthelp";
  const std::string folder = install + "/bin";
  const std::string contextText = std::to_string(context);
  std::u16string args;
  for (const std::string& a : {std::string("-qltn"), std::string("-#mapid"), contextText, document})
    args += (args.empty() ? u"" : u" ") + quotedArgument(qxcore::utf8ToUtf16(a));
  QXProcessHandle process = -1;
  // The viewer is passed apart from its arguments, with the bin folder as working directory.
  const QXRESULT error = QXProcessCreate(qxcore::utf8ToUtf16(viewer).c_str(), args.c_str(),
                                         qxcore::utf8ToUtf16(folder).c_str(), nullptr, 0, nullptr, &process);
  if (QX_FAILED(error))
    QXTrace(u"The help viewer could not be started (%d).\n", static_cast<int>(error));
  else
    QXProcessDetach(process);  // it runs on; reaped when it ends
}

}  // namespace qlsetup
