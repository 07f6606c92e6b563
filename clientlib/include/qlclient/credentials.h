// Stored user names and passwords of configured servers, machine-wide or
// per user, one registry key per server under "Configured Servers", with
// the entry "*" serving servers without one of their own. Values are kept
// enciphered (Blowfish under a key built from the entry name, the user's
// login name for per-user entries, and the credential table): this only
// obfuscates; the stores themselves are owner-only files.
//
// Which servers may receive stored credentials is decided where they are
// sent, never here.
#ifndef QLCLIENT_CREDENTIALS_H
#define QLCLIENT_CREDENTIALS_H

#include <qxcore/qxtypes.h>

#include <cstdint>

#define QL_CONFIGURED_SERVERS_KEY u"SOFTWARE\\Quillet Software\\Data\\Configured Servers"

// Narrow texts are in the encodings named (null: the class library's
// default). Results: 0; 0x80070002 when no entry serves the server or a
// value is missing; QX_E_BUFFER_TOO_SMALL when a text and its terminator
// do not fit its buffer (that buffer and size untouched, the other text
// still copied); E_OUTOFMEMORY; E_FAIL.
int32_t xGetServerCredentials(const char* server, const QXWCHAR* serverEncoding, char* user, uint32_t* userSize,
                              char* password, uint32_t* passwordSize, const QXWCHAR* outputEncoding);
int32_t xSetServerCredentials(const char* server, const QXWCHAR* encoding, const char* user, const char* password,
                              int16_t machineWide);
int32_t xRemoveServerCredentials(const char* server, const QXWCHAR* encoding, int16_t machineWide);

#endif  // QLCLIENT_CREDENTIALS_H
