// qx::String to and from bytes in named encodings: decoding, encoding into
// arrays and byte buffers, the cached bytes and their invalidation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/text/charset/ByteToCharConverter.h>
#include <qx/text/charset/CharToByteConverter.h>
#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>

#include <python_oracle.h>

#include "qxtest_text.h"

namespace {

using qx::Reference;
using qx::String;
using qx::text::charset::ByteToCharConverter;
using qx::text::charset::InvalidCharacterException;
using qx::text::charset::UnknownEncodingException;

using qxtest::text;

// Writes two lower-case digits for each byte, high half first, so 0x0A becomes "0a". Python's
// bytes.hex() spells bytes the same way, which lets the tests compare the two as text. The count n
// is in bytes, so a UTF-16 text has to pass its size times two.
std::string hexOf(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Reading through unsigned char keeps the digit index in 0 to 15. As a signed char, 0xE9 is -23,
  // and shifting that right by four would give a negative index.
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

using qxtest::unhex;

// Joins the bytes in pairs, low byte first, so 41 00 gives U+0041. A surrogate pair stays two
// units, empty input gives an empty text, and an odd last byte is ignored because the loop needs a
// full pair.
std::u16string utf16leToText(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Both bytes pass through unsigned char before they are joined. A sign-extended low byte would
    // overwrite the high one: E9 00 would become U+FFE9 in place of U+00E9.
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

// The bytes the array form answers, without the terminator it counts.
std::string encoded(const String& s, const char16_t* encoding) {
  // Six bytes for each unit leave room for the longest form, and the extra 8 keep a place for the
  // terminator when the string is empty. The product is formed in size_t, so it does not overflow
  // int32_t.
  std::vector<char> out(static_cast<size_t>(s.getLength()) * 6 + 8);
  int32_t n = s.getBytes(out.data(), static_cast<int32_t>(out.size()), encoding);
  EXPECT_GE(n, 1);
  EXPECT_EQ(out[static_cast<size_t>(n) - 1], 0) << "not terminated";
  // The length is given outright because the encoded bytes may hold zeros: "a" in UTF-16LE is 61
  // 00, and a plain C-string copy would stop after the first byte.
  return std::string(out.data(), static_cast<size_t>(n) - 1);
}

// Copies the cached bytes into a std::string, so the result stays valid when the string is changed
// or encoded again. The copy ends at the first 0 byte, which rules this helper out for UTF-16LE.
std::string cachedBytes(const String& s, const char16_t* encoding) { return s.getBytes(encoding); }

// Runs a script that does nothing, so the answer depends on the interpreter alone. The tests that
// need Python as a reference skip when this is false.
bool havePython() { return qxtest::runPython("pass").ok(); }

// Lines printed by a python3 script.
std::vector<std::string> runPython(const std::string& script) {
  const qxtest::PythonRun run = qxtest::runPython(script);
  // A fatal assertion cannot be used in a function that returns a value. A failing script is
  // recorded here, and the callers then stop at their own check of the line count.
  EXPECT_EQ(run.status, 0);
  return run.lines();
}

// ---------------------------------------------------------------------------
// Decoding

TEST(StringEncodingDecode, LengthsCapacitiesAndEmptyForms) {
  const String plainEmpty;
  String abc("abc", -1, u"ASCII");
  EXPECT_EQ(text(abc), u"abc");
  // The terminator stands at index getLength() and is not counted in the length, here index 3 of
  // "abc".
  EXPECT_EQ(abc.getData()[3], 0);

  // Length 0 means no input at all, although the pointer leads to "abc". With no capacity asked
  // for there is nothing to store, so the common empty buffer serves.
  String none("abc", 0, u"ASCII", 0);
  EXPECT_EQ(none.getLength(), 0);
  EXPECT_EQ(none.getStorage(), plainEmpty.getStorage()) << "an empty result shares the empty buffer";

  // The last argument asks for room beyond the text. The shared empty buffer cannot provide that,
  // so this empty string must get a writable buffer of its own, which the cast below confirms.
  String roomy("abc", 0, u"ASCII", 8);
  EXPECT_EQ(roomy.getLength(), 0);
  EXPECT_NE(roomy.getStorage(), plainEmpty.getStorage());
  auto* rw = dynamic_cast<qx::util::RWCharBuffer*>(roomy.getStorage());
  ASSERT_NE(rw, nullptr);
  EXPECT_GE(rw->getCapacity(), 8);

  // A length stops at it even past a 0 byte; -1 stops at the first 0 byte.
  const char withNul[] = {'a', 0, 'b'};
  EXPECT_EQ(text(String(withNul, 3, u"UTF-8")), std::u16string(u"a\0b", 3));
  EXPECT_EQ(text(String(withNul, -1, u"UTF-8")), u"a");

  // Byte 0x80 is the euro sign in CP1252. Seen as signed char it is -128, so this pair of calls
  // shows that the sign of the input type does not reach the lookup.
  const unsigned char euro[] = {0x80};
  const signed char* signedEuro = reinterpret_cast<const signed char*>(euro);
  EXPECT_EQ(text(String(euro, 1, u"CP1252")), u"\u20AC");
  EXPECT_EQ(text(String(signedEuro, 1, u"CP1252")), u"\u20AC");
  EXPECT_EQ(text(String::CQXString("\xE9", 1, u"ISO-8859-1")), u"\u00E9");
}

// A sequence that the end of the input cuts is one substitution, as
// Python's codecs give it, not silently dropped.
TEST(StringEncodingDecode, TruncatedSequenceAtTheEndIsSubstituted) {
  struct Case {
    const char16_t* encoding;
    const char* bytesHex;
    std::u16string expected;
  };
  // The cut tail becomes one U+FFFD however many bytes it has: e282 is two of the three bytes of
  // U+20AC, and f09f98 is three of the four bytes of a supplementary character. In UTF-16LE,
  // 410042 is "A" followed by half a unit. The last row completes the euro sequence and must give
  // no substitution.
  const Case cases[] = {
      {u"UTF-8", "e282", u"\uFFFD"},
      {u"UTF-8", "41e282", u"A\uFFFD"},
      {u"UTF-8", "41f09f98", u"A\uFFFD"},
      {u"UTF-8", "c3", u"\uFFFD"},
      {u"UTF-16LE", "410042", u"A\uFFFD"},
      {u"UTF-8", "41e282ac", u"A\u20AC"},
  };
  for (const Case& c : cases) {
    const std::string bytes = unhex(c.bytesHex);
    String s(bytes.data(), static_cast<int32_t>(bytes.size()), c.encoding);
    EXPECT_EQ(text(s), c.expected) << c.bytesHex;
    EXPECT_EQ(s.getData()[s.getLength()], 0);
    // Decoding into a string that already has text must end in the same result as constructing
    // one, with nothing of "old" left over.
    String t(u"old");
    t.setTo(bytes.data(), static_cast<int32_t>(bytes.size()), c.encoding);
    EXPECT_EQ(text(t), c.expected) << c.bytesHex;
  }
}

TEST(StringEncodingDecode, SetToReplacesTheText) {
  String s(u"before");
  // Five bytes decode to three units, since each C3 A9 pair is one U+00E9. The string's length
  // therefore comes from the decoder and not from the byte count.
  s.setTo("\xC3\xA9t\xC3\xA9", -1, u"UTF-8");
  EXPECT_EQ(text(s), u"\u00E9t\u00E9");
  // An explicit length of 0 wins over the bytes behind the pointer and empties the string.
  s.setTo("abc", 0, u"UTF-8");
  EXPECT_EQ(s.getLength(), 0);
  s.setTo("xyz", 2, u"ASCII");
  EXPECT_EQ(text(s), u"xy");
  // A copy shares storage: decoding into one leaves the other alone.
  String copy(s);
  copy.setTo("q", -1, u"ASCII");
  EXPECT_EQ(text(s), u"xy");
  EXPECT_EQ(text(copy), u"q");
}

// ---------------------------------------------------------------------------
// Round trips against Python's codecs

TEST(StringEncodingPython, RoundTripsSeededRandomText) {
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  // The fixed seed makes each run use the same texts. Character 0 is left out because cachedBytes
  // reads up to the first 0 byte, surrogates because Python refuses to encode them alone, and the
  // undefined CP1252 bytes because they have no character. Each output line holds the codec name,
  // the text as UTF-16LE hex and the encoded bytes as hex.
  const std::string script = R"(
import random
rng = random.Random(20261216)
def pool(enc):
    if enc == 'latin-1':
        return [chr(c) for c in range(1, 256)]
    if enc == 'cp1252':
        out = []
        for b in range(1, 256):
            try:
                out.append(bytes([b]).decode('cp1252'))
            except UnicodeDecodeError:
                pass
        return out
    return None
for enc in ['utf-8', 'cp1252', 'latin-1', 'utf-16-le']:
    p = pool(enc)
    for n in [1, 2, 7, 64, 1000]:
        if p is None:
            chars = []
            for _ in range(n):
                r = rng.random()
                if r < 0.4:
                    c = rng.randrange(1, 0x80)
                elif r < 0.7:
                    c = rng.randrange(0x80, 0x800)
                elif r < 0.9:
                    c = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
                else:
                    c = rng.randrange(0x10000, 0x110000)
                chars.append(chr(c))
        else:
            chars = [rng.choice(p) for _ in range(n)]
        t = ''.join(chars)
        print(enc, t.encode('utf-16-le').hex(), t.encode(enc).hex())
)";
  // Pairs the codec name that Python prints with the encoding name passed to the string methods.
  struct Name {
    const char* python;
    const char16_t* ours;
  };
  const Name names[] = {{"utf-8", u"UTF-8"}, {"cp1252", u"CP1252"}, {"latin-1", u"ISO-8859-1"},
                        {"utf-16-le", u"UTF-16LE"}};
  const std::vector<std::string> lines = runPython(script);
  // Four encodings times five lengths make 20 lines. Stopping here keeps the parsing below away
  // from partial output.
  ASSERT_EQ(lines.size(), 20u);
  for (const std::string& line : lines) {
    // Neither the codec names nor the hex digits contain a space, so two searches split the line.
    // Both hex fields are non-empty because the shortest text has one character.
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    const std::string enc = line.substr(0, a);
    const std::u16string expectedText = utf16leToText(unhex(line.substr(a + 1, b - a - 1)));
    const std::string expectedBytes = unhex(line.substr(b + 1));
    const char16_t* ours = nullptr;
    for (const Name& n : names) {
      if (enc == n.python) ours = n.ours;
    }
    // A codec name without a partner must stop the test, because a null encoding is a valid
    // argument that selects the default encoding and the comparison would then be made against the
    // wrong one.
    ASSERT_NE(ours, nullptr) << enc;
    const String wide(expectedText.data(), static_cast<int32_t>(expectedText.size()));
    EXPECT_EQ(hexOf(encoded(wide, ours).data(), expectedBytes.size()), hexOf(expectedBytes.data(), expectedBytes.size()))
        << enc << " encoding, " << expectedText.size() << " units";
    EXPECT_EQ(encoded(wide, ours).size(), expectedBytes.size()) << enc;
    // In UTF-16LE each ASCII character brings a 0 byte, where cachedBytes would stop, so that
    // encoding is checked through the array form alone.
    if (enc != "utf-16-le") {
      EXPECT_TRUE(cachedBytes(wide, ours) == expectedBytes) << enc << " cached";
    }
    // Decodes Python's bytes and not the ones produced above. An encoder and a decoder that make
    // the same mistake would otherwise cancel each other out.
    const String back(expectedBytes.data(), static_cast<int32_t>(expectedBytes.size()), ours);
    EXPECT_TRUE(text(back) == expectedText) << enc << " decoding, " << expectedText.size() << " units";
  }
}

// Every byte of the single-byte pages decodes as Python decodes it (the
// undefined CP1252 bytes become U+FFFD); text without a mapping encodes
// to one "?" per character, a supplementary pair included.
TEST(StringEncodingPython, SingleBytePagesAndUnmappableText) {
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  // Seven characters in eight units, since U+1F600 takes two. In ISO-8859-1 the expected bytes are
  // 61 3f 3f 3f e9 7a 3f. CP1252 differs in the second byte alone, where the euro sign has the
  // code 80.
  const std::u16string unmappable = u"a\u20AC\u0151\U0001F600\u00E9z\u4E2D";
  // The hex is the memory image of the units, so reading it back as utf-16-le presumes a
  // little-endian host.
  std::string script =
      "t = bytes.fromhex('" + hexOf(unmappable.data(), unmappable.size() * 2) +
      "').decode('utf-16-le')\n"
      "for enc in ['latin-1', 'cp1252']:\n"
      "    print(bytes(range(256)).decode(enc, errors='replace').encode('utf-16-le').hex())\n"
      "    print(t.encode(enc, errors='replace').hex())\n";
  const std::vector<std::string> lines = runPython(script);
  // Each encoding prints two lines, so lines[2 * i] is the decoded page and lines[2 * i + 1] the
  // encoded sample.
  ASSERT_EQ(lines.size(), 4u);
  const char16_t* ours[] = {u"ISO-8859-1", u"CP1252"};
  std::string all;
  // The first byte added is 0. The explicit length of 256 in the constructor below is what carries
  // the decoding past it.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int i = 0; i < 2; ++i) {
    const String decoded(all.data(), 256, ours[i]);
    EXPECT_TRUE(text(decoded) == utf16leToText(unhex(lines[2 * i]))) << "decoding every byte";
    const String wide(unmappable.data(), static_cast<int32_t>(unmappable.size()));
    EXPECT_EQ(hexOf(encoded(wide, ours[i]).data(), encoded(wide, ours[i]).size()), lines[2 * i + 1]);
  }
}

// ---------------------------------------------------------------------------
// Encoding into arrays and byte buffers

TEST(StringEncodingArray, AnswersTheCountWithTerminatorOrRefusesTooSmall) {
  struct Case {
    std::u16string text;
    const char16_t* encoding;
    int32_t room;
    int32_t expected;  // -1: QX_E_BUFFER_TOO_SMALL
    const char* bytesHex;
  };
  // The expected count includes the terminator: U+00E9 in UTF-8 is two bytes plus one, so room 3
  // is exactly enough and room 2 is refused. The terminator is a single byte in UTF-16LE too,
  // which makes "ab" 4 + 1 = 5. An empty text still needs room for one byte.
  const Case cases[] = {
      {u"abc", u"ASCII", 4, 4, "61626300"},
      {u"abcd", u"ASCII", 4, -1, ""},
      {u"", u"UTF-8", 1, 1, "00"},
      {u"", u"UTF-8", 0, -1, ""},
      {u"\u00E9", u"UTF-8", 3, 3, "c3a900"},
      {u"\u00E9", u"UTF-8", 2, -1, ""},
      {u"\U0001F600", u"UTF-8", 5, 5, "f09f988000"},
      {u"\U0001F600", u"UTF-8", 4, -1, ""},
      {u"ab", u"UTF-16LE", 5, 5, "6100620000"},
      {u"ab", u"UTF-16LE", 4, -1, ""},
  };
  for (const Case& c : cases) {
    const String s(c.text.data(), static_cast<int32_t>(c.text.size()));
    char out[16];
    // The filler marks bytes that were not written. The array has 16 bytes and the largest room in
    // the table is 5, so out[c.room] is a valid place to look for an overrun.
    std::memset(out, 'X', sizeof out);
    if (c.expected < 0) {
      try {
        s.getBytes(out, c.room, c.encoding);
        // Reached when the call returns normally, which for these rows is itself the failure.
        ADD_FAILURE() << "no error for room " << c.room;
      } catch (const qx::ResultException& e) {
        EXPECT_EQ(e.getResult(), QX_E_BUFFER_TOO_SMALL);
      }
      // With room 0 there is no place even for a terminator, so out[0] has to keep its filler. The
      // check after this block covers that case.
      if (c.room > 0) {
        EXPECT_EQ(out[0], 0) << "a refused array holds an empty text";
      }
      EXPECT_EQ(out[c.room], 'X') << "written past the array";
    } else {
      EXPECT_EQ(s.getBytes(out, c.room, c.encoding), c.expected);
      EXPECT_EQ(hexOf(out, static_cast<size_t>(c.expected)), c.bytesHex);
      EXPECT_EQ(out[c.room], 'X') << "written past the array";
    }
  }
}

TEST(StringEncodingArray, ByteBufferLengthCountsTheTerminator) {
  const String s(u"h\u00E9llo");
  Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer());
  // The text has five characters, one of which takes two bytes in UTF-8: 6 bytes and the
  // terminator make 7. In ISO-8859-1 the same text needs 5 + 1 = 6.
  EXPECT_EQ(s.getBytes(buffer->asByteBuffer(), u"UTF-8"), 7);
  EXPECT_EQ(buffer->getLength(), 7);
  EXPECT_EQ(hexOf(buffer->getData(), 7), "68c3a96c6c6f00");
  // A second encoding replaces the content.
  EXPECT_EQ(s.getBytes(buffer->asByteBuffer(), u"ISO-8859-1"), 6);
  EXPECT_EQ(hexOf(buffer->getData(), 6), "68e96c6c6f00");

