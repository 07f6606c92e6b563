// The administration binding's function table, for the tests and the fuzzer.
#ifndef QLODBCSETUP_BINDINGS_H
#define QLODBCSETUP_BINDINGS_H

#include <qladmin/qladmin.h>
#include <qxcore/qxtypes.h>

#include <cstdint>

namespace qlsetup {

// The engine data-source list of the administration library.
using ListDsnsFunction = DtError (*)(int32_t handle, uint32_t* size, char* buffer, uint32_t listFlag);

struct AdminFunctions {
  decltype(&DBUGetInfo) getInfo;
  decltype(&DBUSetInfo) setInfo;
  decltype(&DBUGetVersion) getVersion;
  decltype(&DBUConnect) connect;
  decltype(&DBUDisconnect) disconnect;
  decltype(&DBUStart) start;
  decltype(&DBUStop) stop;
  ListDsnsFunction listDsns;
};

// Takes these functions as bound without loading anything (null members
// stay unbound); null drops them and lets the next call load the library.
void AdminBindFunctions(const AdminFunctions* functions);

}  // namespace qlsetup

#endif  // QLODBCSETUP_BINDINGS_H
