// The INI-file store: the five pseudo-roots kept as sections of
// "qxregistry.ini" in the current directory, string values only. Reached
// only through a migration.
//
// Several processes may share the file. Each store operation holds an flock
// on "qxregistry.ini.lock" beside it (what a system-wide semaphore guarded),
// reloads the file when it is not the one last read or written (inode, size
// and nanosecond times, so an update within the same second is seen), and
// replaces the file whole by rename, so a reader never sees half a write.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <qxcore/qxfile.h>

#include "qxregstore.h"
#include "qxutf.h"

namespace qx::core {

namespace {

constexpr char kIniFile[] = "qxregistry.ini";
// The lock sits on a separate file because each write renames a new file over the store; a lock on
// the store itself would stay with the replaced inode.
constexpr char kIniLockSuffix[] = ".lock";

char16_t lowerChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

int compareFolded(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = lowerChar(a[i]), y = lowerChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Section and value names that differ only in ASCII case are one map entry. Assigning through the
// map keeps the spelling first stored and changes just the value.
struct FoldLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return compareFolded(a, b) < 0;
  }
};

using ValueMap = std::map<std::u16string, std::u16string, FoldLess>;
using SectionMap = std::map<std::u16string, ValueMap, FoldLess>;

bool isBlank(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading and trailing spaces go; a text of spaces only stays as it is.
std::u16string stripSpaces(std::u16string_view s) {
  size_t b = s.find_first_not_of(u' ');
  if (b == std::u16string_view::npos) return std::u16string(s);
  size_t e = s.find_last_not_of(u' ');
  return std::u16string(s.substr(b, e - b + 1));
}

// Tells one state of the file from another. A rename brings a new inode, and ctime also moves when
// contents change but mtime is set back.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileId& o) const {
    if (exists != o.exists) return false;
    // Two missing files are equal, so a store with no file yet is not loaded again for each
    // operation.
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileId fileId(const char* path) {
  FileId id;
  struct stat st;
  if (stat(path, &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

// Section header "[name]": the text between the "[" and the last "]".
bool sectionHeader(std::u16string_view line, std::u16string* name) {
  if (line.empty() || line[0] != u'[') return false;
  size_t r = line.rfind(u']');
  if (r == std::u16string_view::npos || r == 0) return false;
  *name = std::u16string(line.substr(1, r - 1));
  return true;
}

// What a line of the file cannot hold: line breaks, and unpaired
// surrogates (the file is UTF-8).
bool unwritable(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'\n' || c == u'\r') return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

// A snapshot: the names are copied in when the iterator is made, so no lock is held between calls,
// and later changes to the store, or its destruction, do not affect it.
class QX_HIDDEN IniFileIteratorBase {
 public:
  IniFileIteratorBase(std::u16string section, std::vector<std::u16string> names)
      : m_section(std::move(section)), m_names(std::move(names)) {}
  virtual ~IniFileIteratorBase() = default;
  virtual std::u16string getSetName() const { return m_section; }
  virtual QXRESULT next(std::u16string* name) {
    if (m_pos >= m_names.size()) return QX_E_END_OF_FILE;
    *name = m_names[m_pos++];
    return QX_S_OK;
  }
  virtual bool hasNext() const { return m_pos < m_names.size(); }

 private:
  std::u16string m_section;
  std::vector<std::u16string> m_names;
  size_t m_pos = 0;
};

class QX_HIDDEN IniFileSetIterator : public IniFileIteratorBase {
  using IniFileIteratorBase::IniFileIteratorBase;
};
class QX_HIDDEN IniFileKeyIterator : public IniFileIteratorBase {
  using IniFileIteratorBase::IniFileIteratorBase;
};

// The file's contents in memory. Each public operation builds a Guard first, and the private
// methods rely on it: they touch the sections and the file without locking anything themselves.
class QX_HIDDEN IniFile {
 public:
  explicit IniFile(std::string file) : m_file(std::move(file)) {}
  ~IniFile() {
    if (m_lockFd >= 0) ::close(m_lockFd);
  }

  // Must succeed before any other operation, since Guard locks the descriptor opened here.
  QXRESULT create() {
    std::string lockName = m_file + kIniLockSuffix;
    m_lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) return resultFromErrno(errno);
    Guard g(*this);  // loads the file
    return g.status();
  }

  // Holds the process's mutex and the cross-process lock, and brings the
  // sections up to date with the file.
  class Guard {
   public:
    // The mutex comes first because an flock belongs to the open file: threads sharing this one
    // descriptor would not exclude each other. If the flock fails, the sections are not refreshed,
    // so callers test status() before using them.
    explicit Guard(IniFile& f) : m_f(f), m_lock(f.m_mutex) {
      while (flock(f.m_lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          m_status = resultFromErrno(errno);
          return;
        }
      }
      m_locked = true;
      f.checkAndUpdate();
    }
    // The body runs before m_lock is destroyed, so the flock goes while the mutex is still held.
    // In the other order, this unlock could drop the flock another thread had just taken on the
    // same descriptor.
    ~Guard() {
      if (m_locked) flock(m_f.m_lockFd, LOCK_UN);
    }
    QXRESULT status() const { return m_status; }

   private:
    IniFile& m_f;
    std::lock_guard<std::mutex> m_lock;
    bool m_locked = false;
    QXRESULT m_status = QX_S_OK;
  };

  QXRESULT addKey(const std::u16string& section, const std::u16string& name,
                  const std::u16string& text, bool replace) {
    Guard g(*this);
    if (g.status()) return g.status();
    auto sit = m_sections.find(section);
    if (!replace && sit != m_sections.end() && sit->second.count(name)) return QX_S_OK;
    ValueMap& values = m_sections[section];
    values[name] = text;
    // The map is changed before the write; on failure writeToFile clears m_known, and the next
    // Guard reloads what the file really holds.
    return writeToFile();
  }

  QXRESULT getValue(const std::u16string& section, const std::u16string& name,
                    std::u16string* text) {
    Guard g(*this);
    if (g.status()) return g.status();
    auto sit = m_sections.find(section);
    if (sit == m_sections.end()) return QX_E_FILE_NOT_FOUND;
    auto vit = sit->second.find(name);
    if (vit == sit->second.end()) return QX_E_FILE_NOT_FOUND;
    *text = vit->second;
    return QX_S_OK;
  }

  // An unknown section gives an empty iterator and success, not an error; the migration walk stops
  // on a failed key enumeration.
  QXRESULT openSetIterator(const std::u16string& section, IniFileIteratorBase** out) {
    Guard g(*this);
    if (g.status()) return g.status();
    *out = new IniFileSetIterator(section, listSubsets(section));
    return QX_S_OK;
  }

  QXRESULT openKeyIterator(const std::u16string& section, IniFileIteratorBase** out) {
    Guard g(*this);
    if (g.status()) return g.status();
    std::vector<std::u16string> names;
    // A section with no values of its own but with others below it is a valid, empty enumeration;
    // with neither it is not found, which the migration reads as "no values".
    auto sit = m_sections.find(section);
    if (sit != m_sections.end()) {
      for (const auto& [n, v] : sit->second) names.push_back(n);
    } else if (listSubsets(section).empty()) {
      return QX_E_FILE_NOT_FOUND;
    }
    *out = new IniFileKeyIterator(section, std::move(names));
    return QX_S_OK;
  }

 private:
  void checkAndUpdate() {
    // The identity is taken before the load. Should a writer that ignores the lock change the file
    // meanwhile, the recorded identity is the older one and the next check loads again.
    FileId now = fileId(m_file.c_str());
    if (!m_known || !(now == m_id)) {
      load();
      m_known = true;
    }
    m_id = now;
  }

  void load() {
    m_sections.clear();
    m_known = true;
    int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string bytes;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buf, size_t(n));
    }
    ::close(fd);

    // Lines are skipped until a header opens a section, and an empty line or one starting with a
    // blank closes it; values after that are skipped until the next header.
    bool inSection = false;
    std::u16string current;
    ValueMap values;
    auto finish = [&] {
      if (inSection) m_sections[current] = std::move(values);
      values = ValueMap();
      inSection = false;
    };
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t nl = bytes.find('\n', pos);
      // For "a=1\r\nb", nl is 4 and end falls to 3, giving "a=1"; pos becomes 5 and the last line
      // "b" runs to the end of the bytes.
      size_t end = nl == std::string::npos ? bytes.size() : nl;
      size_t next = nl == std::string::npos ? bytes.size() : nl + 1;
      // Only the line break goes: "\n" or "\r\n", nothing of a last line
      // that has none.
      if (nl != std::string::npos && end > pos && bytes[end - 1] == '\r') --end;
      std::u16string line = utf8ToUtf16(std::string_view(bytes).substr(pos, end - pos));
      pos = next;
      std::u16string header;
      if (!inSection) {
        if (sectionHeader(line, &header)) {
          current = header;
          inSection = true;
        }
        continue;
      }
      if (line.empty() || isBlank(line[0])) {
        finish();
        continue;
      }
      // The first "=" divides the line, so "a=b=c" is name "a" and value "b=c"; a line "=x" sets
      // the value with the empty name.
      size_t eq = line.find(u'=');
      if (eq == std::u16string::npos) {
        // A header right after the values starts the next section; any
        // other line without "=" is skipped, so nothing after it is lost.
        if (sectionHeader(line, &header)) {
          finish();
          current = header;
          inSection = true;
        }
        continue;
      }
      values[stripSpaces(std::u16string_view(line).substr(0, eq))] =
          stripSpaces(std::u16string_view(line).substr(eq + 1));
    }
    finish();
  }

  // The file is replaced whole: a temporary file beside it, flushed to
  // disk, renamed over it. A failure leaves the old file and is reported.
  QXRESULT writeToFile() {
    std::u16string text;
    for (const auto& [section, values] : m_sections) {
      // Each section ends in an empty line, which load() takes as its end: "[S]", "n=v", then a
      // blank line.
      text += u'[';
      text += section;
      text += u"]\n";
      for (const auto& [name, value] : values) {
        text += name;
        text += u'=';
        text += value;
        text += u'\n';
      }
      text += u'\n';
    }
    std::string bytes = utf16ToUtf8(text);
    // A new store is the user's alone, whatever the umask.
    const QXRESULT r = QXFileReplace(m_file.c_str(), bytes.data(), bytes.size(), 0600, nullptr);
    if (r != QX_S_OK) {
      // What is in memory is not what the file holds: read it again next.
      m_known = false;
      return r;
    }
    // Recording the new file's identity keeps the next operation from reloading what this one has
    // just written.
    m_id = fileId(m_file.c_str());
    return QX_S_OK;
  }

  // The next path component of every section below path, each name once.
  std::vector<std::u16string> listSubsets(const std::u16string& path) {
    // With path "R", prefix is "R\": "R\A" and "r\a\B" together give one entry "A", "R\C" gives
    // "C", and "RX" is not below "R" at all.
    std::u16string prefix = path + u'\\';
    std::map<std::u16string, bool, FoldLess> names;
    for (const auto& [section, values] : m_sections) {
      if (section.size() <= prefix.size()) continue;
      if (compareFolded(std::u16string_view(section).substr(0, prefix.size()), prefix) != 0) continue;
      size_t end = section.find(u'\\', prefix.size());
      names.emplace(section.substr(prefix.size(), end == std::u16string::npos
                                                      ? std::u16string::npos
                                                      : end - prefix.size()),
                    true);
    }
    std::vector<std::u16string> out;
    for (const auto& [n, b] : names) out.push_back(n);
    return out;
  }

  std::string m_file;
  int m_lockFd = -1;
  std::mutex m_mutex;
  SectionMap m_sections;
  FileId m_id;
  // False until the first load and after a failed write; it forces a load whatever m_id says.
  bool m_known = false;
};

namespace {

std::mutex s_initLock;
// Made by theStore on first use and deleted by destroyIniStore; s_initLock guards the pointer, not
// the work done through it. So the store must not be destroyed while an operation is using it.
IniFile* s_store = nullptr;

QXRESULT theStore(IniFile** out) {
  std::lock_guard<std::mutex> lock(s_initLock);
  if (!s_store) {
    auto* f = new IniFile(kIniFile);
    QXRESULT r = f->create();
    if (QX_FAILED(r)) {
      delete f;
      return r;
    }
    s_store = f;
  }
  *out = s_store;
  return QX_S_OK;
}

// The strings of pw live in buf, so the name is converted before returning. A user without a
// passwd entry gives a zero return and a null res, hence both tests.
QXRESULT userName(std::u16string* out) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res || !res->pw_name)
    return QX_E_FAIL;
  *out = utf8ToUtf16(res->pw_name);
  return QX_S_OK;
}

