// The settings exports: categories and their settings as offered on a
// connection, the availability probe, value reads from the 306-byte value
// record and bracketed writes of the 158-byte update record, selections,
// units, the boolean words and help texts.
#include <qlclient/byteorder.h>
#include <qxcore/qxstring.h>

#include <cstring>
#include <string>

#include "admin.h"
#include "settings.h"
#include "entryguard.h"

using namespace qla;
using namespace qla::settings;

namespace {

constexpr int32_t kWriteOnlySetting = 152;  // a password: written, never read back


// The connection's engine as the version rules need it: the engine the
// connection knows (its version record cached), else the cache engine.
Engine engineOf(int32_t h) {
  // Starts as unknown and is returned that way when neither version record can be had; Excluded
  // and ListInEffect then apply no version rule.
  Engine e;
  uint16_t component = 0;
  DbuVersionRecord r{};
  if (GetEngineComponent(h, &component, &r) == 0) {
    // Platform 3 holds for an engine component other than the server engine; for the server engine
    // it is replaced below by the one its platform code names.
    e.platform = 3;
    if (component == CVNX_SRVR_ENGINE_CID) {
      static const struct {
        const char* code;
        uint16_t platform;
      } kPlatforms[] = {{"NTSV", 1}, {"NWSR", 2}, {"UXSV", 4}, {"W3VS", 6}, {"LUVS", 7}};
      // Five zeroed bytes for a four-byte code: the record's code is not relied on to end with a
      // terminator, and the comparison needs one.
      char code[5] = {};
      std::memcpy(code, r.platform, 4);
      // A server code outside the table leaves 0, so it is not taken for a NetWare server.
      e.platform = 0;
      for (const auto& p : kPlatforms)
        if (QXStrICmpA(code, p.code) == 0) e.platform = p.platform;
    }
  } else if (GetVersionRecord(h, CACHE_ENGINE_COMM_CID, 0, sizeof r, &r) == 0) {
    e.platform = 5;
  } else {
    return e;
  }
  e.known = true;
  e.type = r.type;
  e.major = r.major;
  e.minor = r.minor;
  return e;
}

// A row is offered when the engine's version allows it and when it may be used remotely; the local
// connection skips the second condition. DtGetCategoryInfo and DtGetSettingList share this test,
// so their counts agree.
bool offered(int32_t h, const SettingRow& row, const Engine& engine) {
  return !Excluded(row, engine) && (h == LOCAL_DB_CONNECTION || row.remote == 1);
}

// The component that holds the row's value on this connection.
uint16_t componentOf(int32_t h, const SettingRow& row, uint16_t* component) {
  // Most of the work is done by the table: just rows marked DBU_XLT_COMPONENT need the connection
  // to say which component really holds them.
  if (row.component != DBU_XLT_COMPONENT) {
    *component = row.component;
    return 0;
  }
  return upiGetXltInfo(h, component, nullptr) == 0 ? 0 : D_E_FAILURE;
}

bool callerUtf8(int32_t h) {
  uint16_t caller = 0, server = 0;
  // The variable starts at 0, so a call that leaves it alone counts as a caller in the local code
  // page.
  GetConnectionEncodings(h, &caller, &server);
  return caller != 0;
}

// A text in the local code page for the caller: converted for a UTF-8
// caller. 0, or the conversion's status.
uint16_t forCaller(int32_t h, const char* text, uint32_t length, std::string* out) {
  // Without a UTF-8 caller the bytes are passed on as they are, and no conversion can fail.
  if (!callerUtf8(h)) {
    out->assign(text, length);
    return 0;
  }
  // Room for four bytes per source byte and four more: a 10-byte text gets 44. After the call
  // `size` holds the length in use, and the string is shrunk to it.
  std::string converted(static_cast<size_t>(length) * 4 + 4, '\0');
  uint32_t size = static_cast<uint32_t>(converted.size());
  const uint16_t status = ConvertForCaller(h, converted.data(), &size, text, length);
  if (status) return status;
  converted.resize(size);
  *out = std::move(converted);
  return 0;
}

// How much of `text` fits `room` bytes: a UTF-8 text is cut between
// characters.
size_t fitting(const std::string& text, size_t room, bool utf8) {
  // With the bytes 61 C3 A9 and room for 2, the cut would fall before A9, a continuation byte, so
  // it steps back to 1 and drops the whole character. If the text fits, no step back is made.
  size_t take = text.size() < room ? text.size() : room;
  if (utf8 && take < text.size())
    while (take > 0 && (static_cast<uint8_t>(text[take]) & 0xC0) == 0x80) --take;
  return take;
}

// Gives the caller the text: 0 with *size the bytes written (terminator
// included), or 7003 with the size needed and as much as fits.
uint16_t giveText(int32_t h, const char* text, uint32_t length, uint32_t* size, char* buffer) {
  // Sizes are those of the converted text, not of the stored one, because that is what the caller
  // has to hold.
  std::string shown;
  const uint16_t status = forCaller(h, text, length, &shown);
  if (status) return status;
  const uint32_t needed = static_cast<uint32_t>(shown.size()) + 1;
  // `buffer` needs no null check here: `needed` is at least 1, and the exports have already
  // refused a null buffer with a size above 0.
  if (*size >= needed) {
    std::memcpy(buffer, shown.data(), shown.size());
    buffer[shown.size()] = 0;
    *size = needed;
    return 0;
  }
  if (*size > 0 && buffer) {
    // One byte is kept back and the rest zeroed, so even a cut text is terminated. "Minutes" with
    // a size of 4 gives "Min" and a terminator, size 8 and 7003.
    const size_t take = fitting(shown, *size - 1, callerUtf8(h));
    std::memcpy(buffer, shown.data(), take);
    std::memset(buffer + take, 0, *size - take);
  }
  *size = needed;
  return D_E_BUFFER_TOO_SMALL;
}

// A text into a fixed field of the caller's record, cut to fit.
void fillField(int32_t h, const std::string& text, char* field, size_t fieldSize) {
  std::string shown;
  // A fixed field has no way to report a failed conversion, so the unconverted text is shown
  // instead of none.
  if (forCaller(h, text.data(), static_cast<uint32_t>(text.size()), &shown)) shown = text;
  // At most fieldSize - 1 bytes are taken; as the field is zeroed first, a terminator always
  // follows.
  const size_t take = fitting(shown, fieldSize - 1, callerUtf8(h));
  std::memset(field, 0, fieldSize);
  std::memcpy(field, shown.data(), take);
}

// The checks every value export makes first: the handle, the setting and
// its type. 0 with *row.
uint16_t lookUp(int32_t h, int32_t id, const void* required, const SettingRow** row) {
  // The order decides which error wins: a bad handle comes before a null pointer, and both before
  // an unknown setting. `required` is the pointer the caller's result or input hangs on.
  if (!IsValidConnection(h)) return D_E_INVALID_HANDLE;
  if (!required) return D_E_NULL_POINTER;
  *row = Find(id);
  return *row ? 0 : D_E_FAILURE;
}

// Texts are told by the row's kind, selections by its type; the exports below use these two tests
// before they touch a record.
bool isText(const SettingRow& row) { return row.kind == kText || row.kind == kFilePath || row.kind == kDirectory; }
bool isSelection(const SettingRow& row) { return row.type == kSingle || row.type == kMultiple; }

// The get of the row's value record. 0, 7004 when the component cannot be
// found, else the request's status.
uint16_t readRecord(int32_t h, const SettingRow& row, uint8_t* record) {
  // Gives back the request's own status. readTyped turns it into 7004, while DtGetStringValue
  // hands it on unchanged.
  uint16_t component = 0;
  if (componentOf(h, row, &component)) return D_E_FAILURE;
  std::memset(record, 0, kValueRecordSize);
  // The record opens with its own size in four bytes and the option in two; the answer's values
  // start at 6.
  PutLE32(record, kValueRecordSize);
  PutLE16(record + 4, row.option);
  return upiDBUGetInfo(h, component, row.option, 0, 0, nullptr, kValueRecordSize, record);
}

// The value record of a setting of one type: 0, the check's error, or
// 7004 when the read fails.
uint16_t readTyped(int32_t h, int32_t id, const void* required, int32_t type, uint8_t* record) {
  // Checks the type before any request goes out, so a wrong type costs no round trip.
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, required, &row)) return status;
  if (row->type != type) return D_E_WRONG_TYPE;
  return readRecord(h, *row, record) ? D_E_FAILURE : D_SUCCESS;
}

