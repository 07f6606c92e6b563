// The interfaces' key functions, the generic collection and map operations
// and the map's key and value views.
#include <qx/collections/AbstractCollection.h>
#include <qx/lang/Exception.h>

namespace qx::collections::qcom {

// Out of line so that the interfaces' type information lives once, here.
ConstIterator::~ConstIterator() = default;
Iterator::~Iterator() = default;
ConstListIterator::~ConstListIterator() = default;
ListIterator::~ListIterator() = default;
Collection::~Collection() = default;
Set::~Set() = default;
List::~List() = default;
Map::~Map() = default;
MapEntry::~MapEntry() = default;

// The status goes to checkResult before order is read, since the initial 0 would otherwise look
// like "equal". Callers in this code rely on 0 meaning a match, and compareToMap also passes on
// the sign.
int32_t compareWith(IQXComparator* comparator, const IQXUnknown* a, const IQXUnknown* b) {
  int32_t order = 0;
  checkResult(comparator->Compare(a, b, &order));
  return order;
}

uint32_t hashWith(IQXComparator* comparator, const IQXUnknown* x) {
  uint32_t hash = 0;
  checkResult(comparator->Hash(x, &hash));
  return hash;
}

namespace {

// Reference takes a non-const pointer, hence the cast. The comparator object is shared, not
// cloned.
Reference<IQXComparator> takeComparator(const IQXComparator* comparator) {
  return Reference<IQXComparator>(const_cast<IQXComparator*>(comparator));
}

// Returns a borrowed pointer, valid only while the caller keeps the element's reference. A null
// element also ends in CastFailedException, because dynamic_cast of null gives null.
MapEntry* asEntry(const Reference<IQXUnknown>& element) {
  MapEntry* entry = dynamic_cast<MapEntry*>(element.get());
  if (entry == nullptr) throw CastFailedException();
  return entry;
}

}  // namespace

// ---------------------------------------------------------------------------
// AbstractCollection

AbstractCollection::AbstractCollection() : m_comparator(GetDefaultComparator()) {}

AbstractCollection::AbstractCollection(const IQXComparator* comparator)
    : m_comparator(takeComparator(comparator)) {}

// Copies the comparator only. A derived class has to copy its own elements.
AbstractCollection::AbstractCollection(const AbstractCollection& other)
    : Collection(), Object(other), m_comparator(other.m_comparator) {}

AbstractCollection::~AbstractCollection() = default;

QXRESULT AbstractCollection::QueryInterface(QXREFIID iid, void** out) {
  return Object::QueryInterface(iid, out);
}

uint32_t AbstractCollection::AddRef() { return ComObject::AddRef(); }

uint32_t AbstractCollection::Release() { return ComObject::Release(); }

// This and the next two leave the answer to Object and don't look at the elements here. A class
// that compares by content must override equals and hashCode together, so that equal collections
// keep equal hashes.
int32_t AbstractCollection::compareTo(const Object& other) const { return Object::compareTo(other); }

bool AbstractCollection::equals(const Object& other) const { return Object::equals(other); }

uint32_t AbstractCollection::hashCode() const { return Object::hashCode(); }

// Default for collections that can't grow. addAll then throws at its first element, but with an
// empty argument it still returns false.
bool AbstractCollection::add(IQXUnknown*) { throw UnsupportedOperationException(); }

// Returns true if at least one add reported a change. If an add throws, the elements added before
// it stay.
bool AbstractCollection::addAll(const Collection& other) {
  bool changed = false;
  Reference<ConstIterator> it = other.createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    if (add(element.get())) changed = true;
  }
  return changed;
}

// Empties the collection through its own iterator, so createIterator must supply a working remove.
// Each next must come before its remove, because remove acts on the element last returned.
void AbstractCollection::clear() {
  Reference<Iterator> it = createIterator();
  while (it->hasNext()) {
    it->next();
    it->remove();
  }
}

