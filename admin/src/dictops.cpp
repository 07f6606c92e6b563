// The dictionary requests: open, create and close a dictionary (or a
// database through a connection), its table names, definitions and
// statistics, tables and indexes added and dropped, users and groups, the
// file list and COBOL schema statements. Each one is a get request to the
// component that holds dictionaries; records convert between versions by
// the engine's version.
#include <qlclient/byteorder.h>
#include <qladmin/dtdictionary.h>
#include <qxcore/qxmem.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "admin.h"
#include "dictionary.h"
#include "dictops.h"
#include "dictrecords.h"
#include "entryguard.h"

using namespace qla;
namespace rec = qla::rec;

namespace {

// Builds little-endian request bodies, sends them to the component found by resolve, and turns the
// replies into records or texts for the caller. Opening a dictionary or database yields a handle;
// later calls look it up, start the body with the server's dictionary id and mostly go through
// exchange, which keeps the reply's detail and fetches its message. The engine level decides the
// record version on the wire: 950 for names, tables and indexes, 940 for statistics. Where the
// caller's version differs, records are converted on the way. Closing releases the handle and
// destroys the dictionary.
constexpr uint16_t kOpen = 4132, kClose = 4133, kCreate = 4134, kNames1 = 4135, kTable1 = 4136, kAddTable1 = 4137;
constexpr uint16_t kDropTable = 4138, kDropIndex = 4139, kAddIndex1 = 4140, kDropIndexByName = 4141;
constexpr uint16_t kOpenDatabase = 4142, kCloseDatabase = 4143, kCobol = 4144, kStat1 = 4145, kStat2 = 4146;
constexpr uint16_t kNames2 = 4147, kTable2 = 4148, kAddTable2 = 4149, kAddIndex2 = 4150, kDropUser = 4151;
constexpr uint16_t kRemoveFromGroup = 4152, kAddToGroup = 4153, kCreateUser = 4160, kAlterName = 4161;
constexpr uint16_t kAlterPassword = 4162, kCreateGroup = 4163, kDropGroup = 4164, kTable3 = 4165, kFileList = 4169;
constexpr uint32_t kBig = 65535;
constexpr uint32_t kSmall = kErrorTextBytes + 8;

using dict::Reply;

// Sends the request. The request layer's status (0 when delivered); a
// delivered reply shorter than its status and detail gives 28.
uint16_t send(DtDictionary* d, uint16_t option, bool mark, const std::vector<uint8_t>& body, uint32_t receiveSize,
              Reply* r) {
  // The zero fill means that bytes the server did not send read as 0. Callers ask for 263 bytes or
  // more, so the two words read below lie inside the buffer.
  r->bytes.assign(receiveSize, 0);
  const uint16_t status = upiDBUGetInfoReceived(d->connection, d->component, option, mark ? 1 : 0,
                                                static_cast<uint32_t>(body.size()), body.data(), receiveSize,
                                                r->bytes.data(), &r->received);
  if (status) return status;
  if (r->received < 8) return DT_MALFORMED_REPLY;
  r->status = GetLE32(r->data());
  r->detail = static_cast<int32_t>(GetLE32(r->data() + 4));
  return 0;
}

// Reads lastDetail, so callers store the reply's detail first; a detail of 0 leaves the error text
// alone.
void lookUp(DtDictionary* d) {
  if (d->lastDetail)
    LookUpCatalogMessage(d, static_cast<uint32_t>(d->lastDetail), d->catalog.errorText, d->catalog.errorTextSize);
}

// The usual exchange: the detail kept, a failing status with its message.
uint16_t exchange(DtDictionary* d, uint16_t option, bool mark, const std::vector<uint8_t>& body, uint32_t receiveSize,
                  Reply* r) {
  // Cleared first so that a request without a usable reply does not leave the previous call's
  // detail behind.
  d->lastDetail = 0;
  const uint16_t sent = send(d, option, mark, body, receiveSize, r);
  // A short reply keeps its own status, while the request layer's other statuses fold into
  // DT_FAILURE.
  if (sent == DT_MALFORMED_REPLY) return sent;
  if (sent) return DT_FAILURE;
  d->lastDetail = r->detail;
  if (r->status) {
    lookUp(d);
    return static_cast<uint16_t>(r->status);
  }
  return 0;
}

// Texts of marked requests convert from the caller's encoding to the
// server's and back, whichever of the two is UTF-8.
rec::Conversion converts(const DtDictionary* d) {
  // Nonzero marks UTF-8. With the caller at 1 and the server at 0 the result is kUtf8ToLocal; when
  // both sides agree, or the call leaves both zeros in place, it is kNone.
  uint16_t c = 0, s = 0;
  GetConnectionEncodings(d->connection, &c, &s);
  if ((c != 0) == (s != 0)) return rec::Conversion::kNone;
  return s ? rec::Conversion::kLocalToUtf8 : rec::Conversion::kUtf8ToLocal;
}

// Bytes 0 and 1 of the body hold the server's id cut to 16 bits, so the fields that follow begin
// at offset 2. An id of -1, meaning none was received, goes out as FF FF.
std::vector<uint8_t> withId(const DtDictionary* d) {
  std::vector<uint8_t> body(2);
  PutLE16(body.data(), static_cast<uint16_t>(d->catalog.dictionaryId));
  return body;
}

// [u16 L = length + 4][text][0][0] of the requests without the mark.
void appendItem(std::vector<uint8_t>* body, const char* text, bool spare = true) {
  // The length word counts itself, the text and the two zeros: abc gives 7, then the three letters
  // and 00 00. A null text is written as an empty one with length 4.
  const size_t n = text ? std::strlen(text) : 0;
  const size_t at = body->size();
  body->resize(at + 2 + n + 1 + (spare ? 1 : 0), 0);
  PutLE16(body->data() + at, static_cast<uint32_t>(n + 4));
  if (n) std::memcpy(body->data() + at + 2, text, n);
}

// String elements of the marked requests. 0, or the element's status.
uint16_t appendElements(const DtDictionary* d, std::vector<uint8_t>* body, std::initializer_list<const char*> texts,
                        uint32_t* written) {
  for (const char* t : texts) {
    const size_t n = t ? std::strlen(t) : 0;
    const size_t at = body->size();
    // Reserves three bytes for each byte of text plus 8, lets the element be written, then cuts
    // the body back to the cursor. The cursor is taken after the resize because growing the vector
    // can move its storage.
    body->resize(at + n * 3 + 8);
    uint8_t* cursor = body->data() + at;
    const uint16_t status = AppendStringElement(d->connection, &cursor, body->data() + body->size(), t, 0, written);
    if (status) return status;
    body->resize(static_cast<size_t>(cursor - body->data()));
  }
  return 0;
}

// A ZString item written into the body.
uint16_t appendZString(std::vector<uint8_t>* body, const char* text, rec::Conversion utf8) {
  // Works like appendElements, with the same reserve and trim, but the caller names the conversion
  // instead of passing a connection, and a null text becomes an empty item.
  const size_t n = text ? std::strlen(text) : 0;
  const size_t at = body->size();
  body->resize(at + n * 3 + 8);
  uint8_t* cursor = body->data() + at;
  const uint16_t status =
      rec::upiXltUTF8MarshallTPZString(&cursor, body->data() + body->size(), text ? text : "", rec::kNoMaximum, utf8);
  if (status) return status;
  body->resize(static_cast<size_t>(cursor - body->data()));
  return 0;
}

// A status from the exceptions an operation may raise.
template <typename Fn>
uint16_t guarded(Fn fn) {
  // Building bodies and strings can throw; the exception ends here as a status. bad_alloc has to
  // be caught before the general case, or running out of memory would come back as DT_FAILURE.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return DT_NO_MEMORY;
  } catch (...) {
    return DT_FAILURE;
  }
}


