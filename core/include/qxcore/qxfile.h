#ifndef QXCORE_QXFILE_H
#define QXCORE_QXFILE_H
#include <qxcore/qxtypes.h>
#endif
