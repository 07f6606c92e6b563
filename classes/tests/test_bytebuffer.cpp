// The two byte buffers: typed access in both byte orders (checked against
// Python's struct), the bounds of every access, ownership of copies,
// duplicate and slice, comparison, and the buffer streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <qx/io/ByteBuffer.h>
#include <qx/io/CQXByteBuffer.h>

using qx::Reference;
using qx::io::ByteBuffer;

namespace {

// Gives two lower-case digits per byte in memory order, high half first, which is the form
// Python's hex() prints, so the strings compare directly.
std::string hexOf(const void* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned b = static_cast<const unsigned char*>(p)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The script is wrapped in single quotes for the shell, so it must not contain one itself. A
// missing interpreter or a failing script shows up as empty or short output, not as an error.
std::string runPython(const std::string& script) {
  std::string cmd = "python3 -c '" + script + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return {};
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

// One typed value with the bytes Python's struct gives for it, least
// significant first ('<') and most significant first ('>').
struct TypedCase {
  // These are struct's own format letters, so the same character goes into the script and selects
  // the accessor. The letters h, i and q use the integer field, f and d the real one.
  char kind;  // h i q f d
  int64_t integer;
  double real;
  // Hex text, left empty until the script's output has been parsed. Empty therefore means that no
  // reference was obtained.
  std::string little, big;
};

// Runs Python once for the whole table: the values go into one script, which prints one line per
// case, and the lines are matched back to the cases by their order.
std::vector<TypedCase> typedCases() {
  std::vector<TypedCase> cases = {
      {'h', 0x1122, 0, {}, {}},       {'h', -2, 0, {}, {}},
      {'h', -32768, 0, {}, {}},       {'i', 0x11223344, 0, {}, {}},
      {'i', -123456789, 0, {}, {}},   {'i', INT32_MIN, 0, {}, {}},
      {'q', 0x1122334455667788, 0, {}, {}},
      {'q', INT64_MIN + 5, 0, {}, {}}, {'q', -1, 0, {}, {}},
      {'f', 0, 1.5, {}, {}},          {'f', 0, -0.0, {}, {}},
      {'f', 0, 3.4028234663852886e38, {}, {}},
      {'d', 0, -0.0, {}, {}},         {'d', 0, 2.718281828459045, {}, {}},
      {'d', 0, -1e-300, {}, {}},
  };
  // The line break is needed because Python does not accept a for statement after a semicolon.
  std::string script = "import struct\nfor k,v in [";
  for (const TypedCase& c : cases) {
    char item[96];
    // Seventeen digits after the point identify a double exactly, and the format keeps the sign of
    // -0.0. Python then packs the very value that the C++ side stores.
    if (c.kind == 'f' || c.kind == 'd')
      std::snprintf(item, sizeof item, "(\"%c\",%.17e),", c.kind, c.real);
    else
      std::snprintf(item, sizeof item, "(\"%c\",%lld),", c.kind, static_cast<long long>(c.integer));
    script += item;
  }
  // Prints the little-endian bytes, a space and the big-endian bytes. The first case, 0x1122 as
  // 'h', gives "2211 1122".
  script += "]: print(struct.pack(\"<\"+k,v).hex(), struct.pack(\">\"+k,v).hex())";
  std::string out = runPython(script);
  size_t at = 0;
  for (TypedCase& c : cases) {
    size_t sp = out.find(' ', at), nl = out.find('\n', at);
    // Short output ends the parsing and leaves this case and all later ones empty.
    if (sp == std::string::npos || nl == std::string::npos) break;
    c.little = out.substr(at, sp - at);
    c.big = out.substr(sp + 1, nl - sp - 1);
    at = nl + 1;
  }
  return cases;
}

// Puts the case's value at `index` through the buffer's typed put.
template <class Buffer>
void putTyped(Buffer& b, uint32_t index, const TypedCase& c) {
  // The integer is narrowed to the width under test before the call. Anything but the four named
  // letters is treated as a double.
  switch (c.kind) {
    case 'h': b.putInt16(index, static_cast<int16_t>(c.integer)); break;
    case 'i': b.putInt32(index, static_cast<int32_t>(c.integer)); break;
    case 'q': b.putInt64(index, c.integer); break;
    case 'f': b.putFloat(index, static_cast<float>(c.real)); break;
    default: b.putDouble(index, c.real); break;
  }
}

// Reads it back as the bytes of the value, so -0.0 and NaN compare exactly.
template <class Buffer>
std::string getTyped(const Buffer& b, uint32_t index, char kind) {
  switch (kind) {
    case 'h': { int16_t v = b.getInt16(index); return hexOf(&v, 2); }
    case 'i': { int32_t v = b.getInt32(index); return hexOf(&v, 4); }
    case 'q': { int64_t v = b.getInt64(index); return hexOf(&v, 8); }
    case 'f': { float v = b.getFloat(index); return hexOf(&v, 4); }
    default: { double v = b.getDouble(index); return hexOf(&v, 8); }
  }
}

// The bytes of the value as the machine itself stores it. Comparing them with getTyped checks the
// value read back without depending on the buffer's byte order.
std::string nativeHex(const TypedCase& c) {
  switch (c.kind) {
    case 'h': { int16_t v = static_cast<int16_t>(c.integer); return hexOf(&v, 2); }
    case 'i': { int32_t v = static_cast<int32_t>(c.integer); return hexOf(&v, 4); }
    case 'q': { int64_t v = c.integer; return hexOf(&v, 8); }
    case 'f': { float v = static_cast<float>(c.real); return hexOf(&v, 4); }
    default: { double v = c.real; return hexOf(&v, 8); }
  }
}

// Both classes through one set of tests.
struct NewBuffer {
  using Buffer = ByteBuffer;
  using Byte = signed char;
  // Both traits structs offer the same names, so a test can write TypeParam::little without
  // knowing which enumeration stands behind it.
  static constexpr ENUM_QX_ENDIAN little = QX_ENDIAN_LITTLE;
  static constexpr ENUM_QX_ENDIAN big = QX_ENDIAN_BIG;
  static constexpr ENUM_QX_ENDIAN native = QX_ENDIAN_NATIVE;
};
struct OldBuffer {
  using Buffer = CQXByteBuffer;
  using Byte = unsigned char;
  static constexpr CQXByteBuffer::ByteOrder little = CQXByteBuffer::ORDER_LITTLE;
  static constexpr CQXByteBuffer::ByteOrder big = CQXByteBuffer::ORDER_BIG;
  static constexpr CQXByteBuffer::ByteOrder native = CQXByteBuffer::ORDER_NATIVE;
};

// The fixture holds nothing. It exists so that each typed test is instantiated once per entry in
// BufferKinds.
template <class T>
class IoByteBuffer : public ::testing::Test {};
using BufferKinds = ::testing::Types<NewBuffer, OldBuffer>;
TYPED_TEST_SUITE(IoByteBuffer, BufferKinds);

}  // namespace

TYPED_TEST(IoByteBuffer, TypedValuesMatchPythonStructInBothOrders) {
  using B = typename TypeParam::Buffer;
  std::vector<TypedCase> cases = typedCases();
  // Parsing stops at the first incomplete line, so a filled last case means that all the cases
  // were filled.
  ASSERT_FALSE(cases.back().big.empty()) << "python3 struct reference unavailable";
  // Native is requested by the callers for little-endian request blocks.
  const std::pair<decltype(TypeParam::little), bool> orders[] = {
      {TypeParam::little, false}, {TypeParam::big, true}, {TypeParam::native, false}};
  for (const auto& [order, bigEndian] : orders) {
    for (const TypedCase& c : cases) {
      SCOPED_TRACE(std::string(1, c.kind) + " order " + std::to_string(order));
      // Index 3 is odd, so every multi-byte value is written unaligned. The widest one ends at 3 +
      // 8 = 11, inside the capacity of 16.
      B b(16, order);
      // The fill pattern makes a stray write in front of the index visible.
      std::memset(b.getBuffer(), 0xAA, 16);
      putTyped(b, 3, c);
      const std::string& want = bigEndian ? c.big : c.little;
      // Two hex digits stand for one byte, so half the string length is the width of the value.
      EXPECT_EQ(hexOf(b.getConstBuffer() + 3, want.size() / 2), want);
      EXPECT_EQ(hexOf(b.getConstBuffer(), 3), "aaaaaa");  // nothing before the index
      EXPECT_EQ(getTyped(b, 3, c.kind), nativeHex(c));
      // Access by index must leave the position alone. Only the overloads without an index move
      // it.
      EXPECT_EQ(b.getPosition(), 0u);
    }
  }
}

TYPED_TEST(IoByteBuffer, NaNTravelsAsItsBitPattern) {
  using B = typename TypeParam::Buffer;
  B b(12, TypeParam::big);
  // A quiet NaN with extra payload bits. Those bits are lost if the value is rebuilt as some other
  // NaN on its way, so the check compares bit patterns. Comparing as doubles would fail anyway,
  // since NaN is unequal to itself.
  const uint64_t quiet = 0x7ff8000000000123ULL;
  b.putDouble(0, std::bit_cast<double>(quiet));
  b.putFloat(8, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(hexOf(b.getConstBuffer(), 12), "7ff80000000001237fc00000");
  EXPECT_EQ(std::bit_cast<uint64_t>(b.getDouble(0)), quiet);
  EXPECT_TRUE(std::isnan(b.getFloat(8)));
}

TYPED_TEST(IoByteBuffer, BigEndianInt16ReadsTheTwoBytesAtTheIndex) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  const Byte raw[8] = {0, 1, 2, 3, 4, 5, static_cast<Byte>(0x81), 0x02};
  B b(raw, 8, TypeParam::big);
  // The index counts bytes, not 16-bit units: bytes 6 and 7 are 0x81 and 0x02, which make 0x8102,
  // a negative int16_t.
  EXPECT_EQ(b.getInt16(6), static_cast<int16_t>(0x8102));
  // Wrapping memory through a const pointer makes the buffer read-only without a flag being
  // passed.
  EXPECT_TRUE(b.isReadOnly());
}

TYPED_TEST(IoByteBuffer, RelativeAccessAdvancesAndFlipReadsItBack) {
  using B = typename TypeParam::Buffer;
  B b(64, TypeParam::big);
  b.put(static_cast<typename TypeParam::Byte>(7));
  b.putInt16(-300);
  b.putInt32(0x01020304);
  b.putInt64(-5);
  b.putFloat(0.25f);
  b.putDouble(-8.5);
  EXPECT_EQ(b.getPosition(), 1u + 2 + 4 + 8 + 4 + 8);
  // Sets the limit to the position, 27, and the position to 0, so that exactly what was written
  // can be read.
  b.flip();
  EXPECT_EQ(b.getLimit(), 27u);
  EXPECT_EQ(b.get(), 7);
  EXPECT_EQ(b.getInt16(), -300);
  EXPECT_EQ(b.getInt32(), 0x01020304);
  EXPECT_EQ(b.getInt64(), -5);
  EXPECT_EQ(b.getFloat(), 0.25f);
  EXPECT_EQ(b.getDouble(), -8.5);
  EXPECT_EQ(b.remaining(), 0u);
  // The int32 sits behind one byte and one int16, at offset 3, most significant byte first.
  EXPECT_EQ(hexOf(b.getConstBuffer() + 3, 4), "01020304");

  B c(8);
  c.put(static_cast<typename TypeParam::Byte>(1));
  c.put(static_cast<typename TypeParam::Byte>(2));
  c.put(static_cast<typename TypeParam::Byte>(3));
  c.flip();
  EXPECT_EQ(c.getPosition(), 0u);
  EXPECT_EQ(c.getLimit(), 3u);
  EXPECT_EQ(c.remaining(), 3u);
}

// Typed and single-byte access parse data from engines: nothing may reach
// past the limit, whatever index arrives.
TYPED_TEST(IoByteBuffer, TypedAccessOutsideTheLimitThrowsAndChangesNothing) {
  using B = typename TypeParam::Buffer;
  // An access fits when index plus width is at most the limit: an int32 at 6 ends at 10 and
  // passes, at 7 it ends at 11 and throws. Adding 4 to 0xFFFFFFFE in 32 bits gives 2, so a check
  // on a wrapped sum would let that index through.
  struct Case {
    const char* what;
    uint32_t index;
    char kind;  // b h i q f d
    bool fits;
  };
  // Capacity 16, limit 10.
  const Case cases[] = {
      {"byte at limit-1", 9, 'b', true},   {"byte at limit", 10, 'b', false},
      {"int16 at limit-2", 8, 'h', true},  {"int16 at limit-1", 9, 'h', false},
      {"int32 at limit-4", 6, 'i', true},  {"int32 at limit-3", 7, 'i', false},
      {"int64 at limit-8", 2, 'q', true},  {"int64 at limit-7", 3, 'q', false},
      {"float at limit-3", 7, 'f', false}, {"double at limit-8", 2, 'd', true},
      {"double at limit-1", 9, 'd', false},
      {"int32 inside capacity, past limit", 12, 'i', false},
      {"index wraps around", 0xFFFFFFFEu, 'i', false},
      {"index near wrap", 0xFFFFFFFFu, 'b', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B b(16);
    // Fills the full capacity, including the six bytes past the later limit, so that a write there
    // would show as well.
    std::memset(b.getBuffer(), 0x5A, 16);
    b.setLimit(10);
    auto get = [&] {
      switch (c.kind) {
        case 'b': (void)b.get(c.index); break;
        case 'h': (void)b.getInt16(c.index); break;
        case 'i': (void)b.getInt32(c.index); break;
        case 'q': (void)b.getInt64(c.index); break;
        case 'f': (void)b.getFloat(c.index); break;
        default: (void)b.getDouble(c.index); break;
      }
    };
    auto put = [&] {
      switch (c.kind) {
        case 'b': b.put(c.index, static_cast<typename TypeParam::Byte>(1)); break;
        case 'h': b.putInt16(c.index, 1); break;
        case 'i': b.putInt32(c.index, 1); break;
        case 'q': b.putInt64(c.index, 1); break;
        case 'f': b.putFloat(c.index, 1); break;
        default: b.putDouble(c.index, 1); break;
      }
    };
    if (c.fits) {
      EXPECT_NO_THROW(get());
      EXPECT_NO_THROW(put());
    } else {
      EXPECT_THROW(get(), qx::RangeErrorException);
      EXPECT_THROW(put(), qx::RangeErrorException);
      // A refused put must not leave even part of its value behind.
      EXPECT_EQ(hexOf(b.getConstBuffer(), 16), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    }
  }
}

TYPED_TEST(IoByteBuffer, RelativeTypedAccessPastTheLimitKeepsThePosition) {
  using B = typename TypeParam::Buffer;
  B b(32);
  b.setLimit(12);
  b.setPosition(5);
  // Seven bytes are left between position 5 and limit 12, one too few for an int64.
  EXPECT_THROW(b.getInt64(), qx::RangeErrorException);
  EXPECT_THROW(b.putInt64(1), qx::RangeErrorException);
  EXPECT_EQ(b.getPosition(), 5u);
  // Four, two and one bytes use up those seven exactly, so the failed calls cannot have consumed
  // any of them.
  b.putInt32(1);
  b.putInt16(2);
  b.put(static_cast<typename TypeParam::Byte>(3));
  EXPECT_EQ(b.getPosition(), 12u);
  EXPECT_THROW(b.get(), qx::RangeErrorException);
  EXPECT_THROW(b.put(static_cast<typename TypeParam::Byte>(0)), qx::RangeErrorException);
  EXPECT_EQ(b.getPosition(), 12u);
}

TYPED_TEST(IoByteBuffer, BulkCopiesClipToTheLimitAndNeverBelowZero) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  // Bulk copies shorten instead of throwing: the result is the smaller of n and limit minus index,
  // at least 0. Index 7 with n = 10 copies 3. For index 0xFFFFFFF0 the unsigned difference 10 -
  // index wraps to 26, so an index past the limit has to be caught before subtracting.
  struct Case {
    const char* what;
    uint32_t index;
    int32_t n;
    int32_t copied;
  };
  // Capacity 16, limit 10.
  const Case cases[] = {
      {"inside", 2, 4, 4},        {"up to the limit", 6, 4, 4}, {"clipped at limit", 7, 10, 3},
      {"at the limit", 10, 5, 0}, {"past the limit", 13, 5, 0}, {"far past (wraps)", 0xFFFFFFF0u, 8, 0},
      {"zero length", 3, 0, 0},   {"negative length", 3, -4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B b(16);
    for (int i = 0; i < 16; ++i) b.getBuffer()[i] = static_cast<Byte>(i);
    b.setLimit(10);
    Byte out[24];
    // The array is larger than the buffer and prefilled, so bytes written past the reported count
    // are noticed.
    std::memset(out, 0x77, sizeof out);
    EXPECT_EQ(b.get(c.index, out, c.n), c.copied);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], i < c.copied ? static_cast<Byte>(c.index + i) : Byte(0x77));
    Byte in[24];
    std::memset(in, 0x66, sizeof in);
    EXPECT_EQ(b.put(c.index, in, c.n), c.copied);
    for (int i = 0; i < 16; ++i) {
      // Compared in 64 bits, so that the huge index neither turns negative nor wraps when the
      // count is added.
      bool written = i >= static_cast<int64_t>(c.index) && i < static_cast<int64_t>(c.index) + c.copied;
      EXPECT_EQ(b.getConstBuffer()[i], written ? Byte(0x66) : static_cast<Byte>(i));
    }
  }
}

TYPED_TEST(IoByteBuffer, RelativeBulkGetStopsAtTheLimit) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  B b(8);
  b.setPosition(4);
  Byte out[10];
  EXPECT_EQ(b.get(out, 10), 4);
  EXPECT_EQ(b.remaining(), 0u);
  // At the limit a bulk get answers 0, while the single-byte get throws.
  EXPECT_EQ(b.get(out, 10), 0);
  EXPECT_EQ(b.getPosition(), 8u);
  // A position left past a lowered limit must not wrap into a huge copy.
  b.setLimit(2);
  // With position 8 and limit 2 the unsigned difference would be close to 2^32, so the count has
  // to be clamped to 0.
  EXPECT_EQ(b.get(out, 10), 0);
  EXPECT_EQ(b.put(out, 10), 0);
  EXPECT_EQ(b.getPosition(), 8u);
}

TYPED_TEST(IoByteBuffer, ReadOnlyRefusesEveryWriteAndKeepsThePosition) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  Byte raw[8] = {};
  // The cast selects the constructor for const memory. The array itself stays writable, so the
  // check at the end can look for changes.
  B b(const_cast<const Byte*>(raw), 8, TypeParam::little);
  B other(4);
  Byte src[2] = {1, 2};
  b.setPosition(1);
  EXPECT_THROW(b.put(Byte(1)), qx::ReadOnlyException);
  EXPECT_THROW(b.put(0, Byte(1)), qx::ReadOnlyException);
  EXPECT_THROW(b.putInt32(1), qx::ReadOnlyException);
  EXPECT_THROW(b.putDouble(0, 1.0), qx::ReadOnlyException);
  EXPECT_THROW(b.put(src, 2), qx::ReadOnlyException);
  EXPECT_THROW(b.put(0, src, 2), qx::ReadOnlyException);
  // The refusal has to come before any byte is taken from the source, whose position is still 0
  // below.
  EXPECT_THROW(b.put(other), qx::ReadOnlyException);
  // A writable pointer would get round every other check, so it is refused as well. Readers use
  // getConstBuffer.
  EXPECT_THROW(b.getBuffer(), qx::ReadOnlyException);
  EXPECT_EQ(b.getPosition(), 1u);
  EXPECT_EQ(other.getPosition(), 0u);
  for (Byte x : raw) EXPECT_EQ(x, 0);
  EXPECT_EQ(b.getInt32(1), 0);  // reading stays allowed
}

