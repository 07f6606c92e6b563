// The database names and engine data sources (admindbnames.h).
#include "admindbnames.h"

#include <qladmin/dbuids.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine.h"
#include "script.h"

namespace rle {

namespace {

// Serves name and data-source requests from two in-memory tables, which script lines fill through
// configure and requests then change. serve picks the action by option, pulls texts out of the
// record with Reader, looks entries up without regard to case, and builds the reply from fixed
// words followed by string elements. The status is the return value, while reply bytes and the
// reason for a malformed record go out through pointers. Three script values, -1 when unset,
// change only what replies claim and leave the tables alone.
constexpr uint16_t kTooSmall = 4086;
constexpr uint16_t kNotFound = 2301;
constexpr uint16_t kExists = 2303;
constexpr uint16_t kInvalid = 4033;
constexpr uint32_t kChunkNames = 768;
constexpr uint32_t kChunkArea = 48388;

std::string word(const std::string& w) { return w == "-" ? std::string() : w; }

// Spreads the script's flag word over the five record bytes: bits 0 to 2 and bit 5 become 0 or 1,
// and bits 3 and 4 together become a number from 0 to 3. The word 57 (32 + 16 + 8 + 1) gives 1, 0,
// 0, 3, 1.
void flagBytes(uint32_t flags, uint8_t* b) {
  b[0] = flags & 1 ? 1 : 0;
  b[1] = flags & 2 ? 1 : 0;
  b[2] = flags & 4 ? 1 : 0;
  b[3] = static_cast<uint8_t>((flags >> 3) & 3);
  b[4] = flags & 32 ? 1 : 0;
}

// Reads string elements (u16 length = text + 3, text, zero).
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool ok = true;
  // A failure sticks: later calls return empty texts without moving, so callers read all their
  // elements first and test ok once. "abc" has length 6, counting the length word, three letters
  // and the zero. The text ends at the first zero byte, yet the position moves by the full length.
  std::string next() {
    if (!ok || end - at < 3) return fail();
    const uint32_t n = getU16(at);
    if (n < 3 || n > static_cast<uint32_t>(end - at) || at[n - 1] != 0) return fail();
    std::string text(reinterpret_cast<const char*>(at + 2), strnlen(reinterpret_cast<const char*>(at + 2), n - 2));
    at += n;
    return text;
  }
  std::string fail() {
    ok = false;
    return {};
  }
};

// Appends one element in the form Reader takes. The offset is kept rather than a pointer, because
// resize may move the vector's storage.
void element(std::vector<uint8_t>* out, const std::string& text) {
  const size_t at = out->size();
  out->resize(at + text.size() + 3);
  putU16(out->data() + at, static_cast<uint16_t>(text.size() + 3));
  std::memcpy(out->data() + at + 2, text.data(), text.size());
  (*out)[at + 2 + text.size()] = 0;
}

}  // namespace

// The system database takes entry 0, so with an empty script the count request answers 1.
DbNameStore::DbNameStore() {
  Database system;
  system.name = "quilletsysdb";
  system.dictionary = "/var/lib/quillet/system";
  system.data = system.dictionary;
  databases_.push_back(system);
}

bool DbNameStore::configure(const std::vector<std::string>& w, bool* mine) {
  *mine = true;
  const std::string& d = w[0];
  uint32_t a = 0, b = 0;
  if (d == "admin-db" && w.size() >= 4 && w.size() <= 6) {
    Database db;
    db.name = w[1];
    db.dictionary = word(w[2]);
    db.data = word(w[3]);
    if (w.size() >= 5) {
      if (!parseNumber(w[4], &a)) return false;
      flagBytes(a, db.flags);
    }
    if (w.size() == 6) {
      if (!parseNumber(w[5], &b)) return false;
      db.codePage = static_cast<uint16_t>(b);
    }
    databases_.push_back(db);
    return true;
  }
  if (d == "admin-dbs" && w.size() == 3 && parseNumber(w[2], &a) && a <= 20000) {
    for (uint32_t i = 1; i <= a; ++i) {
      char digits[16];
      // Numbers are padded to four digits and grow to five above 9999. The prefix "db" with n = 2
      // adds db0001 and db0002, with both paths at /data/db0001 and /data/db0002.
      std::snprintf(digits, sizeof digits, "%04u", i);
      Database db;
      db.name = w[1] + digits;
      db.dictionary = "/data/" + db.name;
      db.data = db.dictionary;
      databases_.push_back(db);
    }
    return true;
  }
  if (d == "admin-dsn" && (w.size() == 5 || w.size() == 6)) {
    Dsn dsn{w[1], word(w[2]), word(w[3]), word(w[4]), 0};
    if (w.size() == 6) {
      if (!parseNumber(w[5], &a)) return false;
      dsn.value = static_cast<uint16_t>(a);
    }
    dsns_.push_back(dsn);
    return true;
  }
  // These directives share one form, a single number. Zero is a real override, because users of
  // the values test for >= 0 and only -1 means unset.
  int64_t* single = d == "admin-names-count" ? &namesCount_
                    : d == "admin-chunk-len" ? &chunkLength_
                    : d == "admin-dsn-value" ? &dsnValue_
                                             : nullptr;
  if (single) {
    if (w.size() != 2 || !parseNumber(w[1], &a)) return false;
    *single = a;
    return true;
  }
  *mine = false;
  return false;
}

