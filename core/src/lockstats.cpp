// The lock-statistics manager: a process-wide table of the mutexes created
// with QX_MUTEX_LOCK_STATS, live and destroyed, and its CSV report.
#include <fcntl.h>
#include <qxcore/qxdiag.h>
#include <qxcore/qxmem.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "qxinternal.h"
#include "qxmutex_internal.h"
#include "qxutf.h"

using qx::core::CQXMutex;

namespace {

// Nobody can be told of these failures (a dump's result is 0 whatever
// happens, clean-up has no result): leave a trace for whoever listens.
void traceIgnoredFailure(const char16_t* what, QXRESULT result) noexcept {
  QXTrace(u"CQXLockStatManager: %s: failure 0x%08X ignored\n", what, static_cast<uint32_t>(result));
}

QXRESULT errnoResult(int err) noexcept { return QXResultFromNative(qx::core::winErrorFromErrno(err)); }

// Holds the manager's own mutex for a scope.
class Locked {
 public:
  explicit Locked(QXMutexHandle m) : m_mutex(m) {
    QXRESULT hr = QXMutexAcquire(m_mutex);
    if (QX_FAILED(hr)) traceIgnoredFailure(u"acquire", hr);
  }
  ~Locked() {
    QXRESULT hr = QXMutexRelease(m_mutex);
    if (QX_FAILED(hr)) traceIgnoredFailure(u"release", hr);
  }
  // A copy would release the mutex a second time.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  QXMutexHandle m_mutex;
};

std::string localDateTime() {
  time_t now = time(nullptr);
  struct tm parts;
  char text[81] = "";
  // The format needs 19 characters for a four-digit year, well within the buffer. If localtime_r
  // fails, the text stays empty and the report line simply ends without a time.
  if (localtime_r(&now, &parts)) strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &parts);
  return text;
}

const char* kindText(int32_t kind) {
  switch (kind) {
    case CQXLockStatManager::kLiveMutex:
      return "QX_MUTEX";
    case CQXLockStatManager::kDeletedMutex:
      return "QX_DEL_MUTEX";
    default:
      return "UNKNOWN";
  }
}

// One line and a flush; the report is text with "\n" line ends here.
bool writeLine(FILE* f, const std::string& line) {
  // Flushing each line brings a write error to light at the line that caused it, and leaves the
  // finished lines in the file if the process dies midway.
  return fputs(line.c_str(), f) >= 0 && fputc('\n', f) != EOF && fflush(f) == 0;
}

// For appending; a new report is the owner's alone, whatever the umask.
FILE* openReport(const std::string& path) {
  qx::core::UniqueFd fd(qx::core::retryEintr(
      [&] { return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); }));
  if (!fd) return nullptr;
  FILE* f = fdopen(fd.get(), "a");
  if (f) fd.release();  // the stream owns it now
  return f;
}

}  // namespace

CQXLockStatManager::CQXLockStatManager() {
  QXRESULT hr = QXMutexCreate("CQXLockStatManager::m_mutex", QX_MUTEX_STATS_EXEMPT, &m_mutex);
  if (QX_FAILED(hr)) throw EQXCoreException(hr);
  try {
    m_table = new Table;
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the mutex is given back here.
    QXMutexDestroy(m_mutex);
    throw;
  }
}

// Only the destroyed entries own a reference; a live entry's reference
// belongs to its handle, which stays valid after the table is gone.
CQXLockStatManager::~CQXLockStatManager() {
  // Runs without taking m_mutex, which is destroyed below: no other thread may still be using the
  // manager.
  if (m_table) {
    while (!m_table->empty()) {
      auto it = m_table->begin();
      const int32_t kind = it->first.first;
      CQXMutex* m = it->second;
      // The entry goes before the reference does, so the table never points to a mutex that
      // releaseRef may have destroyed. Kind and pointer are copied first because erase invalidates
      // the iterator.
      m_table->erase(it);
      if (kind == kDeletedMutex) m->releaseRef();
    }
    delete m_table;
    m_table = nullptr;
  }
  if (m_mutex != QX_INVALID_HANDLE) {
    QXRESULT hr = QXMutexDestroy(m_mutex);
    if (QX_FAILED(hr)) traceIgnoredFailure(u"destroy", hr);
  }
}

// The key is the pair of kind and address, so adding the same pair again changes nothing, while
// one mutex can have a live and a deleted entry at once. No reference is taken here. An allocation
// failure is only traced; the caller is not told.
void CQXLockStatManager::add(int32_t kind, CQXMutex* mutex) noexcept {
  try {
    Locked lock(m_mutex);
    (*m_table)[{kind, mutex}] = mutex;
  } catch (...) {
    traceIgnoredFailure(u"add", QX_E_OUTOFMEMORY);
  }
}

void CQXLockStatManager::remove(int32_t kind, CQXMutex* mutex) noexcept {
  try {
    Locked lock(m_mutex);
    m_table->erase({kind, mutex});
  } catch (...) {
    traceIgnoredFailure(u"remove", QX_E_FAIL);
  }
}

// Moves a mutex from live to deleted. Because add hides its failures, the table itself is asked
// whether the entry went in. The deleted entry is made before the live one is removed, so a dump
// between the two steps still finds the mutex.
bool CQXLockStatManager::retire(CQXMutex* mutex) noexcept {
  add(kDeletedMutex, mutex);
  bool stored;
  {
    // The inner scope gives the mutex back before remove acquires it for itself.
    Locked lock(m_mutex);
    stored = m_table->count({kDeletedMutex, mutex}) != 0;
  }
  remove(kLiveMutex, mutex);
  return stored;
}