TYPED_TEST(IoByteBuffer, WindowMovesAreChecked) {
  using B = typename TypeParam::Buffer;
  B b(10);
  b.setLimit(6);
  EXPECT_THROW(b.setPosition(7), qx::RangeErrorException);
  EXPECT_THROW(b.setLimit(11), qx::RangeErrorException);
  EXPECT_EQ(b.getPosition(), 0u);
  EXPECT_EQ(b.getLimit(), 6u);
  // A position equal to the limit is allowed and means that nothing remains.
  b.setPosition(6);
  b.setLimit(3);  // the position is left where it is
  EXPECT_EQ(b.getPosition(), 6u);
  // Resets the window to the full capacity and leaves a valid position, whatever state it was in
  // before.
  b.clear();
  EXPECT_EQ(b.getLimit(), 10u);
  EXPECT_EQ(b.getPosition(), 0u);
}

TYPED_TEST(IoByteBuffer, PutOfAnotherBufferMovesBothPositions) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  Byte raw[6] = {10, 11, 12, 13, 14, 15};
  // The explicit false keeps the buffer writable. It works directly on the caller's array.
  B src(raw, 6, TypeParam::little, false);
  src.setPosition(1);
  B dst(4);
  dst.setPosition(1);
  // The source has 5 bytes left and the destination has room for 3, so 3 move and both positions
  // advance from 1 to 4. Elements 1 to 3 of raw land at the same indexes in dst.
  EXPECT_EQ(dst.put(src), 3);
  EXPECT_EQ(dst.getPosition(), 4u);
  EXPECT_EQ(src.getPosition(), 4u);
  EXPECT_EQ(dst.get(1), 11);
  EXPECT_EQ(dst.get(3), 13);
}

