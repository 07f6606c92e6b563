// The component hash map and hash set, the generic map operations and the
// map's key, value and entry views.
#include <pthread.h>

#include <functional>
#include <typeinfo>

#include <gtest/gtest.h>

#include <qx/collections/ArrayList.h>
#include <qx/collections/HashMap.h>

#include "tests/collections_helpers/items.h"

using namespace qx::collections::qcom;
using collections_test::Item;
using collections_test::item;
using collections_test::ScaledComparator;
using collections_test::unk;
using collections_test::values;
using qx::Reference;

namespace {

typedef std::vector<int32_t> Ints;

// Returns true when the call throws qx::Exception itself. A class derived from it gives false, as
// does no throw at all, and exceptions outside that hierarchy pass through to the test.
template <class F>
bool throwsPlainException(F&& f) {
  try {
    f();
  } catch (const qx::Exception& e) {
    // The catch is by reference, so typeid yields the dynamic type and a derived exception isn't
    // mistaken for the base class.
    return typeid(e) == typeid(qx::Exception);
  }
  return false;
}

// Keeps the items alive for the length of a test.
class CollHashTest : public ::testing::Test {
 protected:
  // Makes a new item on each call and returns a raw pointer that m_items keeps alive. Two calls
  // with the same number give distinct objects, so a look-up with a fresh keep(2) succeeds through
  // the comparator, not through pointer identity. Growth of the vector moves the references, not
  // the items, so earlier pointers stay good.
  IQXUnknown* keep(int32_t v) {
    m_items.push_back(item(v));
    return unk(m_items.back());
  }
  // Each key k is stored with the value k * 10, so key 3 maps to 30; later tests rely on this to
  // tell keys from values. The keys go in one by one in the given order, which decides the order
  // within a chain.
  Reference<HashMap> mapOf(const Ints& keys, int32_t capacity = HashMap::DEFAULT_CAPACITY,
                           float load = HashMap::DEFAULT_LOAD) {
    Reference<HashMap> map(new HashMap(capacity, load));
    for (int32_t k : keys) map->put(keep(k), keep(k * 10));
    return map;
  }
  // Gives the keys in walk order, not sorted, so callers compare against the exact bucket and
  // chain order.
  static Ints keysOf(const Map& map) { return values(*map.createKeySet()); }
  std::vector<Reference<Item>> m_items;
};

// The threshold is capacity times load, truncated: 101 * 0.75 = 75.75 gives 75. A new key that
// arrives when the size has reached the threshold first grows the table to twice the capacity plus
// one: 101 to 203 (threshold 152), then 203 to 407 (threshold 305).
TEST_F(CollHashTest, GrowsAtThe76thAndThe153rdDistinctKey) {
  Reference<HashMap> map(new HashMap());
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(map->getCapacity(), 101);
  EXPECT_EQ(map->getThreshold(), 75);
  struct Step {
    int32_t keys;
    int32_t capacity;
    int32_t threshold;
  } steps[] = {{75, 101, 75}, {76, 203, 152}, {152, 203, 152}, {153, 407, 305}};
  // Carries over from step to step, so the key counts in the table are running totals in one map,
  // not separate fills.
  int32_t next = 0;
  for (const Step& s : steps) {
    while (next < s.keys) map->put(keep(next), keep(next)), ++next;
    EXPECT_EQ(map->getSize(), s.keys);
    EXPECT_EQ(map->getCapacity(), s.capacity) << s.keys << " keys";
    EXPECT_EQ(map->getThreshold(), s.threshold) << s.keys << " keys";
  }
  // Every key must still be found after two rehashes have moved it to another bucket.
  for (int32_t k = 0; k < 153; ++k)
    EXPECT_EQ(ScaledComparator::valueOf(map->get(keep(k)).get()), k);

  // Replacing the values of existing keys never grows the table.
  Reference<HashMap> full = mapOf({});
  for (int32_t k = 0; k < 75; ++k) full->put(keep(k), keep(1));
  // The size sits exactly at the threshold of 75 here, so a put that checked for growth before
  // looking for an existing key would go to 203 on the first replacement.
  for (int32_t round = 0; round < 3; ++round)
    for (int32_t k = 0; k < 75; ++k) full->put(keep(k), keep(2));
  EXPECT_EQ(full->getCapacity(), 101);
  EXPECT_EQ(full->getSize(), 75);
}

// Building from a general map takes the larger of 11 and twice the source's size: 5 keys give 10,
// raised to 11, while 6 give 12. Copying a HashMap takes over the source's capacity instead.
TEST_F(CollHashTest, CapacityFromAnotherMap) {
  struct Case {
    int32_t size;
    int32_t capacity;
  } cases[] = {{0, 11}, {5, 11}, {6, 12}, {40, 80}};
  for (const Case& c : cases) {
    Ints keys;
    for (int32_t k = 0; k < c.size; ++k) keys.push_back(k);
    Reference<HashMap> source = mapOf(keys);
    // The cast to Map picks the constructor for any map; without it, overload resolution would
    // choose the copy constructor tested below.
    Reference<HashMap> built(new HashMap(*static_cast<Map*>(source.get())));
    EXPECT_EQ(built->getCapacity(), c.capacity) << c.size;
    EXPECT_TRUE(built->equals(*source));
    Reference<HashMap> copy(new HashMap(*source));
    EXPECT_EQ(copy->getCapacity(), source->getCapacity());
    EXPECT_TRUE(copy->equals(*source));
  }
  EXPECT_THROW(HashMap(0), qx::RangeErrorException);
  EXPECT_THROW(HashMap(-3), qx::RangeErrorException);
}

// The bucket is the key's hash modulo the capacity, and a new entry goes to the head of its chain.
// In the mixed case 1 and 12 share bucket 1 of 11, so the walk is bucket 5, then 12 before 1, then
// bucket 0.
TEST_F(CollHashTest, IterationRunsFromTheHighestBucketAndNewestFirst) {
  struct Case {
    const char* what;
    int32_t capacity;
    float load;
    Ints inserted;
    Ints walk;
  } cases[] = {
      {"one per bucket", 11, 0.75f, {0, 1, 2}, {2, 1, 0}},
      {"one bucket, newest first", 11, 0.75f, {3, 14, 25}, {25, 14, 3}},
      {"mixed", 11, 0.75f, {1, 12, 5, 0}, {5, 12, 1, 0}},
      // Rehash walks each old chain from its head and pushes onto the new
      // heads, so keys of one old chain come out reversed: 11 and 1 (bucket
      // 1 of 2) land in bucket 1 of 5 as 1, 11; then 6 is pushed in front.
      {"after rehash", 2, 1.0f, {1, 11, 6}, {6, 1, 11}},
      {"negative hash as unsigned", 11, 0.75f, {2, -1, 4}, {4, -1, 2}},  // 0xFFFFFFFF % 11 = 3
  };
  for (const Case& c : cases) {
    Reference<HashMap> map = mapOf(c.inserted, c.capacity, c.load);
    EXPECT_EQ(keysOf(*map), c.walk) << c.what;
    Ints valuesWalk;
    for (int32_t k : c.walk) valuesWalk.push_back(k * 10);
    // The value view must walk in step with the key view, so the expected values are the expected
    // keys times ten.
    EXPECT_EQ(values(*map->createValueCollection()), valuesWalk) << c.what;
  }
}

TEST_F(CollHashTest, PutGetRemoveAndNullValues) {
  Reference<HashMap> map = mapOf({1, 2});
  Reference<Iterator> it = map->createKeySet()->createIterator();
  Reference<IQXUnknown> old = map->put(keep(1), keep(99));
  EXPECT_EQ(ScaledComparator::valueOf(old.get()), 10);
  EXPECT_EQ(map->getSize(), 2);
  EXPECT_TRUE(it->hasNext());
  EXPECT_NO_THROW(it->next());  // replacing a value keeps iterators valid

  // A null result from put means either a new key or an old value of null; the size tells that
  // this key was new.
  EXPECT_FALSE(map->put(keep(3), nullptr));
  EXPECT_EQ(map->getSize(), 3);
  // One key was still to come, so the throw comes from the insertion of key 3, not from reaching
  // the end.
  EXPECT_TRUE(throwsPlainException([&] { it->next(); }));
  // get returns null both for a key stored with null and for a missing key, so containsKey is
  // needed to tell 3 from 4.
  EXPECT_FALSE(map->get(keep(3)));
  EXPECT_TRUE(map->containsKey(keep(3)));
  EXPECT_FALSE(map->get(keep(4)));
  EXPECT_FALSE(map->containsKey(keep(4)));
  EXPECT_TRUE(map->containsValue(nullptr));
  EXPECT_TRUE(map->containsValue(keep(99)));
  EXPECT_FALSE(map->containsValue(keep(10)));

  EXPECT_EQ(ScaledComparator::valueOf(map->remove(keep(2)).get()), 20);
  EXPECT_FALSE(map->remove(keep(2)));
  EXPECT_FALSE(map->remove(keep(3)));  // removed, its value was null
  EXPECT_EQ(map->getSize(), 1);

  // Null keys are stored like any other.
  EXPECT_FALSE(map->put(nullptr, keep(5)));
  EXPECT_EQ(ScaledComparator::valueOf(map->get(nullptr).get()), 5);
  EXPECT_TRUE(map->containsKey(nullptr));
}

TEST_F(CollHashTest, ClearKeepsTheCapacityAndInvalidatesIterators) {
  // Starting from two buckets, three keys force growth, so the capacity kept by clear differs from
  // the one passed to the constructor.
  Reference<HashMap> map = mapOf({1, 2, 3}, 2);
  int32_t capacity = map->getCapacity();
  EXPECT_GT(capacity, 2);
  Reference<Iterator> it = map->createEntrySet()->createIterator();
  map->clear();
  EXPECT_EQ(map->getSize(), 0);
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(map->getCapacity(), capacity);
  EXPECT_TRUE(throwsPlainException([&] { it->next(); }));
  map->put(keep(4), keep(4));
  EXPECT_EQ(keysOf(*map), (Ints{4}));
}

TEST_F(CollHashTest, IteratorRemoveAndItsErrors) {
  Reference<HashMap> map = mapOf({0, 1, 12, 5}, 11);  // walk: 5, 12, 1, 0
  Reference<Iterator> it = map->createKeySet()->createIterator();
  // remove acts on the entry last returned by next, so it is an error before the first next and
  // again after that entry has been removed.
  EXPECT_THROW(it->remove(), qx::IllegalStateException);
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 5);
  // hasNext moves on to bucket 1 before the remove of the bucket-5 key.
  EXPECT_TRUE(it->hasNext());
  it->remove();
  EXPECT_THROW(it->remove(), qx::IllegalStateException);
  EXPECT_FALSE(map->containsKey(keep(5)));
  // The iterator that did the removal goes on working, though the map has changed.
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 12);
  it->remove();  // the head of a two-entry chain
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 1);
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 0);
  EXPECT_FALSE(it->hasNext());
  EXPECT_TRUE(throwsPlainException([&] { it->next(); }));
  EXPECT_EQ(keysOf(*map), (Ints{1, 0}));
  EXPECT_EQ(map->getSize(), 2);

  // Removal through one iterator invalidates another.
  Reference<Iterator> a = map->createKeySet()->createIterator();
  Reference<Iterator> b = map->createKeySet()->createIterator();
  a->next();
  a->remove();
  EXPECT_TRUE(throwsPlainException([&] { b->next(); }));
}

