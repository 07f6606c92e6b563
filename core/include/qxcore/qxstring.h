#ifndef QXCORE_QXSTRING_H
#define QXCORE_QXSTRING_H
#include <qxcore/qxtypes.h>
#endif
