// Run-time classes and the class registry: lookups by name and by type,
// creation by name, the not-found and no-creator exceptions, first
// registration wins, and the lazily created registry itself.
#include <gtest/gtest.h>
#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/String.h>

#include <atomic>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "qxtest_text.h"

using qx::Class;
using qx::ClassManagerBase;

namespace classtest {

// Its only registerClass call passes a null name and is refused, so lookups by this type fail all
// through the process. Registering it elsewhere would break the tests that count on that.
class Unlisted : public qx::Object {};
// First and Second compete for one name, classtest.Twice. They must be distinct types, because the
// test tells the kept row from the dropped one by type.
class First : public qx::Object {};
class Second : public qx::Object {};
// Tests that register types use their own, so they also pass in one process.
class Third : public qx::Object {};

// Creators of the form registerClass takes as its third argument. Each returns a bare new object,
// and the caller wraps it in a qx::Reference to own it.
qx::Object* makeFirst() { return new First(); }
qx::Object* makeSecond() { return new Second(); }
qx::Object* makeThird() { return new Third(); }

}  // namespace classtest

namespace {

using qxtest::text;

class ClassRegistry : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, because another test may have freed the registry. When
  // the classes are still there, the call changes nothing.
  void SetUp() override { qx::registerBuiltinClasses(); }
};

// The first row of the built-in table under this name (the one that wins).
const qx::ClassTableRow* firstRow(const char16_t* name) {
  // The table carries no length. It ends at the row whose type is null, so that row's name is
  // never compared.
  for (const qx::ClassTableRow* row = qx::builtinClassTable(); row->type != nullptr; ++row) {
    if (QXStrCmpW(row->name, name) == 0) return row;
  }
  return nullptr;
}

}  // namespace

TEST_F(ClassRegistry, StringByNameCreatesEmptyUnreferencedString) {
  const Class* cls = Class::forName(u"CQXString");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(qxtest::ascii(cls->getName()), "CQXString");
  EXPECT_EQ(*cls->getType(), typeid(qx::String));
  qx::Object* made = cls->createInstance();
  ASSERT_NE(made, nullptr);
  // The count is still zero here, so nothing owns the object until hold takes the first reference
  // on the next line.
  EXPECT_EQ(made->GetRefCount(), 0u);
  qx::Reference<qx::Object> hold(made);
  auto* str = dynamic_cast<qx::String*>(made);
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->getLength(), 0);
  // Even an empty string hands out a buffer with a terminator, so reading index 0 is valid.
  EXPECT_EQ(str->getData()[0], u'\0');
  EXPECT_TRUE(cls->isInstance(*made));
  // Lookup by name, lookup by type and getClass must all lead to one and the same Class object, so
  // pointers are compared.
  EXPECT_EQ(Class::forType(typeid(qx::String)), cls);
  EXPECT_EQ(made->getClass(), cls);
}

// Every row is found by its name; every class found by a creator row makes
// an object of exactly the row's type, unreferenced; the winning row of a
// name without a creator refuses to create.
TEST_F(ClassRegistry, EveryBuiltinRowIsFoundAndCreatesItsOwnType) {
  int rows = 0;
  for (const qx::ClassTableRow* row = qx::builtinClassTable(); row->type != nullptr; ++row, ++rows) {
    SCOPED_TRACE(qxtest::ascii(row->name));
    const Class* cls = nullptr;
    ASSERT_NO_THROW(cls = Class::forName(row->name));
    EXPECT_EQ(QXStrCmpW(cls->getName(), row->name), 0);
    EXPECT_EQ(*cls->getType(), *row->type);
    // Only the types are compared, not the Class pointers: for a type registered under two names,
    // this lookup gives the class of the first name.
    EXPECT_EQ(*Class::forType(row->type)->getType(), *row->type);
    // The current row may be a later duplicate that the registry dropped. For the second
    // qx::IntOverflowException row the creator is null, yet cls can create, because the first
    // row's creator was kept.
    const qx::ClassTableRow* winner = firstRow(row->name);
    ASSERT_NE(winner, nullptr);
    if (winner->creator != nullptr) {
      qx::Object* made = cls->createInstance();
      ASSERT_NE(made, nullptr);
      qx::Reference<qx::Object> hold(made);
      // typeid of the dereferenced pointer gives the dynamic type, so a creator that made a
      // derived or unrelated class would show here.
      EXPECT_EQ(typeid(*made), *row->type);
      EXPECT_TRUE(cls->isInstance(*made));
      EXPECT_EQ(made->getClass(), Class::forType(row->type));
      EXPECT_EQ(made->GetRefCount(), 1u);
    } else {
      // A plain try block instead of EXPECT_THROW, because the exception is also checked for an
      // empty description.
      try {
        cls->createInstance();
        ADD_FAILURE() << "created without a creator";
      } catch (const qx::IllegalAccessException& e) {
        EXPECT_EQ(e.getDescription().getLength(), 0);
      }
    }
  }
  // An empty table would pass the loop without checking anything.
  EXPECT_GT(rows, 0);
}

