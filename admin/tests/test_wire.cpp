// The request's bytes against Python's struct module, the reply reader's
// bounds, string elements, text conversion, the status map and the access
// tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "python_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The block comparisons go through lowercase hex, the form Python's bytes.hex() prints, so a
// mismatch shows both byte strings in full in the failure text.
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Runs a Python program and returns what it printed. A nonzero exit fails the calling test but
// does not stop it, so the comparison that follows may fail as well.
std::string python(const std::string& program) {
  const qxtest::PythonRun run = qxtest::pythonCached(program);
  EXPECT_EQ(run.status, 0) << run.out;
  // print() ends its output with a newline that the C++ side does not have, so trailing line ends
  // come off before the comparison.
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Builds the request header the tests marshal. Component, option and the two sizes come from the
// caller; status, terminal session and session get fixed values that the Python format strings
// repeat literally, so a change here must be made there too.
DbuRequestHeader header(uint16_t kind, uint16_t component, uint16_t option, uint32_t send, uint32_t receive) {
  // Zeroing first matters: the fields not assigned below are compared as zeros in the expected
  // bytes.
  DbuRequestHeader h{};
  std::memcpy(&h.magic, "UAPI", 4);
  h.kind = kind;
  h.status = 0xFFFF;
  h.terminalSession = 0xFFFF;
  h.session = 0x01020304;
  h.component = component;
  h.option = option;
  h.sendSize = send;
  h.receiveSize = receive;
  return h;
}

// Checks the layout in two steps: the struct's own bytes first, then the whole block, so a packing
// error in the struct is told apart from an error in MarshalRequest.
TEST(AdminWire, HeaderAndGetBlockMatchStruct) {
  const DbuRequestHeader h = header(DBU_KIND_GET | DBU_KIND_UTF8, 5, 1234, 5, 306);
  const std::string expectHeader = python(
      "import struct;print(struct.pack('<4sHHHHIHHIIII',b'UAPI',0x100,0,0xFFFF,0xFFFF,0x01020304,5,1234,5,0,306,0)"
      ".hex())");
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(&h), sizeof h), expectHeader);

  // The 0xEE fill makes a byte that MarshalRequest skips show up as ee where Python expects 00.
  Bytes block(DBU_BLOCK_CAPACITY, 0xEE);
  uint32_t length = 0;
  ASSERT_EQ(qla::MarshalRequest(h, "abcde", 0x1234, block.data(), DBU_BLOCK_CAPACITY, &length), 0);
  // The expected block is a 32-byte prefix, the 36-byte header, two zero bytes, then the data with
  // a zero byte after it. Python packs the length word as 0 and patches it once the block is
  // complete, since it counts the whole block, itself included: 32 + 36 + 2 + 6 = 76. It is
  // little-endian, while the word after it is big-endian.
  const std::string expectBlock = python(
      "import struct\n"
      "hdr=struct.pack('<4sHHHHIHHIIII',b'UAPI',0x100,0,0xFFFF,0xFFFF,0x01020304,5,1234,5,0,306,0)\n"
      "data=b'abcde\\0'\n"
      "pre=struct.pack('<H',0)+struct.pack('>H',5)+b'\\0\\0'+struct.pack('<I',32)+b'\\0'*5+bytes([7])"
      "+b'\\0'*12+b'UR'+struct.pack('<H',0x1234)\n"
      "b=pre+hdr+b'\\0\\0'+data\n"
      "b=struct.pack('<H',len(b))+b[2:]\n"
      "print(b.hex())");
  EXPECT_EQ(hex(block.data(), length), expectBlock);
  EXPECT_EQ(length, 32u + 36 + 2 + 6);
}

