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
constexpr uint16_t kStatusNoRow = 3;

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

void LnaLayoutScrollCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  // Each area starts on a 4-byte boundary; the capacity leaves a spare
  // row, more than the rounding takes.
  const uint32_t capacity = s->scrollCacheCapacity;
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
}

int32_t LnaSizeScrollCache(LnaStatement* s, const LnaBinding* bindings, const LnaBinding* bookmark) {
  const int32_t capacity = LnaCacheCapacity(s, bindings, bookmark);
  if (capacity < 0) return capacity;
  s->scrollCacheCapacity = static_cast<uint32_t>(capacity);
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
  s->cacheRowStatus = static_cast<uint16_t*>(MemCalloc(sizeof(uint16_t) * s->scrollCacheCapacity));
  if (s->cacheRowStatus == nullptr) {
    LnaPostError(nullptr, s, kMsgNoMemory, 0, kLocCacheStatus);
    return kLnaFailure;
  }
  LnaLayoutScrollCache(s, bindings, bookmark);
  return kLnaSuccess;
}

int32_t LnaFetchScrollCached(LnaStatement* s, LnaBinding* bindings, uint32_t* rowsFetched, uint16_t* rowStatus,
                             LnaBinding* bookmark, const void* fetchBookmark, uint32_t useBookmarks, uint32_t async) {
  int32_t rc = kLnaSuccess;
  if (s->resultState == 1 || s->cacheBindings == nullptr || s->cacheActive == 0) {
    s->nextCacheRow = 0;
    s->cacheRowCount = 0;
    rc = LnaSizeScrollCache(s, bindings, bookmark);
    if (rc != kLnaSuccess) {
      s->resultState = 0;
      if (rc != kLnaCacheTooSmall) LnaCloseScrollCache(s);
      return rc;
    }
  }
  if (rowsFetched != nullptr) *rowsFetched = 0;
  const uint32_t wanted = s->rowArraySize > 0 ? static_cast<uint32_t>(s->rowArraySize) : 1;
  uint32_t delivered = 0;
  while (delivered < wanted) {
    if (s->nextCacheRow == s->cacheRowCount) {
      if (s->cacheRowCount != 0 && s->scrollCacheCapacity > s->cacheRowCount) {
        // The last fill was short: the result has no more rows.
        rc = kLnaNoData;
        break;
      }
      s->nextCacheRow = 0;
      s->cacheRowCount = 0;
      LnaLayoutScrollCache(s, bindings, bookmark);
      const int32_t saved = s->rowArraySize;
      if (s->cacheActive == 0) {
        rc = LnaSetStmtAttrSP(s, kAttrRowArraySize, reinterpret_cast<void*>(uintptr_t{s->scrollCacheCapacity}),
                              kValueInt32, 0);
        if (rc != kLnaSuccess) break;  // a substituted size would not fill as planned
      }
      s->rowArraySize = static_cast<int32_t>(s->scrollCacheCapacity);
      uint32_t filled = 0;
      rc = LnaFetchScrollRows(s, 1, 0, &filled, s->cacheRowStatus, 0, s->cacheBindings,
                              s->cacheBookmarkBinding.data != nullptr ? &s->cacheBookmarkBinding : nullptr,
                              fetchBookmark, useBookmarks, async);
      s->cacheActive = 1;
      s->rowArraySize = saved;  // the server keeps the capacity
      if (rc == kLnaSuccessInfo) rc = kLnaSuccess;
      if (rc != kLnaSuccess) break;
      // Rows the server did not find end the block.
      for (filled = 0; filled < s->scrollCacheCapacity && s->cacheRowStatus[filled] != kStatusNoRow;) ++filled;
      s->cacheRowCount = filled;
      if (filled == 0) {
        rc = kLnaNoData;
        break;
      }
    }
    const uint32_t r = s->nextCacheRow;
    if (rowStatus != nullptr) rowStatus[delivered] = s->cacheRowStatus[r];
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
  s->resultState = 0;
  if (rc != kLnaSuccess && rc != kLnaSuccessInfo && rc != kLnaNoData) LnaCloseScrollCache(s);
  return rc;
}

int32_t LnaScrollCacheEligible(const LnaStatement* s) {
  const LnaConnection* c = s->connection;
  return c->arrayFetchOn != 0 && (c->featureWord & lnawire::kFeatureBlockCache) != 0 && s->hasLongColumn == 0 &&
                 s->rowArraySize <= 1 && s->cursorType == kCursorForwardOnly && s->concurrency != kConcurrencyLock
             ? 1
             : 0;
}
