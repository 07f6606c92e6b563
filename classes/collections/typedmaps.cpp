// The typed hash maps: text keys and integer keys to object references.
#include <qx/collections/ArrayList.h>
#include <qx/collections/HashMap.h>
#include <qx/collections/LinkedList.h>
#include <qx/lang/Class.h>
#include <qx/util/Comparator.h>
#include <qx/collections/IntegerHashMap.h>
#include <qx/collections/StringHashMap.h>
#include <qx/lang/Exception.h>
#include <qx/util/BufferLock.h>

#include <typeinfo>

namespace qx::collections {

namespace {

// The element count at which put() grows the table, rounded down: capacity 11 with load factor
// 0.75 gives 8. It can be 0, as for capacity 1 with 0.75, and then the first insert already grows
// the table.
int32_t thresholdOf(int32_t capacity, float loadFactor) {
  return static_cast<int32_t>(static_cast<float>(capacity) * loadFactor);
}

// Yields the key length in code units. A negative length means the text ends at a zero unit, and
// null text counts as empty whatever length was passed.
int32_t measure(const QXWCHAR* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length >= 0) return length;
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Exact comparison by code unit. The length must already be measured: a negative one would match
// no key.
bool sameUnits(const String& key, const QXWCHAR* text, int32_t length) {
  if (key.getLength() != length) return false;
  const QXWCHAR* data = key.getData();
  for (int32_t i = 0; i < length; ++i) {
    if (data[i] != text[i]) return false;
  }
  return true;
}

// Moves every element into a table of twice the capacity plus one: old
// buckets from the last down to the first, each list front to back, each
// element to the back of its new bucket.
template <class Bucket>
void rehashBuckets(std::vector<Bucket>& buckets, int32_t& capacity, int32_t& threshold,
                   float loadFactor) {
  // Capacity 11 becomes 23, then 47; starting from 11, the capacity stays odd.
  int32_t grown = capacity * 2 + 1;
  // Allocated before any element moves, so a failure here leaves the map as it was.
  std::vector<Bucket> table(static_cast<size_t>(grown));
  for (size_t b = buckets.size(); b-- > 0;) {
    Bucket& old = buckets[b];
    while (!old.empty()) {
      // The stored hash saves hashing the key again. This remainder must agree with what bucketOf
      // computes for the new capacity, or later lookups would search the wrong bucket.
      Bucket& target = table[old.front().hash % static_cast<uint32_t>(grown)];
      // Splicing relinks the list node without copying it, so keys and values stay where they are
      // in memory and no allocation can fail halfway.
      target.splice(target.end(), old, old.begin());
    }
  }
  buckets.swap(table);
  capacity = grown;
  threshold = thresholdOf(grown, loadFactor);
}

}  // namespace

// ---------------------------------------------------------------------------
// StringHashMap

StringHashMap::StringHashMap(int32_t capacity, float loadFactor)
    : m_loadFactor(loadFactor), m_count(0), m_capacity(0), m_threshold(0), m_modCount(0) {
  // Runs after m_loadFactor is set, since allocTable needs it for the threshold.
  allocTable(capacity);
}

StringHashMap::~StringHashMap() = default;

void StringHashMap::allocTable(int32_t capacity) {
  // With no bucket no hash has a place.
  if (capacity < 1) throw RangeErrorException();
  // Built aside and swapped in, so the members change only once the allocation has succeeded.
  std::vector<Bucket> buckets(static_cast<size_t>(capacity));
  m_buckets.swap(buckets);
  m_capacity = capacity;
  m_threshold = thresholdOf(capacity, m_loadFactor);
}

// Hashes a sample of long texts. Up to 63 units the step is 1 and each unit counts; at 64 it is 2,
// and a text of 100 units has step 3 and reads 34 of them. The sum wraps modulo 2^32. Texts that
// differ only in skipped units share a hash, so a match must be confirmed on the key itself.
uint32_t StringHashMap::hashText(const QXWCHAR* text, int32_t length) noexcept {
  uint32_t hash = 0;
  if (length > 0) {
    int32_t step = (length - 32) / 32 + 1;
    for (int32_t i = 0; i < length; i += step) hash = hash * 37u + static_cast<uint16_t>(text[i]);
  }
  return hash;
}

// Without ignoreCase this equals hashText. With it, the units are sampled at the same positions
// but lowered first, so texts that differ only in case get the same hash.
uint32_t StringHashMap::getKeyHashCode(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  length = measure(text, length);
  if (!ignoreCase) return hashText(text, length);
  uint32_t hash = 0;
  if (length > 0) {
    int32_t step = (length - 32) / 32 + 1;
    for (int32_t i = 0; i < length; i += step)
      hash = hash * 37u + static_cast<uint16_t>(QXToLowerW(text[i]));
  }
  return hash;
}

bool StringHashMap::keysEqual(const String& key, const QXWCHAR* text, int32_t length,
                              bool ignoreCase) const {
  length = measure(text, length);
  if (!ignoreCase) return sameUnits(key, text, length);
  if (key.getLength() != length) return false;
  // Two empty keys are equal without calling the compare function, so a null text, which measures
  // as 0, is never passed to it.
  return length == 0 || QXStrNICmpW(key.getData(), text, static_cast<uint32_t>(length)) == 0;
}

const StringHashMap::Element* StringHashMap::find(const QXWCHAR* text, int32_t length) const {
  length = measure(text, length);
  uint32_t hash = hashText(text, length);
  for (const Element& element : m_buckets[bucketOf(hash)]) {
    // The hash test is a cheap filter; sameUnits decides, because different keys can share both a
    // bucket and a hash.
    if (element.hash == hash && sameUnits(element.key, text, length)) return &element;
  }
  return nullptr;
}

void StringHashMap::clear() {
  std::vector<Bucket> buckets(static_cast<size_t>(m_capacity));
  m_buckets.swap(buckets);
  m_count = 0;
  // The old values go last: a value's destructor may look at this map.
}

// An absent key gives an empty reference, the same answer as a key stored with a null value.
Reference<Object> StringHashMap::get(const QXWCHAR* text, int32_t length) const {
  const Element* element = find(text, length);
  return element != nullptr ? element->value : Reference<Object>();
}

// The key's buffer stays locked while its units are read. The value is held in its own reference
// before the lock is released.
Reference<Object> StringHashMap::get(const String& key) const {
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&key));
  Reference<Object> value = get(lock.getData(), lock.getLength());
  lock.release();
  return value;
}

