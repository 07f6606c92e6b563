// The reader and writer classes of the class registry.
#include <qx/io/CharStreams.h>

namespace qx::io {

namespace {

// Builds a static table pairing each class name with its type_info and an optional factory, then
// hands it out or registers it with the class manager. QX_ROW leaves the factory null; QX_ROW_NEW
// takes the address of this template, so its type must be default-constructible.
template <class T>
Object* create() {
  return new T();
}

#define QX_ROW(name, type) {u##name, &typeid(type), nullptr}
#define QX_ROW_NEW(name, type) {u##name, &typeid(type), &create<type>}

// The all-null row marks the end, since neither function below passes on a row count.
const ClassTableRow s_charStreamClasses[] = {
    QX_ROW("CQXReader", Reader),
    QX_ROW("CQXWriter", Writer),
    QX_ROW("CQXFilterReader", FilterReader),
    QX_ROW("CQXFilterWriter", FilterWriter),
    QX_ROW("CQXBufferedReader", BufferedReader),
    QX_ROW("CQXBufferedWriter", BufferedWriter),
    QX_ROW("CQXInputStreamReader", InputStreamReader),
    QX_ROW("CQXOutputStreamWriter", OutputStreamWriter),
    QX_ROW("CQXPrintWriter", PrintWriter),
    QX_ROW_NEW("CQXNullWriter", NullWriter),
    QX_ROW_NEW("CQXStringWriter", StringWriter),
    {nullptr, nullptr, nullptr},
};

#undef QX_ROW
#undef QX_ROW_NEW

}  // namespace

const ClassTableRow* charStreamClassTable() noexcept { return s_charStreamClasses; }

void registerCharStreamClasses() { ClassManagerBase::getInstance()->registerTable(s_charStreamClasses); }

}  // namespace qx::io
