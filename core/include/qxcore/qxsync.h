// Waiting primitives besides mutexes: conditions with their own recursive
// lock, counting semaphores (optionally shared by every process of the
// machine), gates (manual-reset events, also offered as "events") and a
// re-entrant reader-writer lock with writer preference.
//
// Every create function writes -1 into the caller's handle first; every
// destroy function accepts a null handle. Names are narrow strings; a null
// name counts as the empty string. Only a system-wide semaphore's name
// names an object outside the process.
#ifndef QXCORE_QXSYNC_H
#define QXCORE_QXSYNC_H

#include <qxcore/qxtypes.h>

typedef QXHandle QXConditionHandle;
typedef QXHandle QXSemaphoreHandle;
typedef QXHandle QXGateHandle;
typedef QXHandle QXRWLockHandle;

// The semaphore is the machine-wide named object "SEM:" + name.
#define QX_SEM_SYSTEM_WIDE 0x2u
// Largest count of every semaphore.
#define QX_SEM_MAX_COUNT 0x7FFF

// A wait time that never runs out.
#define QX_WAIT_INFINITE 0xFFFFFFFFu

// A wait on a named mutex whose owner ended (process killed, thread exited)
// without releasing it. It is a success: the caller now owns the mutex, but
// the data the mutex guarded may be half-written (WAIT_ABANDONED).
#define QX_S_MUTEX_ABANDONED QX_RC(0x00000080u)
// A post that would raise a semaphore past its maximum count.
#define QX_E_TOO_MANY_POSTS QX_RC(0x8007012Au)
// Release of a mutex that the calling thread does not own.
#define QX_E_NOT_OWNER QX_RC(0x80070120u)

// ---------------------------------------------------------------------------
// Conditions

QXCORE_API QXRESULT QXConditionCreate(const char* name, uint32_t flags, QXConditionHandle* condition);
// Enter or leave the condition's own (recursive) lock.
QXCORE_API QXRESULT QXConditionAcquire(QXConditionHandle condition);
QXCORE_API QXRESULT QXConditionRelease(QXConditionHandle condition);
// The caller holds the lock at any depth; it holds it at that depth again
// when the wait returns.
QXCORE_API QXRESULT QXConditionWait(QXConditionHandle condition);
// Not implemented: E_NOTIMPL, nothing waited for, the lock untouched.
QXCORE_API QXRESULT QXConditionTimedWait(QXConditionHandle condition, uint32_t milliseconds);
// Wakes one waiter if there is one; a signal without waiters is not kept.
QXCORE_API QXRESULT QXConditionSignal(QXConditionHandle condition);
// Wakes every waiter counted now and returns when all have left the wait.
QXCORE_API QXRESULT QXConditionBroadcast(QXConditionHandle condition);
QXCORE_API QXRESULT QXConditionDestroy(QXConditionHandle condition);

// ---------------------------------------------------------------------------
// Semaphores. An existing system-wide semaphore keeps its count: the initial
// count applies only to a new one.

QXCORE_API QXRESULT QXSemaphoreCreate(uint32_t initialCount, const char* name, uint32_t flags,
                                      QXSemaphoreHandle* semaphore);
QXCORE_API QXRESULT QXSemaphoreWait(QXSemaphoreHandle semaphore);
// 0 when a count was taken, E_FAIL when the count is 0; never waits.
QXCORE_API QXRESULT QXSemaphoreTryWait(QXSemaphoreHandle semaphore);
// E_FAIL when the maximum count would be passed.
QXCORE_API QXRESULT QXSemaphorePost(QXSemaphoreHandle semaphore);
// The count cannot be read: stores -1 and returns 0.
QXCORE_API QXRESULT QXSemaphoreGetValue(QXSemaphoreHandle semaphore, int32_t* value);
QXCORE_API QXRESULT QXSemaphoreDestroy(QXSemaphoreHandle semaphore);

