// INI files: load, refresh when another writer changed the file, and an
// atomic rewrite after each change.
#include <qx/util/IniFile.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>
#include <qxcore/qxutf8.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>


namespace qx::util {

namespace inifile_detail {

// A key and its value, side by side in the content's text.
struct Item {
  uint64_t at;
  uint32_t keyLength;
  uint32_t valueLength;
};

struct Set {
  uint64_t at = 0;  // the name in the text
  uint32_t length = 0;
  uint64_t keptAt = 0;  // the lines kept as read, in the kept bytes
  uint64_t keptLength = 0;
  std::vector<Item> items;  // ordered by key without case
};

// One text for every name and value rather than an object each: a file of
// short lines would otherwise take tens of times its size.
struct Content {
  std::u16string text;
  uint64_t unusedText = 0;  // units that nothing refers to any more
  std::string kept;         // raw lines, each ending in "\n"
  uint64_t unusedKept = 0;
  uint64_t preambleLength = 0;  // kept lines before the first header: the start of kept
  std::vector<Set> sets;        // ordered by name without case
};

namespace {
std::atomic<uint32_t> g_lockWaitLimit{10000};
}

uint32_t setLockWaitLimit(uint32_t milliseconds) { return g_lockWaitLimit.exchange(milliseconds); }

}  // namespace inifile_detail

using inifile_detail::Content;
using inifile_detail::Item;
using inifile_detail::Set;

namespace {

using View = std::u16string_view;

const QXWCHAR kUtf8[] = u"UTF-8";
constexpr size_t kMaxSetBytes = 259;
constexpr size_t kMaxItemBytes = 254;
// Longer lines are kept as read rather than decoded.
constexpr size_t kMaxDecodedLine = 1u << 30;

// Text as the file holds it, in UTF-8 or the ANSI code page, up to a NUL
// as every C reader of these files sees it.
std::string encoded(const String& s, bool utf8) {
  if (utf8) {
    std::string bytes = qxcore::utf16ToUtf8(s.getData(), static_cast<size_t>(s.getLength()));
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
  }
  const char* bytes = s.getBytes(nullptr);
  return bytes ? std::string(bytes) : std::string();
}

// Linux names files in UTF-8.
std::string utf8Of(const String& s) { return encoded(s, true); }

String text(const QXWCHAR* s) { return s ? String(s) : String(); }

template <class S>
void setStamp(S* s, const STRUCT_QX_FILE_STAMP& from) {
  s->valid = true;
  s->seconds = from.modifiedSeconds;
  s->nanoseconds = from.modifiedNanoseconds;
  s->size = static_cast<int64_t>(from.size);
  s->inode = from.inode;
  s->device = from.device;
}

// Closes a file of the core on every way out of a scope.
class ClosedAtEnd {
 public:
  explicit ClosedAtEnd(QXFileHandle h) : m_h(h) {}
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
  ~ClosedAtEnd() { QXFileClose(m_h); }

