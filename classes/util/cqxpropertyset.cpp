// The older typed properties and property sets.
#include <charconv>

#include <qxcore/qxstring.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Number.h>
#include <qx/util/CQXPropertySet.h>

// The interface maps below match requests against these identifiers, so they are part of the
// binary contract: change one byte and a client built with the old value is refused the interface.
const QXIID IID_IQXProperty = {0x14B4005F, 0x4168, 0x4BBC, {0xBA, 0x90, 0x3C, 0x67, 0x49, 0xF1, 0x20, 0x95}};
const QXIID IID_IQXProperty2 = {0x247518DB, 0x853C, 0x4F28, {0x9E, 0x39, 0x83, 0xC9, 0x1C, 0x00, 0xF8, 0xE2}};
const QXIID IID_IQXPropertySet = {0x283C8FB3, 0x0034, 0x423C, {0xBC, 0x61, 0x99, 0x6F, 0x88, 0x29, 0xCA, 0xF1}};
const QXIID IID_IQXPropertySet2 = {0x11C372B2, 0xEEB2, 0x44BC, {0x8C, 0x61, 0xFC, 0xB0, 0x14, 0x5C, 0xC2, 0xD5}};

using qx::Object;
using qx::Reference;
using qx::String;
using qx::callAtBoundary;

namespace {

// Puts an empty text in place of a null pointer, so that the number parser gets a readable string.
// The pointer belongs to the given String, which must outlive its use; getValueLong keeps a named
// copy for that reason.
const QXWCHAR* textData(const String& text) {
  const QXWCHAR* data = text.getData();
  return data != nullptr ? data : u"";
}

// The cast is needed because QXCopyCharBuffer takes its source as non-const, though it takes just
// a read lock on it when the two buffers differ.
QXRESULT copyOut(IQXCharBuffer* out, const String& text) {
  return QXCopyCharBuffer(out, const_cast<String*>(&text));
}

// The shortest text that reads back as the same double, with '.' as the
// point whatever the locale: numbers are stored in that form.
String doubleText(double value) {
  // Enough for any double: the longest shortest-form text, such as -2.2250738585072014e-308, has
  // 24 characters.
  char narrow[32];
  const auto result = std::to_chars(narrow, narrow + sizeof narrow, value);
  QXWCHAR wide[32];
  // to_chars writes no terminating NUL, so the length comes from the end pointer: 0.1 gives "0.1"
  // and n = 3. The characters are plain ASCII, so widening them one by one is exact.
  const int32_t n = static_cast<int32_t>(result.ptr - narrow);
  for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<QXWCHAR>(narrow[i]);
  return String(wide, n);
}

// What a subclass answers must be a property.
Reference<CQXProperty> required(Reference<CQXProperty> property) {
  // The callers dereference the answer at once, so a null property has to become an exception
  // here.
  if (!property) qx::throwResult(E_POINTER);
  return property;
}

}  // namespace

// ---------------------------------------------------------------------------
// CQXProperty

CQXProperty::CQXProperty(const String& key) : m_key(key) {}

// Goes to store() and not to set(Object*): while a base constructor runs, an override in a
// subclass could not be reached anyway.
CQXProperty::CQXProperty(const String& key, Object* value) : m_key(key) { store(value); }

CQXProperty::CQXProperty(const String& key, const String& value) : m_key(key) {
  // A fresh String is made, so the property does not share the caller's object. The local
  // Reference keeps it alive until store() has taken it over.
  Reference<String> text(new String(value));
  store(text.get());
}

// Numbers are held as text, here and in the set() overloads: 42 becomes the String "42", and
// getValueLong parses it back.
CQXProperty::CQXProperty(const String& key, int32_t value) : CQXProperty(key, String::valueOf(value)) {}

CQXProperty::CQXProperty(const String& key, double value) : CQXProperty(key, doubleText(value)) {}

CQXProperty::~CQXProperty() = default;

QXRESULT CQXProperty::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t CQXProperty::AddRef() { return Object::AddRef(); }
uint32_t CQXProperty::Release() { return Object::Release(); }

