// Byte-stream roots, filters, byte arrays, buffering and the discarding stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qx/io/IoClasses.h>
#include <qx/io/Streams.h>

using qx::Reference;
using namespace qx::io;

namespace {

// Element i holds i, so an expected value can be read off from its offset. The cast wraps above
// 127, which the longer runs rely on: element 300 becomes 44.
std::vector<signed char> sequence(int n) {
  std::vector<signed char> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<signed char>(i);
  return v;
}

// Builds the text from pointer and length, without relying on a terminator, so that it can be
// compared with a literal.
std::u16string text(const qx::Exception& e) {
  qx::String d = e.getDescription();
  return std::u16string(d.getData(), d.getLength());
}

// Hands out its bytes a few at a time and records what it was asked.
class ChunkedInput : public InputStream {
 public:
  // The chunk caps what one read hands out whatever the caller asks for, which makes short reads
  // happen on demand.
  ChunkedInput(std::vector<signed char> data, int32_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}
  using InputStream::read;
  // Hands out the smallest of the request, the chunk and what is left, so a request for 10 with a
  // chunk of 3 gives 3. The end check comes first, so at the end even a zero-length request gives
  // -1.
  int32_t read(signed char* buffer, int32_t length) override {
    // Counted before the end check, so a call that returns -1 counts as well.
    ++reads;
    if (m_pos >= m_data.size()) return -1;
    int32_t n = std::min<int32_t>({length, m_chunk, static_cast<int32_t>(m_data.size() - m_pos)});
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
  }
  int32_t available() override { return static_cast<int32_t>(m_data.size() - m_pos); }
  void close() override { ++closes; }
  int reads = 0;
  int closes = 0;

 private:
  std::vector<signed char> m_data;
  size_t m_pos = 0;
  int32_t m_chunk;
};

class RecordingOutput : public OutputStream {
 public:
  using OutputStream::write;
  // Logs the length of the call and appends its bytes, so a test can check how the writer cut its
  // output into blocks apart from what the joined content is.
  void write(const signed char* data, int32_t length) override {
    calls.push_back(length);
    bytes.insert(bytes.end(), data, data + length);
  }
  void flush() override { ++flushes; }
  void close() override { ++closes; }
  std::vector<int32_t> calls;
  std::vector<signed char> bytes;
  int flushes = 0;
  int closes = 0;
};

}  // namespace

// The stored -1 and -128 must come out as 255 and 128. That keeps a 0xFF byte distinct from the -1
// that marks the end.
TEST(IoByteStreams, BaseReadOfOneByteGivesUnsignedValuesThenEnd) {
  const signed char bytes[] = {0x00, -1, -128};
  Reference<ByteArrayInputStream> raw(new ByteArrayInputStream(bytes, 3));
  Reference<BufferedInputStream> in(new BufferedInputStream(raw.get(), 16));
  EXPECT_EQ(in->read(), 0);
  EXPECT_EQ(in->read(), 255);
  EXPECT_EQ(in->read(), 128);
  EXPECT_EQ(in->read(), -1);
  // The base one-byte read over the array stream behaves the same.
  Reference<ByteArrayInputStream> plain(new ByteArrayInputStream(bytes, 3));
  EXPECT_EQ(plain->read(), 0);
  EXPECT_EQ(plain->read(), 255);
  EXPECT_EQ(plain->read(), 128);
  EXPECT_EQ(plain->read(), -1);
}

TEST(IoByteStreams, ByteArrayInputZeroLengthReadAndEnd) {
  const signed char bytes[] = {1, 2, 3, 4, 5};
  Reference<ByteArrayInputStream> in(new ByteArrayInputStream(bytes, 5));
  signed char buf[8];
  EXPECT_EQ(in->read(buf, 0), 0);
  EXPECT_EQ(in->read(buf, 3), 3);
  // Two of the five bytes are left, so the request for 8 comes back short. They land at the start
  // of buf, which puts the last byte, 5, in buf[1].
  EXPECT_EQ(in->read(buf, 8), 2);
  EXPECT_EQ(buf[1], 5);
  // The end wins over the zero length: the same request gave 0 while data was left.
  EXPECT_EQ(in->read(buf, 0), -1);
  EXPECT_EQ(in->read(buf, 8), -1);
}