TEST_F(CollHashTest, EntrySetAndViews) {
  Reference<HashMap> map = mapOf({1, 2, 3});
  Reference<Set> entries = map->createEntrySet();
  EXPECT_EQ(entries->getSize(), 3);
  EXPECT_THROW(entries->add(keep(1)), qx::UnsupportedOperationException);

  Reference<HashMap> other = mapOf({2});
  // The set and the iterator are temporaries that end with this statement; the entry lives on
  // through its own reference.
  Reference<IQXUnknown> foreignEntry = other->createEntrySet()->createIterator()->next();
  EXPECT_TRUE(entries->contains(foreignEntry.get()));  // equal key and value
  other->put(keep(2), keep(7));
  // The entry is live: the put on the other map changed its value from 20 to 7, so it no longer
  // matches the pair 2 and 20 in the first map.
  EXPECT_FALSE(entries->contains(foreignEntry.get()));
  EXPECT_THROW(entries->contains(keep(2)), qx::CastFailedException);

  MapEntry* entry = dynamic_cast<MapEntry*>(foreignEntry.get());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->hashCode(), 0u);
  // setValue returns the previous value and writes through to the map that holds the entry, as the
  // next get shows.
  EXPECT_EQ(ScaledComparator::valueOf(entry->setValue(keep(8)).get()), 7);
  EXPECT_EQ(ScaledComparator::valueOf(other->get(keep(2)).get()), 8);

  Reference<Set> keys = map->createKeySet();
  EXPECT_THROW(keys->add(keep(9)), qx::UnsupportedOperationException);
  EXPECT_TRUE(keys->contains(keep(2)));
  // The views have no storage of their own: removing a key here removes the whole entry from the
  // map.
  EXPECT_TRUE(keys->remove(keep(2)));
  EXPECT_EQ(map->getSize(), 2);
  EXPECT_FALSE(map->containsKey(keep(2)));

  Reference<Collection> vals = map->createValueCollection();
  EXPECT_TRUE(vals->contains(keep(30)));
  EXPECT_FALSE(vals->contains(keep(20)));
  // Removing by value takes out the entry for key 3, whose value is 30. Key 2 has already gone,
  // which leaves key 1.
  EXPECT_TRUE(vals->remove(keep(30)));
  EXPECT_EQ(keysOf(*map), (Ints{1}));
  EXPECT_THROW(vals->add(keep(1)), qx::UnsupportedOperationException);

  // Bulk removal through the key set goes through the map.
  Reference<HashMap> big = mapOf({1, 2, 3, 4});
  Reference<Set> bigKeys = big->createKeySet();
  Reference<ArrayList> keepOnly(new ArrayList());
  keepOnly->add(keep(2));
  keepOnly->add(keep(4));
  EXPECT_TRUE(bigKeys->retainAll(*keepOnly));
  EXPECT_EQ(keysOf(*big), (Ints{4, 2}));
  bigKeys->clear();
  EXPECT_TRUE(big->isEmpty());

  // Views are sets by identity only.
  Reference<Set> again = map->createKeySet();
  EXPECT_FALSE(keys->equals(dynamic_cast<const qx::Object&>(*again)));
  EXPECT_TRUE(keys->equals(dynamic_cast<const qx::Object&>(*keys)));
}

