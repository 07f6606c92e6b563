// A local administration component for the administration library's
// tests: it serves pipes and shared-memory channels that take the local
// message prefix (7 probe, 8 request, 12 open, 13 close) and answers the
// requests with the record-level test engine's administration handlers.
//
// usage: qltest_adminlocal [--pipe NAME]... [--shm NAME]... [--version M.m]
//          [--script FILE] [--record FILE] [--ready 0] [--reply-len N]
//          [--no-reply] [--kill-at N] [--capacity N] [--log FILE]
//   --ready 0      the view's ready word stays 0
//   --reply-len N  every reply states N bytes at offset 156
//   --no-reply     requests are never answered (the reply event stays unset)
//   --capacity N   the request capacity the view states (default: all)
//   --kill-at N    SIGKILL on the Nth request (code 8) after it is taken
//   --log FILE     one line per message: "<channel> <code>"
//   --engine-service  component 22 answers as a machine's engine service
//                  does (register, load, status, enable, unload, end) and
//                  each of those requests is logged as "G|S <option>"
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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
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
  bool engineService = false;
};

std::atomic<bool> s_stop{false};
std::atomic<uint32_t> s_requests{0};
std::mutex s_logLock;
Options s_options;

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

void servePipe(rle::Engine& engine, std::string name, QXPipeHandle pipe) {
  std::vector<uint8_t> message(kMessageRoom);
  while (!s_stop) {
    QXPipeHandle c = QX_INVALID_HANDLE;
    if (QXPipeAccept(pipe, kPoll, &c) != QX_S_OK) continue;
    uint32_t got = 0;
    if (QXPipeRead(c, message.data(), kMessageRoom, 10000, &got) == QX_S_OK) {
      const int64_t reply = answer(engine, name, message.data(), got);
      if (reply >= 0) {
        QXPipeWrite(c, message.data() + 10, static_cast<uint32_t>(reply), 10000);
        s_service.afterReply();
      }
      else std::this_thread::sleep_for(std::chrono::milliseconds(11000));  // past the caller's wait
    }
    QXPipeClose(c);
  }
}

struct Shm {
  std::string name;
  QXSharedMemHandle section = QX_INVALID_HANDLE;
  uint8_t* view = nullptr;
  QXNamedEventHandle request = QX_INVALID_HANDLE, reply = QX_INVALID_HANDLE;
  QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
};

bool makeShm(Shm& s) {
  const std::string req = s.name + "/REQ", rep = s.name + "/REP", mtx = s.name + "/MTX";
  if (QXNamedEventCreate(req.c_str(), 0, 0, &s.request) != QX_S_CREATED ||
      QXNamedEventCreate(rep.c_str(), 0, 0, &s.reply) != QX_S_CREATED ||
      QXNamedMutexCreate(mtx.c_str(), 0, &s.mutex) != QX_S_CREATED)
    return false;
  if (QXSharedMemOpen(s.name.c_str(), QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE | QX_OPEN_READ | QX_OPEN_WRITE, 0, kView,
                      &s.section) != QX_S_CREATED)
    return false;
  void* address = nullptr;
  if (QX_FAILED(QXSharedMemAttach(s.section, QX_OPEN_READ | QX_OPEN_WRITE, &address))) return false;
  s.view = static_cast<uint8_t*>(address);
  std::memset(s.view, 0, kView);
  std::memcpy(s.view + 4, req.data(), std::min<size_t>(req.size(), 47));
  std::memcpy(s.view + 52, rep.data(), std::min<size_t>(rep.size(), 47));
  std::memcpy(s.view + 100, mtx.data(), std::min<size_t>(mtx.size(), 47));
  rle::putU32(s.view + 148, s_options.capacity);
  rle::putU16(s.view + 2, s_options.ready ? 1 : 0);
  return true;
}

void serveShm(rle::Engine& engine, Shm* s) {
  std::vector<uint8_t> message(kMessageRoom);
  while (!s_stop) {
    if (QXNamedEventWait(s->request, kPoll) != QX_S_OK) continue;
    const uint32_t length = std::min<uint32_t>(rle::getU32(s->view + 152), kView - 160);
    std::memcpy(message.data(), s->view + 160, length);
    const int64_t reply = answer(engine, s->name, message.data(), length);
    if (reply < 0) continue;
    std::memcpy(s->view + 170, message.data() + 10, static_cast<size_t>(reply));
    rle::putU32(s->view + 156, s_options.replyLength >= 0 ? static_cast<uint32_t>(s_options.replyLength)
                                                          : static_cast<uint32_t>(reply));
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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  rle::Engine engine(s_options.config, script, recorder);
  rle::registerAdminOperations(engine);
  std::vector<std::thread> threads;
  std::vector<QXPipeHandle> pipes;
  std::vector<std::unique_ptr<Shm>> shms;
  for (const std::string& name : s_options.pipes) {
    QXPipeHandle p = QX_INVALID_HANDLE;
    if (QX_FAILED(QXPipeCreate(name.c_str(), &p))) {
      std::fprintf(stderr, "qltest_adminlocal: cannot create pipe %s\n", name.c_str());
      return 1;
    }
    pipes.push_back(p);
    threads.emplace_back(servePipe, std::ref(engine), name, p);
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
  int signo = 0;
  sigwait(&stopSignals, &signo);
  s_stop = true;
  for (std::thread& t : threads) t.join();
  for (QXPipeHandle p : pipes) QXPipeClose(p);
  for (auto& s : shms) {
    rle::putU16(s->view + 2, 0);
    QXSharedMemDetach(s->view);
    QXSharedMemClose(s->section);
    QXNamedEventClose(s->request);
    QXNamedEventClose(s->reply);
    QXNamedMutexClose(s->mutex);
  }
  recorder.flush();
  return 0;
}
