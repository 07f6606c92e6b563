// The remote procedures of the SQL engine's protocol: one stub per
// procedure builds its request in a new message buffer, sends it through
// the call core and decodes the reply into the caller's variables. The
// compound values (column and parameter descriptions, typed values,
// parameter lists, binding records, data blocks, diagnostic records) have
// one codec each, shared by every stub that carries them.
//
// Every stub returns the reply's return code (0, 1, or a negative server
// code passed up unchanged) or -20 when the exchange or the coding failed;
// then the session's error word says why (2 no buffer, 4 the request could
// not be built, 5/6 send/receive, 7 the reply could not be decoded) and the
// thread error code holds the lower layer's code. Each stub clears the
// thread error code on entry, so a -20 of the server never carries an
// older transport failure. A server error may come without the reply's
// values: a negative return code whose reply ends at its header leaves
// the out variables empty. Arrays and blocks read from a reply are new
// blocks (MemCalloc) that the caller owns; null when absent.
//
// Asynchronous flags are u32 in memory (1 = the application asked for
// asynchronous execution) and travel as one byte.
#ifndef QLODBCPROTO_STUBS_H
#define QLODBCPROTO_STUBS_H

#include <qlodbcproto/msgbuf.h>
#include <qlodbcproto/session.h>

#include <cstddef>
#include <cstdint>

// --- compound values -------------------------------------------------------

// A result column as the server describes it (1312 bytes).
struct ServerColumnDesc {
  uint32_t displaySize;
  uint32_t length;
  uint32_t flags;
  int16_t sqlType;
  uint32_t columnSize;
  uint16_t decimalDigits;
  uint16_t nullable;
  char label[257];
  char name[257];
  char table[257];
  char typeName[257];
  char catalog[257];
};

// A parameter as the server describes it (12 bytes).
struct ServerParamDesc {
  int16_t sqlType;
  uint32_t size;
  uint16_t decimalDigits;
  uint16_t nullable;
};

constexpr uint32_t kDiagStateSize = 6;     // five characters and the terminator
constexpr uint32_t kDiagMessageSize = 269;  // at most 268 characters and the terminator

// A diagnostic record, the server's (procedure 12) and the driver's own.
struct LnaDiagRecord {
  char sqlState[kDiagStateSize];
  uint32_t nativeError;
  char message[kDiagMessageSize];
};

struct LnaGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct LnaNumeric {
  uint8_t precision;
  uint8_t scale;
  uint8_t sign;
  uint8_t value[16];
};

// Date (year, month, day) or time (hour, minute, second).
struct LnaDateTime3 {
  uint16_t part[3];
};

struct LnaTimestamp {
  uint16_t year, month, day, hour, minute, second;
  uint32_t fraction;
};

// A typed value: the ODBC C type, the length or indicator (-1 null data,
// -2 and -100 or below data at execution, -3 zero-terminated), the element
// count of an array of values (taken from the list's row count on reading)
// and the value itself, or a pointer to the bytes of character and binary
// data and of arrays.
struct LnaValue {
  int16_t cType;
  int32_t length;
  uint32_t elementCount;
  union {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f32;
    double f64;
    LnaGuid guid;
    LnaNumeric numeric;
    LnaDateTime3 dateTime;
    LnaTimestamp timestamp;
    uint8_t* bytes;
  } value;
};

// ODBC C type codes the value codec knows.
enum : int16_t {
  kCChar = 1,
  kCNumeric = 2,
  kCLong = 4,
  kCShort = 5,
  kCFloat = 7,
  kCDouble = 8,
  kCDate = 9,
  kCTime = 10,
  kCTimestamp = 11,
  kCTypeDate = 91,
  kCTypeTime = 92,
  kCTypeTimestamp = 93,
  kCBinary = -2,
  kCTinyInt = -6,
  kCBit = -7,
  kCGuid = -11,
  kCSShort = -15,
  kCSLong = -16,
  kCUShort = -17,
  kCULong = -18,
  kCSBigInt = -25,
  kCSTinyInt = -26,
  kCUBigInt = -27,
  kCUTinyInt = -28,
};

