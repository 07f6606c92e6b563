// qx::String operations: comparison, searches, the edit family, trimming,
// case mapping, substrings and valueOf.
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/BufferLock.h>

namespace qx {

using util::BufferReadLock;
using util::BufferWriteLock;
using util::ICharBuffer;

namespace {

// A length of -1 means terminated text, which is measured here, with null counting as 0. Any other
// length is returned as it stands, so text with an explicit length may hold NUL units.
int32_t textLength(const QXWCHAR* text, int32_t length) {
  if (length == -1) return text != nullptr ? static_cast<int32_t>(QXStrLenW_32(text)) : 0;
  return length;
}

// The character rule of the searches.
inline QXWCHAR fold(QXWCHAR unit, bool ignoreCase) { return ignoreCase ? QXToLowerW(unit) : unit; }

// Compares exactly n units, folding both sides, so the caller must have checked that both ranges
// hold that many. With n of 0 the loop does not run and the answer is true, which is why the text
// searches turn away empty text before they get here.
bool unitsMatch(const QXWCHAR* a, const QXWCHAR* b, int32_t n, bool ignoreCase) {
  for (int32_t i = 0; i < n; ++i) {
    if (fold(a[i], ignoreCase) != fold(b[i], ignoreCase)) return false;
  }
  return true;
}

// The sought unit is folded once and each set member as it is visited, so the cost grows with the
// set's length. An empty set contains nothing and gives false.
bool inSet(QXWCHAR unit, const QXWCHAR* set, int32_t setLength, bool ignoreCase) {
  const QXWCHAR u = fold(unit, ignoreCase);
  for (int32_t i = 0; i < setLength; ++i) {
    if (fold(set[i], ignoreCase) == u) return true;
  }
  return false;
}

const ICharBuffer* face(const String& s) { return &s; }

// Clamp of a backward search's start: -1 or past the end is the last unit.
inline int32_t backwardStart(int32_t start, int32_t length) {
  // For a length of 5, a start of -1 or 9 becomes 4 and a start of 2 stays 2. An empty string
  // gives a negative result, so the callers' loops, which run while the index is at least 0, never
  // read a unit.
  return (start == -1 || start >= length) ? length - 1 : start;
}

enum class SetSearch { First, FirstNot, Last, LastNot };

// All the findFirst and findLast methods end here; the kind only picks the direction and whether a
// member or a non-member stops the scan. In "aab" with the set "a", First gives 0, FirstNot 2,
// Last 1 and LastNot 2. The result is an index from the start of the string in both directions, or
// -1.
int32_t searchSet(const String& self, const QXWCHAR* set, int32_t setLength, int32_t start, bool ignoreCase,
                  SetSearch kind) {
  setLength = textLength(set, setLength);
  // An empty or null set finds nothing for the Not kinds too, although every unit lies outside an
  // empty set.
  if (setLength < 1 || set == nullptr) return -1;
  BufferReadLock lock(face(self));
  const QXWCHAR* data = lock.getData();
  const int32_t length = lock.getLength();
  int32_t found = -1;
  if (kind == SetSearch::First || kind == SetSearch::FirstNot) {
    const bool want = kind == SetSearch::First;
    // A negative start scans from the first unit; a start at or past the end skips the loop and
    // leaves -1.
    for (int32_t i = start < 0 ? 0 : start; i < length; ++i) {
      if (inSet(data[i], set, setLength, ignoreCase) == want) {
        found = i;
        break;
      }
    }
  } else {
    const bool want = kind == SetSearch::Last;
    for (int32_t i = backwardStart(start, length); i >= 0; --i) {
      if (inSet(data[i], set, setLength, ignoreCase) == want) {
        found = i;
        break;
      }
    }
  }
  lock.release();
  return found;
}

// Lends the locked units of a String to f and returns what f computed. The pointer is meant for
// use under the lock only, so f must return a value that does not point into the text. When a
// string is compared with itself, the callee takes a second read lock on the same object while
// this one is held.
template <class F>
auto withText(const String& text, F f) {
  BufferReadLock lock(face(text));
  auto result = f(lock.getData(), lock.getLength());
  lock.release();
  return result;
}

const QXWCHAR s_false[] = u"false";
const QXWCHAR s_true[] = u"true";
const STRUCT_QX_STR_LIT_INFO s_falseLiteral = QX_STR_LIT(s_false);
const STRUCT_QX_STR_LIT_INFO s_trueLiteral = QX_STR_LIT(s_true);

// Number text is ASCII: it widens unit by unit.
String fromAscii(const char* first, const char* last) {
  // The callers format into arrays of 32 and 64 chars, so n cannot exceed 64. A larger array in a
  // caller needs a larger one here.
  QXWCHAR wide[64];
  int32_t n = static_cast<int32_t>(last - first);
  if (n <= 0) return String();
  for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(first[i]);
  return String(wide, n, n + 1);
}

template <class T>
String integerText(T value) {
  char text[32];
  // The longest 64-bit value, -9223372036854775808, takes 20 chars, so 32 are enough for each type
  // used here and the error code need not be read. No terminator is written; r.ptr marks the end
  // of the text.
  std::to_chars_result r = std::to_chars(text, text + sizeof(text), value);
  return fromAscii(text, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison

bool String::regionMatches(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength_,
                           int32_t textStart, bool ignoreCase) const {
  int32_t m = textLength(text, textLength_);
  BufferReadLock lock(face(*this));
  const int32_t length = lock.getLength();
  // A position of -1 means the end of the string, not its start, while a count of -1 means all
  // that remains. In a string of 5 units, position 3 with count 10 is cut to a count of 2.
  if (position == -1 || position > length) position = length;
  if (count == -1 || count > length - position) count = length - position;
  if (textStart < 0) textStart = 0;
  if (textStart > m) textStart = m;
  bool match = false;
  // The region and the rest of the text must have the same length after the clamping. A region cut
  // short by the end of the string therefore fails against a longer text instead of matching the
  // part they share.
  if (m - textStart == count) {
    const QXWCHAR* mine = lock.getData() + position;
    const QXWCHAR* theirs = text + textStart;
    // Two empty ranges match without looking at either pointer; text may be null here, and memcmp
    // must not be given null even for zero bytes.
    if (count == 0) {
      match = true;
    } else if (ignoreCase) {
      // Unit by unit over the lengths: a NUL inside a string is a unit too.
      match = unitsMatch(mine, theirs, count, true);
    } else {
      // Comparing bytes is enough for equality. It would not do for ordering, where the result
      // would depend on the byte order of the units, so regionCompare goes unit by unit.
      match = std::memcmp(mine, theirs, static_cast<size_t>(count) * sizeof(QXWCHAR)) == 0;
    }
  }
  lock.release();
  return match;
}

bool String::regionMatches(int32_t position, int32_t count, const String& text, int32_t textStart,
                           bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) {
    return regionMatches(position, count, data, length, textStart, ignoreCase);
  });
}

// Clamps its arguments as regionMatches does, then lets the first differing unit decide. If one
// range is a prefix of the other, the difference in length is returned: "abc" against "a" gives 2,
// and "abc" against "abd" gives -1. Callers should use only the sign.
int32_t String::regionCompare(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength_,
                              int32_t textStart, bool ignoreCase) const {
  int32_t m = textLength(text, textLength_);
  BufferReadLock lock(face(*this));
  const int32_t length = lock.getLength();
  if (position == -1 || position > length) position = length;
  if (count == -1 || count > length - position) count = length - position;
  if (textStart < 0) textStart = 0;
  if (textStart > m) textStart = m;
  const int32_t other = m - textStart;
  const int32_t n = count < other ? count : other;
  const QXWCHAR* mine = lock.getData() + position;
  const QXWCHAR* theirs = text + textStart;
  int32_t order = 0;
  for (int32_t i = 0; i < n; ++i) {
    const QXWCHAR x = fold(mine[i], ignoreCase), y = fold(theirs[i], ignoreCase);
    if (x != y) {
      // The order is that of unsigned 16-bit units, not of code points or of a language: the
      // surrogate 0xD83D sorts before 0xFF5E although the character it begins has the higher code
      // point. With ignoreCase the folded units are compared, so the order relative to punctuation
      // can change as well.
      order = static_cast<uint16_t>(x) < static_cast<uint16_t>(y) ? -1 : 1;
      break;
    }
  }
  lock.release();
  return order != 0 ? order : count - other;
}

int32_t String::regionCompare(int32_t position, int32_t count, const String& text, int32_t textStart,
                              bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) {
    return regionCompare(position, count, data, length, textStart, ignoreCase);
  });
}

