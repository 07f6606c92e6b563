// The component hash map, its entries, entry set and iterator, and the
// hash set built on it.
#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>

namespace qx::collections::qcom {

// ---------------------------------------------------------------------------
// HashMapEntry

HashMapEntry::HashMapEntry(IQXUnknown* key, IQXUnknown* value, uint32_t hash, HashMapEntry* next)
    : m_key(key), m_value(value), m_hash(hash), m_next(next) {}

HashMapEntry::~HashMapEntry() = default;

QXRESULT HashMapEntry::QueryInterface(QXREFIID iid, void** out) {
  return ComObject::QueryInterface(iid, out);
}

uint32_t HashMapEntry::AddRef() { return ComObject::AddRef(); }

uint32_t HashMapEntry::Release() { return ComObject::Release(); }

int32_t HashMapEntry::compareTo(const Object&) const { return 0; }

bool HashMapEntry::equals(const Object&) const { return true; }

uint32_t HashMapEntry::hashCode() const { return 0; }

Reference<IQXUnknown> HashMapEntry::getKey() const { return m_key; }

Reference<IQXUnknown> HashMapEntry::getValue() const { return m_value; }

Reference<IQXUnknown> HashMapEntry::setValue(IQXUnknown* value) {
  // Moving the old value out first hands its reference to the caller. The map's change count is
  // not touched, so running iterators stay valid.
  Reference<IQXUnknown> old = std::move(m_value);
  m_value = value;
  return old;
}

// ---------------------------------------------------------------------------
// HashMap

HashMap::HashMap(int32_t capacity, float loadFactor)
    : m_loadFactor(loadFactor), m_count(0), m_capacity(0), m_threshold(0) {
  allocTable(capacity);
}

HashMap::HashMap(const IQXComparator* keyComparator, const IQXComparator* valueComparator,
                 int32_t capacity, float loadFactor)
    : AbstractMap(keyComparator, valueComparator), m_loadFactor(loadFactor), m_count(0),
      m_capacity(0), m_threshold(0) {
  allocTable(capacity);
}

HashMap::HashMap(const Map& other, float loadFactor)
    : m_loadFactor(loadFactor), m_count(0), m_capacity(0), m_threshold(0) {
  // The table must exist before putAll, since put indexes straight into it.
  allocTable(calcCapacity(other.getSize()));
  putAll(other);
}

HashMap::HashMap(const Map& other, const IQXComparator* keyComparator,
                 const IQXComparator* valueComparator, float loadFactor)
    : AbstractMap(keyComparator, valueComparator), m_loadFactor(loadFactor), m_count(0),
      m_capacity(0), m_threshold(0) {
  allocTable(calcCapacity(other.getSize()));
  putAll(other);
}

HashMap::HashMap(const HashMap& other)
    : Map(), AbstractMap(other), m_loadFactor(other.m_loadFactor), m_count(0), m_capacity(0),
      m_threshold(0) {
  // Starts with the other map's capacity and a count of 0; putAll then makes new entries, so the
  // two maps share keys and values but no chain.
  allocTable(other.m_capacity);
  putAll(other);
}

HashMap::~HashMap() { releaseTable(m_table); }

// Unhooks each chain one entry at a time. Dropping just the head would make every entry's
// destructor release the next one, a recursion as deep as the chain is long.
void HashMap::releaseTable(std::vector<Reference<HashMapEntry>>& table) noexcept {
  for (Reference<HashMapEntry>& head : table) {
    Reference<HashMapEntry> entry = std::move(head);
    while (entry) {
      Reference<HashMapEntry> following = std::move(entry->m_next);
      entry = std::move(following);
    }
  }
  table.clear();
}

void HashMap::allocTable(int32_t capacity) {
  // With no bucket no hash has a place; a negative size cannot be made.
  if (capacity < 1) throw RangeErrorException();
  // The new table is built before the old one is touched, so a failed allocation leaves the map as
  // it was.
  std::vector<Reference<HashMapEntry>> table(static_cast<size_t>(capacity));
  releaseTable(m_table);
  m_table.swap(table);
  m_capacity = capacity;
  // The entry count at which put grows the table, rounded down: capacity 11 with load factor 0.75
  // gives 8.25, stored as 8.
  m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * m_loadFactor);
}