// A parameter descriptor: number, type (1 input, 2 input/output, 4
// output, 5 return value), SQL type, column size, decimal digits, buffer
// length, the value in its array form, and the format level (in memory
// only, 4).
struct LnaParamRecord {
  uint16_t paramNumber;
  uint16_t paramType;
  int16_t sqlType;
  uint32_t columnSize;
  uint16_t decimalDigits;
  uint32_t bufferLength;
  LnaValue value;
  uint16_t formatLevel;
};

// A list of parameter descriptors. On the wire: u16 count, then the
// records as an array.
struct LnaParamList {
  uint16_t count;
  LnaParamRecord* records;
  uint16_t formatLevel;
  uint32_t rowCount;
};

// A bound column as the fetch layer sends it (sent only).
struct LnaBindRecord {
  int16_t cType;
  uint32_t boundLength;
  uint16_t longData;
};

// Bytes with their length. On the wire: u32 length, then the bytes as a
// counted block.
struct LnaDataBlock {
  uint32_t length;
  uint8_t* bytes;
};

// The first rows of the second execute forms: status, value count, u32,
// then the bytes (blockLength of them, a zero byte behind).
struct LnaRowBlock {
  int16_t status;
  uint16_t valueCount;
  uint32_t value;
  uint8_t* bytes;
  uint32_t blockLength;
};

// Element codecs of the array operations.
extern const LnaElementCodec kPutColumnDesc, kGetColumnDesc;
extern const LnaElementCodec kGetParamDesc, kPutParamDesc;
extern const LnaElementCodec kPutDiagRecord, kGetDiagRecord;
extern const LnaElementCodec kPutValue, kGetValue;            // basic form
extern const LnaElementCodec kPutValueArray, kGetValueArray;  // array form
extern const LnaElementCodec kPutParamRecord, kGetParamRecord;
extern const LnaElementCodec kPutParamList, kGetParamList;
extern const LnaElementCodec kPutBindRecord;

// The value codec on its own (basic and array forms).
int LnaPutValue(LnaMsgBuf* buffer, const LnaValue* value);
int LnaGetValue(LnaMsgBuf* buffer, LnaValue* value);
int LnaPutValueArray(LnaMsgBuf* buffer, const LnaValue* value);
int LnaGetValueArray(LnaMsgBuf* buffer, LnaValue* value);
// 1 when the value's bytes are a pointer (character or binary data, or
// an array of elements) in the given form.
int LnaValueHoldsPointer(const LnaValue* value, int arrayForm);
int LnaPutParamList(LnaMsgBuf* buffer, LnaParamList* list);
int LnaGetParamList(LnaMsgBuf* buffer, LnaParamList* list);
int LnaPutDataBlock(LnaMsgBuf* buffer, const LnaDataBlock* block);
int LnaGetDataBlock(LnaMsgBuf* buffer, LnaDataBlock* block);
// LnaGetDataBlock into the spare block when it has room (see
// LnaGetBlockInto).
int LnaGetDataBlockInto(LnaMsgBuf* buffer, LnaDataBlock* block, uint8_t* spare);
int LnaGetRowBlock(LnaMsgBuf* buffer, LnaRowBlock* block);
// LnaGetArray that also says how many elements came (0 when absent), so
// that what they hold can be released.
int LnaGetArrayCounted(LnaMsgBuf* buffer, void** out, uint32_t* count, uint16_t formatLevel,
                       const LnaElementCodec* codec, uint32_t elementSize);

// Releasing what a reply handed over. Each takes null; the bytes of
// received values are blocks of their own.
void LnaValueFreeData(LnaValue* value, int arrayForm);
void LnaValuesFree(LnaValue* values, uint32_t count);
void LnaParamListFreeReceived(LnaParamList* list);
void LnaParamListsFree(LnaParamList* lists, uint32_t count);
void LnaDataBlockFree(LnaDataBlock* block);
// A fetch's row block, done with, kept by its session for the next fetch
// reply (freed when one is kept already or it is large).
void LnaKeepRowBlock(LnaSession* session, LnaDataBlock* block);
void LnaRowBlockFree(LnaRowBlock* block);

