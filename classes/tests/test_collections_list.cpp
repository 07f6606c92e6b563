// Array and linked lists, the generic list operations, list iterators and
// sub-list views.
#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include <qx/collections/ArrayList.h>
#include <qx/collections/HashMap.h>
#include <qx/collections/LinkedList.h>
#include <qx/lang/Integer32.h>

#include "tests/collections_helpers/items.h"
#include "qxtest_text.h"

using namespace qx::collections::qcom;
using collections_test::Item;
using collections_test::item;
using collections_test::ScaledComparator;
using collections_test::unk;
using collections_test::values;
using qx::Reference;

namespace {

// Expected contents are written as plain numbers, which values() reads back from a list for
// comparison.
typedef std::vector<int32_t> Ints;

// One list class under test. The name becomes the last part of the test name, so it must be unique
// and hold only letters, digits or underscores.
struct ListKind {
  const char* name;
  // Returns a new object that nobody owns yet; a null comparator selects the constructor without
  // arguments.
  std::function<AbstractList*(const IQXComparator*)> make;
};

// Each TEST_P below runs once per row, so a new list class gets the whole suite by adding a row
// here.
const ListKind kKinds[] = {
    {"ArrayList",
     [](const IQXComparator* c) -> AbstractList* { return c ? new ArrayList(c) : new ArrayList(); }},
    {"LinkedList",
     [](const IQXComparator* c) -> AbstractList* {
       return c ? new LinkedList(c) : new LinkedList();
     }},
};

// Holds the test's items so that the list can be given raw element pointers.
class CollListTest : public ::testing::TestWithParam<ListKind> {
 protected:
  // Wraps the raw pointer at once, so the list is released when the test leaves its scope, even
  // after a failed assertion.
  Reference<AbstractList> make(const IQXComparator* c = nullptr) {
    return Reference<AbstractList>(GetParam().make(c));
  }
  // Appends one element at a time through keep(). Equal numbers still come from separate item()
  // calls, so a later search has to match by the comparator and not by pointer.
  Reference<AbstractList> make(const Ints& content, const IQXComparator* c = nullptr) {
    Reference<AbstractList> list = make(c);
    for (int32_t v : content) list->add(keep(v));
    return list;
  }
  // The returned pointer is borrowed: m_items holds the counted reference until the fixture is
  // destroyed. It stays valid when the vector grows, because it points to the item and not to the
  // vector's slot.
  IQXUnknown* keep(int32_t v) {
    m_items.push_back(item(v));
    return unk(m_items.back());
  }
  // Only grows during a test. gtest builds a new fixture for each test and parameter, so nothing
  // carries over.
  std::vector<Reference<Item>> m_items;
};

// Exactly a plain qx::Exception: a subclass (a range error from reading
// past the end) would hide a missing modification count.
template <class F>
bool throwsPlainException(F&& f) {
  try {
    f();
  } catch (const qx::Exception& e) {
    // The handler also catches subclasses, but typeid on a reference gives the dynamic type, so a
    // RangeErrorException yields false here.
    return typeid(e) == typeid(qx::Exception);
  }
  // Reached when f() returned normally: no exception counts as a failure too.
  return false;
}

TEST_P(CollListTest, IndexedAddsInsertBeforeThePosition) {
  Reference<AbstractList> list = make();
  EXPECT_TRUE(list->isEmpty());
  EXPECT_TRUE(list->add(0, keep(1)));
  EXPECT_TRUE(list->add(1, keep(2)));
  // Position 1 holds 2 at this point, so 3 goes before it: {1, 2} becomes {1, 3, 2}.
  EXPECT_TRUE(list->add(1, keep(3)));
  EXPECT_EQ(values(*list), (Ints{1, 3, 2}));
  // With three elements the valid positions for an insert are 0 to 3, where 3 appends. 4 and -1
  // must throw and leave the content as it was.
  EXPECT_THROW(list->add(4, keep(4)), qx::RangeErrorException);
  EXPECT_THROW(list->add(-1, keep(4)), qx::RangeErrorException);
  EXPECT_EQ(values(*list), (Ints{1, 3, 2}));
  EXPECT_TRUE(list->add(3, keep(5)));
  EXPECT_TRUE(list->add(0, keep(6)));
  EXPECT_EQ(values(*list), (Ints{6, 1, 3, 2, 5}));
  EXPECT_FALSE(list->isEmpty());
}

TEST_P(CollListTest, PrimitivesReturnTheElementsTheyReplaceOrRemove) {
  Reference<AbstractList> list = make({1, 2, 3});
  // An integer argument selects removal by index, a pointer removal by element. Index 1 of {1, 2,
  // 3} holds 2, which is handed back as a counted reference.
  Reference<IQXUnknown> removed = list->remove(1);
  EXPECT_EQ(ScaledComparator::valueOf(removed.get()), 2);
  EXPECT_EQ(values(*list), (Ints{1, 3}));
  // Two elements are left, so index 2, valid before the removal, is now out of range.
  EXPECT_THROW(list->get(2), qx::RangeErrorException);
  Reference<IQXUnknown> old = list->set(0, keep(9));
  EXPECT_EQ(ScaledComparator::valueOf(old.get()), 1);
  EXPECT_EQ(values(*list), (Ints{9, 3}));
  EXPECT_EQ(ScaledComparator::valueOf(list->get(1).get()), 3);
}

TEST_P(CollListTest, OutOfRangeIndexesThrowAndChangeNothing) {
  Reference<AbstractList> list = make({1, 2, 3});
  // The const reference selects the const overloads, so the read-only iterators and sub-lists get
  // the same range checks.
  const AbstractList& view = *list;
  struct Case {
    const char* what;
    // The lambdas capture the list by reference and run only in the loop below, all on the same
    // list.
    std::function<void()> call;
  } cases[] = {
      {"get(-1)", [&] { list->get(-1); }},
      {"get(size)", [&] { list->get(3); }},
      {"set(-1)", [&] { list->set(-1, keep(7)); }},
      {"set(size)", [&] { list->set(3, keep(7)); }},
      {"remove(-1)", [&] { list->remove(-1); }},
      {"remove(size)", [&] { list->remove(3); }},
      {"add(size+1)", [&] { list->add(4, keep(7)); }},
      {"addAll(size+1)", [&] { list->addAll(4, *make({8})); }},
      {"addAll(-1)", [&] { list->addAll(-1, *make({8})); }},
      {"createListIterator(-1)", [&] { list->createListIterator(-1); }},
      {"createListIterator(size+1)", [&] { list->createListIterator(4); }},
      {"createConstListIterator(size+1)", [&] { view.createConstListIterator(4); }},
      {"createSubList(3,2)", [&] { list->createSubList(3, 2); }},
      {"createSubList(-1,1)", [&] { list->createSubList(-1, 1); }},
      {"createSubList(0,size+1)", [&] { view.createSubList(0, 4); }},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.call(), qx::RangeErrorException) << c.what;
    // Checked after each call, so a case that throws only after a partial change is reported under
    // its own name.
    EXPECT_EQ(values(*list), (Ints{1, 2, 3})) << c.what;
  }
  // The size itself is a legal cursor, standing behind the last element, and equal bounds give a
  // legal empty window.
  Reference<ListIterator> atEnd = list->createListIterator(3);
  EXPECT_FALSE(atEnd->hasNext());
  EXPECT_TRUE(list->createSubList(2, 2)->isEmpty());
}

