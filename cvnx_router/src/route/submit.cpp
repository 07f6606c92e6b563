// Submission of open and create requests and the routes that choose their
// engine; the distribution of one request to a client's sessions.
#include <qlclient/connstr.h>
#include <qlclient/eventlog.h>
#include <qlclient/utf8text.h>

#include <qxcore/qxhost.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "route.h"
#include "svchost.h"
#include "win32/locator.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Path-parsing codes -1 to -11; a failed parse never passes as success, so
// the two last ones (unnamed by the parser) say the name is invalid.
constexpr uint16_t kPathErrors[12] = {0, 3016, 3016, 3010, 3009, 3016, 11, 3000, 3004, 3005, 11, 11};

// A null length pointer counts as zero, so callers can pass the request's optional lengths without
// a check.
uint32_t lengthOf(const uint32_t* p) { return p ? *p : 0; }
// The current length is a 16-bit field of the header, which is why no block may grow past 0xFFFF
// bytes.
uint32_t blockLengthOf(const T_SRBBUF* b) { return getU16(b->buffer + kHdrLength); }

bool isFullPathOp(uint32_t op) { return op == 0 || op == 14 || op == 16 || op == 64 || op == 92; }
// RouteViaRemote skips the normalization step for these types, since their text is a connection
// string and not a file path.
bool isConnectionStringType(uint32_t type) {
  return type == NL_CTYPE_URI || type == NL_CTYPE_DATASERVICE || type == 0xF0000000u;
}

// Code-page copies of a request's path, path record and second path for an
// engine older than 7.70; put back after the submission.
class OemCopies {
 public:
  // The request points at this object's vectors and length members while the copies are active, so
  // the object must outlive the submission. When `active` is false nothing is saved and the
  // destructor leaves the request alone.
  OemCopies(ZlkOpRequest* r, bool active) : m_r(r) {
    if (!active) return;
    m_active = true;
    m_keyBuffer = r->keyBuffer;
    m_keyLength = r->keyLength;
    m_dataBuffer = r->dataBuffer;
    m_dataLength = r->dataLength;
    m_path = r->pathInfo;
    const uint32_t keyLength = lengthOf(r->keyLength);
    if (r->keyBuffer && keyLength) {
      // The text ends at its first zero or at the given length, whichever comes first, so the key
      // need not be zero-terminated.
      const std::string text(static_cast<const char*>(r->keyBuffer),
                             strnlen(static_cast<const char*>(r->keyBuffer), keyLength));
      // Reserves three bytes for each input byte and for the zero, plus one more: a 10-byte path
      // gets 3 * 11 + 1 = 34 bytes.
      m_key.assign(3 * (text.size() + 1) + 1, 0);
      xUtf8ToOem(m_key.data(), text.c_str());
      // The converted text may differ in length from the UTF-8 text, so the length is measured
      // again, without the zero.
      m_newKeyLength = static_cast<uint32_t>(std::strlen(m_key.data()));
      r->keyBuffer = m_key.data();
      r->keyLength = &m_newKeyLength;
    }
    if (m_path) {
      // When no copy could be made, the request keeps its own record.
      m_pathCopy = CopyPathInfoToOem(m_path);
      if (m_pathCopy) r->pathInfo = m_pathCopy;
    }
    const uint32_t dataLength = lengthOf(r->dataLength);
    // Only these creates carry a path in the data buffer, which SubmitPathRequest resolves as the
    // second path. Data of other requests goes out as it is.
    if (r->operation == 14 && (r->modeSent == 129 || r->modeSent == 131) && r->dataBuffer && dataLength) {
      // Read within the send length: a narrow caller's create has no room
      // for data out (its buffer size is 0).
      const std::string text(static_cast<const char*>(r->dataBuffer),
                             strnlen(static_cast<const char*>(r->dataBuffer), dataLength));
      m_data.assign(3 * (text.size() + 1) + 1, 0);
      xUtf8ToOem(m_data.data(), text.c_str());
      m_newDataLength = static_cast<uint32_t>(std::strlen(m_data.data()));
      r->dataBuffer = m_data.data();
      r->dataLength = &m_newDataLength;
    }
  }
  // Puts back the pointers themselves, so lengths written through the temporary pointers never
  // reach the caller's variables. The path copy is freed last, when the request no longer refers
  // to it.
  ~OemCopies() {
    if (!m_active) return;
    m_r->keyBuffer = m_keyBuffer;
    m_r->keyLength = m_keyLength;
    m_r->dataBuffer = m_dataBuffer;
    m_r->dataLength = m_dataLength;
    m_r->pathInfo = m_path;
    FreePathInfoCopy(m_pathCopy);
  }
  // A copied object would free the same path copy twice, and its vectors would not be the ones the
  // request points at.
  OemCopies(const OemCopies&) = delete;
  OemCopies& operator=(const OemCopies&) = delete;

