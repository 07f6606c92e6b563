// Plug-in modules, class factories and self-registration.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/DllModule.h>
#include <qx/qcom/Module.h>
#include <qx/sync/LockObject.h>
#include <qx/util/Guid.h>
#include <qx/util/RegistryKey.h>
#include <qxcore/qxutf8.h>

namespace qx::qcom {

namespace {

// Hands out class factories from a table of ClassData rows that ends at a null clsid, and writes
// or removes the registry keys of those rows. A request goes from GetClassObject to
// TryGetClassObject, which creates the row's factory on first use, caches it in the row and
// queries it for the wanted interface; ClassFactory then makes objects through m_create. The
// Module destructor releases the cached factories. Registration passes each row to
// RegisterClassEntry, where DllModule adds the library path to what Module writes.
bool sameGuid(const QXGUID& a, const QXGUID& b) noexcept { return std::memcmp(&a, &b, sizeof(QXGUID)) == 0; }

String textOrEmpty(ClassTextFunction fn) {
  const QXWCHAR* text = fn != nullptr ? fn() : nullptr;
  return String(text != nullptr ? text : u"");
}

const QXWCHAR* textOf(ClassTextFunction fn) { return fn != nullptr ? fn() : nullptr; }

void setDefault(const String& key, const String& value) {
  util::RegistryKey(QX_HKEY_CLASSES_64, key).setValue(value);
}

String clsidKey(const ClassData* row) { return String(u"CLSID\\") + util::Guid(*row->clsid).toString(); }

}  // namespace

// ---------------------------------------------------------------------------
// ClassFactory

ClassFactory::ClassFactory() noexcept : m_create(nullptr) {}

ClassFactory::ClassFactory(const ClassFactory& other) noexcept
    : ComObject(other), IQXClassFactory(), m_create(other.m_create) {}

ClassFactory& ClassFactory::operator=(const ClassFactory& other) noexcept {
  ComObject::operator=(other);
  m_create = other.m_create;
  return *this;
}

ClassFactory::~ClassFactory() = default;

const InterfaceData* ClassFactory::GetComIntfMap() {
  static const InterfaceData table[] = {
      offsetRow(IID_IQXClassFactory, interfaceOffset<IQXClassFactory, ClassFactory>()), endRow()};
  return table;
}

QXRESULT ClassFactory::CreateInstance(IQXUnknown* outer, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Under aggregation the outer object must get the inner one's own IQXUnknown, so a request that
  // names an outer may ask for no other interface.
  if (outer != nullptr && !sameGuid(iid, IID_IQXUnknown)) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  if (m_create == nullptr) {
    *out = nullptr;
    return E_UNEXPECTED;
  }
  return m_create(GetComModule(), outer, iid, out);
}

// Any non-zero value takes one count on the module and zero gives one back, so calls must be
// paired. Without a module there is nothing to count and the call still succeeds.
QXRESULT ClassFactory::LockServer(int32_t lock) {
  Module* module = GetComModule();
  if (module != nullptr) {
    if (lock != 0)
      module->AddRef();
    else
      module->Release();
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Module

Module::Module(ClassData* classTable) : m_classTable(classTable), m_lockCount(0), m_lock("qx::qcom::Module::m_lock", 0) {}

Module::~Module() {
  for (ClassData* row = m_classTable; row != nullptr && row->clsid != nullptr; ++row) {
    // The table is not owned and can outlive the module, so the pointer is taken out of the row
    // before the release; the row never keeps a pointer to a factory whose reference is gone.
    IQXUnknown* cached = std::atomic_ref<IQXUnknown*>(row->classObject).exchange(nullptr);
    if (cached != nullptr) cached->Release();
  }
}

// fetch_add returns the count before the change, so 1 is added to report the new one: from 0 the
// caller gets 1.
int32_t Module::AddRef() noexcept { return m_lockCount.fetch_add(1, std::memory_order_acq_rel) + 1; }

int32_t Module::Release() noexcept { return m_lockCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }

QXRESULT Module::CanUnloadNow() { return GetLockCount() != 0 ? S_FALSE : S_OK; }

QXRESULT Module::GetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // This is the answer for a null or empty table, where the loop body never runs.
  QXRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
  for (ClassData* row = m_classTable; row != nullptr && row->clsid != nullptr; ++row) {
    hr = TryGetClassObject(clsid, iid, out, row);
    if (QX_SUCCEEDED(hr)) return hr;
    // The row of this CLSID answers for it: its own failure must not be
    // turned into "not available" by the rows after it.
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
  }
  return hr;
}

QXRESULT Module::TryGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out, ClassData* row) {
  if (row == nullptr || row->clsid == nullptr || !sameGuid(*row->clsid, clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  if (out == nullptr) return E_POINTER;
  // Read without the lock first; written only under it, published with
  // release so a reader that sees the pointer sees the object.
  std::atomic_ref<IQXUnknown*> cached(row->classObject);
  QXRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
  if (cached.load(std::memory_order_acquire) == nullptr) {
    hr = callAtBoundary([&]() -> QXRESULT {
      sync::LockGuard guard(&m_lock);
      // Another thread may have created the factory while this one waited for the lock. The code
      // returned here is then ignored, because the load after the block finds the pointer.
      if (cached.load(std::memory_order_acquire) != nullptr) return CLASS_E_CLASSNOTAVAILABLE;
      if (row->createClassObject == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
      void* made = nullptr;
      // The factory is cached as plain IQXUnknown whatever iid was asked for, so one cached
      // pointer can serve later requests for other interfaces.
      QXRESULT created = row->createClassObject(this, reinterpret_cast<void*>(row->createObject),
                                                IID_IQXUnknown, &made);
      if (QX_SUCCEEDED(created) && made != nullptr)
        cached.store(static_cast<IQXUnknown*>(made), std::memory_order_release);
      return created;
    });
  }
  // Read again instead of taken from the block, so the thread that created the factory, one that
  // lost the race and one that found it ready all continue the same way.
  IQXUnknown* object = cached.load(std::memory_order_acquire);
  if (object != nullptr) return object->QueryInterface(iid, out);
  *out = nullptr;
  // A creation that reports success but leaves the pointer null must not come back as success with
  // a null out.
  return QX_FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
}

QXRESULT Module::RegisterServer(InstanceHandle instance) {
  return callAtBoundary([&]() -> QXRESULT {
    // dladdr finds the loaded file that contains an address, so any address inside the library
    // identifies it.
    Dl_info info{};
    if (instance.address == nullptr || dladdr(instance.address, &info) == 0 || info.dli_fname == nullptr)
      return E_FAIL;
    // Component creation loads only absolute paths.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return E_FAIL;
    // File names are UTF-8 bytes here; invalid sequences become U+FFFD.
    std::u16string path = qxcore::utf8ToUtf16(resolved);
    return RegisterServer(String(path.c_str(), static_cast<int32_t>(path.size())));
  });
}

QXRESULT Module::RegisterServer(const String& path) {
  for (ClassData* row = m_classTable; row != nullptr && row->clsid != nullptr; ++row) {
    // The first failure ends the loop, and rows already registered keep their keys.
    QXRESULT hr = RegisterClassEntry(row, path);
    if (QX_FAILED(hr)) return hr;
  }
  return S_OK;
}

QXRESULT Module::UnregisterServer() {
  for (ClassData* row = m_classTable; row != nullptr && row->clsid != nullptr; ++row) {
    QXRESULT hr = UnregisterClassEntry(row);
    if (QX_FAILED(hr)) return hr;
  }
  return S_OK;
}

QXRESULT Module::RegisterClassEntry(const ClassData* row, const String&) {
  // The keys refer to each other: the program id leads to the CLSID, and the CLSID key leads back
  // to the program id. The path is ignored at this level; DllModule's override stores it.
  return callAtBoundary([&] {
    const String c = util::Guid(*row->clsid).toString();
    const String clsid = clsidKey(row);
    const QXWCHAR* p = textOf(row->getProgID);
    const QXWCHAR* v = textOf(row->getVersionIndependentProgID);
    const String d = textOrEmpty(row->getDescription);
    const String progId(p != nullptr ? p : u"");
    if (p != nullptr) {
      setDefault(progId, d);
      setDefault(progId + u"\\CLSID", c);
    }
    setDefault(clsid, progId);
    if (p != nullptr && *p != 0) setDefault(clsid + u"\\ProgID", progId);
    if (v != nullptr) {
      const String vi(v);
      setDefault(vi, d);
      setDefault(vi + u"\\CLSID", c);
      // CurVer leads from the version-independent name to the versioned one: with Lib.Thing and
      // Lib.Thing.1, the key Lib.Thing\CurVer holds Lib.Thing.1.
      setDefault(vi + u"\\CurVer", progId);
      setDefault(clsid + u"\\VersionIndependentProgID", vi);
    }
  });
}

QXRESULT Module::UnregisterClassEntry(const ClassData* row) {
  return callAtBoundary([&] {
    const QXWCHAR* p = textOf(row->getProgID);
    const QXWCHAR* v = textOf(row->getVersionIndependentProgID);
    // The keys removed here are the top-level ones that RegisterClassEntry writes under; a null
    // name was never written and is passed over.
    if (p != nullptr) util::RegistryKey(QX_HKEY_CLASSES_64, String(p)).remove();
    util::RegistryKey(QX_HKEY_CLASSES_64, clsidKey(row)).remove();
    if (v != nullptr) util::RegistryKey(QX_HKEY_CLASSES_64, String(v)).remove();
  });
}

// ---------------------------------------------------------------------------
// DllModule

DllModule::DllModule(ClassData* classTable) : Module(classTable) {}

DllModule::~DllModule() = default;

QXRESULT DllModule::RegisterClassEntry(const ClassData* row, const String& path) {
  QXRESULT hr = Module::RegisterClassEntry(row, path);
  if (QX_FAILED(hr)) return hr;
  return callAtBoundary([&] { setDefault(clsidKey(row) + u"\\InprocServer32", path); });
}

}  // namespace qx::qcom
