// The process-wide singletons of the core library. They exist from the end
// of the first attach to the last detach, created in the order below and
// destroyed as the detach sequence says.
#ifndef QXCORE_QXGLOBAL_H
#define QXCORE_QXGLOBAL_H

#include "qxinternal.h"

namespace qx::core {
class CQXMutexProvider;
}
class CQXLockStatManager;
class CQXModuleManager;
class CQXProcessManager;
class CQXThreadManager;
class CQXLibraryLoader;
class CQXFactoryManager;

typedef void (*QXNewHandler)();

// Its own reference count stays 0: CQXGlobalData owns it and deletes it.
class QX_HIDDEN CQXClientData : public CQXCoreRefCounted {
 public:
  CQXClientData();            // process, thread, library loader, factories
  ~CQXClientData() override;  // in the reverse order

  CQXProcessManager* m_processManager = nullptr;
  CQXThreadManager* m_threadManager = nullptr;
  CQXLibraryLoader* m_libraryLoader = nullptr;
  CQXFactoryManager* m_factoryManager = nullptr;
};

struct QX_HIDDEN CQXGlobalData {
  static qx::core::CQXMutexProvider* m_mutexProvider;
  static CQXLockStatManager* m_lockStatManager;
  static QXHandle m_debugMutex;  // a QXMutexHandle; -1 while there is none
  static CQXModuleManager* m_moduleManager;
  static CQXClientData* m_clientData;
};

// Each singleton is made and unmade by the source file that owns its class,
// so the lifecycle code needs no class definitions.
namespace qx::core {
QX_HIDDEN CQXMutexProvider* createMutexProvider();
QX_HIDDEN void destroyMutexProvider(CQXMutexProvider*);
QX_HIDDEN CQXLockStatManager* createLockStatManager();
QX_HIDDEN void destroyLockStatManager(CQXLockStatManager*);
QX_HIDDEN CQXModuleManager* createModuleManager();
QX_HIDDEN void destroyModuleManager(CQXModuleManager*);
QX_HIDDEN CQXProcessManager* createProcessManager();
QX_HIDDEN void destroyProcessManager(CQXProcessManager*);
QX_HIDDEN CQXThreadManager* createThreadManager();
QX_HIDDEN void destroyThreadManager(CQXThreadManager*);
QX_HIDDEN CQXLibraryLoader* createLibraryLoader();
QX_HIDDEN void destroyLibraryLoader(CQXLibraryLoader*);
QX_HIDDEN CQXFactoryManager* createFactoryManager();
QX_HIDDEN void destroyFactoryManager(CQXFactoryManager*);

// The calling thread's allocation-failure handler (null when the thread has
// no record or its record holds none). Never throws.
QX_HIDDEN QXNewHandler currentThreadNewHandler() noexcept;
}  // namespace qx::core

#endif  // QXCORE_QXGLOBAL_H
