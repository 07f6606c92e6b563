// Log entries, their time stamps and the interfaces of the logging framework.
#ifndef QX_LOG_LOGENTRY_H
#define QX_LOG_LOGENTRY_H

#include <qxcore/qxsystem.h>

#include <qx/collections/StringHashMap.h>
#include <qx/lang/String.h>
#include <qx/log/QcomLogInterfaces.h>

namespace qx::log {

struct QXCLASSES_API ILogEntry : public IQXUnknown {
  // A null value is stored as an empty reference.
  virtual void setField(const String& name, const Object* value) = 0;
  // qx::ResultException 0x80070026 when the name holds no value.
  virtual Reference<Object> getField(const String& name) const = 0;
  virtual bool hasField(const String& name) const = 0;
  virtual Reference<const collections::Set<String>> getFieldNames() const = 0;
};

struct QXCLASSES_API ILogProcessor : public IQXUnknown {
  virtual void process(const ILogEntry* entry) = 0;
};

struct QXCLASSES_API ILogger : public IQXUnknown {
  virtual void log(const String& text) = 0;
};

struct QXCLASSES_API ILevelLogger : public IQXUnknown {
  virtual void log(int level, const String& text) = 0;
};

// Field names are case-sensitive. The component face takes and hands out
// the same fields.
class QXCLASSES_API LogEntry : public Object, public ILogEntry, public qcom::ILogEntry {
 public:
  static Reference<LogEntry> create();
  ~LogEntry() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  void setField(const String& name, const Object* value) override;
  Reference<Object> getField(const String& name) const override;
  bool hasField(const String& name) const override;
  Reference<const collections::Set<String>> getFieldNames() const override;

  // A value that is no class-library object (null too) gives E_FAIL.
  QXRESULT SetField(const QXWCHAR* name, IQXUnknown* value) override;
  QXRESULT GetField(const QXWCHAR* name, QXREFIID iid, void** value) override;
  QXRESULT HasField(const QXWCHAR* name) override;
  // Over a snapshot of the names; later fields do not reach it.
  QXRESULT GetFieldIterator(qcom::IFieldIterator** iterator) override;

  static const ::qx::qcom::InterfaceData* GetComIntfMap();

 private:
  LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  collections::StringHashMap m_fields;
};

// Walks a set of field names through the component face.
class QXCLASSES_API FieldIterator : public Object, public qcom::IFieldIterator {
 public:
  explicit FieldIterator(const collections::Set<String>* names);
  ~FieldIterator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  QXRESULT HasNext() override;
  // The exhausted iterator's failure code once every name was given.
  QXRESULT Next(IQXCharBuffer* name) override;

  static const ::qx::qcom::InterfaceData* GetComIntfMap();

 private:
  FieldIterator(const FieldIterator&) = delete;
  FieldIterator& operator=(const FieldIterator&) = delete;

  Reference<const collections::Set<String>> m_names;
  Reference<collections::ConstIterator<String>> m_iterator;
};

// A date and time, fixed at construction.
class QXCLASSES_API TimeStamp : public Object {
 public:
  // Local time, or UTC when local is false; qx::ResultException on failure.
  explicit TimeStamp(bool local = true);
  explicit TimeStamp(const STRUCT_QX_TIME& time) noexcept;
  // Local date and time of the POSIX seconds.
  explicit TimeStamp(int64_t posixSeconds);
  ~TimeStamp() override;

  // Date (long or short form of the user's locale), a blank, the time;
  // qx::ResultException E_INVALIDARG for a record that is no valid date
  // and time.
  virtual String toString(bool longDate) const;
  // yyyyMMddHHmmss.SSS
  virtual String toLog() const;
  String toString() const override;

  const STRUCT_QX_TIME& getTime() const noexcept { return m_time; }

 private:
  STRUCT_QX_TIME m_time;
};

}  // namespace qx::log

#endif  // QX_LOG_LOGENTRY_H
