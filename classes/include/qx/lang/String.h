// The text value of the class library: UTF-16 units in a reference-counted
// char buffer that strings share until one of them writes (copy-on-write).
// A string is itself an IQXCharBuffer, so it can be handed to any component
// method that fills or reads a char buffer.
//
// Storage convention: the buffer holds the text and one terminating 0 unit,
// and its length counts that terminator. Not thread-safe; strings on
// different threads may share storage, which is then never written.
#ifndef QX_LANG_STRING_H
#define QX_LANG_STRING_H

#include <cstdarg>

#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>

// Static text to wrap without copying: NUL-terminated at `length`.
struct STRUCT_QX_STR_LIT_INFO {
  const QXWCHAR* text;
  int64_t length;  // characters, without the terminator: a 64-bit count
};
static_assert(sizeof(STRUCT_QX_STR_LIT_INFO) == 16, "a literal descriptor is a pointer and a 64-bit count");

// A descriptor of a wide literal: QX_STR_LIT(u"abc").
#define QX_STR_LIT(lit) \
  STRUCT_QX_STR_LIT_INFO { (lit), static_cast<int64_t>(sizeof(lit) / sizeof(QXWCHAR)) - 1 }

namespace qx {

class QXCLASSES_API String : public util::AbstractCharBuffer {
 public:
  // How a constructor or setTo takes the text it is given.
  enum AcquireMode {
    AcquireCopy = 0,       // into a new heap buffer
    AcquireShare = 1,      // the given string's or buffer's storage itself
    AcquireWrap = 2,       // read-only over the caller's memory, no copy
    AcquireCopyUpper = 3,  // copy, then upper-case the copy
  };

  // Encoding conversion
  // Bytes in a named encoding; a null encoding name is the default
  // encoding. Sizes that do not fit in 32 bits throw qx::ResultException
  // (E_INVALIDARG); an unknown name throws
  // qx::text::charset::UnknownEncodingException.

  // The text cached in one named encoding: the bytes and one 0 byte, which
  // the buffer's length counts.
  class QXCLASSES_API AnsiBytes : public util::RWByteBuffer {
   public:
    explicit AnsiBytes(const QXWCHAR* encoding);
    // Both copy the bytes and take over other's encoding name (other's
    // becomes null), hence the non-constant argument.
    AnsiBytes(AnsiBytes& other);
    AnsiBytes& operator=(AnsiBytes& other);
    ~AnsiBytes() override;

    // ASCII letters compared without case; null equals only null.
    bool encodingEquals(const QXWCHAR* encoding) const noexcept;
    const QXWCHAR* getEncodingName() const noexcept { return m_encoding; }

   private:
    QXWCHAR* m_encoding;  // owned, or null for the default encoding
  };

  // Decoding. length -1 means up to the first 0 byte. Malformed input,
  // a truncated sequence at the end included, becomes the decoder's
  // substitution characters.
  String(const char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity = 0);
  String(const signed char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity = 0);
  String(const unsigned char* bytes, int32_t length, const QXWCHAR* encoding, int32_t capacity = 0);
  static String CQXString(const char* bytes, int32_t length, const QXWCHAR* encoding,
                          int32_t capacity = 0) {
    return String(bytes, length, encoding, capacity);
  }
  String& setTo(const char* bytes, int32_t length, const QXWCHAR* encoding);
  // The bytes to their 0 byte, in the default encoding.
  String& operator=(const char* bytes);

