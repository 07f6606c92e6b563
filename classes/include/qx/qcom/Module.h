// The plug-in module: the class table of a plug-in, the lock count that
// keeps it loaded while objects it made live, its class objects and its
// self-registration.
#ifndef QX_QCOM_MODULE_H
#define QX_QCOM_MODULE_H

#include <atomic>

#include <qx/qxclasses.h>
#include <qx/sync/Mutex.h>

namespace qx {
class String;
}

namespace qx::qcom {

class Module;

// (module, outer or null, IID, out): one new instance, asked for the IID.
typedef QXRESULT (*ObjectCreator)(Module* module, IQXUnknown* outer, QXREFIID iid, void** out);
// (module, the row's object creator as untyped data, IID, out): the class
// object of a row.
typedef QXRESULT (*ClassObjectCreator)(Module* module, void* data, QXREFIID iid, void** out);
typedef const QXWCHAR* (*ClassTextFunction)();

// One row of a plug-in's class table: eight pointer-sized fields. A table
// is a static array ended by a row whose clsid is null; classObject is
// null in the table and filled once by the module.
struct ClassData {
  const QXCLSID* clsid;
  ObjectCreator createObject;
  ClassObjectCreator createClassObject;
  ClassTextFunction getProgID;
  ClassTextFunction getDescription;
  ClassTextFunction getVersionIndependentProgID;
  ClassTextFunction getObjectVersion;
  IQXUnknown* classObject;
};
static_assert(sizeof(ClassData) == 8 * sizeof(void*), "a class row is eight pointers");

// The instance handle of a loaded library: any address inside it.
struct InstanceHandle {
  const void* address;
};

class QXCLASSES_API Module {
 public:
  // Throws qx::ResultException when the module mutex cannot be made.
  explicit Module(ClassData* classTable = nullptr);
  // Releases the class objects made for the rows.
  virtual ~Module();

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // S_FALSE while the lock count is not 0, else S_OK.
  virtual QXRESULT CanUnloadNow();
  // E_POINTER for a null out; the class object of the first row whose
  // CLSID matches; CLASS_E_CLASSNOTAVAILABLE when no row does.
  virtual QXRESULT GetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out);
  // Registers every row for the library at `path`; the first failure ends
  // it and is returned.
  virtual QXRESULT RegisterServer(const String& path);
  virtual QXRESULT UnregisterServer();
  virtual QXRESULT RegisterClassEntry(const ClassData* row, const String& path);
  virtual QXRESULT UnregisterClassEntry(const ClassData* row);
  // CLASS_E_CLASSNOTAVAILABLE when the row is for another CLSID; otherwise
  // makes the row's class object once and asks it for the IID.
  virtual QXRESULT TryGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out, ClassData* row);

  // Registers for the library that holds `instance`, by its absolute path.
  // E_FAIL when the path cannot be found.
  QXRESULT RegisterServer(InstanceHandle instance);

  // Atomic increment and decrement of the lock count; the new value.
  int32_t AddRef() noexcept;
  int32_t Release() noexcept;
  // The same, under the names the component objects use.
  int32_t lock() noexcept { return AddRef(); }
  int32_t unlock() noexcept { return Release(); }

  int32_t GetLockCount() const noexcept { return m_lockCount.load(std::memory_order_acquire); }
  ClassData* GetClassTable() const noexcept { return m_classTable; }

 protected:
  ClassData* m_classTable;
  std::atomic<int32_t> m_lockCount;
  sync::Mutex m_lock;
};

}  // namespace qx::qcom

#endif  // QX_QCOM_MODULE_H