// The update record of a row, zeroed with its size and option.
void startUpdate(const SettingRow& row, uint8_t* update) {
  // Zeroing matters beyond tidiness: it terminates the texts that DtSetStringValue copies in
  // without one. Offset 6 is left for bracketed, which puts the write mode there; the value goes
  // from 8 on.
  std::memset(update, 0, kUpdateRecordSize);
  PutLE32(update, kUpdateRecordSize);
  PutLE16(update + 4, row.option);
}

// Each write mode of the flags gets its bracket: the opening set, the
// setting's set and the closing set, which follows even a failed setting.
uint16_t bracketed(int32_t h, uint16_t component, uint16_t option, uint8_t* update, uint16_t flags) {
  // With both flags the calls run begin, set in mode 2, end, then begin, set in mode 1, end. The
  // first error stops the sequence, so a failed mode 2 leaves mode 1 untried. With neither flag
  // nothing is sent and the answer is 0.
  for (const auto& [bit, mode] : {std::pair<uint16_t, uint16_t>{DT_WRITE_MODE2, 2}, {DT_WRITE_MODE1, 1}}) {
    if (!(flags & bit)) continue;
    PutLE16(update + 6, mode);
    uint16_t status = upiDBUSetInfo(h, component, DBU_OPTION_BEGIN_WRITES, 0, 0, nullptr);
    // A bracket that did not open is not closed.
    if (status) return status;
    status = upiDBUSetInfo(h, component, option, 0, kUpdateRecordSize, update);
    // Closed before `status` is looked at; returning earlier would leave the bracket open after a
    // failed set.
    const uint16_t closed = upiDBUSetInfo(h, component, DBU_OPTION_END_WRITES, 0, 0, nullptr);
    // The setting's own error goes first, as it says more than an error of the closing call.
    if (status) return status;
    if (closed) return closed;
  }
  return 0;
}

