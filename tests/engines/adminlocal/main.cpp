// A local administration component for the administration library's
// tests: it serves pipes and shared-memory channels that take the local
// message prefix (7 probe, 8 request, 12 open, 13 close) and answers the
// requests with the record-level test engine's administration handlers.
//
// usage: qltest_adminlocal [--pipe NAME]... [--shm NAME]... [--version M.m]
//          [--script FILE] [--record FILE] [--ready 0] [--reply-len N]
//          [--no-reply] [--kill-at N] [--capacity N] [--instances N] [--log FILE]
//   --ready 0      the view's ready word stays 0 (else it is 0 only while
//                  a message is served, as an engine's is)
//   --instances N  instances of each pipe (default 4): a pipe serves that
//                  many connections at once and answers busy while every
//                  one is taken
//   --reply-len N  every reply states N bytes at offset 156
//   --no-reply     requests are never answered (the reply event stays unset)
//   --capacity N   the request capacity the view states (default: all)
//   --kill-at N    SIGKILL on the Nth request (code 8) after it is taken
//   --log FILE     one line per message: "<channel> <code>"
//   --engine-service  component 22 answers as a machine's engine service
//                  does (register, load, status, enable, unload, end) and
//                  each of those requests is logged as "G|S <option>"
// Script settings of the component (besides the administration lines):
//   set hold <n>   the first n requests (code 8) are held, logged but not
//                  answered, until the component gets SIGUSR1 (each signal
//                  answers all held then): a held pipe request keeps its
//                  instance taken, a held shared-memory request keeps the
//                  view's ready word down
// Started with the single argument AUTOSTART (as a service is), it appends
// "AUTOSTART" to <program>.started, its pid to <program>.pid, and reads its options, one per line,
// from <program>.args.
#include <qladmin/adminwire.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "pipequeue.h"
#include "script.h"

namespace {

constexpr uint32_t kPoll = 200;
constexpr uint32_t kView = 160 + DBU_THREAD_BUFFER;
constexpr uint32_t kMessageRoom = DBU_THREAD_BUFFER;

struct Options {
  std::vector<std::string> pipes, shms;
  std::string script, record = "/dev/null", log;
  rle::Config config;
  bool ready = true, reply = true;
  int64_t replyLength = -1;
  uint32_t killAt = 0;
  uint32_t capacity = kView - 160;
  uint32_t instances = 4;
  bool engineService = false;
};

std::atomic<bool> s_stop{false};
std::atomic<uint32_t> s_requests{0};
std::mutex s_logLock;
Options s_options;

// Held requests wait here for SIGUSR1 (a new release) or the stop.
std::mutex s_holdLock;
std::condition_variable s_holdChanged;
uint32_t s_holdLeft = 0;
uint64_t s_releases = 0;

void holdIfScripted() {
  std::unique_lock<std::mutex> lock(s_holdLock);
  if (s_holdLeft == 0) return;
  --s_holdLeft;
  const uint64_t seen = s_releases;
  s_holdChanged.wait(lock, [seen] { return s_releases != seen || s_stop; });
}

void releaseHeld() {
  std::lock_guard<std::mutex> lock(s_holdLock);
  ++s_releases;
  s_holdChanged.notify_all();
}

// Waits out `ms`, or less when the component stops.
void pause(uint32_t ms) {
  std::unique_lock<std::mutex> lock(s_holdLock);
  s_holdChanged.wait_for(lock, std::chrono::milliseconds(ms), [] { return s_stop.load(); });
}

void note(const std::string& channel, uint16_t code) {
  if (s_options.log.empty()) return;
  std::lock_guard<std::mutex> lock(s_logLock);
  std::ofstream out(s_options.log, std::ios::app);
  out << channel << ' ' << code << '\n';
}

// The engine service of component 22: registrations get ids counted up
// from 101, a load answers 11 (under way) and posts the notify semaphore
// the registration named, and the status then says the engine runs (2).
class EngineService {
 public:
  // True when the block was one of the service's requests (then answered).
  bool handle(rle::Block& b) {
    uint8_t* p = b.bytes;
    const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
    if (b.length < area) return false;
    uint8_t* h = p + DBU_BLOCK_HEADER;
    const uint16_t kind = rle::getU16(h + 4) & 0xFF;
    if (rle::getU16(h + 16) != 22 || (kind != DBU_KIND_GET && kind != DBU_KIND_SET)) return false;
    const uint16_t option = rle::getU16(h + 18);
    const uint32_t sendSize = rle::getU32(h + 20);
    const uint32_t receiveSize = rle::getU32(h + 28);
    if (static_cast<uint64_t>(area) + sendSize > b.length) return false;
    const uint8_t* send = p + area;
    note(kind == DBU_KIND_GET ? "G" : "S", option);
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<uint8_t> out;
    uint16_t status = 0;
    if (kind == DBU_KIND_GET && option == 1 && sendSize >= 289) {
      const char* name = reinterpret_cast<const char*>(send) + 288;
      m_semaphore.assign(name, strnlen(name, sendSize - 288));
      out.assign(receiveSize, 0);
      if (out.size() >= 268) rle::putU32(out.data() + 264, ++m_lastId);
    } else if (kind == DBU_KIND_GET && option == 2) {
      out.assign(receiveSize, 0);
      if (out.size() >= 268) rle::putU32(out.data() + 264, 500 + m_lastId);
      status = 11;
      m_postPending = true;
    } else if (kind == DBU_KIND_GET && (option == 6 || option == 7)) {
      out.assign(receiveSize, 0);
      if (out.size() >= 16) {
        rle::putU32(out.data() + 4, 12);
        rle::putU16(out.data() + 12, 2);
      }
    } else if (kind == DBU_KIND_SET && (option == 3 || option == 9 || option == 10)) {
    } else {
      status = 4084;
    }
    h[8] = static_cast<uint8_t>(status);
    h[9] = static_cast<uint8_t>(status >> 8);
    rle::putU16(p + rle::kHdrStatus, 0);
    rle::putU32(h + 24, 0);
    rle::putU32(h + 28, static_cast<uint32_t>(out.size()));
    p[area - 2] = p[area - 1] = 0;
    if (!out.empty()) std::memcpy(p + area, out.data(), out.size());
    b.setLength(area + static_cast<uint32_t>(out.size()));
    return true;
  }

