// The settings components of the administration face (adminsettings.h).
#include "adminsettings.h"

#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace rle {

namespace {

// A text record sets the size: a 6-byte head and two 150-byte fields, the current value at 6 and
// the default at 156, make 306.
constexpr uint32_t kValueSize = 306;
// An 8-byte head (size, option, write mode) and one 150-byte value field.
constexpr uint32_t kUpdateSize = 158;
constexpr uint32_t kTextField = 150;
constexpr uint16_t kInvalid = 4033;
constexpr uint16_t kTooSmall = 4086;


// Base 0 lets a script write 16 as "16", "0x10" or "020". The whole word has to parse, so "12x" is
// refused.
bool number(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 0);
  return *end == 0;
}

// Copies just the word's bytes, so the caller passes a zeroed field. A word of exactly 150 bytes
// fills it without a terminator.
bool text(const std::string& word, uint8_t* field) {
  std::string bytes;
  if (word == "-") {
  } else if (word.rfind("hex:", 0) == 0) {
    const std::string hex = word.substr(4);
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  } else {
    bytes = word;
  }
  if (bytes.size() > kTextField) return false;
  std::memcpy(field, bytes.data(), bytes.size());
  return true;
}

}  // namespace

bool SettingStore::configure(const std::vector<std::string>& w) {
  int64_t component = 0, option = 0;
  if (w.size() < 5 || !number(w[1], &component) || !number(w[2], &option)) return false;
  Record r;
  r.bytes.assign(kValueSize, 0);
  uint8_t* b = r.bytes.data();
  putU32(b, kValueSize);
  putU16(b + 4, static_cast<uint16_t>(option));
  std::vector<int64_t> n;
  // Words of a text setting are not parsed: `n` gets zeros for them, and the text branch reads `w`
  // itself.
  for (size_t i = 4; i < w.size(); ++i) {
    int64_t v = 0;
    if (w[3] != "text" && !number(w[i], &v)) return false;
    n.push_back(v);
  }
  const std::string& kind = w[3];
  if (kind == "bool" && n.size() == 2) {
    b[6] = static_cast<uint8_t>(n[0]);
    b[7] = static_cast<uint8_t>(n[1]);
  } else if (kind == "long" && n.size() == 4) {
    for (size_t i = 0; i < 4; ++i) putU32(b + 6 + 4 * i, static_cast<uint32_t>(n[i]));
  } else if (kind == "sel" && n.size() == 2) {
    putU16(b + 6, static_cast<uint16_t>(n[0]));
    putU16(b + 8, static_cast<uint16_t>(n[1]));
  } else if (kind == "multi" && !n.empty() && n.size() - 1 <= kValueSize - 8) {
    putU16(b + 6, static_cast<uint16_t>(n[0]));
    for (size_t i = 1; i < n.size(); ++i) b[8 + i - 1] = static_cast<uint8_t>(n[i]);
  } else if (kind == "text" && w.size() == 6) {
    if (!text(w[4], b + 6) || !text(w[5], b + 156)) return false;
  } else {
    return false;
  }
  r.kind = kind == "multi" ? 'm' : kind[0];
  // A second line for the same component and option replaces the first record.
  records_[{static_cast<uint16_t>(component), static_cast<uint16_t>(option)}] = r;
  return true;
}

// Call holds() first: at() throws for a pair that was never configured, here and in set().
uint16_t SettingStore::get(uint16_t component, uint16_t option, uint32_t receiveSize,
                           std::vector<uint8_t>* reply) const {
  const Record& r = records_.at({component, option});
  if (receiveSize < kValueSize) {
    // The size it needs, where the record's size goes.
    reply->assign(4, 0);
    putU32(reply->data(), kValueSize);
    return kTooSmall;
  }
  *reply = r.bytes;
  return 0;
}

// Each check returns before the record is touched, so a refused update leaves the old value in
// place.
uint16_t SettingStore::set(uint16_t component, uint16_t option, const uint8_t* d, uint32_t size, std::string* why) {
  Record& r = records_.at({component, option});
  if (size != kUpdateSize || !d) {
    *why = "update record size";
    return kInvalid;
  }
  // The size is a little-endian u32, so 158 means a first byte of 158 and three zeros.
  if (d[0] != kUpdateSize || d[1] || d[2] || d[3] || getU16(d + 4) != option) {
    *why = "update record header";
    return kInvalid;
  }
  const uint32_t mode = getU16(d + 6);
  if (mode != 1 && mode != 2) {
    *why = "write mode";
    return kInvalid;
  }
  uint8_t* b = r.bytes.data();
  switch (r.kind) {
    // Just the current value is overwritten; the default or the limits behind it stay as
    // configured.
    case 'b': b[6] = d[8]; break;
    case 'l': std::memcpy(b + 6, d + 8, 4); break;
    case 's': std::memcpy(b + 6, d + 8, 2); break;
    case 'm': {
      const uint32_t count = getU16(d + 8);
      if (count > kUpdateSize - 10) {
        *why = "selection count";
        return kInvalid;
      }
      // Clears the old selection first, so that a shorter one leaves none of its values behind.
      std::memset(b + 6, 0, kValueSize - 6);
      putU16(b + 6, static_cast<uint16_t>(count));
      std::memcpy(b + 8, d + 10, count);
      break;
    }
    default: {
      // The field starts at 8 and the size is known to be 158, so the search ends with the record.
      if (!std::memchr(d + 8, 0, kTextField)) {
        *why = "text without terminator";
        return kInvalid;
      }
      std::memset(b + 6, 0, kTextField);
      std::memcpy(b + 6, d + 8, kTextField);
      break;
    }
  }
  return 0;
}

}  // namespace rle
