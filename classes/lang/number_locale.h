// The "C" locale through which the number parsers read a decimal point,
// and a seam to make its creation fail. Not part of the public headers:
// exported only for the library's own tests.
#ifndef QX_LANG_NUMBER_LOCALE_H
#define QX_LANG_NUMBER_LOCALE_H

#include <locale.h>

#include <qx/qxclasses.h>

namespace qx {
namespace numberlocale {

using Maker = locale_t (*)();

// Replaces the maker of the locale (nullptr goes back to newlocale) and
// forgets the locale made before, so that the next parse makes one; the
// forgotten one stays allocated, as a reader may still hold it.
QXCLASSES_API void setMaker(Maker maker) noexcept;

}  // namespace numberlocale
}  // namespace qx

#endif  // QX_LANG_NUMBER_LOCALE_H
