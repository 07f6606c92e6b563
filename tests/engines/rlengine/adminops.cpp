// Administration requests (class byte 7): the block is read byte for byte
// as the shared layout gives it, and answered as an engine's components
// would: version records, the login, and gets and sets of a table of
// option values. A malformed block is answered 4033 and noted in the
// record file as face 'M' with the reason.
//
// Script lines (script.h):
//   admin-version <component> <M.m> <platform>   a component the engine holds;
//                                   without any such line: 1, 5, 23, 25, 2
//                                   and 10 at the engine's version, "LUVS"
//   admin-old-version <component>   kind 6 of that component answers 4084
//   admin-value <component> <option> <hex>|fill:<n>   an option's value
//   admin-status <component> <option> <status> [COUNT]   a request's answer
//   admin-login <user> <password>   the one login accepted (else any)
//   admin-reply-extra <bytes> [COUNT]  a get's reply declares more than it sends
//   admin-hang [COUNT]              a get is never answered
//   admin-drop [COUNT]              a get closes the connection
//   admin-long-reply [COUNT]        a get's reply holds the whole value
//                                   whatever the receive size
//   admin-setting ...               a setting's value record (adminsettings.h);
//                                   the component's sets of 0x8000 and
//                                   0x8001 (the bracket of a write) answer 0
//   admin-files, admin-clients, admin-sql ...  monitoring lists (adminmonitor.h)
//   admin-dict-...                  dictionary requests (admindict.h)
//   admin-db, admin-dsn ...         database names and engine data sources
//                                   (admindbnames.h), served on every
//                                   component unless admin-value names the
//                                   option
#include <qladmin/adminwire.h>
#include <qladmin/dbuids.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admindbnames.h"
#include "admindict.h"
#include "adminmonitor.h"
#include "adminsettings.h"
#include "engine.h"

namespace rle {

static_assert(kClassAdmin == DBU_BLOCK_CLASS_ADMIN, "the class byte of administration requests");

namespace {

constexpr uint16_t kInvalid = 4033;
constexpr uint16_t kUnknownComponent = 4080;
constexpr uint16_t kUnknownOption = 4084;
constexpr uint16_t kTooSmall = 4086;
constexpr uint16_t kLoginFailed = 4112;
constexpr uint16_t kBeginWrites = 0x8000, kEndWrites = 0x8001;

// The platform is exactly four characters with no closing zero, so it is copied by size and never
// used as a C string.
struct Version {
  uint32_t major, minor;
  char platform[4];
};

// A scripted rule with a number of uses. At 0 it is spent but stays in its list, where take()
// passes over it.
struct Counted {
  uint32_t value = 0;
  int64_t remaining = 1;  // -1 always
};

// One state serves all administration requests. configure() fills it before the handler is
// registered; after that handle() reads and changes it under the lock. The pairs used as keys are
// component and option.
struct AdminState {
  std::mutex lock;
  std::map<uint16_t, Version> versions;
  std::map<uint16_t, bool> oldVersion;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> values;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<Counted>> statuses;
  bool loginSet = false;
  std::string user, password;
  std::vector<Counted> extra, hang, drop, longReply;
  SettingStore settings;
  DbNameStore names;
  MonitorStore monitor;
  DictStore dict;

  // Takes one use of the first live rule.
  static bool take(std::vector<Counted>& rules, uint32_t* value) {
    // Rules are used up in script order: one with 2 uses followed by one with 1 answers twice from
    // the first, then once from the second. A rule of -1 hides those behind it. *value is left
    // alone when nothing is live, so callers preset it.
    for (Counted& r : rules) {
      if (r.remaining == 0) continue;
      if (r.remaining > 0) --r.remaining;
      if (value) *value = r.value;
      return true;
    }
    return false;
  }
};

// Splits at the first dot, and both sides must be numbers, so a version without a dot is refused.
bool parseVersion(const std::string& text, uint32_t* major, uint32_t* minor) {
  const size_t dot = text.find('.');
  return dot != std::string::npos && parseNumber(text.substr(0, dot), major) &&
         parseNumber(text.substr(dot + 1), minor);
}

// "fill:4" gives the bytes 3, 10, 17, 24; the pattern repeats after 256 bytes. Otherwise the text
// is pairs of hex digits, appended to *out, which therefore has to start empty.
bool parseBytes(const std::string& text, std::vector<uint8_t>* out) {
  uint32_t n = 0;
  if (text.rfind("fill:", 0) == 0) {
    if (!parseNumber(text.substr(5), &n) || n > 60000) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = static_cast<uint8_t>(i * 7 + 3);
    return true;
  }
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!parseNumber("0x" + text.substr(i, 2), &n)) return false;
    out->push_back(static_cast<uint8_t>(n));
  }
  return true;
}

