// The login prompt of a connect: the dialog procedure on a form of the
// dialog host, and the connect that asks for a login when it needs one.
#ifndef QLODBCDRV_PROMPT_H
#define QLODBCDRV_PROMPT_H

#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/handles.h>

#include <cstdint>

// Messages of the dialog procedure.
enum : uint32_t {
  kDlgInit = 0x0110,     // lParam: the PromptContext
  kDlgCommand = 0x0111,  // wParam: the control (1 OK, 2 Cancel, 105 options, 109 check box)
  kDlgApp = 0x8000,      // wParam: the control whose pending message is shown
};
enum : int32_t {
  kDlgUser = 103,
  kDlgPassword = 104,
  kDlgOptions = 105,
  kDlgCheck = 109,
};

struct PromptContext {
  ConnRecord* conn;
  int32_t connectedWithInfo;
  int32_t pendingMessage;  // 5100: none
  int32_t focusOnUser;
};

// The login form the dialog procedure works on: what the host shows and
// answers.
struct DlgForm {
  PromptContext* context;
  char title[kAttrValueMax + 64];
  char user[kAttrValueMax + 1];
  char password[kAttrValueMax + 1];
  int32_t focus;          // the control with the focus
  int32_t optionsShown;
  int32_t checked;
  int32_t ended;          // 0 open; else the dialog's result
  int32_t appControl;     // a posted kDlgApp, 0 none
  int32_t messageResult;  // of the last kDlgApp
};

extern "C" intptr_t ConnectDlg(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// completion 1 complete, 2 prompt, 3 complete required: 0, 1, -1, or 100
// when the user cancelled (the connection stays allocated).
int32_t PromptAndConnect(ConnRecord* conn, void* parentWindow, int32_t completion);

#endif  // QLODBCDRV_PROMPT_H
