// The login prompt. There are no windows here: the dialog procedure works
// on a form record, and the dialog host of the core shows the form as its
// login prompt (a scripted host in tests, the terminal when a program
// installs that host, nobody by default).
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/prompt.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/messages.h>

#include <qxcore/qxdialog.h>
#include <qxcore/qxutf8.h>

#include <sql.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stands for no field message waiting: set when the form opens and again once a message has been
// shown.
constexpr int32_t kNoMessage = kMsgNoError;
// The two native errors after which PromptAndConnect asks the user again; a failed connect with
// another native error ends in SQL_ERROR.
constexpr int32_t kUnknownUser = -1903;
constexpr int32_t kWrongPassword = -1905;

// The buffer starts zeroed, so a load that writes nothing yields an empty string rather than
// garbage.
std::string message(int32_t number) {
  char text[kMessageArea] = {};
  LoadMessageString(number, text, sizeof text);
  return text;
}


// Gives 0 when no record was posted. That matches neither login error, so a failure without a
// record does not bring the prompt back. Later records are not looked at.
int32_t firstNative(ConnRecord* conn) {
  if (conn->diagnostics == nullptr || RecArrayCount(conn->diagnostics) == 0) return 0;
  DiagRecord r{};
  RecArrayGetAt(conn->diagnostics, &r, 0);
  return r.native;
}

// The loaded text is itself the printf format: the reserved-character message must take one
// string, the length message a string and two unsigned numbers. For the latter, `extra` packs
// both, low half first: 0x0080000A prints 10, then 128. The focus moves to the field once the box
// is closed.
int32_t showFieldMessage(DlgForm* form, int32_t number, int32_t control, uint32_t extra) {
  const char* label = control == kDlgUser ? "Login ID" : "Password";
  std::string text = message(number);
  char formatted[kMessageArea + 64];
  if (number == kMsgFieldReserved) {
    std::snprintf(formatted, sizeof formatted, text.c_str(), label);
    text = formatted;
  } else if (number == kMsgFieldLength) {
    std::snprintf(formatted, sizeof formatted, text.c_str(), label, extra & 0xFFFFu, extra >> 16);
    text = formatted;
  }
  const std::u16string caption = qxcore::utf8ToUtf16(message(20000));
  const std::u16string body = qxcore::utf8ToUtf16(text);
  const int32_t rc = QXDialogMessageBox(caption.c_str(), body.c_str(), QX_MB_OK);
  form->focus = control;
  return rc;
}

// explicit_bzero is not optimized away, as a memset of a buffer that is not read again could be.
void clearSecret(char* text, size_t size) { explicit_bzero(text, size); }

}  // namespace

// `window` is the form record itself, not a window handle. kDlgInit must come first because it
// stores the context the other messages read; without a context they return 0. A command reports
// its outcome through form->ended, where 0 keeps runDialog asking.
extern "C" __attribute__((visibility("default"))) intptr_t ConnectDlg(void* window, uint32_t msg, uintptr_t wParam,
                                                              intptr_t lParam) {
  auto* form = static_cast<DlgForm*>(window);
  if (form == nullptr) return 0;
  switch (msg) {
    case kDlgInit: {
      form->context = reinterpret_cast<PromptContext*>(lParam);
      PromptContext* ctx = form->context;
      ConnRecord* conn = ctx->conn;
      ctx->pendingMessage = kNoMessage;
      // Filled before the title is built, because the title shows the data source name.
      AttrFillFromOdbcIni(conn, kAttrServerDsn);
      AttrFillFromOdbcIni(conn, kAttrServerName);
      std::snprintf(form->title, sizeof form->title, "%s%s", message(20000).c_str(), conn->attrs[kAttrServerDsn].value);
      // The field to be typed again starts empty: the login ID after an unknown user, the password
      // after a wrong one. The other value stays, so the user need not repeat it.
      if (ctx->focusOnUser) {
        form->focus = kDlgUser;
        AttrClearValue(&conn->attrs[kAttrUid]);
        conn->attrs[kAttrUid].given = 0;
      } else {
        form->focus = kDlgPassword;
        AttrClearValue(&conn->attrs[kAttrPwd]);
        conn->attrs[kAttrPwd].given = 0;
      }
      // Comes after the clearing, so that a login ID from the data source's settings can take the
      // place of a dropped one. The password gets no such refill here.
      AttrFillFromOdbcIni(conn, kAttrUid);
      // The form's fields need kAttrValueMax + 1 characters; the terminator is set by hand so that
      // a value of full length also ends properly.
      StrCopyN(form->user, conn->attrs[kAttrUid].value, kAttrValueMax);
      form->user[kAttrValueMax] = '\0';
      StrCopyN(form->password, conn->attrs[kAttrPwd].value, kAttrValueMax);
      form->password[kAttrValueMax] = '\0';
      return 0;
    }
    case kDlgCommand: {
      PromptContext* ctx = form->context;
      if (ctx == nullptr) return 0;
      ConnRecord* conn = ctx->conn;
      switch (static_cast<int32_t>(wParam & 0xFFFF)) {
        case 1: {
          // The form stays open (ended remains 0). Setting appControl makes runDialog send
          // kDlgApp, which shows the pending message before the next prompt.
          if (ValueHasReservedChars("UID", form->user)) {
            ctx->pendingMessage = kMsgFieldReserved;
            form->appControl = kDlgUser;
            return 1;
          }
          // The password is wiped from the form as soon as the connection has its value, before
          // the connect attempt. If either value cannot be stored, no connect is tried and the
          // outcome counts as a failed one.
          const bool kept = AttrSet(conn, kAttrUid, form->user) == 0 && AttrSet(conn, kAttrPwd, form->password) == 0;
          clearSecret(form->password, sizeof form->password);
          if (!kept) PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
          const int32_t rc = kept ? ConnectCore(conn) : -1;
          if (rc == -1) {
            form->ended = 3;
          } else {
            // Remembered in the context, not the form, because the form is gone when
            // PromptAndConnect chooses its return code.
            if (rc == 1) ctx->connectedWithInfo = 1;
            form->ended = 1;
          }
          return 1;
        }
        case 2:
          clearSecret(form->password, sizeof form->password);
          form->ended = 2;
          return 1;
        case kDlgOptions:
          form->optionsShown = 1;
          form->focus = kDlgCheck;
          return 1;
        case kDlgCheck:
          form->checked = !form->checked;
          return 1;
        default:
          return 0;
      }
    }
    case kDlgApp: {
      PromptContext* ctx = form->context;
      if (ctx == nullptr) return 0;
      form->messageResult = showFieldMessage(form, ctx->pendingMessage, static_cast<int32_t>(wParam), 0);
      ctx->pendingMessage = kNoMessage;
      return form->messageResult;
    }
    default:
      return 0;
  }
}