// The system-wide semaphore of that name (required), created with the
// initial count when it does not exist. The functions below accept the
// handles of either family.
QXCORE_API QXRESULT QXNamedSemOpen(const char* name, uint32_t initialCount, QXSemaphoreHandle* semaphore);
// The same, telling which: QX_S_CREATED when this call made it, 0 when a
// live one existed (and kept its count).
QXCORE_API QXRESULT QXNamedSemCreate(const char* name, uint32_t initialCount, QXSemaphoreHandle* semaphore);
QXCORE_API QXRESULT QXNamedSemWait(QXSemaphoreHandle semaphore);
QXCORE_API QXRESULT QXNamedSemTryWait(QXSemaphoreHandle semaphore);
QXCORE_API QXRESULT QXNamedSemPost(QXSemaphoreHandle semaphore);
QXCORE_API QXRESULT QXNamedSemGetValue(QXSemaphoreHandle semaphore, int32_t* value);
QXCORE_API QXRESULT QXNamedSemClose(QXSemaphoreHandle semaphore);
// 0 when a count was taken in time, QX_E_TIMEOUT when the time ran out (0
// only tries, QX_WAIT_INFINITE waits without end). Either family's handle.
QXCORE_API QXRESULT QXNamedSemTimedWait(QXSemaphoreHandle semaphore, uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Gates and events: one manual-reset event, created closed.

QXCORE_API QXRESULT QXGateCreate(const char* name, uint32_t flags, QXGateHandle* gate);
QXCORE_API QXRESULT QXEventCreate(const char* name, uint32_t flags, QXGateHandle* gate);
// Every waiter, present and future, passes until the gate is closed.
QXCORE_API QXRESULT QXGateOpen(QXGateHandle gate);
QXCORE_API QXRESULT QXGateClose(QXGateHandle gate);
// Releases the threads waiting now and leaves the gate closed.
QXCORE_API QXRESULT QXEventSignal(QXGateHandle gate);
QXCORE_API QXRESULT QXGateWait(QXGateHandle gate);
QXCORE_API QXRESULT QXEventWait(QXGateHandle gate);
// 0 when the gate is open in time, 0x800705B4 when the time runs out;
// QX_WAIT_INFINITE waits without end.
QXCORE_API QXRESULT QXGateTimedWait(QXGateHandle gate, uint32_t milliseconds);
QXCORE_API QXRESULT QXEventTimedWait(QXGateHandle gate, uint32_t milliseconds);
// 0 when open, E_FAIL when closed; never waits.
QXCORE_API QXRESULT QXGateTryWait(QXGateHandle gate);
QXCORE_API QXRESULT QXGateDestroy(QXGateHandle gate);
QXCORE_API QXRESULT QXEventDestroy(QXGateHandle gate);

// ---------------------------------------------------------------------------
// Reader-writer lock: re-entrant for readers and the writer; the writer may
// also read; a sole reader may take the write lock. New readers queue behind
// a waiting writer. A reader that takes the write lock while another thread
// waits to write (another upgrading reader, say) deadlocks; builds without
// NDEBUG stop there with a failed QX_ASSERT instead.

QXCORE_API QXRESULT QXRWLockCreate(const char* name, uint32_t flags, QXRWLockHandle* lock);
QXCORE_API QXRESULT QXRWLockAcquireRead(QXRWLockHandle lock);
QXCORE_API QXRESULT QXRWLockAcquireWrite(QXRWLockHandle lock);
// 0 when taken, E_FAIL when the lock cannot be had at once.
QXCORE_API QXRESULT QXRWLockTryAcquireRead(QXRWLockHandle lock);
QXCORE_API QXRESULT QXRWLockTryAcquireWrite(QXRWLockHandle lock);
// E_FAIL when the calling thread holds no such lock.
QXCORE_API QXRESULT QXRWLockReleaseRead(QXRWLockHandle lock);
QXCORE_API QXRESULT QXRWLockReleaseWrite(QXRWLockHandle lock);
QXCORE_API QXRESULT QXRWLockDestroy(QXRWLockHandle lock);

// ---------------------------------------------------------------------------
// Auto-reset events: unnamed, created not signalled. A set with no waiter
// stays until one wait takes it; a set releases one waiter and the event
// is then not signalled again.

typedef QXHandle QXAutoEventHandle;

QXCORE_API QXRESULT QXAutoEventCreate(QXAutoEventHandle* event);
QXCORE_API QXRESULT QXAutoEventSet(QXAutoEventHandle event);
QXCORE_API QXRESULT QXAutoEventReset(QXAutoEventHandle event);
// 0 when signalled in time (the event is reset), QX_E_TIMEOUT when the time
// runs out; 0 milliseconds only tests, QX_WAIT_INFINITE waits without end.
QXCORE_API QXRESULT QXAutoEventWait(QXAutoEventHandle event, uint32_t milliseconds);
QXCORE_API QXRESULT QXAutoEventDestroy(QXAutoEventHandle event);

// ---------------------------------------------------------------------------
// Named mutexes and events shared by the processes of this machine (of this
// user, or of its group with the named-object layer's group access). Names
// as for every named object: "Global\" and "Local\" name one namespace.
// An object lives while some process holds a handle to it. Every create
// and open function writes -1 into the caller's handle first; the file-not-
// found code (0x80070002) means that no live object has that name.

typedef QXHandle QXNamedMutexHandle;
typedef QXHandle QXNamedEventHandle;

// A recursive mutex owned by a thread. QX_S_CREATED when this call made it
// (with initialOwner the calling thread then owns it), 0 when it existed
// (initialOwner has no effect then: wait for it).
QXCORE_API QXRESULT QXNamedMutexCreate(const char* name, QXBOOL16 initialOwner, QXNamedMutexHandle* mutex);
QXCORE_API QXRESULT QXNamedMutexOpen(const char* name, QXNamedMutexHandle* mutex);
// 0 when the calling thread owns it (again), QX_S_MUTEX_ABANDONED when it
// took it from an owner that ended without releasing it, QX_E_TIMEOUT when
// the time ran out (0 only tries, QX_WAIT_INFINITE waits without end).
QXCORE_API QXRESULT QXNamedMutexWait(QXNamedMutexHandle mutex, uint32_t milliseconds);
// Gives up one acquisition; QX_E_NOT_OWNER when the calling thread does not
// own it.
QXCORE_API QXRESULT QXNamedMutexRelease(QXNamedMutexHandle mutex);
// Closed by the thread that owns the mutex, it is released (every level):
// the lock cannot outlive the handle's mapping here. Close a handle that
// another thread owns the mutex through only after that thread released it.
QXCORE_API QXRESULT QXNamedMutexClose(QXNamedMutexHandle mutex);

// Manual- or auto-reset as its creator chose; later creators and openers
// take it as it is. QX_S_CREATED when this call made it, 0 when it existed.
QXCORE_API QXRESULT QXNamedEventCreate(const char* name, QXBOOL16 manualReset, QXBOOL16 initialState,
                                       QXNamedEventHandle* event);
QXCORE_API QXRESULT QXNamedEventOpen(const char* name, QXNamedEventHandle* event);
// An auto-reset event releases one waiter and is then reset; a manual-reset
// one stays signalled until reset.
QXCORE_API QXRESULT QXNamedEventSet(QXNamedEventHandle event);
QXCORE_API QXRESULT QXNamedEventReset(QXNamedEventHandle event);
// 0 when signalled in time, QX_E_TIMEOUT when the time ran out.
QXCORE_API QXRESULT QXNamedEventWait(QXNamedEventHandle event, uint32_t milliseconds);
QXCORE_API QXRESULT QXNamedEventClose(QXNamedEventHandle event);

// 0 while the handle that created the object is open (in whatever process
// made it), QX_S_FALSE once it is closed or its process has ended.
QXCORE_API QXRESULT QXNamedMutexCreatorAlive(QXNamedMutexHandle mutex);
QXCORE_API QXRESULT QXNamedEventCreatorAlive(QXNamedEventHandle event);

#endif  // QXCORE_QXSYNC_H
