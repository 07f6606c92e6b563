// A hash map from signed 32-bit integers to counted references of
// qx::Object. A key's hash is its bit pattern.
#ifndef QX_COLLECTIONS_INTEGERHASHMAP_H
#define QX_COLLECTIONS_INTEGERHASHMAP_H

#include <list>
#include <vector>

#include <qx/collections/TypedCollections.h>

namespace qx::collections {

class QXCLASSES_API IntegerHashMap : public Object {
 public:
  static constexpr int32_t DEFAULT_CAPACITY = 101;
  static constexpr float DEFAULT_LOAD = 0.75f;

  // The capacity must be at least 1 (qx::RangeErrorException otherwise).
  explicit IntegerHashMap(int32_t capacity = DEFAULT_CAPACITY, float loadFactor = DEFAULT_LOAD);
  ~IntegerHashMap() override;

  virtual void clear();
  virtual Reference<Object> get(int32_t key) const;
  virtual int32_t getSize() const;
  virtual bool isEmpty() const;
  // Returns the value replaced, or empty for a new key.
  virtual Reference<Object> put(int32_t key, Object* value);
  virtual Reference<Object> remove(int32_t key);
  // A snapshot of qx::Integer32 keys.
  virtual Reference<const Set<Integer32>> createKeySet() const;

  // A key stored with an empty value counts as absent.
  bool containsKey(int32_t key) const { return static_cast<bool>(get(key)); }
  int32_t getCapacity() const noexcept { return m_capacity; }

 private:
  struct Element {
    uint32_t hash;
    int32_t key;
    Reference<Object> value;
  };
  typedef std::list<Element> Bucket;

  IntegerHashMap(const IntegerHashMap&) = delete;
  IntegerHashMap& operator=(const IntegerHashMap&) = delete;

  void allocTable(int32_t capacity);
  void rehash();
  size_t bucketOf(uint32_t hash) const noexcept {
    return static_cast<size_t>(hash % static_cast<uint32_t>(m_capacity));
  }

  float m_loadFactor;
  int32_t m_count;
  int32_t m_capacity;
  int32_t m_threshold;
  int32_t m_modCount;
  std::vector<Bucket> m_buckets;
};

}  // namespace qx::collections

#endif  // QX_COLLECTIONS_INTEGERHASHMAP_H