// Resolves the dictionary's component and engine version.
uint16_t resolve(DtDictionary* d) {
  // Has to run once the connection is set and before the first send, which uses the component.
  // Engines below level 850 are refused, for example major 8 and minor 40, which make 840.
  DbuVersionRecord v{};
  uint16_t component = 0;
  if (upiGetXltInfo(d->connection, &component, &v)) return DT_FAILURE;
  d->component = component;
  d->engineVersion = EngineLevel(v);
  return d->engineVersion >= 850 ? 0 : DT_FAILURE;
}

// Leaves the connection and the handle's position alone: callers that own the connection
// disconnect first, while d still holds its number, and closeOne empties the position before the
// object goes.
void destroy(DtDictionary* d) {
  StopCatalogContext(d);
  delete d;
}

// Create and open differ in where the credentials go: create uses them to connect to the server
// and sends empty items, open connects with empty ones and sends them in the request. *handle is
// set to 0 after the argument checks and gets its value as the last step.
uint16_t openOrCreate(bool create, const char* path, DtHandle* handle, const char* user, const char* password) {
  if (!path) return DT_BAD_PATH;
  if (!handle) return DT_FAILURE;
  *handle = 0;
  auto* d = new (std::nothrow) DtDictionary;
  if (!d) return DT_NO_MEMORY;
  StartCatalogContext(d, ErrorText(), kErrorTextBytes);
  std::string serverPath, server;
  if (SplitDictionaryPath(path, &serverPath, &server)) {
    destroy(d);
    return DT_BAD_PATH;
  }
  // A path without a server keeps connection -1 and ownsConnection false, so nothing is
  // disconnected later.
  if (!server.empty()) {
    int32_t connection = -1;
    if (DtConnectServer(server.c_str(), create ? user : "", create ? password : "", &connection)) {
      destroy(d);
      return DT_FAILURE;
    }
    d->connection = connection;
    d->ownsConnection = true;
  }
  // A failed open gives back the connection it made.
  auto fail = [d](uint16_t status) {
    if (d->ownsConnection) DtDisconnect(d->connection);
    destroy(d);
    return status;
  };
  if (resolve(d)) return fail(DT_FAILURE);
  std::vector<uint8_t> body;
  // Path, user and password go in this order, with no dictionary id in front since the server has
  // not given one yet.
  appendItem(&body, serverPath.c_str());
  appendItem(&body, create ? "" : user);
  appendItem(&body, create ? "" : password);
  Reply r;
  d->lastDetail = 0;
  const uint16_t sent = send(d, create ? kCreate : kOpen, false, body, kSmall + 10, &r);
  if (sent) return fail(sent == DT_MALFORMED_REPLY ? sent : DT_FAILURE);
  // The status is the reply's first 16-bit word.
  const uint16_t status = GetLE16(r.data());
  d->lastDetail = r.detail;
  // The id is read from offset 8 when the reply reaches 10 bytes; otherwise it stays -1.
  if (r.received >= 10) d->catalog.dictionaryId = static_cast<int16_t>(GetLE16(r.data() + 8));
  if (status) {
    // The message lands in the process-wide ErrorText buffer, so it outlives the dictionary that
    // fail destroys next, and DtGetError can still return it.
    lookUp(d);
    return fail(status);
  }
  const DtHandle h = AssignDictionaryHandle(d);
  if (!h) return fail(DT_NO_MEMORY);
  *handle = h;
  return 0;
}

