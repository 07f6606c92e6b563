// SQL text run directly on a request-layer statement, its descriptions
// released: what the execution and fetch tests set their results up with.
#ifndef QLODBC_EXECTEST_H
#define QLODBC_EXECTEST_H

#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>

#include <string>

namespace exectest {

inline int32_t execDirect(LnaStatement* s, const std::string& sql, uint16_t n = 0,
                          const LnaDriverParam* params = nullptr, uint32_t async = 0) {
  ServerColumnDesc* columns = nullptr;
  ServerParamDesc* descs = nullptr;
  uint16_t columnCount = 0, paramCount = 0, kind = 0;
  int32_t rows = 0;
  const int32_t rc = LnaExecDirectMP(s, sql.c_str(), &columns, &columnCount, &descs, &paramCount, n, params, 0,
                                     nullptr, &rows, async, &kind);
  MemFree(columns);
  MemFree(descs);
  return rc;
}

}  // namespace exectest

#endif  // QLODBC_EXECTEST_H
