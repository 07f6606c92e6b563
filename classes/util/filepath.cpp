/*
 * Splits, joins and normalises paths that are held with a backslash inside and turned into slashes
 * for the operating system. The FilePath constructor cuts the text at its first NUL, and
 * normalize() then finds the root (drive, server and share, or a lone separator) and has
 * PathNormalizer clean up the rest. The getters rely on that result: they cut the stored text by
 * its last separator and the root length. PathNormalizer is a state machine that reads one
 * character at a time, holds back separators and dots until their meaning is clear, and takes
 * names back from its output when ".." follows.
 */
#include <qx/util/FilePath.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/util/BufferLock.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>


namespace qx::util {

namespace {

[[noreturn]] void invalid(const char16_t* message) { throw InvalidPathException(String(message)); }

// The text up to its first NUL: what the operating system would see of it.
int32_t textLength(const QXWCHAR* data, int32_t length) {
  // Without a NUL the whole length counts, so a full buffer is not overrun.
  for (int32_t i = 0; i < length; ++i)
    if (data[i] == 0) return i;
  return length;
}

// A path Linux would refuse (ENAMETOOLONG) is refused here too.
void checkNativeLength(const QXWCHAR* s, int32_t n) {
  // The limit counts UTF-8 bytes plus the closing NUL, not UTF-16 units. With Linux's PATH_MAX of
  // 4096, 1365 characters of three bytes each just pass (4095 + 1), and 1366 do not.
  if (qxcore::utf16ToUtf8(s, static_cast<size_t>(n)).size() + 1 > PATH_MAX) throwResult(QX_E_BUFFER_TOO_SMALL);
}

String toInternal(String text) {
  text.translate(u'/', FilePath::dirDelim);
  return text;
}

// The full native path of a native name, in the internal form.
String expand(const String& nativeName) {
  std::vector<QXWCHAR> buffer(PATH_MAX);
  BufferReadLock lock(static_cast<const ICharBuffer*>(&nativeName));
  checkResult(QXPathExpand(lock.getData(), buffer.data(), static_cast<uint32_t>(buffer.size())));
  lock.release();
  // The buffer is longer than the answer, so its used part is found by the NUL.
  const int32_t n = textLength(buffer.data(), static_cast<int32_t>(buffer.size()));
  checkNativeLength(buffer.data(), n);
  return toInternal(String(buffer.data(), n));
}

// Takes its argument by value and can append to it freely. An empty text becomes a lone separator.
String withTrailingDelim(String dir) {
  const int32_t n = dir.getLength();
  if (n == 0 || dir.getCharAt(n - 1) != FilePath::dirDelim) dir.append(FilePath::dirDelim);
  return dir;
}

// The row of nulls marks the end of the table.
const ClassTableRow s_filePathClasses[] = {
    {u"CQXFilePath", &typeid(FilePath), nullptr},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const ClassTableRow* filePathClassTable() noexcept { return s_filePathClasses; }

// ---------------------------------------------------------------------------
// FilePath

FilePath::FilePath(const String& path) : m_path(), m_rootLength(0) {
  BufferReadLock lock(static_cast<const ICharBuffer*>(&path));
  const int32_t n = textLength(lock.getData(), lock.getLength());
  // Copied while the lock is held, since the data pointer is good only until the release.
  String copy(lock.getData(), n);
  lock.release();
  m_path = copy;
  normalize();
}

FilePath::FilePath(const FilePath& other)
    : Object(other), m_path(other.m_path), m_rootLength(other.m_rootLength) {}

FilePath& FilePath::operator=(const FilePath& other) {
  if (this != &other) {
    m_path = other.m_path;
    // The root length belongs to this exact text; both are copied together, and no second
    // normalising is needed.
    m_rootLength = other.m_rootLength;
  }
  return *this;
}

FilePath::~FilePath() = default;

String FilePath::toString() const { return m_path; }

String FilePath::toNativeString() const {
  String native(m_path);
  native.translate(dirDelim, u'/');
  return native;
}

// Sets m_rootLength and rewrites m_path. The root is measured before the rest is normalised, so
// ".." cannot eat into a drive or share. Example: "C:/a/../b" has root "C:\" (length 3), its rest
// "\a\..\b" becomes "\b", and the path is "C:\b".
void FilePath::normalize() {
  m_rootLength = 0;
  m_path.translate(u'/', dirDelim);
  const int32_t n = m_path.getLength();

  const int32_t colon = m_path.indexOf(u':');
  // The first colon decides: at index 1 it ends a drive letter, further on it is refused. At index
  // 0 it passes for now and is looked at again at the end.
  if (colon == 1) {
    m_rootLength = 2;
  } else if (colon > 1) {
    invalid(u"invalid drive");
  }

  // In "\\srv\share\x" the server ends at index 5 and the share at 11, so the root length is 11,
  // and 12 with the separator that follows. Server and share must both be there.
  if (m_rootLength == 0 && n > 2 && m_path.startsWith(String(s_UNCLead))) {
    int32_t i = 2;
    while (i < n && m_path.getCharAt(i) != dirDelim) ++i;
    if (i == 2) invalid(u"no server name");
    if (i < n) ++i;
    const int32_t shareStart = i;
    while (i < n && m_path.getCharAt(i) != dirDelim) ++i;
    if (i == shareStart) invalid(u"no share name");
    m_rootLength = i;
  }

  const int32_t start = m_rootLength;
  const bool rootSeparator = start < n && m_path.getCharAt(start) == dirDelim;
  // The separator counts as part of the root, which tells "C:\a" (3) from the drive-relative "C:a"
  // (2). The normaliser still gets it, as start was taken before.
  if (rootSeparator) ++m_rootLength;

  // The normaliser keeps a rooted text rooted: ".." never takes the root's
  // separator with it.
  PathNormalizer normalizer(PathNormalizer::SLASH_SYSTEM);
  m_path.replace(start, -1, normalizer.normalize(m_path.substring(start)));
  // A leading ":" is no drive, but once ".." has taken it away a later
  // colon would read as one: such a text would not be this path again.
  if (colon == 0 && m_rootLength == 0 && m_path.indexOf(u':') > 0) invalid(u"invalid drive");
}

bool FilePath::isUNCPath() const { return m_path.getLength() >= 2 && m_path.startsWith(String(s_UNCLead)); }

// Any root counts, so "C:a" and "\a" are absolute here as well.
bool FilePath::isAbsolutePath() const { return m_rootLength > 0; }

String FilePath::getDirectory() const {
  const int32_t last = m_path.lastIndexOf(dirDelim);
  // Never cuts into the root: "C:\a\b.txt" gives "C:\a", while "C:\a" gives "C:\" with its
  // separator. A relative name without a separator gives an empty text.
  return m_path.substring(0, last > m_rootLength ? last : m_rootLength);
}

namespace {

// Index before the name: its separator, or the last character of the root.
int32_t nameStart(const String& path, int32_t rootLength) {
  const int32_t last = path.lastIndexOf(FilePath::dirDelim);
  // A separator inside the root is not the one before a name. For "\\srv\share" the last one is at
  // 5, but the root is 11 long, so the answer is 10 and the name is empty. For a plain "a" it is
  // -1, and the name starts at 0.
  return last >= rootLength ? last : rootLength - 1;
}

}  // namespace

String FilePath::getName() const { return m_path.substring(nameStart(m_path, m_rootLength) + 1); }

String FilePath::getBaseName() const {
  const int32_t start = nameStart(m_path, m_rootLength);
  const int32_t dot = m_path.lastIndexOf(u'.');
  // A dot counts only behind the start of the name: in "C:\a.b\c" it is at 4 and the separator at
  // 6, so the base name is "c". "a.tar.gz" gives "a.tar", and ".x" gives an empty base name.
  return dot > start ? m_path.substring(start + 1, dot) : m_path.substring(start + 1);
}

String FilePath::getExtension() const {
  const int32_t start = nameStart(m_path, m_rootLength);
  const int32_t dot = m_path.lastIndexOf(u'.');
  // The dot is part of the extension: "a.tar.gz" gives ".gz".
  return dot > start ? m_path.substring(dot) : String();
}

String FilePath::getDrive() const {
  if (m_rootLength == 0) return String();
  // Drops the root's closing separator: "C:\" gives "C:", "\\srv\share\" gives "\\srv\share", and
  // a path rooted at a lone separator gives an empty text.
  const bool separator = m_path.getCharAt(m_rootLength - 1) == dirDelim;
  return m_path.substring(0, separator ? m_rootLength - 1 : m_rootLength);
}

String FilePath::getParentPath() const {
  const int32_t last = m_path.lastIndexOf(dirDelim);
  // Steps up one level until nothing is left: "C:\a\b", "C:\a", "C:\", then empty. Unlike
  // getDirectory, a bare root has no parent, so a loop over parents ends.
  if (last >= m_rootLength) return m_path.substring(0, last);
  if (m_path.getLength() > m_rootLength) return m_path.substring(0, m_rootLength);
  return String();
}

String FilePath::getCanonicalPath() const {
  // Server paths are returned as normalised; the system's expansion is not asked about them.
  if (isUNCPath()) return m_path;
  return expand(toNativeString());
}

String FilePath::getAbsolutePath() const {
  if (m_rootLength > 0) return m_path;
  return FilePath(getCurrentDir() + m_path).toString();
}

String FilePath::getChildPath(const String& name) const {
  String joined(m_path);
  const int32_t n = joined.getLength();
  // No separator goes after a bare "C:", since "C:a" and "C:\a" are different paths. An empty path
  // gets none either, or the child would become rooted.
  const bool bareDrive = n == 2 && m_rootLength == 2;
  if (n > 0 && joined.getCharAt(n - 1) != dirDelim && !bareDrive) joined.append(dirDelim);
  joined.append(name);
  return FilePath(joined).toString();
}

String FilePath::getCurrentDir() { return withTrailingDelim(expand(String(u"."))); }

String FilePath::getTempDir() {
  // The core's folder, so that its temporary files and ours meet.
  char dir[PATH_MAX];
  uint32_t length = 0;
  const QXRESULT hr = QXFileGetTempDirA(dir, sizeof dir, &length);
  if (QX_FAILED(hr)) throwResult(hr);
  // Linux names files in UTF-8, whatever the locale.
  String text(dir, static_cast<int32_t>(length), u"UTF-8");
  // The separator at the end lets callers append a file name directly.
  return withTrailingDelim(toInternal(text));
}

// ---------------------------------------------------------------------------
// PathNormalizer

namespace {

// Rows: the current state; columns: ".", separator, other, end.
constexpr PathNormalizer::STATE kTable[9][4] = {
    {PathNormalizer::DOT, PathNormalizer::SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::NAME, PathNormalizer::SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::SEPARATOR_DOT, PathNormalizer::SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::SEPARATOR_DOT_DOT, PathNormalizer::SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::NAME, PathNormalizer::SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::DOT_DOT, PathNormalizer::DOT_SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::DOT, PathNormalizer::DOT_SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::NAME, PathNormalizer::DOT_DOT_SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
    {PathNormalizer::DOT, PathNormalizer::DOT_DOT_SEPARATOR, PathNormalizer::NAME, PathNormalizer::END},
};

bool isSeparator(QXWCHAR c) { return c == u'/' || c == u'\\'; }

QXWCHAR separatorOf(PathNormalizer::SLASH_TYPE type) {
  switch (type) {
    case PathNormalizer::SLASH_SYSTEM:
      return FilePath::dirDelim;
    case PathNormalizer::SLASH_FORWARD:
      return u'/';
    case PathNormalizer::SLASH_BACKWARD:
      return u'\\';
  }
  throw Exception(String(u"Invalid slash type specified."));
}

}  // namespace

PathNormalizer::PathNormalizer() : PathNormalizer(SLASH_SYSTEM) {}

PathNormalizer::PathNormalizer(SLASH_TYPE type)
    : m_separator(separatorOf(type)), m_state(START), m_input(nullptr), m_output(nullptr),
      m_outputCount(0), m_inputIndex(0), m_inputLength(0), m_rooted(false) {}

PathNormalizer::~PathNormalizer() = default;

void PathNormalizer::setSlashType(SLASH_TYPE type) { m_separator = separatorOf(type); }

PathNormalizer::STATE PathNormalizer::nextState(QXWCHAR c) const {
  // The column order must match kTable, and the rows must follow the order of the STATE values.
  // Zero stands for the end of the text; normalize() cuts at the first NUL, so it cannot occur
  // earlier.
  const int column = c == u'.' ? 0 : isSeparator(c) ? 1 : c == 0 ? 3 : 2;
  return kTable[m_state][column];
}

void PathNormalizer::put(QXWCHAR c) {
  // The output is never longer than the input; the buffer has exactly
  // that room.
  if (m_outputCount >= m_inputLength) throwResult(E_UNEXPECTED);
  m_output[m_outputCount++] = c;
}

bool PathNormalizer::lastNameIsDotDot() const noexcept {
  const int32_t n = m_outputCount;
  if (n < 2 || m_output[n - 1] != u'.' || m_output[n - 2] != u'.') return false;
  // The two dots must be a whole name: "a.." fails because the character before them is no
  // separator.
  return n == 2 || m_output[n - 3] == m_separator;
}

// Writes what a state has read but not yet put out. SEPARATOR_DOT_DOT yields a separator and two
// dots, the second switch falling through to add the last one.
void PathNormalizer::putHeld(STATE state) {
  switch (state) {
    case SEPARATOR:
    case SEPARATOR_DOT:
    case SEPARATOR_DOT_DOT:
      put(m_separator);
      break;
    default:
      break;
  }
  switch (state) {
    case SEPARATOR_DOT_DOT:
    case DOT_DOT:
      put(u'.');
      [[fallthrough]];
    case SEPARATOR_DOT:
    case DOT:
      put(u'.');
      break;
    default:
      break;
  }
}

void PathNormalizer::transition(STATE next) {
  const STATE old = m_state;
  // The held characters turned out to belong to a name, as in "\.x" or "...", so they are written
  // before normalize() puts the current one.
  if (next == NAME) putHeld(old);
  if (old == SEPARATOR_DOT_DOT && next == SEPARATOR) {
    // In "..\a\..\..\x" the first "\..\" removes "a" and leaves "..". The second finds that ".."
    // and must add another, which gives "..\..\x".
    if (lastNameIsDotDot()) {
      // A leading ".." is not a name that ".." could take back.
      putHeld(SEPARATOR_DOT_DOT);
    } else {
      // Removes the last name together with the separator before it: "a\b" becomes "a". The
      // separator just read stays held in the new state, so a following "c" gives "a\c".
      while (m_outputCount > 0)
        if (m_output[--m_outputCount] == m_separator) break;
      // Above the root of a rooted text there is only the root.
      if (m_outputCount == 0 && !m_rooted) next = START;
    }
  }
  // Separators after ".." emptied a relative text would make it rooted.
  if (old == START && next == SEPARATOR && m_inputIndex > 0) next = START;
  if (old == DOT_DOT && next == DOT_DOT_SEPARATOR) {
    // A leading ".." has nothing to cancel, so it is written at once with its separator.
    putHeld(DOT_DOT);
    put(m_separator);
  }
  // At the end a held separator is kept: "a\" and "a\." both give "a\", and "a\b\.." gives "a\"
  // too. A relative text reduced to nothing by a closing ".." ends empty.
  if (next == END) {
    switch (old) {
      case SEPARATOR:
      case SEPARATOR_DOT:
        put(m_separator);
        break;
      case SEPARATOR_DOT_DOT:
        if (lastNameIsDotDot()) {
          putHeld(old);
        } else if (m_outputCount > 0) {
          while (m_outputCount > 0 && m_output[m_outputCount - 1] != m_separator) --m_outputCount;
        } else if (m_rooted) {
          put(m_separator);
        }
        break;
      case DOT:
        // A lone "." stays as it is, while a longer text that comes down to "." gives "." and a
        // separator, as "./" does.
        if (m_inputLength == 1) {
          put(u'.');
        } else if (m_outputCount == 0) {
          put(u'.');
          put(m_separator);
        }
        break;
      case DOT_SEPARATOR:
        // After "../" a trailing "./" adds nothing, as a trailing "." does.
        if (m_outputCount == 0) {
          put(u'.');
          put(m_separator);
        }
        break;
      case DOT_DOT:
        putHeld(old);
        break;
      default:
        break;
    }
  }
  m_state = next;
}

String PathNormalizer::normalize(const String& text) {
  // The running state lives in members, so it is reset for each text, and one normaliser can serve
  // only one call at a time.
  m_state = START;
  m_outputCount = 0;
  m_inputIndex = 0;

  String copy(text);
  if (m_separator == u'\\')
    copy.translate(u'/', u'\\');
  else
    copy.translate(u'\\', u'/');

  BufferReadLock input(static_cast<const ICharBuffer*>(&copy));
  m_inputLength = textLength(input.getData(), input.getLength());
  m_input = input.getData();
  m_rooted = m_inputLength > 0 && isSeparator(m_input[0]);

  String result;
  BufferWriteLock output(&result, m_inputLength);
  m_output = output.getData();
  // Runs one step past the last character, so that the zero brings the machine to END and the held
  // characters are settled.
  for (m_inputIndex = 0; m_inputIndex <= m_inputLength; ++m_inputIndex) {
    const QXWCHAR c = m_inputIndex < m_inputLength ? m_input[m_inputIndex] : 0;
    transition(nextState(c));
    if (m_state == NAME) put(c);
  }
  // The length is set while the write lock is still held. The raw pointers are cleared before the
  // releases, because they point into the locked buffers.
  output.setLength(m_outputCount);
  m_input = nullptr;
  m_output = nullptr;
  output.release();
  input.release();
  return result;
}

}  // namespace qx::util
