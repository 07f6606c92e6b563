// The scroll cache: single-row fetches of a forward-only, read-only cursor
// are served from a block of up to 100 rows that one scrollable fetch
// brings, so that a result costs about one request per cache block.
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcproto/requests.h>

#include <cstring>

namespace {

constexpr uint32_t kLocCacheBindings = 9411;
constexpr uint32_t kLocCacheBuffer = 9412;
constexpr uint32_t kLocCacheStatus = 9413;
constexpr uint32_t kMaxCacheRows = 100;
constexpr uint32_t kAttrRowArraySize = 27;
constexpr uint32_t kConcurrencyLock = 2;
constexpr uint32_t kCursorForwardOnly = 0;
constexpr uint32_t kOptionRowsetSize = 9;
constexpr uint16_t kStatusNoRow = 3;
constexpr uint16_t kStatusError = 5;

uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

int32_t LnaCacheCapacity(const LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  if (s == nullptr || s->connection == nullptr || bindings == nullptr) return kLnaCacheTooSmall;
  uint64_t row = 0;
  for (uint16_t c = 0; c < s->resultColumnCount; ++c) row += uint64_t{bindings[c].bufferLength} + 4;
  if (bookmark != nullptr && bookmark->data != nullptr) row += uint64_t{bookmark->bufferLength} + 4;
  const uint64_t buffer = s->connection->arrayBufferSize;
  if (row == 0 || buffer < 3 * row) return kLnaCacheTooSmall;
  const uint64_t capacity = buffer / row - 1;
  return static_cast<int32_t>(capacity < kMaxCacheRows ? capacity : kMaxCacheRows);
}

namespace {

// The two caches share the buffer, the records and the status array; the
// block cache (ODBC 2 block fetch, rowset size by option 9) and the scroll
// cache (scrollable fetch, row array size by attribute 27) differ in the
// capacity field, the size they raise and the fetch that fills them.
uint32_t& capacityOf(LnaStatement* s, bool scroll) { return scroll ? s->scrollCacheCapacity : s->blockCacheCapacity; }
int32_t& wantedOf(LnaStatement* s, bool scroll) { return scroll ? s->rowArraySize : s->rowsetSize; }

void layout(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark, bool scroll) {
  // Each area starts on a 4-byte boundary; the capacity leaves a spare
  // row, more than the rounding takes.
  const uint32_t capacity = capacityOf(s, scroll);
  uint32_t at = 0;
  auto place = [&](LnaBinding* cache, const LnaBinding& driver) {
    cache->cType = driver.cType;
    cache->bufferLength = driver.bufferLength;
    cache->capacity = capacity;
    cache->data = s->cacheBuffer + at;
    at = align4(at + capacity * driver.bufferLength);
    cache->lengths = reinterpret_cast<int32_t*>(s->cacheBuffer + at);
    at += capacity * 4;
  };
  for (uint16_t c = 0; c < s->resultColumnCount; ++c) place(&s->cacheBindings[c], bindings[c]);
  if (bookmark != nullptr && bookmark->data != nullptr)
    place(&s->cacheBookmarkBinding, *bookmark);
  else
    s->cacheBookmarkBinding = LnaBinding{};
  if (!scroll) s->cacheActive = 0;
}

int32_t size(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark, bool scroll) {
  const int32_t capacity = LnaCacheCapacity(s, bindings, bookmark);
  if (capacity < 0) return capacity;
  capacityOf(s, scroll) = static_cast<uint32_t>(capacity);
  MemFree(s->cacheBindings);
  s->cacheBindings = static_cast<LnaBinding*>(MemCalloc(sizeof(LnaBinding) * (s->resultColumnCount + 1u)));
  s->cacheBindingCount = s->cacheBindings != nullptr ? s->resultColumnCount : 0;
  if (s->cacheBindings == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocCacheBindings);
    return kLnaFailure;
  }
  MemFree(s->cacheBuffer);
  s->cacheBuffer = static_cast<uint8_t*>(MemCalloc(s->connection->arrayBufferSize));
  if (s->cacheBuffer == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocCacheBuffer);
    return kLnaFailure;
  }
  MemFree(s->cacheRowStatus);
  s->cacheRowStatus = static_cast<uint16_t*>(MemCalloc(sizeof(uint16_t) * capacityOf(s, scroll)));
  if (s->cacheRowStatus == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocCacheStatus);
    return kLnaFailure;
  }
  layout(s, bindings, bookmark, scroll);
  return kLnaSuccess;
}