  // A byte buffer that cannot be written must be reported by an exception, not by a returned
  // count.
  Reference<qx::util::ROByteBuffer> readOnly(new qx::util::ROByteBuffer());
  EXPECT_THROW(s.getBytes(readOnly->asByteBuffer(), u"UTF-8"), qx::ResultException);
}

// A char buffer that claims far more text than it holds: an operation that
// sizes its output from that length must refuse before reading.
class HugeCharBuffer final : public IQXCharBuffer {
 public:
  // The length is whatever the test claims. Just four units stand behind it, so code that trusts
  // GetLength() and reads that far would leave m_text.
  explicit HugeCharBuffer(int32_t length) : m_length(length) {}
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  // Counts down without deleting, because the object lives on the stack of the test and is not
  // owned by the strings that share it.
  uint32_t Release() override { return --m_refs; }
  int32_t GetLength() const override { return m_length; }
  const char16_t* GetData() const override { return m_text; }
  QXRESULT GetReadLock(const char16_t** data) const override {
    *data = m_text;
    return S_OK;
  }
  QXRESULT ReleaseReadLock() const override { return S_OK; }
  QXBOOL16 IsWritable() const override { return 0; }
  // The write calls clear the caller's pointer and report failure, so a caller gets no address to
  // write to even if it overlooks the result.
  QXRESULT GetWriteLock(int32_t, char16_t** data) override {
    *data = nullptr;
    return E_NOTIMPL;
  }
  QXRESULT EnsureCapacity(int32_t, char16_t** data) override {
    *data = nullptr;
    return E_NOTIMPL;
  }
  QXRESULT ReleaseWriteLock(int32_t) override { return E_NOTIMPL; }
  QXRESULT FreeExtra() override { return S_OK; }

