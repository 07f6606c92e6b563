// The default comparator and the process-wide instance handed to containers.
#include <typeinfo>

#include <qx/lang/Exception.h>
#include <qx/util/Comparator.h>

const QXIID IID_IQXComparator = {
    0x176573E2, 0xC217, 0x4F04, {0xAD, 0x8E, 0xE6, 0x77, 0xCA, 0x68, 0x32, 0x45}};

namespace qx::util {

Comparator::Comparator() noexcept = default;

Comparator::Comparator(const Comparator& other) noexcept : Object(other), IQXComparator() {}

Comparator::~Comparator() = default;

QXRESULT Comparator::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}

uint32_t Comparator::AddRef() { return ComObject::AddRef(); }

uint32_t Comparator::Release() { return ComObject::Release(); }

const qcom::InterfaceData* Comparator::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXComparator, qcom::interfaceOffset<IQXComparator, Comparator>()),
      qcom::chainRow<Object>(), qcom::endRow()};
  return table;
}

Object* Comparator::clone() const {
  if (typeid(*this) != typeid(Comparator)) throw CloneNotSupportedException();
  return new Comparator();
}

bool Comparator::equals(const Object& other) const { return typeid(*this) == typeid(other); }

int32_t Comparator::compareTo(const Object& other) const {
  if (equals(other)) return 0;
  throw CastFailedException();
}

int32_t Comparator::compare(const Object& a, const Object& b) const { return a.compareTo(b); }

uint32_t Comparator::hash(const Object& x) const { return x.hashCode(); }

QXRESULT Comparator::Compare(const IQXUnknown* a, const IQXUnknown* b, int32_t* order) {
  if (order == nullptr) return E_POINTER;
  // A class-library object is asked through its own comparable face,
  // borrowed: a reference taken and dropped on a probe that nobody holds
  // yet (a string on the stack) would delete it.
  if (Object* object = Object::fromUnknown(a)) {
    return static_cast<IQXComparable*>(object)->CompareTo(b, order);
  }
  if (a != nullptr) {
    void* face = nullptr;
    if (const_cast<IQXUnknown*>(a)->QueryInterface(IID_IQXComparable, &face) == S_OK && face) {
      IQXComparable* comparable = static_cast<IQXComparable*>(face);
      QXRESULT hr = comparable->CompareTo(b, order);
      comparable->Release();
      return hr;
    }
  }
  uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  *order = pa > pb ? 1 : pa < pb ? -1 : 0;
  return S_OK;
}

QXRESULT Comparator::Hash(const IQXUnknown* x, uint32_t* hash) {
  if (hash == nullptr) return E_POINTER;
  if (Object* object = Object::fromUnknown(x)) {
    return static_cast<IQXComparable*>(object)->HashCode(hash);
  }
  if (x != nullptr) {
    void* face = nullptr;
    if (const_cast<IQXUnknown*>(x)->QueryInterface(IID_IQXComparable, &face) == S_OK && face) {
      IQXComparable* comparable = static_cast<IQXComparable*>(face);
      QXRESULT hr = comparable->HashCode(hash);
      comparable->Release();
      return hr;
    }
  }
  *hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(x));
  return S_OK;
}

}  // namespace qx::util

namespace qx::collections {

namespace {
// Holds the process's own reference; containers hold theirs, so the last
// of them may outlive this holder at unload.
struct DefaultComparatorHolder {
  util::Comparator* comparator;
  DefaultComparatorHolder() : comparator(new util::Comparator()) { comparator->AddRef(); }
  ~DefaultComparatorHolder() { comparator->Release(); }
};
}  // namespace

Reference<IQXComparator> GetDefaultComparator() {
  static DefaultComparatorHolder holder;  // created once, even when threads race
  return Reference<IQXComparator>(holder.comparator->getComparatorFace());
}

}  // namespace qx::collections

qx::Reference<IQXComparator> CQXCollections::getDefaultComparator() {
  return qx::collections::GetDefaultComparator();
}