 private:
  ZlkOpRequest* m_r;
  bool m_active = false;
  void* m_keyBuffer = nullptr;
  uint32_t* m_keyLength = nullptr;
  void* m_dataBuffer = nullptr;
  uint32_t* m_dataLength = nullptr;
  NL_NORMALIZED_PATH* m_path = nullptr;
  NL_NORMALIZED_PATH* m_pathCopy = nullptr;
  std::vector<char> m_key, m_data;
  uint32_t m_newKeyLength = 0;
  uint32_t m_newDataLength = 0;
};

// The parts point into the buffer; after a growth they move with it.
void rebase(SrbParts* parts, uint8_t* oldHeader, uint8_t* newHeader) {
  if (!parts || oldHeader == newHeader) return;
  // Keeps each pointer's distance from the block's start: one that was 40 bytes into the old block
  // ends 40 bytes into the new one. A null pointer marks a part not present and stays null.
  auto move = [&](uint8_t*& p) {
    if (p) p = newHeader + (p - oldHeader);
  };
  move(parts->param);
  move(parts->cursor);
  move(parts->posPart);
  move(parts->data);
  move(parts->key);
  parts->header = newHeader;
}

}  // namespace

// Call this only after the last piece of the key part is appended, because the offset is counted
// back from the block's end: a length of 300 with `running` at 120 gives offset 180.
ZLK_STATUS PlaceKeyPart(T_SRBBUF* b, bool oldStyle, uint32_t running) {
  uint8_t* h = b->buffer;
  const uint32_t at = blockLengthOf(b) - running;
  if (oldStyle) {
    if (running > 0xFF) return CVERR_REQUEST_TOO_LARGE;
    putU32(h + kKKeyOffset, at);
    h[kKKeyLength] = static_cast<uint8_t>(running);
  } else {
    putU32(h + kNKeyOffset, at);
    putU32(h + kNKeyLength, running);
  }
  return 0;
}

ZLK_STATUS MapPathError(int32_t code) {
  if (code >= 0) return 0;
  // Widened before the sign change, since the lowest 32-bit value has no positive counterpart in
  // 32 bits. Code -3 becomes index 3 and gives 3010; codes of -12 and below have no entry and give
  // the internal error.
  const int64_t index = -static_cast<int64_t>(code);
  if (index >= 12) return CVERR_INTERNAL;
  return kPathErrors[index];
}

RouterSession* LocalSessionOf(const ClientInfo* client) {
  if (!client) return nullptr;
  for (auto* s = static_cast<RouterSession*>(client->sessionList); s; s = s->next)
    if (s->engineSession == kLocalEngineSession) return s;
  return nullptr;
}

uint32_t SrbSpaceLeft(const T_SRBBUF* b) {
  // Space past 0xFFFF is not counted, as the length field could not describe it: a 70000-byte
  // buffer with 65000 bytes used has 535 left. A length above the limit gives 0 instead of
  // wrapping around.
  const uint32_t limit = std::min<uint32_t>(b->size, 0xFFFF);
  const uint32_t used = blockLengthOf(b);
  return limit > used ? limit - used : 0;
}

ZLK_STATUS GrowSrbFor(T_SRBBUF* b, SrbParts* parts, uint32_t more, const char* caller) {
  const uint32_t target = blockLengthOf(b) + more;
  // The old address is kept because growing may move the block, and `rebase` needs both addresses
  // to shift the parts. Any other pointer a caller holds into the block must be taken again after
  // a call that can grow it.
  uint8_t* old = b->buffer;
  // The size is tested first, so a block that could not state its own length is refused before any
  // memory is asked for.
  if (target > 0xFFFF || GrowSRBBuffer(b, target) != 0) {
    LogClientMessage(QL_EVENTLOG_WARNING, 236, 3000u, caller, static_cast<unsigned long>(target));
    return CVERR_MEM_ERR;
  }
  rebase(parts, old, b->buffer);
  return 0;
}

