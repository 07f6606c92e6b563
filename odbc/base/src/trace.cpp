// Trace channels and outputs.
#include <qlodbcbase/trace.h>

#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/textutil.h>

#include <qxcore/qxmutex.h>

#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
constexpr uint32_t kOutputs = 768;
// Longest setting asked for; the buffer in TraceOpen has one byte more.
constexpr uint32_t kSetting = 255;

enum OutputKind { kStandard = 0, kFile = 1, kDebug = 2 };
// One open destination, shared by the channels that name it. A slot with uses 0 is free.
struct Output {
  int32_t uses;
  char* name;
  FILE* stream;
  int kind;
};
}  // namespace

struct TraceChannel {
  int32_t inUse;
  int32_t outputCount;
  Output* output;
  char* line;
  QXMutexHandle lock;
};

namespace {
TraceChannel gChannels[kTraceChannels];
// Handed out when a level is set but no output is named. Its outputCount of 0 makes TraceWrite
// return at once, and many callers can share it.
TraceChannel gNoOutput = {1, 0, nullptr, nullptr, QX_INVALID_HANDLE};
Output gOutputTable[kOutputs];
// Successful opens not yet closed, those of gNoOutput included.
uint32_t gOpen = 0;
bool gTimeStamps = false;

// Created once, never destroyed: channels may be opened until the end.
QXMutexHandle facilityLock() {
  static std::once_flag once;
  static QXMutexHandle lock = QX_INVALID_HANDLE;
  // call_once makes the first use from several threads create a single lock.
  std::call_once(once, [] { QXMutexCreate("Zadevad Trace Lock", QX_MUTEX_SPIN, &lock); });
  return lock;
}

class FacilityLock {
 public:
  FacilityLock() : lock_(facilityLock()) { QXMutexAcquire(lock_); }
  ~FacilityLock() { QXMutexRelease(lock_); }
  FacilityLock(const FacilityLock&) = delete;
  FacilityLock& operator=(const FacilityLock&) = delete;

