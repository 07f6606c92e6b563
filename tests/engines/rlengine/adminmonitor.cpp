// Monitoring requests of the administration face (adminmonitor.h).
#include "adminmonitor.h"

#include <cstdio>
#include <cstring>

#include "engine.h"
#include "script.h"

namespace rle {

namespace {

// These option numbers are gets; the two disconnect options below are the only sets this store
// answers.
constexpr uint16_t kOpenFiles = 51, kFileHandles = 14, kClients = 11, kClientHandles = 13, kClientInfo = 16;
constexpr uint16_t kResource2 = 15, kUsers = 1808, kResource3 = 50, kCommStats = 9, kSqlUsers = 5303;
constexpr uint16_t kDisconnectClient = 10, kDisconnectSql = 5301;
constexpr uint16_t kMoreData = 4107, kTooSmall = 4086, kInvalid = 4033, kInvalidClient = 4069,
                   kInvalidFileHandle = 4088;
constexpr uint32_t kRoom = 65400;  // what one reply block carries
constexpr uint32_t kSqlRecord = 504;

// Writes the text and its closing zero at the offset, growing the entry only when it is too short.
// List entries are created exactly as long as their fixed part, so a name placed there sets the
// final length.
void text(std::vector<uint8_t>* e, uint32_t at, const std::string& t) {
  if (e->size() < at + t.size() + 1) e->resize(at + t.size() + 1);
  std::memcpy(e->data() + at, t.data(), t.size());
  (*e)[at + t.size()] = 0;
}

// Must run after the last text(), because the first word is the entry's whole size. A file named
// FILE0000.MKD gives 29 fixed bytes + 12 + 1 = 42.
void finish(std::vector<uint8_t>* e) { putU32(e->data(), static_cast<uint32_t>(e->size())); }

}  // namespace

// *mine depends on the directive's name alone, so false with *mine true means a known directive
// with unusable words. The caller treats that as a script error.
bool MonitorStore::configure(const std::vector<std::string>& w, bool* mine) {
  const std::string& d = w[0];
  *mine = d == "admin-files" || d == "admin-file" || d == "admin-clients" || d == "admin-sql" ||
          d == "admin-chunk" || d == "admin-entry-len" || d == "admin-total" || d == "admin-4086-always";
  if (!*mine) return false;
  uint32_t a = 0, b = 0, c = 0;
  // Appends, so several admin-files and admin-file lines add up. Open times step by 86399 seconds,
  // which gives file 1 the time 1700086399; the unsigned sum wraps for very large counts.
  if (d == "admin-files" && w.size() == 3 && parseNumber(w[1], &a) && parseNumber(w[2], &b) && a <= 100000) {
    for (uint32_t i = 0; i < a; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "FILE%04u.MKD", i);
      files_.push_back({name, b, 1700000000u + i * 86399u});
    }
    return true;
  }
  if (d == "admin-file" && (w.size() == 3 || w.size() == 4) && parseNumber(w[2], &b)) {
    if (w.size() == 4 && !parseNumber(w[3], &c)) return false;
    files_.push_back({w[1], b, w.size() == 4 ? c : 1700000000u});
    return true;
  }
  if (d == "admin-clients" && (w.size() == 3 || w.size() == 4) && parseNumber(w[1], &a) &&
      parseNumber(w[2], &b)) {
    // Everything is parsed before anything is stored, so a refused line leaves the clients as they
    // were.
    if (w.size() == 4 && (!parseNumber(w[3], &c) || c > 63)) return false;
    clientNameLength_ = w.size() == 4 ? c : 0;
    clients_ = a;
    clientHandles_ = b;
    // Keeps the flags as long as the client count, since the loops index them by client number. A
    // repeated line replaces the earlier clients and makes them all live.
    clientGone_.assign(a, false);
    return true;
  }
  if (d == "admin-sql" && w.size() == 2 && parseNumber(w[1], &a)) {
    sql_ = a;
    sqlGone_.assign(a, false);
    return true;
  }
  // Zero is refused: with no entry allowed per chunk, no list could ever advance.
  if (d == "admin-chunk" && w.size() == 2 && parseNumber(w[1], &a) && a) {
    chunkMax_ = a;
    return true;
  }
  // Both fields are 64 bits wide so that -1 can mean "not set" while every u32 stays usable as a
  // scripted value.
  if ((d == "admin-entry-len" || d == "admin-total") && w.size() == 2 && parseNumber(w[1], &a)) {
    (d == "admin-entry-len" ? entryLength_ : total_) = a;
    return true;
  }
  if (d == "admin-4086-always" && w.size() <= 2) {
    if (w.size() == 2 && !parseNumber(w[1], &a)) return false;
    // A positive number counts down in chunk(), -1 never runs out, and 0 is the idle state.
    always4086_ = w.size() == 2 ? a : -1;
    return true;
  }
  return false;
}

