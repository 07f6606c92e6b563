// libW64NTCVNX.so for the tests: records its ten arguments and the 80-byte
// block of each call and answers as scripted.
#include <cstring>
#include <mutex>

#include "standin.h"

namespace {
std::mutex s_lock;
StandinCall s_last{};
uint32_t s_calls = 0;
uint16_t s_status = 0;
uint32_t s_dataLengthOut = 0xFFFFFFFFu;

void copyText(char* to, const void* from, uint32_t limit) {
  if (!from) return;
  const uint32_t n = limit < 511 ? limit : 511;
  std::memcpy(to, from, n);
  to[n] = 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void standinScript(uint16_t status, uint32_t dataLengthOut) {
  std::lock_guard<std::mutex> hold(s_lock);
  s_status = status;
  s_dataLengthOut = dataLengthOut;
  s_calls = 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t standinCalls(StandinCall* last) {
  std::lock_guard<std::mutex> hold(s_lock);
  if (last) *last = s_last;
  return s_calls;
}

extern "C" __attribute__((visibility("default"))) uint16_t cvnxID(uint32_t operation, void* posBlock,
                                                                  void* dataBuffer, uint32_t* dataLength,
                                                                  uint32_t maxData, void* keyBuffer,
                                                                  uint32_t* keyLength, uint32_t maxKey,
                                                                  uint32_t keyNumber, void* extendedId) {
  std::lock_guard<std::mutex> hold(s_lock);
  ++s_calls;
  s_last = StandinCall{};
  s_last.operation = operation;
  s_last.posBlock = posBlock;
  s_last.dataBuffer = dataBuffer;
  s_last.dataLength = dataLength ? *dataLength : 0;
  s_last.maxData = maxData;
  s_last.keyBuffer = keyBuffer;
  s_last.keyLength = keyLength ? *keyLength : 0;
  s_last.maxKey = maxKey;
  s_last.keyNumber = keyNumber;
  s_last.extendedId = extendedId;
  if (extendedId) std::memcpy(s_last.block, extendedId, sizeof s_last.block);
  copyText(s_last.key, keyBuffer, s_last.keyLength);
  copyText(s_last.data, dataBuffer, s_last.dataLength);
  if (dataLength && s_dataLengthOut != 0xFFFFFFFFu) *dataLength = s_dataLengthOut;
  return s_status;
}