TEST_P(CollListTest, IteratorsFailFastAfterStructuralChangesButNotAfterAnAppend) {
  // Each change gets the list and a spare element. By these cases set, an indexed add at the end
  // and clearing an empty list also invalidate iterators; only the add without an index does not.
  struct Case {
    const char* what;
    Ints start;
    std::function<void(AbstractList&, IQXUnknown*)> change;
  } cases[] = {
      {"set", {1}, [](AbstractList& l, IQXUnknown* x) { l.set(0, x); }},
      {"add(size)", {1}, [](AbstractList& l, IQXUnknown* x) { l.add(l.getSize(), x); }},
      {"add(0)", {1}, [](AbstractList& l, IQXUnknown* x) { l.add(0, x); }},
      {"remove(index)", {1, 2}, [](AbstractList& l, IQXUnknown*) { l.remove(0); }},
      {"clear", {1}, [](AbstractList& l, IQXUnknown*) { l.clear(); }},
      {"clear of an empty list", {}, [](AbstractList& l, IQXUnknown*) { l.clear(); }},
      {"remove(element)", {1, 2}, [](AbstractList& l, IQXUnknown*) {
         Reference<Item> probe = item(2);
         l.remove(unk(probe));
       }},
  };
  for (const Case& c : cases) {
    Reference<AbstractList> list = make(c.start);
    // The iterator has to exist before the change, since it is compared with the state of the list
    // at its creation.
    Reference<Iterator> it = list->createIterator();
    c.change(*list, keep(5));
    // After clear there is nothing left to read, so this also shows that the modification check
    // comes before the range check, which would give a RangeErrorException.
    EXPECT_TRUE(throwsPlainException([&] { it->next(); })) << c.what;
  }

  Reference<AbstractList> list = make({1, 2});
  Reference<Iterator> it = list->createIterator();
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 1);
  list->add(keep(3));  // an append is no structural change
  // The iterator stands behind 1 while the list grows to {1, 2, 3}. hasNext() must see the new
  // size, so the walk still reaches 3.
  std::vector<int32_t> rest;
  while (it->hasNext()) rest.push_back(ScaledComparator::valueOf(it->next().get()));
  EXPECT_EQ(rest, (Ints{2, 3}));
}

