// The exceptions that every stream, reader, writer and channel throws.
#ifndef QX_IO_IOEXCEPTION_H
#define QX_IO_IOEXCEPTION_H

#include <qx/lang/Exception.h>

namespace qx::io {

QX_DECLARE_EXCEPTION(IoException, Exception);
QX_DECLARE_EXCEPTION(TimeoutException, IoException);
// Deliberately not an IoException: a handler of I/O failures does not
// swallow a truncated record.
QX_DECLARE_EXCEPTION(UnexpectedEOFException, Exception);

}  // namespace qx::io

#endif  // QX_IO_IOEXCEPTION_H
