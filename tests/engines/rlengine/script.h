// What the test engine is told to do wrong. A script file holds one
// directive per line; '#' starts a comment, blank lines are skipped, numbers
// are decimal or 0x hex. COUNT is a number of requests (default 1) or
// "always". <op> is an operation code: a rule for 5 matches 5 and, when no
// rule names the full code, 105, 205 ... (the base operation).
//
// Request blocks (slots and TCP)
//   status <op> <status> [COUNT]       answer with this status (no handler);
//                                      "status <op> 0 always" echoes the block
//   status-data <op> <status> <length> [COUNT]
//                                      runs the handler (none, or one that
//                                      wrote no reply: the request's data and
//                                      key come back), then answers this
//                                      status keeping the key and <length>
//                                      bytes of data (the handler's, cut, or
//                                      followed by zeros); either family
//   hang <op> [COUNT]                  never answer
//   delay <op> <ms> [COUNT]            answer after ms milliseconds
//   kill <op>                          SIGKILL on receiving it, before answering
//   exit <op> [<code>]                 _exit(code, default 3) on receiving it
// Function requests (the pipe or the session buffer)
//   funcstatus <func> <status> [COUNT] answer with this status
//                                      (funcstatus 1 65533 always; funcstatus 4 95)
//   funcreply-len <func> <len> [COUNT] reply of len bytes (0 to 226)
//   hang-func <func> [COUNT]           never answer
//   kill-func <func>                   SIGKILL on receiving it, before answering
//   token <u32>                        the token of function 11 (default 0x1234ABCD)
//   pipe-busy [always|<ms>]            the pipe answers busy (for ms milliseconds)
//   set <name> <u32>                   a setting of a handler set (records:
//                                      names-count, names-first-length)
//   pipe-query <entry>...              the address entries of the pipe query
//                                      (function 11, memSize 802), in order:
//                                      ipv4, ipv6 (the TCP ports on 127.0.0.1
//                                      and ::1), any4, any6 (0.0.0.0 and ::),
//                                      ipx, overlong (an IPv4 entry whose length
//                                      says 200); default: ipv4 and ipv6 for the
//                                      TCP face's ports; "pipe-query" alone: none
//   pipe-query-count <n>               the count the reply gives
// Shared objects
//   dsvers <n>                         dsVers of the session buffer
//   sessmgrstate <n>                   sessMgrState of the session buffer
//   initdata-dsvers <n>                dsVers of InitData
//   slot-dsvers <slot> <n>             a slot's dsVers
//   slot-reserved <slot> <n>           a slot's reserved word
//   enginestate <n> [after <requests>] engineState (after that many function
//                                      requests and request blocks)
// TCP face
//   tcp-extra <op> <bytes> [COUNT]     reply longer by bytes (counted in its length)
//   tcp-segments <op> [COUNT]          reply sent one byte per write
//   tcp-short-header <op> [COUNT]      reply header announces 16 bytes
//   tcp-version-offset <u32>           the version reply's offset at 32 (slots too)
//   tcp-unsolicited <op> [COUNT]       a class-9 message goes out before the reply
//   tcp-die <op> before|during exit|kill   the engine ends before or half-way
//                                      through the reply
//   tcp-queue-full                     never accepts, and its accept queue is full
//                                      (a connect gets no answer)
//   serial-number <u32>                GetTCPIPSerialNumber's number (default 1001)
//   serial-refuse <n> [COUNT]          GetTCPIPSerialNumber answered {9:n}
// Record operations (records_more.cpp)
//   login-user <name> [<status>]       opens, creates and logins answer status
//                                      (default 170) until the key holds a
//                                      "zlkd:" string with user <name> and an
//                                      epwd parameter
//   below <dir>                        opens of paths below dir answer 116
//   open-position <u32>                the position an open's reply gives
//                                      (0xFFFFFFFF: none yet)
// Proxy requests (either face)
//   admin-... (adminops.cpp)           administration requests' answers
//   proxy <fault> [COUNT]              spoils the next reply: magic, version,
//                                      status (status word 1), frame-past,
//                                      frame-big, block-past, block-big (the
//                                      lengths past what is sent or past 64 KB)
#ifndef QLRLENGINE_SCRIPT_H
#define QLRLENGINE_SCRIPT_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rle {

// One scripted behaviour with its remaining count (-1 always).
struct Rule {
  int64_t remaining = 1;
  uint32_t value = 0;
  uint32_t value2 = 0;
};

class Script {
 public:
  // false with *error naming the line when the text is not understood.
  bool parse(const std::string& text, std::string* error);

  // Takes one use of the rule `kind` for `key` (exact key first, then
  // key % 100 when `base` is set); true with the rule's values when it
  // applied.
  // A script without rules answers at once, without a lock or a copy of
  // the name (the path of every unscripted request).
  bool take(std::string_view kind, uint32_t key, Rule* out, bool base = true);
  // Looks without using it up.
  bool has(std::string_view kind, uint32_t key, Rule* out = nullptr, bool base = true);

  // Single settings; `fallback` when not scripted.
  uint32_t setting(const std::string& name, uint32_t fallback) const;
  bool hasSetting(const std::string& name) const;
  // A directive's words after its name (the last such line).
  std::vector<std::string> words(const std::string& name) const;
  bool hasWords(const std::string& name) const;
  // The lines whose directive starts with `prefix`, in order, each as its
  // words; their handler set checks them when it is registered.
  std::vector<std::vector<std::string>> lines(const std::string& prefix) const;

 private:
  bool takeLocked(const std::string& kind, uint32_t key, Rule* out, bool consume);

  mutable std::mutex m_mutex;
  bool m_noRules = true;  // set by parse, before the engine serves
  std::map<std::pair<std::string, uint32_t>, std::vector<Rule>> m_rules;
  std::map<std::string, uint32_t> m_settings;
  std::map<std::string, std::vector<std::string>> m_words;
  std::vector<std::vector<std::string>> m_lines;
};

bool parseNumber(const std::string& text, uint32_t* value);
// The optional COUNT at words[at] (the last word): 1 when absent, -1 for
// "always".
bool parseCount(const std::vector<std::string>& words, size_t at, int64_t* count);

}  // namespace rle

#endif  // QLRLENGINE_SCRIPT_H