TEST_P(CollListTest, IteratorRemoveSetAndAddFollowTheCallingOrder) {
  Reference<AbstractList> list = make({1, 2, 3, 4});
  Reference<ListIterator> it = list->createListIterator(0);
  // remove and set act on the last returned element, and nothing has been returned yet.
  EXPECT_THROW(it->remove(), qx::IllegalStateException);
  EXPECT_THROW(it->set(keep(9)), qx::IllegalStateException);
  it->next();
  it->next();
  it->remove();  // removes 2
  // The first remove used up the returned element; another next or previous is needed before
  // removing again.
  EXPECT_THROW(it->remove(), qx::IllegalStateException);
  EXPECT_EQ(values(*list), (Ints{1, 3, 4}));
  // Two calls of next put the cursor at 2. Removing index 1, which lies before it, moves it back
  // to 1.
  EXPECT_EQ(it->nextIndex(), 1);

  // After previous, remove takes the element at the cursor, which stays.
  it->next();  // 3
  EXPECT_EQ(ScaledComparator::valueOf(it->previous().get()), 3);
  it->remove();
  EXPECT_EQ(values(*list), (Ints{1, 4}));
  // previous had already moved the cursor from 2 to 1, so removing the element at 1 leaves it
  // there, now in front of 4.
  EXPECT_EQ(it->nextIndex(), 1);
  EXPECT_EQ(it->previousIndex(), 0);

  // The new element goes in at cursor 1 and the cursor steps behind it, so next gives 4 and not 7.
  // Adding also forgets the last returned element, which is why remove throws afterwards.
  EXPECT_TRUE(it->add(keep(7)));
  EXPECT_EQ(values(*list), (Ints{1, 7, 4}));
  EXPECT_THROW(it->remove(), qx::IllegalStateException);
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 4);
  it->set(keep(8));
  it->set(keep(6));  // set may repeat: it leaves the last returned position
  EXPECT_EQ(values(*list), (Ints{1, 7, 6}));
  EXPECT_FALSE(it->hasNext());
  EXPECT_THROW(it->next(), qx::RangeErrorException);
  // The failed next did not move the cursor: it still equals the size, 3.
  EXPECT_EQ(it->nextIndex(), 3);

  Reference<ConstListIterator> start = list->createConstListIterator(0);
  EXPECT_FALSE(start->hasPrevious());
  EXPECT_THROW(start->previous(), qx::RangeErrorException);
  // At the start the previous index is -1, one below the first valid one.
  EXPECT_EQ(start->previousIndex(), -1);
}