// Local cleanup happens whatever the server answers: even when the send fails, the handle is
// released and the dictionary destroyed, so the handle no longer names it afterwards.
uint16_t closeOne(DtHandle handle, uint16_t option) {
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_CLOSE_UNKNOWN;
  Reply r;
  d->lastDetail = 0;
  uint16_t result = DT_FAILURE;
  // The body takes the id before the next line sets it back to -1.
  if (send(d, option, false, withId(d), kSmall, &r) == 0) {
    d->catalog.dictionaryId = -1;
    d->lastDetail = r.detail;
    result = static_cast<uint16_t>(r.status);
  }
  if (result && d->lastDetail) lookUp(d);
  // Only a dictionary close gives back a connection, and only one that openOrCreate made; a
  // database runs on the caller's connection, which stays open.
  if (option == kClose && d->ownsConnection && d->connection != -1 && d->connection != -2) DtDisconnect(d->connection);
  ReleaseDictionaryHandle(handle);
  destroy(d);
  return result;
}

// Table names into entries of `width` bytes (text width - 1).
template <size_t Width>
uint16_t tableNames(DtHandle handle, char (**names)[Width], uint16_t* count) {
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!names || !count) return DT_FAILURE;
  *names = nullptr;
  *count = 0;
  return guarded([&]() -> uint16_t {
    // From level 950 the newer, marked request is used. The choice follows the engine and not the
    // caller's Width, so ReadTableNames is told both.
    const bool newer = d->engineVersion >= 950;
    Reply r;
    const uint16_t status = exchange(d, newer ? kNames2 : kNames1, newer, withId(d), kBig, &r);
    if (status) return status;
    void* out = nullptr;
    uint32_t n = 0;
    const uint16_t read = dict::ReadTableNames(r, newer, converts(d), Width, &out, &n);
    if (read) return read;
    *names = static_cast<char(*)[Width]>(out);
    *count = static_cast<uint16_t>(n);
    return 0;
  });
}

// The three records of a table in the other version: all or none.
template <typename T1, typename C1, typename X1, typename T2, typename C2, typename X2>
uint16_t convertTable(uint16_t (*ft)(const T1*, uint32_t, T2**), uint16_t (*fc)(const C1*, uint32_t, C2**),
                      uint16_t (*fx)(const X1*, uint32_t, X2**), const T1* t1, const C1* c1, uint16_t nc,
                      const X1* x1, uint16_t ni, T2** t, C2** c, X2** x) {
  *t = nullptr, *c = nullptr, *x = nullptr;
  // Table, columns and indexes are converted in turn, and the first failure stops the chain. What
  // was made up to then is freed; the rest is still null, which DtFreeTable skips.
  uint16_t status = ft(t1, 1, t);
  if (!status) status = fc(c1, nc, c);
  if (!status) status = fx(x1, ni, x);
  if (status) {
    DtFreeTable(*t, *c, *x);
    *t = nullptr, *c = nullptr, *x = nullptr;
  }
  return status;
}

template <typename A, typename B, typename C>
void clearOutputs(A** info, B** columns, uint16_t* columnCount, C** indexes, uint16_t* indexCount) {
  // Checked one by one because getEither and DtGetTable3 call this before they test their
  // arguments, so that even an unknown handle leaves the outputs empty.
  if (info) *info = nullptr;
  if (columns) *columns = nullptr;
  if (columnCount) *columnCount = 0;
  if (indexes) *indexes = nullptr;
  if (indexCount) *indexCount = 0;
}

uint16_t getTable1Request(DtDictionary* d, const char* table, Reply* r) {
  std::vector<uint8_t> body = withId(d);
  appendItem(&body, table);
  return exchange(d, kTable1, false, body, kBig, r);
}

// Serves kTable2 and kTable3 with the same body layout. Only kTable3 is sent with the mark and
// uses the connection's conversion for the name; kTable2 passes a default Conversion.
uint16_t getTable2Request(DtDictionary* d, const char* table, uint16_t option, Reply* r) {
  std::vector<uint8_t> body = withId(d);
  const uint16_t status = appendZString(&body, table, option == kTable3 ? converts(d) : rec::Conversion{});
  if (status) return status;
  return exchange(d, option, option == kTable3, body, kBig, r);
}

// The marshalled add-table request of version 2 records.
uint16_t addTable2(DtDictionary* d, const TableInfo2* info, const ColumnMap2* columns, uint16_t nc,
                   const IndexMap2* indexes, uint16_t ni) {
  std::vector<uint8_t> body = withId(d);
  const size_t at = body.size();
  // Three times the record sizes leaves room for texts that grow in conversion. The whole body is
  // sized once, since cursor and end point into it and another resize could invalidate them.
  body.resize(at + 4 + 3 * (sizeof(TableInfo2) + nc * sizeof(ColumnMap2) + ni * sizeof(IndexMap2)) + 64);
  // The counts sit at offsets 2 and 4, directly after the id, and the records start at 6.
  PutLE16(body.data() + at, nc);
  PutLE16(body.data() + at + 2, ni);
  uint8_t* cursor = body.data() + at + 4;
  const uint8_t* end = body.data() + body.size();
  const rec::Conversion utf8 = converts(d);
  uint16_t status = rec::upiXltMarshallTableInfo2TPZStr(&cursor, end, info, utf8);
  if (!status) status = rec::upiXltMarshallColumnMap2TPZStr(&cursor, end, columns, nc, utf8);
  if (!status) status = rec::MarshallIndexMap2(&cursor, end, indexes, ni, utf8);
  if (status) return status;
  body.resize(static_cast<size_t>(cursor - body.data()));
  Reply r;
  return exchange(d, kAddTable2, true, body, kSmall, &r);
}