// `bytes` is read after a possible growth, so it must not point into the block itself. With a
// count of 0 it may be null, and only the cursor is set to the block's end.
ZLK_STATUS AppendToSrb(T_SRBBUF* b, SrbParts* parts, const void* bytes, uint32_t count, const char* caller) {
  if (SrbSpaceLeft(b) < count) {
    const ZLK_STATUS grown = GrowSrbFor(b, parts, count, caller);
    if (grown) return grown;
  }
  const uint32_t used = blockLengthOf(b);
  if (count) std::memcpy(b->buffer + used, bytes, count);
  // The cast loses nothing: either the space check or the growth has already kept the sum within
  // 0xFFFF.
  putU16(b->buffer + kHdrLength, static_cast<uint16_t>(used + count));
  if (parts) parts->cursor = b->buffer + used + count;
  return 0;
}

ZLK_STATUS SendAndTrack(ZlkOpRequest* r, RouterSession* s, T_SRBBUF* b) {
  const ZLK_STATUS status = SendToEngine(r, s, b);
  // The low 12 bits of the client's state are recorded only once the send succeeded, so a failed
  // send leaves the session's earlier level in place. The engine's own answer is not looked at
  // here; callers read it from the block's status field.
  if (status == 0 && s && r->client) s->transLevel = r->client->transState & 0xFFF;
  return status;
}

// ---------------------------------------------------------------------------

