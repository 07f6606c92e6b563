// AlphaNum streams: the worked examples, RFC 4648 base32 (alphabet
// translated, "=" stripped) as the reference in both directions, chunked
// writes and reads, bad characters and alphabets, and the filter rules.
#include <gtest/gtest.h>
#include <qx/io/AlphaNumStreams.h>
#include <qx/lang/Class.h>
#include <qx/text/charset/CharsetExceptions.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <python_oracle.h>

#include "qxtest_text.h"

using namespace qx::io;
using qx::Reference;

namespace {

using Bytes = std::vector<unsigned char>;

std::string toHex(const Bytes& b) { return qxtest::hex(b, true); }

// Takes two digits at a time, so "0842" gives 08 and 42; a single digit left at the end is
// dropped.
Bytes fromHex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string written(const ByteArrayOutputStream& out) {
  // The length comes from the stream, not from a terminator, so zero bytes are kept.
  return std::string(reinterpret_cast<const char*>(out.getBytes()), static_cast<size_t>(out.getSize()));
}

// Writes the bytes in pieces of `piece` (0: one write; 1: one-byte writes),
// then flushes once.
std::string encode(const Bytes& data, size_t piece = 0, const char16_t* alphabet = nullptr) {
  Reference<ByteArrayOutputStream> sink(new ByteArrayOutputStream());
  Reference<AlphaNumOutputStream> out(new AlphaNumOutputStream(sink.get(), alphabet));
  if (piece == 0) {
    out->write(data.data(), static_cast<int32_t>(data.size()));
  } else if (piece == 1) {
    // Goes through the one-byte overload, a different entry point from the array write used for
    // the other piece sizes.
    for (unsigned char b : data) out->write(static_cast<signed char>(b));
  } else {
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be shorter: 5 bytes in pieces of 2 go out as 2, 2 and 1.
      out->write(data.data() + at, static_cast<int32_t>(std::min(piece, data.size() - at)));
    }
  }
  // Writes out the bits still waiting for a full character. Without it the byte FF would come out
  // as "9" instead of "96".
  out->flush();
  return written(*sink);
}

// Reads up to the end in pieces of `piece` bytes.
Bytes decode(const std::string& text, int32_t piece = 64, const char16_t* alphabet = nullptr) {
  Reference<ByteArrayInputStream> source(
      new ByteArrayInputStream(reinterpret_cast<const signed char*>(text.data()), static_cast<int32_t>(text.size())));
  Reference<AlphaNumInputStream> in(new AlphaNumInputStream(source.get(), alphabet));
  Bytes result;
  std::vector<signed char> buffer(static_cast<size_t>(piece));
  // Zero or a negative count ends the loop; a bad character leaves it as an exception, and the
  // bytes gathered so far are lost to the caller.
  for (int32_t n; (n = in->read(buffer.data(), piece)) > 0;) {
    EXPECT_LE(n, piece);
    result.insert(result.end(), buffer.begin(), buffer.begin() + n);
  }
  return result;
}

// Five bits make one character, highest bits first. FF splits into 11111 (31, "9") and 111, which
// is filled with zeros to 11100 (28, "6"). 0842 splits into 00001 three times and a last 0 filled
// to 00000, hence "BBBA".
TEST(IoAlphaNum, WorkedExamples) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"0000000000", "AAAAAAAA"},
      {"FF", "96"},
      {"", ""},
      {"FFFFFFFFFF", "99999999"},
      // 1, 2, 1, 2 and 2 characters per byte of a group of five.
      {"08", "BA"},
      {"0842", "BBBA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.text, encode(fromHex(c.bytes)));
  }
  // Two characters carry 10 bits: FF and two zero bits left over. The decoder fills those up to a
  // whole byte, so one byte encoded and decoded comes back as two.
  EXPECT_EQ("FF00", toHex(decode("96")));
  EXPECT_EQ("0000000000", toHex(decode("AAAAAAAA")));
  EXPECT_EQ("FFFFFFFFFF", toHex(decode("99999999")));
}

