// A small plug-in for the component-creation tests: one class with its own
// class factory, self-registration, and a load log through which a test
// sees every load of the library.
//
// Plug-in glue: the library's constructor and destructor below run while
// the loader holds its lock, and the core loads plug-ins while holding its
// class-factory cache mutex. They must never wait for another thread (nor
// start one and join it): that thread may be waiting for the same locks.
#include <dlfcn.h>
#include <fcntl.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "testplugin.h"

using qxtestplugin::IQXTestPluginInfo;

namespace {

std::atomic<int32_t> g_lockCount{0};
std::atomic<int32_t> g_getClassObjectCalls{0};
int32_t g_loadNumber = 0;
// Set once the library has been finalised: calling into it after that is
// the caller's fault, and the plug-in makes it loud.
std::atomic<bool> g_finalized{false};

// The module identity: the address of a hidden function of this library.
void moduleIdentity() {}

bool sameGuid(const QXGUID& a, const QXGUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

void checkAlive() {
  if (g_finalized.load()) abort();
}

class TestObject final : public IQXTestPluginInfo {
 public:
  TestObject() { ++g_lockCount; }
  ~TestObject() { --g_lockCount; }

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (sameGuid(iid, IID_IQXUnknown) || sameGuid(iid, qxtestplugin::kIidInfo)) {
      *out = static_cast<IQXTestPluginInfo*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  int32_t LoadNumber() override { return g_loadNumber; }
  int32_t GetClassObjectCalls() override { return g_getClassObjectCalls; }
  int32_t LockCount() override { return g_lockCount; }

 private:
  std::atomic<uint32_t> m_refs{0};
};

// One static factory; each reference to it keeps the library loaded.
class Factory final : public IQXClassFactory, public IQXTestPluginInfo {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (sameGuid(iid, IID_IQXUnknown) || sameGuid(iid, IID_IQXClassFactory)) {
      *out = static_cast<IQXClassFactory*>(this);
    } else if (sameGuid(iid, qxtestplugin::kIidInfo)) {
      *out = static_cast<IQXTestPluginInfo*>(this);
    } else {
      *out = nullptr;
      return QX_E_NOINTERFACE;
    }
    AddRef();
    return QX_S_OK;
  }
  uint32_t AddRef() override {
    checkAlive();
    ++g_lockCount;
    return ++m_refs;
  }
  uint32_t Release() override {
    checkAlive();
    --g_lockCount;
    return --m_refs;
  }
  QXRESULT CreateInstance(IQXUnknown* outer, QXREFIID iid, void** out) override {
    if (!out) return QX_E_POINTER;
    *out = nullptr;
    if (outer) return QX_CLASS_E_NOAGGREGATION;
    TestObject* object = new (std::nothrow) TestObject();
    if (!object) return QX_E_OUTOFMEMORY;
    QXRESULT hr = object->QueryInterface(iid, out);
    if (QX_FAILED(hr)) delete object;
    return hr;
  }
  QXRESULT LockServer(int32_t lock) override {
    if (lock)
      ++g_lockCount;
    else
      --g_lockCount;
    return QX_S_OK;
  }
  int32_t LoadNumber() override { return g_loadNumber; }
  int32_t GetClassObjectCalls() override { return g_getClassObjectCalls; }
  int32_t LockCount() override { return g_lockCount; }

 private:
  std::atomic<uint32_t> m_refs{0};
};

Factory g_factory;

void logLoad() {
  const char* log = getenv(qxtestplugin::kLoadLogEnv);
  if (!log || !*log) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, "L\n", 2) == 2) {
    struct stat st;
    if (fstat(fd, &st) == 0) g_loadNumber = int32_t(st.st_size / 2);
  }
  close(fd);
}

__attribute__((constructor)) void onLoad() {
  logLoad();
  QXModuleSetInitialized(reinterpret_cast<QXModuleCallback>(&moduleIdentity), QX_TRUE16);
}

__attribute__((destructor)) void onUnload() {
  QXModuleSetInitialized(reinterpret_cast<QXModuleCallback>(&moduleIdentity), QX_FALSE16);
  g_finalized = true;
}

QXRESULT setDefault(const std::u16string& key, const std::u16string& value) {
  return QXRegistrySetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", QX_REG_TYPE_STRING, value.c_str(),
                            QXDWORD((value.size() + 1) * sizeof(char16_t)));
}

// The library's own absolute path (ASCII only: enough for the tests).
bool ownPath(std::u16string* out) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&moduleIdentity), &info) || !info.dli_fname) return false;
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return false;
  out->clear();
  for (const char* p = resolved; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
    out->push_back(char16_t(*p));
  }
  return true;
}

}  // namespace

extern "C" QX_EXPORT QXRESULT DllGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  ++g_getClassObjectCalls;
  if (sameGuid(clsid, qxtestplugin::kBrokenClsid)) return QX_E_OUTOFMEMORY;
  if (!sameGuid(clsid, qxtestplugin::kClsid)) return QX_CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" QX_EXPORT QXRESULT DllCanUnloadNow() {
  return g_lockCount.load() == 0 ? QX_S_OK : QX_S_FALSE;
}

extern "C" QX_EXPORT QXRESULT DllRegisterServer() {
  std::u16string path;
  if (!ownPath(&path)) return QX_E_FAIL;
  const std::u16string p = qxtestplugin::kProgId, v = qxtestplugin::kVersionIndependentProgId;
  const std::u16string c = qxtestplugin::kClsidText, d = u"QX test plug-in object";
  const std::u16string clsidKey = u"CLSID\\" + c;
  const std::pair<std::u16string, std::u16string> entries[] = {
      {p, d},
      {p + u"\\CLSID", c},
      {clsidKey, p},
      {clsidKey + u"\\ProgID", p},
      {v, d},
      {v + u"\\CLSID", c},
      {v + u"\\CurVer", p},
      {clsidKey + u"\\VersionIndependentProgID", v},
      {clsidKey + u"\\InprocServer32", path},
  };
  for (const auto& [key, value] : entries) {
    QXRESULT hr = setDefault(key, value);
    if (QX_FAILED(hr)) return hr;
  }
  return QX_S_OK;
}

extern "C" QX_EXPORT QXRESULT DllUnregisterServer() {
  const std::u16string keys[] = {qxtestplugin::kProgId,
                                 std::u16string(u"CLSID\\") + qxtestplugin::kClsidText,
                                 qxtestplugin::kVersionIndependentProgId};
  for (const auto& key : keys) {
    QXRESULT hr = QXRegistryDeleteKey(QX_HKEY_CLASSES_64, key.c_str());
    if (QX_FAILED(hr)) return hr;
  }
  return QX_S_OK;
}