bool DbNameStore::holds(uint16_t option) const { return DbuOptionKnown(option); }

// The first match wins. The pointer goes into the vector, so adding or erasing an entry makes it
// invalid.
DbNameStore::Database* DbNameStore::find(const std::string& name) {
  for (Database& db : databases_)
    if (strcasecmp(db.name.c_str(), name.c_str()) == 0) return &db;
  return nullptr;
}

DbNameStore::Dsn* DbNameStore::findDsn(const std::string& name) {
  for (Dsn& d : dsns_)
    if (strcasecmp(d.name.c_str(), name.c_str()) == 0) return &d;
  return nullptr;
}

uint16_t DbNameStore::serve(bool get, uint16_t option, const uint8_t* send, uint32_t sendSize,
                            uint32_t receiveSize, std::vector<uint8_t>* reply, std::string* why) {
  static const uint8_t kNothing[1] = {0};
  // Pointing a null record at a real byte keeps the arithmetic for end and the element offsets
  // defined.
  if (!send) send = kNothing;
  const uint8_t* end = send + sendSize;
  auto bad = [&](const char* what) {
    *why = what;
    return kInvalid;
  };
  // A reply larger than the caller's room shrinks to a zero word, or to nothing when even two
  // bytes do not fit, and the status becomes 4086. It must run after the reply is complete, since
  // it judges the final size.
  auto fits = [&](uint16_t status) {
    if (reply->size() > receiveSize) {
      reply->resize(receiveSize < 2 ? 0 : 2);
      if (reply->size() == 2) putU16(reply->data(), 0);
      return kTooSmall;
    }
    return status;
  };
  // Gets of a set option, and the reverse, are refused.
  if (get != DbuOptionIsGet(option)) return 4084;
  switch (option) {
    case DBN_GET_CNT_NAMES: {  // count
      reply->assign(2, 0);
      putU16(reply->data(), static_cast<uint16_t>(namesCount_ >= 0 ? namesCount_ : databases_.size()));
      return fits(0);
    }
    case DBN_GET_DB_NAMES: {  // 20-byte names
      if (sendSize < 2) return bad("names record");
      // The record's first word is a buffer size in bytes, and only whole 20-byte slots count. A
      // size of 50 gives room for 2 names, so with two or more databases the reply is 42 bytes and
      // its first word says 40.
      const uint32_t room = getU16(send) / 20;
      const uint32_t n = room < databases_.size() ? room : static_cast<uint32_t>(databases_.size());
      reply->assign(2 + 20 * n, 0);
      putU16(reply->data(), static_cast<uint16_t>(20 * n));
      for (uint32_t i = 0; i < n; ++i) {
        const std::string& name = databases_[i].name;
        // Shorter names are padded by the zeros already there; a name of 20 bytes or more fills
        // its slot and has no terminating zero.
        std::memcpy(reply->data() + 2 + 20 * i, name.data(), name.size() < 20 ? name.size() : 20);
      }
      // A claimed count says more names than the reply holds.
      if (namesCount_ >= 0) putU16(reply->data(), static_cast<uint16_t>(20 * namesCount_));
      return fits(0);
    }
    case DBN_GET_DB_NAMES2: {  // chunks
      if (sendSize < 4) return bad("chunk record");
      const uint32_t most = getU32(send);
      size_t from = 0;
      // A non-zero word at offset 4 asks to continue after the name held in the 61 bytes from
      // offset 6, hence the 67. The comparison minds case, unlike find. With a, b, c and the key
      // b, from becomes 2 and the chunk starts at c; a key that matches nothing leaves it at 0.
      if (sendSize >= 67 && getU16(send + 4)) {
        const std::string key(reinterpret_cast<const char*>(send + 6), strnlen(reinterpret_cast<const char*>(send + 6), 61));
        for (size_t i = 0; i < databases_.size(); ++i)
          if (databases_[i].name == key) from = i + 1;
      }
      const uint32_t area = receiveSize < kChunkArea ? receiveSize : kChunkArea;
      reply->assign(4, 0);
      uint32_t count = 0;
      size_t last = 0;
      for (size_t i = from; i < databases_.size() && count < most && count < kChunkNames; ++i) {
        // An entry goes in whole or ends the chunk. "quilletsysdb" needs 15 bytes after the 4-byte
        // head, so an area of 18 yields no names and one of 19 yields it.
        if (reply->size() + databases_[i].name.size() + 3 > area) break;
        last = reply->size();
        element(reply, databases_[i].name);
        ++count;
      }
      putU16(reply->data() + 2, static_cast<uint16_t>(namesCount_ >= 0 ? namesCount_ : count));
      // last is the offset of the final entry's length word. Without the count test an empty chunk
      // would have its head overwritten at offset 0.
      if (count && chunkLength_ >= 0) putU16(reply->data() + last, static_cast<uint16_t>(chunkLength_));
      return 0;
    }
    case DBN_GET_DB_INFO: {  // information
      if (sendSize < 14) return bad("information record");
      Reader r{send + 14, end};
      const std::string name = r.next();
      if (!r.ok) return bad("information name");
      const Database* db = find(name);
      if (!db) return kNotFound;
      reply->assign(14, 0);
      // The two words hold bare text lengths, while each element adds 3. For the system database
      // both say 23, and the reply is 14 + 15 + 26 + 26 = 81 bytes.
      putU16(reply->data(), static_cast<uint16_t>(db->data.size()));
      putU16(reply->data() + 2, static_cast<uint16_t>(db->dictionary.size()));
      std::memcpy(reply->data() + 4, db->flags, 5);
      putU16(reply->data() + 9, db->codePage);
      putU16(reply->data() + 12, db->kept);
      element(reply, db->name);
      element(reply, db->data);
      element(reply, db->dictionary);
      return fits(0);
    }
    case DBN_ADD_NAME:
    case DBN_ADD_NAME2: {  // create
      if (sendSize < 14) return bad("create record");
      Reader r{send + 14, end};
      Database db;
      db.name = r.next();
      db.data = r.next();
      db.dictionary = r.next();
      if (!r.ok) return bad("create elements");
      // The head's lengths must agree with the elements, which catches a record whose two paths
      // are swapped when their lengths differ. Bytes 12 and 13 are not read here, so kept starts
      // at 0.
      if (getU16(send) != db.data.size() || getU16(send + 2) != db.dictionary.size()) return bad("create lengths");
      if (find(db.name)) return kExists;
      std::memcpy(db.flags, send + 4, 5);
      db.codePage = getU16(send + 9);
      databases_.push_back(db);
      return 0;
    }
    case DBN_MOD_DB_INFO:
    case DBN_MOD_DB_INFO2: {  // change
      if (sendSize < 14) return bad("change record");
      Reader r{send + 14, end};
      // Each declarator is finished before the next starts, so the calls read the elements in
      // record order. As arguments of one function call they would have no fixed order.
      const std::string name = r.next(), renamed = r.next(), data = r.next(), dictionary = r.next();
      if (!r.ok) return bad("change elements");
      if (getU16(send) != data.size() || getU16(send + 2) != dictionary.size()) return bad("change lengths");
      Database* db = find(name);
      if (!db) return kNotFound;
      db->name = renamed;
      db->data = data;
      db->dictionary = dictionary;
      std::memcpy(db->flags, send + 4, 5);
      db->codePage = getU16(send + 9);
      db->kept = getU16(send + 12);
      return 0;
    }
    case DBN_COPY_DATABASE: {  // copy
      if (sendSize < 14) return bad("copy record");
      Reader r{send + 14, end};
      // second and third are read only to step over them; the new entry does not use them.
      const std::string source = r.next(), second = r.next(), third = r.next(), target = r.next(),
                        data = r.next(), dictionary = r.next();
      if (!r.ok) return bad("copy elements");
      const Database* from = find(source);
      if (!from) return kNotFound;
      if (find(target)) return kExists;
      // The copy takes flags, code page and kept from the source. It is made before push_back,
      // which may move the table and leave from dangling.
      Database db = *from;
      db.name = target;
      db.data = data;
      db.dictionary = dictionary;
      databases_.push_back(db);
      return 0;
    }
    case DBN_DROP_NAME: {  // drop
      if (sendSize < 1) return bad("drop record");
      Reader r{send + 1, end};
      const std::string name = r.next();
      if (!r.ok) return bad("drop name");
      for (auto it = databases_.begin(); it != databases_.end(); ++it)
        if (strcasecmp(it->name.c_str(), name.c_str()) == 0) {
          // erase invalidates the iterator, so the loop has to end here.
          databases_.erase(it);
          return 0;
        }
      return kNotFound;
    }
    case DBN_CHECK_DB_INFO: {  // check
      if (sendSize < 4) return bad("check record");
      Reader r{send + 4, end};
      const std::string name = r.next();
      if (!r.ok) return bad("check name");
      if (!find(name)) return kNotFound;
      reply->assign(send, end);
      return fits(0);
    }
    case DBN_IS_DB_SECURED: {  // is the database secured
      // The name here is bare text without a length word, ended by a zero or by the end of the
      // record.
      const std::string name(reinterpret_cast<const char*>(send), strnlen(reinterpret_cast<const char*>(send), sendSize));
      if (!find(name)) return kNotFound;
      reply->assign(4, 0);
      return fits(0);
    }
    case ODBC_ENGINE_DSN_CREATE:
    case ODBC_ENGINE_DSN_MODIFY:
    case ODBC_ENGINE_DSN_CREATE2:
    case ODBC_ENGINE_DSN_MODIFY2: {  // create or change a data source
      // This relies on the order of the option ids: both newer ones must be at or above
      // ODBC_ENGINE_DSN_CREATE2 and both older ones below it. The newer record has a 4-byte head
      // with the value at offset 2, the older a 2-byte head. A change replaces the whole entry, so
      // the older form leaves value at 0.
      const bool newer = option >= ODBC_ENGINE_DSN_CREATE2;
      if (sendSize < (newer ? 4u : 2u)) return bad("data-source record");
      Reader r{send + (newer ? 4 : 2), end};
      Dsn dsn;
      dsn.name = r.next();
      dsn.first = r.next();
      dsn.second = r.next();
      dsn.mode = r.next();
      if (!r.ok) return bad("data-source elements");
      if (newer) dsn.value = getU16(send + 2);
      Dsn* known = findDsn(dsn.name);
      if (option == ODBC_ENGINE_DSN_CREATE || option == ODBC_ENGINE_DSN_CREATE2) {
        if (known) return kExists;
        dsns_.push_back(dsn);
      } else {
        if (!known) return kNotFound;
        *known = dsn;
      }
      return 0;
    }
    case ODBC_ENGINE_DSN_DELETE: {
      if (sendSize < 2) return bad("data-source record");
      Reader r{send + 2, end};
      const std::string name = r.next();
      if (!r.ok) return bad("data-source name");
      for (auto it = dsns_.begin(); it != dsns_.end(); ++it)
        if (strcasecmp(it->name.c_str(), name.c_str()) == 0) {
          dsns_.erase(it);
          return 0;
        }
      return kNotFound;
    }
    case ODBC_ENGINE_DSN_LIST: {  // count and list
      if (sendSize != 1 || send[0] > 1) return bad("data-source list flag");
      std::string list;
      for (const Dsn& d : dsns_) list += (list.empty() ? "" : ";") + d.name;
      const uint32_t need = static_cast<uint32_t>(6 + list.size());
      reply->assign(6, 0);
      putU16(reply->data(), static_cast<uint16_t>(need));
      putU16(reply->data() + 2, static_cast<uint16_t>(dsns_.size()));
      // A short buffer still learns the full size and the count. For sources one and two the list
      // is "one;two" and need is 13; with room for 10 the reply is the words 13, 2, 0. Going
      // through fits would zero that size.
      if (receiveSize < need) {
        if (receiveSize < 6) reply->resize(receiveSize);
        return kTooSmall;
      }
      putU16(reply->data() + 4, static_cast<uint16_t>(list.size()));
      reply->insert(reply->end(), list.begin(), list.end());
      return 0;
    }
    case ODBC_ENGINE_DSN_GET:
    case ODBC_ENGINE_DSN_GET2: {  // read a data source
      const bool newer = option == ODBC_ENGINE_DSN_GET2;
      if (sendSize < (newer ? 4u : 2u)) return bad("data-source record");
      Reader r{send + (newer ? 4 : 2), end};
      const std::string name = r.next();
      if (!r.ok) return bad("data-source name");
      const Dsn* d = findDsn(name);
      if (!d) return kNotFound;
      // Only the newer reply has room for the value word, so its elements start at offset 4
      // instead of 2.
      reply->assign(newer ? 4 : 2, 0);
      if (newer) putU16(reply->data() + 2, static_cast<uint16_t>(dsnValue_ >= 0 ? dsnValue_ : d->value));
      element(reply, d->name);
      element(reply, d->first);
      element(reply, d->second);
      element(reply, d->mode);
      return fits(0);
    }
    default:
      return 4084;
  }
}

}  // namespace rle