TEST(IoByteStreams, BaseSkipDiscardsInChunksAndStopsAtTheEnd) {
  // The chunk of 1000 is larger than the blocks that skip asks for, so the read count shows the
  // blocks of skip and not short reads of the stream.
  Reference<ChunkedInput> in(new ChunkedInput(sequence(600), 1000));
  EXPECT_EQ(in->skip(300), 300);
  EXPECT_EQ(in->reads, 2);  // 256 + 44
  EXPECT_EQ(in->read(), 300 % 256);
  // 300 bytes skipped and one read leave 600 - 301 = 299. The result is what was really skipped,
  // not what was asked for.
  EXPECT_EQ(in->skip(1000), 299);
  // At the end skip gives 0, where a read would give -1.
  EXPECT_EQ(in->skip(5), 0);
  EXPECT_FALSE(in->markSupported());
  try {
    in->reset();
    FAIL() << "reset of a stream without marks";
  } catch (const IoException& e) {
    EXPECT_EQ(text(e), u"mark/reset not supported");
  }
}

// Buffer 16 over 40 bytes: 12 reads, mark, 5 reads (the fifth refills the
// buffer with 4 bytes read since the mark), then reset.
TEST(IoByteStreams, MarkLimitDecidesWhetherResetSurvivesARefill) {
  struct Case {
    int32_t limit;
    bool valid;
  };
  // When the buffer runs out, the four bytes 12 to 15 have been read since the mark. That uses up
  // a limit of 4, so the refill gives the mark up, while a limit of 8 still covers them.
  for (const Case& c : {Case{4, false}, Case{8, true}}) {
    SCOPED_TRACE(c.limit);
    const auto data = sequence(40);
    Reference<ByteArrayInputStream> raw(new ByteArrayInputStream(data.data(), 40));
    Reference<BufferedInputStream> in(new BufferedInputStream(raw.get(), 16));
    for (int i = 0; i < 12; ++i) ASSERT_EQ(in->read(), i);
    in->mark(c.limit);
    for (int i = 12; i < 17; ++i) ASSERT_EQ(in->read(), i);
    if (c.valid) {
      in->reset();
      EXPECT_EQ(in->read(), 12);
      EXPECT_EQ(in->read(), 13);
    } else {
      try {
        in->reset();
        FAIL() << "reset after passing the mark limit";
      } catch (const IoException& e) {
        EXPECT_EQ(text(e), u"mark invalid");
      }
      EXPECT_EQ(in->read(), 17);  // reading goes on where it was
    }
  }
}

TEST(IoByteStreams, ResetWithoutMarkAndAfterClose) {
  const auto data = sequence(4);
  Reference<ChunkedInput> raw(new ChunkedInput(data, 4));
  // A buffer size of 0 has to be accepted, and the stream still reports that it supports marks.
  Reference<BufferedInputStream> in(new BufferedInputStream(raw.get(), 0));
  EXPECT_TRUE(in->markSupported());
  try {
    in->reset();
    FAIL();
  } catch (const IoException& e) {
    EXPECT_EQ(text(e), u"stream not marked");
  }
  // Close reaches the wrapped stream, and a later read throws instead of returning -1, so a closed
  // stream can be told from one that has ended.
  in->close();
  EXPECT_EQ(raw->closes, 1);
  try {
    in->read();
    FAIL();
  } catch (const IoException& e) {
    EXPECT_EQ(text(e), u"stream closed");
  }
}

TEST(IoByteStreams, BufferedArrayReadStopsWhenNothingMoreIsAvailable) {
  // The wrapped stream gives 5 bytes per call and says it has nothing more
  // after the first 5: a read of 30 returns 5 rather than waiting.
  class Dribble : public ChunkedInput {
   public:
    using ChunkedInput::ChunkedInput;
    // The inherited version would report 35 after the first 5 bytes and so announce more data.
    int32_t available() override { return 0; }
  };
  Reference<Dribble> raw(new Dribble(sequence(40), 5));
  Reference<BufferedInputStream> in(new BufferedInputStream(raw.get(), 16));
  signed char buf[30];
  EXPECT_EQ(in->read(buf, 30), 5);
  EXPECT_EQ(buf[4], 4);
}

