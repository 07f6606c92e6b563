// File streams over the core's file functions, and the writer lock that
// serialises the writers of one file across threads and processes.
#include <qx/io/FileStreams.h>

#include <qx/util/BufferLock.h>
#include <qxcore/qxutf8.h>
#include "internal/syncutil.h"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>


namespace qx::io {

namespace {

constexpr uint32_t kPermissions = 0x1C0;

void trace(const char16_t* what, QXRESULT hr) { sync::traceIgnoredFailure(what, hr); }

// Holds a stream's operation lock (when it has one) for a scope.
class OperationHold {
 public:
  explicit OperationHold(sync::Mutex* lock) : m_lock(lock) {
    if (m_lock) m_lock->wait();
  }
  OperationHold(const OperationHold&) = delete;
  OperationHold& operator=(const OperationHold&) = delete;
  ~OperationHold() {
    if (!m_lock) return;
    try {
      m_lock->signal();
    } catch (...) {
      trace(u"FileOutputStream operation lock", resultFromCurrentException());
    }
  }

 private:
  sync::Mutex* m_lock;
};

}  // namespace

// ---------------------------------------------------------------------------
// The writer lock.
//
// A record lock on the file itself does the cross-process part: the kernel
// drops it with its holder, so a writer killed with SIGKILL in the middle
// of a write never blocks the others, whether they were already waiting or
// come later. (A counted system-wide semaphore keeps the count of a dead
// holder for as long as any other process has it open.) Within the process
// one object per real path keeps the owning thread and its depth, so the
// owner may take it again and other threads wait for it.
class WriterLock {
 public:
  // The lock of the file `path` names, made or shared; creates the file.
  static WriterLock* acquire(const String& path);
  static void release(WriterLock* lock) noexcept;

  void wait();
  void signal();

 private:
  WriterLock(std::string key, const String& path, QXFileHandle handle)
      : m_key(std::move(key)), m_path(path), m_handle(handle), m_pid(QXProcessGetID()) {}
  ~WriterLock() {
    QXRESULT hr = QXFileClose(m_handle);
    if (QX_FAILED(hr)) trace(u"FileOutputStream writer lock", hr);
  }

  static QXFileHandle openHandle(const String& path);

  // One byte far past any log's data: the range only names the lock.
  static constexpr uint32_t kOffset = 0xFFFFFFF0u;

  static std::mutex s_registryMutex;
  static std::map<std::string, WriterLock*>* s_registry;

  std::string m_key;
  String m_path;
  QXFileHandle m_handle;
  uint32_t m_pid;
  int m_users = 0;

  std::mutex m_mutex;
  std::condition_variable m_free;
  std::thread::id m_owner;
  int32_t m_depth = 0;
};

std::mutex WriterLock::s_registryMutex;
std::map<std::string, WriterLock*>* WriterLock::s_registry = nullptr;

QXFileHandle WriterLock::openHandle(const String& path) {
  QXFileHandle handle = QX_INVALID_HANDLE;
  checkResult(QXFileOpen(path.getData(), QX_OPEN_WRITE | QX_OPEN_CREATE, kPermissions, &handle));
  return handle;
}

WriterLock* WriterLock::acquire(const String& path) {
  QXFileHandle handle = openHandle(path);
  std::string key;
  {
    const std::string bytes = qxcore::utf16ToUtf8(path.getData(), static_cast<size_t>(path.getLength()));
    char* real = realpath(bytes.c_str(), nullptr);
    key = real ? real : bytes;
    std::free(real);
  }
  std::lock_guard<std::mutex> guard(s_registryMutex);
  try {
    if (!s_registry) s_registry = new std::map<std::string, WriterLock*>();
    auto it = s_registry->find(key);
    // A child of fork() shares its parent's open file, and with it the
    // record lock: it needs one of its own.
    if (it != s_registry->end() && it->second->m_pid == QXProcessGetID()) {
      QXFileClose(handle);
      ++it->second->m_users;
      return it->second;
    }
    WriterLock* lock = new WriterLock(key, path, handle);
    handle = QX_INVALID_HANDLE;
    lock->m_users = 1;
    (*s_registry)[key] = lock;
    return lock;
  } catch (...) {
    if (handle != QX_INVALID_HANDLE) QXFileClose(handle);
    throw;
  }
}

void WriterLock::release(WriterLock* lock) noexcept {
  if (!lock) return;
  std::lock_guard<std::mutex> guard(s_registryMutex);
  if (--lock->m_users > 0) return;
  auto it = s_registry->find(lock->m_key);
  if (it != s_registry->end() && it->second == lock) s_registry->erase(it);
  delete lock;
  if (s_registry->empty()) {
    delete s_registry;
    s_registry = nullptr;
  }
}

void WriterLock::wait() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(m_mutex);
  if (m_owner == me && m_depth > 0) {
    ++m_depth;
    return;
  }
  m_free.wait(hold, [this] { return m_depth == 0; });
  m_owner = me;
  m_depth = 1;
  hold.unlock();
  // The file lock is taken outside the mutex: it may wait for another
  // process, while the threads of this one wait on the condition.
  QXRESULT hr = S_OK;
  if (m_pid != QXProcessGetID()) {
    QXFileHandle fresh = QX_INVALID_HANDLE;
    hr = QXFileOpen(m_path.getData(), QX_OPEN_WRITE | QX_OPEN_CREATE, kPermissions, &fresh);
    if (QX_SUCCEEDED(hr)) {
      QXFileClose(m_handle);
      m_handle = fresh;
      m_pid = QXProcessGetID();
    }
  }
  if (QX_SUCCEEDED(hr)) hr = QXFileLock(m_handle, kOffset, 1, QX_LOCK_WAIT);
  if (QX_FAILED(hr)) {
    hold.lock();
    m_depth = 0;
    m_owner = std::thread::id();
    hold.unlock();
    m_free.notify_one();
    throwResult(hr);
  }
}