uint32_t HashMap::getKeyHashCode(const IQXUnknown* key) const {
  return hashWith(m_keyComparator.get(), key);
}

uint32_t HashMap::getValueHashCode(const IQXUnknown* value) const {
  return hashWith(m_valueComparator.get(), value);
}

bool HashMap::keysEqual(const IQXUnknown* held, const IQXUnknown* probe) const {
  return compareWith(m_keyComparator.get(), held, probe) == 0;
}

bool HashMap::valuesEqual(const IQXUnknown* held, const IQXUnknown* probe) const {
  return compareWith(m_valueComparator.get(), held, probe) == 0;
}

int32_t HashMap::getSize() const { return m_count; }

// An empty reference means either that the key is missing or that its value is null; containsKey
// tells the two apart.
Reference<IQXUnknown> HashMap::get(const IQXUnknown* key) const {
  uint32_t hash = getKeyHashCode(key);
  for (HashMapEntry* e = m_table[static_cast<size_t>(bucketOf(hash))].get(); e != nullptr;
       e = e->m_next.get()) {
    // Different hashes can share a bucket, so the stored hash is compared first; this spares a
    // comparator call for most strangers in the chain.
    if (e->m_hash == hash && keysEqual(e->m_key.get(), key)) return e->m_value;
  }
  return Reference<IQXUnknown>();
}

bool HashMap::containsKey(const IQXUnknown* key) const {
  uint32_t hash = getKeyHashCode(key);
  for (HashMapEntry* e = m_table[static_cast<size_t>(bucketOf(hash))].get(); e != nullptr;
       e = e->m_next.get()) {
    if (e->m_hash == hash && keysEqual(e->m_key.get(), key)) return true;
  }
  return false;
}

// Values are not indexed, so this walks every bucket and its chain until a match turns up.
bool HashMap::containsValue(const IQXUnknown* value) const {
  for (int32_t b = m_capacity - 1; b >= 0; --b) {
    for (HashMapEntry* e = m_table[static_cast<size_t>(b)].get(); e != nullptr;
         e = e->m_next.get()) {
      if (valuesEqual(e->m_value.get(), value)) return true;
    }
  }
  return false;
}

bool HashMap::containsEntry(const IQXUnknown* element) const {
  const MapEntry* probe = dynamic_cast<const MapEntry*>(element);
  // A null element ends here as well, because dynamic_cast of a null pointer yields null.
  if (probe == nullptr) throw CastFailedException();
  Reference<IQXUnknown> key = probe->getKey();
  Reference<IQXUnknown> value = probe->getValue();
  uint32_t hash = getKeyHashCode(key.get());
  for (HashMapEntry* e = m_table[static_cast<size_t>(bucketOf(hash))].get(); e != nullptr;
       e = e->m_next.get()) {
    if (e->m_hash == hash && keysEqual(e->m_key.get(), key.get()) &&
        valuesEqual(e->m_value.get(), value.get()))
      return true;
  }
  return false;
}

