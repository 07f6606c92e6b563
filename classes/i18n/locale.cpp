// Locales parsed from names such as "en_US.UTF-8@euro".
#include <qxcore/qxstring.h>

#include <qx/collections/StringHashMap.h>
#include <qx/i18n/Locale.h>
#include <qx/lang/Exception.h>

const QXIID IID_IQXLocale = {0xF5E59574, 0x1FAA, 0x4F07, {0x85, 0x83, 0xE2, 0xC2, 0x81, 0xC6, 0xF7, 0xE6}};

namespace qx::i18n {

namespace {

// A null name counts as length zero, so the parsing constructor then finds no separator and leaves
// every part empty.
int32_t textLength(const QXWCHAR* text) noexcept {
  int32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

int32_t firstOf(const QXWCHAR* text, int32_t length, QXWCHAR ch) noexcept {
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == ch) return i;
  return -1;
}

// The source is only read here; the cast is needed because the core's copy function takes a
// non-const pointer. A null target yields E_POINTER before anything is copied.
QXRESULT copyText(IQXCharBuffer* out, const String& text) {
  return callAtBoundary([&] {
    if (out == nullptr) return E_POINTER;
    return QXCopyCharBuffer(out, const_cast<String*>(&text));
  });
}

}  // namespace

// For "en_US.UTF-8@euro" the separators sit at 2, 5 and 11 of 16 characters. The variant is the 4
// characters from 12, "euro"; the country ends at 5 and is the 2 characters from 3, "US"; the
// language is the first 2, "en". The code set is dropped, so the built name is "en_US@euro".
Locale::Locale(const QXWCHAR* name) {
  const int32_t length = textLength(name);
  const int32_t underscore = firstOf(name, length, u'_');
  const int32_t dot = firstOf(name, length, u'.');
  const int32_t at = firstOf(name, length, u'@');
  if (at >= 0) m_variant = String(name + at + 1, length - at - 1);
  // The country ends at the code set if there is one, else at the variant, else at the end of the
  // name.
  const int32_t countryEnd = dot >= 0 ? dot : (at >= 0 ? at : length);
  int32_t languageEnd = countryEnd;
  if (underscore >= 0) {
    // An underscore beyond that end belongs to the code set or the variant: "en@x_y" has no
    // country and the variant "x_y".
    if (countryEnd > underscore) m_country = String(name + underscore + 1, countryEnd - underscore - 1);
    languageEnd = underscore;
  }
  // "en.UTF-8_X": the language still ends at the code set.
  if (languageEnd > countryEnd) languageEnd = countryEnd;
  if (languageEnd > 0) m_language = String(name, languageEnd);
  buildName();
}

// Takes the parts as given, without looking for separators in them; a null part becomes empty.
Locale::Locale(const QXWCHAR* language, const QXWCHAR* country, const QXWCHAR* variant)
    : m_language(language != nullptr ? language : u""),
      m_country(country != nullptr ? country : u""),
      m_variant(variant != nullptr ? variant : u"") {
  buildName();
}

Locale::Locale(const Locale& other)
    : Object(other),
      IQXLocale(),
      m_language(other.m_language),
      m_country(other.m_country),
      m_variant(other.m_variant),
      m_name(other.m_name) {}

// The name is copied, not rebuilt, because the other locale's name already matches its parts.
Locale& Locale::operator=(const Locale& other) {
  if (this != &other) {
    m_language = other.m_language;
    m_country = other.m_country;
    m_variant = other.m_variant;
    m_name = other.m_name;
  }
  return *this;
}

Locale::~Locale() = default;

// Must run after the parts are set: comparison, equality, hash and toString read only m_name, as
// does the bundle lookup through toString. Empty parts bring no separator, so "en" stays "en",
// while a lone country "US" gives "_US".
void Locale::buildName() {
  String name(m_language);
  if (!m_country.isEmpty()) {
    name.append(u"_");
    name.append(m_country);
  }
  if (!m_variant.isEmpty()) {
    name.append(u"@");
    name.append(m_variant);
  }
  m_name = name;
}

QXRESULT Locale::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
// Object and IQXLocale both declare the counting methods; forwarding them to Object keeps one
// count, whichever face a caller holds.
uint32_t Locale::AddRef() { return Object::AddRef(); }
uint32_t Locale::Release() { return Object::Release(); }

const qcom::InterfaceData* Locale::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXLocale, qcom::interfaceOffset<IQXLocale, Locale>()),
      qcom::chainRow<Object>(), qcom::endRow()};
  return table;
}

// Orders by the built name. An object that is no Locale throws here, whereas equals just answers
// false.
int32_t Locale::compareTo(const Object& other) const {
  if (&other == this) return 0;
  const Locale* locale = dynamic_cast<const Locale*>(&other);
  if (locale == nullptr) throw CastFailedException();
  return m_name.compare(locale->m_name);
}

bool Locale::equals(const Object& other) const {
  if (&other == this) return true;
  const Locale* locale = dynamic_cast<const Locale*>(&other);
  return locale != nullptr && m_name.equals(locale->m_name, false);
}

uint32_t Locale::hashCode() const { return collections::StringHashMap::hashText(m_name.getData(), -1); }

String Locale::toString() const { return m_name; }

String Locale::getDisplayCountry(Locale*) const { throw Exception(); }
String Locale::getDisplayLanguage(Locale*) const { throw Exception(); }
String Locale::getDisplayName(Locale*) const { throw Exception(); }
String Locale::getDisplayVariant(Locale*) const { throw Exception(); }

// Asks the core anew on each call and keeps no cached locale. The buffer takes 40 characters, and
// a failing call throws through checkResult instead of yielding an empty locale.
Reference<Locale> Locale::getDefault() {
  QXWCHAR buffer[40] = {};
  checkResult(QXGetDefaultLocale(buffer, 40));
  return Reference<Locale>(new Locale(buffer));
}

QXRESULT Locale::GetLanguage(IQXCharBuffer* out) { return copyText(out, m_language); }
QXRESULT Locale::GetCountry(IQXCharBuffer* out) { return copyText(out, m_country); }
QXRESULT Locale::GetVariant(IQXCharBuffer* out) { return copyText(out, m_variant); }
QXRESULT Locale::GetDisplayCountry(IQXCharBuffer*) { return E_FAIL; }
QXRESULT Locale::GetDisplayCountryLoc(IQXCharBuffer*, IQXLocale*) { return E_FAIL; }
QXRESULT Locale::GetDisplayLanguage(IQXCharBuffer*) { return E_FAIL; }
QXRESULT Locale::GetDisplayLanguageLoc(IQXCharBuffer*, IQXLocale*) { return E_FAIL; }
QXRESULT Locale::GetDisplayName(IQXCharBuffer*) { return E_FAIL; }
QXRESULT Locale::GetDisplayNameLoc(IQXCharBuffer*, IQXLocale*) { return E_FAIL; }
QXRESULT Locale::GetDisplayVariant(IQXCharBuffer*) { return E_FAIL; }
QXRESULT Locale::GetDisplayVariantLoc(IQXCharBuffer*, IQXLocale*) { return E_FAIL; }
QXRESULT Locale::ToString(IQXCharBuffer* out) { return copyText(out, m_name); }

}  // namespace qx::i18n
