// Files: one set of open flags and dispositions over open(2).
//
// A file handle is the descriptor itself. Temporary files are unlinked as
// soon as they are open, so they vanish with their last descriptor, even
// when the process is killed.
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxinternal.h"
#include "qxutf.h"

namespace qx::core {
QX_HIDDEN bool closeSharedMemHandle(QXHandle handle, QXRESULT* result);
}

using namespace qx::core;

namespace {

int fdOf(QXFileHandle h) {
  if (h < 0 || h > INT32_MAX) return -1;
  return static_cast<int>(h);
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string d = (dir && *dir) ? dir : "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// A new empty file "tmp....tmp" in the temporary directory.
QXRESULT makeTempFile(std::string& path) {
  std::string templ = tempDirectory() + "/tmpXXXXXX.tmp";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  UniqueFd fd(mkostemps(buf.data(), 4, O_CLOEXEC));
  if (!fd) return resultFromErrno(errno, ErrnoContext::Create);
  path.assign(buf.data());
  return QX_S_OK;
}

enum class Disposition { OpenExisting, OpenAlways, TruncateExisting, CreateAlways, CreateNew };

// Opens with O_CREAT|O_EXCL first, so that "did it exist" is exact even
// when another process creates or deletes the file at the same moment.
int openMaybeCreating(const char* path, int baseFlags, mode_t mode, bool truncateExisting,
                      bool* created) {
  for (;;) {
    int fd = open(path, baseFlags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, baseFlags | (truncateExisting ? O_TRUNC : 0));
    if (fd >= 0) {
      *created = false;
      return fd;
    }
    if (errno != ENOENT) return -1;
  }
}

QXRESULT openFile(const QXWCHAR* wpath, uint32_t flags, uint32_t mode, QXFileHandle* handle) {
  const bool callerCreate = (flags & QX_OPEN_CREATE) != 0;
  std::string path = wpath ? utf16ToUtf8(wpath) : std::string();
  const bool temporary = (flags & QX_OPEN_TEMPORARY) != 0;
  bool madeTemp = false;
  if (temporary) {
    if (!path.empty()) {
      flags |= QX_OPEN_CREATE;
    } else {
      QXRESULT hr = makeTempFile(path);
      if (QX_FAILED(hr)) return hr;
      madeTemp = true;
      flags &= ~QX_OPEN_DISPOSITION_MASK;
    }
  }

  Disposition disp;
  switch (flags & QX_OPEN_DISPOSITION_MASK) {
    case 0:
      disp = Disposition::OpenExisting;
      break;
    case QX_OPEN_CREATE:
      disp = Disposition::OpenAlways;
      break;
    case QX_OPEN_TRUNCATE:
      disp = Disposition::TruncateExisting;
      break;
    case QX_OPEN_CREATE | QX_OPEN_TRUNCATE:
      disp = Disposition::CreateAlways;
      break;
    case QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE:
    case QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE | QX_OPEN_TRUNCATE:
      disp = Disposition::CreateNew;
      break;
    default:
      setLastNativeError(QX_ERROR_INVALID_PARAMETER);
      return QX_E_FAIL;
  }

  int oflags = O_CLOEXEC;
  const bool r = (flags & QX_OPEN_READ) != 0, w = (flags & QX_OPEN_WRITE) != 0;
  oflags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  if (flags & QX_OPEN_WRITE_THROUGH) oflags |= O_DSYNC;
  if (flags & QX_OPEN_NO_FOLLOW) oflags |= O_NOFOLLOW;
  if (flags & QX_OPEN_APPEND_EACH) oflags |= O_APPEND;

  // Read-only is the absence of write bits; the rest is left to the umask.
  mode_t createMode = (callerCreate && (mode & QX_MODE_WRITE_BITS) == 0) ? 0444 : 0666;
  if (flags & QX_OPEN_OWNER_ONLY) createMode &= 0600;

  int fd = -1;
  bool created = false;
  const char* p = path.c_str();
  switch (disp) {
    case Disposition::OpenExisting:
      fd = open(p, oflags);
      break;
    case Disposition::TruncateExisting:
      fd = open(p, oflags | O_TRUNC);
      break;
    case Disposition::CreateNew:
      fd = open(p, oflags | O_CREAT | O_EXCL, createMode);
      if (fd < 0 && errno == EEXIST) return failWin(QX_ERROR_FILE_EXISTS);
      created = fd >= 0;
      break;
    case Disposition::OpenAlways:
      fd = openMaybeCreating(p, oflags, createMode, false, &created);
      break;
    case Disposition::CreateAlways:
      fd = openMaybeCreating(p, oflags, createMode, true, &created);
      break;
  }
  if (fd < 0) {
    int err = errno;
    if (madeTemp) unlink(p);
    // Every disposition but the two plain opens creates when the file is
    // missing, so a missing name there is a missing folder.
    const bool creating =
        disp != Disposition::OpenExisting && disp != Disposition::TruncateExisting;
    return resultFromErrno(err, creating ? ErrnoContext::Create : ErrnoContext::Common);
  }

  UniqueFd owned(fd);
  // Owner-only means just that, whatever the umask.
  if (created && (flags & QX_OPEN_OWNER_ONLY)) (void)fchmod(fd, createMode);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder is not a file, whatever open(2) allows for reading.
    return failWin(QX_ERROR_ACCESS_DENIED);
  }
  if (temporary) unlink(p);

  *handle = owned.release();
  QXRESULT result = QX_S_OK;
  if ((disp == Disposition::OpenAlways || disp == Disposition::CreateAlways) && created)
    result = QX_S_CREATED;

  if (flags & QX_OPEN_APPEND) {
    if (lseek(fd, 0, SEEK_END) < 0) return resultFromErrno(errno);
  }
  setLastNativeError(QX_ERROR_SUCCESS);
  return result;
}

}  // namespace