TEST_F(ClassRegistry, MissingNameThrowsClassNotFoundWithThatName) {
  // Near misses of a real name: other case, a blank before or after, one letter less or more, and
  // one accented letter. All fail, so matching is exact, without trimming or folding.
  const char16_t* missing[] = {
      u"cqxstring",      u"CQXSTRING",   u"CqxString", u"CQXString ", u" CQXString",
      u"CQXStrin",       u"CQXStringX",  u"qx::String", u"",          u"QX::EXCEPTION",
      u"CQXStr\u00efng",
  };
  for (const char16_t* name : missing) {
    SCOPED_TRACE(qxtest::ascii(name));
    try {
      Class::forName(name);
      ADD_FAILURE() << "found";
    } catch (const qx::ClassNotFoundException& e) {
      // typeid on the caught reference sees the dynamic type, so a subclass of
      // ClassNotFoundException would not pass.
      EXPECT_EQ(typeid(e), typeid(qx::ClassNotFoundException));
      EXPECT_EQ(text(e.getDescription()), std::u16string(name));
      EXPECT_EQ(e.getResult(), E_FAIL);
    }
  }
  // A null name is answered like an unknown one, by the same exception.
  EXPECT_THROW(Class::forName(nullptr), qx::ClassNotFoundException);
}

TEST_F(ClassRegistry, UnregisteredTypeThrowsWithReadableTypeName) {
  // Pairs a type with the text expected in the exception: the name as written in source, with its
  // namespace, and not the raw type_info::name() of the platform.
  struct Case {
    const std::type_info* type;
    const char* readable;
  } cases[] = {
      {&typeid(classtest::Unlisted), "classtest::Unlisted"},
      {&typeid(qx::ResultException), "qx::ResultException"},
      {&typeid(int), "int"},
  };
  for (const auto& c : cases) {
    try {
      Class::forType(*c.type);
      ADD_FAILURE() << "found " << c.readable;
    } catch (const qx::ClassNotFoundException& e) {
      EXPECT_EQ(qxtest::ascii(e.getDescription()), c.readable);
    }
  }
  // The object root falls back on "Object" for a class nobody registered.
  classtest::Unlisted object;
  EXPECT_THROW(object.getClass(), qx::ClassNotFoundException);
  // rfind with start position 0 can only match at the very beginning, so a result of 0 means the
  // text starts with "Object@". What follows the @ is left open.
  EXPECT_EQ(qxtest::ascii(object.toString()).rfind("Object@", 0), 0u) << qxtest::ascii(object.toString());
}

TEST_F(ClassRegistry, IsInstanceIsTheExactTypeOnly) {
  const Class* intError = Class::forName(u"qx::IntErrorException");
  const Class* exception = Class::forName(u"qx::Exception");
  qx::IntErrorException base;
  qx::IntDivByZeroException derived;
  qx::Exception root;
  EXPECT_TRUE(intError->isInstance(base));
  EXPECT_FALSE(intError->isInstance(derived));
  EXPECT_FALSE(intError->isInstance(root));
  EXPECT_TRUE(exception->isInstance(root));
  EXPECT_FALSE(exception->isInstance(base));
  // The object that intError refused still has a class of its own, found by its exact type.
  EXPECT_EQ(derived.getClass(), Class::forName(u"qx::IntDivByZeroException"));
  qx::Object plain;
  // A plain qx::Object is registered, so its text starts with its class name CQXObject and not
  // with the fallback "Object".
  EXPECT_EQ(qxtest::ascii(plain.toString()).rfind("CQXObject@", 0), 0u) << qxtest::ascii(plain.toString());
}

