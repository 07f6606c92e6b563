// Proxy requests (kind 0, class 13, tag "RP") on either face: the proxy
// plug-in's stub peer answers them as an engine's host of the proxy's
// stubs would. What the peer's fake targets are called with goes to the
// record file as face 'P', one text per call.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine.h"
#include "proxypeer.h"

namespace rle {

namespace {

constexpr uint32_t kFrame = 24;
constexpr uint32_t kMagic = 0x99DD5511u;
// The most a reply may hold: the client's area.
constexpr uint32_t kArea = 0x10000;

struct Host {
  std::mutex lock;
  qxpeer::ProxyStubPeer peer;
  size_t callsRecorded = 0;
};

}  // namespace

void registerProxyHost(Engine& engine) {
  auto host = std::make_shared<Host>();
  // The real class the stubs call, by ProgID, in place of the fakes.
  if (const char* progId = std::getenv("QXTEST_PEER_TARGET"); progId != nullptr && *progId != 0) {
    for (const char* c = progId; *c != 0; ++c) host->peer.targetProgId += static_cast<char16_t>(*c);
  }
  engine.onProxy([&engine, host](Block& b) -> uint16_t {
    uint8_t* frame = b.bytes + kHeaderSize;
    if (b.length < kHeaderSize + kFrame || getU32(frame) != kMagic || getU32(frame + 4) != 1 ||
        getU32(frame + 12) != b.length - kHeaderSize)
      return 1;
    Script& script = engine.script();
    auto fault = [&](ProxyFault f) {
      Rule rule;
      return script.take("proxy", f, &rule, false);
    };
    const uint32_t room = std::min(b.capacity, kArea) - kHeaderSize - kFrame;
    std::vector<uint8_t> reply(room);
    uint32_t n = 0;
    {
      std::lock_guard<std::mutex> hold(host->lock);
      n = host->peer.handle(frame + kFrame, b.length - kHeaderSize - kFrame, reply.data(), room);
      for (; host->callsRecorded < host->peer.calls.size(); ++host->callsRecorded) {
        const std::string& call = host->peer.calls[host->callsRecorded];
        engine.recorder().record('P', call.data(), static_cast<uint32_t>(call.size()));
      }
    }
    std::memset(frame, 0, kFrame);
    putU32(frame, fault(kProxyMagic) ? 0x12345678u : kMagic);
    putU32(frame + 4, fault(kProxyVersion) ? 2 : 1);
    uint32_t frameLength = n + kFrame;
    if (fault(kProxyFramePast)) frameLength += 100;
    if (fault(kProxyFrameBig)) frameLength = kArea + 1;
    putU32(frame + 12, frameLength);
    std::memcpy(frame + kFrame, reply.data(), n);
    b.setLength(kHeaderSize + kFrame + n);
    // Only the header says so; the bytes sent stay those of the reply.
    if (fault(kProxyBlockPast)) putU16(b.bytes, static_cast<uint16_t>(b.length + 100));
    if (fault(kProxyBlockBig)) b.bytes[kHdrLengthHigh] = 1;
    return fault(kProxyStatus) ? 1 : 0;
  });
}

}  // namespace rle
