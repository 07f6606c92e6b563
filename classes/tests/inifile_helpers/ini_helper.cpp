// Child process of the INI-file tests.
//   add <path> <semaphore> <prefix> <count>: adds keys <prefix><i>, one
//     operation each, under the file's lock.
//   hold <path>: takes the file's lock as an IniFile does, says "locked"
//     and waits to be killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qx/util/IniFile.h>

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "add") == 0) {
    const std::string path = argv[2];
    const std::u16string wpath(path.begin(), path.end());
    const std::string prefix = argv[4];
    const int count = std::atoi(argv[5]);
    try {
      qx::util::IniFile file(wpath.c_str(), argv[3], 0);
      for (int i = 0; i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        const std::u16string wkey(key.begin(), key.end());
        if (file.AddKey(u"Shared", wkey.c_str(), u"v", false) != 0) return 2;
      }
    } catch (...) {
      return 3;
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
    const std::string lockPath = std::string(argv[2]) + ".lck";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 4;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) return 5;
    if (write(STDOUT_FILENO, "locked\n", 7) != 7) return 6;
    for (;;) pause();
  }
  return 1;
}
