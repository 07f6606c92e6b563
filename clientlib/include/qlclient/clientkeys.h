// The built-in keys of the support library, each a machine setting read
// once per process; the default serves when the value is absent or not
// 112 hexadecimal digits. Both keys only obfuscate.
#ifndef QLCLIENT_CLIENTKEYS_H
#define QLCLIENT_CLIENTKEYS_H

#include <cstdint>

// Under the machine root's 64-bit view; string values of 112 hexadecimal
// digits (56 bytes).
#define QL_CLIENT_KEYS_KEY u"SOFTWARE\\Quillet Software\\Data\\Client Keys"
#define QL_EPWD_KEY_VALUE u"Epwd Key"
#define QL_CREDENTIAL_TABLE_VALUE u"Credential Table"

#define QL_EPWD_KEY_DEFAULT                                                                       \
  "3f9a0c71e5b2d8c60a7fc3196be2d054f81a7c3e90b6254dd7e10f8a6c39b2475e0a1fd6c8934b72e5f0a9d13c6b8" \
  "e27f4059a1cd63e8b70"
#define QL_CREDENTIAL_TABLE_DEFAULT                                                               \
  "d58c87348771eed0a14bc3e4f93d7ba089fae7906287cbc82e63b5a3375a0f30bb8fac492d8a5eccc971f7d7d1a09" \
  "b1501351f5a758e646d"

#define QL_CLIENT_KEY_BYTES 56

// The 56 key bytes of the process (read at the first call).
const uint8_t* xEpwdKey();
const uint8_t* xCredentialTable();

#endif  // QLCLIENT_CLIENTKEYS_H
