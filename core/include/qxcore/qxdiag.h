#ifndef QXCORE_QXDIAG_H
#define QXCORE_QXDIAG_H
#include <qxcore/qxtypes.h>
#endif
