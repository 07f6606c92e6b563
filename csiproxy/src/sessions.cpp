// The proxy session and the request-block session.
#include "sessions.h"

#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace QCOMSRB {

namespace {


// Describes memory without copying it, so data must outlive the descriptor. The length goes into
// both the descriptor and its single buffer.
QxcBufferDesc descriptor(void* data, uint32_t length, uint32_t kind) noexcept {
  return QxcBufferDesc{length, 1, QxcBuffer{length, kind, data}};
}

// Hands out the next part of a reply.
QXRESULT handOut(const uint8_t* reply, uint32_t replyLength, uint32_t* position, const uint8_t** data,
                 uint32_t* length) noexcept {
  // The position never passes replyLength, so the subtraction below cannot wrap. With a 100-byte
  // reply at position 90, a request for 40 gives 10 bytes, and the next one gives 0 bytes with
  // S_OK.
  if (data == nullptr || length == nullptr) return E_POINTER;
  const uint32_t n = std::min(*length, replyLength - *position);
  *data = reply == nullptr ? nullptr : reply + *position;
  *position += n;
  *length = n;
  return S_OK;
}

// Exactly `want` bytes of the lower layer's reply, else E_FAIL.
QXRESULT receiveAll(IQcomProxyTransport* lower, int32_t handle, uint32_t want, const uint8_t** data) noexcept {
  uint32_t got = want;
  *data = nullptr;
  QXRESULT hr = lower->Receive(handle, data, &got);
  if (QX_FAILED(hr)) return hr;
  // A short answer counts as a failure, not as a part to be continued. A null pointer is accepted
  // only when nothing was wanted.
  if (got != want || (want != 0 && *data == nullptr)) return E_FAIL;
  return S_OK;
}

using ReplyHeaderReader = QXRESULT (*)(const uint8_t*, uint32_t, uint32_t, uint32_t*) noexcept;

// Sends `total` bytes of the begun request and reads its whole reply: the
// header of `headerSize` bytes checked by `read` against `bound`, then the
// rest, which stays in the lower layer (*body, *rest).
QXRESULT transfer(IQcomProxyTransport* lower, int32_t handle, uint32_t total, uint32_t headerSize,
                  ReplyHeaderReader read, uint32_t bound, const uint8_t** body, uint32_t* rest) noexcept {
  QXRESULT hr = lower->Send(handle, total);
  if (QX_FAILED(hr)) return hr;
  const uint8_t* header = nullptr;
  uint32_t got = headerSize;
  hr = lower->Receive(handle, &header, &got);
  if (QX_FAILED(hr)) return hr;
  // The header may arrive short, so the reader gets the real count and checks it before touching a
  // field. A request-block total of 132 leaves 100 in *rest, which is what receiveAll then
  // demands.
  hr = read(header, got, bound, rest);
  if (QX_FAILED(hr)) return hr;
  return receiveAll(lower, handle, *rest, body);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers of outside input

QXRESULT readFrameReplyHeader(const uint8_t* header, uint32_t got, uint32_t bound, uint32_t* rest) noexcept {
  if (header == nullptr || got < kFrameHeader) return E_FAIL;
  const uint32_t total = getU32(header + 12);
  // The lower limit keeps the subtraction below from wrapping: a total of 24 leaves 0, while 23
  // would leave a huge count. The upper limit holds the reply to the area of the request.
  if (total < kFrameHeader || total > bound) return E_FAIL;
  if (getU32(header) != kFrameMagic || getU32(header + 4) != kFrameVersion) return E_FAIL;
  *rest = total - kFrameHeader;
  return S_OK;
}

QXRESULT readSrbReplyHeader(const uint8_t* header, uint32_t got, uint32_t bound, uint32_t* rest) noexcept {
  if (header == nullptr || got < kSrbHeader) return E_FAIL;
  // The length is 24 bits wide in two pieces. A full area of 65536 bytes has 0 in the first two
  // bytes and 1 in byte 14, so reading the low half alone would give 0.
  const uint32_t total = getU16(header) | (static_cast<uint32_t>(header[14]) << 16);
  if (total < kSrbHeader || total > bound) return E_FAIL;
  if (getU16(header + 10) != 0) return E_FAIL;
  *rest = total - kSrbHeader;
  return S_OK;
}

QXRESULT readProbeReply(const uint8_t* payload, uint32_t length, EngineVersion* version) noexcept {
  // The last field read is the single byte at offset 32, hence 33 bytes at least. *version is left
  // untouched on failure.
  if (payload == nullptr || length < 33) return E_FAIL;
  version->major = getU16(payload + 28);
  version->minor = getU16(payload + 30);
  version->type = payload[32];
  return S_OK;
}

QXRESULT copyKeyExchangeReply(const uint8_t* payload, uint32_t length, uint8_t* area, uint32_t capacity) noexcept {
  if (length > capacity) return E_FAIL;
  // An empty payload succeeds even with a null pointer and leaves the area as it was.
  if (length != 0) {
    if (payload == nullptr) return E_FAIL;
    std::memcpy(area, payload, length);
  }
  return S_OK;
}

// The fields follow one another without padding, so some 32-bit values start at offsets such as 6
// and 22. The last one ends at 28, the size of the payload.
void writeProbePayload(uint8_t* p) noexcept {
  std::memset(p, 0, kProbePayload);
  putU32(p + 0, 60);
  putU16(p + 4, 32);
  putU32(p + 6, 0);
  putU32(p + 10, 0);
  putU16(p + 14, 26);
  putU32(p + 16, 0);
  p[20] = 0;
  p[21] = 0;
  putU32(p + 22, 10);
  putU16(p + 26, 0);
}

// Nothing is cleared beforehand, so the fields must cover all 56 bytes, as the caller's array is
// uninitialized: 4 bytes, eight words up to 36, two halves up to 40, then four words up to 56.
void writeClosingPayload(uint8_t* p) noexcept {
  static const uint32_t words[] = {28, 88, 0, 0, 88, 0, 0, 0};
  putU16(p + 0, 0x0790);
  putU16(p + 2, 0);
  for (int i = 0; i < 8; ++i) putU32(p + 4 + 4 * i, words[i]);
  putU16(p + 36, 0x0700);
  putU16(p + 38, 0x4ADB);
  putU32(p + 40, 0x514D014Du);
  putU32(p + 44, 0);
  putU32(p + 48, 0xFFFFFFFFu);
  putU32(p + 52, 0);
}

// ---------------------------------------------------------------------------
// What both layers share

SessionLayer::~SessionLayer() { hold(nullptr); }

// Naming one base fixes which pointer is returned, so repeated queries give the same identity.
QXRESULT SessionLayer::QueryInterface(QXREFIID iid, void** out) {
  return AnswerTransportUnknown(static_cast<IQcomProxyTransport*>(this), iid, out);
}

void SessionLayer::hold(IQcomProxyTransport* lower) noexcept {
  // The new layer is counted before the old one is released, so passing the layer already held
  // does not destroy it in between.
  if (lower != nullptr) lower->AddRef();
  if (m_lower != nullptr) m_lower->Release();
  m_lower = lower;
}

QXRESULT SessionLayer::beginLower(uint32_t least, int32_t* handle) {
  uint8_t* lowerArea = nullptr;
  uint32_t lowerCapacity = 0;
  QXRESULT hr = m_lower->BeginRequest(&lowerArea, &lowerCapacity, handle);
  if (QX_FAILED(hr)) return hr;
  // A capacity equal to `least` is enough. The request must be ended here, because a caller that
  // sees the failure will not end it.
  if (lowerArea == nullptr || lowerCapacity < least) {
    m_lower->EndRequest(*handle);
    return E_FAIL;
  }
  m_area = lowerArea;
  // m_capacity later serves as the bound for the reply too, so the cap limits both directions.
  m_capacity = std::min(lowerCapacity, kLowerArea);
  clearReply();
  return S_OK;
}

QXRESULT SessionLayer::EndRequest(int32_t handle) {
  if (m_lower == nullptr) return E_UNEXPECTED;
  // The reply may point into the lower layer's memory for this request, so it is forgotten before
  // that request ends.
  clearReply();
  return m_lower->EndRequest(handle);
}

// The handle is ignored: a layer keeps one reply at a time, and successive calls walk through it.
// Without a reply the result is S_OK with 0 bytes.
QXRESULT SessionLayer::Receive(int32_t, const uint8_t** data, uint32_t* length) {
  return handOut(m_reply, m_replyLength, &m_readPosition, data, length);
}

// ---------------------------------------------------------------------------
// The proxy session

QXRESULT CQcomSession::SetTransport(IQcomProxyTransport* lower) {
  hold(lower);
  if (m_lower == nullptr) return S_OK;
  uint32_t flags = 0;
  // The flags themselves are dropped; the call only passes on whether the lower layer can answer.
  // The layer stays held even if it cannot.
  return m_lower->GetTransportFlags(&flags);
}

QXRESULT CQcomSession::BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) {
  if (area == nullptr || capacity == nullptr || handle == nullptr) return E_POINTER;
  if (m_lower == nullptr) return E_UNEXPECTED;
  QXRESULT hr = beginLower(kFrameHeader, handle);
  if (QX_FAILED(hr)) return hr;
  // The caller writes its payload straight behind this header, so no copy is needed in Send. An
  // area of 65536 bytes leaves 65512 for the payload.
  std::memset(m_area, 0, kFrameHeader);
  putU32(m_area, kFrameMagic);
  putU32(m_area + 4, kFrameVersion);
  *area = m_area + kFrameHeader;
  *capacity = m_capacity - kFrameHeader;
  return S_OK;
}

QXRESULT CQcomSession::Send(int32_t handle, uint32_t length) {
  if (m_lower == nullptr || m_area == nullptr) return E_UNEXPECTED;
  // beginLower let through no area smaller than the header, so this subtraction cannot wrap.
  if (length > m_capacity - kFrameHeader) return E_INVALIDARG;
  clearReply();
  // The length is known only now and includes the header: a payload of 100 is written as 124.
  putU32(m_area + 12, length + kFrameHeader);
  putU32(m_area + 16, 0);
  const uint8_t* body = nullptr;
  uint32_t rest = 0;
  const QXRESULT hr = transfer(m_lower, handle, length + kFrameHeader, kFrameHeader, &readFrameReplyHeader,
                               m_capacity, &body, &rest);
  if (QX_FAILED(hr)) return hr;
  // The reply is not copied; it stays in the lower layer and Receive hands out pointers into it.
  m_reply = body;
  m_replyLength = rest;
  return S_OK;
}

QXRESULT CQcomSession::GetTransportFlags(uint32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = 0;
  return m_lower == nullptr ? S_OK : m_lower->GetTransportFlags(flags);
}

// ---------------------------------------------------------------------------
// The request-block session

CSrbSession::CSrbSession() noexcept : m_processId(static_cast<uint16_t>(QXProcessGetID())) {}

// The closing request needs the lower layer, which the base destructor releases only after this
// body. Its result is ignored, since nothing could act on it.
CSrbSession::~CSrbSession() {
  if (m_lower != nullptr) {
    uint8_t closing[kClosingPayload];
    writeClosingPayload(closing);
    std::vector<uint8_t> ignored;
    exchange(kKindEngine, 0, closing, kClosingPayload, &ignored);
  }
  dropEncryption();
}

void CSrbSession::dropEncryption() noexcept {
  m_encrypt = false;
  // Swapping with an empty vector gives the memory back, which clear() would not do. Every pointer
  // is set to null after its release, so this function can run repeatedly and after a set-up that
  // stopped halfway.
  std::vector<uint8_t>().swap(m_staging);
  if (m_context != nullptr) m_context->Release();
  m_context = nullptr;
  if (m_manager != nullptr) m_manager->Release();
  m_manager = nullptr;
}

void CSrbSession::writeHeader(uint8_t* block, uint16_t kind, uint8_t requestClass) const noexcept {
  // The length fields stay zero here; Send and exchange fill them in once the payload size is
  // known.
  std::memset(block, 0, kSrbHeader);
  putU16(block + 2, kind);
  putU32(block + 6, kSrbHeader);
  block[15] = requestClass;
  std::memcpy(block + 16, m_identity, sizeof m_identity);
  block[28] = 'R';
  block[29] = 'P';
  putU16(block + 30, m_processId);
}

QXRESULT CSrbSession::SetTransport(IQcomProxyTransport* lower) {
  // The encryption state was agreed through the old lower layer, so it goes before that layer is
  // replaced.
  dropEncryption();
  hold(lower);
  if (m_lower == nullptr) return S_OK;
  uint32_t flags = 0;
  QXRESULT hr = m_lower->GetTransportFlags(&flags);
  if (QX_FAILED(hr)) return hr;
  // A path that reports both local and remote is not treated as local and goes on to the checks
  // below.
  if ((flags & QCOM_TRANSPORT_LOCAL) != 0 && (flags & QCOM_TRANSPORT_REMOTE) == 0) {
    std::memset(m_identity, 0, 10);
    return S_OK;
  }
  if ((flags & QCOM_TRANSPORT_PROTECTED) != 0) return S_OK;
  hr = qx::callAtBoundary([&] { return setUpEncryption(); });
  // The comparison is with S_OK because a refusal may be a positive status, which QX_FAILED would
  // let pass. Callers must compare the same way to notice it.
  if (hr != S_OK) dropEncryption();
  return hr;
}

// Runs a whole request on the lower layer by itself, apart from m_area and m_reply. The payload
// goes out unencrypted, which lets the set-up use it before any key exists.
QXRESULT CSrbSession::exchange(uint16_t kind, uint8_t requestClass, const uint8_t* payload, uint32_t length,
                               std::vector<uint8_t>* reply) {
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  QXRESULT hr = m_lower->BeginRequest(&area, &capacity, &m_ownHandle);
  if (QX_FAILED(hr)) return hr;
  const int32_t handle = m_ownHandle;
  // The work sits in a lambda so that each early return in it still reaches EndRequest below.
  hr = qx::callAtBoundary([&]() -> QXRESULT {
    capacity = std::min(capacity, kLowerArea);
    // The capacity is compared with the header first, so the subtraction in the last test cannot
    // wrap.
    if (area == nullptr || capacity < kSrbHeader || length > capacity - kSrbHeader) return E_FAIL;
    writeHeader(area, kind, requestClass);
    if (length != 0) std::memcpy(area + kSrbHeader, payload, length);
    putU16(area, static_cast<uint16_t>(length + kSrbHeader));
    area[14] = static_cast<uint8_t>((length + kSrbHeader) >> 16);
    const uint8_t* body = nullptr;
    uint32_t rest = 0;
    const QXRESULT step =
        transfer(m_lower, handle, length + kSrbHeader, kSrbHeader, &readSrbReplyHeader, capacity, &body, &rest);
    if (QX_FAILED(step)) return step;
    // The body lies in the lower layer's memory, so it is copied before the request ends.
    reply->assign(body, body + rest);
    return S_OK;
  });
  const QXRESULT ended = m_lower->EndRequest(handle);
  // The first failure is reported; the result of EndRequest counts only when the exchange itself
  // worked.
  return QX_FAILED(hr) ? hr : ended;
}

// The order is fixed: create the context, probe the engine's version, then connect in two rounds
// with one exchange between them. Early returns leave the manager and context in their members,
// and SetTransport drops them on any result but S_OK.
QXRESULT CSrbSession::setUpEncryption() {
  QXRESULT hr = QXComCreateObjectByProgID(u"Quillet.QXCManager", nullptr, IID_IQXCManager,
                                          reinterpret_cast<void**>(&m_manager));
  if (QX_FAILED(hr)) {
    m_manager = nullptr;
    return hr;
  }
  if (m_manager == nullptr) return E_FAIL;
  IQXCCredential* credential = nullptr;
  hr = m_manager->CreateCredential(nullptr, &credential, 0, 0);
  if (hr != S_OK) return hr;
  hr = m_manager->CreateContext(credential, &m_context, nullptr, 0);
  // The credential is released before the result is examined, so no path leaks it.
  credential->Release();
  if (hr != S_OK) return hr;
  if (m_context == nullptr) return E_FAIL;
  uint32_t mode = 0;
  hr = m_context->GetAttribute(QXC_ATTR_MODE, &mode);
  if (hr != S_OK) return hr;

  uint8_t probe[kProbePayload];
  writeProbePayload(probe);
  std::vector<uint8_t> reply;
  hr = exchange(kKindProbe, 0, probe, kProbePayload, &reply);
  if (QX_FAILED(hr)) return hr;
  EngineVersion version;
  hr = readProbeReply(reply.data(), static_cast<uint32_t>(reply.size()), &version);
  if (QX_FAILED(hr)) return hr;
  // This applies only when the client insists on encryption. Version 8.49 is refused, while 8.50
  // passes, and so does 9.0, because the minor number counts only for major 8.
  if (mode == QXC_MODE_ALWAYS && (version.major < 8 || (version.major == 8 && version.minor < 50)))
    return QXC_S_CLIENT_REQUIRES_ENCRYPTION;

  std::vector<uint8_t> input(kKeyExchangeArea), output(kKeyExchangeArea);
  // The first round has no token from the engine yet, so the input length is 0; the output is what
  // the engine is sent.
  QxcBufferDesc in = descriptor(input.data(), 0, QXC_BUFFER_EMPTY);
  QxcBufferDesc out = descriptor(output.data(), kKeyExchangeArea, QXC_BUFFER_EMPTY);
  hr = m_context->ConnectContext(&in, &out);
  if (QX_FAILED(hr)) return hr;
  // The length was set by the crypto context and becomes the number of bytes sent, so it is
  // checked against the buffer first.
  if (out.buffer.length > kKeyExchangeArea) return E_FAIL;
  hr = exchange(kKindEngine, kKeyExchangeClass, output.data(), out.buffer.length, &reply);
  if (QX_FAILED(hr)) return hr;
  hr = copyKeyExchangeReply(reply.data(), static_cast<uint32_t>(reply.size()), input.data(), kKeyExchangeArea);
  if (QX_FAILED(hr)) return hr;
  in = descriptor(input.data(), static_cast<uint32_t>(reply.size()), QXC_BUFFER_TOKEN);
  out = descriptor(output.data(), kKeyExchangeArea, QXC_BUFFER_EMPTY);
  // A refusal comes back as a positive crypto status: the stack must not
  // then run in the clear as though it were protected.
  hr = m_context->ConnectContext(&in, &out);
  if (hr != S_OK) return hr;
  uint32_t status = 0;
  hr = m_context->GetStatus(&status);
  if (hr != S_OK) return hr;
  // The status is handed up as the result even when it is positive, which SetTransport treats as a
  // failed set-up.
  if (status != 0) return static_cast<QXRESULT>(status);
  // The mode is read again because the exchange may have settled it differently from the value
  // checked before. With QXC_MODE_NEVER the set-up still succeeds and the session sends plain
  // payloads.
  hr = m_context->GetAttribute(QXC_ATTR_MODE, &mode);
  if (hr != S_OK) return hr;
  if (mode != QXC_MODE_NEVER) {
    // One buffer serves both directions: it holds the plain request before encryption and the
    // plain reply after decryption.
    m_staging.assign(kLowerArea, 0);
    m_encrypt = true;
  }
  return S_OK;
}

QXRESULT CSrbSession::BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) {
  if (area == nullptr || capacity == nullptr || handle == nullptr) return E_POINTER;
  if (m_lower == nullptr) return E_UNEXPECTED;
  // Cipher text is padded by up to 8 bytes and must fit the lower area.
  const uint32_t least = kSrbHeader + (m_encrypt ? 8 : 0);
  // The extra byte guarantees that at least one payload byte can be handed out.
  const QXRESULT hr = beginLower(least + 1, handle);
  if (QX_FAILED(hr)) return hr;
  writeHeader(m_area, 0, kProxyClass);
  if (m_encrypt) {
    *area = m_staging.data();
    // Room for the padding is held back from the caller. With a 65536-byte area this gives 65496
    // bytes, and 8 more make 65504, which is just what remains behind the 32-byte header.
    m_handedOut = std::min(static_cast<uint32_t>(m_staging.size()), m_capacity - least);
  } else {
    *area = m_area + kSrbHeader;
    m_handedOut = m_capacity - kSrbHeader;
  }
  *capacity = m_handedOut;
  return S_OK;
}

