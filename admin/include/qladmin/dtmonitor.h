// Monitoring of a record-level engine and of the relational engine
// (libqladmin.so): open files and their handles, clients and their
// handles, usage counts, communication statistics, the engine version and
// the relational connections. Lists are fetched once per connection and
// then read by position. Records are packed; numbers are little-endian.
#ifndef QLADMIN_DTMONITOR_H
#define QLADMIN_DTMONITOR_H

#include <stddef.h>
#include <stdint.h>

#include "qladmin.h"

// These numbers fill gaps in the 70xx series of dtdbnames.h; none of them repeats a status defined
// there.
#define D_E_CLIENT_NOT_FOUND 7010u
#define D_E_FILE_NOT_OPEN 7015u
#define D_E_COMM_NOT_LOADED 7022u

#pragma pack(push, 1)
// A record-level client: 16 bytes the engine hands out and takes back.
typedef struct DtClientId {
  uint8_t bytes[16];
} DtClientId;

// The wordN names in these records give the field's byte offset: seven flags and a pad byte put
// fileId at 8, then word12 at 12 and word16 at 16. Moving a field makes its name wrong as well as
// its layout.
typedef struct FileInfo {
  uint8_t flags[7];
  uint8_t pad;
  uint32_t fileId;
  uint32_t word12;
  uint32_t word16;
  // The open time in UTC: years since 1900, month 0 to 11.
  uint16_t year, month, day, hour, minute, second, zero;
  // Rounds the record from 34 to 36 bytes, which puts FileInfo2's word36 on a multiple of four.
  uint8_t pad2[2];
} FileInfo;

// Begins with a complete FileInfo, so code that reads the shorter record can be given the address
// of info.
typedef struct FileInfo2 {
  FileInfo info;
  uint32_t word36;
} FileInfo2;

// The text starts at byte 10, directly after word8, and ends the record at 74 bytes.
typedef struct FileHandleInfo {
  uint32_t word0;
  uint8_t bytes[3];
  uint8_t pad;
  uint16_t word8;
  char text[64];
} FileHandleInfo;

// Matches FileHandleInfo through word8 only. The added fields stand before the text, which moves
// from byte 10 to byte 100, so this record cannot be read as the shorter one.
typedef struct FileHandleInfoEx {
  uint32_t word0;
  uint8_t bytes[3];
  uint8_t pad;
  uint16_t word8;
  uint8_t pad2[2];
  uint32_t word12;
  uint16_t processWord;
  uint16_t clientWord;
  char clientText[80];
  char text[64];
} FileHandleInfoEx;

// The 80-byte client text ends at byte 84. The pad after word84 brings words to byte 88, and its
// seven numbers end at 116, where word116 follows.
typedef struct ClientInfo {
  uint16_t word0, word2;
  char clientText[80];
  uint16_t word84;
  uint8_t pad[2];
  uint32_t words[7];
  uint16_t word116, word118;
  uint32_t word120, word124;
  char text[64];
} ClientInfo;

// The text has 1024 bytes here against 64 in FileHandleInfo; copying from one to the other needs a
// length check.
typedef struct ClientHandleInfo {
  uint8_t bytes[3];
  uint8_t pad;
  uint16_t word4;
  char text[1024];
} ClientHandleInfo;

// Mixes widths: three 32-bit numbers, then seventeen 16-bit ones, 12 + 34 = 46 bytes. A count
// above 65535 does not fit in this form.
typedef struct UsageInfo {
  uint32_t words[3];
  uint16_t counts[17];
} UsageInfo;

// Has as many numbers as UsageInfo (3 + 17 = 20), but all of 32 bits, hence 80 bytes.
typedef struct UsageInfoEx {
  uint32_t words[20];
} UsageInfoEx;

typedef struct UsageInfoEx2 {
  uint32_t words[27];
} UsageInfoEx2;

typedef struct CommStat {
  uint8_t head[40];
  uint32_t word40;
  uint8_t tail[128];
} CommStat;

