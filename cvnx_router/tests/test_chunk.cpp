// The chunk operations' requests and the copies of their replies: every
// copy stays within the caller's buffers (the buffers here are exactly as
// large as they claim, so AddressSanitizer sees a byte too far).
#include <memory>

#include "chunk.h"
#include "routertest.h"
#include "router.h"

namespace {

// Grows v when the field would end past it, filling the gap with zeros, so a request can be built
// field by field from an empty vector. A write inside v overwrites in place.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (v.size() < at + 4) v.resize(at + 4);
  std::memcpy(v.data() + at, &x, 4);
}
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
  if (v.size() < at + 8) v.resize(at + 8);
  std::memcpy(v.data() + at, &x, 8);
}
// Has no bounds check, so a test asserts the size of the part before it reads fields from it.
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x;
  std::memcpy(&x, v.data() + at, 4);
  return x;
}

// The caller's side of one call: a data buffer of exactly its size.
struct Caller {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size;
  uint32_t dataLength = 0;
  qlr::ZlkOpRequest r{};
  Caller(uint32_t op, const std::vector<uint8_t>& content, uint32_t bufferSize = 0) {
    // A bufferSize of 0 means exactly as large as the content. A larger one leaves zeros behind
    // the request, as in ListGet, where a 60-byte request sits in a 100-byte buffer.
    size = bufferSize ? bufferSize : static_cast<uint32_t>(content.size());
    data.reset(new uint8_t[size]());
    std::memcpy(data.get(), content.data(), std::min<size_t>(content.size(), size));
    r.operation = r.base = op;
    r.dataBuffer = data.get();
    // The request points into this object, so a Caller must stay where it was built: after a move,
    // r.dataLength would still name the old object's field.
    r.dataLength = &dataLength;
    r.maxData = size;
    r.keyNumber = 254;
  }
};

// A list-form buffer: (record address,) sub-function, count, descriptors.
std::vector<uint8_t> listBuffer(bool get, uint32_t sub, const std::vector<std::pair<uint32_t, uint64_t>>& pieces) {
  // Pieces get consecutive places in the record, each starting where the one before ends: lengths
  // 10, 20 and 30 give offsets 0, 10 and 30. A descriptor is 16 bytes: offset, length and a 64-bit
  // address.
  std::vector<uint8_t> v;
  size_t at = 0;
  // A get starts with four more bytes than a put, so its sub-function, count and first descriptor
  // are at 4, 8 and 12 instead of 0, 4 and 8.
  if (get) put32(v, at, 0xAABBCCDD), at += 4;
  put32(v, at, sub), at += 4;
  put32(v, at, static_cast<uint32_t>(pieces.size())), at += 4;
  uint32_t offset = 0;
  for (const auto& [length, address] : pieces) {
    put32(v, at, offset);
    put32(v, at + 4, length);
    put64(v, at + 8, address);
    at += 16;
    offset += length;
  }
  return v;
}

// The factor 7 is odd, so the bytes repeat only after 256 of them. A copy that is a few bytes off
// therefore fails the comparison.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

}  // namespace

TEST(RouterChunk, ListGet) {
  Caller c(23, listBuffer(true, 1 << 8, {{10, 0}, {20, 0}, {30, 0}}), 100);
  qlr::ChunkPlan plan;
  ASSERT_EQ(qlr::PlanChunk(&c.r, false, &plan), 0);
  EXPECT_EQ(plan.form, qlr::kChunkList);
  EXPECT_FALSE(plan.direct);
  // The 12-byte head stays and each descriptor shrinks from 16 to 12 bytes, because the address
  // takes four bytes in the part: 12 + 3 x 12 = 48.
  ASSERT_EQ(plan.part.size(), 12u + 36u);
  EXPECT_EQ(get32(plan.part, 0), 0xAABBCCDDu);
  EXPECT_EQ(get32(plan.part, 8), 3u);
  EXPECT_EQ(get32(plan.part, 12 + 12 + 4), 20u);
  // The sum of the pieces, 10 + 20 + 30, and not the 100 bytes the caller has room for.
  EXPECT_EQ(plan.lengthField, 60u);
  // 60 bytes at the start of the data buffer.
  const std::vector<uint8_t> reply = pattern(60);
  EXPECT_FALSE(qlr::ChunkCopyBack(&c.r, plan, reply.data(), 60));
  EXPECT_EQ(c.dataLength, 60u);
  EXPECT_EQ(std::memcmp(c.data.get(), reply.data(), 60), 0);
  // A reply longer than the data buffer is cut to it, and says so.
  const std::vector<uint8_t> hostile = pattern(5000);
  EXPECT_TRUE(qlr::ChunkCopyBack(&c.r, plan, hostile.data(), 5000));
  EXPECT_EQ(c.dataLength, 100u);
}

