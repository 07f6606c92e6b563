// The library file names the two bindings load.
#ifndef QLODBCSETUP_SRC_BINDNAMES_H
#define QLODBCSETUP_SRC_BINDNAMES_H

#include <string>

namespace qlsetup {

const std::u16string& AdminLibraryName();
const std::u16string& RouterLibraryName();

}  // namespace qlsetup

#endif  // QLODBCSETUP_SRC_BINDNAMES_H
