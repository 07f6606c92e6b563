// INI files: load, refresh when another writer changed the file, and an
// atomic rewrite after each change.
#include <qx/util/IniFile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/utf8_text.h"

namespace qx::util {

namespace {

const QXWCHAR kUtf8[] = u"UTF-8";
constexpr size_t kMaxLineBytes = 510;
constexpr size_t kMaxSetBytes = 259;
constexpr size_t kMaxItemBytes = 254;

// Text as the file holds it, in UTF-8 or the ANSI code page, up to a NUL
// as every C reader of these files sees it.
std::string encoded(const String& s, bool utf8) {
  if (utf8) {
    std::string bytes = qx::detail::utf8Substituted(s.getData(), s.getLength());
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
  }
  const char* bytes = s.getBytes(nullptr);
  return bytes ? std::string(bytes) : std::string();
}

// Linux names files in UTF-8.
std::string utf8Of(const String& s) { return encoded(s, true); }

QXRESULT resultOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return QX_RC(0x80070003u);  // path not found
    case EACCES:
    case EPERM:
    case EROFS:
      return QX_RC(0x80070005u);  // access denied
    case ENOSPC:
    case EDQUOT:
      return QX_RC(0x80070070u);  // disk full
    case ENAMETOOLONG:
      return QX_RC(0x800700CEu);  // file name too long
    default:
      return QX_E_FAIL;
  }
}

