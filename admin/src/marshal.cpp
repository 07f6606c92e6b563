// The table-driven marshaller: one flag word per parameter decides what is
// copied into the block and what is read back from the reply. Cursors are
// locals, so marshalling needs no lock.
#include <cstring>

#include <qlclient/byteorder.h>

#include "admin.h"

namespace qla {

namespace {

constexpr uint16_t kFlags[] = {
    0x09, 0x05, 0x05, 0x49, 0x21, 0x4B, 0x22,  // 0 get
    0x09, 0x05, 0x05, 0x49, 0x21, 0x09, 0x09,  // 1 set
    0x09, 0x05, 0x05, 0x09, 0x09, 0x4B, 0x22,  // 2 version
    0x09,                                      // 3
    0x09, 0x05, 0x05, 0x49, 0x21, 0x09, 0x09,  // 4 login
    0x09,                                      // 5
    0x09, 0x05, 0x05, 0x09, 0x09, 0x4B, 0x22,  // 6 version, newer form
};
constexpr uint32_t kCounts[DBU_KIND_COUNT] = {7, 7, 7, 1, 7, 1, 7};

// The running sums of the counts.
struct Starts {
  uint32_t at[DBU_KIND_COUNT];
  constexpr Starts() : at() {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < DBU_KIND_COUNT; ++k) {
      at[k] = sum;
      sum += kCounts[k];
    }
  }
};
constexpr Starts kStarts;
static_assert(kStarts.at[6] == 30 && sizeof kFlags / sizeof kFlags[0] == 37, "parameter table");

// A length value as the marshaller counts it: a negative one is 0.
inline uint32_t lengthOf(uint32_t value) { return static_cast<int32_t>(value) < 0 ? 0 : value; }

inline uint32_t width(uint16_t flags) { return (flags & DBU_PARAM_16) ? 2 : 4; }

}  // namespace

uint32_t ParamCount(uint32_t kind) { return kind < DBU_KIND_COUNT ? kCounts[kind] : 0; }
const uint16_t* ParamFlags(uint32_t kind) { return kind < DBU_KIND_COUNT ? kFlags + kStarts.at[kind] : nullptr; }
uint32_t HeaderBytes(uint32_t kind) { return ParamCount(kind) == 1 ? DBU_SHORT_HEADER_SIZE : DBU_HEADER_SIZE; }

uint16_t MarshalRequest(const DbuRequestHeader& header, const void* sendBuffer, uint16_t processWord,
                        uint8_t* block, uint32_t capacity, uint32_t* length) {
  const uint32_t kind = header.kind & 0xFF;
  if (kind >= DBU_KIND_COUNT) return DBU_UNKNOWN_COMPONENT;
  const uint32_t headerBytes = HeaderBytes(kind);
  const uint16_t* flags = ParamFlags(kind);
  const uint32_t count = ParamCount(kind);
  uint8_t image[DBU_HEADER_SIZE];
  std::memcpy(image, &header, sizeof image);

  // The size first: nothing is written for a request that cannot go.
  uint64_t need = DBU_DATA_AREA(headerBytes);
  {
    uint32_t last = 0, at = DBU_HEADER_PARAMS;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t f = flags[i];
      if ((f & DBU_PARAM_BUFFER) && (f & DBU_PARAM_IN) && last) need += static_cast<uint64_t>(last) + 1;
      if (!(f & DBU_PARAM_BUFFER) && (f & DBU_PARAM_IN) && (f & DBU_PARAM_LENGTH)) last = lengthOf(GetLE32(image + at));
      at += width(f);
    }
  }
  if (need > capacity || need > 0xFFFF) return DBU_SEND_SIZE_TOO_SMALL;

  std::memset(block, 0, DBU_BLOCK_HEADER);
  block[DBU_BLOCK_COMPONENT] = static_cast<uint8_t>(header.component >> 8);
  block[DBU_BLOCK_COMPONENT + 1] = static_cast<uint8_t>(header.component);
  PutLE32(block + DBU_BLOCK_HEADER_OFFSET, DBU_BLOCK_HEADER);
  block[DBU_BLOCK_CLASS] = DBU_BLOCK_CLASS_ADMIN;
  block[DBU_BLOCK_CLIENT_TAG] = 'U';
  block[DBU_BLOCK_CLIENT_TAG + 1] = 'R';
  PutLE16(block + DBU_BLOCK_PROCESS_WORD, processWord);

  uint8_t* copy = block + DBU_BLOCK_HEADER;
  std::memcpy(copy, image, headerBytes);
  uint8_t* const area = block + DBU_DATA_AREA(headerBytes);
  PutLE16(area - 2, 0);
  uint8_t* data = area;
  const uint8_t* source = static_cast<const uint8_t*>(sendBuffer);
  uint32_t last = 0, at = DBU_HEADER_PARAMS;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t f = flags[i];
    if (f & DBU_PARAM_BUFFER) {
      if (f & DBU_PARAM_IN) {
        uint32_t offset = 0;
        if (last && source) {
          offset = static_cast<uint32_t>(data - area);
          std::memcpy(data, source, last);
          data[last] = 0;
          data += last + 1;
        } else if (last) {
          // A size without bytes sends zeros rather than reading nothing.
          offset = static_cast<uint32_t>(data - area);
          std::memset(data, 0, last + 1);
          data += last + 1;
        }
        PutLE32(copy + at, offset & 0xFFFF);
      } else {
        PutLE32(copy + at, 0);
      }
    } else if ((f & DBU_PARAM_IN) && (f & DBU_PARAM_LENGTH)) {
      last = lengthOf(GetLE32(copy + at));
    }
    at += width(f);
  }
  *length = static_cast<uint32_t>(data - block);
  PutLE16(block + DBU_BLOCK_LENGTH, *length);
  return 0;
}