// Returns the replaced value, or an empty reference when the key is new. For a key already held,
// the entry keeps its original key object and the change count stays, so iterators go on working.
Reference<IQXUnknown> HashMap::put(IQXUnknown* key, IQXUnknown* value) {
  // These references keep key and value alive for the whole call, even if a comparator or the
  // release of an old value drops the caller's last one.
  Reference<IQXUnknown> keepKey(key);
  Reference<IQXUnknown> keepValue(value);
  uint32_t hash = getKeyHashCode(key);
  int32_t bucket = bucketOf(hash);
  for (HashMapEntry* e = m_table[static_cast<size_t>(bucket)].get(); e != nullptr;
       e = e->m_next.get()) {
    if (e->m_hash == hash && keysEqual(e->m_key.get(), key)) {
      Reference<IQXUnknown> old = std::move(e->m_value);
      e->m_value = value;
      return old;
    }
  }
  ++m_modCount;
  // With a threshold of 8 the ninth new key triggers growth. This runs before the insert, so the
  // new entry is linked only once, into the larger table.
  if (m_count >= m_threshold) {
    rehash();
    // The bucket worked out earlier belongs to the old capacity and would be wrong in the grown
    // table.
    bucket = bucketOf(hash);
  }
  Reference<HashMapEntry>& head = m_table[static_cast<size_t>(bucket)];
  // The new entry takes its reference to the old head before head is overwritten, so the rest of
  // the chain is never without an owner.
  head = new HashMapEntry(key, value, hash, head.get());
  ++m_count;
  return Reference<IQXUnknown>();
}

// Moves the existing entries into a larger table using their stored hashes, so no key is hashed
// again. From capacity 11 it grows to 23, and hash 25 moves from bucket 3 to bucket 2.
void HashMap::rehash() {
  int32_t capacity = 2 * m_capacity + 1;
  std::vector<Reference<HashMapEntry>> table(static_cast<size_t>(capacity));
  for (int32_t b = m_capacity - 1; b >= 0; --b) {
    Reference<HashMapEntry> entry = std::move(m_table[static_cast<size_t>(b)]);
    while (entry) {
      // The successor must be taken out first, because the entry's m_next is about to be
      // overwritten with the chain of its new bucket.
      Reference<HashMapEntry> following = std::move(entry->m_next);
      Reference<HashMapEntry>& head =
          table[static_cast<size_t>(entry->m_hash % static_cast<uint32_t>(capacity))];
      // Each entry is pushed at the front of its new chain, so entries that stay together end up
      // in reverse order.
      entry->m_next = std::move(head);
      head = std::move(entry);
      entry = std::move(following);
    }
  }
  // The table, capacity and threshold change together; bucketOf must agree with the modulus used
  // above or lookups would miss entries.
  m_table.swap(table);
  m_capacity = capacity;
  m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * m_loadFactor);
}

// Unlinks an entry already found by the caller. The predecessor is null when the entry is the head
// of its chain, and then the bucket slot itself is the link to change.
void HashMap::removeEntry(HashMapEntry* entry, HashMapEntry* predecessor, int32_t bucket) {
  ++m_modCount;
  Reference<HashMapEntry>& link =
      predecessor != nullptr ? predecessor->m_next : m_table[static_cast<size_t>(bucket)];
  Reference<HashMapEntry> removed = std::move(link);  // keeps the entry while we relink
  // The successor moves up into the link that held the entry. The entry itself is released on
  // return, after the count is right again.
  link = std::move(entry->m_next);
  --m_count;
}

Reference<IQXUnknown> HashMap::remove(const IQXUnknown* key) {
  uint32_t hash = getKeyHashCode(key);
  int32_t bucket = bucketOf(hash);
  HashMapEntry* predecessor = nullptr;
  for (HashMapEntry* e = m_table[static_cast<size_t>(bucket)].get(); e != nullptr;
       predecessor = e, e = e->m_next.get()) {
    if (e->m_hash == hash && keysEqual(e->m_key.get(), key)) {
      // The value is taken before the unlinking, since removeEntry may drop the last reference to
      // the entry.
      Reference<IQXUnknown> value = e->m_value;
      removeEntry(e, predecessor, bucket);
      return value;
    }
  }
  return Reference<IQXUnknown>();
}

void HashMap::clear() {
  // Allocating the empty table first means a failure here leaves the contents alone. The capacity
  // is kept, so a cleared map does not shrink.
  std::vector<Reference<HashMapEntry>> table(static_cast<size_t>(m_capacity));
  m_table.swap(table);
  m_threshold = static_cast<int32_t>(static_cast<float>(m_capacity) * m_loadFactor);
  m_count = 0;
  ++m_modCount;
  // Released last: a value's destructor may look at this map again.
  releaseTable(table);
}

