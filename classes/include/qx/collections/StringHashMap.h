// Hash maps with typed keys mapping to counted references of qx::Object:
// text keys (exact, case-sensitive) and 32-bit integer keys.
#ifndef QX_COLLECTIONS_STRINGHASHMAP_H
#define QX_COLLECTIONS_STRINGHASHMAP_H

#include <list>
#include <vector>

#include <qx/collections/TypedCollections.h>

namespace qx::collections {

class QXCLASSES_API StringHashMap : public Object {
 public:
  static constexpr int32_t DEFAULT_CAPACITY = 101;
  static constexpr float DEFAULT_LOAD = 0.75f;

  // The capacity must be at least 1 (qx::RangeErrorException otherwise).
  explicit StringHashMap(int32_t capacity = DEFAULT_CAPACITY, float loadFactor = DEFAULT_LOAD);
  ~StringHashMap() override;

  virtual void clear();
  // length -1: up to the NUL.
  virtual Reference<Object> get(const QXWCHAR* text, int32_t length) const;
  virtual Reference<Object> get(const String& key) const;
  virtual int32_t getSize() const;
  // A key stored with an empty value counts as absent.
  virtual bool containsKey(const QXWCHAR* text, int32_t length) const;
  virtual bool containsKey(const String& key) const;
  virtual bool isEmpty() const;
  // Returns the value replaced, or empty for a new key.
  virtual Reference<Object> put(const String& key, Object* value);
  virtual Reference<Object> remove(const String& key);
  // A snapshot: later changes of the map do not reach it.
  virtual Reference<const Set<String>> createKeySet() const;

  int32_t getCapacity() const noexcept { return m_capacity; }

  static uint32_t hashText(const QXWCHAR* text, int32_t length) noexcept;

 private:
  struct Element {
    uint32_t hash;
    String key;
    Reference<Object> value;
  };
  typedef std::list<Element> Bucket;

  StringHashMap(const StringHashMap&) = delete;
  StringHashMap& operator=(const StringHashMap&) = delete;

  static int32_t calcCapacity(int32_t size) noexcept { return size > 5 ? 2 * size : 11; }
  uint32_t getKeyHashCode(const QXWCHAR* text, int32_t length, bool ignoreCase) const;
  bool keysEqual(const String& key, const QXWCHAR* text, int32_t length, bool ignoreCase) const;
  void allocTable(int32_t capacity);
  void rehash();
  size_t bucketOf(uint32_t hash) const noexcept {
    return static_cast<size_t>(hash % static_cast<uint32_t>(m_capacity));
  }
  const Element* find(const QXWCHAR* text, int32_t length) const;

  float m_loadFactor;
  int32_t m_count;
  int32_t m_capacity;
  int32_t m_threshold;
  int32_t m_modCount;
  std::vector<Bucket> m_buckets;
};

}  // namespace qx::collections

#endif  // QX_COLLECTIONS_STRINGHASHMAP_H
