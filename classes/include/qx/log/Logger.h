// Loggers and the fan-out processor.
#ifndef QX_LOG_LOGGER_H
#define QX_LOG_LOGGER_H

#include <atomic>
#include <vector>

#include <qx/log/LogEntry.h>
#include <qx/sync/Mutex.h>

namespace qx::log {

// Hands each entry to its processors in the order they were added, one
// caller at a time.
class QXCLASSES_API MultiProcessor : public Object, public ILogProcessor {
 public:
  static Reference<MultiProcessor> create();
  ~MultiProcessor() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  void addProcessor(ILogProcessor* processor);
  // An exception of a processor ends the walk and reaches the caller.
  void process(const ILogEntry* entry) override;
  int32_t getProcessorCount() const;

 private:
  MultiProcessor();
  MultiProcessor(const MultiProcessor&) = delete;
  MultiProcessor& operator=(const MultiProcessor&) = delete;

  // Added under the lock too, so a walk in progress never sees the list
  // move under it.
  std::vector<Reference<ILogProcessor>> m_processors;
  mutable sync::Mutex m_lock;
};

// Field indexes, also the order of the field flags.
enum LogField {
  LOG_FIELD_SEQUENCE = 0,
  LOG_FIELD_THREAD = 1,
  LOG_FIELD_NAME = 2,
  LOG_FIELD_TIMESTAMP = 3,
  LOG_FIELD_LEVEL = 4,
  LOG_FIELD_TEXT = 5,
  LOG_FIELD_COUNT = 6
};

class QXCLASSES_API Logger : public Object, public ILogger, public ILevelLogger {
 public:
  Logger();
  explicit Logger(const String& name);
  ~Logger() override;
  static Reference<Logger> create();
  static Reference<Logger> create(const String& name);
  // No processor is known by name.
  static Reference<ILogProcessor> createProcessor(const String& name);

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Case-insensitive field name; an unknown name changes nothing.
  virtual void enableField(const String& name, bool on);

  void setEnabled(bool on) noexcept { m_enabled.store(on); }
  void setDefaultLevel(int level) noexcept { m_defaultLevel = level; }
  void addProcessor(ILogProcessor* processor);
  // Makes the processor the only one.
  void setProcessor(ILogProcessor* processor);

  void log(int level, const String& text) override;
  void log(const String& text) override;

  static const QXWCHAR* fieldName(int index) noexcept;

 protected:
  virtual void addCustomFields(ILogEntry* entry);
  bool isEnabled() const noexcept { return m_enabled.load(); }
  void log(ILogEntry* entry);
  // sequence: the number this entry carries.
  Reference<ILogEntry> getLogEntry(int level, const String& text, int32_t sequence);

 private:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  String m_name;
  std::atomic<bool> m_enabled;
  Reference<MultiProcessor> m_processors;
  int m_defaultLevel;
  bool m_fields[LOG_FIELD_COUNT];
  std::atomic<int32_t> m_sequence;
};

// Serialises whole log calls of its target.
class QXCLASSES_API SyncLogger : public Object, public ILevelLogger {
 public:
  explicit SyncLogger(ILevelLogger* target);
  ~SyncLogger() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  void log(int level, const String& text) override;

 private:
  SyncLogger(const SyncLogger&) = delete;
  SyncLogger& operator=(const SyncLogger&) = delete;

  Reference<ILevelLogger> m_target;
  sync::Mutex m_lock;
};

}  // namespace qx::log

#endif  // QX_LOG_LOGGER_H