// Equality depends on the pairs, not on capacity or insertion order: the two maps here differ in
// both. The order looks at size first, so a map with fewer entries gives -1.
TEST_F(CollHashTest, MapEqualityAndOrder) {
  Reference<HashMap> a = mapOf({1, 2});
  Reference<HashMap> b = mapOf({2, 1}, 7);
  Reference<HashMap> longer = mapOf({1, 2, 3});
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->compareTo(*b), 0);
  EXPECT_EQ(a->compareTo(*a), 0);
  EXPECT_FALSE(a->equals(*longer));
  EXPECT_EQ(mapOf({1})->compareTo(*mapOf({1, 2})), -1);
  EXPECT_EQ(a->hashCode(), 0u);
  EXPECT_EQ(longer->hashCode(), 0u);

  Reference<ArrayList> list(new ArrayList());
  // A list is no map, so ordering against it throws, while equals just answers false. HashSet
  // differs: its equals throws for a list too.
  EXPECT_THROW(a->compareTo(*list), qx::CastFailedException);
  EXPECT_FALSE(a->equals(*list));

  // A null value: equal only when the other holds the key with null too.
  Reference<HashMap> withNull = mapOf({1});
  withNull->put(keep(5), nullptr);
  Reference<HashMap> alsoNull = mapOf({1});
  alsoNull->put(keep(5), nullptr);
  Reference<HashMap> valued = mapOf({1, 5});
  EXPECT_TRUE(withNull->equals(*alsoNull));
  EXPECT_EQ(withNull->compareTo(*mapOf({1})), 1);
  // Both maps have two entries, so the size doesn't decide: key 5 holds null on one side and 50 on
  // the other, and that gives -1.
  EXPECT_EQ(withNull->compareTo(*valued), -1);
  // clone throws before delete gets a pointer; the delete would free the result if it did return
  // one.
  EXPECT_THROW(delete a->clone(), qx::CloneNotSupportedException);
}