TEST(IoAlphaNum, CharactersLeaveAsSoonAsTheirBitsAreComplete) {
  Reference<ByteArrayOutputStream> sink(new ByteArrayOutputStream());
  Reference<AlphaNumOutputStream> out(new AlphaNumOutputStream(sink.get()));
  // Whole characters in 8, 16, 24, 32 and 40 bits: 8 / 5 = 1, 16 / 5 = 3, 24 / 5 = 4, 32 / 5 = 6,
  // 40 / 5 = 8.
  const size_t after[] = {1, 3, 4, 6, 8};
  const Bytes data = fromHex("0123456789");
  for (size_t i = 0; i < data.size(); ++i) {
    out->write(data.data() + i, 1);
    EXPECT_EQ(after[i], written(*sink).size()) << "after byte " << i;
  }
  // A full group leaves nothing for flush.
  out->flush();
  EXPECT_EQ(8u, written(*sink).size());
}

// After a flush the encoder starts a new group, so the second FF gives the same "96" as the first
// and does not continue the bits of the earlier one.
TEST(IoAlphaNum, FlushEndsAGroupAndASecondFlushWritesNothing) {
  Reference<ByteArrayOutputStream> sink(new ByteArrayOutputStream());
  Reference<AlphaNumOutputStream> out(new AlphaNumOutputStream(sink.get()));
  const signed char ff = -1;
  out->write(&ff, 1);
  out->flush();
  out->flush();
  out->write(&ff, 1);
  out->flush();
  EXPECT_EQ("9696", written(*sink));
}

TEST(IoAlphaNum, CloseDoesNotFlush) {
  Reference<ByteArrayOutputStream> sink(new ByteArrayOutputStream());
  Reference<AlphaNumOutputStream> out(new AlphaNumOutputStream(sink.get()));
  const signed char ff = -1;
  out->write(&ff, 1);
  out->close();
  // Eight bits were written; the first five left at once as "9".
  EXPECT_EQ("9", written(*sink)) << "the three pending bits must wait for flush";
}

TEST(IoAlphaNum, CharactersOutsideTheAlphabetAreRefused) {
  // I and O are not in the default alphabet; nor are lower case, 0, 1 or '='.
  for (const char* text : {"I", "O", "a", "z", "0", "1", "=", " ", "AAAAAAAi", "AB\x80", "\xC1"}) {
    // The texts cover a bad character at the start, as the last of a full group, and as a byte
    // above 7F.
    SCOPED_TRACE(text);
    try {
      decode(text);
      // A plain EXPECT_THROW would not let the test look at the description and the result, so a
      // missing exception is reported here by hand.
      ADD_FAILURE() << "no exception";
    } catch (const qx::text::charset::InvalidCharacterException& e) {
      const qx::String d = e.getDescription();
      EXPECT_EQ(u"Invalid AlphaNum character", std::u16string(d.getData(), d.getLength()));
      EXPECT_EQ(QX_RC(0x8BB34101u), e.getResult());
    }
  }
}

TEST(IoAlphaNum, HighBytesNeverMatchEvenAWideAlphabetCharacter) {
  // U+00C1 is in this alphabet, but the byte C1 is taken as a negative code.
  std::u16string alphabet = u"\u00C1BCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // As a signed char the byte C1 is -63, while the alphabet's character is 193, so the two compare
  // unequal.
  EXPECT_THROW(decode("\xC1", 8, alphabet.c_str()), qx::text::charset::InvalidCharacterException);
  // Encoding writes the character's low 8 bits.
  EXPECT_EQ("\xC1\xC1", encode(fromHex("00"), 0, alphabet.c_str()));
}

// Eight times "9" is 40 one bits, that is five bytes FF. The buffer has room for eight, so the
// same read goes on to the "I" and throws, with the five bytes already stored.
TEST(IoAlphaNum, BytesBeforeABadCharacterAreInTheBuffer) {
  const std::string text = "99999999I";
  Reference<ByteArrayInputStream> source(
      new ByteArrayInputStream(reinterpret_cast<const signed char*>(text.data()), static_cast<int32_t>(text.size())));
  Reference<AlphaNumInputStream> in(new AlphaNumInputStream(source.get()));
  signed char buffer[8] = {};
  EXPECT_THROW(in->read(buffer, 8), qx::text::charset::InvalidCharacterException);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(-1, buffer[i]) << i;
}

// Notes its own death, to show that a refused constructor does not free it.
class ProbeInput : public InputStream {
 public:
  // The flag belongs to the test and must outlive the probe, because the destructor writes to it.
  explicit ProbeInput(bool* dead, int32_t available = 0) : m_dead(dead), m_available(available) {}
  ~ProbeInput() override { *m_dead = true; }
  using InputStream::read;
  // Behaves as an empty stream: end of data at the first read. The using line above keeps the base
  // class's other read overloads visible beside this one.
  int32_t read(signed char*, int32_t) override { return -1; }
  int32_t available() override { return m_available; }

