// Log processors that write each entry as text to a character writer.
#ifndef QX_LOG_LOGWRITERS_H
#define QX_LOG_LOGWRITERS_H

#include <qx/io/Writer.h>
#include <qx/log/LogEntry.h>

namespace qx::log {

// Writes what format returns, unchanged, and flushes after every entry.
// The flush is the writer's own: it hands the text to the writer's stream
// and flushes that too. Over an io::FileOutputStream that is the core's
// QXFileFlush, an fsync of the file for every entry.
class QXCLASSES_API AbstractLogWriter : public Object, public ILogProcessor {
 public:
  ~AbstractLogWriter() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  virtual void flush();
  void process(const ILogEntry* entry) override;

 protected:
  // The writer is required (qx::ResultException E_POINTER).
  explicit AbstractLogWriter(io::Writer* writer);
  virtual String format(const ILogEntry* entry) = 0;
  io::Writer* getWriter() const noexcept { return m_writer.get(); }

  // The value's text, empty for a field stored without a value.
  static String valueText(const ILogEntry* entry, const String& name);

 private:
  AbstractLogWriter(const AbstractLogWriter&) = delete;
  AbstractLogWriter& operator=(const AbstractLogWriter&) = delete;

  Reference<io::Writer> m_writer;
};

// name=value lines and a line of 25 hyphens per entry. CR, LF and the
// backslash of names and values are written as \r, \n and \\, so a value
// cannot start a line of its own.
class QXCLASSES_API BasicLogWriter : public AbstractLogWriter {
 public:
  static Reference<ILogProcessor> create(io::Writer* writer);
  ~BasicLogWriter() override;

 protected:
  String format(const ILogEntry* entry) override;

 private:
  explicit BasicLogWriter(io::Writer* writer);
};

// One <entry> element per entry inside a <log> document that is complete
// once the writer is destroyed. Markup characters of names and values are
// written as character references.
class QXCLASSES_API XmlLogWriter : public AbstractLogWriter {
 public:
  static Reference<ILogProcessor> create(io::Writer* writer);
  ~XmlLogWriter() override;

 protected:
  String format(const ILogEntry* entry) override;

 private:
  explicit XmlLogWriter(io::Writer* writer);
};

}  // namespace qx::log

#endif  // QX_LOG_LOGWRITERS_H