// Deleted entries are dropped together with their reference; live ones stay listed and only their
// figures start again.
void CQXLockStatManager::reset() {
  Locked lock(m_mutex);
  for (auto it = m_table->begin(); it != m_table->end();) {
    if (it->first.first == kDeletedMutex) {
      CQXMutex* m = it->second;
      it = m_table->erase(it);
      m->releaseRef();
    } else {
      it->second->resetLockStats();
      ++it;
    }
  }
}

void CQXLockStatManager::dump(const char* dumpName, const QXWCHAR* fileName) {
  const std::string name = dumpName ? dumpName : "LockStatsDump";
  const std::string path = fileName ? qx::core::utf16ToUtf8(fileName) : std::string("qxlockstats.csv");

  const char16_t* failed;
  int err = 0;
  {
    // Held for the whole report, file output included: reset cannot release a mutex while its row
    // is being written. Threads that add or remove entries wait until the report is finished.
    Locked lock(m_mutex);
    failed = writeReport(path, name, &err);
  }
  if (failed) traceIgnoredFailure(failed, errnoResult(err));
}

// The step that failed (errno in *err), or null; a failed write ends the
// report.
const char16_t* CQXLockStatManager::writeReport(const std::string& path, const std::string& name, int* err) {
  FILE* f = openReport(path);
  if (!f) {
    *err = errno;
    return u"open of the report";
  }
  bool ok = writeLine(f, "BeginLockStatistics: " + name + " - " + localDateTime()) &&
            writeLine(f, "CPU Frequency,1000000") &&
            writeLine(f,
                      "Name/Handle,Held Count,Total Held Time,Max Held Time,Acquire Count,"
                      "Total Acquire Time,Max Acquire Time,Contention Count");
  for (auto it = m_table->begin(); ok && it != m_table->end(); ++it) {
    CQXMutex* m = it->second;
    STRUCT_QX_LOCK_STATS s{};
    m->getLockStats(&s);
    char address[32];
    // The cast to IMutex comes first because a base class can sit at a different address from the
    // whole object; the report shows the interface's address.
    snprintf(address, sizeof address, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(static_cast<IMutex*>(m)));
    // Seven figures of at most 20 characters, each with a comma, make 147 plus the terminator; the
    // buffer has 192.
    char figures[8 * 24];
    snprintf(figures, sizeof figures, ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
             ",%" PRId64,
             s.heldCount, s.totalHoldTime, s.maxHoldTime, s.acquireCount, s.totalAcquireTime, s.maxAcquireTime,
             s.contentionCount);
    // A live mutex named A gives a row such as QX_MUTEX:0x00007F0000001000(A),2,0,0,2,0,0,0, with
    // the figures in the order of the heading line.
    ok = writeLine(f, std::string(kindText(it->first.first)) + ":0x" + address + "(" + m->getName() + ")" + figures);
  }
  if (ok) ok = writeLine(f, "EndLockStatistics: " + name + " - " + localDateTime());
  // Reports are appended to one file; two empty lines set this one apart from the next.
  if (ok) ok = writeLine(f, "");
  if (ok) ok = writeLine(f, "");
  if (!ok) {
    *err = errno;
    // Comes after errno has been saved, since fclose may change it.
    fclose(f);
    return u"write of the report";
  }
  if (fclose(f) != 0) {
    *err = errno;
    return u"close of the report";
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
namespace qx::core {

namespace {
// Creates the manager on first need without a lock. Threads may build one each, but a single
// exchange succeeds; a loser deletes its own, which nobody else has seen, and returns the winner
// that the failed exchange left in p.
CQXLockStatManager* obtainManager() {
  std::atomic_ref<CQXLockStatManager*> slot(CQXGlobalData::m_lockStatManager);
  CQXLockStatManager* p = slot.load(std::memory_order_acquire);
  if (p) return p;
  auto* fresh = new CQXLockStatManager;
  if (slot.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return p;
}
}  // namespace

// With create false, null means that no manager exists yet; with create true, it means that making
// one failed.
CQXLockStatManager* lockStatManager(bool create) noexcept {
  if (!create) return std::atomic_ref<CQXLockStatManager*>(CQXGlobalData::m_lockStatManager).load(std::memory_order_acquire);
  try {
    return obtainManager();
  } catch (...) {
    return nullptr;
  }
}

// Start-up may find one made already by an early statistics mutex.
CQXLockStatManager* createLockStatManager() { return obtainManager(); }

void destroyLockStatManager(CQXLockStatManager* manager) {
  if (!manager) return;
  std::atomic_ref<CQXLockStatManager*> slot(CQXGlobalData::m_lockStatManager);
  CQXLockStatManager* expected = manager;
  // Clears the slot only if it still holds this manager. During detach, destroyGuarded has already
  // set it to null, so the exchange fails harmlessly and the delete goes by the argument.
  slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  delete manager;
}

}  // namespace qx::core

// ---------------------------------------------------------------------------
QXRESULT QXResetLockStats(void) {
  QX_CORE_TRY
  if (CQXLockStatManager* mgr = qx::core::lockStatManager(false)) mgr->reset();
  return QX_S_OK;
  QX_CORE_CATCH
}

QXRESULT QXDumpLockStats(const char* dumpName, const QXWCHAR* fileName) {
  // Makes a manager if there is none, so a dump without any statistics mutexes still writes the
  // heading and closing lines. A report that cannot be written is traced, and the result is still
  // QX_S_OK.
  QX_CORE_TRY
  qx::core::createLockStatManager()->dump(dumpName, fileName);
  return QX_S_OK;
  QX_CORE_CATCH
}
