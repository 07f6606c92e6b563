#include "engine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

bool Recorder::open(const std::string& path) {
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return m_fd >= 0;
}

void Recorder::record(char face, const void* bytes, uint32_t length) {
  std::vector<uint8_t> out(5 + length);
  out[0] = static_cast<uint8_t>(face);
  putU32(out.data() + 1, length);
  if (length) std::memcpy(out.data() + 5, bytes, length);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return;
  // One write per record, so a reader never sees half of one.
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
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

void dieNow(bool kill, int code) {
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

}  // namespace

Engine::Outcome Engine::process(Block& block) {
  m_recorder.record(block.face, block.bytes, block.length);
  countRequest();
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
  Handler handler;
  // Only engine requests ('K', 'N') reach the handlers; proxy requests
  // (class 13) and key exchanges (class 14) are not this engine's.
  const uint16_t kind = block.kind();
  const uint8_t cls = block.bytes[kHdrClass];
  if (isProxyRequest(block)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    handler = m_proxy;
  } else if ((kind == kKindK || kind == kKindN) && cls != 13 && cls != 14) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(op);
    if (it == m_handlers.end()) it = m_handlers.find(op % 100);
    if (it != m_handlers.end()) handler = it->second;
  }
  // An engine answers 1 (invalid operation) to what it does not know.
  // What it does not know comes back as it came (the transport tests
  // read their bytes back).
  const uint16_t status = handler ? handler(block) : 1;
  putU16(block.bytes + kHdrStatus, status);
  if (status && handler) clearReturnedLengths(block);
  return Outcome::Answer;
}

}  // namespace rle
