// The typed hash maps (text and integer keys) and the typed collection
// views in which they hand out their key sets.
#include <climits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <qx/collections/HashMap.h>
#include <qx/collections/IntegerHashMap.h>
#include <qx/collections/StringHashMap.h>
#include <qx/lang/Exception.h>

using qx::Integer32;
using qx::Object;
using qx::Reference;
using qx::String;
using qx::collections::IntegerHashMap;
using qx::collections::Set;
using qx::collections::StringHashMap;

namespace {

// A new object at each call, so tests can tell values apart by address.
Reference<Object> obj() { return Reference<Object>(new Object()); }

// Collects into an ordered set, so the hash order of the keys does not matter to the comparison.
// The length is passed along, which keeps zeros inside a key.
std::set<std::u16string> textsOf(const Set<String>& set) {
  std::set<std::u16string> out;
  Reference<qx::collections::ConstIterator<String>> it = set.createConstIterator();
  while (it->hasNext()) {
    Reference<String> s = it->next();
    out.insert(std::u16string(s->getData(), static_cast<size_t>(s->getLength())));
  }
  return out;
}

std::set<int32_t> numbersOf(const Set<Integer32>& set) {
  std::set<int32_t> out;
  Reference<qx::collections::ConstIterator<Integer32>> it = set.createConstIterator();
  while (it->hasNext()) out.insert(static_cast<int32_t>(*it->next()));
  return out;
}

// Gives "key0", "key1" and so on. The digits are plain ASCII, so widening them one by one is
// enough.
String key(int32_t n) {
  std::u16string text = u"key";
  for (char c : std::to_string(n)) text.push_back(static_cast<char16_t>(c));
  return String(text.c_str(), static_cast<int32_t>(text.size()));
}

// The numbers fit a load factor of 0.75: 101 * 0.75 = 75.75 leaves room for 75 entries, and the
// 76th grows the table to 2 * 101 + 1 = 203. That has room for 152, so the 153rd leads to 2 * 203
// + 1 = 407.
TEST(CollTypedMaps, StringMapGrowsAtThe76thDistinctKey) {
  Reference<StringHashMap> map(new StringHashMap());
  Reference<Object> value = obj();
  for (int32_t i = 0; i < 75; ++i) map->put(key(i), value.get());
  // The same 75 keys again only replace values; they must not count towards growth.
  for (int32_t i = 0; i < 75; ++i) map->put(key(i), value.get());
  EXPECT_EQ(map->getCapacity(), 101);
  map->put(key(75), value.get());
  EXPECT_EQ(map->getCapacity(), 203);
  for (int32_t i = 76; i < 153; ++i) map->put(key(i), value.get());
  EXPECT_EQ(map->getCapacity(), 407);
  EXPECT_EQ(map->getSize(), 153);
  for (int32_t i = 0; i < 153; ++i) EXPECT_TRUE(map->containsKey(key(i))) << i;
  EXPECT_THROW(StringHashMap(0), qx::RangeErrorException);
}

TEST(CollTypedMaps, StringKeysAreExact) {
  Reference<StringHashMap> map(new StringHashMap(11, 0.75f));
  Reference<Object> a = obj(), b = obj(), c = obj();
  // put returns the value it replaced, so a new key gives an empty reference.
  EXPECT_FALSE(map->put(String(u"Name"), a.get()));
  EXPECT_FALSE(map->put(String(u"name"), b.get()));
  EXPECT_EQ(map->getSize(), 2);
  EXPECT_EQ(map->get(String(u"Name")).get(), a.get());
  EXPECT_EQ(map->get(String(u"name")).get(), b.get());
  EXPECT_FALSE(map->get(String(u"NAME")));

  Reference<Object> old = map->put(String(u"Name"), c.get());
  EXPECT_EQ(old.get(), a.get());
  EXPECT_EQ(map->getSize(), 2);

  // The text forms: a length cuts the text, -1 reads up to the NUL.
  EXPECT_EQ(map->get(u"Names", 4).get(), c.get());
  EXPECT_EQ(map->get(u"name", -1).get(), b.get());
  EXPECT_TRUE(map->containsKey(u"Name", -1));
  EXPECT_FALSE(map->containsKey(u"Nam", -1));
  EXPECT_FALSE(map->get(u"", -1));
  // The empty text is an ordinary key: absent one line earlier, found once it has been stored.
  map->put(String(), a.get());
  EXPECT_EQ(map->get(u"", 0).get(), a.get());

  EXPECT_EQ(map->remove(String(u"name")).get(), b.get());
  EXPECT_FALSE(map->remove(String(u"name")));
  // "Name" and the empty key are left of three entries; the second remove found nothing and must
  // not lower the size.
  EXPECT_EQ(map->getSize(), 2);
}

TEST(CollTypedMaps, StringKeyHashSamplesLongKeys) {
  // The same sampling as the string's own hash: every unit under 64
  // units, every second from 64, and so on.
  const int32_t lengths[] = {0, 1, 31, 32, 63, 64, 65, 95, 96, 200, 1000};
  // The lengths lie on both sides of the points where the sampling step changes, such as 63, 64
  // and 65, because a wrong boundary shows only there.
  for (int32_t n : lengths) {
    std::u16string text;
    for (int32_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(u'A' + (i * 7) % 50));
    String s(text.c_str(), n);
    EXPECT_EQ(StringHashMap::hashText(text.c_str(), n), s.hashCode()) << n;
  }
  // Each step multiplies by 37 and adds the next unit: 97 * 37 + 98 = 3687.
  EXPECT_EQ(StringHashMap::hashText(u"ab", 2), 97u * 37u + 98u);
  // Keys whose differences fall between the sampled units collide but stay
  // distinct entries.
  std::u16string x(64, u'x'), y(64, u'x');
  // At 64 units only every second one is sampled, starting with index 0, so a change at index 1
  // leaves the hash as it was.
  y[1] = u'y';
  ASSERT_EQ(StringHashMap::hashText(x.c_str(), 64), StringHashMap::hashText(y.c_str(), 64));
  Reference<StringHashMap> map(new StringHashMap());
  Reference<Object> a = obj(), b = obj();
  map->put(String(x.c_str(), 64), a.get());
  map->put(String(y.c_str(), 64), b.get());
  EXPECT_EQ(map->getSize(), 2);
  // With equal hashes, only a comparison of the whole text can pick the right entry.
  EXPECT_EQ(map->get(y.c_str(), 64).get(), b.get());
}

// A null value makes an entry that counts in getSize and appears in the key set, while get and
// containsKey answer as if the key were absent. To see such a key, the key set has to be asked.
TEST(CollTypedMaps, NullValuesCountButAreNotContained) {
  Reference<StringHashMap> strings(new StringHashMap());
  EXPECT_TRUE(strings->isEmpty());
  EXPECT_FALSE(strings->put(String(u"k"), nullptr));
  EXPECT_EQ(strings->getSize(), 1);
  EXPECT_FALSE(strings->isEmpty());
  EXPECT_FALSE(strings->containsKey(String(u"k")));
  EXPECT_FALSE(strings->get(String(u"k")));
  EXPECT_EQ(textsOf(*strings->createKeySet()), (std::set<std::u16string>{u"k"}));

  Reference<IntegerHashMap> numbers(new IntegerHashMap());
  EXPECT_FALSE(numbers->put(4, nullptr));
  EXPECT_EQ(numbers->getSize(), 1);
  EXPECT_FALSE(numbers->get(4));
  EXPECT_FALSE(numbers->containsKey(4));
}

// With 11 slots the keys are chosen to crowd: -1, -12 and 10 differ by multiples of 11, as do 0
// and -11. A signed remainder would be negative for the keys below zero and could not serve as an
// index.
TEST(CollTypedMaps, NegativeIntegerKeys) {
  Reference<IntegerHashMap> map(new IntegerHashMap(11, 0.75f));
  const int32_t keys[] = {-1, -12, INT_MIN, INT_MAX, 0, 10, -11};
  std::vector<Reference<Object>> objects;
  for (int32_t k : keys) {
    objects.push_back(obj());
    EXPECT_FALSE(map->put(k, objects.back().get())) << k;
  }
  EXPECT_EQ(map->getSize(), 7);
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(map->get(keys[i]).get(), objects[i].get());
  EXPECT_FALSE(map->get(1));
  EXPECT_FALSE(map->get(-2));
  EXPECT_EQ(numbersOf(*map->createKeySet()), (std::set<int32_t>(std::begin(keys), std::end(keys))));

  // Growth keeps every negative key reachable.
  for (int32_t k = -1000; k < -900; ++k) map->put(k, objects[0].get());
  // The map holds 7 + 100 = 107 keys. Doubling plus one gives 11, 23, 47, 95, 191; at a load of
  // 0.75, 95 slots take only 71 entries and 191 take 143.
  EXPECT_EQ(map->getCapacity(), 191);
  EXPECT_EQ(map->get(INT_MIN).get(), objects[2].get());
  EXPECT_EQ(map->get(-950).get(), objects[0].get());
  EXPECT_EQ(map->remove(-12).get(), objects[1].get());
  EXPECT_FALSE(map->remove(-12));
  // One of 107 keys was removed, and the second attempt changed nothing.
  EXPECT_EQ(map->getSize(), 106);
}

// A key set keeps the keys of the moment it was created. Later calls to put, remove or clear on
// the map do not reach it, so a caller can change the map while it walks the set.
TEST(CollTypedMaps, KeySetsAreSnapshots) {
  Reference<StringHashMap> strings(new StringHashMap());
  Reference<const Set<String>> empty = strings->createKeySet();
  EXPECT_TRUE(empty->isEmpty());
  Reference<Object> v = obj();
  strings->put(String(u"a"), v.get());
  strings->put(String(u"b"), v.get());
  Reference<const Set<String>> keys = strings->createKeySet();
  strings->remove(String(u"a"));
  strings->put(String(u"c"), v.get());
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_EQ(textsOf(*keys), (std::set<std::u16string>{u"a", u"b"}));
  // A separate String object: contains goes by the text and not by the address.
  String probe(u"a");
  EXPECT_TRUE(keys->contains(&probe));

  Reference<IntegerHashMap> numbers(new IntegerHashMap());
  numbers->put(-3, v.get());
  Reference<const Set<Integer32>> numberKeys = numbers->createKeySet();
  numbers->clear();
  EXPECT_TRUE(numbers->isEmpty());
  EXPECT_EQ(numbers->getSize(), 0);
  EXPECT_EQ(numbersOf(*numberKeys), (std::set<int32_t>{-3}));
  Integer32 minusThree(-3);
  EXPECT_TRUE(numberKeys->contains(&minusThree));
}

TEST(CollTypedMaps, TypedViewsCompareThroughTheirComponentSets) {
  Reference<StringHashMap> first(new StringHashMap());
  // A different capacity from the first map, so the two may hand out their keys in different
  // orders. Equality must not depend on that.
  Reference<StringHashMap> second(new StringHashMap(11, 0.75f));
  Reference<Object> v = obj();
  for (const char16_t* k : {u"x", u"y", u"z"}) {
    first->put(String(k), v.get());
    second->put(String(k), v.get());
  }
  Reference<const Set<String>> a = first->createKeySet();
  Reference<const Set<String>> b = second->createKeySet();
  // Passing the typed view itself on would make the hash set throw.
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->compareTo(*b), 0);
  EXPECT_EQ(a->hashCode(), 0u);
  second->put(String(u"w"), v.get());
  // Needs a new key set, since b was taken before "w" was added and still equals a.
  EXPECT_FALSE(a->equals(*second->createKeySet()));
  // Something that is no set at all still reaches the hash set's rule.
  EXPECT_THROW(a->equals(*v), qx::CastFailedException);
}