 private:
  int32_t m_length;
  // Starts at one for the reference held by the test itself.
  uint32_t m_refs = 1;
  char16_t m_text[4] = {u'a', u'b', 0, 0};
};

TEST(StringEncodingErrors, SizesBeyond32BitsThrowNeverCut) {
  // Decoding: 2^29 bytes at up to 4 units each.
  const char small[4] = {'a', 'b', 'c', 0};
  // 2^29 times 4 is 2^31, one more than an int32_t can hold. The array has four bytes, so the
  // refusal has to come from the size calculation, before the input is read.
  EXPECT_THROW(String(small, 0x20000000, u"UTF-8"), qx::ResultException);
  String kept(u"kept");
  EXPECT_THROW(kept.setTo(small, 0x20000000, u"UTF-8"), qx::ResultException);
  // The refused decoding must leave the old text in place, so the size has to be settled before
  // the string is touched.
  EXPECT_EQ(text(kept), u"kept");

  // Encoding: 2^29 units at up to 6 bytes each.
  HugeCharBuffer huge(0x20000001);
  {
    // Shares the buffer instead of copying it, so the string takes over the false length.
    const String s(String::AcquireShare, &huge);
    Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer());
    EXPECT_THROW(s.getBytes(buffer->asByteBuffer(), u"UTF-8"), qx::ResultException);
    // The refusal comes before the buffer is resized, so its length is still 0.
    EXPECT_EQ(buffer->getLength(), 0);
    EXPECT_THROW(s.getBytes(u"UTF-8"), qx::ResultException);
  }
}

