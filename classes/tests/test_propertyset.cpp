// Property sets with parents and their component face, sets over another
// component, and the older typed properties and property sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/Double.h>
#include <qx/util/CQXPropertySet.h>
#include <qx/util/PropertySet.h>

#include "result_of.h"
#include "qxtest_text.h"

using qx::Reference;
using qx::String;
using qx::util::PropertySet;
using qx::util::qcom::IPropertySet;
using qx::util::qcom::QcomPropertySet;

namespace {

using qxtest::text;

using qxtest::narrow;

// Lists the set's own keys, without the parent's. They are sorted because the tests compare
// against a fixed list and should not depend on the order in which the set yields them.
std::vector<std::u16string> sortedKeys(const PropertySet& set) {
  std::vector<std::u16string> keys;
  Reference<const qx::collections::Set<String>> list = set.getKeys();
  Reference<qx::collections::ConstIterator<String>> it = list->createConstIterator();
  while (it->hasNext()) keys.push_back(text(*it->next()));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Builds a set of text pairs over an optional parent. The strings are temporaries, which works
// because the set keeps copies of its values.
Reference<PropertySet> makeSet(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows,
                               PropertySet* parent = nullptr) {
  Reference<PropertySet> set(new PropertySet(parent));
  for (const auto& row : rows) set->set(String(row.first), String(row.second));
  return set;
}

// A face's Get or Remove, read as text.
QXRESULT getText(IPropertySet* face, const char16_t* key, std::u16string* out, bool remove = false) {
  void* got = nullptr;
  QXRESULT hr = remove ? face->Remove(key, IID_IQXCharBuffer, &got) : face->Get(key, IID_IQXCharBuffer, &got);
  // On failure the callee must have left a null pointer, and the caller's text is not touched.
  // Tests that reuse one variable must therefore check the result first.
  if (QX_FAILED(hr)) {
    EXPECT_EQ(got, nullptr);
    return hr;
  }
  Reference<IQXCharBuffer> buffer;
  // The pointer came with a reference already counted, so attach takes it over; an ordinary
  // assignment would add a second one and leak the object.
  buffer.attach(static_cast<IQXCharBuffer*>(got));
  String copy;
  QXCopyCharBuffer(&copy, buffer.get());
  *out = text(copy);
  return hr;
}

QXRESULT setText(IPropertySet* face, const char16_t* key, const char16_t* value) {
  // This reference ends on return, so a set that wants to keep the value has to take its own hold
  // or copy during the call.
  Reference<String> object(new String(value));
  return face->Set(key, object->GetUnknown());
}

// An IQXUnknown of no class-library object, answering nothing but itself.
class ForeignUnknown : public IQXUnknown {
 public:
  // Compares the whole id and answers for IQXUnknown alone. Code that looks for a string or a
  // library object behind this pointer gets E_NOINTERFACE and a null pointer.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) == 0) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_count; }
  uint32_t Release() override { return --m_count; }
  uint32_t count() const { return m_count; }

 private:
  // Starts at 0, so count() shows just the references that others hold. The tests keep these
  // objects on the stack, and Release never deletes.
  uint32_t m_count = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// PropertySet

TEST(PropertySet, ParentSuppliesWhatTheSetLacks) {
  // The keys cover the cases: a is only in the parent, b is in both, c and e are only in the
  // child, and e is empty.
  Reference<PropertySet> parent = makeSet({{u"a", u"parent a"}, {u"b", u"parent b"}});
  Reference<PropertySet> child = makeSet({{u"b", u"child b"}, {u"c", u"child c"}, {u"e", u""}}, parent.get());
  EXPECT_EQ(text(child->get(String(u"a"))), u"parent a");
  EXPECT_EQ(text(child->get(String(u"b"))), u"child b");
  EXPECT_EQ(text(child->get(String(u"e"))), u"");  // an empty value is still a value
  EXPECT_TRUE(child->hasProperty(String(u"a")));
  EXPECT_TRUE(child->hasProperty(String(u"e")));
  EXPECT_FALSE(child->hasProperty(String(u"z")));
  EXPECT_FALSE(child->hasProperty(String(u"B")));  // keys are case-sensitive
  // A key found neither here nor in the parent is an error and not an empty text, so callers can
  // tell it from e.
  EXPECT_THROW(child->get(String(u"z")), qx::Exception);
  // Listing stops at the set itself: a can be read through the child but is not among its keys.
  EXPECT_EQ(sortedKeys(*child), (std::vector<std::u16string>{u"b", u"c", u"e"}));

  child->set(String(u"c"), String(u"replaced"));
  EXPECT_EQ(text(child->get(String(u"c"))), u"replaced");
  EXPECT_EQ(text(child->remove(String(u"b"))), u"child b");
  EXPECT_EQ(text(child->get(String(u"b"))), u"parent b");  // the parent's shows through again
  // Removing is milder than reading: a key that is not there gives an empty text and no exception.
  EXPECT_EQ(text(child->remove(String(u"missing"))), u"");

  // Clears the child alone. The parent's values can still be read through it, and the parent keeps
  // both its keys.
  child->clear();
  EXPECT_TRUE(sortedKeys(*child).empty());
  EXPECT_EQ(text(child->get(String(u"a"))), u"parent a");
  EXPECT_EQ(sortedKeys(*parent), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_THROW(Reference<PropertySet>(new PropertySet())->get(String(u"a")), qx::Exception);
}

TEST(PropertySet, StoresACopyOfTheValue) {
  Reference<PropertySet> set(new PropertySet());
  String value(u"first");
  set->set(String(u"k"), value);
  // Changing the caller's string afterwards must not reach the stored value, or one variable
  // reused for several keys would alter them all.
  value.append(u" changed");
  EXPECT_EQ(text(set->get(String(u"k"))), u"first");
}

TEST(PropertySet, ComponentFaceSharesTheMap) {
  Reference<PropertySet> parent = makeSet({{u"inherited", u"from parent"}});
  Reference<PropertySet> set = makeSet({{u"own", u"1"}}, parent.get());
  Reference<IPropertySet> face = PropertySet::getQcom(set.get());
  ASSERT_TRUE(face);

  // Writes through the face and reads through the set, then the other way round. A face working on
  // a copy of the map would fail one of the two.
  ASSERT_EQ(setText(face.get(), u"through face", u"2"), S_OK);
  EXPECT_EQ(text(set->get(String(u"through face"))), u"2");
  set->set(String(u"later"), String(u"3"));
  std::u16string got;
  EXPECT_EQ(getText(face.get(), u"later", &got), S_OK);
  EXPECT_EQ(got, u"3");
  EXPECT_EQ(getText(face.get(), u"inherited", &got), S_OK);
  EXPECT_EQ(got, u"from parent");

  EXPECT_EQ(getText(face.get(), u"own", &got, true), S_OK);
  EXPECT_EQ(got, u"1");
  EXPECT_FALSE(set->hasProperty(String(u"own")));
  EXPECT_EQ(getText(face.get(), u"own", &got, true), S_OK);  // removing a missing key gives an empty text
  EXPECT_EQ(got, u"");

  // Unlike Remove, Get reports a missing key as a failure, here as the result code E_FAIL where
  // the set itself throws.
  EXPECT_EQ(getText(face.get(), u"missing", &got), E_FAIL);

  // The value handed out answers only what a string answers.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(face->Get(u"later", IID_IPropertySet, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // A plain set's face does not hand out a key iterator. The tests of sets laid over such a face
  // depend on this answer.
  EXPECT_EQ(face->GetKeyIterator(IID_IQXConstIterator, &out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);

  // The face holds the map and the parent: they outlive the set.
  set.reset();
  parent.reset();
  EXPECT_EQ(getText(face.get(), u"inherited", &got), S_OK);
  EXPECT_EQ(got, u"from parent");
}

TEST(PropertySet, FaceRefusesValuesWithoutText) {
  Reference<PropertySet> set(new PropertySet());
  Reference<IPropertySet> face = PropertySet::getQcom(set.get());
  Reference<qx::Integer32> number(new qx::Integer32(5));
  // An Integer32 is a library object but offers no character buffer, and nothing converts it to
  // text here. The typed properties further down do accept one.
  EXPECT_EQ(face->Set(u"n", number->GetUnknown()), E_NOINTERFACE);
  ForeignUnknown foreign;
  EXPECT_EQ(face->Set(u"n", &foreign), E_NOINTERFACE);
  // A refused value must not be kept: the count is back at 0, or was never raised.
  EXPECT_EQ(foreign.count(), 0u);
  EXPECT_FALSE(set->hasProperty(String(u"n")));

  Reference<String> value(new String(u"v"));
  EXPECT_EQ(face->Set(nullptr, value->GetUnknown()), E_POINTER);
  EXPECT_EQ(face->Set(u"n", nullptr), E_POINTER);
  EXPECT_EQ(face->Get(u"n", IID_IQXCharBuffer, nullptr), E_POINTER);
  void* out = nullptr;
  EXPECT_EQ(face->Get(nullptr, IID_IQXCharBuffer, &out), E_POINTER);
  EXPECT_EQ(face->Remove(nullptr, IID_IQXCharBuffer, &out), E_POINTER);
  // The static function has no result code to return, so a null set comes back as an exception.
  EXPECT_THROW(PropertySet::getQcom(nullptr), qx::ResultException);
}

// ---------------------------------------------------------------------------
// QcomPropertySet

TEST(PropertySet, QcomSetOverAnotherSetsFace) {
  Reference<PropertySet> other = makeSet({{u"there", u"before"}});
  Reference<IPropertySet> face = PropertySet::getQcom(other.get());
  // The second argument is the parent. It is null here, so whatever is found comes from the
  // component behind the face.
  Reference<PropertySet> over(new QcomPropertySet(face.get(), nullptr));

  over->set(String(u"k"), String(u"v"));
  EXPECT_EQ(text(other->get(String(u"k"))), u"v");
  EXPECT_EQ(text(over->get(String(u"there"))), u"before");
  EXPECT_TRUE(over->hasProperty(String(u"k")));
  EXPECT_FALSE(over->hasProperty(String(u"absent")));
  // The component's failure code travels inside the exception and arrives unchanged; resultOf
  // turns it back into a number.
  EXPECT_EQ(resultOf([&] { over->get(String(u"absent")); }), E_FAIL);

  EXPECT_EQ(text(over->remove(String(u"k"))), u"v");
  EXPECT_FALSE(other->hasProperty(String(u"k")));
  EXPECT_EQ(text(over->remove(String(u"k"))), u"");

  // A plain set's face cannot list its keys, so neither listing nor
  // clearing works over it, and clearing loses nothing.
  EXPECT_EQ(resultOf([&] { over->getKeys(); }), E_NOTIMPL);
  EXPECT_EQ(resultOf([&] { over->clear(); }), E_NOTIMPL);
  EXPECT_EQ(text(other->get(String(u"there"))), u"before");

  // Without a component there is nothing to read or write, so the constructor refuses null instead
  // of leaving it to the first use.
  EXPECT_THROW(QcomPropertySet(nullptr, nullptr), qx::ResultException);
}

TEST(PropertySet, FaceOfAQcomSetIsItsComponent) {
  // What a plug-in gets is a set over the caller's face; handed on to
  // another component, its values must still be there.
  Reference<PropertySet> caller = makeSet({{u"port", u"3351"}});
  // The temporary reference to the caller's face ends with this statement, so the new set has to
  // hold the face itself.
  Reference<PropertySet> over(new QcomPropertySet(PropertySet::getQcom(caller.get()).get(), nullptr));
  Reference<IPropertySet> passedOn = PropertySet::getQcom(over.get());
  std::u16string got;
  EXPECT_EQ(getText(passedOn.get(), u"port", &got), S_OK);
  EXPECT_EQ(got, u"3351");
  // The write passes through both layers and ends in the caller's own map, not in a map of the set
  // in between.
  ASSERT_EQ(setText(passedOn.get(), u"answer", u"42"), S_OK);
  EXPECT_EQ(text(caller->get(String(u"answer"))), u"42");
}

namespace {

// A component set that lists its keys through the iterator interface.
class ListingSet : public PropertySet {
 public:
  // Overrides the plain set's refusal. It answers for the iterator interface alone and clears the
  // pointer before any check that can fail.
  QXRESULT GetKeyIterator(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IQXConstIterator, sizeof iid) != 0) return E_NOINTERFACE;
    // Counted after the id check, so refused requests do not show up in the total the test
    // compares.
    ++iterations;
    Reference<const qx::collections::Set<String>> keys = getKeys();
    // Takes the iterator from the component side of the key collection. detach then passes the
    // reference on to the caller without releasing it.
    Reference<qx::collections::qcom::ConstIterator> it = keys->getCollection()->createConstIterator();
    *out = it.detach();
    return S_OK;
  }
  int iterations = 0;
};

}  // namespace

TEST(PropertySet, QcomSetListsAndClearsAComponentThatIteratesItsKeys) {
  Reference<ListingSet> component(new ListingSet());
  component->set(String(u"a"), String(u"1"));
  component->set(String(u"b"), String(u"2"));
  Reference<PropertySet> fallback = makeSet({{u"a", u"parent"}});
  // The component is handed over directly as an IPropertySet, with a separate set as parent that
  // also has the key a.
  Reference<PropertySet> over(new QcomPropertySet(component.get(), fallback.get()));
  over->set(String(u"c"), String(u"3"));

  // The three keys are the component's own, including c, which was written through the upper set.
  // The parent's a adds no second entry.
  EXPECT_EQ(sortedKeys(*over), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  over->clear();
  EXPECT_TRUE(sortedKeys(*component).empty());
  EXPECT_TRUE(sortedKeys(*over).empty());
  // Two listings of the upper set and one clear each ask for an iterator. Listing the component
  // itself uses getKeys and adds nothing.
  EXPECT_EQ(component->iterations, 3);
  EXPECT_EQ(text(fallback->get(String(u"a"))), u"parent");  // the parent is not the component's to clear
}

// ---------------------------------------------------------------------------
// CQXProperty

namespace {

// Takes ownership of a newly made property, so that the rows of the case table can hold it and
// release it at the end.
Reference<CQXProperty> property(CQXProperty* made) { return Reference<CQXProperty>(made); }

struct Observed {
  std::u16string text;
  int32_t number;
  double real;
};

// Reads one value in all three forms, so each case also checks the conversions from the kind it
// was set as.
Observed observe(CQXProperty* p) {
  return Observed{text(p->getValueString()), p->getValueLong(), p->getValueDouble()};
}

// A property that starts without a value and records every value it is
// given.
class RecordingProperty : public CQXProperty {
 public:
  // Passes only the key, which leaves the property without any value. That differs from holding an
  // empty string.
  RecordingProperty() : CQXProperty(String(u"recorded")) {}
  // Replaces the overload that takes an object, which the base's other overloads are expected to
  // end in. Declaring it here hides those overloads, so the using line below brings them back for
  // callers.
  void set(qx::Object* value) override {
    ++sets;
    CQXProperty::set(value);
  }
  using CQXProperty::set;
  int sets = 0;
};

}  // namespace

TEST(CQXProperty, ValuesOfEachKind) {
  struct Case {
    const char* what;
    Reference<CQXProperty> made;
    Observed expected;
  };
  Reference<qx::Integer32> boxed(new qx::Integer32(-17));
  Reference<qx::Double> boxedReal(new qx::Double(2.75));
  // Text is read as a number as far as it goes: "12abc" gives 12, leading blanks and a sign are
  // accepted, and "abc" gives 0 without an error. Going from a double to an integer cuts the
  // fraction, so 2.75 gives 2.
  const Case cases[] = {
      {"42", property(new CQXProperty(String(u"k"), int32_t{42})), {u"42", 42, 42.0}},
      {"-7", property(new CQXProperty(String(u"k"), int32_t{-7})), {u"-7", -7, -7.0}},
      {"not a number", property(new CQXProperty(String(u"k"), String(u"abc"))), {u"abc", 0, 0.0}},
      {"leading digits", property(new CQXProperty(String(u"k"), String(u"12abc"))), {u"12abc", 12, 12.0}},
      {"blank and sign", property(new CQXProperty(String(u"k"), String(u"  -3x"))), {u"  -3x", -3, -3.0}},
      {"double", property(new CQXProperty(String(u"k"), 2.5)), {u"2.5", 2, 2.5}},
      {"boxed integer", property(new CQXProperty(String(u"k"), boxed.get())), {u"-17", -17, -17.0}},
      {"boxed double", property(new CQXProperty(String(u"k"), boxedReal.get())), {u"2.75", 2, 2.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Observed got = observe(c.made.get());
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(got.number, c.expected.number);
    EXPECT_EQ(got.real, c.expected.real);
    EXPECT_EQ(text(c.made->getKey()), u"k");
  }
}

TEST(CQXProperty, DoublesComeBackUnchanged) {
  Reference<CQXProperty> p(new CQXProperty(String(u"d"), 0.0));
  // 0.1 and a third have no exact binary form, 5e-324 is the smallest positive double, and -1e300
  // is close to the far end. The comparison is exact, so a text form with too few digits would
  // fail.
  for (double value : {0.1, 123456789.125, -1e300, 5e-324, 1.0 / 3.0}) {
    p->set(value);
    EXPECT_EQ(p->getValueDouble(), value) << narrow(text(p->getValueString()));
  }
}

TEST(CQXProperty, TextsReadAsDoublesWhole) {
  // The first two texts are 70 and 84 characters long. Cut at 64, the first would read as 1e63 and
  // the second as 0. The last two lie beyond the range of a double and become infinities with the
  // right sign.
  const struct {
    std::u16string text;
    double expected;
  } cases[] = {
      {u"1" + std::u16string(69, u'0'), 1e69},
      {u"0." + std::u16string(80, u'0') + u"25", 25e-82},
      {u"1e999", HUGE_VAL},
      {u"-1e999", -HUGE_VAL},
  };
  for (const auto& c : cases) {
    Reference<CQXProperty> p(new CQXProperty(String(u"d"), String(c.text.c_str())));
    EXPECT_EQ(p->getValueDouble(), c.expected) << narrow(text(p->getValueString()));
  }
}

TEST(CQXProperty, ComponentFace) {
  Reference<CQXProperty> p(new CQXProperty(String(u"name"), int32_t{42}));
  IQXProperty2* face = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IQXProperty2, reinterpret_cast<void**>(&face)), S_OK);
  Reference<IQXProperty2> held;
  // QueryInterface has already counted this reference, so attach only arranges for its release.
  // The raw pointer stays usable as long as held lives.
  held.attach(face);
  IQXProperty* older = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IQXProperty, reinterpret_cast<void**>(&older)), S_OK);
  // The newer interface extends the older one, and both queries must lead to the same face, so
  // callers of either see one object.
  EXPECT_EQ(static_cast<IQXProperty*>(face), older);
  older->Release();

  String out;
  EXPECT_EQ(face->GetKey(&out), S_OK);
  EXPECT_EQ(text(out), u"name");
  EXPECT_EQ(face->GetValueString(&out), S_OK);
  EXPECT_EQ(text(out), u"42");
  int32_t number = 0;
  double real = 0;
  // Setting replaces the value whatever kind it had, and reading converts: the text "7 days" reads
  // as the integer 7, and the -9 set below reads as text.
  EXPECT_EQ(face->SetValueString(u"7 days"), S_OK);
  EXPECT_EQ(face->GetValueLong(&number), S_OK);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(face->SetValueDouble(-0.5), S_OK);
  EXPECT_EQ(face->GetValueDouble(&real), S_OK);
  EXPECT_EQ(real, -0.5);
  EXPECT_EQ(face->SetValueLong(-9), S_OK);
  EXPECT_EQ(face->GetValueString(&out), S_OK);
  EXPECT_EQ(text(out), u"-9");

  // The value is a string object: it answers IQXCharBuffer.
  void* value = nullptr;
  ASSERT_EQ(face->GetValue(IID_IQXCharBuffer, &value), S_OK);
  Reference<IQXCharBuffer> buffer;
  buffer.attach(static_cast<IQXCharBuffer*>(value));
  String copy;
  QXCopyCharBuffer(&copy, buffer.get());
  EXPECT_EQ(text(copy), u"-9");

  EXPECT_EQ(face->GetKey(nullptr), E_POINTER);
  EXPECT_EQ(face->GetValueLong(nullptr), E_POINTER);
  EXPECT_EQ(face->SetValueString(nullptr), E_POINTER);
}

TEST(CQXProperty, WithoutAValue) {
  Reference<RecordingProperty> p(new RecordingProperty());
  // Written out as a try block because the description is checked too; EXPECT_THROW would test
  // only the type.
  try {
    p->getValue();
    ADD_FAILURE() << "a property without value gave one";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(text(e.getDescription()), u"Value is not a CQXObject");
  }
  String out(u"untouched");
  // Without a value the typed getters fail and leave the caller's variable alone, whereas GetValue
  // below clears its pointer.
  EXPECT_EQ(p->GetValueString(&out), E_FAIL);
  EXPECT_EQ(text(out), u"untouched");
  int32_t number = 5;
  EXPECT_EQ(p->GetValueLong(&number), E_FAIL);
  void* value = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->GetValue(IID_IQXUnknown, &value), E_NOINTERFACE);
  EXPECT_EQ(value, nullptr);
}

TEST(CQXProperty, SetValueOfForeignAndLibraryObjects) {
  Reference<RecordingProperty> p(new RecordingProperty());
  {
    // Lives in an inner block while the property lives on. The property must have let go of it
    // before the block ends, or it would keep a pointer to a dead stack object; the library string
    // set below sees to that.
    ForeignUnknown foreign;
    ASSERT_EQ(p->SetValue(&foreign), S_OK);
    EXPECT_EQ(foreign.count(), 1u);  // held as the value interface
    void* value = nullptr;
    ASSERT_EQ(p->GetValue(IID_IQXUnknown, &value), S_OK);
    EXPECT_EQ(value, static_cast<void*>(&foreign));
    // Returns the reference that GetValue handed out, which leaves the property's own as the only
    // one.
    foreign.Release();
    EXPECT_THROW(p->getValue(), qx::Exception);  // no class-library object
    // A foreign value does not pass through set(Object*), as there is no library object to give
    // it.
    EXPECT_EQ(p->sets, 0);

    // A library object replaces it and is seen by the subclass.
    Reference<String> object(new String(u"library"));
    ASSERT_EQ(p->SetValue(object->GetUnknown()), S_OK);
    // Replacing the value released the foreign object, so the property held exactly one reference
    // to it.
    EXPECT_EQ(foreign.count(), 0u);
    EXPECT_EQ(p->sets, 1);
  }
  EXPECT_EQ(text(p->getValueString()), u"library");
  p->set(int32_t{3});
  p->set(1.5);
  p->set(String(u"t"));
  EXPECT_EQ(p->sets, 4);  // every kind of value reaches set(Object*)

  // Null is a valid argument here and empties the property, while the face of a PropertySet
  // answers E_POINTER to it.
  ASSERT_EQ(p->SetValue(nullptr), S_OK);  // no value at all
  void* value = nullptr;
  EXPECT_EQ(p->GetValue(IID_IQXUnknown, &value), E_NOINTERFACE);
}

// ---------------------------------------------------------------------------
// CQXPropertySet

namespace {

// Properties in a map; a key never set is not found (0x80070002).
class MapPropertySet : public CQXPropertySet {
 public:
  int created = 0;