// The 32-bit roots carry no suffix: QX_HKEY_CONFIG_32 with "App\Ui" gives "QX_HKEY_CONFIG\App\Ui".
// User keys have the effective user's name in between, so users sharing a file keep separate
// sections.
QXRESULT sectionName(int32_t root, const std::u16string& path, std::u16string* out) {
  switch (root) {
    case QX_HKEY_CLASSES_32: *out = u"QX_HKEY_CLASSES"; break;
    case QX_HKEY_CONFIG_32: *out = u"QX_HKEY_CONFIG"; break;
    case QX_HKEY_USER: {
      std::u16string user;
      if (QXRESULT r = userName(&user); QX_FAILED(r)) return r;
      *out = u"QX_HKEY_USER\\" + user;
      break;
    }
    case QX_HKEY_CLASSES_64: *out = u"QX_HKEY_CLASSES_64"; break;
    case QX_HKEY_CONFIG_64: *out = u"QX_HKEY_CONFIG_64"; break;
    default: return QX_E_INVALIDARG;
  }
  if (!path.empty()) {
    *out += u'\\';
    *out += path;
  }
  return QX_S_OK;
}

QXRESULT iniSetValue(int32_t root, const std::u16string& path, const QXWCHAR* name,
                     ENUM_QX_REG_TYPE type, const void* data, QXDWORD size) {
  if (type != QX_REG_TYPE_STRING) return QX_E_NOTIMPL;
  if (!data && size) return QX_E_INVALIDARG;
  // The text ends at its terminator or at the size given, whichever is first.
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) memcpy(text.data(), data, text.size() * 2);
  text.resize(u16len(text.c_str()));
  std::u16string nm = name ? std::u16string(name) : std::u16string();
  std::u16string section;
  if (QXRESULT r = sectionName(root, path, &section); QX_FAILED(r)) return r;
  // What a line cannot hold would come back as something else: refuse it.
  if (unwritable(text) || unwritable(nm) || unwritable(section) ||
      nm.find(u'=') != std::u16string::npos || (!nm.empty() && isBlank(nm[0])))
    return QX_E_INVALIDARG;
  IniFile* f;
  if (QXRESULT r = theStore(&f); QX_FAILED(r)) return r;
  return f->addKey(section, nm, text, true);
}

