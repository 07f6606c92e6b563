// The stream classes of the class registry.
#ifndef QX_IO_IOCLASSES_H
#define QX_IO_IOCLASSES_H

#include <qx/lang/Class.h>

namespace qx::io {

// Rows ended by one whose type is null.
QXCLASSES_API const ClassTableRow* ioClassTable() noexcept;
// Registers them (start-up calls it once; again changes nothing).
QXCLASSES_API void registerIoClasses();

}  // namespace qx::io

#endif  // QX_IO_IOCLASSES_H
