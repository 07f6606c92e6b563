/*
 * Turns the test engine's script text into lookup tables and answers the queries request handlers
 * make of them. Parsing sorts directives into four stores: counted rules under a kind and a
 * number, single numeric settings, word lists, and whole lines left for a handler set to check.
 * Parsing takes no lock, so it has to finish before other threads query the script. After that a
 * mutex guards the lookups, since taking a rule uses up its count while requests may run side by
 * side.
 */
#include "script.h"

#include "engine.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace rle {

// strtoull reports overflow only through errno, so that is cleared first, and it accepts a minus
// sign by wrapping the value, so a leading '-' is refused separately. *end must be the terminator,
// which rejects "12x". On failure *value is left untouched.
bool parseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || !end || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The count has to be the last word, so anything after it fails the line. Zero is refused because
// a remaining count of 0 marks a rule as used up in takeLocked.
bool parseCount(const std::vector<std::string>& words, size_t at, int64_t* count) {
  if (at >= words.size()) {
    *count = 1;
    return true;
  }
  if (at + 1 != words.size()) return false;
  if (words[at] == "always") {
    *count = -1;
    return true;
  }
  uint32_t n = 0;
  if (!parseNumber(words[at], &n) || n == 0) return false;
  *count = n;
  return true;
}

// Each directive is matched by name, word count and number syntax together. Settings and word
// lists are overwritten by a later line of the same name, while rules and admin lines accumulate
// in script order.
bool Script::parse(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& d = w[0];
    bool ok = false;
    uint32_t a = 0, b = 0;
    Rule rule;
    // Captures rule by reference and stores a copy, so each branch must fill in the count and
    // values before calling it.
    auto add = [&](const std::string& kind, uint32_t key) { m_rules[{kind, key}].push_back(rule); };
    // "status 5 170 2" becomes kind "status", key 5, value 170, remaining 2.
    if ((d == "status" || d == "delay" || d == "funcstatus" || d == "funcreply-len" || d == "tcp-extra") && w.size() >= 3 &&
        parseNumber(w[1], &a) && parseNumber(w[2], &b) && parseCount(w, 3, &rule.remaining)) {
      rule.value = b;
      add(d, a);
      ok = true;
    } else if (d == "status-data" && w.size() >= 4 && parseNumber(w[1], &a) && parseNumber(w[2], &b) &&
               b <= 0xFFFF && parseNumber(w[3], &rule.value2) && parseCount(w, 4, &rule.remaining)) {
      rule.value = b;
      add(d, a);
      ok = true;
    } else if ((d == "hang" || d == "hang-func" || d == "tcp-segments" || d == "tcp-short-header" ||
                d == "tcp-unsolicited") &&
               w.size() >= 2 && parseNumber(w[1], &a) && parseCount(w, 2, &rule.remaining)) {
      add(d, a);
      ok = true;
    } else if ((d == "kill" || d == "kill-func") && w.size() == 2 && parseNumber(w[1], &a)) {
      rule.remaining = -1;
      add(d, a);
      ok = true;
    } else if (d == "exit" && (w.size() == 2 || w.size() == 3) && parseNumber(w[1], &a) &&
               (w.size() == 2 || parseNumber(w[2], &b))) {
      rule.remaining = -1;
      rule.value = w.size() == 3 ? b : 3;
      add(d, a);
      ok = true;
    } else if (d == "tcp-die" && w.size() == 4 && parseNumber(w[1], &a) &&
               (w[2] == "before" || w[2] == "during") && (w[3] == "exit" || w[3] == "kill")) {
      rule.remaining = -1;
      rule.value = w[2] == "during";
      rule.value2 = w[3] == "kill";
      add(d, a);
      ok = true;
    } else if (d == "serial-refuse" && w.size() >= 2 && parseNumber(w[1], &a) && parseCount(w, 2, &rule.remaining)) {
      rule.value = a;
      // This directive has no operation code, so its rule is filed under key 0 and the number
      // travels as the value; a lookup must use key 0 too.
      add(d, 0);
      ok = true;
    } else if ((d == "dsvers" || d == "sessmgrstate" || d == "initdata-dsvers" || d == "token" ||
                d == "tcp-version-offset" || d == "serial-number") &&
               w.size() == 2 && parseNumber(w[1], &a)) {
      m_settings[d] = a;
      ok = true;
    } else if ((d == "slot-dsvers" || d == "slot-reserved") && w.size() == 3 && parseNumber(w[1], &a) &&
               parseNumber(w[2], &b)) {
      // The slot becomes part of the name: "slot-dsvers 3 7" sets "slot-dsvers:3" to 7.
      m_settings[d + ":" + std::to_string(a)] = b;
      ok = true;
    } else if (d == "enginestate" && (w.size() == 2 || (w.size() == 4 && w[2] == "after")) &&
               parseNumber(w[1], &a) && (w.size() == 2 || parseNumber(w[3], &b))) {
      m_settings["enginestate"] = a;
      // Written even without "after", so a later plain enginestate line clears an earlier delay.
      m_settings["enginestate-after"] = w.size() == 4 ? b : 0;
      ok = true;
    } else if (d == "set" && w.size() == 3 && parseNumber(w[2], &a)) {
      // Shares the map with the named directives, so "set dsvers 5" has the same effect as "dsvers
      // 5".
      m_settings[w[1]] = a;
      ok = true;
    } else if (d == "pipe-query") {
      // With no entries this stores an empty list, which hasWords still tells apart from a script
      // without the directive.
      m_words[d].assign(w.begin() + 1, w.end());
      ok = true;
      for (const std::string& e : m_words[d])
        ok = ok && (e == "ipv4" || e == "ipv6" || e == "any4" || e == "any6" || e == "ipx" || e == "overlong");
    } else if (d == "pipe-query-count" && w.size() == 2 && parseNumber(w[1], &a)) {
      m_settings[d] = a;
      ok = true;
    } else if (d == "proxy" && w.size() >= 2 && parseCount(w, 2, &rule.remaining)) {
      for (uint32_t f = 0; f < kProxyFaultCount; ++f)
        if (w[1] == kProxyFaults[f]) {
          // The key is the fault's index in kProxyFaults; a name not found there leaves ok false
          // and fails the line.
          add(d, f);
          ok = true;
        }
    } else if ((d.rfind("kx-", 0) == 0 || d.rfind("velt-", 0) == 0) && d != "kx-table" && w.size() == 2 &&
               parseNumber(w[1], &a)) {
      // Wire encryption and control protocol settings (veltface.h).
      m_settings[d] = a;
      ok = true;
    } else if (d == "kx-table" && w.size() == 2 && w[1].size() == 112) {
      m_words[d].assign(w.begin() + 1, w.end());
      ok = true;
    } else if ((d == "drop-before" || d == "drop-after" || d == "drop-during" || d == "drop-idle" ||
                d == "drop-uncounted") &&
               w.size() >= 2 && parseNumber(w[1], &a) && parseCount(w, 2, &rule.remaining)) {
      add(d, a);
      ok = true;
    } else if (d == "tcp-queue-full" && w.size() == 1) {
      m_settings[d] = 1;
      ok = true;
    } else if (d == "login-user" && (w.size() == 2 || (w.size() == 3 && parseNumber(w[2], &a)))) {
      // The status stays as text; the check above only proves it is a number, and scripted()
      // parses it again.
      m_words[d].assign(w.begin() + 1, w.end());
      ok = true;
    } else if (d == "below" && w.size() == 2) {
      m_words[d].assign(w.begin() + 1, w.end());
      ok = true;
    } else if (d == "open-position" && w.size() == 2 && parseNumber(w[1], &a)) {
      m_settings[d] = a;
      ok = true;
    } else if (d.rfind("admin-", 0) == 0) {
      m_lines.push_back(w);
      ok = true;
    } else if (d == "pipe-busy" && w.size() <= 2) {
      if (w.size() == 1 || w[1] == "always") {
        m_settings[d] = 0xFFFFFFFFu;
        ok = true;
      } else if (parseNumber(w[1], &a)) {
        m_settings[d] = a;
        ok = true;
      }
    }
    if (!ok) {
      // Comments are already cut from the quoted line. Directives stored before the failing one
      // remain in the tables.
      if (error) *error = "script line " + std::to_string(number) + ": " + line;
      return false;
    }
  }
  // Counts rules only: a script with just settings or words still lets take and has return early.
  m_noRules = m_rules.empty();
  return true;
}

