// Child process of the INI-file tests.
//   add <path> <semaphore> <prefix> <count>: adds keys <prefix><i>, one
//     operation each, under the file's lock.
//   hold <path>: takes the file's lock as an IniFile does, says "locked"
//     and waits to be killed.
//   readhold <path>: takes a read lock on the lock file, as any reader of
//     it can, says "locked" and waits to be killed.
//   memory <path>: loads the file, adds a key, and prints the growth of
//     the peak resident size and of the heap the loaded object holds.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
  if (argc >= 3 && std::strcmp(argv[1], "readhold") == 0) {
    const std::string lockPath = std::string(argv[2]) + ".lck";
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 4;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) return 5;
    if (write(STDOUT_FILENO, "locked\n", 7) != 7) return 6;
    for (;;) pause();
  }
  if (argc >= 3 && std::strcmp(argv[1], "memory") == 0) {
    const std::string path = argv[2];
    const std::u16string wpath(path.begin(), path.end());
    auto peakKiB = [] {
      std::ifstream status("/proc/self/status");
      std::string word;
      long value = -1;
      while (status >> word)
        if (word == "VmHWM:" && status >> value) break;
      return value;
    };
    auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return static_cast<long long>(m.uordblks + m.hblkhd);
    };
    try {
      // Code and the library's first allocations are not the model's.
      {
        qx::util::IniFile warm(u"/nonexistent/warm.ini", nullptr, 0);
      }
      // Back to the present size, where the kernel allows it.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long peakBefore = peakKiB();
      const long long heapBefore = heap();
      qx::util::IniFile file(wpath.c_str(), nullptr, 1);
      const long long held = heap() - heapBefore;
      if (file.AddKey(u"Extra", u"k", u"v", false) != 0) return 2;
      const long peakAfter = peakKiB();
      std::printf("%lld %lld\n", static_cast<long long>(peakAfter - peakBefore) * 1024, held);
    } catch (...) {
      return 3;
    }
    return 0;
  }
  return 1;
}