  // Encoding into the caller's array: the bytes and a 0 byte, whose count
  // (terminator included) is answered. An array without room for both
  // throws qx::ResultException with QX_E_BUFFER_TOO_SMALL; it then holds
  // an empty text when it has room for one byte.
  int32_t getBytes(char* out, int32_t outLength, const QXWCHAR* encoding) const;
  int32_t getBytes(signed char* out, int32_t outLength, const QXWCHAR* encoding) const;
  int32_t getBytes(unsigned char* out, int32_t outLength, const QXWCHAR* encoding) const;
  // Into a byte buffer through its write lock; its length becomes the bytes
  // written, terminator included.
  int32_t getBytes(util::IByteBuffer* out, const QXWCHAR* encoding) const;
  // The NUL-terminated bytes, made once and cached in this string until
  // its text or storage changes.
  const char* getBytes(const QXWCHAR* encoding) const;
  // Takes the read lock, then getBytes; the caller ends it with
  // releaseReadLock.
  const char* getBytesReadLock(const QXWCHAR* encoding) const;
  // Narrow forms of the accessors: bytes in the default encoding.
  const char* getDataT(bool) const { return getBytes(static_cast<const QXWCHAR*>(nullptr)); }
  const char* getReadLockT(bool) const { return getBytesReadLock(nullptr); }
  // End of encoding conversion

  // Lengths are characters without the terminator; -1 means up to the NUL.
  String();
  String(const String& other);
  String(const QXWCHAR* text, int32_t length = -1, int32_t capacity = 0);
  String(AcquireMode mode, const QXWCHAR* text, int32_t length = -1, int32_t capacity = 0);
  // end -1 means the end of source.
  String(AcquireMode mode, const String& source, int32_t start, int32_t end, int32_t capacity = 0);
  explicit String(util::ICharBuffer* buffer);
  String(AcquireMode mode, util::ICharBuffer* buffer);
  String(const STRUCT_QX_STR_LIT_INFO& literal);
  String(QXWCHAR ch, int32_t count, int32_t capacity = 0);
  explicit String(int32_t capacity);
  ~String() override;

  static String CQXString(const String& other) { return String(other); }
  static String CQXString(const QXWCHAR* text, int32_t length = -1, int32_t capacity = 0) {
    return String(text, length, capacity);
  }

  // Sharing and assignment.
  String& setAddRef(const String& other);
  String& setTo(AcquireMode mode, const QXWCHAR* text, int32_t length = -1);
  String& setTo(AcquireMode mode, const String& source, int32_t start = 0, int32_t end = -1);
  // Copies the text; keeps this string's own buffer where it can.
  String& operator=(const String& other);
  String& setTo(const String& other) { return *this = other; }
  String& operator=(const QXWCHAR* text);
  String& operator=(QXWCHAR ch);
  String& setTo(const QXWCHAR* text, int32_t length = -1);
  String& setTo(QXWCHAR ch, int32_t count);

  // The edit primitive: replaces `count` characters from `position` with
  // text[textStart .. textLength). position -1 is the end, count -1 the
  // rest, textLength -1 up to the text's NUL. Text inside this string's own
  // storage is allowed.
  String& replace(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength = -1,
                  int32_t textStart = 0);
  String& replace(int32_t position, int32_t count, QXWCHAR ch, int32_t repeat);
  String& replace(int32_t position, int32_t count, const String& text, int32_t textStart = 0);

  // Operations
  //
  // Positions, lengths and counts are UTF-16 units; a text length of -1
  // means up to its NUL. Searches answer -1 when nothing is found. With
  // ignoreCase, region comparisons use QXStrNICmpW and searches map each
  // unit with QXToLowerW.
  enum TrimType { TrimLeading = 1, TrimTrailing = 2, TrimBoth = 3 };

