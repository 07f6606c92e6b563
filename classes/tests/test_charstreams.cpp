// Readers and writers: buffering, line reading, the encoding bridges
// (checked against Python's codecs), printing and collecting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <qx/io/CharStreams.h>
#include <qx/io/Streams.h>
#include <qx/text/charset/CharsetExceptions.h>

#include <python_oracle.h>

#include "qxtest_text.h"

using qx::Reference;
using qx::String;
using namespace qx::io;

namespace {

using qxtest::text;
// Lets an exception be compared as plain UTF-16 text. It sits beside the imported overloads, and
// the inner call picks one of those by the type of the description.
std::u16string text(const qx::Exception& e) { return text(e.getDescription()); }

// Runs f and gives back the description of the IoException it throws. If f returns normally, the
// placeholder text comes back, so a missing throw shows up as a failed comparison. Exceptions of
// other types are not caught here and end the test.
template <class F>
std::u16string ioFailureOf(F&& f) {
  try {
    f();
  } catch (const IoException& e) {
    return text(e);
  }
  return u"(no IoException)";
}

// Hands out its characters a few at a time.
class ChunkedReader : public Reader {
 public:
  // chunk has to be above zero. With 0 a read would return 0 before the end of the data, and
  // callers that loop until -1 would not get there.
  ChunkedReader(std::u16string data, int32_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}
  using Reader::read;
  // Returns the smallest of the requested length, the chunk and what is left. With 600 characters
  // and a chunk of 1000, a request for 256 gives 256. A chunk of 2 gives at most 2, however much
  // is asked for.
  int32_t read(char16_t* buffer, int32_t length) override {
    // Recorded before the end check, so requests that get -1 are counted too. Tests read the list
    // to see how often, and with what size, the class on top came back for more.
    requests.push_back(length);
    if (m_pos >= m_data.size()) return -1;
    const int32_t n = std::min<int32_t>({length, m_chunk, static_cast<int32_t>(m_data.size() - m_pos)});
    std::memcpy(buffer, m_data.data() + m_pos, n * sizeof(char16_t));
    m_pos += n;
    return n;
  }
  void close() override { ++closes; }
  std::vector<int32_t> requests;
  int closes = 0;

 private:
  std::u16string m_data;
  size_t m_pos = 0;
  int32_t m_chunk;
};

// The byte counterpart of ChunkedReader. Small chunks make a multi-byte sequence arrive over
// several reads, which forces a decoder to keep its state between them.
class ChunkedInput : public InputStream {
 public:
  ChunkedInput(std::vector<signed char> data, int32_t chunk) : m_data(std::move(data)), m_chunk(chunk) {}
  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override {
    if (m_pos >= m_data.size()) return -1;
    const int32_t n = std::min<int32_t>({length, m_chunk, static_cast<int32_t>(m_data.size() - m_pos)});
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
  }
  // Reports everything left, not just the next chunk, so a reader that asks whether more is ready
  // is told so until the data is used up.
  int32_t available() override { return static_cast<int32_t>(m_data.size() - m_pos); }
  void close() override { ++closes; }
  int closes = 0;

 private:
  std::vector<signed char> m_data;
  size_t m_pos = 0;
  int32_t m_chunk;
};

// Keeps the bytes and the length of each write separately. Tests can then check what arrived and
// also how the layer above cut it into calls. flush and close are only counted.
class RecordingOutput : public OutputStream {
 public:
  using OutputStream::write;
  void write(const signed char* data, int32_t length) override {
    calls.push_back(length);
    // The bytes are copied because the caller may reuse its buffer for the next write.
    bytes.insert(bytes.end(), data, data + length);
  }
  void flush() override { ++flushes; }
  void close() override { ++closes; }
  std::vector<int32_t> calls;
  std::vector<signed char> bytes;
  int flushes = 0;
  int closes = 0;
};

// The character counterpart of RecordingOutput: collected holds the joined text, while calls shows
// where the layer above split it.
class RecordingWriter : public Writer {
 public:
  using Writer::write;
  void write(const char16_t* chars, int32_t length) override {
    calls.push_back(length);
    collected.append(chars, length);
  }
  void flush() override { ++flushes; }
  void close() override { ++closes; }
  std::vector<int32_t> calls;
  std::u16string collected;
  int flushes = 0;
  int closes = 0;
};

// Stops at the first zero byte, so it suits only text without embedded zeros.
std::vector<signed char> bytesOf(const char* s) {
  return std::vector<signed char>(s, s + std::strlen(s));
}

std::string hex(const std::vector<signed char>& bytes) { return qxtest::hex(bytes); }

std::vector<signed char> unhex(const std::string& h) {
  const std::string bytes = qxtest::unhex(h);
  return std::vector<signed char>(bytes.begin(), bytes.end());
}

// Writes each code unit low byte first and does not look at surrogates, so halves of a pair pass
// through as they are. U+20AC becomes ac 20.
std::vector<signed char> utf16le(const std::u16string& s) {
  std::vector<signed char> out;
  for (char16_t c : s) {
    out.push_back(static_cast<signed char>(c & 0xFF));
    out.push_back(static_cast<signed char>(c >> 8));
  }
  return out;
}

// Reverses utf16le. An odd byte at the end is ignored, because the loop needs two bytes for a
// unit.
std::u16string fromUtf16le(const std::vector<signed char>& b) {
  std::u16string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    // The bytes are signed, so they must go through unsigned char first. For ac 20, the byte ac
    // would otherwise widen to 0xFFFFFFAC, and the result would be 0xFFAC instead of 0x20AC.
    out += static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
  }
  return out;
}

