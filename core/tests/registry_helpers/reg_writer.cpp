// A writer process for the registry store tests.
//   reg_writer count <prefix> <n>   writes n values <prefix>_<i> under
//                                   QX_HKEY_CONFIG_64 "Writers", then exits 0
//   reg_writer endless <prefix>     writes values until killed, printing each
//                                   index on stdout once its write returned
//   reg_writer timed <prefix> <ms>  the same for ms milliseconds, then exits 0
//                                   (1 at the first failed write)
#include <qxcore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

static int writeOne(const std::string& prefix, long i) {
  std::u16string name = widen(prefix + "_" + std::to_string(i));
  std::u16string data = widen("data-" + std::to_string(i) + std::string(200, '.'));
  return QXRegistrySetValue(QX_HKEY_CONFIG_64, u"Writers", name.c_str(), QX_REG_TYPE_STRING,
                            data.c_str(), QXDWORD((data.size() + 1) * 2));
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1], prefix = argv[2];
  if (mode == "count" && argc == 4) {
    long n = strtol(argv[3], nullptr, 10);
    for (long i = 0; i < n; ++i) {
      if (int r = writeOne(prefix, i); r != 0) {
        fprintf(stderr, "write %ld failed: 0x%08x\n", i, unsigned(r));
        return 1;
      }
    }
    return 0;
  }
  if (mode == "timed" && argc == 4) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(strtol(argv[3], nullptr, 10));
    for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
      if (int r = writeOne(prefix, i); r != 0) {
        fprintf(stderr, "write %ld failed: 0x%08x\n", i, unsigned(r));
        return 1;
      }
      printf("%ld\n", i);
    }
    return 0;
  }
  if (mode == "endless") {
    setvbuf(stdout, nullptr, _IONBF, 0);
    for (long i = 0;; ++i) {
      if (writeOne(prefix, i) != 0) return 1;
      printf("%ld\n", i);
    }
  }
  return 2;
}