// The last step of the setters: it finds the component and folds every error of the bracket into
// 7004.
uint16_t write(int32_t h, const SettingRow& row, uint8_t* update, uint16_t flags) {
  uint16_t component = 0;
  if (componentOf(h, row, &component)) return D_E_FAILURE;
  return bracketed(h, component, row.option, update, flags) ? D_E_FAILURE : D_SUCCESS;
}

// The selection list of a row for the connection's server.
const ListRef* listFor(int32_t h, const SettingRow& row) { return ListInEffect(row, engineOf(h)); }

}  // namespace

// ---------------------------------------------------------------------------
// Categories and settings.

QLADMIN_API DtError DtGetCategoryListCount(int32_t h, uint32_t* count) {
  QL_ADMIN_TRY
  if (!IsValidConnection(h)) return D_E_INVALID_HANDLE;
  if (!count) return D_E_NULL_POINTER;
  *count = kCategoryCount;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// `count` is a number of entries here, not bytes: below 14 the caller gets 14 back with 7003 and
// no entry is written.
QLADMIN_API DtError DtGetCategoryList(int32_t h, uint32_t* count, uint32_t* categories) {
  QL_ADMIN_TRY
  if (!IsValidConnection(h)) return D_E_INVALID_HANDLE;
  if (!count || !categories) return D_E_NULL_POINTER;
  if (*count < kCategoryCount) {
    *count = kCategoryCount;
    return D_E_BUFFER_TOO_SMALL;
  }
  for (uint32_t i = 0; i < kCategoryCount; ++i) categories[i] = i + 1;
  *count = kCategoryCount;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetCategoryInfo(int32_t h, uint32_t category, DtCategoryRecord* info) {
  QL_ADMIN_TRY
  if (!IsValidConnection(h)) return D_E_INVALID_HANDLE;
  if (!info) return D_E_NULL_POINTER;
  // Cleared before the category is checked, so a wrong category leaves an empty record behind with
  // the error.
  std::memset(info, 0, sizeof *info);
  if (category < 1 || category > kCategoryCount) return D_E_FAILURE;
  fillField(h, CategoryName(category), info->name, sizeof info->name);
  // Asked once before the loop, as the engine is the same for all rows.
  const Engine engine = engineOf(h);
  for (uint32_t i = 0; i < RowCount(); ++i) {
    const SettingRow& row = Rows()[i];
    if (static_cast<uint32_t>(row.category) == category && offered(h, row, engine)) ++info->count;
  }
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingList(int32_t h, uint32_t category, uint32_t* count, int32_t* ids) {
  QL_ADMIN_TRY
  if (!IsValidConnection(h)) return D_E_INVALID_HANDLE;
  if (!count) return D_E_NULL_POINTER;
  if (category < 1 || category > kCategoryCount) return D_E_FAILURE;
  // A null array is allowed with a count of 0; DtGetSettingListCount asks for the number that way.
  if (!ids && *count) return D_E_NULL_POINTER;
  const Engine engine = engineOf(h);
  uint32_t found = 0;
  for (uint32_t i = 0; i < RowCount(); ++i) {
    const SettingRow& row = Rows()[i];
    if (static_cast<uint32_t>(row.category) != category || !offered(h, row, engine)) continue;
    // Counting goes on after the array is full. With room for 5 and 9 settings offered, 5 numbers
    // are written, `count` becomes 9 and the answer is 7003.
    if (ids && found < *count) ids[found] = row.id;
    ++found;
  }
  const bool fits = found <= *count;
  *count = found;
  return fits ? D_SUCCESS : D_E_BUFFER_TOO_SMALL;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingListCount(int32_t h, uint32_t category, uint32_t* count) {
  QL_ADMIN_TRY
  if (!count) return IsValidConnection(h) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  *count = 0;
  // An offered setting cannot fit a count of 0, so "too small" is the expected answer and becomes
  // success. A category with nothing offered succeeds directly with 0.
  const DtError status = DtGetSettingList(h, category, count, nullptr);
  return status == D_E_BUFFER_TOO_SMALL ? D_SUCCESS : status;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingInfo(int32_t h, int32_t id, DtSettingInfo* info) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, info, &row)) return status;
  std::memset(info, 0, sizeof *info);
  info->type = row->type;
  // The name is converted for the caller and cut to the field, so a long one may arrive shortened.
  fillField(h, DisplayName(row), info->name, sizeof info->name);
  info->remote = row->remote;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// Needs no connection and therefore gives the component as the table has it: DBU_XLT_COMPONENT is
// not resolved into a real one.
QLADMIN_API DtError DtGetSettingMap(int32_t id, uint16_t* component, uint16_t* option) {
  QL_ADMIN_TRY
  if (!component || !option) return D_E_NULL_POINTER;
  const SettingRow* row = Find(id);
  if (!row) return D_E_FAILURE;
  *component = row->component;
  *option = row->option;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

// Answers 1 or 0, not an error code, so a bad handle and an unknown number both read as not
// available. Unlike the lists, it does not look at the row's remote mark but asks the component
// itself.
QLADMIN_API DtError DtIsSettingAvailable(int32_t h, int32_t id) {
  QL_ADMIN_TRY
  if (!IsValidConnection(h)) return 0;
  const SettingRow* row = Find(id);
  if (!row || Excluded(*row, engineOf(h))) return 0;
  uint16_t component = row->component;
  if (component == DBU_XLT_COMPONENT) {
    uint16_t engine = 0;
    DbuVersionRecord version{};
    if (GetEngineComponent(h, &engine, &version)) return 0;
    // Setting 179 does not exist for the server engine, nor 132 for the client engine; they are
    // turned down without a request.
    if ((id == 179 && engine == CVNX_SRVR_ENGINE_CID) || (id == 132 && engine == CVNX_CLNT_ENGINE_CID)) return 0;
    // From engine level 1000 on the request goes to DBU_XLT_COMPONENT itself, below that to the
    // engine component.
    component = EngineLevel(version) >= 1000 ? static_cast<uint16_t>(DBU_XLT_COMPONENT) : engine;
  }
  uint8_t record[kValueRecordSize] = {};
  PutLE32(record, kValueRecordSize);
  PutLE16(record + 4, row->option);
  const uint16_t status = upiDBUGetInfo(h, component, row->option, 0, kValueRecordSize, record, kValueRecordSize,
                                        record);
  // Just these four answers mean that the setting is missing or closed to the caller. Any other
  // status, even another error, counts as available.
  switch (status) {
    case DBU_UNKNOWN_COMPONENT:
    case DBU_COMPONENT_NOT_LOADED:
    case DBU_OPTION_NOT_SUPPORTED:
    case DBU_ACCESS_DENIED: return 0;
    default: return 1;
  }
  QL_ADMIN_CATCH_DT
}

// ---------------------------------------------------------------------------
// Booleans and numbers.

QLADMIN_API DtError DtGetBooleanValue(int32_t h, int32_t id, uint16_t* value, uint16_t which) {
  QL_ADMIN_TRY
  uint8_t record[kValueRecordSize];
  if (const uint16_t status = readTyped(h, id, value, kBoolean, record)) return status;
  // `which` is not checked: 1 gives the default, anything else the current value.
  ReadBoolean(record, which, value);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSetBooleanValue(int32_t h, int32_t id, uint16_t value, uint16_t flags) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  // This export has no caller's pointer to check, so the address of the local variable fills that
  // argument and the null test passes.
  if (const uint16_t status = lookUp(h, id, &row, &row)) return status;
  if (row->type != kBoolean) return D_E_WRONG_TYPE;
  uint8_t update[kUpdateRecordSize];
  startUpdate(*row, update);
  // Any value other than 0 is true: the byte never drops a high bit into 0.
  update[8] = value ? 1 : 0;
  return write(h, *row, update, flags);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetLongValue(int32_t h, int32_t id, int32_t* value, uint16_t which) {
  QL_ADMIN_TRY
  uint8_t record[kValueRecordSize];
  if (const uint16_t status = readTyped(h, id, value, kNumber, record)) return status;
  *value = ReadLong(record, which);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetValueLimit(int32_t h, int32_t id, int32_t* maximum, int32_t* minimum) {
  // The minimum is checked here because readTyped takes a single pointer. With a bad handle this
  // test is skipped, and readTyped then reports the handle first.
  QL_ADMIN_TRY
  if (!minimum && IsValidConnection(h)) return D_E_NULL_POINTER;
  uint8_t record[kValueRecordSize];
  if (const uint16_t status = readTyped(h, id, maximum, kNumber, record)) return status;
  ReadLimits(record, maximum, minimum);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSetLongValue(int32_t h, int32_t id, int32_t value, uint16_t flags) {
  QL_ADMIN_TRY
  uint8_t record[kValueRecordSize];
  // The record is read before the write to learn the limits, so a number that cannot be read
  // cannot be set either.
  if (const uint16_t status = readTyped(h, id, &value, kNumber, record)) return status;
  // Cannot be null, since readTyped has just found the same number.
  const SettingRow* row = Find(id);
  int32_t maximum = 0, minimum = 0;
  ReadLimits(record, &maximum, &minimum);
  // These maxima say the component sets no limit.
  const bool limited = maximum != -1 && maximum != -2 && maximum != -129;
  // With limits 0 to 32 a value of 33 is refused and nothing is written; with a maximum of -1 any
  // value goes on to the component.
  if (limited && (value < minimum || value > maximum)) return D_E_OUT_OF_LIMITS;
  uint8_t update[kUpdateRecordSize];
  startUpdate(*row, update);
  // The update record has its value at 8, two bytes later than the value record, because the write
  // mode takes 6 and 7.
  PutLE32(update + 8, static_cast<uint32_t>(value));
  return write(h, *row, update, flags);
  QL_ADMIN_CATCH_DT
}

// ---------------------------------------------------------------------------
// Texts.

QLADMIN_API DtError DtGetStringType(int32_t h, int32_t id, uint16_t* type) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, type, &row)) return status;
  if (row->type != kString) return D_E_WRONG_TYPE;
  *type = row->kind == kDirectory ? DT_STRING_DIRECTORY : row->kind == kFilePath ? DT_STRING_FILE : DT_STRING_PLAIN;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetStringValue(int32_t h, int32_t id, uint32_t* size, char* buffer, uint16_t which) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, size, &row)) return status;
  // A null buffer with size 0 is the size query; it falls through to giveText, which answers 7003
  // with the size needed.
  if (!buffer && *size) return D_E_NULL_POINTER;
  if (!isText(*row) || (which != DT_VALUE_CURRENT && which != DT_VALUE_DEFAULT)) return D_E_FAILURE;
  // Refused before any request, so the password does not even travel to this process. The size
  // query ends here too.
  if (id == kWriteOnlySetting) return D_E_FAILURE;
  uint8_t record[kValueRecordSize];
  if (const uint16_t status = readRecord(h, *row, record)) return status;
  const char* text = nullptr;
  uint32_t length = 0;
  ReadText(record, which, &text, &length);
  return giveText(h, text, length, size, buffer);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetStringValueSize(int32_t h, int32_t id, uint32_t* size, uint16_t which) {
  QL_ADMIN_TRY
  if (!size) return IsValidConnection(h) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  *size = 0;
  // The value is really read to measure it, so this costs the same request as the read, and the
  // size may differ if the setting changes in between.
  const DtError status = DtGetStringValue(h, id, size, nullptr, which);
  return status == D_E_BUFFER_TOO_SMALL ? D_SUCCESS : status;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSetStringValue(int32_t h, int32_t id, const char* text, uint16_t flags) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, text, &row)) return status;
  if (!isText(*row)) return D_E_FAILURE;
  uint8_t update[kUpdateRecordSize];
  startUpdate(*row, update);
  // The record goes without a UTF-8 mark: a UTF-8 caller's text is put
  // into the local code page, as the reads take it out of it.
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  char local[kTextField];
  // One byte less than the field: from offset 8 the longest text of 149 bytes ends at 156, and
  // byte 157 keeps its zero as terminator.
  uint32_t size = kTextField - 1;
  const uint16_t converted =
      ConvertText(false, local, &size, callerUtf8(h), text, length, nullptr);
  // A text that does not fit is refused as a whole, not shortened, since a cut path or name would
  // be a different value.
  if (converted == DBU_TEXT_TOO_LONG) return D_E_OUT_OF_LIMITS;
  if (converted) return converted;
  std::memcpy(update + 8, local, size);
  return write(h, *row, update, flags);
  QL_ADMIN_CATCH_DT
}

// ---------------------------------------------------------------------------
// Selections.

QLADMIN_API DtError DtGetSelectionValue(int32_t h, int32_t id, uint32_t* count, int32_t* indexes, uint16_t which) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, count, &row)) return status;
  if (!indexes) return D_E_NULL_POINTER;
  if (!isSelection(*row)) return D_E_WRONG_TYPE;
  uint8_t record[kValueRecordSize];
  // Any failed read becomes 7004, so the caller cannot tell it from a missing list.
  if (readRecord(h, *row, record)) return D_E_FAILURE;
  const ListRef* list = listFor(h, *row);
  if (!list) return D_E_FAILURE;
  // The caller's `count` goes through unchanged and so must be given in bytes, while a success
  // returns the number of indexes.
  return DecodeSelection(record, row->type, which, *list, count, indexes);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtSetSelectionValue(int32_t h, int32_t id, uint32_t count, const int32_t* indexes,
                                        uint16_t flags) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, indexes, &row)) return status;
  if (!isSelection(*row)) return D_E_WRONG_TYPE;
  // The values take one byte each from offset 10 of the 158-byte record.
  if (count > kUpdateRecordSize - 10) return D_E_BUFFER_TOO_SMALL;
  const ListRef* list = listFor(h, *row);
  if (!list) return D_E_FAILURE;
  uint8_t update[kUpdateRecordSize];
  startUpdate(*row, update);
  // Turns a caller's index into the number the component knows. Negative indexes, those past the
  // list and items without a numeric value give false.
  auto valueOf = [&](int32_t index, int64_t* value) {
    return index >= 0 && static_cast<uint32_t>(index) < list->count && ParseDecimal(list->items[index].value, value);
  };
  int64_t value = 0;
  if (row->type == kSingle) {
    // A single selection uses the first index; further ones are ignored.
    if (count < 1 || !valueOf(indexes[0], &value)) return D_E_BAD_SELECTION;
    PutLE16(update + 8, static_cast<uint16_t>(value));
  } else {
    // A multiple selection has its count at 8 and its value bytes from 10. Two items with values 5
    // and -1 give the count 2 and the bytes 05 FF, which DecodeSelection's signed reading turns
    // back into 5 and -1.
    PutLE16(update + 8, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      // One bad index ends the call before write, so no part of the selection reaches the
      // component.
      if (!valueOf(indexes[i], &value)) return D_E_BAD_SELECTION;
      update[10 + i] = static_cast<uint8_t>(value);
    }
  }
  return write(h, *row, update, flags);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtCountSelectionItems(int32_t h, int32_t id, uint32_t* count) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, count, &row)) return status;
  if (!isSelection(*row)) return D_E_WRONG_TYPE;
  const ListRef* list = listFor(h, *row);
  *count = list ? list->count : 0;
  return list ? D_SUCCESS : D_E_FAILURE;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetAllPossibleSelections(int32_t h, int32_t id, uint32_t* count, int32_t* indexes) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, count, &row)) return status;
  if (!isSelection(*row)) return D_E_WRONG_TYPE;
  const ListRef* list = listFor(h, *row);
  if (!list) return D_E_FAILURE;
  // `count` is a number of entries here, unlike in DtGetSelectionValue. A null array still gets
  // the needed number, though with the null-pointer error.
  if (*count < list->count || !indexes) {
    *count = list->count;
    return indexes ? D_E_BUFFER_TOO_SMALL : D_E_NULL_POINTER;
  }
  for (uint32_t i = 0; i < list->count; ++i) indexes[i] = static_cast<int32_t>(i);
  *count = list->count;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSelectionString(int32_t h, int32_t id, uint32_t index, uint32_t* size, char* buffer) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, size, &row)) return status;
  if (!buffer && *size) return D_E_NULL_POINTER;
  if (!isSelection(*row)) return D_E_WRONG_TYPE;
  const ListRef* list = listFor(h, *row);
  if (!list || index >= list->count) return D_E_FAILURE;
  // The list is the table's own entry, as ItemText finds its texts by address, and the index has
  // been checked just above.
  const std::string& text = ItemText(list, index);
  return giveText(h, text.data(), static_cast<uint32_t>(text.size()), size, buffer);
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSelectionStringSize(int32_t h, int32_t id, uint32_t index, uint32_t* size) {
  QL_ADMIN_TRY
  if (!size) return IsValidConnection(h) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  *size = 0;
  const DtError status = DtGetSelectionString(h, id, index, size, nullptr);
  return status == D_E_BUFFER_TOO_SMALL ? D_SUCCESS : status;
  QL_ADMIN_CATCH_DT
}