namespace {

// One showing of the dialog: 1 connected, 2 cancelled, 3 the connect
// failed.
int32_t runDialog(PromptContext* ctx) {
  DlgForm form{};
  ConnectDlg(&form, kDlgInit, 0, reinterpret_cast<intptr_t>(ctx));
  const std::u16string caption = qxcore::utf8ToUtf16(form.title);
  const std::u16string userLabel = qxcore::utf8ToUtf16(message(20004));
  const std::u16string passwordLabel = qxcore::utf8ToUtf16(message(20005));
  while (form.ended == 0) {
    // The prompt points straight into the form's fields, so what the user types lands there. The
    // terminators are put back afterwards, whatever the host wrote.
    QXLoginPrompt prompt{};
    prompt.caption = caption.c_str();
    prompt.userLabel = userLabel.c_str();
    prompt.passwordLabel = passwordLabel.c_str();
    prompt.user = form.user;
    prompt.userSize = sizeof form.user;
    prompt.password = form.password;
    prompt.passwordSize = sizeof form.password;
    const int32_t answer = QXDialogLoginPrompt(&prompt);
    form.user[kAttrValueMax] = '\0';
    form.password[kAttrValueMax] = '\0';
    ConnectDlg(&form, kDlgCommand, answer == QX_IDOK ? 1u : 2u, 0);
    // Reset before the message is sent, so that one rejected field gives one message; the loop
    // then prompts again.
    if (form.appControl != 0) {
      const int32_t control = form.appControl;
      form.appControl = 0;
      ConnectDlg(&form, kDlgApp, static_cast<uintptr_t>(control), 0);
    }
  }
  clearSecret(form.password, sizeof form.password);
  return form.ended;
}

}  // namespace

namespace {
// Nobody can answer a prompt here: a failed dialog, not a person's cancel.
// The records already posted (a login's own error) stay before it.
int32_t noDialogHost(ConnRecord* conn) {
  const std::string why = message(kMsgNoPromptHostText);
  PostConnDiag(conn, kMsgDialogFailed, 0, why.c_str(), SQL_ERROR);
  return SQL_ERROR;
}
}  // namespace

// Completion 1 and 3 first try to connect with what is known and prompt after a login error; 2
// prompts at once; other values return without connecting. Cancelling gives SQL_NO_DATA.
int32_t PromptAndConnect(ConnRecord* conn, void* parentWindow, int32_t completion) {
  (void)parentWindow;
  int32_t lastNative = 0;
  if (completion == 1 || completion == 3) {
    const int32_t rc = ConnectCore(conn);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return rc;
    lastNative = firstNative(conn);
    if (lastNative != kUnknownUser && lastNative != kWrongPassword) return SQL_ERROR;
    // Tested before the records are cleared, so that the login's own error is still there when
    // nobody can be asked.
    if (!QXDialogCanPrompt()) return noDialogHost(conn);
    ClearDiagnostics(nullptr, conn, nullptr, nullptr);
  } else if (completion != 2) {
    return SQL_SUCCESS;
  } else if (!QXDialogCanPrompt()) {
    return noDialogHost(conn);
  }
  FillFromOdbcIni(conn);
  // The password gets the focus only after a wrong password; a prompt without an earlier attempt
  // starts at the login ID.
  PromptContext ctx{conn, 0, kNoMessage, lastNative == kWrongPassword ? 0 : 1};
  for (;;) {
    const int32_t result = runDialog(&ctx);
    if (result == 1) return ctx.connectedWithInfo ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (result == 2) return SQL_NO_DATA;
    if (result != 3) return SQL_SUCCESS;
    const int32_t native = firstNative(conn);
    if (native != kUnknownUser && native != kWrongPassword) return SQL_ERROR;
    // Without this, firstNative would read the old record after the next attempt, and a later
    // success would still carry the failed login.
    ClearDiagnostics(nullptr, conn, nullptr, nullptr);
    const std::u16string title = qxcore::utf8ToUtf16(message(20014));
    const std::u16string text = qxcore::utf8ToUtf16(message(native == kUnknownUser ? 20015 : 20016));
    QXDialogMessageBox(title.c_str(), text.c_str(), QX_MB_OK | QX_MB_ICONERROR);
    ctx.focusOnUser = native == kUnknownUser ? 1 : 0;
  }
}
