// Path names split into server, volume and directory, with the kind of
// connection that reaches the file. Paths are UTF-8.
#ifndef QLCLIENT_PATHNAME_H
#define QLCLIENT_PATHNAME_H

#include <qxcore/qxtypes.h>

#include <cstdint>

#define NL_CTYPE_NONE 0x00000000u
#define NL_CTYPE_URI 0x01000000u
#define NL_CTYPE_LANMAN 0x10000000u
#define NL_CTYPE_NETWARE 0x20000000u
#define NL_CTYPE_LOCAL 0x30000000u
#define NL_CTYPE_DATASERVICE 0x40000000u
#define NL_CTYPE_ENGINE_URI 0x80000000u

// A split path: the one declaration that the parser, the router and the
// communications layer (nlNormalizePath) all fill and read. The caller
// sets buffer and bufferSize; the parser sets the rest and never writes
// past bufferSize. The three texts lie in buffer, packed one after the
// other (server, volume, directory, each with its zero) for UNC and drive
// paths; dir always points at a text.
struct NL_NORMALIZED_PATH {
  char* srv;
  char* vol;
  char* dir;
  char* buffer;
  uint32_t bufferSize;
  uint32_t cType;
};

// The longest path the parser takes, in bytes.
#define QL_MAX_PARSE_PATH 260

// 0 resolved; -6 not resolved (dir then holds the whole path).
int32_t xParsePathName(const char* path, NL_NORMALIZED_PATH* record);
int32_t xParsePathNameDrive(const char* path, NL_NORMALIZED_PATH* record);
int32_t xParsePathName_priv(const char* path, NL_NORMALIZED_PATH* record, int16_t mode);
// The text after the two separators of a UNC path: 0; -1 no server or no
// volume; -7 the text does not fit the buffer.
int16_t xParseUncPath(const char* text, NL_NORMALIZED_PATH* record);
// No NetWare client exists here: -3.
int16_t LoadDLL_NWAPI(QXHandle* slot);

#endif  // QLCLIENT_PATHNAME_H