// --- procedure stubs -------------------------------------------------------

int32_t _rpcLnaAllocStmtSP(LnaSession* session, uint32_t connection, uint32_t* statement);
// Sent on a session of its own, opened from the connection's server text
// (a copy; the caller's text stays) and closed after the reply.
int32_t _rpcLnaCancelSP(const char* serverText, const LnaOpenOptions* options, uint16_t serverId,
                        uint32_t statement);
int32_t _rpcLnaCancelStmtSP(LnaSession* session, uint32_t statement);
// Closes the session after the exchange, whatever its outcome.
int32_t _rpcLnaDisconnectSP(LnaSession* session, uint32_t connection);
// Copies the reply's records into records[0 .. capacity-1]; more records
// than the area holds is a decode failure.
int32_t _rpcLnaErrorSP(LnaSession* session, uint32_t connection, uint32_t statement, LnaDiagRecord* records,
                       uint16_t capacity, uint16_t* count);
// Every record the reply carries, in an area of the callee's (*records,
// null when none came) that the caller frees with MemFree.
int32_t _rpcLnaErrorAllSP(LnaSession* session, uint32_t connection, uint32_t statement, LnaDiagRecord** records,
                          uint16_t* count);
// The reply's array of parameter lists replaces the caller's second list:
// *outputLists (count *outputListCount) is the caller's to free with
// LnaParamListsFree.
int32_t _rpcLnaExecDirectMP(LnaSession* session, uint32_t statement, const char* sql, LnaParamList* params,
                            LnaParamList* second, ServerColumnDesc** columns, uint16_t* columnCount,
                            ServerParamDesc** paramDescs, uint16_t* paramCount, LnaParamList** outputLists,
                            uint32_t* outputListCount, uint32_t* rowCount, uint16_t* kind, uint32_t async);
int32_t _rpcLnaExecDirect2MP(LnaSession* session, uint32_t statement, const char* sql, LnaParamList* params,
                             LnaParamList* second, ServerColumnDesc** columns, uint16_t* columnCount,
                             ServerParamDesc** paramDescs, uint16_t* paramCount, LnaParamList** outputLists,
                             uint32_t* outputListCount, uint32_t* rowCount, LnaRowBlock* rows, uint16_t* kind,
                             uint32_t async);
int32_t _rpcLnaExecuteMP(LnaSession* session, uint32_t statement, LnaParamList* params, LnaParamList* second,
                         LnaParamList** outputLists, uint32_t* outputListCount, uint32_t* rowCount, uint32_t async);
int32_t _rpcLnaExecute2MP(LnaSession* session, uint32_t statement, LnaParamList* params, LnaParamList* second,
                          LnaParamList** outputLists, uint32_t* outputListCount, uint32_t* rowCount,
                          LnaRowBlock* rows, uint32_t async);
int32_t _rpcLnaFreeStmtSP(LnaSession* session, uint32_t statement, uint16_t option);
// Procedures 19, 20 and 22 hand back null values whenever their result is
// negative.
int32_t _rpcLnaGetConnectOptionSP(LnaSession* session, uint32_t connection, uint16_t option, LnaValue** values,
                                  uint32_t* valueCount);
int32_t _rpcLnaGetInfoSP(LnaSession* session, uint32_t connection, uint16_t infoType, uint32_t bufferLength,
                         LnaValue** values, uint32_t* valueCount, uint32_t* valueLength);
// The reply's value goes into *value (its bytes a new block for
// character and binary data).
int32_t _rpcLnaGetLongDataSP(LnaSession* session, uint32_t statement, uint16_t column, int16_t cType,
                             uint32_t bufferLength, LnaValue* value, uint32_t* length, uint32_t async);
int32_t _rpcLnaGetStmtAttrSP(LnaSession* session, uint32_t statement, uint16_t attribute, LnaValue** values,
                             uint32_t* valueCount);
