// The dialog host as installed, shared by the box and the modal dialogs.
#ifndef QXCORE_QXDIALOG_INTERNAL_H
#define QXCORE_QXDIALOG_INTERNAL_H

#include <qxcore/qxdialog.h>

QXDialogHost QXDialogCurrentHost();

#endif  // QXCORE_QXDIALOG_INTERNAL_H