// A second equal element is refused and the stored pointer stays as it was. The walk below
// compares pointers, because comparing values couldn't tell the first item from its equal.
TEST_F(CollHashTest, HashSetKeepsTheFirstOfEqualElements) {
  Reference<HashSet> set(new HashSet());
  EXPECT_TRUE(set->isEmpty());
  IQXUnknown* first = keep(1);
  EXPECT_TRUE(set->add(first));
  EXPECT_FALSE(set->add(keep(1)));
  EXPECT_TRUE(set->add(keep(2)));
  EXPECT_EQ(set->getSize(), 2);
  EXPECT_TRUE(set->contains(keep(1)));
  EXPECT_EQ(values(*set), (Ints{2, 1}));
  bool foundFirst = false;
  for (Reference<Iterator> walk = set->createIterator(); walk->hasNext();)
    foundFirst |= walk->next().get() == first;
  EXPECT_TRUE(foundFirst);
  EXPECT_TRUE(set->remove(keep(1)));
  EXPECT_FALSE(set->remove(keep(1)));
  EXPECT_EQ(set->hashCode(), 0u);

  Reference<HashSet> same(new HashSet());
  same->add(keep(2));
  EXPECT_TRUE(set->equals(*same));
  same->add(keep(3));
  EXPECT_FALSE(set->equals(*same));
  Reference<ArrayList> list(new ArrayList());
  list->add(keep(2));
  EXPECT_THROW(set->equals(*list), qx::CastFailedException);
  EXPECT_THROW(set->compareTo(*list), qx::CastFailedException);

  Reference<HashSet> fromList(new HashSet(*list));
  EXPECT_TRUE(fromList->equals(*set));
  Reference<HashSet> copy(new HashSet(*fromList));
  // The copy has its own table, so adding to it leaves the source at one element.
  copy->add(keep(4));
  EXPECT_EQ(fromList->getSize(), 1);
  EXPECT_EQ(copy->getSize(), 2);
  set->clear();
  EXPECT_TRUE(set->isEmpty());
}

