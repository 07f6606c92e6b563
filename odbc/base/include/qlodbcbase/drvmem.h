// The driver's low-level services: plain blocks, handle-indexed memory
// pools, record arrays, reference-counted shared mutexes, the per-thread
// error code and the code-page test. Failures come back as values; nothing
// here throws.
#ifndef QLODBCBASE_DRVMEM_H
#define QLODBCBASE_DRVMEM_H

#include <qxcore/qxmutex.h>
#include <qxcore/qxtypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Status codes of the record arrays and of MemResize.
constexpr int32_t kRecOk = 0;
constexpr int32_t kRecDuplicate = -7;
constexpr int32_t kRecNoMemory = -8;
constexpr int32_t kRecNotFound = -9;
constexpr int32_t kRecBadIndex = -10;

// Plain blocks on the core's heap, zero-filled. MemResize keeps the
// contents up to the smaller size and zero-fills growth; on failure (-10)
// the old block stays valid.
void* MemCalloc(size_t size);
void MemFree(void* block);
int32_t MemResize(void** block, size_t newSize);
// The size a block was asked for (0 for null).
size_t MemBlockSize(const void* block);

// Owns a block of MemCalloc: freed at scope exit unless released.
struct MemBlockFree {
  void operator()(void* block) const noexcept { MemFree(block); }
};
template <class T = void>
using MemBlock = std::unique_ptr<T, MemBlockFree>;

// Pools. Handle = entry index + 1; 0 is no pool.
typedef uint64_t MemPoolHandle;
int32_t MemPoolInit();  // 1 or 0; counted
void MemPoolTerm();
MemPoolHandle MemPoolCreate();
void* MemPoolAlloc(MemPoolHandle pool, uint32_t size);
void* MemPoolRealloc(MemPoolHandle pool, void* payload, uint32_t newSize);
void MemPoolFree(MemPoolHandle pool, void* payload);
void MemPoolDestroy(MemPoolHandle pool);
// Entries the pool table holds room for (0 before MemPoolInit).
uint32_t MemPoolTableCapacity();

// A growable array of fixed-size records living in a pool. Slots 0 to
// count-1 are live; the `spare` cleared records after them are reused.
struct RecArrayPtrIndex;
struct RecArray {
  uint32_t capacity;
  uint32_t count;
  uint32_t spare;
  uint32_t growStep;
  uint32_t recordSize;
  uint32_t unique;
  MemPoolHandle pool;
  uint32_t ownsPool;
  void** slots;
  RecArrayPtrIndex* byPtr;  // record address -> slot, for the live slots
};
// (context, record, record) -> negative, zero or positive.
typedef int (*RecArrayCompare)(void* context, const void* a, const void* b);

RecArray* RecArrayCreate(uint32_t initialCapacity, uint32_t recordSize, uint32_t unique, MemPoolHandle pool);
void RecArrayDestroy(RecArray* array);
uint32_t RecArrayCount(const RecArray* array);
int32_t RecArrayAppend(RecArray* array, const void* image);
int32_t RecArraySetAt(RecArray* array, const void* image, uint32_t index);
int32_t RecArrayGetAt(const RecArray* array, void* destination, uint32_t index);
int32_t RecArrayRemoveAt(RecArray* array, uint32_t index);
int32_t RecArrayFind(const RecArray* array, const void* image, uint32_t* index);
int32_t RecArrayFindPtr(const RecArray* array, const void* record, uint32_t* index);
void RecArrayClear(RecArray* array);
void RecArraySort(RecArray* array, RecArrayCompare compare, void* context);

// A core mutex shared by holders that count their uses.
struct SharedMutex {
  QXMutexHandle mutex;
  int32_t uses;
};
SharedMutex* SharedMutexAddRef(SharedMutex* record);
void SharedMutexAcquire(SharedMutex* record);
void SharedMutexRelease(SharedMutex* record);
void SharedMutexReleaseRef(SharedMutex** holder);

// The calling thread's last error code (0: none).
int32_t ThreadErrorInit();
int32_t ThreadErrorTerm();
void SetThreadErrorCode(int32_t code);
int32_t GetThreadErrorCode();

// Thread error codes the layers set.
constexpr int32_t kErrNoMemory = 2;
constexpr int32_t kErrSocketOther = 100;
constexpr int32_t kErrPeerClosed = 152;
constexpr int32_t kErrPutFailed = 201;
constexpr int32_t kErrDecode = 202;

// The thread error code of a failed socket call, from the class library's
// socket result code (Winsock number in the low half): 10004 -> 101 ...,
// 11001 -> 148 ...; anything else 100.
int32_t ThreadErrorFromSocketCode(uint32_t socketCode);
// The thread error code of a communications-layer status from name
// resolution: 3102 -> 162 ... 3198 -> 168; anything else 100.
int32_t ThreadErrorFromNetStatus(uint32_t status);

// 1 when the process's ANSI code page is 932, 936, 949 or 950.
int32_t IsDbcsAnsiCodePage();
// The process's ANSI code page as the driver numbers it (UTF-8 is 9001).
uint32_t DriverAnsiCodePage();

#endif  // QLODBCBASE_DRVMEM_H
