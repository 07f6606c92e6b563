// Directories and directory listings.
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxsystem.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "qxinternal.h"
#include "qxutf.h"

using namespace qx::core;

namespace {

// "The directory name is invalid": removing a file as a folder.
constexpr uint32_t kErrorDirectory = 267;

// The listing record behind a QXDirHandle.
struct QX_HIDDEN DirListing {
  std::u16string pattern;  // the folder followed by "/*"
  DIR* search = nullptr;   // none until the first read
};

DirListing* listingOf(QXDirHandle h) {
  if (h == QX_INVALID_HANDLE || h == 0) return nullptr;
  return reinterpret_cast<DirListing*>(h);
}

// Seconds through local time, as the entry's times always were; 0 when the
// time cannot be converted.
int64_t toPosixSeconds(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  STRUCT_QX_TIME qt;
  std::memset(&qt, 0, sizeof qt);
  if (QX_FAILED(QXTimeFromTM(&tm, &qt))) return 0;
  int64_t seconds = 0;
  if (QX_FAILED(QXTimeToPosix(&qt, &seconds))) return 0;
  return seconds;
}

}  // namespace

QXCORE_API QXRESULT QXDirCreate(const QXWCHAR* wpath) {
  QX_CORE_TRY
  std::string path = wpath ? utf16ToUtf8(wpath) : std::string();
  // The owner's alone, whatever the umask: the product's folders hold logs
  // and stores that no other user may replace.
  if (mkdir(path.c_str(), 0700) != 0) return resultFromErrno(errno, ErrnoContext::Create);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    (void)fchmod(fd, 0700);
    close(fd);
  }
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXDirRemove(const QXWCHAR* wpath) {
  QX_CORE_TRY
  std::string path = wpath ? utf16ToUtf8(wpath) : std::string();
  if (rmdir(path.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) err = ENOTEMPTY;
    if (err == ENOTDIR) return failWin(kErrorDirectory);
    return resultFromErrno(err);
  }
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXDirOpen(const QXWCHAR* wpath, QXDirHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  QX_CORE_TRY
  std::u16string path = wpath ? std::u16string(wpath) : std::u16string();
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  if (path.empty()) return failWin(QX_ERROR_PATH_NOT_FOUND);
  // The probe finds the named entry itself, a file as well as a folder.
  struct stat st;
  if (stat(utf16ToUtf8(path).c_str(), &st) != 0 && lstat(utf16ToUtf8(path).c_str(), &st) != 0)
    return resultFromErrno(errno);
  auto* listing = new DirListing;
  listing->pattern = path + u"/*";
  *handle = reinterpret_cast<QXDirHandle>(listing);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXDirRead(QXDirHandle handle, STRUCT_QX_DIR_ENTRY* entry) {
  DirListing* listing = listingOf(handle);
  if (!listing) return failWin(QX_ERROR_INVALID_HANDLE);
  if (!entry) return QX_E_POINTER;
  QX_CORE_TRY
  if (!listing->search) {
    std::u16string folder = listing->pattern.substr(0, listing->pattern.size() - 2);
    DIR* d = opendir(utf16ToUtf8(folder).c_str());
    if (!d) {
      int err = errno;
      // A file in place of the folder: the pattern's path does not exist.
      if (err == ENOTDIR) return failWin(QX_ERROR_PATH_NOT_FOUND);
      return resultFromErrno(err);
    }
    listing->search = d;
  }
  errno = 0;
  struct dirent* de = readdir(listing->search);
  if (!de) {
    if (errno != 0) return resultFromErrno(errno);
    return failWin(QX_ERROR_NO_MORE_FILES);
  }

  struct stat st;
  std::memset(&st, 0, sizeof st);
  int dfd = dirfd(listing->search);
  if (fstatat(dfd, de->d_name, &st, 0) != 0) fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW);

  struct statx sx;
  std::memset(&sx, 0, sizeof sx);
  int64_t created = 0;
  if (statx(dfd, de->d_name, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    created = toPosixSeconds(static_cast<time_t>(sx.stx_btime.tv_sec));
  else
    created = toPosixSeconds(st.st_mtime);

  std::u16string name = utf8ToUtf16(de->d_name);
  std::memset(entry, 0, sizeof *entry);
  // Copied like wcsncpy: a name of the full length stays unterminated.
  std::memcpy(entry->name, name.data(), std::min<size_t>(name.size(), QX_MAX_PATH) * sizeof(QXWCHAR));
  uint32_t mode = QX_MODE_READ_BITS;
  if (S_ISDIR(st.st_mode)) mode |= QX_MODE_DIRECTORY;
  if (st.st_mode & 0222) mode |= QX_MODE_WRITE_BITS;
  entry->mode = mode;
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  entry->sizeHigh = static_cast<uint32_t>(size >> 32);
  entry->sizeLow = static_cast<uint32_t>(size);
  entry->creationTime = created;
  entry->lastAccessTime = toPosixSeconds(st.st_atime);
  entry->lastWriteTime = toPosixSeconds(st.st_mtime);
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXDirClose(QXDirHandle handle) {
  DirListing* listing = listingOf(handle);
  if (!listing) return QX_S_OK;
  if (listing->search) closedir(listing->search);
  delete listing;
  return QX_S_OK;
}
