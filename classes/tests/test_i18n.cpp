// Locales, message bundles, their lookup among bundle plug-ins by ProgID,
// key lists over a parent, and the component face of a bundle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <qx/collections/StringHashMap.h>
#include <qx/i18n/I18nClasses.h>
#include <qx/i18n/StringBundle.h>
#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>

#include "i18n_plugin/testbundle.h"
#include "plugin_registry.h"
#include "qxtest_text.h"

using qx::Reference;
using qx::String;
using qx::i18n::Locale;
using qx::i18n::StringBundle;
using qx::i18n::StringMapBundle;

namespace {

using qxtest::text;

using qxtest::wide;

using qxtest::narrow;

std::u16string descriptionOf(const qx::Exception& e) { return text(e.getDescription()); }

// Each value's local reference ends with its loop pass, so the map has to hold its own for the
// text to be there at lookup time. Rows go in by order of the vector, but reading them back
// follows the map's own order.
Reference<qx::collections::StringHashMap> makeMap(const std::vector<std::pair<std::u16string, std::u16string>>& rows) {
  Reference<qx::collections::StringHashMap> map(new qx::collections::StringHashMap());
  for (const auto& row : rows) {
    Reference<String> value(new String(row.second.c_str()));
    map->put(String(row.first.c_str()), value.get());
  }
  return map;
}

// The base constructor called here takes only a map and a locale, so the subclass writes the
// inherited m_parent itself. That happens before the bundle reaches a caller, so no lookup or key
// list can run without the parent in place.
class TestMapBundle : public StringMapBundle {
 public:
  TestMapBundle(qx::collections::StringHashMap* map, Locale* locale, StringBundle* parent)
      : StringMapBundle(map, locale) {
    m_parent = parent;
  }
};

// The map, locale and parent are passed as bare pointers. The map's temporary reference lasts
// until the end of the return expression and the locale's until the function returns, so the
// bundle must keep both alive from then on. The locale is fixed at en_US, which FaceGivesTheLocale
// depends on.
Reference<StringBundle> mapBundle(const std::vector<std::pair<std::u16string, std::u16string>>& rows,
                                  StringBundle* parent = nullptr) {
  Reference<Locale> locale(new Locale(u"en_US"));
  return Reference<StringBundle>(new TestMapBundle(makeMap(rows).get(), locale.get(), parent));
}

// Copies each key out in iterator order, so callers can compare order as well as content, and the
// result stays valid after the key collection is released.
std::vector<std::u16string> keysOf(StringBundle* bundle) {
  std::vector<std::u16string> keys;
  Reference<const qx::i18n::KeyCollection> list = bundle->getKeys();
  Reference<qx::collections::ConstIterator<String>> it = list->createConstIterator();
  while (it->hasNext()) keys.push_back(text(*it->next()));
  return keys;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locale

TEST(I18nLocale, ParseTable) {
  // The last field is the text expected back from toString(). It is rebuilt from the parts and can
  // differ from the input.
  struct Case {
    const char16_t* input;
    const char16_t* language;
    const char16_t* country;
    const char16_t* variant;
    const char16_t* name;
  };
  // Take en_US.UTF-8@euro: the language ends at the underscore, the country at the dot, the code
  // set is dropped and what follows the at sign is the variant, so the name becomes en_US@euro. A
  // separator with nothing after it vanishes too: en_@v prints as en@v. An empty language does not
  // remove the underscore, as _US shows.
  const Case cases[] = {
      {u"en", u"en", u"", u"", u"en"},
      {u"de", u"de", u"", u"", u"de"},
      {u"en_US", u"en", u"US", u"", u"en_US"},
      {u"en_US.UTF-8", u"en", u"US", u"", u"en_US"},
      {u"en@x", u"en", u"", u"x", u"en@x"},
      {u"en_US.UTF-8@euro", u"en", u"US", u"euro", u"en_US@euro"},
      {u"ja_JP@x", u"ja", u"JP", u"x", u"ja_JP@x"},
      {u"en.UTF-8", u"en", u"", u"", u"en"},
      {u"sr_RS@latin", u"sr", u"RS", u"latin", u"sr_RS@latin"},
      {u"En_us", u"En", u"us", u"", u"En_us"},  // no case is changed
      {u"", u"", u"", u"", u""},
      {u"_US", u"", u"US", u"", u"_US"},
      {u"en_@v", u"en", u"", u"v", u"en@v"},
      {u"en.ISO-8859-1_X", u"en", u"", u"", u"en"},  // the code set ends both parts
  };
  for (const Case& c : cases) {
    Reference<Locale> locale(new Locale(c.input));
    const std::string what = narrow(c.input);
    EXPECT_EQ(text(locale->getLanguage()), c.language) << what;
    EXPECT_EQ(text(locale->getCountry()), c.country) << what;
    EXPECT_EQ(text(locale->getVariant()), c.variant) << what;
    EXPECT_EQ(text(locale->toString()), c.name) << what;
  }
}

TEST(I18nLocale, PartsConstructorBuildsTheName) {
  struct Case {
    const char16_t* language;
    const char16_t* country;
    const char16_t* variant;
    const char16_t* name;
  };
  // A null part is left out together with its separator: de, null and x join to de@x, with no
  // underscore for the absent country.
  const Case cases[] = {
      {u"de", nullptr, u"x", u"de@x"},
      {u"de", nullptr, nullptr, u"de"},
      {u"de", u"AT", nullptr, u"de_AT"},
      {u"de", u"AT", u"v", u"de_AT@v"},
  };
  for (const Case& c : cases) {
    Reference<Locale> locale(new Locale(c.language, c.country, c.variant));
    EXPECT_EQ(text(locale->toString()), c.name);
    // A country passed as null reads back as empty text, so the expected value is mapped the same
    // way before comparing.
    EXPECT_EQ(text(locale->getCountry()), c.country ? c.country : u"");
  }
}

TEST(I18nLocale, EqualityOrderAndHashFollowTheName) {
  Reference<Locale> a(new Locale(u"en_US"));
  // The code set is dropped while parsing, so this locale has the same name as the first one, and
  // equality, order and hash must all treat the two as one.
  Reference<Locale> b(new Locale(u"en_US.UTF-8"));
  Reference<Locale> c(new Locale(u"en_GB"));
  Reference<Locale> lower(new Locale(u"en_us"));
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->compareTo(*b), 0);
  EXPECT_EQ(a->hashCode(), b->hashCode());  // equal locales must meet in hash containers
  EXPECT_FALSE(a->equals(*c));
  EXPECT_FALSE(a->equals(*lower));  // case-sensitive
  // The names differ first at U against G, and U sorts later, so en_US comes after en_GB. Swapping
  // the operands must flip the sign.
  EXPECT_GT(a->compareTo(*c), 0);
  EXPECT_LT(c->compareTo(*a), 0);

  // An object of another class is simply unequal, but there is no order to give for it, so
  // compareTo() throws instead of returning a number.
  Reference<qx::Integer32> number(new qx::Integer32(1));
  EXPECT_FALSE(a->equals(*number));
  EXPECT_THROW(a->compareTo(*number), qx::CastFailedException);

  Locale copy(*c);
  EXPECT_TRUE(copy.equals(*c));
  // The copy held en_GB until now. Checking the country as well as the name shows that assignment
  // replaces the separate parts too.
  copy = *a;
  EXPECT_EQ(text(copy.toString()), u"en_US");
  EXPECT_EQ(text(copy.getCountry()), u"US");
}

TEST(I18nLocale, ComponentFace) {
  Reference<Locale> locale(new Locale(u"pt_BR@v"));
  IQXLocale* face = nullptr;
  ASSERT_EQ(locale->QueryInterface(IID_IQXLocale, reinterpret_cast<void**>(&face)), S_OK);
  Reference<IQXLocale> held;
  // QueryInterface hands out a counted reference. attach() puts it in the care of held, which is
  // why no Release() is written here; face stays usable as long as held does.
  held.attach(face);
  String out;
  EXPECT_EQ(face->GetLanguage(&out), S_OK);
  EXPECT_EQ(text(out), u"pt");
  EXPECT_EQ(face->GetCountry(&out), S_OK);
  EXPECT_EQ(text(out), u"BR");
  EXPECT_EQ(face->GetVariant(&out), S_OK);
  EXPECT_EQ(text(out), u"v");
  EXPECT_EQ(face->ToString(&out), S_OK);
  EXPECT_EQ(text(out), u"pt_BR@v");
  // Display names are refused in both styles: the component face answers with E_FAIL, while the
  // C++ method throws.
  EXPECT_EQ(face->GetDisplayName(&out), E_FAIL);
  EXPECT_EQ(face->GetDisplayCountryLoc(&out, face), E_FAIL);
  EXPECT_THROW(locale->getDisplayLanguage(locale.get()), qx::Exception);
}

TEST(I18nLocale, DefaultComesFromTheCore) {
  char16_t name[40] = {};
  ASSERT_EQ(QXGetDefaultLocale(name, 40), S_OK);
  Reference<Locale> locale = Locale::getDefault();
  // The core's name goes through the Locale parser before the comparison, because toString()
  // leaves out a code set: a default of en_US.UTF-8 would not equal its own locale's text.
  EXPECT_EQ(text(locale->toString()), text(Reference<Locale>(new Locale(name))->toString()));
}

// ---------------------------------------------------------------------------
// Map bundles

TEST(I18nMapBundle, LookupFallsBackToTheParent) {
  Reference<StringBundle> parent = mapBundle({{u"A", u"parent A"}, {u"B", u"parent B"}});
  // B hides the parent's entry of the same key, A exists only in the parent, and E is present but
  // empty.
  Reference<StringBundle> child = mapBundle({{u"B", u"child B"}, {u"C", u"child C"}, {u"E", u""}}, parent.get());
  EXPECT_EQ(text(child->getString(String(u"B"))), u"child B");
  EXPECT_EQ(text(child->getString(String(u"A"))), u"parent A");
  EXPECT_EQ(text(child->getString(String(u"C"))), u"child C");
  // E has an empty value here and no entry in the parent, Z is in neither bundle. Both end in the
  // same exception, so an empty text counts as not found.
  for (const char16_t* missing : {u"E", u"Z"}) {
    try {
      child->getString(String(missing));
      ADD_FAILURE() << narrow(missing);
    } catch (const qx::Exception& e) {
      EXPECT_EQ(descriptionOf(e), u"Resource not found");
    }
  }
  String out(u"untouched");
  // The component call makes the same search, parent included, but reports a missing key by result
  // code where getString() throws.
  EXPECT_EQ(child->LoadCharBuffer(u"Z", &out), E_FAIL);
  EXPECT_EQ(child->LoadCharBuffer(u"A", &out), S_OK);
  EXPECT_EQ(text(out), u"parent A");
}

TEST(I18nMapBundle, KeyListHoldsOwnKeysThenParentKeys) {
  Reference<StringBundle> parent = mapBundle({{u"A", u"pa"}, {u"B", u"pb"}});
  Reference<qx::collections::StringHashMap> map = makeMap({{u"B", u"cb"}, {u"C", u"cc"}});
  // Own keys come in the map's key-set order.
  std::vector<std::u16string> expected;
  {
    // The expected order is read from the map itself, since the order of a hash map's keys should
    // not be written into a test.
    Reference<const qx::collections::Set<String>> keys = map->createKeySet();
    Reference<qx::collections::ConstIterator<String>> it = keys->createConstIterator();
    while (it->hasNext()) expected.push_back(text(*it->next()));
  }
  // Only A is added, because the parent's B is already among the child's own keys and a key is
  // listed once. That makes three entries: B and C in map order, then A.
  expected.push_back(u"A");
  Reference<Locale> locale(new Locale(u"ja"));
  Reference<StringBundle> child(new TestMapBundle(map.get(), locale.get(), parent.get()));
  EXPECT_EQ(keysOf(child.get()), expected);
  EXPECT_EQ(keysOf(child.get()), expected);  // built once, the same after

  int32_t count = -1;
  ASSERT_EQ(child->GetCount(&count), S_OK);
  ASSERT_EQ(count, 3);
  // Indexes follow the order of getKeys(), and the value must be the one getString() finds. For
  // index 2 the key is A, so the value comes from the parent.
  for (int32_t i = 0; i < count; ++i) {
    String key, value;
    ASSERT_EQ(child->GetResource(i, &key, &value), S_OK);
    EXPECT_EQ(text(key), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(text(value), text(child->getString(key)));
  }
  // One past the end fails and writes nothing.
  String key(u"keep"), value(u"keep");
  // Valid indexes run from 0 to count - 1, here 0 to 2, so both 3 and -1 must fail and leave the
  // output strings as they were.
  EXPECT_TRUE(QX_FAILED(child->GetResource(count, &key, &value)));
  EXPECT_TRUE(QX_FAILED(child->GetResource(-1, &key, nullptr)));
  EXPECT_EQ(text(key), u"keep");
  EXPECT_EQ(text(value), u"keep");
}

TEST(I18nMapBundle, LoadStringAlwaysTerminates) {
  Reference<StringBundle> bundle = mapBundle({{u"ten", u"0123456789"}, {u"three", u"abc"}});
  // The size goes in as the buffer's capacity in characters, terminator included, and comes back
  // as the capacity the whole text needs, whether or not it fitted.
  struct Case {
    const char16_t* key;
    uint32_t size;
    QXRESULT result;
    uint32_t sizeAfter;
    const char16_t* written;
  };
  // The text under ten has 10 characters and needs 11 places. With size 5, four characters and the
  // terminator are written, the call reports too small and size becomes 11. Size 11 is the first
  // that succeeds. With size 1 there is room for the terminator alone.
  const Case cases[] = {
      {u"ten", 5, QX_E_BUFFER_TOO_SMALL, 11, u"0123"},
      {u"ten", 10, QX_E_BUFFER_TOO_SMALL, 11, u"012345678"},
      {u"ten", 11, S_OK, 11, u"0123456789"},
      {u"ten", 20, S_OK, 11, u"0123456789"},
      {u"three", 5, S_OK, 4, u"abc"},
      {u"three", 4, S_OK, 4, u"abc"},
      {u"three", 1, QX_E_BUFFER_TOO_SMALL, 4, u""},
  };
  for (const Case& c : cases) {
    // The real buffer has 32 places, more than the largest size in the table, so buffer[c.size] is
    // a valid index and still holds the filler unless the call wrote beyond its stated capacity.
    std::u16string buffer(32, u'#');
    uint32_t size = c.size;
    EXPECT_EQ(bundle->LoadStringW(c.key, buffer.data(), &size), c.result) << c.size;
    EXPECT_EQ(size, c.sizeAfter) << c.size;
    EXPECT_EQ(std::u16string(buffer.c_str()), c.written) << c.size;
    EXPECT_EQ(buffer[c.size], u'#') << "wrote past the buffer, size " << c.size;
  }
  // With size 0 not even the terminator fits, so the buffer must stay untouched, yet the needed
  // size is still reported.
  uint32_t size = 0;
  std::u16string buffer(4, u'#');
  EXPECT_EQ(bundle->LoadStringW(u"ten", buffer.data(), &size), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(buffer[0], u'#');
  size = 8;
  EXPECT_EQ(bundle->LoadStringW(u"missing", buffer.data(), &size), E_FAIL);
}

TEST(I18nMapBundle, FaceGivesTheLocale) {
  Reference<StringBundle> bundle = mapBundle({{u"k", u"v"}});
  IQXLocale* locale = nullptr;
  ASSERT_EQ(bundle->GetLocale(&locale), S_OK);
  ASSERT_NE(locale, nullptr);
  String name;
  EXPECT_EQ(locale->ToString(&name), S_OK);
  EXPECT_EQ(text(name), u"en_US");
  // GetLocale returned a counted reference in a raw pointer, so it must be given back by hand.
  locale->Release();
}

// ---------------------------------------------------------------------------
// Bundles found by ProgID among plug-ins

class I18nBundlePlugin : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistry("libqxtest_l1bundle.so");
    // A skip or fatal failure inside openRegistry() returns only from that call, so SetUp has to
    // check for it before registering servers.
    if (IsSkipped() || HasFatalFailure()) return;
    registerServer(kL1BundleA);
    registerServer(kL1BundleB);
  }
  // A bundle name of this test and process only.
  static std::u16string bundleName(int index) {
    // The x keeps process id and index apart: 12 with 3 gives L1T12x3, while 1 with 23 gives
    // L1T1x23.
    return wide("L1T" + std::to_string(getpid()) + "x" + std::to_string(index));
  }
  // The locale text is the last part of the ProgID, so every locale of a bundle is its own entry
  // and may point to a different class.
  void registerBundle(const std::u16string& name, const std::u16string& locale, const QXCLSID& clsid) {
    registerProgId(u"Quillet." + name + u".StringBundle." + locale, clsid);
  }
};

TEST_F(I18nBundlePlugin, FallbackChain) {
  const std::u16string fallback = text(Locale::getDefault()->toString());
  // A default locale starting with ja could repeat an earlier name of the chain, and the i-th name
  // would no longer be the first match.
  if (fallback.rfind(u"ja", 0) == 0) GTEST_SKIP() << "the default locale is in the chain already";
  const std::vector<std::u16string> chain = {u"ja_JP@x", u"ja_JP", u"ja", fallback, u"en_US", u"en"};
  Reference<Locale> asked(new Locale(u"ja_JP@x"));
  // With every name from i on registered, the i-th is the one found.
  for (size_t i = 0; i < chain.size(); ++i) {
    // A fresh name for each pass is needed because earlier registrations remain: under a shared
    // name, ja_JP@x from the first pass would win every later search.
    const std::u16string name = bundleName(static_cast<int>(i));
    for (size_t j = i; j < chain.size(); ++j) registerBundle(name, chain[j], kL1BundleA);
    Reference<StringBundle> bundle = StringBundle::getBundle(String(name.c_str()), asked.get());
    ASSERT_TRUE(bundle);
    // All entries name the same class, so the bundle's locale is what tells which ProgID was
    // matched.
    EXPECT_EQ(text(bundle->getLocale()->toString()), chain[i]) << i;
    EXPECT_EQ(text(bundle->getString(String(u"greet"))), u"hello");
  }
  try {
    StringBundle::getBundle(String(bundleName(99).c_str()), asked.get());
    ADD_FAILURE() << "found a bundle that is not registered";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(descriptionOf(e), u"Resource not found");
  }
}

TEST_F(I18nBundlePlugin, LocaleNameSelectsTheTable) {
  const std::u16string name = bundleName(1);
  registerBundle(name, u"en_US", kL1BundleA);
  registerBundle(name, u"de", kL1BundleB);
  // The code set is dropped and de_AT is not registered, so the search falls back to de and its
  // table B.
  Reference<Locale> german(new Locale(u"de_AT.UTF-8"));
  Reference<StringBundle> de = StringBundle::getBundle(String(name.c_str()), german.get());
  EXPECT_EQ(text(de->getString(String(u"where"))), u"B");
  EXPECT_EQ(text(de->getLocale()->toString()), u"de");
  Reference<StringBundle> en = StringBundle::getBundle(String(name.c_str()), nullptr);
  EXPECT_EQ(text(en->getString(String(u"where"))), u"A");
  // The key is listed below, yet reading it throws: being in the key list does not promise a text.
  EXPECT_THROW(en->getString(String(u"blank")), qx::Exception);

  // Keys through the plug-in's face, in its own order.
  std::vector<std::u16string> keys = keysOf(en.get());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"blank", u"greet", u"where"}));
  // Asking again must not add the keys a second time.
  EXPECT_EQ(keysOf(en.get()).size(), 3u);

  std::u16string buffer(8, u'#');
  uint32_t size = 8;
  EXPECT_EQ(en->LoadStringW(u"greet", buffer.data(), &size), S_OK);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"hello");
}

