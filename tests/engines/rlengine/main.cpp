// qlrlengine: a record-level engine for the tests. It serves the local
// channel (function pipe or session buffer, InitData and slot buffers)
// and a TCP face on the loopback addresses, records what it receives and
// misbehaves as its script says.
//
//   qlrlengine --mode pipe|buffer|none [--tcp] --version 7.90 --letter T
//              --slots N --max-slots M --max-data D [--kver-flags 0xHEX]
//              [--script FILE] --record FILE [--parent PID]
//   qlrlengine --help      what the engine does and does not do
//
// With --parent the engine ends (as on SIGTERM) once that process is gone,
// so a test that dies leaves no engine holding its output open.
//
// Prints "READY pid=<pid> tcp4=<port> tcp6=<port>" once every object
// exists; runs until killed; SIGTERM removes its objects.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine.h"
#include "localface.h"
#include "script.h"
#include "tcpface.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "qlrlengine: %s\nusage: qlrlengine --mode pipe|buffer|none [--tcp] --version 7.90 --letter T "
               "--slots N --max-slots M --max-data D [--kver-flags 0xHEX] [--script FILE] --record FILE\n",
               why.c_str());
  return 2;
}

bool parseVersion(const std::string& text, uint16_t* major, uint16_t* minor) {
  const size_t dot = text.find('.');
  uint32_t a = 0, b = 0;
  if (!rle::parseNumber(text.substr(0, dot), &a) || a > 99) return false;
  if (dot != std::string::npos) {
    std::string m = text.substr(dot + 1);
    if (m.empty() || m.size() > 2 || m.find_first_not_of("0123456789") != std::string::npos) return false;
    if (m.size() == 1) m += "0";  // "8.5" is 8.50
    b = static_cast<uint32_t>(std::atoi(m.c_str()));
  }
  *major = static_cast<uint16_t>(a);
  *minor = static_cast<uint16_t>(b);
  return true;
}

const char kHelp[] =
    "qlrlengine: a record-level engine for the tests, on the local channel (--mode pipe|buffer) and on\n"
    "TCP (--tcp, 127.0.0.1 and ::1 only).\n"
    "\n"
    "What it does, as an engine does:\n"
    "  - answers request blocks of both families (\"K\" and \"N\") in place, version 26 and the\n"
    "    capabilities request from 8.15;\n"
    "  - keeps records per file in memory: open 0, create 14, close 1, insert 2, update 3, delete 4,\n"
    "    gets 5, 6, 7, 12, 13, statistics 15, positions 22 and 24, name lists 65, transactions 19 to 21;\n"
    "    a record's key is its first 4 bytes (key number 0);\n"
    "  - honours the size of the caller's data buffer each request announces (\"K\": its data length,\n"
    "    \"N\": its buffer size): a record longer than the buffer comes back cut to it, with its\n"
    "    length, and status 22;\n"
    "  - extended gets 36 to 39 (descriptor in records.cpp) answer what they gathered: 0, 9 at the end\n"
    "    of the file, 60 at the reject count, 65 at a record too short for the field, 22 at the\n"
    "    buffer's end;\n"
    "  - chunk reads and writes (23 with key number 254, 53) on a 64 KB record per open file; a read past\n"
    "    the record's end answers 103 with the bytes up to the end;\n"
    "  - answers 1 to an operation it does not know.\n"
    "\n"
    "What it does not do: indexes other than key number 0, locks (84 and 85 only by script), fixed\n"
    "record lengths (inserts of any length are taken), files on disk, owner names and security.\n"
    "\n"
    "The script (--script, see script.h) makes it misbehave: fixed statuses (status), statuses that\n"
    "keep the handler's data and key (status-data <op> <status> <length>), hangs, delays, deaths, and\n"
    "faults of the local channel, the TCP face, the wire encryption and the administration face.\n"
    "It records every request it receives in the --record file.\n";

}  // namespace

