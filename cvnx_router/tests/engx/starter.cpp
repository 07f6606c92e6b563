// What the stand-in engine service starts on a load request: records its
// arguments in the marker file and posts the notify semaphore, as a
// service does once the engine has come up.
//   qltest_engxstarter <notify semaphore> <marker file>
#include <qxcore/qxsync.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 3;
  char line[512];
  const int n = std::snprintf(line, sizeof line, "started %ld %s\n", static_cast<long>(getpid()), argv[1]);
  const bool written = n > 0 && write(fd, line, static_cast<size_t>(n)) == n;
  close(fd);
  if (!written) return 4;
  QXSemaphoreHandle semaphore = QX_INVALID_HANDLE;
  if (QX_FAILED(QXNamedSemOpen(argv[1], 0, &semaphore))) return 5;
  const QXRESULT posted = QXNamedSemPost(semaphore);
  QXNamedSemClose(semaphore);
  return QX_SUCCEEDED(posted) ? 0 : 6;
}
