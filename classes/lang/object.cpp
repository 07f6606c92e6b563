// The component object and the object root.
#include <typeinfo>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/qcom/Module.h>

const QXIID IID_IQXComparable = {
    0x72038029, 0xFA65, 0x4255, {0xA9, 0x16, 0x1C, 0x56, 0x80, 0xAC, 0xFE, 0xBF}};

namespace qx {

namespace {

// Answered only by qx::Object and its subclasses, with the object itself:
// lets CompareTo find out whether another pointer is one of ours without
// casting a foreign object. Never leaves the library.
const QXIID kIidObjectRoot = {
    0x5D1E6C0B, 0x3F92, 0x4C4A, {0x9B, 0x27, 0x61, 0xE0, 0x4A, 0x8F, 0x13, 0xD5}};

// Hands out the object without a reference: the asker only borrows it for
// the length of its call, and a reference taken and dropped here would
// delete an object nobody has referenced yet (a string on the stack).
QXRESULT answerObjectRoot(ComObject* object, QXREFIID, void** out, uint32_t) {
  *out = static_cast<Object*>(object);
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// ComObject

ComObject::ComObject() noexcept : m_refCount(0), m_module(nullptr) {}

ComObject::ComObject(const ComObject& other) noexcept : IQXUnknown(), m_refCount(0), m_module(other.m_module) {}

ComObject& ComObject::operator=(const ComObject&) noexcept { return *this; }

ComObject::~ComObject() = default;

QXRESULT ComObject::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}

uint32_t ComObject::AddRef() {
  uint32_t count = m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (count == 1 && m_module != nullptr) m_module->AddRef();
  return count;
}

uint32_t ComObject::Release() {
  uint32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    qcom::Module* module = m_module;
    // A destructor that takes and drops a reference must not reach 0 again
    // and delete a second time.
    m_refCount.store(1, std::memory_order_relaxed);
    delete this;
    // Unlocked only after the destructor ran: the module's code must stay
    // loaded until then.
    if (module != nullptr) module->Release();
  }
  return count;
}

uint32_t ComObject::InternalAddRef() noexcept {
  return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint32_t ComObject::InternalRelease() noexcept {
  return m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

QXRESULT ComObject::SetOuterUnknown(IQXUnknown*) noexcept { return CLASS_E_NOAGGREGATION; }

const qcom::InterfaceData* ComObject::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {qcom::offsetRow(IID_IQXUnknown, 0), qcom::endRow()};
  return table;
}

// ---------------------------------------------------------------------------
// Object

Object::Object() noexcept = default;

Object::Object(const Object&) noexcept : ComObject(), IQXComparable() {}

Object::~Object() = default;

QXRESULT Object::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}

uint32_t Object::AddRef() { return ComObject::AddRef(); }

uint32_t Object::Release() { return ComObject::Release(); }

const qcom::InterfaceData* Object::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXComparable, qcom::interfaceOffset<IQXComparable, Object>()),
      qcom::callbackRow(&kIidObjectRoot, &answerObjectRoot), qcom::endRow()};
  return table;
}

Object* Object::fromUnknown(const IQXUnknown* unknown) noexcept {
  if (unknown == nullptr) return nullptr;
  void* answer = nullptr;
  QXRESULT hr = const_cast<IQXUnknown*>(unknown)->QueryInterface(kIidObjectRoot, &answer);
  return hr == S_OK ? static_cast<Object*>(answer) : nullptr;
}

Object* Object::clone() const {
  if (typeid(*this) != typeid(Object)) throw CloneNotSupportedException();
  return new Object();
}

int32_t Object::compareTo(const Object& other) const {
  if (this == &other) return 0;
  return reinterpret_cast<uintptr_t>(this) > reinterpret_cast<uintptr_t>(&other) ? 1 : -1;
}

bool Object::equals(const Object& other) const { return this == &other; }

const Class* Object::getClass() const { return Class::forType(typeid(*this)); }

uint32_t Object::hashCode() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}

String Object::toString() const {
  static const QXWCHAR kDigits[] = u"0123456789abcdef";
  QXWCHAR text[1 + 8];
  int32_t n = 0;
  text[n++] = u'@';
  QXWCHAR digits[8];
  int32_t d = 0;
  uint32_t hash = hashCode();
  do {
    digits[d++] = kDigits[hash & 0xF];
    hash >>= 4;
  } while (hash != 0);
  while (d > 0) text[n++] = digits[--d];
  String result(text, n);
  const QXWCHAR* name = u"Object";
  try {
    name = getClass()->getName();
  } catch (...) {
    name = u"Object";
  }
  result.replace(0, 0, name);
  return result;
}

QXRESULT Object::CompareTo(const IQXUnknown* other, int32_t* order) {
  if (order == nullptr) return E_POINTER;
  *order = 0;
  return callAtBoundary([&] {
    const Object* root = fromUnknown(other);
    if (root != nullptr) {
      *order = compareTo(*root);
    } else {
      uintptr_t theirs = reinterpret_cast<uintptr_t>(other);
      uintptr_t ours = reinterpret_cast<uintptr_t>(GetUnknown());
      *order = theirs > ours ? 1 : theirs < ours ? -1 : 0;
    }
  });
}

QXRESULT Object::HashCode(uint32_t* hash) {
  if (hash == nullptr) return E_POINTER;
  *hash = 0;
  return callAtBoundary([&] { *hash = hashCode(); });
}

}  // namespace qx