bool MonitorStore::holds(bool get, uint16_t option) const {
  if (!get) return option == kDisconnectClient || option == kDisconnectSql;
  switch (option) {
    case kOpenFiles: case kFileHandles: case kClients: case kClientHandles: case kClientInfo:
    case kResource2: case kUsers: case kResource3: case kCommStats: case kSqlUsers:
      return true;
    default:
      return false;
  }
}

// Ids are computed from the client's number and not stored, so listing and lookup agree as long as
// both call this. Client 2 gets bytes 26 to 37, then 'W', 'R' and the word 302.
std::vector<uint8_t> MonitorStore::clientId(uint32_t c) const {
  std::vector<uint8_t> id(16, 0);
  for (int i = 0; i < 12; ++i) id[i] = static_cast<uint8_t>(c * 13 + i);
  id[12] = 'W';
  id[13] = 'R';
  putU16(id.data() + 14, static_cast<uint16_t>(300 + c));
  return id;
}

// Builds a 20-byte head (total at 0, count at 4, last index at 16) and then whole entries
// following the last index the client sent. With 5 entries and a chunk limit of 2, last indexes
// -1, 1 and 3 give entries 0-1, 2-3 and 4; the first two replies answer 4107, the third 0.
uint16_t MonitorStore::chunk(const std::vector<std::vector<uint8_t>>& entries, const uint8_t* lastIndexAt,
                             uint32_t receiveSize, std::vector<uint8_t>* reply) {
  const int32_t last = static_cast<int32_t>(getU32(lastIndexAt));
  // Any negative last index means from the beginning; otherwise the list resumes one past it.
  const uint32_t start = last < 0 ? 0 : static_cast<uint32_t>(last) + 1;
  const uint32_t total = static_cast<uint32_t>(entries.size());
  const uint32_t room = (receiveSize < kRoom ? receiveSize : kRoom);
  reply->assign(20, 0);
  putU32(reply->data(), total);
  uint32_t n = 0;
  for (uint32_t i = start; i < total && n < chunkMax_; ++i) {
    // Stops at the first entry that does not fit and does not try smaller ones behind it, because
    // count and last index can only describe an unbroken run. The head already counts towards the
    // room.
    if (reply->size() + entries[i].size() > room) break;
    reply->insert(reply->end(), entries[i].begin(), entries[i].end());
    ++n;
  }
  // Read before the countdown, so a count of 1 still refuses this request. A use is spent even
  // when the list would have fitted.
  const bool refuse = always4086_ != 0;
  if (always4086_ > 0) --always4086_;
  // When entries remain but not one fits, 4107 with no entries would make the client ask for the
  // same place forever, so it is told to bring a larger buffer. The total stays in the head.
  if (refuse || (n == 0 && start < total)) {
    reply->resize(20);
    putU32(reply->data() + 4, 0);
    return kTooSmall;
  }
  putU32(reply->data() + 4, n);
  // An empty list gives 0 + 0 - 1, which is stored as -1, the same value that means "from the
  // beginning" in a request.
  putU32(reply->data() + 16, start + n - 1);
  // Changes only the length the first entry claims, at offset 20 just behind the head; the bytes
  // sent stay the same.
  if (entryLength_ >= 0 && n) putU32(reply->data() + 20, static_cast<uint32_t>(entryLength_));
  return start + n < total ? kMoreData : 0;
}