TEST_P(CollListTest, SubListsAreWindowsOntoTheParent) {
  Reference<AbstractList> list = make({1, 2, 3, 4});
  // The start is included and the end is not: 1 to 3 covers the parent's indexes 1 and 2.
  Reference<List> sub = list->createSubList(1, 3);
  EXPECT_EQ(values(*sub), (Ints{2, 3}));
  // Clearing the window removes just its own range from the parent; 1 and 4 outside it stay.
  sub->clear();
  EXPECT_EQ(values(*list), (Ints{1, 4}));
  EXPECT_EQ(sub->getSize(), 0);
  EXPECT_EQ(ScaledComparator::valueOf(list->get(0).get()), 1);

  // Changes through the sub-list land at its offset in the parent.
  sub->add(keep(5));
  // Position 0 of the window is index 1 of the parent, so {1, 5, 4} becomes {1, 6, 5, 4}.
  sub->add(0, keep(6));
  EXPECT_EQ(values(*list), (Ints{1, 6, 5, 4}));
  EXPECT_EQ(values(*sub), (Ints{6, 5}));
  // Window index 1 is parent index 2, so 5 is replaced by 7; the next line removes 6 at parent
  // index 1.
  EXPECT_EQ(ScaledComparator::valueOf(sub->set(1, keep(7)).get()), 5);
  EXPECT_EQ(ScaledComparator::valueOf(sub->remove(0).get()), 6);
  EXPECT_EQ(values(*list), (Ints{1, 7, 4}));
  // The window now has one element. Index 1 must fail although the parent has 4 at the matching
  // place: the window's own size is the limit.
  EXPECT_THROW(sub->get(1), qx::RangeErrorException);
  EXPECT_THROW(sub->add(2, keep(1)), qx::RangeErrorException);

  // A sub-list of a sub-list works on its own parent.
  Reference<AbstractList> big = make({0, 1, 2, 3, 4, 5});
  Reference<List> outer = big->createSubList(1, 5);
  // The bounds count within outer, {1, 2, 3, 4}, so inner covers 2 and 3, which are indexes 2 and
  // 3 of big.
  Reference<List> inner = outer->createSubList(1, 3);
  EXPECT_EQ(values(*inner), (Ints{2, 3}));
  // The removal passes through both parents: outer shrinks with inner and stays usable, since the
  // change came through its own sub-list.
  inner->remove(0);
  EXPECT_EQ(values(*outer), (Ints{1, 3, 4}));
  EXPECT_EQ(values(*big), (Ints{0, 1, 3, 4, 5}));
  EXPECT_EQ(outer->indexOf(unk(item(4))), 2);

  // A change of the parent behind the sub-list's back.
  Reference<List> stale = list->createSubList(0, 2);
  // This removes 4, which lies outside the window 0 to 2. The sub-list still has to fail, as it
  // goes by the fact of the change and not by its place.
  list->remove(2);
  EXPECT_TRUE(throwsPlainException([&] { stale->get(0); }));
}

TEST_P(CollListTest, SubListIteratorKeepsTheSubListUsable) {
  Reference<AbstractList> list = make({1, 2, 3, 4});
  Reference<List> sub = list->createSubList(1, 3);
  Reference<ListIterator> it = sub->createListIterator(0);
  EXPECT_EQ(it->nextIndex(), 0);
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 2);
  // A set on a list makes other iterators stale. Made through the sub-list's iterator, it must
  // leave the sub-list in step with its parent, so the read below works.
  it->set(keep(9));
  EXPECT_EQ(ScaledComparator::valueOf(sub->get(0).get()), 9);
  it->next();
  EXPECT_FALSE(it->hasNext());
  // Unlike an iterator of the list itself, which throws a RangeErrorException at its ends, a
  // sub-list's iterator throws a plain qx::Exception.
  EXPECT_TRUE(throwsPlainException([&] { it->next(); }));
  // The failed next left the last returned element in place, so this removes 3 and the window
  // becomes {9}.
  it->remove();
  EXPECT_EQ(sub->getSize(), 1);
  it->add(keep(8));
  EXPECT_EQ(values(*sub), (Ints{9, 8}));
  EXPECT_EQ(values(*list), (Ints{1, 9, 8, 4}));
  EXPECT_TRUE(it->hasPrevious());
  EXPECT_EQ(ScaledComparator::valueOf(it->previous().get()), 8);
  Reference<ListIterator> first = sub->createListIterator(0);
  // The parent has 1 in front of the window, but the iterator must stop at the window's start.
  EXPECT_TRUE(throwsPlainException([&] { first->previous(); }));
  EXPECT_EQ(sub->lastIndexOf(unk(item(8))), 1);
}

