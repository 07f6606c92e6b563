#include "engine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace rle {

uint32_t Block::operation() const {
  if (length < kHeaderSize) return 0;
  const uint16_t k = kind();
  if (k == kKindK && length >= 48) return getU16(bytes + 46);
  if (k == kKindN && length >= 40) return getU32(bytes + 36);
  return 0;
}

void Block::setLength(uint32_t total) {
  length = total;
  putU16(bytes, static_cast<uint16_t>(total));
  bytes[kHdrLengthHigh] = static_cast<uint8_t>(total >> 16);
}

namespace {

constexpr size_t kLaneBytes = 1 << 18;  // a lane this full is written out
constexpr size_t kLaneHeader = 13;       // number, face, length
Recorder* s_toFlush = nullptr;

bool writeAll(int fd, const uint8_t* at, size_t count) {
  while (count) {
    const ssize_t n = ::write(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void setRecorderToFlush(Recorder* recorder) { s_toFlush = recorder; }

bool Recorder::open(const std::string& path) {
  // Nothing is kept for /dev/null (the benchmarks' engines).
  if (path == "/dev/null") return true;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (m_fd < 0) return false;
  m_ackPath = path + ".flushed";
  const int ackFd = ::open(m_ackPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (ackFd >= 0) ::close(ackFd);
  const std::string pid = std::to_string(getpid());
  const int pidFd = ::open((path + ".pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (pidFd >= 0) {
    writeAll(pidFd, reinterpret_cast<const uint8_t*>(pid.data()), pid.size());
    ::close(pidFd);
  }
  return true;
}

Recorder::Lane& Recorder::lane() {
  thread_local Recorder* owner = nullptr;
  thread_local Lane* mine = nullptr;
  if (owner != this) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lanes.push_back(std::make_unique<Lane>());
    mine = m_lanes.back().get();
    owner = this;
  }
  return *mine;
}

void Recorder::record(char face, const void* bytes, uint32_t length) {
  if (m_fd < 0) return;  // set once before the engine serves
  Lane& l = lane();
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    const size_t at = l.bytes.size();
    l.bytes.resize(at + kLaneHeader + length);
    uint8_t* p = l.bytes.data() + at;
    const uint64_t number = m_next.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(p, &number, 8);
    p[8] = static_cast<uint8_t>(face);
    putU32(p + 9, length);
    if (length) std::memcpy(p + kLaneHeader, bytes, length);
    held = l.bytes.size();
  }
  if (held >= kLaneBytes) flush();
}

void Recorder::writeOut() {
  for (auto& l : m_lanes) l->mutex.lock();
  struct Entry {
    uint64_t number;
    const uint8_t* record;  // face, length, bytes
    size_t size;
  };
  std::vector<Entry> entries;
  for (auto& l : m_lanes) {
    const std::vector<uint8_t>& b = l->bytes;
    for (size_t at = 0; at + kLaneHeader <= b.size();) {
      Entry e{};
      std::memcpy(&e.number, b.data() + at, 8);
      e.record = b.data() + at + 8;
      e.size = 5 + getU32(b.data() + at + 9);
      entries.push_back(e);
      at += 8 + e.size;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  m_out.clear();
  for (const Entry& e : entries) m_out.insert(m_out.end(), e.record, e.record + e.size);
  // Whole records only, so a reader never sees half of one.
  if (m_fd >= 0 && !m_out.empty()) writeAll(m_fd, m_out.data(), m_out.size());
  for (auto& l : m_lanes) {
    l->bytes.clear();
    l->mutex.unlock();
  }
}

void Recorder::flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  writeOut();
}

void Recorder::flushOnRequest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  writeOut();
  if (m_ackPath.empty()) return;
  // Renamed into place: a reader sees the old count or the new, never an
  // empty or half-written file.
  const std::string count = std::to_string(++m_flushes);
  const std::string next = m_ackPath + ".next";
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = writeAll(fd, reinterpret_cast<const uint8_t*>(count.data()), count.size());
  ::close(fd);
  if (written) ::rename(next.c_str(), m_ackPath.c_str());
}

void Engine::on(uint32_t operation, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[operation] = std::move(handler);
}

Handler Engine::handlerOf(uint32_t operation) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_handlers.find(operation);
  return it == m_handlers.end() ? Handler() : it->second;
}

void Engine::onProxy(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_proxy = std::move(handler);
}

void Engine::onAdmin(std::function<Outcome(Block&)> handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_admin = std::move(handler);
}

void Engine::countRequest() {
  const uint64_t n = ++m_requests;
  if (m_countHook) m_countHook(n);
}

const char* const kProxyFaults[kProxyFaultCount] = {"magic",      "version",   "status",   "frame-past",
                                                    "frame-big",  "block-past", "block-big"};

bool isProxyRequest(const Block& b) {
  return b.length >= kHeaderSize && b.kind() == 0 && b.bytes[kHdrClass] == 13 && b.bytes[28] == 'R' &&
         b.bytes[29] == 'P';
}

bool isAdminRequest(const Block& b) { return b.length >= kHeaderSize && b.bytes[kHdrClass] == kClassAdmin; }

void dieNow(bool kill, int code) {
  if (s_toFlush) s_toFlush->flush();
  if (kill) ::kill(getpid(), SIGKILL);
  _exit(code);
}

namespace {

// A refused request returns no data and no key: the lengths the request
// carried (in the extended form the room the caller offers) go.
void clearReturnedLengths(Block& block) {
  if (block.kind() == kKindK && block.length >= 60) {
    putU16(block.bytes + 36, 0);
    block.bytes[52] = 0;
  } else if (block.kind() == kKindN && block.length >= 88) {
    putU32(block.bytes + 44, 0);
    putU32(block.bytes + 56, 0);
  }
}

// The reply's data and key are the request's own (no handler answered):
// the data sent, the key sent, no position part.
// (The data is the last part of a request: from its offset to the end.)
void echoRequest(Block& b) {
  const bool old = b.kind() == kKindK;
  const uint32_t dataAt = getU32(b.bytes + (old ? 32 : 40));
  const uint32_t length = dataAt < b.length ? b.length - dataAt : 0;
  if (old) {
    putU16(b.bytes + 36, static_cast<uint16_t>(length));
    putU32(b.bytes + 38, 0);
  } else {
    putU32(b.bytes + 44, length);
    putU32(b.bytes + 84, 0);
  }
}

// The reply's data becomes `length` bytes: its own, cut or followed by
// zeros, at the block's end.
void reshapeData(Block& b, uint32_t length) {
  const bool old = b.kind() == kKindK;
  const uint32_t offsetAt = old ? 32 : 40, lengthAt = old ? 36 : 44;
  const uint32_t at = getU32(b.bytes + offsetAt);
  const uint32_t have = old ? getU16(b.bytes + lengthAt) : getU32(b.bytes + lengthAt);
  std::vector<uint8_t> data;
  if (at && at <= b.length && have <= b.length - at) data.assign(b.bytes + at, b.bytes + at + have);
  const uint32_t place = at && at + have == b.length ? at : b.length;
  if (place > b.capacity) return;
  if (old && length > 0xFFFF) length = 0xFFFF;
  data.resize(std::min(length, b.capacity - place), 0);
  if (!data.empty()) std::memmove(b.bytes + place, data.data(), data.size());
  putU32(b.bytes + offsetAt, place);
  if (old) putU16(b.bytes + lengthAt, static_cast<uint16_t>(data.size()));
  else putU32(b.bytes + lengthAt, static_cast<uint32_t>(data.size()));
  b.setLength(place + static_cast<uint32_t>(data.size()));
}

}  // namespace

uint32_t dataRoom(const Block& b) {
  if (b.kind() == kKindK) return b.length >= 38 ? getU16(b.bytes + 36) : 0;
  if (b.kind() == kKindN) return b.length >= 52 ? getU32(b.bytes + 48) : 0;
  return 0;
}

Engine::Outcome Engine::process(Block& block) {
  m_recorder.record(block.face, block.bytes, block.length);
  countRequest();
  // Set before the engine serves and never removed: read without the lock.
  if (m_admin && isAdminRequest(block)) return m_admin(block);
  const uint32_t op = block.operation();
  Rule rule;
  if (m_script.take("kill", op, &rule)) dieNow(true);
  if (m_script.take("exit", op, &rule)) dieNow(false, static_cast<int>(rule.value));
  if (m_script.take("hang", op, &rule)) return Outcome::Hang;
  if (m_script.take("delay", op, &rule)) usleep(rule.value * 1000);
  if (block.length < kHeaderSize) return Outcome::Hang;  // nothing to answer in
  if (m_script.take("status", op, &rule)) {
    putU16(block.bytes + kHdrStatus, static_cast<uint16_t>(rule.value));
    if (rule.value) clearReturnedLengths(block);
    return Outcome::Answer;
  }
  // Handlers are set before the engine serves and never removed: the
  // one found is called in place, not copied.
  const Handler* handler = nullptr;
  // Only engine requests ('K', 'N') reach the handlers; proxy requests
  // (class 13) and key exchanges (class 14) are not this engine's.
  const uint16_t kind = block.kind();
  const uint8_t cls = block.bytes[kHdrClass];
  if (isProxyRequest(block)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_proxy) handler = &m_proxy;
  } else if ((kind == kKindK || kind == kKindN) && cls != 13 && cls != 14) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(op);
    if (it == m_handlers.end()) it = m_handlers.find(op % 100);
    if (it != m_handlers.end() && it->second) handler = &it->second;
  }
  // An engine answers 1 (invalid operation) to what it does not know.
  // What it does not know comes back as it came (the transport tests
  // read their bytes back).
  Rule keep;
  const bool keepData = (kind == kKindK || kind == kKindN) && block.length >= (kind == kKindK ? 60u : 88u) &&
                        m_script.take("status-data", op, &keep);
  block.keepsData = false;
  uint16_t status = handler ? (*handler)(block) : 1;
  if (keepData) {
    if (!handler || (status != 0 && !block.keepsData)) echoRequest(block);
    reshapeData(block, keep.value2);
    status = static_cast<uint16_t>(keep.value);
  } else if (status && handler && !block.keepsData) {
    clearReturnedLengths(block);
  }
  putU16(block.bytes + kHdrStatus, status);
  return Outcome::Answer;
}

}  // namespace rle
