// The dialog host: a process-wide, replaceable answerer of message boxes.
#include <qxcore/qxdialog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "qxdialog_internal.h"
#include "qxutf.h"

namespace {

// Answers message boxes and login prompts through one process-wide host record that callers may
// replace. Each public call copies s_host under s_hostLock and then calls the copy unlocked, so a
// slow prompt does not hold up other callers. Until a host is installed, this function picks a
// fixed answer from the button set and login prompts are cancelled. The terminal host, which has
// to be installed through QXDialogSetHost, asks on /dev/tty instead and falls back to these same
// fixed answers when it gets no usable reply.
int32_t defaultMessageBox(void*, const QXWCHAR*, const QXWCHAR*, uint32_t style) {
  switch (style & QX_MB_TYPEMASK) {
    case QX_MB_OK:
      return QX_IDOK;
    case QX_MB_ABORTRETRYIGNORE:
      return QX_IDIGNORE;
    case QX_MB_YESNO:
      return QX_IDNO;
    default:
      return QX_IDCANCEL;
  }
}

// Constant-initialised, so it is usable before and after the library's
// static objects live.
constinit std::mutex s_hostLock;
// Guarded by s_hostLock. messageBox is never null here, because QXDialogSetHost refuses a host
// without one, so QXDialogMessageBox calls it unchecked; the other functions may be null and are
// tested before use.
constinit QXDialogHost s_host = {sizeof(QXDialogHost), nullptr, &defaultMessageBox, nullptr, nullptr};

// Zeroes the full length of both buffers, not just the first character, so no part of a typed
// password stays behind after a cancelled prompt. A null or zero-sized buffer is skipped.
void clearAnswer(QXLoginPrompt* p) {
  if (p->user && p->userSize) std::memset(p->user, 0, p->userSize);
  if (p->password && p->passwordSize) std::memset(p->password, 0, p->passwordSize);
  p->save = 0;
}

// ---------------------------------------------------------------------------
// The terminal host.

std::string text(const QXWCHAR* t) { return t ? qx::core::utf16ToUtf8(t) : std::string(); }

// write may accept only part of the text, so the loop goes on from the first unwritten byte. An
// error or a zero return drops the rest silently.
void say(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One line without its end; false when the input ended before any key.
bool ask(int fd, char* buffer, uint32_t size, uint32_t flags) {
  if (size == 0) return false;
  uint32_t count = 0;
  // Reads at most size - 1 bytes, which leaves room for the terminator written below. A failed
  // read is treated as an empty line.
  if (QX_FAILED(QXTerminalReadLine(fd, buffer, size - 1, flags, &count))) count = 0;
  while (count > 0 && (buffer[count - 1] == 10 || buffer[count - 1] == 13)) --count;
  buffer[count] = 0;
  // With echo on, even an empty line returns true, so callers look at buffer[0] themselves. With
  // QX_TERMINAL_NOECHO, an empty line returns false.
  return count > 0 || (flags & QX_TERMINAL_NOECHO) == 0;
}

// Owns a descriptor for the controlling terminal, so prompts work even when standard input and
// output are redirected. fd() is negative when there is no terminal, and users must test it.
// Copying is disabled because two owners would close the same descriptor twice.
class Tty {
 public:
  Tty() : m_fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
  ~Tty() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

int32_t terminalMessageBox(void*, const QXWCHAR* caption, const QXWCHAR* message, uint32_t style) {
  Tty tty;
  if (tty.fd() < 0) return defaultMessageBox(nullptr, caption, message, style);
  struct Choice {
    char key;
    const char* label;
    int32_t answer;
  };
  static const Choice kOk[] = {{'o', "[O]K", QX_IDOK}};
  static const Choice kOkCancel[] = {{'o', "[O]K", QX_IDOK}, {'c', "[C]ancel", QX_IDCANCEL}};
  static const Choice kAri[] = {{'a', "[A]bort", QX_IDABORT}, {'r', "[R]etry", QX_IDRETRY}, {'i', "[I]gnore", QX_IDIGNORE}};
  static const Choice kYnc[] = {{'y', "[Y]es", QX_IDYES}, {'n', "[N]o", QX_IDNO}, {'c', "[C]ancel", QX_IDCANCEL}};
  static const Choice kYn[] = {{'y', "[Y]es", QX_IDYES}, {'n', "[N]o", QX_IDNO}};
  static const Choice kRc[] = {{'r', "[R]etry", QX_IDRETRY}, {'c', "[C]ancel", QX_IDCANCEL}};
  // A style that matches no case below is offered OK and Cancel.
  const Choice* choices = kOkCancel;
  size_t n = 2;
  switch (style & QX_MB_TYPEMASK) {
    case QX_MB_OK: choices = kOk; n = 1; break;
    case QX_MB_ABORTRETRYIGNORE: choices = kAri; n = 3; break;
    case QX_MB_YESNOCANCEL: choices = kYnc; n = 3; break;
    case QX_MB_YESNO: choices = kYn; n = 2; break;
    case QX_MB_RETRYCANCEL: choices = kRc; n = 2; break;
    default: break;
  }
  say(tty.fd(), "\n" + text(caption) + "\n" + text(message) + "\n");
  // An unknown key asks again, at most five times, so endless bad or empty input cannot trap the
  // caller. After that the fixed answer applies, for example No for a Yes/No box.
  for (int tries = 0; tries < 5; ++tries) {
    std::string line;
    for (size_t i = 0; i < n; ++i) line += std::string(i ? " " : "") + choices[i].label;
    say(tty.fd(), line + ": ");
    char answer[64];
    if (!ask(tty.fd(), answer, sizeof answer, 0)) break;
    // Plain Enter is enough when OK is the only choice; with several choices it matches no key and
    // the question is repeated.
    if (n == 1 && !answer[0]) return choices[0].answer;
    for (size_t i = 0; i < n; ++i)
      if ((answer[0] | 0x20) == choices[i].key) return choices[i].answer;
  }
  return defaultMessageBox(nullptr, caption, message, style);
}

int32_t terminalLoginPrompt(void*, QXLoginPrompt* p) {
  // Cleared before any check, so every early return leaves empty answers instead of the caller's
  // old buffer contents.
  clearAnswer(p);
  Tty tty;
  // A size below 2 has no room for one character and its terminator.
  if (tty.fd() < 0 || !p->user || !p->password || p->userSize < 2 || p->passwordSize < 2) return QX_IDCANCEL;
  say(tty.fd(), "\n" + text(p->caption) + "\n" + text(p->message) + "\n" + text(p->hostLabel) + " " +
                    text(p->host) + "\n" + text(p->userLabel) + " ");
  if (!ask(tty.fd(), p->user, p->userSize, 0) || !p->user[0]) {
    clearAnswer(p);
    return QX_IDCANCEL;
  }
  say(tty.fd(), text(p->passwordLabel) + " ");
  const bool typed = ask(tty.fd(), p->password, p->passwordSize, QX_TERMINAL_NOECHO);
  say(tty.fd(), "\n");
  // An empty password counts as Cancel, and the user name already typed is wiped with it.
  if (!typed && !p->password[0]) {
    clearAnswer(p);
    return QX_IDCANCEL;
  }
  say(tty.fd(), text(p->saveLabel) + " [y/N]: ");
  char answer[16];
  // Setting bit 0x20 folds case, so Y and y both give 1; Enter or another key gives 0.
  p->save = ask(tty.fd(), answer, sizeof answer, 0) && (answer[0] | 0x20) == 'y' ? 1 : 0;
  return QX_IDOK;
}

// The members left out are null, so with this host installed QXDialogBox answers Cancel and
// QXDialogCancelLoginPrompt does nothing.
constinit const QXDialogHost kTerminalHost = {sizeof(QXDialogHost), nullptr, &terminalMessageBox,
                                              &terminalLoginPrompt, nullptr};

}  // namespace

// Installs a copy of host, or restores the default for null. The context pointer is copied as it
// is, so what it points to must outlive its use. A call already running on another thread may
// still be inside the previous host after this returns.
QXCORE_API QXRESULT QXDialogSetHost(const QXDialogHost* host) {
  if (host && ((host->size != sizeof(QXDialogHost) && host->size != QX_DIALOG_HOST_SIZE_V1 &&
                host->size != QX_DIALOG_HOST_SIZE_V2) ||
               !host->messageBox))
    return QX_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(s_hostLock);
  if (host) {
    // A host of one of the smaller accepted sizes fills only the front of the record. Resetting it
    // first leaves the remaining functions null instead of keeping those of the previous host.
    s_host = QXDialogHost{sizeof(QXDialogHost), nullptr, nullptr, nullptr, nullptr};
    std::memcpy(&s_host, host, host->size);
    s_host.size = sizeof(QXDialogHost);
  } else {
    s_host = QXDialogHost{sizeof(QXDialogHost), nullptr, &defaultMessageBox, nullptr, nullptr};
  }
  return QX_S_OK;
}

QXCORE_API int32_t QXDialogMessageBox(const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
  QXDialogHost host;
  {
    std::lock_guard<std::mutex> lock(s_hostLock);
    host = s_host;
  }
  // The host is called without the lock: it may take its time, or install
  // another host.
  return host.messageBox(host.context, caption, text, style);
}

QXCORE_API int32_t QXDialogLoginPrompt(QXLoginPrompt* prompt) {
  if (!prompt) return QX_IDCANCEL;
  QXDialogHost host;
  {
    std::lock_guard<std::mutex> lock(s_hostLock);
    host = s_host;
  }
  if (!host.loginPrompt) {
    clearAnswer(prompt);
    return QX_IDCANCEL;
  }
  const int32_t answer = host.loginPrompt(host.context, prompt);
  // Any answer other than QX_IDOK is reported as Cancel, with the buffers wiped even if the host
  // had filled them.
  if (answer != QX_IDOK) {
    clearAnswer(prompt);
    return QX_IDCANCEL;
  }
  // Whatever the host did, both answers end within their buffers.
  if (prompt->user && prompt->userSize) prompt->user[prompt->userSize - 1] = 0;
  if (prompt->password && prompt->passwordSize) prompt->password[prompt->passwordSize - 1] = 0;
  return QX_IDOK;
}

// Tells whether a login prompt has a chance of being shown, without showing one. For other hosts,
// 1 means only that they supply a loginPrompt function.
QXCORE_API int32_t QXDialogCanPrompt(void) {
  QXDialogHost host;
  {
    std::lock_guard<std::mutex> lock(s_hostLock);
    host = s_host;
  }
  if (!host.loginPrompt) return 0;
  // The terminal host asks only where there is a terminal.
  if (host.loginPrompt == kTerminalHost.loginPrompt) return Tty().fd() >= 0 ? 1 : 0;
  return 1;
}

// Can run while another thread waits inside loginPrompt, because that call does not hold
// s_hostLock.
QXCORE_API void QXDialogCancelLoginPrompt(void) {
  QXDialogHost host;
  {
    std::lock_guard<std::mutex> lock(s_hostLock);
    host = s_host;
  }
  if (host.cancelLoginPrompt) host.cancelLoginPrompt(host.context);
}

// Returns a constant with static lifetime, which the caller must not free. It takes effect once
// passed to QXDialogSetHost.
QXCORE_API const QXDialogHost* QXDialogTerminalHost(void) { return &kTerminalHost; }

// The installed host, copied, for the modal dialogs' calls.
QXDialogHost QXDialogCurrentHost() {
  std::lock_guard<std::mutex> lock(s_hostLock);
  return s_host;
}