ZLK_STATUS SubmitPathRequest(ZlkOpRequest* r, ClientInfo* c, RouterSession* s) {
  // Builds one block in order (headers, key part, data part, handle), sends it and moves the reply
  // into the request. Once the buffer is taken, each step runs only while the status is 0, so
  // every failure falls through to the wiping and freeing at the end.
  QLR_TRACE(99, "SubmitPathRequest-in: op=%lu", static_cast<unsigned long>(r->operation));
  // Keeps the last two decimal digits, so 214 is handled as operation 14.
  const uint32_t base = r->base % 100;
  const uint32_t dataLength = lengthOf(r->dataLength);
  const uint32_t keyLength = lengthOf(r->keyLength);
  // Added in 64 bits so that a huge length cannot wrap: 65153 bytes still pass, 65154 are refused.
  if ((kOpFlags[base] & OPF_DATA_IN) && static_cast<uint64_t>(dataLength) + 383 > 65536) return CVERR_REQUEST_TOO_LARGE;
  if (!s || !s->engine) return CVERR_INVALID_SESS;
  EngineInfo* engine = s->engine;
  r->session = s;
  const bool remote = s->engineSession != kLocalEngineSession;
  T_SRBBUF* b = nullptr;
  ZLK_STATUS status = GetSRBBuffer(dataLength, remote ? 1 : 0, &b);
  if (status) return status;
  // The header and format routines get no buffer argument and find the block through the request,
  // so this comes before InitSrbHeaders.
  r->srbBuf = b;
  SrbParts parts{};
  uint32_t ownerAt = 0, ownerLength = 0;
  const bool old = engine->format == fmtZlk;
  status = InitSrbHeaders(r, c, engine->format, &parts);
  if (status == 0) b->buffer[kHdrClass] = 1;

  if (status == 0 && keyLength) {
    // Only the status counts here: the context goes into a scratch array that is wiped at once,
    // and a failure stops the request before a path is written.
    if (remote && engine->platformKind == 2) {
      uint8_t scratch[100];
      uint32_t scratchLength = 0;
      status = NTGetAuthContext(r, scratch, sizeof scratch, &scratchLength);
      explicit_bzero(scratch, sizeof scratch);
    }
    // The three builders write one after another and share this count. PlaceKeyPart then turns the
    // total into the key's offset and length, so nothing else may be appended in between.
    uint32_t running = 0;
    if (status == 0) status = BuildPathnameInSrb(r->pathInfo, s, b, &running, &parts);
    if (status == 0) status = BuildUserInfoInSrb(r, b, &running, &parts);
    if (status == 0) status = BuildClientUserInfoInSrb(r, b, &running, &parts);
    if (status == 0) status = PlaceKeyPart(b, old, running);
  }

  if (status == 0 && dataLength && r->dataBuffer) {
    const SrbRoutines* routines = SrbRoutinesFor(engine->format);
    if (base == 0 && r->operation != 16000) {
      // The owner name: up to its zero, at most 24 bytes.
      // Within the send length: a narrow caller's open has no room for
      // data out (its buffer size is 0).
      const uint32_t scan = std::min(dataLength, 24u);
      const void* zero = std::memchr(r->dataBuffer, 0, scan);
      // The zero is part of the length: "abc" followed by a zero gives 4. Without a zero among the
      // scanned bytes, the whole scanned length is taken.
      ownerLength = zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) -
                                                 static_cast<const uint8_t*>(r->dataBuffer)) + 1
                         : scan;
      // Noted before the name is written, and as an offset, because the block may move; the wipe
      // at the end uses it.
      ownerAt = blockLengthOf(b);
      status = routines->formatData(r, ownerLength, ownerLength, &parts);
    } else if (r->operation == 14 && (r->modeSent == 129 || r->modeSent == 131)) {
      // A second path: resolved and written as a path.
      std::vector<char> work(2195, 0);
      NL_NORMALIZED_PATH second{};
      second.buffer = work.data();
      second.bufferSize = static_cast<uint32_t>(work.size());
      const std::string text(static_cast<const char*>(r->dataBuffer),
                             strnlen(static_cast<const char*>(r->dataBuffer), dataLength));
      std::vector<char> scratch(2195, 0);
      uint16_t user = 0, server = 0, prompt = 0;
      int32_t parsed = ResolvePathInfoFromConnectionString(text.c_str(), &second, scratch.data(),
                                                           static_cast<uint32_t>(scratch.size()), &user, &server,
                                                           &prompt);
      // The text is tried as a connection string first. Only when that succeeds without yielding a
      // connection-string type does the ordinary path parser read it.
      if (parsed == 0 && second.cType != NL_CTYPE_URI && second.cType != NL_CTYPE_DATASERVICE &&
          second.cType != 0xF0000000u)
        parsed = g_parsePathName(text.c_str(), &second);
      if (parsed < 0) status = MapPathError(parsed);
      // A count of its own, apart from the key part's: the second path is written like a key path
      // but is announced in the header as the data part.
      uint32_t running = 0;
      const uint32_t at = blockLengthOf(b);
      if (status == 0) status = BuildPathnameInSrb(&second, s, b, &running, &parts);
      if (status == 0) {
        // Read after the path is built, since the building may have moved the block.
        uint8_t* h = b->buffer;
        if (old) {
          putU32(h + kKDataOffset, at);
          putU16(h + kKDataLength, static_cast<uint16_t>(running));
        } else {
          putU32(h + kNDataOffset, at);
          putU32(h + kNDataLength, running);
        }
      }
    } else {
      status = routines->formatData(r, dataLength, r->maxData, &parts);
    }
  }

  if (status == 0) {
    uint8_t* h = b->buffer;
    // A path request has no handle yet, so the field is filled with ones, or with zero for a
    // session with this flag on platform kind 1. The field's width and place depend on the
    // engine's format.
    const bool nwMask = engine->platformKind == 1 && (s->flags & kSessNwAccessMask);
    if (old) putU16(h + kKHandle, nwMask ? 0 : 0xFFFF);
    else if (engine->format == fmtCvnx) putU16(h + kNHandle16, nwMask ? 0 : 0xFFFF);
    else putU32(h + kNHandle32, nwMask ? 0 : 0xFFFFFFFFu);
    status = SendAndTrack(r, s, b);
  }
  uint32_t family = 0;
  // A status of 0 so far means only that the exchange worked. The engine's own result is in the
  // block and must be 0 before the reply is unpacked.
  if (status == 0) status = getU16(b->buffer + kHdrStatus);
  if (status == 0) status = UnformatSrbHeaders(r, c, &family, &parts);
  if (status == 0) {
    // The reply is unpacked by the family its headers report, which need not be taken from the
    // engine record.
    const SrbRoutines* routines = SrbRoutinesFor(static_cast<int32_t>(family));
    if (base == 14) {
      status = routines->stdUnformat(r, &parts);
      if ((r->modeSent == 130 || r->modeSent == 133)) routines->unformatData(r, &parts);
    } else if (base != 0 && base != 64) {
      status = routines->stdUnformat(r, &parts);
    } else if (r->posBlock) {
      uint8_t* pos = r->posBlock;
      if (family == fmtZlk) {
        // The file data is copied only when the reply holds a full position part, so a short reply
        // is not read past its end.
        if (parts.posPart && parts.posPartLength >= kOldPosPartSize)
          std::memcpy(pos + kPosFileData, parts.posPart + kOldPosFileData, kFileDataSize);
        std::memcpy(pos + kPosHandle16, b->buffer + kKHandle, 2);
        pos[kPosOpenMark] = QLR_POS_OPEN_MARK;
      } else {
        routines->unformatPosBlock(r, &parts);
      }
      if (r->operation == 16000) routines->unformatData(r, &parts);
      pos[QLR_POS_TRANSPORT_AT] = remote ? 'R' : 'L';
      // The index is capped to fit the 16-bit field: 70000 would be stored as 65534.
      putU16(pos + 124, static_cast<uint16_t>(std::min<uint32_t>(s->index, 65534)));
      // Counted only when the engine accepted the open and the caller gave a position block.
      ++c->openFiles;
      status = 0;
    }
  }
  // The owner name does not stay in a buffer that other requests reuse.
  if (ownerLength && ownerAt + ownerLength <= b->size) explicit_bzero(b->buffer + ownerAt, ownerLength);
  FreeSRBBuffer(b);
  r->srbBuf = nullptr;
  QLR_TRACE(99, "SubmitPathRequest-out: stat=%hu", status);
  return status;
}

