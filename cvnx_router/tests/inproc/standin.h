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
  uint8_t attrib[32];  // the client attribute record the block points at
  char key[512];
  char data[512];
};

// Exported by libW64NTCVNX.so besides cvnxID.
// Every call answers `status` (and `dataLengthOut` unless 0xFFFFFFFF).
typedef void (*StandinScriptFn)(uint16_t status, uint32_t dataLengthOut);
typedef uint32_t (*StandinCallsFn)(StandinCall* last);
// From now on the calls go to the record-level test engine's records and
// transaction, with the test engine's script text (its "status <op> <n>"
// lines and the rest); 0, or -1 when the script is not understood.
typedef int (*StandinEngineFn)(const char* script);
// The operation codes received since the last script, in order; the count.
typedef uint32_t (*StandinOperationsFn)(uint32_t* out, uint32_t capacity);

// Where the engine keeps its file handle in the position block.
#define STANDIN_POS_HANDLE_AT 90u

#endif  // QLROUTER_TESTS_INPROC_STANDIN_H
