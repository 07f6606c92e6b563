// The path-parsing codes and the one status each gives, and a scripted
// parser that answers a chosen code for the text "bad:path".
#ifndef QLROUTER_TESTS_PATHCODES_H
#define QLROUTER_TESTS_PATHCODES_H

#include <qlclient/pathname.h>

#include <cstring>
#include <utility>

#include "route/route.h"

namespace qlrtest {

inline constexpr std::pair<int32_t, uint16_t> kPathCodes[] = {
    {-1, 3016}, {-2, 3016}, {-3, 3010}, {-4, 3009}, {-5, 3016}, {-6, 11},
    {-7, 3000}, {-8, 3004}, {-9, 3005}, {-10, 11}, {-11, 11},  {-12, 3016}};

inline constexpr char kBadPath[] = "bad:path";

// Installs the scripted parser for its lifetime.
class ScriptedPathParser {
 public:
  ScriptedPathParser() { qlr::g_parsePathName = &parse; }
  ~ScriptedPathParser() { qlr::g_parsePathName = xParsePathName; }
  ScriptedPathParser(const ScriptedPathParser&) = delete;
  ScriptedPathParser& operator=(const ScriptedPathParser&) = delete;
  void answer(int32_t code) { code_() = code; }

 private:
  static int32_t& code_() {
    static int32_t code = 0;
    return code;
  }
  static int32_t parse(const char* path, NL_NORMALIZED_PATH* record) {
    if (path && std::strcmp(path, kBadPath) == 0) return code_();
    return xParsePathName(path, record);
  }
};

}  // namespace qlrtest

#endif  // QLROUTER_TESTS_PATHCODES_H