TEST(StringEncodingErrors, UnknownEncodingChangesNothing) {
  const char16_t* bogus = u"NO-SUCH-ENCODING-SE";
  EXPECT_THROW(String("abc", -1, bogus), UnknownEncodingException);
  String s(u"same");
  // Fills the cache before the failing calls. The last line of the test asks again, to show that
  // none of them disturbed the text or its cached bytes.
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "same");
  EXPECT_THROW(s.setTo("abc", -1, bogus), UnknownEncodingException);
  EXPECT_EQ(text(s), u"same");
  char out[8];
  EXPECT_THROW(s.getBytes(out, 8, bogus), UnknownEncodingException);
  EXPECT_THROW(s.getBytes(bogus), UnknownEncodingException);
  // EXPECT_THROW does not hand out the exception, so the call is repeated to read its description,
  // which carries the unknown name.
  try {
    s.getBytes(bogus);
  } catch (const UnknownEncodingException& e) {
    EXPECT_EQ(text(e.getDescription()), bogus);
  }
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "same");
}

// A text the encoder refuses (a high surrogate that nothing follows) throws
// each time: the failed attempt leaves nothing cached to be answered later.
TEST(StringEncodingErrors, FailedEncodingCachesNothing) {
  String s(u"ab");
  // Caches the bytes of the shorter text first. If the failed encoding below left them in place, a
  // later call could answer "ab" instead of throwing.
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "ab");
  s.append(static_cast<QXWCHAR>(0xD800));
  EXPECT_THROW(s.getBytes(u"UTF-8"), InvalidCharacterException);
  EXPECT_THROW(s.getBytes(u"UTF-8"), InvalidCharacterException);
  char out[16];
  EXPECT_THROW(s.getBytes(out, 16, u"UTF-8"), InvalidCharacterException);
  // The string stays usable: its read lock was released.
  s.setCharAt(2, u'c');
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "abc");
}

