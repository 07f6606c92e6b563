// The seam between the core library and Linux: every system call of the
// core is retried through retryEintr, every descriptor it owns sits in a
// UniqueFd, and every errno becomes a Windows error through
// winErrorFromErrno, so that one place decides each of these.
#ifndef QXCORE_QXSYS_H
#define QXCORE_QXSYS_H

#include <qxcore/qxtypes.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qx::core {

// Calls f until it does not fail with EINTR, and returns its last result.
// For calls that report failure as -1 with errno. close is not one of
// them: closeFd never retries.
template <class F>
auto retryEintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Closes a descriptor: 0, or the errno of a close that reported a failure.
// The descriptor is gone either way, so EINTR counts as closed and nothing
// is retried (the number may belong to another thread's file by then).
// For descriptors handed out as handles; owned ones sit in a UniqueFd.
inline int closeFd(int fd) {
  if (fd < 0) return EBADF;
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

// A descriptor owned by one object and closed when it goes, unless
// released first. Move-only.
class QX_HIDDEN UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes fd. Errors are dropped
  // and errno is kept, so an owner going out of scope on a failure path
  // leaves that failure's errno for the caller.
  void reset(int fd = -1) {
    if (m_fd >= 0) {
      int saved = errno;
      close();
      errno = saved;
    }
    m_fd = fd;
  }
  // Closes now: closeFd of the descriptor held (0 when none).
  int close();

 private:
  int m_fd = -1;
};

inline int UniqueFd::close() {
  int fd = release();
  return fd < 0 ? 0 : closeFd(fd);
}

// The thread's last native error, as a Windows error number.
QX_HIDDEN void setLastNativeError(uint32_t winError);
QX_HIDDEN uint32_t lastNativeError();

// What the failing call was doing, where one errno stands for two Windows
// errors.
enum class ErrnoContext {
  Common,
  // Making a file or folder (O_CREAT, mkdir, mkstemp): ENOENT is a folder
  // missing on the way, path-not-found as Windows reports it, not the
  // file-not-found of looking something up.
  Create,
};

// The Windows error of an errno value: what the Windows call a caller
// expects would have reported. The one table of the core; a call site
// whose meaning differs for some other value maps it with failWin first.
QX_HIDDEN uint32_t winErrorFromErrno(int err, ErrnoContext context = ErrnoContext::Common);

// Sets the thread's last native error and returns its result code
// (QXResultFromNative).
QX_HIDDEN QXRESULT failWin(uint32_t winError);
// failWin(winErrorFromErrno(err, context)).
QX_HIDDEN QXRESULT resultFromErrno(int err, ErrnoContext context = ErrnoContext::Common);
// Throws EQXCoreException with resultFromErrno(err).
[[noreturn]] QX_HIDDEN void throwErrno(int err);

// pthread_mutex_clocklock against a CLOCK_MONOTONIC deadline: 0,
// EOWNERDEAD, ETIMEDOUT or the failure. ThreadSanitizer (GCC 12) sees
// neither clocklock nor a timed lock that takes the mutex from a dead
// owner, and then reports the unlock; in that build the lock is polled with
// trylock, which it sees.
inline int lockMutexUntil(pthread_mutex_t* mutex, const timespec* monotonicDeadline) {
#if defined(__SANITIZE_THREAD__)
  for (;;) {
    int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY) return rc;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > monotonicDeadline->tv_sec ||
        (now.tv_sec == monotonicDeadline->tv_sec && now.tv_nsec >= monotonicDeadline->tv_nsec))
      return ETIMEDOUT;
    const timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, monotonicDeadline);
#endif
}

}  // namespace qx::core

#endif  // QXCORE_QXSYS_H