// The hash starts at 1 and takes each element in order as hash * 38 + element hash, modulo 2^32.
// For {1, 2} that is 39 * 38 + 2 = 1484. A zero element still multiplies, so {3, 0, 7} gives 59211
// and differs from {3, 7}.
TEST_P(CollListTest, HashUsesMultiplier38) {
  struct Case {
    Ints content;
    uint32_t hash;
  } cases[] = {
      {{}, 1u},
      {{5}, 38u + 5u},
      {{1, 2}, (38u + 1u) * 38u + 2u},
      {{-1}, 37u},  // 38 + 0xFFFFFFFF wraps
      {{3, 0, 7}, ((38u + 3u) * 38u + 0u) * 38u + 7u},
  };
  for (const Case& c : cases) EXPECT_EQ(make(c.content)->hashCode(), c.hash);
}

TEST_P(CollListTest, CompareToListGivesTheComparatorsOwnResult) {
  Reference<ScaledComparator> scaled(new ScaledComparator());
  struct Case {
    Ints a, b;
    // Where one list is the beginning of the other the result is -1 or 1. Otherwise the
    // comparator's value for the first differing pair is returned as it is: 3 against 7 gives -40,
    // and 9 against 2 gives 70.
    int32_t order;
  } cases[] = {
      {{1}, {1, 2}, -1}, {{1, 2}, {1}, 1}, {{}, {}, 0}, {{3}, {7}, -40}, {{1, 9}, {1, 2}, 70},
  };
  for (const Case& c : cases) {
    // Both lists get the same comparator, so the expected number does not depend on which of them
    // is asked.
    Reference<AbstractList> a = make(c.a, scaled->face());
    Reference<AbstractList> b = make(c.b, scaled->face());
    EXPECT_EQ(a->compareTo(*b), c.order);
    EXPECT_EQ(a->equals(*b), c.order == 0);
  }
  Reference<AbstractList> list = make({1});
  Reference<HashMap> map(new HashMap());
  // Ordering a list against a map has no meaning and throws, while equality simply answers false.
  EXPECT_THROW(list->compareTo(*map), qx::CastFailedException);
  EXPECT_FALSE(list->equals(*map));
  EXPECT_EQ(list->compareTo(*list), 0);
}

TEST_P(CollListTest, SearchFindsFirstAndLastPositions) {
  Reference<AbstractList> list = make({1, 2, 1});
  // Each keep() passes another object with the same value, so a match can come only from the
  // comparator.
  EXPECT_EQ(list->indexOf(keep(1)), 0);
  EXPECT_EQ(list->lastIndexOf(keep(1)), 2);
  EXPECT_EQ(list->indexOf(keep(2)), 1);
  EXPECT_EQ(list->indexOf(keep(4)), -1);
  EXPECT_EQ(list->lastIndexOf(keep(4)), -1);
  EXPECT_TRUE(list->contains(keep(2)));
  EXPECT_FALSE(list->contains(nullptr));
  // Null is a legal element: it is stored, can be searched for, and comes back from get as an
  // empty reference.
  list->add(nullptr);
  EXPECT_TRUE(list->contains(nullptr));
  EXPECT_EQ(list->indexOf(nullptr), 3);
  EXPECT_FALSE(list->get(3));
}