bool String::equals(const String& text, bool ignoreCase) const {
  // Position 0 with count -1 selects the whole string, so a difference in length alone makes the
  // result false.
  return regionMatches(0, -1, text, 0, ignoreCase);
}

bool String::equals(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  return regionMatches(0, -1, text, length, 0, ignoreCase);
}

int32_t String::compare(const String& text, bool ignoreCase) const {
  return regionCompare(0, -1, text, 0, ignoreCase);
}

int32_t String::compare(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  return regionCompare(0, -1, text, length, 0, ignoreCase);
}

bool String::startsWith(const String& text, bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) { return startsWith(data, length, ignoreCase); });
}

bool String::startsWith(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  // The length has to be resolved before the call because it also serves as the region's count. A
  // count of -1 would select the whole rest of the string and turn the prefix test into a test for
  // equality.
  length = textLength(text, length);
  return regionMatches(0, length, text, length, 0, ignoreCase);
}

bool String::endsWith(const String& text, bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) { return endsWith(data, length, ignoreCase); });
}

bool String::endsWith(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  length = textLength(text, length);
  int32_t mine = getLength();
  // Without this test the position below would go negative: 2 units against a suffix of 3 gives
  // -1, which regionMatches takes as the end of the string. An empty suffix passes the test and
  // matches.
  if (mine < length) return false;
  return regionMatches(mine - length, length, text, length, 0, ignoreCase);
}