const qx::qcom::InterfaceData* CQXProperty::GetComIntfMap() {
  // Each row pairs an identifier with the place of that interface inside the object; what is not
  // listed goes on to Object's own table. The table is static, so the returned pointer stays
  // valid.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXProperty, qx::qcom::interfaceOffset<IQXProperty, CQXProperty>()),
      qx::qcom::offsetRow(IID_IQXProperty2, qx::qcom::interfaceOffset<IQXProperty2, CQXProperty>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

// Keeps the two views of the value in step: the object for the typed getters, its interface for
// GetValue. Null clears both.
void CQXProperty::store(Object* value) {
  m_valueObject = value;
  m_valueInterface = value != nullptr ? value->GetUnknown() : nullptr;
}

String CQXProperty::getKey() const { return m_key; }

Reference<Object> CQXProperty::getValue() const {
  // Reached when there is no value, and also after SetValue took an interface from outside the
  // class library: GetValue can still hand that one out, but the typed getters and the text getter
  // fail.
  if (!m_valueObject) throw qx::Exception(String(u"Value is not a CQXObject"));
  return m_valueObject;
}

String CQXProperty::getValueString() const { return getValue()->toString(); }

int32_t CQXProperty::getValueLong() const {
  Reference<Object> value = getValue();
  // A Number answers directly, without a detour through its text. Any other object, including the
  // String that set(int32_t) stores, is read from what toString() gives.
  if (const qx::Number* number = dynamic_cast<const qx::Number*>(value.get())) return number->toLong();
  const String text = value->toString();
  return QXStrToIW(textData(text));
}

double CQXProperty::getValueDouble() const {
  Reference<Object> value = getValue();
  // The same two ways as in getValueLong. After set(0.1) the value is the String "0.1", so it is
  // the parser below that returns 0.1.
  if (const qx::Number* number = dynamic_cast<const qx::Number*>(value.get())) return number->toDouble();
  // Read with '.' as the point whatever the locale, as stored.
  return qx::Number::parseDouble(value->toString());
}

// The typed overloads form a chain: number to text, text to String object, and that to
// set(Object*), which stores it. An override of the last one therefore sees numbers and texts as
// well.
void CQXProperty::set(double value) { set(doubleText(value)); }

void CQXProperty::set(int32_t value) { set(String::valueOf(value)); }

void CQXProperty::set(const String& value) {
  // The Reference holds the new String while it is passed on; the cast in the next line picks the
  // Object overload.
  Reference<String> text(new String(value));
  set(static_cast<Object*>(text.get()));
}

void CQXProperty::set(Object* value) { store(value); }

QXRESULT CQXProperty::GetKey(IQXCharBuffer* key) {
  if (key == nullptr) return E_POINTER;
  // The work runs inside callAtBoundary because getKey and the copying may throw, while callers of
  // the interface expect a QXRESULT.
  return callAtBoundary([&] { return copyOut(key, getKey()); });
}

QXRESULT CQXProperty::GetValueString(IQXCharBuffer* value) {
  if (value == nullptr) return E_POINTER;
  return callAtBoundary([&] { return copyOut(value, getValueString()); });
}

QXRESULT CQXProperty::GetValueLong(int32_t* value) {
  if (value == nullptr) return E_POINTER;
  // The assignment comes after the getter has returned, so a value that cannot be read leaves the
  // caller's variable untouched.
  return callAtBoundary([&] { *value = getValueLong(); });
}

QXRESULT CQXProperty::GetValueDouble(double* value) {
  if (value == nullptr) return E_POINTER;
  return callAtBoundary([&] { *value = getValueDouble(); });
}

QXRESULT CQXProperty::SetValueString(const QXWCHAR* value) {
  // A null text is refused here, whereas SetValue takes null as the request to clear the value.
  if (value == nullptr) return E_POINTER;
  return callAtBoundary([&] { set(String(value)); });
}

QXRESULT CQXProperty::SetValueLong(int32_t value) {
  return callAtBoundary([&] { set(value); });
}

QXRESULT CQXProperty::SetValueDouble(double value) {
  return callAtBoundary([&] { set(value); });
}

QXRESULT CQXProperty::GetValue(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // No value: nothing to ask for an interface.
  if (!m_valueInterface) return E_NOINTERFACE;
  // Asks the stored interface, so this works for class-library objects and foreign ones alike. Its
  // own result is passed on, including a refusal.
  return callAtBoundary([&] { return m_valueInterface->QueryInterface(iid, out); });
}

QXRESULT CQXProperty::SetValue(IQXUnknown* value) {
  return callAtBoundary([&] {
    // A class-library object goes through set(Object*), so that a subclass
    // sees it as it sees every other kind of value.
    if (value == nullptr || Object::fromUnknown(value) != nullptr) {
      set(Object::fromUnknown(value));
      // Null comes this way too: fromUnknown then gives null, and store() empties both members.
      return;
    }
    // A foreign interface has no Object behind it. The old object must go, or the typed getters
    // would keep answering with the previous value while GetValue gives the new one.
    m_valueObject = nullptr;
    m_valueInterface = value;
  });
}

// ---------------------------------------------------------------------------
// CQXPropertySet

CQXPropertySet::CQXPropertySet() = default;

CQXPropertySet::~CQXPropertySet() = default;

QXRESULT CQXPropertySet::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t CQXPropertySet::AddRef() { return Object::AddRef(); }
uint32_t CQXPropertySet::Release() { return Object::Release(); }

const qx::qcom::InterfaceData* CQXPropertySet::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXPropertySet, qx::qcom::interfaceOffset<IQXPropertySet, CQXPropertySet>()),
      qx::qcom::offsetRow(IID_IQXPropertySet2, qx::qcom::interfaceOffset<IQXPropertySet2, CQXPropertySet>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

// Each write asks createProperty, even for a key written before, so that method decides whether an
// existing property is reused. The conversion is left to the property's own set().
void CQXPropertySet::set(const String& key, double value) { required(createProperty(key))->set(value); }
void CQXPropertySet::set(const String& key, int32_t value) { required(createProperty(key))->set(value); }
void CQXPropertySet::set(const String& key, const String& value) { required(createProperty(key))->set(value); }
void CQXPropertySet::set(const String& key, Object* value) { required(createProperty(key))->set(value); }

// Reads go through getProperty and create nothing. A key without a property ends in the E_POINTER
// exception from required(), one without a value in the exception from CQXProperty::getValue.
Reference<Object> CQXPropertySet::getValue(const String& key) { return required(getProperty(key))->getValue(); }
String CQXPropertySet::getValueString(const String& key) { return required(getProperty(key))->getValueString(); }
int32_t CQXPropertySet::getValueLong(const String& key) { return required(getProperty(key))->getValueLong(); }
double CQXPropertySet::getValueDouble(const String& key) { return required(getProperty(key))->getValueDouble(); }

QXRESULT CQXPropertySet::SetString(const QXWCHAR* key, const QXWCHAR* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  return callAtBoundary([&] { set(String(key), String(value)); });
}

QXRESULT CQXPropertySet::GetString(const QXWCHAR* key, IQXCharBuffer* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  // The text is complete before the copy starts, so a failed lookup leaves the caller's buffer as
  // it was.
  return callAtBoundary([&] { return copyOut(value, getValueString(String(key))); });
}

QXRESULT CQXPropertySet::SetLong(const QXWCHAR* key, int32_t value) {
  if (key == nullptr) return E_POINTER;
  return callAtBoundary([&] { set(String(key), value); });
}

QXRESULT CQXPropertySet::GetLong(const QXWCHAR* key, int32_t* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  return callAtBoundary([&] { *value = getValueLong(String(key)); });
}

QXRESULT CQXPropertySet::SetDouble(const QXWCHAR* key, double value) {
  if (key == nullptr) return E_POINTER;
  return callAtBoundary([&] { set(String(key), value); });
}

QXRESULT CQXPropertySet::GetDouble(const QXWCHAR* key, double* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  return callAtBoundary([&] { *value = getValueDouble(String(key)); });
}

// This class keeps no list of properties, so it can neither count nor enumerate. The count is left
// unwritten: callers must check the result first.
QXRESULT CQXPropertySet::GetCount(int32_t*) { return E_NOTIMPL; }

QXRESULT CQXPropertySet::GetProperty(int32_t, IQXProperty** property) {
  // Cleared even though the call fails, so that a caller who looks at the pointer alone finds null
  // and not garbage.
  if (property != nullptr) *property = nullptr;
  return E_NOTIMPL;
}

QXRESULT CQXPropertySet::GetParent(IQXPropertySet** parent) {
  if (parent != nullptr) *parent = nullptr;
  return E_NOTIMPL;
}

QXRESULT CQXPropertySet::Set(const QXWCHAR* key, IQXUnknown* value) {
  if (key == nullptr) return E_POINTER;
  // The property's SetValue does the sorting into class-library and foreign objects, and its
  // result becomes ours. A null value is allowed and clears the property.
  return callAtBoundary([&] { return required(createProperty(String(key)))->SetValue(value); });
}

QXRESULT CQXPropertySet::Get(const QXWCHAR* key, QXREFIID iid, void** out) {
  // The out pointer is checked and cleared before the key is looked at, so a null key also leaves
  // null behind.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (key == nullptr) return E_POINTER;
  return callAtBoundary([&] { return required(getProperty(String(key)))->GetValue(iid, out); });
}

QXRESULT CQXPropertySet::GetProperty2(int32_t, IQXProperty2** property) {
  if (property != nullptr) *property = nullptr;
  return E_NOTIMPL;
}

QXRESULT CQXPropertySet::GetParent2(IQXPropertySet2** parent) {
  if (parent != nullptr) *parent = nullptr;
  return E_NOTIMPL;
}