TEST_P(CollListTest, GenericBulkOperations) {
  Reference<AbstractList> list = make({1, 2, 1, 3});
  // Bulk calls return whether the list changed, so adding nothing gives false, while an empty
  // collection counts as fully contained.
  EXPECT_FALSE(list->addAll(*make()));
  EXPECT_TRUE(list->containsAll(*make()));
  EXPECT_TRUE(list->containsAll(*make({3, 1})));
  EXPECT_FALSE(list->containsAll(*make({3, 4})));

  EXPECT_TRUE(list->remove(keep(1)));  // only the first
  EXPECT_EQ(values(*list), (Ints{2, 1, 3}));
  list->add(0, keep(1));

  // removeAll takes away one occurrence for each element of its argument: {1, 1, 2} less {1}
  // leaves {1, 2}, and both ones go only if the argument holds two.
  Reference<AbstractList> once = make({1, 1, 2});
  EXPECT_TRUE(once->removeAll(*make({1})));
  EXPECT_EQ(values(*once), (Ints{1, 2}));
  Reference<AbstractList> twice = make({1, 1, 2});
  EXPECT_TRUE(twice->removeAll(*make({1, 1})));
  EXPECT_EQ(values(*twice), (Ints{2}));
  EXPECT_FALSE(twice->removeAll(*make({7})));

  // The list is {1, 2, 1, 3} again. Every element is in the argument, so nothing changes and the
  // result is false.
  EXPECT_FALSE(list->retainAll(*make({1, 2, 3})));
  // In contrast to removeAll, a single 1 in the argument keeps both ones.
  EXPECT_TRUE(list->retainAll(*make({1})));
  EXPECT_EQ(values(*list), (Ints{1, 1}));
  EXPECT_TRUE(list->retainAll(*make()));
  EXPECT_TRUE(list->isEmpty());

  EXPECT_TRUE(list->addAll(*make({4, 5})));
  // The inserted elements keep their order: 6 and 7 go in front of the 5 at index 1.
  EXPECT_TRUE(list->addAll(1, *make({6, 7})));
  EXPECT_EQ(values(*list), (Ints{4, 6, 7, 5}));
}

TEST_P(CollListTest, FailingComparatorSurfacesItsCode) {
  const QXRESULT code = static_cast<QXRESULT>(0x8BB31234);
  // As used here, the second argument is how many comparator calls succeed before the code is
  // returned: none here, one for the comparator further down.
  Reference<ScaledComparator> failing(new ScaledComparator(code, 0));
  Reference<AbstractList> list = make({1, 2}, failing->face());
  Reference<AbstractList> other = make({1, 2}, failing->face());
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"contains", [&] { list->contains(keep(1)); }},
      {"remove", [&] { list->remove(keep(1)); }},
      {"indexOf", [&] { list->indexOf(keep(1)); }},
      {"lastIndexOf", [&] { list->lastIndexOf(keep(1)); }},
      {"hashCode", [&] { list->hashCode(); }},
      {"compareTo", [&] { list->compareTo(*other); }},
      {"equals", [&] { list->equals(*other); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Without this a call that returns normally would pass unnoticed, as the check of the code
      // runs only in the handler.
      ADD_FAILURE() << c.what << " did not throw";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(e.getResult(), code) << c.what;
    }
  }
  // A failed search inside remove must not cost an element.
  EXPECT_EQ(list->getSize(), 2);

  // A failure in the middle of removeAll keeps what went before it.
  Reference<ScaledComparator> late(new ScaledComparator(code, 1));
  Reference<AbstractList> partly = make({1, 2, 3}, late->face());
  // Comparing 1 with 1 is the one call that succeeds, so 1 is removed. The search for 3 then fails
  // at its first comparison, and {2, 3} remains.
  EXPECT_THROW(partly->removeAll(*make({1, 3})), qx::ResultException);
  EXPECT_EQ(values(*partly), (Ints{2, 3}));
}

TEST_P(CollListTest, ElementsAreHeldByCountedReferences) {
  Reference<Item> a = item(1);
  Reference<Item> b = item(2);
  // Later counts are relative to this one, so the test does not depend on how many references the
  // helper holds.
  uint32_t base = a->GetRefCount();
  {
    Reference<AbstractList> list = make();
    list->add(unk(a));
    list->add(unk(a));
    list->add(0, unk(b));
    // The list is {b, a, a}, and the same object stored twice counts twice.
    EXPECT_EQ(a->GetRefCount(), base + 2);
    Reference<IQXUnknown> got = list->get(1);
    // get hands out a reference of its own, which must be dropped before the next count.
    EXPECT_EQ(a->GetRefCount(), base + 3);
    got.reset();
    list->set(1, unk(b));
    // The replaced entry was released: set returns it in a temporary that is gone at the end of
    // the statement.
    EXPECT_EQ(a->GetRefCount(), base + 1);
    list->remove(2);
    EXPECT_EQ(a->GetRefCount(), base);
    // Two entries are left in the list on purpose, so that its destructor has something to
    // release.
    list->add(unk(a));
    list->add(unk(a));
  }
  EXPECT_EQ(a->GetRefCount(), base);
  EXPECT_EQ(b->GetRefCount(), base);
}