TEST_F(CollHashTest, FailingComparatorThrowsItsCodeAndLeavesTheMapAlone) {
  const QXRESULT code = static_cast<QXRESULT>(0x8BB3C0DE);
  // Despite its name this comparator works, and the puts into map succeed with it. The one that
  // returns the error code is failingNow.
  Reference<ScaledComparator> failing(new ScaledComparator());
  Reference<HashMap> map(new HashMap(failing->face(), failing->face(), 11, 0.75f));
  map->put(keep(1), keep(10));
  map->put(keep(2), keep(20));
  Reference<ScaledComparator> failingNow(new ScaledComparator(code, 0));
  Reference<HashMap> broken(new HashMap(failingNow->face(), failing->face(), 11, 0.75f));
  Reference<HashSet> set(new HashSet(failingNow->face()));
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"get", [&] { broken->get(keep(1)); }},
      {"containsKey", [&] { broken->containsKey(keep(1)); }},
      {"put", [&] { broken->put(keep(1), keep(1)); }},
      {"remove", [&] { broken->remove(keep(1)); }},
      {"set add", [&] { set->add(keep(1)); }},
      {"set contains", [&] { set->contains(keep(1)); }},
      {"putAll", [&] { broken->putAll(*map); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not throw";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(e.getResult(), code) << c.what;
    }
  }
  // The failed put, add and putAll must not leave a half-inserted entry behind.
  EXPECT_TRUE(broken->isEmpty());
  EXPECT_TRUE(set->isEmpty());

  // A failing value comparator breaks value look-ups only.
  Reference<HashMap> badValues(new HashMap(failing->face(), failingNow->face(), 11, 0.75f));
  badValues->put(keep(1), keep(10));
  EXPECT_TRUE(badValues->containsKey(keep(1)));
  EXPECT_THROW(badValues->containsValue(keep(10)), qx::ResultException);
}

