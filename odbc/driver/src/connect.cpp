// The connect sequence of a connection and the server connect string.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/convert.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcdrv/getinfo.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcbase/trace.h>
#include <qlodbcdrv/translate.h>
#include <qlodbcproto/transport.h>
#include <qlodbcbase/messages.h>

#include <qlclient/qxlib.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxthread.h>
#include <qxcore/qxutf8.h>

#include <odbcinst.h>
#include <sql.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// ReadConfigValue takes this path together with a data source name and a key. AppendDsnExtras
// lists the keys of the same data source through SQLGetPrivateProfileString instead.
constexpr char kOdbcIniPath[] = "HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI";
// Size of the buffer ConnectCore lends to LnaConnectSP for the server's reply text, which
// MergeServerAttributes reads once the tables are built.
constexpr uint32_t kReplyTextSize = 8192;

// Copies a text with its terminator into the pool, so the copy lives until the pool is destroyed.
// A null or empty text gives null and leaves failed alone; only a failed allocation sets it. That
// lets ConnectCore convert a whole table and test the flag once afterwards.
char* poolText(MemPoolHandle pool, const char* text, bool* failed) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MemPoolAlloc(pool, static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Packs the attributes of a server type into one word. A nullable, unsigned or auto-unique value
// other than 0 and 1 sets neither bit of its pair, so "not known" stays distinct from "no". For
// example nullable 1, caseSensitive 1, unsignedAttribute 0, searchable 3, fixedPrecScale 0 and
// autoUniqueValue 0 give 0x3 | 0x4 | 0x40 | 0x18 | 0x200 = 0x25F.
uint32_t typeFlags(const LnaTypeInfoRecord& r) {
  uint32_t f = 0;
  if (r.nullable == 0) f |= 0x2;
  else if (r.nullable == 1) f |= 0x3;
  if (r.caseSensitive != 0) f |= 0x4;
  if (r.unsignedAttribute == 1) f |= 0x20;
  else if (r.unsignedAttribute == 0) f |= 0x40;
  if (r.searchable == 1) f |= 0x10;
  else if (r.searchable == 2) f |= 0x8;
  else if (r.searchable == 3) f |= 0x18;
  if (r.fixedPrecScale != 0) f |= 0x80;
  if (r.autoUniqueValue == 1) f |= 0x100;
  else if (r.autoUniqueValue == 0) f |= 0x200;
  return f;
}

// Removes "key=value" of the text's first pair with the key, and the ';'
// after it.
void removePair(std::string& text, const char* key, const char* value) {
  std::string part = std::string(key) + "=" + value;
  // RemoveText edits a terminated character array in place, so the string goes through a copy and
  // is taken back up to its new terminator.
  std::vector<char> area(text.begin(), text.end());
  area.push_back('\0');
  RemoveText(area.data(), part.c_str());
  text.assign(area.data());
}

// Out of memory ends the connect as the other texts of the connect do.
void need(int32_t rc) {
  if (rc != 0) throw std::bad_alloc();
}

// Completes the attribute block before the connect string is built from it. Each store goes
// through need, which throws on failure, so this must run inside the try block of ConnectCore.
void completeDefaults(ConnRecord* conn) {
  ConnAttr* a = conn->attrs;
  // The data source's settings go in first, because the tests of given below decide from the block
  // as it then stands.
  need(FillFromOdbcIni(conn));
  // The decimal symbol of the C locale.
  const double v = std::strtod("1,32", nullptr);
  conn->decimalComma = v > 1.31 && v < 1.33 ? 1 : 0;
  need(AttrStoreValue(&a[kAttrDecimalSymbol], conn->decimalComma ? "," : ".", 1));
  need(AttrSet(conn, kAttrClientVersion, "11.30.051.000"));
  if (!a[kAttrCodePageConvert].given || a[kAttrCodePageConvert].value[0] == '\0')
    need(AttrSet(conn, kAttrCodePageConvert, std::to_string(DriverAnsiCodePage()).c_str()));
  // A given ArrayFetchOn skips this whole step, the buffer size included. Otherwise each setting
  // comes from the data source, with "1" and "8" as defaults; ConnectCore turns a size of 8 into a
  // packet size of 8 * 1024 = 8192.
  if (!a[kAttrArrayFetchOn].given) {
    char value[kAttrValueMax + 1];
    ReadConfigValue(kOdbcIniPath, a[kAttrDsn].value, "ArrayFetchOn", "1", value, sizeof value);
    need(AttrSet(conn, kAttrArrayFetchOn, value));
    if (!a[kAttrArrayBufferSize].given) {
      ReadConfigValue(kOdbcIniPath, a[kAttrDsn].value, "ArrayBufferSize", "8", value, sizeof value);
      need(AttrSet(conn, kAttrArrayBufferSize, value));
    }
  }
  need(ChooseClientEncoding(conn));
}

}  // namespace

