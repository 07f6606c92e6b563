// Waiting primitives of the core: the records behind the flat semaphores,
// gates and events, and the named cross-process semaphores, mutexes and
// events that later subsystems share with another process.
//
// A record is plain data, so the same record serves an in-process object
// (private memory) and a named one (inside a NamedRegion, process-shared).
// Semaphores hold pthread objects (robust mutexes when shared) and never rely
// on pthread_cond_signal: a waiter killed inside pthread_cond_wait could
// absorb the one wake-up meant for a live waiter, so posts broadcast and
// every waiter re-checks the state. Events are atomic words and a futex.
#ifndef QXCORE_QXNAMEDSYNC_H
#define QXCORE_QXNAMEDSYNC_H

#include <qxcore/qxsync.h>
#include <qxcore/qxtypes.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "qxnamedobj.h"

// A named object whose region does not hold the expected record.
#define QX_E_INVALID_DATA QX_RC(0x8007000Du)

namespace qx::core {

constexpr int32_t kSemaphoreMaxCount = 0x7FFF;
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// QXResultFromNative of a Windows error number; also sets the thread's last
// native error.
QX_HIDDEN QXRESULT resultFromWinError(uint32_t winError);
// The same for a pthread error number (an errno value).
QX_HIDDEN QXRESULT resultFromPthread(int err);

// Locks a record's mutex; a robust one whose owner died is made consistent
// (the records keep no state that an interrupted update could break).
QX_HIDDEN int lockRecordMutex(pthread_mutex_t* m) noexcept;

// Counting semaphore.
struct QX_HIDDEN SemaphoreRecord {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t count;
  int32_t maxCount;
  uint32_t shared;

  // 0 or a pthread error number.
  int init(bool processShared, int32_t initialCount, int32_t maximumCount) noexcept;
  void destroy() noexcept;
  // 0 when a count was taken, QX_E_TIMEOUT when the time ran out (a time of
  // 0 never waits), or the mapped error.
  QXRESULT wait(uint32_t milliseconds) noexcept;
  // Adds `n` counts: 0, or QX_E_TOO_MANY_POSTS (nothing changed) when the
  // maximum would be passed. `previous` (may be null) gets the old count.
  QXRESULT post(int32_t n, int32_t* previous) noexcept;
};

// Event: signalled or not, manual or auto reset. Its words are atomics and
// waiters sleep on a futex, so a set or a wait costs no lock and a set
// with nobody waiting no system call: the local engine channel makes one
// of each per request. Nothing is held while waiting, so a waiter that is
// killed leaves nothing to repair.
struct QX_HIDDEN EventRecord {
  uint32_t signalled;
  uint32_t sequence;    // futex word: advanced by every set and pulse
  uint32_t generation;  // advanced by a pulse
  uint32_t waiters;     // threads about to sleep or asleep (a killed one stays counted)
  uint32_t manualReset;
  uint32_t shared;

  int init(bool processShared, bool manual, bool initiallySignalled) noexcept;
  void destroy() noexcept;
  QXRESULT set() noexcept;
  QXRESULT reset() noexcept;
  // Releases the threads waiting at this moment and leaves the event not
  // signalled; a later waiter waits for the next set or pulse. Meant for
  // manual-reset events (gates).
  QXRESULT pulse() noexcept;
  // 0 when signalled in time (an auto-reset event is reset by the waiter it
  // releases), QX_E_TIMEOUT, or the mapped error.
  QXRESULT wait(uint32_t milliseconds) noexcept;
};

// Cross-process counting semaphore, named object of kind Semaphore.
class QX_HIDDEN NamedSemaphore {
 public:
  // Opens the semaphore of that name, or creates it with the initial count
  // when no live one exists (a live one keeps its count and maximum).
  // QX_S_CREATED when this call made it, 0 when it opened it.
  static QXRESULT create(std::string_view name, int32_t initialCount, int32_t maximumCount,
                         std::unique_ptr<NamedSemaphore>& out);
  // Opens a live one; the file-not-found code when there is none.
  static QXRESULT open(std::string_view name, std::unique_ptr<NamedSemaphore>& out);

  QXRESULT wait(uint32_t milliseconds) { return m_record->wait(milliseconds); }
  QXRESULT post(int32_t n = 1, int32_t* previous = nullptr) { return m_record->post(n, previous); }
  SemaphoreRecord* record() const { return m_record; }

  ~NamedSemaphore();

 private:
  NamedSemaphore() = default;
  NamedRegion* m_region = nullptr;
  SemaphoreRecord* m_record = nullptr;
};

struct SharedMutexRecord;

// Cross-process mutex: recursive, robust, owned by a thread.
class QX_HIDDEN NamedMutex {
 public:
  // With initialOwner, the calling thread owns a mutex that this call
  // made before any other process can take it (an existing one is only
  // opened).
  static QXRESULT create(std::string_view name, std::unique_ptr<NamedMutex>& out,
                         bool initialOwner = false);
  static QXRESULT open(std::string_view name, std::unique_ptr<NamedMutex>& out);
  // Whether the process that made the object still holds a handle to it.
  bool creatorHolds() const;

  // 0 when taken (again, by its owner), QX_S_MUTEX_ABANDONED when taken
  // from an owner that ended without releasing it, QX_E_TIMEOUT, or the
  // mapped error.
  QXRESULT wait(uint32_t milliseconds);
  // 0, or QX_E_NOT_OWNER when the caller does not own it.
  QXRESULT release();
  // Releases the levels the calling thread took through this handle, if it
  // still owns the mutex: the mutex must not stay locked in a mapping that
  // goes away (pthread keeps its robust list through the mutex itself).
  void releaseIfOwned();

  ~NamedMutex();

 private:
  NamedMutex() = default;
  NamedRegion* m_region = nullptr;
  SharedMutexRecord* m_record = nullptr;
  // Levels taken through this handle and not yet released; changed only
  // while the mutex is held.
  std::atomic<int32_t> m_taken{0};
};

// Cross-process event. Its creator decides manual or auto reset and the
// initial state; later creators and openers take it as it is.
class QX_HIDDEN NamedEvent {
 public:
  static QXRESULT create(std::string_view name, bool manualReset, bool initiallySignalled,
                         std::unique_ptr<NamedEvent>& out);
  static QXRESULT open(std::string_view name, std::unique_ptr<NamedEvent>& out);

  QXRESULT wait(uint32_t milliseconds) { return m_record->wait(milliseconds); }
  QXRESULT set() { return m_record->set(); }
  QXRESULT reset() { return m_record->reset(); }
  EventRecord* record() const { return m_record; }
  bool creatorHolds() const;

  ~NamedEvent();

 private:
  NamedEvent() = default;
  NamedRegion* m_region = nullptr;
  EventRecord* m_record = nullptr;
};

}  // namespace qx::core

#endif  // QXCORE_QXNAMEDSYNC_H