String text(const QXWCHAR* s) { return s ? String(s) : String(); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  auto t = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && t(s[b])) ++b;
  while (e > b && t(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool hasLineBreak(const String& s) { return s.indexOf(u'\n') >= 0 || s.indexOf(u'\r') >= 0; }

bool startsWithSubsetPrefix(const String& name, const String& set) {
  const int32_t n = set.getLength();
  return name.getLength() > n && name.regionMatches(0, n, set, 0, false) && name.getCharAt(n) == u'\\';
}

}  // namespace

// Serialises the operations of every object that asked for a semaphore: a
// write lock on the file's companion lock file. The lock belongs to the
// open file description, so threads of one process exclude each other
// too, and the kernel releases it when a holder dies however it dies.
class IniFileGuard {
 public:
  explicit IniFileGuard(const IniFile& file) {
    if (!file.m_semaphore) return;
    const std::string lockPath = utf8Of(file.m_path) + ".lck";
    do {
      m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) throw ResultException(resultOf(errno));
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do {
      rc = ::fcntl(m_fd, F_OFD_SETLKW, &fl);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      const int err = errno;
      ::close(m_fd);
      throw ResultException(resultOf(err));
    }
  }
  IniFileGuard(const IniFileGuard&) = delete;
  IniFileGuard& operator=(const IniFileGuard&) = delete;
  ~IniFileGuard() {
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  int m_fd = -1;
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
    : m_path(text(path)), m_utf8(false) {
  if (semaphoreName != nullptr) m_semaphore = new qx::ipc::Semaphore(semaphoreName, 1);
  IniFileGuard guard(*this);
  const bool opened = load(&m_stamp);
  if (!opened && mustExist != 0) throw IniFileException(IniFileException::FILE_NOT_FOUND, m_path);
}

IniFile::IniFile(const IniFile& other) = default;
IniFile& IniFile::operator=(const IniFile& other) = default;
IniFile::~IniFile() = default;

bool IniFile::load(Stamp* read) {
  m_sets.clear();
  m_utf8 = false;
  int fd;
  do {
    fd = ::open(utf8Of(m_path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  if (read != nullptr && ::fstat(fd, &st) == 0) {
    read->valid = true;
    read->seconds = st.st_mtim.tv_sec;
    read->nanoseconds = st.st_mtim.tv_nsec;
    read->size = st.st_size;
    read->inode = st.st_ino;
    read->device = st.st_dev;
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);

  auto decode = [this](const std::string& s) {
    return String(s.data(), static_cast<int32_t>(s.size()), m_utf8 ? kUtf8 : nullptr);
  };
  // Broken byte sequences decode to substitutes that take more bytes when
  // written back: a line that would come out too long for this reader is
  // dropped like an overlong one, not lost at the next write.
  String setName;
  inifile_detail::KeyMap keys;
  bool inSet = false;
  bool skipping = false;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = next;
    if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF) {
      line.erase(0, 3);
      m_utf8 = true;
    }
    // Text ends at a NUL, as for every C reader of these files: what
    // follows it could never be written back.
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line the reader's buffer could not hold is dropped whole, so its
    // tail can never pass for a header or key line of its own.
    if (line.size() > kMaxLineBytes) {
      // The keys under a header that cannot be read belong to no set we
      // know: they must not join the set before it.
      if (line[0] == '[') skipping = true;
      continue;
    }
    if (line.empty() || isBlank(line[0]) || line[0] == '#' || line[0] == ';' || line[0] == ':') continue;
    // Only bytes past ASCII can decode to text that writes back longer.
    const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string::npos || close == 0) break;
      String name = decode(line.substr(1, close - 1));
      if (!ascii && encoded(name, m_utf8).size() + 2 > kMaxLineBytes) {
        skipping = true;
        continue;
      }
      skipping = false;
      if (inSet && setName.getLength() > 0) {
        m_sets.erase(setName);
        m_sets.emplace(setName, std::move(keys));
      }
      keys = inifile_detail::KeyMap();
      setName = name;
      inSet = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) break;
    if (skipping) continue;
    String key = decode(trimmed(line.substr(0, eq)));
    String value = decode(trimmed(line.substr(eq + 1)));
    if (!ascii && encoded(key, m_utf8).size() + 1 + encoded(value, m_utf8).size() > kMaxLineBytes) continue;
    auto it = keys.find(key);
    if (it != keys.end()) it->second = value;
    else keys.emplace(key, value);
  }
  if (inSet && setName.getLength() > 0) {
    m_sets.erase(setName);
    m_sets.emplace(setName, std::move(keys));
  }
  return true;
}

void IniFile::refresh() {
  struct stat st;
  if (::stat(utf8Of(m_path).c_str(), &st) != 0) return;
  Stamp now;
  now.valid = true;
  now.seconds = st.st_mtim.tv_sec;
  now.nanoseconds = st.st_mtim.tv_nsec;
  now.size = st.st_size;
  now.inode = st.st_ino;
  now.device = st.st_dev;
  // Any difference counts: a second writer within the same second, or a
  // replacement by rename, changes the stamp even where the time does not.
  if (now == m_stamp) return;
  Stamp read;
  if (load(&read)) m_stamp = read;
}

bool IniFile::hasSubsets(const String& set) const {
  for (const auto& s : m_sets)
    if (startsWithSubsetPrefix(s.first, set)) return true;
  return false;
}

QXRESULT IniFile::WriteToFile(const QXWCHAR* path) { return writeTo(text(path)); }

QXRESULT IniFile::writeTo(const String& target) {
  std::string out;
  auto encode = [this](const String& s) { return encoded(s, m_utf8); };
  if (m_utf8) out = "\xEF\xBB\xBF";
  for (const auto& s : m_sets) {
    out += "[" + encode(s.first) + "]\n";
    for (const auto& k : s.second) out += encode(k.first) + "=" + encode(k.second) + "\n";
    out += "\n";
  }

  // A temporary beside the file, renamed over it: a reader sees the old or
  // the new content, never a part, and a failed write leaves the old one.
  const std::string finalPath = utf8Of(target);
  static std::atomic<uint32_t> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = finalPath + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return resultOf(errno);
  int err = 0;
  struct stat old;
  if (::stat(finalPath.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  struct stat st;
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), finalPath.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return resultOf(err);
  }
  if (target.equals(m_path, false)) {
    m_stamp.valid = true;
    m_stamp.seconds = st.st_mtim.tv_sec;
    m_stamp.nanoseconds = st.st_mtim.tv_nsec;
    m_stamp.size = st.st_size;
    m_stamp.inode = st.st_ino;
    m_stamp.device = st.st_dev;
  }
  return S_OK;
}

QXRESULT IniFile::writeBack() {
  const QXRESULT rc = writeTo(m_path);
  if (QX_FAILED(rc)) {
    // Back in step with the file that could not be changed.
    m_stamp = Stamp();
    refresh();
    if (!m_stamp.valid) load(nullptr);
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

  auto& keys = m_sets[s];
  auto it = keys.find(k);
  if (it != keys.end()) {
    if (!overwrite) return QX_E_ALREADY_EXISTS;
    it->second = v;
  } else {
    keys.emplace(k, v);
  }
  return writeBack();
}

QXRESULT IniFile::DeleteKey(const QXWCHAR* set, const QXWCHAR* key) {
  IniFileGuard guard(*this);
  refresh();
  auto s = m_sets.find(text(set));
  if (s == m_sets.end()) return QX_E_FILE_NOT_FOUND;
  auto k = s->second.find(text(key));
  if (k == s->second.end()) return QX_E_FILE_NOT_FOUND;
  s->second.erase(k);
  return writeBack();
}

QXRESULT IniFile::DeleteSet(const QXWCHAR* set) {
  IniFileGuard guard(*this);
  refresh();
  const String name = text(set);
  bool changed = m_sets.erase(name) > 0;
  for (auto it = m_sets.begin(); it != m_sets.end();) {
    if (startsWithSubsetPrefix(it->first, name)) {
      it = m_sets.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed ? writeBack() : S_OK;
}

QXRESULT IniFile::GetValue(const QXWCHAR* set, const QXWCHAR* key, QXWCHAR* buffer, uint64_t size) {
  IniFileGuard guard(*this);
  refresh();
  auto s = m_sets.find(text(set));
  if (s == m_sets.end()) return QX_E_FILE_NOT_FOUND;
  auto k = s->second.find(text(key));
  if (k == s->second.end()) return QX_E_FILE_NOT_FOUND;
  if (buffer == nullptr && size > 0) return QX_E_POINTER;
  const uint64_t len = static_cast<uint64_t>(k->second.getLength());
  const QXWCHAR* data = k->second.getData();
  if (len + 1 > size) {
    if (size > 0) std::copy(data, data + size, buffer);
    return QX_E_BUFFER_TOO_SMALL;
  }
  std::copy(data, data + len, buffer);
  buffer[len] = 0;
  return S_OK;
}

// ---- iterators ----

IniFileIteratorBase::IniFileIteratorBase(const QXWCHAR* set) : m_set(text(set)) {}
IniFileIteratorBase::~IniFileIteratorBase() = default;

namespace {
bool unitsLess(const String& a, const String& b) {
  return std::u16string_view(a.getData(), static_cast<size_t>(a.getLength())) <
         std::u16string_view(b.getData(), static_cast<size_t>(b.getLength()));
}
}  // namespace

IniFileSetIterator::IniFileSetIterator(IniFile& file, const QXWCHAR* set) : IniFileIteratorBase(set) {
  IniFileGuard guard(file);
  file.refresh();
  if (m_set.getLength() == 0) {
    for (const auto& s : file.m_sets) m_names.push_back(s.first);
  } else {
    const int32_t skip = m_set.getLength() + 1;
    for (const auto& s : file.m_sets) {
      if (!startsWithSubsetPrefix(s.first, m_set)) continue;
      const int32_t slash = s.first.indexOf(u'\\', skip);
      String part = s.first.substring(skip, slash);
      if (part.getLength() == 0) continue;
      bool seen = false;
      for (const auto& n : m_names) seen = seen || n.equals(part, false);
      if (!seen) m_names.push_back(part);
    }
  }
  std::sort(m_names.begin(), m_names.end(), unitsLess);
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
  auto s = file.m_sets.find(m_set);
  if (s != file.m_sets.end()) {
    for (const auto& k : s->second) m_names.push_back(k.first);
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
