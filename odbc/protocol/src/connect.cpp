// Procedure 65: the driver's connection to the SQL engine. One server of
// the list is picked at random (another after each failure), the text is
// completed with the client's addresses and sent scrambled; the reply
// brings the connection handle, the server's completed text and the
// information the connection keeps. The scramble is a keyless transform
// of the protocol: anyone can undo it, it protects nothing.
#include <netdb.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>
#include <qx/net/QxNet.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxmodule.h>

#include <cctype>
#include <cstring>

namespace {

// The information block's layout, from the shared wire table.
struct InfoSlot {
  int32_t record;
  int32_t slot;
  // The information type that LnaInfoLookup searches for. A negative one cannot be found by lookup
  // but still takes its place on the wire.
  int32_t type;
  // Selects the storage: 1 is a text, 2 a 16-bit value, and the remaining kind, 3, a 32-bit value.
  int32_t kind;
  // For texts, the size of the area the value is read into, terminator included.
  int32_t area;
};
// The row order is the order on the wire. It also gives the storage index: the n-th row of a kind
// is the n-th text, short or long of LnaInfoBlock.
constexpr InfoSlot kInfo[] = {
#define LNA_PROC(name, id)
#define LNA_CONST(name, value)
#define LNA_RECONNECT_KIND(name, kind)
#define LNA_RECONNECT_TAG(name, tag)
#define LNA_INFO_RECORD(record, before, u16s, after)
#define LNA_INFO(record, slot, type, kind, area) {record, slot, type, kind, area},
#define LNA_FEATURE(name, bit)
#define LNA_TABLE_TYPE(name, mask)
#include <qlodbcproto/lnawire.def>
#undef LNA_INFO
#undef LNA_INFO_RECORD
};
#undef LNA_PROC
#undef LNA_CONST
#undef LNA_RECONNECT_KIND
#undef LNA_RECONNECT_TAG
#undef LNA_FEATURE
#undef LNA_TABLE_TYPE

constexpr int countKind(int kind) {
  int n = 0;
  for (const auto& i : kInfo) n += i.kind == kind ? 1 : 0;
  return n;
}
// getInfoBlock indexes the three arrays by running counters without a bound check, so a table row
// added without enlarging its array has to stop the build here.
static_assert(countKind(1) == kInfoTexts && countKind(2) == kInfoShorts && countKind(3) == kInfoLongs,
              "the information block's areas follow the wire table");

constexpr int32_t kFailed = -20;
constexpr int32_t kInfoDbmsVersion = 18;

// Returns 0 so that a decoder can set the error and leave in one statement.
int fail(int32_t code) {
  SetThreadErrorCode(code);
  return 0;
}

// Shifts a byte left by s and fills the low bits from its top. For v 0x12 at position 1, s is 19 &
// 7 = 3, and 0x01 | 0x90 gives 0x91. The right shift works on the signed value, so bytes from 0x80
// bring ones in from the left; both ends must agree on that.
uint8_t mix(uint8_t v, uint32_t cur) {
  const uint32_t s = (cur + v) & 7u;
  const int32_t signedV = static_cast<int8_t>(v);
  return static_cast<uint8_t>((signedV >> (7 - s)) | (int32_t{v} << s));
}

uint32_t randomWord() {
  uint32_t v = 0;
  QXRandomBytes(&v, sizeof v);
  return v;
}

// The start and length of entry i of a comma-separated list (empty
// entries are skipped); the number of entries when i is -1.
int32_t entry(const char* list, int32_t i, const char** start, size_t* length) {
  // Counts non-empty entries. In "a,,b" entry 1 is "b" and the count is 2. With i at -1 no entry
  // matches, so start and length may be null.
  int32_t n = 0;
  for (const char* p = list; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma != nullptr ? size_t(comma - p) : std::strlen(p);
    if (len > 0) {
      if (n == i) {
        *start = p;
        *length = len;
        return n;
      }
      ++n;
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
  // An index past the last entry gives -1 and leaves start and length as they were.
  return i < 0 ? n : -1;
}

// A non-empty PWD key (any case) anywhere in the text: the connect
// carries a password.
bool carriesPassword(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // The key must open the text or follow a semicolon or a space, so "XPWD=a" does not count.
    if (p != text && p[-1] != ';' && p[-1] != ' ') continue;
    // The comparisons stop at the first mismatch, which keeps p[1] and p[2] from being read past
    // the terminator.
    if (std::tolower(static_cast<unsigned char>(p[0])) != 'p' ||
        std::tolower(static_cast<unsigned char>(p[1])) != 'w' || std::tolower(static_cast<unsigned char>(p[2])) != 'd')
      continue;
    const char* q = p + 3;
    while (*q == ' ') ++q;
    // "PWD = x" counts as a password; "PWD=" and "PWD=;" do not.
    if (*q == '=' && q[1] != '\0' && q[1] != ';') return true;
  }
  return false;
}

// A reply value that must fit its area; read into it, terminated.
int getText(LnaMsgBuf* b, char* area, uint32_t size) { return LnaGetStringFixed(b, area, size); }

// Reads one type description in wire order; the first field that fails stops the rest.
int getTypeRecord(LnaMsgBuf* b, void* e) {
  auto* t = static_cast<LnaTypeInfoRecord*>(e);
  uint16_t sqlType = 0, minScale = 0, maxScale = 0;
  const int ok = getText(b, t->typeName, sizeof t->typeName) && LnaGetU16(b, &sqlType) &&
                 LnaGetU32(b, &t->columnSize) && getText(b, t->literalPrefix, sizeof t->literalPrefix) &&
                 getText(b, t->literalSuffix, sizeof t->literalSuffix) &&
                 getText(b, t->createParams, sizeof t->createParams) && LnaGetU16(b, &t->nullable) &&
                 LnaGetU16(b, &t->caseSensitive) && LnaGetU16(b, &t->searchable) &&
                 LnaGetU16(b, &t->unsignedAttribute) && LnaGetU16(b, &t->fixedPrecScale) &&
                 LnaGetU16(b, &t->autoUniqueValue) && getText(b, t->localTypeName, sizeof t->localTypeName) &&
                 LnaGetU16(b, &minScale) && LnaGetU16(b, &maxScale);
  // The three signed fields travel as unsigned 16-bit values: 0xFFFF becomes -1.
  t->sqlType = static_cast<int16_t>(sqlType);
  t->minimumScale = static_cast<int16_t>(minScale);
  t->maximumScale = static_cast<int16_t>(maxScale);
  return ok;
}

int getNameRecord(LnaMsgBuf* b, void* e) {
  auto* d = static_cast<LnaServerName*>(e);
  return getText(b, d->name, sizeof d->name) && LnaGetU32(b, &d->value);
}

const LnaElementCodec kGetTypeRecord{getTypeRecord, -1, -1, 42};
const LnaElementCodec kGetNameRecord{getNameRecord, -1, -1, 8};

// Reads the block; each text through an area of its wire size, then kept
// at its own length.
int getInfoBlock(LnaMsgBuf* b, LnaInfoBlock* info) {
  // Releases texts of an earlier read first, so a block can be read into again.
  LnaInfoBlockFree(info);
  char area[kInfoTextArea];
  uint32_t texts = 0, shorts = 0, longs = 0, used = 0, capacity = 0;
  for (const auto& i : kInfo) {
    int ok = 0;
    if (i.kind == 1) {
      // A size that is missing or larger than the local buffer is held to the buffer's size.
      const uint32_t size = i.area > 0 && uint32_t(i.area) <= kInfoTextArea ? uint32_t(i.area) : kInfoTextArea;
      area[0] = '\0';  // an absent text stays empty
      ok = getText(b, area, size);
      const uint32_t n = ok ? uint32_t(std::strlen(area)) + 1 : 0;
      // The store doubles from 512 bytes: with 500 used and 40 more needed, 540 exceeds 512 and it
      // grows to 1024.
      if (ok && used + n > capacity) {
        uint32_t grown = capacity == 0 ? 512 : capacity * 2;
        while (grown < used + n) grown *= 2;
        void* block = info->textArea;
        if (MemResize(&block, grown) != 0) return fail(kErrNoMemory);
        info->textArea = static_cast<char*>(block);
        capacity = grown;
      }
      if (ok) {
        std::memcpy(info->textArea + used, area, n);
        // Offsets are kept instead of pointers because the next resize may move the block.
        info->textAt[texts++] = static_cast<uint16_t>(used);
        used += n;
      }
    } else if (i.kind == 2) {
      ok = LnaGetU16(b, &info->shorts[shorts++]);
    } else {
      ok = LnaGetU32(b, &info->longs[longs++]);
    }
    if (!ok) return 0;
  }
  // The connection keeps the block: no spare room.
  void* block = info->textArea;
  // If shrinking fails the larger block stays in use; that is no error.
  if (used < capacity && MemResize(&block, used) == 0) info->textArea = static_cast<char*>(block);
  return 1;
}

}  // namespace

// Euclid's algorithm. The scramble uses it to find the steps k that share no factor with the
// length.
uint32_t LnaGcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Runs one pass for each step k coprime to n. Such a walk k, 2k, ... modulo n meets every position
// except 0 once and then returns to 0: for n 5 and k 2 it goes 2, 4, 1, 3. A step with a common
// factor would come back early and miss positions, so it is skipped.
void LnaScramble(const uint8_t* source, uint32_t n, uint8_t* destination) {
  // source and destination may overlap or be the same; the work is then done in place.
  if (source != destination && n > 0) std::memmove(destination, source, n);
  if (n <= 1) return;
  uint8_t* b = destination;
  for (uint32_t k = 1; k < n; ++k) {
    if (LnaGcd(k, n) != 1) continue;
    uint32_t prev = 0, cur = k;
    while (cur != 0) {
      // b[prev] was already changed in this pass, except at the start, where it is byte 0. Each
      // byte thus depends on the ones walked before it, and LnaUnscramble relies on exactly this
      // order.
      b[cur] ^= mix(b[prev], cur);
      prev = cur;
      cur = (cur + k) % n;
    }
  }
  // Byte 0 is folded last; until then it starts the passes unchanged.
  for (uint32_t i = n - 1; i >= 1; --i) b[0] ^= b[i];
}

// Undoes LnaScramble step by step in reverse: byte 0 first, while the other bytes still have their
// final values, then the passes from the largest k down, each walked backwards.
void LnaUnscramble(const uint8_t* source, uint32_t n, uint8_t* destination) {
  if (source != destination && n > 0) std::memmove(destination, source, n);
  if (n <= 1) return;
  uint8_t* b = destination;
  for (uint32_t i = n - 1; i >= 1; --i) b[0] ^= b[i];
  for (uint32_t k = n - 1; k >= 1; --k) {
    if (LnaGcd(k, n) != 1) continue;
    // n - k is where the forward walk ended. For n 5 and k 2 the way back is 3, 1, 4, 2.
    uint32_t cur = n - k;
    while (cur != 0) {
      // Adding n before taking k away keeps the unsigned value from going below zero. b[prev] is
      // still in the state the forward pass read it in, because it is undone after b[cur].
      const uint32_t prev = (cur + n - k) % n;
      b[cur] ^= mix(b[prev], cur);
      cur = prev;
    }
  }
}

// Picks a random entry of the list into `chosen` and returns 1, or 0 when none is left. With
// `remove` given, that entry is first cut out of the list in place, so repeated calls with the
// last failure run out of servers.
int32_t LnaPickServer(char* list, char* chosen, uint32_t size, const char* remove) {
  if (list == nullptr || chosen == nullptr || size == 0) return 0;
  if (remove != nullptr) {
    // The failed entry goes wherever it stands, the last one too, so that
    // every other entry still gets its turn.
    const size_t removeLength = std::strlen(remove);
    const int32_t n = entry(list, -1, nullptr, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      const char* start = nullptr;
      size_t length = 0;
      entry(list, i, &start, &length);
      // The match is exact, including case and length, so "srv1" does not remove "srv10".
      if (length != removeLength || std::strncmp(start, remove, length) != 0) continue;
      char* from = const_cast<char*>(start);
      const char* rest = start + length;
      if (*rest == ',') ++rest;
      else if (from > list && from[-1] == ',') --from;  // the last entry takes its comma along
      // Removing b from "a,b,c" leaves "a,c"; removing c leaves "a,b". The terminator moves along.
      std::memmove(from, rest, std::strlen(rest) + 1);
      break;
    }
  }
  // remove may be the caller's chosen buffer: it is written only now.
  const int32_t n = entry(list, -1, nullptr, nullptr);
  chosen[0] = '\0';
  if (n <= 0) return 0;
  const int32_t pick = n == 1 ? 0 : static_cast<int32_t>(randomWord() % uint32_t(n));
  const char* start = nullptr;
  size_t length = 0;
  entry(list, pick, &start, &length);
  // The entry must fit whole with its terminator; otherwise `chosen` stays empty.
  if (length + 1 > size) return 0;
  std::memcpy(chosen, start, length);
  chosen[length] = '\0';
  return 1;
}

// Appends "AddressList=a,b;" with the machine's addresses. Returns 0 on success, also when there
// was no address to add; 0x80004005 when the lookup failed; 0x80004009 when the room ran out. In
// the failing cases the text reads as before.
uint32_t LnaAppendAddressList(char* text, uint32_t room) {
  addrinfo* interfaces = nullptr;
  addrinfo* localhost = nullptr;
  if (QX_FAILED(QXGetMyAddressInformation(&interfaces, &localhost))) return 0x80004005u;
  const size_t before = std::strlen(text);
  const size_t limit = before + room;  // the text with what is appended, terminator excluded
  size_t used = before;
  bool any = false;
  auto append = [&](const char* piece) {
    const size_t n = std::strlen(piece);
    // Keeps a byte for the terminator: with 10 characters present and room 6, a piece of 5 fits
    // and one of 6 does not.
    if (used + n >= limit) return false;
    std::memcpy(text + used, piece, n + 1);
    used += n;
    return true;
  };
  for (const addrinfo* a = interfaces; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr || (a->ai_family != AF_INET && a->ai_family != AF_INET6)) continue;
    qx_sockaddr_union address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen < sizeof address ? a->ai_addrlen : sizeof address);
    char numeric[1026];
    int size = sizeof numeric;
    if (QxNetInetAddressGetAddressStr(&address, numeric, &size) != QX_E_SOCKET_OK) continue;
    bool ok = true;
    if (!any) {
      // The text before may lack its closing semicolon, and the key would then run into the last
      // value.
      if (used > 0 && text[used - 1] != ';') ok = append(";");
      ok = ok && append("AddressList=");
    } else {
      ok = append(",");
    }
    if (!ok || !append(numeric)) {
      // Cutting at the old length takes back whatever was appended so far, so no partial list is
      // sent.
      text[before] = '\0';
      return 0x80004009u;
    }
    any = true;
  }
  if (any && !append(";")) {
    text[before] = '\0';
    return 0x80004009u;
  }
  return 0;
}