// One python3 run answers every request: {"e", codec, UTF-16LE hex} asks
// for Python's encoding of the text, {"d", codec, hex} for its decoding of
// the bytes with malformed input replaced (as UTF-16LE hex).
struct PythonRequest {
  // "e" encodes; the Python program takes anything else as a decode request.
  const char* op;
  const char* codec;
  // Must be pure hex digits. The three fields are joined with colons and split again in Python, so
  // a colon in one of them would break the request.
  std::string hex;
};

// Sends each request as one argument and returns one hex line per request, in the same order.
// Encoding is strict, so a text the codec cannot represent makes the whole run fail. Decoding puts
// U+FFFD in place of malformed bytes.
std::vector<std::string> runPython(const std::vector<PythonRequest>& requests) {
  const std::string program =
      "import sys\n"
      "for a in sys.argv[1:]:\n"
      " op, c, h = a.split(':')\n"
      " b = bytes.fromhex(h)\n"
      " if op == 'e': print(b.decode('utf-16-le', 'surrogatepass').encode(c).hex())\n"
      " else: print(b.decode(c, 'replace').encode('utf-16-le', 'surrogatepass').hex())\n";
  std::vector<std::string> args;
  for (const PythonRequest& r : requests) args.push_back(std::string(r.op) + ":" + r.codec + ":" + r.hex);
  const qxtest::PythonRun run = qxtest::runPython(program, args);
  EXPECT_EQ(run.status, 0) << "python3 failed";
  std::vector<std::string> lines = run.lines();
  // Callers index the answers by request number. After a short or failed run the list is padded
  // with empty strings, so the test is marked as failed but the indexing stays in bounds.
  if (lines.size() != requests.size()) {
    ADD_FAILURE() << "python3 answered " << lines.size() << " of " << requests.size();
    lines.resize(requests.size());
  }
  return lines;
}

// Pairs the library's name for an encoding with Python's name for it, plus a text that both have
// to encode to the same bytes.
struct Codec {
  const char16_t* name;
  const char* python;
  std::u16string sample;
};

std::vector<Codec> codecs() {
  // Each sample must be encodable in its codec, since Python encodes strictly. The UTF-8 text
  // covers sequences of one to four bytes. In the CP1252 text U+00FF encodes to the byte ff, which
  // is -1 as a signed char and must not be taken for the end of the input. The UTF-16LE text holds
  // a genuine U+FFFD, which has to come through like any other character.
  return {
      {u"UTF-8", "utf-8", u"plain ASCII, caf\u00e9 \u20ac \u65e5\u672c\u8a9e \U0001F600 end\r\n\U00010348."},
      {u"CP1252", "cp1252", u"Gr\u00fc\u00dfe \u20ac \u201equoted\u201c \u0153 \u0178 \u2122 \u00ff\u00e0 \u2026!"},
      {u"UTF-16LE", "utf-16-le", u"wide \u00e9\u4e2d\U0001F680 \uFFFD last"},
  };
}

// Python's encoding of every sample, checked to decode back.
std::vector<std::vector<signed char>> pythonSamples(const std::vector<Codec>& all) {
  std::vector<PythonRequest> requests;
  for (const Codec& c : all) requests.push_back({"e", c.python, hex(utf16le(c.sample))});
  std::vector<std::string> encoded = runPython(requests);
  // The decode requests need the output of the first run, hence two runs of Python instead of one.
  requests.clear();
  for (size_t i = 0; i < all.size(); ++i) requests.push_back({"d", all[i].python, encoded[i]});
  const std::vector<std::string> decoded = runPython(requests);
  std::vector<std::vector<signed char>> out;
  for (size_t i = 0; i < all.size(); ++i) {
    // The readers are later compared with the sample itself, not with Python's decoding, so the
    // sample has to survive the round trip first.
    EXPECT_EQ(fromUtf16le(unhex(decoded[i])), all[i].sample) << all[i].python;
    out.push_back(unhex(encoded[i]));
  }
  return out;
}

// Reads in blocks of readSize until a negative result. Short reads are accepted, but a result of 0
// is reported as a failure, because a caller could not tell it from a stalled stream.
std::u16string readAll(Reader* r, int32_t readSize) {
  std::u16string out;
  std::vector<char16_t> buf(readSize);
  // The bound turns a reader that does not reach its end into a test failure instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t n = r->read(buf.data(), readSize);
    if (n < 0) return out;
    EXPECT_GT(n, 0) << "a read that returned nothing before the end";
    out.append(buf.data(), n);
  }
  ADD_FAILURE() << "no end";
  return out;
}

// Does the same through the single-character read. That call returns 0 to 0xFFFF for a character,
// so a negative value can only mean the end.
std::u16string readAllSingles(Reader* r) {
  std::u16string out;
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t c = r->read();
    if (c < 0) return out;
    out += static_cast<char16_t>(c);
  }
  ADD_FAILURE() << "no end";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line reading