// Disconnects and fixed records return directly; the four record lists fall out of the switch,
// build all their entries and leave the paging to chunk(). *why is set only for a malformed block,
// while an unknown client or file gets just its status.
uint16_t MonitorStore::serve(bool get, uint16_t option, const uint8_t* send, uint32_t sendSize,
                             uint32_t receiveSize, std::vector<uint8_t>* reply, std::string* why) {
  reply->clear();
  uint32_t handles = 0;
  for (const File& f : files_) handles += f.handles;
  // Compares 16 bytes, so callers check the block's size first. Disconnected clients are passed
  // over, and -1 means no live client has the id.
  auto findClient = [&](const uint8_t* id) -> int64_t {
    for (uint32_t c = 0; c < clients_; ++c)
      if (!clientGone_[c] && std::memcmp(clientId(c).data(), id, 16) == 0) return c;
    return -1;
  };
  if (!get) {
    if (option == kDisconnectClient) {
      // The comma expression stores the reason and then returns the status. The size test also
      // keeps an empty request, whose send pointer is null, from being read.
      if (sendSize != 16) return *why = "disconnect block", kInvalid;
      const int64_t c = findClient(send);
      if (c < 0) return kInvalidClient;
      clientGone_[c] = true;
      return 0;
    }
    // Offsets 8 and 12 must carry the pair that the connection list gives at 496 and 500 of each
    // record, which is how a client names the connection to end.
    if (sendSize != 16 || getU16(send) != 1 || getU32(send + 2) || getU16(send + 6))
      return *why = "relational disconnect block", kInvalid;
    for (uint32_t i = 0; i < sql_; ++i)
      if (!sqlGone_[i] && getU32(send + 8) == 0x5000 + i && getU32(send + 12) == 0x6000 + i) {
        // Only the flag changes, so the other connections keep their numbers and a second
        // disconnect of this one answers 4069.
        sqlGone_[i] = true;
        return 0;
      }
    return kInvalidClient;
  }
  uint32_t liveClients = 0;
  for (uint32_t c = 0; c < clients_; ++c) liveClients += !clientGone_[c];
  switch (option) {
    case kResource2:
    case kResource3: {
      reply->assign(option == kResource2 ? 68 : 108, 0);
      // Gives each word its own value before a few are replaced by real counts: 68 bytes are 17
      // words, 108 bytes are 27.
      for (uint32_t k = 0; k < 17; ++k) putU32(reply->data() + 4 * k, 1000 + k);
      putU32(reply->data(), static_cast<uint32_t>(files_.size()));
      // The handles of the scripted files count first; without any, the clients' handles stand in.
      putU32(reply->data() + 4, handles ? handles : clientHandles_ * clients_);
      putU32(reply->data() + 16, liveClients > sql_ ? liveClients : sql_);
      // Words 17 to 19 repeat the 11, 12 and 13 that the user count request answers; words 20 to
      // 26 hold 2020 to 2026.
      if (option == kResource3)
        for (uint32_t k = 17; k < 27; ++k) putU32(reply->data() + 4 * k, (k < 20 ? 11 + k - 17 : 2000 + k));
      return 0;
    }
    case kUsers:
      reply->assign(12, 0);
      for (uint32_t k = 0; k < 3; ++k) putU32(reply->data() + 4 * k, 11 + k);
      return 0;
    case kCommStats:
      reply->assign(180, 0);
      for (uint32_t k = 0; k < 45; ++k) putU32(reply->data() + 4 * k, 0x09000000u + k);
      return 0;
    case kClientInfo: {
      if (sendSize != 20) return *why = "client details block", kInvalid;
      const int64_t c = findClient(send + 4);
      // Number and id must name the same live client: 9000 plus its index at offset 0, the id from
      // offset 4.
      if (c < 0 || getU32(send) != 9000 + c) return kInvalidClient;
      reply->assign(334, 0);
      putU16(reply->data() + 30, static_cast<uint16_t>(9000 + c));
      putU16(reply->data() + 32, 77);
      text(reply, 54, "host-" + std::to_string(c));
      reply->resize(334);
      return 0;
    }
    case kSqlUsers: {
      if (sendSize != 8) return *why = "relational list block", kInvalid;
      const int32_t last = static_cast<int32_t>(getU32(send));
      // Unlike in chunk(), the word is the position to start at, with no step past it: 2 skips two
      // live connections. Positions count live connections only, so they shift after a disconnect.
      const uint32_t start = last < 0 ? 0 : static_cast<uint32_t>(last);
      std::vector<uint32_t> live;
      for (uint32_t i = 0; i < sql_; ++i)
        if (!sqlGone_[i]) live.push_back(i);
      const uint32_t room = receiveSize < kRoom ? receiveSize : kRoom;
      reply->assign(4, 0);
      uint32_t n = 0;
      // The room includes the 4-byte head, so one reply holds at most 129 records: 4 + 129 * 504 =
      // 65020, and one more would pass 65400.
      for (uint32_t j = start; j < live.size() && n < chunkMax_ && reply->size() + kSqlRecord <= room; ++j, ++n) {
        std::vector<uint8_t> r(kSqlRecord, 0);
        const uint32_t i = live[j];
        text(&r, 0, "user" + std::to_string(i));
        text(&r, 65, "app");
        text(&r, 98, "/data/db" + std::to_string(i));
        text(&r, 354, std::string(60, 'h'));
        text(&r, 420, "db" + std::to_string(i));
        r.resize(kSqlRecord);
        putU16(r.data() + 486, static_cast<uint16_t>(i));
        putU32(r.data() + 488, 488 + i);
        putU32(r.data() + 492, 492 + i);
        putU32(r.data() + 496, 0x5000 + i);
        putU32(r.data() + 500, 0x6000 + i);
        reply->insert(reply->end(), r.begin(), r.end());
      }
      // The total covers all live connections, not those in this reply, unless admin-total
      // overrides it. Both counts are cut to 16 bits.
      putU16(reply->data(), static_cast<uint16_t>(total_ >= 0 ? total_ : live.size()));
      putU16(reply->data() + 2, static_cast<uint16_t>(n));
      return start + n < live.size() ? kMoreData : 0;
    }
    default:
      break;
  }
  // The record-level lists.
  std::vector<std::vector<uint8_t>> entries;
  // Points at the request's last index, whose offset differs by list: 0 for files and clients, 8
  // for file handles, 20 for client handles. Each list must set it before chunk() reads it.
  const uint8_t* lastAt = nullptr;
  if (option == kOpenFiles || option == kClients) {
    if (sendSize != 8) return *why = "list block", kInvalid;
    lastAt = send;
  }
  if (option == kOpenFiles) {
    for (uint32_t i = 0; i < files_.size(); ++i) {
      std::vector<uint8_t> e(29, 0);
      // This id and the name are what a file handles request must send back to pick the file.
      putU32(e.data() + 4, 100 + i);
      putU32(e.data() + 8, 1000 + i);
      putU32(e.data() + 12, files_[i].openTime);
      putU16(e.data() + 16, static_cast<uint16_t>(i));
      for (uint32_t k = 0; k < 7; ++k) e[18 + k] = static_cast<uint8_t>('A' + k);
      putU32(e.data() + 25, 0xABCD0000u + i);
      text(&e, 29, files_[i].name);
      finish(&e);
      entries.push_back(e);
    }
  } else if (option == kFileHandles) {
    // The least size is 16 fixed bytes and a lone zero. Requiring the last byte to be zero bounds
    // the string read from offset 16 below.
    if (sendSize < 17 || getU32(send) != sendSize || send[sendSize - 1] != 0)
      return *why = "file handles block", kInvalid;
    lastAt = send + 8;
    const uint32_t id = getU32(send + 4);
    // The range tests come first so that files_ is indexed only with a valid id; ids start at 100.
    if (id < 100 || id - 100 >= files_.size() ||
        files_[id - 100].name != std::string(reinterpret_cast<const char*>(send + 16)))
      return kInvalidFileHandle;
    for (uint32_t j = 0; j < files_[id - 100].handles; ++j) {
      std::vector<uint8_t> e(41, 0);
      // Handles are dealt to the clients in turn, so with 3 clients handle 4 belongs to client 1,
      // number 9001. The fallback to 1 avoids a remainder by zero when there are no clients.
      putU32(e.data() + 8, 9000 + j % (clients_ ? clients_ : 1));
      const std::vector<uint8_t> cid = clientId(j % (clients_ ? clients_ : 1));
      std::memcpy(e.data() + 12, cid.data(), 16);
      putU32(e.data() + 32, j * 3);
      putU16(e.data() + 36, static_cast<uint16_t>(j));
      e[38] = 1, e[39] = 2, e[40] = 3;
      text(&e, 41, "handle-" + std::to_string(j));
      finish(&e);
      entries.push_back(e);
    }
  } else if (option == kClients) {
    for (uint32_t c = 0; c < clients_; ++c) {
      // The number and id come from the client's own index, so they stay the same when others
      // leave, while the list positions close up.
      if (clientGone_[c]) continue;
      std::vector<uint8_t> e(68, 0);
      const std::vector<uint8_t> cid = clientId(c);
      std::memcpy(e.data() + 4, cid.data(), 16);
      putU32(e.data() + 20, 9000 + c);
      for (uint32_t k = 0; k < 10; ++k) putU32(e.data() + 24 + 4 * k, c * 100 + k);
      putU16(e.data() + 64, 64);
      putU16(e.data() + 66, 66);
      std::string name = "client-" + std::to_string(c);
      // Only lengthens: a length of 12 turns "client-0" into "client-0cccc", and a smaller length
      // leaves the name whole.
      if (name.size() < clientNameLength_) name.resize(clientNameLength_, 'c');
      text(&e, 68, name);
      finish(&e);
      entries.push_back(e);
    }
  } else if (option == kClientHandles) {
    if (sendSize != 28) return *why = "client handles block", kInvalid;
    lastAt = send + 20;
    const int64_t c = findClient(send + 4);
    // As for client details, the number and the id must agree on one live client.
    if (c < 0 || getU32(send) != 9000 + c) return kInvalidClient;
    for (uint32_t j = 0; j < clientHandles_; ++j) {
      std::vector<uint8_t> e(13, 0);
      putU16(e.data() + 8, static_cast<uint16_t>(j));
      e[10] = 10, e[11] = 11, e[12] = 12;
      text(&e, 13, "chandle-" + std::to_string(c) + "-" + std::to_string(j));
      finish(&e);
      entries.push_back(e);
    }
  }
  return chunk(entries, lastAt, receiveSize, reply);
}

}  // namespace rle