// Finds an information type by walking the table while counting the rows of each kind, which
// yields the index into that kind's array. Returns the kind, or 0 if the type is unknown; a null
// out pointer is passed over, so a caller can ask for the kind alone.
int32_t LnaInfoLookup(const LnaInfoBlock* info, int32_t infoType, const char** text, uint32_t* value) {
  uint32_t texts = 0, shorts = 0, longs = 0;
  for (const auto& i : kInfo) {
    if (i.type == infoType && infoType >= 0) {
      if (i.kind == 1 && text != nullptr) *text = LnaInfoText(info, texts);
      if (i.kind == 2 && value != nullptr) *value = info->shorts[shorts];
      if (i.kind == 3 && value != nullptr) *value = info->longs[longs];
      return i.kind;
    }
    texts += i.kind == 1 ? 1 : 0;
    shorts += i.kind == 2 ? 1 : 0;
    longs += i.kind == 3 ? 1 : 0;
  }
  return 0;
}

// The pointer refers into the block and ends with LnaInfoBlockFree or the next read. Before a read
// it is the empty string.
const char* LnaInfoText(const LnaInfoBlock* info, uint32_t i) {
  return info->textArea != nullptr && i < kInfoTexts ? info->textArea + info->textAt[i] : "";
}

void LnaInfoBlockFree(LnaInfoBlock* info) {
  MemFree(info->textArea);
  info->textArea = nullptr;
  std::memset(info->textAt, 0, sizeof info->textAt);
}