TEST(IoBufferedReader, ReadLineSplitsAtEveryTerminatorWhateverTheChunking) {
  // Holds a CRLF, a lone CR, a lone LF, an empty line and a last line without a terminator. With
  // chunks of 2 the first reads bring "a\r" and "\nb", so the CRLF is cut in half.
  const std::u16string input = u"a\r\nb\rc\n\nd";
  const std::vector<std::u16string> lines = {u"a", u"b", u"c", u"", u"d"};
  for (int32_t chunk : {1, 2, 3, 4, 5, 16}) {
    SCOPED_TRACE(chunk);
    Reference<ChunkedReader> raw(new ChunkedReader(input, chunk));
    Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
    // Starts with old text so that the check after the last line can show that reaching the end
    // clears the string.
    String line(u"stale");
    for (const std::u16string& expected : lines) {
      ASSERT_EQ(in->readLine(line), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(text(line), expected);
    }
    // -1 means the end, while 0 is an empty line, so callers must test for a negative result.
    // Asking again at the end gives -1 again.
    EXPECT_EQ(in->readLine(line), -1);
    EXPECT_EQ(line.getLength(), 0);
    EXPECT_EQ(in->readLine(line), -1);
  }
}

// The CR is the last character of one fill, the LF the first of the next:
// the pair is one terminator, and the next read starts after the LF.
TEST(IoBufferedReader, CrAtTheEndOfAFillAndLfAtTheStartOfTheNextAreOneTerminator) {
  // Fifteen characters plus the CR are exactly the 16 of the buffer, so the first fill ends on the
  // CR and the LF is still in the raw reader.
  const std::u16string first(15, u'x');
  for (const std::u16string& tail : {std::u16string(u"\nyz"), std::u16string(u"\n\nyz")}) {
    Reference<ChunkedReader> raw(new ChunkedReader(first + u"\r" + tail, 100));
    Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
    String line;
    ASSERT_EQ(in->readLine(line), 15);
    EXPECT_EQ(text(line), first);
    // Checked right after the first line: readLine has already fetched more input to look behind
    // the CR, and does not leave that to the next call.
    ASSERT_EQ(raw->requests.size(), 2u) << "the LF needed a second fill";
    // Only the tail "\n\nyz" has four characters. Its first LF belongs to the CR, and the second
    // one ends an empty line.
    if (tail.size() == 4) {
      EXPECT_EQ(in->readLine(line), 0);  // the second LF is a line of its own
    }
    // A plain read after readLine must start behind the swallowed LF too, not just another
    // readLine.
    EXPECT_EQ(in->read(), u'y');
    EXPECT_EQ(in->readLine(line), 1);
    EXPECT_EQ(text(line), u"z");
    EXPECT_EQ(in->readLine(line), -1);
  }
}

// Looking for an LF behind the CR runs into the end of the input here. The line must still be
// returned with its 3 characters, and no empty line may follow it.
TEST(IoBufferedReader, CrAsTheLastCharacterOfTheInputEndsTheLine) {
  Reference<ChunkedReader> raw(new ChunkedReader(std::u16string(u"abc\r"), 4));
  Reference<BufferedReader> in(new BufferedReader(raw.get(), 4));  // raised to 16
  String line;
  EXPECT_EQ(in->readLine(line), 3);
  EXPECT_EQ(text(line), u"abc");
  EXPECT_EQ(in->readLine(line), -1);
}

// A line of 100 characters cannot fit the 16-character buffer, so readLine has to gather it over
// several fills. The first copy ends with CRLF and the second with the end of the input, and both
// must give 100.
TEST(IoBufferedReader, LinesLongerThanTheBufferAreJoined) {
  std::u16string longLine;
  for (int i = 0; i < 100; ++i) longLine += static_cast<char16_t>(u'a' + i % 26);
  Reference<ChunkedReader> raw(new ChunkedReader(longLine + u"\r\n" + longLine, 7));
  Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
  String line;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(in->readLine(line), 100);
    EXPECT_EQ(text(line), longLine);
  }
  EXPECT_EQ(in->readLine(line), -1);
}

// ---------------------------------------------------------------------------
// Buffered reading

TEST(IoBufferedReader, SingleReadsAreZeroExtendedAndArrayReadsKeepOrder) {
  // If 0xFFFF were sign-extended it would read as -1 and look like the end of the input. The zero
  // character is ordinary data as well.
  std::u16string data = {u'\xFFFF', u'\x8000', u'\0', u'A'};
  for (int i = 0; i < 60; ++i) data += static_cast<char16_t>(0x100 + i);
  Reference<ChunkedReader> raw(new ChunkedReader(data, 5));
  Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
  EXPECT_EQ(in->read(), 0xFFFF);
  EXPECT_EQ(in->read(), 0x8000);
  EXPECT_EQ(in->read(), 0);
  std::u16string rest;
  char16_t buf[40];
  // The sizes lie on both sides of the 16-character buffer. A read may return fewer characters
  // than asked for, so only a positive count is required, and the loop below collects the rest.
  for (int32_t size : {1, 3, 17, 40}) {
    const int32_t n = in->read(buf, size);
    ASSERT_GT(n, 0);
    rest.append(buf, n);
  }
  for (int32_t n; (n = in->read(buf, 40)) > 0;) rest.append(buf, n);
  // The three single reads took the first three characters, so the array reads must deliver the
  // other 61 in order.
  EXPECT_EQ(rest, data.substr(3));
  EXPECT_EQ(in->read(buf, 40), -1);
  EXPECT_EQ(in->read(), -1);
}

