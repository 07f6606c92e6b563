// The trace facility.
#include <qlclient/debugtrace.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxdialog.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "textconv.h"

using namespace qlclient::detail;

namespace {

// The state starts as unread and moves once, to ready or to off. DebugTraceLevelSlow compares
// against the bare numbers 0 and 1, so these values cannot be changed here alone.
constexpr uint32_t kStateReady = 0;
constexpr uint32_t kStateUnread = 1;
constexpr uint32_t kStateOff = 2;
constexpr uint32_t kInformationIcon = 0x40;
constexpr size_t kMessageSize = 300;

// The plain fields are written before the state leaves unread and just read afterwards. The atomic
// state is what makes them visible to other threads, so read it first. buflen is the largest
// number of bytes DebugDumpBuffer shows.
struct DConfig {
  std::atomic<uint32_t> state{kStateUnread};
  uint16_t level = 0;
  uint32_t buflen = 32;
  char fileName[256] = {};
};

DConfig s_config;
std::once_flag s_initOnce;

// A lower number is more severe, and a message passes when its level is at or below the configured
// one. Names match as prefixes, so a new name must not begin with one that stands above it.
const struct {
  const char* name;
  uint16_t value;
} kLevelNames[] = {{"verbose", 99}, {"inout", 4}, {"error", 2}, {"warning", 3}, {"fatal", 1}, {"none", 0}};

const char* skipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Text that cannot be converted is widened byte by byte, so a dialog still has something to show.
std::u16string wideOf(const char* text) {
  std::u16string out;
  if (!toWide(text, out)) {
    out.clear();
    for (const char* p = text; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
  return out;
}

void messageBox(const char* module, const char* text) {
  QXDialogMessageBox(wideOf(module).c_str(), wideOf(text).c_str(), QX_MB_OK | QX_MB_TASKMODAL | kInformationIcon);
}

// The trace file for one append: created readable by its owner only, never
// through a symbolic link.
QXFileHandle openTraceFile() {
  std::u16string path;
  // An empty file name or one that cannot be converted gives the same invalid handle as a failed
  // open, so callers have one case to test.
  if (!s_config.fileName[0] || !toWide(s_config.fileName, path)) return QX_INVALID_HANDLE;
  QXFileHandle file = QX_INVALID_HANDLE;
  const uint32_t flags = QX_OPEN_WRITE | QX_OPEN_CREATE | QX_OPEN_APPEND_EACH | QX_OPEN_NO_FOLLOW | QX_OPEN_OWNER_ONLY;
  if (QX_FAILED(QXFileOpen(path.c_str(), flags, QX_MODE_WRITE_BITS | QX_MODE_READ_BITS, &file))) {
    if (file != QX_INVALID_HANDLE) QXFileClose(file);
    return QX_INVALID_HANDLE;
  }
  return file;
}

// A write may take just part of the text, so the loop goes on from where it stopped. It gives up
// on an error or on zero bytes written; without the second test it could run forever.
void writeAll(QXFileHandle file, const char* text, size_t length) {
  while (length > 0) {
    uint32_t written = 0;
    if (QX_FAILED(QXFileWrite(file, text, static_cast<uint32_t>(length), &written)) || written == 0) return;
    text += written;
    length -= written;
  }
}

void writeText(QXFileHandle file, const std::string& text) { writeAll(file, text.data(), text.size()); }

// `value` must have room for 256 bytes. All are zeroed but just 255 are offered to the read, so
// the last stays a terminator.
bool readSetting(XREGKEY key, const char* name, char* value) {
  uint32_t size = 255;
  std::memset(value, 0, 256);
  return xRegGetString(key, name, value, &size) == 0;
}

void writeSetting(XREGKEY key, const char* name, const char* value) {
  xRegSetString(key, name, value, QXStrLenA_32(value));
}

// Entries are separated by blanks, commas, tabs or newlines and compared without regard to case.
// "*" and "all" stand for every module just as the first entry; later ones are compared as module
// names.
bool moduleListed(const char* list, const char* module, bool* empty) {
  std::string entries(list);
  *empty = true;
  bool first = true;
  size_t i = 0;
  while (i < entries.size()) {
    const size_t start = entries.find_first_not_of(" ,\t\n", i);
    if (start == std::string::npos) break;
    size_t end = entries.find_first_of(" ,\t\n", start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    *empty = false;
    if (first && (entry[0] == '*' || QXStrICmpA(entry.c_str(), "all") == 0)) return true;
    first = false;
    if (QXStrICmpA(entry.c_str(), module) == 0) return true;
    i = end;
  }
  return false;
}

// Reached through the once flag in DebugInit. Without the configuration key tracing is off and
// nothing is written; with it, a setting that cannot be read is written with a default.
void readSettings(const char* module) {
  s_config.level = 0;
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, QL_DIAGNOSTICS_KEY, &key) != 0 || !key) {
    s_config.state.store(kStateOff, std::memory_order_release);
    return;
  }
  s_config.buflen = 32;
  s_config.fileName[0] = 0;
  char value[256];

  if (readSetting(key, "Trace Level", value)) {
    s_config.level = DebugLevelFromName(skipBlanks(value));
  } else {
    writeSetting(key, "Trace Level", "none");
  }

  if (readSetting(key, "Trace Modules", value)) {
    bool empty = true;
    // The list is checked once, against the module whose call caused the settings to be read; a
    // miss turns the shared level to 0.
    if (!moduleListed(skipBlanks(value), module ? module : "", &empty)) s_config.level = 0;
  } else {
    writeSetting(key, "Trace Modules", "all");
  }

  if (readSetting(key, "Trace File", value)) {
    std::snprintf(s_config.fileName, sizeof s_config.fileName, "%s", nativePath(std::string(value)).c_str());
  } else {
    char16_t data[261] = {};
    // The size starts at 522 - 2 = 520 bytes, which keeps the last unit of the zeroed array as a
    // terminator.
    uint32_t size = sizeof data - sizeof(char16_t);
    std::string folder;
    if (GetInstallDataDir(&size, data) == 0 && toNarrow(data, folder)) {
      const std::string file = nativePath(folder) + "/logs/COMM.TRC";
      writeSetting(key, "Trace File", file.c_str());
      std::snprintf(s_config.fileName, sizeof s_config.fileName, "%s", file.c_str());
    } else {
      writeSetting(key, "Trace File", "./COMM.TRC");
    }
  }

  if (readSetting(key, "Trace Append", value)) {
    // This needs the level and file name from the steps above: the old file is deleted just when
    // appending is off, tracing is on and a file is named.
    if (QXStrICmpA(skipBlanks(value), "no") == 0 && s_config.level != 0 && s_config.fileName[0]) {
      // unlink removes a symbolic link itself, never what it points to.
      std::u16string path;
      if (toWide(s_config.fileName, path)) QXFileDelete(path.c_str());
    }
  } else {
    writeSetting(key, "Trace Append", "yes");
  }

  if (readSetting(key, "Trace Buffer Length", value)) {
    s_config.buflen = QXStrToULA(skipBlanks(value), nullptr, 10);
  } else {
    writeSetting(key, "Trace Buffer Length", "32");
  }

  // The state must be ready before the first DebugTrace below. Otherwise enabled() would call
  // DebugInit again from inside call_once on the same flag, and the thread would wait for itself.
  // The release order also publishes the fields written above.
  s_config.state.store(kStateReady, std::memory_order_release);
  DebugTrace(module, 1, "---DebugInit-------------------------------------------------");
  STRUCT_QX_TIME now{};
  if (QXTimeGetLocal(&now) == 0)
    DebugTrace(module, 1, "         :  local start time: %hu/%hu/%hu at %hu:%hu:%hu", now.wMonth, now.wDay, now.wYear,
               now.wHour, now.wMinute, now.wSecond);
  DebugTrace(module, 1, "         :  DConfig.level=%hu  DConfig.buflen=%lu", s_config.level,
             static_cast<unsigned long>(s_config.buflen));
  xRegCloseKey(key);
}

// State 1 runs the settings once; false when nothing may be traced at
// `level`.
bool enabled(const char* module, uint16_t level) {
  // The state is loaded again afterwards because DebugInit changes it. A second thread arriving
  // here waits in call_once until the first has finished.
  if (s_config.state.load(std::memory_order_acquire) == kStateUnread) DebugInit(module);
  if (s_config.state.load(std::memory_order_acquire) != kStateReady) return false;
  // Level 0 means no tracing and needs its own test, since a message of level 0 would otherwise
  // pass as 0 <= 0.
  return s_config.level != 0 && level <= s_config.level;
}

}  // namespace

void DebugInit(const char* module) {
  std::call_once(s_initOnce, [module] { readSettings(module); });
}

// A known name matches as a prefix in either case, so "Errors" gives 2. Otherwise the text is read
// as decimal digits, "12" giving 1 * 10 + 2 = 12, and a character that is not a digit gives 4.
// Null and empty text give 0.
uint16_t DebugLevelFromName(const char* text) {
  if (!text) return 0;
  for (const auto& row : kLevelNames)
    if (QXStrNICmpA(text, row.name, std::strlen(row.name)) == 0) return row.value;
  uint32_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 4;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<uint16_t>(value);
}

// The level is tested before formatting, so a suppressed message costs little. A longer text is
// cut to 299 characters and its terminator. With no file named the user gets a dialog instead,
// with the message itself for levels up to 3.
void DebugTrace(const char* module, uint16_t level, const char* format, ...) {
  if (!enabled(module, level)) return;
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (!s_config.fileName[0]) {
    messageBox(module, level <= 3 ? message : "Could not open trace file!");
    return;
  }
  DebugWriteLine(module, message);
}

// Tests no level; DebugTrace has done so. The file is opened and closed again for each line, and
// if that fails the message goes to a dialog.
void DebugWriteLine(const char* module, const char* message) {
  QXFileHandle file = openTraceFile();
  if (file == QX_INVALID_HANDLE) {
    messageBox(module, message);
    return;
  }
  STRUCT_QX_TIME now{};
  const unsigned long pid = QXProcessGetID(), tid = QXThreadGetID();
  char line[kMessageSize + 64];
  int n;
  if (QXTimeGetLocal(&now) == 0) {
    n = std::snprintf(line, sizeof line, "[%3lu,%3lu]%8s %02d:%02d:%02d.%03hu - %s\r\n", pid, tid, module, now.wHour,
                      now.wMinute, now.wSecond, now.wMilliseconds, message);
  } else {
    n = std::snprintf(line, sizeof line, "[%3lu,%3lu]%8s (Time Not Available)    - %s\r\n", pid, tid, module, message);
  }
  if (n > 0) {
    // snprintf returns the length it wanted, not what it stored, so the count is capped at the 363
    // characters that fit in the 364 bytes.
    std::string text(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    // A module name longer than the room still ends its line.
    if (static_cast<size_t>(n) >= sizeof line) text.replace(text.size() - 2, 2, "\r\n");
    writeText(file, text);
  }
  QXFileClose(file);
}

// Unlike DebugWriteLine, it drops the output silently when the file cannot be opened.
void DebugDumpBuffer(const char* module, uint16_t level, const char* label, const void* buffer, uint32_t length) {
  if (!enabled(module, level)) return;
  QXFileHandle file = openTraceFile();
  if (file == QX_INVALID_HANDLE) return;
  char text[512];
  if (label) {
    std::snprintf(text, sizeof text, "  %s @ %016" PRIXPTR " (length=%lu):\r\n", label,
                  reinterpret_cast<uintptr_t>(buffer), static_cast<unsigned long>(length));
    writeText(file, text);
  }
  if (!buffer || length == 0) {
    writeText(file, "\r\n");
    QXFileClose(file);
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // The label line gives the full length, but the rows stop at buflen: with 40 bytes and a limit
  // of 32, two rows of 16 are written.
  const uint32_t shown = std::min(length, s_config.buflen);
  for (uint32_t row = 0; row < shown; row += 16) {
    std::string hex, chars;
    for (uint32_t column = 0; column < 16; ++column) {
      if (column == 8) hex += "- ";
      const uint32_t at = row + column;
      if (at < shown) {
        // Two digits, a blank and the terminator fill the four bytes exactly.
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x ", bytes[at]);
        hex += cell;
        chars += (bytes[at] >= 0x20 && bytes[at] < 0x7F) ? static_cast<char>(bytes[at]) : '.';
      } else {
        // Three blanks take the place of a missing byte, so the text column of a short last row
        // stays in line.
        hex += "   ";
      }
    }
    writeText(file, "\t" + hex + " | " + chars + "\r\n");
  }
  writeText(file, "\r\n");
  QXFileClose(file);
}

DebugConfigView DebugGetConfig() {
  // The other fields are being written until the state leaves "not read".
  const uint32_t state = s_config.state.load(std::memory_order_acquire);
  // Before the settings are read, fixed defaults are returned and the shared fields are left
  // alone.
  if (state == kStateUnread) return {state, 0, 32, ""};
  return {state, s_config.level, s_config.buflen, s_config.fileName};
}

// Holds -1 until DebugTraceLevelSlow stores a level, which is 0 or more.
std::atomic<int32_t> g_debugTraceLevel{-1};

int32_t DebugTraceLevelSlow() {
  const DebugConfigView config = DebugGetConfig();
  // Not read yet: let the line through, whose call reads the settings.
  if (config.state == 1) return 0x7FFF;
  // A state of off counts as level 0. The relaxed store is enough, because this one number
  // publishes no other data.
  const int32_t level = config.state == 0 ? config.level : 0;
  g_debugTraceLevel.store(level, std::memory_order_relaxed);
  return level;
}
