// Dictionary requests of the administration face (admindict.h).
#include "admindict.h"

#include <strings.h>

#include <cstring>

#include "engine.h"
#include "script.h"

namespace rle {

namespace {

// Answers dictionary requests with made-up but predictable data about the tables a script
// declares. serve writes a head of status and detail, lets a scripted failure answer first, then
// reads the request with Reader and appends the body in the layout the option calls for. A
// malformed request returns 4033 with a reason, whereas an unknown table returns 0 and carries
// 5130 in the head. The forced string length passes through a file-wide variable, so two serve
// calls must not overlap.
constexpr uint16_t kInvalid = 4033;

// Writes the low byte first and drops bits above 16, which put32 relies on: 0x12345 becomes 45 23.
void put16(std::vector<uint8_t>* r, uint32_t v) {
  r->push_back(static_cast<uint8_t>(v));
  r->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* r, uint32_t v) {
  put16(r, v);
  put16(r, v >> 16);
}
// The length word the script puts on a reply's first ZString, or -1.
int64_t g_firstZStringLength = -1;

// The forced length is cleared as it is taken, so it touches one string per reply. Text and zero
// are still written in full: "col0" normally says 7, and a forced 500 changes only that word.
void zstring(std::vector<uint8_t>* r, const std::string& t) {
  const int64_t forced = g_firstZStringLength;
  g_firstZStringLength = -1;
  put16(r, static_cast<uint32_t>(forced >= 0 ? forced : static_cast<int64_t>(t.size() + 3)));
  r->insert(r->end(), t.begin(), t.end());
  r->push_back(0);
}
// Copies at most width - 1 bytes into a zeroed slot, so a zero always ends the text; a 25-letter
// name in a slot of 21 keeps 20. width must be at least 1, or the subtraction wraps.
void fixedText(std::vector<uint8_t>* r, const std::string& t, size_t width) {
  const size_t at = r->size();
  r->resize(at + width, 0);
  std::memcpy(r->data() + at, t.data(), t.size() < width - 1 ? t.size() : width - 1);
}

// Items of the requests: [u16 L][text][0] with L = text + extra.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool ok = true;
  // extra is what the length word counts beyond the text, and zeros is how many zero bytes follow
  // it. "ab" says 6 in the (4, 2) form and 5 in the (3, 1) form. A length below extra is refused
  // before the unsigned subtraction can wrap.
  std::string item(uint32_t extra, uint32_t zeros) {
    if (!ok || end - at < 2) return ok = false, "";
    const uint32_t l = getU16(at);
    if (l < extra || static_cast<uint32_t>(end - at) < l + (extra == 3 ? 0 : 0)) return ok = false, "";
    const uint32_t n = l - extra;
    if (static_cast<uint32_t>(end - at) < 2 + n + zeros) return ok = false, "";
    std::string t(reinterpret_cast<const char*>(at + 2), n);
    for (uint32_t i = 0; i < zeros; ++i)
      if (at[2 + n + i]) ok = false;
    at += 2 + n + zeros;
    return t;
  }
  // Leftover bytes count as an error too, so a request with one item too many is refused.
  bool done() const { return ok && at == end; }
};

}  // namespace

bool DictStore::configure(const std::vector<std::string>& w, bool* mine) {
  const std::string& d = w[0];
  *mine = d == "admin-dict-table" || d == "admin-dict-fail" || d == "admin-dict-cobol" || d == "admin-zstring";
  if (!*mine) return false;
  uint32_t a = 0, b = 0, c = 0;
  if (d == "admin-zstring" && w.size() == 2 && parseNumber(w[1], &a) && a <= 0xFFFF) {
    zstringLength_ = a;
    return true;
  }
  if (d == "admin-dict-table" && w.size() == 4 && parseNumber(w[2], &a) && parseNumber(w[3], &b)) {
    tables_.push_back({w[1], a, b});
    return true;
  }
  // Without a fifth word the failure answers once.
  if (d == "admin-dict-fail" && w.size() >= 4 && parseNumber(w[1], &a) && parseNumber(w[2], &b) &&
      parseNumber(w[3], &c)) {
    Fail f{a, b, c, 1};
    if (!parseCount(w, 4, &f.remaining)) return false;
    fails_.push_back(f);
    return true;
  }
  if (d == "admin-dict-cobol" && w.size() == 2 && parseNumber(w[1], &a)) {
    cobolCount_ = a;
    return true;
  }
  return false;
}