// Version 1 records travel as their raw bytes, with no marshalling or text conversion. With 2
// columns and 1 index the body is the 2-byte id, 4 bytes of counts, one TableInfo, two ColumnMap,
// one IndexMap and a closing zero byte.
uint16_t addTable1(DtDictionary* d, const TableInfo* info, const ColumnMap* columns, uint16_t nc,
                   const IndexMap* indexes, uint16_t ni) {
  std::vector<uint8_t> body = withId(d);
  const size_t at = body.size();
  body.resize(at + 4 + sizeof(TableInfo) + nc * sizeof(ColumnMap) + ni * sizeof(IndexMap) + 1, 0);
  PutLE16(body.data() + at, nc);
  PutLE16(body.data() + at + 2, ni);
  std::memcpy(body.data() + at + 4, info, sizeof(TableInfo));
  if (nc) std::memcpy(body.data() + at + 4 + sizeof(TableInfo), columns, nc * sizeof(ColumnMap));
  if (ni) std::memcpy(body.data() + at + 4 + sizeof(TableInfo) + nc * sizeof(ColumnMap), indexes, ni * sizeof(IndexMap));
  Reply r;
  return exchange(d, kAddTable1, false, body, kSmall, &r);
}

uint16_t addIndex2(DtDictionary* d, const char* table, const IndexMap2* indexes, uint16_t n) {
  std::vector<uint8_t> body = withId(d);
  // Widens the 2-byte id head to 4 so that the index count fits at offset 2. The name comes next
  // and the index records last.
  body.resize(4);
  PutLE16(body.data() + 2, n);
  const rec::Conversion utf8 = converts(d);
  uint16_t status = appendZString(&body, table, utf8);
  if (status) return status;
  const size_t at = body.size();
  body.resize(at + 3 * n * sizeof(IndexMap2) + 16);
  uint8_t* cursor = body.data() + at;
  status = rec::MarshallIndexMap2(&cursor, body.data() + body.size(), indexes, n, utf8);
  if (status) return status;
  body.resize(static_cast<size_t>(cursor - body.data()));
  Reply r;
  return exchange(d, kAddIndex2, true, body, kSmall, &r);
}

uint16_t addIndex1(DtDictionary* d, const char* table, const IndexMap* indexes, uint16_t n) {
  std::vector<uint8_t> body = withId(d);
  // Here the raw records come before the name, the reverse of addIndex2: id at 0, count at 2,
  // records from 4, then the name's item.
  body.resize(4 + n * sizeof(IndexMap));
  PutLE16(body.data() + 2, n);
  if (n) std::memcpy(body.data() + 4, indexes, n * sizeof(IndexMap));
  // The name's item and its spare byte, and one zero byte more.
  appendItem(&body, table);
  body.push_back(0);
  Reply r;
  return exchange(d, kAddIndex1, false, body, kSmall, &r);
}

// The operations of string elements: the head, the texts, the trailing
// zero bytes, then the usual exchange.
uint16_t elements(DtHandle handle, uint16_t option, std::vector<uint8_t> head, std::initializer_list<const char*> texts,
                  uint32_t trailingZeros, uint32_t receiveSize) {
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  return guarded([&]() -> uint16_t {
    // The fixed words in head go between the id and the texts, so a DtDropTable with option 1
    // sends the id, 01 00, then the name.
    std::vector<uint8_t> body = withId(d);
    body.insert(body.end(), head.begin(), head.end());
    uint32_t written = 0;
    if (appendElements(d, &body, texts, &written)) return DT_FAILURE;
    body.resize(body.size() + trailingZeros, 0);
    Reply r;
    return exchange(d, option, true, body, receiveSize, &r);
  });
}

}  // namespace

QLADMIN_API DtError DtOpenDictionary(const char* path, DtHandle* handle, const char* user, const char* password) {
  QL_ADMIN_TRY
  return guarded([&] { return openOrCreate(false, path, handle, user, password); });
  QL_ADMIN_CATCH_DT
}