TEST(IoByteStreams, BufferedLargeReadBypassesTheBufferOnlyWithoutMark) {
  Reference<ChunkedInput> raw(new ChunkedInput(sequence(100), 100));
  Reference<BufferedInputStream> in(new BufferedInputStream(raw.get(), 16));
  signed char buf[64];
  // The request is larger than the 16-byte buffer and no mark asks for the bytes to be kept, so
  // they can go straight into the caller's array.
  EXPECT_EQ(in->read(buf, 40), 40);  // one direct call
  EXPECT_EQ(raw->reads, 1);
  EXPECT_EQ(buf[39], 39);
  // From here on the bytes must stay within reach of reset, which a direct read into buf would not
  // allow.
  in->mark(100);
  EXPECT_EQ(in->read(buf, 40), 40);  // through the buffer, which grows to the limit
  EXPECT_EQ(buf[0], 40);
  in->reset();
  EXPECT_EQ(in->read(), 40);
  // The reset went back to offset 40 and one byte was read since, so 100 - 41 = 59 bytes are left.
  EXPECT_EQ(in->skip(1000), 59);
  EXPECT_EQ(in->read(), -1);
}

TEST(IoByteStreams, ByteArrayOutputGrowsByAQuarter) {
  Reference<ByteArrayOutputStream> out(new ByteArrayOutputStream(10));
  const auto data = sequence(12);
  out->write(data.data(), 12);
  // The quarter is added to the 12 bytes needed and not to the old capacity of 10: 12 + 3 = 15.
  EXPECT_EQ(out->getCapacity(), 15);
  EXPECT_EQ(out->getSize(), 12);
  EXPECT_EQ(0, std::memcmp(out->getBytes(), data.data(), 12));
  signed char part[5];
  EXPECT_EQ(out->getBytes(part, 5), 5);
  EXPECT_EQ(part[4], 4);
  // Reset forgets the content but keeps the storage, so the capacity stays 15 for later writes.
  out->reset();
  EXPECT_EQ(out->getSize(), 0);
  EXPECT_EQ(out->getCapacity(), 15);
  out->write(static_cast<signed char>(7));
  Reference<RecordingOutput> sink(new RecordingOutput());
  out->writeTo(sink.get());
  EXPECT_EQ(sink->calls, std::vector<int32_t>{1});
  EXPECT_EQ(sink->bytes, std::vector<signed char>{7});
}

// Six bytes decode to five characters, because C3 A9 is one two-byte sequence.
TEST(IoByteStreams, ByteArrayOutputDecodesItsBytes) {
  Reference<ByteArrayOutputStream> out(new ByteArrayOutputStream());
  const char utf8[] = "h\xC3\xA9llo";
  out->write(utf8, 6);
  qx::String s = out->toString(u"UTF-8");
  EXPECT_EQ(std::u16string(s.getData(), s.getLength()), u"h\u00e9llo");
  Reference<ByteArrayOutputStream> empty(new ByteArrayOutputStream());
  EXPECT_EQ(empty->toString(u"UTF-8").getLength(), 0);
}

TEST(IoByteStreams, BufferedOutputWritesThroughInWholeBlocks) {
  Reference<RecordingOutput> sink(new RecordingOutput());
  Reference<BufferedOutputStream> out(new BufferedOutputStream(sink.get(), 16));
  const auto data = sequence(40);
  out->write(data.data(), 10);
  EXPECT_TRUE(sink->calls.empty());
  out->write(data.data() + 10, 10);  // 20 > 16: the first 10 go out first
  EXPECT_EQ(sink->calls, std::vector<int32_t>{10});
  out->write(data.data() + 20, 20);  // a block of its own after the buffered 10
  EXPECT_EQ(sink->calls, (std::vector<int32_t>{10, 10, 20}));
  // The first 16 fill the buffer and the 17th pushes them out, which leaves one byte waiting for
  // the flush below.
  for (int i = 40; i < 57; ++i) out->write(static_cast<signed char>(i));  // 17 bytes: one flush of 16
  EXPECT_EQ(sink->calls, (std::vector<int32_t>{10, 10, 20, 16}));
  out->flush();
  EXPECT_EQ(sink->flushes, 1);
  // Checks that buffered and direct writes kept their order and that no byte was lost between
  // them.
  EXPECT_EQ(sink->bytes, sequence(57));
}

