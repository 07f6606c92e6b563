#ifndef QXCORE_QXMEM_H
#define QXCORE_QXMEM_H
#include <qxcore/qxtypes.h>
#endif