int32_t ConnServerInit(ConnRecord* conn) {
  // The block starts zeroed, so a failure further down still leaves something ConnServerFree can
  // take apart: it tests the trace, the pool and the protocol object before releasing them.
  conn->server = static_cast<ConnServerState*>(MemCalloc(sizeof(ConnServerState)));
  if (conn->server == nullptr) return -1;
  ConnServerState* s = conn->server;
  if (LnaAllocConnect(&s->protocol) != 0) return -1;
  s->translationModule = QX_INVALID_HANDLE;
  // Starting values for the time before a connect. ConnectCore replaces autocommit, the isolation
  // and the statement defaults with what the server reports.
  s->autocommit = 1;
  s->txnIsolation = 4;
  s->odbcCursors = 1;
  s->stmtDefaults[6] = 1;   // concurrency
  s->stmtDefaults[7] = 1;   // rowset size
  s->stmtDefaults[10] = 1;  // retrieve data
  s->cursorSensitivity = 1;
  return 0;
}

// Releases whatever the connection holds, and does nothing when there is no server state. The
// translation library and the deferred options go first, while conn->server is still set; the
// block itself goes last, and the pointer is cleared so that a second call returns at once.
void ConnServerFree(ConnRecord* conn) {
  ConnServerState* s = conn->server;
  if (s == nullptr) return;
  UnloadTranslationLibrary(conn);
  DeferredOptionsFree(conn);
  if (s->trace != nullptr) TraceClose(s->trace);
  s->trace = nullptr;
  if (s->pool != 0) MemPoolDestroy(s->pool);
  LnaInfoBlockFree(&s->info);
  if (s->protocol != nullptr) {
    // A session still open is ended before its protocol object is freed. The result is dropped,
    // since the connection is going away.
    if (s->connected) LnaDisconnectSP(s->protocol);
    LnaFreeConnect(s->protocol);
  }
  MemFree(s);
  conn->server = nullptr;
}

// Turns a protocol result into an ODBC return code and moves the protocol's records to the
// connection's diagnostics. Success and still-executing return before any record is fetched, as
// does a result that is none of the four known kinds, which becomes SQL_ERROR.
int32_t MapConnResult(ConnRecord* conn, int32_t result) {
  if (result == 0) return SQL_SUCCESS;
  if (result == kLnaStillExecuting) return SQL_STILL_EXECUTING;
  if (result != kLnaFailure && result != kLnaRowError && result != kLnaInvalid && result != kLnaSuccessInfo)
    return SQL_ERROR;
  const int32_t rc = result == kLnaSuccessInfo ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  LnaDiagRecord* records = nullptr;
  uint16_t count = 0;
  // Without records the code alone is returned; the array is released here too, as the call may
  // have set it while giving a count of 0.
  if (LnaGetErrorAllSP(conn->server->protocol, nullptr, &records, &count) != 0 || count == 0 || records == nullptr) {
    MemFree(records);
    return rc;
  }
  // The protocol's own records already carry the driver's prefix, which
  // reading the record adds again.
  char prefix[kMessageArea] = {};
  LoadMessageString(static_cast<int32_t>(0x80000000u | 8001u), prefix, sizeof prefix);
  const size_t prefixLength = std::strlen(prefix);
  for (uint16_t i = 0; i < count; ++i) {
    const char* text = records[i].message;
    if (prefixLength > 0 && std::strncmp(text, prefix, prefixLength) == 0) text += prefixLength;
    // The data source's text in the driver's form.
    char translated[270] = {};
    if (TranslationLoaded(conn)) {
      // Translation works in place, so it gets a copy cut to 269 characters. If it fails, text
      // still points at the untranslated message and that is posted.
      StrCopyN(translated, text, sizeof translated - 1);
      if (TranslateTextToDriver(conn, nullptr, translated, sizeof translated) == 0) text = translated;
    }
    PostConnServerDiag(conn, records[i].sqlState, static_cast<int32_t>(records[i].nativeError), text, rc);
  }
  MemFree(records);
  return rc;
}

