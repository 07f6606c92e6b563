// A second process for the shared-memory and named-object tests. It talks
// with the test over stdin/stdout, one line at a time:
//   shm <name> <flags> <size> [fill]   open (and attach) a section, report
//                                      "rc=<hex>" and "byte=<hex>", fill
//                                      the view when asked, print "ready",
//                                      then hold it until stdin closes
//   slowinit <name> <size>             create a region whose initialiser
//                                      announces itself, dawdles and fills
//                                      it with 0x5A
//   stress <name> <slot> <rounds>      open/close in a loop; exit non-zero
//                                      when a live section lost this
//                                      process's mark or is no longer the
//                                      object its name names
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qxnamedobj.h"

// The named-object layer is compiled into this program; these stand in for
// the core's last-error helpers, which the library keeps hidden.
namespace qx::core {
static thread_local uint32_t t_last = 0;
void setLastNativeError(uint32_t e) { t_last = e; }
uint32_t lastNativeError() { return t_last; }
uint32_t winErrorFromErrno(int err, ErrnoContext) {
  switch (err) {
    case ENOENT: return QX_ERROR_FILE_NOT_FOUND;
    case EACCES: return QX_ERROR_ACCESS_DENIED;
    case EEXIST: return QX_ERROR_ALREADY_EXISTS;
    default: return QX_ERROR_INVALID_FUNCTION;
  }
}
QXRESULT resultFromErrno(int err, ErrnoContext context) {
  t_last = winErrorFromErrno(err, context);
  return QXResultFromNative(t_last);
}
QXRESULT failWin(uint32_t e) {
  t_last = e;
  return QXResultFromNative(e);
}
}  // namespace qx::core

namespace {

void say(const char* fmt, unsigned v) {
  std::printf(fmt, v);
  std::fflush(stdout);
}

void line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void waitForStdinClose() {
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
}

int holdSection(const char* name, uint32_t flags, uint32_t size, int fill) {
  QXSharedMemHandle h = QX_INVALID_HANDLE;
  QXRESULT rc = QXSharedMemOpen(name, flags, 0, size, &h);
  say("rc=%08x\n", static_cast<unsigned>(rc));
  if (QX_FAILED(rc)) return 0;
  const bool write = (flags & (QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE | QX_OPEN_WRITE)) != 0;
  void* view = nullptr;
  rc = QXSharedMemAttach(h, write ? QX_OPEN_READ | QX_OPEN_WRITE : QX_OPEN_READ, &view);
  if (QX_FAILED(rc)) {
    say("attach=%08x\n", static_cast<unsigned>(rc));
    return 1;
  }
  say("byte=%02x\n", *static_cast<unsigned char*>(view));
  if (fill >= 0) std::memset(view, fill, size);
  line("ready");
  waitForStdinClose();
  QXSharedMemDetach(view);
  QXSharedMemClose(h);
  return 0;
}

void slowInit(void* region, size_t size, void*) {
  // Half a record first: an opener that got in now would see it.
  std::memset(region, 0x11, size / 2);
  line("initialising");
  usleep(300 * 1000);
  std::memset(region, 0x5A, size);
}

int slowInitRegion(const char* name, size_t size) {
  qx::core::NamedRegion* region = nullptr;
  QXRESULT rc = qx::core::NamedRegion::open(qx::core::NamedKind::SharedMemory, name, size,
                                            qx::core::kNamedCreateOrOpen, slowInit, nullptr,
                                            &region);
  say("rc=%08x\n", static_cast<unsigned>(rc));
  if (QX_FAILED(rc)) return 1;
  line("ready");
  waitForStdinClose();
  delete region;
  return 0;
}

// A live handle must hold the very object that its name names now: one
// that was unlinked under it would split its holders from later openers.
bool holdsTheNamedObject(QXSharedMemHandle h, const std::string& file) {
  struct stat mine, named;
  if (fstat(static_cast<int>(h), &mine) != 0 || mine.st_nlink == 0) return false;
  return stat(file.c_str(), &named) == 0 && named.st_ino == mine.st_ino;
}

int stress(const char* name, unsigned slot, unsigned rounds) {
  const std::string file =
      "/dev/shm" + qx::core::namedObjectPosixName(qx::core::NamedKind::SharedMemory, name);
  for (unsigned i = 0; i < rounds; ++i) {
    QXSharedMemHandle h = QX_INVALID_HANDLE;
    QXRESULT rc = QXSharedMemOpen(name, QX_OPEN_CREATE, 0, 4096, &h);
    if (QX_FAILED(rc)) return 2;
    void* view = nullptr;
    if (QX_FAILED(QXSharedMemAttach(h, QX_OPEN_READ | QX_OPEN_WRITE, &view))) return 3;
    volatile unsigned char* mark = static_cast<unsigned char*>(view) + slot;
    // A fresh section must not carry a mark of ours from an earlier round.
    if (rc == QX_S_CREATED && *mark != 0) return 4;
    *mark = 1;
    if (!holdsTheNamedObject(h, file)) return 5;
    for (int k = 0; k < 20; ++k) sched_yield();
    // Re-initialising a live section loses this.
    if (*mark != 1) return 1;
    if (!holdsTheNamedObject(h, file)) return 5;
    *mark = 0;
    QXSharedMemDetach(view);
    QXSharedMemClose(h);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string cmd = argv[1];
  if (cmd == "shm" && argc >= 5)
    return holdSection(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                       static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)),
                       argc >= 6 ? static_cast<int>(std::strtol(argv[5], nullptr, 0)) : -1);
  if (cmd == "slowinit" && argc >= 4)
    return slowInitRegion(argv[2], std::strtoul(argv[3], nullptr, 0));
  if (cmd == "stress" && argc >= 5)
    return stress(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)),
                  static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)));
  return 64;
}
