// The network transport (through the communications layer) and the local
// transport (through the local engine channel).
#include "transports.h"

#include <qlclient/installdir.h>
#include <qxcore/qxmodule.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace QCOMSRB {

namespace {


// The kernel's id of the thread, passed to the communications layer as the task value.
uint32_t callingThread() noexcept { return static_cast<uint32_t>(gettid()); }

// The install folder's path buffer; longer paths than this fail.
constexpr uint32_t kPathCapacity = 1024;

}  // namespace

// Waits until no request is open, then marks the gate busy. The mutex guards only the flag and is
// not held for the request, since a std::mutex must be unlocked by the thread that locked it. A
// thread that enters twice without a leave in between blocks itself.
void RequestGate::enter() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_free.wait(hold, [&] { return !m_busy; });
  m_busy = true;
}

void RequestGate::leave() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_busy = false;
  }
  // One waiter is enough, as only one can take the gate. Notifying after the lock is dropped
  // spares the woken thread a second wait on the mutex.
  m_free.notify_one();
}

// ---------------------------------------------------------------------------
// The communications layer

const char16_t* const CNslLib::kSymbols[13] = {
    u"nlInitialize",        u"nlCloseSession",
    u"nlDeinitialize",      u"nlGetAuthenticationContext",
    u"nlGetSessionInfo",    u"nlGetEngineVersion",
    u"nlTransactRequest",   u"nlTransactRequestWithProcessID",
    u"nlOpenSessionByName", u"nlOpenSessionByNameWithProcessID",
    u"nlNormalizePath",     u"nlGetAddrByName",
    u"nlGetAddrByNameASCII",
};

// A destructor does not run for an object whose constructor throws, so each failure after the load
// calls unload itself before throwing.
CNslLib::CNslLib(const QXWCHAR* library) : m_library(QX_INVALID_HANDLE) {
  QXWCHAR path[kPathCapacity];
  if (GetInstallBinPath(library, kPathCapacity, path) != 0) throw qx::Exception();
  if (QX_FAILED(QXLibOpen(path, &m_library))) {
    // Puts the member back to the invalid value, whatever the failed open left in it.
    m_library = QX_INVALID_HANDLE;
    throw qx::Exception();
  }
  for (int i = 0; i < 13; ++i) {
    // All thirteen names must resolve, including the eight that no typed pointer is made for. A
    // library lacking one of them is refused here, before it is started.
    if (QX_FAILED(QXLibGetSymbol(m_library, kSymbols[i], &m_entries[i])) || m_entries[i] == nullptr) {
      unload();
      throw qx::Exception();
    }
  }
  nlInitialize = reinterpret_cast<InitializeFn>(m_entries[0]);
  nlCloseSession = reinterpret_cast<CloseSessionFn>(m_entries[1]);
  nlDeinitialize = reinterpret_cast<DeinitializeFn>(m_entries[2]);
  nlTransactRequest = reinterpret_cast<TransactRequestFn>(m_entries[6]);
  nlOpenSessionByName = reinterpret_cast<OpenSessionByNameFn>(m_entries[8]);
  if (nlInitialize() != 0) {
    unload();
    throw qx::Exception();
  }
  // Set last, so the destructor shuts down only a layer whose start succeeded.
  m_started = true;
}

CNslLib::~CNslLib() {
  // The task value of the opens; a failure cannot be reported from here.
  if (m_started) nlDeinitialize(callingThread());
  unload();
}

// Can be called again without harm, as the handle is invalid after the first call. Addresses in
// m_entries are cleared because they point into the closed library.
void CNslLib::unload() noexcept {
  if (m_library != QX_INVALID_HANDLE) QXLibClose(m_library);
  m_library = QX_INVALID_HANDLE;
  std::memset(m_entries, 0, sizeof m_entries);
}

