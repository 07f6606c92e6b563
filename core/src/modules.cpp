// The module set: identities of the modules that have announced themselves.
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>

#include <cstdint>
#include <set>

#include "qxglobal.h"
#include "qxmodules_internal.h"

// Keeps the set of modules that have announced themselves, each known by the address of its
// callback. QXModuleSetInitialized adds or removes an address and isModuleInitialized looks one
// up; both reach the manager through CQXGlobalData::m_moduleManager, and the set is touched only
// under m_setLock. While that pointer is null, recording fails and a lookup answers false.
class QX_HIDDEN CQXModuleManager {
 public:
  CQXModuleManager() {
    QXRESULT hr = QXMutexCreate("CQXModuleManager::m_setLock", 0, &m_setLock);
    // A throw here skips the destructor, so QXMutexDestroy never sees the invalid handle.
    if (QX_FAILED(hr)) throw EQXCoreException(hr);
  }
  ~CQXModuleManager() { QXMutexDestroy(m_setLock); }
  CQXModuleManager(const CQXModuleManager&) = delete;
  CQXModuleManager& operator=(const CQXModuleManager&) = delete;

  void setInitialized(QXModuleCallback module, bool initialized) {
    Lock lock(m_setLock);
    // Marks are not counted: a module announced twice is stored once and a single clear removes
    // it. Clearing an absent module does nothing.
    if (initialized)
      m_modules.insert(key(module));
    else
      m_modules.erase(key(module));
  }

  bool isInitialized(QXModuleCallback module) {
    Lock lock(m_setLock);
    return m_modules.count(key(module)) != 0;
  }

 private:
  struct Lock {
    explicit Lock(QXMutexHandle h) : m_h(h) { QXMutexAcquire(m_h); }
    ~Lock() { QXMutexRelease(m_h); }
    QXMutexHandle m_h;
  };
  static uintptr_t key(QXModuleCallback module) { return reinterpret_cast<uintptr_t>(module); }

  QXMutexHandle m_setLock = QX_INVALID_HANDLE;
  std::set<uintptr_t> m_modules;  // ordered by unsigned pointer value
};

namespace qx::core {

CQXModuleManager* createModuleManager() { return new CQXModuleManager(); }

void destroyModuleManager(CQXModuleManager* manager) { delete manager; }

bool isModuleInitialized(QXModuleCallback module) {
  CQXModuleManager* manager = CQXGlobalData::m_moduleManager;
  if (!manager) return false;
  // The gate functions call this without a try block of their own, so an exception becomes a
  // refusal here.
  try {
    return manager->isInitialized(module);
  } catch (...) {
    return false;
  }
}

}  // namespace qx::core

QXCORE_API QXRESULT QXModuleSetInitialized(QXModuleCallback module, QXBOOL16 initialized) {
  QX_CORE_TRY
  CQXModuleManager* manager = CQXGlobalData::m_moduleManager;
  // Before attach or after detach there is no set to record the module in.
  if (!manager) return QX_E_FAIL;
  manager->setInitialized(module, initialized != 0);
  return QX_S_OK;
  QX_CORE_CATCH
}