QXRESULT iniGetValue(int32_t root, const std::u16string& path, const QXWCHAR* name,
                     ENUM_QX_REG_TYPE* type, void* buffer, QXDWORD* size) {
  std::u16string section, text;
  if (QXRESULT r = sectionName(root, path, &section); QX_FAILED(r)) return r;
  IniFile* f;
  if (QXRESULT r = theStore(&f); QX_FAILED(r)) return r;
  if (QXRESULT r = f->getValue(section, name ? name : u"", &text); QX_FAILED(r)) return r;
  // In bytes with the terminator, so "ab" needs 6. A null buffer is a size query and succeeds; a
  // short one fails and leaves *type alone.
  QXDWORD need = QXDWORD((text.size() + 1) * 2);
  if (buffer) {
    // Never past the caller's buffer: too small a buffer learns the size.
    if (!size || *size < need) {
      if (size) *size = need;
      return QX_E_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, text.c_str(), need);
  }
  if (size) *size = need;
  if (type) *type = QX_REG_TYPE_STRING;
  return QX_S_OK;
}

QXRESULT iniOpenEnum(bool keys, int32_t root, const std::u16string& path, QXHandle* out) {
  *out = QX_INVALID_HANDLE;
  std::u16string section;
  if (QXRESULT r = sectionName(root, path, &section); QX_FAILED(r)) return r;
  IniFile* f;
  if (QXRESULT r = theStore(&f); QX_FAILED(r)) return r;
  IniFileIteratorBase* it = nullptr;
  // Keys are the sections below this one; values are the names inside it. The handle owns the
  // iterator until iniCloseEnum.
  QXRESULT r = keys ? f->openSetIterator(section, &it) : f->openKeyIterator(section, &it);
  if (QX_FAILED(r)) return r;
  *out = reinterpret_cast<QXHandle>(it);
  return QX_S_OK;
}

