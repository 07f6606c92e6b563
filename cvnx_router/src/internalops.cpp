// Operations the router answers itself: the current directory (17, 18)
// and the current position while the position block holds it (22).
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>

#include <cstring>
#include <vector>

#include "router.h"

namespace qlr {

namespace {

uint16_t get16(const uint8_t* at) {
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

ZLK_STATUS currentPosition(ZlkOpRequest* r, ClientInfo* c) {
  const ZLK_STATUS valid = ValidInputPosBlock(r);
  if (valid != 0) return valid;
  uint8_t* pos = r->posBlock;
  if (!pos) return ZERR_INVALID_POINTER;
  const bool inProcess = EngineBoundInProcess() && pos[QLR_POS_TRANSPORT_AT] == 'L';
  if (pos[QLR_POS_KEYNUM255_AT] != 0 || inProcess) return ZlkOp_PosBlock(r, c);
  if (pos[QLR_POS_OPEN_MARK_AT] != QLR_POS_OPEN_MARK) return CVERR_NO_OPEN_ERR;
  const bool wide = (r->keyNumber & 0xFF) == 254;
  if (wide) {
    uint32_t form = 0;
    if (!r->dataBuffer || r->maxData < 4) return ZERR_DATABUF_TOO_SHORT;
    std::memcpy(&form, r->dataBuffer, 4);
    if (form != 0x40000000u) return ZERR_BAD_DESCRIPTOR;
  }
  // Both words 0xFFFF: no position yet (a fresh open), the engine knows.
  if (get16(pos + 41) == 0xFFFF && get16(pos + 43) == 0xFFFF) return ZlkOp_PosBlock(r, c);
  const uint32_t need = wide ? 8 : 4;
  if (!r->dataBuffer || r->maxData < need) return ZERR_DATABUF_TOO_SHORT;
  auto* out = static_cast<uint8_t*>(r->dataBuffer);
  std::memcpy(out, pos + 41, 2);
  std::memcpy(out + 2, pos + 43, 2);
  if (wide) {
    std::memcpy(out + 4, pos + 100, 2);
    std::memset(out + 6, 0, 2);
  }
  if (r->dataLength) *r->dataLength = need;
  return 0;
}

}  // namespace

ZLK_STATUS ZlkOp_Internal(ZlkOpRequest* r, ClientInfo* c) {
  QLR_TRACE(60, "ZlkOp_Internal-in: op=%lu", static_cast<unsigned long>(r->base));
  ZLK_STATUS status = ZERR_INVALID_OP;
  switch (r->base % 100) {
    case 17: {
      // The key holds the directory in UTF-8, within the key buffer.
      if (!r->keyBuffer) {
        status = ZERR_DIRECTORY;
        break;
      }
      const char* key = static_cast<const char*>(r->keyBuffer);
      const size_t n = strnlen(key, r->maxKey);
      if (n == r->maxKey || n > 260) {
        status = ZERR_DIRECTORY;
        break;
      }
      std::vector<char> local(780, 0);
      xUtf8ToLocal(local.data(), std::string(key, n).c_str());
      status = xSetCurrentDirectory(local.data()) == 0 ? 0 : ZERR_DIRECTORY;
      break;
    }
    case 18: {
      if (!r->keyBuffer || r->maxKey == 0) {
        status = ZERR_DIRECTORY;
        break;
      }
      char* key = static_cast<char*>(r->keyBuffer);
      if (xGetCurrentDirectory(r->keyNumber & 0xFF, key, r->maxKey) != 0) {
        status = ZERR_DIRECTORY;
        break;
      }
      // The current drive's directory comes without its drive; a Linux
      // directory has none to remove.
      if ((r->keyNumber & 0xFF) == 0 && std::isalpha(static_cast<unsigned char>(key[0])) && key[1] == ':')
        std::memmove(key, key + 2, std::strlen(key + 2) + 1);
      status = 0;
      break;
    }
    case 22: status = currentPosition(r, c); break;
    default: break;
  }
  QLR_TRACE(60, "ZlkOp_Internal-out: stat=%hu", status);
  return status;
}

}  // namespace qlr
