#ifndef QXCORE_QXSYSTEM_H
#define QXCORE_QXSYSTEM_H
#include <qxcore/qxtypes.h>
#endif
