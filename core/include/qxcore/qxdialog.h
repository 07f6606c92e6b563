// The dialog host: the one place where the core library asks a person
// something. There is no desktop here, so the question goes to whatever
// host the process installed; without one, nobody is asked and the default
// answer is taken (the library never prompts on its host's terminal).
#ifndef QXCORE_QXDIALOG_H
#define QXCORE_QXDIALOG_H

#include <qxcore/qxtypes.h>

// Message-box styles (the low four bits choose the buttons).
#define QX_MB_OK 0x00000000u
#define QX_MB_OKCANCEL 0x00000001u
#define QX_MB_ABORTRETRYIGNORE 0x00000002u
#define QX_MB_YESNOCANCEL 0x00000003u
#define QX_MB_YESNO 0x00000004u
#define QX_MB_RETRYCANCEL 0x00000005u
#define QX_MB_TYPEMASK 0x0000000Fu
#define QX_MB_ICONERROR 0x00000010u
#define QX_MB_TASKMODAL 0x00002000u
#define QX_MB_SETFOREGROUND 0x00010000u

// Answers: the button pressed.
#define QX_IDOK 1
#define QX_IDCANCEL 2
#define QX_IDABORT 3
#define QX_IDRETRY 4
#define QX_IDIGNORE 5
#define QX_IDYES 6
#define QX_IDNO 7

// A login prompt: the texts to show, the host it logs in to, and the
// buffers the answer goes to (UTF-8, terminated within their sizes).
typedef struct QXLoginPrompt {
  const QXWCHAR* caption;
  const QXWCHAR* message;
  const QXWCHAR* userLabel;
  const QXWCHAR* passwordLabel;
  const QXWCHAR* hostLabel;
  const QXWCHAR* saveLabel;  // the check box
  const QXWCHAR* okLabel;
  const QXWCHAR* cancelLabel;
  const QXWCHAR* host;
  char* user;
  uint32_t userSize;
  char* password;
  uint32_t passwordSize;
  int32_t save;  // out: 1 when the box was checked
} QXLoginPrompt;

typedef struct QXDialogHost {
  uint32_t size;  // sizeof(QXDialogHost): later members are added at the end
  void* context;  // passed back to every call
  // Shows the box and answers with the button pressed (QX_ID*).
  int32_t (*messageBox)(void* context, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style);
  // Asks for a user name and password: QX_IDOK or QX_IDCANCEL. Null: nobody
  // is asked (Cancel).
  int32_t (*loginPrompt)(void* context, QXLoginPrompt* prompt);
  // Ends an open login prompt as if Cancel was pressed (may be null).
  void (*cancelLoginPrompt)(void* context);
} QXDialogHost;

// The size of a host record from before the login prompt.
#define QX_DIALOG_HOST_SIZE_V1 (3u * sizeof(void*))

// Installs the host (the record is copied); null restores the default
// host. E_INVALIDARG for a record without a message-box function or of
// an unknown size (an older host's smaller record is taken, its later
// members as null).
QXCORE_API QXRESULT QXDialogSetHost(const QXDialogHost* host);

// Asks the installed host. The default host asks nobody: it clears both
// buffers and answers Cancel.
QXCORE_API int32_t QXDialogLoginPrompt(QXLoginPrompt* prompt);
QXCORE_API void QXDialogCancelLoginPrompt(void);

// A host that asks on the process's controlling terminal (the password
// without echo), for programs that install it; Cancel when there is no
// terminal. Message boxes are shown there too.
QXCORE_API const QXDialogHost* QXDialogTerminalHost(void);

// Asks the installed host. The default host answers Ignore when the box
// offers it and Cancel otherwise (OK for a box with OK alone, No for Yes
// and No): nobody is there to answer.
QXCORE_API int32_t QXDialogMessageBox(const QXWCHAR* caption, const QXWCHAR* text, uint32_t style);

// ---------------------------------------------------------------------------
// The terminal: what a prompting host and the console streams read keys
// with. Nothing here is called unless the caller asks for it.

// 1 when the descriptor is a terminal, 0 otherwise.
QXCORE_API int32_t QXTerminalIsAttached(int32_t descriptor);

#define QX_TERMINAL_NOECHO 0x00000001u  // keys unechoed, edited here

// Reads one line of keys from the descriptor into buffer (no 0 added) and
// stores the count. The line ends with Enter (kept as 10), when the buffer
// is full, or at the end of the input. With QX_TERMINAL_NOECHO a terminal
// is switched to unechoed key-at-a-time mode for the read and put back on
// every way out, a SIGINT or SIGTERM during the read included; there
// Ctrl+Z or Ctrl+D ends the input (not stored), backspace and DEL remove
// the last key kept, CR is stored as 10, and Ctrl+C gives QX_E_ABORT.
// Without the flag the terminal's own line editing and echo apply. One
// unechoed read runs at a time in the process. A count of 0 with 0
// returned means the input ended before any key.
QXCORE_API QXRESULT QXTerminalReadLine(int32_t descriptor, char* buffer, uint32_t size,
                                       uint32_t flags, uint32_t* count);

#endif  // QXCORE_QXDIALOG_H