// Empty text is never contained, because indexOf answers -1 for it, whereas startsWith and
// endsWith accept it.
bool String::contains(const String& text, bool ignoreCase) const { return indexOf(text, 0, ignoreCase) >= 0; }

bool String::contains(const QXWCHAR* text, int32_t length, bool ignoreCase) const {
  return indexOf(text, length, 0, ignoreCase) >= 0;
}

// ---------------------------------------------------------------------------
// Searches

int32_t String::indexOf(QXWCHAR ch, int32_t start, bool ignoreCase) const {
  BufferReadLock lock(face(*this));
  const QXWCHAR* data = lock.getData();
  const int32_t length = lock.getLength();
  const QXWCHAR sought = fold(ch, ignoreCase);
  int32_t found = -1;
  for (int32_t i = start < 0 ? 0 : start; i < length; ++i) {
    if (fold(data[i], ignoreCase) == sought) {
      found = i;
      break;
    }
  }
  lock.release();
  return found;
}

int32_t String::indexOf(const QXWCHAR* text, int32_t length, int32_t start, bool ignoreCase) const {
  length = textLength(text, length);
  if (length < 1 || text == nullptr) return -1;
  BufferReadLock lock(face(*this));
  const QXWCHAR* data = lock.getData();
  // The last index at which the text still fits: 5 units and a text of 2 give 3. A text longer
  // than the string makes this negative, so the loop does not run and nothing is read past the
  // end.
  const int32_t last = lock.getLength() - length;
  int32_t found = -1;
  for (int32_t i = start < 0 ? 0 : start; i <= last; ++i) {
    if (unitsMatch(data + i, text, length, ignoreCase)) {
      found = i;
      break;
    }
  }
  lock.release();
  return found;
}

int32_t String::indexOf(const String& text, int32_t start, bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) {
    return indexOf(data, length, start, ignoreCase);
  });
}

int32_t String::lastIndexOf(QXWCHAR ch, int32_t start, bool ignoreCase) const {
  BufferReadLock lock(face(*this));
  const QXWCHAR* data = lock.getData();
  const QXWCHAR sought = fold(ch, ignoreCase);
  int32_t found = -1;
  for (int32_t i = backwardStart(start, lock.getLength()); i >= 0; --i) {
    if (fold(data[i], ignoreCase) == sought) {
      found = i;
      break;
    }
  }
  lock.release();
  return found;
}

int32_t String::lastIndexOf(const QXWCHAR* text, int32_t length, int32_t start, bool ignoreCase) const {
  length = textLength(text, length);
  if (length < 1 || text == nullptr) return -1;
  BufferReadLock lock(face(*this));
  const QXWCHAR* data = lock.getData();
  int32_t found = -1;
  // Here start limits the last unit of a match, not its first. In "abcabc", searching for "abc"
  // with start 4 begins at 4 - 3 + 1 = 2 and finds index 0; with start 5 it begins at 3 and finds
  // the second copy there. A text too long to fit makes i negative at once.
  for (int32_t i = backwardStart(start, lock.getLength()) - length + 1; i >= 0; --i) {
    if (unitsMatch(data + i, text, length, ignoreCase)) {
      found = i;
      break;
    }
  }
  lock.release();
  return found;
}

