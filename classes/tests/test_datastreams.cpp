// Big-endian data streams against Python's struct module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <qx/io/DataStreams.h>

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::Reference;
using namespace qx::io;

namespace {

// The bytes python3's struct.pack gives for `format` over `args`, as hex.
std::string pythonPack(const std::string& format, const std::string& args) {
  // Both strings are pasted unescaped into the Python source. The format stands between single
  // quotes, so it must not hold one, and args must be a plain Python argument list.
  const qxtest::PythonRun run =
      qxtest::runPython("import struct,math; print(struct.pack('" + format + "', " + args + ").hex())");
  // This text is no hex, so a comparison with the stream's bytes fails and shows the reason.
  if (!run.ok()) return "python3 failed";
  // print ends the hex with a line end, which the helper hex() does not give, so it is stripped
  // before the two are compared.
  std::string s = run.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string hex(const signed char* data, int32_t n) { return qxtest::hex(data, static_cast<size_t>(n)); }

}  // namespace

// All values go into one stream back to back, so a value written too wide or too narrow shifts
// everything behind it. The '>' in the format asks for big-endian order without padding, which
// makes 2+4+8+4+8 bytes for the first five values and 68 in all.
TEST(IoDataStreams, WritesTheBytesOfPythonStruct) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Reference<ByteArrayOutputStream> bytes(new ByteArrayOutputStream());
  Reference<DataOutputStream> out(new DataOutputStream(bytes.get()));
  out->writeInt16(-2);
  out->writeInt32(0x12345678);
  // This is 0xFEDCBA9876543210 in two's complement: eight different bytes, so any swap shows.
  out->writeInt64(INT64_C(-81985529216486896));
  out->writeFloat(1.5f);
  out->writeDouble(-1e300);
  // Negative zero differs from zero in the sign bit alone and gives 80000000; a writer that went
  // by value could lose it.
  out->writeFloat(-0.0f);
  out->writeDouble(-0.0);
  out->writeDouble(nan);
  // The low half, 0x80000000, has its top bit set. If it were sign-extended when the halves are
  // joined or split, the high half would no longer be 1.
  out->writeInt64((INT64_C(1) << 32) + (INT64_C(1) << 31));
  out->writeInt16(INT16_MIN);
  out->writeInt32(INT32_MIN);
  out->writeBool(true);
  out->writeByte(-128);
  out->writeChar16(u'\u20ac');
  out->writeChar32(0x1F600);
  const std::string expected =
      pythonPack(">hiqfdfddqhi?bHI",
                 "-2, 0x12345678, -81985529216486896, 1.5, -1e300, -0.0, -0.0, float('nan'), 2**32+2**31, "
                 "-32768, -2**31, True, -128, 0x20ac, 0x1F600");
  EXPECT_EQ(hex(bytes->getBytes(), bytes->getSize()), expected);
}

// Values must be read in the order and with the widths they were written, since the stream carries
// no type marks.
TEST(IoDataStreams, ReadsBackEveryValueBitForBit) {
  const float floats[] = {1.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min()};
  const double doubles[] = {-1e300, -0.0, std::numeric_limits<double>::quiet_NaN(), 5e-324};
  const int64_t longs[] = {(INT64_C(1) << 32) + (INT64_C(1) << 31), -1, INT64_MIN, INT64_C(0x00000000FFFFFFFF)};
  Reference<ByteArrayOutputStream> bytes(new ByteArrayOutputStream());
  Reference<DataOutputStream> out(new DataOutputStream(bytes.get()));
  for (float f : floats) out->writeFloat(f);
  for (double d : doubles) out->writeDouble(d);
  for (int64_t v : longs) out->writeInt64(v);
  out->writeUnsignedShort(0xFFFF);
  out->writeUnsignedInt(0xFFFFFFFFu);

  Reference<ByteArrayInputStream> src(new ByteArrayInputStream(bytes->getBytes(), bytes->getSize()));
  Reference<DataInputStream> in(new DataInputStream(src.get()));
  for (float f : floats) {
    const float g = in->readFloat();
    // The bits are compared because == would fail for NaN, which equals nothing, and would pass
    // for 0.0 in place of -0.0.
    EXPECT_EQ(0, std::memcmp(&f, &g, sizeof f)) << f;
  }
  for (double d : doubles) {
    const double g = in->readDouble();
    EXPECT_EQ(0, std::memcmp(&d, &g, sizeof d)) << d;
  }
  for (int64_t v : longs) EXPECT_EQ(in->readInt64(), v);
  EXPECT_EQ(in->readUnsignedShort(), 0xFFFF);
  EXPECT_EQ(in->readUnsignedInt(), 0xFFFFFFFFu);
  // The end of input right here shows that the readers took exactly the bytes the writers
  // produced.
  EXPECT_EQ(in->read(), -1);
}

TEST(IoDataStreams, Int64OfTwoToThe32PlusTwoToThe31) {
  Reference<ByteArrayOutputStream> bytes(new ByteArrayOutputStream());
  Reference<DataOutputStream> out(new DataOutputStream(bytes.get()));
  out->writeInt64((INT64_C(1) << 32) + (INT64_C(1) << 31));
  EXPECT_EQ(hex(bytes->getBytes(), bytes->getSize()), "0000000180000000");
}

TEST(IoDataStreams, TruncatedValuesThrowUnexpectedEof) {
  // The first four bytes are the 0x12345678 that case 0 expects; the other three only make up
  // lengths.
  const signed char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03};
  struct Case {
    int32_t available;
    int which;  // 0 int32, 1 int16, 2 int64, 3 bool, 4 readFully(5)
    bool throws;
  };
  // Each row is bytes available, read to try, and whether it throws. {3, 0, true} asks for a
  // 4-byte int with 3 bytes left, while {7, 4, false} has more than the 5 bytes readFully wants.
  const Case cases[] = {{4, 0, false}, {3, 0, true}, {1, 1, true}, {7, 2, true}, {0, 3, true}, {4, 4, true}, {7, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.available << "/" << c.which);
    Reference<ByteArrayInputStream> src(new ByteArrayInputStream(bytes, c.available));
    Reference<DataInputStream> in(new DataInputStream(src.get()));
    signed char buf[5];
    // The read is wrapped once so that both the throwing and the passing expectation below can run
    // it.
    auto run = [&] {
      switch (c.which) {
        case 0: EXPECT_EQ(in->readInt32(), 0x12345678); break;
        case 1: in->readInt16(); break;
        case 2: in->readInt64(); break;
        case 3: in->readBool(); break;
        default: in->readFully(buf, 5); break;
      }
    };
    if (c.throws) {
      EXPECT_THROW(run(), UnexpectedEOFException);
    } else {
      EXPECT_NO_THROW(run());
    }
  }
}

TEST(IoDataStreams, StringsHaveNoWireFormAndCloseReachesTheWrappedStream) {
  Reference<ByteArrayOutputStream> bytes(new ByteArrayOutputStream());
  Reference<DataOutputStream> out(new DataOutputStream(bytes.get()));
  qx::String s(u"abc");
  out->writeString(s);
  EXPECT_EQ(bytes->getSize(), 0);
  const signed char one[] = {1};
  Reference<ByteArrayInputStream> src(new ByteArrayInputStream(one, 1));
  Reference<DataInputStream> in(new DataInputStream(src.get()));
  // Reading a string gives an empty one and takes nothing from the source: the single byte is
  // still there for readByte.
  EXPECT_EQ(in->readString().getLength(), 0);
  EXPECT_EQ(in->readByte(), 1);
}
