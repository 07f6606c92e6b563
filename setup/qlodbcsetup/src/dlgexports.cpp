// The dialog procedures as the library exports them: C names, so that a
// host that builds the dialogs from their templates finds them by name.
#include <qxcore/qxdialog.h>

#include "dialogs.h"

// Forwards each dialog procedure's four arguments and its result unchanged to the procedure of the
// same name in qlsetup. Nothing is stored or decided here, so a message handled through an
// exported name behaves as if the qlsetup procedure had been called directly. Default visibility
// keeps the names exported even when the library is built with hidden symbols.
#define QLODBCSETUP_DLGPROC extern "C" __attribute__((visibility("default"))) intptr_t

// The qlsetup:: prefix is essential: the bare name would find this global function itself and
// recurse without end.
QLODBCSETUP_DLGPROC SetupDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::SetupDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC LogonDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::LogonDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC AdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::AdvancedDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC HelpDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::HelpDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC CreateDBDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::CreateDBDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC AddDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::AddDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC EngDSNDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::EngDSNDlgProc(d, message, w, l);
}
QLODBCSETUP_DLGPROC EngAdvancedDlgProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  return qlsetup::EngAdvancedDlgProc(d, message, w, l);
}
