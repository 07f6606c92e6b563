// The fast-string hash map: hashing, threshold and rehash, iteration
// order, fail-fast iterators, case-insensitive keys and value ownership
// per instantiation.
#include <gtest/gtest.h>
#include <qx/lang/Str1HashMap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using qx::Str1;

namespace {

// The size is passed explicitly, so the copied text does not rest on a terminator and the empty
// string takes the same path with length 0.
Str1 key(const std::u16string& s) {
  Str1 k;
  k.copy(s.data(), static_cast<int32_t>(s.size()));
  return k;
}

// An empty string is answered before getData1() is touched. Otherwise exactly getLength() units
// are copied, which also suits a Str1 that views part of a longer text and has no terminator of
// its own.
std::u16string text(const Str1& s) {
  return s.isEmpty() ? std::u16string() : std::u16string(s.getData1(), static_cast<size_t>(s.getLength()));
}

// Follows the iterator protocol of iteratorInit, then iteratorHasNext before each iteratorNext.
// Each key is copied out as text, so the result does not depend on the map or the iterator staying
// alive. A null value out asks for the key alone.
template <class Map>
std::vector<std::u16string> keysInOrder(const Map& map) {
  typename Map::KeyValueIterator it;
  map.iteratorInit(it);
  std::vector<std::u16string> keys;
  while (map.iteratorHasNext(it)) {
    const Str1* k = nullptr;
    map.iteratorNext(it, &k, nullptr);
    keys.push_back(text(*k));
  }
  return keys;
}

// h = h * 37 + unit over the sampled units, modulo 2^32.
uint32_t hashOf(const std::u16string& s) { return qx::Str1HashMap<void*>::getKeyHashCode(key(s)); }

// Makes a distinguishable pointer value out of a number. It is only compared, never dereferenced;
// tag(0) is a null pointer.
void* tag(intptr_t n) { return reinterpret_cast<void*>(n); }

}  // namespace

TEST(Str1HashMapHash, KnownValuesAndSampling) {
  struct Case {
    std::u16string key;
    uint32_t hash;
  } cases[] = {
      {u"", 0u},
      {u"a", 97u},
      {u"ab", 97u * 37 + 98},
      {u"e", 101u},
      {u"Ax", 65u * 37 + 120},                       // 2525 = 25 * 101
      {u"abcdefghij", 0u},                           // filled below: wraps modulo 2^32
  };
  // The expected value uses the same recurrence in uint32_t, where overflow wraps by definition.
  // Ten letters are enough to pass 2^32 many times over.
  uint32_t h = 0;
  for (char16_t c : std::u16string(u"abcdefghij")) h = h * 37u + c;
  // Index 5 must stay the row with the placeholder hash, so a row added above it has to move this
  // index too.
  cases[5].hash = h;
  for (const auto& c : cases) EXPECT_EQ(hashOf(c.key), c.hash) << std::string(c.key.begin(), c.key.end());

  // Which units of a long key count: all below 64, every second from 64 to
  // 95, every third from 96 to 127.
  struct Sampling {
    // The steps in this table equal length / 32 in integer division, but at least 1: 31 gives 1,
    // 95 gives 2, 400 gives 12. The lengths sit on both sides of the points where the step
    // changes.
    size_t length;
    size_t step;
  } samplings[] = {{31, 1}, {63, 1}, {64, 2}, {95, 2}, {96, 3}, {127, 3}, {128, 4}, {400, 12}};
  for (const auto& s : samplings) {
    std::u16string base(s.length, u'k');
    for (size_t i = 0; i < s.length; ++i) {
      std::u16string changed = base;
      changed[i] = u'Q';
      // At length 96 and step 3, units 0, 3, up to 93 count, while 94 and 95 do not. A changed
      // unit that counts cannot collide by chance: k and Q differ by 26, and 26 times a power of
      // the odd factor 37 is never 0 modulo 2^32.
      bool sampled = i % s.step == 0;
      EXPECT_EQ(hashOf(changed) != hashOf(base), sampled) << "length " << s.length << " unit " << i;
    }
  }
}