void closeOf(LnaStatement* s, bool scroll) {
  if (scroll)
    LnaCloseScrollCache(s);
  else
    LnaCloseBlockCache(s);
}

bool ok(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }

// A poll of the scroll cache's fill that runs on a worker.
bool pollingFill(const LnaStatement* s, bool scroll) {
  const LnaConnection* c = s->connection;
  return scroll && c->asyncState == 1 && c->runningStatement == s &&
         s->asyncProcedure == lnawire::kProcFetchScroll;
}

// The driver's own pointers back in a binding that a fetch pointed into
// the cache.
void restore(LnaBinding* b) {
  if (b->savedData != nullptr && b->data != b->savedData) {
    b->data = b->savedData;
    b->lengths = b->savedLengths;
  }
}

// The binding's rows become the cache's, from cache row r on.
void pointInto(LnaBinding* b, const LnaBinding& cache, uint32_t r) {
  if (b->savedData == nullptr) {
    b->savedData = b->data;
    b->savedLengths = b->lengths;
  }
  b->data = static_cast<uint8_t*>(cache.data) + size_t{r} * cache.bufferLength;
  b->lengths = cache.lengths + r;
}

// Step 1 to 3 of a fetch while first rows are pending: one row from the
// block. kLnaBlockUsedUp when the block is used up and the cache goes on.
int32_t serveFirstRows(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus, bool scroll) {
  if (s->blockFetchStarted != 0 && rowsFetched != nullptr) *rowsFetched = 0;
  int32_t rc = kLnaSuccess;
  LnaFirstRows& f = s->firstRows;
  if (s->firstBlockUses == 0) {
    f.valuesInBlock = f.valueCount;
    f.valuesRead = 0;
    f.savedStatus = f.status;
    f.readPointer = f.values;
    if (f.valueCount == 0 && f.status < 0) rc = f.status;
  }
  f.nextColumn = 0;
  if (rc == kLnaSuccess) rc = LnaFirstRowsRow(s, bindings);
  if (rc == kLnaBlockUsedUp) return rc;
  if (ok(rc)) {
    ++s->firstBlockUses;
    if (s->blockFetchStarted != 0) {
      ++s->nextCacheRow;
      if (rowsFetched != nullptr) ++*rowsFetched;
      if (rowStatus != nullptr) rowStatus[0] = 0;
    }
  } else if (s->blockFetchStarted != 0 && rowStatus != nullptr) {
    rowStatus[0] = kStatusError;
  }
  s->resultState = 0;
  if (!ok(rc)) closeOf(s, scroll);
  return rc;
}

