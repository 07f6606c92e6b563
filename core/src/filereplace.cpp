// Whole-file replacement (a temporary beside the target, renamed over it)
// and the stamps that tell a later change of the file.
#include <qxcore/qxfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "qxinternal.h"

using qx::core::ErrnoContext;
using qx::core::retryEintr;
using qx::core::UniqueFd;

namespace {

// The folder holds the rename: without its flush a crash can bring back
// the old file, or none.
void syncFolderOf(const std::string& path) {
  std::string dir = ".";
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) dir = slash ? path.substr(0, slash) : "/";
  UniqueFd fd(retryEintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return;
  // Some file systems cannot flush a folder; the rename itself is done.
  (void)retryEintr([&] { return ::fsync(fd.get()); });
}

int writeAll(int fd, const char* data, uint64_t size) {
  constexpr uint64_t kChunk = 1u << 30;
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const ssize_t n =
        retryEintr([&] { return ::write(fd, data + done, static_cast<size_t>(left < kChunk ? left : kChunk)); });
    if (n < 0) return errno;
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

void stampOf(const struct stat& st, STRUCT_QX_FILE_STAMP* stamp) {
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp->modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

QXRESULT statusOf(const struct stat& st, STRUCT_QX_FILE_STAMP* stamp, uint32_t* mode) {
  if (stamp != nullptr) stampOf(st, stamp);
  if (mode != nullptr) *mode = static_cast<uint32_t>(st.st_mode & 07777);
  return QX_S_OK;
}

}  // namespace

QXCORE_API QXRESULT QXFileReplace(const char* path, const void* data, uint64_t size, uint32_t newMode,
                                  STRUCT_QX_FILE_STAMP* stamp) {
  if (path == nullptr || *path == '\0' || (data == nullptr && size > 0)) return QX_E_INVALIDARG;
  QX_CORE_TRY
  const std::string target = path;
  struct stat old;
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const mode_t mode = existed ? (old.st_mode & 07777) : static_cast<mode_t>(newMode & 07777);

  static std::atomic<uint32_t> counter{0};
  std::string tmp;
  UniqueFd fd;
  int err = 0;
  for (int attempt = 0; !fd && attempt < 100; ++attempt) {
    tmp = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    fd.reset(retryEintr(
        [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode); }));
    if (!fd) {
      err = errno;
      if (err != EEXIST) break;
    }
  }
  if (!fd) return qx::core::resultFromErrno(err, ErrnoContext::Create);
  err = 0;
  // The umask cut the bits of the file being replaced; they come back.
  if (existed && ::fchmod(fd.get(), mode) != 0) err = errno;
  if (err == 0) err = writeAll(fd.get(), static_cast<const char*>(data), size);
  if (err == 0 && retryEintr([&] { return ::fsync(fd.get()); }) != 0) err = errno;
  struct stat st;
  if (err == 0 && ::fstat(fd.get(), &st) != 0) err = errno;
  const int closeErr = fd.close();
  if (err == 0) err = closeErr;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return qx::core::resultFromErrno(err);
  }
  syncFolderOf(target);
  if (stamp != nullptr) stampOf(st, stamp);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXFileGetStampA(const char* path, STRUCT_QX_FILE_STAMP* stamp, uint32_t* mode) {
  if (stamp != nullptr) *stamp = STRUCT_QX_FILE_STAMP{};
  if (mode != nullptr) *mode = 0;
  if (path == nullptr) return QX_E_INVALIDARG;
  struct stat st;
  if (::stat(path, &st) != 0) return qx::core::resultFromErrno(errno);
  return statusOf(st, stamp, mode);
}

QXCORE_API QXRESULT QXFileGetHandleStamp(QXFileHandle handle, STRUCT_QX_FILE_STAMP* stamp, uint32_t* mode) {
  if (stamp != nullptr) *stamp = STRUCT_QX_FILE_STAMP{};
  if (mode != nullptr) *mode = 0;
  if (handle < 0 || handle > INT32_MAX) return qx::core::failWin(QX_ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return qx::core::resultFromErrno(errno);
  return statusOf(st, stamp, mode);
}
