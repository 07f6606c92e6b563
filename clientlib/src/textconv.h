// Text helpers of the support library: narrow (ANSI code page) and wide
// text through the core, UTF-8, and native path forms.
#ifndef QLCLIENT_SRC_TEXTCONV_H
#define QLCLIENT_SRC_TEXTCONV_H

#include <qxcore/qxtypes.h>
#include <qxcore/qxutf8.h>

#include <string>

namespace qlclient::detail {

// Narrow text to wide; false when it does not convert or needs more than
// maxUnits units.
bool toWide(const char* text, std::u16string& out, size_t maxUnits = static_cast<size_t>(-1));
// The first `length` bytes of text to wide.
bool toWide(const char* text, size_t length, std::u16string& out);
// Wide text to narrow; false when a character cannot be written.
bool toNarrow(const QXWCHAR* text, std::string& out);
// Unpaired surrogates become U+FFFD.
using qxcore::utf16ToUtf8;
// Narrow text of the local code page to UTF-8; false when it does not convert.
bool localToUtf8(const char* text, std::string& out);
// "\" becomes "/".
std::u16string nativePath(std::u16string path);
std::string nativePath(std::string path);
size_t wideLength(const QXWCHAR* text);

}  // namespace qlclient::detail

#endif  // QLCLIENT_SRC_TEXTCONV_H