uint16_t UnmarshalReply(uint32_t kind, const uint8_t* reply, uint32_t received, DbuRequestHeader* header,
                        void* receiveBuffer) {
  kind &= 0xFF;
  if (kind >= DBU_KIND_COUNT) return DBU_TRANSACT_FAILED;
  const uint32_t headerBytes = HeaderBytes(kind);
  if (received < DBU_BLOCK_HEADER + 2) return DBU_TRANSACT_FAILED;
  // The block says how long it is; it must lie within what came.
  const uint32_t total = GetLE16(reply + DBU_BLOCK_LENGTH);
  const uint32_t end = total < received ? total : received;
  if (end < DBU_DATA_AREA(headerBytes)) return DBU_TRANSACT_FAILED;
  const uint8_t* copy = reply + DBU_BLOCK_HEADER;
  const uint16_t* flags = ParamFlags(kind);
  const uint32_t count = ParamCount(kind);
  uint8_t image[DBU_HEADER_SIZE];
  std::memcpy(image, header, sizeof image);

  // One pass to check every output against the reply, one to copy.
  struct Out {
    uint32_t from, bytes;
  } out{0, 0};
  bool haveOut = false;
  // A refusal (4086 and the like) names a size without sending the bytes:
  // its outputs are not read. A success or a chunk must hold what it
  // declares.
  const uint16_t status = GetLE16(copy + 8);
  const bool carriesData = status == 0 || status == DBU_MORE_DATA;
  {
    uint32_t lastIn = 0, replyLength = 0, at = DBU_HEADER_PARAMS;
    uint32_t data = DBU_DATA_AREA(headerBytes);
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t f = flags[i];
      if (f & DBU_PARAM_BUFFER) {
        if (f & DBU_PARAM_OUT) {
          if (static_cast<uint64_t>(data) + replyLength > end) {
            if (carriesData) return DBU_TRANSACT_FAILED;
            break;
          }
          out = {data, replyLength < lastIn ? replyLength : lastIn};
          haveOut = true;
          data += replyLength;
        }
      } else {
        if ((f & DBU_PARAM_IN) && (f & DBU_PARAM_LENGTH)) lastIn = lengthOf(GetLE32(image + at));
        if ((f & DBU_PARAM_OUT) && (f & DBU_PARAM_LENGTH)) replyLength = GetLE32(copy + at);
      }
      at += width(f);
    }
  }
  std::memcpy(image, copy, DBU_HEADER_COPIED);
  uint32_t at = DBU_HEADER_PARAMS;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t f = flags[i];
    if (!(f & DBU_PARAM_BUFFER) && (f & DBU_PARAM_OUT)) {
      const uint32_t value = GetLE32(copy + at);
      if (f & DBU_PARAM_16)
        PutLE16(image + at, value);
      else
        PutLE32(image + at, value);
    }
    at += width(f);
  }
  std::memcpy(header, image, sizeof image);
  if (haveOut && out.bytes && receiveBuffer) std::memcpy(receiveBuffer, reply + out.from, out.bytes);
  return 0;
}

}  // namespace qla