// word44 and word48 are inserted before the tail, which moves from byte 44 to byte 52. The first
// 44 bytes agree with CommStat; the tails have to be copied separately.
typedef struct CommStatEx {
  uint8_t head[40];
  uint32_t word40, word44, word48;
  uint8_t tail[128];
} CommStatEx;

// Unlike DbuVersionRecord it has no type field, and platform has five bytes instead of four,
// leaving room for a terminator. The two records therefore cannot be copied onto each other.
// Packing keeps the size at 17, so in an array the numbers are not aligned.
typedef struct EngineVersionInfo {
  uint32_t major, minor, build;
  char platform[5];
} EngineVersionInfo;

// The five texts take 485 bytes (65 + 33 + 256 + 66 + 65), an odd number, so one pad byte brings
// word486 to its offset.
typedef struct SQLConnectionInfo2 {
  char text0[65];
  char text1[33];
  char text2[256];
  char text3[66];
  char text4[65];
  uint8_t pad;
  uint16_t word486;
  uint32_t word488, word492;
  uint32_t id1, id2;
} SQLConnectionInfo2;

// The shorter form: text3 has room for 40 bytes and a terminator instead of 65. With 460 bytes of
// text, the padding comes after word460 instead of before it, and id1 lies at byte 472 instead of
// 496.
typedef struct SQLConnectionInfo {
  char text0[65];
  char text1[33];
  char text2[256];
  char text3[41];
  char text4[65];
  uint16_t word460;
  uint8_t pad[2];
  uint32_t word464, word468, id1, id2;
} SQLConnectionInfo;
#pragma pack(pop)

#ifdef __cplusplus
// These checks run when a C++ source includes the header; a C source gets the same records
// unchecked. A changed field has to be matched by new offsets here.
static_assert(sizeof(FileInfo) == 36 && offsetof(FileInfo, year) == 20 && offsetof(FileInfo, zero) == 32,
              "FileInfo layout");
static_assert(sizeof(FileInfo2) == 40, "FileInfo2 layout");
static_assert(sizeof(FileHandleInfo) == 74 && offsetof(FileHandleInfo, text) == 10, "FileHandleInfo layout");
static_assert(sizeof(FileHandleInfoEx) == 164 && offsetof(FileHandleInfoEx, processWord) == 16 &&
                  offsetof(FileHandleInfoEx, clientText) == 20 && offsetof(FileHandleInfoEx, text) == 100,
              "FileHandleInfoEx layout");
static_assert(sizeof(ClientInfo) == 192 && offsetof(ClientInfo, words) == 88 && offsetof(ClientInfo, word116) == 116 &&
                  offsetof(ClientInfo, text) == 128,
              "ClientInfo layout");
static_assert(sizeof(ClientHandleInfo) == 1030 && offsetof(ClientHandleInfo, text) == 6, "ClientHandleInfo layout");
static_assert(sizeof(UsageInfo) == 46 && sizeof(UsageInfoEx) == 80 && sizeof(UsageInfoEx2) == 108, "usage layouts");
static_assert(sizeof(CommStat) == 172 && sizeof(CommStatEx) == 180 && offsetof(CommStatEx, tail) == 52,
              "statistics layouts");
static_assert(sizeof(EngineVersionInfo) == 17, "version layout");
static_assert(sizeof(SQLConnectionInfo2) == 504 && offsetof(SQLConnectionInfo2, text3) == 354 &&
                  offsetof(SQLConnectionInfo2, text4) == 420 && offsetof(SQLConnectionInfo2, word486) == 486 &&
                  offsetof(SQLConnectionInfo2, id1) == 496,
              "SQLConnectionInfo2 layout");
static_assert(sizeof(SQLConnectionInfo) == 480 && offsetof(SQLConnectionInfo, text4) == 395 &&
                  offsetof(SQLConnectionInfo, word460) == 460 && offsetof(SQLConnectionInfo, word464) == 464,
              "SQLConnectionInfo layout");
#endif

