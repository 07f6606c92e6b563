// Chunk operations (23 with key number 254, and 53) on a record of 64 KB per
// open file, in list, row and short form (a read past the record's end
// answers 103 with the bytes up to the end); the continuous operation 42 and
// the login 78 answered 0; and what the script makes opens answer: 170
// until a login names the user, 116 below a directory, a position of its own.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine.h"

namespace rle {

namespace {

constexpr uint32_t kKDataOffset = 32, kKDataLength = 36, kKPosOffset = 38, kKHandle = 42, kKKeyOffset = 48,
                   kKKeyLength = 52, kKPayload = 60;
constexpr uint32_t kNVersion = 32, kNHandle16 = 34, kNDataOffset = 40, kNDataLength = 44, kNKeyOffset = 52,
                   kNKeyLength = 56, kNHandle32 = 80, kNPosOffset = 84, kNPayload = 88;
constexpr uint32_t kRecordSize = 65536;

std::mutex s_mutex;
std::map<uint32_t, std::string> s_records;  // handle -> record

bool old(const Block& b) { return b.kind() == kKindK; }
bool whole(const Block& b) { return (old(b) || b.kind() == kKindN) && b.length >= (old(b) ? kKPayload : kNPayload); }

uint32_t handleOf(const Block& b) {
  if (old(b)) return getU16(b.bytes + kKHandle);
  return (getU16(b.bytes + kNVersion) & 0x0FFF) == 0x0700 ? getU16(b.bytes + kNHandle16) : getU32(b.bytes + kNHandle32);
}

std::string partOf(const Block& b, uint32_t offsetAt, uint32_t length) {
  const uint32_t at = getU32(b.bytes + offsetAt);
  if (length == 0 || at > b.length || length > b.length - at) return std::string();
  return std::string(reinterpret_cast<const char*>(b.bytes + at), length);
}
std::string keyOf(const Block& b) {
  return old(b) ? partOf(b, kKKeyOffset, b.bytes[kKKeyLength]) : partOf(b, kNKeyOffset, getU32(b.bytes + kNKeyLength));
}
// The data sent: from its offset to the block's end, at most its length field.
std::string dataOf(const Block& b) {
  const uint32_t at = getU32(b.bytes + (old(b) ? kKDataOffset : kNDataOffset));
  if (at >= b.length) return std::string();
  const uint32_t announced = old(b) ? getU16(b.bytes + kKDataLength) : getU32(b.bytes + kNDataLength);
  return std::string(reinterpret_cast<const char*>(b.bytes + at), std::min(announced, b.length - at));
}

// A reply with an empty position part (of the request's family) and data:
// `status`, the data kept; data beyond the caller's buffer is cut to it
// and answered 22.
uint16_t answer(Block& b, const std::string& whole, uint16_t status = 0) {
  const uint32_t payload = old(b) ? kKPayload : kNPayload;
  const uint32_t posSize = old(b) ? 40 : 43;
  if (payload + posSize > b.capacity) return 22;
  const std::string data = whole.substr(0, std::min(dataRoom(b), b.capacity - payload - posSize));
  if (data.size() < whole.size()) status = 22;
  const uint32_t total = payload + posSize + static_cast<uint32_t>(data.size());
  uint8_t* h = b.bytes;
  uint8_t* pos = h + payload;
  std::memset(pos, 0, posSize);
  if (old(b)) {
    putU32(h + kKPosOffset, payload);
  } else {
    putU16(pos, 43);
    pos[2] = 203;
    putU32(h + kNPosOffset, payload);
  }
  const uint32_t dataAt = payload + posSize;
  std::memcpy(h + dataAt, data.data(), data.size());
  if (old(b)) {
    putU32(h + kKKeyOffset, dataAt);
    h[kKKeyLength] = 0;
    putU32(h + kKDataOffset, dataAt);
    putU16(h + kKDataLength, static_cast<uint16_t>(data.size()));
  } else {
    putU32(h + kNKeyOffset, dataAt);
    putU32(h + kNKeyLength, 0);
    putU32(h + kNDataOffset, dataAt);
    putU32(h + kNDataLength, static_cast<uint32_t>(data.size()));
  }
  b.setLength(total);
  b.keepsData = status != 0;
  return status;
}

// The record of an open file, filled with a pattern the tests know.
std::string& recordOf(uint32_t handle) {
  auto it = s_records.find(handle);
  if (it != s_records.end()) return it->second;
  std::string r(kRecordSize, '\0');
  for (uint32_t i = 0; i < kRecordSize; ++i) r[i] = static_cast<char>((i * 7 + 1) & 0xFF);
  return s_records[handle] = r;
}

bool inRecord(uint64_t offset, uint64_t length) { return offset <= kRecordSize && length <= kRecordSize - offset; }

// A read of `length` bytes at `offset`: what lies within the record; false
// when the piece runs past the record's end.
bool readPiece(const std::string& record, uint64_t offset, uint64_t length, std::string* out) {
  if (offset < kRecordSize) out->append(record, offset, std::min<uint64_t>(length, kRecordSize - offset));
  return inRecord(offset, length);
}

uint16_t chunk(Block& b, bool get) {
  if (!whole(b)) return 1;
  const std::string data = dataOf(b);
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t at = get ? 4 : 0;  // the sub-function's place
  if (data.size() < at + 8) return 62;
  const uint32_t sub = getU32(d + at);
  if (sub & 1) return 62;  // the router never sends the direct bit
  std::lock_guard<std::mutex> lock(s_mutex);
  std::string& record = recordOf(handleOf(b));
  if ((sub & 0xFF) == 4) return answer(b, std::string());
  std::string out;
  if (sub & 2) {
    // rows, offset, bytes per row, distance, 0, caller distance
    const uint32_t base = at + 4;
    if (data.size() < base + 24) return 62;
    const uint32_t rows = getU32(d + base), offset = getU32(d + base + 4), perRow = getU32(d + base + 8),
                   distance = getU32(d + base + 12);
    const uint64_t rowsAt = base + 24;
    if (!get && data.size() < rowsAt + static_cast<uint64_t>(rows) * perRow) return 62;
    for (uint32_t i = 0; i < rows; ++i) {
      const uint64_t from = offset + static_cast<uint64_t>(i) * distance;
      if (get) {
        if (!readPiece(record, from, perRow, &out)) return answer(b, out, 103);
        continue;
      }
      if (!inRecord(from, perRow)) return 62;
      record.replace(from, perRow, data, rowsAt + static_cast<uint64_t>(i) * perRow, perRow);
    }
  } else {
    const uint32_t count = getU32(d + at + 4);
    const uint64_t listAt = at + 8;
    if (data.size() < listAt + static_cast<uint64_t>(count) * 12) return 62;
    uint64_t from = listAt + static_cast<uint64_t>(count) * 12;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = getU32(d + listAt + 12ull * i), length = getU32(d + listAt + 12ull * i + 4);
      if (get) {
        if (!readPiece(record, offset, length, &out)) return answer(b, out, 103);
      } else {
        if (!inRecord(offset, length)) return 62;
        if (data.size() < from + length) return 62;
        record.replace(offset, length, data, from, length);
        from += length;
      }
    }
  }
  return answer(b, out);
}

// The engine's copy of a login request: a "zlkd:" string of the user with
// an epwd parameter.
bool carriesUser(const std::string& key, const std::string& user) {
  const size_t at = key.find("zlkd:");
  if (at == std::string::npos) return false;
  const std::string text = key.substr(at, key.find('\0', at) - at);
  return text.find("//" + user + "@") != std::string::npos && text.find("epwd=") != std::string::npos;
}

// 0 to go on, else the status the script gives the request.
uint16_t scripted(Engine& engine, const Block& b) {
  const std::string key = keyOf(b);
  const std::vector<std::string> login = engine.script().words("login-user");
  if (!login.empty() && !carriesUser(key, login[0])) {
    uint32_t status = 170;
    if (login.size() == 2) parseNumber(login[1], &status);
    return static_cast<uint16_t>(status);
  }
  const std::vector<std::string> below = engine.script().words("below");
  if (!below.empty()) {
    std::string dir = below[0];
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (key.compare(0, dir.size(), dir) == 0) return 116;
  }
  return 0;
}

Handler wrapOpen(Engine& engine, Handler inner) {
  return [&engine, inner](Block& b) -> uint16_t {
    if (!whole(b)) return 1;
    const uint16_t refused = scripted(engine, b);
    if (refused) return refused;
    const uint16_t status = inner ? inner(b) : 1;
    if (status == 0 && engine.script().hasSetting("open-position")) {
      const uint32_t position = engine.script().setting("open-position", 0);
      const uint32_t at = getU32(b.bytes + (old(b) ? kKPosOffset : kNPosOffset));
      const uint32_t field = old(b) ? at : at + 3;
      if (field <= b.length && b.length - field >= 4) putU32(b.bytes + field, position);
    }
    return status;
  };
}

}  // namespace

void registerMoreRecordOperations(Engine& engine) {
  for (uint32_t op : {0u, 14u}) engine.on(op, wrapOpen(engine, engine.handlerOf(op)));
  engine.on(23, [](Block& b) { return chunk(b, true); });
  engine.on(53, [](Block& b) { return chunk(b, false); });
  engine.on(42, [](Block& b) -> uint16_t { return whole(b) ? answer(b, std::string()) : 1; });
  engine.on(78, [&engine](Block& b) -> uint16_t {
    if (!whole(b)) return 1;
    const uint16_t refused = scripted(engine, b);
    return refused ? refused : answer(b, std::string());
  });
}

}  // namespace rle