// ---------------------------------------------------------------------------
// The cached bytes

TEST(StringEncodingCache, ReusedForTheSameEncodingOnly) {
  const String s(u"caf\u00E9");
  // The returned pointer leads into storage held by the string, so equal pointers in the checks
  // below mean that the bytes were not encoded again.
  const char* first = s.getBytes(u"UTF-8");
  EXPECT_EQ(std::string(first), "caf\xC3\xA9");
  EXPECT_EQ(s.getBytes(u"utf-8"), first) << "names compare without ASCII case";
  EXPECT_EQ(s.getBytes(u"UTF-8"), first);

  const char* latin = s.getBytes(u"ISO-8859-1");
  EXPECT_EQ(std::string(latin), "caf\xE9");

  const char* dflt = s.getBytes(nullptr);
  EXPECT_EQ(s.getBytes(nullptr), dflt);
  EXPECT_EQ(s.getDataT(true), dflt);
  // Copied because the next call asks for another encoding and may replace the bytes that dflt
  // points to.
  const std::string dfltBytes(dflt);

  // A null name is not the name of the default encoding.
  const char* named = s.getBytes(u"CP1252");
  EXPECT_EQ(std::string(named), "caf\xE9");
  EXPECT_EQ(std::string(s.getBytes(nullptr)), dfltBytes);

  const char* locked = s.getBytesReadLock(u"UTF-8");
  EXPECT_EQ(std::string(locked), "caf\xC3\xA9");
  // Each call that takes a read lock is paired with one release before the next step.
  s.releaseReadLock();
  EXPECT_EQ(std::string(s.getReadLockT(true)), std::string(s.getBytes(nullptr)));
  s.releaseReadLock();

  // A copy of the string does not carry the cache along.
  String copy(s);
  copy.append(u'!');
  EXPECT_EQ(cachedBytes(copy, u"UTF-8"), "caf\xC3\xA9!");
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "caf\xC3\xA9");
}