QXCORE_API QXRESULT QXFileOpen(const QXWCHAR* path, uint32_t flags, uint32_t mode,
                               QXFileHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  QX_CORE_TRY
  return openFile(path, flags, mode, handle);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXFileOpenWithModeA(const char* path, uint32_t mode, QXFileHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  if (!path || (mode & ~07777u) != 0) return QX_E_INVALIDARG;
  const mode_t bits = static_cast<mode_t>(mode);
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  UniqueFd fd;
  bool created = false;
  int err = ENOENT;
  ErrnoContext context = ErrnoContext::Create;
  // O_EXCL first, so that "created" is exact; a file removed between the
  // two opens is created again.
  for (int attempt = 0; !fd && attempt < 100; ++attempt) {
    fd.reset(retryEintr([&] { return open(path, kFlags | O_CREAT | O_EXCL, bits); }));
    if (fd) {
      created = true;
      break;
    }
    err = errno;
    context = ErrnoContext::Create;
    if (err != EEXIST) break;
    fd.reset(retryEintr([&] { return open(path, kFlags); }));
    if (!fd) {
      err = errno;
      context = ErrnoContext::Common;
      if (err != ENOENT) break;
    }
  }
  if (!fd) return resultFromErrno(err, context);
  // The umask may have cut bits of a new file; one of ours left open to
  // more than asked is closed down. Another user's file is theirs.
  struct stat st;
  if (created) {
    (void)fchmod(fd.get(), bits);
  } else if (fstat(fd.get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777 & ~bits) != 0) {
    (void)fchmod(fd.get(), bits);
  }
  *handle = fd.release();
  setLastNativeError(QX_ERROR_SUCCESS);
  return created ? QX_S_CREATED : QX_S_OK;
}

QXCORE_API QXRESULT QXFileClose(QXFileHandle handle) {
  QXRESULT hr;
  if (closeSharedMemHandle(handle, &hr)) return hr;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  int err = closeFd(fd);
  return err ? resultFromErrno(err) : QX_S_OK;
}

QXCORE_API QXRESULT QXFileDelete(const QXWCHAR* wpath) {
  QX_CORE_TRY
  std::string path = wpath ? utf16ToUtf8(wpath) : std::string();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return resultFromErrno(errno);
  // A read-only file is protected from deletion, as its attribute was.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return failWin(QX_ERROR_ACCESS_DENIED);
  if (S_ISDIR(st.st_mode)) return failWin(QX_ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return resultFromErrno(errno);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXFileRead(QXFileHandle handle, void* buffer, uint32_t count,
                               uint32_t* countRead) {
  if (countRead) *countRead = 0;
  if (!buffer && count) return QX_E_POINTER;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  ssize_t n = retryEintr([&] { return read(fd, buffer, count); });
  if (n < 0) return resultFromErrno(errno);
  if (countRead) *countRead = static_cast<uint32_t>(n);
  if (n == 0) {
    setLastNativeError(QX_ERROR_HANDLE_EOF);
    return QX_E_END_OF_FILE;
  }
  return QX_S_OK;
}

namespace {
// A write to a pipe or socket whose reader is gone must fail with an error,
// not end the host with SIGPIPE: the signal is blocked for the write, and
// one that the write raised is taken off the thread again.
class PipeSignalGuard {
 public:
  explicit PipeSignalGuard(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    m_active = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
  }
  ~PipeSignalGuard() {
    if (!m_active) return;
    if (!m_wasPending) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        int saved = errno;
        sigtimedwait(&m_pipe, nullptr, &zero);
        errno = saved;
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t m_pipe, m_old;
  bool m_active = false;
  bool m_wasPending = false;
};
}  // namespace

QXCORE_API QXRESULT QXFileWrite(QXFileHandle handle, const void* buffer, uint32_t count,
                                uint32_t* countWritten) {
  if (countWritten) *countWritten = 0;
  if (!buffer && count) return QX_E_POINTER;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  PipeSignalGuard guard(fd);
  while (done < count) {
    ssize_t n = retryEintr([&] { return write(fd, p + done, count - done); });
    if (n < 0) {
      int err = errno;
      if (countWritten) *countWritten = done;
      // EPIPE: the reader is gone.
      return failWin(err == EPIPE ? QX_ERROR_BROKEN_PIPE : winErrorFromErrno(err));
    }
    done += static_cast<uint32_t>(n);
  }
  if (countWritten) *countWritten = done;
  return QX_S_OK;
}

QXCORE_API QXRESULT QXFileSeek(QXFileHandle handle, int32_t distance, uint32_t method,
                               uint32_t* newPosition) {
  if (newPosition) *newPosition = 0xFFFFFFFFu;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  off_t base;
  switch (method) {
    case QX_SEEK_SET:
      base = 0;
      break;
    case QX_SEEK_CUR:
      base = lseek(fd, 0, SEEK_CUR);
      if (base < 0) return resultFromErrno(errno);
      break;
    case QX_SEEK_END: {
      struct stat st;
      if (fstat(fd, &st) != 0) return resultFromErrno(errno);
      if (S_ISREG(st.st_mode)) {
        base = st.st_size;
      } else {
        // Devices know their own end; find it without losing the position.
        off_t cur = lseek(fd, 0, SEEK_CUR);
        if (cur < 0) return resultFromErrno(errno);
        base = lseek(fd, 0, SEEK_END);
        int err = errno;
        lseek(fd, cur, SEEK_SET);
        if (base < 0) return resultFromErrno(err);
      }
      break;
    }
    default:
      return failWin(QX_ERROR_INVALID_PARAMETER);
  }
  const int64_t target = static_cast<int64_t>(base) + distance;
  if (target < 0) return failWin(QX_ERROR_NEGATIVE_SEEK);
  // Only the low 32 bits could be reported: refuse rather than report a
  // wrong position, and leave the position where it was.
  if (target > 0xFFFFFFFFll) return failWin(QX_ERROR_INVALID_PARAMETER);
  off_t pos = lseek(fd, static_cast<off_t>(target), SEEK_SET);
  if (pos < 0) return resultFromErrno(errno);
  if (newPosition) *newPosition = static_cast<uint32_t>(pos);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXFileFlush(QXFileHandle handle) {
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  if (fsync(fd) != 0) {
    // Pipes and terminals have nothing to flush to a disk.
    if (errno == EINVAL || errno == EROFS) return QX_S_OK;
    return resultFromErrno(errno);
  }
  return QX_S_OK;
}

QXCORE_API QXRESULT QXFileGetSize(QXFileHandle handle, uint64_t* size) {
  if (!size) return QX_E_POINTER;
  *size = 0;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(fd, &st) != 0) return resultFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return QX_S_OK;
}

namespace {
QXRESULT setRangeLock(QXFileHandle handle, uint32_t offset, uint32_t length, short type,
                      bool wait) {
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  // A length of 0 would mean "to the end and beyond" to fcntl.
  if (length == 0) return QX_S_OK;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  // Open-file-description locks: they conflict between two handles of one
  // process too, and closing one handle leaves the others' locks alone.
  int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  if (retryEintr([&] { return fcntl(fd, cmd, &fl); }) != 0) {
    if (errno == EAGAIN || errno == EACCES) return failWin(QX_ERROR_LOCK_VIOLATION);
    return resultFromErrno(errno);
  }
  return QX_S_OK;
}
}  // namespace

QXCORE_API QXRESULT QXFileLock(QXFileHandle handle, uint32_t offset, uint32_t length,
                               uint32_t flags) {
  return setRangeLock(handle, offset, length, (flags & QX_LOCK_SHARED) ? F_RDLCK : F_WRLCK,
                      (flags & QX_LOCK_WAIT) != 0);
}

QXCORE_API QXRESULT QXFileUnlock(QXFileHandle handle, uint32_t offset, uint32_t length) {
  return setRangeLock(handle, offset, length, F_UNLCK, false);
}

QXCORE_API QXRESULT QXFileTryLockWhole(QXFileHandle handle, uint32_t flags) {
  if ((flags & ~QX_LOCK_SHARED) != 0) return QX_E_INVALIDARG;
  int fd = fdOf(handle);
  if (fd < 0) return failWin(QX_ERROR_INVALID_HANDLE);
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = (flags & QX_LOCK_SHARED) ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;  // l_start and l_len 0: all of it, also what is appended later
  if (retryEintr([&] { return fcntl(fd, F_OFD_SETLK, &fl); }) != 0) {
    // Held by another: an answer, not a failure, so that a caller's
    // polling loop can tell it from a lock that can never be had.
    if (errno == EAGAIN || errno == EACCES) {
      setLastNativeError(QX_ERROR_LOCK_VIOLATION);
      return QX_S_FALSE;
    }
    return resultFromErrno(errno);
  }
  setLastNativeError(QX_ERROR_SUCCESS);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXFileCopy(const QXWCHAR* source, const QXWCHAR* target, uint32_t flags,
                               uint32_t mode, QXFileHandle* targetHandle) {
  if (targetHandle) *targetHandle = QX_INVALID_HANDLE;
  QX_CORE_TRY
  QXFileHandle in = QX_INVALID_HANDLE;
  QXRESULT hr = QXFileOpen(source, QX_OPEN_READ, 0, &in);
  if (QX_FAILED(hr)) return hr;
  QXFileHandle out = QX_INVALID_HANDLE;
  const QXRESULT openResult = QXFileOpen(target, flags | QX_OPEN_WRITE, mode, &out);
  if (QX_FAILED(openResult)) {
    if (out != QX_INVALID_HANDLE) QXFileClose(out);  // a failed append
    QXFileClose(in);
    return openResult;
  }
  // What the target held before this copy: a failed copy leaves no part of
  // itself behind. A target it created goes; an existing one is cut back.
  struct stat before;
  const int outFd = fdOf(out);
  const bool sized = fstat(outFd, &before) == 0 && S_ISREG(before.st_mode);
  constexpr uint32_t kChunk = 16384;
  char* buf = static_cast<char*>(std::malloc(kChunk));
  hr = buf ? QX_S_OK : QX_E_OUTOFMEMORY;
  while (QX_SUCCEEDED(hr)) {
    uint32_t got = 0;
    QXRESULT rr = QXFileRead(in, buf, kChunk, &got);
    if (rr == QX_E_END_OF_FILE) break;
    if (QX_FAILED(rr)) {
      hr = rr;
      break;
    }
    uint32_t put = 0;
    QXRESULT wr = QXFileWrite(out, buf, got, &put);
    if (QX_FAILED(wr)) hr = wr;
    else if (put < got) hr = QX_E_FAIL;
  }
  std::free(buf);
  QXFileClose(in);
  if (QX_SUCCEEDED(hr) && targetHandle) {
    *targetHandle = out;
    return openResult;
  }
  if (QX_FAILED(hr) && sized) {
    // The write's error is the answer, whatever the clean-up meets.
    const uint32_t lastError = lastNativeError();
    if (openResult == QX_S_CREATED) {
      struct stat now;
      const std::string path = target ? utf16ToUtf8(target) : std::string();
      // Only when the name still is the file this call made.
      if (stat(path.c_str(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino)
        unlink(path.c_str());
    } else if (ftruncate(outFd, before.st_size) != 0) {
      // Nothing more to undo.
    }
    setLastNativeError(lastError);
  }
  QXFileClose(out);
  return QX_SUCCEEDED(hr) ? openResult : hr;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXFileGetTempDirA(char* buffer, uint32_t size, uint32_t* length) {
  QX_CORE_TRY
  const std::string dir = tempDirectory();
  if (dir.size() >= UINT32_MAX) return QX_E_BUFFER_TOO_SMALL;
  const uint32_t n = static_cast<uint32_t>(dir.size());
  if (length) *length = n;
  if (!buffer || size <= n) return QX_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, dir.c_str(), n + 1u);
  return QX_S_OK;
  QX_CORE_CATCH
}
