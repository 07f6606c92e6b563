// The one UTF-16 formatter of the system, with the conventions its formats
// were written for: %s is wide text, %hs narrow (ANSI code page), %c wide,
// %hc narrow, %p 16 upper-case hex digits, %I64d/%I64u/%I64x 64-bit, %ld
// and %lu 32-bit, %lld 64-bit, and the usual flags, width and precision
// (also "*"). Numbers are locale-free.
#ifndef QXCORE_QXFORMAT_H
#define QXCORE_QXFORMAT_H

#include <qxcore/qxtypes.h>

#include <cstdarg>
#include <string>

namespace qx::core {
QX_HIDDEN std::u16string vformatW(const char16_t* format, va_list args);
QX_HIDDEN std::u16string formatW(const char16_t* format, ...);
// The same conventions for narrow output (%s narrow, %ls wide).
QX_HIDDEN std::string vformatA(const char* format, va_list args);
}  // namespace qx::core

#endif  // QXCORE_QXFORMAT_H
