// Operations 17, 18 and 22 as the router answers them.
#include <unistd.h>

#include "routertest.h"
#include "router.h"

namespace {

// The request points into this object's own buffers, so build a Call where it is used. A copy
// would still carry pointers to the buffers of the original.
struct Call {
  uint8_t pos[128] = {};
  uint8_t data[16] = {};
  char key[300] = {};
  uint32_t dataLength = 0, keyLength = 0;
  qlr::ZlkOpRequest r{};
  Call(uint32_t op, uint32_t keyNumber, uint32_t maxData = 16) {
    r.operation = r.base = op;
    r.posBlock = pos;
    r.dataBuffer = data;
    r.dataLength = &dataLength;
    r.maxData = maxData;
    r.keyBuffer = key;
    r.keyLength = &keyLength;
    r.maxKey = sizeof key;
    r.keyNumber = keyNumber;
    // 203 is the mark an accepted position block carries in these tests. The last row of the table
    // below puts 0 here and gets status 3.
    pos[38] = 203;
    put16(124, 3);
  }
  // Copied bytewise because offsets such as 41 and 43 are odd, where a direct 16-bit store would
  // be misaligned.
  void put16(size_t at, uint16_t v) { std::memcpy(pos + at, &v, 2); }
  ZLK_STATUS run() { return qlr::ZlkOp_Internal(&r, nullptr); }
};

}  // namespace

TEST(RouterChunkInternal, PositionFromThePositionBlock) {
  // A fresh open: no position yet, the engine is asked.
  {
    Call fresh(22, 0);
    fresh.put16(41, 0xFFFF);
    fresh.put16(43, 0xFFFF);
    EXPECT_EQ(fresh.run(), qlr::ZlkOp_PosBlock(&fresh.r, nullptr));
  }
  // Key number 0 gives a 4-byte answer, and 254 with form 0x40000000 gives 8. Sizes 3 and 7 are
  // one byte short of those answers and give 22. Form 0x40000001 gives 62.
  struct {
    uint32_t keyNumber;
    uint32_t form;
    uint32_t maxData;
    uint8_t flag36;
    uint8_t mark;
    ZLK_STATUS status;
    uint32_t length;
  } cases[] = {
      {0, 0, 16, 0, 203, 0, 4},
      {254, 0x40000000u, 16, 0, 203, 0, 8},
      {254, 0x40000001u, 16, 0, 203, 62, 0},
      {0, 0, 3, 0, 203, 22, 0},
      {254, 0x40000000u, 7, 0, 203, 22, 0},
      {0, 0, 16, 0, 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyNumber * 1000 + c.maxData);
    Call call(22, c.keyNumber, c.maxData);
    call.pos[38] = c.mark;
    call.pos[36] = c.flag36;
    call.put16(41, 0x1234);
    call.put16(43, 0x5678);
    call.put16(100, 0x9ABC);
    std::memcpy(call.data, &c.form, 4);
    // A guard byte beyond the longest answer, which fills bytes 0 to 7. It must survive the call.
    call.data[9] = 0xEE;
    EXPECT_EQ(call.run(), c.status);
    // Failing rows are compared by status alone, so their length column is not checked.
    if (c.status != 0) continue;
    EXPECT_EQ(call.dataLength, c.length);
    uint16_t w[4] = {};
    std::memcpy(w, call.data, 8);
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(w[1], 0x5678);
    if (c.length == 8) {
      EXPECT_EQ(w[2], 0x9ABC);
      EXPECT_EQ(w[3], 0);
    }
    EXPECT_EQ(call.data[9], 0xEE) << "nothing past the answer";
  }
  // After a key number 255 operation the position block may be stale.
  Call stale(22, 0);
  // Both position words are usable here, so byte 36 alone must send the call to the engine.
  stale.pos[36] = 1;
  stale.put16(41, 1);
  EXPECT_EQ(stale.run(), qlr::ZlkOp_PosBlock(&stale.r, nullptr));
}

TEST(RouterChunkInternal, CurrentDirectory) {
  char before[4096] = {};
  // The current directory belongs to the whole process. It is saved here and restored below, and
  // the checks in between are EXPECTs so that a failure cannot skip the restore.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  qlrtest::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Call set(17, 0);
  std::snprintf(set.key, sizeof set.key, "%s", dir.path.c_str());
  EXPECT_EQ(set.run(), 0);
  Call get(18, 0);
  EXPECT_EQ(get.run(), 0);
  // The whole directory: nothing is cut from its start.
  EXPECT_STREQ(get.key, dir.path.c_str());
  Call missing(17, 0);
  std::snprintf(missing.key, sizeof missing.key, "%s/none", dir.path.c_str());
  EXPECT_EQ(missing.run(), 35);
  // A key buffer without a terminator within its size.
  Call unterminated(17, 0);
  std::memset(unterminated.key, 'a', sizeof unterminated.key);
  EXPECT_EQ(unterminated.run(), 35);
  Call small(18, 0);
  // Two bytes cannot hold the directory's path and its terminator, so the call must fail with 35
  // rather than return a cut path.
  small.r.maxKey = 2;
  EXPECT_EQ(small.run(), 35);
  Call drive(18, 3);
  EXPECT_EQ(drive.run(), 35);
  EXPECT_EQ(chdir(before), 0);
  Call other(33, 0);
  EXPECT_EQ(other.run(), 1);
}