int32_t _rpcLnaMoreResultsSP(LnaSession* session, uint32_t statement, uint32_t async);
int32_t _rpcLnaMoreResultsMP(LnaSession* session, uint32_t statement, ServerColumnDesc** columns,
                             uint16_t* columnCount, uint32_t* rowCount, uint32_t async);
// With positioned = 1 the request carries u8 1, the row and the block
// (freed by the stub once written). The reply's block, when the reply
// carries one, goes to *reply.
int32_t _rpcLnaParamDataSP(LnaSession* session, uint32_t statement, uint32_t positioned, uint16_t row,
                           LnaDataBlock* block, uint32_t* paramNumber, LnaDataBlock* reply);
int32_t _rpcLnaPrepareMP(LnaSession* session, uint32_t statement, const char* sql, ServerColumnDesc** columns,
                         uint16_t* columnCount, ServerParamDesc** paramDescs, uint16_t* paramCount, uint16_t* kind,
                         uint32_t async);
int32_t _rpcLnaPutLongDataSP(LnaSession* session, uint32_t statement, const LnaValue* value, uint32_t async);
int32_t _rpcLnaSetConnectOptionSP(LnaSession* session, uint32_t connection, uint16_t option, const LnaValue* value);
int32_t _rpcLnaSetConnectAttrSP(LnaSession* session, uint32_t connection, uint32_t attribute, const LnaValue* value,
                                uint32_t length);
int32_t _rpcLnaSetCursorNameSP(LnaSession* session, uint32_t statement, const char* cursor);
int32_t _rpcLnaSetStmtOptionSP(LnaSession* session, uint32_t statement, uint16_t option, const LnaValue* value);
// Attribute 19 sends its value in the array form.
int32_t _rpcLnaSetStmtAttrSP(LnaSession* session, uint32_t statement, uint32_t attribute, const LnaValue* value,
                             uint32_t length);
int32_t _rpcLnaTransactSP(LnaSession* session, uint32_t connection, uint16_t completionType);

// The catalog procedures (56 to 64): the result's column descriptions.
int32_t _rpcLnaColumnsSP(LnaSession* session, uint32_t statement, const char* qualifier, const char* owner,
                         const char* table, const char* column, ServerColumnDesc** columns, uint16_t* columnCount,
                         uint32_t async);
