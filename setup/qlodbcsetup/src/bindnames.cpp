/*
 * Keeps the two library file names as shared strings returned by reference; a changed name matters
 * only to a later load, not a library already loaded.
 */
#include "bindnames.h"
#include <qlodbcsetup/adminreq.h>


namespace qlsetup {
namespace {
std::u16string g_adminName = u"qladmin.dll";
std::u16string g_routerName = u"qlrouter.dll";
}  // namespace

const std::u16string& AdminLibraryName() { return g_adminName; }
const std::u16string& RouterLibraryName() { return g_routerName; }

void SetBindingLibraryNames(const QXWCHAR* admin, const QXWCHAR* router) {
  g_adminName = admin ? admin : u"qladmin.dll";
  g_routerName = router ? router : u"qlrouter.dll";
}

}  // namespace qlsetup
