// Records in memory per file path, so that data round-trips through the
// router: open, create, close, insert, update, delete, the get operations,
// the file's statistics (15), the position operations 22 and 24, the
// extended gets (36 to 39), begin, end
// and abort, and the name lists of operation 65. Every record's key is its
// first 4 bytes (key number 0). A begin (19, nested from the 2000s) opens a
// level of the engine's one transaction; abort puts the records back as they
// were at that level's begin. End and abort without a begin answer 0.
// Replies carry the position-block part of the request's family: the
// 40-byte old part for "K", kind 43 for "N", with the file's data.
#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"

namespace rle {

namespace {

// "K" parameter part.
constexpr uint32_t kKDataOffset = 32, kKDataLength = 36, kKPosOffset = 38, kKHandle = 42, kKKeyOffset = 48,
                   kKKeyLength = 52, kKKeyNumber = 53, kKPayload = 60;
// "N" parameter part.
constexpr uint32_t kNVersion = 32, kNHandle16 = 34, kNDataOffset = 40, kNDataLength = 44, kNKeyOffset = 52,
                   kNKeyLength = 56, kNKeyNumber = 64, kNHandle32 = 80, kNPosOffset = 84, kNPayload = 88;
constexpr uint32_t kKeyLength = 4;
constexpr uint8_t kOpenMark = 203;

struct File {
  uint16_t recordLength = 100;
  uint32_t nextId = 1;
  std::map<std::string, std::pair<uint32_t, std::string>> records;  // key -> (id, record)
};

struct Open {
  std::string path;
  std::string current;  // key of the current record; empty: none
  bool positioned = false;
};

std::mutex s_mutex;
std::map<std::string, File> s_files;
std::map<uint32_t, Open> s_opens;
uint32_t s_nextHandle = 0x100;

// A record as it was before a change inside the transaction.
struct Undo {
  std::string path, key;
  bool existed = false;
  std::pair<uint32_t, std::string> before;
};
std::vector<std::vector<Undo>> s_levels;  // one per begun level; empty: none

void noteChange(const std::string& path, const File& file, const std::string& key) {
  if (s_levels.empty()) return;
  Undo undo{path, key, false, {}};
  auto it = file.records.find(key);
  if (it != file.records.end()) {
    undo.existed = true;
    undo.before = it->second;
  }
  s_levels.back().push_back(std::move(undo));
}

// Levels from `level` (1 = the outermost) on: undone, or kept by the
// enclosing level.
void closeLevels(size_t level, bool undo) {
  while (s_levels.size() >= level && !s_levels.empty()) {
    std::vector<Undo> changes = std::move(s_levels.back());
    s_levels.pop_back();
    if (undo) {
      for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        File& file = s_files[it->path];
        if (it->existed) file.records[it->key] = it->before;
        else file.records.erase(it->key);
      }
    } else if (!s_levels.empty()) {
      s_levels.back().insert(s_levels.back().end(), changes.begin(), changes.end());
    }
  }
}

bool nestedOperation(uint32_t operation) { return static_cast<int8_t>(static_cast<uint8_t>(operation / 100)) / 10 >= 2; }

// What a request holds and where its reply goes.
struct Request {
  Block& b;
  bool old;
  explicit Request(Block& block) : b(block), old(block.kind() == kKindK) {}

