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

#define QX_CAPABILITY(x) QX_TSA(capability(x))
#define QX_SCOPED_CAPABILITY QX_TSA(scoped_lockable)
#define QX_GUARDED_BY(x) QX_TSA(guarded_by(x))
#define QX_PT_GUARDED_BY(x) QX_TSA(pt_guarded_by(x))
#define QX_ACQUIRED_BEFORE(...) QX_TSA(acquired_before(__VA_ARGS__))
#define QX_ACQUIRED_AFTER(...) QX_TSA(acquired_after(__VA_ARGS__))
#define QX_REQUIRES(...) QX_TSA(requires_capability(__VA_ARGS__))
#define QX_REQUIRES_SHARED(...) QX_TSA(requires_shared_capability(__VA_ARGS__))
#define QX_ACQUIRE(...) QX_TSA(acquire_capability(__VA_ARGS__))
#define QX_ACQUIRE_SHARED(...) QX_TSA(acquire_shared_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_TSA(release_capability(__VA_ARGS__))
#define QX_RELEASE_SHARED(...) QX_TSA(release_shared_capability(__VA_ARGS__))
#define QX_RELEASE_GENERIC(...) QX_TSA(release_generic_capability(__VA_ARGS__))
#define QX_TRY_ACQUIRE(...) QX_TSA(try_acquire_capability(__VA_ARGS__))
#define QX_EXCLUDES(...) QX_TSA(locks_excluded(__VA_ARGS__))
#define QX_ASSERT_CAPABILITY(x) QX_TSA(assert_capability(x))
#define QX_RETURN_CAPABILITY(x) QX_TSA(lock_returned(x))
#define QX_NO_THREAD_SAFETY_ANALYSIS QX_TSA(no_thread_safety_analysis)

// The short names, as the product's sources write them; public headers use
// the QX_ forms, so that a program that includes them keeps its own names.
#ifndef QX_NO_SHORT_LOCK_ANNOTATIONS
#ifndef CAPABILITY
#define CAPABILITY(x) QX_CAPABILITY(x)
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QX_SCOPED_CAPABILITY
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) QX_GUARDED_BY(x)
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QX_PT_GUARDED_BY(x)
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) QX_ACQUIRED_BEFORE(__VA_ARGS__)
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) QX_ACQUIRED_AFTER(__VA_ARGS__)
#endif
#ifndef REQUIRES
#define REQUIRES(...) QX_REQUIRES(__VA_ARGS__)
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) QX_REQUIRES_SHARED(__VA_ARGS__)
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) QX_ACQUIRE(__VA_ARGS__)
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) QX_ACQUIRE_SHARED(__VA_ARGS__)
#endif
#ifndef RELEASE
#define RELEASE(...) QX_RELEASE(__VA_ARGS__)
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) QX_RELEASE_SHARED(__VA_ARGS__)
#endif
#ifndef RELEASE_GENERIC
#define RELEASE_GENERIC(...) QX_RELEASE_GENERIC(__VA_ARGS__)
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) QX_TRY_ACQUIRE(__VA_ARGS__)
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) QX_EXCLUDES(__VA_ARGS__)
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) QX_ASSERT_CAPABILITY(x)
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) QX_RETURN_CAPABILITY(x)
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QX_NO_THREAD_SAFETY_ANALYSIS
#endif
#endif  // QX_NO_SHORT_LOCK_ANNOTATIONS

#ifdef __cplusplus
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qxcore {

// A std::mutex the analysis can see. Trivially destructible, like the
// std::mutex inside, so a static one outlives every static's destructor.
class QX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() QX_ACQUIRE() { m_mutex.lock(); }
  void Unlock() QX_RELEASE() { m_mutex.unlock(); }
  // Tells the analysis what a caller's contract already ensures.
  void AssertHeld() QX_ASSERT_CAPABILITY(this) {}

  // Waits on `signal` with this mutex held (released while waiting, held
  // again on return); true when `done()` holds, false on the time-out.
  template <class Done>
  bool WaitFor(std::condition_variable& signal, std::chrono::milliseconds timeout, Done done) QX_REQUIRES(this) {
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
class QX_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() QX_ACQUIRE() { m_mutex.lock(); }
  void Unlock() QX_RELEASE() { m_mutex.unlock(); }
  void AssertHeld() QX_ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex m_mutex;
};

// Holds a mutex for its scope.
template <class M>
class QX_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M* mutex) QX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
  ~BasicMutexLock() QX_RELEASE() { m_mutex->Unlock(); }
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
