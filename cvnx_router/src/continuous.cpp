// Operation 42 goes to the local engine only, with the caller's
// authentication part as its key.
#include <qlclient/utf8text.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "route/route.h"
#include "svchost.h"

namespace qlr {

using namespace qlsrb;

namespace {

// Sends one request block to the local engine and decodes the reply, or hands the call to the
// engine in the process when there is one. The request gets its session first, then its headers,
// user information, key part and data, in that order, since each step goes on from what the one
// before left in the buffer or in parts. For older engines the caller's text is replaced by a
// converted copy for the length of the call. The block is freed and the caller's pointers are put
// back on both success and failure.
constexpr uint32_t kProcessWordAt = kHdrClientId + 10;  // header offset 26

}  // namespace

// Fails with CVERR_NO_ENGINE when local access is switched off; no remote engine is tried. Errors
// of the router come before the engine's own status.
ZLK_STATUS procContinuous(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(99, "procContinuous-in");
  if (!g_config.local) return CVERR_NO_ENGINE;
  RouterSession* s = nullptr;
  ZLK_STATUS status = ConnectToEngineIPC(LocalServerPath(), r, c, &s);
  if (status) return status;
  if (!s || !s->engine) return CVERR_INTERNAL;
  EngineInfo* engine = s->engine;

  // Engines before 7.70 read names in the local code page.
  void* const callerData = r->dataBuffer;
  uint32_t* const callerLength = r->dataLength;
  const bool convert = engine->version < 770 && r->operation == 42 && r->dataBuffer && r->dataLength;
  std::vector<char> oem;
  uint32_t oemLength = 0;
  if (convert) {
    // The text may come without a terminator, so its length is bounded by both the given length
    // and the buffer size.
    const std::string text(static_cast<const char*>(r->dataBuffer),
                           strnlen(static_cast<const char*>(r->dataBuffer), std::min(*r->dataLength, r->maxData)));
    // Leaves three bytes for each input byte and its terminator, plus one: a text of 2 bytes gets
    // 3 * 3 + 1 = 10.
    oem.assign(3 * (text.size() + 1) + 1, 0);
    xUtf8ToOem(oem.data(), text.c_str());
    oemLength = static_cast<uint32_t>(std::strlen(oem.data()));
    r->dataBuffer = oem.data();
    // The request now counts in a local variable, so the caller's length stays as it was until the
    // call has succeeded.
    r->dataLength = &oemLength;
  }
  const uint32_t dataLength = r->dataLength ? *r->dataLength : 0;
  // The limit has to describe the buffer now in use, which is the converted copy and not the
  // caller's.
  const uint32_t maxData = convert ? static_cast<uint32_t>(oem.size()) : r->maxData;

  T_SRBBUF* b = nullptr;
  status = GetSRBBuffer(dataLength, 0, &b);
  if (status == 0) {
    r->srbBuf = b;
    r->session = s;
    SrbParts parts{};
    status = InitSrbHeaders(r, c, engine->format, &parts);
    uint8_t* h = b->buffer;
    if (status == 0) {
      uint32_t running = 0;
      status = BuildUserInfoInSrb(r, b, &running, &parts);
      // Read from b again after a call that was given b, so h does not depend on the buffer having
      // stayed in place.
      h = b->buffer;
      if (status == 0) status = PlaceKeyPart(b, engine->format == fmtZlk, running);
    }
    if (status == 0) {
      // The engine takes the process word in its file-handle field; the
      // old-style part has none.
      const uint16_t process = engine->version >= 850 ? getU16(h + kProcessWordAt) : 0;
      // The field is 16 bits wide in fmtCvnx and 32 bits in the other newer format. An engine
      // before 8.50 gets 0 in it.
      if (engine->format == fmtCvnx) putU16(h + kNHandle16, process);
      else if (engine->format != fmtZlk) putU32(h + kNHandle32, process);
      // The process word is cleared in the header for every engine version, so it must have been
      // read before this.
      putU16(h + kProcessWordAt, 0);
      c->continuousLocal = 1;
      if (dataLength && r->dataBuffer) {
        const SrbRoutines* routines = SrbRoutinesFor(engine->format);
        status = routines ? routines->formatData(r, dataLength, maxData, &parts) : static_cast<ZLK_STATUS>(CVERR_INTERNAL);
      }
    }
    if (status == 0) status = SendReceiveIPCLocalRequest(r);
    if (status == 0) {
      h = b->buffer;
      // The reply's own kind word decides which length field to read; it need not have the form of
      // the request.
      const bool oldReply = getU16(h + kHdrKind) == kKindK;
      const uint32_t replyLength = oldReply ? getU16(h + kKDataLength) : getU32(h + kNDataLength);
      // Kept apart so that a failure while decoding is reported first; the engine's status counts
      // only if decoding went well.
      const ZLK_STATUS engineStatus = getU16(h + kHdrStatus);
      if (replyLength != 0) {
        uint32_t family = 0;
        status = UnformatSrbHeaders(r, c, &family, &parts);
        const SrbRoutines* routines = SrbRoutinesFor(static_cast<int32_t>(family));
        if (status == 0) status = routines ? routines->unformatData(r, &parts) : static_cast<ZLK_STATUS>(CVERR_BAD_REPLY);
      }
      if (status == 0) status = engineStatus;
    }
    FreeSRBBuffer(b);
    // The buffer is gone, so the request must not keep its address.
    r->srbBuf = nullptr;
  }
  if (convert) {
    if (status != 0) {
      std::memcpy(callerData, oem.data(), std::min<uint64_t>(std::strlen(oem.data()), r->maxData));
    } else {
      *callerLength = oemLength;
    }
    // The request outlives this function, while oem and oemLength do not, so its pointers must go
    // back before the return.
    r->dataBuffer = callerData;
    r->dataLength = callerLength;
  }
  QLR_TRACE(99, "procContinuous-out: stat=%hu", status);
  return status;
}

// The entry point set in the handler table. Both conditions are needed for the direct path: an
// engine in the process and an entry to call it by.
ZLK_STATUS ZlkOp_Continuous(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_Continuous-in");
  const ZLK_STATUS status =
      EngineBoundInProcess() && BoundEngineEntry() ? DuzeveDivevuzERI(r, c, nullptr) : procContinuous(r, c);
  QLR_TRACE(60, "ZlkOp_Continuous-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