  uint32_t handle() const {
    if (old) return getU16(b.bytes + kKHandle);
    const uint16_t version = getU16(b.bytes + kNVersion) & 0x0FFF;
    return version == 0x0700 ? getU16(b.bytes + kNHandle16) : getU32(b.bytes + kNHandle32);
  }
  int32_t keyNumber() const {
    return old ? static_cast<int8_t>(b.bytes[kKKeyNumber]) : static_cast<int32_t>(getU32(b.bytes + kNKeyNumber));
  }
  // A part that lies within the request, else empty.
  std::string part(uint32_t offsetAt, uint32_t length) const {
    const uint32_t at = getU32(b.bytes + offsetAt);
    if (length == 0 || at > b.length || length > b.length - at) return std::string();
    return std::string(reinterpret_cast<const char*>(b.bytes + at), length);
  }
  std::string key() const {
    return old ? part(kKKeyOffset, b.bytes[kKKeyLength]) : part(kNKeyOffset, getU32(b.bytes + kNKeyLength));
  }
  std::string data() const { return sentData(); }
  // Data sent by the router (its length field holds what may come back, so
  // the sent length is the distance from the data to the block's end).
  std::string sentData() const {
    const uint32_t at = getU32(b.bytes + (old ? kKDataOffset : kNDataOffset));
    if (at >= b.length) return std::string();
    const uint32_t announced = old ? getU16(b.bytes + kKDataLength) : getU32(b.bytes + kNDataLength);
    return std::string(reinterpret_cast<const char*>(b.bytes + at), std::min(announced, b.length - at));
  }

  // The reply: position part, key, data after the fixed part. Data beyond
  // the caller's buffer is cut to it and answered 22, the cut data and its
  // length kept (as beyond the transport's room); `status` is the answer
  // otherwise, with the data kept.
  uint16_t answer(const File* file, uint32_t position, const std::string& key, const std::string& whole,
                  uint32_t newHandle = 0, bool withHandle = false, uint16_t status = 0) {
    const uint32_t payload = old ? kKPayload : kNPayload;
    const uint32_t posSize = old ? 40 : 43;
    const uint32_t fixed = payload + posSize + static_cast<uint32_t>(key.size());
    if (fixed > b.capacity) return 22;
    const uint32_t room = std::min(dataRoom(b), b.capacity - fixed);
    const std::string_view data = std::string_view(whole).substr(0, room);
    if (data.size() < whole.size()) status = 22;
    const uint32_t total = fixed + static_cast<uint32_t>(data.size());
    uint8_t* h = b.bytes;
    uint8_t* pos = h + payload;
    std::memset(pos, 0, posSize);
    uint8_t fileData[26] = {};
    if (file) {
      putU16(fileData, file->recordLength);
      fileData[2] = kKeyLength;
    }
    if (old) {
      putU32(pos, position);
      std::memcpy(pos + 14, fileData, 26);
      putU32(h + kKPosOffset, payload);
    } else {
      putU16(pos, 43);
      pos[2] = kOpenMark;
      putU32(pos + 3, position);
      std::memcpy(pos + 17, fileData, 26);
      putU32(h + kNPosOffset, payload);
    }
    const uint32_t keyAt = payload + posSize;
    std::memcpy(h + keyAt, key.data(), key.size());
    const uint32_t dataAt = keyAt + static_cast<uint32_t>(key.size());
    std::memcpy(h + dataAt, data.data(), data.size());
    if (old) {
      putU32(h + kKKeyOffset, keyAt);
      h[kKKeyLength] = static_cast<uint8_t>(key.size());
      putU32(h + kKDataOffset, dataAt);
      putU16(h + kKDataLength, static_cast<uint16_t>(data.size()));
      if (withHandle) putU16(h + kKHandle, static_cast<uint16_t>(newHandle));
    } else {
      putU32(h + kNKeyOffset, keyAt);
      putU32(h + kNKeyLength, static_cast<uint32_t>(key.size()));
      putU32(h + kNDataOffset, dataAt);
      putU32(h + kNDataLength, static_cast<uint32_t>(data.size()));
      if (withHandle) {
        putU16(h + kNHandle16, static_cast<uint16_t>(newHandle));
        putU32(h + kNHandle32, newHandle);
      }
    }
    b.setLength(total);
    b.keepsData = status != 0;
    return status;
  }
};

std::string keyOf(const std::string& record) { return record.substr(0, std::min<size_t>(kKeyLength, record.size())); }

// The open file of a request, or null (status 3: not open).
Open* openOf(Request& r, File** file) {
  auto it = s_opens.find(r.handle());
  if (it == s_opens.end()) return nullptr;
  *file = &s_files[it->second.path];
  return &it->second;
}

uint16_t openFile(Request r, bool create) {
  const std::string key = r.key();
  const size_t zero = key.find('\0');
  if (zero == std::string::npos || zero == 0) return 11;
  const std::string path = key.substr(0, zero);
  std::lock_guard<std::mutex> lock(s_mutex);
  File& file = s_files[path];
  if (create) {
    file = File{};
    const std::string spec = r.data();
    if (spec.size() >= 2) file.recordLength = getU16(reinterpret_cast<const uint8_t*>(spec.data()));
  }
  const uint32_t handle = s_nextHandle++;
  s_opens[handle] = Open{path, std::string(), false};
  return r.answer(&file, 0, std::string(), std::string(), handle, true);
}

uint16_t closeFile(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_opens.erase(r.handle()) == 0) return 3;
  return r.answer(nullptr, 0, std::string(), std::string());
}

