// Lock annotations for clang's thread-safety analysis (-Wthread-safety):
// what a mutex guards and what a function needs held. They expand to
// nothing where the compiler lacks them. std::mutex carries no annotations
// in libstdc++, so state that is annotated uses the small wrappers below.
#ifndef QXCORE_QXTHREADSAFETY_H
#define QXCORE_QXTHREADSAFETY_H

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(guarded_by)
#define QX_TSA(x) __attribute__((x))
#endif
#endif
#ifndef QX_TSA
#define QX_TSA(x)
#endif

#define CAPABILITY(x) QX_TSA(capability(x))
#define SCOPED_CAPABILITY QX_TSA(scoped_lockable)
#define GUARDED_BY(x) QX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QX_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QX_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QX_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QX_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QX_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QX_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QX_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QX_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QX_TSA(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QX_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QX_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QX_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) QX_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QX_TSA(no_thread_safety_analysis)

#ifdef __cplusplus
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qxcore {

// A std::mutex the analysis can see. Trivially destructible, like the
// std::mutex inside, so a static one outlives every static's destructor.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }
  // Tells the analysis what a caller's contract already ensures.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // Waits on `signal` with this mutex held (released while waiting, held
  // again on return); true when `done()` holds, false on the time-out.
  template <class Done>
  bool WaitFor(std::condition_variable& signal, std::chrono::milliseconds timeout, Done done) REQUIRES(this) {
    std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
    const bool met = signal.wait_for(held, timeout, done);
    held.release();
    return met;
  }

 private:
  std::mutex m_mutex;
};

// The same over a std::recursive_mutex, for locks that callers take again
// down the stack. The analysis does not follow re-entry: annotate the
// outermost holders only.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  void Unlock() RELEASE() { m_mutex.unlock(); }
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex m_mutex;
};

// Holds a mutex for its scope.
template <class M>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M* mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
  ~BasicMutexLock() RELEASE() { m_mutex->Unlock(); }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

 private:
  M* const m_mutex;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

}  // namespace qxcore
#endif  // __cplusplus

#endif  // QXCORE_QXTHREADSAFETY_H