int32_t StringHashMap::getSize() const { return m_count; }

bool StringHashMap::containsKey(const QXWCHAR* text, int32_t length) const {
  return static_cast<bool>(get(text, length));
}

bool StringHashMap::containsKey(const String& key) const { return static_cast<bool>(get(key)); }

bool StringHashMap::isEmpty() const { return getSize() == 0; }

Reference<Object> StringHashMap::put(const String& key, Object* value) {
  // Holds value for the whole call, so that an exception on the way does not leave a newly created
  // object without an owner.
  Reference<Object> keep(value);
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&key));
  const QXWCHAR* text = lock.getData();
  int32_t length = lock.getLength();
  uint32_t hash = hashText(text, length);
  for (Element& element : m_buckets[bucketOf(hash)]) {
    if (element.hash == hash && sameUnits(element.key, text, length)) {
      lock.release();
      // Replacing a value returns the previous one and leaves m_count and m_modCount alone, since
      // the set of keys is unchanged.
      Reference<Object> old = std::move(element.value);
      element.value = value;
      return old;
    }
  }
  lock.release();
  ++m_modCount;
  // Growth comes before the insert. With capacity 11 and load factor 0.75 the threshold is 8, so
  // the ninth new key finds m_count at 8 and the table grows to 23 buckets with threshold 17.
  if (m_count >= m_threshold) rehashBuckets(m_buckets, m_capacity, m_threshold, m_loadFactor);
  // The bucket is worked out anew because the capacity may just have changed. The map stores its
  // own String built from the key.
  m_buckets[bucketOf(hash)].push_back(Element{hash, String(key), Reference<Object>(value)});
  ++m_count;
  return Reference<Object>();
}

Reference<Object> StringHashMap::remove(const String& key) {
  util::BufferReadLock lock(static_cast<const util::ICharBuffer*>(&key));
  const QXWCHAR* text = lock.getData();
  int32_t length = lock.getLength();
  uint32_t hash = hashText(text, length);
  Bucket& bucket = m_buckets[bucketOf(hash)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->hash == hash && sameUnits(it->key, text, length)) {
      lock.release();
      // Moved out before the erase, so the value outlives its element and is handed to the caller.
      Reference<Object> value = std::move(it->value);
      ++m_modCount;
      bucket.erase(it);
      --m_count;
      return value;
    }
  }
  lock.release();
  return Reference<Object>();
}

// Builds a new set with a String made from each key, so later changes to the map do not show in
// it. The view returned is const, which keeps callers from adding through it.
Reference<const Set<String>> StringHashMap::createKeySet() const {
  Reference<qcom::HashSet> keys(new qcom::HashSet());
  for (const Bucket& bucket : m_buckets) {
    for (const Element& element : bucket) {
      Reference<String> copy(new String(element.key));
      keys->add(copy->GetUnknown());
    }
  }
  return Reference<const Set<String>>(new Set<String>(keys.get()));
}

// ---------------------------------------------------------------------------
// IntegerHashMap

IntegerHashMap::IntegerHashMap(int32_t capacity, float loadFactor)
    : m_loadFactor(loadFactor), m_count(0), m_capacity(0), m_threshold(0), m_modCount(0) {
  allocTable(capacity);
}

IntegerHashMap::~IntegerHashMap() = default;