TEST(RouterChunk, ListGetDirect) {
  std::unique_ptr<uint8_t[]> a(new uint8_t[10]()), b(new uint8_t[20]()), d(new uint8_t[30]());
  auto address = [](const std::unique_ptr<uint8_t[]>& p) { return reinterpret_cast<uintptr_t>(p.get()); };
  // The data buffer ends with its last descriptor (12 + 3 x 16 = 60 bytes). The pieces live in a,
  // b and d, each allocated at its exact length.
  Caller c(23, listBuffer(true, 1, {{10, address(a)}, {20, address(b)}, {30, address(d)}}));
  qlr::ChunkPlan plan;
  ASSERT_EQ(qlr::PlanChunk(&c.r, true, &plan), 0);
  EXPECT_TRUE(plan.direct);
  EXPECT_EQ(get32(plan.part, 4), 0u) << "sent without the direct bit";
  const std::vector<uint8_t> reply = pattern(4000);
  // Each piece at its own address, each at most its length, all together
  // at most what came back.
  EXPECT_TRUE(qlr::ChunkCopyBack(&c.r, plan, reply.data(), 4000)) << "more than the pieces take";
  EXPECT_EQ(c.dataLength, 60u);
  EXPECT_EQ(std::memcmp(a.get(), reply.data(), 10), 0);
  EXPECT_EQ(std::memcmp(b.get(), reply.data() + 10, 20), 0);
  EXPECT_EQ(std::memcmp(d.get(), reply.data() + 30, 30), 0);
  std::memset(d.get(), 0, 30);
  // 35 bytes fill the first two pieces (10 + 20) and leave 5 for the third. The earlier call had
  // filled d, so it is cleared first; d[5] staying 0 shows where the copy stopped.
  EXPECT_FALSE(qlr::ChunkCopyBack(&c.r, plan, reply.data(), 35));
  EXPECT_EQ(c.dataLength, 35u);
  EXPECT_EQ(std::memcmp(d.get(), reply.data() + 30, 5), 0);
  EXPECT_EQ(d[5], 0);
}

TEST(RouterChunk, RowsGetDirect) {
  const uint32_t rows = 4, bytes = 100, distance = 256;
  // The last row has no gap behind it: 3 x 256 + 100 = 868 bytes. Copying a whole distance for the
  // last row would run past the end.
  std::unique_ptr<uint8_t[]> target(new uint8_t[3 * distance + bytes]());
  std::vector<uint8_t> v;
  put32(v, 0, 0x11223344);
  put32(v, 4, 3);  // direct, rows
  put32(v, 8, rows);
  put32(v, 12, 5);
  put32(v, 16, bytes);
  put32(v, 20, 120);
  put64(v, 24, reinterpret_cast<uintptr_t>(target.get()));
  put32(v, 32, distance);
  Caller c(23, v);
  qlr::ChunkPlan plan;
  ASSERT_EQ(qlr::PlanChunk(&c.r, true, &plan), 0);
  EXPECT_EQ(plan.form, qlr::kChunkRows);
  // The request is 36 bytes, and its 64-bit address at 24 becomes a 4-byte zero in the part, which
  // leaves 32. That moves the caller distance from 32 to 28.
  ASSERT_EQ(plan.part.size(), 32u);
  EXPECT_EQ(get32(plan.part, 4), 2u);
  EXPECT_EQ(get32(plan.part, 24), 0u);
  EXPECT_EQ(get32(plan.part, 28), distance);
  EXPECT_EQ(plan.lengthField, 400u);
  const std::vector<uint8_t> reply = pattern(400);
  EXPECT_FALSE(qlr::ChunkCopyBack(&c.r, plan, reply.data(), 400));
  for (uint32_t i = 0; i < rows; ++i)
    EXPECT_EQ(std::memcmp(target.get() + i * distance, reply.data() + i * bytes, bytes), 0) << i;
  // Only whole rows, and never more rows than asked for.
  std::memset(target.get(), 0, 3 * distance + bytes);
  // 399 bytes hold three whole rows, so 300 are reported and the fourth row, at 768, stays
  // untouched. The return value turns true only when the reply exceeds the 400 bytes asked for.
  EXPECT_FALSE(qlr::ChunkCopyBack(&c.r, plan, reply.data(), 399)) << "a partial last row is no cut";
  EXPECT_EQ(c.dataLength, 300u);
  EXPECT_EQ(target[3 * distance], 0);
  const std::vector<uint8_t> hostile = pattern(10000);
  EXPECT_TRUE(qlr::ChunkCopyBack(&c.r, plan, hostile.data(), 10000));
  EXPECT_EQ(c.dataLength, 400u);
}

