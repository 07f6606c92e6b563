// A library that says which copy it is: the tests load copies of it under
// the names the install-folder lookup looks for.
#include <qxcore/qxtypes.h>

extern "C" QX_EXPORT int qltestMarker() { return QLTEST_MARKER; }
