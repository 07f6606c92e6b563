// The default comparator: order and hash through the comparable face of
// class-library objects, addresses for everything else.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/Comparator.h>

#include "tests/collections_helpers/items.h"

using collections_test::Item;
using collections_test::item;
using collections_test::unk;
using qx::Reference;
using qx::util::Comparator;

namespace {

// A component with no comparable face.
class Foreign : public qx::ComObject {};

// Its comparable face fails with a chosen code.
class Failing : public qx::Object {
 public:
  int32_t compareTo(const qx::Object&) const override { throw qx::ResultException(kCode); }
  // A code different from compareTo's, so the test can tell which of the two methods failed.
  uint32_t hashCode() const override { throw qx::ResultException(kCode + 1); }
  static constexpr QXRESULT kCode = static_cast<QXRESULT>(0x8BB30100);
};

// The size of an ordering result is not fixed, so only its sign is compared.
int32_t sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(CollComparator, ComparesObjectsThroughTheirOwnOrder) {
  Reference<IQXComparator> c = qx::collections::GetDefaultComparator();
  Reference<Item> one = item(1), two = item(2), otherOne = item(1);
  struct Case {
    IQXUnknown* a;
    IQXUnknown* b;
    int32_t order;
  } cases[] = {{unk(one), unk(two), -1}, {unk(two), unk(one), 1}, {unk(one), unk(otherOne), 0}};
  for (const Case& k : cases) {
    // No case expects 99, so a call that returns S_OK without writing the result is noticed.
    int32_t order = 99;
    EXPECT_EQ(c->Compare(k.a, k.b, &order), S_OK);
    EXPECT_EQ(sign(order), k.order);
  }
  uint32_t hash = 0;
  EXPECT_EQ(c->Hash(unk(two), &hash), S_OK);
  // The hash is the item's own, which for the value 2 is 2.
  EXPECT_EQ(hash, 2u);

  // A string on the stack, referenced by nobody, survives being a probe.
  qx::String probe(u"probe");
  qx::String same(u"probe");
  int32_t order = 99;
  EXPECT_EQ(c->Compare(same.GetUnknown(), probe.GetUnknown(), &order), S_OK);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(c->Hash(probe.GetUnknown(), &hash), S_OK);
  EXPECT_EQ(hash, probe.hashCode());
  // The count is back at zero, so whatever references the calls took on the probe were given back
  // without destroying it.
  EXPECT_EQ(probe.GetRefCount(), 0u);
}

TEST(CollComparator, OrdersForeignObjectsAndNullByAddress) {
  Reference<IQXComparator> c = qx::collections::GetDefaultComparator();
  Reference<Foreign> x(new Foreign()), y(new Foreign());
  // The heap gives no order for the two objects, so they are sorted by address before the cases
  // are built.
  IQXUnknown* low = x.get() < y.get() ? x.get() : y.get();
  IQXUnknown* high = x.get() < y.get() ? y.get() : x.get();
  struct Case {
    IQXUnknown* a;
    IQXUnknown* b;
    // Null compares as address 0, before every object and equal to itself.
    int32_t order;
  } cases[] = {{low, high, -1}, {high, low, 1}, {low, low, 0}, {nullptr, low, -1},
               {low, nullptr, 1}, {nullptr, nullptr, 0}};
  for (const Case& k : cases) {
    int32_t order = 99;
    EXPECT_EQ(c->Compare(k.a, k.b, &order), S_OK);
    EXPECT_EQ(order, k.order);
  }
  uint32_t hash = 1;
  EXPECT_EQ(c->Hash(low, &hash), S_OK);
  // Only the low 32 bits of the address survive the cast on a 64-bit platform.
  EXPECT_EQ(hash, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low)));
  EXPECT_EQ(c->Hash(nullptr, &hash), S_OK);
  EXPECT_EQ(hash, 0u);
  // Comparing and hashing leave no reference behind on the object.
  EXPECT_EQ(x->GetRefCount(), 1u);
}

TEST(CollComparator, FailuresOfTheObjectPassUnchanged) {
  Reference<IQXComparator> c = qx::collections::GetDefaultComparator();
  Reference<Failing> f(new Failing());
  Reference<Item> one = item(1);
  int32_t order = 0;
  uint32_t hash = 0;
  // An exception thrown by the object must not cross the interface call; it arrives as the return
  // code, with its value unchanged.
  EXPECT_EQ(c->Compare(f->GetUnknown(), unk(one), &order), Failing::kCode);
  EXPECT_EQ(c->Hash(f->GetUnknown(), &hash), Failing::kCode + 1);
  // A null output pointer is answered with a code and not written to.
  EXPECT_EQ(c->Compare(unk(one), unk(one), nullptr), E_POINTER);
  EXPECT_EQ(c->Hash(unk(one), nullptr), E_POINTER);
}

TEST(CollComparator, ObjectOperations) {
  Reference<Comparator> a(new Comparator()), b(new Comparator());
  Reference<Item> other = item(1);
  // Two separate instances are interchangeable, so they are equal and compare as 0.
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->compareTo(*b), 0);
  EXPECT_FALSE(a->equals(*other));
  EXPECT_THROW(a->compareTo(*other), qx::CastFailedException);
  EXPECT_EQ(a->compare(*item(3), *item(5)), -1);
  EXPECT_EQ(a->hash(*item(7)), 7u);
  // clone returns an owned raw pointer, which the Reference takes over and releases.
  Reference<qx::Object> copy(a->clone());
  EXPECT_NE(dynamic_cast<Comparator*>(copy.get()), nullptr);

  // A subclass without a clone of its own must get the exception, because a copy made by the base
  // would silently lose the derived type. Equality is also refused between base and subclass.
  struct Derived : public Comparator {};
  Reference<Derived> derived(new Derived());
  EXPECT_THROW(delete derived->clone(), qx::CloneNotSupportedException);
  EXPECT_FALSE(a->equals(*derived));

  void* face = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IQXComparator, &face), S_OK);
  EXPECT_EQ(static_cast<IQXComparator*>(face), a->getComparatorFace());
  // Each successful query added a reference; without these releases the final count would not be
  // 1.
  static_cast<IQXComparator*>(face)->Release();
  ASSERT_EQ(a->QueryInterface(IID_IQXComparable, &face), S_OK);
  static_cast<IQXComparable*>(face)->Release();
  EXPECT_EQ(a->GetRefCount(), 1u);
}

TEST(CollComparator, OneDefaultComparatorForTheProcess) {
  // Sized before the threads start and never resized, so each thread writes its own slot without a
  // lock. The pointers own nothing and serve only for comparing addresses.
  std::vector<IQXComparator*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = qx::collections::GetDefaultComparator().get(); });
  // All threads must have finished before their slots are read.
  for (std::thread& t : threads) t.join();
  Reference<IQXComparator> first = qx::collections::GetDefaultComparator();
  // The second way of asking must give the very same object, not just an equal one.
  Reference<IQXComparator> second = CQXCollections::getDefaultComparator();
  EXPECT_EQ(first.get(), second.get());
  for (IQXComparator* p : seen) EXPECT_EQ(p, first.get());
  EXPECT_NE(dynamic_cast<Comparator*>(first.get()), nullptr);
}

}  // namespace