int32_t String::lastIndexOf(const String& text, int32_t start, bool ignoreCase) const {
  return withText(text, [&](const QXWCHAR* data, int32_t length) {
    return lastIndexOf(data, length, start, ignoreCase);
  });
}

int32_t String::findFirstOf(const QXWCHAR* set, int32_t setLength, int32_t start, bool ignoreCase) const {
  return searchSet(*this, set, setLength, start, ignoreCase, SetSearch::First);
}

int32_t String::findFirstOf(const String& set, int32_t start, bool ignoreCase) const {
  return withText(set, [&](const QXWCHAR* data, int32_t length) {
    return searchSet(*this, data, length, start, ignoreCase, SetSearch::First);
  });
}

int32_t String::findFirstOfCase(const QXWCHAR* set, int32_t setLength, int32_t start) const {
  return searchSet(*this, set, setLength, start, false, SetSearch::First);
}

int32_t String::findFirstOfCase(const String& set, int32_t start) const {
  return findFirstOf(set, start, false);
}

int32_t String::findFirstNotOf(const QXWCHAR* set, int32_t setLength, int32_t start, bool ignoreCase) const {
  return searchSet(*this, set, setLength, start, ignoreCase, SetSearch::FirstNot);
}

int32_t String::findFirstNotOf(const String& set, int32_t start, bool ignoreCase) const {
  return withText(set, [&](const QXWCHAR* data, int32_t length) {
    return searchSet(*this, data, length, start, ignoreCase, SetSearch::FirstNot);
  });
}

int32_t String::findLastOf(const QXWCHAR* set, int32_t setLength, int32_t start, bool ignoreCase) const {
  return searchSet(*this, set, setLength, start, ignoreCase, SetSearch::Last);
}

int32_t String::findLastOf(const String& set, int32_t start, bool ignoreCase) const {
  return withText(set, [&](const QXWCHAR* data, int32_t length) {
    return searchSet(*this, data, length, start, ignoreCase, SetSearch::Last);
  });
}

int32_t String::findLastNotOf(const QXWCHAR* set, int32_t setLength, int32_t start, bool ignoreCase) const {
  return searchSet(*this, set, setLength, start, ignoreCase, SetSearch::LastNot);
}

int32_t String::findLastNotOf(const String& set, int32_t start, bool ignoreCase) const {
  return withText(set, [&](const QXWCHAR* data, int32_t length) {
    return searchSet(*this, data, length, start, ignoreCase, SetSearch::LastNot);
  });
}

// ---------------------------------------------------------------------------
// Edits

String& String::append(const QXWCHAR* text, int32_t length) { return replace(-1, 0, text, length, 0); }
// The edits in this group are single calls to replace, differing only in position and removed
// count: -1 addresses the end, 0 the front, and a removed count of 0 makes the call a pure
// insertion. Changes to replace therefore reach all of them.
String& String::append(QXWCHAR ch, int32_t count) { return replace(-1, 0, ch, count); }
String& String::append(const String& text) { return replace(-1, 0, text, 0); }
String& String::operator+=(const String& text) { return replace(-1, 0, text, 0); }
String& String::operator+=(const QXWCHAR* text) { return replace(-1, 0, text, -1, 0); }
String& String::operator+=(QXWCHAR ch) { return replace(-1, 0, ch, 1); }
String& String::prepend(const QXWCHAR* text, int32_t length) { return replace(0, 0, text, length, 0); }
String& String::prepend(QXWCHAR ch, int32_t count) { return replace(0, 0, ch, count); }
String& String::prepend(const String& text) { return replace(0, 0, text, 0); }
String& String::insert(int32_t position, const QXWCHAR* text, int32_t length) {
  return replace(position, 0, text, length, 0);
}
String& String::insert(int32_t position, const String& text) { return replace(position, 0, text, 0); }
String& String::remove(int32_t position, int32_t count) { return replace(position, count, nullptr, 0, 0); }

// ---------------------------------------------------------------------------
// Characters, size, trimming, case