// Takes the leading digits of the version text: "08.00" gives 8 and 0x16, "7.0" gives 0x12. An
// empty or non-numeric version counts as 0 and also gives 0x12.
uint32_t LnaCapabilityFlags(const LnaInfoBlock* info) {
  const char* version = "";
  LnaInfoLookup(info, kInfoDbmsVersion, &version, nullptr);
  uint32_t major = 0;
  for (const char* p = version; *p != '\0' && *p != '.'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) break;
    major = major * 10 + uint32_t(*p - '0');
    // Stops before a long run of digits could overflow.
    if (major > 1000) break;
  }
  return major >= 8 ? 0x16u : 0x12u;
}

// Frees what the reply owns and resets pointers and counts, so a second call is harmless. The
// plain values remain.
void LnaConnectReplyFree(LnaConnectReply* reply) {
  if (reply == nullptr) return;
  LnaInfoBlockFree(&reply->info);
  MemFree(reply->types);
  MemFree(reply->names);
  reply->types = nullptr;
  reply->names = nullptr;
  reply->typeCount = 0;
  reply->nameCount = 0;
}

// Reads the reply strictly in wire order. On 0 the reply may be partly filled; the caller then
// frees it with LnaConnectReplyFree.
int32_t LnaGetConnectReply(LnaMsgBuf* b, char* returnedText, uint32_t returnedSize, LnaConnectReply* r) {
  uint32_t blockLength = 0;
  if (!LnaGetU32(b, &r->connectionHandle) || !LnaGetU16(b, &r->serverId) || !LnaGetU32(b, &blockLength)) return 0;
  // The block holds the two bytes and the text; the text must fit the
  // caller's area whole (a cut text would change the connection's values).
  if (blockLength < 2 || blockLength > kConnectTextMax || returnedText == nullptr ||
      blockLength - 2 + 1 > returnedSize)
    return fail(kErrDecode);
  uint8_t scrambled[kConnectTextMax];
  if (!LnaGetBytes(b, scrambled, blockLength)) return 0;
  LnaUnscramble(scrambled, blockLength, scrambled);
  // The two leading bytes take part in the scramble but are not text.
  std::memcpy(returnedText, scrambled + 2, blockLength - 2);
  returnedText[blockLength - 2] = '\0';
  if (!LnaGetU32(b, &r->valueA) || !getInfoBlock(b, &r->info)) return 0;
  void* types = nullptr;
  const int typesOk = LnaGetArrayCounted(b, &types, &r->typeCount, 0, &kGetTypeRecord, sizeof(LnaTypeInfoRecord));
  // Stored before the result is looked at, so an array from a failed read is still reachable for
  // LnaConnectReplyFree.
  r->types = static_cast<LnaTypeInfoRecord*>(types);
  if (!typesOk || !LnaGetU16(b, &r->valueB)) return 0;
  void* names = nullptr;
  const int namesOk = LnaGetArrayCounted(b, &names, &r->nameCount, 0, &kGetNameRecord, sizeof(LnaServerName));
  r->names = static_cast<LnaServerName*>(names);
  if (!namesOk || !LnaGetU16(b, &r->valueC)) return 0;
  for (auto& f : r->functions)
    if (!LnaGetU16(b, &f)) return 0;
  LnaServerAttributes& e = r->attributes;
  if (!LnaGetU32(b, &e.value1) || !LnaGetU32(b, &e.value2) || !getText(b, e.text, sizeof e.text) ||
      !LnaGetU32(b, &e.value4) || !LnaGetU32(b, &e.features) || !LnaGetU32(b, &e.value6))
    return 0;
  for (auto& d : r->statementDefaults)
    if (!LnaGetU32(b, &d)) return 0;
  return 1;
}