// The threshold is capacity times load factor, cut to an integer: 101 * 0.75 = 75.75 gives 75, and
// 203 * 0.75 = 152.25 gives 152. The table fills up to the threshold without growing; the next new
// key takes it to 2 * 101 + 1 = 203.
TEST(Str1HashMapTable, ThresholdThenRehashTo203) {
  qx::Str1HashMap<void*> map;
  EXPECT_EQ(map.getCapacity(), 101);
  EXPECT_EQ(map.getThreshold(), 75);
  // The keys differ only in their last unit, so their hashes are 75 consecutive numbers and fall
  // into 75 different buckets. Values start at tag(1), so none is null.
  for (int i = 0; i < 75; ++i) map.put(key(u"key" + std::u16string(1, static_cast<char16_t>(0x100 + i))), tag(i + 1));
  EXPECT_EQ(map.getSize(), 75);
  EXPECT_EQ(map.getCapacity(), 101);
  map.put(key(u"the 76th"), tag(76));
  EXPECT_EQ(map.getCapacity(), 203);
  EXPECT_EQ(map.getThreshold(), 152);
  EXPECT_EQ(map.getSize(), 76);
  // Every entry survives the move.
  for (int i = 0; i < 75; ++i) {
    // Reset for each key, so a lookup that leaves the out alone cannot pass with the previous
    // value.
    void* v = nullptr;
    ASSERT_TRUE(map.get(key(u"key" + std::u16string(1, static_cast<char16_t>(0x100 + i))), v));
    EXPECT_EQ(v, tag(i + 1));
  }
  void* v = nullptr;
  EXPECT_TRUE(map.get(key(u"the 76th"), v));
  EXPECT_EQ(v, tag(76));

  // Replacing values never grows the table.
  qx::Str1HashMap<void*> small(3, 0.75f);
  EXPECT_EQ(small.getThreshold(), 2);
  // After the first round the size equals the threshold of 2. Further puts of the same two keys
  // must find the entry before any growth is considered.
  for (int round = 0; round < 5; ++round) {
    small.put(key(u"one"), tag(round));
    small.put(key(u"two"), tag(round));
  }
  EXPECT_EQ(small.getCapacity(), 3);
  // A third distinct key meets a full threshold, so the capacity goes from 3 to 2 * 3 + 1 = 7.
  small.put(key(u"three"), tag(3));
  EXPECT_EQ(small.getCapacity(), 7);
}

TEST(Str1HashMapTable, RefusesTablesThatCannotWork) {
  struct Case {
    int32_t capacity;
    // NaN needs its own row because every ordered comparison with it is false, so a check for load
    // <= 0 alone would let it through.
    float load;
  } cases[] = {{0, 0.75f}, {-5, 0.75f}, {11, 0.0f}, {11, -1.0f}, {11, std::nanf("")}};
  for (const auto& c : cases) {
    try {
      qx::Str1HashMap<void*> map(c.capacity, c.load);
      ADD_FAILURE() << c.capacity << " " << c.load;
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(e.getResult(), E_INVALIDARG);
    }
  }
  qx::Str1HashMap<void*> one(1, 0.75f);  // threshold 0: the first insertion rehashes to 3
  one.put(key(u"x"), tag(1));
  EXPECT_EQ(one.getCapacity(), 3);
  void* v = nullptr;
  EXPECT_TRUE(one.get(key(u"x"), v));
}

