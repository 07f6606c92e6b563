// The engine's face to clients of this machine: the function pipe or the
// session buffer for function requests, InitData and the slot buffers.
#ifndef QLRLENGINE_LOCALFACE_H
#define QLRLENGINE_LOCALFACE_H

#include <qxcore/qxtypes.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"

namespace rle {

// Session buffer and InitData layouts.
constexpr uint32_t kSessionBufferSize = 468;
constexpr uint32_t kFunctionRequestSize = 82;
constexpr uint32_t kFunctionReplySize = 226;
constexpr uint32_t kInitSlotStride = 228;
constexpr uint32_t kSlotBufferExtra = 355;
constexpr uint32_t kSlotHeader = 16;
constexpr uint32_t kNameSize = 48;
constexpr uint32_t kPipeQueryMemSize = 802;
constexpr uint32_t kPipeQueryReplySize = 82;
inline uint32_t initDataSize(uint32_t maxSlots) { return 34 + kInitSlotStride * maxSlots; }

class TcpFace;

class LocalFace {
 public:
  explicit LocalFace(Engine& engine) : m_engine(engine) {}
  ~LocalFace() { stop(); }
  // Creates every object; false with *error when one cannot be made.
  bool start(std::string* error);
  void stop();
  // For the pipe query of function 11: the TCP face's ports.
  void setTcpPorts(uint16_t port4, uint16_t port6) { m_port4 = port4; m_port6 = port6; }

 private:
  struct Slot {
    QXHandle memory = QX_INVALID_HANDLE;
    uint8_t* view = nullptr;
    QXHandle submit = QX_INVALID_HANDLE;
    QXHandle ret = QX_INVALID_HANDLE;
  };

  bool createSlot(uint32_t index, std::string* error);
  void slotLoop(uint32_t index);
  void sessionLoop();
  void pipeLoop();
  // Answers one function request into reply (226 bytes or more); false
  // when it must go unanswered.
  bool function(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t* replyLength);
  uint32_t pipeQuery(uint8_t* reply);
  std::string name(const std::string& tail) const;

  Engine& m_engine;
  const Config& config() const { return m_engine.config(); }
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;  // InitData's slot count
  QXHandle m_init = QX_INVALID_HANDLE;
  uint8_t* m_initView = nullptr;
  std::string m_initName;
  QXHandle m_session = QX_INVALID_HANDLE;
  uint8_t* m_sessionView = nullptr;
  QXHandle m_sessSubmit = QX_INVALID_HANDLE, m_sessReturn = QX_INVALID_HANDLE, m_sessMutex = QX_INVALID_HANDLE;
  QXHandle m_pipe = QX_INVALID_HANDLE;
  std::vector<Slot> m_slots;
  std::vector<int> m_fillers;  // connections that keep the pipe's queue full
  std::vector<std::thread> m_threads;
  std::atomic<uint16_t> m_port4{0}, m_port6{0};
};

}  // namespace rle

#endif  // QLRLENGINE_LOCALFACE_H