TEST(AdminWire, EmptySendBufferAndShortKinds) {
  // An empty send buffer takes offset 0 and no room.
  DbuRequestHeader h = header(DBU_KIND_SET, 1, 7, 0, 0);
  Bytes block(256, 0xEE);
  uint32_t length = 0;
  ASSERT_EQ(qla::MarshalRequest(h, "ignored", 1, block.data(), 256, &length), 0);
  // 32 + 36 + 2 = 70: with no data the closing zero byte is left out too, and the source text is
  // ignored.
  EXPECT_EQ(length, 70u);
  // Block byte 56 is header byte 24, the four-byte field between the send size and the receive
  // size, put together here from its little-endian bytes.
  EXPECT_EQ(block[56] | block[57] << 8 | block[58] << 16 | block[59] << 24, 0);
  // A kind of one parameter copies 16 bytes of header.
  h = header(DBU_KIND_SHORT3, 1, 7, 99, 99);
  // The sizes of 99 have no effect for this kind: the null source is accepted and the length stays
  // at 50.
  ASSERT_EQ(qla::MarshalRequest(h, nullptr, 1, block.data(), 256, &length), 0);
  EXPECT_EQ(length, 32u + 16 + 2);
  const std::string expect = python(
      "import struct;print(struct.pack('<4sHHHHI',b'UAPI',3,0,0xFFFF,0xFFFF,0x01020304).hex())");
  // Sixteen bytes end just after the session number, so component, option and sizes are not part
  // of the block.
  EXPECT_EQ(hex(block.data() + 32, 16), expect);
}

// A nonempty request needs 70 bytes around its data and one zero byte after it, so the largest
// send size is the capacity less 71. The size is unsigned in the header but judged as signed:
// 0x80000000 passes as empty, while 0x7FFFFFFF is a huge positive size and is refused.
TEST(AdminWire, OversizeRequestIsRefusedUntouched) {
  struct Case {
    uint32_t sendSize, capacity;
    uint16_t status;
  } cases[] = {
      {DBU_BLOCK_CAPACITY - 70 - 1, DBU_BLOCK_CAPACITY, 0},     // exactly fits
      {DBU_BLOCK_CAPACITY - 70, DBU_BLOCK_CAPACITY, 4099},      // one byte over
      {0x80000000u, DBU_BLOCK_CAPACITY, 0},                     // negative counts as 0
      {0x7FFFFFFFu, DBU_BLOCK_CAPACITY, 4099},
      {200, 200, 4099},
  };
  // The source is as large as a full block, enough for the sizes that fit. The 0x7FFFFFFF case
  // relies on the refusal coming before the copy, which would otherwise run far past this buffer.
  std::vector<uint8_t> source(DBU_BLOCK_CAPACITY, 'x');
  for (const Case& c : cases) {
    Bytes block(DBU_BLOCK_CAPACITY, 0xEE);
    uint32_t length = 0;
    const DbuRequestHeader h = header(DBU_KIND_SET, 1, 7, c.sendSize, 0);
    EXPECT_EQ(qla::MarshalRequest(h, source.data(), 1, block.data(), c.capacity, &length), c.status) << c.sendSize;
    // Byte 0 belongs to the length word and byte 40 to the copied header; both keep the fill
    // because the size check precedes the writing.
    if (c.status) {
      EXPECT_EQ(block[0], 0xEE);
      EXPECT_EQ(block[40], 0xEE);
    }
  }
}

// A reply block: header copy with status and receive size, `data` bytes.
Bytes reply(uint16_t status, uint32_t receiveSize, const Bytes& data, int32_t lengthDelta = 0) {
  // Data starts at 70, after the 32-byte prefix, the 36-byte header and two bytes of padding, the
  // same layout a request has.
  Bytes b(70 + data.size(), 0);
  const DbuRequestHeader h = header(DBU_KIND_GET, 1, 1, 0, receiveSize);
  std::memcpy(b.data() + 32, &h, sizeof h);
  // The status is at header byte 8, low byte first, and replaces the 0xFFFF that header() put
  // there.
  b[32 + 8] = static_cast<uint8_t>(status);
  b[32 + 9] = static_cast<uint8_t>(status >> 8);
  if (!data.empty()) std::memcpy(b.data() + 70, data.data(), data.size());
  // The delta makes the length word disagree with the real number of bytes: ten data bytes give
  // 80, so +100 claims 180 and -1 claims 79.
  const uint32_t total = static_cast<uint32_t>(static_cast<int32_t>(b.size()) + lengthDelta);
  b[0] = static_cast<uint8_t>(total);
  b[1] = static_cast<uint8_t>(total >> 8);
  return b;
}

