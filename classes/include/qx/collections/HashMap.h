// The hash map of the component collections: buckets of singly linked
// chains of entries, hashed and compared through the key comparator; and
// the hash set, a hash map whose values are one shared marker.
#ifndef QX_COLLECTIONS_HASHMAP_H
#define QX_COLLECTIONS_HASHMAP_H

#include <vector>

#include <qx/collections/AbstractCollection.h>

namespace qx::collections::qcom {

class HashMap;
class HashMapIterator;
class HashSet;

class QXCLASSES_API HashMapEntry : public ComObject, public virtual MapEntry {
 public:
  // Takes a reference to the key, the value and the next entry.
  HashMapEntry(IQXUnknown* key, IQXUnknown* value, uint32_t hash, HashMapEntry* next);
  ~HashMapEntry() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Entries are all alike to comparisons: 0, true and a hash of 0, so every
  // hash map and hash set hashes to 0.
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;

  Reference<IQXUnknown> getKey() const override;
  Reference<IQXUnknown> getValue() const override;
  // Touches no count of the map.
  Reference<IQXUnknown> setValue(IQXUnknown* value) override;

  uint32_t getHash() const noexcept { return m_hash; }

 private:
  friend class HashMap;
  friend class HashMapIterator;

  // Destroyed in reverse: m_next, then m_value, then m_key.
  Reference<IQXUnknown> m_key;
  Reference<IQXUnknown> m_value;
  uint32_t m_hash;
  Reference<HashMapEntry> m_next;
};

class QXCLASSES_API HashMap : public AbstractMap {
 public:
  static constexpr int32_t DEFAULT_CAPACITY = 101;
  static constexpr float DEFAULT_LOAD = 0.75f;

  // The capacity must be at least 1 (qx::RangeErrorException otherwise).
  explicit HashMap(int32_t capacity = DEFAULT_CAPACITY, float loadFactor = DEFAULT_LOAD);
  HashMap(const IQXComparator* keyComparator, const IQXComparator* valueComparator,
          int32_t capacity = DEFAULT_CAPACITY, float loadFactor = DEFAULT_LOAD);
  // Capacity from calcCapacity (the argument's size), then putAll.
  explicit HashMap(const Map& other, float loadFactor = DEFAULT_LOAD);
  HashMap(const Map& other, const IQXComparator* keyComparator,
          const IQXComparator* valueComparator, float loadFactor = DEFAULT_LOAD);
  // The other's comparators, capacity and load factor, then putAll.
  HashMap(const HashMap& other);
  ~HashMap() override;

  int32_t getSize() const override;
  Reference<IQXUnknown> get(const IQXUnknown* key) const override;
  bool containsKey(const IQXUnknown* key) const override;
  bool containsValue(const IQXUnknown* value) const override;
  Reference<IQXUnknown> put(IQXUnknown* key, IQXUnknown* value) override;
  Reference<IQXUnknown> remove(const IQXUnknown* key) override;
  // Keeps the current capacity.
  void clear() override;
  Reference<const Set> createEntrySet() const override;
  Reference<Set> createEntrySet() override;

  int32_t getCapacity() const noexcept { return m_capacity; }
  float getLoadFactor() const noexcept { return m_loadFactor; }
  int32_t getThreshold() const noexcept { return m_threshold; }

  // The entry set's contains: an entry whose key and value compare equal.
  bool containsEntry(const IQXUnknown* entry) const;

 private:
  friend class HashMapIterator;

  static int32_t calcCapacity(int32_t size) noexcept { return size > 5 ? 2 * size : 11; }

  uint32_t getKeyHashCode(const IQXUnknown* key) const;
  uint32_t getValueHashCode(const IQXUnknown* value) const;
  bool keysEqual(const IQXUnknown* held, const IQXUnknown* probe) const;
  bool valuesEqual(const IQXUnknown* held, const IQXUnknown* probe) const;
  int32_t bucketOf(uint32_t hash) const noexcept {
    return static_cast<int32_t>(hash % static_cast<uint32_t>(m_capacity));
  }
  void allocTable(int32_t capacity);
  void rehash();
  void removeEntry(HashMapEntry* entry, HashMapEntry* predecessor, int32_t bucket);
  // Releases every chain without recursing along it.
  static void releaseTable(std::vector<Reference<HashMapEntry>>& table) noexcept;

  float m_loadFactor;
  int32_t m_count;
  int32_t m_capacity;
  int32_t m_threshold;
  std::vector<Reference<HashMapEntry>> m_table;
};

// The entries of a hash map.
class QXCLASSES_API HashMapEntrySet : public AbstractSet {
 public:
  explicit HashMapEntrySet(const HashMap& map);
  ~HashMapEntrySet() override;

  // qx::CastFailedException for an element that is no MapEntry.
  bool contains(const IQXUnknown* entry) const override;
  int32_t getSize() const override;
  Reference<Iterator> createIterator() override;
  Reference<ConstIterator> createConstIterator() const override;

 private:
  Reference<HashMap> m_map;
};

// Walks the buckets from the highest index down, each chain from its head.
class QXCLASSES_API HashMapIterator : public ComObject, public virtual Iterator {
 public:
  enum Mode { Keys = 0, Values = 1, Entries = 2 };

  HashMapIterator(HashMap* map, int32_t mode);
  ~HashMapIterator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  bool hasNext() override;
  Reference<IQXUnknown> next() override;
  void remove() override;

 private:
  void advance();

  Reference<HashMap> m_map;
  int32_t m_expectedModCount;
  int32_t m_mode;
  int32_t m_index;
  HashMapEntry* m_lastReturned;  // no reference: the chains hold the entries
  HashMapEntry* m_nextEntry;
};

class QXCLASSES_API HashSet : public AbstractSet {
 public:
  HashSet();
  explicit HashSet(const IQXComparator* comparator);
  explicit HashSet(const Collection& elements);
  HashSet(const Collection& elements, const IQXComparator* comparator);
  HashSet(const HashSet& other);
  ~HashSet() override;

  // Equality and order of the two sets' maps; qx::CastFailedException for
  // an object that is no HashSet (equals too, unlike lists and maps).
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  // Always 0.
  uint32_t hashCode() const override;

  // False when an equal element is present; the first one stays.
  bool add(IQXUnknown* element) override;
  bool remove(const IQXUnknown* element) override;
  bool contains(const IQXUnknown* element) const override;
  void clear() override;
  int32_t getSize() const override;
  Reference<Iterator> createIterator() override;
  Reference<ConstIterator> createConstIterator() const override;

 private:
  Reference<HashMap> m_map;
};

}  // namespace qx::collections::qcom

#endif  // QX_COLLECTIONS_HASHMAP_H