uint16_t reply(Request& r, File* f, const std::string& key, bool withData) {
  static const std::string none;
  const auto& entry = f->records.at(key);
  // The record is written from where it lies, not from a copy.
  return r.answer(f, entry.first, key, withData ? entry.second : none);
}

uint16_t insert(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  const std::string record = r.data();
  if (record.size() < kKeyLength) return 21;
  const std::string key = keyOf(record);
  if (f->records.count(key)) return 5;
  noteChange(o->path, *f, key);
  f->records[key] = {f->nextId++, record};
  o->current = key;
  o->positioned = true;
  return reply(r, f, key, false);
}

uint16_t update(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  if (!o->positioned || !f->records.count(o->current)) return 8;
  const std::string record = r.data();
  if (keyOf(record) != o->current) return 10;  // the key may not change
  noteChange(o->path, *f, o->current);
  f->records[o->current].second = record;
  return reply(r, f, o->current, false);
}

uint16_t remove(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  if (!o->positioned || !f->records.count(o->current)) return 8;
  noteChange(o->path, *f, o->current);
  f->records.erase(o->current);
  o->positioned = false;
  return r.answer(f, 0, std::string(), std::string());
}

// Operations 5, 6, 7, 12 and 13.
uint16_t get(Request r, uint32_t base) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  auto& records = f->records;
  auto it = records.end();
  switch (base) {
    case 5: {
      const std::string wanted = r.key();
      for (auto i = records.begin(); i != records.end(); ++i)
        if (!wanted.empty() && i->first.compare(0, wanted.size(), wanted) == 0) {
          it = i;
          break;
        }
      if (it == records.end()) return 4;
      break;
    }
    case 6:
    case 7: {
      if (!o->positioned) return 8;
      auto at = records.lower_bound(o->current);
      if (base == 6) {
        if (at != records.end() && at->first == o->current) ++at;
        it = at;
      } else {
        it = at == records.begin() ? records.end() : std::prev(at);
      }
      if (it == records.end()) return 9;
      break;
    }
    case 12: it = records.begin(); break;
    case 13: it = records.empty() ? records.end() : std::prev(records.end()); break;
    default: return 1;
  }
  if (it == records.end()) return 9;
  o->current = it->first;
  o->positioned = true;
  return reply(r, f, it->first, true);
}