// `routed` becomes 1 only once SubmitPathRequest has run. RouteViaGateway uses it to tell an
// engine's refusal from an engine that was never reached.
ZLK_STATUS RouteViaRemote(ZlkOpRequest* r, ClientInfo* c, uint16_t* routed) {
  QLR_TRACE(60, "RouteViaRemote-in: op=%lu", static_cast<unsigned long>(r->operation));
  *routed = 0;
  ZLK_STATUS status = InitRemoteAccess(c);
  if (status) {
    QLR_TRACE(60, "RouteViaRemote-out: stat=%hu", status);
    return status;
  }
  NL_NORMALIZED_PATH* const path = r->pathInfo;
  if (!path) return CVERR_INTERNAL;
  if (!isConnectionStringType(path->cType)) {
    status = nlNormalizePathStep(r);
    if (status) return status;
  }
  // What the locator cache knows of the path: a server found not running,
  // or a gateway that is this computer, is not contacted; a gateway is
  // contacted in place of the path's server.
  if (!r->locatorEntry) r->locatorEntry = LookupPathInLocatorCache(path);
  LocatorEntry entry{};
  // Works from a private copy of the cache entry. If the copy cannot be made the entry is dropped,
  // and the path is treated as unknown to the cache.
  if (r->locatorEntry && !LocatorEntrySnapshot(r->locatorEntry, &entry)) r->locatorEntry = nullptr;
  // Only this copy is pointed at the gateway. The request's own record, which is written into the
  // block, keeps its server.
  NL_NORMALIZED_PATH contact = *path;
  if (r->locatorEntry) {
    if (entry.state == kLocServerDown || ServerIsThisComputer(entry.gateway)) {
      QLR_TRACE(60, "RouteViaRemote-out: %s not to be contacted",
                entry.state == kLocServerDown ? entry.server : entry.gateway);
      return CVERR_NO_ENGINE;
    }
    if (entry.gateway[0]) {
      contact.srv = entry.gateway;
      // A local path now has a server to contact, so its type must change with it.
      if (contact.cType == NL_CTYPE_LOCAL) contact.cType = NL_CTYPE_LANMAN;
    }
  }
  RouterSession* s = nullptr;
  status = ConnectToEngineIPC(&contact, r, c, &s);
  if (status || !s) {
    if (status) {
      // Recording the failure lets a later lookup that finds this entry stop above without another
      // attempt to connect.
      AddServerNotRunningToLocatorCache(contact.srv ? contact.srv : "");
      r->locatorEntry = nullptr;
    }
    QLR_TRACE(60, "RouteViaRemote-out: connect stat=%hu", status);
    return status ? status : static_cast<ZLK_STATUS>(CVERR_INTERNAL);
  }
  r->session = s;
  const uint32_t version = s->engine ? s->engine->version : 0;
  const bool fullPathOp = isFullPathOp(r->operation);
  // Before 8.50 an engine takes no connection string: a "zlkd:" string goes
  // out as its file parameter, from a copy (the caller's key stays whole).
  void* const keyBuffer = r->keyBuffer;
  uint32_t* const keyLength = r->keyLength;
  const uint32_t maxKey = r->maxKey;
  // The cut key, its length and its record are declared outside the branch because the request
  // points at them until the submission is over.
  std::string cutKey;
  uint32_t cutLength = 0;
  NL_NORMALIZED_PATH cutPath{};
  if (fullPathOp && version < 850 && path->cType == NL_CTYPE_URI && path->dir) {
    char file[261] = {};
    if (GetPathInfoFromSrbUri(path->dir, file, nullptr, nullptr) == 0) {
      cutKey.assign(file, strnlen(file, sizeof file - 1));
      cutLength = static_cast<uint32_t>(cutKey.size());
      // The zero is added after the length is taken: "a.dat" gives a key length of 5 and a
      // `maxKey` of 6.
      cutKey.push_back('\0');
      cutPath = *path;
      cutPath.dir = cutKey.data();
      r->keyBuffer = cutKey.data();
      r->keyLength = &cutLength;
      r->maxKey = static_cast<uint32_t>(cutKey.size());
      r->pathInfo = &cutPath;
    }
    explicit_bzero(file, sizeof file);
  }
  // An engine before 10.10 gets mode 130 in place of 133, with at most 10 bytes of data each way.
  // Unlike the key fields, these values are not put back afterwards.
  if (r->operation == 14 && r->modeSent == 133 && version < 1010) {
    r->modeSent = 130;
    r->keyNumber = 130;
    if (r->dataLength && *r->dataLength > 10) *r->dataLength = 10;
    if (r->maxData > 10) r->maxData = 10;
  }
  {
    // The inner block ends the copies' life before the caller's key is restored below. In the
    // other order, their destructor would put the cut key back into the request after its memory's
    // owner is due to go.
    OemCopies copies(r, version < 770 && fullPathOp);
    status = SubmitPathRequest(r, c, s);
  }
  r->keyBuffer = keyBuffer;
  r->keyLength = keyLength;
  r->maxKey = maxKey;
  r->pathInfo = path;
  *routed = 1;
  QLR_TRACE(60, "RouteViaRemote-out: stat=%hu", status);
  return status;
}

