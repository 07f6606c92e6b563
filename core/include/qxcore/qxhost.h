#ifndef QXCORE_QXHOST_H
#define QXCORE_QXHOST_H
#include <qxcore/qxtypes.h>
#endif
