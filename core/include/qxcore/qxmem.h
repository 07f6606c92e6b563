// Lifecycle, memory and result codes of the core library.
//
// Every deliverable allocates what may cross a library boundary from the
// core's heap, so that any deliverable may free what another allocated:
// objects through qxcore::operatorNew / qxcore::operatorDelete (or the
// qxcore::CoreAllocated mix-in), plain blocks through QXMalloc and QXFree.
#ifndef QXCORE_QXMEM_H
#define QXCORE_QXMEM_H

#include <qxcore/qxtypes.h>

// The calling thread's allocation-failure handler (see QXSetNewHandler;
// <qxcore/qxthread.h> declares the same type).
#ifndef QXCORE_QXNEWHANDLER_DEFINED
#define QXCORE_QXNEWHANDLER_DEFINED
typedef void (*QXNewHandler)();
#endif

// ---------------------------------------------------------------------------
// Result codes from native errors.

// Result code for a Windows error number (the QX_ERROR_* values; the core
// translates errno into these first). 0 gives 0; 2 and 3 give
// 0x80070002; 5, 6, 14 and 183 give 0x80070005, 0x80070006, 0x8007000E,
// 0x800700B7; 258 (a wait that timed out) gives 0x800705B4; every other
// number gives E_FAIL.
QXCORE_API QXRESULT QXResultFromNative(uint32_t nativeError);
// Result code for a Linux errno value, as the core's own calls report
// one; it also becomes the thread's last native error.
QXCORE_API QXRESULT QXResultFromErrno(int err);

// ---------------------------------------------------------------------------
// Plain memory: the C library's heap, the same heap as qxcore::operatorNew.

// Stores the block (null on failure); 0 or E_OUTOFMEMORY.
QXCORE_API QXRESULT QXMalloc(uint64_t size, void** block);
// Zeroed block of count * size bytes; 0 or E_OUTOFMEMORY.
QXCORE_API QXRESULT QXCalloc(uint64_t count, uint64_t size, void** block);
// Resizes *block. Size 0 frees the block and stores null. On failure the
// result is E_OUTOFMEMORY and *block (and the block) stay as they were.
QXCORE_API QXRESULT QXRealloc(void** block, uint64_t size);
// Null is allowed; always 0.
QXCORE_API QXRESULT QXFree(void* block);

// Memory that crosses a component interface. Here the task allocator is
// the C library's heap too.
QXCORE_API QXRESULT QXComMalloc(uint32_t size, void** block);
QXCORE_API QXRESULT QXComRealloc(void** block, uint32_t size);
QXCORE_API QXRESULT QXComFree(void* block);

// ---------------------------------------------------------------------------
// Allocation-failure handler, per thread. Returns the handler it replaces
// (null when there was none); null removes the handler. A thread started
// with QXThreadCreate starts with its creator's handler.
QXCORE_API QXNewHandler QXSetNewHandler(QXNewHandler handler);

// ---------------------------------------------------------------------------
// Lifecycle. The library attaches itself when it is loaded and detaches
// when it is unloaded; a loader never needs to call these. The attach is
// counted: only the first builds the process-wide state (later ones return
// 0 and change nothing) and only the matching last detach tears it down;
// a detach with nothing attached returns E_FAIL and changes nothing.
QXCORE_API QXRESULT QXCoreProcessAttach(void);
QXCORE_API QXRESULT QXCoreProcessDetach(void);

#ifdef __cplusplus
#include <cstddef>
#include <new>

// C++ cannot have a namespaced `operator new`, so the core's operator pair
// is a pair of functions in namespace qxcore, with C++ linkage because the
// allocating one throws.
namespace qxcore {

// malloc; when that fails, the calling thread's handler (if any) runs once
// and then std::bad_alloc is thrown. The allocation is never retried: a
// handler that wants the caller to see something else throws it itself.
// Never returns null.
QX_EXPORT void* operatorNew(size_t size);
// free; null is allowed.
QX_EXPORT void operatorDelete(void* p) noexcept;

// Base for classes whose objects cross library boundaries: `new` and
// `delete` of a derived class go through the core's heap, whichever
// library runs them.
struct CoreAllocated {
  static void* operator new(size_t size) { return operatorNew(size); }
  static void* operator new[](size_t size) { return operatorNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { operatorDelete(p); }
  static void operator delete[](void* p) noexcept { operatorDelete(p); }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace qxcore
#endif  // __cplusplus

#endif  // QXCORE_QXMEM_H
