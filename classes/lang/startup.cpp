// Start-up and shut-down of the class library, driven by its entry routine
// from the library's ELF constructor and destructor.
//
// The entry routine runs while the loader holds its lock: nothing here may
// wait for another thread. libqxcore.so is attached before (this library
// depends on it) and detached after.
//
// The runtime locale is left alone: the core library keeps a private one,
// and setting the process's locale would change the host's number formats.
#include <qxcore/qxmodule.h>
#include <qxcore/qxthread.h>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/Mutex.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/lang/Number.h>
#include <qx/io/IoClasses.h>
#include <qx/io/AlphaNumStreams.h>
#include <qx/io/CharStreams.h>
#include <qx/collections/Collections.h>
#include <qx/i18n/I18nClasses.h>
#include <qx/exec/Runnable.h>
#include <qx/net/SocketCodes.h>
#include <qx/net/TcpSocket.h>
#include <qx/net/TcpSocket2.h>
#include <qx/util/FilePath.h>

qx::sync::LockObject* g_pGlobalLock = nullptr;

namespace {

// Changed only by the thread that loads or unloads the library.
int32_t s_startCount = 0;
QXRESULT s_startResult = E_UNEXPECTED;
QXNewHandler s_keptNewHandler = nullptr;
const void* s_instance = nullptr;

// The socket layer's stop result (0 when it was never started).
ENUM_QX_E_SOCKET stopSocketLayer() { return qx::net::TcpSocket2::uninit(); }

int qxclassesEntry(const void* instance, uint32_t reason, void*);

QXModuleCallback moduleIdentity() { return reinterpret_cast<QXModuleCallback>(&qxclassesEntry); }

int qxclassesEntry(const void* instance, uint32_t reason, void*) {
  if (reason == 1) {
    s_instance = instance;
    QXCLLibInit();
    QXModuleSetInitialized(moduleIdentity(), QX_TRUE16);
  } else if (reason == 0) {
    QXModuleSetInitialized(moduleIdentity(), QX_FALSE16);
    QXCLLibUninit();
  }
  return 1;
}

__attribute__((constructor)) void qxclassesAttach() {
  qxclassesEntry(reinterpret_cast<const void*>(&qxclassesEntry), 1, nullptr);
}

__attribute__((destructor)) void qxclassesDetach() {
  qxclassesEntry(reinterpret_cast<const void*>(&qxclassesEntry), 0, nullptr);
}

}  // namespace

QXRESULT QXCLLibInit() {
  if (++s_startCount != 1) return s_startResult;
  s_startResult = qx::callAtBoundary([] {
    s_keptNewHandler = QXSetNewHandler(&qx::outOfMemoryHandler);
    g_pGlobalLock = new qx::sync::Mutex("QXCL::g_pGlobalLock", 0);
    qx::ClassManagerBase::getInstance();
    qx::registerBuiltinClasses();
    qx::ClassManagerBase* classes = qx::ClassManagerBase::getInstance();
    classes->registerTable(qx::numberClassTable());
    classes->registerTable(qx::exec::execClassTable());
    classes->registerTable(qx::net::netClassTable());
    classes->registerTable(qx::collections::collectionClassTable());
    classes->registerTable(qx::util::filePathClassTable());
    qx::io::registerIoClasses();
    qx::io::registerAlphaNumAndBitClasses();
    qx::io::registerCharStreamClasses();
    qx::i18n::registerI18nClasses();
    // The converter classes, the codec manager with every row of the
    // built-in codec table, then the encoding-information table.
    qx::text::charset::initializeCharsets();
  });
  return s_startResult;
}

QXRESULT QXCLLibUninit() {
  if (s_startCount <= 0) return E_FAIL;
  if (--s_startCount != 0) return S_OK;
  s_startResult = E_UNEXPECTED;
  return qx::callAtBoundary([] {
    qx::text::charset::uninitializeCharsets();
    qx::ClassManagerBase::freeInstance();
    ENUM_QX_E_SOCKET socketResult = stopSocketLayer();
    if (socketResult != 0) {
      // The lock and the handler stay: the socket layer may still need them.
      qx::String text(u"QXCLLibUninit ");
      const QXWCHAR* why = QXGetDescriptionFromQX_E_SOCKET(socketResult);
      if (why) text += why;
      throw qx::Exception(text);
    }
    delete g_pGlobalLock;
    g_pGlobalLock = nullptr;
    QXSetNewHandler(s_keptNewHandler);
    s_keptNewHandler = nullptr;
  });
}

namespace qx {

QXModuleCallback getLibraryModuleIdentity() noexcept { return moduleIdentity(); }

QXRESULT getLibraryStartResult() noexcept { return s_startCount > 0 ? s_startResult : E_UNEXPECTED; }

sync::LockObject* globalLock() {
  sync::LockObject* lock = g_pGlobalLock;
  if (lock == nullptr) {
    QXRESULT hr = getLibraryStartResult();
    throwResult(QX_FAILED(hr) ? hr : E_UNEXPECTED);
  }
  return lock;
}

}  // namespace qx