// 36 to 39, the extended gets: from the record after the current one (36
// next and 37 previous by key, 38 and 39 by position), the records whose
// bytes at the filter's offset equal its value, each as {u16 length, u32
// position, the extracted field}, after a u16 count. The descriptor (its
// length in its first word, as the router sends it):
//   u16 length, u16 reject count (0: none counted), u16 records wanted,
//   u16 field offset, u16 field length (0: the whole record),
//   u16 filter offset, u16 filter length, the filter's bytes.
// The answer keeps what was gathered: 0 when all wanted were found, 9 at
// the end of the file, 60 once the reject count of records failed the
// filter, 65 at a record too short for the field, 22 when the next one
// would pass the caller's buffer. The last record looked at is current.
uint16_t extendedGet(Request r, uint32_t base) {
  const std::string d = r.sentData();
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  if (d.size() < 14 || getU16(p) > d.size() || getU16(p) < 14 + getU16(p + 12)) return 62;
  const uint32_t rejectLimit = getU16(p + 2), wanted = getU16(p + 4), fieldAt = getU16(p + 6),
                 fieldLength = getU16(p + 8), filterAt = getU16(p + 10);
  const std::string filter = d.substr(14, getU16(p + 12));
  if (wanted == 0) return 62;
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  if (!o->positioned || !f->records.count(o->current)) return 8;
  // The walk's order: by key, or by position.
  std::vector<std::string> order;
  for (const auto& entry : f->records) order.push_back(entry.first);
  if (base >= 38)
    std::sort(order.begin(), order.end(),
              [f](const std::string& a, const std::string& b) { return f->records[a].first < f->records[b].first; });
  const bool forward = base == 36 || base == 38;
  const auto at = std::find(order.begin(), order.end(), o->current) - order.begin();
  const uint32_t room = dataRoom(r.b);
  std::string out(2, '\0');
  uint32_t count = 0, rejected = 0;
  uint16_t status = 0;
  for (std::ptrdiff_t i = at + (forward ? 1 : -1);; i += forward ? 1 : -1) {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(order.size())) {
      status = 9;
      break;
    }
    const auto& [position, record] = f->records[order[static_cast<size_t>(i)]];
    const bool passes = filter.empty() || (filterAt <= record.size() && record.compare(filterAt, filter.size(), filter) == 0);
    if (!passes) {
      o->current = order[static_cast<size_t>(i)];
      if (rejectLimit && ++rejected >= rejectLimit) {
        status = 60;
        break;
      }
      continue;
    }
    const uint32_t length = fieldLength ? fieldLength : static_cast<uint32_t>(record.size());
    if (fieldAt > record.size() || length > record.size() - fieldAt) {
      status = 65;
      break;
    }
    if (out.size() + 6 + length > room) {
      status = 22;
      break;
    }
    uint8_t head[6];
    putU16(head, static_cast<uint16_t>(length));
    putU32(head + 2, position);
    out.append(reinterpret_cast<char*>(head), 6);
    out.append(record, fieldAt, length);
    o->current = order[static_cast<size_t>(i)];
    if (++count == wanted) break;
  }
  putU16(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint16_t>(count));
  const auto& current = f->records[o->current];
  return r.answer(f, current.first, base <= 37 ? o->current : std::string(), out, 0, false, status);
}

// 22: the current position (4 bytes); 24: the record at a position.
uint16_t position(Request r, uint32_t base) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  if (base == 22) {
    if (!o->positioned || !f->records.count(o->current)) return 8;
    uint8_t word[4];
    putU32(word, f->records[o->current].first);
    return r.answer(f, f->records[o->current].first, std::string(), std::string(reinterpret_cast<char*>(word), 4));
  }
  // A position sent in the data, else the current one.
  const std::string data = r.sentData();
  if (data.size() < 4 && (!o->positioned || !f->records.count(o->current))) return 8;
  const uint32_t wanted = data.size() >= 4 ? getU32(reinterpret_cast<const uint8_t*>(data.data()))
                                           : f->records[o->current].first;
  for (auto& [key, entry] : f->records)
    if (entry.first == wanted) {
      o->current = key;
      o->positioned = true;
      return r.answer(f, entry.first, key, entry.second);
    }
  return 43;
}

