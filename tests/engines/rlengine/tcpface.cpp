/*
 * Serves framed request blocks over loopback TCP and can spoil its answers as a script asks. An
 * accept thread for each listener starts a detached thread for each connection. That thread reads
 * one block, offers it first to the velt handler, answers class-9 messages here and hands the rest
 * to the engine, which answers in the same buffer. Scripted rules then alter the finished answer,
 * and their order matters. The threads share one stop flag, which the accept and receive loops
 * look at between timed waits.
 */
#include "tcpface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>

namespace rle {

namespace {

constexpr int kPollMs = 200;
constexpr uint32_t kControlClass = 9;
constexpr uint32_t kControlCommand = 34;
constexpr uint32_t kControlRecords = 36;

// Receives until the buffer holds one whole block (the header's length),
// taking what the socket has in one call. The socket's receive time-out
// lets a stop be seen. 1 with *total set; 0 at the end of the stream or on
// stop; -1 on an error.
int receiveBlock(int fd, std::vector<uint8_t>& buffer, size_t* have, uint32_t* total,
                 const std::atomic<bool>& stop) {
  for (;;) {
    // The test for a whole block comes before the stop test and the receive, so a block already in
    // the buffer is returned without touching the socket. For 70000 bytes the u16 holds 4464 and
    // the high byte 1: 65536 + 4464.
    if (*have >= kHeaderSize) {
      uint32_t length = getU16(buffer.data()) | (static_cast<uint32_t>(buffer[kHdrLengthHigh]) << 16);
      // A header that announces less than its own size counts as a bare header, so a block uses up
      // at least 32 bytes and the stream moves on.
      if (length < kHeaderSize) length = kHeaderSize;
      // The spare 64 KiB keeps the size given to recv above zero while a block is incomplete. With
      // no room left recv would return 0, which is taken below for the end of the stream.
      if (buffer.size() < length + 0x10000) buffer.resize(length + 0x10000, 0);
      if (*have >= length) {
        *total = length;
        return 1;
      }
    }
    if (stop) return 0;
    const ssize_t n = recv(fd, buffer.data() + *have, buffer.size() - *have, 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    *have += static_cast<size_t>(n);
  }
}

bool sendAll(int fd, const uint8_t* at, size_t count) {
  while (count) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the whole process. A short send is continued from where it stopped.
    const ssize_t n = send(fd, at, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void putRecord(std::vector<uint8_t>& out, uint32_t tag, const void* value, uint32_t length) {
  // An offset is kept instead of a pointer because resize may move the storage. Records follow
  // each other without padding, so a number record takes 12 bytes: tag, length and a 4-byte value.
  const size_t at = out.size();
  out.resize(at + 8 + length);
  putU32(out.data() + at, tag);
  putU32(out.data() + at + 4, length);
  if (length) std::memcpy(out.data() + at + 8, value, length);
}

void putNumberRecord(std::vector<uint8_t>& out, uint32_t tag, uint32_t value) {
  uint8_t v[4];
  putU32(v, value);
  putRecord(out, tag, v, 4);
}

// A communications-control message: the 32-byte header (of `like` when
// given), u16 0, the command, the records and the end tag.
std::vector<uint8_t> controlMessage(const uint8_t* like, uint16_t command, const std::vector<uint8_t>& records) {
  // Sized once: the records and the end tag follow the fixed part.
  std::vector<uint8_t> out(kControlRecords + records.size() + 4, 0);
  // The copy goes in first so that the length, status and class written below replace the
  // sender's, while the other header bytes go back as they came. With no records the message is 36
  // + 4 = 40 bytes.
  if (like) std::memcpy(out.data(), like, kHeaderSize);
  putU32(out.data() + 6, kHeaderSize);
  out[kHdrClass] = kControlClass;
  putU16(out.data() + kHdrStatus, 0);
  putU16(out.data() + 32, 0);
  putU16(out.data() + kControlCommand, command);
  if (!records.empty()) std::memcpy(out.data() + kControlRecords, records.data(), records.size());
  putU16(out.data(), static_cast<uint16_t>(out.size()));
  out[kHdrLengthHigh] = static_cast<uint8_t>(out.size() >> 16);
  return out;
}

int listenOn(int family, int backlog, uint16_t* port, std::string* error) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage a{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    len = sizeof *in6;
  }
  // The port in the zeroed address is still 0, so the kernel picks a free one, and getsockname
  // below finds out which. On failure the error text is taken before close, which may change
  // errno.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0) {
    *error = std::strerror(errno);
    close(fd);
    return -1;
  }
  len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return fd;
}

// Connects to our own listener until the kernel stops completing
// connections: its accept queue is then full.
std::vector<int> fillQueue(int listener) {
  std::vector<int> fds;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fds;
  // The attempt that does not complete within 300 ms ends the loop, but its descriptor stays in
  // the list with the completed ones. They must stay open to hold the queue full; stop closes
  // them. Sixteen is the bound if the queue does not fill.
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    fds.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (errno != EINPROGRESS || poll(&p, 1, 300) <= 0) break;
  }
  return fds;
}

}  // namespace

bool TcpFace::start(std::string* error) {
  std::string why;
  const bool full = m_engine.script().hasSetting("tcp-queue-full");
  const int backlog = full ? 0 : 64;
  m_listen4 = listenOn(AF_INET, backlog, &m_port4, &why);
  if (m_listen4 < 0) {
    *error = "cannot listen on 127.0.0.1: " + why;
    return false;
  }
  m_listen6 = listenOn(AF_INET6, backlog, &m_port6, &why);
  if (m_listen6 < 0) {
    std::fprintf(stderr, "qlrlengine: no ::1 on this machine (%s); IPv6 face skipped\n", why.c_str());
    m_port6 = 0;
  }
  // No accept thread is started in this mode, since accepting would make room in the queue again.
  if (full) {
    m_fillers = fillQueue(m_listen4);
    if (m_listen6 >= 0) {
      const std::vector<int> more = fillQueue(m_listen6);
      m_fillers.insert(m_fillers.end(), more.begin(), more.end());
    }
    return true;
  }
  m_threads.emplace_back([this] { acceptLoop(m_listen4); });
  if (m_listen6 >= 0) m_threads.emplace_back([this] { acceptLoop(m_listen6); });
  return true;
}

void TcpFace::stop() {
  m_stop = true;
  // The accept threads are joined before the listeners are closed; otherwise a loop could poll a
  // descriptor number already given to something else. The cleared lists and the -1 values let the
  // destructor repeat the call.
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  for (int fd : m_fillers) close(fd);
  m_fillers.clear();
  if (m_listen4 >= 0) close(m_listen4);
  if (m_listen6 >= 0) close(m_listen6);
  m_listen4 = m_listen6 = -1;
}

void TcpFace::acceptLoop(int listener) {
  while (!m_stop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval tick{0, kPollMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // The counter is shared by both accept loops, hence atomic; the first connection is channel 1.
    const int channel = ++m_connections;
    // Connection threads end by themselves (end of stream or stop).
    std::thread([this, fd, channel] { serve(fd, channel); }).detach();
  }
}

bool TcpFace::control(const uint8_t* message, uint32_t length, std::vector<uint8_t>* reply) {
  // A message under 36 bytes has no room for a command. It gets 0xFFFF, which falls to the default
  // case and is not answered.
  const uint16_t command = length >= kControlRecords ? getU16(message + kControlCommand) : 0xFFFF;
  Script& script = m_engine.script();
  std::vector<uint8_t> records;
  switch (command) {
    case 0:  // NewSession: a protocol level and no keep-alive, so no VELT
      putNumberRecord(records, 1, 15);
      break;
    case 6: {  // GetTCPIPSerialNumber
      Rule rule;
      if (script.take("serial-refuse", 0, &rule, false)) putNumberRecord(records, 9, rule.value);
      else putNumberRecord(records, 53, script.setting("serial-number", 1001));
      break;
    }
    case 2:  // Reconnect: no server session to resume
      putNumberRecord(records, 9, 1);
      break;
    default:  // EndSession, SendToMe, KeepAlive take no reply
      return false;
  }
  *reply = controlMessage(message, command, records);
  return true;
}

void TcpFace::serve(int fd, int channel) {
  Script& script = m_engine.script();
  // Kept from request to request: it only grows, and leaves room for the
  // handlers to answer more than was asked.
  std::vector<uint8_t> buffer(2 * 0x10000, 0);
  VeltConn velt;
  velt.fd = fd;
  m_velt.begin(velt);
  // One receive per request: what came after the block (the client's next
  // one) waits here while the block is answered in place.
  size_t have = 0;
  std::vector<uint8_t> ahead;
  for (;;) {
    // A block that came together with the previous one is put back at the front, so receiveBlock
    // can return it without waiting for more data.
    if (!ahead.empty()) {
      std::memcpy(buffer.data(), ahead.data(), ahead.size());
      have = ahead.size();
      ahead.clear();
    }
    uint32_t total = 0;
    if (receiveBlock(fd, buffer, &have, &total, m_stop) <= 0) break;
    if (have > total) ahead.assign(buffer.begin() + total, buffer.begin() + static_cast<std::ptrdiff_t>(have));
    have = 0;

    bool keep = true;
    if (m_velt.intercept(velt, buffer.data(), total, &keep)) {
      if (!keep) break;
      continue;
    }
    if (buffer[kHdrClass] == kControlClass) {
      m_engine.recorder().record('T', buffer.data(), total);
      m_engine.countRequest();
      std::vector<uint8_t> reply;
      if (control(buffer.data(), total, &reply) && !sendAll(fd, reply.data(), reply.size())) break;
      continue;
    }

    Block b;
    b.face = 'T';
    b.bytes = buffer.data();
    b.length = total;
    b.capacity = static_cast<uint32_t>(buffer.size());
    b.channel = channel;
    if (velt.active() && !m_velt.before(velt, buffer, &b.length, b.operation())) break;
    // The sequence and the operation are read now because the answer is written over the request.
    const uint16_t sequence = getU16(buffer.data() + 12);
    const uint32_t op = b.operation();
    Rule die;
    const bool dies = script.take("tcp-die", op, &die);
    // With value 0 the process ends before the engine sees the request, so the request is recorded
    // here. With another value the end waits until the answer is ready and half of it has been
    // sent.
    if (dies && !die.value) {
      m_engine.recorder().record('T', b.bytes, b.length);
      dieNow(die.value2 != 0);
    }
    const Engine::Outcome outcome = m_engine.process(b);
    if (outcome == Engine::Outcome::Hang) {
      // Never answered: keep reading so that the peer sees no close.
      continue;
    }
    if (outcome == Engine::Outcome::Drop) break;
    Rule rule;
    uint32_t length = b.length;
    // The extra zero bytes are added before setLength, so the header counts them: a 65-byte answer
    // with 300 extra announces 365.
    if (script.take("tcp-extra", op, &rule)) {
      if (length + rule.value > buffer.size()) buffer.resize(length + rule.value, 0);
      std::memset(buffer.data() + length, 0, rule.value);
      length += rule.value;
    }
    b.bytes = buffer.data();
    b.setLength(length);
    // This must follow setLength, which would overwrite the 16. Just the header is sent, whatever
    // the extra rule added before.
    if (script.take("tcp-short-header", op, &rule)) {
      putU16(buffer.data(), 16);
      buffer[kHdrLengthHigh] = 0;
      length = kHeaderSize;
    }
    if (script.take("tcp-unsolicited", op, &rule)) {
      const std::vector<uint8_t> unsolicited = controlMessage(buffer.data(), 4, {});
      if (!sendAll(fd, unsolicited.data(), unsolicited.size())) break;
    }
    if (dies) {
      sendAll(fd, buffer.data(), length / 2);
      usleep(50 * 1000);
      dieNow(die.value2 != 0);
    }
    // With velt active the answer leaves through its after step, so the tcp-segments rule is not
    // looked up and lastSequence is not set here.
    if (velt.active()) {
      if (!m_velt.after(velt, buffer, length, op, sequence)) break;
      continue;
    }
    if (script.take("tcp-segments", op, &rule)) {
      bool ok = true;
      for (uint32_t i = 0; i < length && ok; ++i) {
        ok = sendAll(fd, buffer.data() + i, 1);
        usleep(200);
      }
      if (!ok) break;
    } else if (!sendAll(fd, buffer.data(), length)) {
      break;
    }
    velt.lastSequence = sequence;
  }
  close(fd);
}

}  // namespace rle
