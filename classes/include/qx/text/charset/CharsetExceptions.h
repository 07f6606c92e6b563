// Result codes and exceptions of the character converters.
#ifndef QX_TEXT_CHARSET_CHARSETEXCEPTIONS_H
#define QX_TEXT_CHARSET_CHARSETEXCEPTIONS_H

#include <qx/lang/Exception.h>

// Malformed input: a misplaced surrogate, an invalid byte sequence.
#define QX_E_CHARSET_INVALID_CHARACTER QX_RC(0x8BB34101u)
// An input item without mapping in the target, substitution mode off.
#define QX_E_CHARSET_UNMAPPABLE_CHARACTER QX_RC(0x8BB34102u)
// No converter for an encoding name.
#define QX_E_CHARSET_UNKNOWN_ENCODING QX_RC(0x8BB34103u)

namespace qx::text::charset {

#define QX_DECLARE_CHARSET_EXCEPTION(Name)            \
  class QXCLASSES_API Name : public Exception {       \
   public:                                            \
    Name();                                           \
    explicit Name(const String& description);         \
    Name(const Name& other);                          \
    Name& operator=(const Name& other);               \
    ~Name() override;                                 \
    QXRESULT getResult() const override;              \
  }

QX_DECLARE_CHARSET_EXCEPTION(InvalidCharacterException);
QX_DECLARE_CHARSET_EXCEPTION(UnmappableCharacterException);
// The description is the encoding name as the caller gave it.
QX_DECLARE_CHARSET_EXCEPTION(UnknownEncodingException);

#undef QX_DECLARE_CHARSET_EXCEPTION

// For the convert loops: set the positions, then throw.
[[noreturn]] QXCLASSES_API void throwInvalidCharacter(int32_t* inPos, int32_t ip, int32_t* outPos,
                                                      int32_t op, const char16_t* description);
[[noreturn]] QXCLASSES_API void throwUnmappableCharacter(int32_t* inPos, int32_t ip, int32_t* outPos,
                                                         int32_t op);

// The descriptions of InvalidCharacterException.
inline constexpr const char16_t* kLeadingSurrogate = u"leading surrogate without trailing";
inline constexpr const char16_t* kTrailingSurrogate = u"trailing surrogate without leading";

inline bool isHighSurrogate(uint32_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool isSurrogate(uint32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_CHARSETEXCEPTIONS_H