// 65: the name list the request carries, sent back; "set names-count <n>"
// and "set names-first-length <n>" make it hostile.
uint16_t names(Engine& engine, Request r) {
  std::string list = r.sentData();
  if (list.size() < 8) return 22;
  auto* bytes = reinterpret_cast<uint8_t*>(list.data());
  if (engine.script().hasSetting("names-count")) putU32(bytes + 4, engine.script().setting("names-count", 0));
  if (engine.script().hasSetting("names-first-length") && list.size() >= 12)
    putU32(bytes + 8, engine.script().setting("names-first-length", 0));
  return r.answer(nullptr, 0, std::string(), list);
}

// 15: the record length and count as data, the file's path as key text.
uint16_t stat(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  File* f = nullptr;
  Open* o = openOf(r, &f);
  if (!o) return 3;
  uint8_t data[6];
  putU16(data, f->recordLength);
  putU32(data + 2, static_cast<uint32_t>(f->records.size()));
  return r.answer(f, 0, o->path + std::string(1, '\0'), std::string(reinterpret_cast<char*>(data), sizeof data));
}

// 19: a level opens; a nested begin answers its save point (u16 key).
uint16_t begin(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  const uint32_t operation = r.b.operation();
  if (!nestedOperation(operation)) {
    if (!s_levels.empty()) return 37;
    s_levels.emplace_back();
    return r.answer(nullptr, 0, std::string(), std::string());
  }
  if (s_levels.size() >= 255) return 36;
  s_levels.emplace_back();
  uint8_t savePoint[2];
  putU16(savePoint, static_cast<uint16_t>(s_levels.size()));
  return r.answer(nullptr, 0, std::string(reinterpret_cast<char*>(savePoint), 2), std::string());
}

// 20 and 21: the levels from the save point (the key's, for a nested
// operation) on are kept or undone.
uint16_t endOrAbort(Request r) {
  std::lock_guard<std::mutex> lock(s_mutex);
  const uint32_t operation = r.b.operation();
  if (!s_levels.empty()) {
    size_t level = 1;
    const std::string key = r.key();
    if (nestedOperation(operation) && key.size() >= 2)
      level = getU16(reinterpret_cast<const uint8_t*>(key.data())) & 0xFFF;
    if (level == 0 || level > s_levels.size()) return 39;
    closeLevels(level, operation % 100 == 21);
  }
  return r.answer(nullptr, 0, std::string(), std::string());
}

// Only whole "K" and "N" blocks are record requests; anything else is
// answered as an operation the engine does not know (1).
Handler wholeBlocks(std::function<uint16_t(Request)> handler) {
  return [handler](Block& b) -> uint16_t {
    const bool old = b.kind() == kKindK;
    if ((!old && b.kind() != kKindN) || b.length < (old ? kKPayload : kNPayload)) return 1;
    return handler(Request(b));
  };
}

}  // namespace

void registerRecordOperations(Engine& engine) {
  engine.on(0, wholeBlocks([](Request r) { return openFile(r, false); }));
  engine.on(14, wholeBlocks([](Request r) { return openFile(r, true); }));
  engine.on(1, wholeBlocks(closeFile));
  engine.on(2, wholeBlocks(insert));
  engine.on(3, wholeBlocks(update));
  engine.on(4, wholeBlocks(remove));
  for (uint32_t op : {5u, 6u, 7u, 12u, 13u}) engine.on(op, wholeBlocks([op](Request r) { return get(r, op); }));
  for (uint32_t op : {22u, 24u}) engine.on(op, wholeBlocks([op](Request r) { return position(r, op); }));
  for (uint32_t op : {36u, 37u, 38u, 39u}) engine.on(op, wholeBlocks([op](Request r) { return extendedGet(r, op); }));
  engine.on(65, wholeBlocks([&engine](Request r) { return names(engine, r); }));
  engine.on(15, wholeBlocks(stat));
  engine.on(19, wholeBlocks(begin));
  for (uint32_t op : {20u, 21u}) engine.on(op, wholeBlocks(endOrAbort));
}

}  // namespace rle