QXRESULT CSrbSession::Send(int32_t handle, uint32_t length) {
  if (m_lower == nullptr || m_area == nullptr) return E_UNEXPECTED;
  // The limit is what BeginRequest handed out, not the size of the area, so that the padding still
  // fits.
  if (length > m_handedOut) return E_INVALIDARG;
  clearReply();
  QXRESULT hr = S_OK;
  if (m_encrypt) {
    QxcBufferDesc in = descriptor(m_staging.data(), length, QXC_BUFFER_DATA);
    QxcBufferDesc out = descriptor(m_area + kSrbHeader, m_capacity - kSrbHeader, QXC_BUFFER_EMPTY);
    hr = m_context->EncryptMessage(&in, &out);
    // A positive crypto status becomes E_FAIL, because the layer above tests with QX_FAILED and
    // would take it for success.
    if (hr != S_OK) return QX_FAILED(hr) ? hr : E_FAIL;
    if (out.buffer.length > m_capacity - kSrbHeader) return E_FAIL;
    // From here on the length is that of the cipher text, which is what the header must state.
    length = out.buffer.length;
  }
  const uint32_t total = length + kSrbHeader;
  putU16(m_area, static_cast<uint16_t>(total));
  m_area[14] = static_cast<uint8_t>(total >> 16);
  const uint8_t* body = nullptr;
  uint32_t rest = 0;
  hr = transfer(m_lower, handle, total, kSrbHeader, &readSrbReplyHeader, m_capacity, &body, &rest);
  if (QX_FAILED(hr)) return hr;
  if (m_encrypt) {
    QxcBufferDesc in = descriptor(const_cast<uint8_t*>(body), rest, QXC_BUFFER_ENCRYPTED);
    // The plain reply overwrites the request in m_staging, which has already been encrypted and
    // sent by then.
    QxcBufferDesc out = descriptor(m_staging.data(), static_cast<uint32_t>(m_staging.size()), QXC_BUFFER_EMPTY);
    hr = m_context->DecryptMessage(&in, &out);
    if (hr != S_OK) return QX_FAILED(hr) ? hr : E_FAIL;
    if (out.buffer.length > m_staging.size()) return E_FAIL;
    m_reply = m_staging.data();
    m_replyLength = out.buffer.length;
  } else {
    // Without encryption the reply stays in the lower layer, as in the proxy session.
    m_reply = body;
    m_replyLength = rest;
  }
  return S_OK;
}

QXRESULT CSrbSession::GetTransportFlags(uint32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = 0;
  if (m_lower == nullptr) return S_OK;
  QXRESULT hr = m_lower->GetTransportFlags(flags);
  // The bit is added for any lower layer that answers, whether or not m_encrypt is set;
  // encrypting() tells the two cases apart.
  if (QX_SUCCEEDED(hr)) *flags |= QCOM_TRANSPORT_PROTECTED;
  return hr;
}

}  // namespace QCOMSRB