// Linear search in which compareElements decides what matches, not pointer identity. Derived
// classes with a faster lookup should override it.
bool AbstractCollection::contains(const IQXUnknown* element) const {
  Reference<ConstIterator> it = createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> held = it->next();
    if (compareElements(held.get(), element) == 0) return true;
  }
  return false;
}

// An empty argument gives true, as no element can fail the test.
bool AbstractCollection::containsAll(const Collection& other) const {
  Reference<ConstIterator> it = other.createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    if (!contains(element.get())) return false;
  }
  return true;
}

// Takes out the first match only: removing 1 from 1, 2, 1 leaves 2, 1. Removal goes through the
// iterator, so the walk and the container stay in step.
bool AbstractCollection::remove(const IQXUnknown* element) {
  Reference<Iterator> it = createIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> held = it->next();
    if (compareElements(held.get(), element) == 0) {
      it->remove();
      return true;
    }
  }
  return false;
}

bool AbstractCollection::removeAll(const Collection& other) {
  bool changed = false;
  Reference<ConstIterator> it = other.createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    if (remove(element.get())) changed = true;
  }
  return changed;
}

// Membership is judged by the other collection's contains, and so by its idea of equality rather
// than this one's. An empty argument removes everything.
bool AbstractCollection::retainAll(const Collection& other) {
  bool changed = false;
  Reference<Iterator> it = createIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> held = it->next();
    if (!other.contains(held.get())) {
      it->remove();
      changed = true;
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------
// AbstractSet

AbstractSet::AbstractSet() = default;

AbstractSet::AbstractSet(const IQXComparator* comparator) : AbstractCollection(comparator) {}

AbstractSet::AbstractSet(const AbstractSet& other)
    : Collection(), Set(), AbstractCollection(other) {}

AbstractSet::~AbstractSet() = default;

// ---------------------------------------------------------------------------
// AbstractMap

AbstractMap::AbstractMap()
    : m_keyComparator(GetDefaultComparator()), m_valueComparator(GetDefaultComparator()),
      m_modCount(0) {}

AbstractMap::AbstractMap(const IQXComparator* keyComparator, const IQXComparator* valueComparator)
    : m_keyComparator(takeComparator(keyComparator)),
      m_valueComparator(takeComparator(valueComparator)), m_modCount(0) {}

// Shares both comparators and starts its own modification count at 0. Entries are not copied here;
// that is left to the derived class.
AbstractMap::AbstractMap(const AbstractMap& other)
    : Map(), Object(other), m_keyComparator(other.m_keyComparator),
      m_valueComparator(other.m_valueComparator), m_modCount(0) {}

// Without the explicit resets, the members would be released in reverse order of their
// declaration, so the order would depend on the header.
AbstractMap::~AbstractMap() {
  // The value comparator goes before the key comparator.
  m_valueComparator.reset();
  m_keyComparator.reset();
}

QXRESULT AbstractMap::QueryInterface(QXREFIID iid, void** out) {
  return Object::QueryInterface(iid, out);
}

uint32_t AbstractMap::AddRef() { return ComObject::AddRef(); }

uint32_t AbstractMap::Release() { return ComObject::Release(); }

// Default for maps that take no new entries. putAll relies on it, so a map that should accept
// entries must override it.
Reference<IQXUnknown> AbstractMap::put(IQXUnknown*, IQXUnknown*) {
  throw UnsupportedOperationException();
}

// The generic map operations rest on createEntrySet. The set it returns must clear the map's real
// storage and must not call back into this method, or the two would recurse without end.
void AbstractMap::clear() { createEntrySet()->clear(); }

// The entry set has to count for itself. If it asked the map for its size, as the key and value
// views do, the calls would never end.
int32_t AbstractMap::getSize() const { return createEntrySet()->getSize(); }

// Walks the entries one by one, so the cost grows with the map. The local references keep the
// entry and its key alive during the comparison.
bool AbstractMap::containsKey(const IQXUnknown* key) const {
  Reference<const Set> entries = createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    Reference<IQXUnknown> held = asEntry(element)->getKey();
    if (compareWith(m_keyComparator.get(), held.get(), key) == 0) return true;
  }
  return false;
}

bool AbstractMap::containsValue(const IQXUnknown* value) const {
  Reference<const Set> entries = createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    Reference<IQXUnknown> held = asEntry(element)->getValue();
    if (compareWith(m_valueComparator.get(), held.get(), value) == 0) return true;
  }
  return false;
}

