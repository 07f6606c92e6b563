// The layer's what-string: fields joined by ';' and a check value over
// the text before it.
#include <cstdio>
#include <string>

#include "netlayer.h"

#ifndef QLNET_BUILD_TIME
#define QLNET_BUILD_TIME "1970-01-01 00:00:00"
#endif

namespace qln {

const char* VersionString() {
  static const std::string text = [] {
    std::string s = "@(#);producer=Quillet Software;platform=W6;type=NSL;level=2;revision=60;site=Linux;build=051;"
                    "timestamp=" QLNET_BUILD_TIME " UTC;desc=Network Services;";
    uint32_t sum = 0;
    for (unsigned char c : s) sum = (sum * 31u + c) & 0xFFFFu;
    char check[8];
    std::snprintf(check, sizeof check, "%04X", static_cast<unsigned>(sum));
    return s + check;
  }();
  return text.c_str();
}

}  // namespace qln