// Bucket order, newest first within a bucket, before and after a rehash.
TEST(Str1HashMapIteration, BucketOrderNewestFirst) {
  qx::Str1HashMap<void*> map;
  // Hashes: a 97, b 98, d 100, e 101 (bucket 0), Ax 2525 (bucket 0), "" 0.
  for (const char16_t* k : {u"b", u"d", u"a", u"e", u"Ax", u""}) map.put(key(k), tag(1));
  // Bucket 0 received e, then Ax, then the empty key, and gives them back in reverse. Then come a
  // in bucket 97, b in 98 and d in 100.
  EXPECT_EQ(keysInOrder(map), (std::vector<std::u16string>{u"", u"Ax", u"e", u"a", u"b", u"d"}));

  // Modulo 3: "" 0, a 1, b 2, d 1, e 2, Ax 2525 % 3 = 2. After the
  // rehashes (3 -> 7 -> 15 ...) the order follows the final capacity.
  qx::Str1HashMap<void*> tiny(3, 10.0f);  // threshold 30: no rehash
  for (const char16_t* k : {u"b", u"d", u"a", u"e", u"Ax", u""}) tiny.put(key(k), tag(1));
  // Bucket 1 received d before a, and bucket 2 received b, e, Ax, so both read backwards here.
  EXPECT_EQ(keysInOrder(tiny), (std::vector<std::u16string>{u"", u"a", u"d", u"Ax", u"e", u"b"}));

  qx::Str1HashMap<void*> grows(1, 1.0f);  // 1 -> 3 -> 7: "" 0, a 6, b 0, d 2, e 3, Ax 5
  // With load 1.0 the thresholds are 1, 3 and 7. The second key grows the table to 3, the fourth
  // to 7, and all six then fit. In bucket 0, b was moved by the rehash and the empty key went in
  // front of it later.
  for (const char16_t* k : {u"b", u"d", u"a", u"e", u"Ax", u""}) grows.put(key(k), tag(1));
  ASSERT_EQ(grows.getCapacity(), 7);
  EXPECT_EQ(keysInOrder(grows), (std::vector<std::u16string>{u"", u"b", u"d", u"e", u"Ax", u"a"}));
}