// The set is a live view that asks this map for everything, so later changes to the map show
// through it.
Reference<Set> HashMap::createEntrySet() { return Reference<Set>(new HashMapEntrySet(*this)); }

Reference<const Set> HashMap::createEntrySet() const {
  return const_cast<HashMap*>(this)->createEntrySet();
}

// ---------------------------------------------------------------------------
// HashMapEntrySet

HashMapEntrySet::HashMapEntrySet(const HashMap& map) : m_map(const_cast<HashMap*>(&map)) {}

HashMapEntrySet::~HashMapEntrySet() = default;

bool HashMapEntrySet::contains(const IQXUnknown* entry) const {
  // The element must be a MapEntry, or containsEntry throws instead of answering false. Both key
  // and value have to match.
  return m_map->containsEntry(entry);
}

int32_t HashMapEntrySet::getSize() const { return m_map->getSize(); }

Reference<Iterator> HashMapEntrySet::createIterator() {
  return Reference<Iterator>(new HashMapIterator(m_map.get(), HashMapIterator::Entries));
}

Reference<ConstIterator> HashMapEntrySet::createConstIterator() const {
  return Reference<ConstIterator>(new HashMapIterator(m_map.get(), HashMapIterator::Entries));
}

// ---------------------------------------------------------------------------
// HashMapIterator

HashMapIterator::HashMapIterator(HashMap* map, int32_t mode)
    : m_map(map), m_expectedModCount(map->m_modCount), m_mode(mode), m_index(map->m_capacity),
      m_lastReturned(nullptr), m_nextEntry(nullptr) {}

HashMapIterator::~HashMapIterator() = default;

QXRESULT HashMapIterator::QueryInterface(QXREFIID iid, void** out) {
  return ComObject::QueryInterface(iid, out);
}

uint32_t HashMapIterator::AddRef() { return ComObject::AddRef(); }

uint32_t HashMapIterator::Release() { return ComObject::Release(); }

// Finds the next filled bucket, going from the highest index down to 0. It does nothing while an
// entry is pending, so calling hasNext() repeatedly skips nothing.
void HashMapIterator::advance() {
  // The table only grows, so a bucket index once valid stays valid.
  while (m_nextEntry == nullptr && m_index > 0) {
    --m_index;
    m_nextEntry = m_map->m_table[static_cast<size_t>(m_index)].get();
  }
}

bool HashMapIterator::hasNext() {
  advance();
  return m_nextEntry != nullptr;
}

Reference<IQXUnknown> HashMapIterator::next() {
  // Checked before any stored entry pointer is followed, as a change made elsewhere may have moved
  // or released that entry.
  if (m_map->m_modCount != m_expectedModCount) throw Exception();
  advance();
  if (m_nextEntry == nullptr) throw Exception();
  HashMapEntry* entry = m_nextEntry;
  m_lastReturned = entry;
  // The successor is read now, because remove() on the returned entry empties its m_next and the
  // rest of the chain would be lost.
  m_nextEntry = entry->m_next.get();
  switch (m_mode) {
    case HashMapIterator::Keys:
      return entry->m_key;
    case HashMapIterator::Values:
      return entry->m_value;
    default:
      // Entries are handed out through their MapEntry base, the type containsEntry casts back to.
      return Reference<IQXUnknown>(static_cast<MapEntry*>(entry));
  }
}