// Opens a session to one of the listed servers and connects on it. The out parameters are cleared
// before the arguments are checked, so an early return leaves nothing stale.
int32_t _rpcLnaConnectSP(const char* serverText, const char* connectText, const LnaOpenOptions* options,
                         uint32_t odbcVersion, char* returnedText, uint32_t returnedSize, LnaConnectReply* reply,
                         LnaSession** session) {
  SetThreadErrorCode(0);
  if (session != nullptr) *session = nullptr;
  if (reply != nullptr) *reply = LnaConnectReply{};
  if (returnedText != nullptr && returnedSize > 0) returnedText[0] = '\0';
  if (serverText == nullptr || connectText == nullptr || reply == nullptr || session == nullptr) return kFailed;

  // Worked on as a copy, since the caller's options are const and the password flag is found here.
  LnaOpenOptions opts = options != nullptr ? *options : LnaOpenOptions{};
  opts.carriesPassword = carriesPassword(connectText) ? 1 : 0;

  // Pick, open, and on failure drop the entry and pick again.
  LnaSession* s = nullptr;
  {
    // The three buffers have the size of the whole list, so a single entry fits in each.
    const size_t listSize = std::strlen(serverText) + 1;
    MemBlock<char> list(static_cast<char*>(MemCalloc(listSize)));
    MemBlock<char> chosen(static_cast<char*>(MemCalloc(listSize)));
    MemBlock<char> opening(static_cast<char*>(MemCalloc(listSize)));
    if (list == nullptr || chosen == nullptr || opening == nullptr) {
      SetThreadErrorCode(kErrNoMemory);
    } else {
      std::memcpy(list.get(), serverText, listSize);
      bool tried = false;
      const char* failed = nullptr;
      // The first pass removes nothing; later ones pass the failed entry in the same buffer that
      // receives the next choice. The list shrinks with each failure, which ends the loop.
      while (LnaPickServer(list.get(), chosen.get(), uint32_t(listSize), failed)) {
        tried = true;
        std::memcpy(opening.get(), chosen.get(), listSize);  // the open cuts its text at the hint
        s = LnaSessionOpen(opening.get(), &opts);
        if (s != nullptr) break;
        failed = chosen.get();
      }
      // With no entry in the list no open has run and set an error, so one is set here.
      if (!tried && GetThreadErrorCode() == 0) SetThreadErrorCode(kErrSocketOther);
    }
  }
  *session = s;
  // Past this point the session belongs to the caller even when the connect fails; its errorWord
  // then tells the stage.
  if (s == nullptr) return kFailed;

  // The text with the client's addresses, built where the block carries
  // it after its two bytes; the block is at most 8192 bytes.
  uint8_t* block = static_cast<uint8_t*>(MemCalloc(kConnectTextMax + 1));
  char* text = block != nullptr ? reinterpret_cast<char*>(block + 2) : nullptr;
  LnaMsgBuf* b = nullptr;
  int32_t rc = kFailed;
  if (text == nullptr || block == nullptr) {
    s->errorWord = 2;
    SetThreadErrorCode(kErrNoMemory);
  } else {
    // The block carries the whole text or nothing is sent: a cut would
    // lose the client's address or the last pair.
    const size_t given = std::strlen(connectText);
    bool fits = given <= kConnectTextRoom;
    if (fits) {
      std::memcpy(text, connectText, given);
      fits = NetAppendClientAddress(text, kConnectTextRoom + 1, s->connection) != 0;
    }
    uint32_t listed = 0;
    // The room is what the client address left over, including the terminator's byte.
    if (fits) listed = LnaAppendAddressList(text, kConnectTextRoom + 1 - static_cast<uint32_t>(std::strlen(text)));
    if (!fits || listed != 0) {
      s->errorWord = kErrWordAddressList;
      // A failed address lookup is not a length problem, so the thread's error code is left alone
      // in that case.
      if (!fits || listed == 0x80004009u) SetThreadErrorCode(kErrConnectTextTooLong);
    } else {
      // The two leading bytes are counted, the terminator is not sent.
      const size_t full = std::strlen(text) + 2;
      const uint32_t blockLength = static_cast<uint32_t>(full < kConnectTextMax ? full : kConnectTextMax);
      // Has to precede the scramble, which spreads these bytes over the block; the same text then
      // looks different in each request.
      QXRandomBytes(block, 2);
      LnaScramble(block, blockLength, block);
      b = LnaMsgBufCreate();
      if (b == nullptr) {
        s->errorWord = 2;
      } else if (!LnaPutRequestHeader(s, b, lnawire::kProcConnect) || !LnaPutU32(b, blockLength) ||
                 !LnaPutBytes(b, block, blockLength) || !LnaPutU32(b, kConnectTextMax) ||
                 !LnaPutU32(b, odbcVersion)) {
        s->errorWord = 4;
      } else {
        LnaReplyHeader header{};
        if (_rpcLnaCall(s, b, &header)) {
          rc = header.returnCode;
          // A negative return code with nothing behind the header is a complete answer and is
          // returned as it came.
          const bool bare = rc < 0 && b->readPos >= b->length;
          // Bytes left over after decoding count as a failure too, since they mean the two sides
          // disagree on the layout.
          if (!bare && (!LnaGetConnectReply(b, returnedText, returnedSize, reply) || !LnaMsgBufAtEnd(b))) {
            LnaConnectReplyFree(reply);
            *reply = LnaConnectReply{};
            if (returnedSize > 0) returnedText[0] = '\0';
            s->errorWord = 7;
            rc = kFailed;
          }
        }
      }
    }
  }
  if (block != nullptr) {
    // The text held the password.
    std::memset(block, 0, kConnectTextMax + 1);
    MemFree(block);
  }
  if (b != nullptr) {
    // The message buffer carried the scrambled text, which anyone can undo, so it is cleared
    // before release as well.
    std::memset(b->data, 0, b->capacity);
    LnaMsgBufFree(b);
  }
  return rc;
}