// The copy of an owning buffer shares the block: destroying either one
// first leaves the other's bytes valid, and the block is freed once.
TYPED_TEST(IoByteBuffer, CopiesOfAnOwningBufferShareTheBlockSafely) {
  using B = typename TypeParam::Buffer;
  // Allocated on the heap so that the test decides which of the sharers is destroyed first.
  B* first = new B(8, TypeParam::big);
  first->putInt32(0, 0x0A0B0C0D);
  B* second = new B(*first);
  EXPECT_EQ(second->getConstBuffer(), first->getConstBuffer());
  delete first;
  EXPECT_EQ(second->getInt32(0), 0x0A0B0C0D);

  B third(4);
  third = *second;  // drops third's own block, takes a share of second's
  // Self-assignment must not drop the share before taking it again, or the block could be freed
  // while still in use.
  third = third;
  delete second;
  // By now third is the last holder, and the block must still be alive.
  EXPECT_EQ(third.getInt32(0), 0x0A0B0C0D);
  EXPECT_EQ(third.getCapacity(), 8u);
}

TYPED_TEST(IoByteBuffer, DuplicateCopiesTheWholeBlock) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  B b(8, TypeParam::big);
  // The cast to uint32_t makes the first argument match the index type of the two-argument put.
  for (int i = 0; i < 8; ++i) b.put(static_cast<uint32_t>(i), static_cast<Byte>(i + 1));
  b.setLimit(5);
  b.setPosition(3);
  struct Case {
    uint32_t capacity;
    uint32_t wantCapacity, wantLimit;
  };
  // Capacity 0 asks for the same size as the source. The new limit is the source's capacity of 8,
  // even in the block of 16, and not its current limit of 5. Position 3 is not taken over either.
  for (const Case& c : {Case{0, 8, 8}, Case{8, 8, 8}, Case{16, 16, 8}}) {
    SCOPED_TRACE(c.capacity);
    auto d = b.duplicate(true, c.capacity);
    EXPECT_EQ(d->getCapacity(), c.wantCapacity);
    EXPECT_EQ(d->getLimit(), c.wantLimit);
    EXPECT_EQ(d->getPosition(), 0u);
    EXPECT_TRUE(d->isReadOnly());
    EXPECT_EQ(d->getOrder(), TypeParam::big);
    EXPECT_EQ(0, std::memcmp(d->getConstBuffer(), b.getConstBuffer(), 8));
    EXPECT_NE(d->getConstBuffer(), b.getConstBuffer());
  }
  // A block of 4 could not hold the source's 8 bytes, so the request is refused instead of being
  // cut short.
  EXPECT_THROW(b.duplicate(false, 4), qx::RangeErrorException);
  auto w = b.duplicate(false, 0);
  w->put(0, Byte(99));
  EXPECT_EQ(b.get(0), 1);  // independent of the source
  // The native order is resolved when the buffer is created, so the duplicate reports plain
  // little-endian.
  auto n = typename TypeParam::Buffer(4, TypeParam::native).duplicate(false, 0);
  EXPECT_EQ(n->getOrder(), TypeParam::little);
}