TEST_F(ClassRegistry, NameNamedTwiceKeepsItsFirstCreator) {
  // The built-in table names three exceptions twice, the second time
  // without a creator.
  for (const char16_t* name : {u"qx::IntOverflowException", u"qx::IntDivByZeroException", u"qx::IntErrorException"}) {
    // If the later row without a creator had won, createInstance would throw
    // IllegalAccessException here.
    qx::Reference<qx::Object> made(Class::forName(name)->createInstance());
    EXPECT_TRUE(Class::forName(name)->isInstance(*made)) << qxtest::ascii(name);
  }
  ClassManagerBase* registry = ClassManagerBase::getInstance();
  static const char16_t kTwice[] = u"classtest.Twice";
  registry->registerClass(kTwice, &typeid(classtest::First), &classtest::makeFirst);
  // A name already taken is passed over quietly: the call returns normally and the first type and
  // creator stay.
  registry->registerClass(kTwice, &typeid(classtest::Second), &classtest::makeSecond);
  // The literal is a different array from kTwice, so finding the class shows that names are
  // compared by content and not by address.
  const Class* cls = Class::forName(u"classtest.Twice");
  EXPECT_EQ(*cls->getType(), typeid(classtest::First));
  qx::Reference<qx::Object> made(cls->createInstance());
  EXPECT_EQ(typeid(*made), typeid(classtest::First));
  // The second row was dropped whole: its type is not registered either.
  EXPECT_THROW(Class::forType(typeid(classtest::Second)), qx::ClassNotFoundException);
}

TEST_F(ClassRegistry, TypeNamedTwiceKeepsItsFirstClassForLookupByType) {
  ClassManagerBase* registry = ClassManagerBase::getInstance();
  static const char16_t kFirst[] = u"classtest.FirstName";
  static const char16_t kSecond[] = u"classtest.SecondName";
  // A null creator is accepted, unlike a null name or type. It gives a class that can be looked up
  // but not created.
  registry->registerClass(kFirst, &typeid(classtest::Third), nullptr);
  // The name is new but the type is taken, so this class is reachable by name only. Lookup by type
  // stays with classtest.FirstName.
  registry->registerClass(kSecond, &typeid(classtest::Third), &classtest::makeThird);
  EXPECT_EQ(qxtest::ascii(Class::forType(typeid(classtest::Third))->getName()), "classtest.FirstName");
  const Class* second = Class::forName(u"classtest.SecondName");
  EXPECT_EQ(*second->getType(), typeid(classtest::Third));
  qx::Reference<qx::Object> made(second->createInstance());
  EXPECT_TRUE(second->isInstance(*made));
  // getClass answers by type, so the first name.
  EXPECT_EQ(made->getClass(), Class::forName(u"classtest.FirstName"));
}

TEST_F(ClassRegistry, NullNameOrTypeIsRefusedAndChangesNothing) {
  ClassManagerBase* registry = ClassManagerBase::getInstance();
  static const char16_t kName[] = u"classtest.NullType";
  try {
    registry->registerClass(kName, nullptr, nullptr);
    ADD_FAILURE() << "registered a null type";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), E_INVALIDARG);
  }
  // Here the type is valid and the name is null. The two lookups below show that neither refused
  // call left an entry, by name or by type.
  EXPECT_THROW(registry->registerClass(nullptr, &typeid(classtest::Unlisted), nullptr), qx::ResultException);
  EXPECT_THROW(Class::forName(kName), qx::ClassNotFoundException);
  EXPECT_THROW(Class::forType(typeid(classtest::Unlisted)), qx::ClassNotFoundException);
  EXPECT_THROW(Class::forType(static_cast<const std::type_info*>(nullptr)), qx::ClassNotFoundException);
}