ZLK_STATUS RouteViaLocal(ZlkOpRequest* r, ClientInfo* c, uint16_t* routed) {
  QLR_TRACE(60, "RouteViaLocal-in: op=%lu", static_cast<unsigned long>(r->operation));
  *routed = 0;
  // An engine bound in this process takes the request on this thread.
  if (EngineBoundInProcess() && BoundEngineEntry()) {
    // This path bypasses SubmitPathRequest, so the mode is passed in the key number here, and the
    // open mark, transport letter and session handle are written into the position block below.
    r->keyNumber = static_cast<uint32_t>(r->modeSent);
    const ZLK_STATUS bound = DuzeveDivevuzERI(r, c, r->pathInfo);
    const uint32_t base = r->base % 100;
    if (bound == 0 && r->posBlock && (base == 0 || base == 64)) {
      r->posBlock[QLR_POS_OPEN_MARK_AT] = QLR_POS_OPEN_MARK;
      r->posBlock[QLR_POS_TRANSPORT_AT] = 'L';
      putU16(r->posBlock + 124, static_cast<uint16_t>(kLocalEngineSession));
    }
    *routed = 1;
    QLR_TRACE(60, "RouteViaLocal-out: in-process stat=%hu", bound);
    return bound;
  }
  if (!g_config.local) return CVERR_NO_ENGINE;
  RouterSession* s = nullptr;
  // The connection is made by the local server's path; the request's own path only goes into the
  // block.
  ZLK_STATUS status = ConnectToEngineIPC(LocalServerPath(), r, c, &s);
  if (status || !s) {
    QLR_TRACE(60, "RouteViaLocal-out: connect stat=%hu", status);
    return status ? status : static_cast<ZLK_STATUS>(CVERR_INTERNAL);
  }
  r->session = s;
  const uint32_t version = s->engine ? s->engine->version : 0;
  {
    // Older local engines also get code-page text, but a connection string is not cut down to its
    // file here as it is for remote ones.
    OemCopies copies(r, version < 770 && isFullPathOp(r->operation));
    status = SubmitPathRequest(r, c, s);
  }
  *routed = 1;
  QLR_TRACE(60, "RouteViaLocal-out: stat=%hu", status);
  return status;
}

