// A program that loads the router library, makes a few calls and exits, so
// that the router's unload path runs as it does in an application.
#include <qlrouter/qlrouter.h>

#include <qxcore/qxmodule.h>

#include <cstring>

int main() {
  int failures = 0;
  for (int i = 0; i < 2; ++i)
    if (ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0) != 1) ++failures;
  unsigned char attrib[64] = {};
  attrib[16 + 12] = 'X';
  attrib[16 + 13] = 'Y';
  for (int i = 0; i < 3; ++i) {
    uint32_t dataLength = 0, keyLength = 0;
    if (cvnxUTF8PathID(46, nullptr, nullptr, &dataLength, 0, nullptr, &keyLength, 0, 0, attrib) != 1) ++failures;
  }
  // The core keeps the bundle's class factory until told to let go; the
  // router's unload path then runs as the program ends.
  QXComFlushFactoryCache();
  return failures;
}