  // After the reply to a load went out, the engine "comes up".
  void afterReply() {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_postPending) return;
      m_postPending = false;
      name = m_semaphore;
    }
    QXSemaphoreHandle semaphore = QX_INVALID_HANDLE;
    if (QX_FAILED(QXNamedSemOpen(name.c_str(), 0, &semaphore))) return;
    QXNamedSemPost(semaphore);
    QXNamedSemClose(semaphore);
  }

 private:
  std::mutex m_lock;
  std::string m_semaphore;
  uint32_t m_lastId = 100;
  bool m_postPending = false;
};

EngineService s_service;

// Answers one message in place: the reply goes at offset 10 (two bytes,
// then the block where the request block was). Its length, or -1 when
// it must go unanswered.
int64_t answer(rle::Engine& engine, const std::string& channel, uint8_t* message, uint32_t length) {
  if (length < 12) return -1;
  const uint16_t code = rle::getU16(message + 2);
  note(channel, code);
  if (code != 8) {
    std::memset(message + 10, 0, 134);
    return 134;
  }
  const uint32_t n = ++s_requests;
  if (s_options.killAt && n == s_options.killAt) kill(getpid(), SIGKILL);
  holdIfScripted();
  if (!s_options.reply) return -1;
  rle::Block b;
  b.face = 'L';
  b.bytes = message + 12;
  b.capacity = DBU_BLOCK_CAPACITY;
  b.length = std::min<uint32_t>(length - 12, rle::getU16(b.bytes));
  if (!(s_options.engineService && s_service.handle(b)) && engine.process(b) != rle::Engine::Outcome::Answer)
    return -1;
  message[10] = message[11] = 0;
  return 2 + static_cast<int64_t>(rle::getU16(b.bytes));
}

// The paths of this process's listening Unix sockets (the pipes').
std::set<std::string> listeners() {
  const std::vector<std::string> paths = rle::listeningPipePaths();
  return std::set<std::string>(paths.begin(), paths.end());
}

// One pipe with a fixed set of instances, each serving one connection at
// a time. An engine's pipe answers busy to a caller that finds every
// instance taken; the core's pipes say busy when the accept queue is
// full, so while every instance serves, the component takes the queue's
// places itself, and gives them up when an instance is free again.
struct Pipe {
  std::string name, path;
  QXPipeHandle handle = QX_INVALID_HANDLE;
  std::mutex lock;
  uint32_t taken = 0;
  std::vector<int> fillers;