  bool regionMatches(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength,
                     int32_t textStart = 0, bool ignoreCase = false) const;
  bool regionMatches(int32_t position, int32_t count, const String& text, int32_t textStart = 0,
                     bool ignoreCase = false) const;
  int32_t regionCompare(int32_t position, int32_t count, const QXWCHAR* text, int32_t textLength,
                        int32_t textStart = 0, bool ignoreCase = false) const;
  int32_t regionCompare(int32_t position, int32_t count, const String& text, int32_t textStart = 0,
                        bool ignoreCase = false) const;
  bool equals(const String& text, bool ignoreCase) const;
  bool equals(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;
  int32_t compare(const String& text, bool ignoreCase = false) const;
  int32_t compare(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;
  bool startsWith(const String& text, bool ignoreCase = false) const;
  bool startsWith(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;
  bool endsWith(const String& text, bool ignoreCase = false) const;
  bool endsWith(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;
  bool contains(const String& text, bool ignoreCase = false) const;
  bool contains(const QXWCHAR* text, int32_t length = -1, bool ignoreCase = false) const;

  // Forward searches start at `start`; backward ones at `start` (-1: the
  // last unit) and a text found backward must end at or before it.
  int32_t indexOf(QXWCHAR ch, int32_t start = 0, bool ignoreCase = false) const;
  int32_t indexOf(const QXWCHAR* text, int32_t length, int32_t start = 0, bool ignoreCase = false) const;
  int32_t indexOf(const String& text, int32_t start = 0, bool ignoreCase = false) const;
  int32_t lastIndexOf(QXWCHAR ch, int32_t start = -1, bool ignoreCase = false) const;
  int32_t lastIndexOf(const QXWCHAR* text, int32_t length, int32_t start = -1,
                      bool ignoreCase = false) const;
  int32_t lastIndexOf(const String& text, int32_t start = -1, bool ignoreCase = false) const;
  int32_t findFirstOf(const QXWCHAR* set, int32_t setLength, int32_t start = 0,
                      bool ignoreCase = false) const;
  int32_t findFirstOf(const String& set, int32_t start = 0, bool ignoreCase = false) const;
  int32_t findFirstOfCase(const QXWCHAR* set, int32_t setLength, int32_t start = 0) const;
  int32_t findFirstOfCase(const String& set, int32_t start = 0) const;
  int32_t findFirstNotOf(const QXWCHAR* set, int32_t setLength, int32_t start = 0,
                         bool ignoreCase = false) const;
  int32_t findFirstNotOf(const String& set, int32_t start = 0, bool ignoreCase = false) const;
  int32_t findLastOf(const QXWCHAR* set, int32_t setLength, int32_t start = -1,
                     bool ignoreCase = false) const;
  int32_t findLastOf(const String& set, int32_t start = -1, bool ignoreCase = false) const;
  int32_t findLastNotOf(const QXWCHAR* set, int32_t setLength, int32_t start = -1,
                        bool ignoreCase = false) const;
  int32_t findLastNotOf(const String& set, int32_t start = -1, bool ignoreCase = false) const;

  // Edits, each one call of replace.
  String& append(const QXWCHAR* text, int32_t length = -1);
  String& append(QXWCHAR ch, int32_t count = 1);
  String& append(const String& text);
  String& operator+=(const String& text);
  String& operator+=(const QXWCHAR* text);
  String& operator+=(QXWCHAR ch);
  String& prepend(const QXWCHAR* text, int32_t length = -1);
  String& prepend(QXWCHAR ch, int32_t count = 1);
  String& prepend(const String& text);
  String& insert(int32_t position, const QXWCHAR* text, int32_t length = -1);
  String& insert(int32_t position, const String& text);
  String& remove(int32_t position, int32_t count = -1);

  QXWCHAR getCharAt(int32_t index) const;
  QXWCHAR operator[](int32_t index) const { return getCharAt(index); }
  void setCharAt(int32_t index, QXWCHAR ch);
  // Exactly `length` characters; new positions hold `fill`.
  String& resize(int32_t length, QXWCHAR fill = u' ');
  String& clear();
  // The first form trims blank, tab, carriage return and line feed. A set
  // is its first setLength units (-1: up to its NUL); a 0 unit is never a
  // member.
  String& trim(TrimType type = TrimBoth);
  String& trim(QXWCHAR ch, TrimType type = TrimBoth);
  String& trim(const QXWCHAR* set, int32_t setLength, TrimType type = TrimBoth);
  String& trim(const String& set, TrimType type = TrimBoth);
  String& toLower();
  String& toUpper();
  String& translate(QXWCHAR from, QXWCHAR to);
  // Every unit found in `from` becomes the unit at the same index of `to`;
  // units of `from` beyond the end of `to` are left as they are.
  String& translate(const QXWCHAR* from, int32_t fromLength, const QXWCHAR* to, int32_t toLength);
  String& translate(const String& from, const String& to);
  // [start, end); end -1 is the end.
  String substring(int32_t start, int32_t end = -1) const;

  // Locale-independent: decimal, and "%g" (six significant digits) for
  // floating values.
  static String valueOf(bool value);
  static String valueOf(QXWCHAR value);
  static String valueOf(int32_t value);
  static String valueOf(uint32_t value);
  static String valueOf(int64_t value);
  static String valueOf(uint64_t value);
  static String valueOf(float value);
  static String valueOf(double value);

  // Sets this string to the pattern with every placeholder {n} (n in
  // decimal, no sign or leading zeros) replaced by argument n. Exactly
  // argumentCount arguments are read, never more: a placeholder whose index
  // has no argument, or whose argument is null, stays as it is, and so do
  // all placeholders after the first index missing from the pattern.
  // Arguments are NUL-terminated texts.
  const String& format(const QXWCHAR* pattern, int32_t length, const QXWCHAR* const* arguments,
                       int32_t argumentCount);
  const String& format(const QXWCHAR* pattern, int32_t length, int32_t argumentCount, ...);
  const String& format(String pattern, int32_t argumentCount, ...);
  const String& formatv(const QXWCHAR* pattern, int32_t length, int32_t argumentCount, va_list arguments);
  const String& formatv(String pattern, int32_t argumentCount, va_list arguments);
  // End of operations


  // Object.
  Object* clone() const override;
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;
  String toString() const override;
  // With ignoreCase every sampled unit is lower-cased first.
  uint32_t hashCode(bool ignoreCase) const;

  // Class face.
  int32_t getLength() const override;
  const QXWCHAR* getData() const override;
  const QXWCHAR* getReadLock() const override;
  void releaseReadLock() const override;
  bool isWritable() const override;
  QXWCHAR* getWriteLock(int32_t minimumLength) override;
  QXWCHAR* ensureCapacity(int32_t capacity) override;
  void releaseWriteLock(int32_t length) override;
  void freeExtra() override;

  // For callers compiled for either text width: the argument only selects
  // the overload.
  const QXWCHAR* getDataT(int) const { return getData(); }
  const QXWCHAR* getReadLockT(int) const { return getReadLock(); }

  // Component face, over the storage buffer.
  int32_t GetLength() const override;
  const QXWCHAR* GetData() const override;
  QXRESULT GetReadLock(const QXWCHAR** data) const override;
  QXRESULT ReleaseReadLock() const override;
  QXBOOL16 IsWritable() const override;
  QXRESULT GetWriteLock(int32_t minimumLength, QXWCHAR** data) override;
  QXRESULT EnsureCapacity(int32_t capacity, QXWCHAR** data) override;
  QXRESULT ReleaseWriteLock(int32_t length) override;
  QXRESULT FreeExtra() override;

  // The storage buffer (no reference added).
  util::ICharBuffer* getStorage() const noexcept { return m_buffer; }

 protected:
  // Drops the cached encoded bytes.
  void dropEncodedBytes() noexcept;
  // Gives the string `buffer` as its storage; takes over one reference.
  void adoptStorage(util::ICharBuffer* buffer) noexcept;
  // Makes the storage private and writable with room for `capacity` units.
  void copyOnWrite(int32_t capacity);

 private:
  void initCopy(const QXWCHAR* text, int32_t length, int32_t capacity, bool upper);
  void initEmpty();
  void initWrap(const QXWCHAR* text, int32_t bufferLength);

  util::ICharBuffer* m_buffer;       // one reference held; never null
  mutable util::IByteBuffer* m_encodedBytes; // the AnsiBytes cache, one reference; or null
  int32_t m_lockedCapacity;          // units known to be there under a write lock
};

QXCLASSES_API String operator+(const String& left, const String& right);
QXCLASSES_API String operator+(const String& left, const QXWCHAR* right);
QXCLASSES_API String operator+(const QXWCHAR* left, const String& right);
QXCLASSES_API String operator+(QXWCHAR left, const String& right);

}  // namespace qx

#endif  // QX_LANG_STRING_H