// User and password serve the connection to the server named in the path; a path without a server
// does not use them.
QLADMIN_API DtError DtCreateDictionary(const char* path, DtHandle* handle, const char* user, const char* password) {
  QL_ADMIN_TRY
  return guarded([&] { return openOrCreate(true, path, handle, user, password); });
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCloseDictionary(DtHandle handle) {
  QL_ADMIN_TRY
  return closeOne(handle, kClose);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtCloseDatabase(DtHandle handle) {
  QL_ADMIN_TRY
  return closeOne(handle, kCloseDatabase);
  QL_ADMIN_CATCH_DT
}

// Runs openOrCreate's steps over a connection the caller already has. ownsConnection stays false,
// so neither a failure here nor a later close disconnects it.
QLADMIN_API DtError DtOpenDatabase(int32_t connection, const char* database, const char* user, const char* password,
                                   DtHandle* handle) {
  QL_ADMIN_TRY
  if (!IsValidConnection(connection)) return D_E_INVALID_HANDLE;
  // DtOpenDictionary writes a null user or password as an empty item; here null texts are refused.
  if (!database || !user || !password || !handle) return D_E_NULL_POINTER;
  *handle = 0;
  auto* d = new (std::nothrow) DtDictionary;
  if (!d) return 7030;
  StartCatalogContext(d, ErrorText(), kErrorTextBytes);
  d->connection = connection;
  auto fail = [d](uint16_t status) {
    destroy(d);
    return status;
  };
  if (resolve(d)) return fail(D_E_FAILURE);
  std::vector<uint8_t> body;
  uint32_t written = 0;
  if (appendElements(d, &body, {database, user, password}, &written)) return fail(D_E_FAILURE);
  Reply r;
  const uint16_t sent = send(d, kOpenDatabase, true, body, kSmall + 10, &r);
  if (sent) return fail(sent == DBU_ACCESS_DENIED ? D_E_ACCESS_DENIED : D_E_FAILURE);
  d->lastDetail = r.detail;
  if (r.received >= 10) d->catalog.dictionaryId = static_cast<int16_t>(GetLE16(r.data() + 8));
  if (r.status) {
    lookUp(d);
    // A server status of 1 becomes D_E_FAILURE; other values go to the caller cut to 16 bits.
    return fail(r.status == 1 ? D_E_FAILURE : static_cast<uint16_t>(r.status));
  }
  const DtHandle h = AssignDictionaryHandle(d);
  if (!h) return fail(7030);
  *handle = h;
  return 0;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetTableNames(DtHandle handle, DtTableName** names, uint16_t* count) {
  QL_ADMIN_TRY
  return tableNames<21>(handle, names, count);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtGetTableNames1(DtHandle handle, DtTableName** names, uint16_t* count) {
  QL_ADMIN_TRY
  return tableNames<21>(handle, names, count);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtGetTableNames2(DtHandle handle, DtTableName2** names, uint16_t* count) {
  QL_ADMIN_TRY
  return tableNames<249>(handle, names, count);
  QL_ADMIN_CATCH_DT
}
// One call frees both entry widths, so the numbered variants below just forward to it.
QLADMIN_API DtError DtFreeTableNames(void* names) {
  QL_ADMIN_TRY
  rec::FreeRecords(names);
  return 0;
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtFreeTableNames1(void* names) {
  QL_ADMIN_TRY
  return DtFreeTableNames(names);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtFreeTableNames2(void* names) {
  QL_ADMIN_TRY
  return DtFreeTableNames(names);
  QL_ADMIN_CATCH_DT
}

// Each part is tested on its own, since convertTable and addEither pass sets in which some or all
// of the records are null.
QLADMIN_API DtError DtFreeTable(void* info, void* columns, void* indexes) {
  QL_ADMIN_TRY
  if (info) rec::FreeRecords(info);
  if (columns) rec::FreeRecords(columns);
  if (indexes) rec::FreeRecords(indexes);
  return 0;
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtFreeTable1(void* info, void* columns, void* indexes) {
  QL_ADMIN_TRY
  return DtFreeTable(info, columns, indexes);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtFreeTable2(void* info, void* columns, void* indexes) {
  QL_ADMIN_TRY
  return DtFreeTable(info, columns, indexes);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtFreeTable3(void* info, void* columns, void* indexes) {
  QL_ADMIN_TRY
  return DtFreeTable(info, columns, indexes);
  QL_ADMIN_CATCH_DT
}

namespace {

// Shares its parameter shape with fetchTable2 so that getEither can take either one as fetch or
// fetchOther.
uint16_t fetchTable1(DtDictionary* d, const char* table, TableInfo** info, ColumnMap** columns, uint16_t* nc,
                     IndexMap** indexes, uint16_t* ni) {
  Reply r;
  const uint16_t status = getTable1Request(d, table, &r);
  return status ? status : dict::ReadTable1(r, info, columns, nc, indexes, ni);
}

uint16_t fetchTable2(DtDictionary* d, const char* table, TableInfo2** info, ColumnMap2** columns, uint16_t* nc,
                     IndexMap2** indexes, uint16_t* ni) {
  Reply r;
  const uint16_t status = getTable2Request(d, table, kTable2, &r);
  return status ? status : dict::ReadTable2(r, false, converts(d), info, columns, nc, indexes, ni);
}

// A table read in the caller's records when the engine sends that
// version, else read in the other one and converted.
template <typename T, typename C, typename X, typename T2, typename C2, typename X2>
uint16_t getEither(DtHandle handle, const char* table, bool wide, T** info, C** columns, uint16_t* columnCount,
                   X** indexes, uint16_t* indexCount,
                   uint16_t (*fetch)(DtDictionary*, const char*, T**, C**, uint16_t*, X**, uint16_t*),
                   uint16_t (*fetchOther)(DtDictionary*, const char*, T2**, C2**, uint16_t*, X2**, uint16_t*),
                   uint16_t (*ft)(const T2*, uint32_t, T**), uint16_t (*fc)(const C2*, uint32_t, C**),
                   uint16_t (*fx)(const X2*, uint32_t, X**)) {
  clearOutputs(info, columns, columnCount, indexes, indexCount);
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || !info || !columns || !columnCount || !indexes || !indexCount) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    // Engines from 950 send version 2. At level 1000 with wide false the two sides differ, so
    // version 2 is fetched and narrowed; at 900 with wide false they agree and the records go
    // straight to the caller.
    if ((d->engineVersion >= 950) == wide) return fetch(d, table, info, columns, columnCount, indexes, indexCount);
    T2* t = nullptr;
    C2* c = nullptr;
    X2* x = nullptr;
    uint16_t nc = 0, ni = 0;
    uint16_t status = fetchOther(d, table, &t, &c, &nc, &x, &ni);
    if (status) return status;
    // The converted set is separate from the fetched one, so the fetched set is freed on success
    // and on failure alike.
    status = convertTable(ft, fc, fx, t, c, nc, x, ni, info, columns, indexes);
    DtFreeTable(t, c, x);
    if (!status) *columnCount = nc, *indexCount = ni;
    return status;
  });
}

}  // namespace

QLADMIN_API DtError DtGetTable(DtHandle handle, const char* table, TableInfo** info, ColumnMap** columns,
                               uint16_t* columnCount, IndexMap** indexes, uint16_t* indexCount) {
  QL_ADMIN_TRY
  return getEither(handle, table, false, info, columns, columnCount, indexes, indexCount, fetchTable1, fetchTable2,
                   rec::NarrowTableInfo, rec::NarrowColumnMap, rec::NarrowIndexMap);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetTable1(DtHandle handle, const char* table, TableInfo** info, ColumnMap** columns,
                                uint16_t* columnCount, IndexMap** indexes, uint16_t* indexCount) {
  QL_ADMIN_TRY
  return DtGetTable(handle, table, info, columns, columnCount, indexes, indexCount);
  QL_ADMIN_CATCH_DT
}

// The mirror of DtGetTable: below level 950 the version 1 records are fetched and widened.
QLADMIN_API DtError DtGetTable2(DtHandle handle, const char* table, TableInfo2** info, ColumnMap2** columns,
                                uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount) {
  QL_ADMIN_TRY
  return getEither(handle, table, true, info, columns, columnCount, indexes, indexCount, fetchTable2, fetchTable1,
                   rec::WidenTableInfo, rec::WidenColumnMap, rec::WidenIndexMap);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetTable3(DtHandle handle, const char* table, TableInfo2** info, ColumnMap3** columns,
                                uint16_t* columnCount, IndexMap2** indexes, uint16_t* indexCount) {
  QL_ADMIN_TRY
  clearOutputs(info, columns, columnCount, indexes, indexCount);
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || !info || !columns || !columnCount || !indexes || !indexCount) return DT_FAILURE;
  // There is no conversion from an older version here, so an engine below 1010 gives DT_FAILURE
  // without a request being sent.
  if (d->engineVersion < 1010) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    Reply r;
    const uint16_t status = getTable2Request(d, table, kTable3, &r);
    return status ? status : dict::ReadTable3(r, converts(d), info, columns, columnCount, indexes, indexCount);
  });
  QL_ADMIN_CATCH_DT
}

namespace {

// second picks both the request and the output: with false, one is filled and two may be null;
// with true it is the other way round.
uint16_t tableStat(DtDictionary* d, const char* table, bool second, TableStat* one, TableStat2* two) {
  Reply r;
  std::vector<uint8_t> body = withId(d);
  uint16_t status = 0;
  if (!second) {
    status = appendZString(&body, table, false);
    if (status) return status;
    body.push_back(0);  // the request counts one byte more
    status = exchange(d, kStat1, false, body, kBig, &r);
    if (status) return status;
    // The record starts after the status and detail words. The size is tested because the receive
    // buffer is zero-filled to its full length, and a short reply would otherwise pass as a record
    // with zeros.
    if (r.received < 8 + sizeof(TableStat)) return DT_MALFORMED_REPLY;
    std::memcpy(one, r.data() + 8, sizeof(TableStat));
    return 0;
  }
  status = appendZString(&body, table, converts(d));
  if (status) return status;
  // The request's size leaves room for the name's conversion.
  const size_t sized = 3 * std::strlen(table) + 5;
  // For the name emp the size is 3 * 3 + 5 = 14; a shorter body is filled up with zeros, and a
  // longer one is left as it is.
  if (body.size() < sized) body.resize(sized, 0);
  status = exchange(d, kStat2, true, body, kBig, &r);
  if (status) return status;
  if (r.received < 8 + sizeof(TableStat2)) return DT_MALFORMED_REPLY;
  std::memcpy(two, r.data() + 8, sizeof(TableStat2));
  char* texts[3] = {two->text1, two->text2, two->text3};
  for (char* t : texts) {
    // Closes each text inside its field before strlen runs over it, whatever the server sent.
    t[255] = 0;
    const rec::Conversion way = converts(d);
    if (!way) continue;
    char out[256];
    uint32_t size = 255;
    // The reply goes the opposite way to the request, hence the negated flag: a server in UTF-8
    // means converting from UTF-8 to the local code page. size starts at 255 to keep one byte of
    // out for the zero, and a failed conversion leaves the text as received.
    if (ConvertText(!way.sendsUtf8(), out, &size, way.sendsUtf8(), t, static_cast<uint32_t>(std::strlen(t)), "?") == 0) {
      out[size] = 0;
      std::memcpy(t, out, size + 1);
    }
  }
  return 0;
}

}  // namespace

QLADMIN_API DtError DtGetTableStat(DtHandle handle, const char* table, TableStat* stat) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || !stat) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    // Statistics change version at level 940, not at 950 as the tables do. At 945 the wide request
    // is used here while DtGetTable still reads version 1.
    if (d->engineVersion < 940) return tableStat(d, table, false, stat, nullptr);
    TableStat2 wide{};
    uint16_t status = tableStat(d, table, true, nullptr, &wide);
    if (status) return status;
    TableStat* narrow = nullptr;
    // Narrows a set of one record into a fresh allocation, which is copied into the caller's
    // struct and then freed; a failure on this path leaves *stat untouched.
    status = rec::NarrowTableStat(&wide, 1, &narrow);
    if (status) return status;
    *stat = *narrow;
    rec::FreeRecords(narrow);
    return 0;
  });
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetTableStat2(DtHandle handle, const char* table, TableStat2* stat) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || !stat) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    if (d->engineVersion >= 940) return tableStat(d, table, true, nullptr, stat);
    TableStat narrow{};
    uint16_t status = tableStat(d, table, false, &narrow, nullptr);
    if (status) return status;
    TableStat2* wide = nullptr;
    status = rec::WidenTableStat(&narrow, 1, &wide);
    if (status) return status;
    *stat = *wide;
    rec::FreeRecords(wide);
    return 0;
  });
  QL_ADMIN_CATCH_DT
}

