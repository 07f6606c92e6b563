// Connection strings (record-API, engine and data-service URIs, and paths
// under a data-service host of the hosts list) turned into the path
// information the router routes by; and connection strings built from
// login fields. Texts are UTF-8.
#ifndef QLCLIENT_CONNSTR_H
#define QLCLIENT_CONNSTR_H

#include <qlclient/pathname.h>

#include <cstdint>

// The type of a record that is complete without parsing.
#define NL_CTYPE_COMPLETE 0xF0000000u

// One line of the hosts list: a path prefix served by a data-service
// host, with its database (may be empty).
struct XDSHOSTS_ENTRY {
  XDSHOSTS_ENTRY* next;
  char* prefix;
  uint32_t prefixLength;
  char* server;
  uint32_t serverLength;
  char* database;
  uint32_t databaseLength;
};

// Where the resolution finds the hosts list: the router installs a source
// that answers its first entry while "Use XDS" is on, null otherwise.
typedef const XDSHOSTS_ENTRY* (*PFN_XdsHostsSource)();
void xSetDataServiceHostsSource(PFN_XdsHostsSource source);

// 0, or -6. The record's buffer and size are the caller's; the type, and
// *userGiven and *serverGiven (each may be null), are cleared first.
// *prompt: 0 none given, 1 "no", 2 "yes". The caller's text is never
// written.
int16_t ResolvePathInfoFromConnectionString(const char* text, NL_NORMALIZED_PATH* record, uint16_t* userGiven,
                                            uint16_t* serverGiven, uint32_t* prompt);
// The file parameter of a "zlkd:" URI into buffer (260 bytes): 0, or -6.
int16_t GetPathInfoFromSrbUri(const char* text, char* buffer, uint16_t* isUri, uint16_t* userGiven);

#define QL_LOGIN_FIELD_SIZE 80u

// A "zlkd" URI from its parts, on top of an existing "zlkd:" string (may
// be null). user and password (may be null; at most QL_LOGIN_FIELD_SIZE
// bytes each) are cleared once the URI holds them, and so is every copy
// made of them. out receives the URI within *outLength bytes; *outLength
// then holds the bytes written (or needed) with the terminator. 0, or the
// URI class's failure code.
int32_t GenerateURI(char* user, char* password, const char* host, const char* file, const char* databaseName,
                    const char* databaseFile, const char* existing, char* out, uint32_t* outLength);

#endif  // QLCLIENT_CONNSTR_H
