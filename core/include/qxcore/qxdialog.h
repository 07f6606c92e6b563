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

// ---------------------------------------------------------------------------
// Modal dialogs: a template of items, a procedure that answers the
// messages, and a host that shows them. Texts are UTF-8.

typedef void* QXDialogWindow;
typedef intptr_t (*QXDialogProc)(QXDialogWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

typedef struct QXRect {
  int32_t left, top, right, bottom;
} QXRect;

// The messages a procedure is sent (the values of the Win32 ones).
#define QX_WM_HELP 0x0053u        // context help
#define QX_WM_INITDIALOG 0x0110u  // lParam: the init parameter
#define QX_WM_COMMAND 0x0111u     // wParam: id | notification << 16
#define QX_BN_CLICKED 0u
#define QX_CBN_SELCHANGE 1u
#define QX_LBN_SELCHANGE 1u
#define QX_EN_KILLFOCUS 0x0200u
#define QX_EN_CHANGE 0x0300u
#define QX_COMMAND_ID(w) ((int32_t)((w) & 0xFFFFu))
#define QX_COMMAND_CODE(w) ((uint32_t)(((w) >> 16) & 0xFFFFu))

// Item classes.
#define QX_DLGITEM_STATIC 0u
#define QX_DLGITEM_BUTTON 1u
#define QX_DLGITEM_CHECKBOX 2u
#define QX_DLGITEM_RADIO 3u  // consecutive radio buttons form one group
#define QX_DLGITEM_EDIT 4u
#define QX_DLGITEM_COMBO 5u  // a drop-down list
#define QX_DLGITEM_LIST 6u
#define QX_DLGITEM_GROUP 7u

// Item styles and initial states.
#define QX_DLGITEM_DISABLED 0x0001u
#define QX_DLGITEM_CHECKED 0x0002u
#define QX_DLGITEM_SORTED 0x0004u
#define QX_DLGITEM_MULTISEL 0x0008u
#define QX_DLGITEM_PASSWORD 0x0010u
#define QX_DLGITEM_NUMBER 0x0020u
#define QX_DLGITEM_READONLY 0x0040u
#define QX_DLGITEM_MULTILINE 0x0080u
#define QX_DLGITEM_DEFAULT 0x0100u

typedef struct QXDialogItemTemplate {
  int32_t id;
  uint32_t itemClass;  // QX_DLGITEM_*
  uint32_t flags;
  uint32_t limit;      // edits: the most characters (0: no limit)
  const char* text;    // the label, or the edit's initial text
} QXDialogItemTemplate;

typedef struct QXDialogTemplate {
  int32_t id;
  const char* title;
  const char* font;
  uint32_t fontSize;
  const QXDialogItemTemplate* items;
  uint32_t itemCount;
} QXDialogTemplate;

// Item operations (QXDialogItem): what w and l hold, and the answer.
#define QX_DLGOP_SETTEXT 1u       // l: text. Edits send EN_CHANGE.
#define QX_DLGOP_GETTEXT 2u       // w: size, l: buffer; the length copied
#define QX_DLGOP_SETLIMIT 3u      // w: characters
#define QX_DLGOP_ENABLE 4u        // w: 0 or 1
#define QX_DLGOP_ISENABLED 5u
#define QX_DLGOP_SETCHECK 6u      // w: 0 or 1
#define QX_DLGOP_GETCHECK 7u
#define QX_DLGOP_ADDSTRING 8u     // l: text; the index (sorted lists without case)
#define QX_DLGOP_DELETESTRING 9u  // w: index; the count left, -1
#define QX_DLGOP_RESET 10u
#define QX_DLGOP_GETCOUNT 11u
#define QX_DLGOP_GETITEMTEXT 12u  // w: index, l: QXDialogTextBuffer*; the length, -1
#define QX_DLGOP_SETCURSEL 13u    // w: index (-1: none); never notifies
#define QX_DLGOP_GETCURSEL 14u    // -1: none
#define QX_DLGOP_FINDPREFIX 15u   // l: text; the first index it begins without case, -1
#define QX_DLGOP_GETSELITEMS 16u  // w: most (<= 512), l: int32_t*; the count
#define QX_DLGOP_SETSEL 17u       // multiple selection: w: 0 or 1, l: index (-1: all)
#define QX_DLGOP_SELECTTEXT 18u   // selects an edit's whole text
#define QX_DLGOP_SETEXTENT 19u    // w: pixels

#define QX_DLG_MAXSELECTED 512
#define QX_DLG_ERR (-1)

typedef struct QXDialogTextBuffer {
  char* text;
  uint32_t size;
} QXDialogTextBuffer;

#define QX_CURSOR_ARROW 0u
#define QX_CURSOR_WAIT 1u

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
  // Members below came with the modal dialogs; an older record lacks them.
  // Shows the dialog of the template modally, its procedure answering the
  // messages (QX_WM_INITDIALOG with init first), and returns the value
  // given to QXDialogEnd. Null: nobody is there (Cancel).
  intptr_t (*dialogBox)(void* context, const struct QXDialogTemplate* dialog, QXDialogProc procedure,
                        intptr_t init, QXDialogWindow owner);
  // One operation (QX_DLGOP_*) on an item of an open dialog.
  intptr_t (*itemMessage)(void* context, QXDialogWindow dialog, int32_t item, uint32_t op, uintptr_t w,
                          intptr_t l);
  // Ends the modal dialog with the result once its procedure returns.
  void (*endDialog)(void* context, QXDialogWindow dialog, intptr_t result);
  // Shows the cursor (QX_CURSOR_*).
  void (*setCursor)(void* context, uint32_t cursor);
  // The window's rectangle (null window: the desktop's work area); 0 when
  // there is none.
  int32_t (*windowRect)(void* context, QXDialogWindow window, QXRect* rect);
  void (*moveWindow)(void* context, QXDialogWindow window, int32_t left, int32_t top);
  // The folder browser: QX_IDOK with the chosen folder's path in path
  // (UTF-8, within size), QX_IDCANCEL when cancelled, another value when a
  // folder without a path was chosen.
  int32_t (*browseFolder)(void* context, const char* title, char* path, uint32_t size);
} QXDialogHost;

