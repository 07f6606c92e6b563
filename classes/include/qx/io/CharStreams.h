// Readers and writers, and their rows of the class registry.
#ifndef QX_IO_CHARSTREAMS_H
#define QX_IO_CHARSTREAMS_H

#include <qx/io/BufferedReader.h>
#include <qx/io/BufferedWriter.h>
#include <qx/io/FilterReader.h>
#include <qx/io/FilterWriter.h>
#include <qx/io/InputStreamReader.h>
#include <qx/io/NullWriter.h>
#include <qx/io/OutputStreamWriter.h>
#include <qx/io/PrintWriter.h>
#include <qx/io/Reader.h>
#include <qx/io/StringWriter.h>
#include <qx/io/Writer.h>
#include <qx/lang/Class.h>

namespace qx::io {

// Rows ended by one whose type is null.
QXCLASSES_API const ClassTableRow* charStreamClassTable() noexcept;
// Registers them (start-up calls it once; again changes nothing).
QXCLASSES_API void registerCharStreamClasses();

}  // namespace qx::io

#endif  // QX_IO_CHARSTREAMS_H
