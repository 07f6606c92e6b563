// Component creation: ProgID resolution and the process-wide cache of class
// objects with the libraries they came from.
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxregistry.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qxglobal.h"
#include "qxmodules_internal.h"
#include "qxutf.h"

class CQXFactoryManager;

namespace {

using DllGetClassObjectFn = QXRESULT (*)(QXREFCLSID, QXREFIID, void**);
using DllCanUnloadNowFn = QXRESULT (*)();

struct GuidBytesLess {
  bool operator()(const QXCLSID& a, const QXCLSID& b) const { return memcmp(&a, &b, sizeof a) < 0; }
};

class MutexLock {
 public:
  explicit MutexLock(QXMutexHandle h) : m_h(h) { QXMutexAcquire(m_h); }
  ~MutexLock() { QXMutexRelease(m_h); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  QXMutexHandle m_h;
};

// Room for a ProgID in the key "<ProgID>\CLSID" of 264 characters.
constexpr size_t kMaxProgIdLength = 257;

}  // namespace

// One cache entry: a class object (one reference of its own) and the
// library handle it came from.
class QX_HIDDEN CQXFactoryData : public CQXCoreRefCounted {
 public:
  CQXFactoryData(CQXFactoryManager* owner, IQXUnknown* object, QXHandle library)
      : m_owner(owner), m_object(object), m_library(library) {
    m_object->AddRef();
  }
  ~CQXFactoryData() override;

  IQXUnknown* object() const { return m_object; }
  // At the core's detach the plug-ins have already been finalised (they
  // depend on the core, so they go first): their code must not be called.
  void abandon() { m_abandoned = true; }

 private:
  CQXFactoryManager* m_owner;
  IQXUnknown* m_object;
  QXHandle m_library;
  bool m_abandoned = false;
};

class QX_HIDDEN CQXFactoryManager {
 public:
  CQXFactoryManager() {
    QXRESULT hr = QXMutexCreate("CQXFactoryManager::m_mapMutex", 0, &m_mapMutex);
    if (QX_FAILED(hr)) throw EQXCoreException(hr);
  }
  ~CQXFactoryManager() {
    {
      MutexLock lock(m_mapMutex);
      std::map<QXCLSID, CQXFactoryData*, GuidBytesLess> map;
      map.swap(m_map);
      for (auto& [clsid, entry] : map) {
        entry->abandon();
        entry->release();
      }
      // Libraries that were still busy stay loaded with the process.
      m_deferred.clear();
    }
    QXMutexDestroy(m_mapMutex);
  }
  CQXFactoryManager(const CQXFactoryManager&) = delete;
  CQXFactoryManager& operator=(const CQXFactoryManager&) = delete;

  QXRESULT lookup(QXREFCLSID clsid, QXREFIID iid, void** out);
  void flush();
  // An entry's library, once its class object is released.
  void unloadLibrary(QXHandle library) noexcept;

 private:
  QXRESULT load(QXREFCLSID clsid, QXREFIID iid, void** out);
  static bool libraryAgreesToUnload(QXHandle library);