// The reader must respect three limits at once: the bytes really present, the block's length word
// and the caller's buffer. On 4094 nothing is copied and the caller's receive size stays. A reply
// longer than the buffer is cut to fit, yet its full size is reported. The huge size guards
// against 32-bit wraparound: 70 + 0xFFFFFFF0 comes to 54, which would pass a check made by adding.
TEST(AdminWire, ReplyIsReadWithinItsBounds) {
  const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    Bytes block;
    uint32_t callerReceive;
    uint16_t result;
    uint32_t copied;       // bytes written into the receive buffer
    uint32_t reportedSize; // the header's receive size afterwards
  } cases[] = {
      {"exact", reply(0, 10, ten), 10, 0, 10, 10},
      {"longer than the buffer", reply(0, 10, ten), 4, 0, 4, 10},
      {"declares more than it holds", reply(0, 11, ten), 20, 4094, 0, 20},
      {"length word past the bytes", reply(0, 10, ten, 100), 20, 0, 10, 10},
      {"length word cuts the data", reply(0, 10, ten, -1), 20, 4094, 0, 20},
      {"huge receive size", reply(0, 0xFFFFFFF0u, ten), 20, 4094, 0, 20},
      {"shorter than a header", Bytes(40, 0), 20, 4094, 0, 20},
      // A refusal names the size it needs and sends nothing.
      {"too small, size needed", reply(4086, 50, {}), 20, 0, 0, 50},
      {"more data past the end", reply(4107, 11, ten), 20, 4094, 0, 20},
  };
  for (const Case& c : cases) {
    // The buffer is larger than the receive sizes passed in, so a write beyond the permitted count
    // lands on 0xAB and is seen by the loop below.
    Bytes out(32, 0xAB);
    DbuRequestHeader h = header(DBU_KIND_GET, 1, 1, 0, c.callerReceive);
    const uint16_t r = qla::UnmarshalReply(DBU_KIND_GET, c.block.data(), static_cast<uint32_t>(c.block.size()), &h,
                                           out.data());
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(h.receiveSize, c.reportedSize) << c.name;
    for (uint32_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], i < c.copied ? ten[i] : 0xAB) << c.name << " byte " << i;
  }
}

// The first byte counts the whole block with itself, here 6 + 7 + 3 = 16; each text then follows
// its own length byte. The key index restarts at 0 for the password instead of running on from the
// user name.
TEST(AdminWire, LoginBlockMatchesPython) {
  uint8_t block[DBU_LOGIN_MAX + 1] = {};
  uint32_t size = 0;
  ASSERT_EQ(qla::BuildLoginBlock(true, true, "tester", "s3cret!", block, &size), 0);
  const std::string expect = python(
      "key=b'" DBU_LOGIN_KEY "'\n"
      "def s(t): return bytes(c ^ key[i % 46] for i, c in enumerate(t))\n"
      "u=s(b'tester'); p=s(b's3cret!')\n"
      "print((bytes([len(u)+len(p)+3,len(u)])+u+bytes([len(p)])+p).hex())");
  EXPECT_EQ(hex(block, size), expect);
  EXPECT_EQ(size, 16u);
}

