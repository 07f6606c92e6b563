// A chained hash map keyed by fast strings, with one table of bucket heads
// and one node per entry; Str1HashMapLC lower-cases its keys first.
//
// Values by instantiation: Reference<ComObject> (the node holds one
// reference), Str1 (the node holds its own copy) or void* (never freed).
// Not thread-safe: the owner of a shared map guards it. Iterators stop
// (report no further entry) once the map has changed under them.
#ifndef QX_LANG_STR1HASHMAP_H
#define QX_LANG_STR1HASHMAP_H

#include <cmath>
#include <cstdint>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/Str1.h>

namespace qx {

namespace detail {

// A Str1 the map keeps for as long as it likes: it shares a buffer that
// lives and dies with its characters, and copies text held by caller
// storage, an inline array or static text, which may go before the map.
inline void keepStr1(Str1& to, const Str1& from) {
  StrBuf1* buffer = from.getBuffer();
  if (from.isEmpty() || (buffer && buffer->ownsItsData())) {
    to.setTo(from);
  } else {
    Str1 copy;
    copy.copy(from);
    to.setTo(copy);
  }
}

template <class V>
inline void keepValue(V& to, const V& from) {
  to = from;
}

template <>
inline void keepValue<Str1>(Str1& to, const Str1& from) {
  keepStr1(to, from);
}

}  // namespace detail

template <class V>
class QXCLASSES_API Str1HashMap {
 public:
  static constexpr int32_t DEFAULT_CAPACITY = 101;
  static constexpr float DEFAULT_LOAD = 0.75f;

  struct Node {
    static void* operator new(size_t size) { return qxcore::operatorNew(size); }
    static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }

    Node(const Str1& normalisedKey, const V& v, uint32_t h, Node* n) : value(), hash(h), next(n) {
      detail::keepStr1(key, normalisedKey);
      detail::keepValue(value, v);
    }

    Str1 key;
    V value;
    uint32_t hash;
    Node* next;
  };

  struct KeyValueIterator {
    const Str1HashMap* map = nullptr;
    int32_t modCount = 0;
    int32_t nextBucket = 0;
    Node* current = nullptr;
  };

  Str1HashMap() : Str1HashMap(DEFAULT_CAPACITY, DEFAULT_LOAD) {}
  // A capacity below 1 or a load factor that is not above 0 would make
  // every lookup divide by zero or every insertion rehash: both are
  // refused with qx::ResultException E_INVALIDARG.
  Str1HashMap(int32_t capacity, float loadFactor)
      : m_count(0), m_capacity(0), m_loadFactor(loadFactor), m_threshold(0), m_buckets(nullptr), m_modCount(0) {
    if (capacity < 1 || !(loadFactor > 0.0f) || std::isinf(loadFactor)) throwResult(E_INVALIDARG);
    allocTable(capacity);
  }
  Str1HashMap(const Str1HashMap&) = delete;
  Str1HashMap& operator=(const Str1HashMap&) = delete;

  virtual ~Str1HashMap() {
    freeNodes(m_buckets, m_capacity);
    qxcore::operatorDelete(m_buckets);
  }

  virtual void clear() {
    allocTable(m_capacity);
    m_count = 0;
    ++m_modCount;
  }

  virtual bool containsKey(const Str1& key) const {
    Str1 normal;
    normalizeKey(normal, key);
    return find(normal, getKeyHashCode(normal)) != nullptr;
  }

  // Leaves `out` untouched when the key is absent.
  virtual bool get(const Str1& key, V& out) const {
    Str1 normal;
    normalizeKey(normal, key);
    Node* node = find(normal, getKeyHashCode(normal));
    if (!node) return false;
    out = node->value;
    return true;
  }

  virtual int32_t getSize() const { return m_count; }

  virtual void put(const Str1& key, const V& value, V* old = nullptr) {
    Str1 normal;
    normalizeKey(normal, key);
    uint32_t hash = getKeyHashCode(normal);
    if (Node* node = find(normal, hash)) {
      if (old) *old = node->value;
      detail::keepValue(node->value, value);
      return;
    }
    // The node first: a failed allocation leaves the map as it was.
    Node* node = new Node(normal, value, hash, nullptr);
    ++m_modCount;
    if (m_count >= m_threshold) {
      try {
        rehash();
      } catch (...) {
        delete node;
        throw;
      }
    }
    uint32_t index = hash % static_cast<uint32_t>(m_capacity);
    node->next = m_buckets[index];
    m_buckets[index] = node;
    ++m_count;
  }

  // True when the key was there.
  virtual bool remove(const Str1& key, V* old = nullptr) {
    Str1 normal;
    normalizeKey(normal, key);
    uint32_t hash = getKeyHashCode(normal);
    Node** link = &m_buckets[hash % static_cast<uint32_t>(m_capacity)];
    for (Node* node = *link; node; link = &node->next, node = node->next) {
      if (node->hash == hash && node->key == normal) {
        if (old) *old = node->value;
        ++m_modCount;
        *link = node->next;
        delete node;
        --m_count;
        return true;
      }
    }
    return false;
  }