TYPED_TEST(IoByteBuffer, SliceIsAWindowFromPositionToLimit) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  B b(10, TypeParam::big);
  for (int i = 0; i < 10; ++i) b.put(static_cast<uint32_t>(i), static_cast<Byte>(i));
  b.setLimit(6);
  b.setPosition(2);
  // Position 2 to limit 6 gives a window of 4 bytes with its own position, starting at 0, over the
  // same memory.
  auto s = b.slice();
  EXPECT_EQ(s->getCapacity(), 4u);
  EXPECT_EQ(s->getLimit(), 4u);
  EXPECT_EQ(s->getPosition(), 0u);
  EXPECT_EQ(s->get(0), 2);
  EXPECT_EQ(s->getOrder(), TypeParam::big);
  // Stored big-endian, so 0x7F lands at slice index 0, which is byte 2 of the source.
  s->putInt16(0, 0x7F7E);  // the slice writes through to the source
  EXPECT_EQ(b.get(2), 0x7F);
  // An int32 at index 1 would end at 5, past the slice's 4 bytes, although the source has memory
  // there.
  EXPECT_THROW(s->getInt32(1), qx::RangeErrorException);  // bounded by the slice
  B ro(const_cast<const Byte*>(b.getConstBuffer()), 10, TypeParam::little);
  // A slice of a read-only buffer stays read-only. Otherwise slicing would open a way to write.
  EXPECT_TRUE(ro.slice()->isReadOnly());
}