// The total has to fit its single byte, so user and password together may take 255 - 3 = 252
// bytes, however they are divided: 100 + 152 passes and 100 + 153 gives 4203.
TEST(AdminWire, LoginBlockLimits) {
  const std::string u252(252, 'u'), u253(253, 'u');
  struct Case {
    std::string user, password;
    uint16_t status;
  } cases[] = {{u252, "", 0}, {u253, "", 4203}, {std::string(100, 'u'), std::string(152, 'p'), 0},
               {std::string(100, 'u'), std::string(153, 'p'), 4203}};
  for (const Case& c : cases) {
    uint8_t block[DBU_LOGIN_MAX + 1] = {};
    uint32_t size = 0;
    EXPECT_EQ(qla::BuildLoginBlock(true, true, c.user.c_str(), c.password.c_str(), block, &size), c.status)
        << c.user.size() << "+" << c.password.size();
    if (c.status == 0) {
      EXPECT_EQ(size, c.user.size() + c.password.size() + 3);
    }
  }
}

// An element's length word counts itself, the text and the zero byte, so "hello" is stored as 8.
// Append and read both move the cursor past the element, which lets calls be chained.
TEST(AdminWire, StringElementsRoundTrip) {
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint8_t* cursor = buffer;
  uint32_t total = 0;
  // The local server takes UTF-8; a caller whose text is not UTF-8 is the
  // local code page, UTF-8 in the tests' environment.
  ASSERT_EQ(qla::AppendStringElement(LOCAL_DB_CONNECTION, &cursor, buffer + sizeof buffer, "hello", 0, &total), 0);
  // A length of 5 takes "world" from the longer text, whereas the 0 above means up to the
  // terminator.
  ASSERT_EQ(qla::AppendStringElement(LOCAL_DB_CONNECTION, &cursor, buffer + sizeof buffer, "worldwide", 5, &total),
            0);
  // The running total adds up text bytes alone, 5 + 5, without the length words and zero bytes.
  EXPECT_EQ(total, 10u);
  const std::string expect = python(
      "import struct;print((struct.pack('<H',8)+b'hello\\0'+struct.pack('<H',8)+b'world\\0').hex())");
  EXPECT_EQ(hex(buffer, static_cast<size_t>(cursor - buffer)), expect);

  const uint8_t* at = buffer;
  char text[16];
  ASSERT_EQ(qla::ReadStringElement(LOCAL_DB_CONNECTION, &at, cursor, text, sizeof text), 0);
  EXPECT_STREQ(text, "hello");
  ASSERT_EQ(qla::ReadStringElement(LOCAL_DB_CONNECTION, &at, cursor, nullptr, 0), 0);  // skipped
  EXPECT_EQ(at, cursor);
  // No room for the zero byte: 4204 and the cursor stays.
  uint8_t small[7];
  uint8_t* c2 = small;
  EXPECT_EQ(qla::AppendStringElement(LOCAL_DB_CONNECTION, &c2, small + sizeof small, "hello", 0, nullptr), 4204);
  EXPECT_EQ(c2, small);
}

// The smallest element is 3 bytes, a length word and a zero byte. In each case here the cursor
// must stay at the start, so a caller cannot go on from the middle of a bad element.
TEST(AdminWire, MalformedStringElementsGive28) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte", {5}},
      {"length below 3", {2, 0, 0}},
      {"runs past the end", {8, 0, 'a', 'b', 0}},
      {"no zero byte", {5, 0, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    const uint8_t* at = c.bytes.data();
    char text[8] = "x";
    EXPECT_EQ(qla::ReadStringElement(LOCAL_DB_CONNECTION, &at, c.bytes.data() + c.bytes.size(), text, sizeof text),
              28)
        << c.name;
    EXPECT_EQ(at, c.bytes.data()) << c.name;
  }
}

TEST(AdminWire, ConvertTextStatuses) {
  char out[8];
  // The size is the destination's capacity on entry and the converted length on return, so it is
  // set again before each call.
  uint32_t size = sizeof out;
  // Same encoding: a copy, 4204 when it does not fit.
  EXPECT_EQ(qla::ConvertText(true, out, &size, true, "abc", 3, nullptr), 0);
  EXPECT_EQ(size, 3u);
  size = 2;
  EXPECT_EQ(qla::ConvertText(true, out, &size, true, "abc", 3, nullptr), 4204);
  // In place.
  char same[16] = "in place";
  size = sizeof same;
  EXPECT_EQ(qla::ConvertText(true, same, &size, false, same, 8, nullptr), 0);
  EXPECT_EQ(std::string(same, size), "in place");
}

