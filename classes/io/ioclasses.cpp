/*
 * Pairs class names with their type information and, for some types, a function that creates an
 * object. registerIoClasses hands the table to the class manager, and ioClassTable returns the
 * same table without registering it.
 */
#include <qx/io/IoClasses.h>

#include <qx/io/ConsoleStreams.h>
#include <qx/io/DataStreams.h>
#include <qx/io/Streams.h>

namespace qx::io {

namespace {

// T must derive from Object and be constructible without arguments.
template <class T>
Object* create() {
  return new T();
}

#define QX_ROW(name, type) {u##name, &typeid(type), nullptr}
#define QX_ROW_NEW(name, type) {u##name, &typeid(type), &create<type>}

// A row made with QX_ROW has a null creator, so code that uses the table must test that pointer
// before calling it. New rows belong above the row of nulls that closes the table.
const ClassTableRow s_ioClasses[] = {
    QX_ROW("CQXInputStream", InputStream),
    QX_ROW("CQXOutputStream", OutputStream),
    QX_ROW("CQXFilterInputStream", FilterInputStream),
    QX_ROW("CQXFilterOutputStream", FilterOutputStream),
    QX_ROW("CQXByteArrayInputStream", ByteArrayInputStream),
    QX_ROW_NEW("CQXByteArrayOutputStream", ByteArrayOutputStream),
    QX_ROW("CQXBufferedInputStream", BufferedInputStream),
    QX_ROW("CQXBufferedOutputStream", BufferedOutputStream),
    QX_ROW_NEW("CQXNullOutputStream", NullOutputStream),
    QX_ROW_NEW("qx::io::IoException", IoException),
    QX_ROW_NEW("qx::io::TimeoutException", TimeoutException),
    QX_ROW_NEW("qx::io::UnexpectedEOFException", UnexpectedEOFException),
    QX_ROW("CQXDataInputStream", DataInputStream),
    QX_ROW("CQXDataOutputStream", DataOutputStream),
    QX_ROW_NEW("CQXStdioInputStream", StdioInputStream),
    QX_ROW_NEW("CQXStdioOutputStream", StdioOutputStream),
    {nullptr, nullptr, nullptr},
};

#undef QX_ROW
#undef QX_ROW_NEW

}  // namespace

const ClassTableRow* ioClassTable() noexcept { return s_ioClasses; }

void registerIoClasses() { ClassManagerBase::getInstance()->registerTable(s_ioClasses); }

}  // namespace qx::io