// The buffer holds characters 0 to 15 and the mark is set at 12. Reading number 16 forces a refill
// when 4 characters have been read since the mark. A limit of 4 is used up by then and the mark is
// dropped, while 8 keeps it. A limit of 40, larger than the buffer, must keep it as well.
TEST(IoBufferedReader, MarkLimitDecidesWhetherResetSurvivesARefill) {
  std::u16string data;
  for (int i = 0; i < 40; ++i) data += static_cast<char16_t>(u'0' + i);
  struct Case {
    int32_t limit;
    bool valid;
  };
  for (const Case& c : {Case{4, false}, Case{8, true}, Case{40, true}}) {
    SCOPED_TRACE(c.limit);
    Reference<ChunkedReader> raw(new ChunkedReader(data, 100));
    Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
    EXPECT_TRUE(in->markSupported());
    // Without any mark the message differs from the one for a mark that was lost, so the two cases
    // can be told apart.
    EXPECT_EQ(ioFailureOf([&] { in->reset(); }), u"stream not marked");
    for (int i = 0; i < 12; ++i) ASSERT_EQ(in->read(), u'0' + i);
    in->mark(c.limit);
    for (int i = 12; i < 17; ++i) ASSERT_EQ(in->read(), u'0' + i);
    if (c.valid) {
      in->reset();
      EXPECT_EQ(in->read(), u'0' + 12);
      // Character 12 has just been read again, so 13 to 39 remain: 27 characters, although 100
      // were asked for.
      EXPECT_EQ(in->skip(100), 27);
    } else {
      EXPECT_EQ(ioFailureOf([&] { in->reset(); }), u"mark invalid");
      // A failed reset leaves the position alone, and reading goes on at character 17.
      EXPECT_EQ(in->read(), u'0' + 17);
    }
  }
}

// After close, reading, skipping, marking and asking what is available all throw, even though two
// characters had not been read yet.
TEST(IoBufferedReader, CloseFreesTheBufferAndClosesTheWrappedReader) {
  Reference<ChunkedReader> raw(new ChunkedReader(std::u16string(u"abc"), 8));
  Reference<BufferedReader> in(new BufferedReader(raw.get(), 16));
  EXPECT_EQ(in->read(), u'a');
  in->close();
  EXPECT_EQ(raw->closes, 1);
  String line;
  char16_t buf[4];
  EXPECT_EQ(ioFailureOf([&] { in->read(); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->read(buf, 4); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->readLine(line); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->skip(1); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->available(); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->mark(1); }), u"stream closed");
}

TEST(IoReader, BaseSkipReadsInChunksOfAtMost256AndStopsAtTheEnd) {
  // A chunk of 1000 keeps the raw reader from shortening any request, so the recorded sizes come
  // from skip alone.
  Reference<ChunkedReader> raw(new ChunkedReader(std::u16string(600, u'q'), 1000));
  EXPECT_EQ(raw->skip(300), 300);
  // 300 is split into 256 and 44: the last request asks only for what is still missing, so nothing
  // beyond the skipped part is consumed.
  EXPECT_EQ(raw->requests, (std::vector<int32_t>{256, 44}));
  EXPECT_EQ(raw->skip(1000), 300);
  // At the end skip returns 0, the number of characters skipped, and not -1 as read does.
  EXPECT_EQ(raw->skip(5), 0);
  EXPECT_EQ(raw->read(), -1);
  EXPECT_FALSE(raw->markSupported());
  EXPECT_EQ(ioFailureOf([&] { raw->reset(); }), u"mark/reset not supported");
}

TEST(IoFilterReader, ForwardsReadsAndClose) {
  Reference<ChunkedReader> raw(new ChunkedReader(std::u16string(u"xyz"), 2));
  Reference<FilterReader> in(new FilterReader(raw.get()));
  char16_t buf[4];
  EXPECT_EQ(in->read(), u'x');
  EXPECT_EQ(in->read(buf, 4), 2);
  EXPECT_EQ(std::u16string(buf, 2), u"yz");
  in->close();
  EXPECT_EQ(raw->closes, 1);
}

// ---------------------------------------------------------------------------
// Buffered writing

TEST(IoBufferedWriter, HoldsSmallWritesPassesLargeOnesAndDropsOnClose) {
  Reference<RecordingWriter> raw(new RecordingWriter());
  Reference<BufferedWriter> out(new BufferedWriter(raw.get(), 4));  // raised to 16
  out->write(u"0123456789", 10);
  out->write(u'A');
  EXPECT_TRUE(raw->calls.empty());
  // 11 held plus 8 new is 19, more than 16. The 11 go out as one call and the 8 are then held.
  out->write(u"abcdefgh", 8);  // would overflow: the 11 held go first
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{11}));
  const std::u16string big(20, u'z');
  // The 8 held characters must go out before the 20, or the text would arrive out of order.
  out->write(big.data(), 20);  // a whole buffer or more goes straight through
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{11, 8, 20}));
  out->write(String(u"tail"));
  out->flush();
  EXPECT_EQ(raw->flushes, 1);
  EXPECT_EQ(raw->collected, u"0123456789Aabcdefgh" + big + u"tail");
  // Close does not flush, so this text is lost. The total stays at 11 + 8 + 20 + 4 = 43, and
  // callers have to flush before closing.
  out->write(u"lost");
  out->close();
  EXPECT_EQ(raw->closes, 1);
  EXPECT_EQ(raw->collected.size(), 43u);
  EXPECT_EQ(ioFailureOf([&] { out->write(u'x'); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { out->flush(); }), u"stream closed");
}