// Statuses without a row of their own come out as 7004, as 1 and 65535 do; some rows share a
// result, such as 4116 and 4117.
TEST(AdminWire, StatusMapRows) {
  const std::pair<uint16_t, uint16_t> rows[] = {
      {0, 0},       {288, 7023},  {2301, 7013}, {2303, 7012}, {2350, 7047}, {4034, 7030}, {4083, 7022},
      {4092, 7025}, {4096, 7026}, {4100, 7027}, {4110, 7020}, {4111, 7019}, {4112, 7029}, {4116, 7011},
      {4117, 7011}, {4119, 7040}, {4120, 7028}, {4121, 7029}, {4122, 7033}, {4123, 7033}, {4124, 7032},
      {4125, 7031}, {4201, 7043}, {4202, 7044}, {4203, 7003}, {4204, 7045}, {4205, 7046}, {1, 7004},
      {4033, 7004}, {4086, 7004}, {65535, 7004}};
  for (const auto& r : rows) EXPECT_EQ(qla::MapDbuStatus(r.first), r.second) << r.first;
}

// The result is either the connection's own level or NO_ACCESS, except for a few component and
// option pairs that give FULL_ACCESS even at NO_ACCESS. The levels are not nested: option 1000 of
// component 1 is denied to READONLY_ACCESS but open to RESTRICTED_READONLY_ACCESS.
TEST(AdminWire, AccessTables) {
  ASSERT_TRUE(qla::AllocateTable());
  qla::DbuConnection* c = &qla::Table()[3];
  // Entry 3 is marked in use by hand, with no connect, so that GetAccessRights can be asked about
  // handle 3.
  c->useCount = 1;
  struct Case {
    uint16_t level, component, option, expect;
  } cases[] = {
      {NO_ACCESS, 1, 4130, FULL_ACCESS},        {NO_ACCESS, 25, 4165, FULL_ACCESS},
      {NO_ACCESS, 5, 4141, FULL_ACCESS},        {NO_ACCESS, 2, 4130, NO_ACCESS},
      {NO_ACCESS, 1, 4131, NO_ACCESS},          {NO_ACCESS, 1, 5203, NO_ACCESS},
      {FULL_ACCESS, 7, 1, FULL_ACCESS},         {READONLY_ACCESS, 1, 5203, READONLY_ACCESS},
      {READONLY_ACCESS, 25, 29184, READONLY_ACCESS}, {READONLY_ACCESS, 9, 9, READONLY_ACCESS},
      {READONLY_ACCESS, 1, 1000, NO_ACCESS},    {RESTRICTED_READONLY_ACCESS, 1, 1000, RESTRICTED_READONLY_ACCESS},
      {RESTRICTED_READONLY_ACCESS, 9, 3, RESTRICTED_READONLY_ACCESS},
      {RESTRICTED_READONLY_ACCESS, 9, 2, NO_ACCESS}, {RESTRICTED_READONLY_ACCESS, 25, 5002, RESTRICTED_READONLY_ACCESS},
      {RESTRICTED_READONLY_ACCESS, 25, 1000, NO_ACCESS},
  };
  for (const Case& k : cases) {
    c->accessLevel = k.level;
    EXPECT_EQ(qla::GetAccessRights(3, k.component, k.option), k.expect)
        << k.level << " " << k.component << "/" << k.option;
  }
  EXPECT_EQ(qla::GetAccessRights(LOCAL_DB_CONNECTION, 1, 1000), FULL_ACCESS);
  // The table outlives this test, so the entry is given back for whatever runs next in the
  // process.
  c->useCount = 0;
}

}  // namespace
