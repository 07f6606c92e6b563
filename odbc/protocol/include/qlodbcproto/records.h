// The request layer's connection and statement records: what it keeps
// between requests. Plain records, zero-filled when they are made; the
// fields stand in their fixed order, and the connection list and the
// statement list own the memory.
#ifndef QLODBCPROTO_RECORDS_H
#define QLODBCPROTO_RECORDS_H

#include <qlodbcproto/session.h>
#include <qlodbcproto/stubs.h>
#include <qxcore/qxthread.h>

#include <cstdint>

struct LnaStatement;
struct LnaAsyncBlock;

constexpr uint32_t kServerAddressSize = 256;
constexpr uint32_t kCursorNameSize = 19;  // 18 characters and the terminator
constexpr uint32_t kDefaultArrayBufferSize = 8192;
// Which cache holds the server's size at its capacity (cacheActive).
constexpr uint32_t kCacheBlockActive = 1;   // the rowset size, option 9
constexpr uint32_t kCacheScrollActive = 2;  // the row array size, attribute 27

// Capability flags of a connection.
enum : uint32_t {
  kCapFunction59 = 0x1,  // the server offers function 59
  kCapAlways2 = 0x2,
  kCapMultiPart = 0x4,  // major version 8 on: multi-part next-result replies
  kCapAlways10 = 0x10,
};

struct LnaConnection {
  char serverAddress[kServerAddressSize];  // host:port, or host:port[hint]
  LnaSession* session;                     // null when there is none
  uint64_t serverHandle;                   // from procedure 65; 0: none
  uint16_t pendingDiag;                    // 1 while `diag` is unread
  LnaDiagRecord diag;
  uint32_t broken;                 // 1 when the session is unusable
  uint32_t asyncState;             // 0 idle, 1 an asynchronous call in progress
  LnaStatement* runningStatement;  // whose asynchronous call is in progress
  uint16_t serverSubId;            // from procedure 65; the cancel of a running call sends it
  uint32_t asyncDisabled;          // "AsyncEnable" said no
  uint32_t arrayFetchOn;           // "ArrayFetchOn"
  uint32_t arrayBufferSize;        // bytes; "ArrayBufferSize" x 1024, 8192 by default
  uint32_t capabilityFlags;        // kCap*
  uint32_t featureWord;            // the server's fifth attribute value
  // The open options of the connect, for the session a cancel opens.
  LnaOpenOptions openOptions;
};

// One result column as the fetches send it: C type, the bound length (0:
// its values do not travel in fetched rows) and the long-data flag.
struct LnaColumnSummary {
  uint16_t cType;
  uint32_t boundLength;
  uint16_t longData;
};

// A column binding of the driver or of the row cache: C type, the data
// and per-row length areas (bufferLength bytes per row slot; 0: values
// follow one another with their own lengths), and the driver's own
// pointers while a fetch points the record into the cache (a fetch that
// finds them null saves data and lengths there first; a driver that
// rebinds sets both pairs).
struct LnaBinding {
  int16_t cType;
  void* data;
  uint32_t bufferLength;
  int32_t* lengths;
  void* savedData;
  int32_t* savedLengths;
  uint32_t ownsData;  // the cache allocated `data`
  uint16_t* rowStatus;
  uint32_t capacity;  // rows the data and length areas hold; 0: not known
};

// The first rows an execute reply may carry, and the reading position.
struct LnaFirstRows {
  int16_t status;
  uint16_t valueCount;
  uint8_t* values;
  uint16_t nextColumn;
  uint16_t valuesInBlock;
  uint16_t valuesRead;
  int32_t savedStatus;
  uint8_t* readPointer;
  uint32_t valuesLength;  // bytes at `values`
};

struct LnaStatement {
  LnaConnection* connection;
  uint64_t serverStatementId;  // 0 until procedure 1 allocated it
  uint16_t kind;               // 4 positioned update, 6 positioned delete, 100 with a result set
  uint16_t subKind;            // 1 with kind 100: a SELECT
  char cursorName[kCursorNameSize];
  char targetCursorName[kCursorNameSize];  // of a WHERE CURRENT OF clause
  int32_t rowsetSize;                      // ODBC 2 (option 9)
  uint32_t concurrency;                    // attribute 7
  uint32_t cursorType;                     // attribute 6
  uint32_t useBookmarks;                   // attribute 12
  uint16_t resultColumnCount;
  LnaColumnSummary* columnSummary;  // resultColumnCount entries (MemCalloc)
  LnaColumnSummary bookmarkSummary;
  uint16_t pendingDiag;
  LnaDiagRecord diag;
  uint16_t inputParamCount;
  LnaParamRecord* inputParams;
  uint16_t outputParamCount;
  LnaParamRecord* outputParams;
  uint32_t bindingsChanged;  // the next fetch rebuilds the column summary
  uint32_t summaryResend;    // the next fetch sends the column summary
  int32_t resultState;       // 1 new result, 2 first rows pending, 0 fetched through the cache
  uint32_t hasLongColumn;    // a result column of long data
  LnaFirstRows firstRows;
  // The row caches.
  uint32_t blockFetchStarted;
  uint32_t cacheActive;  // 0, kCacheBlockActive or kCacheScrollActive
  uint32_t firstRowsPending;
  int32_t firstBlockShape;
  uint32_t firstBlockUses;
  uint32_t nextCacheRow;
  uint32_t cacheRowCount;
  uint16_t* cacheRowStatus;
  LnaBinding* cacheBindings;  // cacheBindingCount records
  uint16_t cacheBindingCount;
  LnaBinding cacheBookmarkBinding;
  uint32_t blockCacheCapacity;
  uint32_t scrollCacheCapacity;
  uint8_t* cacheBuffer;
  uint16_t asyncProcedure;  // the procedure of the call in progress
  int32_t rowArraySize;     // ODBC 3 (attribute 27)
  uint32_t paramsetSize;    // attribute 22
  // Written by the worker: result and error code first, then the finished
  // flag with release order (the poller reads it with acquire order).
  uint32_t workerFinished;
  int32_t workerResult;
  int32_t workerErrorCode;      // the worker's thread error code at its end
  LnaAsyncBlock* asyncBlock;    // owned from the call's start to its collection
  uint32_t savedRowArraySize;
  QXThreadHandle workerThread;  // joined when the call is collected
  uint32_t workerJoinable;      // 1 while workerThread is to be joined
  uint32_t settledValue;        // what the last set request kept: the server's value when it put another in place
};

#endif  // QLODBCPROTO_RECORDS_H
