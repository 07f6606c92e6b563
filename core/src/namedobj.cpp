// Named objects on POSIX shared memory with Windows lifetime.
//
// Two kinds of lock sit on every region's descriptor, and on Linux they are
// independent of each other:
// - a shared flock held by every live handle: whoever can take it
//   exclusively knows that no handle is left, even when its holders were
//   killed with SIGKILL;
// - an OFD write lock on byte 0, the guard, held only for the few steps of
//   an open or a close. Every look at the flock state (stale? last one
//   out?) and every initialisation or unlink happens under the guard, so
//   the non-atomic flock conversions never race with each other and an
//   opener cannot see a region whose creator is still initialising it.
#include "qxnamedobj.h"

#include <qxcore/qxmem.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "qxinternal.h"

namespace qx::core {

namespace {

// Group access (0660) is off until a machine setting turns it on.
constexpr bool kGroupAccess = false;

mode_t regionMode() { return kGroupAccess ? 0660 : 0600; }

// Byte 0 is the guard, byte 1 the creator's lock.
int setByteLock(int fd, off_t byte, short type, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return retryEintr([&] { return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl); }) != 0 ? errno : 0;
}

bool isSafe(unsigned char c, bool allowDot) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || (allowDot && c == '.');
}

void appendEscaped(std::string& out, std::string_view s, bool allowDot) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isSafe(c, allowDot)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

const char* kindPrefix(NamedKind kind) {
  switch (kind) {
    case NamedKind::SharedMemory:
      return "shm.";
    case NamedKind::Semaphore:
      return "sem.";
    case NamedKind::Mutex:
      return "mtx.";
    case NamedKind::Event:
      return "evt.";
    case NamedKind::Pipe:
      return "pip.";
  }
  return "obj.";
}

int lockGuard(int fd) { return setByteLock(fd, 0, F_WRLCK, true); }

void unlockGuard(int fd) { (void)setByteLock(fd, 0, F_UNLCK, false); }

int flockRetry(int fd, int op) {
  return retryEintr([&] { return flock(fd, op); }) != 0 ? errno : 0;
}

// Every open and close asks for the process id, and a system call costs
// more than the rest of a close: it is kept, and forgotten in a forked
// child.
std::atomic<pid_t> s_pid{0};

void forgetPid() { s_pid.store(0, std::memory_order_relaxed); }

pid_t currentPid() {
  pid_t pid = s_pid.load(std::memory_order_relaxed);
  if (pid) return pid;
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, forgetPid); });
  pid = getpid();
  s_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace

bool namedGroupAccess() { return kGroupAccess; }
mode_t namedObjectMode() { return regionMode(); }

bool isOwnGroup(gid_t gid) noexcept {
  if (gid == getegid()) return true;
  try {
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int n = getgroups(count, groups.data());
    for (int i = 0; i < n; ++i)
      if (groups[static_cast<size_t>(i)] == gid) return true;
  } catch (const std::bad_alloc&) {
  }
  return false;
}

namespace {

// Every user may create names in the shared folder, so a region found under
// a name is ours only when this user (or, with group access, our group)
// owns it and it grants no more than this layer would have: anything else
// may have been planted to be taken for the live object.
bool isTrusted(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777 & ~regionMode()) != 0) return false;
  if (st.st_uid == geteuid()) return true;
  return kGroupAccess && isOwnGroup(st.st_gid);
}

}  // namespace

std::string_view sessionFreeName(std::string_view name) {
  // Both session prefixes name the one machine namespace here.
  if (startsWithNoCase(name, "Global\\"))
    name.remove_prefix(7);
  else if (startsWithNoCase(name, "Local\\"))
    name.remove_prefix(6);
  return name;
}

std::string namedObjectPosixName(NamedKind kind, std::string_view name) {
  return "/" + namedObjectComponent(kind, name, NAME_MAX);
}

std::string namedObjectComponent(NamedKind kind, std::string_view name, size_t maxLength) {
  name = sessionFreeName(name);
  const char* ns = std::getenv("QX_IPC_NAMESPACE");
  std::string_view nsView = (ns && *ns) ? std::string_view(ns) : std::string_view("qx");

  std::string component;
  // The namespace may not contain the separator, or two namespaces could
  // overlap.
  appendEscaped(component, nsView, false);
  component.push_back('.');
  component += kindPrefix(kind);
  appendEscaped(component, name, true);

  if (maxLength < 17) maxLength = 17;
  if (component.size() > maxLength) {
    // Keep the readable head, let a hash of the whole name tell long names
    // apart.
    static const char kHex[] = "0123456789abcdef";
    uint64_t h = fnv1a64(component);
    component.resize(maxLength - 17);
    component.push_back('~');
    for (int shift = 60; shift >= 0; shift -= 4) component.push_back(kHex[(h >> shift) & 0xF]);
  }
  return component;
}