std::string toUsAscii(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  // Works on UTF-16 units, so a character outside the basic plane gives two question marks. A name
  // such as "Zürich" becomes "Z?rich".
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

CNslTransport::CNslTransport(const std::u16string& server, const QXWCHAR* library)
    : m_buffer(kLowerArea), m_lib(library) {
  const std::string name = toUsAscii(server);
  uint32_t handle = 0xFFFFFFFFu;
  // m_lib is already loaded and started here, being a member built before this body. If the open
  // fails, the exception destroys m_lib, which stops and unloads the layer.
  if (m_lib.nlOpenSessionByName(&handle, name.c_str(), 0, kServiceAgent, callingThread()) != 0)
    throw qx::Exception();
  m_session = handle;
  m_open = true;
}

CNslTransport::~CNslTransport() {
  // The session must be closed in this body: m_lib is destroyed after it, and the function pointer
  // would then lead into an unloaded library.
  if (m_open) m_lib.nlCloseSession(m_session);
  m_open = false;
}

QXRESULT CNslTransport::Create(const std::u16string& server, IQcomProxyTransport** out,
                               const QXWCHAR* library) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CNslTransport* made = nullptr;
  QXRESULT hr = qx::callAtBoundary([&] { made = new CNslTransport(server, library); });
  // Only lack of memory keeps its own code; other failures of loading, starting or opening come
  // back as E_FAIL.
  if (QX_FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
  made->AddRef();
  *out = made;
  return S_OK;
}

QXRESULT CNslTransport::QueryInterface(QXREFIID iid, void** out) { return AnswerTransportUnknown(this, iid, out); }

QXRESULT CNslTransport::BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) {
  if (area == nullptr || capacity == nullptr || handle == nullptr) return E_POINTER;
  // Blocks while another request is open. After S_OK the caller owns the buffer and must call
  // EndRequest even if Send or Receive fails, or the next BeginRequest waits forever.
  m_gate.enter();
  m_readPosition = 0;
  *area = m_buffer.data();
  *capacity = kLowerArea;
  *handle = 0;
  return S_OK;
}

QXRESULT CNslTransport::EndRequest(int32_t) {
  m_gate.leave();
  return S_OK;
}

QXRESULT CNslTransport::Send(int32_t, uint32_t length) {
  // The length is checked against the area but not passed on; the layer takes it from the request
  // block itself.
  if (length > kLowerArea) return E_INVALIDARG;
  m_readPosition = 0;
  // Request and reply share the buffer; both carry their own lengths.
  if (m_lib.nlTransactRequest(m_session, m_buffer.data(), m_buffer.data(), kLowerArea) != 0) return E_FAIL;
  return S_OK;
}

// Hands out a pointer into the shared buffer, not a copy, so the bytes last only until the next
// Send or the end of the request. The limit is the whole area and not the reply's length, which
// the caller must read from the reply. If 100 bytes remain and 300 are asked for, *length becomes
// 100; the next call gives 0 with S_OK.
QXRESULT CNslTransport::Receive(int32_t, const uint8_t** data, uint32_t* length) {
  if (data == nullptr || length == nullptr) return E_POINTER;
  const uint32_t n = std::min(*length, kLowerArea - m_readPosition);
  *data = m_buffer.data() + m_readPosition;
  m_readPosition += n;
  *length = n;
  return S_OK;
}

