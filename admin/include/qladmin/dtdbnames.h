// Database names and engine data sources of a server (libqladmin.so):
// listing, reading, creating, changing, copying, checking and dropping
// database names, the engine's data sources, the computer that holds a
// database. Texts
// are zero-terminated in the caller's encoding (the connection's: the
// local code page, or UTF-8 for DtConnectServerUTF8). A size in/out that
// is too small gives D_E_BUFFER_TOO_SMALL with the size needed.
#ifndef QLADMIN_DTDBNAMES_H
#define QLADMIN_DTDBNAMES_H

#include <stdint.h>

#include "qladmin.h"

// Statuses of these exports beyond those of qladmin.h.
#define D_E_DB_EXISTS 7012u
#define D_E_ROOT_NOT_FOUND 7016u
#define D_E_DIRECTORY_ERROR 7017u
#define D_E_INVALID_NAME 7018u
#define D_E_INVALID_OPEN_MODE 7021u
#define D_E_DB_IN_USE 7024u
#define D_E_COPY_SOURCE_ERROR 7035u
#define D_E_COPY_TARGET_ERROR 7036u
#define D_E_COPY_SECURED 7037u
#define D_E_COPY_FILES 7038u
#define D_E_DB_PATHS 7039u
#define D_E_BAD_LIST_FLAG 7040u
#define D_E_COPY_DICTIONARY 7041u
#define D_E_DB_LIMIT 7042u
#define D_E_TEXT_TOO_LONG 7045u
#define D_E_BAD_VALUE 7046u
#define D_E_DB_PATH_IN_USE 7064u

// Flags of a database name (DtCreateDatabase*, DtModifyDatabase*,
// DtGetDbFlags; bit 4 is sent by the creation only).
#define DT_DB_FLAG_1 0x01u
#define DT_DB_FLAG_2 0x02u
#define DT_DB_FLAG_4 0x04u
#define DT_DB_FLAG_8 0x08u
#define DT_DB_FLAG_16 0x10u
#define DT_DB_FLAG_32 0x20u
#define DT_DB_KEEP_FLAGS 0x80000000u
#define DT_DB_KEEP_CODE_PAGE (-1)

// Open modes of an engine data source.
#define DT_DSN_NORMAL 0u
#define DT_DSN_ACCELERATED 1u
#define DT_DSN_READ_ONLY 2u
#define DT_DSN_EXCLUSIVE 3u

// ---------------------------------------------------------------------------
// Database names. The list is fetched into a cache of the handle
// (DtGetDbNamesData) and read one name at a time (DtGetDbName, sequence
// from 1); the system database is never listed.
QLADMIN_API DtError DtGetDbNamesData(int32_t handle, uint32_t* count);
QLADMIN_API DtError DtGetDbName(int32_t handle, uint32_t sequence, uint32_t* size, char* name);
QLADMIN_API DtError DtFreeDbNamesData(int32_t handle);

QLADMIN_API DtError DtGetDbFlags(int32_t handle, const char* database, uint32_t* flags);
QLADMIN_API DtError DtGetDbCodePage(int32_t handle, const char* database, uint16_t* codePage);
QLADMIN_API DtError DtGetDbDictionaryPath(int32_t handle, const char* database, uint32_t* size, char* buffer);
QLADMIN_API DtError DtGetDbDataPath(int32_t handle, const char* database, uint32_t* size, char* buffer);

QLADMIN_API DtError DtCreateDatabase2(int32_t handle, const char* database, const char* dictionary,
                                      const char* data, uint32_t flags, uint16_t codePage);
QLADMIN_API DtError DtCreateDatabase(int32_t handle, const char* database, const char* dictionary,
                                     const char* data, uint32_t flags);
// Null texts, DT_DB_KEEP_FLAGS and DT_DB_KEEP_CODE_PAGE keep what the
// database has.
QLADMIN_API DtError DtModifyDatabase2(int32_t handle, const char* database, const char* newName,
                                      const char* dictionary, const char* data, uint32_t flags, int32_t codePage);
QLADMIN_API DtError DtModifyDatabase(int32_t handle, const char* database, const char* newName,
                                     const char* dictionary, const char* data, uint32_t flags);
QLADMIN_API DtError DtCopyDatabase(int32_t handle, const char* source, const char* second, const char* third,
                                   const char* newName, const char* dictionary, const char* data);
QLADMIN_API DtError DtDropDatabase(int32_t handle, const char* database, uint8_t mode);
QLADMIN_API DtError DtCheckDbInfo(int32_t handle, const char* database, uint32_t value);

// The computer that holds a database; *isLocal 1 when it is this one.
QLADMIN_API DtError DtGetDbServerName(int32_t handle, const char* database, uint32_t* size, char* server,
                                      uint16_t* isLocal);

// ---------------------------------------------------------------------------
// Engine data sources (engines of version 7.50 and later). The two texts
// are the server's, kept and returned in the order given. The open-mode
// flag of the count and the list is 0 or 1; the list is the server's text
// of names.
QLADMIN_API DtError DtCountDSNs(int32_t handle, uint32_t* count, uint32_t openModeFlag);
QLADMIN_API DtError DtListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t openModeFlag);
QLADMIN_API DtError DtGetDSN(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                             uint32_t* secondSize, char* second);
QLADMIN_API DtError DtGetDSNEx(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                               uint32_t* secondSize, char* second, uint32_t* openMode);
QLADMIN_API DtError DtGetDSNEx2(int32_t handle, const char* name, uint32_t* firstSize, char* first,
                                uint32_t* secondSize, char* second, uint32_t* openMode, uint16_t* value);
QLADMIN_API DtError DtCreateDSN(int32_t handle, const char* name, const char* first, const char* second,
                                uint32_t openMode);
QLADMIN_API DtError DtCreateDSN2(int32_t handle, const char* name, const char* first, const char* second,
                                 uint32_t openMode, uint16_t value);
QLADMIN_API DtError DtModifyDSN(int32_t handle, const char* name, const char* first, const char* second,
                                uint32_t openMode);
QLADMIN_API DtError DtModifyDSN2(int32_t handle, const char* name, const char* first, const char* second,
                                 uint32_t openMode, uint16_t value);
QLADMIN_API DtError DtDeleteDSN(int32_t handle, const char* name);

#endif  // QLADMIN_DTDBNAMES_H
