// Whole-file replacement: a temporary beside the target, renamed over it.
#include <qxcore/qxfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "qxinternal.h"

namespace {

// The folder holds the rename: without its flush a crash can bring back
// the old file, or none.
void syncFolderOf(const std::string& path) {
  // A path without a slash lives in the current folder. A slash at index 0 needs "/" spelled out,
  // because the substring before it would be empty.
  std::string dir = ".";
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) dir = slash ? path.substr(0, slash) : "/";
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // Some file systems cannot flush a folder; the rename itself is done.
  (void)::fsync(fd);
  ::close(fd);
}

// Returns 0 or the errno of the write that failed. A short write just moves done forward, and
// EINTR repeats from the same offset.
int writeAll(int fd, const char* data, uint64_t size) {
  constexpr uint64_t kChunk = 1u << 30;
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(left < kChunk ? left : kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace

QXCORE_API QXRESULT QXFileReplace(const char* path, const void* data, uint64_t size, uint32_t newMode,
                                  STRUCT_QX_FILE_STAMP* stamp) {
  // Null data is accepted only with size 0, which leaves an empty file.
  if (path == nullptr || *path == '\0' || (data == nullptr && size > 0)) return QX_E_INVALIDARG;
  QX_CORE_TRY
  const std::string target = path;
  struct stat old;
  const bool existed = ::stat(target.c_str(), &old) == 0;
  // An existing target's permission bits win; newMode counts only when stat found nothing.
  const mode_t mode = existed ? (old.st_mode & 07777) : static_cast<mode_t>(newMode & 07777);

  // Shared by all threads, so two calls in one process get different names, while the pid
  // separates processes: "a.cfg" gives "a.cfg.tmp42.0" for pid 42.
  static std::atomic<uint32_t> counter{0};
  std::string tmp;
  int fd = -1;
  int err = 0;
  // A name already taken costs one attempt and the next number is tried; other errors except EINTR
  // end the loop.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      err = errno;
      if (err != EEXIST && err != EINTR) break;
    }
  }
  if (fd < 0) return qx::core::resultFromErrno(err);
  // An earlier attempt may have left EEXIST here, which would skip every step below.
  err = 0;
  // The umask cut the bits of the file being replaced; they come back.
  if (existed && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0) err = writeAll(fd, static_cast<const char*>(data), size);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  while (err == 0 && ::fsync(fd) != 0) {
    if (errno != EINTR) err = errno;
  }
  struct stat st;
  // Taken after the last write and while the descriptor is open; the rename keeps these values, so
  // they also describe the target.
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  // The target's name has not been touched at this point, so only the temporary has to go.
  if (err != 0) {
    ::unlink(tmp.c_str());
    return qx::core::resultFromErrno(err);
  }
  syncFolderOf(target);
  if (stamp != nullptr) {
    stamp->device = static_cast<uint64_t>(st.st_dev);
    stamp->inode = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp->modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  }
  return QX_S_OK;
  QX_CORE_CATCH
}