// Each try takes a locator entry from the cache or the locator file, merges it into the path, and
// goes to the remote engine, then the local one. ZERR_LOCATOR from an engine drops the entry so
// that the next try reads the file again.
ZLK_STATUS RouteViaGateway(ZlkOpRequest* r, ClientInfo* c, uint32_t target) {
  QLR_TRACE(4, "RouteViaGateway-in: target=%lu", static_cast<unsigned long>(target));
  NL_NORMALIZED_PATH* const path = r->pathInfo;
  if (!path) return ZERR_FILE_NOT_FOUND;
  // Every try starts from the caller's path; a merge only points the
  // request at texts of its own.
  void* const keyBuffer = r->keyBuffer;
  uint32_t* const keyLength = r->keyLength;
  const uint32_t maxKey = r->maxKey;
  auto restore = [&] {
    r->keyBuffer = keyBuffer;
    r->keyLength = keyLength;
    r->maxKey = maxKey;
    r->pathInfo = path;
  };
  LocatorEntry entry{};
  if (!r->locatorEntry) r->locatorEntry = LookupPathInLocatorCache(path);
  // Only an entry of state kLocPath is used here; with any other, the locator file is read.
  if (r->locatorEntry && (!LocatorEntrySnapshot(r->locatorEntry, &entry) || entry.state != kLocPath))
    r->locatorEntry = nullptr;
  const bool remoteAllowed = (g_config.remote || g_config.useXds) && target != kTargetLocal;
  const bool localAllowed = g_config.local && target != kTargetRemote;
  // Declared outside the loop because after a merge the request points at texts held here, until
  // `restore` runs.
  GatewayMerge merge;
  // Starts as ZERR_LOCATOR only so that the loop is entered.
  ZLK_STATUS status = ZERR_LOCATOR;
  for (uint32_t tries = 0; status == ZERR_LOCATOR && tries < 3;) {
    // Undoes the previous try's merge, which would otherwise be merged a second time.
    restore();
    if (!r->locatorEntry) {
      char gateway[56] = {};
      std::vector<char> gatewayPath(kLocatorRead + 1, 0);
      uint8_t redirected = 0, readOnly = 0;
      status = ReadLocatorFile(r, gateway, gatewayPath.data(), &redirected, &readOnly);
      if (status) break;
      LocatorEntry* added = AddPathToLocatorCache(path, gateway, gatewayPath.data(), redirected, readOnly);
      // The file's result is read back through the cache, so both ways of getting an entry leave
      // the same kind of copy in `entry`.
      if (!added || !LocatorEntrySnapshot(added, &entry)) {
        status = CVERR_INIT_ERR;
        break;
      }
      r->locatorEntry = added;
    }
    status = InitRemoteAccess(c);
    if (status == 0) status = MergePathWithGatewayUNC(r, entry, &merge);
    if (status) break;
    uint16_t routed = 0;
    // An entry without a gateway is judged by the server of the merged path. When that is this
    // computer, the remote route is skipped and the local one is tried.
    if (remoteAllowed && !ServerIsThisComputer(entry.gateway[0] ? entry.gateway : r->pathInfo->srv)) {
      // The server is the locator file's choice, not the application's.
      const uint16_t named = r->serverFromLocator;
      r->serverFromLocator = 1;
      status = RouteViaRemote(r, c, &routed);
      r->serverFromLocator = named;
      // The remote engine rejected the entry, so the local engine is not asked. The `continue`
      // skips the count at the loop's end, hence the increment here.
      if (status == ZERR_LOCATOR) {
        r->locatorEntry = nullptr;
        ++tries;
        continue;
      }
      // Any other answer from an engine that was reached is final. If none was reached, the local
      // engine gets its turn.
      if (routed) break;
    }
    if (localAllowed) {
      status = RouteViaLocal(r, c, &routed);
      // A read-only entry is not given up for another reading of the file, so its first local
      // result stands.
      if ((routed && status != ZERR_LOCATOR) || entry.readOnly) break;
      r->locatorEntry = nullptr;
    } else if (entry.readOnly) {
      break;
    }
    // After three tries that all end in ZERR_LOCATOR, that status is returned.
    ++tries;
  }
  restore();
  QLR_TRACE(4, "RouteViaGateway-out: stat=%hu", status);
  return status;
}

