// Message bundles, their lookup among the bundle plug-ins, and the two
// bundle classes: over a plug-in's face and over a map.
#include <qxcore/qxmodule.h>
#include <qxcore/qxstring.h>

#include <qx/collections/ArrayList.h>
#include <qx/collections/LinkedList.h>
#include <qx/i18n/StringBundle.h>
#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>

const QXIID IID_IQXResourceBundle = {
    0x0861D18E, 0x197F, 0x4E3A, {0xA0, 0x3F, 0x7C, 0xD0, 0x2F, 0x9A, 0x5C, 0x75}};

namespace qx::i18n {

namespace {

// Being noreturn, it can stand at the end of getBundle, where no bundle is left to return.
[[noreturn]] void throwNotFound() { throw Exception(String(u"Resource not found")); }

// Both names end up in a ProgID that selects a library to load, and the
// locale comes from the environment: only plain name characters pass.
bool isPlainName(const String& text) {
  const QXWCHAR* p = text.getData();
  // Empty text is refused too. A locale "_US" is cut to an empty language, and this check stops
  // that try before a ProgID is built.
  if (p == nullptr || *p == 0) return false;
  for (; *p != 0; ++p) {
    const QXWCHAR c = *p;
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                    c == u'_' || c == u'.' || c == u'@' || c == u'-';
    if (!ok) return false;
  }
  return true;
}

// Step B: one ProgID, one try; failures only mean "no bundle".
Reference<StringBundle> makeBundle(const String& name, const String& localeText) {
  // Checked here, not in the callers, so that each shortened form of the locale passes the test as
  // well. The bundle's name was checked once in getBundle.
  if (!isPlainName(localeText)) return nullptr;
  String progId(u"Quillet.");
  progId.append(name);
  progId.append(u".StringBundle.");
  progId.append(localeText);
  QXCLSID clsid;
  // With the name "app" and the locale "en_US" the ProgID ends in "app.StringBundle.en_US".
  if (QX_FAILED(QXComClassIDFromProgID(progId.getData(), &clsid))) return nullptr;
  void* out = nullptr;
  if (QX_FAILED(QXModuleComCreateObject(getLibraryModuleIdentity(), clsid, nullptr, IID_IQXResourceBundle,
                                        &out)) ||
      out == nullptr)
    return nullptr;
  Reference<IQXResourceBundle> face;
  // The create call returned a reference that is already counted; attach takes it over without
  // adding a second one.
  face.attach(static_cast<IQXResourceBundle*>(out));
  // The bundle carries the locale whose text was found, not the one asked for: a request for
  // "en_US" answered by "en" reports "en".
  Reference<Locale> locale(new Locale(localeText.getData()));
  return Reference<StringBundle>(new ComStringBundle(face.get(), locale.get()));
}

// Step A: the text unchanged, cut at its first "@", then at its first "_".
Reference<StringBundle> tryLocale(const String& name, const String& localeText) {
  Reference<StringBundle> bundle = makeBundle(name, localeText);
  if (bundle) return bundle;
  // For "en_US@euro" the tries are "en_US@euro", "en_US" and "en", and the first hit wins. The
  // second cut works on the text already shortened, so an underscore inside the variant does not
  // count.
  String text(localeText);
  const int32_t at = text.indexOf(u'@');
  if (at >= 0) {
    text = text.substring(0, at);
    bundle = makeBundle(name, text);
    if (bundle) return bundle;
  }
  const int32_t underscore = text.indexOf(u'_');
  if (underscore >= 0) bundle = makeBundle(name, text.substring(0, underscore));
  return bundle;
}

// The pointer is borrowed from the element, so something else must keep that element alive while
// it is used. An element that is no String throws.
String* stringOf(const Reference<IQXUnknown>& element) {
  String* text = dynamic_cast<String*>(Object::fromUnknown(element.get()));
  if (text == nullptr) throw CastFailedException();
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// StringBundle

StringBundle::StringBundle(Locale* locale) : m_locale(locale) {}

StringBundle::~StringBundle() = default;

QXRESULT StringBundle::QueryInterface(QXREFIID iid, void** out) {
  return qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t StringBundle::AddRef() { return Object::AddRef(); }
uint32_t StringBundle::Release() { return Object::Release(); }

const qcom::InterfaceData* StringBundle::GetComIntfMap() {
  static const qcom::InterfaceData table[] = {
      qcom::offsetRow(IID_IQXResourceBundle, qcom::interfaceOffset<IQXResourceBundle, StringBundle>()),
      qcom::chainRow<Object>(), qcom::endRow()};
  return table;
}

// An empty text means "not found", so a key stored with an empty value falls through to the
// parent. The parent searches its own chain in the same way and throws by itself when that fails;
// the throw here serves a bundle without a parent.
String StringBundle::getString(const String& key) {
  String text = lookupString(key);
  if (text.isEmpty() && m_parent) text = m_parent->getString(key);
  if (text.isEmpty()) throwNotFound();
  return text;
}

Reference<const KeyCollection> StringBundle::getKeys() { throwResult(E_NOTIMPL); }

Reference<Locale> StringBundle::getLocale() { return m_locale; }

// Tries the given locale, then the system default, then "en_US", each with its shortened forms. A
// null locale starts at the default. The result is never empty: when all tries fail, this throws.
Reference<StringBundle> StringBundle::getBundle(const String& name, Locale* locale) {
  if (!isPlainName(name)) throwNotFound();
  Reference<StringBundle> bundle;
  if (locale != nullptr) {
    bundle = tryLocale(name, locale->toString());
    if (bundle) return bundle;
  }
  Reference<Locale> fallback = Locale::getDefault();
  bundle = tryLocale(name, fallback->toString());
  if (bundle) return bundle;
  bundle = tryLocale(name, String(u"en_US"));
  if (bundle) return bundle;
  throwNotFound();
}

QXRESULT StringBundle::LoadCharBuffer(const QXWCHAR* key, IQXCharBuffer* out) {
  return callAtBoundary([&] {
    if (key == nullptr || out == nullptr) return E_POINTER;
    String text = getString(String(key));
    return QXCopyCharBuffer(out, &text);
  });
}

// On entry *size is the room in characters, terminator included; on return it is the room needed.
// A text of 5 characters needs 6: with room for 4 the buffer gets 3 characters and a terminator,
// *size becomes 6 and the call reports QX_E_BUFFER_TOO_SMALL, so the caller can retry.
QXRESULT StringBundle::LoadStringW(const QXWCHAR* key, QXWCHAR* buffer, uint32_t* size) {
  return callAtBoundary([&]() -> QXRESULT {
    if (key == nullptr || buffer == nullptr || size == nullptr) return E_POINTER;
    String text = getString(String(key));
    const uint32_t length = static_cast<uint32_t>(text.getLength());
    const uint32_t needed = length + 1;
    const uint32_t room = *size;
    // Always terminated: a caller must never read past what it was given.
    if (room >= needed) {
      QXStrNCpyW(buffer, text.getData(), needed);
      *size = needed;
      return S_OK;
    }
    // With no room at all the buffer stays untouched, and room - 1 must not be computed because it
    // would wrap around. The buffer pointer must still not be null, even to ask for the size.
    if (room > 0) {
      QXStrNCpyW(buffer, text.getData(), room - 1);
      buffer[room - 1] = 0;
    }
    *size = needed;
    return QX_E_BUFFER_TOO_SMALL;
  });
}

// A subclass that can be listed overrides this and GetResource. A parent that keeps these versions
// makes StringMapBundle's key list throw.
QXRESULT StringBundle::GetCount(int32_t*) { return E_NOTIMPL; }

QXRESULT StringBundle::GetResource(int32_t, IQXCharBuffer*, IQXCharBuffer*) { return E_NOTIMPL; }

QXRESULT StringBundle::GetLocale(IQXLocale** locale) {
  if (locale == nullptr) return E_POINTER;
  *locale = nullptr;
  // A bundle without a locale is no failure: the caller gets S_OK and a null pointer, so it must
  // test the pointer too.
  if (!m_locale) return S_OK;
  return m_locale->QueryInterface(IID_IQXLocale, reinterpret_cast<void**>(locale));
}

// ---------------------------------------------------------------------------
// ComStringBundle

ComStringBundle::ComStringBundle(IQXResourceBundle* bundle, Locale* locale)
    : StringBundle(locale), m_bundle(bundle) {}

ComStringBundle::~ComStringBundle() = default;

String ComStringBundle::lookupString(const String& key) {
  String text;
  // A failed load leaves the text empty: "not found" is decided above.
  if (m_bundle) m_bundle->LoadCharBuffer(key.getData(), &text);
  return text;
}

QXRESULT ComStringBundle::GetCount(int32_t* count) {
  if (count == nullptr) return E_POINTER;
  if (!m_bundle) return E_NOTIMPL;
  return m_bundle->GetCount(count);
}

// The value may be null when only the key is wanted, as getKeys does.
QXRESULT ComStringBundle::GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) {
  if (key == nullptr) return E_POINTER;
  if (!m_bundle) return E_NOTIMPL;
  return m_bundle->GetResource(index, key, value);
}

// Serves one thread at a time, like every object that is not a lock.
Reference<const KeyCollection> ComStringBundle::getKeys() {
  int32_t count = 0;
  checkResult(m_bundle->GetCount(&count));
  // The keys are read once and kept. m_keys is set only after the whole loop, so a failure midway
  // throws and the next call starts over with a new list.
  if (!m_keys) {
    Reference<collections::qcom::LinkedList> list(new collections::qcom::LinkedList());
    for (int32_t i = 0; i < count; ++i) {
      Reference<String> key(new String());
      checkResult(m_bundle->GetResource(i, key.get(), nullptr));
      list->add(key->GetUnknown());
    }
    m_keys = Reference<const KeyCollection>(new KeyCollection(list.get()));
  }
  return m_keys;
}

// ---------------------------------------------------------------------------
// StringMapBundle

StringMapBundle::StringMapBundle(collections::StringHashMap* map, Locale* locale)
    : StringBundle(locale), m_map(map), m_lock("StringMapBundle::m_lock", 0) {}

StringMapBundle::~StringMapBundle() = default;

// A missing key and a value that is no String both give empty text, which getString takes as "not
// found".
String StringMapBundle::lookupString(const String& key) {
  if (!m_map) return String();
  Reference<Object> value = m_map->get(key);
  const String* text = dynamic_cast<const String*>(value.get());
  return text != nullptr ? String(*text) : String();
}

// Builds the key list on first use. The acquire load pairs with the release store below, so a
// thread that sees the pointer also sees the finished list and m_keys, and later calls need no
// lock.
collections::qcom::List* StringMapBundle::keyList() {
  collections::qcom::List* list = m_published.load(std::memory_order_acquire);
  if (list != nullptr) return list;
  sync::LockGuard guard(&m_lock);
  // Looks again under the lock, because another thread may have built the list while this one
  // waited. The lock orders this read, so relaxed is enough.
  list = m_published.load(std::memory_order_relaxed);
  if (list != nullptr) return list;
  Reference<collections::qcom::ArrayList> built(new collections::qcom::ArrayList());
  if (m_map) {
    Reference<const collections::Set<String>> keys = m_map->createKeySet();
    Reference<collections::ConstIterator<String>> it = keys->createConstIterator();
    while (it->hasNext()) {
      Reference<String> key = it->next();
      built->add(key->GetUnknown());
    }
  }
  if (m_parent) {
    int32_t count = 0;
    checkResult(m_parent->GetCount(&count));
    for (int32_t i = 0; i < count; ++i) {
      Reference<String> key(new String());
      checkResult(m_parent->GetResource(i, key.get(), nullptr));
      // The map's own value hides the parent's, so a key in both is listed once: map keys a, b and
      // parent keys b, c give a, b, c.
      if (m_map && m_map->containsKey(*key)) continue;
      built->add(key->GetUnknown());
    }
  }
  m_keys = Reference<const KeyCollection>(new KeyCollection(built.get()));
  m_keyList = built.get();
  // Must stay the last step. Publishing earlier would let getKeys read m_keys while it is being
  // set; a throw before this point publishes nothing, and the next call builds again.
  m_published.store(m_keyList.get(), std::memory_order_release);
  return m_keyList.get();
}

Reference<const KeyCollection> StringMapBundle::getKeys() {
  // Called for its effect: once it returns, m_keys is set and can be read without the lock.
  keyList();
  return m_keys;
}

QXRESULT StringMapBundle::GetCount(int32_t* count) {
  return callAtBoundary([&] {
    if (count == nullptr) return E_POINTER;
    *count = keyList()->getSize();
    return S_OK;
  });
}

QXRESULT StringMapBundle::GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) {
  return callAtBoundary([&] {
    if (key == nullptr) return E_POINTER;
    // The reference that get returns ends with this statement; the text stays valid because the
    // published list keeps its own.
    String* text = stringOf(keyList()->get(index));
    checkResult(QXCopyCharBuffer(key, text));
    // The value goes through the normal lookup, so a key that came from the parent gets the
    // parent's text.
    return value != nullptr ? LoadCharBuffer(text->getData(), value) : S_OK;
  });
}

}  // namespace qx::i18n
