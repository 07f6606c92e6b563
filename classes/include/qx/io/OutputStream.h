// The output root lives beside the input root.
#ifndef QX_IO_OUTPUTSTREAM_H
#define QX_IO_OUTPUTSTREAM_H

#include <qx/io/InputStream.h>

#endif  // QX_IO_OUTPUTSTREAM_H
