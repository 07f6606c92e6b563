// Log entries, their time stamps and the interfaces of the logging framework.
#ifndef QX_LOG_LOGENTRY_H
#define QX_LOG_LOGENTRY_H

#include <qxcore/qxsystem.h>

#include <qx/collections/StringHashMap.h>
#include <qx/lang/String.h>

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

// Field names are case-sensitive.
class QXCLASSES_API LogEntry : public Object, public ILogEntry {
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

 private:
  LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  collections::StringHashMap m_fields;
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

  // Date (long or short form of the user's locale), a blank, the time.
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