QXRESULT NamedRegion::open(NamedKind kind, std::string_view name, size_t size, NamedOpenMode mode,
                           InitFn init, void* context, NamedRegion** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (mode != kNamedOpenExisting && mode != kNamedCreateOrOpen && mode != kNamedCreateExclusive)
    return failWin(QX_ERROR_INVALID_PARAMETER);

  std::string posixName;
  try {
    posixName = namedObjectPosixName(kind, name);
  } catch (const std::bad_alloc&) {
    return failWin(QX_ERROR_OUTOFMEMORY);
  }

  const int oflags = O_RDWR | O_CLOEXEC | (mode == kNamedOpenExisting ? 0 : O_CREAT);
  for (;;) {
    UniqueFd fd(shm_open(posixName.c_str(), oflags, regionMode()));
    if (!fd) return resultFromErrno(errno);

    // Checked before the guard: a planted region's owner could hold that
    // lock for ever.
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return resultFromErrno(errno);
    if (!isTrusted(st)) return failWin(QX_ERROR_ACCESS_DENIED);

    int err = lockGuard(fd.get());
    if (err) return resultFromErrno(err);

    if (fstat(fd.get(), &st) != 0) return resultFromErrno(errno);
    if (st.st_nlink == 0) {
      // The last holder unlinked it between our open and our guard: the
      // name is free again (or names a newer region).
      continue;
    }

    QXRESULT result = QX_S_OK;
    size_t mapSize = 0;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // No live handle: new, or left behind by holders that are gone.
      if (mode == kNamedOpenExisting) {
        shm_unlink(posixName.c_str());
        return failWin(QX_ERROR_FILE_NOT_FOUND);
      }
      if (size == 0) {
        shm_unlink(posixName.c_str());
        return failWin(QX_ERROR_INVALID_PARAMETER);
      }
      // Truncating to 0 first throws away whatever a dead holder left.
      if (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
          fchmod(fd.get(), regionMode()) != 0) {
        err = errno;
        shm_unlink(posixName.c_str());
        return resultFromErrno(err);
      }
      mapSize = size;
      result = QX_S_CREATED;
    } else {
      if (mode == kNamedCreateExclusive) return failWin(QX_ERROR_ALREADY_EXISTS);
      mapSize = static_cast<size_t>(st.st_size);
    }

    // A section's views map themselves: its region keeps only the size
    // and the descriptor (an mmap and munmap are most of an open's cost).
    void* addr = nullptr;
    if (kind != NamedKind::SharedMemory || init) {
      addr = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
      if (addr == MAP_FAILED) {
        err = errno;
        if (result == QX_S_CREATED) shm_unlink(posixName.c_str());
        return resultFromErrno(err);
      }
    }

    if (result == QX_S_CREATED && init) init(addr, mapSize, context);
    // Nobody else holds the region yet, so this cannot conflict.
    if (result == QX_S_CREATED && (err = setByteLock(fd.get(), 1, F_WRLCK, false)) != 0) {
      if (addr) munmap(addr, mapSize);
      shm_unlink(posixName.c_str());
      return resultFromErrno(err);
    }

    // Our shared hold; for a creator this converts its exclusive lock, which
    // is safe because nobody looks at the flock state without the guard.
    err = flockRetry(fd.get(), LOCK_SH);
    if (err) {
      if (addr) munmap(addr, mapSize);
      if (result == QX_S_CREATED) shm_unlink(posixName.c_str());
      return resultFromErrno(err);
    }

    NamedRegion* region = new (std::nothrow) NamedRegion();
    if (region) {
      try {
        region->m_posixName = posixName;
      } catch (const std::bad_alloc&) {
        delete region;
        region = nullptr;
      }
    }
    if (!region) {
      if (addr) munmap(addr, mapSize);
      if (result == QX_S_CREATED) shm_unlink(posixName.c_str());
      return failWin(QX_ERROR_OUTOFMEMORY);
    }
    region->m_address = addr;
    region->m_size = mapSize;
    region->m_pid = currentPid();
    region->m_creator = result == QX_S_CREATED;
    unlockGuard(fd.get());
    region->m_fd = std::move(fd);
    *out = region;
    return result;
  }
}

bool NamedRegion::creatorHolds() const {
  // A lock seen through our own descriptor never conflicts with itself.
  if (m_creator) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  if (fcntl(m_fd.get(), F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: not gone
  return fl.l_type != F_UNLCK;
}

NamedRegion::~NamedRegion() {
  if (m_address) munmap(m_address, m_size);
  if (!m_fd) return;
  // A copy of the handle inherited through fork shares its parent's lock:
  // it must neither decide for the parent that it is the last one nor unlink.
  if (m_pid == currentPid() && lockGuard(m_fd.get()) == 0) {
    struct stat st;
    const int fd = m_fd.get();
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0)
      shm_unlink(m_posixName.c_str());
  }
}

}  // namespace qx::core