void WriterLock::signal() {
  std::unique_lock<std::mutex> hold(m_mutex);
  if (m_owner != std::this_thread::get_id() || m_depth == 0) return;
  if (--m_depth > 0) return;
  QXRESULT hr = QXFileUnlock(m_handle, kOffset, 1);
  m_owner = std::thread::id();
  hold.unlock();
  m_free.notify_one();
  checkResult(hr);
}

namespace {

// Holds the writer lock for a scope, so that an exception releases it.
class WriterHold {
 public:
  explicit WriterHold(WriterLock* lock) : m_lock(lock) {
    if (m_lock) m_lock->wait();
  }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  ~WriterHold() {
    if (!m_lock) return;
    try {
      m_lock->signal();
    } catch (...) {
      trace(u"FileOutputStream writer lock", resultFromCurrentException());
    }
  }

 private:
  WriterLock* m_lock;
};

}  // namespace

// ---------------------------------------------------------------------------
// Input

FileInputStream::FileInputStream(const String& path) : m_handle(QX_INVALID_HANDLE), m_owns(true) {
  openFile(path);
}

FileInputStream::FileInputStream(const util::FilePath& path)
    : m_handle(QX_INVALID_HANDLE), m_owns(true) {
  openFile(path.toNativeString());
}

FileInputStream::FileInputStream(QXFileHandle handle, bool owns) : m_handle(handle), m_owns(owns) {}

void FileInputStream::openFile(const String& path) {
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&path));
  checkResult(QXFileOpen(lock.getData(), QX_OPEN_READ, kPermissions, &m_handle));
  lock.release();
}

FileInputStream::~FileInputStream() {
  try {
    close();
  } catch (...) {
    trace(u"FileInputStream close", resultFromCurrentException());
  }
}

int32_t FileInputStream::read(signed char* buffer, int32_t length) {
  uint32_t got = 0;
  const QXRESULT hr = QXFileRead(m_handle, buffer, length > 0 ? static_cast<uint32_t>(length) : 0, &got);
  if (QX_SUCCEEDED(hr)) return got > 0 ? static_cast<int32_t>(got) : -1;
  if (hr == QX_E_END_OF_FILE) return -1;
  throwResult(hr);
}

void FileInputStream::close() {
  if (!m_owns || m_handle == QX_INVALID_HANDLE) return;
  // Linux releases the descriptor even when close reports an error;
  // keeping the number would close some later file in its place.
  const QXRESULT hr = QXFileClose(m_handle);
  m_handle = QX_INVALID_HANDLE;
  checkResult(hr);
}

// ---------------------------------------------------------------------------
// Output

FileOutputStream::FileOutputStream(const util::FilePath& path, uint32_t mode)
    : m_path(path.toNativeString()), m_handle(QX_INVALID_HANDLE), m_owns(true), m_mode(mode),
      m_writerLock(nullptr), m_lock(nullptr) {
  setup();
}

FileOutputStream::FileOutputStream(const String& path, uint32_t mode)
    : m_path(path), m_handle(QX_INVALID_HANDLE), m_owns(true), m_mode(mode),
      m_writerLock(nullptr), m_lock(nullptr) {
  // Checked as a path (a malformed one throws), opened as given.
  const util::FilePath checked(path);
  setup();
}

FileOutputStream::FileOutputStream(const util::FilePath& path, bool append)
    : FileOutputStream(path, append ? ATEND : TRUNC) {}

FileOutputStream::FileOutputStream(const String& path, bool append)
    : FileOutputStream(path, append ? ATEND : TRUNC) {}

FileOutputStream::FileOutputStream(QXFileHandle handle, bool owns)
    : m_path(), m_handle(handle), m_owns(owns), m_mode(0), m_writerLock(nullptr), m_lock(nullptr) {}