  void take() {
    std::lock_guard<std::mutex> hold(lock);
    if (++taken < s_options.instances || path.empty()) return;
    const std::vector<int> more = rle::fillPipeQueue(path);
    fillers.insert(fillers.end(), more.begin(), more.end());
  }
  // The fillers' closed connections left in the queue are read as ended
  // and dropped by the instance that takes them.
  void give() {
    std::lock_guard<std::mutex> hold(lock);
    --taken;
    for (int fd : fillers) close(fd);
    fillers.clear();
  }
};

void serveInstance(rle::Engine& engine, Pipe* pipe) {
  std::vector<uint8_t> message(kMessageRoom);
  while (!s_stop) {
    QXPipeHandle c = QX_INVALID_HANDLE;
    if (QXPipeAccept(pipe->handle, kPoll, &c) != QX_S_OK) continue;
    uint32_t got = 0;
    const bool taken = QXPipeRead(c, message.data(), kMessageRoom, 10000, &got) == QX_S_OK;
    if (taken) {
      pipe->take();
      const int64_t reply = answer(engine, pipe->name, message.data(), got);
      if (reply >= 0) {
        QXPipeWrite(c, message.data() + 10, static_cast<uint32_t>(reply), 10000);
        s_service.afterReply();
      } else {
        pause(11000);  // past the caller's wait
      }
    }
    QXPipeClose(c);
    if (taken) pipe->give();
  }
}

struct Shm {
  std::string name;
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  uint8_t* view = nullptr;
  QXNamedEventHandle request = QX_INVALID_HANDLE, reply = QX_INVALID_HANDLE;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
};

void setReady(Shm& s, bool ready) {
  std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(s.view + 2)).store(ready && s_options.ready ? 1 : 0);
}

bool makeShm(Shm& s) {
  const std::string req = s.name + "/REQ", rep = s.name + "/REP", mtx = s.name + "/MTX";
  // A client that kept the channel of an engine before this one still
  // holds its objects: they are taken as they are, as an engine's create
  // calls take them, with nothing signalled.
  if (QX_FAILED(QXNamedEventCreate(req.c_str(), 0, 0, &s.request)) ||
      QX_FAILED(QXNamedEventCreate(rep.c_str(), 0, 0, &s.reply)) ||
      QX_FAILED(QXNamedMutexCreate(mtx.c_str(), 0, &s.mutex)))
    return false;
  QXNamedEventReset(s.request);
  QXNamedEventReset(s.reply);
  uint64_t size = 0;
  if (QX_FAILED(QXSharedMemOpen(s.name.c_str(), QX_OPEN_CREATE | QX_OPEN_READ | QX_OPEN_WRITE, 0, kView, &s.section)) ||
      QX_FAILED(QXFileGetSize(s.section, &size)) || size < kView)
    return false;
  void* address = nullptr;
  if (QX_FAILED(QXSharedMemAttach(s.section, QX_OPEN_READ | QX_OPEN_WRITE, &address))) return false;
  s.view = static_cast<uint8_t*>(address);
  std::memset(s.view, 0, kView);
  std::memcpy(s.view + 4, req.data(), std::min<size_t>(req.size(), 47));
  std::memcpy(s.view + 52, rep.data(), std::min<size_t>(rep.size(), 47));
  std::memcpy(s.view + 100, mtx.data(), std::min<size_t>(mtx.size(), 47));
  rle::putU32(s.view + 148, s_options.capacity);
  setReady(s, true);
  return true;
}

void serveShm(rle::Engine& engine, Shm* s) {
  std::vector<uint8_t> message(kMessageRoom);
  while (!s_stop) {
    if (QXNamedEventWait(s->request, kPoll) != QX_S_OK) continue;
    // Not ready while it serves: a caller that maps the view meanwhile is
    // refused, one that waits for the channel mutex finds it ready again.
    setReady(*s, false);
    const uint32_t length = std::min<uint32_t>(rle::getU32(s->view + 152), kView - 160);
    std::memcpy(message.data(), s->view + 160, length);
    const int64_t reply = answer(engine, s->name, message.data(), length);
    if (reply < 0) {
      setReady(*s, true);
      continue;
    }
    std::memcpy(s->view + 170, message.data() + 10, static_cast<size_t>(reply));
    rle::putU32(s->view + 156, s_options.replyLength >= 0 ? static_cast<uint32_t>(s_options.replyLength)
                                                          : static_cast<uint32_t>(reply));
    setReady(*s, true);
    QXNamedEventSet(s->reply);
    s_service.afterReply();
  }
}

