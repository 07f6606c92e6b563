// Abstract bases of the component collections: every operation built from
// a few primitives (an iterator and a size for collections, an entry set
// for maps), and the key and value views of a map.
#ifndef QX_COLLECTIONS_ABSTRACTCOLLECTION_H
#define QX_COLLECTIONS_ABSTRACTCOLLECTION_H

#include <qx/collections/Collections.h>

namespace qx::collections::qcom {

// Compare and Hash through a comparator; a failure code is thrown as
// qx::ResultException. The held element is always `a`, the probe `b`.
QXCLASSES_API int32_t compareWith(IQXComparator* comparator, const IQXUnknown* a,
                                  const IQXUnknown* b);
QXCLASSES_API uint32_t hashWith(IQXComparator* comparator, const IQXUnknown* x);

class QXCLASSES_API AbstractCollection : public Object, public virtual Collection {
 public:
  // The library's default comparator.
  AbstractCollection();
  // The container takes its own reference; the comparator must not be null.
  explicit AbstractCollection(const IQXComparator* comparator);
  // Takes the other's comparator, no elements.
  AbstractCollection(const AbstractCollection& other);
  ~AbstractCollection() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Object's identity, address order and address hash.
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;

  // Throws qx::UnsupportedOperationException until overridden.
  bool add(IQXUnknown* element) override;
  bool addAll(const Collection& other) override;
  void clear() override;
  bool contains(const IQXUnknown* element) const override;
  bool containsAll(const Collection& other) const override;
  bool remove(const IQXUnknown* element) override;
  bool removeAll(const Collection& other) override;
  bool retainAll(const Collection& other) override;

  IQXComparator* getComparator() const noexcept { return m_comparator.get(); }

 protected:
  int32_t compareElements(const IQXUnknown* held, const IQXUnknown* probe) const {
    return compareWith(m_comparator.get(), held, probe);
  }
  uint32_t hashElement(const IQXUnknown* element) const {
    return hashWith(m_comparator.get(), element);
  }

  Reference<IQXComparator> m_comparator;
};

class QXCLASSES_API AbstractSet : public AbstractCollection, public virtual Set {
 public:
  AbstractSet();
  explicit AbstractSet(const IQXComparator* comparator);
  AbstractSet(const AbstractSet& other);
  ~AbstractSet() override;
};

class QXCLASSES_API AbstractMap : public Object, public virtual Map {
 public:
  AbstractMap();
  AbstractMap(const IQXComparator* keyComparator, const IQXComparator* valueComparator);
  AbstractMap(const AbstractMap& other);
  ~AbstractMap() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // 0 for this very map; qx::CastFailedException for an object that is no
  // Map; else compareToMap.
  int32_t compareTo(const Object& other) const override;
  // False for an object that is no Map.
  bool equals(const Object& other) const override;
  // Sum of the entries' hash codes.
  uint32_t hashCode() const override;

  void clear() override;
  bool containsKey(const IQXUnknown* key) const override;
  bool containsValue(const IQXUnknown* value) const override;
  Reference<const Set> createKeySet() const override;
  Reference<Set> createKeySet() override;
  Reference<const Collection> createValueCollection() const override;
  Reference<Collection> createValueCollection() override;
  Reference<IQXUnknown> get(const IQXUnknown* key) const override;
  int32_t getSize() const override;
  // Throws qx::UnsupportedOperationException until overridden.
  Reference<IQXUnknown> put(IQXUnknown* key, IQXUnknown* value) override;
  void putAll(const Map& other) override;
  Reference<IQXUnknown> remove(const IQXUnknown* key) override;

  IQXComparator* getKeyComparator() const noexcept { return m_keyComparator.get(); }
  IQXComparator* getValueComparator() const noexcept { return m_valueComparator.get(); }

 protected:
  int32_t compareToMap(const Map& other) const;

  Reference<IQXComparator> m_keyComparator;
  Reference<IQXComparator> m_valueComparator;
  int32_t m_modCount;
};

// The keys of a map: removing from the view removes entries from the map.
class QXCLASSES_API AbstractMapKeySet : public AbstractSet {
 public:
  class KeySetIterator;

  explicit AbstractMapKeySet(const AbstractMap& map);
  ~AbstractMapKeySet() override;

  bool contains(const IQXUnknown* key) const override;
  int32_t getSize() const override;
  Reference<Iterator> createIterator() override;
  Reference<ConstIterator> createConstIterator() const override;

 private:
  Reference<AbstractMap> m_map;
};

// The values of a map, in the map's entry order.
class QXCLASSES_API AbstractMapValueCollection : public AbstractCollection {
 public:
  class ValueCollectionIterator;

  explicit AbstractMapValueCollection(const AbstractMap& map);
  ~AbstractMapValueCollection() override;

  bool contains(const IQXUnknown* value) const override;
  int32_t getSize() const override;
  Reference<Iterator> createIterator() override;
  Reference<ConstIterator> createConstIterator() const override;

 private:
  Reference<AbstractMap> m_map;
};

}  // namespace qx::collections::qcom

#endif  // QX_COLLECTIONS_ABSTRACTCOLLECTION_H
