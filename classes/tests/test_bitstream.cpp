// Bit streams: the worked examples, fields of every width written and read
// back, the end of the input inside a field, and the range rules.
#include <gtest/gtest.h>
#include <qx/io/BitStreams.h>

#include <random>
#include <string>
#include <vector>

using namespace qx::io;
using qx::Reference;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes written(const ByteArrayOutputStream& out) {
  const auto* b = reinterpret_cast<const unsigned char*>(out.getBytes());
  return Bytes(b, b + out.getSize());
}

struct Writer {
  // `sink` has to stay above `out`: members are initialised in declaration order, and `out` is
  // built from `sink.get()`.
  Reference<ByteArrayOutputStream> sink{new ByteArrayOutputStream()};
  Reference<BitOutputStream> out{new BitOutputStream(sink.get())};
};

Reference<BitInputStream> reader(const Bytes& bytes) {
  Reference<ByteArrayInputStream> source(
      new ByteArrayInputStream(reinterpret_cast<const signed char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
  return Reference<BitInputStream>(new BitInputStream(source.get()));
}

TEST(IoBitStream, WorkedExamples) {
  {
    Writer w;
    w.out->writeBit(true);
    w.out->writeBit(false);
    w.out->writeBit(true);
    EXPECT_TRUE(written(*w.sink).empty()) << "a partial byte left before flush";
    w.out->flush();
    // The first bit lands at the top of the byte: 1, 0, 1 and five zeros of padding give 1010
    // 0000, which is 0xA0.
    EXPECT_EQ(Bytes{0xA0}, written(*w.sink));
  }
  {
    Writer w;
    w.out->write(5u, 3);
    w.out->write(31u, 5);
    EXPECT_EQ(Bytes{0xBF}, written(*w.sink)) << "a full byte goes out without flush";
  }
  {
    Writer w;
    w.out->write(static_cast<signed char>(0x80));
    // 4000000000 is 0xEE6B2800, so the field leaves high byte first. The stream is then on a byte
    // boundary, and the flush adds no sixth byte.
    w.out->write(4000000000u, 32);
    w.out->flush();
    EXPECT_EQ((Bytes{0x80, 0xEE, 0x6B, 0x28, 0x00}), written(*w.sink));
  }
  Reference<BitInputStream> in = reader({0xA0});
  for (int32_t bit : {1, 0, 1, 0, 0, 0, 0, 0, -1, -1}) EXPECT_EQ(bit, in->readBit());
}

TEST(IoBitStream, FieldRangeAndWidthRules) {
  Writer w;
  // Widths outside 1..32 first, then values too wide for their field.
  for (int32_t width : {0, -1, 33, INT32_MIN}) {
    try {
      w.out->write(0u, width);
      ADD_FAILURE() << "width " << width << " taken";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
  }
  // Each value is 2 to the power of its width, the smallest that does not fit: 3 bits end at 7, so
  // 8 is refused.
  const std::pair<uint32_t, int32_t> tooWide[] = {{8, 3}, {2, 1}, {256, 8}, {0x80000000u, 31}};
  for (const auto& [value, width] : tooWide) {
    try {
      w.out->write(value, width);
      ADD_FAILURE() << value << " fit in " << width << " bits";
    } catch (const qx::RangeErrorException& e) {
      const qx::String d = e.getDescription();
      EXPECT_EQ(u"Number out of range", std::u16string(d.getData(), d.getLength()));
    }
  }
  w.out->flush();
  EXPECT_TRUE(written(*w.sink).empty()) << "a refused field wrote bits";

  // Forty bits are on hand, so width 33 is refused for being 33 and not for lack of input.
  Reference<BitInputStream> in = reader({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  for (int32_t width : {0, -1, 33}) {
    try {
      in->read(width);
      ADD_FAILURE() << "width " << width << " taken";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
  }
  // The widest field keeps its top bit apart from the end marker.
  EXPECT_EQ(int64_t{0xFFFFFFFF}, in->read(32));
}

// Shuffling mixes the widths so that fields start at varying bit positions and cross byte
// boundaries. The 160 fields take 2640 bits and the tail takes 9 more, which makes 332 bytes with
// 7 padding bits.
TEST(IoBitStream, FieldsOfEveryWidthRoundTrip) {
  std::mt19937 rng(32);
  std::vector<std::pair<uint32_t, int32_t>> fields;
  for (int32_t width = 1; width <= 32; ++width) {
    // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask written out.
    const uint32_t max = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    for (uint32_t value : {0u, max, static_cast<uint32_t>(rng()) & max, 1u & max, max >> 1})
      fields.emplace_back(value, width);
  }
  std::shuffle(fields.begin(), fields.end(), rng);

  Writer w;
  size_t bits = 0;
  for (const auto& [value, width] : fields) {
    w.out->write(value, width);
    bits += static_cast<size_t>(width);
  }
  // 2640 bits end on a byte boundary; the single bit moves the stream off it, so the byte write
  // below has to straddle two bytes.
  w.out->writeBit(true);
  w.out->write(static_cast<signed char>(0x5A));
  bits += 9;
  w.out->flush();
  const Bytes bytes = written(*w.sink);
  ASSERT_EQ((bits + 7) / 8, bytes.size());

  Reference<BitInputStream> in = reader(bytes);
  for (const auto& [value, width] : fields) ASSERT_EQ(int64_t{value}, in->read(width)) << "width " << width;
  EXPECT_EQ(1, in->readBit());
  EXPECT_EQ(0x5A, in->read());
  // Only the zero padding of the last byte is left.
  const size_t padding = bytes.size() * 8 - bits;
  for (size_t i = 0; i < padding; ++i) EXPECT_EQ(0, in->readBit());
  EXPECT_EQ(-1, in->readBit());
}

TEST(IoBitStream, AFieldCutByTheEndReadsAsMinusOne) {
  Reference<BitInputStream> in = reader({0xAB, 0xCD});
  EXPECT_EQ(0xA, in->read(4));
  // Twelve bits are left and 13 are asked for. The failed read uses them up: the 1-bit read after
  // it finds nothing.
  EXPECT_EQ(-1, in->read(13));
  EXPECT_EQ(-1, in->read(1));
  EXPECT_EQ(-1, in->read());
}

TEST(IoBitStream, ByteReadsFollowTheBitPosition) {
  Reference<BitInputStream> in = reader({0x81, 0x42, 0xFF});
  EXPECT_EQ(1, in->readBit());
  // 0000001 0 | 1000010 1 | ...
  EXPECT_EQ(0x02, in->read());
  signed char buffer[4] = {};
  EXPECT_EQ(1, in->read(buffer, 4)) << "only 7 bits are left after it";
  EXPECT_EQ(static_cast<signed char>(0x85), buffer[0]);
  EXPECT_EQ(-1, in->read(buffer, 4));

  Reference<BitInputStream> again = reader({0x10, 0x20});
  // A length of 0 answers -1 and takes nothing: the next read still gets both bytes.
  EXPECT_EQ(-1, again->read(buffer, 0));
  EXPECT_EQ(2, again->read(buffer, 4));
  EXPECT_EQ(0x20, buffer[1]);
}

TEST(IoBitStream, SkipActsOnTheWrappedStreamAndKeepsHeldBits) {
  Reference<BitInputStream> in = reader({0xFF, 0x00, 0xAA});
  EXPECT_EQ(1, in->readBit());
  // The first byte has already been fetched, so the skip drops 0x00 from the wrapped stream; the
  // seven held one bits then come out as 0x7F.
  EXPECT_EQ(1, in->skip(1));
  EXPECT_EQ(0x7F, in->read(7));
  EXPECT_EQ(0xAA, in->read(8));
}

TEST(IoBitStream, ArrayWriteFlushAndClose) {
  Writer w;
  w.out->writeBit(true);
  const signed char data[] = {0x00, static_cast<signed char>(0xFF)};
  w.out->write(data, 2);
  // One bit, then 00000000 and 11111111, packs to 10000000 01111111 with a single 1 left over,
  // which the first flush pads to 0x80.
  EXPECT_EQ((Bytes{0x80, 0x7F}), written(*w.sink));
  w.out->flush();
  w.out->flush();
  EXPECT_EQ((Bytes{0x80, 0x7F, 0x80}), written(*w.sink)) << "a second flush wrote again";
  w.out->writeBit(true);
  w.out->close();
  // `close` drops an unfinished byte, so a writer has to call `flush` first to keep its last bits.
  EXPECT_EQ(3u, written(*w.sink).size()) << "close flushed the pending bit";
}

}  // namespace