QXWCHAR String::getCharAt(int32_t index) const {
  BufferReadLock lock(face(*this));
  // Out of range reads nothing: the terminator's value.
  QXWCHAR unit = (index >= 0 && index < lock.getLength()) ? lock.getData()[index] : 0;
  lock.release();
  return unit;
}

void String::setCharAt(int32_t index, QXWCHAR ch) {
  BufferWriteLock lock(this, 0);
  // An index outside the string is ignored without an error, matching getCharAt, which answers 0
  // for it. The string is not extended; resize or append does that.
  if (index >= 0 && index < lock.getLength()) lock.getData()[index] = ch;
  lock.release();
}

String& String::resize(int32_t length, QXWCHAR fill) {
  if (length < 0) length = 0;
  BufferWriteLock lock(this, length);
  QXWCHAR* data = lock.getData();
  // Only units beyond the old length are filled: going from 3 to 5 writes indexes 3 and 4, and
  // shrinking writes none. The loop has to come before setLength, since it starts from the old
  // length.
  for (int32_t i = lock.getLength(); i < length; ++i) data[i] = fill;
  lock.setLength(length);
  lock.release();
  return *this;
}

// The fill unit plays no part, because a new length of 0 leaves nothing to fill.
String& String::clear() { return resize(0, u' '); }

String& String::trim(TrimType type) { return trim(u" \t\r\n", 4, type); }

// The address is that of the parameter, a local copy, so this set cannot lie in the string's
// storage.
String& String::trim(QXWCHAR ch, TrimType type) { return trim(&ch, 1, type); }

String& String::trim(const QXWCHAR* set, int32_t setLength, TrimType type) {
  // A null set or a negative length becomes an empty set, which matches no unit, so the text stays
  // as it was.
  setLength = set != nullptr ? textLength(set, setLength) : 0;
  if (setLength < 0) setLength = 0;
  // A set taken from this string's own storage would change under the edit.
  std::u16string own;
  const QXWCHAR* mine = m_buffer->GetData();
  const int32_t raw = m_buffer->GetLength();
  // Tests whether two half-open ranges overlap: a set of 4 units at 108 overlaps storage of 10
  // units at 100, because 112 > 100 and 108 < 110. The copy has to be made before the write lock
  // and the memmove below.
  if (setLength > 0 && mine != nullptr && set + setLength > mine && set < mine + raw) {
    own.assign(set, static_cast<size_t>(setLength));
    set = own.data();
  }
  // A NUL unit is never trimmed, even when the set holds one, for example because its length
  // counted the terminator.
  auto member = [&](QXWCHAR unit) { return unit != 0 && inSet(unit, set, setLength, false); };

  BufferWriteLock lock(this, 0);
  QXWCHAR* data = lock.getData();
  int32_t length = lock.getLength();
  if ((type & TrimLeading) != 0) {
    int32_t lead = 0;
    while (lead < length && member(data[lead])) ++lead;
    if (lead > 0) {
      // The extra unit carries the terminator along: with 5 units and a lead of 2, the 3 kept
      // units and the terminator are moved. The ranges may overlap, hence memmove.
      std::memmove(data, data + lead, static_cast<size_t>(length - lead + 1) * sizeof(QXWCHAR));
      length -= lead;
    }
  }
  if ((type & TrimTrailing) != 0) {
    // Starts from the length the leading pass left. If that pass removed everything, the loop does
    // not run and only the terminator is written at index 0.
    int32_t kept = length;
    while (kept > 0 && member(data[kept - 1])) --kept;
    data[kept] = 0;
    length = kept;
  }
  lock.setLength(length);
  lock.release();
  return *this;
}

String& String::trim(const String& set, TrimType type) {
  // Copied: the set may be this string itself.
  std::u16string units = withText(set, [](const QXWCHAR* data, int32_t length) {
    return std::u16string(data, static_cast<size_t>(length));
  });
  // The read lock taken by withText has been released by now, before the called overload takes its
  // write lock on what may be the same string.
  return trim(units.data(), static_cast<int32_t>(units.size()), type);
}

String& String::toLower() {
  BufferWriteLock lock(this, 0);
  QXWCHAR* data = lock.getData();
  // Each 16-bit unit is mapped by itself, so the length never changes and the two halves of a
  // surrogate pair are not treated as one character.
  for (int32_t i = 0, n = lock.getLength(); i < n; ++i) data[i] = QXToLowerW(data[i]);
  lock.release();
  return *this;
}

