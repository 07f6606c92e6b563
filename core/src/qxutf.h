// UTF-8 <-> UTF-16 conversion for the core's own use: Linux names files,
// sockets and environment variables in UTF-8 bytes whatever the ANSI code
// page is, so paths and names cross to the system through these.
#ifndef QXCORE_QXUTF_H
#define QXCORE_QXUTF_H

#include <qxcore/qxtypes.h>
#include <qxcore/qxutf8.h>

#include <string>
#include <string_view>

namespace qx::core {
QX_HIDDEN size_t u16len(const char16_t* s);
// Unpaired surrogates and malformed bytes become U+FFFD.
using qxcore::utf16ToUtf8;
using qxcore::utf8ToUtf16;
inline std::string utf16ToUtf8(const char16_t* s) {
  return s ? qxcore::utf16ToUtf8(s, u16len(s)) : std::string();
}
inline std::u16string utf8ToUtf16(const char* s) {
  return s ? qxcore::utf8ToUtf16(std::string_view(s)) : std::u16string();
}
}  // namespace qx::core

#endif  // QXCORE_QXUTF_H