void NormalizeServerAddress(std::string& text, const char* serverName) {
  std::string name = serverName;
  const bool bracketed = !name.empty() && name[0] == '[';
  std::string normal = name;
  // Two or more colons mark an IPv6 address. It is bracketed so that the port added later cannot
  // be taken for part of the address.
  if (!bracketed && std::count(name.begin(), name.end(), ':') >= 2) normal = "[" + name + "]";
  if (normal.empty() || !(std::isdigit(static_cast<unsigned char>(normal[0])) || normal[0] == '[')) return;
  if (normal[0] == '[') {
    const size_t close = normal.find(']');
    if (close == std::string::npos) return;
    const std::string after = normal.substr(close + 1);
    if (!after.empty() && after[0] == '.') return;  // a port after the bracket
    if (after.find(':') != std::string::npos) return;
    if (!after.empty()) return;
  } else {
    if (name.find(':') != std::string::npos) return;
    // Exactly three dots make a bare IPv4 address. "10.1.2.3.1583" has four, so its port is kept
    // and no second one is added.
    if (std::count(name.begin(), name.end(), '.') != 3) return;
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits < 1 || digits > 3 || name[digits] != '.') return;
  }
  char port[10] = {};
  ConnStrGetValue("TCPPORT", text.c_str(), port, sizeof port);
  if (port[0] == '\0') std::strcpy(port, "1583");
  // The old pair is matched by the name as it was given, not by the bracketed form, because that
  // is how it stands in the text.
  removePair(text, "ServerName", name.c_str());
  text += ";ServerName=" + normal + "." + port;
}

int32_t AppendDsnExtras(ConnRecord* conn, std::string& text, uint32_t* transport) {
  *transport = text.find("TransportHint=SHM") != std::string::npos
                   ? 6u
                   : NetTransportFromHint(conn->attrs[kAttrTransportHint].value);
  // Without a data source there is nothing to add, and a given Driver keyword also leaves the data
  // source's extra keys out.
  const char* dsn = conn->attrs[kAttrDsn].value;
  if (dsn[0] == '\0' || conn->attrs[kAttrDriver].given) return 0;
  std::vector<char> keys(8192, '\0');
  // A null key asks for the key names: a run of terminated strings ended by an empty one, which
  // the loop below steps through by length plus one.
  const int n = SQLGetPrivateProfileString(dsn, nullptr, "", keys.data(), static_cast<int>(keys.size()), "odbc.ini");
  if (n <= 0) return 0;
  for (const char* k = keys.data(); *k != '\0' && k < keys.data() + n; k += std::strlen(k) + 1) {
    if (std::strchr(k, ' ') != nullptr || strcasecmp(k, "DRIVER") == 0) continue;
    // A key the attribute block knows is skipped, as it reaches the text through
    // BuildConnectionString and would otherwise be sent twice.
    if (AttrFind(conn, k, std::strlen(k)) >= 0) continue;
    char value[256] = {};
    ReadConfigValue(kOdbcIniPath, dsn, k, "", value, sizeof value);
    // A value that would split into pairs of its own is not sent.
    if (value[0] == '\0' || ValueHasReservedChars(k, value) || std::strpbrk(k, ";=\"") != nullptr) continue;
    // Each pair brings its own leading ';', so a trailing one is dropped first to avoid an empty
    // pair.
    if (!text.empty() && text.back() == ';') text.pop_back();
    text += std::string(";") + k + "=" + value;
  }
  return 0;
}

