// The message buffer against Python's struct, its growth, and its readers
// over malformed replies.
#include <qlodbcproto/msgbuf.h>

#include <qlodbcbase/drvmem.h>

#include <gtest/gtest.h>

#include "python_oracle.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives each test its own empty buffer in b and a zeroed thread error code, so a code checked
// after a failing call comes from that test. Tests reuse the buffer by resetting its length, and
// its read position too where they have read from it.
class MessageBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ThreadErrorInit(), 0);
    SetThreadErrorCode(0);
    b = LnaMsgBufCreate();
    ASSERT_NE(b, nullptr);
  }
  // GoogleTest runs this even when an assertion in SetUp failed. b may then still be null, which
  // LnaMsgBufFree accepts.
  void TearDown() override { LnaMsgBufFree(b); }

  // Renders the bytes written so far, from offset 0 to length whatever readPos is, in the
  // lowercase form that Python's bytes.hex() prints, so the two can be compared as text.
  std::string hex() const {
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < b->length; ++i) {
      std::snprintf(two, sizeof two, "%02x", b->data[i]);
      out += two;
    }
    return out;
  }
  // A reply: the bytes, read from the start.
  void reply(const std::vector<uint8_t>& bytes) {
    // Both positions go back to zero. With length kept, the bytes would land behind older ones;
    // with readPos kept, the next reader would start in the middle of the reply.
    b->length = 0;
    b->readPos = 0;
    ASSERT_EQ(LnaPutBytes(b, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  }

  LnaMsgBuf* b = nullptr;
};

// One python3 run gives every reference line.
const std::vector<std::string>& pythonVectors() {
  // A function-local static, so python3 is asked once, at the first call, and later callers share
  // the lines.
  static const std::vector<std::string> lines = [] {
    const qxtest::PythonRun run = qxtest::pythonCached(
        "import struct\n"
        "print(struct.pack('>Q', 0x0102030405060708).hex())\n"
        "print(struct.pack('>d', 1.0).hex())\n"
        "print((struct.pack('>Hi', 1, -3) + struct.pack('>i', 3) + b'abc').hex())\n"
        "print(struct.pack('>Hi', 0, -1).hex())\n"
        "print((struct.pack('>BHIf', 0xfe, 0xbeef, 0xdeadbeef, -2.5) + struct.pack('>i', 0) + struct.pack('>i', -1)"
        " + struct.pack('>i', -1) + struct.pack('>3H', 1, 2, 65535)).hex())\n");
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failed run, the caller's check of the line count keeps it from indexing missing lines.
    EXPECT_TRUE(run.ok()) << run.out;
    return run.lines();
  }();
  return lines;
}

TEST_F(MessageBuffer, GoldenVectorsMatchPythonStruct) {
  const std::vector<std::string>& want = pythonVectors();
  ASSERT_EQ(want.size(), 5u);
  ASSERT_EQ(LnaPutU64(b, 0x0102030405060708ull), 1);
  EXPECT_EQ(hex(), want[0]);
  EXPECT_EQ(hex(), "0102030405060708");
  // Nothing is read in this test, so resetting length alone makes the next put start at offset 0.
  b->length = 0;
  ASSERT_EQ(LnaPutF64(b, 1.0), 1);
  EXPECT_EQ(hex(), want[1]);
  b->length = 0;
  // A value: type 1, length -3, the text "abc".
  ASSERT_EQ(LnaPutU16(b, 1), 1);
  // The length -3 goes out as fffffffd. LnaPutString then adds its own length 3 and the three
  // letters without a terminator, which makes 2 + 4 + 4 + 3 = 13 bytes.
  ASSERT_EQ(LnaPutU32(b, static_cast<uint32_t>(-3)), 1);
  ASSERT_EQ(LnaPutString(b, "abc"), 1);
  EXPECT_EQ(hex(), want[2]);
  EXPECT_EQ(hex(), "0001fffffffd00000003616263");
  b->length = 0;
  // An empty list: count 0 and no array.
  ASSERT_EQ(LnaPutU16(b, 0), 1);
  // With no elements the array is written as the marker -1, not as a count of 0, and neither the
  // null elements nor the null codec is used.
  ASSERT_EQ(LnaPutArray(b, nullptr, nullptr, 4, 0), 1);
  EXPECT_EQ(hex(), want[3]);
  b->length = 0;
  const uint16_t list[] = {1, 2, 65535};
  ASSERT_EQ(LnaPutU8(b, 0xfe), 1);
  ASSERT_EQ(LnaPutU16(b, 0xbeef), 1);
  ASSERT_EQ(LnaPutU32(b, 0xdeadbeef), 1);
  ASSERT_EQ(LnaPutF32(b, -2.5f), 1);
  // An empty string is written as length 0 and a null one as -1, so a reader can tell them apart.
  // A block of length 0 is written as -1, like a null string.
  ASSERT_EQ(LnaPutString(b, ""), 1);
  ASSERT_EQ(LnaPutString(b, nullptr), 1);
  ASSERT_EQ(LnaPutBlock(b, "x", 0), 1);
  // A list of 16-bit values carries no count of its own: three values give six bytes, and zero
  // values give none.
  ASSERT_EQ(LnaPutU16List(b, list, 3), 1);
  ASSERT_EQ(LnaPutU16List(b, list, 0), 1);
  EXPECT_EQ(hex(), want[4]);
}

TEST_F(MessageBuffer, GrowthDoublesTheCapacity) {
  std::vector<uint8_t> bytes(5000, 0x5a);
  ASSERT_EQ(LnaPutU32(b, 7), 1);
  // 4 + 1020 bytes fill 1024 exactly, which must not grow the buffer; the single byte after them
  // does.
  ASSERT_EQ(LnaPutBytes(b, bytes.data(), 1020), 1);
  EXPECT_EQ(b->capacity, 1024u);
  ASSERT_EQ(LnaPutU8(b, 1), 1);
  EXPECT_EQ(b->capacity, 2048u);
  LnaMsgBuf* fresh = LnaMsgBufCreate();
  ASSERT_EQ(LnaPutBytes(fresh, bytes.data(), 5000), 1);
  // 5000 bytes do not fit in 4096, so one put has to take the capacity up to 8192.
  EXPECT_EQ(fresh->capacity, 8192u);
  EXPECT_EQ(fresh->length, 5000u);
  LnaMsgBufFree(fresh);
  LnaMsgBufFree(nullptr);
}

TEST_F(MessageBuffer, GrowthPastThe32BitRangeFailsAndKeepsTheBuffer) {
  // As if nearly 4 GiB were held: the sizes only, nothing is written.
  const uint32_t cap = b->capacity;
  uint8_t* data = b->data;
  // One byte appears free. A four-byte put would need a length of 2^32 + 1, which wraps to 1 in 32
  // bits and would look as if it fitted.
  b->capacity = UINT32_MAX - 1;
  b->length = UINT32_MAX - 2;
  EXPECT_EQ(LnaPutU32(b, 1), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrPutFailed);
  EXPECT_EQ(LnaMsgBufReserve(b, 8), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrNoMemory);
  EXPECT_EQ(b->capacity, UINT32_MAX - 1);
  EXPECT_EQ(b->length, UINT32_MAX - 2);
  EXPECT_EQ(b->data, data);
  // The true capacity is put back so that the structure describes its real allocation again before
  // it is freed.
  b->capacity = cap;
  b->length = 0;
}

// The bytes carry no type tags, so the reads must follow the order of the puts.
TEST_F(MessageBuffer, ReadsBackWhatWasWritten) {
  ASSERT_EQ(LnaPutU16(b, 0x1234), 1);
  ASSERT_EQ(LnaPutU32(b, 0x89abcdef), 1);
  ASSERT_EQ(LnaPutU64(b, 0x0102030405060708ull), 1);
  ASSERT_EQ(LnaPutF32(b, 0.5f), 1);
  ASSERT_EQ(LnaPutF64(b, -1.25), 1);
  ASSERT_EQ(LnaPutString(b, "hello"), 1);
  ASSERT_EQ(LnaPutString(b, nullptr), 1);
  ASSERT_EQ(LnaPutBlock(b, "\x01\x02\x03", 3), 1);
  ASSERT_EQ(LnaPutString(b, "0123456789"), 1);
  ASSERT_EQ(LnaPutString(b, "0123456789"), 1);
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  float f;
  double d;
  char* s = nullptr;
  uint8_t* block = nullptr;
  ASSERT_EQ(LnaGetU16(b, &u16), 1);
  EXPECT_EQ(u16, 0x1234);
  ASSERT_EQ(LnaGetU32(b, &u32), 1);
  EXPECT_EQ(u32, 0x89abcdefu);
  ASSERT_EQ(LnaGetU64(b, &u64), 1);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  ASSERT_EQ(LnaGetF32(b, &f), 1);
  EXPECT_EQ(f, 0.5f);
  // A double travels as its eight bytes in big-endian order, so the 64-bit integer reader restores
  // it when pointed at the double's storage.
  ASSERT_EQ(LnaGetU64(b, reinterpret_cast<uint64_t*>(&d)), 1);
  EXPECT_EQ(d, -1.25);
  ASSERT_EQ(LnaGetStringAlloc(b, &s), 1);
  EXPECT_STREQ(s, "hello");
  MemFree(s);
  ASSERT_EQ(LnaGetStringAlloc(b, &s), 1);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(LnaGetBlockAlloc(b, &block), 1);
  ASSERT_NE(block, nullptr);
  // The fourth byte is a zero the reader adds behind the three bytes of the block.
  EXPECT_EQ(std::memcmp(block, "\x01\x02\x03\x00", 4), 0);
  MemFree(block);
  // A string of 10 characters needs 11 bytes of area.
  char area[11];
  std::memset(area, 'z', sizeof area);
  const uint32_t at = b->readPos;
  EXPECT_EQ(LnaGetStringFixed(b, area, 10), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
  EXPECT_EQ(b->readPos, at + 4) << "the length stays consumed";
  EXPECT_EQ(area[0], 'z');
  // The failed read has already consumed the length, so the ten characters are skipped by hand to
  // reach the second string's length.
  char skipped[10];
  ASSERT_EQ(LnaGetBytes(b, skipped, 10), 1);
  ASSERT_EQ(LnaGetStringFixed(b, area, 11), 1);
  EXPECT_STREQ(area, "0123456789");
  EXPECT_EQ(LnaMsgBufAtEnd(b), 1);
  EXPECT_EQ(LnaGetU16(b, &u16), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
}

TEST_F(MessageBuffer, AbsentStringLeavesTheAreaAndLeftoversFailAtEnd) {
  reply({0xff, 0xff, 0xff, 0xff, 0x00, 0x00});
  char area[4] = "abc";
  ASSERT_EQ(LnaGetStringFixed(b, area, sizeof area), 1);
  EXPECT_STREQ(area, "abc");
  EXPECT_EQ(LnaMsgBufAtEnd(b), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
}

// A block read into a spare: the spare when it has room for the bytes and
// a terminator; otherwise, and when no block comes, the spare is freed
// (AddressSanitizer sees it leak or freed twice).
TEST_F(MessageBuffer, BlockIntoASpareWhenItHasRoom) {
  reply({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 3, 'd', 'e', 'f', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  // The spare is filled with 'z' so that the zero found after "abc" must have been written by the
  // reader.
  auto* roomy = static_cast<uint8_t*>(MemCalloc(8));
  std::memset(roomy, 'z', 8);
  uint8_t* first = nullptr;
  ASSERT_EQ(LnaGetBlockInto(b, &first, roomy), 1);
  EXPECT_EQ(first, roomy);
  EXPECT_EQ(std::memcmp(first, "abc\0", 4), 0);
  uint8_t* second = nullptr;
  // Three bytes would hold "def" but not its terminator, so the result is a new block of four.
  ASSERT_EQ(LnaGetBlockInto(b, &second, static_cast<uint8_t*>(MemCalloc(3))), 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(MemBlockSize(second), 4u);
  EXPECT_EQ(std::memcmp(second, "def\0", 4), 0);
  for (const char* what : {"absent", "empty"}) {
    SCOPED_TRACE(what);
    // Starts non-null, so the null seen afterwards was stored by the reader.
    uint8_t* none = first;
    ASSERT_EQ(LnaGetBlockInto(b, &none, static_cast<uint8_t*>(MemCalloc(8))), 1);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(LnaMsgBufAtEnd(b), 1);
  MemFree(first);
  MemFree(second);
}

// Counts and lengths of a reply are outside input: none of these may make
// the buffer allocate. A reader that allocated would leave the block in
// its out pointer.
TEST_F(MessageBuffer, MalformedCountsFailWith202WithoutAllocating) {
  const std::vector<uint8_t> tenLeft(10, 0x41);
  // A bare 32-bit element has no format level or row count to fill, hence -1 in place of the two
  // field offsets.
  const LnaElementCodec u32Codec = {[](LnaMsgBuf* m, void* e) { return LnaGetU32(m, static_cast<uint32_t*>(e)); },
                                    -1, -1, 4};
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
  };
  const std::vector<Case> cases = {
      {"count 2^31-1 with 10 bytes left", {0x7f, 0xff, 0xff, 0xff}},
      {"length -2", {0xff, 0xff, 0xff, 0xfe}},
      {"length -2^31", {0x80, 0x00, 0x00, 0x00}},
      {"length one past the end", {0x00, 0x00, 0x00, 0x0b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.head;
    bytes.insert(bytes.end(), tenLeft.begin(), tenLeft.end());
    using Reader = std::function<int(void**)>;
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"string", [&](void** out) { return LnaGetStringAlloc(b, reinterpret_cast<char**>(out)); }},
        {"block", [&](void** out) { return LnaGetBlockAlloc(b, reinterpret_cast<uint8_t**>(out)); }},
        {"block into a spare",
         [&](void** out) {
           // Nothing here frees the spare: the reader takes it over even when it fails.
           return LnaGetBlockInto(b, reinterpret_cast<uint8_t**>(out), static_cast<uint8_t*>(MemCalloc(64)));
         }},
        {"array", [&](void** out) { return LnaGetArray(b, out, 0, &u32Codec, 4); }},
        {"array rows", [&](void** out) { return LnaGetArrayRows(b, out, 0, 3, &u32Codec, 4); }},
        {"fixed string", [&](void** out) {
           static char area[64];
           *out = nullptr;
           // This reader has no out pointer, so the wrapper clears it to satisfy the check shared
           // by all readers.
           return LnaGetStringFixed(b, area, sizeof area);
         }},
    };
    for (const auto& [name, read] : readers) {
      SCOPED_TRACE(name);
      reply(bytes);
      SetThreadErrorCode(0);
      // A non-null start value shows that a failing reader clears the out pointer itself.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(read(&out), 0);
      EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
      EXPECT_EQ(out, nullptr);
    }
  }
  // An element count whose array size overflows: refused before allocating.
  std::vector<uint8_t> big(0x10000 + 4, 0);
  big[1] = 0x01;  // 65536 elements, as many bytes left
  reply(big);
  void* out = nullptr;
  // 65536 elements of 2^31 bytes make 2^47, which is 0 when cut to 32 bits.
  EXPECT_EQ(LnaGetArray(b, &out, 0, &u32Codec, 0x80000000u), 0);
  EXPECT_EQ(GetThreadErrorCode(), kErrDecode);
  EXPECT_EQ(out, nullptr);
}

// A parameter record carries the format level and the row count, which the
// array operations give every element.
struct ParamRecord {
  uint16_t formatLevel;
  uint32_t rowCount;
  uint32_t value;
};

TEST_F(MessageBuffer, ArraysCarryTheFormatLevelAndRowCountToEveryElement) {
  // Static, so that the codec's lambda can reach it without a capture; it outlives the test body
  // and is therefore cleared first.
  static std::vector<std::pair<uint16_t, uint32_t>> seen;
  seen.clear();
  const LnaElementCodec putCodec = {
      [](LnaMsgBuf* m, void* e) {
        auto* r = static_cast<ParamRecord*>(e);
        seen.emplace_back(r->formatLevel, r->rowCount);
        return LnaPutU32(m, r->value);
      },
      offsetof(ParamRecord, formatLevel), offsetof(ParamRecord, rowCount), 4};
  // Only the first record has the row count 9, and the codec must see it in all three. The format
  // level 6 comes from the call's argument.
  ParamRecord recs[3] = {{0, 9, 10}, {0, 0, 20}, {0, 0, 30}};
  ASSERT_EQ(LnaPutArray(b, recs, &putCodec, sizeof(ParamRecord), 3, 6), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint32_t>>{{6, 9}, {6, 9}, {6, 9}}));
  const LnaElementCodec getCodec = {
      [](LnaMsgBuf* m, void* e) { return LnaGetU32(m, &static_cast<ParamRecord*>(e)->value); },
      offsetof(ParamRecord, formatLevel), offsetof(ParamRecord, rowCount), 4};
  void* out = nullptr;
  // Level 7 and row count 5 differ from the 6 and 9 used when writing, so they can only come from
  // these arguments; the codec itself reads just the value.
  ASSERT_EQ(LnaGetArrayRows(b, &out, 7, 5, &getCodec, sizeof(ParamRecord)), 1);
  ASSERT_NE(out, nullptr);
  auto* got = static_cast<ParamRecord*>(out);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].formatLevel, 7) << i;
    EXPECT_EQ(got[i].rowCount, 5u) << i;
    EXPECT_EQ(got[i].value, 10u * (i + 1)) << i;
  }
  MemFree(out);
  EXPECT_EQ(LnaMsgBufAtEnd(b), 1);
  // A codec that fails stops the walk.
  const LnaElementCodec failing = {[](LnaMsgBuf*, void*) { return 0; }, -1, -1, 1};
  EXPECT_EQ(LnaForEachElement(b, recs, &failing, sizeof(ParamRecord), 3), 0);
  // With zero elements the codec is never called, so even a failing one gives success.
  EXPECT_EQ(LnaForEachElement(b, recs, &failing, sizeof(ParamRecord), 0), 1);
}

}  // namespace
