/*
 * Builds log entries from a level, a text and the fields switched on, and passes each entry to a
 * list of processors. A log call checks the enabled flag, draws a sequence number, fills the
 * entry, lets addCustomFields extend it and then walks the list. The list has its own lock, held
 * for the whole walk, and serves processors in the order they were added. A further logger only
 * puts a lock in front of another one.
 */
#include <qx/log/Logger.h>

#include <qx/exec/Thread.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/UInteger32.h>

namespace qx::log {

namespace {
// Indexed by the LOG_FIELD constants, as are the flags in m_fields, so the order of names,
// constants and flag initializers must change together.
const QXWCHAR* const kFieldNames[LOG_FIELD_COUNT] = {u"sequence", u"thread", u"name",
                                                     u"timestamp", u"level", u"text"};

// Releases a lock also when the guarded call throws.
class Hold {
 public:
  explicit Hold(sync::Mutex& lock) : m_lock(lock) { m_lock.wait(); }
  ~Hold() { m_lock.signal(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  sync::Mutex& m_lock;
};
}  // namespace

// ---------------------------------------------------------------------------

MultiProcessor::MultiProcessor() : m_lock(nullptr, 0) {}
MultiProcessor::~MultiProcessor() = default;

Reference<MultiProcessor> MultiProcessor::create() { return Reference<MultiProcessor>(new MultiProcessor()); }

QXRESULT MultiProcessor::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t MultiProcessor::AddRef() { return Object::AddRef(); }
uint32_t MultiProcessor::Release() { return Object::Release(); }

void MultiProcessor::addProcessor(ILogProcessor* processor) {
  if (!processor) throw ResultException(E_POINTER);
  Hold hold(m_lock);
  m_processors.emplace_back(processor);
}

void MultiProcessor::process(const ILogEntry* entry) {
  // Held until the last processor returns, so entries from several threads pass through the list
  // one at a time.
  Hold hold(m_lock);
  // By index: a processor that adds another while called is served too
  // without invalidating the walk.
  for (size_t i = 0; i < m_processors.size(); ++i) {
    // A reference of its own, since the vector may move its elements when a processor is added
    // during the call.
    Reference<ILogProcessor> processor = m_processors[i];
    processor->process(entry);
  }
}

int32_t MultiProcessor::getProcessorCount() const {
  Hold hold(m_lock);
  return static_cast<int32_t>(m_processors.size());
}

// ---------------------------------------------------------------------------

Logger::Logger()
    : m_enabled(true), m_processors(MultiProcessor::create()), m_defaultLevel(0),
      m_fields{false, false, false, false, true, true}, m_sequence(0) {}

// Starts with name, level and text switched on; the logger without a name starts with level and
// text.
Logger::Logger(const String& name)
    : m_name(name), m_enabled(true), m_processors(MultiProcessor::create()), m_defaultLevel(0),
      m_fields{false, false, true, false, true, true}, m_sequence(0) {}

Logger::~Logger() = default;

Reference<Logger> Logger::create() { return Reference<Logger>(new Logger()); }
Reference<Logger> Logger::create(const String& name) { return Reference<Logger>(new Logger(name)); }
Reference<ILogProcessor> Logger::createProcessor(const String&) { return Reference<ILogProcessor>(); }

QXRESULT Logger::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t Logger::AddRef() { return Object::AddRef(); }
uint32_t Logger::Release() { return Object::Release(); }

const QXWCHAR* Logger::fieldName(int index) noexcept {
  return index >= 0 && index < LOG_FIELD_COUNT ? kFieldNames[index] : nullptr;
}

// A name that matches no field changes nothing and reports nothing.
void Logger::enableField(const String& name, bool on) {
  for (int i = 0; i < LOG_FIELD_COUNT; ++i) {
    if (name.equals(kFieldNames[i], -1, true)) {
      m_fields[i] = on;
      return;
    }
  }
}

void Logger::addProcessor(ILogProcessor* processor) { m_processors->addProcessor(processor); }

void Logger::setProcessor(ILogProcessor* processor) {
  // Replaces the whole list instead of adding to it. With null the new list stays empty, and
  // entries then reach no processor.
  Reference<MultiProcessor> fresh = MultiProcessor::create();
  if (processor) fresh->addProcessor(processor);
  m_processors = fresh;
}

void Logger::addCustomFields(ILogEntry*) {}

void Logger::log(const String& text) { log(m_defaultLevel, text); }

void Logger::log(int level, const String& text) {
  // A disabled logger draws no sequence number and builds no entry.
  if (!isEnabled()) return;
  // One fetch-and-add: two threads logging at once never share a number.
  int32_t sequence = m_sequence.fetch_add(1);
  Reference<ILogEntry> entry = getLogEntry(level, text, sequence);
  // Runs after the built-in fields are set and before a processor sees the entry.
  addCustomFields(entry.get());
  log(entry.get());
}

// Does not look at the enabled flag: an entry handed in directly goes out even when the logger is
// disabled.
void Logger::log(ILogEntry* entry) {
  // Keeps the list alive through the walk, even if a processor calls setProcessor and replaces
  // m_processors.
  Reference<MultiProcessor> processors = m_processors;
  processors->process(entry);
}

Reference<ILogEntry> Logger::getLogEntry(int level, const String& text, int32_t sequence) {
  Reference<LogEntry> entry = LogEntry::create();
  // Each value is held by a temporary that ends with its statement; from then on the reference in
  // the entry's map keeps it alive.
  if (m_fields[LOG_FIELD_LEVEL]) entry->setField(kFieldNames[LOG_FIELD_LEVEL], Reference<Integer32>(new Integer32(level)).get());
  if (m_fields[LOG_FIELD_TEXT]) entry->setField(kFieldNames[LOG_FIELD_TEXT], Reference<String>(new String(text)).get());
  // Numbers are drawn whether or not this field is on. If it is switched on after three entries,
  // the next one shows 3, as counting starts at 0.
  if (m_fields[LOG_FIELD_SEQUENCE])
    entry->setField(kFieldNames[LOG_FIELD_SEQUENCE], Reference<Integer32>(new Integer32(sequence)).get());
  if (m_fields[LOG_FIELD_THREAD])
    entry->setField(kFieldNames[LOG_FIELD_THREAD],
                    Reference<UInteger32>(new UInteger32(exec::Thread::getCurrentID())).get());
  if (m_fields[LOG_FIELD_TIMESTAMP])
    entry->setField(kFieldNames[LOG_FIELD_TIMESTAMP], Reference<TimeStamp>(new TimeStamp(true)).get());
  if (m_fields[LOG_FIELD_NAME]) entry->setField(kFieldNames[LOG_FIELD_NAME], Reference<String>(new String(m_name)).get());
  return Reference<ILogEntry>(static_cast<ILogEntry*>(entry.get()));
}

// ---------------------------------------------------------------------------

SyncLogger::SyncLogger(ILevelLogger* target) : m_target(target), m_lock("qx::log::SyncLogger::m_lock", 0) {
  if (!target) throw ResultException(E_POINTER);
}
SyncLogger::~SyncLogger() = default;

QXRESULT SyncLogger::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t SyncLogger::AddRef() { return Object::AddRef(); }
uint32_t SyncLogger::Release() { return Object::Release(); }

void SyncLogger::log(int level, const String& text) {
  // Covers the whole call on the target, including whatever its processors do.
  Hold hold(m_lock);
  m_target->log(level, text);
}

}  // namespace qx::log
