/*
 * Keeps the values of one log record in a map keyed by field name and offers them in two ways: C++
 * callers get references and exceptions, interface callers get result codes. The interface methods
 * check their pointers and do the rest inside callAtBoundary, over the same map. Field names leave
 * as a set, which a separate iterator object walks with HasNext and Next. A time value that can
 * serve as a field completes it, with a readable text and a sortable numeric one.
 */
#include <qx/log/LogEntry.h>

#include <qx/lang/Exception.h>

namespace qx::log {

namespace qcom {
const QXIID IID_ILogEntry = {0x08D884D0, 0x83C1, 0x4881, {0x9A, 0xDF, 0x7A, 0xEA, 0x1A, 0x72, 0x56, 0xEC}};
const QXIID IID_IFieldIterator = {0x2F354F81, 0xAC82, 0x44A2, {0x9B, 0x24, 0xED, 0x2C, 0xED, 0x85, 0x71, 0x09}};
}  // namespace qcom

namespace {
// Thrown by getField for an absent name. GetField answers E_FAIL in that case, so the two kinds of
// callers see different codes.
constexpr QXRESULT kNoSuchField = static_cast<QXRESULT>(0x80070026);
}

LogEntry::LogEntry()
    : m_fields(collections::StringHashMap::DEFAULT_CAPACITY, collections::StringHashMap::DEFAULT_LOAD) {}

LogEntry::~LogEntry() = default;

Reference<LogEntry> LogEntry::create() { return Reference<LogEntry>(new LogEntry()); }

QXRESULT LogEntry::QueryInterface(QXREFIID iid, void** out) {
  return ::qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t LogEntry::AddRef() { return Object::AddRef(); }
uint32_t LogEntry::Release() { return Object::Release(); }

void LogEntry::setField(const String& name, const Object* value) {
  // The map keeps its own reference; the value is never changed through it.
  m_fields.put(name, const_cast<Object*>(value));
}

Reference<Object> LogEntry::getField(const String& name) const {
  // A null from the map counts as absent. hasField looks at the key alone, so the two would differ
  // for a name stored with a null value.
  Reference<Object> value = m_fields.get(name);
  if (!value) throw ResultException(kNoSuchField);
  return value;
}

bool LogEntry::hasField(const String& name) const { return m_fields.containsKey(name); }

Reference<const collections::Set<String>> LogEntry::getFieldNames() const { return m_fields.createKeySet(); }

const ::qx::qcom::InterfaceData* LogEntry::GetComIntfMap() {
  // Static, so the returned pointer stays valid after the call. The end row closes the table and
  // has to stay last.
  static const ::qx::qcom::InterfaceData table[] = {
      ::qx::qcom::offsetRow(qcom::IID_ILogEntry, ::qx::qcom::interfaceOffset<qcom::ILogEntry, LogEntry>()),
      ::qx::qcom::chainRow<Object>(), ::qx::qcom::endRow()};
  return table;
}

QXRESULT LogEntry::SetField(const QXWCHAR* name, IQXUnknown* value) {
  return callAtBoundary([&]() -> QXRESULT {
    if (name == nullptr) return E_POINTER;
    // Asked through QueryInterface: a foreign object is never cast.
    Object* object = Object::fromUnknown(value);
    // A value that fromUnknown cannot resolve to an Object is refused and the map stays as it was.
    if (object == nullptr) return E_FAIL;
    setField(String(name), object);
    return S_OK;
  });
}

QXRESULT LogEntry::GetField(const QXWCHAR* name, QXREFIID iid, void** value) {
  // The out pointer is checked and cleared before anything else can fail, so an early failure
  // leaves the caller with null.
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  return callAtBoundary([&]() -> QXRESULT {
    if (name == nullptr) return E_POINTER;
    Reference<Object> object = m_fields.get(name, -1);
    if (!object) return E_FAIL;
    // QueryInterface counts a reference for the caller, so the local one may go at the end of the
    // lambda.
    return object->QueryInterface(iid, value);
  });
}

QXRESULT LogEntry::HasField(const QXWCHAR* name) {
  return callAtBoundary([&]() -> QXRESULT {
    if (name == nullptr) return E_POINTER;
    // S_FALSE is a success code too: callers must compare with S_OK, not just test for failure.
    return m_fields.containsKey(name, -1) ? S_OK : S_FALSE;
  });
}

QXRESULT LogEntry::GetFieldIterator(qcom::IFieldIterator** iterator) {
  if (iterator == nullptr) return E_POINTER;
  *iterator = nullptr;
  return callAtBoundary([&] {
    Reference<const collections::Set<String>> names = getFieldNames();
    // The reference held by walker goes to the caller through detach, and the caller must release
    // it. If something throws earlier, the out pointer is still null.
    Reference<FieldIterator> walker(new FieldIterator(names.get()));
    *iterator = static_cast<qcom::IFieldIterator*>(walker.detach());
  });
}

// ---------------------------------------------------------------------------

FieldIterator::FieldIterator(const collections::Set<String>* names)
    : m_names(names), m_iterator(names != nullptr ? names->createConstIterator() : nullptr) {
  // The initializer list runs before this check, which is why it tests names itself before asking
  // for an iterator.
  if (names == nullptr) throw ResultException(E_POINTER);
}

FieldIterator::~FieldIterator() = default;

QXRESULT FieldIterator::QueryInterface(QXREFIID iid, void** out) {
  return ::qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t FieldIterator::AddRef() { return Object::AddRef(); }
uint32_t FieldIterator::Release() { return Object::Release(); }

const ::qx::qcom::InterfaceData* FieldIterator::GetComIntfMap() {
  static const ::qx::qcom::InterfaceData table[] = {
      ::qx::qcom::offsetRow(qcom::IID_IFieldIterator,
                            ::qx::qcom::interfaceOffset<qcom::IFieldIterator, FieldIterator>()),
      ::qx::qcom::chainRow<Object>(), ::qx::qcom::endRow()};
  return table;
}

QXRESULT FieldIterator::HasNext() {
  // Does not move the iterator. S_FALSE marks the end, and callers should ask before each Next.
  return callAtBoundary([&]() -> QXRESULT { return m_iterator->hasNext() ? S_OK : S_FALSE; });
}

QXRESULT FieldIterator::Next(IQXCharBuffer* name) {
  // Checked first, so that a bad call consumes no name.
  if (name == nullptr) return E_POINTER;
  return callAtBoundary([&]() -> QXRESULT {
    // The iterator moves on before the copy, so a name whose copy fails is used up as well. Other
    // success codes of the copy are folded into S_OK.
    Reference<String> next = m_iterator->next();
    QXRESULT result = QXCopyCharBuffer(name, next.get());
    return QX_FAILED(result) ? result : S_OK;
  });
}

// ---------------------------------------------------------------------------

TimeStamp::TimeStamp(bool local) : m_time{} {
  QXRESULT result = local ? QXTimeGetLocal(&m_time) : QXTimeGetSystem(&m_time);
  if (result < 0) throw ResultException(result);
}

TimeStamp::TimeStamp(const STRUCT_QX_TIME& time) noexcept : m_time(time) {}

TimeStamp::TimeStamp(int64_t posixSeconds) : m_time{} {
  QXRESULT result = QXTimeFromPosix(posixSeconds, &m_time);
  if (result < 0) throw ResultException(result);
}

TimeStamp::~TimeStamp() = default;

String TimeStamp::toString() const { return toString(false); }

String TimeStamp::toString(bool longDate) const {
  // The core formats in its own locale, made from the user's settings: the
  // process locale is left alone.
  char date[200];
  char time[200];
  // Both results are checked before the buffers are read as null-terminated text.
  checkResult(QXTimeFormatDateA(&m_time, longDate ? QX_TRUE16 : QX_FALSE16, date, sizeof date));
  checkResult(QXTimeFormatTimeA(&m_time, time, sizeof time));
  String text(date, -1, nullptr);
  text += u' ';
  text += String(time, -1, nullptr);
  return text;
}

String TimeStamp::toLog() const {
  // Fits 64 bits exactly: the largest year 65535 needs 18 digits.
  uint64_t v = m_time.wYear;
  // Each step shifts the digits left to make room for the next part. 5 March 2024, 07:08:09.045
  // becomes 20240305070809045, and the text is 20240305070809.045. Fixed widths after the year
  // make texts with four-digit years sort by time.
  v = v * 100 + m_time.wMonth;
  v = v * 100 + m_time.wDay;
  v = v * 100 + m_time.wHour;
  v = v * 100 + m_time.wMinute;
  v = v * 100 + m_time.wSecond;
  v = v * 1000 + m_time.wMilliseconds;
  // At least four digits are needed so that one stands before the point: an all-zero time gives 0,
  // padded to 0000, and then 0.000.
  String digits = String::valueOf(v);
  while (digits.getLength() < 4) digits.prepend(u"0");
  int32_t point = digits.getLength() - 3;
  return digits.substring(0, point) + u"." + digits.substring(point);
}

}  // namespace qx::log
