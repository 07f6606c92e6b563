// The stand-in in-process engine library: what its cvnxID received, and
// what it answers.
#ifndef QLROUTER_TESTS_INPROC_STANDIN_H
#define QLROUTER_TESTS_INPROC_STANDIN_H

#include <cstdint>

struct StandinCall {
  uint32_t operation;
  void* posBlock;
  void* dataBuffer;
  uint32_t dataLength;
  uint32_t maxData;
  void* keyBuffer;
  uint32_t keyLength;
  uint32_t maxKey;
  uint32_t keyNumber;
  void* extendedId;
  uint8_t block[80];
  char key[512];
  char data[512];
};

// Exported by libW64NTCVNX.so besides cvnxID.
typedef void (*StandinScriptFn)(uint16_t status, uint32_t dataLengthOut);
typedef uint32_t (*StandinCallsFn)(StandinCall* last);

#endif  // QLROUTER_TESTS_INPROC_STANDIN_H
