// The dialog host: a process-wide, replaceable answerer of message boxes.
#include <qxcore/qxdialog.h>

#include <mutex>

namespace {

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
constinit QXDialogHost s_host = {sizeof(QXDialogHost), nullptr, &defaultMessageBox};

}  // namespace

QXCORE_API QXRESULT QXDialogSetHost(const QXDialogHost* host) {
  if (host && (host->size != sizeof(QXDialogHost) || !host->messageBox)) return QX_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(s_hostLock);
  if (host)
    s_host = *host;
  else
    s_host = QXDialogHost{sizeof(QXDialogHost), nullptr, &defaultMessageBox};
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
