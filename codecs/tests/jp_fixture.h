// The Japanese codec plug-ins of the build, registered as the single-byte
// one is, and Python's answers for every sequence and character of their
// pages.
#ifndef QX_CODECS_TESTS_JP_FIXTURE_H
#define QX_CODECS_TESTS_JP_FIXTURE_H

#define QX_CODEC_TEST_PLUGINS "libqxeucjp.so", "libqxcp932.so"

#include <map>

#include "codec_fixture.h"

namespace codectest {

inline constexpr QXRESULT kInvalid = static_cast<QXRESULT>(0x8BB34101);
inline constexpr QXRESULT kUnmappable = static_cast<QXRESULT>(0x8BB34102);

// Bytes written as hex digits ("A4A2"), for messages and Python's lines.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Python's euc_jp or cp932: sequence -> character, character -> bytes.
struct PythonCodec {
  std::map<std::string, uint32_t> decode;
  std::map<uint32_t, std::string> encode;
};

inline const PythonCodec& pythonCodec(const std::string& name) {
  static const std::map<std::string, PythonCodec> codecs = [] {
    std::map<std::string, PythonCodec> all;
    const qxtest::PythonRun run = qxtest::runPythonScript("codecs/tests/reference.py", {"jptables", "euc_jp", "cp932"});
    EXPECT_TRUE(run.ok()) << run.out.substr(0, 2000);
    for (const auto& f : run.fields()) {
      if (f.size() != 4) continue;
      if (f[0] == "D") all[f[1]].decode[unhex(f[2])] = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
      if (f[0] == "E") all[f[1]].encode[static_cast<uint32_t>(std::stoul(f[2], nullptr, 16))] = unhex(f[3]);
    }
    return all;
  }();
  const auto it = codecs.find(name);
  static const PythonCodec none;
  return it == codecs.end() ? none : it->second;
}

// One DecodeChar call over `bytes`, `available` of them offered (all by
// default), the character preset to U+FFFD as the converters preset it.
struct Decoded {
  QXRESULT result;
  uint32_t cp;
  int32_t count;
};

inline Decoded decodeOne(IQXCharCodec* codec, const std::string& bytes, int32_t available = -1) {
  Decoded d{0, 0xFFFD, available < 0 ? static_cast<int32_t>(bytes.size()) : available};
  d.result = codec->DecodeChar(reinterpret_cast<const signed char*>(bytes.data()), &d.count, &d.cp);
  return d;
}

// One EncodeChar call into a buffer that held "#": the result and what the
// buffer holds after it.
struct Encoded {
  QXRESULT result;
  std::string bytes;
};

inline Encoded encodeOne(IQXCharCodec* codec, qx::util::RWByteBuffer* buffer, uint32_t c) {
  buffer->getWriteLock(1)[0] = '#';
  buffer->releaseWriteLock(1);
  const QXRESULT hr = codec->EncodeChar(c, buffer->asByteBuffer());
  return {hr, contentOf(*buffer)};
}

// Rows of the edge-case tables.
struct DecodeCase {
  const char* bytes;
  int32_t available;
  QXRESULT result;
  uint32_t cp;  // U+FFFD: not written
  int32_t count;
};

struct EncodeCase {
  uint32_t cp;
  QXRESULT result;
  const char* bytes;  // the buffer held "#" before
};

// Each row of an edge-case table at the codec.
template <size_t N>
void expectDecodes(IQXCharCodec* codec, const DecodeCase (&cases)[N]) {
  for (const DecodeCase& c : cases) {
    const Decoded d = decodeOne(codec, std::string(c.bytes, static_cast<size_t>(c.available)), c.available);
    EXPECT_EQ(d.result, c.result) << hex(c.bytes);
    EXPECT_EQ(d.cp, c.cp) << hex(c.bytes);
    EXPECT_EQ(d.count, c.count) << hex(c.bytes);
  }
}

template <size_t N>
void expectEncodes(IQXCharCodec* codec, const EncodeCase (&cases)[N]) {
  qx::Reference<qx::util::RWByteBuffer> buffer(new qx::util::RWByteBuffer(16));
  for (const EncodeCase& c : cases) {
    const Encoded e = encodeOne(codec, buffer.get(), c.cp);
    EXPECT_EQ(e.result, c.result) << std::hex << c.cp;
    EXPECT_EQ(e.bytes, c.bytes) << std::hex << c.cp;
  }
  // U+0000 is the one character whose code is the byte 0.
  const Encoded zero = encodeOne(codec, buffer.get(), 0);
  EXPECT_EQ(zero.result, S_OK);
  EXPECT_EQ(zero.bytes, std::string(1, '\0'));
  EXPECT_EQ(codec->EncodeChar(0x41, nullptr), E_POINTER);
}

}  // namespace codectest

#endif  // QX_CODECS_TESTS_JP_FIXTURE_H