int32_t _rpcLnaForeignKeysSP(LnaSession* session, uint32_t statement, const char* pkQualifier, const char* pkOwner,
                             const char* pkTable, const char* fkQualifier, const char* fkOwner, const char* fkTable,
                             ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t _rpcLnaPrimaryKeysSP(LnaSession* session, uint32_t statement, const char* qualifier, const char* owner,
                             const char* table, ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t _rpcLnaProcedureColumnsSP(LnaSession* session, uint32_t statement, const char* qualifier,
                                  const char* owner, const char* procedure, const char* column,
                                  ServerColumnDesc** columns, uint16_t* columnCount, uint32_t async);
int32_t _rpcLnaProceduresSP(LnaSession* session, uint32_t statement, const char* qualifier, const char* owner,
                            const char* procedure, ServerColumnDesc** columns, uint16_t* columnCount,
                            uint32_t async);
int32_t _rpcLnaSpecialColumnsSP(LnaSession* session, uint32_t statement, uint16_t identifierType,
                                const char* qualifier, const char* owner, const char* table, uint16_t scope,
                                uint16_t nullable, ServerColumnDesc** columns, uint16_t* columnCount,
                                uint32_t async);
int32_t _rpcLnaStatisticsSP(LnaSession* session, uint32_t statement, const char* qualifier, const char* owner,
                            const char* table, uint16_t unique, uint16_t accuracy, ServerColumnDesc** columns,
                            uint16_t* columnCount, uint32_t async);
int32_t _rpcLnaTablesSP(LnaSession* session, uint32_t statement, const char* qualifier, const char* owner,
                        const char* table, uint32_t tableTypes, ServerColumnDesc** columns, uint16_t* columnCount,
                        uint32_t async);

// Fetch, positioned and bulk procedures. The binding arrays travel when
// either pointer is given (both then, a null one as -1); blocks of the
// caller that a stub sends are freed by it once written.
int32_t _rpcLnaExtendedFetchMP(LnaSession* session, uint32_t statement, uint16_t fetchType, uint32_t row,
                               uint8_t flag1, uint8_t flag2, uint16_t bindCount, LnaBindRecord* bindings,
                               LnaBindRecord* bookmarkBinding, uint32_t* rowsFetched, LnaDataBlock* rows);
// The bookmark block travels for bookmark kinds 1 and 2 with orientation 8.
int32_t _rpcLnaFetchScrollMP(LnaSession* session, uint32_t statement, uint16_t orientation, uint32_t offset,
                             uint8_t flag1, uint8_t flag2, uint16_t bindCount, uint32_t bookmarkKind,
                             LnaDataBlock* bookmark, LnaBindRecord* bindings, LnaBindRecord* bookmarkBinding,
                             uint32_t* rowsFetched, LnaDataBlock* rows);
int32_t _rpcLnaSetPosMP(LnaSession* session, uint32_t statement, uint16_t row, uint16_t operation,
                        uint16_t lockType, LnaParamList* params, uint16_t bindCount, LnaBindRecord* bindings,
                        LnaBindRecord* bookmarkBinding, uint16_t rowOpCount, const uint16_t* rowOps,
                        LnaDataBlock* rowsSent, LnaDataBlock* reply, uint32_t async);
// Sends the binding arrays and the block twice.
int32_t _rpcLnaBulkOperationsMP(LnaSession* session, uint32_t statement, uint16_t operation, LnaParamList* params,
                                uint16_t bindCount, LnaBindRecord* bindings, LnaBindRecord* bookmarkBinding,
                                LnaDataBlock* rowsSent, LnaDataBlock* reply, uint32_t async);

// --- the connect procedure (65) --------------------------------------------

constexpr uint32_t kConnectTextMax = 8192;  // block and text areas of procedure 65
constexpr uint32_t kInfoTextArea = 1280;    // every text of the information block
constexpr uint32_t kInfoTexts = 31;
constexpr uint32_t kInfoShorts = 28;
constexpr uint32_t kInfoLongs = 92;  // 25 + 41 of record 2, 26 of record 3 (the last read and kept unused)

// Thread error code of a session refused because the connect would send
// its password in plain frames to a peer off this machine.
constexpr int32_t kErrPlainPassword = 180;
// No reply within the application's connection time-out.
constexpr int32_t kErrReplyTimeout = 181;
// "Wire Encryption" is ALWAYS here and the server offers none.
constexpr int32_t kErrNoEncryptionOffered = 182;
// The wire-encryption handshake failed (its status: LnaCryptoFailureStatus).
constexpr int32_t kErrNegotiation = 183;
// The crypto manager could not be loaded (its status likewise).
constexpr int32_t kErrCryptoManager = 184;
// The resumable session's peer stayed silent for the whole resume window.
constexpr int32_t kErrSilentPeer = 185;
// The connect text with the client's address and address list does not
// fit the characters the connect block carries.
constexpr int32_t kErrConnectTextTooLong = 186;
// The characters of connect text the block carries after its two bytes.
constexpr uint32_t kConnectTextRoom = kConnectTextMax - 2;
// Session error word when the address list does not fit the text.
constexpr uint32_t kErrWordAddressList = 145;

// The information block of the connect reply: the texts, 16-bit and
// 32-bit values in wire order; LnaInfoLookup finds an information type's
// slot through the shared wire table. The texts are kept at their own
// lengths (each still at most kInfoTextArea bytes with its terminator)
// one after another in one block: a connection keeps it for its life.
struct LnaInfoBlock {
  char* textArea;               // MemCalloc'd; null when no text was read
  uint16_t textAt[kInfoTexts];  // each text's start in textArea
  uint16_t shorts[kInfoShorts];
  uint32_t longs[kInfoLongs];
};
static_assert(uint64_t{kInfoTexts} * kInfoTextArea <= 0xFFFF, "the text offsets fit 16 bits");
// Text i of the block in wire order; an empty text when none was read.
const char* LnaInfoText(const LnaInfoBlock* info, uint32_t i);
// Frees the block's texts (the values stay).
void LnaInfoBlockFree(LnaInfoBlock* info);

// A row of the server's type table (the columns of SQLGetTypeInfo).
struct LnaTypeInfoRecord {
  char typeName[128];
  int16_t sqlType;
  uint32_t columnSize;
  char literalPrefix[128];
  char literalSuffix[128];
  char createParams[128];
  uint16_t nullable;
  uint16_t caseSensitive;
  uint16_t searchable;
  uint16_t unsignedAttribute;
  uint16_t fixedPrecScale;
  uint16_t autoUniqueValue;
  char localTypeName[128];
  int16_t minimumScale;
  int16_t maximumScale;
};

// Records D of the connect reply: a name and a value.
struct LnaServerName {
  char name[128];
  uint32_t value;
};

// Record E: the server's attribute values; the fifth is the feature word.
struct LnaServerAttributes {
  uint32_t value1;
  uint32_t value2;
  char text[257];
  uint32_t value4;
  uint32_t features;
  uint32_t value6;
};

struct LnaConnectReply {
  uint32_t connectionHandle;
  uint16_t serverId;
  uint32_t valueA;
  LnaInfoBlock info;         // its texts MemCalloc'd; the caller frees (LnaConnectReplyFree)
  LnaTypeInfoRecord* types;  // MemCalloc'd; the caller frees (LnaConnectReplyFree)
  uint32_t typeCount;
  uint16_t valueB;
  LnaServerName* names;
  uint32_t nameCount;
  uint16_t valueC;
  uint16_t functions[100];
  LnaServerAttributes attributes;
  uint32_t statementDefaults[13];
};

// Opens a session to one server of the comma-separated list (an entry
// that fails is dropped and another is picked at random, until none is
// left), completes the connection text with ClntIP and AddressList, sends
// it scrambled with the area size and the ODBC version, and reads the
// reply. The session (null when none opened) goes to *session in every
// case. options: login time-out and AllowPlainPassword; the stub sets
// "carries a password" itself from the text's PWD.
int32_t _rpcLnaConnectSP(const char* serverText, const char* connectText, const LnaOpenOptions* options,
                         uint32_t odbcVersion, char* returnedText, uint32_t returnedSize, LnaConnectReply* reply,
                         LnaSession** session);
void LnaConnectReplyFree(LnaConnectReply* reply);
// Reads the reply values of procedure 65 from the buffer's read position
// (the fuzz targets feed it directly).
int32_t LnaGetConnectReply(LnaMsgBuf* buffer, char* returnedText, uint32_t returnedSize, LnaConnectReply* reply);

// Picks an entry of the comma-separated list at random into chosen
// (size bytes), after removing the entry `remove` (null: none) from the
// list in place. 1, or 0 when the list is empty.
int32_t LnaPickServer(char* list, char* chosen, uint32_t size, const char* remove);
// Appends ";AddressList=a,b,...;" with this computer's addresses; the
// text (room bytes) is cut back and 0x80004009 returned when they do not
// fit, 0x80004005 when the addresses cannot be read.
uint32_t LnaAppendAddressList(char* text, uint32_t room);
void LnaScramble(const uint8_t* source, uint32_t length, uint8_t* destination);
void LnaUnscramble(const uint8_t* source, uint32_t length, uint8_t* destination);
uint32_t LnaGcd(uint32_t a, uint32_t b);

// An information type's slot: kind 1 text, 2 16-bit, 3 32-bit; 0 when the
// block does not carry the type.
int32_t LnaInfoLookup(const LnaInfoBlock* info, int32_t infoType, const char** text, uint32_t* value);
// The connection's capability flags from the block's DBMS version text:
// 0x16 from major version 8 on, else 0x12.
uint32_t LnaCapabilityFlags(const LnaInfoBlock* info);

#endif  // QLODBCPROTO_STUBS_H