TEST(RouterChunk, PutLimits) {
  std::vector<uint8_t> big(70000, 0x5A);
  const uint64_t at = reinterpret_cast<uintptr_t>(big.data());
  struct {
    uint32_t length;
    ZLK_STATUS status;
  } list[] = {{65536, 62}, {65134, 3022}, {65133, 0}, {0, 0}};
  for (const auto& c : list) {
    Caller call(53, listBuffer(false, 1, {{c.length, at}}));
    qlr::ChunkPlan plan;
    EXPECT_EQ(qlr::PlanChunk(&call.r, false, &plan), c.status) << c.length;
    if (c.status == 0) {
      EXPECT_EQ(plan.part.size(), 20u + c.length);
    }
  }
  // Rows: the product at full width (65535 x 65537 wraps to 27 in 32 bits).
  struct {
    uint32_t rows, bytes;
    ZLK_STATUS status;
  } rows[] = {{1, 65536, 62}, {65537, 65535, 3022}, {2, 32563, 3022}, {2, 32562, 0}};
  for (const auto& c : rows) {
    std::vector<uint8_t> v;
    put32(v, 0, 3);
    put32(v, 4, c.rows);
    put32(v, 8, 0);
    put32(v, 12, c.bytes);
    put32(v, 16, c.bytes);
    put64(v, 20, at);
    put32(v, 28, c.bytes);
    Caller call(53, v);
    qlr::ChunkPlan plan;
    EXPECT_EQ(qlr::PlanChunk(&call.r, false, &plan), c.status) << c.rows << "x" << c.bytes;
    if (c.status == 0) {
      EXPECT_EQ(plan.part.size(), 28u + uint64_t{c.rows} * c.bytes);
    }
  }
}

TEST(RouterChunk, CallerBufferBoundsTheRequest) {
  // Descriptors or pieces that the data buffer does not hold.
  std::vector<uint8_t> many = listBuffer(true, 0, {{1, 0}});
  // Times 16 bytes per descriptor this count is exactly 2 to the 32nd, which is 0 in 32 bits, so a
  // narrow product would seem to fit the buffer.
  put32(many, 8, 0x10000000u);
  Caller count(23, many);
  qlr::ChunkPlan plan;
  EXPECT_EQ(qlr::PlanChunk(&count.r, true, &plan), 22);
  Caller pieces(53, listBuffer(false, 0, {{50, 0}}));  // 50 bytes announced, none there
  EXPECT_EQ(qlr::PlanChunk(&pieces.r, false, &plan), 22);
  std::vector<uint8_t> withPieces = listBuffer(false, 0, {{3, 0}, {2, 0}});
  for (uint8_t b : {1, 2, 3, 4, 5}) withPieces.push_back(b);
  Caller put(53, withPieces);
  ASSERT_EQ(qlr::PlanChunk(&put.r, false, &plan), 0);
  ASSERT_EQ(plan.part.size(), 8u + 24u + 5u);
  // The pieces follow the 8-byte head and two 12-byte descriptors, so their five bytes take places
  // 32 to 36.
  EXPECT_EQ(plan.part[32], 1);
  EXPECT_EQ(plan.part[36], 5);
  Caller tiny(23, {1, 2, 3});
  EXPECT_EQ(qlr::PlanChunk(&tiny.r, false, &plan), 22);
  // Twenty bytes end right before the record distance at 20, so the rows head itself is
  // incomplete.
  std::vector<uint8_t> rows(20, 0);
  put32(rows, 4, 2);
  Caller shortRows(23, rows);
  EXPECT_EQ(qlr::PlanChunk(&shortRows.r, false, &plan), 22);
}

TEST(RouterChunk, ShortFormAndFixup) {
  // Nine bytes are offered and the short form takes the first eight; the trailing 0xEE must not
  // reach the part.
  Caller s(53, {4, 0, 0, 0, 9, 8, 7, 6, 0xEE});
  qlr::ChunkPlan plan;
  ASSERT_EQ(qlr::PlanChunk(&s.r, false, &plan), 0);
  EXPECT_EQ(plan.form, qlr::kChunkShort);
  EXPECT_EQ(plan.part, (std::vector<uint8_t>{4, 0, 0, 0, 9, 8, 7, 6}));

  std::vector<uint8_t> v = listBuffer(false, 0, {{3, 0}, {2, 0}});
  v.resize(v.size() + 5);
  Caller f(53, v);
  qlr::ChunkFixupPointers(&f.r);
  uint64_t first = 0, second = 0;
  std::memcpy(&first, f.data.get() + 8 + 8, 8);
  std::memcpy(&second, f.data.get() + 8 + 16 + 8, 8);
  // The pieces start behind the head and two descriptors, at 8 + 2 x 16 = 40. The first is 3 bytes
  // long, so the second starts at 43.
  EXPECT_EQ(first, reinterpret_cast<uintptr_t>(f.data.get()) + 40);
  EXPECT_EQ(second, reinterpret_cast<uintptr_t>(f.data.get()) + 43);
  // A count the buffer does not hold changes nothing.
  std::vector<uint8_t> w = listBuffer(false, 0, {{3, 77}});
  // Nine descriptors would need 8 + 9 x 16 = 152 bytes and the buffer has 24. The address 77 has
  // to survive, which shows that the count is checked before the first pointer is written.
  put32(w, 4, 9);
  Caller g(53, w);
  qlr::ChunkFixupPointers(&g.r);
  uint64_t kept = 0;
  std::memcpy(&kept, g.data.get() + 16, 8);
  EXPECT_EQ(kept, 77u);
}
