// The class object of a plug-in row, and the templates compiled into each
// plug-in: CachedObject completes a class object, AggObject makes a
// component class creatable and aggregatable, and the two creators fill
// the creator fields of a class-table row.
#ifndef QX_QCOM_CLASSFACTORY_H
#define QX_QCOM_CLASSFACTORY_H

#include <cstring>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/qcom/Module.h>

namespace qx::qcom {

// Completed by CachedObject, which supplies the IQXUnknown slots of the
// face; a bare ClassFactory is never created.
class QXCLASSES_API ClassFactory : public ComObject, public IQXClassFactory {
 public:
  ClassFactory() noexcept;
  ClassFactory(const ClassFactory& other) noexcept;
  ClassFactory& operator=(const ClassFactory& other) noexcept;
  ~ClassFactory() override;

  void SetCreateInstanceQIFunc(ObjectCreator create) noexcept { m_create = create; }
  ObjectCreator GetCreateInstanceQIFunc() const noexcept { return m_create; }

  static const InterfaceData* GetComIntfMap();

  // E_POINTER for a null out; an outer object only with the IID of
  // IQXUnknown (else E_INVALIDARG and *out null); then the create function
  // over the owning module.
  QXRESULT CreateInstance(IQXUnknown* outer, QXREFIID iid, void** out) override;
  // Non-zero adds one lock to the owning module, zero takes one away.
  QXRESULT LockServer(int32_t lock) override;

 private:
  ObjectCreator m_create;
};

// A class object kept in a class-table row. The row's reference is the
// first; only the references beyond it lock the module, so the cached
// class object alone does not keep the plug-in loaded.
template <class T>
class CachedObject : public T {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return QueryInterfaceMap(T::GetComIntfMap(), this, iid, out);
  }
  uint32_t AddRef() override {
    uint32_t count = this->InternalAddRef();
    if (count == 2 && this->GetComModule() != nullptr) this->GetComModule()->AddRef();
    return count;
  }
  uint32_t Release() override {
    Module* module = this->GetComModule();
    uint32_t count = this->InternalRelease();
    if (count == 1 && module != nullptr) module->Release();
    if (count == 0) delete this;
    return count;
  }
};

// The inner face of an aggregatable object: the three slots of
// IQXUnknown's layout, so an outer object holds it as a plain IQXUnknown,
// under the names that say they never delegate.
struct INonDelegatingUnknown : public IQXUnknown {
  QXRESULT NonDelegatingQueryInterface(QXREFIID iid, void** out) { return QueryInterface(iid, out); }
  uint32_t NonDelegatingAddRef() { return AddRef(); }
  uint32_t NonDelegatingRelease() { return Release(); }
};
static_assert(sizeof(INonDelegatingUnknown) == sizeof(void*), "the inner face is one table pointer");

// A component class T made creatable and aggregatable: its own IQXUnknown
// slots go to the controlling unknown, which is the outer object when one
// was given and the inner unknown otherwise.
template <class T>
class AggObject : public T {
 public:
  explicit AggObject(IQXUnknown* outer) : m_inner(this), m_controlling(outer ? outer : &m_inner) {}

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return m_controlling->QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return m_controlling->AddRef(); }
  uint32_t Release() override { return m_controlling->Release(); }

  // The non-delegating unknown: what an outer object holds.
  INonDelegatingUnknown* GetInnerUnknown() noexcept { return &m_inner; }
  // The controlling unknown: the outer object, or the inner face.
  IQXUnknown* GetControllingUnknown() const noexcept { return m_controlling; }

 private:
  class Inner final : public INonDelegatingUnknown {
   public:
    explicit Inner(AggObject* owner) noexcept : m_owner(owner) {}
    QXRESULT QueryInterface(QXREFIID iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (std::memcmp(&iid, &IID_IQXUnknown, sizeof(QXIID)) == 0) {
        *out = static_cast<IQXUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return QueryInterfaceMap(T::GetComIntfMap(), m_owner, iid, out);
    }
    // ComObject's count: the object's module is locked while it lives.
    uint32_t AddRef() override { return m_owner->ComObject::AddRef(); }
    uint32_t Release() override { return m_owner->ComObject::Release(); }

   private:
    AggObject* m_owner;
  };

  Inner m_inner;
  IQXUnknown* m_controlling;
};

// The object creator of a row of class T.
template <class T>
QXRESULT createAggObject(Module* module, IQXUnknown* outer, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  AggObject<T>* object = nullptr;
  QXRESULT hr = callAtBoundary([&] { object = new AggObject<T>(outer); });
  if (QX_FAILED(hr)) return hr;
  object->SetComModule(module);
  hr = object->GetInnerUnknown()->NonDelegatingQueryInterface(iid, out);
  if (QX_FAILED(hr)) {
    *out = nullptr;
    delete object;
  }
  return hr;
}

// The class-object creator of a row: a cached class factory whose create
// function is the row's object creator.
template <class Factory = ClassFactory>
QXRESULT createClassObject(Module* module, void* data, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CachedObject<Factory>* factory = nullptr;
  QXRESULT hr = callAtBoundary([&] { factory = new CachedObject<Factory>(); });
  if (QX_FAILED(hr)) return hr;
  factory->SetComModule(module);
  factory->SetCreateInstanceQIFunc(reinterpret_cast<ObjectCreator>(data));
  hr = factory->QueryInterface(iid, out);
  if (QX_FAILED(hr)) {
    *out = nullptr;
    delete factory;
  }
  return hr;
}

// A class-table row for component class T (its GetCom* text functions),
// and the row that ends a table. Both are constant expressions, so a
// table is in place before any code of the library runs.
template <class T>
constexpr ClassData classEntry(const QXCLSID& clsid) noexcept {
  return ClassData{&clsid,
                   &createAggObject<T>,
                   &createClassObject<ClassFactory>,
                   &T::GetComProgID,
                   &T::GetComDescription,
                   &T::GetComVersionIndependentProgID,
                   &T::GetComObjectVersion,
                   nullptr};
}

constexpr ClassData classEntryEnd() noexcept {
  return ClassData{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace qx::qcom

#endif  // QX_QCOM_CLASSFACTORY_H