TYPED_TEST(IoByteBuffer, EqualityOrderAndHashFollowTheWholeBlock) {
  using B = typename TypeParam::Buffer;
  using Byte = typename TypeParam::Byte;
  B e1(0), e2(0);
  EXPECT_TRUE(e1.equals(e2));
  EXPECT_EQ(e1.compareTo(e2), 0);
  EXPECT_EQ(e1.hashCode(), 0u);

  Byte x[4] = {1, 2, 3, 4}, y[4] = {1, 2, 3, 4}, z[4] = {1, 2, static_cast<Byte>(0x80), 0};
  B a(x, 4, TypeParam::little, false), b(y, 4, TypeParam::big, false), c(z, 4, TypeParam::little, false);
  a.setPosition(2);  // position, limit and order take no part
  b.setLimit(1);
  EXPECT_TRUE(a.equals(b));
  EXPECT_EQ(a.compareTo(b), 0);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_FALSE(a.equals(c));
  EXPECT_LT(a.compareTo(c), 0);  // 0x80 is above 3 as an unsigned byte
  EXPECT_GT(c.compareTo(a), 0);
  B longer(5);
  std::memset(longer.getBuffer(), 0, 5);
  // Length decides before content: the longer buffer is all zeros, and comparing bytes first would
  // have put it below a.
  EXPECT_EQ(a.compareTo(longer), -1);
  EXPECT_EQ(longer.compareTo(a), 1);
  qx::Object plain;
  // A foreign type is simply unequal, but it has no order relative to a buffer, so compareTo
  // throws.
  EXPECT_FALSE(a.equals(plain));
  EXPECT_THROW(a.compareTo(plain), qx::CastFailedException);
}