int main(int argc, char** argv) {
  rle::Config config;
  pid_t parent = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    uint32_t n = 0;
    if (a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--tcp") {
      config.tcp = true;
    } else if (a == "--mode" && value(&v) && (v == "pipe" || v == "buffer" || v == "none")) {
      config.mode = v;
    } else if (a == "--version" && value(&v) && parseVersion(v, &config.major, &config.minor)) {
    } else if (a == "--letter" && value(&v) && v.size() == 1) {
      config.letter = v[0];
    } else if (a == "--slots" && value(&v) && rle::parseNumber(v, &n) && n >= 1 && n <= 1100) {
      config.slots = n;
    } else if (a == "--max-slots" && value(&v) && rle::parseNumber(v, &n) && n >= 1 && n <= 1100) {
      config.maxSlots = n;
    } else if (a == "--max-data" && value(&v) && rle::parseNumber(v, &n) && n <= 0xFF0000) {
      config.maxData = n;
    } else if (a == "--kver-flags" && value(&v) && rle::parseNumber(v, &n)) {
      config.kverFlags = n;
    } else if (a == "--script" && value(&v)) {
      config.scriptPath = v;
    } else if (a == "--record" && value(&v)) {
      config.recordPath = v;
    } else if (a == "--parent" && value(&v) && rle::parseNumber(v, &n) && n > 1) {
      parent = static_cast<pid_t>(n);
    } else {
      return usage("bad argument " + a);
    }
  }
  if (config.recordPath.empty()) return usage("--record is required");
  if (config.maxSlots < config.slots) config.maxSlots = config.slots;

  rle::Script script;
  if (!config.scriptPath.empty()) {
    std::ifstream in(config.scriptPath);
    if (!in) return usage("cannot read the script " + config.scriptPath);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!script.parse(text.str(), &error)) return usage(error);
  }
  rle::Recorder recorder;
  if (!recorder.open(config.recordPath)) return usage("cannot open the record file " + config.recordPath);

  // Every thread inherits the mask; SIGTERM is taken by sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGUSR1);  // a reader asks for the record file
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  rle::setRecorderToFlush(&recorder);
  rle::Engine engine(config, script, recorder);
  rle::registerAllOperations(engine);

  // The local face first: it sets the request counter's hook before any
  // face serves.
  std::unique_ptr<rle::LocalFace> local;
  if (config.mode != "none") {
    local = std::make_unique<rle::LocalFace>(engine);
    std::string error;
    if (!local->start(&error)) {
      std::fprintf(stderr, "qlrlengine: %s\n", error.c_str());
      local->stop();
      return 1;
    }
  }
  std::unique_ptr<rle::TcpFace> tcp;
  if (config.tcp) {
    tcp = std::make_unique<rle::TcpFace>(engine);
    std::string error;
    if (!tcp->start(&error)) {
      std::fprintf(stderr, "qlrlengine: %s\n", error.c_str());
      if (local) local->stop();
      return 1;
    }
  }
  // The pipe query names the TCP ports (kept in atomics: the pipe is served).
  if (local && tcp) local->setTcpPorts(tcp->port4(), tcp->port6());
  std::printf("READY pid=%d tcp4=%u tcp6=%u\n", static_cast<int>(getpid()), tcp ? tcp->port4() : 0u,
              tcp ? tcp->port6() : 0u);
  std::fflush(stdout);

  const timespec tick{0, 200 * 1000 * 1000};
  for (;;) {
    const int signo = sigtimedwait(&stopSignals, nullptr, &tick);
    if (signo == SIGUSR1) {
      recorder.flushOnRequest();
      continue;
    }
    if (signo > 0) break;
    if (parent != 0 && getppid() != parent) break;
  }
  recorder.flush();
  if (local) local->stop();
  if (tcp) tcp->stop();
  recorder.flush();
  // Connection threads may still be inside a wait: leave without running
  // the destructors of what they use.
  std::fflush(nullptr);
  _exit(0);
}