namespace {

// A table added in the caller's records when the engine takes that
// version, else converted to the other one first.
template <typename T, typename C, typename X, typename T2, typename C2, typename X2>
uint16_t addEither(DtHandle handle, bool wide, const T* info, const C* columns, uint16_t nc, const X* indexes,
                   uint16_t ni, uint16_t (*add)(DtDictionary*, const T*, const C*, uint16_t, const X*, uint16_t),
                   uint16_t (*addOther)(DtDictionary*, const T2*, const C2*, uint16_t, const X2*, uint16_t),
                   uint16_t (*ft)(const T*, uint32_t, T2**), uint16_t (*fc)(const C*, uint32_t, C2**),
                   uint16_t (*fx)(const X*, uint32_t, X2**)) {
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  // Null arrays are accepted when their count is 0, so a table without indexes can pass null for
  // them.
  if (!info || (nc && !columns) || (ni && !indexes)) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    // The test is the one in getEither, with the conversion ahead of the request: version 1
    // records at level 950 or above are widened and then sent by addTable2.
    if ((d->engineVersion >= 950) == wide) return add(d, info, columns, nc, indexes, ni);
    T2* t = nullptr;
    C2* c = nullptr;
    X2* x = nullptr;
    uint16_t status = convertTable(ft, fc, fx, info, columns, nc, indexes, ni, &t, &c, &x);
    if (!status) status = addOther(d, t, c, nc, x, ni);
    DtFreeTable(t, c, x);
    return status;
  });
}

}  // namespace