void FileOutputStream::setup() {
  if (m_path.getLength() == 0) throw InvalidPathException();
  try {
    if (m_mode & (APPEND | LOCK | KEEPCLOSED)) {
      m_lock = new sync::Mutex(nullptr, 0);
      m_lock->AddRef();
    }
    // The lock belongs to the file that is opened: m_path, in its native form.
    if (m_mode & (APPEND | LOCK)) m_writerLock = WriterLock::acquire(m_path);
    openFile(true);
    if (m_mode & KEEPCLOSED) closeHandle();
  } catch (...) {
    closeHandle();
    WriterLock::release(m_writerLock);
    m_writerLock = nullptr;
    if (m_lock) m_lock->Release();
    m_lock = nullptr;
    throw;
  }
}

void FileOutputStream::openFile(bool first) {
  uint32_t flags = QX_OPEN_WRITE | QX_OPEN_CREATE;
  if (first) {
    if (m_mode & ATEND) flags |= QX_OPEN_APPEND;
    if (m_mode & TRUNC) flags |= QX_OPEN_TRUNCATE;
  } else {
    // A reopened file continues after what is there: from offset 0 every
    // write would overwrite the start of the file.
    flags |= QX_OPEN_APPEND;
  }
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&m_path));
  QXFileHandle handle = QX_INVALID_HANDLE;
  QXRESULT hr = QXFileOpen(lock.getData(), flags, kPermissions, &handle);
  if (QX_FAILED(hr)) {
    if (handle != QX_INVALID_HANDLE) QXFileClose(handle);
    throwResult(hr);
  }
  lock.release();
  m_handle = handle;
}

void FileOutputStream::closeHandle() noexcept {
  if (!m_owns || m_handle == QX_INVALID_HANDLE) return;
  const QXRESULT hr = QXFileClose(m_handle);
  // The descriptor is gone either way on Linux.
  m_handle = QX_INVALID_HANDLE;
  if (QX_FAILED(hr)) trace(u"FileOutputStream close", hr);
}

FileOutputStream::~FileOutputStream() {
  try {
    OperationHold hold(m_lock);
    closeHandle();
  } catch (...) {
    trace(u"FileOutputStream destructor", resultFromCurrentException());
  }
  WriterLock::release(m_writerLock);
  if (m_lock) m_lock->Release();
}

void FileOutputStream::write(const signed char* data, int32_t length) {
  OperationHold hold(m_mode & KEEPCLOSED ? m_lock : nullptr);
  WriterHold writer(m_writerLock);
  if ((m_mode & KEEPCLOSED) && m_handle == QX_INVALID_HANDLE) openFile(false);
  if (m_mode & APPEND) {
    uint32_t position = 0;
    checkResult(QXFileSeek(m_handle, 0, QX_SEEK_END, &position));
  }
  const signed char* p = data;
  uint32_t left = length > 0 ? static_cast<uint32_t>(length) : 0;
  while (left > 0) {
    uint32_t written = 0;
    const QXRESULT hr = QXFileWrite(m_handle, p, left, &written);
    if (QX_FAILED(hr)) {
      // What was written stays; a KEEPCLOSED file is not left open.
      if (m_mode & KEEPCLOSED) closeHandle();
      throwResult(hr);
    }
    if (written == 0) break;
    p += written;
    left -= written;
  }
  if (m_mode & KEEPCLOSED) flush();
}

void FileOutputStream::flush() {
  OperationHold hold(m_mode & KEEPCLOSED ? m_lock : nullptr);
  if (m_handle == QX_INVALID_HANDLE) return;
  const QXRESULT hr = QXFileFlush(m_handle);
  if (m_mode & KEEPCLOSED) closeHandle();
  checkResult(hr);
}

void FileOutputStream::close() {
  try {
    OperationHold hold(m_mode & KEEPCLOSED ? m_lock : nullptr);
    closeHandle();
  } catch (...) {
    trace(u"FileOutputStream close", resultFromCurrentException());
  }
}

void FileOutputStream::open() {
  if (m_path.getLength() == 0) throw InvalidPathException();
  OperationHold hold(m_mode & KEEPCLOSED ? m_lock : nullptr);
  if (m_handle == QX_INVALID_HANDLE) openFile(false);
}

int64_t FileOutputStream::getSize() {
  OperationHold hold(m_mode & KEEPCLOSED ? m_lock : nullptr);
  if ((m_mode & KEEPCLOSED) && m_handle == QX_INVALID_HANDLE) openFile(false);
  uint64_t size = 0;
  const QXRESULT hr = QXFileGetSize(m_handle, &size);
  if (m_mode & KEEPCLOSED) closeHandle();
  checkResult(hr);
  return static_cast<int64_t>(size);
}

void FileOutputStream::wait() {
  if (m_writerLock) m_writerLock->wait();
}

void FileOutputStream::signal() {
  if (m_writerLock) m_writerLock->signal();
}

}  // namespace qx::io