  // Recursive (every core mutex is): a DllGetClassObject may create
  // components through the cache on the same thread.
  QXMutexHandle m_mapMutex = QX_INVALID_HANDLE;
  std::map<QXCLSID, CQXFactoryData*, GuidBytesLess> m_map;  // each holds a reference
  // Libraries flushed while objects of theirs were alive: asked again at
  // the next flush.
  std::vector<QXHandle> m_deferred;
};

CQXFactoryData::~CQXFactoryData() {
  if (m_abandoned) return;
  m_object->Release();
  m_owner->unloadLibrary(m_library);
}

bool CQXFactoryManager::libraryAgreesToUnload(QXHandle library) {
  void* symbol = nullptr;
  if (QX_FAILED(QXLibGetSymbol(library, u"DllCanUnloadNow", &symbol)) || !symbol) return true;
  return reinterpret_cast<DllCanUnloadNowFn>(symbol)() == QX_S_OK;
}

void CQXFactoryManager::unloadLibrary(QXHandle library) noexcept {
  // Unloading a library whose objects are still alive would unmap their
  // code under their holders.
  if (!libraryAgreesToUnload(library)) {
    try {
      m_deferred.push_back(library);
    } catch (...) {
      // Without room to remember it, it stays loaded for good.
    }
    return;
  }
  QXModuleLibClose(qx::core::coreModuleIdentity(), library);
}

QXRESULT CQXFactoryManager::lookup(QXREFCLSID clsid, QXREFIID iid, void** out) {
  MutexLock lock(m_mapMutex);
  auto it = m_map.find(clsid);
  if (it == m_map.end()) return load(clsid, iid, out);
  CQXFactoryData* entry = it->second;
  entry->addRef();
  QXRESULT hr = entry->object()->QueryInterface(iid, out);
  if (QX_FAILED(hr)) *out = nullptr;
  entry->release();
  return hr;
}

QXRESULT CQXFactoryManager::load(QXREFCLSID clsid, QXREFIID iid, void** out) {
  char16_t text[78];
  QXComStringFromGUID(clsid, text, 78);
  std::u16string key = u"CLSID\\";
  key += text;
  key += u"\\InprocServer32";
  char16_t path[261] = {};
  QXDWORD size = 520;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  QXRESULT hr = QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", &type, path, &size);
  if (QX_FAILED(hr) || type != QX_REG_TYPE_STRING) return QX_REGDB_E_CLASSNOTREG;
  // A relative path would be found through the search path or the
  // current directory: whatever lies there would run in this process.
  if (path[0] != u'/') return QX_REGDB_E_CLASSNOTREG;

  QXHandle library = QX_INVALID_HANDLE;
  hr = QXModuleLibOpen(qx::core::coreModuleIdentity(), path, &library);
  if (QX_FAILED(hr)) return hr;
  // Nothing is cached after a failure below: the library is let go again
  // rather than left loaded once more with every retry.
  void* symbol = nullptr;
  hr = QXLibGetSymbol(library, u"DllGetClassObject", &symbol);
  if (QX_FAILED(hr) || !symbol) {
    QXModuleLibClose(qx::core::coreModuleIdentity(), library);
    return QX_FAILED(hr) ? hr : QX_E_FAIL;
  }
  IQXUnknown* object = nullptr;
  hr = reinterpret_cast<DllGetClassObjectFn>(symbol)(clsid, iid, reinterpret_cast<void**>(&object));
  if (QX_FAILED(hr) || !object) {
    if (object) object->Release();
    unloadLibrary(library);
    return QX_FAILED(hr) ? hr : QX_E_FAIL;
  }

  CQXFactoryData* entry = nullptr;
  try {
    entry = new CQXFactoryData(this, object, library);
  } catch (...) {
    object->Release();
    unloadLibrary(library);
    throw;
  }
  entry->addRef();
  try {
    auto [pos, inserted] = m_map.try_emplace(clsid, entry);
    if (!inserted) {
      CQXFactoryData* old = pos->second;
      pos->second = entry;
      old->release();
    }
  } catch (...) {
    object->Release();
    entry->release();
    throw;
  }
  *out = object;
  return QX_S_OK;
}

void CQXFactoryManager::flush() {
  MutexLock lock(m_mapMutex);
  std::vector<QXHandle> busy;
  busy.swap(m_deferred);
  std::vector<CQXFactoryData*> entries;
  entries.reserve(m_map.size());
  for (auto& [clsid, entry] : m_map) entries.push_back(entry);
  m_map.clear();
  // An entry held by a lookup in progress dies when that lookup lets go.
  for (CQXFactoryData* entry : entries) entry->release();
  for (QXHandle library : busy) unloadLibrary(library);
}

namespace qx::core {
CQXFactoryManager* createFactoryManager() { return new CQXFactoryManager(); }
void destroyFactoryManager(CQXFactoryManager* manager) { delete manager; }
}  // namespace qx::core

namespace {

CQXFactoryManager* factoryManager() {
  CQXClientData* data = CQXGlobalData::m_clientData;
  return data ? data->m_factoryManager : nullptr;
}

QXRESULT resolveProgId(const QXWCHAR* progId, QXCLSID* clsid) {
  if (!progId) return QX_E_INVALIDARG;
  size_t length = qx::core::u16len(progId);
  if (length > kMaxProgIdLength) return QX_E_INVALIDARG;
  std::u16string key(progId, length);
  key += u"\\CLSID";
  char16_t text[40] = {};  // 78 bytes are read: 38 characters and the terminator
  QXDWORD size = 78;
  QXRESULT hr = QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", nullptr, text, &size);
  if (hr == QX_E_FILE_NOT_FOUND) return QX_REGDB_E_CLASSNOTREG;
  if (QX_FAILED(hr)) return hr;
  QXCLSID value;
  if (QX_FAILED(QXComGUIDFromString(text, &value))) return QX_E_INVALIDARG;
  *clsid = value;
  return QX_S_OK;
}

}  // namespace

QXCORE_API QXRESULT QXComClassIDFromProgID(const QXWCHAR* progId, QXCLSID* clsid) {
  QX_CORE_TRY
  if (!clsid) return QX_E_POINTER;
  return resolveProgId(progId, clsid);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXComGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  QX_CORE_TRY
  CQXFactoryManager* manager = factoryManager();
  if (!manager) return QX_E_UNEXPECTED;
  return manager->lookup(clsid, iid, out);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXComCreateObject(QXREFCLSID clsid, IQXUnknown* outer, QXREFIID iid,
                                      void** out) {
  QX_CORE_TRY
  void* factory = nullptr;
  QXRESULT hr = QXComGetClassObject(clsid, IID_IQXClassFactory, &factory);
  if (QX_FAILED(hr)) return hr;
  IQXClassFactory* cf = static_cast<IQXClassFactory*>(factory);
  hr = cf->CreateInstance(outer, iid, out);
  cf->Release();
  return hr;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXComCreateObjectByProgID(const QXWCHAR* progId, IQXUnknown* outer,
                                              QXREFIID iid, void** out) {
  QX_CORE_TRY
  QXCLSID clsid;
  QXRESULT hr = resolveProgId(progId, &clsid);
  if (QX_FAILED(hr)) return hr;
  return QXComCreateObject(clsid, outer, iid, out);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXComFlushFactoryCache(void) {
  QX_CORE_TRY
  CQXFactoryManager* manager = factoryManager();
  if (!manager) return QX_E_UNEXPECTED;
  manager->flush();
  return QX_S_OK;
  QX_CORE_CATCH
}
