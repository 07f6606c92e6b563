// A locator owner for the tests: opens the locator file named by argv[1],
// holds byte 0x40000000 and, unless argv[3] is "starting", then byte
// 0x40000001 too, writes argv[2] to say so and waits to be ended (at most
// a minute).
#include <qxcore/qxfile.h>
#include <qxcore/qxsystem.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::u16string path;
  for (const char* p = argv[1]; *p; ++p) path += static_cast<char16_t>(static_cast<unsigned char>(*p));
  QXFileHandle h = QX_INVALID_HANDLE;
  if (QXFileOpen(path.c_str(), QX_OPEN_READ | QX_OPEN_WRITE, 0, &h) != 0) return 3;
  if (QXFileLock(h, 0x40000000u, 1, 0) != 0) return 4;
  const bool starting = argc > 3 && std::strcmp(argv[3], "starting") == 0;
  if (!starting && QXFileLock(h, 0x40000001u, 1, 0) != 0) return 5;
  FILE* ready = std::fopen(argv[2], "w");
  if (!ready) return 6;
  std::fputs("ready\n", ready);
  std::fclose(ready);
  for (int i = 0; i < 600; ++i) QXSleep(100);
  QXFileClose(h);
  return 0;
}