// false with the line when a script line is not understood.
bool configure(AdminState& s, const Config& config, const Script& script, std::string* bad) {
  // Each line is offered to the three stores in turn, and the next is asked only if the one before
  // did not claim it. What none claims is matched against the directives here.
  for (const std::vector<std::string>& w : script.lines("admin-")) {
    const std::string& d = w[0];
    bool mine = false;
    bool understood = s.names.configure(w, &mine);
    if (!mine) understood = s.monitor.configure(w, &mine);
    if (!mine) understood = s.dict.configure(w, &mine);
    if (mine) {
      // A claimed line with bad words is an error at once; it must not fall through to the
      // directives below.
      if (!understood) {
        *bad = w[0];
        for (size_t i = 1; i < w.size(); ++i) *bad += " " + w[i];
        return false;
      }
      continue;
    }
    uint32_t a = 0, b = 0, c = 0, major = 0, minor = 0;
    bool ok = false;
    // The platform's length is tested here because the copy below takes exactly four bytes.
    if (d == "admin-version" && w.size() == 4 && parseNumber(w[1], &a) && parseVersion(w[2], &major, &minor) &&
        w[3].size() == 4) {
      Version v{major, minor, {}};
      std::memcpy(v.platform, w[3].data(), 4);
      s.versions[static_cast<uint16_t>(a)] = v;
      ok = true;
    } else if (d == "admin-old-version" && w.size() == 2 && parseNumber(w[1], &a)) {
      s.oldVersion[static_cast<uint16_t>(a)] = true;
      ok = true;
    } else if (d == "admin-value" && w.size() == 4 && parseNumber(w[1], &a) && parseNumber(w[2], &b)) {
      std::vector<uint8_t> bytes;
      ok = parseBytes(w[3], &bytes);
      // A repeated admin-value replaces the earlier one, whereas repeated admin-status lines queue
      // up behind each other.
      if (ok) s.values[{static_cast<uint16_t>(a), static_cast<uint16_t>(b)}] = bytes;
    } else if (d == "admin-status" && w.size() >= 4 && parseNumber(w[1], &a) && parseNumber(w[2], &b) &&
               parseNumber(w[3], &c)) {
      // The rule starts with a single use; parseCount is told at which word a COUNT may stand.
      Counted rule{c, 1};
      ok = parseCount(w, 4, &rule.remaining);
      if (ok) s.statuses[{static_cast<uint16_t>(a), static_cast<uint16_t>(b)}].push_back(rule);
    } else if (d == "admin-login" && w.size() == 3) {
      s.loginSet = true;
      s.user = w[1];
      s.password = w[2];
      ok = true;
    } else if (d == "admin-reply-extra" && w.size() >= 2 && parseNumber(w[1], &a)) {
      Counted rule{a, 1};
      ok = parseCount(w, 2, &rule.remaining);
      if (ok) s.extra.push_back(rule);
    } else if (d == "admin-setting") {
      ok = s.settings.configure(w);
    } else if (d == "admin-hang" || d == "admin-drop" || d == "admin-long-reply") {
      Counted rule{0, 1};
      ok = parseCount(w, 1, &rule.remaining);
      // The conditional yields a reference to one of the three lists, so the rule lands in the
      // state itself and not in a copy.
      if (ok) (d == "admin-hang" ? s.hang : d == "admin-drop" ? s.drop : s.longReply).push_back(rule);
    }
    // Also reached by an unknown directive or a wrong number of words, since ok is then still
    // false. A misspelt line therefore stops the start and does not pass silently.
    if (!ok) {
      *bad = w[0];
      for (size_t i = 1; i < w.size(); ++i) *bad += " " + w[i];
      return false;
    }
  }
  // The defaults apply only when no admin-version line was given: a single such line leaves that
  // component alone, and all others answer 4080.
  if (s.versions.empty()) {
    for (uint16_t component : {CVNX_SRVR_ENGINE_CID, CVNX_CLNT_ENGINE_CID, CACHE_ENGINE_COMM_CID, CVNX_XLT_CID,
                               CVNX_SRVR_COMM_CID, CVNX_COMM_SERVER_CID}) {
      Version v{config.major, config.minor, {'L', 'U', 'V', 'S'}};
      s.versions[component] = v;
    }
  }
  return true;
}

