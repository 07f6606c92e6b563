// The engine's TCP face: listens on 127.0.0.1 and ::1 (port 0) and serves
// request blocks framed by their header (the u16 at 0 plus byte 14 times
// 65536), and the communications-control messages of class 9.
#ifndef QLRLENGINE_TCPFACE_H
#define QLRLENGINE_TCPFACE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"

namespace rle {

class TcpFace {
 public:
  explicit TcpFace(Engine& engine) : m_engine(engine) {}
  ~TcpFace() { stop(); }
  // ::1 missing on the machine is not an error: its port stays 0.
  bool start(std::string* error);
  void stop();
  uint16_t port4() const { return m_port4; }
  uint16_t port6() const { return m_port6; }

 private:
  void acceptLoop(int listener);
  void serve(int fd, int channel);
  // Answers a class-9 message; false when it takes no reply.
  bool control(const uint8_t* message, uint32_t length, std::vector<uint8_t>* reply);

  Engine& m_engine;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  int m_listen4 = -1, m_listen6 = -1;
  uint16_t m_port4 = 0, m_port6 = 0;
  std::vector<std::thread> m_threads;
  std::vector<int> m_fillers;  // our own connections that fill the accept queue
};

}  // namespace rle

#endif  // QLRLENGINE_TCPFACE_H