TEST_F(I18nBundlePlugin, NamesOutsideThePlainSetAreNotLookedUp) {
  // Registered, but neither the bundle name nor the locale text may carry
  // such characters into a ProgID.
  const std::u16string name = bundleName(2);
  // The entries exist under the very spellings that must be refused, so a search that let the
  // space through would find them and fail the test.
  registerBundle(name, u"ja JP", kL1BundleA);
  registerBundle(u"L1 bad" + name, u"en_US", kL1BundleA);
  registerBundle(u"L1 bad" + name, u"en", kL1BundleA);
  Reference<Locale> spaced(new Locale(u"ja JP"));
  // The cases are a good bundle name with a bad locale, a bad bundle name whose en_US and en
  // entries exist, and an empty bundle name.
  for (const std::u16string& bundle : {name, u"L1 bad" + name, std::u16string()}) {
    try {
      StringBundle::getBundle(String(bundle.c_str()), spaced.get());
      ADD_FAILURE() << narrow(bundle);
    } catch (const qx::Exception& e) {
      EXPECT_EQ(descriptionOf(e), u"Resource not found");
    }
  }
  // The allowed characters pass.
  Reference<Locale> plain(new Locale(u"x-y", u"1", u"v"));
  // The three parts join to x-y_1@v, which takes a hyphen, underscore, digit and at sign through
  // the check at once.
  registerBundle(name, u"x-y_1@v", kL1BundleB);
  Reference<StringBundle> found = StringBundle::getBundle(String(name.c_str()), plain.get());
  EXPECT_EQ(text(found->getString(String(u"where"))), u"B");
}

TEST(I18nClasses, RegisteredByName) {
  qx::i18n::registerI18nClasses();  // a second registration changes nothing
  Reference<Locale> locale(new Locale(u"en"));
  const qx::Class* byName = qx::Class::forName(u"CQXLocale");
  ASSERT_NE(byName, nullptr);
  // Comparing pointers shows that the name and the object lead to one and the same Class.
  EXPECT_EQ(byName, locale->getClass());
  Reference<StringBundle> bundle = mapBundle({{u"k", u"v"}});
  EXPECT_EQ(qx::Class::forName(u"qx::i18n::StringMapBundle"), qx::Class::forType(typeid(StringMapBundle)));
  EXPECT_NE(qx::Class::forName(u"CQXResourceBundle"), nullptr);
}
