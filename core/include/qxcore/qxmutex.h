#ifndef QXCORE_QXMUTEX_H
#define QXCORE_QXMUTEX_H
#include <qxcore/qxtypes.h>
#endif