// The caller must hold m_mutex. The first rule with uses left wins, in script order: after "status
// 5 170 2" and "status 5 0 always", two takes give 170 and later ones 0. A rule with count -1 is
// never decremented, so it hides those behind it.
bool Script::takeLocked(const std::string& kind, uint32_t key, Rule* out, bool consume) {
  auto it = m_rules.find({kind, key});
  if (it == m_rules.end()) return false;
  for (Rule& r : it->second) {
    if (r.remaining == 0) continue;
    if (consume && r.remaining > 0) --r.remaining;
    if (out) *out = r;
    return true;
  }
  return false;
}

// Key 105 falls back to 5 when it has no rule of its own or its rules are used up. Below 100 the
// remainder is the key itself, so a second search would be pointless.
bool Script::take(std::string_view kind, uint32_t key, Rule* out, bool base) {
  if (m_noRules) return false;
  const std::string name(kind);
  std::lock_guard<std::mutex> lock(m_mutex);
  return takeLocked(name, key, out, true) || (base && key >= 100 && takeLocked(name, key % 100, out, true));
}

// The answer can be outdated by the time of a later take, as another thread may use up the rule in
// between.
bool Script::has(std::string_view kind, uint32_t key, Rule* out, bool base) {
  if (m_noRules) return false;
  const std::string name(kind);
  std::lock_guard<std::mutex> lock(m_mutex);
  return takeLocked(name, key, out, false) || (base && key >= 100 && takeLocked(name, key % 100, out, false));
}

uint32_t Script::setting(const std::string& name, uint32_t fallback) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_settings.find(name);
  return it == m_settings.end() ? fallback : it->second;
}

// Tells a setting scripted as 0 from one that is absent, which setting() with fallback 0 cannot.
bool Script::hasSetting(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings.count(name) != 0;
}

std::vector<std::string> Script::words(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_words.find(name);
  return it == m_words.end() ? std::vector<std::string>() : it->second;
}

bool Script::hasWords(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_words.count(name) != 0;
}

// w[0] exists for each stored line because parse skips lines without words.
std::vector<std::vector<std::string>> Script::lines(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::vector<std::string>> out;
  for (const auto& w : m_lines)
    if (w[0].rfind(prefix, 0) == 0) out.push_back(w);
  return out;
}

}  // namespace rle