 protected:
  // Serves the reading side: it looks up and never creates, so reading an unknown key leaves the
  // map as it was. The failure is thrown as a result code, which the face must pass on unchanged.
  Reference<CQXProperty> getProperty(const String& key) override {
    auto it = m_properties.find(text(key));
    if (it == m_properties.end()) qx::throwResult(static_cast<QXRESULT>(0x80070002u));
    return it->second;
  }
  Reference<CQXProperty> createProperty(const String& key) override {
    // Indexing inserts an empty reference for a new key, and the same slot is then filled. A key
    // already present returns its existing property, so setting another kind of value does not
    // make a second one.
    Reference<CQXProperty>& slot = m_properties[text(key)];
    if (!slot) {
      ++created;
      // Starts with an empty string and not without a value, so the new property can be read even
      // before its first real value arrives.
      slot = new CQXProperty(key, String());
    }
    return slot;
  }

 private:
  std::map<std::u16string, Reference<CQXProperty>> m_properties;
};

}  // namespace

TEST(CQXPropertySet, TypedValuesThroughTheFace) {
  Reference<MapPropertySet> set(new MapPropertySet());
  IQXPropertySet2* face = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_IQXPropertySet2, reinterpret_cast<void**>(&face)), S_OK);
  Reference<IQXPropertySet2> held;
  held.attach(face);
  IQXPropertySet* older = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_IQXPropertySet, reinterpret_cast<void**>(&older)), S_OK);
  EXPECT_EQ(static_cast<IQXPropertySet*>(face), older);
  older->Release();

  EXPECT_EQ(face->SetString(u"s", u"text"), S_OK);
  EXPECT_EQ(face->SetLong(u"l", -12), S_OK);
  EXPECT_EQ(face->SetDouble(u"d", 0.25), S_OK);
  String out;
  EXPECT_EQ(face->GetString(u"s", &out), S_OK);
  EXPECT_EQ(text(out), u"text");
  EXPECT_EQ(face->GetString(u"l", &out), S_OK);
  EXPECT_EQ(text(out), u"-12");
  int32_t number = 0;
  // The integer read of 0.25 cuts the fraction and gives 0, which is a success and not a failed
  // conversion. The double read below shows that the stored value is intact.
  EXPECT_EQ(face->GetLong(u"d", &number), S_OK);
  EXPECT_EQ(number, 0);
  double real = 0;
  EXPECT_EQ(face->GetDouble(u"d", &real), S_OK);
  EXPECT_EQ(real, 0.25);
  EXPECT_EQ(face->SetLong(u"s", 8), S_OK);  // the same property, another kind
  EXPECT_EQ(set->getValueLong(String(u"s")), 8);
  // Three keys have been written so far: s, l and d. The second write to s reused its property, so
  // the count is 3 and not 4.
  EXPECT_EQ(set->created, 3);

  // Interfaces go through the property's SetValue and GetValue.
  Reference<String> object(new String(u"object"));
  EXPECT_EQ(face->Set(u"o", object->GetUnknown()), S_OK);
  EXPECT_EQ(text(set->getValueString(String(u"o"))), u"object");
  void* value = nullptr;
  ASSERT_EQ(face->Get(u"o", IID_IQXCharBuffer, &value), S_OK);
  // Get handed out a counted reference, and this test needs only to see that the value answers the
  // interface.
  static_cast<IQXUnknown*>(value)->Release();

  // The subclass's own failure comes back unchanged; nothing is written.
  out = u"untouched";
  EXPECT_EQ(face->GetString(u"missing", &out), static_cast<QXRESULT>(0x80070002u));
  EXPECT_EQ(text(out), u"untouched");
  value = reinterpret_cast<void*>(1);
  // The pointer is cleared although the failure comes from the subclass's exception, so a caller
  // never keeps its old content.
  EXPECT_EQ(face->Get(u"missing", IID_IQXCharBuffer, &value), static_cast<QXRESULT>(0x80070002u));
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(face->SetString(nullptr, u"v"), E_POINTER);
  EXPECT_EQ(face->GetLong(u"l", nullptr), E_POINTER);
}