// Every way of changing the text drops the cache.
TEST(StringEncodingCache, DroppedByEveryChange) {
  // Static storage keeps the text alive for as long as a string may refer to it.
  static const char16_t wrapped[] = u"wrapped";
  const String other(u"other");
  struct Change {
    const char* name;
    std::function<void(String&)> apply;
    std::string expected;
  };
  const std::vector<Change> changes = {
      {"append", [](String& s) { s.append(u"!"); }, "abc!"},
      {"replace", [](String& s) { s.replace(0, 1, u"x"); }, "xbc"},
      {"setCharAt", [](String& s) { s.setCharAt(1, u'Z'); }, "aZc"},
      {"assign text", [](String& s) { s = u"new"; }, "new"},
      {"assign string", [&](String& s) { s = other; }, "other"},
      {"setAddRef", [&](String& s) { s.setAddRef(other); }, "other"},
      {"setTo share", [&](String& s) { s.setTo(String::AcquireShare, other); }, "other"},
      {"setTo wrap", [](String& s) { s.setTo(String::AcquireWrap, wrapped); }, "wrapped"},
      {"setTo upper", [](String& s) { s.setTo(String::AcquireCopyUpper, u"up"); }, "UP"},
      {"decode", [](String& s) { s.setTo("dec", -1, u"ASCII"); }, "dec"},
      {"assign bytes", [](String& s) { s = "bytes"; }, "bytes"},
      {"decode empty", [](String& s) { s.setTo("", -1, u"ASCII"); }, ""},
      {"component write lock",
       [](String& s) {
         QXWCHAR* data = nullptr;
         // Going through the interface changes the text without the string's own editing methods.
         // Two units are requested and the release states the new length of two, so "abc" becomes
         // "qr".
         IQXCharBuffer* face = &s;
         ASSERT_EQ(face->GetWriteLock(2, &data), S_OK);
         data[0] = u'q';
         data[1] = u'r';
         ASSERT_EQ(face->ReleaseWriteLock(2), S_OK);
       },
       "qr"},
      {"copy char buffer", [&](String& s) { QXCopyCharBuffer(&s, const_cast<String*>(&other)); }, "other"},
      {"toUpper", [](String& s) { s.toUpper(); }, "ABC"},
  };
  for (const Change& c : changes) {
    String s(u"abc", -1, 0);
    // The cache has to be filled before the change. Otherwise the second call would encode for the
    // first time and a stale cache would go unnoticed.
    EXPECT_EQ(cachedBytes(s, u"UTF-8"), "abc");
    c.apply(s);
    EXPECT_EQ(cachedBytes(s, u"UTF-8"), c.expected) << c.name;
  }
}