TEST(IoByteBufferHash, SignedAndUnsignedBytesAndTheSamplingStep) {
  // The same bytes hash differently in the two classes: 0x80 counts as -128 in one, giving -4735
  // as an unsigned value, and as 128 in the other, giving 4737.
  signed char s[2] = {static_cast<signed char>(0x80), 1};
  unsigned char u[2] = {0x80, 1};
  // hash = hash * 37 + byte, the byte signed in the new class, unsigned in the old.
  EXPECT_EQ(ByteBuffer(s, 2, QX_ENDIAN_LITTLE).hashCode(), static_cast<uint32_t>(-128 * 37 + 1));
  EXPECT_EQ(CQXByteBuffer(u, 2, CQXByteBuffer::ORDER_LITTLE).hashCode(), 128u * 37 + 1);
  // Capacity 64 samples every second byte: changing an odd byte keeps the hash.
  CQXByteBuffer big(64);
  for (int i = 0; i < 64; ++i) big.put(static_cast<uint32_t>(i), static_cast<unsigned char>(i));
  uint32_t h = big.hashCode();
  // Index 5 is skipped by the step of two, index 6 below is sampled. Equal hashes therefore do not
  // mean equal content.
  big.put(5, 200);
  EXPECT_EQ(big.hashCode(), h);
  big.put(6, 200);
  EXPECT_NE(big.hashCode(), h);
}

