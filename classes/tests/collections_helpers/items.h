// Test elements for the collection tests: objects ordered and hashed by a
// number, a comparator that fails with a chosen code, and readers that turn
// a collection into a vector of numbers.
#ifndef QX_TESTS_COLLECTIONS_ITEMS_H
#define QX_TESTS_COLLECTIONS_ITEMS_H

#include <vector>

#include <qx/collections/Collections.h>
#include <qx/lang/Exception.h>

namespace collections_test {

// Ordered by its number; hashes to its number.
class Item : public qx::Object {
 public:
  explicit Item(int32_t value) : m_value(value) {}
  int32_t compareTo(const qx::Object& other) const override {
    const Item* item = dynamic_cast<const Item*>(&other);
    if (item == nullptr) throw qx::CastFailedException();
    return m_value < item->m_value ? -1 : m_value > item->m_value ? 1 : 0;
  }
  bool equals(const qx::Object& other) const override {
    const Item* item = dynamic_cast<const Item*>(&other);
    return item != nullptr && item->m_value == m_value;
  }
  uint32_t hashCode() const override { return static_cast<uint32_t>(m_value); }
  int32_t value() const { return m_value; }

 private:
  int32_t m_value;
};

// Compares by difference times ten, so the exact result can be checked;
// fails with `code` once `failAfter` calls went well (-1: never fails).
class ScaledComparator : public qx::ComObject, public IQXComparator {
 public:
  explicit ScaledComparator(QXRESULT code = S_OK, int failAfter = -1)
      : m_code(code), m_failAfter(failAfter) {}
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return qx::ComObject::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return qx::ComObject::AddRef(); }
  uint32_t Release() override { return qx::ComObject::Release(); }
  QXRESULT Compare(const IQXUnknown* a, const IQXUnknown* b, int32_t* order) override {
    if (failing()) return m_code;
    *order = (valueOf(a) - valueOf(b)) * 10;
    return S_OK;
  }
  QXRESULT Hash(const IQXUnknown* x, uint32_t* hash) override {
    if (failing()) return m_code;
    *hash = static_cast<uint32_t>(valueOf(x));
    return S_OK;
  }
  void failFromNow() { m_failAfter = 0; }
  IQXComparator* face() { return this; }

  static int32_t valueOf(const IQXUnknown* p) {
    const Item* item = dynamic_cast<const Item*>(qx::Object::fromUnknown(p));
    return item != nullptr ? item->value() : 0;
  }

 private:
  bool failing() {
    if (m_failAfter < 0) return false;
    if (m_failAfter == 0) return true;
    --m_failAfter;
    return false;
  }
  QXRESULT m_code;
  int m_failAfter;
};

inline IQXUnknown* unk(const qx::Reference<Item>& item) { return item->GetUnknown(); }

inline qx::Reference<Item> item(int32_t value) { return qx::Reference<Item>(new Item(value)); }

// Numbers of the elements in iteration order; null elements read as -999.
inline std::vector<int32_t> values(const qx::collections::qcom::Collection& c) {
  std::vector<int32_t> out;
  qx::Reference<qx::collections::qcom::ConstIterator> it = c.createConstIterator();
  while (it->hasNext()) {
    qx::Reference<IQXUnknown> e = it->next();
    out.push_back(e ? ScaledComparator::valueOf(e.get()) : -999);
  }
  return out;
}

}  // namespace collections_test

#endif  // QX_TESTS_COLLECTIONS_ITEMS_H