// Bytes cached while a writer holds the lock are dropped when it releases.
TEST(StringEncodingCache, DroppedWhenTheWriteLockIsReleased) {
  String s(u"abc", -1, 0);
  // While the lock is held, the first unit is overwritten and "xbc" is encoded and cached. The
  // release then shortens the text to two units, so the bytes must become "xb".
  QXWCHAR* data = s.getWriteLock(3);
  data[0] = u'x';
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "xbc");
  s.releaseWriteLock(2);
  EXPECT_EQ(cachedBytes(s, u"UTF-8"), "xb");
}

// ---------------------------------------------------------------------------
// The cache object

TEST(StringEncodingAnsiBytes, EncodingNamesCompareInAsciiUpperCase) {
  struct Case {
    const char16_t* held;
    const char16_t* asked;
    bool equal;
  };
  // Null equals null alone, and a name that is a prefix of the other does not match in either
  // direction. Folding covers the ASCII letters: U+00C9 and U+00E9 stay different, and so do "["
  // and "{", although their codes are 0x20 apart like those of a letter pair.
  const Case cases[] = {
      {nullptr, nullptr, true},   {nullptr, u"UTF-8", false}, {u"UTF-8", nullptr, false},
      {u"UTF-8", u"utf-8", true}, {u"utf-8", u"UTF-8", true}, {u"UTF-8", u"UTF-", false},
      {u"UTF-", u"UTF-8", false}, {u"UTF-8", u"UTF-8 ", false}, {u"\u00C9", u"\u00E9", false},
      {u"a[", u"A{", false},      {u"", u"", true},
  };
  for (const Case& c : cases) {
    Reference<String::AnsiBytes> bytes(new String::AnsiBytes(c.held));
    EXPECT_EQ(bytes->encodingEquals(c.asked), c.equal);
  }
}