QLADMIN_API DtError DtAddTable(DtHandle handle, const TableInfo* info, const ColumnMap* columns, uint16_t columnCount,
                               const IndexMap* indexes, uint16_t indexCount) {
  QL_ADMIN_TRY
  return addEither(handle, false, info, columns, columnCount, indexes, indexCount, addTable1, addTable2,
                   rec::WidenTableInfo, rec::WidenColumnMap, rec::WidenIndexMap);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddTable1(DtHandle handle, const TableInfo* info, const ColumnMap* columns,
                                uint16_t columnCount, const IndexMap* indexes, uint16_t indexCount) {
  QL_ADMIN_TRY
  return DtAddTable(handle, info, columns, columnCount, indexes, indexCount);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddTable2(DtHandle handle, const TableInfo2* info, const ColumnMap2* columns,
                                uint16_t columnCount, const IndexMap2* indexes, uint16_t indexCount) {
  QL_ADMIN_TRY
  return addEither(handle, true, info, columns, columnCount, indexes, indexCount, addTable2, addTable1,
                   rec::NarrowTableInfo, rec::NarrowColumnMap, rec::NarrowIndexMap);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddTable3(DtHandle handle, const TableInfo2* info, const ColumnMap3* columns,
                                uint16_t columnCount, const IndexMap2* indexes, uint16_t indexCount) {
  QL_ADMIN_TRY
  if (!LookUpDictionary(handle)) return DT_UNKNOWN_HANDLE;
  if (columnCount && !columns) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    ColumnMap2* c = nullptr;
    // Reduces the columns to version 2 and hands on to DtAddTable2, which below level 950 narrows
    // them once more to version 1. info and indexes are tested there, after this conversion.
    uint16_t status = rec::ColumnMap3ToColumnMap2(columns, columnCount, &c);
    if (!status) status = DtAddTable2(handle, info, c, columnCount, indexes, indexCount);
    rec::FreeRecords(c);
    return status;
  });
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddIndex(DtHandle handle, const char* table, const IndexMap* indexes, uint16_t count) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || (count && !indexes)) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    // Below 950 the caller's records are already the version the engine takes; from 950 on they
    // are widened into x, which addIndex2 marshals into its own body before x is freed.
    if (d->engineVersion < 950) return addIndex1(d, table, indexes, count);
    IndexMap2* x = nullptr;
    uint16_t status = rec::WidenIndexMap(indexes, count, &x);
    if (!status) status = addIndex2(d, table, x, count);
    rec::FreeRecords(x);
    return status;
  });
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddIndex1(DtHandle handle, const char* table, const IndexMap* indexes, uint16_t count) {
  QL_ADMIN_TRY
  return DtAddIndex(handle, table, indexes, count);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtAddIndex2(DtHandle handle, const char* table, const IndexMap2* indexes, uint16_t count) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (!table || (count && !indexes)) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    if (d->engineVersion >= 950) return addIndex2(d, table, indexes, count);
    IndexMap* x = nullptr;
    uint16_t status = rec::NarrowIndexMap(indexes, count, &x);
    if (!status) status = addIndex1(d, table, x, count);
    rec::FreeRecords(x);
    return status;
  });
  QL_ADMIN_CATCH_DT
}

namespace {
// Makes the two little-endian bytes that elements puts after the id: 258 gives 02 01.
std::vector<uint8_t> word(uint16_t value) {
  std::vector<uint8_t> w(2);
  PutLE16(w.data(), value);
  return w;
}
}  // namespace

