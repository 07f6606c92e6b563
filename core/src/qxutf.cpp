/*
 * Counts UTF-16 code units before the terminator; null counts zero.
 */
#include "qxutf.h"

namespace qx::core {

size_t u16len(const char16_t* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

}  // namespace qx::core