// ---------------------------------------------------------------------------
// Words, units and help.

QLADMIN_API DtError DtGetBooleanStrings(int32_t h, int32_t id, uint32_t* firstSize, char* first,
                                        uint32_t* secondSize, char* second) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, firstSize, &row)) return status;
  if (!first || !secondSize || !second) return D_E_NULL_POINTER;
  if (row->type != kBoolean) return D_E_WRONG_TYPE;
  // The two words are fixed here and do not come from the bundle; they are only converted for the
  // caller.
  std::string on, off;
  if (const uint16_t status = forCaller(h, "On", 2, &on)) return status;
  if (const uint16_t status = forCaller(h, "Off", 3, &off)) return status;
  // Both words are checked before either is copied, so a failure leaves buffers and sizes as they
  // were. In plain ASCII 3 and 4 bytes are needed.
  if (*firstSize < on.size() + 1 || *secondSize < off.size() + 1) return DBU_TEXT_TOO_LONG;
  std::memcpy(first, on.c_str(), on.size() + 1);
  std::memcpy(second, off.c_str(), off.size() + 1);
  *firstSize = static_cast<uint32_t>(on.size() + 1);
  *secondSize = static_cast<uint32_t>(off.size() + 1);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingUnits(int32_t h, int32_t id, uint32_t* firstSize, char* first, int32_t* multiplier,
                                      uint32_t* secondSize, char* second) {
  QL_ADMIN_TRY
  const SettingRow* row = nullptr;
  if (const uint16_t status = lookUp(h, id, firstSize, &row)) return status;
  if (!secondSize || !multiplier) return D_E_NULL_POINTER;
  // Either buffer may be null as long as its size is 0, which lets DtGetSettingUnitsSize measure
  // both texts in one call.
  if ((!first && *firstSize) || (!second && *secondSize)) return D_E_NULL_POINTER;
  if (row->type != kNumber) return D_E_WRONG_TYPE;
  std::string firstUnit, secondUnit;
  // A setting without units gives two empty texts and the multiplier 1.
  int64_t factor = 1;
  if (const ListRef* units = row->units) {
    firstUnit = ItemText(units, 0);
    // With a single unit both texts are the same, so the second is filled even when there is
    // nothing to convert to.
    secondUnit = ItemText(units, units->count > 1 ? 1 : 0);
    // The second unit's value text is the multiplier; if it is no number, the factor goes back to
    // 1.
    if (units->count > 1 && !ParseDecimal(units->items[1].value, &factor)) factor = 1;
  }
  std::string a, b;
  if (const uint16_t status = forCaller(h, firstUnit.data(), static_cast<uint32_t>(firstUnit.size()), &a))
    return status;
  if (const uint16_t status = forCaller(h, secondUnit.data(), static_cast<uint32_t>(secondUnit.size()), &b))
    return status;
  *multiplier = static_cast<int32_t>(factor);
  const uint32_t needA = static_cast<uint32_t>(a.size() + 1), needB = static_cast<uint32_t>(b.size() + 1);
  // Both texts are given or neither: if one buffer is too small, both are blanked and both needed
  // sizes are returned. The multiplier has been set by then, so it is valid even with 7003.
  if (*firstSize < needA || *secondSize < needB) {
    if (first && *firstSize) std::memset(first, 0, *firstSize);
    if (second && *secondSize) std::memset(second, 0, *secondSize);
    *firstSize = needA;
    *secondSize = needB;
    return D_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(first, a.c_str(), needA);
  std::memcpy(second, b.c_str(), needB);
  *firstSize = needA;
  *secondSize = needB;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingUnitsSize(int32_t h, int32_t id, uint32_t* firstSize, uint32_t* secondSize) {
  QL_ADMIN_TRY
  if (!firstSize || !secondSize) return IsValidConnection(h) ? D_E_NULL_POINTER : D_E_INVALID_HANDLE;
  *firstSize = 0;
  *secondSize = 0;
  // Needed because DtGetSettingUnits insists on a multiplier pointer; the number is dropped.
  int32_t multiplier = 0;
  const DtError status = DtGetSettingUnits(h, id, firstSize, nullptr, &multiplier, secondSize, nullptr);
  return status == D_E_BUFFER_TOO_SMALL ? D_SUCCESS : status;
  QL_ADMIN_CATCH_DT
}

// Takes no connection, so the caller's encoding is unknown and the text stays in the local code
// page.
QLADMIN_API DtError DtGetSettingHelp(int32_t id, uint32_t* size, char* buffer) {
  QL_ADMIN_TRY
  if (!size) return D_E_NULL_POINTER;
  if (!buffer && *size) return D_E_NULL_POINTER;
  const SettingRow* row = Find(id);
  if (!row) return D_E_FAILURE;
  std::string text;
  // The limit 0 asks for the whole text. When the row has no text number or the bundle has no
  // text, the result is an empty string and still a success, with size 1.
  if (row->textId != 0) BundleText(("QX_UPI_" + Decimal(row->textId)).c_str(), 0, &text);
  const uint32_t needed = static_cast<uint32_t>(text.size()) + 1;
  if (*size < needed) {
    if (*size) {
      // In this branch *size - 1 is below the text's length, so the copy stays inside the text and
      // the last byte is free for the terminator.
      std::memcpy(buffer, text.data(), *size - 1);
      buffer[*size - 1] = 0;
    }
    *size = needed;
    return D_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

QLADMIN_API DtError DtGetSettingHelpSize(int32_t id, uint32_t* size) {
  QL_ADMIN_TRY
  if (!size) return D_E_NULL_POINTER;
  *size = 0;
  // Size 0 and a null buffer make DtGetSettingHelp only measure; a setting without help therefore
  // reports 1, the terminator.
  const DtError status = DtGetSettingHelp(id, size, nullptr);
  return status == D_E_BUFFER_TOO_SMALL ? D_SUCCESS : status;
  QL_ADMIN_CATCH_DT
}