TEST(CQXPropertySet, EnumerationAndParentsAreNotImplemented) {
  Reference<MapPropertySet> set(new MapPropertySet());
  // One property is present, so the refusals below cannot be taken for the answer of an empty set.
  set->set(String(u"k"), String(u"v"));
  int32_t count = -1;
  EXPECT_EQ(set->GetCount(&count), E_NOTIMPL);
  // Each pointer starts non-null, so that the checks after the calls prove the callee cleared it
  // although it implements nothing.
  IQXProperty* p1 = reinterpret_cast<IQXProperty*>(1);
  EXPECT_EQ(set->GetProperty(0, &p1), E_NOTIMPL);
  EXPECT_EQ(p1, nullptr);
  IQXProperty2* p2 = reinterpret_cast<IQXProperty2*>(1);
  EXPECT_EQ(set->GetProperty2(0, &p2), E_NOTIMPL);
  EXPECT_EQ(p2, nullptr);
  IQXPropertySet* parent = reinterpret_cast<IQXPropertySet*>(1);
  EXPECT_EQ(set->GetParent(&parent), E_NOTIMPL);
  EXPECT_EQ(parent, nullptr);
  IQXPropertySet2* parent2 = reinterpret_cast<IQXPropertySet2*>(1);
  EXPECT_EQ(set->GetParent2(&parent2), E_NOTIMPL);
  EXPECT_EQ(parent2, nullptr);
}