// A request as the block carries it.
struct Request {
  uint16_t component = 0;
  uint16_t kind = 0;  // without the UTF-8 mark
  uint16_t option = 0;
  uint32_t sendSize = 0, receiveSize = 0;
  // Points into the request block itself, and is null for an empty buffer. answer() writes the
  // reply over the same area, so whatever is needed from it must be used before that.
  const uint8_t* send = nullptr;
};

// Empty when well formed, else why not.
std::string parse(const Block& b, Request* r) {
  // Fills *r as it goes, so its fields count only when the result is empty. The length test comes
  // first because all the reads at fixed offsets rely on it.
  const uint8_t* p = b.bytes;
  const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
  if (b.length < area) return "short block";
  if (getU16(p + DBU_BLOCK_LENGTH) != b.length) return "length word";
  if (getU32(p + DBU_BLOCK_HEADER_OFFSET) != DBU_BLOCK_HEADER) return "header offset";
  if (p[4] || p[5] || p[10] || p[11] || p[12] || p[13] || p[14]) return "zero bytes";
  if (p[DBU_BLOCK_CLIENT_TAG] != 'U' || p[DBU_BLOCK_CLIENT_TAG + 1] != 'R') return "client id";
  const uint8_t* h = p + DBU_BLOCK_HEADER;
  if (std::memcmp(h, DBU_MAGIC_BYTES, 4) != 0) return "magic";
  const uint16_t kind = getU16(h + 4);
  // The UTF-8 mark is masked out for the range test, so a marked kind passes like the plain one.
  if ((kind & ~DBU_KIND_UTF8) > DBU_KIND_VERSION_NEW) return "kind";
  r->kind = kind & 0xFF;
  if (r->kind == DBU_KIND_SHORT3 || r->kind == DBU_KIND_SHORT5) return "kind of one parameter";
  if (getU16(h + 6) != 0) return "offset 6";
  if (getU16(h + 8) != DBU_STATUS_PENDING) return "status";
  r->component = getU16(h + 16);
  // The front of the block repeats the component with its high byte first, so component 5 must
  // stand there as 00 05.
  if (((p[DBU_BLOCK_COMPONENT] << 8) | p[DBU_BLOCK_COMPONENT + 1]) != r->component) return "component word";
  r->option = getU16(h + 18);
  r->sendSize = getU32(h + 20);
  const uint32_t slot = getU32(h + 24);
  r->receiveSize = getU32(h + 28);
  if (getU32(h + 32) != 0) return "receive slot";
  if (p[area - 2] || p[area - 1]) return "zero bytes after the header";
  // The kinds left over are the version requests, which must carry no data at all.
  const bool sends = r->kind == DBU_KIND_GET || r->kind == DBU_KIND_SET || r->kind == DBU_KIND_LOGIN;
  if (!sends) {
    if (r->sendSize || slot) return "send size of a version request";
    if (b.length != area) return "data of a version request";
    return "";
  }
  if (r->sendSize == 0) {
    if (slot) return "slot of an empty buffer";
    if (b.length != area) return "data after an empty buffer";
    return "";
  }
  // The buffer is followed by one zero byte: 8 bytes sent make a block of area + 9. The sum is
  // taken in 64 bits because in 32 bits a size of 0xFFFFFFFF plus 1 would wrap to 0 and match a
  // block without data.
  if (slot != 0 || static_cast<uint64_t>(area) + r->sendSize + 1 != b.length) return "send buffer's place";
  // Within the block only because the length was matched just before.
  if (p[area + r->sendSize] != 0) return "send buffer's zero byte";
  r->send = p + area;
  return "";
}

void note(Engine& engine, const std::string& why) { engine.recorder().record('M', why.data(), static_cast<uint32_t>(why.size())); }

// The reply: the header copy with the status and receive size, the
// output bytes in the data area.
void answer(Block& b, uint16_t status, uint32_t receiveSize, const uint8_t* data, uint32_t bytes, uint32_t extra) {
  uint8_t* h = b.bytes + DBU_BLOCK_HEADER;
  const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
  // The front status stays 0 even for a refusal, which is told in the administration header alone.
  putU16(b.bytes + kHdrStatus, 0);
  putU16(h + 8, status);
  putU32(h + 24, 0);
  putU32(h + 28, receiveSize + extra);
  putU16(b.bytes + area - 2, 0);
  if (bytes) std::memmove(b.bytes + area, data, bytes);
  b.setLength(area + bytes);
}

// Works on a copy, so the request's bytes stay scrambled in the block.
std::string unscramble(const uint8_t* at, uint32_t n) {
  std::vector<uint8_t> bytes(at, at + n);
  DbuLoginScramble(bytes.data(), bytes.size());
  return std::string(bytes.begin(), bytes.end());
}