QXRESULT CNslTransport::GetTransportFlags(uint32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = QCOM_TRANSPORT_PROTECTED | QCOM_TRANSPORT_REMOTE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// The local engine channel

namespace {

// The channel state shared by every local transport of the process: which
// channel, and how many transports use it.
struct CLocalEngStaticInit {
  std::mutex lock;
  const LocalChannel* channel = nullptr;
  uint32_t users = 0;
};

CLocalEngStaticInit& localState() {
  // A function-local static is built on first use and its initialization is thread-safe, so no
  // start-up order has to be kept.
  static CLocalEngStaticInit state;
  return state;
}

}  // namespace

// Affects transports created later; existing ones keep the channel pointer they were built with.
// Null selects the router's channel again, and that channel is also what is returned when no other
// was set.
const LocalChannel* useLocalChannel(const LocalChannel* channel) noexcept {
  CLocalEngStaticInit& state = localState();
  std::lock_guard<std::mutex> hold(state.lock);
  const LocalChannel* previous = state.channel != nullptr ? state.channel : routerLocalChannel();
  state.channel = channel;
  return previous;
}

uint32_t CShmTransport::liveCount() noexcept {
  CLocalEngStaticInit& state = localState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.users;
}

QXRESULT CShmTransport::Create(IQcomProxyTransport** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CLocalEngStaticInit& state = localState();
  const LocalChannel* channel = nullptr;
  {
    // The lock covers choice, attach and count together, so the last transport's shutdown cannot
    // fall between an attach and its count.
    std::lock_guard<std::mutex> hold(state.lock);
    channel = state.channel != nullptr ? state.channel : routerLocalChannel();
    if (channel == nullptr) return E_FAIL;
    channel->prepare();
    if (channel->attach() != 0) return E_FAIL;
    // Counted only after attach succeeded; a failed attach leaves the count alone.
    ++state.users;
  }
  CShmTransport* made = nullptr;
  QXRESULT hr = qx::callAtBoundary([&] { made = new CShmTransport(channel); });
  if (QX_FAILED(hr)) {
    std::lock_guard<std::mutex> hold(state.lock);
    // No object exists whose destructor would give the count back, so it is undone here, with the
    // same shutdown when it reaches 0.
    if (--state.users == 0) channel->shutdown(0);
    return hr;
  }
  made->AddRef();
  *out = made;
  return S_OK;
}

CShmTransport::~CShmTransport() {
  // A slot still held by an unfinished request goes back before the channel may be shut down
  // below.
  if (m_haveSlot) m_channel->release(m_slot.index);
  // Only the last local transport closes the process's channel.
  CLocalEngStaticInit& state = localState();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.users != 0 && --state.users == 0) m_channel->shutdown(0);
}

QXRESULT CShmTransport::QueryInterface(QXREFIID iid, void** out) { return AnswerTransportUnknown(this, iid, out); }

QXRESULT CShmTransport::BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) {
  if (area == nullptr || capacity == nullptr || handle == nullptr) return E_POINTER;
  m_gate.enter();
  LocalSlot slot;
  if (m_channel->acquire(&slot) != 0 || slot.buffer == nullptr) {
    // The gate was entered above and the caller will not call EndRequest after a failure, so it
    // must be reopened here or later requests would block.
    m_gate.leave();
    return E_FAIL;
  }
  m_slot = slot;
  m_haveSlot = true;
  // The slot's own size bounds what is written into shared memory.
  m_capacity = std::min(slot.size, kLowerArea);
  m_readPosition = 0;
  *area = m_slot.buffer;
  *capacity = m_capacity;
  *handle = 0;
  return S_OK;
}

QXRESULT CShmTransport::EndRequest(int32_t) {
  // The slot is returned and cleared while the gate is still closed. Opening it first would let
  // the next request store its slot in m_slot and have it released here.
  if (m_haveSlot) m_channel->release(m_slot.index);
  m_haveSlot = false;
  m_slot = LocalSlot();
  m_gate.leave();
  return S_OK;
}

QXRESULT CShmTransport::Send(int32_t, uint32_t length) {
  if (!m_haveSlot) return E_UNEXPECTED;
  if (length > m_capacity) return E_INVALIDARG;
  m_readPosition = 0;
  // One call does both directions; the reply is then read from the same slot buffer, starting at
  // position 0.
  if (m_channel->sendReceive(&m_slot) != 0) return E_FAIL;
  return S_OK;
}

QXRESULT CShmTransport::Receive(int32_t, const uint8_t** data, uint32_t* length) {
  if (data == nullptr || length == nullptr) return E_POINTER;
  if (!m_haveSlot) return E_UNEXPECTED;
  // m_readPosition never passes m_capacity, as each step is cut to what remains, so the
  // subtraction cannot wrap.
  const uint32_t n = std::min(*length, m_capacity - m_readPosition);
  *data = m_slot.buffer + m_readPosition;
  m_readPosition += n;
  *length = n;
  return S_OK;
}

QXRESULT CShmTransport::GetTransportFlags(uint32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = QCOM_TRANSPORT_LOCAL;
  return S_OK;
}

}  // namespace QCOMSRB
