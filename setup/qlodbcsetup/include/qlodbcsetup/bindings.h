// The administration binding's function table, for the tests and the fuzzer.
#ifndef QLODBCSETUP_BINDINGS_H
#define QLODBCSETUP_BINDINGS_H

#include <qladmin/dtdbnames.h>
#include <qladmin/qladmin.h>
#include <qxcore/qxtypes.h>

#include <cstdint>

namespace qlsetup {

struct AdminFunctions {
  decltype(&DBUGetInfo) getInfo;
  decltype(&DBUSetInfo) setInfo;
  decltype(&DBUGetVersion) getVersion;
  decltype(&DBUConnect) connect;
  decltype(&DBUDisconnect) disconnect;
  decltype(&DBUStart) start;
  decltype(&DBUStop) stop;
  decltype(&DtListDSNs) listDsns;
};

// Takes these functions as bound without loading anything (null members
// stay unbound); null drops them and lets the next call load the library.
void AdminBindFunctions(const AdminFunctions* functions);

}  // namespace qlsetup

#endif  // QLODBCSETUP_BINDINGS_H
