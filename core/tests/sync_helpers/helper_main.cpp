// Second process of the named-object tests. One command per run; every
// step's result goes to stdout as one line, so the test can follow it:
//   sem-open NAME INITIAL TAKE [hold]  QXNamedSemOpen, then TAKE try-waits
//   sem-create NAME INITIAL [hold]     NamedSemaphore::create
//   mutex-hold NAME                    takes the named mutex and keeps it
//   event-set NAME                     opens the named event and sets it
// "hold" (and mutex-hold) prints "held" and then waits to be killed.
#include <qxcore/qxsync.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qxnamedsync.h"

using namespace qx::core;

namespace {

void say(const char* what, long value) {
  std::printf("%s %ld\n", what, value);
  std::fflush(stdout);
}

[[noreturn]] void holdForever() {
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* cmd = argv[1];
  const char* name = argv[2];

  if (std::strcmp(cmd, "sem-open") == 0 && argc >= 5) {
    QXSemaphoreHandle h;
    QXRESULT hr = QXNamedSemOpen(name, static_cast<uint32_t>(std::atoi(argv[3])), &h);
    say("open", hr);
    if (QX_FAILED(hr)) return 1;
    long taken = 0;
    for (int i = 0; i < std::atoi(argv[4]); ++i)
      if (QXNamedSemTryWait(h) == QX_S_OK) ++taken;
    say("took", taken);
    if (argc >= 6 && std::strcmp(argv[5], "hold") == 0) holdForever();
    QXNamedSemClose(h);
    return 0;
  }
  if (std::strcmp(cmd, "sem-create") == 0 && argc >= 4) {
    std::unique_ptr<NamedSemaphore> s;
    QXRESULT hr = NamedSemaphore::create(name, std::atoi(argv[3]), kSemaphoreMaxCount, s);
    say("create", hr);
    if (QX_FAILED(hr)) return 1;
    if (argc >= 5 && std::strcmp(argv[4], "hold") == 0) holdForever();
    return 0;
  }
  if (std::strcmp(cmd, "mutex-hold") == 0) {
    std::unique_ptr<NamedMutex> m;
    QXRESULT hr = NamedMutex::create(name, m);
    say("create", hr);
    if (QX_FAILED(hr)) return 1;
    say("wait", m->wait(kWaitInfinite));
    holdForever();
  }
  if (std::strcmp(cmd, "event-set") == 0) {
    std::unique_ptr<NamedEvent> e;
    QXRESULT hr = NamedEvent::open(name, e);
    say("open", hr);
    if (QX_FAILED(hr)) return 1;
    say("set", e->set());
    return 0;
  }
  return 2;
}
