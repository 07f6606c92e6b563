// qx::util::StringTokenizer.
#include <qx/lang/Exception.h>
#include <qx/util/StringTokenizer.h>

namespace qx::util {

namespace {
// Cuts a text into tokens at any of a set of delimiter characters, which can be returned as tokens
// too. skipDelims finds where a token starts and scanToken where it ends; hasMoreTokens keeps the
// start it found for the next nextToken.
const QXWCHAR s_defaultDelimText[] = u" \r\n\t\f";
}

const STRUCT_QX_STR_LIT_INFO StringTokenizer::s_defaultDelims = QX_STR_LIT(s_defaultDelimText);

StringTokenizer::StringTokenizer(const String& text, const QXWCHAR* delimiters, bool returnDelimiters)
    : m_text(text),
      m_delimiters(delimiters != nullptr ? String(delimiters) : String(s_defaultDelims)),
      m_returnDelimiters(returnDelimiters),
      m_position(0),
      m_nextStart(-1) {}

StringTokenizer::~StringTokenizer() = default;

int32_t StringTokenizer::skipDelims(int32_t position) const {
  const int32_t length = m_text.getLength();
  // At the end of the text the result is length + 1, which callers recognize as not below the
  // length.
  if (position >= length) return position > length ? position : length + 1;
  if (m_returnDelimiters) return position;
  // Without delimiters the rest of the text is one token.
  if (m_delimiters.getLength() == 0) return position;
  int32_t found = m_text.findFirstNotOf(m_delimiters, position, false);
  return found < 0 ? length + 1 : found;
}

int32_t StringTokenizer::scanToken(int32_t position) const {
  const int32_t length = m_text.getLength();
  if (position >= length) return position;
  int32_t end = m_text.findFirstOfCase(m_delimiters, position);
  if (end < 0) end = length + 1;
  // A delimiter at the very start is a token of one character.
  if (m_returnDelimiters && end == position) end = position + 1;
  return end;
}

bool StringTokenizer::hasMoreTokens() {
  m_nextStart = skipDelims(m_position);
  return m_nextStart < m_text.getLength();
}

String StringTokenizer::nextToken(const QXWCHAR* newDelimiters) {
  if (newDelimiters != nullptr) m_delimiters.replace(0, -1, newDelimiters, -1, 0);
  // A start found earlier holds only for the old delimiters, so new ones force another search.
  int32_t start = (m_nextStart == -1 || newDelimiters != nullptr) ? skipDelims(m_position) : m_nextStart;
  m_position = start;
  m_nextStart = -1;
  if (start >= m_text.getLength()) throw Exception(String(u"No such element"));
  int32_t end = scanToken(start);
  m_position = end;
  return m_text.substring(start, end);
}

int32_t StringTokenizer::getTokenCount() const {
  const int32_t length = m_text.getLength();
  // Counts on a local position, so the tokens left to read stay the same.
  int32_t at = m_position;
  int32_t count = 0;
  while (at < length) {
    at = skipDelims(at);
    if (at >= length) break;
    at = scanToken(at);
    ++count;
  }
  return count;
}

}  // namespace qx::util
