#ifndef QXCORE_QXTHREAD_H
#define QXCORE_QXTHREAD_H
#include <qxcore/qxtypes.h>
#endif
