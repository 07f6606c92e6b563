// The names a shared library exports, as the binutils' nm reads its
// dynamic symbol table: for the tests that a deliverable exports its
// entries and nothing of its inside.
#ifndef QX_TESTS_SUPPORT_QXTEST_EXPORTS_H
#define QX_TESTS_SUPPORT_QXTEST_EXPORTS_H

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace qxtest {

// The defined dynamic symbols of `library` whose nm type letter is one of
// `types` (for example "TW"; null: every type). *ran, when given, tells
// whether nm ran and ended well.
inline std::set<std::string> exportedNames(const std::string& library, const char* types = nullptr,
                                           bool* ran = nullptr) {
  std::string quoted = "'";
  for (char c : library) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only " + quoted).c_str(), "r");
  if (!pipe) {
    if (ran) *ran = false;
    return names;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    // "address type name"
    char address[64], type[8], name[900];
    if (std::sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
    if (!types || (type[1] == 0 && std::strchr(types, type[0]))) names.insert(name);
  }
  const int status = pclose(pipe);
  if (ran) *ran = status == 0;
  return names;
}

}  // namespace qxtest

#endif  // QX_TESTS_SUPPORT_QXTEST_EXPORTS_H
