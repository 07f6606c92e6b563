// The glue of a plug-in library. One source file of the plug-in, after its
// class table, says
//
//   QX_PLUGIN_MODULE(s_classTable)
//
// which defines the plug-in's entry routine (run from the library's ELF
// constructor and destructor), its DllModule, and the five exports
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// QXDllRegisterServer and DllUnregisterServer. Build the plug-in with
// qx_add_plugin (cmake/QxPlugin.cmake): hidden visibility,
// -fno-gnu-unique and a version script that exports only those, so two
// plug-ins built from the same source keep apart everything below,
// their module identity first of all.
//
// The entry routine runs while the loader holds its lock (and component
// creation loads plug-ins while holding its class-factory cache mutex):
// nothing in it, nor in any constructor of the plug-in's static objects,
// may wait for another thread, start one and join it, or load a library
// that does.
#ifndef QX_QCOM_PLUGINENTRY_H
#define QX_QCOM_PLUGINENTRY_H

#include <qxcore/qxmodule.h>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/DllModule.h>

// Defined by QX_PLUGIN_MODULE, hidden in each plug-in: the plug-in's module
// identity (the address of its entry routine, what it passes to
// QXModuleSetInitialized and the QXModule* functions) and its module, null
// when it could not be made.
QX_HIDDEN QXModuleCallback qxPluginModuleIdentity() noexcept;
QX_HIDDEN qx::qcom::DllModule* qxPluginModule() noexcept;

// Reasons of the entry routine.
#define QX_PLUGIN_DETACH 0u
#define QX_PLUGIN_ATTACH 1u

#define QX_PLUGIN_MODULE(classTable)                                                            \
  namespace {                                                                                   \
  qx::qcom::DllModule* g_qxPluginModule = nullptr;                                              \
  /* Why the module is missing, for the exports to answer with. */                              \
  QXRESULT g_qxPluginModuleResult = E_UNEXPECTED;                                               \
  int qxPluginEntry(const void*, uint32_t reason, void*) {                                      \
    if (reason == QX_PLUGIN_ATTACH) {                                                           \
      g_qxPluginModuleResult = qx::callAtBoundary(                                              \
          [] { g_qxPluginModule = new qx::qcom::DllModule(classTable); });                     \
      QXModuleSetInitialized(qxPluginModuleIdentity(), QX_TRUE16);                              \
    } else if (reason == QX_PLUGIN_DETACH) {                                                    \
      QXModuleSetInitialized(qxPluginModuleIdentity(), QX_FALSE16);                             \
      delete g_qxPluginModule;                                                                  \
      g_qxPluginModule = nullptr;                                                               \
      g_qxPluginModuleResult = E_UNEXPECTED;                                                    \
    }                                                                                           \
    return 1;                                                                                   \
  }                                                                                             \
  __attribute__((constructor)) void qxPluginAttach() {                                          \
    qxPluginEntry(reinterpret_cast<const void*>(&qxPluginEntry), QX_PLUGIN_ATTACH, nullptr);    \
  }                                                                                             \
  __attribute__((destructor)) void qxPluginDetach() {                                           \
    qxPluginEntry(reinterpret_cast<const void*>(&qxPluginEntry), QX_PLUGIN_DETACH, nullptr);    \
  }                                                                                             \
  }                                                                                             \
  QXModuleCallback qxPluginModuleIdentity() noexcept {                                          \
    return reinterpret_cast<QXModuleCallback>(&qxPluginEntry);                                  \
  }                                                                                             \
  qx::qcom::DllModule* qxPluginModule() noexcept { return g_qxPluginModule; }                   \
  extern "C" QX_EXPORT QXRESULT DllGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out) { \
    if (g_qxPluginModule == nullptr) {                                                          \
      if (out == nullptr) return E_POINTER;                                                     \
      *out = nullptr;                                                                           \
      return g_qxPluginModuleResult;                                                            \
    }                                                                                           \
    return g_qxPluginModule->GetClassObject(clsid, iid, out);                                   \
  }                                                                                             \
  extern "C" QX_EXPORT QXRESULT DllCanUnloadNow() {                                             \
    return g_qxPluginModule == nullptr ? S_OK : g_qxPluginModule->CanUnloadNow();               \
  }                                                                                             \
  extern "C" QX_EXPORT QXRESULT DllRegisterServer() {                                           \
    if (g_qxPluginModule == nullptr) return g_qxPluginModuleResult;                             \
    return g_qxPluginModule->RegisterServer(                                                    \
        qx::qcom::InstanceHandle{reinterpret_cast<const void*>(&qxPluginEntry)});               \
  }                                                                                             \
  extern "C" QX_EXPORT QXRESULT QXDllRegisterServer(const QXWCHAR* path) {                      \
    if (g_qxPluginModule == nullptr) return g_qxPluginModuleResult;                             \
    return qx::callAtBoundary(                                                                  \
        [path] { return g_qxPluginModule->RegisterServer(qx::String(path)); });                \
  }                                                                                             \
  extern "C" QX_EXPORT QXRESULT DllUnregisterServer() {                                         \
    if (g_qxPluginModule == nullptr) return g_qxPluginModuleResult;                             \
    return g_qxPluginModule->UnregisterServer();                                                \
  }                                                                                             \
  static_assert(true, "")

#endif  // QX_QCOM_PLUGINENTRY_H