// Both maps hold a reference to each class, and freeing the registry gives
// both back; the next use starts an empty registry.
TEST_F(ClassRegistry, FreeInstanceReleasesEveryClassAndNextUseStartsEmpty) {
  // The const_cast is needed because lookups return a const Class, while the holder must count
  // references on it. Count: one for the name map, one for the type map and one for held, so 3.
  qx::Reference<Class> held(const_cast<Class*>(Class::forName(u"CQXString")));
  EXPECT_EQ(held->GetRefCount(), 3u);
  ClassManagerBase::freeInstance();
  // Freeing took away the two map references, 3 - 2 = 1, and held alone keeps the class alive and
  // readable.
  EXPECT_EQ(held->GetRefCount(), 1u);
  EXPECT_EQ(qxtest::ascii(held->getName()), "CQXString");
  ClassManagerBase::freeInstance();  // nothing there: no effect
  EXPECT_THROW(Class::forName(u"CQXString"), qx::ClassNotFoundException);
  qx::registerBuiltinClasses();
  const Class* again = Class::forName(u"CQXString");
  // held still keeps the old class alive, so the new one cannot have been given the same address
  // and the comparison means something.
  EXPECT_NE(again, held.get());
  // Only the two maps count here, because again is a plain pointer that holds no reference.
  EXPECT_EQ(again->GetRefCount(), 2u);
}

TEST_F(ClassRegistry, RegisteringTheTableTwiceAddsNothing) {
  const Class* before = Class::forName(u"qx::Exception");
  qx::registerBuiltinClasses();
  EXPECT_EQ(Class::forName(u"qx::Exception"), before);
  // SetUp had already registered the table once. A class replaced or entered again would show as
  // another pointer or as a count above 2.
  EXPECT_EQ(before->GetRefCount(), 2u);
}

TEST_F(ClassRegistry, ClassesThemselvesAreRegisteredButNotCreatable) {
  const Class* cls = Class::forName(u"CQXString");
  // A Class is itself an object with a class, found under qx::Class.
  EXPECT_EQ(cls->getClass(), Class::forName(u"qx::Class"));
  EXPECT_THROW(Class::forName(u"qx::Class")->createInstance(), qx::IllegalAccessException);
  EXPECT_THROW(Class::forName(u"CQXAtomic")->createInstance(), qx::IllegalAccessException);
}

// Threads that meet an absent registry at once all get the same one.
TEST(ClassRegistryStartup, ConcurrentFirstUseBuildsOneRegistry) {
  // A race may not show in one try, so it is run 20 times, and each round frees the registry first
  // to make the next use the first one.
  for (int round = 0; round < 20; ++round) {
    ClassManagerBase::freeInstance();
    constexpr int kThreads = 8;
    // Start gate: each thread reports in ready and then spins on go, so that all eight reach
    // getInstance as close together as possible.
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<ClassManagerBase*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value, because the loop changes it while threads run. Each thread writes
      // only its own slot of seen, so the vector needs no lock.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        seen[i] = ClassManagerBase::getInstance();
        // A fresh registry is empty: a lookup is answered, not crashed.
        EXPECT_THROW(Class::forName(u"CQXString"), qx::ClassNotFoundException);
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true, std::memory_order_release);
    // The slots of seen may be read only after the joins, which order the threads' writes before
    // the reads below.
    for (auto& t : threads) t.join();
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(ClassManagerBase::getInstance(), seen[0]);
  }
  // Leaves no registry behind. The next test must register the classes itself, as the fixture does
  // in SetUp.
  ClassManagerBase::freeInstance();
}

// After start-up registration, lookups from many threads read the same maps.
TEST(ClassRegistryStartup, LookupsFromManyThreadsAgree) {
  // This test does not use the fixture, so it fills the registry itself, and does so before the
  // first thread starts.
  qx::registerBuiltinClasses();
  const Class* expected = Class::forName(u"CQXString");
  std::vector<std::thread> threads;
  // The threads count mismatches, and the result is checked once after the joins instead of in
  // each of the 24000 lookups.
  std::atomic<int> wrong{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        if (Class::forName(u"CQXString") != expected) wrong.fetch_add(1);
        if (Class::forType(typeid(qx::String)) != expected) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