  virtual void iteratorInit(KeyValueIterator& it) const {
    it.map = this;
    it.modCount = m_modCount;
    it.current = nullptr;
    it.nextBucket = m_capacity;
    for (int32_t i = 0; i < m_capacity; ++i) {
      if (m_buckets[i]) {
        it.current = m_buckets[i];
        it.nextBucket = i + 1;
        break;
      }
    }
  }

  virtual bool iteratorHasNext(const KeyValueIterator& it) const {
    return it.current != nullptr && it.map == this && it.modCount == m_modCount;
  }

  // The pointers stay valid until the entry is removed or the map changes.
  virtual void iteratorNext(KeyValueIterator& it, const Str1** key, V** value) const {
    if (!iteratorHasNext(it)) return;
    Node* node = it.current;
    if (key) *key = &node->key;
    if (value) *value = &node->value;
    it.current = node->next;
    while (!it.current && it.nextBucket < m_capacity) it.current = m_buckets[it.nextBucket++];
  }

  bool isEmpty() const { return getSize() == 0; }
  int32_t getCapacity() const noexcept { return m_capacity; }
  int32_t getThreshold() const noexcept { return m_threshold; }
  float getLoadFactor() const noexcept { return m_loadFactor; }

  // Samples at most about 63 units of a long key: every unit below 64,
  // every second from 64 to 95, every third from 96 to 127, and so on.
  static uint32_t getKeyHashCode(const Str1& key) noexcept {
    int32_t n = key.getLength();
    if (n == 0) return 0;
    const QXWCHAR* c = key.getData1();
    int32_t step = (n - 32) / 32 + 1;
    uint32_t h = 0;
    for (int32_t i = 0; i < n; i += step) h = h * 37u + c[i];
    return h;
  }

 protected:
  virtual void normalizeKey(Str1& out, const Str1& in) const { out.setTo(in); }

 private:
  Node* find(const Str1& normal, uint32_t hash) const {
    for (Node* node = m_buckets[hash % static_cast<uint32_t>(m_capacity)]; node; node = node->next)
      if (node->hash == hash && node->key == normal) return node;
    return nullptr;
  }

  static Node** newTable(int32_t capacity) {
    size_t bytes = static_cast<size_t>(capacity) * sizeof(Node*);
    auto** table = static_cast<Node**>(qxcore::operatorNew(bytes));
    for (int32_t i = 0; i < capacity; ++i) table[i] = nullptr;
    return table;
  }

  static void freeNodes(Node** table, int32_t capacity) noexcept {
    if (!table) return;
    for (int32_t i = 0; i < capacity; ++i) {
      Node* node = table[i];
      while (node) {
        Node* next = node->next;
        delete node;
        node = next;
      }
    }
  }

  void setCapacity(int32_t capacity) noexcept {
    m_capacity = capacity;
    m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * m_loadFactor);
  }

  void allocTable(int32_t capacity) {
    Node** table = newTable(capacity);
    freeNodes(m_buckets, m_capacity);
    qxcore::operatorDelete(m_buckets);
    m_buckets = table;
    setCapacity(capacity);
  }

  // Moves the nodes, last bucket first, each pushed onto its new head.
  void rehash() {
    int32_t oldCapacity = m_capacity;
    if (oldCapacity > (0x7FFFFFFF - 1) / 2) throwResult(E_OUTOFMEMORY);
    int32_t capacity = oldCapacity * 2 + 1;
    Node** table = newTable(capacity);
    for (int32_t i = oldCapacity - 1; i >= 0; --i) {
      Node* node = m_buckets[i];
      while (node) {
        Node* next = node->next;
        uint32_t index = node->hash % static_cast<uint32_t>(capacity);
        node->next = table[index];
        table[index] = node;
        node = next;
      }
    }
    qxcore::operatorDelete(m_buckets);
    m_buckets = table;
    setCapacity(capacity);
  }

  int32_t m_count;
  int32_t m_capacity;
  float m_loadFactor;
  int32_t m_threshold;
  Node** m_buckets;
  int32_t m_modCount;
};

// Keys differing only in letter case are one entry; the stored key is the
// lower-cased copy.
template <class V>
class QXCLASSES_API Str1HashMapLC : public Str1HashMap<V> {
 public:
  Str1HashMapLC() = default;
  Str1HashMapLC(int32_t capacity, float loadFactor) : Str1HashMap<V>(capacity, loadFactor) {}

 protected:
  void normalizeKey(Str1& out, const Str1& in) const override {
    out.setTo(in);
    out.toLower();
  }
};

// Built once, in the class library.
extern template class QXCLASSES_API Str1HashMap<Reference<ComObject>>;
extern template class QXCLASSES_API Str1HashMap<Str1>;
extern template class QXCLASSES_API Str1HashMap<void*>;
extern template class QXCLASSES_API Str1HashMapLC<Reference<ComObject>>;
extern template class QXCLASSES_API Str1HashMapLC<Str1>;
extern template class QXCLASSES_API Str1HashMapLC<void*>;

}  // namespace qx

#endif  // QX_LANG_STR1HASHMAP_H