QLADMIN_API DtError DtDropTable(DtHandle handle, const char* table, uint16_t option) {
  QL_ADMIN_TRY
  return elements(handle, kDropTable, word(option), {table}, 2, kSmall);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtDropIndex(DtHandle handle, const char* table, uint16_t index, uint16_t) {
  QL_ADMIN_TRY
  return elements(handle, kDropIndex, word(index), {table}, 2, kSmall);
  QL_ADMIN_CATCH_DT
}
// Both names go as elements, table first, with no fixed word and no trailing zeros; DtDropIndex
// instead sends the index number as a word ahead of the table name.
QLADMIN_API DtError DtDropIndexByName(DtHandle handle, const char* table, const char* index) {
  QL_ADMIN_TRY
  return elements(handle, kDropIndexByName, {}, {table, index}, 0, kSmall);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtCreateUser(DtHandle handle, const char* user, const char* password, const char* third) {
  QL_ADMIN_TRY
  return elements(handle, kCreateUser, {}, {user, password, third}, 0, kSmall + 10);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtDropUser(DtHandle handle, const char* user) {
  QL_ADMIN_TRY
  return elements(handle, kDropUser, {}, {user}, 0, kSmall);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtAlterUserName(DtHandle handle, const char* user, const char* newName) {
  QL_ADMIN_TRY
  return elements(handle, kAlterName, {}, {user, newName}, 0, kSmall + 10);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtAlterUserPassword(DtHandle handle, const char* user, const char* password) {
  QL_ADMIN_TRY
  return elements(handle, kAlterPassword, {}, {user, password}, 0, kSmall + 10);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtCreateGroup(DtHandle handle, const char* group) {
  QL_ADMIN_TRY
  return elements(handle, kCreateGroup, {}, {group}, 0, kSmall);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtDropGroup(DtHandle handle, const char* group) {
  QL_ADMIN_TRY
  return elements(handle, kDropGroup, {}, {group}, 0, kSmall);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtAddUserToGroup(DtHandle handle, const char* user, const char* group) {
  QL_ADMIN_TRY
  return elements(handle, kAddToGroup, {}, {user, group}, 0, kSmall + 10);
  QL_ADMIN_CATCH_DT
}
QLADMIN_API DtError DtRemoveUserFromGroup(DtHandle handle, const char* user, const char* group) {
  QL_ADMIN_TRY
  return elements(handle, kRemoveFromGroup, {}, {user, group}, 0, kSmall + 10);
  QL_ADMIN_CATCH_DT
}

// buffer and value work both ways: their present contents go out in the request and a successful
// reply replaces them, so both must be initialised before the call.
QLADMIN_API DtError DtGetZlkdFileList(DtHandle handle, const char* name, uint16_t bufferSize, char* buffer,
                                      uint16_t* value) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (d->engineVersion < 1010) return D_E_NEEDS_NEWER_ENGINE;
  if (!buffer || !value || bufferSize == 0) return DT_FAILURE;
  return guarded([&]() -> uint16_t {
    std::vector<uint8_t> body = withId(d);
    body.resize(6);
    PutLE16(body.data() + 2, bufferSize);
    PutLE16(body.data() + 4, *value);
    const std::string current(buffer, strnlen(buffer, bufferSize));
    uint32_t written = 0;
    const uint16_t appended = appendElements(d, &body, {name, current.c_str()}, &written);
    if (appended) return MapDbuStatus(appended);
    Reply r;
    d->lastDetail = 0;
    // For a buffer of 1000 bytes this asks for 255 + 2000 + 11 = 2266.
    const uint32_t receiveSize = kErrorTextBytes + 2u * (bufferSize & 0x7FFFu) + 11u;
    const uint16_t sent = send(d, kFileList, true, body, receiveSize, &r);
    if (sent) return sent == DT_MALFORMED_REPLY ? sent : MapDbuStatus(sent);
    d->lastDetail = r.detail;
    if (r.status) {
      lookUp(d);
      return static_cast<uint16_t>(r.status);
    }
    // The value word ends at byte 12, so a shorter reply leaves *value as the caller set it.
    if (r.received >= 12) *value = GetLE16(r.data() + 10);
    std::memset(buffer, 0, bufferSize);
    if (r.received > 14) {
      const size_t n = strnlen(reinterpret_cast<const char*>(r.data() + 14), r.received - 14);
      // Text that fills the buffer is cut so that the last byte stays zero from the memset: with
      // bufferSize 10, a text of 10 bytes gives 9.
      std::memcpy(buffer, r.data() + 14, n < bufferSize ? n : bufferSize - 1u);
    }
    return 0;
  });
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCobolSchemaExec(DtHandle handle, const char* statement, uint32_t* count, char** result) {
  QL_ADMIN_TRY
  DtDictionary* d = LookUpDictionary(handle);
  if (!d) return DT_UNKNOWN_HANDLE;
  if (result) *result = nullptr;
  return guarded([&]() -> uint16_t {
    std::vector<uint8_t> body = withId(d);
    uint32_t written = 0;
    Reply r;
    d->lastDetail = 0;
    if (appendElements(d, &body, {statement}, &written) || send(d, kCobol, true, body, kBig, &r)) {
      if (count) *count = 0;
      return DT_FAILURE;
    }
    // Status 24 leaves at once: *count keeps the caller's value and no message is looked up.
    if (r.status == 24) return 24;
    // For this request the detail word doubles as the count handed to the caller, and a nonzero
    // one means that a text is read from offset 8.
    const uint32_t n = static_cast<uint32_t>(r.detail);
    if (count) *count = n;
    d->lastDetail = r.detail;
    if (result && n) {
      const uint8_t* at = r.data() + 8;
      std::vector<char> text(r.received + 1, 0);
      const uint16_t read =
          rec::upiXltUTF8UnMarshalTPZStr(&at, r.end(), text.data(), static_cast<uint32_t>(text.size() - 1), converts(d));
      if (read) return read;
      const size_t length = std::strlen(text.data());
      // Allocated with malloc, so the caller owns it and releases it with free.
      char* out = static_cast<char*>(std::malloc(length + 1));
      if (!out) return DT_NO_MEMORY;
      std::memcpy(out, text.data(), length + 1);
      *result = out;
    }
    // Looked up after the result is handed over, so a failing status can come with both a count
    // and a text.
    if (r.status) lookUp(d);
    return static_cast<uint16_t>(r.status);
  });
  QL_ADMIN_CATCH_DT
}
