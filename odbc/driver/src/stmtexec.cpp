// Statement execution internals: the result description and the
// parameter data entries a statement keeps between requests.
#include <qlodbcdrv/stmtexec.h>

#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/drvmem.h>
#include <qlodbcdrv/textutil.h>
#include <qlodbcproto/records.h>
#include <qlodbcproto/requests.h>

#include <cstring>

void StmtResetResults(StmtRecord* stmt) {
  if (stmt->rowBufferRelease != nullptr) stmt->rowBufferRelease(stmt);
  stmt->bookmarkBinding.data = nullptr;
  stmt->bookmarkBinding.indicatorPtr = nullptr;
  RecArrayDestroy(stmt->resultColumns);
  stmt->resultColumns = nullptr;
  if (stmt->stringPool != 0) MemPoolDestroy(stmt->stringPool);
  stmt->stringPool = 0;
  RecArrayDestroy(stmt->paramDescs);
  stmt->paramDescs = nullptr;
  stmt->paramCount = 0;
  stmt->fetchedByExtended = 0;
  stmt->fetchedByScroll = 0;
  stmt->rowsInRowset = 0;
}

namespace {
void freeEntries(LnaDriverParam** entries, uint32_t* count) {
  if (*entries != nullptr) {
    for (uint32_t i = 0; i < *count; ++i)
      if ((*entries)[i].valueOwned != 0) MemFree((*entries)[i].value);
    MemFree(*entries);
  }
  *entries = nullptr;
  *count = 0;
}
}  // namespace

void StmtFreeParamEntries(StmtRecord* stmt) {
  freeEntries(&stmt->inputEntries, &stmt->inputEntryCount);
  freeEntries(&stmt->outputEntries, &stmt->outputEntryCount);
  stmt->paramCopiesReady = 0;
}

namespace {
constexpr int32_t kMsgGeneralError = 5135;
constexpr int32_t kMsgNoMemoryError = 5136;
constexpr uint16_t kDiagBatch = 16;

// The server's pending records on the statement; false when none came.
bool postPending(StmtRecord* stmt, int32_t rc) {
  if (stmt->protocol == nullptr) return false;
  LnaDiagRecord records[kDiagBatch];
  uint16_t count = 0;
  if (LnaGetErrorSP(nullptr, stmt->protocol, records, kDiagBatch, &count) != 0 || count == 0) return false;
  // The request layer's own records carry the driver's prefix, which
  // reading the record adds again.
  char prefix[kMessageArea] = {};
  LoadMessageString(static_cast<int32_t>(0x80000000u | 8001u), prefix, sizeof prefix);
  const size_t prefixLength = std::strlen(prefix);
  for (uint16_t i = 0; i < count && i < kDiagBatch; ++i) {
    const char* text = records[i].message;
    if (prefixLength > 0 && std::strncmp(text, prefix, prefixLength) == 0) text += prefixLength;
    PostStmtServerDiag(stmt, records[i].sqlState, static_cast<int32_t>(records[i].nativeError), text, rc);
  }
  return true;
}
}  // namespace

int32_t MapServerResult(StmtRecord* stmt, int32_t result) {
  switch (result) {
    case kLnaSuccess:
      return 0;
    case kLnaSuccessInfo:
      postPending(stmt, 1);
      return 1;
    case kLnaStillExecuting:
      return 2;
    case kLnaNeedData:
      return 99;
    case kLnaNoData:
      return 100;
    case kLnaNoMemory:
      if (!postPending(stmt, -1)) PostStmtDiag(stmt, kMsgNoMemoryError, 0, nullptr, -1);
      return -1;
    default:
      // Every other code is a failure, whether the server said why or not.
      if (!postPending(stmt, -1)) PostStmtDiag(stmt, kMsgGeneralError, 0, nullptr, -1);
      return -1;
  }
}