const DictStore::Table* DictStore::find(const std::string& name) const {
  for (const Table& t : tables_)
    if (strcasecmp(t.name.c_str(), name.c_str()) == 0) return &t;
  return nullptr;
}

uint16_t DictStore::serve(uint16_t option, const uint8_t* send, uint32_t sendSize, std::vector<uint8_t>* reply,
                          std::string* why) {
  reply->clear();
  // Loaded afresh for each request, so a length left over from a reply without strings does not
  // matter.
  g_firstZStringLength = zstringLength_;
  // Clears the reply first, so a second call replaces the head but also discards any body already
  // written.
  auto head = [&](uint32_t status, uint32_t detail) {
    reply->clear();
    put32(reply, status);
    put32(reply, detail);
  };
  head(0, 0);
  // Open requests start directly with their items; the others start with a 2-byte id, which is
  // skipped without being compared to the 7 or 9 an open hands out.
  const bool opens = option == 4132 || option == 4134 || option == 4142;
  if (!opens && (sendSize < 2 || !send)) return *why = "dictionary request without an id", kInvalid;
  for (Fail& f : fails_) {
    if (f.option != option || f.remaining == 0) continue;
    // Only a positive count goes down, and an entry at 0 is passed over, so several failures for
    // one option are used in script order. This comes before parsing, so a scripted failure also
    // answers a request with bad items.
    if (f.remaining > 0) --f.remaining;
    head(f.status, f.detail);
    return 0;
  }
  // A null payload becomes an empty range, on which the first item fails, so an open without data
  // is malformed.
  Reader in{send ? send + (opens ? 0 : 2) : nullptr, send ? send + sendSize : nullptr};
  auto malformed = [&](const char* what) {
    *why = what;
    return kInvalid;
  };
  switch (option) {
    case 4132:
    case 4134:
      in.item(4, 2), in.item(4, 2), in.item(4, 2);
      if (!in.done()) return malformed("open items");
      put16(reply, 7);
      return 0;
    case 4142:
      in.item(3, 1), in.item(3, 1), in.item(3, 1);
      if (!in.done()) return malformed("open database elements");
      put16(reply, 9);
      return 0;
    case 4133:
    case 4143:
      if (sendSize != 2) return malformed("close");
      return 0;
    case 4135:
    case 4147:
      if (sendSize != 2) return malformed("table names");
      put16(reply, static_cast<uint32_t>(tables_.size()));
      for (const Table& t : tables_)
        if (option == 4135)
          fixedText(reply, t.name, 21);
        else
          zstring(reply, t.name);
      return 0;
    case 4136:
    case 4148:
    case 4165: {
      const std::string name = option == 4136 ? in.item(4, 2) : in.item(3, 1);
      if (!in.done()) return malformed("table name");
      const Table* t = find(name);
      if (!t) {
        head(5130, 5130);
        return 0;
      }
      put16(reply, t->columns);
      put16(reply, t->indexes);
      if (option == 4136) {
        // This layout has fixed widths: 104 bytes up to here, then 50 per column and 48 per index.
        // Two columns and one index make 252 bytes, head included. It has no length-prefixed
        // strings, so a forced length does not show.
        fixedText(reply, t->name, 21);
        fixedText(reply, "text", 65);
        put16(reply, t->columns);
        put32(reply, 77);
        for (uint32_t c = 0; c < t->columns; ++c) {
          put16(reply, c);
          fixedText(reply, "col" + std::to_string(c), 22);
          // Column 3 carries 31 to 34, so each number tells its column and its field.
          for (int k = 1; k <= 4; ++k) put16(reply, c * 10 + k);
          fixedText(reply, "c", 18);
        }
        for (uint32_t x = 0; x < t->indexes; ++x) {
          put16(reply, x);
          put16(reply, 1);
          fixedText(reply, "col" + std::to_string(x), 21);
          fixedText(reply, "idx" + std::to_string(x), 21);
          put16(reply, 2);
        }
        return 0;
      }
      put16(reply, t->columns);
      put32(reply, 77);
      zstring(reply, t->name);
      zstring(reply, "text");
      for (uint32_t c = 0; c < t->columns; ++c) {
        put16(reply, c);
        put16(reply, c * 10 + 1);
        put16(reply, c * 10 + 2);
        // The extra word sits between the second and third numbers and is the only difference
        // between 4165 and 4148.
        if (option == 4165) put16(reply, 99);
        put16(reply, c * 10 + 3);
        put16(reply, c * 10 + 4);
        zstring(reply, "col" + std::to_string(c));
        zstring(reply, "c");
      }
      for (uint32_t x = 0; x < t->indexes; ++x) {
        put16(reply, x);
        put16(reply, 1);
        put16(reply, 2);
        // The index name comes before the column name here, the reverse of the fixed-width layout.
        zstring(reply, "idx" + std::to_string(x));
        zstring(reply, "col" + std::to_string(x));
      }
      return 0;
    }
    case 4145:
    case 4146: {
      const std::string name = in.item(3, 1);
      // Only the name is checked; bytes after it are accepted.
      if (!in.ok) return malformed("statistics name");
      const Table* t = find(name);
      if (!t) {
        head(5130, 5130);
        return 0;
      }
      if (option == 4145) {
        fixedText(reply, t->name, 21);
        fixedText(reply, "owner", 65);
        fixedText(reply, "/data/" + t->name, 66);
        const float version = 9.3f;
        const size_t at = reply->size();
        reply->resize(at + 4);
        // The float is copied as raw bytes, in the byte order of the machine running this.
        std::memcpy(reply->data() + at, &version, 4);
        for (int k = 0; k < 6; ++k) put16(reply, 10 + k);
        for (char f : std::string("YNYNY")) reply->push_back(static_cast<uint8_t>(f));
        fixedText(reply, "42%", 5);
        reply->push_back('N');
        reply->push_back('Y');
        return 0;
      }
      fixedText(reply, t->name, 256);
      fixedText(reply, "owner", 256);
      fixedText(reply, "/data/" + t->name, 256);
      for (int k = 0; k < 5; ++k) put16(reply, 10 + k);
      put16(reply, 0);
      put32(reply, 42);
      put32(reply, 12);
      reply->push_back(0x93);
      for (int k = 0; k < 8; ++k) reply->push_back(k % 2 ? 0 : 1);
      reply->resize(reply->size() + 3, 0);
      return 0;
    }
    case 4138:
    case 4139:
      if (sendSize < 4) return malformed("drop");
      // The size test above keeps this step inside the record. After the name exactly two bytes
      // must remain, and both must be zero.
      in.at += 2;
      in.item(3, 1);
      if (!in.ok || in.end - in.at != 2 || in.at[0] || in.at[1]) return malformed("drop's two zero bytes");
      return 0;
    case 4169: {
      if (sendSize < 6) return malformed("file list");
      in.at += 4;
      const std::string name = in.item(3, 1);
      in.item(3, 1);
      if (!in.done()) return malformed("file list elements");
      put16(reply, 0);
      put16(reply, 0x55);
      put16(reply, 0);
      // This text has a closing zero but no length word, so a forced length does not reach it.
      const std::string text = "FILES:" + name;
      reply->insert(reply->end(), text.begin(), text.end());
      reply->push_back(0);
      return 0;
    }
    case 4144: {
      const std::string statement = in.item(3, 1);
      if (!in.done()) return malformed("COBOL statement");
      // The count travels in the head's detail field, so the head is rewritten before the string
      // is added.
      head(0, cobolCount_);
      zstring(reply, "done: " + statement);
      return 0;
    }
    case 4137:
    case 4140:
    case 4149:
    case 4150:
      return 0;
    default: {
      // Users and groups: string elements only.
      while (in.ok && in.at < in.end) in.item(3, 1);
      if (!in.done()) return malformed("elements");
      return 0;
    }
  }
}

}  // namespace rle