bool ServerIsThisComputer(const char* server) {
  if (!server || !*server) return false;
  // The name is converted because the comparison takes text in the local code page; the buffer has
  // room for three bytes per input byte.
  std::vector<char> local(3 * (std::strlen(server) + 1) + 1, 0);
  xUtf8ToLocal(local.data(), server);
  return QXIsThisMyComputerA(local.data()) != 0;
}

// ---------------------------------------------------------------------------
// Distribution

ZLK_STATUS DistributeIPC(ZlkOpRequest* r, ClientInfo* c, RouterSession* s, T_SRBBUF* b) {
  // The caller owns the buffer and gets it back unfreed. The reply is not unpacked: only the
  // engine's status is returned.
  if (!s || !s->engine || !b) return CVERR_INVALID_SESS;
  r->srbBuf = b;
  r->session = s;
  SrbParts parts{};
  // The headers are set up anew for each session, so one buffer can serve sessions whose engines
  // use different formats.
  ZLK_STATUS status = InitSrbHeaders(r, c, s->engine->format, &parts);
  const SrbRoutines* routines = SrbRoutinesFor(s->engine->format);
  const uint32_t keyLength = lengthOf(r->keyLength);
  const uint32_t dataLength = lengthOf(r->dataLength);
  if (status == 0 && keyLength && r->keyBuffer) status = routines->formatKey(r, keyLength, r->maxKey, &parts);
  if (status == 0 && dataLength && r->dataBuffer) status = routines->formatData(r, dataLength, r->maxData, &parts);
  if (status == 0) status = SendAndTrack(r, s, b);
  if (status == 0) status = getU16(b->buffer + kHdrStatus);
  r->srbBuf = nullptr;
  QLR_TRACE(99, "DistributeIPC: session=%lu stat=%hu", static_cast<unsigned long>(s->index), status);
  return status;
}

ZLK_STATUS distrLocalIPC(ZlkOpRequest* r, ClientInfo* c) {
  RouterSession* s = LocalSessionOf(c);
  if (!s) return CVERR_INVALID_SESS;
  r->session = s;
  T_SRBBUF* b = nullptr;
  // Sized for key and data together, as both are written into the one block.
  ZLK_STATUS status = GetSRBBuffer(lengthOf(r->keyLength) + lengthOf(r->dataLength), 0, &b);
  if (status) return status;
  status = DistributeIPC(r, c, s, b);
  FreeSRBBuffer(b);
  return status;
}

ZLK_STATUS distrRemoteIPC(ZlkOpRequest* r, ClientInfo* c) {
  T_SRBBUF* b = nullptr;
  // Distribution to remote engines reports no failure: without a buffer nothing is sent, and the
  // result is still 0.
  if (GetSRBBuffer(lengthOf(r->keyLength) + lengthOf(r->dataLength), 1, &b) != 0) return 0;
  const bool nested = InNestedTransaction(c);
  for (auto* s = static_cast<RouterSession*>(c->sessionList); s; s = s->next) {
    if (!s->alive || s->engineSession == 0xFFFF) break;
    // The local session is left to distrLocalIPC, so it does not get the request twice.
    if (s->engineSession == kLocalEngineSession) continue;
    // Sessions with an engine of the old format are passed over while the client is in a nested
    // transaction.
    if (nested && s->engine && s->engine->format == fmtZlk) continue;
    // The status is ignored, so one engine's refusal does not keep the request from the sessions
    // after it.
    DistributeIPC(r, c, s, b);
  }
  FreeSRBBuffer(b);
  return 0;
}

ZLK_STATUS distrAllIPC(ZlkOpRequest* r, ClientInfo* c) {
  // An engine bound in this process takes the place of the local session; otherwise that session
  // is used only if local calls have been counted. Remote sessions follow in either case, and the
  // individual results are dropped.
  if (EngineBoundInProcess() && BoundEngineEntry()) DuzeveDivevuzERI(r, c, nullptr);
  else if (LocalIPCRunning() && g_counters.localIpcCalls.load() != 0) distrLocalIPC(r, c);
  if (RemoteAccessRunning()) distrRemoteIPC(r, c);
  return 0;
}

}  // namespace qlr
