// GUID text form, parsing, ordering and generation; the interface IDs of
// the core and the flat IQXUnknown calls.
#include <qxcore/qxmodule.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxunknown.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <atomic>

#include "qxinternal.h"
#include "qxtesthooks.h"

extern "C" {
// Converts GUIDs to and from text, makes random ones and compares them, and forwards the flat
// interface calls to the object's own methods. Parsing builds eight 16-bit groups and writes the
// caller's GUID only after the whole text has been accepted. Generation draws its bytes through a
// helper that a test hook can make fail. The comparison calls work on the raw memory bytes of the
// structure, not on its text form.
const QXIID IID_IQXUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const QXIID IID_IQXClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::atomic<int> s_randomFault{0};

ssize_t drawRandom(void* bytes, size_t count) {
  // Zero means no fault; another value is reported as the errno of a failed draw.
  if (int err = s_randomFault.load(std::memory_order_relaxed)) {
    errno = err;
    return -1;
  }
  return getrandom(bytes, count, 0);
}

}  // namespace

QXCORE_API void QXTestHookFailRandom(int err) { s_randomFault.store(err, std::memory_order_relaxed); }

QXCORE_API QXRESULT QXComGUIDFromString(const QXWCHAR* text, QXGUID* guid) {
  if (!text) return QX_E_INVALIDARG;
  if (!guid) return QX_E_POINTER;
  // Nothing past the 38th character is looked at.
  size_t len = 0;
  while (len < 38 && text[len]) ++len;
  // 36 characters is the bare form; with an opening brace all 38 are needed and the last must be
  // the closing one.
  if (len < 36) return QX_E_INVALIDARG;
  const QXWCHAR* p = text;
  if (*p == u'{') {
    if (len < 38 || text[37] != u'}') return QX_E_INVALIDARG;
    ++p;
  }
  uint16_t v[8];
  for (int g = 0; g < 8; ++g) {
    // Groups 0 and 1 form the first eight digits and groups 5 to 7 the last twelve, so a dash
    // stands only before groups 2, 3, 4 and 5.
    if (g >= 2 && g <= 5) {
      if (*p != u'-') return QX_E_INVALIDARG;
      ++p;
    }
    uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexValue(*p++);
      if (d < 0) return QX_E_INVALIDARG;
      value = uint16_t(value << 4 | d);
    }
    v[g] = value;
  }
  // Groups 0x1234 and 0x5678 give Data1 0x12345678.
  guid->Data1 = uint32_t(v[0]) << 16 | v[1];
  guid->Data2 = v[2];
  guid->Data3 = v[3];
  for (int i = 0; i < 4; ++i) {
    // High byte first: group 0xC046 becomes 0xC0, then 0x46.
    guid->Data4[2 * i] = uint8_t(v[4 + i] >> 8);
    guid->Data4[2 * i + 1] = uint8_t(v[4 + i]);
  }
  return QX_S_OK;
}

QXCORE_API QXRESULT QXComStringFromGUID(QXREFGUID guid, QXWCHAR* buffer, int32_t size) {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3),
           unsigned(guid.Data4[0]), unsigned(guid.Data4[1]), unsigned(guid.Data4[2]),
           unsigned(guid.Data4[3]), unsigned(guid.Data4[4]), unsigned(guid.Data4[5]),
           unsigned(guid.Data4[6]), unsigned(guid.Data4[7]));
  // The text is 38 characters plus its terminator; without a buffer or with a size of zero or less
  // nothing is written, yet the call succeeds.
  if (buffer && size > 0) QXAnsiToUnicode(buffer, text, size_t(size));
  return QX_S_OK;
}

QXCORE_API QXRESULT QXComGenerateGUID(QXGUID* guid) {
  if (!guid) return QX_E_POINTER;
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from what it already has.
  while (got < sizeof bytes) {
    ssize_t n = drawRandom(bytes + got, sizeof bytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      qx::core::resultFromErrno(errno);
      return QX_E_FAIL;
    }
    got += size_t(n);
  }
  QXGUID g;
  memcpy(&g, bytes, sizeof g);
  // Replaces the top four bits only: 0xABCD becomes 0x4BCD.
  g.Data3 = uint16_t((g.Data3 & 0x0FFF) | 0x4000);      // version 4: random
  g.Data4[0] = uint8_t((g.Data4[0] & 0x3F) | 0x80);     // variant 10xx
  *guid = g;
  return QX_S_OK;
}

QXCORE_API int32_t QXComCompareGUID(QXREFGUID a, QXREFGUID b) {
  // Memory offsets in order of weight: bytes 10 to 15 decide first and bytes 0 to 3 last. Two
  // GUIDs that differ at bytes 0 and 10 are therefore ordered by byte 10.
  static const uint8_t kOrder[16] = {10, 11, 12, 13, 14, 15, 8, 9, 6, 7, 4, 5, 0, 1, 2, 3};
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b);
  for (uint8_t i : kOrder) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

QXCORE_API QXBOOL16 QXComIsEqualGUID(QXREFGUID a, QXREFGUID b) {
  uint64_t a0, a1, b0, b1;
  // Copying into integers avoids reading the GUID through a pointer of another type or alignment.
  memcpy(&a0, &a, 8);
  memcpy(&a1, reinterpret_cast<const uint8_t*>(&a) + 8, 8);
  memcpy(&b0, &b, 8);
  memcpy(&b1, reinterpret_cast<const uint8_t*>(&b) + 8, 8);
  return (a0 == b0 && a1 == b1) ? QX_TRUE16 : QX_FALSE16;
}

QXCORE_API QXRESULT IQXUnknown_QueryInterface(IQXUnknown* object, QXREFIID iid, void** out) {
  return object->QueryInterface(iid, out);
}

QXCORE_API uint32_t IQXUnknown_AddRef(IQXUnknown* object) { return object->AddRef(); }

QXCORE_API uint32_t IQXUnknown_Release(IQXUnknown* object) { return object->Release(); }