// An empty reference means either that the key is absent or that its value is null. Use
// containsKey to tell the two apart.
Reference<IQXUnknown> AbstractMap::get(const IQXUnknown* key) const {
  Reference<const Set> entries = createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    MapEntry* entry = asEntry(element);
    Reference<IQXUnknown> held = entry->getKey();
    if (compareWith(m_keyComparator.get(), held.get(), key) == 0) return entry->getValue();
  }
  return Reference<IQXUnknown>();
}

Reference<IQXUnknown> AbstractMap::remove(const IQXUnknown* key) {
  Reference<IQXUnknown> result;
  Reference<Set> entries = createEntrySet();
  Reference<Iterator> it = entries->createIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    MapEntry* entry = asEntry(element);
    Reference<IQXUnknown> held = entry->getKey();
    if (compareWith(m_keyComparator.get(), held.get(), key) == 0) {
      // The value is put in a reference before the entry is removed, so the caller can still use
      // it afterwards.
      result = entry->getValue();
      it->remove();
    }
  }
  return result;
}

void AbstractMap::putAll(const Map& other) {
  Reference<const Set> entries = other.createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    MapEntry* entry = asEntry(element);
    // The temporary references live until the end of the full statement, so both raw pointers stay
    // valid throughout put.
    put(entry->getKey().get(), entry->getValue().get());
  }
}

// Adding makes the result independent of iteration order: entry hashes 5 and 7 give 12 either way.
// The unsigned sum wraps on overflow, and an empty map gives 0.
uint32_t AbstractMap::hashCode() const {
  uint32_t hash = 0;
  Reference<const Set> entries = createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    hash += asEntry(element)->hashCode();
  }
  return hash;
}

// Throws for an object that is not a map, where equals simply returns false.
int32_t AbstractMap::compareTo(const Object& other) const {
  if (&other == this) return 0;
  const Map* map = dynamic_cast<const Map*>(&other);
  if (map == nullptr) throw CastFailedException();
  return compareToMap(*map);
}

bool AbstractMap::equals(const Object& other) const {
  if (&other == this) return true;
  const Map* map = dynamic_cast<const Map*>(&other);
  if (map == nullptr) return false;
  // Comparing sizes first spares the walk over the entries when they differ.
  return getSize() == map->getSize() && compareToMap(*map) == 0;
}

// Walks this map's entries only and returns the first difference. Extra keys in the other map show
// up only in the final size difference: {a:1} against {a:1, b:2} agrees on a, then returns 1 - 2 =
// -1.
int32_t AbstractMap::compareToMap(const Map& other) const {
  Reference<const Set> entries = createEntrySet();
  Reference<ConstIterator> it = entries->createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    MapEntry* entry = asEntry(element);
    Reference<IQXUnknown> key = entry->getKey();
    Reference<IQXUnknown> value = entry->getValue();
    if (value) {
      Reference<IQXUnknown> theirs = other.get(key.get());
      // If the other map lacks the key, theirs is empty and the comparator receives null as its
      // second argument.
      int32_t order = compareWith(m_valueComparator.get(), value.get(), theirs.get());
      if (order != 0) return order;
    } else {
      // With a null value here, get alone could not tell a missing key from a null value on the
      // other side, so containsKey is asked first. A missing key gives 1, a non-null value there
      // gives -1, and null on both sides counts as equal.
      if (!other.containsKey(key.get())) return 1;
      if (other.get(key.get())) return -1;
    }
  }
  return getSize() - other.getSize();
}

Reference<Set> AbstractMap::createKeySet() { return Reference<Set>(new AbstractMapKeySet(*this)); }

Reference<const Set> AbstractMap::createKeySet() const {
  // The cast selects the non-const overload; without it this method would call itself forever. The
  // caller still gets a reference to a const set.
  return const_cast<AbstractMap*>(this)->createKeySet();
}

