// The key reader of connection texts: key=value pairs separated by ';'
// (a ';' inside double quotes separates nothing). A key is only ever the
// text at the start of a pair, so a value such as UID=a;ServerName=b
// inside quotes, or a value that merely contains "ServerName=", never
// answers for the key. Shared by the request layer's connect and the
// driver's connection-string handling.
#ifndef QLODBCPROTO_CONNSTR_H
#define QLODBCPROTO_CONNSTR_H

#include <cstddef>
#include <cstdint>

enum : int32_t {
  kConnStrMissing = 0,   // no pair has the key
  kConnStrFound = 1,     // *value, *length: the value as it stands, quotes kept
  kConnStrNoEquals = 2,  // the first pair with the key has no '='
};

// The end of the pair (or value) that starts at p: its first ';' outside
// double quotes, or the terminator. Every reader of connection texts, the
// driver's tokenizer included, splits pairs here.
const char* LnaConnStrPairEnd(const char* p);

// The first pair whose key is `key` (compared without regard to case;
// blanks before the key and around '=' are not part of it). The value
// runs from after '=' to the first ';' outside double quotes or the end.
int32_t LnaConnStrFind(const char* text, const char* key, const char** value, size_t* length);

#endif  // QLODBCPROTO_CONNSTR_H