QXRESULT iniNextName(QXHandle h, QXWCHAR* name, QXDWORD* len) {
  if (h == QX_INVALID_HANDLE || !name || !len) return QX_E_INVALIDARG;
  auto* it = reinterpret_cast<IniFileIteratorBase*>(h);
  if (!it->hasNext()) return QX_E_END_OF_FILE;
  std::u16string n;
  // The position moves before the length is checked, so a name that does not fit is passed over by
  // the next call, not returned again.
  if (QXRESULT r = it->next(&n); QX_FAILED(r)) return r;
  // Strictly less, to leave room for the terminator: a *len of 256 takes names up to 255
  // characters.
  if (n.size() < *len) {
    memcpy(name, n.c_str(), (n.size() + 1) * 2);
    *len = QXDWORD(n.size());
    return QX_S_OK;
  }
  memcpy(name, n.data(), size_t(*len) * 2);
  return QX_E_BUFFER_TOO_SMALL;
}

QXRESULT iniCloseEnum(QXHandle h) {
  if (h != QX_INVALID_HANDLE) delete reinterpret_cast<IniFileIteratorBase*>(h);
  return QX_S_OK;
}

class QX_HIDDEN CIniRegKey : public CRegKey {
 public:
  using CRegKey::CRegKey;
  ~CIniRegKey() override {
    closeEnum(m_keyEnum);
    closeEnum(m_valueEnum);
  }
  QXRESULT openKeyEnum() override {
    closeEnum(m_keyEnum);
    return iniOpenEnum(true, m_root, m_path, &m_keyEnum);
  }
  QXRESULT nextKey(QXWCHAR* name, QXDWORD* len) override { return iniNextName(m_keyEnum, name, len); }
  QXRESULT openValueEnum() override {
    closeEnum(m_valueEnum);
    return iniOpenEnum(false, m_root, m_path, &m_valueEnum);
  }
  QXRESULT nextValue(QXWCHAR* name, QXDWORD* len) override {
    return iniNextName(m_valueEnum, name, len);
  }
  QXRESULT closeEnum(QXHandle handle) override {
    // handle is a copy, so the member can be cleared first; this keeps a later close or the
    // destructor from deleting the iterator twice.
    if (handle == m_keyEnum) m_keyEnum = QX_INVALID_HANDLE;
    if (handle == m_valueEnum) m_valueEnum = QX_INVALID_HANDLE;
    return iniCloseEnum(handle);
  }
  // root and path are complete, not relative to this key. The new object comes back with one
  // reference, which the caller releases.
  QXRESULT openSubKey(CRegKey** out, int32_t root, const std::u16string& path) override {
    *out = new CIniRegKey(root, path);
    (*out)->addRef();
    return QX_S_OK;
  }
  QXRESULT getValue(const QXWCHAR* name, ENUM_QX_REG_TYPE* type, void* buffer,
                    QXDWORD* size) override {
    return iniGetValue(m_root, m_path, name, type, buffer, size);
  }
  QXRESULT setValue(int32_t root, const std::u16string& path, const QXWCHAR* name,
                    ENUM_QX_REG_TYPE type, const void* data, QXDWORD size) override {
    // Writes where the arguments say, not to this key, so one target object serves the whole
    // migrated tree.
    return iniSetValue(root, path, name, type, data, size);
  }
  QXRESULT endOfEnum() const override { return QX_E_END_OF_FILE; }
};

}  // namespace

QX_HIDDEN CRegKey* newIniRegKey(int32_t root, const std::u16string& path) {
  return new CIniRegKey(root, path);
}

// True once this process has opened the store, whether or not the file is on disk.
bool iniStoreExists() {
  std::lock_guard<std::mutex> lock(s_initLock);
  return s_store != nullptr;
}

// Closes the lock descriptor too; the file and its lock file stay on disk, and the next theStore
// call starts anew.
void destroyIniStore() {
  std::lock_guard<std::mutex> lock(s_initLock);
  delete s_store;
  s_store = nullptr;
}

const char* iniFileName() { return kIniFile; }

}  // namespace qx::core
