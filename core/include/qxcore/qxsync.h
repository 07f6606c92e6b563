#ifndef QXCORE_QXSYNC_H
#define QXCORE_QXSYNC_H
#include <qxcore/qxtypes.h>
#endif
