#ifndef QXCORE_QXMODULE_H
#define QXCORE_QXMODULE_H
#include <qxcore/qxtypes.h>
#endif
