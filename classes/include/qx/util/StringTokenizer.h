// Splits a string into tokens separated by delimiter characters, one token
// per call, optionally answering each delimiter as a token of its own.
// Delimiters are compared exactly and may change between calls.
#ifndef QX_UTIL_STRINGTOKENIZER_H
#define QX_UTIL_STRINGTOKENIZER_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx::util {

class QXCLASSES_API StringTokenizer : public Object {
 public:
  // Blank, carriage return, line feed, tab and form feed.
  static const STRUCT_QX_STR_LIT_INFO s_defaultDelims;

  // Shares `text`; null delimiters means s_defaultDelims.
  StringTokenizer(const String& text, const QXWCHAR* delimiters = nullptr, bool returnDelimiters = false);
  ~StringTokenizer() override;

  bool hasMoreTokens();
  // Non-null newDelimiters replace the delimiters first. Past the last
  // token: qx::Exception "No such element".
  String nextToken(const QXWCHAR* newDelimiters = nullptr);
  // Tokens that nextToken would still answer with the current delimiters.
  int32_t getTokenCount() const;

 protected:
  // The start of the next token at or after `position`; beyond the text
  // when there is none.
  int32_t skipDelims(int32_t position) const;
  // The end of the token starting at `position`.
  int32_t scanToken(int32_t position) const;

 private:
  String m_text;
  String m_delimiters;
  bool m_returnDelimiters;
  int32_t m_position;
  int32_t m_nextStart;  // found by hasMoreTokens, or -1
};

}  // namespace qx::util

#endif  // QX_UTIL_STRINGTOKENIZER_H