 private:
  bool* m_dead;
  int32_t m_available;
};

// Discards what is written and counts the flushes that arrive, which shows whether a wrapping
// stream passes them on.
class ProbeOutput : public OutputStream {
 public:
  explicit ProbeOutput(bool* dead) : m_dead(dead) {}
  ~ProbeOutput() override { *m_dead = true; }
  using OutputStream::write;
  void write(const signed char*, int32_t) override {}
  void flush() override { ++flushes; }
  int flushes = 0;

 private:
  bool* m_dead;
};

TEST(IoAlphaNum, AlphabetsOtherThan32CharactersAreRefused) {
  const std::u16string thirtyOne(31, u'A');
  const std::u16string thirtyThree(33, u'A');
  // The empty alphabet is refused too; only a null pointer, the default argument, selects the
  // built-in one.
  for (const char16_t* alphabet : {thirtyOne.c_str(), thirtyThree.c_str(), u""}) {
    bool inDead = false, outDead = false;
    // Raw pointers on purpose: a Reference here would hold the probes alive and hide a constructor
    // that drops its caller's object when it throws.
    auto* in = new ProbeInput(&inDead);
    auto* out = new ProbeOutput(&outDead);
    try {
      AlphaNumInputStream refused(in, alphabet);
      ADD_FAILURE() << "input stream took the alphabet";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
    try {
      AlphaNumOutputStream refused(out, alphabet);
      ADD_FAILURE() << "output stream took the alphabet";
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
    EXPECT_FALSE(inDead) << "the caller's input stream was freed";
    EXPECT_FALSE(outDead) << "the caller's output stream was freed";
    // The probes are deleted here only if they are still alive; after a failed check above, a
    // second delete would be undefined behaviour.
    if (!inDead) delete in;
    if (!outDead) delete out;
  }
}

TEST(IoAlphaNum, OneByteReadSkipAndAvailableDecode) {
  // Ten bytes are two full groups, 16 characters without filler bits, so the decoded data ends
  // exactly after 0A with no extra zero byte.
  const std::string text = encode(fromHex("0102030405060708090A"));
  Reference<ByteArrayInputStream> source(
      new ByteArrayInputStream(reinterpret_cast<const signed char*>(text.data()), static_cast<int32_t>(text.size())));
  Reference<AlphaNumInputStream> in(new AlphaNumInputStream(source.get()));
  EXPECT_EQ(1, in->read());
  // Skip counts decoded bytes, not characters: it passes over 02, 03 and 04, so the next read
  // gives 5.
  EXPECT_EQ(3, in->skip(3));
  EXPECT_EQ(5, in->read());
  signed char rest[16];
  EXPECT_EQ(5, in->read(rest, 16));
  EXPECT_EQ(10, rest[4]);
  EXPECT_EQ(-1, in->read());
  // At the end of the data even a read of length zero answers -1, not 0.
  EXPECT_EQ(-1, in->read(rest, 0));
}

TEST(IoAlphaNum, AvailableIsFiveEighthsOfTheWrappedStreams) {
  // Also for counts whose five-fold does not fit in 32 bits.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 0}, {7, 4}, {8, 5}, {16, 10}, {INT32_MAX, 1342177279}};
  for (const auto& [wrapped, expected] : cases) {
    bool dead = false;
    Reference<ProbeInput> probe(new ProbeInput(&dead, wrapped));
    Reference<AlphaNumInputStream> in(new AlphaNumInputStream(probe.get()));
    EXPECT_EQ(expected, in->available()) << wrapped;
  }
}

// With no bits pending, both flushes must still be passed on, so the probe counts two.
TEST(IoAlphaNum, FlushReachesTheWrappedStream) {
  bool dead = false;
  Reference<ProbeOutput> probe(new ProbeOutput(&dead));
  Reference<AlphaNumOutputStream> out(new AlphaNumOutputStream(probe.get()));
  out->flush();
  out->flush();
  EXPECT_EQ(2, probe->flushes);
}

TEST(IoAlphaNum, RegisteredWithoutCreators) {
  // The lookups by name below depend on this call having run first.
  registerAlphaNumAndBitClasses();
  const qx::Class* cls = qx::Class::forName(u"CQXAlphaNumInputStream");
  // Compares the addresses of the type_info objects, so the test and the library have to share one
  // object for the type.
  EXPECT_EQ(&typeid(AlphaNumInputStream), cls->getType());
  // The class can be found by name but has no creator, so making an instance through it throws.
  EXPECT_THROW(cls->createInstance(), qx::IllegalAccessException);
  EXPECT_EQ(&typeid(AlphaNumOutputStream), qx::Class::forName(u"CQXAlphaNumOutputStream")->getType());
  EXPECT_NO_THROW(qx::Class::forName(u"CQXBitInputStream"));
  EXPECT_NO_THROW(qx::Class::forName(u"CQXBitOutputStream"));
}

// Reference: RFC 4648 base32. "E hex" asks for the encoding in our alphabet,
// "D text" for what the decoder gives (padding with the zero character
// reproduces the zero-filled last byte).
const char kPythonScript[] = R"PY(
import base64, sys
ours = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
rfc = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
to_ours = str.maketrans(rfc, ours)
to_rfc = str.maketrans(ours, rfc)
for line in open(sys.argv[1]):
    kind, _, arg = line.rstrip("\n").partition(" ")
    if kind == "E":
        print(base64.b32encode(bytes.fromhex(arg)).decode().rstrip("=").translate(to_ours))
    else:
        k = len(arg)
        padded = arg.translate(to_rfc) + "A" * (-k % 8)
        n = 5 * k // 8 + (1 if k % 8 else 0)
        print(base64.b32decode(padded)[:n].hex().upper())
)PY";

TEST(IoAlphaNum, EqualsBase32InBothDirections) {
  // The seed is fixed and the standard defines this generator's output, so a failing case comes
  // back in the next run.
  std::mt19937 rng(4648);
  const std::string ours = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::vector<Bytes> data;
  std::vector<std::string> texts;
  // Lengths 0 to 41 cover all remainders of a group of 5 bytes and of 8 characters several times,
  // the empty input included.
  for (size_t n = 0; n <= 41; ++n) {
    Bytes d(n);
    for (auto& b : d) b = static_cast<unsigned char>(rng());
    data.push_back(d);
    // Every text length, also those the encoder never makes (1, 3, 6 mod 8).
    std::string t(n, 'A');
    for (auto& c : t) c = ours[rng() % 32];
    texts.push_back(t);
  }

  qxtest::TempDir dir("qx_alnum");
  ASSERT_TRUE(dir.valid());
  {
    // The block closes the file, and so flushes it, before python opens it.
    std::ofstream out(dir.file("cases.txt"));
    // An empty case still writes its line, "E" and a blank, and the script answers it with an
    // empty line. That keeps one answer per case.
    for (const Bytes& d : data) out << "E " << toHex(d) << '\n';
    for (const std::string& t : texts) out << "D " << t << '\n';
  }
  const qxtest::PythonRun run = qxtest::runPython(kPythonScript, {dir.file("cases.txt")});
  const std::string& output = run.out;
  ASSERT_EQ(run.status, 0) << "python3 failed: " << output;

  std::istringstream lines(output);
  // Answers are matched to cases by position alone, so these two loops must run in the order in
  // which the cases were written: all bytes, then all texts.
  for (const Bytes& d : data) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    SCOPED_TRACE(toHex(d));
    // The text may not depend on how the bytes were split among the writes. The sizes 2, 3 and 7
    // put the cuts at changing places within the groups of five.
    for (size_t piece : {0, 1, 2, 3, 7}) EXPECT_EQ(expected, encode(d, piece)) << "pieces of " << piece;
    // Back again: the bytes, plus one zero byte when the length is not a multiple of 5.
    Bytes back = d;
    // The encoder's filler bits start one more byte in the decoder: 3 bytes become 5 characters,
    // 25 bits, which decode to 3 bytes and one bit, rounded up to 4 bytes.
    if (d.size() % 5 != 0) back.push_back(0);
    for (int32_t piece : {1, 2, 5, 64}) EXPECT_EQ(toHex(back), toHex(decode(expected, piece))) << "pieces of " << piece;
  }
  for (const std::string& t : texts) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    SCOPED_TRACE(t);
    // These texts may end in bits that are not zero, so the last byte can hold data here; a lone
    // character gives one byte from its five bits.
    for (int32_t piece : {1, 3, 64}) EXPECT_EQ(expected, toHex(decode(t, piece))) << "pieces of " << piece;
  }

  // With the RFC alphabet itself the encoder is plain unpadded base32.
  EXPECT_EQ("MZXW6YTBOI", encode(Bytes{'f', 'o', 'o', 'b', 'a', 'r'}, 0, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
}

}  // namespace