TEST_P(CollListTest, IteratorsAndViewsKeepTheListAlive) {
  Reference<Item> a = item(1);
  Reference<Iterator> it;
  Reference<List> sub;
  {
    Reference<AbstractList> list = make();
    list->add(unk(a));
    list->add(unk(a));
    // Both objects are assigned to variables of the outer scope and become the only holders of the
    // list once the block ends.
    it = list->createIterator();
    sub = list->createSubList(1, 2);
  }
  EXPECT_TRUE(it->hasNext());
  EXPECT_EQ(ScaledComparator::valueOf(it->next().get()), 1);
  EXPECT_EQ(sub->getSize(), 1);
  it.reset();
  sub.reset();
  // Dropping the iterator and the sub-list frees the list and both its entries, leaving only the
  // test's own reference.
  EXPECT_EQ(a->GetRefCount(), 1u);
}

TEST_P(CollListTest, CloneIsNotSupportedAndNoCollectionInterfaceIsQueried) {
  Reference<AbstractList> list = make({1});
  // clone returns an owned raw pointer; the delete would free it if the call did not throw.
  EXPECT_THROW(delete list->clone(), qx::CloneNotSupportedException);
  void* out = nullptr;
  EXPECT_EQ(list->QueryInterface(IID_IQXComparable, &out), S_OK);
  // A successful query hands over a counted reference, which has to be released here or the list
  // would leak.
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_NE(list->QueryInterface(IID_IQXComparator, &out), S_OK);
}

INSTANTIATE_TEST_SUITE_P(CollLists, CollListTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ListKind>& info) {
                           // Gives readable names such as
                           // CollLists/CollListTest.GenericBulkOperations/LinkedList in place of a
                           // running number.
                           return std::string(info.param.name);
                         });

TEST(CollListCross, ArrayAndLinkedListsWithEqualContentAreEqual) {
  Reference<Item> a = item(4), b = item(9);
  Reference<ArrayList> source(new ArrayList());
  source->add(unk(a));
  source->add(unk(b));
  Reference<ArrayList> array(new ArrayList(*source));
  Reference<LinkedList> linked(new LinkedList(*source));
  // Equality goes by the elements and not by the class, in both directions, and so the hashes have
  // to agree too.
  EXPECT_TRUE(array->equals(*linked));
  EXPECT_TRUE(linked->equals(*array));
  EXPECT_EQ(array->hashCode(), linked->hashCode());
  EXPECT_EQ(values(*linked), (Ints{4, 9}));
}

TEST(CollListCross, CopiesShareElementsButNotStorage) {
  Reference<ScaledComparator> scaled(new ScaledComparator());
  Reference<Item> a = item(1), b = item(2);
  Reference<LinkedList> linked(new LinkedList(scaled->face()));
  linked->add(unk(a));
  linked->add(unk(b));
  Reference<LinkedList> linkedCopy(new LinkedList(*linked));
  // Copying from another list class passes the comparator explicitly, whereas the copies made from
  // the same class take it along.
  Reference<ArrayList> array(new ArrayList(*linked, scaled->face()));
  Reference<ArrayList> arrayCopy(new ArrayList(*array));
  EXPECT_EQ(linkedCopy->getComparator(), scaled->face());
  EXPECT_EQ(arrayCopy->getComparator(), scaled->face());
  // The same pointer, not just an equal value: copying a list does not copy its elements.
  EXPECT_EQ(linkedCopy->get(0).get(), unk(a));
  EXPECT_EQ(arrayCopy->get(1).get(), unk(b));
  linkedCopy->remove(0);
  arrayCopy->clear();
  EXPECT_EQ(values(*linked), (Ints{1, 2}));
  EXPECT_EQ(values(*array), (Ints{1, 2}));
  // The three holders are the test, linked and array; both copies have given up their entry.
  EXPECT_EQ(a->GetRefCount(), 3u);
}

