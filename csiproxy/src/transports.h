// The bottom layers of a proxy stack: the communications layer to an
// engine on another machine, the local engine channel to the one on this
// machine.
#ifndef QLCSI_TRANSPORTS_H
#define QLCSI_TRANSPORTS_H

#include <qlnet/qlnet.h>
#include <qxcore/qxtypes.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sessions.h"

namespace QCOMSRB {

// One request at a time from BeginRequest to EndRequest, which may come on
// another thread than the one that began.
class RequestGate {
 public:
  void enter();
  void leave();

 private:
  std::mutex m_lock;
  std::condition_variable m_free;
  bool m_busy = false;
};

// ---------------------------------------------------------------------------
// The communications layer, loaded at run time.

// The layer's file as the install folder's "bin" names it.
inline constexpr QXWCHAR kQlnetLibrary[] = u"qlnet.dll";

class CNslLib {
 public:
  // The shapes of the layer's own declarations.
  using InitializeFn = decltype(&::nlInitialize);
  using DeinitializeFn = decltype(&::nlDeinitialize);
  using OpenSessionByNameFn = decltype(&::nlOpenSessionByName);
  using TransactRequestFn = decltype(&::nlTransactRequest);
  using CloseSessionFn = decltype(&::nlCloseSession);

  // Loads the library from the install folder's "bin", binds all thirteen
  // entry points and starts the layer; qx::Exception (E_FAIL) when any of
  // it fails, and nothing stays loaded.
  explicit CNslLib(const QXWCHAR* library = kQlnetLibrary);
  ~CNslLib();
  CNslLib(const CNslLib&) = delete;
  CNslLib& operator=(const CNslLib&) = delete;

  InitializeFn nlInitialize = nullptr;
  CloseSessionFn nlCloseSession = nullptr;
  DeinitializeFn nlDeinitialize = nullptr;
  OpenSessionByNameFn nlOpenSessionByName = nullptr;
  TransactRequestFn nlTransactRequest = nullptr;

  // The names bound, in their order.
  static const char16_t* const kSymbols[13];

 private:
  void unload() noexcept;

  QXHandle m_library;
  void* m_entries[13] = {};
  bool m_started = false;
};

class CNslTransport final : public IQcomProxyTransport, public LayerBase {
 public:
  static constexpr uint32_t kServiceAgent = 0x5257;  // "WR"

  // A transport with an open session to the server, or the failure:
  // E_FAIL when the layer cannot be had or the open fails.
  static QXRESULT Create(const std::u16string& server, IQcomProxyTransport** out,
                         const QXWCHAR* library = kQlnetLibrary) noexcept;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override;
  QXRESULT EndRequest(int32_t handle) override;
  QXRESULT Send(int32_t handle, uint32_t length) override;
  QXRESULT Receive(int32_t handle, const uint8_t** data, uint32_t* length) override;
  QXRESULT GetTransportFlags(uint32_t* flags) override;

 private:
  CNslTransport(const std::u16string& server, const QXWCHAR* library);
  ~CNslTransport() override;

  std::vector<uint8_t> m_buffer;
  uint32_t m_readPosition = 0;
  CNslLib m_lib;
  // Handles start at 0, so whether one is open is kept apart.
  uint32_t m_session = 0xFFFFFFFFu;
  bool m_open = false;
  RequestGate m_gate;
};

// The server name as US-ASCII: every other character becomes '?'.
std::string toUsAscii(const std::u16string& text);

// ---------------------------------------------------------------------------
// The local engine channel.

// A slot of the channel: its request-block buffer in shared memory.
struct LocalSlot {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  int32_t index = -1;
};

// The channel's operations; the statuses are the channel's.
struct LocalChannel {
  // Puts the channel's settings in place of the router's registry values.
  void (*prepare)();
  uint16_t (*attach)();
  uint16_t (*acquire)(LocalSlot* slot);
  void (*release)(int32_t index);
  uint16_t (*sendReceive)(LocalSlot* slot);
  void (*shutdown)(uint16_t unload);
};

// The router's channel, linked into the plug-in.
const LocalChannel* routerLocalChannel() noexcept;
// The channel the local transports use; tests put another in place. The
// previous one is returned.
const LocalChannel* useLocalChannel(const LocalChannel* channel) noexcept;

class CShmTransport final : public IQcomProxyTransport, public LayerBase {
 public:
  // E_FAIL when the channel cannot be attached.
  static QXRESULT Create(IQcomProxyTransport** out) noexcept;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override;
  QXRESULT EndRequest(int32_t handle) override;
  QXRESULT Send(int32_t handle, uint32_t length) override;
  QXRESULT Receive(int32_t handle, const uint8_t** data, uint32_t* length) override;
  QXRESULT GetTransportFlags(uint32_t* flags) override;

  // Local transports alive in the process (the last one closes the
  // channel).
  static uint32_t liveCount() noexcept;

 private:
  explicit CShmTransport(const LocalChannel* channel) noexcept : m_channel(channel) {}
  ~CShmTransport() override;

  const LocalChannel* m_channel;
  LocalSlot m_slot;
  bool m_haveSlot = false;
  uint32_t m_capacity = 0;
  uint32_t m_readPosition = 0;
  RequestGate m_gate;
};

}  // namespace QCOMSRB

#endif  // QLCSI_TRANSPORTS_H