void HashMapIterator::remove() {
  if (m_map->m_modCount != m_expectedModCount) throw Exception();
  if (m_lastReturned == nullptr) throw IllegalStateException();
  // The entry's own hash names its bucket: a hasNext after next may have
  // moved m_index on already.
  int32_t bucket = m_map->bucketOf(m_lastReturned->m_hash);
  HashMapEntry* predecessor = nullptr;
  HashMapEntry* e = m_map->m_table[static_cast<size_t>(bucket)].get();
  // The chain is searched for the very same entry object, not for an equal key, and the search
  // also yields the predecessor that removeEntry needs.
  while (e != nullptr && e != m_lastReturned) {
    predecessor = e;
    e = e->m_next.get();
  }
  if (e == nullptr) throw IllegalStateException();
  m_map->removeEntry(e, predecessor, bucket);
  // removeEntry raises the map's count by one, so this iterator follows and stays usable while
  // others over the same map will throw in next().
  ++m_expectedModCount;
  // Each returned entry can be removed once; a second call without next() in between throws.
  m_lastReturned = nullptr;
}

// ---------------------------------------------------------------------------
// HashSet

namespace {

// The value of every hash set entry: one plain object for the process.
struct MarkerHolder {
  Object* marker;
  // Holds one reference of its own, so the marker outlives the sets that come and go and is
  // released only when the holder is destroyed at exit.
  MarkerHolder() : marker(new Object()) { marker->AddRef(); }
  ~MarkerHolder() { marker->Release(); }
};

IQXUnknown* sharedMarker() {
  static MarkerHolder holder;  // made by the first add, once even when threads race
  return holder.marker->GetUnknown();
}

}  // namespace

HashSet::HashSet() : m_map(new HashMap()) {}

// The given comparator applies to the elements, which are the map's keys; the values are markers
// and get the default comparator.
HashSet::HashSet(const IQXComparator* comparator)
    : AbstractSet(comparator),
      m_map(new HashMap(comparator, GetDefaultComparator().get(), HashMap::DEFAULT_CAPACITY,
                        HashMap::DEFAULT_LOAD)) {}

HashSet::HashSet(const Collection& elements) : m_map(new HashMap()) { addAll(elements); }

HashSet::HashSet(const Collection& elements, const IQXComparator* comparator)
    : AbstractSet(comparator),
      m_map(new HashMap(comparator, GetDefaultComparator().get(), HashMap::DEFAULT_CAPACITY,
                        HashMap::DEFAULT_LOAD)) {
  addAll(elements);
}

// Copies the other set's map, so adding to or removing from one set leaves the other alone, though
// both refer to the same element objects.
HashSet::HashSet(const HashSet& other)
    : Collection(), Set(), AbstractSet(other), m_map(new HashMap(*other.m_map)) {}

HashSet::~HashSet() = default;

int32_t HashSet::compareTo(const Object& other) const {
  if (&other == this) return 0;
  const HashSet* set = dynamic_cast<const HashSet*>(&other);
  if (set == nullptr) throw CastFailedException();
  return m_map->compareTo(*set->m_map);
}

bool HashSet::equals(const Object& other) const { return compareTo(other) == 0; }

uint32_t HashSet::hashCode() const { return m_map->hashCode(); }

// put returns an empty reference for a new key and the old marker for a known one, so the result
// is true only if the element was not there. A duplicate leaves the first object in place.
bool HashSet::add(IQXUnknown* element) { return !m_map->put(element, sharedMarker()); }

// The map returns the marker when it removed something and an empty reference otherwise, so the
// marker must never be null.
bool HashSet::remove(const IQXUnknown* element) { return static_cast<bool>(m_map->remove(element)); }

bool HashSet::contains(const IQXUnknown* element) const { return m_map->containsKey(element); }

void HashSet::clear() { m_map->clear(); }

int32_t HashSet::getSize() const { return m_map->getSize(); }

// Walks the map's keys. Removing through the iterator takes the whole entry out of the map, and so
// the element out of this set.
Reference<Iterator> HashSet::createIterator() {
  return Reference<Iterator>(new HashMapIterator(m_map.get(), HashMapIterator::Keys));
}

Reference<ConstIterator> HashSet::createConstIterator() const {
  return Reference<ConstIterator>(new HashMapIterator(m_map.get(), HashMapIterator::Keys));
}

}  // namespace qx::collections::qcom
