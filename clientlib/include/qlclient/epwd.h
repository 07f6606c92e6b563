// The "epwd" parameter of connection strings: a password encrypted with
// Blowfish (ECB) under the epwd key and written in a 32-symbol alphabet,
// 5 bits a symbol, most significant bits first, no padding symbols.
#ifndef QLCLIENT_EPWD_H
#define QLCLIENT_EPWD_H

#include <qx/lang/Str1.h>

// Shared by every component that exchanges "epwd" values: capital letters
// without I and O, then the digits 2 to 9; a symbol's position is its value.
#define QL_EPWD_ALPHABET "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

// Passwords up to 159 UTF-8 bytes fit; a longer one gives
// QX_E_BUFFER_TOO_SMALL and out stays empty. "" gives "".
QXRESULT EncryptPassword(qx::Str1& out, const qx::Str1& password);
// E_FAIL for a text that does not decode to whole blocks or whose padding
// is out of range; a symbol outside the alphabet throws
// qx::text::charset::InvalidCharacterException "Invalid AlphaNum character".
QXRESULT DecryptPassword(qx::Str1& out, const qx::Str1& text);

#endif  // QLCLIENT_EPWD_H