// Fetches the list and gives its count; DtGetOpenFileName then reads names by position, and
// DtFreeOpenFilesData releases the list. The client and relational connection lists follow the
// same three steps.
QLADMIN_API DtError DtGetOpenFilesData(int32_t connection, uint32_t* count);
QLADMIN_API DtError DtFreeOpenFilesData(int32_t connection);
QLADMIN_API DtError DtGetOpenFileName(int32_t connection, uint32_t position, uint32_t* length, char* buffer);
QLADMIN_API DtError DtGetFileInfo(int32_t connection, const char* fileName, FileInfo* info);
QLADMIN_API DtError DtGetFileInfo1(int32_t connection, const char* fileName, FileInfo* info);
// Needs the 40-byte FileInfo2, while the two exports above share the 36-byte record. No size is
// passed, so the record type must match the export.
QLADMIN_API DtError DtGetFileInfo2(int32_t connection, const char* fileName, FileInfo2* info);
QLADMIN_API DtError DtGetFileHandlesData(int32_t connection, const char* fileName, uint32_t* count);
QLADMIN_API DtError DtGetFileHandleInfo(int32_t connection, const char* fileName, uint32_t position,
                                        FileHandleInfo* info);
QLADMIN_API DtError DtGetFileHandleInfoEx(int32_t connection, const char* fileName, uint32_t position,
                                          FileHandleInfoEx* info);
QLADMIN_API DtError DtGetCvnxClientsData(int32_t connection, uint32_t* count);
QLADMIN_API DtError DtFreeCvnxClientsData(int32_t connection);
// Turns a position in the fetched client list into the 16-byte id that DtGetCvnxClientInfo,
// DtDisconnectCvnxClient and DtGetCvnxClientHandlesData take instead of a position.
QLADMIN_API DtError DtGetCvnxClientId(int32_t connection, uint32_t position, DtClientId* id);
QLADMIN_API DtError DtGetCvnxClientInfo(int32_t connection, const DtClientId* id, ClientInfo* info);
QLADMIN_API DtError DtDisconnectCvnxClient(int32_t connection, const DtClientId* id);
QLADMIN_API DtError DtGetCvnxClientHandlesData(int32_t connection, const DtClientId* id, uint32_t* count);
QLADMIN_API DtError DtGetCvnxClientHandleInfo(int32_t connection, const DtClientId* ignored, uint32_t position,
                                              ClientHandleInfo* info);
QLADMIN_API DtError DtGetCvnxUsage(int32_t connection, UsageInfo* info);
QLADMIN_API DtError DtGetCvnxUsageEx(int32_t connection, UsageInfoEx* info);
QLADMIN_API DtError DtGetCvnxUsageEx1(int32_t connection, UsageInfoEx* info);
// Takes 108 bytes, against 80 for both Ex and Ex1. Passing a cast UsageInfoEx would leave the
// buffer 28 bytes short.
QLADMIN_API DtError DtGetCvnxUsageEx2(int32_t connection, UsageInfoEx2* info);
QLADMIN_API DtError DtGetCvnxCommStat(int32_t connection, CommStat* info);
QLADMIN_API DtError DtGetCvnxCommStatEx(int32_t connection, CommStatEx* info);
QLADMIN_API DtError DtGetCvnxVersion(int32_t connection, EngineVersionInfo* info);
QLADMIN_API DtError DtGetSQLConnectionsData(int32_t connection, uint32_t* count);
QLADMIN_API DtError DtFreeSQLConnectionsData(int32_t connection);
QLADMIN_API DtError DtGetSQLConnectionInfo(int32_t connection, uint32_t position, SQLConnectionInfo* info);
QLADMIN_API DtError DtGetSQLConnectionInfo1(int32_t connection, uint32_t position, SQLConnectionInfo* info);
QLADMIN_API DtError DtGetSQLConnectionInfo2(int32_t connection, uint32_t position, SQLConnectionInfo2* info);
QLADMIN_API DtError DtDisconnectSQLConnection(int32_t connection, const uint32_t* id);

#endif  // QLADMIN_DTMONITOR_H