// Adds the client's host and user names. Either falls back to "Unknown" when the system call fails
// or gives an empty text, so both pairs are present in the text.
int32_t AppendClientIdentity(std::string& text, uint32_t) {
  char host[65] = {};
  if (QXGetHostNameA(host, sizeof host) != 0 || host[0] == '\0') std::strcpy(host, "Unknown");
  char user[128] = {};
  if (xGetUserName(user, sizeof user) != 1 || user[0] == '\0') std::strcpy(user, "Unknown");
  text += std::string(";ClntHostName=") + host + ";ClntUserName=" + user + ";";
  return 0;
}

int32_t AppendHostProgram(ConnRecord* conn, std::string& text) {
  QXWCHAR wide[QX_MAX_PATH] = {};
  std::string base = "Unknown";
  // Only the last part of the path is used: "/opt/app/bin/report" gives "report". If the path
  // can't be had, the name stays "Unknown".
  if (QX_SUCCEEDED(QXProcessGetImagePath(wide, QX_MAX_PATH)) && wide[0] != 0) {
    const std::string path = qxcore::utf16ToUtf8(std::u16string_view(wide));
    const size_t slash = path.rfind('/');
    base = slash != std::string::npos ? path.substr(slash + 1) : path;
  }
  // No version resource here: the product is the base name.
  conn->server->hostIsSqlServer = strcasecmp(base.c_str(), "Microsoft SQL Server") == 0 ? 1 : 0;
  std::vector<char> area(text.begin(), text.end());
  area.push_back('\0');
  RemoveText(area.data(), "ExecDesc2");
  text.assign(area.data());
  if (!text.empty() && text.back() != ';') text += ";";
  text += "ExecDesc2=" + base + ";ExecDesc=" + base + ";";
  return 0;
}

void ApplyDbmsVersionRule(ConnRecord* conn) {
  // The value comes from the block without clearing anything: the
  // connect's own warnings stay for the application.
  InfoValue v{};
  if (GetInfoValue(conn, 18, &v) != 0 || v.kind != kInfoText) return;
  // Servers from version 8 on quote identifiers themselves.
  if (std::atoi(v.text) >= 8) conn->autoDoubleQuote = 0;
}

// Ends the session and maps its result. The connection counts as closed whatever the server
// answered, so connected is cleared before the result is looked at.
int32_t DisconnectCore(ConnRecord* conn) {
  ConnServerState* s = conn->server;
  const int32_t rc = MapConnResult(conn, LnaDisconnectSP(s->protocol));
  s->connected = 0;
  if (rc != -1 && s->pool != 0) {
    // The type and name rows live in the pool, so their pointers and counts are cleared along with
    // it.
    MemPoolDestroy(s->pool);
    s->pool = 0;
    s->types = nullptr;
    s->names = nullptr;
    s->typeCount = s->serverTypeCount = s->nameCount = 0;
  }
  return rc;
}

// Commit and rollback share one protocol call; the last argument selects between them, 0 here and
// 1 in RollbackCore.
int32_t CommitCore(ConnRecord* conn) { return MapConnResult(conn, LnaTransactSP(conn->server->protocol, 0)); }

int32_t RollbackCore(ConnRecord* conn) { return MapConnResult(conn, LnaTransactSP(conn->server->protocol, 1)); }

