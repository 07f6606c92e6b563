// Every reader of the ODBC message buffer over arbitrary reply bytes.
// Input: one byte N (at most 32 are used), N reader choices, then the reply.
#include <qlodbcproto/msgbuf.h>

#include <qlodbcbase/drvmem.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
// Splits the input into reader choices and a reply, loads the reply into one message buffer and
// runs the chosen readers over it in turn. Each reader starts where the one before left readPos,
// so the order of choices matters, and a failed read doesn't end the run. Position and thread
// error code are checked after each read. Row is the element of the row-array reader and owns its
// text, which freeRows releases.
struct Row {
  uint16_t formatLevel;
  uint32_t rowCount;
  char* text;
};

int getU32(LnaMsgBuf* b, void* e) { return LnaGetU32(b, static_cast<uint32_t*>(e)); }
int getRowText(LnaMsgBuf* b, void* e) { return LnaGetStringAlloc(b, &static_cast<Row*>(e)->text); }
// The two offsets say where the array reader stores the level and row count in an element; -1
// stands for an element without these fields.
const LnaElementCodec kU32 = {getU32, -1, -1, 4};
const LnaElementCodec kRows = {getRowText, offsetof(Row, formatLevel), offsetof(Row, rowCount), 4};

void freeRows(void* rows, uint32_t count) {
  auto* r = static_cast<Row*>(rows);
  for (uint32_t i = 0; r != nullptr && i < count; ++i) MemFree(r[i].text);
  MemFree(rows);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = ThreadErrorInit() == 0;
  (void)ready;
  if (size < 1) return 0;
  // Capping keeps replyLen from wrapping: with size 3 and a first byte of 40, 40 % 33 = 7 is cut
  // to 2 and the reply is empty.
  size_t ops = data[0] % 33;
  if (ops > size - 1) ops = size - 1;
  const uint8_t* choice = data + 1;
  const uint8_t* reply = data + 1 + ops;
  const size_t replyLen = size - 1 - ops;
  LnaMsgBuf* b = LnaMsgBufCreate();
  if (b == nullptr) return 0;
  if (!LnaPutBytes(b, reply, static_cast<uint32_t>(replyLen))) {
    LnaMsgBufFree(b);
    return 0;
  }
  for (size_t i = 0; i < ops; ++i) {
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    uint8_t bytes[16];
    char area[16];
    // Null again in each round, so no free below gets a pointer from an earlier one.
    char* text = nullptr;
    uint8_t* block = nullptr;
    void* array = nullptr;
    const uint32_t before = b->readPos;
    int ok = 1;
    switch (choice[i] % 11) {
      case 0: ok = LnaGetU16(b, &u16); break;
      case 1: ok = LnaGetU32(b, &u32); break;
      case 2: ok = LnaGetU64(b, &u64); break;
      case 3: ok = LnaGetF32(b, &f); break;
      case 4: ok = LnaGetBytes(b, bytes, choice[i] % 17); break;
      case 5: ok = LnaGetStringFixed(b, area, 1 + choice[i] % 16); break;
      case 6:
        ok = LnaGetStringAlloc(b, &text);
        MemFree(text);
        break;
      case 7:
        ok = LnaGetBlockAlloc(b, &block);
        MemFree(block);
        break;
      case 8:
        ok = LnaGetArray(b, &array, 3, &kU32, 4);
        MemFree(array);
        break;
      case 9: {
        // The count of a row array, read again to free what it holds.
        uint32_t count = 0;
        // Peeked big-endian before the call, which moves readPos.
        if (b->length - b->readPos >= 4)
          count = (uint32_t{b->data[b->readPos]} << 24) | (uint32_t{b->data[b->readPos + 1]} << 16) |
                  (uint32_t{b->data[b->readPos + 2]} << 8) | b->data[b->readPos + 3];
        ok = LnaGetArrayRows(b, &array, 5, 7, &kRows, sizeof(Row));
        if (array != nullptr) {
          const auto* rows = static_cast<Row*>(array);
          if (rows[0].formatLevel != 5 || rows[0].rowCount != 7) __builtin_trap();
        }
        // A count with its top bit set, such as 0xFFFFFFFF, is negative as int32_t and counts as
        // no rows.
        freeRows(array, static_cast<int32_t>(count) > 0 ? count : 0);
        break;
      }
      case 10: ok = LnaMsgBufAtEnd(b); break;
    }
    // Reads never move past the end, and a failure always leaves a code.
    if (b->readPos > b->length || b->readPos < before) __builtin_trap();
    if (!ok && GetThreadErrorCode() == 0) __builtin_trap();
    // Cleared so that a later failure can't pass on a stale code.
    SetThreadErrorCode(0);
  }
  LnaMsgBufFree(b);
  return 0;
}