// Each case takes one step, changes the map, then steps again. Only a change to the set of entries
// ends the iteration; replacing a value or failing to remove a key does not.
TEST(Str1HashMapIteration, FailFastAfterStructuralChanges) {
  enum Change { PutNew, PutExisting, RemovePresent, RemoveAbsent, Clear, GetOnly };
  struct Case {
    Change change;
    bool goesOn;
  } cases[] = {{PutNew, false},     {PutExisting, true}, {RemovePresent, false},
               {RemoveAbsent, true}, {Clear, false},      {GetOnly, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    qx::Str1HashMap<void*> map;
    // Hashes 97, 98 and 99 lie in neighbouring buckets of the default 101, so the order is a, b,
    // c. RemovePresent takes c and leaves b, the next entry, in place: the stop comes from the
    // change, not from a missing entry.
    for (const char16_t* k : {u"a", u"b", u"c"}) map.put(key(k), tag(1));
    qx::Str1HashMap<void*>::KeyValueIterator it;
    map.iteratorInit(it);
    const Str1* k = nullptr;
    void** v = nullptr;
    map.iteratorNext(it, &k, &v);
    EXPECT_EQ(text(*k), u"a");
    void* old = nullptr;
    switch (c.change) {
      case PutNew: map.put(key(u"z"), tag(9)); break;
      case PutExisting: map.put(key(u"c"), tag(9), &old); break;
      case RemovePresent: map.remove(key(u"c")); break;
      case RemoveAbsent: EXPECT_FALSE(map.remove(key(u"nope"), &old)); break;
      case Clear: map.clear(); break;
      case GetOnly: map.get(key(u"b"), old); break;
    }
    EXPECT_EQ(map.iteratorHasNext(it), c.goesOn);
    // Cleared so that a refused step, which leaves the out untouched, shows up as null.
    k = nullptr;
    map.iteratorNext(it, &k, &v);
    if (c.goesOn) {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(text(*k), u"b");
    } else {
      EXPECT_EQ(k, nullptr);  // nothing handed out
    }
  }
}

TEST(Str1HashMapOps, PutGetRemoveClear) {
  qx::Str1HashMap<void*> map;
  EXPECT_TRUE(map.isEmpty());
  map.put(key(u"alpha"), tag(1));
  map.put(key(u""), tag(2));  // the empty key is a key like any other
  EXPECT_EQ(map.getSize(), 2);
  EXPECT_TRUE(map.containsKey(key(u"")));
  EXPECT_FALSE(map.containsKey(key(u"Alpha")));

  // The value 77 is never stored, so it shows whether the out was written.
  void* old = tag(77);
  map.put(key(u"alpha"), tag(3), &old);
  EXPECT_EQ(old, tag(1));
  EXPECT_EQ(map.getSize(), 2);
  old = tag(77);
  map.put(key(u"beta"), tag(4), &old);
  EXPECT_EQ(old, tag(77));  // a new key leaves the out alone

  void* out = tag(55);
  EXPECT_FALSE(map.get(key(u"gamma"), out));
  EXPECT_EQ(out, tag(55));
  EXPECT_TRUE(map.get(key(u"alpha"), out));
  EXPECT_EQ(out, tag(3));

  // A key that is a view into a longer text finds the entry.
  Str1 sentence = key(u"say alpha now");
  // The range 4 to 9 excludes its end and selects alpha, so hash and comparison must go by the
  // view's length and not run on to a terminator.
  EXPECT_TRUE(map.containsKey(sentence.substring(4, 9)));

  EXPECT_TRUE(map.remove(key(u"alpha"), &old));
  EXPECT_EQ(old, tag(3));
  EXPECT_FALSE(map.remove(key(u"alpha")));
  EXPECT_EQ(map.getSize(), 2);

  map.clear();
  EXPECT_EQ(map.getSize(), 0);
  EXPECT_TRUE(map.isEmpty());
  // Clearing drops the entries but keeps the table, which is used again below.
  EXPECT_EQ(map.getCapacity(), 101);
  EXPECT_FALSE(map.containsKey(key(u"")));
  map.put(key(u"again"), tag(5));
  EXPECT_EQ(keysInOrder(map), std::vector<std::u16string>{u"again"});
}

TEST(Str1HashMapOps, CaseInsensitiveKeys) {
  qx::Str1HashMapLC<Str1> map;
  // This instantiation stores and looks up keys in lower case, so the next put replaces this entry
  // and iteration shows server.
  map.put(key(u"Server"), key(u"first"));
  Str1 old;
  map.put(key(u"SERVER"), key(u"second"), &old);
  EXPECT_EQ(text(old), u"first");
  EXPECT_EQ(map.getSize(), 1);
  map.put(key(u"\u00C4rger"), key(u"umlaut"));
  Str1 v;
  EXPECT_TRUE(map.get(key(u"server"), v));
  EXPECT_EQ(text(v), u"second");
  EXPECT_TRUE(map.get(key(u"\u00E4RGER"), v));
  EXPECT_EQ(text(v), u"umlaut");
  // "I" and "i" are one letter whatever the host's locale.
  map.put(key(u"ID"), key(u"x"));
  EXPECT_TRUE(map.containsKey(key(u"id")));
  EXPECT_TRUE(map.containsKey(key(u"iD")));

  std::vector<std::u16string> keys = keysInOrder(map);
  // Sorted to make the check independent of bucket order; U+00E4 comes after the ASCII letters.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"id", u"server", u"\u00E4rger"}));

  // The caller's key is not lower-cased in place.
  Str1 mixed = key(u"MiXeD");
  map.put(mixed, key(u"m"));
  EXPECT_EQ(text(mixed), u"MiXeD");

  EXPECT_TRUE(map.remove(key(u"SeRvEr")));
  EXPECT_FALSE(map.containsKey(key(u"server")));
}

// Keys and values held by caller storage are copied: the map outlives the
// storage they came from.
TEST(Str1HashMapOps, KeepsOwnCopiesOfShortLivedText) {
  qx::Str1HashMap<Str1> map;
  {
    char16_t keyStorage[16] = u"local-key";
    qx::Str1Local k(keyStorage, -1, 16);
    qx::Str1Fixed<32> v(u"fixed-value");
    map.put(k, v);
    qx::Str1Wrap wk(keyStorage, 3, 16);  // "loc"
    qx::Str1Static sv(u"static-value");
    map.put(wk, sv);
    // Overwrites the storage behind both keys while it still exists. A map that had kept a pointer
    // into it would now hold only # signs and miss both lookups below.
    for (char16_t& c : keyStorage) c = u'#';
  }
  Str1 out;
  ASSERT_TRUE(map.get(key(u"local-key"), out));
  EXPECT_EQ(text(out), u"fixed-value");
  ASSERT_TRUE(map.get(key(u"loc"), out));
  EXPECT_EQ(text(out), u"static-value");

  // Heap keys are shared, not copied.
  Str1 heapKey = key(u"shared-key");
  map.put(heapKey, heapKey);
  // The three holders are heapKey, the entry's key and the entry's value.
  EXPECT_EQ(heapKey.getBuffer()->getRefCount(), 3);
  qx::Str1HashMap<Str1>::KeyValueIterator it;
  map.iteratorInit(it);
  int seen = 0;
  while (map.iteratorHasNext(it)) {
    const Str1* k = nullptr;
    Str1* v = nullptr;
    map.iteratorNext(it, &k, &v);
    ++seen;
    if (text(*k) == u"shared-key") {
      EXPECT_EQ(k->getBuffer(), heapKey.getBuffer());
    }
  }
  EXPECT_EQ(seen, 3);
}

namespace {

// Counts destructions in an int owned by the test, which must outlive the object.
class Counted : public qx::ComObject {
 public:
  explicit Counted(int* deleted) : m_deleted(deleted) {}
  ~Counted() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

}  // namespace

TEST(Str1HashMapOps, ReferenceValuesAreCounted) {
  int deleted = 0;
  // The raw pointers only read reference counts, and stay valid as long as holdA and holdB hold
  // the objects.
  Counted* a = new Counted(&deleted);
  Counted* b = new Counted(&deleted);
  qx::Reference<qx::ComObject> holdA(a), holdB(b);
  {
    qx::Str1HashMap<qx::Reference<qx::ComObject>> map;
    map.put(key(u"k"), holdA);
    EXPECT_EQ(a->GetRefCount(), 2u);
    qx::Reference<qx::ComObject> out;
    EXPECT_TRUE(map.get(key(u"k"), out));
    EXPECT_EQ(out.get(), a);
    // Held by holdA, the map and out, since get hands out a reference of its own.
    EXPECT_EQ(a->GetRefCount(), 3u);

    qx::Reference<qx::ComObject> old;
    map.put(key(u"k"), holdB, &old);  // replace: new one held, old one released
    EXPECT_EQ(old.get(), a);
    EXPECT_EQ(b->GetRefCount(), 2u);
    old.reset();
    out.reset();
    EXPECT_EQ(a->GetRefCount(), 1u);

    map.put(key(u"j"), holdA);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_TRUE(map.remove(key(u"j")));
    EXPECT_EQ(a->GetRefCount(), 1u);
    map.put(key(u"j"), holdA);
    map.put(key(u"i"), holdA);
    EXPECT_EQ(a->GetRefCount(), 3u);
    map.clear();
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    // Refilled after the clear, so that the destructor has two references to release.
    map.put(key(u"z"), holdB);
    map.put(key(u"y"), holdB);
    EXPECT_EQ(b->GetRefCount(), 3u);
  }
  // The map's destructor released what it held.
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_EQ(b->GetRefCount(), 1u);
  EXPECT_EQ(deleted, 0);
  holdA.reset();
  holdB.reset();
  EXPECT_EQ(deleted, 2);
}
