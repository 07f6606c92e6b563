// The two bases of every class of the library: the reference-counted
// component object and the object root.
#ifndef QX_LANG_OBJECT_H
#define QX_LANG_OBJECT_H

#include <atomic>
#include <cstddef>

#include <qx/qxclasses.h>
#include <qx/lang/IQXComparable.h>
#include <qx/qcom/InterfaceMap.h>

namespace qx {

class Class;
class String;
namespace qcom {
class Module;
}

// A reference-counted object answering IQXUnknown through its interface
// table. Objects are made on the core's heap, start at count 0, and the
// last Release deletes them. While an object with an owning module is
// referenced, it holds one lock on that module.
class QXCLASSES_API ComObject : public IQXUnknown {
 public:
  static void* operator new(size_t size) { return qxcore::operatorNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }
  static void operator delete(void*, void*) noexcept {}

  ComObject() noexcept;
  // A copy is a new object: count 0, same owning module.
  ComObject(const ComObject& other) noexcept;
  // Keeps this object's count and module: they describe this object's life.
  ComObject& operator=(const ComObject& other) noexcept;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual ~ComObject();

  QXRESULT NonDelegatingQueryInterface(QXREFIID iid, void** out) { return QueryInterface(iid, out); }
  void SetComModule(qcom::Module* module) noexcept { m_module = module; }
  qcom::Module* GetComModule() const noexcept { return m_module; }
  // Aggregation is not supported by the base: CLASS_E_NOAGGREGATION.
  QXRESULT SetOuterUnknown(IQXUnknown* outer) noexcept;
  IQXUnknown* GetUnknown() noexcept { return this; }
  const IQXUnknown* GetUnknown() const noexcept { return this; }
  uint32_t GetRefCount() const noexcept { return m_refCount.load(std::memory_order_acquire); }

  static const qcom::InterfaceData* GetComIntfMap();
  // Hidden by component classes with their own; the plug-in class table
  // is filled from them.
  static const QXWCHAR* GetComProgID() noexcept { return nullptr; }
  static const QXWCHAR* GetComDescription() noexcept { return nullptr; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return nullptr; }
  static const QXWCHAR* GetComObjectVersion() noexcept { return nullptr; }

 protected:
  // Count only: no module lock, no delete at 0.
  uint32_t InternalAddRef() noexcept;
  uint32_t InternalRelease() noexcept;

 private:
  std::atomic<uint32_t> m_refCount;
  qcom::Module* m_module;
};

// The object root: clone, order, equality, class, hash and text form, and
// the IQXComparable face.
class QXCLASSES_API Object : public ComObject, public IQXComparable {
 public:
  Object() noexcept;
  // A fresh object: nothing of the source is copied.
  Object(const Object& other) noexcept;
  Object& operator=(const Object&) noexcept { return *this; }

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  ~Object() override;

  // A plain qx::Object clones to a new one; any other class that does not
  // override this throws qx::CloneNotSupportedException.
  virtual Object* clone() const;
  // Address order: 1, -1 or 0.
  virtual int32_t compareTo(const Object& other) const;
  virtual bool equals(const Object& other) const;
  // The registered class of the dynamic type (qx::ClassNotFoundException
  // when there is none).
  virtual const Class* getClass() const;
  // Low 32 bits of the address.
  virtual uint32_t hashCode() const;
  // Class name, '@', the hash in lower-case hexadecimal.
  virtual String toString() const;

  // IQXComparable. Never throw.
  QXRESULT CompareTo(const IQXUnknown* other, int32_t* order) override;
  QXRESULT HashCode(uint32_t* hash) override;

  static const qcom::InterfaceData* GetComIntfMap();

  // The object behind an interface pointer when it is a qx::Object (of
  // any class), asked through QueryInterface so that foreign objects are
  // never cast; null otherwise. The answer is borrowed: no reference is
  // added, so it is valid while `unknown` is.
  static Object* fromUnknown(const IQXUnknown* unknown) noexcept;
};

// Holds one reference on a component object or interface (or null).
template <class T>
class Reference {
 public:
  Reference() noexcept : m_p(nullptr) {}
  Reference(std::nullptr_t) noexcept : m_p(nullptr) {}
  Reference(T* p) noexcept : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  Reference(const Reference& other) noexcept : Reference(other.m_p) {}
  template <class U>
  Reference(const Reference<U>& other) noexcept : Reference(other.get()) {}
  Reference(Reference&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~Reference() {
    if (m_p) m_p->Release();
  }

  // New target first, then the old one goes: self-assignment is harmless.
  Reference& operator=(T* p) noexcept {
    if (p) p->AddRef();
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
    return *this;
  }
  Reference& operator=(const Reference& other) noexcept { return *this = other.m_p; }
  Reference& operator=(Reference&& other) noexcept {
    if (this != &other) {
      T* old = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  // Gives the held reference to the caller.
  T* detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Takes over a reference the caller already holds.
  void attach(T* p) noexcept {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  void reset() noexcept { attach(nullptr); }

 private:
  T* m_p;
};

}  // namespace qx

#endif  // QX_LANG_OBJECT_H