// These items are made directly and not through keep, so each starts with a count of 1 and any
// extra reference belongs to the map, an entry or the set.
TEST_F(CollHashTest, ReferencesAreGivenBack) {
  Reference<Item> key = item(1), value = item(2), other = item(3);
  Reference<IQXUnknown> heldEntry;
  {
    Reference<HashMap> map(new HashMap());
    map->put(unk(key), unk(value));
    EXPECT_EQ(key->GetRefCount(), 2u);
    EXPECT_EQ(value->GetRefCount(), 2u);
    map->put(unk(key), unk(other));
    // Replacing a value keeps the entry and its first key reference, so the key stays at 2 while
    // the old value drops back to 1.
    EXPECT_EQ(key->GetRefCount(), 2u);
    EXPECT_EQ(value->GetRefCount(), 1u);
    map->remove(unk(key));
    EXPECT_EQ(key->GetRefCount(), 1u);
    EXPECT_EQ(other->GetRefCount(), 1u);
    map->put(unk(key), unk(value));
    heldEntry = map->createEntrySet()->createIterator()->next();
    map->clear();
    // The entry handed out survives, detached from the map.
    MapEntry* entry = dynamic_cast<MapEntry*>(heldEntry.get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getKey().get(), unk(key));
    map->put(unk(key), unk(value));
    Reference<HashSet> set(new HashSet());
    set->add(unk(other));
    // The refused duplicate must not leave an extra reference on the item; the count of 1 after
    // the block would show it.
    set->add(unk(other));
  }
  EXPECT_EQ(key->GetRefCount(), 2u);  // the held entry's
  heldEntry.reset();
  EXPECT_EQ(key->GetRefCount(), 1u);
  EXPECT_EQ(value->GetRefCount(), 1u);
  EXPECT_EQ(other->GetRefCount(), 1u);
}

// A map that supplies only the entry set (borrowed from a hash map), so
// that every other operation is the generic one.
class EntriesOnlyMap : public AbstractMap {
 public:
  explicit EntriesOnlyMap(HashMap* inner) : m_inner(inner) {}
  Reference<const Set> createEntrySet() const override {
    // The cast selects the const overload of createEntrySet, because a const method doesn't make
    // the map behind m_inner const.
    return static_cast<const HashMap&>(*m_inner).createEntrySet();
  }
  Reference<Set> createEntrySet() override { return m_inner->createEntrySet(); }

 private:
  Reference<HashMap> m_inner;
};

