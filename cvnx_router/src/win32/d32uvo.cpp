// Requests handed to the engine bound in this process, on the caller's
// thread.
#include <qlclient/connstr.h>
#include <qlclient/installdir.h>
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "route/route.h"
#include "svchost.h"

namespace qlr {

namespace {

// Calls the engine bound in this process directly, on the caller's thread. DuzeveDivevuzERI
// fetches the entry point, rewrites a local path in the key (and a second path in the data of some
// operation 14 requests) into the engine's own form, fills an identification block and makes the
// call. The rewritten texts live in buffers of the function, so the caller's buffers and the
// request's pointers stay as they were, and only the lengths are handed back.
bool isLocal(const NL_NORMALIZED_PATH* path) {
  return path && path->srv && *path->srv && path->cType == NL_CTYPE_LOCAL;
}

// The path as the engine takes it: a Linux path as itself, any other as
// "\\server\volume\directory".
std::string engineForm(const NL_NORMALIZED_PATH* p) {
  const std::string vol = p->vol ? p->vol : "";
  const std::string dir = p->dir ? p->dir : "";
  // Volume "/" with directory "data/a.db" gives "/data/a.db"; server S, volume V and directory
  // "d\a.db" give "\\S\V\d\a.db".
  if (vol == "/") return "/" + dir;
  return "\\\\" + std::string(p->srv ? p->srv : "") + "\\" + vol + "\\" + dir;
}

// A buffer of the engine's own: the text, at least `size` bytes.
std::vector<char> engineBuffer(const std::string& text, uint32_t size) {
  // The larger of the text with its terminator and the requested size: 20 characters for size 255
  // give 255 bytes, 300 characters give 301.
  std::vector<char> b(text.size() + 1 > size ? text.size() + 1 : size, 0);
  std::memcpy(b.data(), text.c_str(), text.size() + 1);
  return b;
}

void put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

ZLK_STATUS DuzeveDivevuzERI(ZlkOpRequest* r, ClientInfo*, const NL_NORMALIZED_PATH* path) {
  QLR_TRACE(40, "DuzeveDivevuzERI-in: op=%lu", static_cast<unsigned long>(r->operation));
  const QlEngineEntry entry = BoundEngineEntry();
  if (!entry) return CVERR_NO_LOCAL;
  void* const callerKey = r->keyBuffer;
  void* const callerData = r->dataBuffer;
  uint32_t dataLength = r->dataLength ? *r->dataLength : 0;
  // The engine is told at least the size of the caller's buffer, even if the caller gave a shorter
  // length.
  if (dataLength < r->maxData) dataLength = r->maxData;
  uint32_t keyLength = r->keyLength ? *r->keyLength : 0;

  // Declared at function level because the engine reads through pointers into them, so they must
  // last until the call returns.
  std::vector<char> key, data;
  void* keyBuffer = r->keyBuffer;
  void* dataBuffer = r->dataBuffer;
  if (keyBuffer) {
    // On platform 6, or without a local path (a null one included), the engine gets the caller's
    // key itself.
    if (xGetPlatform() == 6 || !isLocal(path)) {
      if (keyLength < r->maxKey) keyLength = r->maxKey;
    } else {
      const std::string text = engineForm(path);
      key = engineBuffer(text, r->maxKey);
      keyBuffer = key.data();
      keyLength = static_cast<uint32_t>(text.size()) > r->maxKey ? static_cast<uint32_t>(text.size()) : r->maxKey;
    }
  }

  const uint32_t keyNumber = r->keyNumber & 0xFF;
  // The remainder makes 114 or 1014 count as 14 too. Only the low byte of the key number is
  // compared and passed on.
  if ((r->operation % 100) == 14 && (keyNumber == 129 || keyNumber == 131) && isLocal(path) && dataBuffer) {
    // The data part carries a second path, read within the data length
    // widened to the buffer's size (a narrow caller's create has no room
    // for data out, so its buffer size is 0).
    const char* given = static_cast<const char*>(dataBuffer);
    const std::string second(given, strnlen(given, dataLength));
    // The parsed path works in this area, which ends with the block; engineForm copies the text
    // out before that.
    std::vector<char> area(2195);
    NL_NORMALIZED_PATH parsed{};
    parsed.buffer = area.data();
    parsed.bufferSize = static_cast<uint32_t>(area.size());
    int32_t result = ResolvePathInfoFromConnectionString(second.c_str(), &parsed, nullptr, nullptr, nullptr);
    // A text that resolved to none of the connection types is a plain path and is parsed as one.
    if (result == 0 && parsed.cType != NL_CTYPE_COMPLETE && parsed.cType != NL_CTYPE_URI &&
        parsed.cType != NL_CTYPE_DATASERVICE)
      result = g_parsePathName(second.c_str(), &parsed);
    if (result != 0) {
      const ZLK_STATUS status = result < 0 ? MapPathError(result) : static_cast<ZLK_STATUS>(CVERR_INTERNAL);
      QLR_TRACE(40, "DuzeveDivevuzERI-out: path error %d stat=%hu", result, status);
      return status;
    }
    const std::string text = engineForm(&parsed);
    data = engineBuffer(text, r->maxData);
    dataBuffer = data.data();
    if (dataLength < text.size()) dataLength = static_cast<uint32_t>(text.size());
  }

  uint8_t block[QL_INPROC_BLOCK_SIZE] = {};
  // A negative number means not yet known. The number found is stored in the request, so later
  // calls with it need not ask again.
  if (r->terminalSession < 0) {
    uint32_t session = 0;
    if (GetTerminalSessionId(&session) != 1) session = 0;
    r->terminalSession = static_cast<int32_t>(session);
  }
  put16(block, 0xEDFA);
  put16(block + 2, 0x0A00);
  put32(block + 4, 1);
  put32(block + 8, static_cast<uint32_t>(r->terminalSession));
  // The block carries the pointer itself, not the bytes it points to.
  const void* attrib = r->clientAttrib;
  std::memcpy(block + 16, &attrib, sizeof attrib);
  if (r->clientAttrib) {
    uint32_t signature;
    std::memcpy(&signature, r->clientAttrib + 4, 4);
    // Setting the bit again changes nothing, so repeated calls with the same client attributes are
    // harmless.
    signature |= 0x10000000u;
    std::memcpy(r->clientAttrib + 4, &signature, 4);
  }
  g_counters.vevCalls++;
  const ZLK_STATUS status = entry(r->operation, r->posBlock, dataBuffer, &dataLength, r->maxData, keyBuffer,
                                  &keyLength, r->maxKey, keyNumber, block);
  // Lengths go back whatever the status. What the engine wrote into a rewritten key or data buffer
  // is not copied to the caller.
  if (r->dataLength) *r->dataLength = dataLength;
  if (r->keyLength) *r->keyLength = keyLength;
  r->keyBuffer = callerKey;
  r->dataBuffer = callerData;
  QLR_TRACE(40, "DuzeveDivevuzERI-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
