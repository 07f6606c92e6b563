// Helpers shared by the socket sources of the class library (not exported).
#ifndef QX_NET_NETINTERNAL_H
#define QX_NET_NETINTERNAL_H

#include <string>

#include <qx/lang/String.h>
#include <qx/net/SocketCodes.h>

namespace qx::net::detail {

// Appends 7-bit text (numbers, numeric addresses) to a string.
QX_HIDDEN void appendAscii(String& text, const char* ascii);
QX_HIDDEN void appendDecimal(String& text, int64_t value);
// The text in the library's default encoding; '?' for what it cannot hold.
QX_HIDDEN std::string toDefaultNarrow(const String& text);
// Writes narrow text with its terminator into a caller's buffer: the
// shared tail of the flat text functions. EFAULT (and an empty buffer)
// when `capacity` is not larger than the text; else *written counts the
// terminator too.
QX_HIDDEN bool copyOut(const String& text, char* buffer, uint64_t capacity, uint64_t* written);

}  // namespace qx::net::detail

#endif  // QX_NET_NETINTERNAL_H
