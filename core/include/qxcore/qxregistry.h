#ifndef QXCORE_QXREGISTRY_H
#define QXCORE_QXREGISTRY_H
#include <qxcore/qxtypes.h>
#endif