TEST(IoByteBufferOrder, NativeIsLittleEndianAndTheNewClassRefusesToSetIt) {
  // The constructor accepts the native order and turns it into little-endian at once. Only the
  // later setters of this class refuse it.
  ByteBuffer b(8, QX_ENDIAN_NATIVE);
  EXPECT_EQ(b.getOrder(), QX_ENDIAN_LITTLE);
  b.putInt32(0, 0x11223344);
  EXPECT_EQ(hexOf(b.getConstBuffer(), 4), "44332211");
  b.setOrder(QX_ENDIAN_BIG);
  EXPECT_THROW(b.setOrder(QX_ENDIAN_NATIVE), qx::UnsupportedOperationException);
  EXPECT_EQ(b.getOrder(), QX_ENDIAN_BIG);

  // The read-only setBuffer takes the memory before it refuses the order,
  // and keeps the old order and flag.
  signed char raw[3] = {};
  // The cast picks the overload for const memory, the one that would have made the buffer
  // read-only.
  EXPECT_THROW(b.setBuffer(const_cast<const signed char*>(raw), 3, QX_ENDIAN_NATIVE),
               qx::UnsupportedOperationException);
  EXPECT_EQ(b.getCapacity(), 3u);
  EXPECT_EQ(b.getConstBuffer(), raw);
  EXPECT_EQ(b.getOrder(), QX_ENDIAN_BIG);
  EXPECT_FALSE(b.isReadOnly());

  CQXByteBuffer o(8, CQXByteBuffer::ORDER_BIG);
  // The older class accepts the native order in its setters too and stores it as little-endian.
  o.setOrder(CQXByteBuffer::ORDER_NATIVE);
  EXPECT_EQ(o.getOrder(), CQXByteBuffer::ORDER_LITTLE);
  unsigned char mem[4];
  o.setBuffer(mem, 4, CQXByteBuffer::ORDER_NATIVE, false);
  EXPECT_EQ(o.getOrder(), CQXByteBuffer::ORDER_LITTLE);
  o.putInt32(0, 0x11223344);
  EXPECT_EQ(hexOf(mem, 4), "44332211");
}

namespace {

// Hands out scripted chunks, then a final answer (-1 or 0) forever.
class ScriptedInput : public qx::io::InputStream {
 public:
  // The last argument is the answer once the chunks are used up. It lets a test choose between the
  // two ways a stream can report that nothing more comes.
  ScriptedInput(std::vector<std::string> chunks, int32_t last) : m_chunks(std::move(chunks)), m_last(last) {}
  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override {
    ++calls;
    if (m_next >= m_chunks.size()) return m_last;
    std::string& c = m_chunks[m_next];
    // One call hands out at most one chunk, even if more room is offered. What does not fit stays
    // at the front of the chunk for the next call.
    int32_t n = std::min<int32_t>(length, static_cast<int32_t>(c.size()));
    std::memcpy(buffer, c.data(), static_cast<size_t>(n));
    c.erase(0, static_cast<size_t>(n));
    if (c.empty()) ++m_next;
    return n;
  }
  // Counts every request, including those after the end, so a test can tell whether a buffer asked
  // the stream at all.
  int calls = 0;