 private:
  QXFileHandle m_h;
};

View viewOf(const String& s) { return View(s.getData(), static_cast<size_t>(s.getLength())); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  auto t = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && t(s[b])) ++b;
  while (e > b && t(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool isAscii(View s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

// Whether the converter maps ASCII to itself both ways, so that ASCII text
// may bypass it: UTF-8 does, the ANSI code page is asked.
bool asciiIsItself(bool utf8) {
  if (utf8) return true;
  char bytes[128];
  for (int i = 0; i < 127; ++i) bytes[i] = static_cast<char>(i + 1);
  bytes[127] = '\0';
  const String s(bytes, 127, nullptr);
  if (s.getLength() != 127) return false;
  for (int i = 0; i < 127; ++i)
    if (s.getData()[i] != static_cast<QXWCHAR>(i + 1)) return false;
  const char* back = s.getBytes(nullptr);
  return back != nullptr && std::strcmp(back, bytes) == 0;
}

bool hasLineBreak(const String& s) { return s.indexOf(u'\n') >= 0 || s.indexOf(u'\r') >= 0; }

// The map order: the library's comparison without case.
int compareNoCase(View a, View b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const QXWCHAR x = QXToLowerW(a[i]), y = QXToLowerW(b[i]);
    if (x != y) return static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Subsets match with case.
bool isUnder(View name, View set) {
  return name.size() > set.size() && name.compare(0, set.size(), set) == 0 && name[set.size()] == u'\\';
}

View nameOf(const Content& c, const Set& s) { return View(c.text).substr(s.at, s.length); }
View keyOf(const Content& c, const Item& i) { return View(c.text).substr(i.at, i.keyLength); }
View valueOf(const Content& c, const Item& i) { return View(c.text).substr(i.at + i.keyLength, i.valueLength); }
String stringOf(View v) { return String(v.data(), static_cast<int32_t>(v.size())); }

// The set of that name, or where it would go.
std::vector<Set>::iterator findSet(Content& c, View name, bool* found) {
  auto it = std::lower_bound(c.sets.begin(), c.sets.end(), name,
                             [&c](const Set& s, View n) { return compareNoCase(nameOf(c, s), n) < 0; });
  *found = it != c.sets.end() && compareNoCase(nameOf(c, *it), name) == 0;
  return it;
}

std::vector<Item>::iterator findItem(Content& c, Set& s, View key, bool* found) {
  auto it = std::lower_bound(s.items.begin(), s.items.end(), key,
                             [&c](const Item& i, View k) { return compareNoCase(keyOf(c, i), k) < 0; });
  *found = it != s.items.end() && compareNoCase(keyOf(c, *it), key) == 0;
  return it;
}

uint64_t appendText(Content& c, View v) {
  const uint64_t at = c.text.size();
  c.text.append(v);
  return at;
}

// Without the text and kept bytes nothing refers to, once they are the
// larger part.
void compact(Content& c) {
  if (c.unusedText * 2 > c.text.size() && c.unusedText > 4096) {
    std::u16string text;
    text.reserve(c.text.size() - c.unusedText);
    for (Set& s : c.sets) {
      const uint64_t at = text.size();
      text.append(nameOf(c, s));
      s.at = at;
      for (Item& i : s.items) {
        const uint64_t itemAt = text.size();
        text.append(View(c.text).substr(i.at, uint64_t(i.keyLength) + i.valueLength));
        i.at = itemAt;
      }
    }
    c.text.swap(text);
    c.unusedText = 0;
  }
  if (c.unusedKept * 2 > c.kept.size() && c.unusedKept > 4096) {
    std::string kept(c.kept, 0, c.preambleLength);
    for (Set& s : c.sets) {
      const uint64_t at = kept.size();
      kept.append(c.kept, s.keptAt, s.keptLength);
      s.keptAt = at;
    }
    c.kept.swap(kept);
    c.unusedKept = 0;
  }
}

// Builds the content from the file's lines, in file order.
class Reader {
 public:
  Reader(Content& c, bool& utf8) : m_c(c), m_utf8(utf8), m_asciiIsItself(asciiIsItself(utf8)) {}

  void line(std::string_view raw) {
    // Every mark and carriage return goes, so that a line kept as read is
    // kept the same way when read again.
    while (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF &&
           static_cast<unsigned char>(raw[1]) == 0xBB && static_cast<unsigned char>(raw[2]) == 0xBF) {
      raw.remove_prefix(3);
      if (!m_utf8) {
        m_utf8 = true;
        m_asciiIsItself = true;
      }
    }
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Blank lines are what the writer puts between sets.
    if (std::all_of(raw.begin(), raw.end(), isBlank)) return;
    // Text ends at a NUL, as for every C reader of these files.
    std::string_view line = raw.substr(0, raw.find('\0'));
    if (line.empty() || isBlank(line[0]) || line[0] == '#' || line[0] == ';' || line[0] == ':' ||
        raw.size() > kMaxDecodedLine)
      return keep(raw);
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      // A header without a name is no set to store: it and the lines under
      // it are kept as they are, never joined to the set before.
      if (close == std::string_view::npos || close < 2) {
        m_skipping = true;
        return keep(raw);
      }
      m_skipping = false;
      Set s;
      s.at = m_c.text.size();
      decode(line.substr(1, close - 1));
      s.length = static_cast<uint32_t>(m_c.text.size() - s.at);
      s.keptAt = m_c.kept.size();
      m_c.sets.push_back(std::move(s));
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || m_skipping || m_c.sets.empty()) return keep(raw);
    Item item;
    item.at = m_c.text.size();
    decode(trimmed(line.substr(0, eq)));
    item.keyLength = static_cast<uint32_t>(m_c.text.size() - item.at);
    decode(trimmed(line.substr(eq + 1)));
    item.valueLength = static_cast<uint32_t>(m_c.text.size() - item.at - item.keyLength);
    m_c.sets.back().items.push_back(item);
  }

  // Orders sets and keys as the maps do; a later set or key of the same
  // name replaces the earlier, keeping the first spelling of the name.
  void finish() {
    for (Set& s : m_c.sets) orderItems(s);
    auto less = [this](const Set& a, const Set& b) { return compareNoCase(nameOf(m_c, a), nameOf(m_c, b)) < 0; };
    std::stable_sort(m_c.sets.begin(), m_c.sets.end(), less);
    std::vector<Set> sets;
    for (size_t i = 0; i < m_c.sets.size();) {
      size_t j = i + 1;
      while (j < m_c.sets.size() && !less(m_c.sets[i], m_c.sets[j])) ++j;
      Set s = std::move(m_c.sets[j - 1]);
      if (j - i > 1) {
        m_c.unusedText += s.length;
        s.at = m_c.sets[i].at;
        s.length = m_c.sets[i].length;
        // What was kept under each of them stays, in file order.
        const uint64_t keptAt = m_c.kept.size();
        for (size_t k = i; k < j; ++k) {
          const Set& part = k == j - 1 ? s : m_c.sets[k];
          m_c.kept.append(m_c.kept, part.keptAt, part.keptLength);
          m_c.unusedKept += part.keptLength;
          if (k != j - 1) {
            if (k != i) m_c.unusedText += m_c.sets[k].length;
            for (const Item& it : m_c.sets[k].items) m_c.unusedText += uint64_t(it.keyLength) + it.valueLength;
          }
        }
        s.keptAt = keptAt;
        s.keptLength = m_c.kept.size() - keptAt;
      }
      sets.push_back(std::move(s));
      i = j;
    }
    m_c.sets.swap(sets);
    m_c.sets.shrink_to_fit();
    compact(m_c);
  }

 private:
  void keep(std::string_view raw) {
    m_c.kept.append(raw);
    m_c.kept.push_back('\n');
    if (m_c.sets.empty()) m_c.preambleLength += raw.size() + 1;
    else m_c.sets.back().keptLength += raw.size() + 1;
  }

  void decode(std::string_view bytes) {
    if (m_asciiIsItself && isAscii(bytes)) {
      m_c.text.append(bytes.begin(), bytes.end());
      return;
    }
    const String s(bytes.data(), static_cast<int32_t>(bytes.size()), m_utf8 ? kUtf8 : nullptr);
    m_c.text.append(s.getData(), static_cast<size_t>(s.getLength()));
  }

  void orderItems(Set& s) {
    auto less = [this](const Item& a, const Item& b) { return compareNoCase(keyOf(m_c, a), keyOf(m_c, b)) < 0; };
    std::stable_sort(s.items.begin(), s.items.end(), less);
    std::vector<Item> items;
    for (size_t i = 0; i < s.items.size();) {
      size_t j = i + 1;
      while (j < s.items.size() && !less(s.items[i], s.items[j])) ++j;
      Item item = s.items[j - 1];
      const View first = keyOf(m_c, s.items[i]);
      if (j - i > 1 && first != keyOf(m_c, item)) {
        // The first spelling of the key with the last value.
        const std::u16string key(first), value(valueOf(m_c, item));
        m_c.unusedText += uint64_t(item.keyLength) + item.valueLength;
        item.at = appendText(m_c, key);
        appendText(m_c, value);
      }
      for (size_t k = i; k < j - 1; ++k) m_c.unusedText += uint64_t(s.items[k].keyLength) + s.items[k].valueLength;
      items.push_back(item);
      i = j;
    }
    if (items.size() != s.items.size()) s.items.swap(items);
    s.items.shrink_to_fit();
  }

  Content& m_c;
  bool& m_utf8;
  bool m_asciiIsItself;
  bool m_skipping = false;
};

}  // namespace

// Serialises the operations of every object that asked for a semaphore: a
// write lock on the file's companion lock file. The lock belongs to the
// open file description, so threads of one process exclude each other
// too, and the kernel releases it when a holder dies however it dies.
class IniFileGuard {
 public:
  explicit IniFileGuard(const IniFile& file) {
    if (!file.m_semaphore) return;
    const std::string path = utf8Of(file.m_path);
    const std::string lockPath = path + ".lck";
    // Whoever can open the lock file can hold it: it is the owner's, and
    // the group's where the INI file is; the owner always needs it open
    // for writing, as a write lock asks.
    uint32_t mode = 0600;
    uint32_t iniMode = 0;
    if (QXFileGetStampA(path.c_str(), nullptr, &iniMode) == S_OK) mode |= iniMode & 0060;
    // Made with exactly these bits whatever the umask; a lock file of ours
    // left open to more (by an older writer) is closed down.
    const QXRESULT rc = QXFileOpenWithModeA(lockPath.c_str(), mode, &m_handle);
    if (QX_FAILED(rc)) throw ResultException(rc);
    lock();
  }
  IniFileGuard(const IniFileGuard&) = delete;
  IniFileGuard& operator=(const IniFileGuard&) = delete;
  ~IniFileGuard() {
    if (m_handle != QX_INVALID_HANDLE) QXFileClose(m_handle);
  }

 private:
  // A holder that never lets go (a reader of another user, a stopped
  // process) costs a bounded wait, not a hang.
  void lock() {
    const uint64_t limit = inifile_detail::g_lockWaitLimit.load();
    const int64_t freq = QXPerfGetFreq();
    const int64_t start = QXPerfGetCount();
    uint32_t pause = 1;
    for (;;) {
      const QXRESULT rc = QXFileTryLockWhole(m_handle, 0);
      if (rc == S_OK) return;
      if (rc != S_FALSE) fail(rc);
      const uint64_t waited = static_cast<uint64_t>((QXPerfGetCount() - start) * 1000 / freq);
      if (waited >= limit) fail(QX_E_TIMEOUT);
      QXSleep(static_cast<uint32_t>(std::min<uint64_t>(pause, limit - waited)));
      pause = std::min<uint32_t>(pause * 2, 16);
    }
  }
  [[noreturn]] void fail(QXRESULT rc) {
    QXFileClose(m_handle);
    m_handle = QX_INVALID_HANDLE;
    throw ResultException(rc);
  }

  QXFileHandle m_handle = QX_INVALID_HANDLE;
};

// ---- exception ----

IniFileException::IniFileException(TYPE type, const String& description)
    : Exception(description), m_type(type) {}
IniFileException::IniFileException(const IniFileException& other) = default;
IniFileException& IniFileException::operator=(const IniFileException& other) {
  Exception::operator=(other);
  m_type = other.m_type;
  return *this;
}
IniFileException::~IniFileException() = default;

// ---- the file ----

IniFile::IniFile(const QXWCHAR* path, const char* semaphoreName, short mustExist)
    : m_path(text(path)), m_content(std::make_unique<Content>()), m_utf8(false) {
  if (semaphoreName != nullptr) m_semaphore = new qx::ipc::Semaphore(semaphoreName, 1);
  IniFileGuard guard(*this);
  const bool opened = load(&m_stamp);
  if (!opened && mustExist != 0) throw IniFileException(IniFileException::FILE_NOT_FOUND, m_path);
}

IniFile::IniFile(const IniFile& other)
    : Object(other),
      m_semaphore(other.m_semaphore),
      m_path(other.m_path),
      m_content(std::make_unique<Content>(*other.m_content)),
      m_stamp(other.m_stamp),
      m_utf8(other.m_utf8) {}

IniFile& IniFile::operator=(const IniFile& other) {
  if (this != &other) {
    Object::operator=(other);
    m_semaphore = other.m_semaphore;
    m_path = other.m_path;
    *m_content = *other.m_content;
    m_stamp = other.m_stamp;
    m_utf8 = other.m_utf8;
  }
  return *this;
}

IniFile::~IniFile() = default;

bool IniFile::load(Stamp* read) {
  *m_content = Content();
  m_utf8 = false;
  QXFileHandle handle = QX_INVALID_HANDLE;
  // A folder is no INI file: it does not open.
  if (QX_FAILED(QXFileOpen(m_path.getData(), QX_OPEN_READ, 0, &handle))) return false;
  const ClosedAtEnd closer(handle);
  STRUCT_QX_FILE_STAMP st;
  const bool stated = QXFileGetHandleStamp(handle, &st, nullptr) == S_OK;
  if (read != nullptr && stated) setStamp(read, st);
  Content content;
  // No decoded text is longer than its bytes.
  if (stated && st.size > 0) content.text.reserve(static_cast<size_t>(st.size));
  Reader reader(content, m_utf8);
  // Read in pieces, so that the file's bytes are never held whole beside
  // the model; a line is taken whole however long it is.
  std::string pending;
  char chunk[65536];
  for (;;) {
    uint32_t n = 0;
    if (QXFileRead(handle, chunk, sizeof chunk, &n) != S_OK || n == 0) break;
    std::string_view piece(chunk, n);
    for (size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1)) {
      if (pending.empty()) {
        reader.line(piece.substr(0, nl));
      } else {
        pending.append(piece.substr(0, nl));
        reader.line(pending);
        pending.clear();
      }
    }
    pending.append(piece);
  }
  if (!pending.empty()) reader.line(pending);
  pending = std::string();
  reader.finish();
  // A copy costs as much as the text itself: only for a large surplus.
  if (content.text.capacity() > content.text.size() + content.text.size() / 4) content.text.shrink_to_fit();
  if (content.kept.capacity() > content.kept.size() + content.kept.size() / 4) content.kept.shrink_to_fit();
  *m_content = std::move(content);
  return true;
}

void IniFile::refresh() {
  STRUCT_QX_FILE_STAMP st;
  if (QXFileGetStampA(utf8Of(m_path).c_str(), &st, nullptr) != S_OK) return;
  Stamp now;
  setStamp(&now, st);
  // Any difference counts: a second writer within the same second, or a
  // replacement by rename, changes the stamp even where the time does not.
  if (now == m_stamp) return;
  Stamp read;
  if (load(&read)) m_stamp = read;
}

bool IniFile::hasSubsets(const String& set) const {
  const View name = viewOf(set);
  for (const Set& s : m_content->sets)
    if (isUnder(nameOf(*m_content, s), name)) return true;
  return false;
}

QXRESULT IniFile::WriteToFile(const QXWCHAR* path) { return writeTo(text(path)); }

QXRESULT IniFile::writeTo(const String& target) {
  const Content& c = *m_content;
  const bool utf8 = m_utf8;
  const bool plain = asciiIsItself(utf8);
  std::string out;
  size_t estimate = c.kept.size() + 3;
  for (const Set& s : c.sets) estimate += s.length + 4 + s.items.size() * 2;
  out.reserve(estimate + c.text.size() - c.unusedText);
  auto put = [&out, utf8, plain](View v) {
    if (plain && isAscii(v)) {
      for (char16_t u : v) out.push_back(static_cast<char>(u));
    } else {
      out += encoded(stringOf(v), utf8);
    }
  };
  if (utf8) out.append("\xEF\xBB\xBF");
  out.append(c.kept, 0, c.preambleLength);
  for (const Set& s : c.sets) {
    out += '[';
    put(nameOf(c, s));
    out += "]\n";
    for (const Item& i : s.items) {
      put(keyOf(c, i));
      out += '=';
      put(valueOf(c, i));
      out += '\n';
    }
    out.append(c.kept, s.keptAt, s.keptLength);
    out += '\n';
  }

  STRUCT_QX_FILE_STAMP written;
  const QXRESULT rc = QXFileReplace(utf8Of(target).c_str(), out.data(), out.size(), 0666, &written);
  if (QX_FAILED(rc)) return rc;
  if (target.equals(m_path, false)) setStamp(&m_stamp, written);
  return S_OK;
}

QXRESULT IniFile::writeBack() {
  const QXRESULT rc = writeTo(m_path);
  if (QX_FAILED(rc)) {
    // Back in step with the file that could not be changed.
    m_stamp = Stamp();
    refresh();
    if (!m_stamp.valid) load(nullptr);
  } else {
    compact(*m_content);
  }
  return rc;
}

QXRESULT IniFile::AddKey(const QXWCHAR* set, const QXWCHAR* key, const QXWCHAR* value, bool overwrite) {
  IniFileGuard guard(*this);
  refresh();
  const String s = text(set), k = text(key), v = text(value);
  const bool utf8 = m_utf8;
  auto bytesOf = [utf8](const String& t) { return encoded(t, utf8).size(); };
  // What the reader would not give back as it was stored is refused here
  // rather than written.
  if (s.getLength() == 0 || hasLineBreak(s) || bytesOf(s) > kMaxSetBytes) return QX_E_INVALIDARG;
  if (k.getLength() == 0 || hasLineBreak(k) || k.indexOf(u'=') >= 0 || bytesOf(k) > kMaxItemBytes)
    return QX_E_INVALIDARG;
  const QXWCHAR first = k.getCharAt(0);
  if (first == u'[' || first == u'#' || first == u';' || first == u':' || first == u' ' || first == u'\t' ||
      first == u'\v' || first == u'\f')
    return QX_E_INVALIDARG;
  if (hasLineBreak(v) || bytesOf(v) > kMaxItemBytes) return QX_E_INVALIDARG;

  Content& c = *m_content;
  bool found;
  auto sit = findSet(c, viewOf(s), &found);
  if (!found) {
    Set fresh;
    fresh.at = appendText(c, viewOf(s));
    fresh.length = static_cast<uint32_t>(s.getLength());
    fresh.keptAt = c.kept.size();
    sit = c.sets.insert(sit, std::move(fresh));
  }
  Set& target = *sit;
  auto it = findItem(c, target, viewOf(k), &found);
  if (found) {
    if (!overwrite) return QX_E_ALREADY_EXISTS;
    // The key keeps the spelling it was first stored with.
    const std::u16string stored(keyOf(c, *it));
    c.unusedText += uint64_t(it->keyLength) + it->valueLength;
    it->at = appendText(c, stored);
    appendText(c, viewOf(v));
    it->valueLength = static_cast<uint32_t>(v.getLength());
  } else {
    Item item;
    item.at = appendText(c, viewOf(k));
    appendText(c, viewOf(v));
    item.keyLength = static_cast<uint32_t>(k.getLength());
    item.valueLength = static_cast<uint32_t>(v.getLength());
    target.items.insert(it, item);
  }
  return writeBack();
}

QXRESULT IniFile::DeleteKey(const QXWCHAR* set, const QXWCHAR* key) {
  IniFileGuard guard(*this);
  refresh();
  Content& c = *m_content;
  const String s = text(set), k = text(key);
  bool found;
  auto sit = findSet(c, viewOf(s), &found);
  if (!found) return QX_E_FILE_NOT_FOUND;
  auto it = findItem(c, *sit, viewOf(k), &found);
  if (!found) return QX_E_FILE_NOT_FOUND;
  c.unusedText += uint64_t(it->keyLength) + it->valueLength;
  sit->items.erase(it);
  return writeBack();
}

QXRESULT IniFile::DeleteSet(const QXWCHAR* set) {
  IniFileGuard guard(*this);
  refresh();
  Content& c = *m_content;
  const String name = text(set);
  const View n = viewOf(name);
  const size_t before = c.sets.size();
  auto gone = [&c, n](const Set& s) {
    const View own = nameOf(c, s);
    return compareNoCase(own, n) == 0 || isUnder(own, n);
  };
  for (const Set& s : c.sets) {
    if (!gone(s)) continue;
    c.unusedText += s.length;
    for (const Item& i : s.items) c.unusedText += uint64_t(i.keyLength) + i.valueLength;
    c.unusedKept += s.keptLength;
  }
  c.sets.erase(std::remove_if(c.sets.begin(), c.sets.end(), gone), c.sets.end());
  return c.sets.size() != before ? writeBack() : S_OK;
}

QXRESULT IniFile::GetValue(const QXWCHAR* set, const QXWCHAR* key, QXWCHAR* buffer, uint64_t size) {
  IniFileGuard guard(*this);
  refresh();
  Content& c = *m_content;
  const String s = text(set), k = text(key);
  bool found;
  auto sit = findSet(c, viewOf(s), &found);
  if (!found) return QX_E_FILE_NOT_FOUND;
  auto it = findItem(c, *sit, viewOf(k), &found);
  if (!found) return QX_E_FILE_NOT_FOUND;
  if (buffer == nullptr && size > 0) return QX_E_POINTER;
  const View v = valueOf(c, *it);
  const uint64_t len = v.size();
  if (len + 1 > size) {
    if (size > 0) std::copy(v.begin(), v.begin() + static_cast<ptrdiff_t>(size), buffer);
    return QX_E_BUFFER_TOO_SMALL;
  }
  std::copy(v.begin(), v.end(), buffer);
  buffer[len] = 0;
  return S_OK;
}

// ---- iterators ----

IniFileIteratorBase::IniFileIteratorBase(const QXWCHAR* set) : m_set(text(set)) {}
IniFileIteratorBase::~IniFileIteratorBase() = default;

IniFileSetIterator::IniFileSetIterator(IniFile& file, const QXWCHAR* set) : IniFileIteratorBase(set) {
  IniFileGuard guard(file);
  file.refresh();
  const Content& c = *file.m_content;
  std::vector<View> names;
  if (m_set.getLength() == 0) {
    for (const Set& s : c.sets) names.push_back(nameOf(c, s));
  } else {
    const View under = viewOf(m_set);
    for (const Set& s : c.sets) {
      const View name = nameOf(c, s);
      if (!isUnder(name, under)) continue;
      View part = name.substr(under.size() + 1);
      part = part.substr(0, part.find(u'\\'));
      if (!part.empty()) names.push_back(part);
    }
  }
  // By UTF-16 units with case, each name once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  m_names.reserve(names.size());
  for (View n : names) m_names.push_back(stringOf(n));
}
IniFileSetIterator::~IniFileSetIterator() = default;

String IniFileSetIterator::next() {
  if (m_position >= m_names.size()) throw IniFileException(IniFileException::NO_MORE_ELEMENTS, String());
  return m_names[m_position++];
}
bool IniFileSetIterator::hasNext() { return m_position < m_names.size(); }

IniFileKeyIterator::IniFileKeyIterator(IniFile& file, const QXWCHAR* set) : IniFileIteratorBase(set) {
  IniFileGuard guard(file);
  file.refresh();
  Content& c = *file.m_content;
  bool found;
  auto s = findSet(c, viewOf(m_set), &found);
  if (found) {
    m_names.reserve(s->items.size());
    for (const Item& i : s->items) m_names.push_back(stringOf(keyOf(c, i)));
  } else if (!file.hasSubsets(m_set)) {
    throw IniFileException(IniFileException::SET_NOT_FOUND, m_set);
  }
}
IniFileKeyIterator::~IniFileKeyIterator() = default;

String IniFileKeyIterator::next() {
  if (m_position >= m_names.size()) throw IniFileException(IniFileException::NO_MORE_ELEMENTS, String());
  return m_names[m_position++];
}
bool IniFileKeyIterator::hasNext() { return m_position < m_names.size(); }

}  // namespace qx::util
