// Thread and process identity inside the core library.
//
// Thread ids are the core's own 32-bit numbers, not kernel tids: each OS
// thread gets one on first use from a process-wide counter starting at 1,
// and an id is never handed out twice in a process's life, so a stale id
// can never name a newer thread.
#ifndef QXCORE_QXSYSTEM_INTERNAL_H
#define QXCORE_QXSYSTEM_INTERNAL_H

#include <qxcore/qxtypes.h>

namespace qx::core {
// The calling thread's id; assigned on first call if the thread has none.
QX_HIDDEN uint32_t currentThreadId() noexcept;
// Takes the next id from the counter without giving it to any thread, so a
// creator can return the id before the new thread has run.
QX_HIDDEN uint32_t allocateThreadId() noexcept;
// Gives the calling thread an id from allocateThreadId(); call it first
// thing in a new thread, before anything asks for currentThreadId().
QX_HIDDEN void adoptThreadId(uint32_t id) noexcept;
// getpid() of this process.
QX_HIDDEN uint32_t currentProcessId() noexcept;
}  // namespace qx::core

#endif  // QXCORE_QXSYSTEM_INTERNAL_H
