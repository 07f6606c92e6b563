// The proxy stack's reply readers over arbitrary bytes: the first byte
// picks the area the lower layer offers, the rest is the reply block that
// it hands back. The request-block session and the proxy session above it
// read the reply; the probe and key-exchange readers read the same bytes
// as a payload. Nothing may be read or handed out past what arrived.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sessions.h"

namespace {

class ReplyTransport final : public IQcomProxyTransport {
 public:
  ReplyTransport(uint32_t capacity, const uint8_t* reply, size_t size)
      : m_area(capacity), m_reply(reply, reply + size) {}
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override {
    *area = m_area.data();
    *capacity = static_cast<uint32_t>(m_area.size());
    *handle = 1;
    return S_OK;
  }
  QXRESULT EndRequest(int32_t) override { return S_OK; }
  QXRESULT Send(int32_t, uint32_t length) override {
    if (length > m_area.size()) __builtin_trap();
    m_read = 0;
    return S_OK;
  }
  QXRESULT Receive(int32_t, const uint8_t** data, uint32_t* length) override {
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(m_reply.size() - m_read));
    *data = m_reply.data() + m_read;
    m_read += n;
    *length = n;
    return S_OK;
  }
  QXRESULT GetTransportFlags(uint32_t* flags) override {
    *flags = 5;
    return S_OK;
  }
  uint32_t refs() const { return m_refs; }

 private:
  std::vector<uint8_t> m_area;
  std::vector<uint8_t> m_reply;
  uint32_t m_read = 0;
  uint32_t m_refs = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint32_t kAreas[] = {65536, 4096, 100, 56};
  const uint32_t capacity = kAreas[data[0] % 4];
  ++data;
  --size;

  // The payload readers, over memory of the input's own length.
  std::vector<uint8_t> copy(data, data + size);
  QCOMSRB::EngineVersion version;
  QCOMSRB::readProbeReply(copy.data(), static_cast<uint32_t>(copy.size()), &version);
  std::vector<uint8_t> area(QCOMSRB::kKeyExchangeArea);
  QCOMSRB::copyKeyExchangeReply(copy.data(), static_cast<uint32_t>(copy.size()), area.data(),
                                QCOMSRB::kKeyExchangeArea);
  uint32_t rest = 0;
  if (QCOMSRB::readSrbReplyHeader(copy.data(), static_cast<uint32_t>(copy.size()), capacity, &rest) == S_OK &&
      rest > capacity)
    __builtin_trap();

  // The stack over a lower layer that answers the input.
  ReplyTransport lower(capacity, data, size);
  auto* blocks = new QCOMSRB::CSrbSession();
  blocks->AddRef();
  blocks->SetTransport(&lower);
  auto* frames = new QCOMSRB::CQcomSession();
  frames->AddRef();
  frames->SetTransport(blocks);
  uint8_t* request = nullptr;
  uint32_t room = 0;
  int32_t handle = 0;
  if (frames->BeginRequest(&request, &room, &handle) == S_OK) {
    const uint32_t n = std::min<uint32_t>(room, 8);
    std::memset(request, 0x42, n);
    if (frames->Send(handle, n) == S_OK) {
      const uint8_t* reply = nullptr;
      uint32_t length = 0xFFFFFFFFu;
      frames->Receive(handle, &reply, &length);
      // Every byte handed out lies in what the lower layer received.
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < length; ++i) sink = sink + reply[i];
      if (length > size) __builtin_trap();
    }
    frames->EndRequest(handle);
  }
  frames->Release();
  blocks->Release();
  if (lower.refs() != 1) __builtin_trap();
  return 0;
}