bool parseVersion(const std::string& text, rle::Config* c) {
  uint32_t a = 0, b = 0;
  const size_t dot = text.find('.');
  if (dot == std::string::npos || !rle::parseNumber(text.substr(0, dot), &a) ||
      !rle::parseNumber(text.substr(dot + 1), &b))
    return false;
  c->major = static_cast<uint16_t>(a);
  c->minor = static_cast<uint16_t>(b);
  return true;
}

bool parse(const std::vector<std::string>& args, Options* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    uint32_t n = 0;
    if (a == "--pipe" && more) o->pipes.push_back(args[++i]);
    else if (a == "--shm" && more) o->shms.push_back(args[++i]);
    else if (a == "--script" && more) o->script = args[++i];
    else if (a == "--record" && more) o->record = args[++i];
    else if (a == "--log" && more) o->log = args[++i];
    else if (a == "--version" && more && parseVersion(args[++i], &o->config)) {}
    else if (a == "--ready" && more && rle::parseNumber(args[++i], &n)) o->ready = n != 0;
    else if (a == "--reply-len" && more && rle::parseNumber(args[++i], &n)) o->replyLength = n;
    else if (a == "--no-reply") o->reply = false;
    else if (a == "--engine-service") o->engineService = true;
    else if (a == "--capacity" && more && rle::parseNumber(args[++i], &n)) o->capacity = n;
    else if (a == "--kill-at" && more && rle::parseNumber(args[++i], &n)) o->killAt = n;
    else if (a == "--instances" && more && rle::parseNumber(args[++i], &n) && n > 0) o->instances = n;
    else return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "AUTOSTART") {
    const std::string self = argv[0];
    std::ofstream(self + ".started", std::ios::app) << "AUTOSTART\n";
    std::ofstream(self + ".pid") << getpid() << '\n';
    std::ifstream in(self + ".args");
    args.clear();
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) args.push_back(line);
  }
  if (!parse(args, &s_options)) {
    std::fprintf(stderr, "qltest_adminlocal: bad arguments\n");
    return 2;
  }
  rle::Script script;
  if (!s_options.script.empty()) {
    std::ifstream in(s_options.script);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!script.parse(text.str(), &error)) {
      std::fprintf(stderr, "qltest_adminlocal: %s\n", error.c_str());
      return 2;
    }
  }
  rle::Recorder recorder;
  if (!recorder.open(s_options.record)) return 2;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  s_holdLeft = script.setting("hold", 0);
  rle::Engine engine(s_options.config, script, recorder);
  rle::registerAdminOperations(engine);
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<std::unique_ptr<Shm>> shms;
  for (const std::string& name : s_options.pipes) {
    auto p = std::make_unique<Pipe>();
    p->name = name;
    const std::set<std::string> before = listeners();
    if (QX_FAILED(QXPipeCreate(name.c_str(), &p->handle))) {
      std::fprintf(stderr, "qltest_adminlocal: cannot create pipe %s\n", name.c_str());
      return 1;
    }
    for (const std::string& path : listeners())
      if (!before.count(path)) p->path = path;
    for (uint32_t i = 0; i < s_options.instances; ++i) threads.emplace_back(serveInstance, std::ref(engine), p.get());
    pipes.push_back(std::move(p));
  }
  for (const std::string& name : s_options.shms) {
    auto s = std::make_unique<Shm>();
    s->name = name;
    if (!makeShm(*s)) {
      std::fprintf(stderr, "qltest_adminlocal: cannot create channel %s\n", name.c_str());
      return 1;
    }
    threads.emplace_back(serveShm, std::ref(engine), s.get());
    shms.push_back(std::move(s));
  }
  std::printf("READY pid=%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  for (int signo = 0; sigwait(&stopSignals, &signo) == 0 && signo == SIGUSR1;) releaseHeld();
  {
    std::lock_guard<std::mutex> lock(s_holdLock);
    s_stop = true;
    s_holdChanged.notify_all();
  }
  for (std::thread& t : threads) t.join();
  for (auto& p : pipes) {
    QXPipeClose(p->handle);
    for (int fd : p->fillers) close(fd);
  }
  for (auto& s : shms) {
    setReady(*s, false);
    QXSharedMemDetach(s->view);
    QXSharedMemClose(s->section);
    QXNamedEventClose(s->request);
    QXNamedEventClose(s->reply);
    QXNamedMutexClose(s->mutex);
  }
  recorder.flush();
  return 0;
}