String& String::toUpper() {
  BufferWriteLock lock(this, 0);
  QXWCHAR* data = lock.getData();
  for (int32_t i = 0, n = lock.getLength(); i < n; ++i) data[i] = QXToUpperW(data[i]);
  lock.release();
  return *this;
}

String& String::translate(QXWCHAR from, QXWCHAR to) {
  BufferWriteLock lock(this, 0);
  QXWCHAR* data = lock.getData();
  for (int32_t i = 0, n = lock.getLength(); i < n; ++i) {
    if (data[i] == from) data[i] = to;
  }
  lock.release();
  return *this;
}

String& String::translate(const QXWCHAR* from, int32_t fromLength, const QXWCHAR* to, int32_t toLength) {
  fromLength = from != nullptr ? textLength(from, fromLength) : 0;
  toLength = to != nullptr ? textLength(to, toLength) : 0;
  // Units are paired by index and the surplus of the longer set is ignored: from "abc" to "xy"
  // maps a to x and b to y and leaves c alone. If either set is null or empty, the string is not
  // touched.
  const int32_t mapped = fromLength < toLength ? fromLength : toLength;
  if (mapped <= 0) return *this;
  // Copies: either set may lie in this string's storage.
  std::u16string source(from, static_cast<size_t>(mapped));
  std::u16string target(to, static_cast<size_t>(mapped));
  BufferWriteLock lock(this, 0);
  QXWCHAR* data = lock.getData();
  for (int32_t i = 0, n = lock.getLength(); i < n; ++i) {
    // The first occurrence in the source set wins, so from "aa" to "xy" maps a to x. Each position
    // is mapped once and never looked at again, which lets "ab" to "ba" swap the two letters.
    size_t at = source.find(data[i]);
    if (at != std::u16string::npos) data[i] = target[at];
  }
  lock.release();
  return *this;
}

String& String::translate(const String& from, const String& to) {
  std::u16string source = withText(from, [](const QXWCHAR* data, int32_t length) {
    return std::u16string(data, static_cast<size_t>(length));
  });
  std::u16string target = withText(to, [](const QXWCHAR* data, int32_t length) {
    return std::u16string(data, static_cast<size_t>(length));
  });
  // Both sets are copies by now and their read locks are released, so either argument may be this
  // string when the write lock is taken.
  return translate(source.data(), static_cast<int32_t>(source.size()), target.data(),
                   static_cast<int32_t>(target.size()));
}

String String::substring(int32_t start, int32_t end) const {
  BufferReadLock lock(face(*this));
  const int32_t length = lock.getLength();
  // The end is exclusive, and -1 stands for the string's length. It is settled before start so
  // that a start beyond it collapses to an empty range: in 5 units, (3, 99) gives the units 3 and
  // 4, and (4, 2) gives an empty string.
  if (end == -1 || end > length) end = length;
  if (start < 0) start = 0;
  if (start > end) start = end;
  const int32_t n = end - start;
  // The units are copied while the read lock is held, as the pointer belongs to the lock.
  String result = n > 0 ? String(lock.getData() + start, n, n + 1) : String();
  lock.release();
  return result;
}

// ---------------------------------------------------------------------------
// valueOf

String String::valueOf(bool value) { return String(value ? s_trueLiteral : s_falseLiteral); }

String String::valueOf(QXWCHAR value) {
  String result(static_cast<int32_t>(2));
  // This relies on the sized constructor leaving the string empty, since resize fills only units
  // past the current length.
  result.resize(1, value);
  return result;
}

String String::valueOf(int32_t value) { return integerText(value); }
String String::valueOf(uint32_t value) { return integerText(value); }
String String::valueOf(int64_t value) { return integerText(value); }
String String::valueOf(uint64_t value) { return integerText(value); }

String String::valueOf(float value) { return valueOf(static_cast<double>(value)); }

String String::valueOf(double value) {
  // "%g": six significant digits, in the C locale whatever the host's is.
  char text[64];
  // Trailing zeros are dropped and large values get an exponent: 0.5 gives "0.5" and 1234567.0
  // gives "1.23457e+06". With six digits the text stays far below 64 chars.
  std::to_chars_result r = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 6);
  return fromAscii(text, r.ptr);
}

}  // namespace qx
