/*
 * Serves local clients through named shared memory, events and, depending on the mode, a session
 * buffer or a pipe. start() creates the objects, publishes their names and limits in InitData and
 * then starts a thread per slot, plus one for the session buffer or the pipe. Function requests
 * arrive through that last thread and are answered by function(); request blocks arrive in a
 * slot's memory and go to Engine::process(). The threads wait in short turns and look at m_stop in
 * between, and stop() joins them before it releases what they use.
 */
#include "localface.h"
#include "pipequeue.h"

#include <fcntl.h>
#include <unistd.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace rle {

namespace {

// A fixed name, unlike those built by name(), which carry the process id. Clients start here and
// read the other names from the buffer.
const char kSessionBufferName[] = "Global\\ZCVNX/CLNT/SESSION/BUFFER";
const char kPipeName[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";
// The longest wait for an event or a connection before a thread looks at m_stop again.
constexpr uint32_t kPollMs = 200;

// InitData fields
constexpr uint32_t kInitDsVers = 0, kInitState = 2, kInitSession = 8, kInitMaxData = 26, kInitThreads = 30;
// Offsets for slot 0, from the start of InitData; slot i adds kInitSlotStride * i.
constexpr uint32_t kSlotDsVers = 34, kSlotReserved = 42, kSlotBufName = 50, kSlotSubmitName = 98,
                   kSlotReturnName = 146, kSlotAttachName = 194, kSlotProcessor = 246;
// Session buffer fields
constexpr uint32_t kSbDsVers = 0, kSbState = 2, kSbSubmitName = 4, kSbReturnName = 52, kSbMutexName = 100,
                   kSbRequestLength = 152, kSbReplyLength = 156, kSbRequest = 160, kSbReply = 242;

// A word of InitData that changes while clients and our threads read it.
void storeShared16(uint8_t* at, uint16_t value) {
  // The release order lets a reader that loads the new value with acquire order also see what was
  // written before it.
  __atomic_store_n(reinterpret_cast<uint16_t*>(at), value, __ATOMIC_RELEASE);
}

// Cuts the name to kNameSize - 1 bytes, so the zeroed field always ends in a terminator.
void putName(uint8_t* at, const std::string& name) {
  std::memset(at, 0, kNameSize);
  std::memcpy(at, name.data(), std::min<size_t>(name.size(), kNameSize - 1));
}

std::string hr(QXRESULT r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
  return text;
}

// With `reuse`, a section that a client still holds from an engine that
// died is taken over, as a Windows engine would find it.
bool createMemory(const std::string& name, uint32_t size, QXHandle* handle, uint8_t** view, std::string* error,
                  bool reuse = false) {
  // The exclusive open accepts a newly created section and nothing else. The second open, without
  // the exclusive flag, may also find an existing one, which QX_S_OK tells apart from
  // QX_S_CREATED. Other results become QX_E_FAIL, so that a success code with another meaning does
  // not pass the check below.
  QXRESULT r = QXSharedMemOpen(name.c_str(), QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE | QX_OPEN_READ | QX_OPEN_WRITE, 0,
                               size, handle);
  if (r != QX_S_CREATED && reuse) {
    r = QXSharedMemOpen(name.c_str(), QX_OPEN_CREATE | QX_OPEN_READ | QX_OPEN_WRITE, 0, size, handle);
    if (r == QX_S_OK) std::fprintf(stderr, "qlrlengine: %s was still held; taken over\n", name.c_str());
    else if (r != QX_S_CREATED) r = QX_E_FAIL;
  } else if (r != QX_S_CREATED) {
    r = QX_E_FAIL;
  }
  if (QX_FAILED(r)) {
    *error = "cannot create " + name;
    return false;
  }
  void* address = nullptr;
  // If mapping fails the handle stays open in *handle; stop() closes those kept in the members and
  // slots.
  const QXRESULT a = QXSharedMemAttach(*handle, QX_OPEN_READ | QX_OPEN_WRITE, &address);
  if (QX_FAILED(a)) {
    *error = "cannot map " + name + ": " + hr(a);
    return false;
  }
  *view = static_cast<uint8_t*>(address);
  // A section that was taken over still holds the old engine's fields, so it is cleared like a new
  // one.
  std::memset(*view, 0, size);
  return true;
}

bool createEvent(const std::string& name, QXHandle* handle, std::string* error) {
  const QXRESULT r = QXNamedEventCreate(name.c_str(), 0, 0, handle);
  // An event that already exists is an error too, since another process could be setting or
  // waiting on it.
  if (r != QX_S_CREATED) {
    *error = "cannot create event " + name + ": " + hr(r);
    return false;
  }
  return true;
}

// Takes every place in the pipe's accept queue, so that callers see it busy.
std::vector<int> fillQueue() {
  const std::vector<std::string> paths = listeningPipePaths();
  return paths.empty() ? std::vector<int>() : fillPipeQueue(paths.front());
}

}  // namespace

// The reply to a pipe query: token at 2, the count at 6, entries from 10
// ({u32 0, u32 length, a socket address with a Windows family number}),
// all within 82 bytes. Returns the reply's length.
uint32_t LocalFace::pipeQuery(uint8_t* reply) {
  Script& script = m_engine.script();
  std::vector<std::string> kinds = script.words("pipe-query");
  // The ports are used when the script says nothing. A script entry without words leaves `kinds`
  // empty, and the reply then has no addresses.
  if (!script.hasWords("pipe-query")) {
    if (m_port4) kinds.push_back("ipv4");
    if (m_port6) kinds.push_back("ipv6");
  }
  uint32_t at = 10, count = 0;
  for (const std::string& kind : kinds) {
    // The 8-byte entry head and the longest address, the 28 bytes of an IPv6 one.
    uint8_t entry[8 + 28] = {};
    uint32_t length = 0;
    if (kind == "ipv4" || kind == "any4" || kind == "overlong") {
      length = 16;
      // The family is little-endian but the port is in network order: port 5000 (0x1388) is stored
      // as 0x13, 0x88.
      putU16(entry + 8, 2);
      entry[10] = static_cast<uint8_t>(m_port4 >> 8);
      entry[11] = static_cast<uint8_t>(m_port4);
      if (kind != "any4") entry[12] = 127, entry[15] = 1;
    } else if (kind == "ipv6" || kind == "any6") {
      length = 28;
      // 23 is AF_INET6 on Windows; Linux has another number for it, so the system's constant would
      // not do here.
      putU16(entry + 8, 23);
      entry[10] = static_cast<uint8_t>(m_port6 >> 8);
      entry[11] = static_cast<uint8_t>(m_port6);
      if (kind != "any6") entry[8 + 8 + 15] = 1;  // ::1
    } else if (kind == "ipx") {
      // Two bytes of family and twelve of network, node and socket number.
      length = 14;
      putU16(entry + 8, 6);
      std::memcpy(entry + 10, "\0\0\0\1\x02\x03\x04\x05\x06\x07\x12\x34", 12);
    } else {
      // An unknown word adds no entry and is not counted.
      continue;
    }
    // "overlong" announces 200 bytes while the 16 of an IPv4 address follow; `at` still moves by
    // the real length.
    putU32(entry + 4, kind == "overlong" ? 200 : length);
    // The first entry that does not fit ends the list. Three IPv4 entries just fit: 10 + 3 * 24 =
    // 82.
    if (at + 8 + length > kPipeQueryReplySize) break;
    std::memcpy(reply + at, entry, 8 + length);
    at += 8 + length;
    ++count;
  }
  // The script can announce another count than the entries written; the returned length does not
  // follow it.
  putU32(reply + 6, script.setting("pipe-query-count", count));
  return at;
}

std::string LocalFace::name(const std::string& tail) const {
  return "Global\\ZCVNX/" + tail + "/" + std::to_string(getpid());
}

bool LocalFace::createSlot(uint32_t i, std::string* error) {
  Slot& s = m_slots[i];
  const std::string base = "Global\\ZCVNX/SLOT/" + std::to_string(getpid()) + "/" + std::to_string(i);
  // slotLoop() works out its capacity from the same sum without kSlotHeader, so the two have to
  // change together.
  const uint32_t size = kSlotHeader + config().maxData + kSlotBufferExtra;
  if (!createMemory(base + "/BUF", size, &s.memory, &s.view, error)) return false;
  putU32(s.view, 0xFFFFFFFFu);
  // When one of these fails, the handles made so far stay in the slot for stop().
  if (!createEvent(base + "/SUB", &s.submit, error) || !createEvent(base + "/RET", &s.ret, error)) return false;
  uint8_t* at = m_initView + kInitSlotStride * i;
  putU16(at + kSlotDsVers, static_cast<uint16_t>(m_engine.script().setting("slot-dsvers:" + std::to_string(i), 0)));
  putU32(at + kSlotReserved, m_engine.script().setting("slot-reserved:" + std::to_string(i), 0));
  putName(at + kSlotBufName, base + "/BUF");
  putName(at + kSlotSubmitName, base + "/SUB");
  putName(at + kSlotReturnName, base + "/RET");
  putName(at + kSlotAttachName, base + "/ATT");
  putU16(at + kSlotProcessor, 0xFFFF);
  return true;
}

bool LocalFace::start(std::string* error) {
  const Config& c = config();
  Script& script = m_engine.script();
  m_initName = name("INIT");
  if (!createMemory(m_initName, initDataSize(c.maxSlots), &m_init, &m_initView, error)) return false;
  putU16(m_initView + kInitDsVers, static_cast<uint16_t>(script.setting("initdata-dsvers", 0)));
  // The scripted state is published at once unless "enginestate-after" gives a request count to
  // wait for; until then clients read 1.
  const bool stateAtOnce = script.hasSetting("enginestate") && script.setting("enginestate-after", 0) == 0;
  putU16(m_initView + kInitState, static_cast<uint16_t>(stateAtOnce ? script.setting("enginestate", 1) : 1));
  // The low 24 bits of the process id under a fixed top byte: process 1000 (0x3E8) gives
  // 0x5E0003E8.
  putU32(m_initView + kInitSession, 0x5E000000u | (static_cast<uint32_t>(getpid()) & 0xFFFFFF));
  putU32(m_initView + kInitMaxData, c.maxData);
  putU16(m_initView + kInitThreads, static_cast<uint16_t>(c.slots));
  // Sized once, before the threads start: slotLoop() keeps a reference to its slot, which a later
  // resize would leave dangling.
  m_slots.resize(c.maxSlots);
  for (uint32_t i = 0; i < c.maxSlots; ++i)
    if (!createSlot(i, error)) return false;
  if (script.hasSetting("enginestate") && !stateAtOnce) {
    const uint64_t after = script.setting("enginestate-after", 0);
    const uint16_t state = static_cast<uint16_t>(script.setting("enginestate", 1));
    uint8_t* view = m_initView;
    // Set before this face's threads run, as the hook is read without a lock. process() and
    // function() count a request before they handle it, so with a count of 3 the third request is
    // already handled under the new state.
    m_engine.setCountHook([view, after, state](uint64_t n) {
      if (n >= after) storeShared16(view + kInitState, state);
    });
  }

  if (c.mode == "buffer") {
    const std::string submit = name("CLNT/SESSION/SUBMIT"), ret = name("CLNT/SESSION/RETURN"),
                      mutex = name("CLNT/SESSION/MUTEX");
    if (!createEvent(submit, &m_sessSubmit, error) || !createEvent(ret, &m_sessReturn, error)) return false;
    const QXRESULT r = QXNamedMutexCreate(mutex.c_str(), 0, &m_sessMutex);
    if (r != QX_S_CREATED) {
      *error = "cannot create mutex " + mutex + ": " + hr(r);
      return false;
    }
    // Last, so that a client that finds it finds everything it names.
    if (!createMemory(kSessionBufferName, kSessionBufferSize, &m_session, &m_sessionView, error, true)) return false;
    putName(m_sessionView + kSbSubmitName, submit);
    putName(m_sessionView + kSbReturnName, ret);
    putName(m_sessionView + kSbMutexName, mutex);
    putU16(m_sessionView + kSbDsVers, static_cast<uint16_t>(script.setting("dsvers", 0)));
    // Written after the names. Until then the cleared buffer shows state 0, the same value stop()
    // leaves behind.
    putU16(m_sessionView + kSbState, static_cast<uint16_t>(script.setting("sessmgrstate", 1)));
  } else if (c.mode == "pipe") {
    const QXRESULT r = QXPipeCreate(kPipeName, &m_pipe);
    if (QX_FAILED(r)) {
      *error = std::string("cannot create the pipe: ") + hr(r);
      return false;
    }
    // Busy from the first call on: the queue is full before the ready line.
    if (script.setting("pipe-busy", 0)) m_fillers = fillQueue();
  }

  // Every slot up to maxSlots gets its thread now, so function 4 can open more slots by raising a
  // number in InitData.
  for (uint32_t i = 0; i < c.maxSlots; ++i) m_threads.emplace_back([this, i] { slotLoop(i); });
  if (c.mode == "buffer") m_threads.emplace_back([this] { sessionLoop(); });
  if (c.mode == "pipe") m_threads.emplace_back([this] { pipeLoop(); });
  return true;
}

// The join comes first because the threads use the views and handles released below. It takes up
// to about kPollMs, or longer while the pipe thread is inside a read or write, which may last
// 10000 ms each.
void LocalFace::stop() {
  m_stop = true;
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  // Clients that still hold the objects see the engine gone.
  if (m_sessionView) storeShared16(m_sessionView + kSbState, 0);
  if (m_initView) storeShared16(m_initView + kInitState, 0);
  for (Slot& s : m_slots) {
    // Tested one by one, since a start() that failed half way leaves slots with some of their
    // objects.
    if (s.view) QXSharedMemDetach(s.view);
    if (s.memory != QX_INVALID_HANDLE) QXSharedMemClose(s.memory);
    if (s.submit != QX_INVALID_HANDLE) QXNamedEventClose(s.submit);
    if (s.ret != QX_INVALID_HANDLE) QXNamedEventClose(s.ret);
  }
  m_slots.clear();
  // pipeLoop() takes these over as it begins, so some are left here only if that thread did not
  // run.
  for (int fd : m_fillers) close(fd);
  m_fillers.clear();
  if (m_sessionView) QXSharedMemDetach(m_sessionView);
  if (m_session != QX_INVALID_HANDLE) QXSharedMemClose(m_session);
  if (m_sessSubmit != QX_INVALID_HANDLE) QXNamedEventClose(m_sessSubmit);
  if (m_sessReturn != QX_INVALID_HANDLE) QXNamedEventClose(m_sessReturn);
  if (m_sessMutex != QX_INVALID_HANDLE) QXNamedMutexClose(m_sessMutex);
  if (m_pipe != QX_INVALID_HANDLE) QXPipeClose(m_pipe);
  if (m_initView) QXSharedMemDetach(m_initView);
  if (m_init != QX_INVALID_HANDLE) QXSharedMemClose(m_init);
  m_sessionView = m_initView = nullptr;
  // With everything reset, a second stop() finds nothing to release.
  m_session = m_sessSubmit = m_sessReturn = m_sessMutex = m_pipe = m_init = QX_INVALID_HANDLE;
}

void LocalFace::slotLoop(uint32_t index) {
  Slot& s = m_slots[index];
  const uint32_t capacity = config().maxData + kSlotBufferExtra;
  while (!m_stop) {
    if (QXNamedEventWait(s.submit, kPollMs) != QX_S_OK) continue;
    Block b;
    b.face = 'S';
    b.bytes = s.view + kSlotHeader;
    b.capacity = capacity;
    b.channel = static_cast<int>(index);
    // The client writes this length, so it is cut to the buffer's capacity. The byte at 14 holds
    // bits 16-23: a low word of 16 and a high byte of 1 make 65552.
    b.length = std::min(capacity, static_cast<uint32_t>(getU16(b.bytes)) | (static_cast<uint32_t>(b.bytes[kHdrLengthHigh]) << 16));
    // For another outcome the event stays unset and the client keeps waiting, while this thread
    // goes on to the slot's next submit.
    if (m_engine.process(b) == Engine::Outcome::Answer) QXNamedEventSet(s.ret);
  }
}

// Returns false when the request must stay unanswered; the caller then sends nothing. `reply` must
// have room for kFunctionReplySize bytes.
bool LocalFace::function(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t* replyLength) {
  m_engine.recorder().record('F', request, length);
  m_engine.countRequest();
  std::memset(reply, 0, kFunctionReplySize);
  const uint16_t func = length >= 4 ? getU16(request + 2) : 0;
  // The reply size the client asks for. The length below is kept between 2, for the status word,
  // and kFunctionReplySize, so a request for 0 bytes still gets its status.
  const uint32_t memSize = length >= 12 ? getU32(request + 8) : kFunctionReplySize;
  Script& script = m_engine.script();
  Rule rule;
  if (script.take("kill-func", func, &rule, false)) dieNow(true);
  if (script.take("hang-func", func, &rule, false)) return false;
  *replyLength = std::max<uint32_t>(2, std::min(memSize, kFunctionReplySize));
  uint16_t status = 0;
  // A scripted status replaces the function's work: function 4 then opens no slots.
  if (script.take("funcstatus", func, &rule, false)) {
    status = static_cast<uint16_t>(rule.value);
  } else if (func == 1) {
    putName(reply + 2, m_initName);
  } else if (func == 3) {
  } else if (func == 4) {
    // The count is read and written back under one lock, so that two calls cannot both add to the
    // same old value.
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t now = getU16(m_initView + kInitThreads);
    if (now >= config().maxSlots) {
      status = 1;
    } else {
      // With 2 slots and a maximum of 8, successive calls give 4, 6 and 8, and the next one is
      // answered with status 1.
      const uint32_t more = std::max<uint32_t>(1, config().slots);
      storeShared16(m_initView + kInitThreads, static_cast<uint16_t>(std::min(config().maxSlots, now + more)));
    }
  } else if (func == 11 && memSize == kPipeQueryMemSize) {
    // Function 11 has two forms, told apart by the reply size asked for. Both put the token at 2;
    // the pipe query adds the addresses behind it and sets its own length.
    putU32(reply + 2, script.setting("token", 0x1234ABCDu));
    *replyLength = pipeQuery(reply);
  } else if (func == 11) {
    putU32(reply + 2, script.setting("token", 0x1234ABCDu));
  } else {
    status = 1;
  }
  putU16(reply, status);
  // Applied last, so it overrides the lengths set above, and it may be 0.
  if (script.take("funcreply-len", func, &rule, false)) *replyLength = std::min(rule.value, kFunctionReplySize);
  return true;
}

void LocalFace::sessionLoop() {
  uint8_t reply[kFunctionReplySize];
  while (!m_stop) {
    if (QXNamedEventWait(m_sessSubmit, kPollMs) != QX_S_OK) continue;
    // The length comes from shared memory and is limited before the copy. function() then works on
    // the private copy, which the client cannot change meanwhile.
    const uint32_t length = std::min(getU32(m_sessionView + kSbRequestLength), kFunctionRequestSize);
    uint8_t request[kFunctionRequestSize] = {};
    std::memcpy(request, m_sessionView + kSbRequest, length);
    uint32_t replyLength = 0;
    if (!function(request, length, reply, &replyLength)) continue;
    std::memcpy(m_sessionView + kSbReply, reply, replyLength);
    putU32(m_sessionView + kSbReplyLength, replyLength);
    // Set after the bytes and their length are in place, because the client reads them once it
    // wakes.
    QXNamedEventSet(m_sessReturn);
  }
}

void LocalFace::pipeLoop() {
  const uint32_t busy = m_engine.script().setting("pipe-busy", 0);
  // From here on this thread owns the descriptors and has to close them on each way out.
  std::vector<int> fillers = std::move(m_fillers);
  const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy);
  uint8_t reply[kFunctionReplySize];
  std::vector<QXHandle> held;  // connections never answered
  while (!m_stop) {
    if (!fillers.empty()) {
      // 0xFFFFFFFF keeps the pipe busy until stop(). Other values are checked every 200 ms, so 500
      // frees the queue after about 600 ms.
      if (busy == 0xFFFFFFFFu || std::chrono::steady_clock::now() < busyUntil) {
        usleep(kPollMs * 1000);
        continue;
      }
      for (int fd : fillers) close(fd);
      fillers.clear();
    }
    QXHandle c = QX_INVALID_HANDLE;
    if (QXPipeAccept(m_pipe, kPollMs, &c) != QX_S_OK) continue;
    uint8_t request[512] = {};
    uint32_t got = 0;
    if (QXPipeRead(c, request, sizeof request, 10000, &got) == QX_S_OK && got > 0) {
      uint32_t replyLength = 0;
      if (!function(request, got, reply, &replyLength)) {
        // Never answered: the caller's wait must run out, not see a close.
        held.push_back(c);
        continue;
      }
      // A scripted length of 0 sends nothing, and the client just sees the connection close.
      if (replyLength) QXPipeWrite(c, reply, replyLength, 10000);
    }
    QXPipeClose(c);
  }
  // Some are left if stop() came during the busy time.
  for (int fd : fillers) close(fd);
  for (QXHandle h : held) QXPipeClose(h);
}

}  // namespace rle