// Look-ups, size, removal and clear all work through the borrowed entry set, so changes made by
// the generic operations show up in the inner map. put and putAll have no such route and throw.
TEST_F(CollHashTest, GenericMapOperationsWalkTheEntrySet) {
  Reference<HashMap> inner = mapOf({1, 2, 3});
  inner->put(keep(4), nullptr);
  Reference<EntriesOnlyMap> map(new EntriesOnlyMap(inner.get()));
  EXPECT_EQ(map->getSize(), 4);
  EXPECT_TRUE(map->containsKey(keep(2)));
  EXPECT_TRUE(map->containsKey(keep(4)));
  EXPECT_FALSE(map->containsKey(keep(5)));
  EXPECT_TRUE(map->containsValue(keep(30)));
  EXPECT_TRUE(map->containsValue(nullptr));
  EXPECT_FALSE(map->containsValue(keep(3)));
  EXPECT_EQ(ScaledComparator::valueOf(map->get(keep(3)).get()), 30);
  EXPECT_FALSE(map->get(keep(4)));
  EXPECT_TRUE(map->equals(*inner));
  // Equality is checked from both sides because each call runs a different class's code against
  // the other.
  EXPECT_TRUE(inner->equals(*map));
  EXPECT_EQ(map->hashCode(), 0u);
  EXPECT_THROW(map->put(keep(6), keep(6)), qx::UnsupportedOperationException);
  EXPECT_THROW(map->putAll(*mapOf({7})), qx::UnsupportedOperationException);

  EXPECT_EQ(ScaledComparator::valueOf(map->remove(keep(2)).get()), 20);
  EXPECT_FALSE(map->remove(keep(2)));
  EXPECT_EQ(inner->getSize(), 3);
  EXPECT_EQ(values(*map->createKeySet()), keysOf(*inner));
  map->clear();
  EXPECT_TRUE(inner->isEmpty());
  EXPECT_TRUE(map->isEmpty());
}

// Every key in one bucket, and no two keys equal.
class OneBucket : public ScaledComparator {
 public:
  // Gives 1 whichever way round two distinct items are passed, so it tells equal from unequal but
  // is no ordering.
  QXRESULT Compare(const IQXUnknown* a, const IQXUnknown* b, int32_t* order) override {
    *order = a == b ? 0 : 1;
    return S_OK;
  }
  QXRESULT Hash(const IQXUnknown*, uint32_t* hash) override {
    *hash = 7;
    return S_OK;
  }
};

// Has the signature pthread_create asks for. It drops the one reference the test took, so the map
// is destroyed on the calling thread's stack.
void* releaseMap(void* map) {
  static_cast<HashMap*>(map)->Release();
  return nullptr;
}

TEST_F(CollHashTest, LongChainsAreReleasedWithoutDeepRecursion) {
  Reference<OneBucket> comparator(new OneBucket());
  // Held by a raw pointer with one AddRef, so that no Reference on the main thread outlives the
  // Release in the other one. With 65536 buckets the threshold is 49152, and 6000 keys cause no
  // rehash.
  HashMap* map = new HashMap(comparator->face(), comparator->face(), 1 << 16, 0.75f);
  map->AddRef();
  Reference<Item> shared = item(0);
  std::vector<Reference<Item>> keys;
  for (int32_t k = 0; k < 6000; ++k) {
    keys.push_back(item(k));
    map->put(unk(keys.back()), unk(shared));
  }
  EXPECT_EQ(map->getSize(), 6000);
  // Released on a small stack: a release that followed the chain
  // recursively would need far more.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 262144 bytes over 6000 entries leaves about 43 bytes for each, too little for a call frame per
  // entry.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &releaseMap, map), 0);
  // The join must come before the count is read, since the map is still being taken apart until
  // the thread ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Each of the 6000 entries held a reference to this value, so a count of 1 shows that the whole
  // chain was released.
  EXPECT_EQ(shared->GetRefCount(), 1u);
}

}  // namespace