// 33 characters are two full buffers of 16 and one left over, which stays held until flush.
TEST(IoBufferedWriter, SingleCharactersFillTheBufferExactlyBeforeItGoes) {
  Reference<RecordingWriter> raw(new RecordingWriter());
  Reference<BufferedWriter> out(new BufferedWriter(raw.get(), 16));
  for (int i = 0; i < 33; ++i) out->write(static_cast<char16_t>(u'a' + i % 26));
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{16, 16}));
  out->flush();
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{16, 16, 1}));
}

// ---------------------------------------------------------------------------
// Encoding bridge

TEST(IoOutputStreamWriter, SixByteBufferWritesSixAtOnceAndTheRestOnlyAtFlush) {
  // CP1252 uses one byte per character, so ten characters are ten bytes: six fill the buffer and
  // go out, and four wait. Only the explicit flush is passed on to the stream; sending a full
  // buffer does not flush it.
  Reference<RecordingOutput> raw(new RecordingOutput());
  Reference<OutputStreamWriter> out(new OutputStreamWriter(raw.get(), u"CP1252", 6));
  out->write(u"0123456789", 10);
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{6}));
  EXPECT_EQ(raw->bytes, bytesOf("012345"));
  out->flush();
  EXPECT_EQ(raw->calls, (std::vector<int32_t>{6, 4}));
  EXPECT_EQ(raw->bytes, bytesOf("0123456789"));
  EXPECT_EQ(raw->flushes, 1);
}

