// What every narrow call passes before dispatch: the operation flags, the
// quoted-path form, the lengths sent and received per operation, the
// lengths handed back, the logo step and the argument dumps.
#include "request.h"

#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qlr {

namespace {

// Prepares a narrow call for dispatch and settles it afterwards. PreProcessRequest fills the
// record's attribute block and lengths from the operation number, the flag table and the position
// block; once the dispatch has set status and data length, PostProcessRequest uses the same record
// to hand back the length and the client id. So the two must run in that order. The dump functions
// consult the same table to decide which buffers may be shown. Path parsing works on its arguments
// alone, while the logo step keeps one process-wide mark.
constexpr std::array<uint16_t, 100> makeFlags() {
  // Starts at zero, so operations with no entry below, such as 43, 46 or 66 to 91, carry no flags
  // at all.
  std::array<uint16_t, 100> f{};
  // Both ends of the range are included.
  auto set = [&f](int from, int to, uint16_t v) {
    for (int i = from; i <= to; ++i) f[i] = v;
  };
  set(0, 0, 0x29C);
  set(1, 1, 0x0A4);
  set(2, 2, 0x12E);
  set(3, 3, 0x13E);
  set(4, 4, 0x124);
  set(5, 11, 0x237);
  set(12, 13, 0x227);
  set(14, 14, 0x098);
  set(15, 15, 0x0A3);
  set(16, 16, 0x0B4);
  set(17, 18, 0x040);
  set(19, 19, 0x2C8);
  set(20, 21, 0x0C8);
  set(22, 22, 0x0A5);
  set(23, 23, 0x22F);
  set(24, 24, 0x225);
  set(25, 25, 0x040);
  set(26, 26, 0x071);
  set(27, 27, 0x0A8);
  set(28, 28, 0x040);
  set(29, 29, 0x0BC);
  set(30, 30, 0x024);
  set(31, 31, 0x0A8);
  set(32, 32, 0x0A0);
  set(33, 35, 0x225);
  set(36, 37, 0x23F);
  set(38, 39, 0x22D);
  set(40, 40, 0x12F);
  set(41, 41, 0x029);
  set(42, 42, 0x009);
  set(44, 44, 0x22F);
  set(45, 45, 0x03D);
  set(47, 47, 0x030);
  set(48, 48, 0x0A8);
  set(49, 49, 0x040);
  set(51, 51, 0x024);
  set(52, 53, 0x12E);
  set(55, 63, 0x0B6);
  set(64, 64, 0x09C);
  set(65, 65, 0x029);
  set(92, 92, 0x019);
  set(94, 94, 0x0AE);
  return f;
}

// Set by the first OkToSplash call under g_generalMutex and not cleared again here.
bool s_splashed = false;

// Length of one character in the local code page (UTF-8 here); 0 for an
// invalid lead byte or a sequence cut short.
uint32_t charLength(const unsigned char* p, uint32_t room) {
  const unsigned char c = p[0];
  // The lead byte alone gives the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives
  // 4. A stray continuation byte such as 0x80 matches none and gives 0.
  uint32_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > room) return 0;
  for (uint32_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

// constinit forces the table to be built at compile time, so static initialisers elsewhere can
// read it at any point. The index must be below 100.
constinit const std::array<uint16_t, 100> kOpFlags = makeFlags();

// Expects the reduced operation number: 14 answers true, 114 falls to the default and answers
// false.
bool IsPathOperation(uint32_t base) {
  switch (base) {
    case 0: case 14: case 16: case 17: case 64: case 78: case 92: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Quoted and space-padded paths

bool ParseQuotedPath(const char* text, uint32_t length, bool embeddedSpaces, char* copy) {
  // False means that the text can be used as it stands and `copy` was not written. On true, `copy`
  // holds a terminated path, so it needs room for 255 bytes.
  if (!text) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  constexpr uint32_t kLimit = 254;
  // A leading quote always yields a copy, even an empty one. The path ends at the closing quote, a
  // zero byte or the given length, so a missing closing quote is accepted.
  if (length > 0 && p[0] == '"') {
    uint32_t at = 1, out = 0;
    while (at < length && p[at] && p[at] != '"') {
      const uint32_t n = charLength(p + at, length - at);
      // Stops before a character that would not fit whole: with 253 bytes copied, a two-byte
      // character would make 255, so the copy ends at 253.
      if (n == 0 || out + n > kLimit) break;
      std::memcpy(copy + out, p + at, n);
      out += n;
      at += n;
    }
    copy[out] = 0;
    return true;
  }
  uint32_t at = 0;
  uint32_t lastEnd = 0;  // end of the last character that is not a space
  bool spaceFound = false;
  // Records only a stop at the 254-byte limit. A malformed character also ends the scan but leaves
  // this false.
  bool limited = false;
  while (at < length && p[at]) {
    const uint32_t n = charLength(p + at, length - at);
    if (n == 0) break;
    if (at + n > kLimit) {
      limited = true;
      break;
    }
    if (p[at] == ' ') {
      // Without embedded spaces the first space ends the path: "a.dat xyz" is copied as "a.dat".
      if (!embeddedSpaces) {
        spaceFound = true;
        break;
      }
    } else {
      lastEnd = at + n;
    }
    at += n;
  }
  if (embeddedSpaces) {
    // A copy only when spaces follow the path (or the scan stopped short).
    const bool trailing = lastEnd < at;
    // For "a b  " the scan ends at 5 with lastEnd 3, so "a b" is copied. For "a b" both are 3 and
    // no copy is needed.
    if (!trailing && !limited) return false;
    std::memcpy(copy, p, lastEnd);
    copy[lastEnd] = 0;
    return true;
  }
  if (!spaceFound && !limited) return false;
  std::memcpy(copy, p, at);
  copy[at] = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Lengths per operation

namespace {

// The length to use, and whether the position block supplied it or it is the default; only a
// supplied length is checked against the caller's.
struct PosRule {
  uint32_t length;
  bool fromPosBlock;
};

PosRule keyLengthFromPosBlock(const uint8_t* pos, uint32_t keyNumber) {
  // One length byte per key number 0 to 23 sits from offset 2 on, so key 5 reads byte 7. A zero
  // byte counts as no length and falls to the default.
  if (pos && keyNumber <= 23 && pos[2 + keyNumber] != 0) return {pos[2 + keyNumber], true};
  return {(keyNumber & 0xFF) == 255 ? 0u : 255u, false};
}

}  // namespace

// Reads the caller's values already in the record and replaces them with what goes to the engine.
// An error status does not undo the fields filled so far.
ZLK_STATUS PreProcessRequest(PreProcessRecord* r, uint32_t dataLength, uint32_t callerKeyLength) {
  // Clears the whole extended block, because only the first 16 client id bytes are filled below;
  // the rest must not carry stale memory.
  std::memset(r->attrib, 0, sizeof r->attrib);
  const uint16_t version = 0x0700;
  // An engine bound in this process is told the call comes from the router
  // of its own process: tag "KJ" and a signed attribute word.
  const bool bound = EngineBoundInProcess();
  const uint16_t tag = bound ? 0x4A4B : 0x4B6B;  // "KJ", "kK"
  const uint32_t attribute = bound ? 0x415D414D : 0x414D014D;
  std::memcpy(r->attrib, &version, 2);
  std::memcpy(r->attrib + 2, &tag, 2);
  std::memcpy(r->attrib + 4, &attribute, 4);
  // A narrow caller supplies 16 bytes of client id, never more.
  if (r->clientId) std::memcpy(r->attrib + QL_ATTRIB_HEADER_SIZE, r->clientId, QL_CLIENT_ID_SIZE);

  const uint32_t base = r->base;
  const uint16_t flags = kOpFlags[base];
  auto* pos = static_cast<const uint8_t*>(r->posBlock);
  ZLK_STATUS status = 0;
  bool openFailed = false;
  // Must run before posRule, which skips its key length check when openFailed is set.
  auto openCheck = [&]() {
    if (!pos) {
      QLR_TRACE(3, "PreProcessRequest: ZERR_INV_POS.");
      status = ZERR_INV_POS;
      openFailed = true;
    } else if (pos[QLR_POS_OPEN_MARK_AT] != QLR_POS_OPEN_MARK) {
      QLR_TRACE(3, "PreProcessRequest: CVERR_NO_OPEN_ERR.");
      status = CVERR_NO_OPEN_ERR;
      openFailed = true;
    }
  };
  auto posRule = [&]() {
    const PosRule rule = keyLengthFromPosBlock(pos, r->keyNumber);
    // The check needs an operation that uses the key, the setting switched on, a passed open check
    // and a length from the position block. With 20 stored there, a caller's 10 is too short,
    // while 0 and 255 are exempt.
    const bool plain = !(flags & (OPF_KEY_IN | OPF_KEY_OUT)) || base == 26 || !g_config.verifyKeyLength ||
                       openFailed || !rule.fromPosBlock;
    if (!plain && callerKeyLength != 0 && callerKeyLength != 255 && callerKeyLength < rule.length && status == 0)
      status = ZERR_KEYBUF_TOO_SHORT;
    // Set even when the check failed; the caller's own key length is not kept.
    r->keyLength = rule.length;
    r->maxKey = rule.length;
  };

  // Only dataLength gets a default. A case that leaves out maxData, keyLength or maxKey passes on
  // what the record already held.
  r->dataLength = 0;
  switch (base) {
    case 0:
    case 14:
    case 64: {
      r->dataLength = dataLength;
      r->maxData = 0;
      r->maxKey = 0;
      const auto* key = static_cast<const char*>(r->keyBuffer);
      if (!key || key[0] == 0) {
        status = ZERR_INVALID_FILENAME;
        break;
      }
      // A "##" client's second text, "USER...", behind the path's terminator.
      const uint32_t first = r->keyLength;
      // The bound comes first so that the comparison stays inside the key buffer. With "a.dat" and
      // its terminator first is 6; "USERbob" then ends at 13, and the key length becomes 14.
      if (r->clientId && r->clientId->tag == 0x2323 && first + 4 <= r->keyBufferSize &&
          std::memcmp(key + first, "USER", 4) == 0) {
        const void* end = std::memchr(key + first, 0, r->keyBufferSize - first);
        // Without a terminator inside the buffer, the length stays that of the path alone.
        if (end) r->keyLength = static_cast<uint32_t>(static_cast<const char*>(end) - key) + 1;
      }
      break;
    }
    case 2:
      r->dataLength = dataLength;
      r->maxData = dataLength;
      openCheck();
      posRule();
      break;
    case 15:
      r->maxData = dataLength < 33455 ? dataLength : 33455;
      r->keyLength = 0;
      r->maxKey = callerKeyLength < 64 ? callerKeyLength : 64;
      break;
    case 17:
    case 18:
      r->maxData = 0;
      r->maxKey = r->keyLength;
      break;
    case 19:
      r->maxData = 0;
      r->keyLength = 0;
      // The key is output only here, four bytes if there is a buffer; operations 20 and 21 use the
      // same size both ways.
      r->maxKey = r->keyBuffer ? 4 : 0;
      break;
    case 20:
    case 21:
      r->maxData = 0;
      r->keyLength = r->maxKey = r->keyBuffer ? 4 : 0;
      break;
    case 22:
      r->maxData = dataLength;
      r->keyLength = 0;
      break;
    case 25:
    case 28:
      r->maxData = 0;
      // The key number is cleared too, so the caller's value is not passed on.
      r->keyLength = r->maxKey = r->keyNumber = 0;
      break;
    case 29:
      r->dataLength = dataLength;
      r->maxData = 0;
      r->maxKey = 0;
      break;
    case 36:
    case 37:
    case 38:
    case 39: {
      // The buffer's first two bytes say how much is sent, while the caller's length is the room
      // for the answer. A missing buffer or one under two bytes sends 0.
      uint16_t first = 0;
      if (r->dataBuffer && dataLength >= 2) std::memcpy(&first, r->dataBuffer, 2);
      r->dataLength = first;
      r->maxData = dataLength;
      r->maxKey = r->keyLength;
      break;
    }
    case 41:
      // The key number picks the direction: 0 sends data, 128 receives it. Other values are traced
      // and get both lengths, with no error status.
      if (r->keyNumber == 0) {
        r->dataLength = dataLength;
        r->maxData = 0;
      } else if (r->keyNumber == 128) {
        r->dataLength = 0;
        r->maxData = dataLength;
      } else {
        QLR_TRACE(1, "Assertion @ line# %lu in %s", 238ul, "cvnx_router/src/zif/request");
        r->dataLength = dataLength;
        r->maxData = dataLength;
      }
      r->maxKey = r->keyLength;
      break;
    case 49:
      // The state operation answers into the buffer the caller gave.
      r->maxData = dataLength;
      break;
    case 47:
      r->maxData = 0;
      r->keyLength = 4;
      r->maxKey = 0;
      break;
    default:
      // The table decides for the remaining operations; 26 is exempt from the open check.
      r->dataLength = (flags & OPF_DATA_IN) ? dataLength : 0;
      r->maxData = (flags & OPF_DATA_OUT) ? dataLength : 0;
      if ((flags & OPF_NEEDS_OPEN) && base != 26) openCheck();
      posRule();
      break;
  }
  return status;
}

// Tells whether a call with this status still hands its output back to the caller.
bool StatusReturnsBuffers(ZLK_STATUS s, uint32_t b, uint32_t callerDataLength, const uint8_t* pos) {
  if (s == 0) return true;
  if (b == 2 || b == 3 || b == 40) {
    if (s == 97) return false;
    // For these three operations the caller's room must reach the 16-bit number that starts the
    // position block: with 100 there, 80 answers false and 100 true.
    if (s == 22) {
      uint16_t first = 0;
      if (pos) std::memcpy(&first, pos, 2);
      return callerDataLength >= first;
    }
  } else if (s == 22) {
    return true;
  }
  if (s == 54) return true;
  // Statuses 97 and 22 were settled above, so 40 returns its buffers for all others.
  if (b == 40) return true;
  if (s == 60 || s == 64 || s == 65 || s == 97 || s == 103) return true;
  if (s == 9 && b >= 36) return true;
  if (s == 84 && b >= 36 && b <= 39) return true;
  return false;
}

void PostProcessRequest(PreProcessRecord* r, uint16_t* callerDataLength) {
  const uint32_t base = r->base;
  // Otherwise the caller's length stays untouched. Operation 41 passes whatever its flags say,
  // since its direction depends on the key number.
  if (StatusReturnsBuffers(r->status, base, r->callerDataLength, static_cast<const uint8_t*>(r->posBlock)) &&
      callerDataLength && (base == 41 || (kOpFlags[base] & OPF_DATA_OUT)))
    *callerDataLength = static_cast<uint16_t>(r->dataLength);
  // Happens on failure as well, and relies on PreProcessRequest having filled the block.
  if (r->clientId) std::memcpy(r->clientId, r->attrib + QL_ATTRIB_HEADER_SIZE, QL_CLIENT_ID_SIZE);
}

// ---------------------------------------------------------------------------
// Logo

bool SplashStepMade() { return s_splashed; }

bool OkToSplash() {
  QXMutexAcquire(g_generalMutex);
  bool ok = false;
  if (s_splashed) {
    QLR_TRACE(99, "OkToSplash: Already splashed.");
  } else {
    // There is no desktop, so never an active window: the logo is never
    // shown, whatever "Splash Screen" says.
    QLR_TRACE(99, "OkToSplash: GetActiveWindow failed.");
  }
  // Set although nothing was shown, so that SplashStepMade reports the step as done.
  s_splashed = true;
  QXMutexRelease(g_generalMutex);
  return ok;
}

ZLK_STATUS SplashTheLogo() {
  if (!OkToSplash()) return 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Dumps

namespace {

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool startsWithNoCase(const char* text, uint32_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

void MaskKeyText(char* text, uint32_t length) {
  // Other keys, such as plain paths, are left as they are.
  if (!text || !startsWithNoCase(text, length, "zlkd:")) return;
  // "epwd=" ends in "pwd=", so one search finds both.
  for (uint32_t at = 0; at + 4 <= length && text[at]; ++at) {
    if (!startsWithNoCase(text + at, length - at, "pwd=")) continue;
    // Masks up to the next '&', keeping the length: "pwd=abc&x=1" becomes "pwd=...&x=1".
    uint32_t i = at + 4;
    while (i < length && text[i] && text[i] != '&') text[i++] = '.';
    // The loop's own increment then resumes at the '&' or at the end.
    at = i - 1;
  }
}

void DumpKeyBuffer(const void* keyBuffer, uint32_t keyLength) {
#if QX_TRACE_CALLS
  if (!keyBuffer || keyLength == 0) {
    QLR_DUMP(4, "keybuf", keyBuffer, 0);
    return;
  }
  // The dump shows a masked copy; the caller's buffer is never written.
  std::vector<char> copy(static_cast<const char*>(keyBuffer), static_cast<const char*>(keyBuffer) + keyLength);
  MaskKeyText(copy.data(), keyLength);
  QLR_DUMP(4, "keybuf", copy.data(), keyLength);
#else
  (void)keyBuffer;
  (void)keyLength;
#endif
}

namespace {

[[maybe_unused]] void dumpDataAndKey(const char* direction, uint32_t base, const void* dataBuffer, uint32_t dataLength,
                    const void* keyBuffer, uint32_t keyLength) {
  const bool in = std::strcmp(direction, "in") == 0;
  const uint16_t flags = kOpFlags[base];
  // One direction flag governs both buffers: OPF_DATA_IN on the way in, OPF_POSBLOCK_OUT on the
  // way out. Any direction text but "in" counts as out.
  const bool flagHidden = (in && !(flags & OPF_DATA_IN)) || (!in && !(flags & OPF_POSBLOCK_OUT));
  // Operations 0 and 48 hide only the data; their key is still dumped, through the masking copy.
  const bool dataHidden = base == 0 || base == 29 || base == 30 || base == 48 || flagHidden;
  const bool keyHidden = base == 29 || base == 30 || flagHidden;
  if (dataHidden) {
    if (dataLength) QLR_TRACE(4, "databuf... Not Shown");
  } else {
    QLR_DUMP(4, "databuf", dataBuffer, dataBuffer ? dataLength : 0);
  }
  if (keyHidden) {
    if (keyLength) QLR_TRACE(4, "keybuf... Not Shown");
  } else {
    DumpKeyBuffer(keyBuffer, keyLength);
  }
}

}  // namespace

void DumpCallArgs(const char* direction, uint32_t operation, const void* posBlock, const void* dataBuffer,
                  uint32_t dataLength, const void* keyBuffer, uint32_t keyLength, const void* clientId) {
#if QX_TRACE_CALLS
  if (!DebugTraceOn(4)) return;
  QLR_TRACE(4, "DumpCallArgs-%s:", direction);
  if (posBlock) QLR_DUMP(4, "posblk", posBlock, QLR_POSBLOCK_SIZE);
  // The remainder keeps the flag table index below 100: operation 205 is looked up as 5.
  dumpDataAndKey(direction, operation % 100, dataBuffer, dataLength, keyBuffer, keyLength);
  if (clientId) QLR_DUMP(4, "clientID", clientId, QL_CLIENT_ID_SIZE);
#else
  (void)direction, (void)operation, (void)posBlock, (void)dataBuffer, (void)dataLength, (void)keyBuffer,
      (void)keyLength, (void)clientId;
#endif
}

void DumpCvnxArgs(const char* direction, uint32_t operation, const void* posBlock, const void* dataBuffer,
                  uint32_t dataLength, uint32_t maxData, const void* keyBuffer, uint32_t keyLength,
                  uint32_t maxKey, uint32_t keyNumber, const void* clientAttrib) {
#if QX_TRACE_CALLS
  if (!DebugTraceOn(4)) return;
  QLR_TRACE(4, "op=%lu, datalen=%lu, maxdata=%lu, keylen=%lu, maxkey=%lu, keynum=%lu",
            static_cast<unsigned long>(operation), static_cast<unsigned long>(dataLength),
            static_cast<unsigned long>(maxData), static_cast<unsigned long>(keyLength),
            static_cast<unsigned long>(maxKey), static_cast<unsigned long>(keyNumber));
  // The whole 128-byte position block, and not a byte past it.
  if (posBlock) QLR_DUMP(4, "posblk", posBlock, QLR_POSBLOCK_SIZE);
  dumpDataAndKey(direction, operation % 100, dataBuffer, dataLength, keyBuffer, keyLength);
  // The block passed must hold the header and the 16 client id bytes; the extended part is not
  // dumped.
  if (clientAttrib) QLR_DUMP(4, "clientAttrib", clientAttrib, QL_ATTRIB_HEADER_SIZE + QL_CLIENT_ID_SIZE);
#else
  (void)direction, (void)operation, (void)posBlock, (void)dataBuffer, (void)dataLength, (void)maxData,
      (void)keyBuffer, (void)keyLength, (void)maxKey, (void)keyNumber, (void)clientAttrib;
#endif
}

}  // namespace qlr