// Opens the session: defaults are completed, the connect text is built and sent, then the reply
// fills the server state and the type and name tables. Deferred options, the server's attributes
// and the version rule follow in that order. The server state must exist from ConnServerInit. The
// connection's state is left to the caller, which also resets the attribute block after a failure.
int32_t ConnectCore(ConnRecord* conn) {
  // The options set before the connect wait for one that succeeds: a
  // prompt's second attempt, or the application's next connect, still
  // applies them.
  ConnServerState* s = conn->server;
  ConnAttr* a = conn->attrs;
  s->odbcVersion = conn->env != nullptr ? conn->env->odbcVersion : 3;
  conn->autoDoubleQuote = 0;
  if (a[kAttrDsn].value[0] != '\0') {
    char value[8] = {};
    ReadConfigValue(kOdbcIniPath, a[kAttrDsn].value, "AutoDoubleQuote", "", value, sizeof value);
    // A set AutoDoubleQuote counts as on only when it is exactly "1". Without the setting, a
    // double-byte ANSI code page turns it on.
    conn->autoDoubleQuote = value[0] != '\0' ? std::strcmp(value, "1") == 0 : IsDbcsAnsiCodePage() != 0;
  }
  int32_t result = SQL_SUCCESS;
  std::string text;
  std::vector<char> reply(kReplyTextSize, '\0');
  auto out = std::make_unique<LnaConnectReply>();
  try {
    completeDefaults(conn);
    // The translation settings never leave the client.
    const int32_t dllGiven = a[kAttrTranslationDll].given, optionGiven = a[kAttrTranslationOption].given;
    const int32_t plainGiven = a[kAttrAllowPlainPassword].given;
    a[kAttrTranslationDll].given = a[kAttrTranslationOption].given = a[kAttrAllowPlainPassword].given = 0;
    int32_t length = 0;
    // The first build has no buffer and only measures; the second fills one of that length plus
    // the terminator.
    if (BuildConnectionString(conn, nullptr, 0, &length, 0) == SQL_ERROR) return SQL_ERROR;
    std::vector<char> built(static_cast<size_t>(length) + 1);
    const int32_t b = BuildConnectionString(conn, built.data(), length + 1, &length, 0);
    // The flags go back before the second result is tested, because setupTranslation looks at the
    // two translation flags after the connect.
    a[kAttrTranslationDll].given = dllGiven;
    a[kAttrTranslationOption].given = optionGiven;
    a[kAttrAllowPlainPassword].given = plainGiven;
    if (b == SQL_ERROR) return SQL_ERROR;
    text.assign(built.data());
    // The built text can hold the password, so this buffer is cleared once its content has been
    // taken over.
    explicit_bzero(built.data(), built.size());

    char server[128] = {};
    char loop[25] = {};
    ConnStrGetValue("ServerName", text.c_str(), server, sizeof server);
    ConnStrGetValue("LoopBack", text.c_str(), loop, sizeof loop);
    const bool loopBack = strcasecmp(loop, "Yes") == 0;
    char hint[kAttrValueMax + 1] = {};
    ConnStrGetValue("TransportHint", text.c_str(), hint, sizeof hint);
    int32_t local = 0;
    // A missing server name means this machine, and a given one is looked up. LoopBack=Yes skips
    // both and so leads to TCP even for a local server.
    if (server[0] != '\0' && !loopBack) NetIsLocalServer(server, &local);
    if (server[0] == '\0' && !loopBack) local = 1;
    // Any hint from the string is replaced by the one worked out here. The search of the text also
    // catches a pair with an empty value, which the hint buffer alone would not show.
    if (hint[0] != '\0' || text.find("TransportHint=") != std::string::npos) removePair(text, "TransportHint", hint);
    text += std::string("TransportHint=") + (local && !loopBack ? "SHM" : "TCP") + ";";

    uint32_t transport = 0;
    if (AppendDsnExtras(conn, text, &transport) != 0) {
      PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
      return SQL_ERROR;
    }
    NormalizeServerAddress(text, server);
    AppendClientIdentity(text, transport);
    AppendHostProgram(conn, text);
  } catch (const std::bad_alloc&) {
    explicit_bzero(text.data(), text.size());
    PostConnDiag(conn, kMsgNoMemory, 0, nullptr, SQL_ERROR);
    return SQL_ERROR;
  }
  LnaOpenOptions options{};
  options.loginTimeout = s->loginTimeout;
  options.carriesPassword = a[kAttrPwd].value[0] != '\0';
  options.allowPlainPassword = AllowPlainPasswordIsOn(conn);
  options.replyTimeout = s->connectionTimeout;
  uint32_t flags = 0;
  const int32_t lrc = LnaConnectSP(s->protocol, text.c_str(), &options, static_cast<uint32_t>(s->odbcVersion),
                                   reply.data(), kReplyTextSize, out.get(), &flags);
  explicit_bzero(text.data(), text.size());
  const int32_t mapped = MapConnResult(conn, lrc);
  if (mapped == SQL_ERROR) {
    LnaConnectReplyFree(out.get());
    return SQL_ERROR;
  }
  if (mapped == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
  // From here on a failure has to close the session, which is why the later error paths go through
  // DisconnectCore.
  s->connected = 1;
  s->stmtFlagsDefault = flags;
  // The server's own values of the connection: access mode, autocommit,
  // current catalog, login time-out and isolation (record E in wire order,
  // its fifth value being the feature word).
  const LnaServerAttributes& e = out->attributes;
  s->accessMode = e.value1;
  s->autocommit = e.value2;
  StrCopyN(s->currentCatalog, e.text, sizeof s->currentCatalog - 1);
  s->loginTimeout = e.value4;
  s->txnIsolation = e.value6;
  if (a[kAttrArrayBufferSize].given) s->packetSize = static_cast<uint32_t>(std::atoi(a[kAttrArrayBufferSize].value)) * 1024u;
  std::memcpy(s->stmtDefaults, out->statementDefaults, sizeof s->stmtDefaults);
  // A rowset size of 0 from the server would mean no rows at all, so it becomes 1. The
  // retrieve-data default is set to 1 whatever the server sent.
  if (s->stmtDefaults[7] == 0) s->stmtDefaults[7] = 1;
  s->stmtDefaults[10] = 1;
  std::memcpy(s->functions, out->functions, sizeof s->functions);
  // The block of an earlier connect is released before the new one takes its place. The reply then
  // gives up its text area, or LnaConnectReplyFree would free texts the connection still uses.
  LnaInfoBlockFree(&s->info);
  s->info = out->info;
  out->info.textArea = nullptr;  // the connection keeps the texts

  // Common way out once the session is open: posts the message, frees the reply and disconnects.
  // DisconnectCore also drops the pool, so half-built tables need no clean-up of their own.
  auto fail = [&](int32_t message) {
    if (message != 0) PostConnDiag(conn, message, 0, nullptr, SQL_ERROR);
    LnaConnectReplyFree(out.get());
    DisconnectCore(conn);
    return SQL_ERROR;
  };
  s->pool = MemPoolCreate();
  if (s->pool == 0) return fail(kMsgNoMemory);
  // The order must match that of fallback below, since present is indexed by the same position in
  // both.
  const int16_t wanted[4] = {12, 1, 4, 5};
  bool present[4] = {};
  for (uint32_t i = 0; i < out->typeCount; ++i)
    for (int w = 0; w < 4; ++w)
      if (out->types[i].sqlType == wanted[w]) present[w] = true;
  // Room for the server's rows plus one for each wanted type it did not send: 30 rows that include
  // 12 and 4 but not 1 and 5 give 32.
  uint32_t total = out->typeCount;
  for (bool p : present) total += p ? 0 : 1;
  s->types = static_cast<ServerTypeRow*>(MemPoolAlloc(s->pool, total * sizeof(ServerTypeRow) + 1));
  s->cTypeMap = static_cast<uint16_t(*)[4]>(MemPoolAlloc(s->pool, total * sizeof(uint16_t[4]) + 1));
  if (s->types == nullptr || s->cTypeMap == nullptr) return fail(kMsgNoMemory);
  bool failed = false;
  for (uint32_t i = 0; i < out->typeCount; ++i) {
    const LnaTypeInfoRecord& r = out->types[i];
    ServerTypeRow& t = s->types[i];
    t = ServerTypeRow{};
    t.sqlType = r.sqlType;
    t.typeName = poolText(s->pool, r.typeName, &failed);
    t.literalPrefix = poolText(s->pool, r.literalPrefix, &failed);
    t.literalSuffix = poolText(s->pool, r.literalSuffix, &failed);
    t.createParams = poolText(s->pool, r.createParams, &failed);
    t.localTypeName = poolText(s->pool, r.localTypeName, &failed);
    t.flags = typeFlags(r);
    t.columnSize = t.columnSize2 = r.columnSize;
    t.maximumScale = r.maximumScale;
    t.minimumScale = r.minimumScale;
    const uint16_t cType = static_cast<uint16_t>(DefaultCTypeForSqlType(r.sqlType, s->odbcVersion, r.unsignedAttribute == 1));
    // The map holds the default C type twice: once following the type's own signedness, and here
    // as if it were signed.
    const uint16_t cSigned = static_cast<uint16_t>(DefaultCTypeForSqlType(r.sqlType, s->odbcVersion, 0));
    s->cTypeMap[i][0] = static_cast<uint16_t>(r.sqlType);
    s->cTypeMap[i][1] = cType;
    s->cTypeMap[i][2] = static_cast<uint16_t>(r.sqlType);
    s->cTypeMap[i][3] = cSigned;
  }
  if (failed) return fail(kMsgNoMemory);
  // The types every statement relies on, when the server sent none.
  const struct {
    int16_t type;
    uint32_t size, size2;
    uint16_t cType;
  } fallback[4] = {{12, 256, 256, 1}, {1, 256, 256, 1}, {4, 4, 10, 4}, {5, 2, 5, 5}};
  // The added rows follow the server's, so at ends equal to total. They have no type name, and
  // serverTypeCount keeps the server's own rows apart from them.
  uint32_t at = out->typeCount;
  for (int w = 0; w < 4; ++w) {
    if (present[w]) continue;
    ServerTypeRow& t = s->types[at];
    t = ServerTypeRow{};
    t.sqlType = fallback[w].type;
    t.columnSize = fallback[w].size;
    t.columnSize2 = fallback[w].size2;
    const uint16_t sql = static_cast<uint16_t>(fallback[w].type);
    s->cTypeMap[at][0] = sql;
    s->cTypeMap[at][1] = fallback[w].cType;
    s->cTypeMap[at][2] = sql;
    s->cTypeMap[at][3] = fallback[w].cType;
    ++at;
  }
  s->typeCount = total;
  s->serverTypeCount = out->typeCount;
  // The extra byte keeps the request above zero when the server sent no names, so a null result
  // can be read as out of memory.
  s->names = static_cast<ServerNameRow*>(MemPoolAlloc(s->pool, out->nameCount * sizeof(ServerNameRow) + 1));
  if (s->names == nullptr) return fail(kMsgNoMemory);
  for (uint32_t i = 0; i < out->nameCount; ++i) {
    s->names[i].text = poolText(s->pool, out->names[i].name, &failed);
    s->names[i].number = out->names[i].value;
  }
  if (failed) return fail(kMsgNoMemory);
  s->nameCount = out->nameCount;
  LnaConnectReplyFree(out.get());
  if (ApplyDeferredOptions(conn) != 0) result = SQL_SUCCESS_WITH_INFO;
  // This failure comes after the reply was freed, so it disconnects directly rather than through
  // fail, which would free the reply a second time.
  if (MergeServerAttributes(conn, reply.data()) != 0) {
    DisconnectCore(conn);
    return SQL_ERROR;
  }
  ApplyDbmsVersionRule(conn);
  return result;
}