TEST(StringEncodingAnsiBytes, CopyMovesTheName) {
  Reference<String::AnsiBytes> source(new String::AnsiBytes(u"CP1252"));
  int8_t* data = source->getWriteLock(3);
  // Three bytes are "hi" and its terminator, which is why the length checked below is 3.
  std::memcpy(data, "hi", 3);
  source->releaseWriteLock(3);

  // The copy takes the encoding name and leaves the source with none, while the bytes remain
  // readable in both objects.
  Reference<String::AnsiBytes> copy(new String::AnsiBytes(*source));
  EXPECT_TRUE(copy->encodingEquals(u"cp1252"));
  EXPECT_TRUE(source->encodingEquals(nullptr));
  EXPECT_EQ(copy->getLength(), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(copy->getData()), "hi");
  EXPECT_STREQ(reinterpret_cast<const char*>(source->getData()), "hi");

  Reference<String::AnsiBytes> target(new String::AnsiBytes(u"UTF-8"));
  *target = *copy;
  EXPECT_TRUE(target->encodingEquals(u"CP1252"));
  EXPECT_TRUE(copy->encodingEquals(nullptr));
  // Assignment moves the name out of its source. With source and target the same object, clearing
  // the source afterwards would lose the name, so this case needs its own check.
  String::AnsiBytes& self = *target;
  *target = self;
  EXPECT_TRUE(target->encodingEquals(u"CP1252")) << "assignment to itself keeps the name";
}

// ---------------------------------------------------------------------------
// The default encoding, in a child process started with the locale and
// code page under test.

TEST(StringEncodingDefault, DISABLED_ChildDecodesDefault) {
  // Runs in the child that FollowsTheLocale starts with these variables set. Started by hand
  // without them, it stops here.
  ASSERT_TRUE(qxtest::hasEnv("QX_SE_EXPECT_DEFAULT"));
  const std::string expect = qxtest::env("QX_SE_EXPECT_DEFAULT");
  Reference<ByteToCharConverter> decoder(ByteToCharConverter::getConverter(nullptr));
  std::string name;
  // Narrowing each unit to char is enough because the encoding names expected here are ASCII.
  for (const char16_t* p = decoder->getEncodingName(); *p != 0; ++p) name += static_cast<char>(*p);
  EXPECT_EQ(name, expect);

  // The bytes of U+00E9 arrive as hex because they depend on the encoding under test: c3a9 for
  // UTF-8 and e9 for CP1252.
  const std::string eAcute = unhex(qxtest::env("QX_SE_E_ACUTE"));
  String s(eAcute.c_str(), -1, nullptr);
  EXPECT_EQ(text(s), u"\u00E9");
  String assigned;
  // Assignment from a char pointer names no encoding, so it must pick the same default as the null
  // argument above.
  assigned = eAcute.c_str();
  EXPECT_EQ(text(assigned), u"\u00E9");
  EXPECT_EQ(std::string(s.getBytes(nullptr)), eAcute);
  EXPECT_EQ(std::string(s.getDataT(true)), eAcute);
}

TEST(StringEncodingDefault, FollowsTheLocale) {
  struct Case {
    const char* environment;
    const char* expect;
    const char* eAcuteHex;
  };
  // Both rows set the same LANG, so the second shows that QX_ANSI_CODEPAGE takes precedence over
  // the locale.
  const Case cases[] = {
      {"LANG=C.UTF-8", "UTF-8", "c3a9"},
      {"LANG=C.UTF-8 QX_ANSI_CODEPAGE=1252", "CP1252", "e9"},
  };
  for (const Case& c : cases) {
    // LC_ALL and LC_CTYPE would override LANG and are removed first. The path uses this process's
    // id because /proc/self would name the program that the shell starts, not this test binary.
    // The child test is disabled, so it needs the extra flag to run.
    const std::string command = "env -u LC_ALL -u LC_CTYPE -u LANGUAGE -u QX_ANSI_CODEPAGE " +
                                std::string(c.environment) + " QX_SE_EXPECT_DEFAULT=" + c.expect +
                                " QX_SE_E_ACUTE=" + c.eAcuteHex + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests"
                                " --gtest_filter=StringEncodingDefault.DISABLED_ChildDecodesDefault"
                                " >/dev/null 2>&1";
    // The child's output is discarded, so its exit status is the whole answer. Zero means that the
    // command was started and the test in it passed.
    EXPECT_EQ(std::system(command.c_str()), 0) << c.environment;
  }
}

}  // namespace