// The size of a host record from before the login prompt.
#define QX_DIALOG_HOST_SIZE_V1 (3u * sizeof(void*))
// The size of a host record from before the modal dialogs.
#define QX_DIALOG_HOST_SIZE_V2 (5u * sizeof(void*))

// Installs the host (the record is copied); null restores the default
// host. E_INVALIDARG for a record without a message-box function or of
// an unknown size (an older host's smaller record is taken, its later
// members as null).
QXCORE_API QXRESULT QXDialogSetHost(const QXDialogHost* host);

// Asks the installed host. The default host asks nobody: it clears both
// buffers and answers Cancel.
QXCORE_API int32_t QXDialogLoginPrompt(QXLoginPrompt* prompt);
QXCORE_API void QXDialogCancelLoginPrompt(void);
// 1 when the installed host can ask someone for a login (a host with a
// login prompt; the terminal host only while a terminal is there), 0 when
// a prompt could only be cancelled: no interactive host.
QXCORE_API int32_t QXDialogCanPrompt(void);

// A host that asks on the process's controlling terminal (the password
// without echo), for programs that install it; Cancel when there is no
// terminal. Message boxes are shown there too.
QXCORE_API const QXDialogHost* QXDialogTerminalHost(void);

// Asks the installed host. The default host answers Ignore when the box
// offers it and Cancel otherwise (OK for a box with OK alone, No for Yes
// and No): nobody is there to answer.
QXCORE_API int32_t QXDialogMessageBox(const QXWCHAR* caption, const QXWCHAR* text, uint32_t style);

// ---------------------------------------------------------------------------
// Modal dialogs through the installed host. The default host has no
// desktop: QXDialogBox answers QX_IDCANCEL at once and traces the call.

QXCORE_API intptr_t QXDialogBox(const QXDialogTemplate* dialog, QXDialogProc procedure, intptr_t init,
                                QXDialogWindow owner);
QXCORE_API void QXDialogEnd(QXDialogWindow dialog, intptr_t result);
QXCORE_API intptr_t QXDialogItem(QXDialogWindow dialog, int32_t item, uint32_t op, uintptr_t w, intptr_t l);
QXCORE_API void QXDialogSetCursor(uint32_t cursor);
// Centres the window over the owner, kept inside the desktop's work area.
QXCORE_API void QXDialogCenter(QXDialogWindow window, QXDialogWindow owner);
// QX_IDOK with the folder, QX_IDCANCEL, or another value (see the host).
QXCORE_API int32_t QXDialogBrowseFolder(const char* title, char* path, uint32_t size);

// ---------------------------------------------------------------------------
// A dialog kept in memory, for hosts without a toolkit of their own (and
// for tests): it holds the items' states with the Win32 behaviour a
// procedure counts on (a text set by the program sends EN_CHANGE, a
// selection set by the program does not notify) and plays a person's
// actions, which notify as a person's would. The model's window is what
// the procedure receives; a host forwards its itemMessage and endDialog
// for that window to the model.
typedef struct QXDialogModel QXDialogModel;

QXCORE_API QXRESULT QXDialogModelCreate(const QXDialogTemplate* dialog, QXDialogProc procedure,
                                        QXDialogWindow owner, QXDialogModel** model);
QXCORE_API void QXDialogModelDestroy(QXDialogModel* model);
QXCORE_API QXDialogWindow QXDialogModelWindow(QXDialogModel* model);
QXCORE_API QXDialogModel* QXDialogModelOf(QXDialogWindow window);  // null: not a model's
QXCORE_API intptr_t QXDialogModelStart(QXDialogModel* model, intptr_t init);
QXCORE_API intptr_t QXDialogModelItem(QXDialogModel* model, int32_t item, uint32_t op, uintptr_t w, intptr_t l);
QXCORE_API void QXDialogModelEnd(QXDialogModel* model, intptr_t result);
// 1 with the result when the dialog was ended.
QXCORE_API int32_t QXDialogModelEnded(QXDialogModel* model, intptr_t* result);
// A person's actions; QX_E_ACCESSDENIED on a disabled or read-only item,
// QX_E_INVALIDARG on an item that cannot take it.
QXCORE_API QXRESULT QXDialogModelType(QXDialogModel* model, int32_t item, const char* text);  // EN_CHANGE
QXCORE_API QXRESULT QXDialogModelLeave(QXDialogModel* model, int32_t item);  // EN_KILLFOCUS
QXCORE_API QXRESULT QXDialogModelClick(QXDialogModel* model, int32_t item);  // BN_CLICKED
// Chooses the entry of that exact text (a multiple-selection list adds it
// to the selection); CBN_SELCHANGE / LBN_SELCHANGE.
QXCORE_API QXRESULT QXDialogModelChoose(QXDialogModel* model, int32_t item, const char* text);
QXCORE_API QXRESULT QXDialogModelHelp(QXDialogModel* model);  // QX_WM_HELP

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
