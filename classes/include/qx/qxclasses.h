// The class library: its export macro and the core it stands on.
#ifndef QX_QXCLASSES_H
#define QX_QXCLASSES_H

#include <qxcore.h>
#include <qxcore/qxunknown.h>

// Exported classes carry this on the class so that their type information
// and virtual tables exist once, in libqxclasses.so: exceptions and
// dynamic_cast then work across shared libraries.
#define QXCLASSES_API __attribute__((visibility("default")))

// Flat exports of the class library: C linkage, default visibility.
#define QXCLASSES_EXTERN_C extern "C" QXCLASSES_API

#endif  // QX_QXCLASSES_H
