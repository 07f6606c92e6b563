// The scroll cache: single-row fetches of a forward-only, read-only cursor
// are served from a block of up to 100 rows that one scrollable fetch
// brings, so that a result costs about one request per cache block.
#include <qlodbcdrv/drvmem.h>
#include <qlodbcdrv/messages.h>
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

int32_t fetchCached(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                    LnaBinding* bookmark, const void* fetchBookmark, uint32_t useBookmarks, uint32_t async,
                    bool scroll) {
  int32_t rc = kLnaSuccess;
  bool rowError = false;
  if (s->resultState == 1 || s->cacheBindings == nullptr || s->cacheActive == 0) {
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
  while (delivered < wanted) {
    if (s->nextCacheRow == s->cacheRowCount) {
      if (s->cacheRowCount != 0 && capacity > s->cacheRowCount) {
        // The last fill was short: the result has no more rows.
        rc = kLnaNoData;
        break;
      }
      s->nextCacheRow = 0;
      s->cacheRowCount = 0;
      layout(s, bindings, bookmark, scroll);
      const int32_t saved = wantedOf(s, scroll);
      void* raised = reinterpret_cast<void*>(uintptr_t{capacity});
      // The block cache raises the rowset size at every fill, the scroll
      // cache while it is not yet active; a substituted size would not
      // fill as planned.
      if (!scroll)
        rc = LnaSetStmtOptionSP(s, kOptionRowsetSize, raised, kValueInt32);
      else if (s->cacheActive == 0)
        rc = LnaSetStmtAttrSP(s, kAttrRowArraySize, raised, kValueInt32, 0);
      if (rc != kLnaSuccess) break;
      wantedOf(s, scroll) = static_cast<int32_t>(capacity);
      uint32_t filled = 0;
      LnaBinding* mark = s->cacheBookmarkBinding.data != nullptr ? &s->cacheBookmarkBinding : nullptr;
      rc = scroll ? LnaFetchScrollRows(s, 1, 0, &filled, s->cacheRowStatus, 0, s->cacheBindings, mark, fetchBookmark,
                                       useBookmarks, async)
                  : LnaExtendedFetchRows(s, 1, 0, &filled, s->cacheRowStatus, 0, s->cacheBindings, mark, async);
      s->cacheActive = 1;
      wantedOf(s, scroll) = saved;  // the server keeps the capacity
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
    for (uint16_t c = 0; c < s->resultColumnCount; ++c) {
      const LnaBinding& cache = s->cacheBindings[c];
      if (LnaRowStatusIsSet(s, static_cast<uint16_t>(c + 1)) == 0) continue;
      LnaUnpackValue(delivered, &bindings[c], static_cast<const uint8_t*>(cache.data) + size_t{r} * cache.bufferLength,
                     cache.bufferLength, &cache.lengths[r]);
    }
    if (bookmark != nullptr && bookmark->data != nullptr && s->cacheBookmarkBinding.data != nullptr) {
      const LnaBinding& cache = s->cacheBookmarkBinding;
      LnaUnpackValue(delivered, bookmark, static_cast<const uint8_t*>(cache.data) + size_t{r} * cache.bufferLength,
                     cache.bufferLength, &cache.lengths[r]);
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

int32_t LnaCacheEligible(const LnaStatement* s, uint32_t scroll) {
  const LnaConnection* c = s->connection;
  const int32_t wanted = scroll != 0 ? s->rowArraySize : s->rowsetSize;
  return c->arrayFetchOn != 0 && (c->featureWord & lnawire::kFeatureBlockCache) != 0 && s->hasLongColumn == 0 &&
                 wanted <= 1 && s->cursorType == kCursorForwardOnly && s->concurrency != kConcurrencyLock
             ? 1
             : 0;
}