 private:
  QXMutexHandle lock_;
};

// The value from the section, else from the section "Trace".
void readSetting(const char* path, const char* section, const char* name, char* buffer) {
  // An empty default marks a missing value, which leads to the second look-up.
  ReadConfigValue(path, section, name, "", buffer, kSetting);
  if (buffer[0] == '\0' && (section == nullptr || strcasecmp(section, "Trace") != 0))
    ReadConfigValue(path, "Trace", name, "", buffer, kSetting);
}

// Call with the facility lock held, as the output table is shared.
void releaseOutput(Output* o) {
  if (o == nullptr) return;
  if (o->uses > 0) --o->uses;
  if (o->uses == 0) {
    // Only files are closed; stdout and stderr belong to the process.
    if (o->kind == kFile && o->stream != nullptr) std::fclose(o->stream);
    MemFree(o->name);
    *o = Output{};
  }
}

Output* findOrOpenOutput(const char* name, bool append) {
  for (Output& o : gOutputTable)
    if (o.uses > 0 && strcasecmp(o.name, name) == 0) {
      ++o.uses;
      return &o;
    }
  Output* slot = nullptr;
  for (Output& o : gOutputTable)
    if (o.uses == 0) {
      slot = &o;
      break;
    }
  if (slot == nullptr) return nullptr;
  const size_t len = std::strlen(name);
  auto* copy = static_cast<char*>(MemCalloc(len + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, len);
  Output o{1, copy, nullptr, kStandard};
  if (strcasecmp(name, "debug") == 0) {
    o.kind = kDebug;
  } else if (strcasecmp(name, "stdout") == 0) {
    o.stream = stdout;
  } else if (strcasecmp(name, "stderr") == 0) {
    o.stream = stderr;
  } else {
    o.kind = kFile;
    // The "e" closes the file on exec, so started programs don't inherit it.
    o.stream = std::fopen(name, append ? "ae" : "we");
    if (o.stream == nullptr) {
      MemFree(copy);
      return nullptr;
    }
  }
  *slot = o;
  return slot;
}

bool isKeywordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

// Returns null when tracing is off or something fails, and the other trace calls accept that null.
// *level is set even then.
TraceChannel* TraceOpen(const char* path, const char* section, const char* valueName, uint32_t* level) {
  FacilityLock lock;
  // With nothing open, both tables start afresh.
  if (gOpen == 0) {
    for (TraceChannel& c : gChannels) c = TraceChannel{0, 0, nullptr, nullptr, QX_INVALID_HANDLE};
    for (Output& o : gOutputTable) o = Output{};
  }
  char value[kSetting + 1] = {};
  ReadConfigValue(path, "Trace", "Time", "0", value, kSetting);
  // One flag for all channels: the latest TraceOpen decides it, even if it returns null.
  gTimeStamps = value[0] == '1';

  readSetting(path, section, valueName, value);
  // Base 0 accepts "0x10" as 16 and "010" as 8; text that isn't a number gives 0, which means off.
  const uint32_t lvl = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
  if (level != nullptr) *level = lvl;
  if (lvl == 0 || gOpen >= kTraceChannels) return nullptr;

  readSetting(path, section, "TraceAppend", value);
  // Appending is the default when the setting is empty.
  const bool append = value[0] == '\0' || std::strchr("1TtYy", value[0]) != nullptr;

  readSetting(path, section, "TraceOutput", value);
  if (value[0] == '\0') {
    ++gOpen;
    return &gNoOutput;
  }
  TraceChannel* c = nullptr;
  for (TraceChannel& s : gChannels)
    if (!s.inUse) {
      c = &s;
      break;
    }
  if (c == nullptr) return nullptr;
  c->line = static_cast<char*>(MemCalloc(kTraceLine + 1));
  if (c->line == nullptr || QXMutexCreate("pTrace Mutex", 0, &c->lock) != 0) {
    MemFree(c->line);
    *c = TraceChannel{0, 0, nullptr, nullptr, QX_INVALID_HANDLE};
    return nullptr;
  }
  // Opened after the buffer and the lock, so that a failure has only those two to undo.
  c->output = findOrOpenOutput(value, append);
  if (c->output == nullptr) {
    MemFree(c->line);
    QXMutexDestroy(c->lock);
    *c = TraceChannel{0, 0, nullptr, nullptr, QX_INVALID_HANDLE};
    return nullptr;
  }
  // Marked as taken only once everything is in place.
  c->inUse = 1;
  c->outputCount = 1;
  ++gOpen;
  return c;
}

void TraceClose(TraceChannel* c) {
  if (c == nullptr) return;
  {
    FacilityLock lock;
    if (gOpen > 0) --gOpen;
    // The shared channel is static and has nothing to free.
    if (c == &gNoOutput) return;
    releaseOutput(c->output);
  }
  // No other thread may still be writing to this channel, as its buffer and lock go now.
  MemFree(c->line);
  QXMutexDestroy(c->lock);
  *c = TraceChannel{0, 0, nullptr, nullptr, QX_INVALID_HANDLE};
}

uint32_t TraceOpenCount() {
  FacilityLock lock;
  return gOpen;
}

void TraceWrite(TraceChannel* c, char marker, const char* format, va_list args) {
  if (c == nullptr || c->outputCount == 0 || c->output == nullptr) return;
  char stamp[40] = "";
  if (gTimeStamps) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char date[32];
    asctime_r(&local, date);
    // asctime_r gives "Wed Jun 30 21:49:08 1993"; from offset 10, nine characters are the blank
    // and the time. 512000 microseconds add ".512".
    std::snprintf(stamp, sizeof stamp, ": %.9s.%u", date + 10, static_cast<unsigned>(now.tv_usec / 1000));
  }
  const size_t flen = std::strlen(format);
  // Marker, stamp (at most 39), newline and terminator need 42 bytes beyond the format, so 63 are
  // enough.
  auto* lineFormat = static_cast<char*>(MemCalloc(flen + 63));
  if (lineFormat == nullptr) return;
  lineFormat[0] = marker;
  std::memcpy(lineFormat + 1, format, flen);
  std::strcpy(lineFormat + 1 + flen, stamp);
  std::strcat(lineFormat + 1 + flen, "\n");
  // Guards the line buffer from formatting until the output is done.
  QXMutexAcquire(c->lock);
  int n = std::vsnprintf(c->line, kTraceLine + 1, lineFormat, args);
  // vsnprintf returns the length the whole text would have had, so a cut line must be limited to
  // what the buffer holds.
  if (n > static_cast<int>(kTraceLine)) n = kTraceLine;
  if (n > 0) {
    Output* o = c->output;
    if (o->kind == kDebug) {
      // Debug output goes out in pieces of at most kTraceDebugPiece bytes, the last one shorter.
      for (int at = 0; at < n; at += kTraceDebugPiece) {
        const int piece = n - at < static_cast<int>(kTraceDebugPiece) ? n - at : kTraceDebugPiece;
        ssize_t ignored = ::write(STDERR_FILENO, c->line + at, static_cast<size_t>(piece));
        (void)ignored;
      }
    } else {
      std::fwrite(c->line, 1, static_cast<size_t>(n), o->stream);
    }
  }
  QXMutexRelease(c->lock);
  MemFree(lineFormat);
}

void TraceMsg(TraceChannel* c, const char* format, ...) {
  if (c == nullptr) return;
  va_list args;
  va_start(args, format);
  TraceWrite(c, ' ', format, args);
  va_end(args);
}

void TraceEnter(TraceChannel* c, const char* format, ...) {
  if (c == nullptr) return;
  va_list args;
  va_start(args, format);
  TraceWrite(c, '>', format, args);
  va_end(args);
}

namespace {
// Exists to turn plain arguments into the va_list that TraceWrite takes.
void traceReturnLine(TraceChannel* c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceWrite(c, '<', format, args);
  va_end(args);
}
}  // namespace

void TraceReturn(TraceChannel* c, const char* function, int32_t result) {
  if (c == nullptr) return;
  // Cast to 32 bits first: -1 prints as 4294967295 and isn't sign-extended to 64 bits.
  traceReturnLine(c, "%s returned %lu", function, static_cast<unsigned long>(static_cast<uint32_t>(result)));
}

// Copies the text with each value of a keyword ending in PWD, in any case, replaced by one star
// whatever its length: "UID=sa;PWD=abc;DB=x" becomes "UID=sa;PWD=*;DB=x". A negative length means
// the text is null-terminated.
std::string MaskSecrets(const char* text, int64_t length) {
  if (text == nullptr) return std::string();
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    // A keyword: a run of keyword characters, blanks, then '='.
    if (!isKeywordChar(text[i]) || (i > 0 && isKeywordChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    // Here i is at the start of a word, so the whole keyword is measured.
    size_t end = i;
    while (end < n && isKeywordChar(text[end])) ++end;
    size_t eq = end;
    while (eq < n && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
    const bool secret = eq < n && text[eq] == '=' && end - i >= 3 && strncasecmp(text + end - 3, "PWD", 3) == 0;
    out.append(text + i, end - i);
    i = end;
    // Blanks and '=' after an ordinary keyword are copied by the following rounds.
    if (!secret) continue;
    out.append(text + end, eq + 1 - end);
    size_t v = eq + 1;
    while (v < n && (text[v] == ' ' || text[v] == '\t')) out += text[v++];
    if (v < n && text[v] == '{') {
      // Braced value: "}}" stands for one brace; it ends at a lone '}'.
      ++v;
      // A ';' inside braces belongs to the value: "{a;b}}c}" is masked as a whole. Without a
      // closing brace everything to the end is masked.
      while (v < n) {
        if (text[v] == '}') {
          if (v + 1 < n && text[v + 1] == '}') {
            v += 2;
            continue;
          }
          ++v;
          break;
        }
        ++v;
      }
    } else {
      while (v < n && text[v] != ';') ++v;
    }
    out += '*';
    // Goes on at the ';' or behind the brace, so the separator is copied as usual.
    i = v;
  }
  return out;
}

void TraceMaskedText(TraceChannel* c, const char* prefix, const char* text, int64_t length) {
  if (c == nullptr) return;
  const std::string masked = MaskSecrets(text, length);
  // The text is passed as an argument, not as the format, so a '%' in it is printed as it stands.
  TraceMsg(c, "%s%.*s", prefix != nullptr ? prefix : "", static_cast<int>(masked.size()), masked.data());
}