// A collection whose walk fails after two elements.
class BrokenSource : public AbstractCollection {
 public:
  // The pointer is borrowed, so the caller's item must outlive the source and its iterators.
  explicit BrokenSource(IQXUnknown* element) : m_element(element) {}
  // Promises one element more than the walk delivers.
  int32_t getSize() const override { return 3; }
  Reference<Iterator> createIterator() override { return Reference<Iterator>(new It(m_element)); }
  Reference<ConstIterator> createConstIterator() const override {
    return Reference<ConstIterator>(new It(m_element));
  }

 private:
  class It : public qx::ComObject, public virtual Iterator {
   public:
    explicit It(IQXUnknown* element) : m_element(element) {}
    QXRESULT QueryInterface(QXREFIID iid, void** out) override {
      return ComObject::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return ComObject::AddRef(); }
    uint32_t Release() override { return ComObject::Release(); }
    // The walk never ends normally; only the exception from next stops it.
    bool hasNext() override { return true; }
    Reference<IQXUnknown> next() override {
      // Calls one and two deliver the element, the third throws, so a constructor is interrupted
      // while holding two references.
      if (++m_calls > 2) throw qx::IllegalStateException();
      return Reference<IQXUnknown>(m_element);
    }
    void remove() override {}

   private:
    IQXUnknown* m_element;
    int m_calls = 0;
  };
  IQXUnknown* m_element;
};

TEST(CollListCross, ConstructorCopyFailureReleasesWhatItTook) {
  Reference<Item> a = item(1);
  Reference<BrokenSource> source(new BrokenSource(unk(a)));
  // When a constructor throws, the language frees the memory but does not run that class's
  // destructor, so the entries already taken must be released in another way. The count of 1 below
  // proves it.
  EXPECT_THROW(new ArrayList(*source), qx::IllegalStateException);
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_THROW(new LinkedList(*source), qx::IllegalStateException);
  EXPECT_EQ(a->GetRefCount(), 1u);
}

// These must match the exported functions exactly, because the casts from dlsym check nothing.
typedef IQXUnknown* (*MakeListFn)(int32_t count);
typedef QXRESULT (*UseListFn)(IQXUnknown* list, int32_t* sum, uint32_t* hash);

TEST(CollListCross, ListMadeInOneLibraryIsUsedAndReleasedInAnother) {
  ASSERT_TRUE(qxtest::hasEnv("QX_TEST_BIN_DIR"));
  const std::string dir = qxtest::env("QX_TEST_BIN_DIR");
  std::string maker = dir + "/libqxtest_coll_maker.so";
  std::string user = dir + "/libqxtest_coll_user.so";
  // RTLD_LOCAL keeps each library's symbols from resolving the other's, and RTLD_NOW reports a
  // missing symbol here and not at a later call.
  void* makerLib = dlopen(maker.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(makerLib, nullptr) << dlerror();
  void* userLib = dlopen(user.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(userLib, nullptr) << dlerror();
  auto make = reinterpret_cast<MakeListFn>(dlsym(makerLib, "qxtestCollMakeList"));
  auto use = reinterpret_cast<UseListFn>(dlsym(userLib, "qxtestCollUseAndRelease"));
  ASSERT_NE(make, nullptr);
  ASSERT_NE(use, nullptr);

  IQXUnknown* list = make(4);
  ASSERT_NE(list, nullptr);
  // The maker is gone before its list is used: nothing of the list lives in
  // the maker's code or heap.
  EXPECT_EQ(dlclose(makerLib), 0);
  int32_t sum = 0;
  uint32_t hash = 0;
  // This call also gives up the reference received from make, so the list must not be touched
  // afterwards.
  EXPECT_EQ(use(list, &sum, &hash), S_OK);
  EXPECT_EQ(sum, 0 + 1 + 2 + 3);
  uint32_t expected = 1;
  // Repeats the rule of the hash test, starting at 1 and multiplying by 38, for the elements 0 to
  // 3.
  for (int32_t i = 0; i < 4; ++i) expected = expected * 38u + qx::Integer32(i).hashCode();
  EXPECT_EQ(hash, expected);
  EXPECT_EQ(dlclose(userLib), 0);
}

}  // namespace