int32_t fetchCached(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                    LnaBinding* bookmark, const void* fetchBookmark, uint32_t useBookmarks, uint32_t async,
                    bool scroll) {
  // A repeated call while the fill runs on a worker goes straight to it.
  const bool poll = pollingFill(s, scroll);
  if (s->firstRowsPending != 0 && !poll) {
    const int32_t rc = serveFirstRows(s, bindings, rowsFetched, rowStatus, scroll);
    if (rc != kLnaBlockUsedUp) return rc;
  }
  int32_t rc = kLnaSuccess;
  bool rowError = false;
  if (!poll && (s->resultState == 1 || s->cacheBindings == nullptr || s->cacheActive == 0)) {
    s->nextCacheRow = 0;
    s->cacheRowCount = 0;
    rc = size(s, bindings, bookmark, scroll);
    if (rc != kLnaSuccess) {
      s->resultState = 0;
      if (rc != kLnaCacheTooSmall) closeOf(s, scroll);
      return rc;
    }
  }
  if (rowsFetched != nullptr) *rowsFetched = 0;
  const uint32_t capacity = capacityOf(s, scroll);
  const uint32_t wanted = wantedOf(s, scroll) > 0 ? static_cast<uint32_t>(wantedOf(s, scroll)) : 1;
  uint32_t delivered = 0;
  bool fillNow = poll;
  bool pointed = false;
  int mode = -1;  // 1 the call copies its rows, 0 it points into the cache
  while (delivered < wanted) {
    if (fillNow || s->nextCacheRow == s->cacheRowCount) {
      if (!fillNow) {
        if (s->cacheRowCount != 0 && capacity > s->cacheRowCount) {
          // The last fill was short: the result has no more rows.
          rc = kLnaNoData;
          break;
        }
        s->nextCacheRow = 0;
        s->cacheRowCount = 0;
        layout(s, bindings, bookmark, scroll);
        s->savedRowArraySize = static_cast<uint32_t>(wantedOf(s, scroll));
        void* raised = reinterpret_cast<void*>(uintptr_t{capacity});
        // The block cache raises the rowset size at every fill, the scroll
        // cache while it is not yet active; a substituted size would not
        // fill as planned.
        if (!scroll)
          rc = LnaSetStmtOptionSP(s, kOptionRowsetSize, raised, kValueInt32);
        else if (s->cacheActive == 0)
          rc = LnaSetStmtAttrSP(s, kAttrRowArraySize, raised, kValueInt32, 0);
        if (rc == kLnaSuccessInfo && delivered == 0) {
          // The server put another size in place of the capacity: the
          // cache cannot fill as planned. The server gets the
          // application's size back and the result is fetched directly.
          void* own = reinterpret_cast<void*>(uintptr_t{s->savedRowArraySize});
          s->cacheActive = 0;
          if (scroll)
            LnaSetStmtAttrSP(s, kAttrRowArraySize, own, kValueInt32, 0);
          else
            LnaSetStmtOptionSP(s, kOptionRowsetSize, own, kValueInt32);
          wantedOf(s, scroll) = static_cast<int32_t>(s->savedRowArraySize);
          s->resultState = 0;
          return kLnaCacheTooSmall;
        }
        if (rc != kLnaSuccess) break;
      }
      fillNow = false;
      wantedOf(s, scroll) = static_cast<int32_t>(capacity);
      uint32_t filled = 0;
      LnaBinding* mark = s->cacheBookmarkBinding.data != nullptr ? &s->cacheBookmarkBinding : nullptr;
      // Only a fill at the start of a call runs on a worker: rows already
      // delivered in this call would not survive the polls.
      const uint32_t fillAsync = delivered == 0 ? async : 0;
      rc = scroll ? LnaFetchScrollRows(s, 1, 0, &filled, s->cacheRowStatus, 0, s->cacheBindings, mark, fetchBookmark,
                                       useBookmarks, fillAsync)
                  : LnaExtendedFetchRows(s, 1, 0, &filled, s->cacheRowStatus, 0, s->cacheBindings, mark, fillAsync);
      wantedOf(s, scroll) = static_cast<int32_t>(s->savedRowArraySize);  // the server keeps the capacity
      if (rc == kLnaStillExecuting) return rc;
      s->cacheActive = scroll ? kCacheScrollActive : kCacheBlockActive;
      if (rc == kLnaSuccessInfo) rc = kLnaSuccess;
      if (rc != kLnaSuccess) break;
      // Rows the server did not find end the block.
      for (filled = 0; filled < capacity && s->cacheRowStatus[filled] != kStatusNoRow;) ++filled;
      s->cacheRowCount = filled;
      if (filled == 0) {
        rc = kLnaNoData;
        break;
      }
    }
    const uint32_t r = s->nextCacheRow;
    const uint32_t left = s->cacheRowCount - r;
    // A rowset that the cache holds whole is handed over by pointing the
    // driver's bindings into it; one that runs past a full cache block
    // (the rest comes with the next fill), and single rows, are copied.
    if (mode < 0) mode = wanted <= 1 || (wanted > left && s->cacheRowCount == capacity) ? 1 : 0;
    const bool copy = mode == 1;
    if (!copy && !pointed) {
      pointed = true;
      const uint32_t base = r;
      for (uint16_t c = 0; bindings != nullptr && c < s->resultColumnCount; ++c)
        if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) != 0) pointInto(&bindings[c], s->cacheBindings[c], base);
      if (bookmark != nullptr && bookmark->data != nullptr && s->cacheBookmarkBinding.data != nullptr)
        pointInto(bookmark, s->cacheBookmarkBinding, base);
    }
    if (rowStatus != nullptr) rowStatus[delivered] = s->cacheRowStatus[r];
    if (s->cacheRowStatus[r] == kStatusError) {
      // The row is counted and skipped; the block cache reports it as a
      // warning while block fetching goes on.
      ++s->nextCacheRow;
      ++delivered;
      if (rowsFetched != nullptr) ++*rowsFetched;
      if (!scroll && s->blockFetchStarted != 0) {
        rowError = true;
        continue;
      }
      rc = kLnaRowError;
      break;
    }
    if (copy) {
      for (uint16_t c = 0; bindings != nullptr && c < s->resultColumnCount; ++c) {
        const LnaBinding& cache = s->cacheBindings[c];
        if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
        restore(&bindings[c]);
        LnaUnpackValue(delivered, &bindings[c],
                       static_cast<const uint8_t*>(cache.data) + size_t{r} * cache.bufferLength, cache.bufferLength,
                       &cache.lengths[r]);
      }
      if (bookmark != nullptr && s->cacheBookmarkBinding.data != nullptr) {
        restore(bookmark);
        const LnaBinding& cache = s->cacheBookmarkBinding;
        if (bookmark->data != nullptr)
          LnaUnpackValue(delivered, bookmark,
                         static_cast<const uint8_t*>(cache.data) + size_t{r} * cache.bufferLength,
                         cache.bufferLength, &cache.lengths[r]);
      }
    }
    ++s->nextCacheRow;
    ++delivered;
    if (rowsFetched != nullptr) ++*rowsFetched;
  }
  if (rc == kLnaNoData && delivered > 0) {
    rc = kLnaSuccess;
    for (uint32_t i = delivered; rowStatus != nullptr && i < wanted; ++i) rowStatus[i] = kStatusNoRow;
  }
  if (rc == kLnaSuccess && rowError) rc = kLnaSuccessInfo;
  s->resultState = 0;
  if (rc != kLnaSuccess && rc != kLnaSuccessInfo && rc != kLnaNoData) closeOf(s, scroll);
  return rc;
}

}  // namespace

void LnaLayoutScrollCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  layout(s, bindings, bookmark, true);
}
void LnaLayoutBlockCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  layout(s, bindings, bookmark, false);
}
int32_t LnaSizeScrollCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  return size(s, bindings, bookmark, true);
}
int32_t LnaSizeBlockCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  return size(s, bindings, bookmark, false);
}
int32_t LnaFetchScrollCached(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                             LnaBinding* bookmark, const void* fetchBookmark, uint32_t useBookmarks, uint32_t async) {
  return fetchCached(s, bindings, rowsFetched, rowStatus, bookmark, fetchBookmark, useBookmarks, async, true);
}
int32_t LnaExtendedFetchCached(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                               LnaBinding* bookmark, uint32_t async) {
  return fetchCached(s, bindings, rowsFetched, rowStatus, bookmark, nullptr, 0, async, false);
}

int32_t LnaFirstRowsRow(LnaStatement* s, LnaBinding* bindings) {
  LnaFirstRows& f = s->firstRows;
  for (uint16_t c = 0; c < s->resultColumnCount; ++c) {
    if (f.valuesRead >= f.valuesInBlock) {
      // The block's status says what follows its values: 0 more rows on
      // the server (the cache goes on), else the result of this fetch.
      if (f.savedStatus >= 0) {
        s->firstRowsPending = 0;
        return kLnaBlockUsedUp;
      }
      s->resultState = 0;
      return f.savedStatus;
    }
    LnaBinding unbound{};
    LnaBinding* b = bindings != nullptr ? &bindings[c] : &unbound;
    const size_t used = f.readPointer != nullptr ? static_cast<size_t>(f.readPointer - f.values) : 0;
    const int32_t n = f.values != nullptr && used <= f.valuesLength
                          ? LnaUnpackValue(0, b, f.values + used, static_cast<uint32_t>(f.valuesLength - used), nullptr)
                          : -1;
    if (n < 0) {
      // The execute reply's block does not hold what it says.
      SetThreadErrorCode(kErrDecode);
      LnaSetErrorContext(nullptr, s);
      LnaPostCommError(lnawire::kProcExecDirect2);
      s->firstRowsPending = 0;
      return kLnaFailure;
    }
    f.readPointer = f.values + used + static_cast<uint32_t>(n);
    ++f.valuesRead;
    f.nextColumn = static_cast<uint16_t>(c + 1);
  }
  return kLnaSuccess;
}

void LnaRestoreBindings(LnaStatement* s, LnaBinding* bindings, LnaBinding* bookmark) {
  for (uint16_t c = 0; s != nullptr && bindings != nullptr && c < s->resultColumnCount; ++c) restore(&bindings[c]);
  if (bookmark != nullptr) restore(bookmark);
}

int32_t LnaCacheEligible(const LnaStatement* s, uint32_t scroll) {
  const LnaConnection* c = s->connection;
  const int32_t wanted = scroll != 0 ? s->rowArraySize : s->rowsetSize;
  return c->arrayFetchOn != 0 && (c->featureWord & lnawire::kFeatureBlockCache) != 0 && s->hasLongColumn == 0 &&
                 wanted <= 1 && s->cursorType == kCursorForwardOnly && s->concurrency != kConcurrencyLock
             ? 1
             : 0;
}