 private:
  std::vector<std::string> m_chunks;
  size_t m_next = 0;
  int32_t m_last;
};

class Sink : public qx::io::OutputStream {
 public:
  using OutputStream::write;
  // Appends each write and counts it, which shows both the bytes sent and whether they came in one
  // piece.
  void write(const signed char* data, int32_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    ++calls;
  }
  std::string bytes;
  int calls = 0;
};

}  // namespace

TYPED_TEST(IoByteBuffer, StreamTransfersStopAtTheLimitOrTheEnd) {
  using B = typename TypeParam::Buffer;
  {
    B b(10);
    b.setPosition(2);
    Reference<ScriptedInput> in(new ScriptedInput({"abc", "defghijk"}, -1));
    // Eight bytes are free, but the first chunk holds three, and readFrom does not ask again to
    // fill the rest.
    EXPECT_EQ(b.readFrom(*in), 3);  // one read only
    // Takes the remaining five from the second chunk and stops because the buffer is full. That
    // makes two stream calls in all.
    EXPECT_EQ(b.readFully(*in), 5);
    EXPECT_EQ(b.getPosition(), 10u);
    EXPECT_EQ(b.readFrom(*in), 0);  // full: the stream is not asked
    EXPECT_EQ(in->calls, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getConstBuffer()) + 2, 8), "abcdefgh");
  }
  // Minus one and zero both have to end readFully. If a zero were simply retried, this stream
  // would keep it looping forever.
  for (int32_t last : {-1, 0}) {
    SCOPED_TRACE(last);
    B b(16);
    Reference<ScriptedInput> in(new ScriptedInput({"xy", "z"}, last));
    EXPECT_EQ(b.readFully(*in), 3);
    EXPECT_EQ(b.getPosition(), 3u);
    // At the end of the stream readFrom reports 0 bytes, not the stream's own -1.
    EXPECT_EQ(b.readFrom(*in), 0);
  }
  {
    B b(8);
    for (int i = 0; i < 8; ++i) b.put(static_cast<uint32_t>(i), static_cast<typename TypeParam::Byte>('a' + i));
    b.setPosition(3);
    b.setLimit(7);
    Reference<Sink> out(new Sink);
    // Sends bytes 3 to 6 in a single write and moves the position up to the limit.
    EXPECT_EQ(b.writeTo(*out), 4);
    EXPECT_EQ(out->bytes, "defg");
    EXPECT_EQ(out->calls, 1);
    EXPECT_EQ(b.getPosition(), 7u);
  }
}

TEST(IoByteBufferStreams, InputStreamEndsWhenTheBufferIsDrained) {
  Reference<ByteBuffer> b(new ByteBuffer(8));
  for (int i = 0; i < 8; ++i) b->put(static_cast<uint32_t>(i), static_cast<signed char>(i));
  b->setPosition(4);
  Reference<qx::io::ByteBufferInputStream> in(new qx::io::ByteBufferInputStream(b.get()));
  signed char out[10];
  // A request for zero bytes answers 0 while data remains, so it cannot be mistaken for the end of
  // the stream.
  EXPECT_EQ(in->read(out, 0), 0);
  // Reading through the stream moves the buffer's own position, so the four bytes it delivers are
  // gone from the buffer as well.
  EXPECT_EQ(in->read(out, 10), 4);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(b->remaining(), 0u);
  EXPECT_EQ(in->read(out, 10), -1);
  // The single-byte read reports the end with the same -1.
  EXPECT_EQ(in->read(), -1);
}

TEST(IoByteBufferStreams, OutputStreamDropsTheOverflowAndSaysSo) {
  Reference<ByteBuffer> b(new ByteBuffer(10));
  b->setPosition(6);
  Reference<qx::io::ByteBufferOutputStream> out(new qx::io::ByteBufferOutputStream(b.get()));
  const signed char data[6] = {1, 2, 3, 4, 5, 6};
  // An empty write loses nothing, so it must not raise the overflow flag.
  out->write(data, 0);
  EXPECT_EQ(out->Overflowed(), 0);
  // Four bytes are free between position 6 and capacity 10. The first four are stored, the last at
  // index 9, and the other two are dropped without an exception, so the flag is how the caller
  // learns of the loss.
  out->write(data, 6);
  EXPECT_EQ(b->getPosition(), 10u);
  EXPECT_EQ(b->get(9), 4);
  EXPECT_EQ(out->Overflowed(), 1);
}
