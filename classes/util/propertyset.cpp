// Property sets over a map of their own or over a component set.
#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>
#include <qx/util/PropertySet.h>

// Keeps text values under text keys, either in a hash map with an optional parent set or in a
// component reached through IPropertySet. Lookups in a map-backed set go to its own map first and
// then up the chain of parents, while writes, removals and key listing stay in its own map. The
// component face (Set, Get, Remove) checks pointers, turns wide text and IQXCharBuffer objects
// into String, and calls the plain methods inside callAtBoundary. QcomPropertySet goes the other
// way: it turns String into component arguments and raises the failures that come back.
const QXIID IID_IPropertySet = {0x6FCCA1A2, 0x5532, 0x4EB8, {0xB8, 0xE0, 0x20, 0xD4, 0xFB, 0x66, 0x23, 0xD6}};
const QXIID IID_IQXConstIterator = {0xD9CFADA3, 0x8902, 0x422C, {0xB8, 0xC5, 0x54, 0x7A, 0xA0, 0x7E, 0xF6, 0xB0}};

namespace qx::util {

namespace {

// The text a component hands out as IQXCharBuffer.
String takeText(IQXCharBuffer* buffer) {
  // The reference is attached, not added, because the caller already owns the one it was handed.
  // Attaching before the copy means it is released even when the copy throws.
  Reference<IQXCharBuffer> held;
  held.attach(buffer);
  if (buffer == nullptr) throwResult(E_POINTER);
  String text;
  checkResult(QXCopyCharBuffer(&text, buffer));
  return text;
}

// The text of a value that crosses a component face.
String textOf(IQXUnknown* value) {
  // A value that offers no IQXCharBuffer makes the call fail, and that result is raised.
  IQXCharBuffer* buffer = nullptr;
  checkResult(value->QueryInterface(IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer)));
  return takeText(buffer);
}

// A new string object with the text, asked for `iid`; on failure the
// object goes and *out stays null.
QXRESULT handOut(const String& text, QXREFIID iid, void** out) {
  // This reference lasts only to the end of the function. On success the caller lives on the one
  // QueryInterface added.
  Reference<String> object(new String(text));
  return object->QueryInterface(iid, out);
}

// A key as the wide text a component takes; never null.
const QXWCHAR* keyText(const String& key) {
  const QXWCHAR* text = key.getData();
  return text != nullptr ? text : u"";
}

const String* asString(const Object* value) {
  // A null value fails the cast too and raises the same exception.
  const String* text = dynamic_cast<const String*>(value);
  if (text == nullptr) throw CastFailedException();
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// PropertySet

PropertySet::PropertySet() : PropertySet(nullptr) {}

PropertySet::PropertySet(PropertySet* parent)
    : m_parent(parent), m_map(new collections::StringHashMap()) {}

// Takes a map that another set may also hold, or null when a derived set keeps its values
// elsewhere.
PropertySet::PropertySet(collections::StringHashMap* map, PropertySet* parent) : m_parent(parent), m_map(map) {}

PropertySet::~PropertySet() = default;

QXRESULT PropertySet::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t PropertySet::AddRef() { return Object::AddRef(); }
uint32_t PropertySet::Release() { return Object::Release(); }

const qx::qcom::InterfaceData* PropertySet::GetComIntfMap() {
  // One table serves all instances. The lookup tries the row for IPropertySet, then the rows of
  // Object through the chain.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IPropertySet, qx::qcom::interfaceOffset<qcom::IPropertySet, PropertySet>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

void PropertySet::set(const String& key, const String& value) {
  // The map holds objects, so the text is put into a String of its own.
  Reference<String> copy(new String(value));
  m_map->put(key, copy.get());
}

String PropertySet::get(const String& key) const {
  Reference<Object> value = m_map->get(key);
  if (value) return *asString(value.get());
  if (m_parent) return m_parent->get(key);
  // Reached only when neither this set nor a parent has the key.
  throw Exception();
}

bool PropertySet::hasProperty(const String& key) const {
  if (m_map->containsKey(key)) return true;
  return m_parent && m_parent->hasProperty(key);
}

// Lists this set's own keys; those found only through the parent are not among them.
Reference<const collections::Set<String>> PropertySet::getKeys() const { return m_map->createKeySet(); }

void PropertySet::clear() { m_map->clear(); }

// A key missing here gives an empty String, just as a stored empty text does. The parent's value
// stays and shows through get again.
String PropertySet::remove(const String& key) {
  Reference<Object> value = m_map->remove(key);
  if (!value) return String();
  return *asString(value.get());
}

Reference<qcom::IPropertySet> PropertySet::getQcom(PropertySet* set) {
  if (set == nullptr) throwResult(E_POINTER);
  // A set over a component has no values in its own map: its face is the
  // component itself.
  if (const qcom::QcomPropertySet* over = dynamic_cast<const qcom::QcomPropertySet*>(set))
    return Reference<qcom::IPropertySet>(over->getComponent());
  // The new set uses the same map and parent, so a change through either set is seen in both.
  Reference<PropertySet> shared(new PropertySet(set->m_map.get(), set->m_parent.get()));
  return Reference<qcom::IPropertySet>(shared.get());
}

QXRESULT PropertySet::Set(const QXWCHAR* key, IQXUnknown* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  // This lambda returns nothing while those in Get and Remove return a QXRESULT, so callAtBoundary
  // has to accept both.
  return callAtBoundary([&] { set(String(key), textOf(value)); });
}

QXRESULT PropertySet::Get(const QXWCHAR* key, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Tested after *out is cleared, so a null key also leaves the caller with null.
  if (key == nullptr) return E_POINTER;
  return callAtBoundary([&] { return handOut(get(String(key)), iid, out); });
}

QXRESULT PropertySet::Remove(const QXWCHAR* key, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (key == nullptr) return E_POINTER;
  return callAtBoundary([&] { return handOut(remove(String(key)), iid, out); });
}

QXRESULT PropertySet::GetKeyIterator(QXREFIID, void** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// QcomPropertySet

namespace qcom {

namespace {

// Runs in the initializer list, so a null component stops construction before any method can use
// it.
IPropertySet* requireComponent(IPropertySet* component) {
  if (component == nullptr) throwResult(E_POINTER);
  return component;
}

}  // namespace

// The base gets no map. A method that reads m_map must therefore be redefined here, as set, get,
// hasProperty, getKeys, clear and remove are.
QcomPropertySet::QcomPropertySet(IPropertySet* component, PropertySet* parent)
    : PropertySet(nullptr, parent), m_component(requireComponent(component)) {}

QcomPropertySet::~QcomPropertySet() = default;

void QcomPropertySet::set(const String& key, const String& value) {
  Reference<String> object(new String(value));
  checkResult(m_component->Set(keyText(key), object->GetUnknown()));
}

String QcomPropertySet::get(const String& key) const {
  IQXCharBuffer* buffer = nullptr;
  checkResult(m_component->Get(keyText(key), IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer)));
  return takeText(buffer);
}

bool QcomPropertySet::hasProperty(const String& key) const {
  IQXCharBuffer* buffer = nullptr;
  QXRESULT hr = m_component->Get(keyText(key), IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer));
  // Every failure counts as absent, not just a missing key.
  if (QX_FAILED(hr)) return false;
  // Get handed out a reference although only its result matters here.
  if (buffer != nullptr) buffer->Release();
  return true;
}

Reference<const collections::Set<String>> QcomPropertySet::getKeys() const {
  void* face = nullptr;
  checkResult(m_component->GetKeyIterator(IID_IQXConstIterator, &face));
  if (face == nullptr) throwResult(E_POINTER);
  Reference<collections::qcom::ConstIterator> iterator;
  // The cast starts from void*, so it holds only for the exact interface that was asked for by
  // IID.
  iterator.attach(static_cast<collections::qcom::ConstIterator*>(face));
  Reference<collections::qcom::HashSet> keys(new collections::qcom::HashSet());
  while (iterator->hasNext()) {
    Reference<IQXUnknown> item = iterator->next();
    if (!item) throwResult(E_POINTER);
    Reference<String> key(new String(textOf(item.get())));
    keys->add(key->GetUnknown());
  }
  // The collected set holds plain objects; this wrapper gives it the typed face for String.
  return Reference<const collections::Set<String>>(new collections::Set<String>(keys.get()));
}

void QcomPropertySet::clear() {
  // The keys first: a component that cannot list them loses none.
  Reference<const collections::Set<String>> keys = getKeys();
  // The walk goes over the collected keys, so removals do not disturb the component's own
  // iterator. If one removal fails, the keys before it are already gone.
  Reference<collections::ConstIterator<String>> it = keys->createConstIterator();
  while (it->hasNext()) remove(*it->next());
}

String QcomPropertySet::remove(const String& key) {
  IQXCharBuffer* buffer = nullptr;
  checkResult(m_component->Remove(keyText(key), IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer)));
  return takeText(buffer);
}

}  // namespace qcom

}  // namespace qx::util
