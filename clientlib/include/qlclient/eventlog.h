// The event log "qltn.log": one row of fixed columns per event in a UTF-8
// file shared by every client deliverable and process of the machine,
// under a header written once when the file is new.
#ifndef QLCLIENT_EVENTLOG_H
#define QLCLIENT_EVENTLOG_H

#include <qxcore/qxtypes.h>

#include <qx/io/Writer.h>
#include <qx/log/LogWriters.h>

#include <cstdint>

struct QXMsgBundle;
struct EventLogContext;

// "EventLogDirectory" under this key of the machine root's 64-bit view.
#define QL_EVENTLOG_KEY u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings"

// Log levels.
#define QL_EVENTLOG_INFO 1u
#define QL_EVENTLOG_WARNING 2u
#define QL_EVENTLOG_ERROR 4u

// Opens the log (or adds one open to *context). A null component is
// "UNKNOWN", a null file "qltn.log" in the event-log folder. 0, or E_FAIL
// with *context null.
int32_t QXEventLoggerOpen(EventLogContext** context, const QXWCHAR* bundle, const QXWCHAR* component,
                          const QXWCHAR* file);
// 0; the last close frees the context and clears *context.
int32_t QXEventLoggerClose(EventLogContext** context);
// 0, or E_FAIL without a context or when logging fails.
int32_t EventLogWrite(EventLogContext* context, uint32_t level, const char* text);
// Without a format the bundle's text of `id` is the format. The message is
// cut to 511 characters.
void EventLogWriteMessage(EventLogContext* context, QXMsgBundle* bundle, uint32_t level, uint32_t id,
                          const char* format, ...);
// The event-log folder in native form, written back when missing and
// created. 0, or the failed write-back's result.
int32_t GetEventLogDirectory(QXWCHAR* buffer, uint32_t capacity);
// Creates the folder and its missing parents. 0 or the failure.
int32_t CreateDirectoryPath(const QXWCHAR* path);
// Opens not yet closed, 0 for null.
int32_t EventLogOpenCount(const EventLogContext* context);

// Formats entries as rows of qltn.log.
class QltnLogWriter : public qx::log::AbstractLogWriter {
 public:
  static qx::Reference<qx::log::ILogProcessor> create(qx::io::Writer* writer);
  ~QltnLogWriter() override;
  // The byte-order mark, the header and the dashed line, in one write, when
  // the context's file is empty; failures are swallowed.
  static void writeHeader(EventLogContext* context);

 protected:
  qx::String format(const qx::log::ILogEntry* entry) override;

 private:
  explicit QltnLogWriter(qx::io::Writer* writer);
};

#endif  // QLCLIENT_EVENTLOG_H
