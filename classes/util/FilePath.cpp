/*
 * Keeps a path as text with forward slashes only, together with a kind: 1 with a drive letter, 2
 * when it starts with two separators, 0 otherwise. The constructor does all the checking and
 * throws InvalidPathException, so copying and toString deal only with text already in this form.
 */
#include <qx/util/FilePath.h>

#include <qx/lang/Exception.h>
#include <qx/util/BufferLock.h>

#include <vector>

namespace qx::util {

namespace {

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

[[noreturn]] void invalid(const char16_t* message) { throw InvalidPathException(String(message)); }

}  // namespace

FilePath::FilePath(const String& path) : m_path(), m_kind(0) {
  BufferReadLock lock(static_cast<const ICharBuffer*>(&path));
  const char16_t* src = lock.getData();
  const int32_t n = path.getLength();
  std::vector<char16_t> text(src, src + n);
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';

  for (int32_t i = 0; i < n; ++i) {
    if (text[i] != u':') continue;
    // A colon is accepted only as the second character after an ASCII letter: c:/x passes, ab:c
    // throws.
    if (!(i == 1 && isLetter(text[0]))) invalid(u"invalid drive");
    m_kind = 1;
  }
  if (m_kind == 0 && n >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
    m_kind = 2;
    int32_t i = 2;
    const int32_t serverStart = i;
    while (i < n && text[i] != u'/') ++i;
    if (i == serverStart) invalid(u"no server name");
    // Steps over the slash. With //srv there is none, so the share is empty and refused.
    if (i < n) ++i;
    const int32_t shareStart = i;
    while (i < n && text[i] != u'/') ++i;
    if (i == shareStart) invalid(u"no share name");
  }
  lock.release();
  m_path = n > 0 ? String(text.data(), n) : String();
}

FilePath::FilePath(const FilePath& other) : m_path(other.m_path), m_kind(other.m_kind) {}

FilePath& FilePath::operator=(const FilePath& other) {
  if (this != &other) {
    BufferReadLock lock(static_cast<const ICharBuffer*>(&other.m_path));
    String copy(lock.getData(), other.m_path.getLength());
    lock.release();
    m_path = copy;
    m_kind = other.m_kind;
  }
  return *this;
}

FilePath::~FilePath() = default;

String FilePath::toString() const { return m_path; }

}  // namespace qx::util