void IntegerHashMap::allocTable(int32_t capacity) {
  // A table needs at least one bucket, because the hash is reduced modulo the number of buckets.
  if (capacity < 1) throw RangeErrorException();
  std::vector<Bucket> buckets(static_cast<size_t>(capacity));
  m_buckets.swap(buckets);
  m_capacity = capacity;
  m_threshold = thresholdOf(capacity, m_loadFactor);
}

void IntegerHashMap::clear() {
  std::vector<Bucket> buckets(static_cast<size_t>(m_capacity));
  // The old table now belongs to the local vector and is destroyed on return. By then the map is
  // already empty, should a value's destructor look at it.
  m_buckets.swap(buckets);
  m_count = 0;
}

Reference<Object> IntegerHashMap::get(int32_t key) const {
  // The key itself is the hash. The unsigned cast keeps the remainder from going negative: -1
  // becomes 4294967295, which falls into bucket 11 of 23.
  uint32_t hash = static_cast<uint32_t>(key);
  for (const Element& element : m_buckets[bucketOf(hash)]) {
    // Comparing the key is enough here, as equal keys and equal hashes mean the same thing.
    if (element.key == key) return element.value;
  }
  return Reference<Object>();
}

int32_t IntegerHashMap::getSize() const { return m_count; }

bool IntegerHashMap::isEmpty() const { return getSize() == 0; }

Reference<Object> IntegerHashMap::put(int32_t key, Object* value) {
  Reference<Object> keep(value);
  uint32_t hash = static_cast<uint32_t>(key);
  for (Element& element : m_buckets[bucketOf(hash)]) {
    if (element.key == key) {
      Reference<Object> old = std::move(element.value);
      element.value = value;
      return old;
    }
  }
  ++m_modCount;
  // Follows StringHashMap::put: grow first, then choose the bucket from the new capacity.
  // Replacing an existing key returned earlier and never grows the table.
  if (m_count >= m_threshold) rehashBuckets(m_buckets, m_capacity, m_threshold, m_loadFactor);
  m_buckets[bucketOf(hash)].push_back(Element{hash, key, Reference<Object>(value)});
  ++m_count;
  return Reference<Object>();
}

Reference<Object> IntegerHashMap::remove(int32_t key) {
  uint32_t hash = static_cast<uint32_t>(key);
  Bucket& bucket = m_buckets[bucketOf(hash)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->key == key) {
      // As in StringHashMap::remove, the value is taken out before its element is erased, and the
      // caller receives that reference.
      Reference<Object> value = std::move(it->value);
      ++m_modCount;
      bucket.erase(it);
      --m_count;
      return value;
    }
  }
  return Reference<Object>();
}

// Each key is wrapped in a new Integer32, since the set holds objects and not plain integers. The
// result is a snapshot of the keys at the time of the call.
Reference<const Set<Integer32>> IntegerHashMap::createKeySet() const {
  Reference<qcom::HashSet> keys(new qcom::HashSet());
  for (const Bucket& bucket : m_buckets) {
    for (const Element& element : bucket) {
      Reference<Integer32> copy(new Integer32(element.key));
      keys->add(copy->GetUnknown());
    }
  }
  return Reference<const Set<Integer32>>(new Set<Integer32>(keys.get()));
}

}  // namespace qx::collections

// ---------------------------------------------------------------------------
// The collection rows of the class registry.

namespace qx::collections {

namespace {

// Gives the class table one plain function per class that builds an object with the default
// constructor. The raw pointer comes back without a Reference around it, so the caller has to take
// it over.
template <class T>
Object* createCollection() {
  return new T();
}

// Each row ties a class name to its type and, for the three concrete classes, to a factory; the
// other rows have a null factory. The table is handed out without a count, so the all-null row is
// its only end mark and new rows must go above it.
const ClassTableRow s_collectionClasses[] = {
    {u"CQXCollection", &typeid(qcom::Collection), nullptr},
    {u"CQXSet", &typeid(qcom::Set), nullptr},
    {u"CQXList", &typeid(qcom::List), nullptr},
    {u"CQXMap", &typeid(qcom::Map), nullptr},
    {u"CQXIterator", &typeid(qcom::Iterator), nullptr},
    {u"CQXConstIterator", &typeid(qcom::ConstIterator), nullptr},
    {u"CQXListIterator", &typeid(qcom::ListIterator), nullptr},
    {u"CQXConstListIterator", &typeid(qcom::ConstListIterator), nullptr},
    {u"CQXComparator", &typeid(util::Comparator), nullptr},
    {u"CQXArrayList", &typeid(qcom::ArrayList), &createCollection<qcom::ArrayList>},
    {u"CQXLinkedList", &typeid(qcom::LinkedList), &createCollection<qcom::LinkedList>},
    {u"CQXHashMap", &typeid(qcom::HashMap), &createCollection<qcom::HashMap>},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const ClassTableRow* collectionClassTable() noexcept { return s_collectionClasses; }

}  // namespace qx::collections
