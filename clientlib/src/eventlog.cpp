// The event-log writer: rows of fixed columns in "qltn.log".
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxthread.h>

#include <qx/i18n/StringBundle.h>
#include <qx/io/FileStreams.h>
#include <qx/io/OutputStreamWriter.h>
#include <qx/log/Logger.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "textconv.h"

using namespace qlclient::detail;

// Writes log rows of fixed columns to a file, through a context that several users can share.
// QXEventLoggerOpen finds the folder, builds the chain of logger, row formatter, text writer and
// file stream, and puts a header into an empty file. EventLogWrite hands a text to the logger, and
// QltnLogWriter::format lays out the row. The context counts its opens, and the close that brings
// the count to zero frees the chain. That count is changed without a lock, so opens and closes of
// one slot must not overlap.
struct EventLogContext {
  qx::Reference<qx::log::Logger> logger;
  qx::Reference<qx::i18n::StringBundle> bundle;
  qx::Reference<qx::io::FileOutputStream> stream;
  qx::Reference<qx::io::OutputStreamWriter> writer;
  qx::Reference<qx::log::ILogProcessor> logWriter;
  int32_t openCount = 0;
};

namespace {

// Column starts: Date & Time, Component, Process, Process Name, Computer
// Name, Type, Message.
constexpr size_t kComponentAt = 28, kProcessAt = 44, kProcessNameAt = 53, kComputerAt = 69, kTypeAt = 85;

// The widths here must agree with the column starts above: 27 dashes and a blank put "Component"
// at 28.
const char kHeader[] =
    "Date & Time                 Component       Process  Process Name    Computer Name   Type  Message\r\n"
    "--------------------------- --------------- -------- --------------- --------------- ----- "
    "-------------------------------------------------------------------------\r\n";

// Cuts as well as fills: a component name of 20 characters starts at 28 and loses its last four,
// because the next column starts at 44.
void padTo(std::u16string& row, size_t column) { row.resize(column, u' '); }

std::u16string asciiWide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

std::u16string processFileName() {
  char16_t path[QX_MAX_PATH + 1] = {};
  if (QX_FAILED(QXProcessGetImagePath(path, QX_MAX_PATH))) return std::u16string();
  std::u16string full(path);
  const size_t slash = full.find_last_of(u"/\\");
  return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

std::u16string hostName() {
  char16_t name[40] = {};
  if (QX_FAILED(QXGetHostName(name, 40))) return std::u16string();
  return name;
}

// Each text is six characters wide, so the message starts at column 91 whatever the level.
const char16_t* typeText(const qx::String& level) {
  const std::u16string text(level.getData(), static_cast<size_t>(level.getLength()));
  if (text == u"1") return u"I     ";
  if (text == u"2") return u"W     ";
  if (text == u"4") return u"E     ";
  return u"      ";
}

// The value when it fits the buffer; a value too long for it is neither
// used nor overwritten.
enum class DirValue { Found, Missing, TooLong };

DirValue readDirectoryValue(QXWCHAR* buffer, uint32_t capacity) {
  // One character is held back from the size offered, so the zeroed buffer still ends in a zero if
  // the value comes without one.
  QXDWORD size = (capacity - 1) * sizeof(QXWCHAR);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  std::memset(buffer, 0, capacity * sizeof(QXWCHAR));
  const QXRESULT hr = QXRegistryGetValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", &type, buffer, &size);
  if (QX_SUCCEEDED(hr) && type == QX_REG_TYPE_STRING) return DirValue::Found;
  std::memset(buffer, 0, capacity * sizeof(QXWCHAR));
  // Only a value that is not there is written back; one that is there but
  // cannot be read into the buffer stays for a reader with more room.
  return hr == QX_E_FILE_NOT_FOUND ? DirValue::Missing : DirValue::TooLong;
}

std::u16string defaultDirectory() {
  char16_t data[261] = {};
  uint32_t size = sizeof data - sizeof(char16_t);
  if (GetInstallDataDir(&size, data) == 0) return nativePath(std::u16string(data)) + u"/logs";
  // The failed call may have changed both the buffer and the size, so both are set anew.
  std::memset(data, 0, sizeof data);
  size = sizeof data - sizeof(char16_t);
  if (GetInstallDir64(&size, data) == 0) return nativePath(std::u16string(data)) + u"/logs";
  return u"/var/log/quillet";
}

// Existence is tested by opening, so a folder that cannot be opened counts as missing and
// CreateDirectoryPath will try to make it.
bool directoryExists(const std::u16string& path) {
  QXDirHandle dir = QX_INVALID_HANDLE;
  if (QX_FAILED(QXDirOpen(path.c_str(), &dir))) return false;
  QXDirClose(dir);
  return true;
}

// The logger is switched off before its processor goes, and the chain is dropped from the row
// formatter down to the stream, so that users go before what they write to.
void releaseContext(EventLogContext* context) {
  if (context->logger) context->logger->setEnabled(false);
  context->logWriter.reset();
  context->writer.reset();
  context->stream.reset();
  context->bundle.reset();
  context->logger.reset();
  delete context;
}

}  // namespace

// ---------------------------------------------------------------------------

QltnLogWriter::QltnLogWriter(qx::io::Writer* writer) : AbstractLogWriter(writer) {}
QltnLogWriter::~QltnLogWriter() = default;

qx::Reference<qx::log::ILogProcessor> QltnLogWriter::create(qx::io::Writer* writer) {
  qx::Reference<QltnLogWriter> self(new QltnLogWriter(writer));
  return qx::Reference<qx::log::ILogProcessor>(static_cast<qx::log::ILogProcessor*>(self.get()));
}

// Each column is appended once the row has been brought to that column's start, so the padTo calls
// must keep the order of the starts. The message comes last and is neither filled nor cut.
qx::String QltnLogWriter::format(const qx::log::ILogEntry* entry) {
  const qx::String name = valueText(entry, u"name");
  const qx::String text = valueText(entry, u"text");
  const qx::String level = valueText(entry, u"level");
  const qx::String stamp = valueText(entry, u"timestamp");
  std::u16string row(stamp.getData(), static_cast<size_t>(stamp.getLength()));
  padTo(row, kComponentAt);
  row.append(name.getData(), static_cast<size_t>(name.getLength()));
  padTo(row, kProcessAt);
  row += asciiWide(std::to_string(QXProcessGetID()).c_str());
  padTo(row, kProcessNameAt);
  row += processFileName();
  padTo(row, kComputerAt);
  row += hostName();
  padTo(row, kTypeAt);
  row += typeText(level);
  row.append(text.getData(), static_cast<size_t>(text.getLength()));
  row += u"\r\n";
  return qx::String(row.c_str(), static_cast<int32_t>(row.size()));
}

// Only a file of size zero gets the byte order mark and the header, so later opens append rows
// alone. Errors are dropped here, and the open still succeeds.
void QltnLogWriter::writeHeader(EventLogContext* context) {
  if (!context || !context->stream) return;
  qx::io::FileOutputStream* stream = context->stream.get();
  try {
    // wait and signal enclose both the size test and the write, which belong together. The inner
    // catch lets signal run even when one of them throws.
    stream->wait();
    try {
      if (stream->getSize() == 0) {
        char bytes[287];
        const int n = std::snprintf(bytes, sizeof bytes, "\xEF\xBB\xBF%s", kHeader);
        if (n > 0) stream->write(reinterpret_cast<const signed char*>(bytes), n);
      }
    } catch (...) {
    }
    stream->signal();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------

int32_t QXEventLoggerOpen(EventLogContext** contextSlot, const QXWCHAR* bundle, const QXWCHAR* component,
                          const QXWCHAR* file) {
  if (!contextSlot) return QX_E_FAIL;
  // A filled slot only counts one more open; bundle, component and file are then ignored, and rows
  // keep going to the first file.
  if (*contextSlot) {
    ++(*contextSlot)->openCount;
    return 0;
  }
  EventLogContext* context = nullptr;
  try {
    char16_t folder[280] = {};
    // The result is not tested, because the folder is filled in even when the default could not be
    // written back to the registry.
    GetEventLogDirectory(folder, 280);
    const std::u16string path =
        std::u16string(folder) + u"/" + (file && *file ? nativePath(std::u16string(file)) : std::u16string(u"qltn.log"));

    // A new log is made its owner's alone; the stream then appends to it.
    QXFileHandle made = QX_INVALID_HANDLE;
    if (QX_SUCCEEDED(QXFileOpen(path.c_str(), QX_OPEN_WRITE | QX_OPEN_CREATE | QX_OPEN_NO_FOLLOW | QX_OPEN_OWNER_ONLY,
                                0600, &made)))
      QXFileClose(made);

    context = new EventLogContext;
    std::u16string name = component ? std::u16string(component) : std::u16string(u"UNKNOWN");
    // "UNKNOWN" has 7 characters and so gets three blanks; names of 10 or more stay as they are.
    if (name.size() < 10) name.resize(10, u' ');
    context->logger = qx::log::Logger::create(qx::String(name.c_str(), static_cast<int32_t>(name.size())));

    context->stream = qx::Reference<qx::io::FileOutputStream>(new qx::io::FileOutputStream(
        qx::String(path.c_str()), qx::io::FileOutputStream::APPEND | qx::io::FileOutputStream::KEEPCLOSED));
    context->writer =
        qx::Reference<qx::io::OutputStreamWriter>(new qx::io::OutputStreamWriter(context->stream.get(), u"UTF-8", 2048));
    context->logWriter = QltnLogWriter::create(context->writer.get());
    context->logger->setProcessor(context->logWriter.get());

    if (bundle) context->bundle = qx::i18n::StringBundle::getBundle(qx::String(bundle), nullptr);

    context->logger->setEnabled(true);
    context->logger->enableField(u"sequence", false);
    context->logger->enableField(u"thread", false);
    context->logger->enableField(u"timestamp", true);
    context->logger->enableField(u"level", true);
    context->logger->enableField(u"text", true);

    context->openCount = 1;
    *contextSlot = context;
    // writeHeader lets no exception out, so the handler below never has to release a context that
    // the caller's slot already holds.
    QltnLogWriter::writeHeader(context);
    return 0;
  } catch (...) {
    // The context is still null if the folder lookup or the allocation threw; then there is
    // nothing to release.
    if (context) {
      try {
        if (context->logger) context->logger->setEnabled(false);
        if (context->writer) {
          context->writer->close();
        } else if (context->stream) {
          context->stream->close();
        }
      } catch (...) {
      }
      releaseContext(context);
    }
    *contextSlot = nullptr;
    return QX_E_FAIL;
  }
}

int32_t QXEventLoggerClose(EventLogContext** contextSlot) {
  if (!contextSlot || !*contextSlot) return 0;
  EventLogContext* context = *contextSlot;
  // Two opens need two closes: the first takes the count from 2 to 1 and leaves everything
  // running.
  if (--context->openCount > 0) return 0;
  try {
    releaseContext(context);
  } catch (...) {
  }
  *contextSlot = nullptr;
  return 0;
}

int32_t EventLogOpenCount(const EventLogContext* context) { return context ? context->openCount : 0; }

int32_t EventLogWrite(EventLogContext* context, uint32_t level, const char* text) {
  if (!context || !context->logger) return QX_E_FAIL;
  try {
    context->logger->log(static_cast<int>(level), qx::String(text ? text : "", -1, nullptr));
    return 0;
  } catch (...) {
    return QX_E_FAIL;
  }
}

void EventLogWriteMessage(EventLogContext* context, QXMsgBundle* bundle, uint32_t level, uint32_t id,
                          const char* format, ...) {
  char text[512] = {};
  // Without a format, the bundle's text for this id becomes the format, so the arguments must fit
  // the placeholders in that text.
  if (!format) {
    if (!bundle) return;
    xGetMessageText(bundle, id, text, sizeof text);
    format = text;
  }
  if (!context) return;
  char message[512];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // A message longer than 511 characters is cut, since the last place holds the terminating zero.
  std::vsnprintf(message, sizeof message, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  EventLogWrite(context, level, message);
}

int32_t GetEventLogDirectory(QXWCHAR* buffer, uint32_t capacity) {
  // readDirectoryValue subtracts one from the capacity: 0 would wrap to a huge size, and 1 would
  // leave no room for a value.
  if (!buffer || capacity < 2) return QX_E_FAIL;
  const DirValue found = readDirectoryValue(buffer, capacity);
  std::u16string folder;
  if (found == DirValue::Found) {
    folder = nativePath(std::u16string(buffer));
  } else {
    folder = defaultDirectory();
    if (found == DirValue::Missing) {
      // The byte count includes the terminating zero: "/var/log/quillet" has 16 characters, so (16
      // + 1) * 2 gives 34.
      const QXRESULT hr = QXRegistrySetValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory",
                                             QX_REG_TYPE_STRING, folder.c_str(),
                                             static_cast<QXDWORD>((folder.size() + 1) * sizeof(QXWCHAR)));
      if (QX_FAILED(hr)) {
        QXStrNZCpyW(buffer, capacity, folder.c_str(), folder.size());
        return hr;
      }
    }
  }
  QXStrNZCpyW(buffer, capacity, folder.c_str(), folder.size());
  CreateDirectoryPath(buffer);
  return 0;
}

int32_t CreateDirectoryPath(const QXWCHAR* path) {
  if (!path || !*path) return QX_E_FAIL;
  std::u16string whole = nativePath(std::u16string(path));
  while (whole.size() > 1 && whole.back() == u'/') whole.pop_back();
  std::u16string current = whole;
  QXRESULT failure = QX_E_FAIL;
  // A walk that ends on the same existing folder twice without making one
  // cannot get further: the child cannot be made for another reason.
  size_t lastStop = std::u16string::npos;
  // Going up after a failure and back to the full path after a success makes the missing levels
  // one by one. For "/a/b/c" with only "/a" there, "/a/b/c" fails, "/a/b" is made, then "/a/b/c".
  // The pass limit, 32 for these 6 characters, ends the walk if the folders keep changing
  // meanwhile.
  for (size_t pass = 0; pass < 4 * (whole.size() + 2); ++pass) {
    const bool exists = directoryExists(current);
    const QXRESULT made = exists ? QX_S_OK : QXDirCreate(current.c_str());
    if (exists || QX_SUCCEEDED(made)) {
      if (current == whole) return 0;
      if (exists) {
        // With a plain file at "/a/b", both walks stop at "/a", length 2, and the second returns
        // the error met at "/a/b".
        if (lastStop == current.size()) return failure;
        lastStop = current.size();
      } else {
        lastStop = std::u16string::npos;
      }
      current = whole;
      continue;
    }
    failure = made;
    if (made == QX_E_ACCESSDENIED) return made;
    const size_t slash = current.find_last_of(u'/');
    // Nothing is left to try above a name without a slash or one directly under the root.
    if (slash == std::u16string::npos || slash == 0) return made;
    current.resize(slash);
  }
  return failure;
}
