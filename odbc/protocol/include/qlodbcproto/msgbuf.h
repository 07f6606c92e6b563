// The message buffer: one big-endian request or reply with a write end and
// a read position. Every operation returns 1 or 0 and, on failure, leaves
// a code in the calling thread's error code: 2 no memory, 201 a value
// could not be appended, 202 a reply that does not have the expected
// layout. A reply is outside input: no count or length read from it makes
// the buffer allocate more than the bytes that are left could hold.
#ifndef QLODBCPROTO_MSGBUF_H
#define QLODBCPROTO_MSGBUF_H

#include <cstdint>

struct LnaMsgBuf {
  uint32_t capacity;
  uint32_t length;
  uint32_t readPos;
  uint8_t* data;
};

// Codes an element of an array: (buffer, element) -> 1 or 0.
typedef int (*LnaCodecFn)(LnaMsgBuf* buffer, void* element);
// An element codec with what the array operations need to know of the
// element's record: where the records that carry them keep the format
// level (u16) and the row count (u32), -1 when they do not, and the
// fewest bytes one element takes on the wire.
struct LnaElementCodec {
  LnaCodecFn code;
  int32_t formatLevelOffset;
  int32_t rowCountOffset;
  uint32_t minWireSize;
};

LnaMsgBuf* LnaMsgBufCreate();
void LnaMsgBufFree(LnaMsgBuf* buffer);
int LnaMsgBufReserve(LnaMsgBuf* buffer, uint32_t needed);
int LnaMsgBufAtEnd(LnaMsgBuf* buffer);

int LnaPutU8(LnaMsgBuf* buffer, uint8_t value);
int LnaPutU16(LnaMsgBuf* buffer, uint16_t value);
int LnaPutU32(LnaMsgBuf* buffer, uint32_t value);
int LnaPutU64(LnaMsgBuf* buffer, uint64_t value);
int LnaPutF32(LnaMsgBuf* buffer, float value);
int LnaPutF64(LnaMsgBuf* buffer, double value);
int LnaPutBytes(LnaMsgBuf* buffer, const void* bytes, uint32_t n);
int LnaPutU16List(LnaMsgBuf* buffer, const uint16_t* values, int32_t n);
int LnaPutString(LnaMsgBuf* buffer, const char* text);
int LnaPutBlock(LnaMsgBuf* buffer, const void* bytes, int32_t count);
int LnaPutArray(LnaMsgBuf* buffer, void* first, const LnaElementCodec* codec, uint32_t elementSize, int32_t count,
                uint16_t formatLevel = 0);

int LnaGetU16(LnaMsgBuf* buffer, uint16_t* value);
int LnaGetU32(LnaMsgBuf* buffer, uint32_t* value);
int LnaGetU64(LnaMsgBuf* buffer, uint64_t* value);
int LnaGetF32(LnaMsgBuf* buffer, float* value);
int LnaGetBytes(LnaMsgBuf* buffer, void* destination, uint32_t n);
int LnaGetStringFixed(LnaMsgBuf* buffer, char* destination, uint32_t size);
int LnaGetStringAlloc(LnaMsgBuf* buffer, char** out);
int LnaGetBlockAlloc(LnaMsgBuf* buffer, uint8_t** out);
// LnaGetBlockAlloc into `spare` (a MemCalloc block, or null) when it has
// room for the bytes and a terminator; the spare is freed otherwise.
int LnaGetBlockInto(LnaMsgBuf* buffer, uint8_t** out, uint8_t* spare);
int LnaGetArray(LnaMsgBuf* buffer, void** out, uint16_t formatLevel, const LnaElementCodec* codec,
                uint32_t elementSize);
int LnaGetArrayRows(LnaMsgBuf* buffer, void** out, uint16_t formatLevel, uint32_t rowCount,
                    const LnaElementCodec* codec, uint32_t elementSize);
int LnaForEachElement(LnaMsgBuf* buffer, void* first, const LnaElementCodec* codec, uint32_t elementSize,
                      int32_t count);

#endif  // QLODBCPROTO_MSGBUF_H