TEST(IoByteStreams, BufferedOutputCloseDropsUnflushedBytes) {
  Reference<RecordingOutput> sink(new RecordingOutput());
  Reference<BufferedOutputStream> out(new BufferedOutputStream(sink.get(), 16));
  out->write("abc", 3);
  // Close does not flush, so a caller that wants its bytes to arrive has to call flush first.
  out->close();
  EXPECT_TRUE(sink->bytes.empty());
  EXPECT_EQ(sink->closes, 1);
  try {
    out->write("d", 1);
    FAIL();
  } catch (const IoException& e) {
    EXPECT_EQ(text(e), u"stream closed");
  }
  // A second close is accepted, unlike a write after close.
  EXPECT_NO_THROW(out->close());
}

TEST(IoByteStreams, FiltersForwardAndDestroyingReleasesWithoutClosing) {
  Reference<RecordingOutput> sink(new RecordingOutput());
  // Taken as a baseline, so the checks depend on the change the filter makes and not on an
  // absolute count.
  const uint32_t before = sink->GetRefCount();
  {
    Reference<FilterOutputStream> f(new FilterOutputStream(sink.get()));
    EXPECT_EQ(sink->GetRefCount(), before + 1);
    f->write("xy", 2);
    f->write(static_cast<signed char>('z'));
    f->flush();
  }
  EXPECT_EQ(sink->GetRefCount(), before);
  EXPECT_EQ(sink->closes, 0);
  EXPECT_EQ(sink->bytes, (std::vector<signed char>{'x', 'y', 'z'}));
  EXPECT_EQ(sink->flushes, 1);

  Reference<ChunkedInput> raw(new ChunkedInput(sequence(10), 3));
  Reference<FilterInputStream> in(new FilterInputStream(raw.get()));
  signed char buf[10];
  // The filter passes the short read on and does not loop to fill the request.
  EXPECT_EQ(in->read(buf, 10), 3);
  EXPECT_EQ(in->available(), 7);
  in->close();
  EXPECT_EQ(raw->closes, 1);
  EXPECT_THROW(FilterInputStream(nullptr), qx::ResultException);
}

// There is nothing to compare: the test passes if no call throws. Unlike the buffered stream, this
// one also accepts a write after close.
TEST(IoByteStreams, NullOutputSwallowsEverything) {
  Reference<NullOutputStream> out(new NullOutputStream());
  out->write("abc", 3);
  out->write(static_cast<signed char>(1));
  out->flush();
  out->close();
  out->write("abc", 3);
}

TEST(IoByteStreams, RegisteredClassesAndExceptionTree) {
  // Comes first because the lookups below go by class name.
  registerIoClasses();
  const qx::Class* bao = qx::Class::forName(u"CQXByteArrayOutputStream");
  Reference<qx::Object> made(bao->createInstance());
  auto* out = dynamic_cast<ByteArrayOutputStream*>(made.get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getCapacity(), 256);
  // The buffered stream needs a stream to wrap, so creating one by name without arguments is
  // refused.
  EXPECT_THROW(qx::Class::forName(u"CQXBufferedInputStream")->createInstance(), qx::IllegalAccessException);
  Reference<qx::Object> eof(qx::Class::forName(u"qx::io::UnexpectedEOFException")->createInstance());
  // A handler for IoException does not catch the end-of-file exception, but it does catch the
  // timeout.
  EXPECT_EQ(dynamic_cast<IoException*>(eof.get()), nullptr);
  Reference<qx::Object> timeout(qx::Class::forName(u"qx::io::TimeoutException")->createInstance());
  EXPECT_NE(dynamic_cast<IoException*>(timeout.get()), nullptr);
  EXPECT_EQ(TimeoutException().getResult(), E_FAIL);
}