// The last four of the ten bytes are still in the buffer when close comes, and they are dropped.
// As with BufferedWriter, whoever wants them must call flush first.
TEST(IoOutputStreamWriter, CloseWithoutFlushLosesTheBufferedBytes) {
  Reference<RecordingOutput> raw(new RecordingOutput());
  Reference<OutputStreamWriter> out(new OutputStreamWriter(raw.get(), u"CP1252", 1));  // raised to 6
  out->write(u"0123456789", 10);
  out->close();
  EXPECT_EQ(raw->bytes, bytesOf("012345"));
  EXPECT_EQ(raw->closes, 1);
  EXPECT_EQ(raw->flushes, 0);
  EXPECT_EQ(ioFailureOf([&] { out->getEncodingName(); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { out->write(u"x"); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { out->flush(); }), u"stream closed");
}

TEST(IoOutputStreamWriter, EncodesLikePythonWhateverTheBufferAndWriteSizes) {
  const std::vector<Codec> all = codecs();
  // Fetched once, before the loops, so the many combinations below do not each start Python.
  const auto samples = pythonSamples(all);
  for (size_t i = 0; i < all.size(); ++i) {
    const Codec& codec = all[i];
    SCOPED_TRACE(codec.python);
    const std::vector<signed char>& expected = samples[i];
    ASSERT_FALSE(expected.empty());
    // At 6 and 7 bytes a sequence of several bytes often does not fit in the space left. The
    // output must still be the same as with 64, where there is more room.
    for (int32_t bufferSize : {6, 7, 64}) {
      // Piece sizes 1 and 3 cut surrogate pairs between two writes.
      for (int32_t piece : {1, 2, 3, 1000}) {
        SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << " piece " << piece);
        Reference<RecordingOutput> raw(new RecordingOutput());
        Reference<OutputStreamWriter> out(new OutputStreamWriter(raw.get(), codec.name, bufferSize));
        const std::u16string& s = codec.sample;
        for (size_t at = 0; at < s.size(); at += piece) {
          out->write(s.data() + at, static_cast<int32_t>(std::min<size_t>(piece, s.size() - at)));
        }
        out->flush();
        EXPECT_EQ(hex(raw->bytes), hex(expected));
        // However long the text passed to write, no single call to the stream may be larger than
        // the buffer.
        for (int32_t call : raw->calls) EXPECT_LE(call, bufferSize);
      }
    }
  }
}

TEST(IoOutputStreamWriter, StringAndTerminatedTextAndSingleCharactersAllEncode) {
  Reference<RecordingOutput> raw(new RecordingOutput());
  Reference<OutputStreamWriter> out(new OutputStreamWriter(raw.get(), u"UTF-8", 64));
  EXPECT_EQ(std::u16string(out->getEncodingName()).empty(), false);
  out->write(String(u"\u00e9"));
  out->write(u"\u20ac");
  out->write(u'\xD83D');  // a pair split over two single-character writes
  // The first half cannot be encoded alone, so it must be kept until this call. 0xD83D and 0xDE00
  // together are U+1F600, which gives f0 9f 98 80 and not two separate sequences.
  out->write(u'\xDE00');
  out->flush();
  EXPECT_EQ(hex(raw->bytes), "c3a9e282acf09f9880");
}

// When a constructor throws, the destructor of that object does not run. The reference taken on
// the stream must therefore be given back on the way out, or the stream would leak. The count is
// compared for both the writer and the reader.
TEST(IoOutputStreamWriter, UnknownEncodingIsRefusedAndReleasesTheStream) {
  Reference<RecordingOutput> raw(new RecordingOutput());
  const uint32_t before = raw->GetRefCount();
  EXPECT_THROW(new OutputStreamWriter(raw.get(), u"NO-SUCH-ENCODING-CS", 16),
               qx::text::charset::UnknownEncodingException);
  EXPECT_EQ(raw->GetRefCount(), before);
  Reference<ChunkedInput> in(new ChunkedInput({}, 1));
  EXPECT_THROW(new InputStreamReader(in.get(), u"NO-SUCH-ENCODING-CS", 16), qx::text::charset::UnknownEncodingException);
  EXPECT_EQ(in->GetRefCount(), 1u);
}

// A pending high surrogate is refused by the encoder's flush; the bytes
// before it must already be on their way.
TEST(IoOutputStreamWriter, FlushWithALoneHighSurrogateKeepsNoFinishedBytesBack) {
  Reference<RecordingOutput> raw(new RecordingOutput());
  Reference<OutputStreamWriter> out(new OutputStreamWriter(raw.get(), u"UTF-8", 64));
  // The surrogate is the last of the three characters, so nothing that could complete it has
  // arrived when flush is called.
  out->write(u"ab\xD83D", 3);
  EXPECT_THROW(out->flush(), qx::text::charset::InvalidCharacterException);
  EXPECT_EQ(raw->bytes, bytesOf("ab"));
}

TEST(IoInputStreamReader, EmptyInputAndShortSingleByteInput) {
  Reference<ChunkedInput> empty(new ChunkedInput({}, 8));
  Reference<InputStreamReader> r0(new InputStreamReader(empty.get(), u"CP1252", 16));
  char16_t buf[10];
  EXPECT_EQ(r0->read(buf, 10), -1);
  EXPECT_EQ(r0->read(), -1);
  // A request for zero characters returns 0 even at the end, where other requests return -1.
  EXPECT_EQ(r0->read(buf, 0), 0);

  // In CP1252 the byte 80 is the euro sign U+20AC. It is negative as a signed char, so the decoder
  // must treat it as 128.
  Reference<ChunkedInput> three(new ChunkedInput(bytesOf("a\x80z"), 8));
  Reference<InputStreamReader> r1(new InputStreamReader(three.get(), u"CP1252", 16));
  EXPECT_EQ(r1->available(), 3);
  // Fewer characters than requested is a normal result; -1 comes only with the next call, and then
  // again with the one after.
  ASSERT_EQ(r1->read(buf, 10), 3);
  EXPECT_EQ(std::u16string(buf, 3), u"a\u20acz");
  EXPECT_EQ(r1->read(buf, 10), -1);
  EXPECT_EQ(r1->read(buf, 10), -1);
}

// Each codec runs through 5 chunk sizes, 3 buffer sizes and 5 read sizes. With chunks of 1 the
// three bytes of U+20AC come in three separate reads of the stream. With a read size of 1 both
// halves of a surrogate pair must be handed out by two calls in a row.
TEST(IoInputStreamReader, DecodesLikePythonWhateverTheChunkBufferAndReadSizes) {
  const std::vector<Codec> all = codecs();
  const auto samples = pythonSamples(all);
  for (size_t i = 0; i < all.size(); ++i) {
    const Codec& codec = all[i];
    SCOPED_TRACE(codec.python);
    const std::vector<signed char>& bytes = samples[i];
    ASSERT_FALSE(bytes.empty());
    for (int32_t chunk : {1, 2, 3, 5, 1000}) {
      for (int32_t bufferSize : {6, 7, 64}) {
        for (int32_t readSize : {1, 2, 3, 7, 100}) {
          SCOPED_TRACE(testing::Message() << "chunk " << chunk << " buffer " << bufferSize << " read " << readSize);
          Reference<ChunkedInput> raw(new ChunkedInput(bytes, chunk));
          Reference<InputStreamReader> in(new InputStreamReader(raw.get(), codec.name, bufferSize));
          // Size 1 goes through the read that returns a single character, so that both overloads
          // are covered.
          const std::u16string got = readSize == 1 ? readAllSingles(in.get()) : readAll(in.get(), readSize);
          ASSERT_EQ(got, codec.sample);
        }
      }
    }
  }
}

// Input cut inside a sequence: the tail becomes one replacement, as
// Python's "replace" handler gives, and nothing is read past the end.
TEST(IoInputStreamReader, ASequenceCutOffByTheEndOfTheInputBecomesOneReplacement) {
  struct Case {
    const char16_t* name;
    const char* python;
    std::vector<signed char> bytes;
  };
  // Each input ends inside a character. 61 62 e2 82 is "ab" and two of the three bytes of U+20AC,
  // which gives "ab" and one U+FFFD, not one per stray byte. In the UTF-16LE case the single byte
  // 62 is half a code unit.
  const std::vector<Case> cases = {
      {u"UTF-8", "utf-8", unhex("6162e282")},
      {u"UTF-8", "utf-8", unhex("f09f98")},
      {u"UTF-8", "utf-8", unhex("41c3")},
      {u"UTF-16LE", "utf-16-le", unhex("610062")},
  };
  std::vector<PythonRequest> requests;
  for (const Case& c : cases) requests.push_back({"d", c.python, hex(c.bytes)});
  const std::vector<std::string> answers = runPython(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(hex(c.bytes));
    const std::u16string expected = fromUtf16le(unhex(answers[i]));
    // An empty answer would mean that Python failed, since runPython fills gaps with empty
    // strings.
    ASSERT_FALSE(expected.empty());
    for (int32_t chunk : {1, 2, 100}) {
      for (int32_t readSize : {1, 100}) {
        Reference<ChunkedInput> raw(new ChunkedInput(c.bytes, chunk));
        Reference<InputStreamReader> in(new InputStreamReader(raw.get(), c.name, 6));
        EXPECT_EQ(readSize == 1 ? readAllSingles(in.get()) : readAll(in.get(), readSize), expected);
        // Once the replacement is out, the end must stay the end; the cut-off tail may not be
        // reported a second time.
        EXPECT_EQ(in->read(), -1);
      }
    }
  }
}

// Returns what it has once the input stream says nothing more is ready.
TEST(IoInputStreamReader, StopsAtWhatIsAvailableOnceItHasCharacters) {
  // The stream gives at most four bytes per read, so ten characters need at least three reads of
  // it within the single call below.
  Reference<ChunkedInput> raw(new ChunkedInput(bytesOf("abcdefghij"), 4));
  Reference<InputStreamReader> in(new InputStreamReader(raw.get(), u"UTF-8", 6));
  char16_t buf[10];
  // available() of the chunked input is the rest, so reading goes on.
  EXPECT_EQ(in->read(buf, 10), 10);
  EXPECT_EQ(std::u16string(buf, 10), u"abcdefghij");
}

// Nothing is read before close, so it does not matter that three bytes are not a whole number of
// UTF-16 units. Afterwards even the encoding name is refused.
TEST(IoInputStreamReader, CloseReleasesTheDecoderAndClosesTheStream) {
  Reference<ChunkedInput> raw(new ChunkedInput(bytesOf("abc"), 8));
  Reference<InputStreamReader> in(new InputStreamReader(raw.get(), u"UTF-16LE", 16));
  EXPECT_FALSE(std::u16string(in->getEncodingName()).empty());
  in->close();
  EXPECT_EQ(raw->closes, 1);
  char16_t buf[4];
  EXPECT_EQ(ioFailureOf([&] { in->getEncodingName(); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->read(buf, 4); }), u"stream closed");
  EXPECT_EQ(ioFailureOf([&] { in->available(); }), u"stream closed");
}

TEST(IoInputStreamReader, LinesOverADecodedStream) {
  const std::u16string sample = u"\u00e9t\u00e9\r\n\U0001F600\rlast";
  const std::vector<signed char> bytes = unhex("c3a974c3a90d0af09f98800d6c617374");
  // Chunks of 3 put the CR at the end of the second chunk and the LF at the start of the third,
  // and they also cut the four-byte sequence after its second byte.
  Reference<ChunkedInput> raw(new ChunkedInput(bytes, 3));
  Reference<InputStreamReader> dec(new InputStreamReader(raw.get(), u"UTF-8", 6));
  Reference<BufferedReader> in(new BufferedReader(dec.get(), 16));
  String line;
  EXPECT_EQ(in->readLine(line), 3);
  EXPECT_EQ(text(line), u"\u00e9t\u00e9");
  // Lengths count UTF-16 code units, so the single character U+1F600 is 2.
  EXPECT_EQ(in->readLine(line), 2);
  EXPECT_EQ(text(line), u"\U0001F600");
  EXPECT_EQ(in->readLine(line), 4);
  EXPECT_EQ(in->readLine(line), -1);
}

// ---------------------------------------------------------------------------
// Printing, collecting, discarding

TEST(IoPrintWriter, PrintlnAppendsOneLfAndFlushesOnlyWithAutoFlush) {
  for (bool autoFlush : {false, true}) {
    SCOPED_TRACE(autoFlush);
    Reference<RecordingWriter> raw(new RecordingWriter());
    Reference<PrintWriter> out(new PrintWriter(raw.get(), autoFlush));
    out->println(42);
    // Seen without any flush: PrintWriter hands its text straight on and holds nothing back
    // itself.
    EXPECT_EQ(raw->collected, u"42\n");
    out->println();
    out->println(u"w");
    out->print(7);
    // The three println calls flush once each when autoFlush is on. print does not flush in either
    // case.
    EXPECT_EQ(raw->flushes, autoFlush ? 3 : 0);
    EXPECT_EQ(raw->collected, u"42\n\nw\n7");
  }
}

TEST(IoPrintWriter, EveryPrintFormOverAStringWriter) {
  char expectedDouble[64], expectedFloat[64], expectedLong[64];
  // Floating-point values are expected in the %g form, which keeps six significant digits:
  // 1234567.25 prints as 1.23457e+06.
  std::snprintf(expectedDouble, sizeof expectedDouble, "%g", 1234567.25);
  std::snprintf(expectedFloat, sizeof expectedFloat, "%g", static_cast<double>(0.1f));
  std::snprintf(expectedLong, sizeof expectedLong, "%lld", static_cast<long long>(-9000000000LL));
  Reference<StringWriter> sw(new StringWriter());
  Reference<PrintWriter> out(new PrintWriter(sw.get(), false));
  out->print(String(u"S"));
  out->print("na\xc3\xafve");
  out->print(u"W");
  out->print(1234567.25);
  out->print(0.1f);
  out->print(int64_t{-9000000000LL});
  out->print(int32_t{-5});
  out->print(u'c');
  out->print(true);
  out->println(false);
  const std::u16string got = text(sw->toString());
  std::u16string expected = u"S";
  // Narrow text goes through the default encoding.
  expected += text(String("na\xc3\xafve", -1, static_cast<const char16_t*>(nullptr)));
  expected += u"W";
  for (const char* c = expectedDouble; *c; ++c) expected += static_cast<char16_t>(*c);
  for (const char* c = expectedFloat; *c; ++c) expected += static_cast<char16_t>(*c);
  for (const char* c = expectedLong; *c; ++c) expected += static_cast<char16_t>(*c);
  // The words for the two booleans are taken from String::valueOf, so print has to agree with it
  // whatever they are.
  expected += u"-5c" + text(String::valueOf(true)) + text(String::valueOf(false)) + u"\n";
  EXPECT_EQ(got, expected);
}

TEST(IoStringWriter, CollectsEveryWriteFormAndCopiesItsText) {
  Reference<StringWriter> sw(new StringWriter(4));
  sw->write(String(u"one "));
  sw->write(u"two ");
  // The explicit length wins over the terminator: only "three" is taken.
  sw->write(u"three four", 5);
  sw->write(u'!');
  sw->write(u"ignored", 0);
  EXPECT_EQ(text(sw->toString()), u"one two three!");
  // The copy must own its text. The '?' written to the original afterwards may not appear in it.
  Reference<StringWriter> copy(new StringWriter(*sw));
  sw->write(u'?');
  EXPECT_EQ(text(copy->toString()), u"one two three!");
  Reference<StringWriter> other(new StringWriter());
  other->write(u"old");
  *other = *sw;
  // Assignment replaces the earlier "old" and does not append to it. Assigning the object to
  // itself, as done next, must leave the text whole.
  EXPECT_EQ(text(other->toString()), u"one two three!?");
  *other = *other;
  EXPECT_EQ(text(other->toString()), u"one two three!?");
}

TEST(IoStringWriter, WriterOverAnOutputStreamWriterRoundTrip) {
  // A file-like path: PrintWriter over OutputStreamWriter, read back.
  Reference<ByteArrayOutputStream> bytes(new ByteArrayOutputStream(8));
  Reference<OutputStreamWriter> enc(new OutputStreamWriter(bytes.get(), u"UTF-16LE", 6));
  // Auto-flush matters here: each println pushes the encoder's 6-byte buffer out. Without it, the
  // last bytes would still be held there when the byte array is read back below.
  Reference<PrintWriter> out(new PrintWriter(enc.get(), true));
  out->println(u"first \U0001F600");
  out->println(3.5);
  // Taken only after the printing is done, so that the size covers both lines.
  Reference<ByteArrayInputStream> back(new ByteArrayInputStream(bytes->getBytes(), bytes->getSize()));
  Reference<InputStreamReader> dec(new InputStreamReader(back.get(), u"UTF-16LE", 6));
  Reference<BufferedReader> in(new BufferedReader(dec.get(), 16));
  String line;
  // Six characters for "first " and two for the surrogate pair.
  EXPECT_EQ(in->readLine(line), 8);
  EXPECT_EQ(text(line), u"first \U0001F600");
  EXPECT_EQ(in->readLine(line), 3);
  EXPECT_EQ(text(line), u"3.5");
  EXPECT_EQ(in->readLine(line), -1);
}

// Writing after close is accepted here, unlike with BufferedWriter, which throws once it is
// closed.
TEST(IoNullWriter, DiscardsEverything) {
  Reference<NullWriter> w(new NullWriter());
  w->write(String(u"x"));
  w->write(u"y");
  w->write(u"z", 1);
  w->write(u'c');
  w->flush();
  w->close();
  w->write(u"after close");
}

TEST(IoFilterWriter, ForwardsEveryFormAndClose) {
  Reference<RecordingWriter> raw(new RecordingWriter());
  Reference<FilterWriter> w(new FilterWriter(raw.get()));
  w->write(String(u"ab"));
  w->write(u"cd");
  // Only the first character counts, so the collected text has an e but no f or g.
  w->write(u"efg", 1);
  w->write(u'h');
  w->flush();
  w->close();
  EXPECT_EQ(raw->collected, u"abcdeh");
  EXPECT_EQ(raw->flushes, 1);
  EXPECT_EQ(raw->closes, 1);
}

TEST(IoCharStreamClasses, RegisteredWithCreatorsWhereTheyHaveThem) {
  // Comes first because the lookups by name and by type below rely on the classes being
  // registered.
  registerCharStreamClasses();
  for (const char16_t* name : {u"CQXReader", u"CQXWriter", u"CQXFilterReader", u"CQXFilterWriter",
                               u"CQXBufferedReader", u"CQXBufferedWriter", u"CQXInputStreamReader",
                               u"CQXOutputStreamWriter", u"CQXPrintWriter"}) {
    // These classes can be found by name, but creating an instance through the class object is
    // refused.
    EXPECT_THROW(qx::Class::forName(name)->createInstance(), qx::IllegalAccessException);
  }
  Reference<qx::Object> sw(qx::Class::forName(u"CQXStringWriter")->createInstance());
  ASSERT_NE(dynamic_cast<StringWriter*>(sw.get()), nullptr);
  // Called through the base class Object, so this also shows that toString is overridden, and that
  // a writer created this way starts empty.
  EXPECT_EQ(text(sw->toString()), u"");
  Reference<qx::Object> nw(qx::Class::forName(u"CQXNullWriter")->createInstance());
  EXPECT_NE(dynamic_cast<NullWriter*>(nw.get()), nullptr);
  // Looking up by C++ type must lead to the same registered name as the one used for lookup by
  // name.
  EXPECT_EQ(qx::Class::forType(typeid(BufferedReader))->getName(), std::u16string(u"CQXBufferedReader"));
}