Reference<Collection> AbstractMap::createValueCollection() {
  return Reference<Collection>(new AbstractMapValueCollection(*this));
}

Reference<const Collection> AbstractMap::createValueCollection() const {
  return const_cast<AbstractMap*>(this)->createValueCollection();
}

// ---------------------------------------------------------------------------
// Views

namespace {

// Walks the map's entry set and hands out the key or the value of each.
class QX_HIDDEN EntryPartIterator : public ComObject, public virtual Iterator {
 public:
  // The entry set is a temporary that is released at the end of this initializer, so its iterator
  // must not depend on the caller keeping the set.
  EntryPartIterator(AbstractMap* map, bool values)
      : m_entryIterator(map->createEntrySet()->createIterator()), m_values(values) {}

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return ComObject::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  bool hasNext() override { return m_entryIterator->hasNext(); }
  Reference<IQXUnknown> next() override {
    Reference<IQXUnknown> element = m_entryIterator->next();
    MapEntry* entry = asEntry(element);
    // The result is a reference of its own, so it outlives element, from which entry is only
    // borrowed.
    return m_values ? entry->getValue() : entry->getKey();
  }
  // Removes the whole entry from the map, so removing through the value view drops the key as
  // well.
  void remove() override { m_entryIterator->remove(); }

 private:
  Reference<Iterator> m_entryIterator;
  bool m_values;
};

}  // namespace

class AbstractMapKeySet::KeySetIterator : public EntryPartIterator {
 public:
  explicit KeySetIterator(AbstractMap* map) : EntryPartIterator(map, false) {}
};

class AbstractMapValueCollection::ValueCollectionIterator : public EntryPartIterator {
 public:
  explicit ValueCollectionIterator(AbstractMap* map) : EntryPartIterator(map, true) {}
};

// Passing on the map's key comparator makes the inherited set operations match keys as the map
// does. The cast lets the view remove entries through its iterator.
AbstractMapKeySet::AbstractMapKeySet(const AbstractMap& map)
    : AbstractSet(map.getKeyComparator()), m_map(const_cast<AbstractMap*>(&map)) {}

AbstractMapKeySet::~AbstractMapKeySet() = default;

// Asks the map instead of scanning, so a map that overrides containsKey with a faster lookup
// speeds up this view too.
bool AbstractMapKeySet::contains(const IQXUnknown* key) const { return m_map->containsKey(key); }

int32_t AbstractMapKeySet::getSize() const { return m_map->getSize(); }

Reference<Iterator> AbstractMapKeySet::createIterator() {
  return Reference<Iterator>(new KeySetIterator(m_map.get()));
}

// Uses the same iterator class as the modifiable case. Returning it as ConstIterator is what
// narrows the caller's access.
Reference<ConstIterator> AbstractMapKeySet::createConstIterator() const {
  return Reference<ConstIterator>(new KeySetIterator(m_map.get()));
}

// Takes the value comparator, so the inherited remove finds values by the same rule as
// containsValue. With {a:1, b:1}, removing 1 drops only the entry that the iteration reaches
// first.
AbstractMapValueCollection::AbstractMapValueCollection(const AbstractMap& map)
    : AbstractCollection(map.getValueComparator()), m_map(const_cast<AbstractMap*>(&map)) {}

AbstractMapValueCollection::~AbstractMapValueCollection() = default;

bool AbstractMapValueCollection::contains(const IQXUnknown* value) const {
  return m_map->containsValue(value);
}

// Counts entries, not distinct values: {a:1, b:1} gives 2.
int32_t AbstractMapValueCollection::getSize() const { return m_map->getSize(); }

Reference<Iterator> AbstractMapValueCollection::createIterator() {
  return Reference<Iterator>(new ValueCollectionIterator(m_map.get()));
}

Reference<ConstIterator> AbstractMapValueCollection::createConstIterator() const {
  return Reference<ConstIterator>(new ValueCollectionIterator(m_map.get()));
}

}  // namespace qx::collections::qcom