// The order of the tests decides who answers: a malformed block, a scripted status, hang or drop,
// an unknown component, the name, monitoring and dictionary stores, and last the version, login,
// settings and plain values.
Engine::Outcome handle(Engine& engine, AdminState& s, Block& b) {
  Request r;
  const std::string why = parse(b, &r);
  if (!why.empty()) {
    note(engine, why);
    // A block shorter than the header area has no room for a full reply, so only its front status
    // is set.
    if (b.length >= DBU_DATA_AREA(DBU_HEADER_SIZE))
      answer(b, kInvalid, 0, nullptr, 0, 0);
    else
      putU16(b.bytes + kHdrStatus, kInvalid);
    return Engine::Outcome::Answer;
  }
  // Parsing touches just the block and needs no lock. From here on it is held to the end, because
  // rules are counted down and sets and disconnects change the stores.
  std::lock_guard<std::mutex> hold(s.lock);
  uint32_t scripted = 0;
  // The key has no kind, so a rule also meets sets, logins and version requests carrying that
  // component and option. Coming before the component test, it works for components the engine
  // does not hold too.
  auto st = s.statuses.find({r.component, r.option});
  if (st != s.statuses.end() && AdminState::take(st->second, &scripted)) {
    answer(b, static_cast<uint16_t>(scripted), 0, nullptr, 0, 0);
    return Engine::Outcome::Answer;
  }
  if (r.kind == DBU_KIND_GET) {
    // With both rules live, hang is used up first and drop keeps its count.
    if (AdminState::take(s.hang, nullptr)) return Engine::Outcome::Hang;
    if (AdminState::take(s.drop, nullptr)) return Engine::Outcome::Drop;
  }
  if (s.versions.find(r.component) == s.versions.end()) {
    answer(b, kUnknownComponent, 0, nullptr, 0, 0);
    return Engine::Outcome::Answer;
  }
  // An admin-value for this component and option takes precedence, so a script can replace a
  // store's answer with its own bytes. The two stores below follow the same rule.
  if ((r.kind == DBU_KIND_GET || r.kind == DBU_KIND_SET) && s.names.holds(r.option) &&
      !s.values.count({r.component, r.option})) {
    std::vector<uint8_t> reply;
    std::string refused;
    const uint16_t status =
        s.names.serve(r.kind == DBU_KIND_GET, r.option, r.send, r.sendSize, r.receiveSize, &reply, &refused);
    if (!refused.empty()) note(engine, refused);
    answer(b, status, static_cast<uint32_t>(reply.size()), reply.data(), static_cast<uint32_t>(reply.size()), 0);
    return Engine::Outcome::Answer;
  }
  if ((r.kind == DBU_KIND_GET || r.kind == DBU_KIND_SET) && s.monitor.holds(r.kind == DBU_KIND_GET, r.option) &&
      !s.values.count({r.component, r.option})) {
    std::vector<uint8_t> reply;
    std::string refused;
    const uint16_t status =
        s.monitor.serve(r.kind == DBU_KIND_GET, r.option, r.send, r.sendSize, r.receiveSize, &reply, &refused);
    if (!refused.empty()) note(engine, refused);
    // Whatever the store left in the reply is sent whatever the status, so a list refused with
    // 4086 still delivers its 20-byte head with the total.
    answer(b, status, static_cast<uint32_t>(reply.size()), reply.data(), static_cast<uint32_t>(reply.size()), 0);
    return Engine::Outcome::Answer;
  }
  // The dictionary answers gets only; a set of one of its options goes on to the switch.
  if (r.kind == DBU_KIND_GET && s.dict.holds(true, r.option) && !s.values.count({r.component, r.option})) {
    std::vector<uint8_t> reply;
    std::string refused;
    const uint16_t status = s.dict.serve(r.option, r.send, r.sendSize, &reply, &refused);
    if (!refused.empty()) note(engine, refused);
    answer(b, status, static_cast<uint32_t>(reply.size()), reply.data(), static_cast<uint32_t>(reply.size()), 0);
    return Engine::Outcome::Answer;
  }
  switch (r.kind) {
    case DBU_KIND_VERSION:
    case DBU_KIND_VERSION_NEW: {
      if (r.kind == DBU_KIND_VERSION_NEW && s.oldVersion.count(r.component)) {
        answer(b, kUnknownOption, 0, nullptr, 0, 0);
        break;
      }
      // The lookup cannot add an entry, because unknown components were turned away above.
      const Version& v = s.versions[r.component];
      uint8_t record[DBU_VERSION_RECORD_SIZE];
      putU32(record, 2);
      putU32(record + 4, v.major);
      putU32(record + 8, v.minor);
      putU32(record + 12, 100);
      std::memcpy(record + 16, v.platform, 4);
      // A buffer that is too small is told the size of the record and gets no part of it.
      if (r.receiveSize < sizeof record)
        answer(b, kTooSmall, sizeof record, nullptr, 0, 0);
      else
        answer(b, 0, sizeof record, record, sizeof record, 0);
      break;
    }
    case DBU_KIND_LOGIN: {
      // [total][U][user][P][password], the texts scrambled.
      const uint8_t* l = r.send;
      const uint32_t n = r.sendSize;
      // Each test guards the next read: the password's length byte is read only once it is known
      // to lie inside the block. User "ab" and password "xyz" make 1 + 1 + 2 + 1 + 3 = 8, which
      // must equal both the first byte and the send size.
      bool ok = l && n >= 3 && l[0] == n && 2u + l[1] + 1u <= n && 3u + l[1] + l[2 + l[1]] == n;
      if (!ok) {
        note(engine, "login block");
        answer(b, kInvalid, 0, nullptr, 0, 0);
        break;
      }
      const std::string user = unscramble(l + 2, l[1]);
      const std::string password = unscramble(l + 3 + l[1], l[2 + l[1]]);
      // Without an admin-login line any well-formed login is accepted.
      const bool accepted = !s.loginSet || (user == s.user && password == s.password);
      answer(b, accepted ? 0 : kLoginFailed, 0, nullptr, 0, 0);
      break;
    }
    case DBU_KIND_SET: {
      if (r.option == kBeginWrites || r.option == kEndWrites) {
        answer(b, 0, 0, nullptr, 0, 0);
        break;
      }
      // Settings are asked before plain values, here and for gets, so a setting hides an
      // admin-value of the same component and option.
      if (s.settings.holds(r.component, r.option)) {
        std::string refused;
        const uint16_t status = s.settings.set(r.component, r.option, r.send, r.sendSize, &refused);
        if (!refused.empty()) note(engine, refused);
        answer(b, status, 0, nullptr, 0, 0);
        break;
      }
      auto it = s.values.find({r.component, r.option});
      // A set cannot create an option: it needs a value from the script to replace.
      if (it == s.values.end()) {
        answer(b, kUnknownOption, 0, nullptr, 0, 0);
        break;
      }
      // Later gets return these bytes. An empty send buffer has a null pointer and size 0, which
      // leaves an empty value.
      it->second.assign(r.send, r.send + r.sendSize);
      answer(b, 0, 0, nullptr, 0, 0);
      break;
    }
    default: {  // get
      if (s.settings.holds(r.component, r.option)) {
        std::vector<uint8_t> reply;
        const uint16_t status = s.settings.get(r.component, r.option, r.receiveSize, &reply);
        answer(b, status, static_cast<uint32_t>(reply.size()), reply.data(), static_cast<uint32_t>(reply.size()), 0);
        break;
      }
      auto it = s.values.find({r.component, r.option});
      if (it == s.values.end()) {
        answer(b, kUnknownOption, 0, nullptr, 0, 0);
        break;
      }
      const std::vector<uint8_t> value = it->second;
      uint32_t extra = 0;
      // A use is spent on every get that reaches this point, including one answered 4086; without
      // a live rule extra stays 0.
      AdminState::take(s.extra, &extra);
      // The long-reply rule is looked at only when the value does not fit, so other gets do not
      // use it up. For a 10-byte value and a receive size of 4 the answer is 4086 declaring 10, or
      // with the rule status 0 and all 10 bytes.
      if (r.receiveSize < value.size() && !AdminState::take(s.longReply, nullptr))
        answer(b, kTooSmall, static_cast<uint32_t>(value.size()), nullptr, 0, extra);
      else
        answer(b, 0, static_cast<uint32_t>(value.size()), value.data(), static_cast<uint32_t>(value.size()), extra);
      break;
    }
  }
  return Engine::Outcome::Answer;
}

}  // namespace

// The script is read once, here, and a line that is not understood is printed and ends the start,
// so no request is ever served from a half-read script.
void registerAdminOperations(Engine& engine) {
  auto state = std::make_shared<AdminState>();
  std::string bad;
  if (!configure(*state, engine.config(), engine.script(), &bad)) {
    std::fprintf(stderr, "qlrlengine: script line not understood: %s\n", bad.c_str());
    dieNow(false, 2);
  }
  // The handler shares ownership of the state, which lives as long as the handler does. The engine
  // is held by reference and must outlive it.
  engine.onAdmin([&engine, state](Block& b) { return handle(engine, *state, b); });
}

}  // namespace rle
