// Library entry, counted attach and detach, and the process-wide singletons.
//
// The entry routine runs from the library's ELF constructor and destructor
// with the process attach and detach reasons, as the platform's loader would
// call it. The loader's lock is held there: nothing on this path may wait
// for another thread.
//
// Attach runs from .init_array, before the dynamic initialisers of source
// files linked after this one, and detach at process exit runs after every
// static C++ object of the library has been destroyed: the singletons'
// code must not lean on namespace-scope objects with constructors or
// destructors.
#include <qxcore/qxmem.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>

#include "qxglobal.h"
#include "qxmodules_internal.h"

qx::core::CQXMutexProvider* CQXGlobalData::m_mutexProvider = nullptr;
CQXLockStatManager* CQXGlobalData::m_lockStatManager = nullptr;
QXHandle CQXGlobalData::m_debugMutex = QX_INVALID_HANDLE;
CQXModuleManager* CQXGlobalData::m_moduleManager = nullptr;
CQXClientData* CQXGlobalData::m_clientData = nullptr;

namespace {

template <typename T, typename F>
void destroyGuarded(T*& member, F destroy) noexcept {
  T* p = member;
  member = nullptr;
  if (!p) return;
  try {
    destroy(p);
  } catch (...) {
  }
}

void destroyClientMembers(CQXClientData& d) noexcept {
  destroyGuarded(d.m_factoryManager, qx::core::destroyFactoryManager);
  destroyGuarded(d.m_libraryLoader, qx::core::destroyLibraryLoader);
  destroyGuarded(d.m_threadManager, qx::core::destroyThreadManager);
  destroyGuarded(d.m_processManager, qx::core::destroyProcessManager);
}

}  // namespace

CQXClientData::CQXClientData() {
  // The destructor is not run for a constructor that throws: the members
  // made before the failure are destroyed here.
  try {
    m_processManager = qx::core::createProcessManager();
    m_threadManager = qx::core::createThreadManager();
    m_libraryLoader = qx::core::createLibraryLoader();
    m_factoryManager = qx::core::createFactoryManager();
  } catch (...) {
    destroyClientMembers(*this);
    throw;
  }
}

CQXClientData::~CQXClientData() { destroyClientMembers(*this); }

namespace {

// The operating system serialises the entry routine, so a plain count.
int32_t s_attachCount = 0;

QXRESULT attach() {
  if (++s_attachCount != 1) return QX_S_OK;
  // The library keeps its own locale (made on first use) instead of
  // changing the process's with setlocale.
  try {
    CQXGlobalData::m_mutexProvider = qx::core::createMutexProvider();
    CQXGlobalData::m_lockStatManager = qx::core::createLockStatManager();
    QXMutexHandle debugMutex = QX_INVALID_HANDLE;
    QXRESULT hr = QXMutexCreate("CQXGlobalData::m_debugMutex", QX_MUTEX_STATS_EXEMPT, &debugMutex);
    if (QX_FAILED(hr)) throw EQXCoreException(hr);
    CQXGlobalData::m_debugMutex = debugMutex;
    CQXGlobalData::m_moduleManager = qx::core::createModuleManager();
    CQXGlobalData::m_clientData = new CQXClientData();
  } catch (const EQXCoreException& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    return QX_E_FAIL;
  }
  // The task allocator is the C library's heap: nothing to obtain.
  return QX_S_OK;
}

QXRESULT detach() {
  if (s_attachCount <= 0) return QX_E_FAIL;
  if (--s_attachCount != 0) return QX_S_OK;
  destroyGuarded(CQXGlobalData::m_clientData, [](CQXClientData* p) { delete p; });
  destroyGuarded(CQXGlobalData::m_moduleManager, qx::core::destroyModuleManager);
  QXMutexHandle debugMutex = CQXGlobalData::m_debugMutex;
  CQXGlobalData::m_debugMutex = QX_INVALID_HANDLE;
  if (debugMutex != QX_INVALID_HANDLE) QXMutexDestroy(debugMutex);
  destroyGuarded(CQXGlobalData::m_mutexProvider, qx::core::destroyMutexProvider);
  destroyGuarded(CQXGlobalData::m_lockStatManager, qx::core::destroyLockStatManager);
  return QX_S_OK;
}

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

// The entry routine; its address is the core's module identity.
int32_t coreEntry(void* /*instance*/, uint32_t reason, void* /*reserved*/) {
  switch (reason) {
    case kProcessAttach:
      attach();
      QXModuleSetInitialized(qx::core::coreModuleIdentity(), QX_TRUE16);
      break;
    case kProcessDetach:
      QXModuleSetInitialized(qx::core::coreModuleIdentity(), QX_FALSE16);
      detach();
      break;
    default:  // thread attach and detach
      break;
  }
  return 1;
}

__attribute__((constructor)) void onLoad() { coreEntry(nullptr, kProcessAttach, nullptr); }
__attribute__((destructor)) void onUnload() { coreEntry(nullptr, kProcessDetach, nullptr); }

}  // namespace

QXModuleCallback qx::core::coreModuleIdentity() { return reinterpret_cast<QXModuleCallback>(&coreEntry); }

QXCORE_API QXRESULT QXCoreProcessAttach(void) { return attach(); }

QXCORE_API QXRESULT QXCoreProcessDetach(void) { return detach(); }
