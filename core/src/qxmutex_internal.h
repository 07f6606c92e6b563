// Mutex objects behind QXMutexHandle, their provider and the lock-statistics
// manager.
#ifndef QXCORE_QXMUTEX_INTERNAL_H
#define QXCORE_QXMUTEX_INTERNAL_H

#include <qxcore/qxmutex.h>

#include <pthread.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "qxglobal.h"
#include "qxinternal.h"

class QX_HIDDEN IMutex {
 public:
  virtual ~IMutex() = default;
  virtual QXRESULT acquire() = 0;
  // 0, or E_FAIL when another thread holds the lock.
  virtual QXRESULT tryAcquire() = 0;
  virtual QXRESULT release() = 0;
  virtual QXRESULT getLockStats(STRUCT_QX_LOCK_STATS* stats) = 0;
  virtual void resetLockStats() = 0;
  virtual QXBOOL16 assertOwnership(QXBOOL16 expected) = 0;
  virtual std::string getName() = 0;
  virtual uint32_t getFlags() = 0;
  virtual int32_t isStatsExempt() = 0;
  virtual void* getOSMutex() = 0;
};

namespace qx::core {

// Every IMutex of the core is one of these; a QXMutexHandle is the address
// of its IMutex part.
// Defined inline, without a key function, so that code outside the library
// that casts to it (the tests, under the sanitizer's type checks) has its
// type information.
class QX_HIDDEN CQXMutex : public IMutex, public CQXCoreRefCounted {
 public:
  CQXMutex(const char* name, uint32_t flags) : m_flags(flags), m_name(name ? name : "") {}
  ~CQXMutex() override = default;

  std::string getName() override { return m_name; }
  uint32_t getFlags() override { return m_flags; }
  int32_t isStatsExempt() override { return static_cast<int32_t>((m_flags >> 4) & 1u); }

  // release() unlocks; releaseRef() drops a reference.
  using IMutex::release;
  int32_t releaseRef() { return CQXCoreRefCounted::release(); }

 protected:
  uint32_t m_flags;
  std::string m_name;
};

inline CQXMutex* mutexFromHandle(QXMutexHandle h) {
  return static_cast<CQXMutex*>(reinterpret_cast<IMutex*>(h));
}
inline QXMutexHandle handleFromMutex(CQXMutex* m) {
  return reinterpret_cast<QXMutexHandle>(static_cast<IMutex*>(m));
}

}  // namespace qx::core

// The plain mutex: a recursive pthread mutex that counts acquisitions that
// found it busy.
class QX_HIDDEN CQXCoreMutexImpl : public qx::core::CQXMutex {
 public:
  CQXCoreMutexImpl(const char* name, uint32_t flags);
  ~CQXCoreMutexImpl() override;

  QXRESULT acquire() override;
  QXRESULT tryAcquire() override;
  QXRESULT release() override;
  QXRESULT getLockStats(STRUCT_QX_LOCK_STATS* stats) override;
  void resetLockStats() override;
  QXBOOL16 assertOwnership(QXBOOL16 expected) override;
  void* getOSMutex() override;

 protected:
  void enter();     // blocks; counts contention
  bool tryEnter();  // never blocks, never counts
  void leave();

  pthread_mutex_t m_mutex;
  std::atomic<uint32_t> m_contentionCount{0};
};

class QX_HIDDEN CQXCoreMutexChecked : public CQXCoreMutexImpl {
 public:
  CQXCoreMutexChecked(const char* name, uint32_t flags);

  QXRESULT acquire() override;
  QXRESULT tryAcquire() override;
  QXRESULT release() override;
  QXRESULT getLockStats(STRUCT_QX_LOCK_STATS* stats) override;
  void resetLockStats() override;
  QXBOOL16 assertOwnership(QXBOOL16 expected) override;

 private:
  bool preAcquire();
  bool preRelease();

  // Written only while the lock is held; atomics so that unlocked readers
  // (ownership checks by other threads, statistics) see whole values.
  std::atomic<uint32_t> m_owner{0};
  int64_t m_holdStart = 0;
  std::atomic<int64_t> m_maxAcquireTime{0};
  std::atomic<int64_t> m_totalAcquireTime{0};
  std::atomic<int64_t> m_acquireCount{0};
  std::atomic<int64_t> m_maxHoldTime{0};
  std::atomic<int64_t> m_totalHoldTime{0};
  std::atomic<int64_t> m_heldCount{0};
  std::atomic<uint16_t> m_lockDepth{0};
};

class QX_HIDDEN IMutexProvider {
 public:
  virtual ~IMutexProvider() = default;
  virtual QXRESULT createMutex(const char* name, uint32_t flags, IMutex** mutex) = 0;
};

namespace qx::core {

class QX_HIDDEN CQXMutexProvider : public IMutexProvider, public CQXCoreRefCounted {
 public:
  QXRESULT createMutex(const char* name, uint32_t flags, IMutex** mutex) override;
};

// The process's provider; made on first use when start-up has not made it
// yet, so locks can be created before (or without) attach.
QX_HIDDEN CQXMutexProvider* mutexProvider();
// The statistics manager; made on first use like the provider when
// `create` is set. Null when there is none (or it cannot be made).
QX_HIDDEN CQXLockStatManager* lockStatManager(bool create) noexcept;

}  // namespace qx::core

class QX_HIDDEN CQXLockStatManager {
 public:
  enum : int32_t { kLiveMutex = 0, kDeletedMutex = 4 };

  CQXLockStatManager();  // throws EQXCoreException / std::bad_alloc
  ~CQXLockStatManager();

  // Both swallow every failure: a mutex that cannot be listed is not.
  void add(int32_t kind, qx::core::CQXMutex* mutex) noexcept;
  void remove(int32_t kind, qx::core::CQXMutex* mutex) noexcept;
  // Moves a live entry to the deleted ones, taking over the handle's
  // reference. False when the deleted entry could not be stored: the
  // reference then stays with the caller.
  bool retire(qx::core::CQXMutex* mutex) noexcept;
  void reset();
  void dump(const char* dumpName, const QXWCHAR* fileName);

 private:
  struct KeyLess {
    bool operator()(const std::pair<int32_t, qx::core::CQXMutex*>& a,
                    const std::pair<int32_t, qx::core::CQXMutex*>& b) const {
      if (a.first != b.first) return a.first < b.first;
      return reinterpret_cast<uintptr_t>(a.second) < reinterpret_cast<uintptr_t>(b.second);
    }
  };
  using Table = std::map<std::pair<int32_t, qx::core::CQXMutex*>, qx::core::CQXMutex*, KeyLess>;

  // Called with m_mutex held.
  const char16_t* writeReport(const std::string& path, const std::string& name, int* err);

  QXMutexHandle m_mutex = QX_INVALID_HANDLE;
  Table* m_table = nullptr;
};

#endif  // QXCORE_QXMUTEX_INTERNAL_H
