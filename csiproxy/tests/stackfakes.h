// Fakes under a proxy stack: a lower layer with scripted reply blocks that
// records what went out and how much of each reply was read, the reply
// builders, and an answer that plays the engine's host with the stub peer.
#ifndef QLCSI_TESTS_STACKFAKES_H
#define QLCSI_TESTS_STACKFAKES_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "proxytest.h"
#include "sessions.h"
#include "transports.h"

namespace stackfake {

using qlsrb::getU16;
using qlsrb::getU32;

inline void add16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A reply block: the 32-byte header with the length at 0 (`announced`
// when given) and the status word at 10, then the payload.
inline Bytes block(const Bytes& payload, uint16_t status = 0, int64_t announced = -1) {
  Bytes b(32, 0);
  const uint32_t total = announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(payload.size() + 32);
  b[0] = static_cast<uint8_t>(total);
  b[1] = static_cast<uint8_t>(total >> 8);
  b[6] = 32;
  b[14] = static_cast<uint8_t>(total >> 16);
  b[10] = static_cast<uint8_t>(status);
  b[11] = static_cast<uint8_t>(status >> 8);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A reply frame: the 24-byte proxy header, then the payload.
inline Bytes frame(const Bytes& payload, uint32_t magic = 0x99DD5511u, uint32_t version = 1, int64_t announced = -1) {
  Bytes f;
  add32(f, magic);
  add32(f, version);
  add32(f, 0);
  add32(f, announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(payload.size() + 24));
  add32(f, 0);
  add32(f, 0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

class FakeLower final : public IQcomProxyTransport {
 public:
  explicit FakeLower(uint32_t flags, uint32_t capacity = 65536) : m_flags(flags), m_area(capacity) {}

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) != 0) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IQXUnknown*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }

  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override {
    if (QX_FAILED(failBegin)) return failBegin;
    // One request at a time, as the real transports keep them.
    m_gate.enter();
    m_busy = true;
    ++begun;
    *area = m_area.data();
    *capacity = static_cast<uint32_t>(m_area.size());
    *handle = 40 + begun;
    return S_OK;
  }
  QXRESULT EndRequest(int32_t) override {
    if (!m_busy) return E_UNEXPECTED;
    m_busy = false;
    ++ended;
    m_gate.leave();
    return S_OK;
  }
  QXRESULT Send(int32_t, uint32_t length) override {
    if (!m_busy || length > m_area.size()) return E_UNEXPECTED;
    blocks.emplace_back(m_area.begin(), m_area.begin() + length);
    reads.emplace_back();
    m_reply = answer ? answer(blocks.back()) : block({});
    m_position = 0;
    return QX_FAILED(failSend) ? failSend : S_OK;
  }
  QXRESULT Receive(int32_t, const uint8_t** data, uint32_t* length) override {
    if (!m_busy) return E_UNEXPECTED;
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(m_reply.size()) - m_position);
    *data = m_reply.data() + m_position;
    m_position += n;
    *length = n;
    reads.back().push_back(n);
    return S_OK;
  }
  QXRESULT GetTransportFlags(uint32_t* flags) override {
    *flags = m_flags;
    return S_OK;
  }

  // Bytes of the reply handed out for the last request.
  uint32_t readOfLast() const {
    uint32_t sum = 0;
    for (uint32_t n : reads.back()) sum += n;
    return sum;
  }

  std::function<Bytes(const Bytes& sent)> answer;
  std::vector<Bytes> blocks;
  std::vector<std::vector<uint32_t>> reads;
  int begun = 0, ended = 0;
  QXRESULT failBegin = S_OK, failSend = S_OK;
  std::atomic<uint32_t> refs{1};

 private:
  uint32_t m_flags;
  Bytes m_area;
  Bytes m_reply;
  uint32_t m_position = 0;
  bool m_busy = false;
  QCOMSRB::RequestGate m_gate;
};

// The engine's host over the stub peer: proxy requests (kind 0, class 13,
// "RP") go to the peer framed again; the closing request is answered with
// status 0; anything else with status 1.
inline std::function<Bytes(const Bytes&)> hostOver(qxpeer::ProxyStubPeer* peer, std::vector<Bytes>* closings) {
  return [peer, closings](const Bytes& sent) {
    if (sent.size() >= 56 && getU16(sent.data() + 2) == 0 && sent[15] == 13 && sent[28] == 'R' && sent[29] == 'P' &&
        getU32(sent.data() + 32) == 0x99DD5511u && getU32(sent.data() + 36) == 1) {
      Bytes reply(65536);
      const uint32_t n = peer->handle(sent.data() + 56, static_cast<uint32_t>(sent.size() - 56), reply.data(),
                                      static_cast<uint32_t>(reply.size() - 56));
      reply.resize(n);
      return block(frame(reply));
    }
    if (sent.size() >= 32 && getU16(sent.data() + 2) == 'N' && sent[15] == 0) {
      if (closings) closings->emplace_back(sent.begin() + 32, sent.end());
      return block({});
    }
    return block({}, 1);
  };
}

}  // namespace stackfake

#endif  // QLCSI_TESTS_STACKFAKES_H