TEST(CollTypedMaps, TypedViewsForwardTheirOperations) {
  Reference<qx::collections::qcom::HashSet> component(new qx::collections::qcom::HashSet());
  // The view works on the component it is given and keeps no elements of its own, so each change
  // shows in both.
  Reference<Set<String>> set(new Set<String>(component.get()));
  Reference<String> one(new String(u"one")), two(new String(u"two"));
  EXPECT_TRUE(set->add(one.get()));
  EXPECT_FALSE(set->add(one.get()));
  EXPECT_TRUE(set->add(two.get()));
  EXPECT_EQ(set->getSize(), 2);
  EXPECT_EQ(component->getSize(), 2);
  Reference<qx::collections::Iterator<String>> it = set->createIterator();
  ASSERT_TRUE(it->hasNext());
  // The hash order decides whether this is "one" or "two", so the test puts back whichever it
  // took. The reference keeps the string alive once the set has dropped it.
  Reference<String> removed = it->next();
  it->remove();
  EXPECT_EQ(set->getSize(), 1);
  EXPECT_FALSE(set->contains(removed.get()));
  set->add(removed.get());

  // {one, two} against {one}: bulk operations pass the component sets on.
  Reference<qx::collections::qcom::HashSet> otherComponent(new qx::collections::qcom::HashSet());
  Reference<Set<String>> other(new Set<String>(otherComponent.get()));
  other->add(one.get());
  // These calls return whether the set changed. `other` is {one} and lies wholly inside `set`, so
  // retainAll drops nothing; removeAll then leaves {two} in `set`.
  EXPECT_FALSE(other->retainAll(*set));
  EXPECT_TRUE(set->removeAll(*other));
  EXPECT_EQ(set->getSize(), 1);
  String probeTwo(u"two");
  EXPECT_TRUE(set->contains(&probeTwo));
  EXPECT_TRUE(set->addAll(*other));
  EXPECT_FALSE(set->addAll(*other));
  EXPECT_EQ(set->getSize(), 2);
  EXPECT_TRUE(set->remove(&probeTwo));
  EXPECT_FALSE(set->remove(&probeTwo));
  // "one" came back through addAll and "two" has just gone, so both sets are {one}.
  EXPECT_TRUE(set->equals(*other));
  set->clear();
  EXPECT_TRUE(set->isEmpty());
  EXPECT_TRUE(component->isEmpty());
}

TEST(CollTypedMaps, ValuesAreReleased) {
  Reference<Object> value = obj();
  {
    Reference<StringHashMap> strings(new StringHashMap());
    Reference<IntegerHashMap> numbers(new IntegerHashMap());
    strings->put(String(u"a"), value.get());
    strings->put(String(u"b"), value.get());
    numbers->put(1, value.get());
    numbers->put(2, value.get());
    // One reference is the test's own and four belong to the entries.
    EXPECT_EQ(value->GetRefCount(), 5u);
    strings->remove(String(u"a"));
    // Overwriting with null gives back the old value, as remove does: 5 - 2 = 3.
    numbers->put(1, nullptr);
    EXPECT_EQ(value->GetRefCount(), 3u);
    strings->clear();
    EXPECT_EQ(value->GetRefCount(), 2u);
    // Left in the map on purpose, with key 2 of the other one: the destructors at the end of the
    // block must release both, which brings 3 down to 1.
    strings->put(String(u"c"), value.get());
  }
  EXPECT_EQ(value->GetRefCount(), 1u);
}

}  // namespace
