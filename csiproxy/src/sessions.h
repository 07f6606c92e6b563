// The two session layers of a proxy stack: the proxy session frames every
// payload with the 24-byte proxy header, the request-block session wraps
// it in the 32-byte request-block header and may encrypt it. Both read
// outside input in their reply headers; the readers are free functions so
// that the fuzzer reaches them.
#ifndef QLCSI_SESSIONS_H
#define QLCSI_SESSIONS_H

#include <qlcrypto/qxcapi.h>
#include <qlrouter/srb.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "csiproxy.h"

namespace QCOMSRB {

// QueryInterface of a transport layer: it answers the unknown interface
// only (the layers are reached through their own pointers).
inline QXRESULT AnswerTransportUnknown(IQXUnknown* self, QXREFIID iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (std::memcmp(&iid, &IID_IQXUnknown, sizeof(QXGUID)) != 0) return E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return S_OK;
}

inline constexpr uint32_t kFrameHeader = 24;
inline constexpr uint32_t kFrameMagic = 0x99DD5511u;
inline constexpr uint32_t kFrameVersion = 1;
inline constexpr uint32_t kSrbHeader = 32;
// The largest area a lower layer hands out, and so the largest reply.
inline constexpr uint32_t kLowerArea = 65536;
inline constexpr uint32_t kKeyExchangeArea = 2048;
inline constexpr uint8_t kProxyClass = 13;
inline constexpr uint8_t kKeyExchangeClass = 14;
inline constexpr uint16_t kKindEngine = 'N';
inline constexpr uint16_t kKindProbe = 'K';

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;
using qlsrb::putU32;

// A reply frame header of `got` bytes: S_OK with the bytes still to come
// in *rest; E_FAIL when fewer than 24 bytes came, when the total length is
// below 24 or above `bound` (the lower area), or when magic or version
// differ.
QXRESULT readFrameReplyHeader(const uint8_t* header, uint32_t got, uint32_t bound, uint32_t* rest) noexcept;
// A reply request-block header: as above for 32 bytes and the block
// length (u16 at 0, bits 16 to 23 in byte 14); a non-zero status word at
// 10 gives E_FAIL too.
QXRESULT readSrbReplyHeader(const uint8_t* header, uint32_t got, uint32_t bound, uint32_t* rest) noexcept;

struct EngineVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint8_t type = 0;
};
// The version probe's reply payload: the version at payload offsets 28,
// 30 and 32; E_FAIL when the payload ends before them.
QXRESULT readProbeReply(const uint8_t* payload, uint32_t length, EngineVersion* version) noexcept;
// The key exchange's reply payload into the input area; E_FAIL (nothing
// copied) when it does not fit.
QXRESULT copyKeyExchangeReply(const uint8_t* payload, uint32_t length, uint8_t* area, uint32_t capacity) noexcept;

// The probe's 28-byte payload and the closing request's 56 bytes.
void writeProbePayload(uint8_t* out) noexcept;
inline constexpr uint32_t kProbePayload = 28;
void writeClosingPayload(uint8_t* out) noexcept;
inline constexpr uint32_t kClosingPayload = 56;

// Counted like a component object, on the core's heap: the last release
// deletes it.
class LayerBase {
 public:
  static void* operator new(size_t size) { return qxcore::operatorNew(size); }
  static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }

 protected:
  virtual ~LayerBase() = default;
  uint32_t addRef() noexcept { return m_refs.fetch_add(1, std::memory_order_acq_rel) + 1; }
  uint32_t release() noexcept {
    const uint32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }

 private:
  std::atomic<uint32_t> m_refs{0};
};

// What both session layers share: the count, the lower layer, the area
// of the request being built and the reply being handed out.
class SessionLayer : public IQcomProxyProtocol, public IQcomProxyTransport, public LayerBase {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  QXRESULT EndRequest(int32_t handle) override;
  QXRESULT Receive(int32_t handle, const uint8_t** data, uint32_t* length) override;

 protected:
  SessionLayer() noexcept = default;
  ~SessionLayer() override;

  // Holds `lower` (or none), giving up the one held before.
  void hold(IQcomProxyTransport* lower) noexcept;
  // A request begun in the lower layer: its area (capped at the lower
  // area's size) when it has more than `least` bytes; otherwise the
  // request is ended again and E_FAIL.
  QXRESULT beginLower(uint32_t least, int32_t* handle);
  void clearReply() noexcept {
    m_reply = nullptr;
    m_replyLength = m_readPosition = 0;
  }

  IQcomProxyTransport* m_lower = nullptr;
  uint8_t* m_area = nullptr;
  uint32_t m_capacity = 0;
  const uint8_t* m_reply = nullptr;
  uint32_t m_replyLength = 0;
  uint32_t m_readPosition = 0;
};

// The top layer: what proxies and remote objects talk to.
class CQcomSession final : public SessionLayer {
 public:
  CQcomSession() noexcept = default;

  QXRESULT SetTransport(IQcomProxyTransport* lower) override;
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override;
  QXRESULT Send(int32_t handle, uint32_t length) override;
  QXRESULT GetTransportFlags(uint32_t* flags) override;

 private:
  ~CQcomSession() override = default;
};

// The request-block layer. A lower layer without bit value 1 (the path
// does not protect itself) and not local gets the encrypted set-up when
// it is set.
class CSrbSession final : public SessionLayer {
 public:
  CSrbSession() noexcept;

  // The set-up's failure (a crypto status such as 5000, or a failure code)
  // when it ran and failed; the lower layer is kept either way.
  QXRESULT SetTransport(IQcomProxyTransport* lower) override;
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override;
  QXRESULT Send(int32_t handle, uint32_t length) override;
  QXRESULT GetTransportFlags(uint32_t* flags) override;

  bool encrypting() const noexcept { return m_encrypt; }

 private:
  ~CSrbSession() override;

  void writeHeader(uint8_t* block, uint16_t kind, uint8_t requestClass) const noexcept;
  // One of the session's own requests (probe, key exchange, closing
  // request), never encrypted; the reply payload into *reply.
  QXRESULT exchange(uint16_t kind, uint8_t requestClass, const uint8_t* payload, uint32_t length,
                    std::vector<uint8_t>* reply);
  QXRESULT setUpEncryption();
  void dropEncryption() noexcept;

  // Header bytes 16 to 27.
  uint8_t m_identity[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  uint16_t m_processId;
  bool m_encrypt = false;
  IQXCManager* m_manager = nullptr;
  IQXCContext* m_context = nullptr;
  std::vector<uint8_t> m_staging;
  uint32_t m_handedOut = 0;
  int32_t m_ownHandle = 0;
};

}  // namespace QCOMSRB

#endif  // QLCSI_SESSIONS_H
