// A stand-in for the communications layer that the network transport
// loads: it records every call and lets the test answer the transactions.
#ifndef QLCSI_TESTS_FAKENET_H
#define QLCSI_TESTS_FAKENET_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FakeNetState {
  int initialized = 0;
  int deinitialized = 0;
  uint32_t initStatus = 0;
  uint32_t openStatus = 0;
  uint32_t transactStatus = 0;
  // The handle an open hands out.
  uint32_t handle = 0;
  struct Open {
    std::string server;
    uint32_t serverType, serviceAgent, task;
  };
  std::vector<Open> opens;
  std::vector<uint32_t> closes;
  struct Transaction {
    uint32_t handle;
    std::vector<uint8_t> request;
    uint32_t replySize;
    bool sameBuffer;
  };
  std::vector<Transaction> transactions;
  // Writes the reply; null leaves the buffer as it is.
  std::function<void(uint8_t* reply, uint32_t size)> answer;
};

// Exported by the stand-in.
extern "C" FakeNetState* fakeNetState();

#endif  // QLCSI_TESTS_FAKENET_H
