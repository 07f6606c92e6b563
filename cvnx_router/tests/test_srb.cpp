// Request blocks: the bytes InitSrbHeaders writes for each format, parts
// appended, and replies read back, hostile ones included.
#include <qlrouter/srb.h>

#include <vector>

#include "routertest.h"
#include "srbint.h"

using namespace qlrtest;
using namespace qlsrb;
using qlr::ClientInfo;
using qlr::SrbParts;
using qlr::T_SRBBUF;
using qlr::ZlkOpRequest;

namespace {

// Characters that are not hex digits are dropped before pairing, so spaces and line breaks in an
// expected string do not matter: "3C 00" becomes the two bytes 0x3C and 0x00.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // The test is i + 1 < size, so a single digit left at the end is dropped and never paired with a
  // character past the string.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Blocks are compared as text rather than with memcmp so that a failed check prints both byte
// rows.
std::string showHex(const uint8_t* p, size_t n) {
  std::string s;
  // Room for two digits, the space and the terminating zero.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

// A request with fixed arguments over a buffer of exactly `size` bytes (so
// that AddressSanitizer sees any byte past it).
struct Fixture {
  std::vector<uint8_t> block;
  T_SRBBUF buf{};
  ClientInfo client{};
  qlr::EngineInfo engine{};
  qlr::RouterSession session{};
  // One array for the attribute header and the extended client id behind it; only its first 16
  // bytes are given values below.
  uint8_t attrib[QL_ATTRIB_HEADER_SIZE + QL_EXT_CLIENT_ID_SIZE] = {};
  uint8_t pos[QLR_POSBLOCK_SIZE] = {};
  uint8_t data[100] = {};
  uint8_t key[255] = {};
  // Handed over by address, so the router writes the returned lengths here and the tests read them
  // back. 20 and 10 still standing after a call mean that it left them alone.
  uint32_t dataLength = 20;
  uint32_t keyLength = 10;
  ZlkOpRequest r{};

  // The request r points at this object's own members, so a fixture has to stay where it was
  // built: a copy would still point into the first one. Version 0 stands for a session with no
  // engine known.
  explicit Fixture(uint32_t size = 4096, uint32_t version = 0) : block(size) {
    buf.buffer = block.data();
    buf.size = size;
    buf.slotId = qlr::kSlotRemote;
    std::memcpy(client.clientId, "CLIENTID0123WRxy", 16);
    client.transState = 0x0B000001;
    const uint8_t head[16] = {0x00, 0x07, 0x4B, 0x4A, 0x4D, 0x01, 0x4D, 0x51,
                              0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    std::memcpy(attrib, head, 16);
    // The two handles share no bytes, so a header shows which one was taken: 34 12 for the 16-bit
    // one, D4 C3 B2 A1 for the 32-bit one.
    putU16(pos + kPosHandle16, 0x1234);
    putU32(pos + kPosHandle32, 0xA1B2C3D4);
    // Data bytes run from 0xD0 to 0xDF and key bytes from 0x40 to 0x59. The ranges do not meet, so
    // a part copied from the wrong buffer fails its comparison.
    for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(0xD0 + i % 16);
    for (int i = 0; i < 255; ++i) key[i] = static_cast<uint8_t>(0x40 + i % 26);
    engine.version = version;
    session.engine = version ? &engine : nullptr;
    r.operation = 105;
    r.base = 5;
    r.dataBuffer = data;
    r.dataLength = &dataLength;
    r.maxData = 100;
    r.keyBuffer = key;
    r.keyLength = &keyLength;
    r.maxKey = 255;
    r.keyNumber = 2;
    r.clientAttrib = attrib;
    r.posBlock = pos;
    r.client = &client;
    r.srbBuf = &buf;
    r.session = &session;
    // -1 means that the caller gave no terminal session. InitSrbHeaders replaces it with 0 in the
    // request itself, which CallerTerminalSessionIsCarried checks.
    r.terminalSession = -1;
  }
};

// Only the parameter part differs enough to be listed per case; the test puts the 16 header bytes
// and the 16 bytes of client id in front of it.
struct HeaderCase {
  int32_t format;
  uint32_t version;
  const char* param;  // bytes 32 to 87 (or 59)
};

}  // namespace

// The expected rows can be read against the fixture: 69 00 is operation 105, 14 is the data length
// 20, 64 the data size 100, 0A the key length 10 and FF the key size 255. In the Zlk row 66 00 is
// 102, the old-style form of transaction state 0x0B000001; the other rows carry that state whole
// as 01 00 00 0B.
TEST(SrbHeaders, GoldenBytesOfEachFormat) {
  const std::string header88 = "58 00 4E 00 00 00 20 00 00 00 00 00 00 00 00 00";
  const HeaderCase cases[] = {
      {fmtZlk, 0,
       "3C 00 00 00 14 00 3C 00 00 00 34 12 66 00 69 00 3C 00 00 00 0A 02 0A 00 00 00 76 61"},
      {fmtCvnx, 650,
       "00 07 34 12 69 00 00 00 58 00 00 00 14 00 00 00 64 00 00 00 58 00 00 00 0A 00 00 00 FF 00 00 00"
       " 02 00 00 00 00 07 4B 4A 4D 01 4D 41 01 00 00 0B 15 16 17 18 00 00 00 00"},
      {fmtCvnx701, 700,
       "01 07 00 00 69 00 00 00 58 00 00 00 14 00 00 00 64 00 00 00 58 00 00 00 0A 00 00 00 FF 00 00 00"
       " 02 00 00 00 00 07 4A 4A 4D 01 4D 41 01 00 00 0B D4 C3 B2 A1 00 00 00 00"},
      {fmtCvnx790, 790,
       "90 07 00 00 69 00 00 00 58 00 00 00 14 00 00 00 64 00 00 00 58 00 00 00 0A 00 00 00 FF 00 00 00"
       " 02 00 00 00 00 07 DB 4A 4D 01 4D 51 01 00 00 0B D4 C3 B2 A1 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Fixture f(4096, c.version);
    // Bit 28 starts cleared here (0x41 instead of 0x51 in the top byte), so finding it set
    // afterwards proves that the call set it. Below 7.70 it starts set, and the header's copy
    // loses it (4D 41) while the request's record keeps it.
    if (c.version >= 770) putU32(f.attrib + 4, 0x414D014D);
    SrbParts parts{};
    ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, c.format, &parts), 0);
    std::vector<uint8_t> expected =
        hex(c.format == fmtZlk ? "3C 00 4B 00 00 00 20 00 00 00 00 00 00 00 00 00" : header88);
    const std::string id = "CLIENTID0123WRxy";
    expected.insert(expected.end(), id.begin(), id.end());
    const auto param = hex(c.param);
    expected.insert(expected.end(), param.begin(), param.end());
    EXPECT_EQ(showHex(f.block.data(), expected.size()), showHex(expected.data(), expected.size()));
    // 16 header bytes, 16 of client id and 28 of parameters make 60; with 56 bytes of parameters
    // it is 88.
    const uint32_t payload = c.format == fmtZlk ? 60 : 88;
    // No part has been appended yet, so the cursor and both part pointers stand together at the
    // end of the headers.
    EXPECT_EQ(parts.cursor, f.block.data() + payload);
    EXPECT_EQ(parts.data, f.block.data() + payload);
    EXPECT_EQ(parts.key, f.block.data() + payload);
    // Bit 28 reaches the request's own attribute record for 7.70 and later.
    EXPECT_EQ(getU32(f.attrib + 4), 0x514D014Du);
  }
}

TEST(SrbHeaders, NoPositionBlockGivesZeroHandles) {
  for (int32_t format : {fmtZlk, fmtCvnx, fmtCvnx790}) {
    Fixture f;
    f.r.posBlock = nullptr;
    // The parts argument may be null when the caller wants only the headers.
    ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, format, nullptr), 0);
    if (format == fmtZlk) {
      EXPECT_EQ(getU16(f.block.data() + kKHandle), 0);
    } else {
      EXPECT_EQ(getU16(f.block.data() + kNHandle16), 0);
    }
    // The 32-bit place is checked only for this format: under fmtCvnx the same four bytes hold
    // something else, 15 16 17 18 from the attribute record in the golden row.
    if (format == fmtCvnx790) {
      EXPECT_EQ(getU32(f.block.data() + kNHandle32), 0u);
    }
  }
}

TEST(SrbHeaders, CallerTerminalSessionIsCarried) {
  for (int32_t format : {fmtCvnx, fmtCvnx701}) {
    Fixture f(4096, 1000);
    f.r.terminalSession = 7;
    ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, format, nullptr), 0);
    const uint8_t* h = f.block.data();
    EXPECT_TRUE(getU16(h + kNVersion) & kNVersionTerminal);
    // The terminal session takes whichever handle place the format leaves over. fmtCvnx has its
    // file handle in the 16-bit place and so uses the 32-bit one; fmtCvnx701 does the reverse.
    if (format == fmtCvnx) {
      EXPECT_EQ(getU32(h + kNHandle32), 7u);
    } else {
      EXPECT_EQ(getU16(h + kNHandle16), 7u);
    }
  }
  Fixture f(4096, 1000);
  // With -1 left in the request, the version word must come out without the terminal flag.
  ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, fmtCvnx701, nullptr), 0);
  EXPECT_EQ(getU16(f.block.data() + kNVersion), kNVersion701);
  EXPECT_EQ(f.r.terminalSession, 0);
}

TEST(SrbHeaders, KeyThenDataAppended) {
  {
    Fixture f;
    SrbParts parts{};
    ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, fmtCvnx790, &parts), 0);
    const auto* routines = qlr::SrbRoutinesFor(fmtCvnx790);
    // The order of the two calls fixes the layout, since each part goes at the cursor and moves it
    // on. The key takes 88 to 97, the data 98 to 117, and the length word ends at 118.
    ASSERT_EQ(routines->formatKey(&f.r, 10, 255, &parts), 0);
    ASSERT_EQ(routines->formatData(&f.r, 20, 100, &parts), 0);
    const uint8_t* h = f.block.data();
    EXPECT_EQ(getU16(h), 118);
    EXPECT_EQ(getU32(h + kNKeyOffset), 88u);
    EXPECT_EQ(getU32(h + kNKeyLength), 10u);
    EXPECT_EQ(getU32(h + kNKeySize), 255u);
    EXPECT_EQ(getU32(h + kNDataOffset), 98u);
    EXPECT_EQ(getU32(h + kNDataLength), 20u);
    EXPECT_EQ(getU32(h + kNDataSize), 100u);
    EXPECT_EQ(std::memcmp(h + 88, f.key, 10), 0);
    EXPECT_EQ(std::memcmp(h + 98, f.data, 20), 0);
    EXPECT_EQ(parts.cursor, h + 118);
  }
  {
    Fixture f;
    SrbParts parts{};
    ASSERT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, fmtZlk, &parts), 0);
    const auto* routines = qlr::SrbRoutinesFor(fmtZlk);
    // Same order over the shorter headers: key at 60, data at 70, total 90.
    ASSERT_EQ(routines->formatKey(&f.r, 10, 255, &parts), 0);
    ASSERT_EQ(routines->formatData(&f.r, 20, 100, &parts), 0);
    const uint8_t* h = f.block.data();
    EXPECT_EQ(getU16(h), 90);
    EXPECT_EQ(getU32(h + kKKeyOffset), 60u);
    EXPECT_EQ(h[kKKeyLength], 10);
    EXPECT_EQ(getU32(h + kKDataOffset), 70u);
    EXPECT_EQ(getU16(h + kKDataLength), 20);
    EXPECT_EQ(std::memcmp(h + 60, f.key, 10), 0);
    EXPECT_EQ(std::memcmp(h + 70, f.data, 20), 0);
  }
  // A part that would pass the buffer is refused, nothing written past it.
  Fixture small(100);
  SrbParts parts{};
  ASSERT_EQ(qlr::InitSrbHeaders(&small.r, &small.client, fmtCvnx790, &parts), 0);
  // 88 + 20 is 108, over the 100 bytes of the buffer. The length word must still say 88
  // afterwards, so a refused part is not counted in the block.
  EXPECT_EQ(qlr::SrbRoutinesFor(fmtCvnx790)->formatData(&small.r, 20, 100, &parts), CVERR_REQUEST_TOO_LARGE);
  EXPECT_EQ(getU16(small.block.data()), 88);
}

// The top byte is read as a decimal number and its tens digit gives the hundreds: 0x0B is 11 and
// gives 102, 0x16 is 22 and gives 201, 0x21 is 33 and gives 302. With the rest of the word zero
// the answer is 0, as for 0x0B000000.
TEST(SrbHeaders, OldstyleTransactionState) {
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x0B000001), 102);
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x0B000000), 0);
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x0C000000), 0);
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x00000005), 1);
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x16000001), 201);  // 22
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x21000001), 302);  // 33
}

namespace {
std::string eventLog() { return readFile(childDir() + "/log/qltn.log"); }
// The call is made for its side effect, the router's start, and its status is dropped. It has to
// follow prepareStore, and the buffer and session tests need it before they touch the caches.
void startRouter() { ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); }
}  // namespace

ROUTER_TEST(SrbUnknownFormatAndTensDigitAreLogged) {
  prepareStore();
  startRouter();
  Fixture f;
  EXPECT_EQ(qlr::InitSrbHeaders(&f.r, &f.client, 5, nullptr), CVERR_INTERNAL);
  EXPECT_NE(eventLog().find("3016: InitSrbHeaders(). Unknown SRB format (5)."), std::string::npos) << eventLog();
  // 0x2D is 45. A tens digit of 4 has no old-style form, so the answer is 500 and the state is
  // logged.
  EXPECT_EQ(qlr::BuildOldstyleTranstate(0x2D000001), 500);  // 45
  EXPECT_NE(eventLog().find("3016: BuildOldstyleTranstate(). Cannot convert tState (0x2d000001)."),
            std::string::npos)
      << eventLog();
}

// ---------------------------------------------------------------------------
// Replies

namespace {

// An 'N' reply of `length` bytes built in the fixture's block.
void nReply(Fixture& f, uint32_t length, uint16_t status = 0) {
  // Clearing the block first makes each offset and length the test does not set zero, which the
  // unformat code takes as "no such part". It also wipes anything written earlier, so tests fill
  // in their fields after this call.
  std::memset(f.block.data(), 0, f.block.size());
  uint8_t* h = f.block.data();
  putU16(h, static_cast<uint16_t>(length));
  putU16(h + kHdrKind, kKindN);
  putU16(h + kHdrStatus, status);
  putU32(h + kNOperation, 5);
}

// The operation word is stored as given, so a test can pass it with the high bit set, as
// OldstyleStatusDecidesTheCopy does with 3 | 0x8000.
void kReply(Fixture& f, uint32_t length, uint16_t op, uint16_t status = 0) {
  std::memset(f.block.data(), 0, f.block.size());
  uint8_t* h = f.block.data();
  putU16(h, static_cast<uint16_t>(length));
  putU16(h + kHdrKind, kKindK);
  putU16(h + kHdrStatus, status);
  putU16(h + kKOperation, op);
}

// Reading a reply takes two steps: the header check names the family and fills parts, then that
// family's routine copies the parts out to the caller. A refusal in the first step returns before
// the second can copy anything.
ZLK_STATUS unformat(Fixture& f) {
  SrbParts parts{};
  uint32_t family = 0;
  const ZLK_STATUS status = qlr::UnformatSrbHeaders(&f.r, &f.client, &family, &parts);
  if (status) return status;
  return qlr::SrbRoutinesFor(static_cast<int32_t>(family))->stdUnformat(&f.r, &parts);
}

}  // namespace

TEST(SrbReplies, HandleFollowsTheMark) {
  struct Case {
    uint16_t mark;
    bool handle32;
  } cases[] = {{kMark701, true}, {kMark790, true}, {0x4B6B, false}};
  for (const auto& c : cases) {
    Fixture f;
    // The fixture puts handles into the position block; cleared here, a zero afterwards shows that
    // the handle not chosen was left unwritten.
    std::memset(f.pos, 0, sizeof f.pos);
    nReply(f, 88 + 17);
    uint8_t* h = f.block.data();
    putU16(h + kNAttribMark, c.mark);
    putU32(h + kNHandle32, 0x01020304);
    putU16(h + kNHandle16, 0x0506);
    // The handle is taken only along with a position part, so the reply needs one: 17 bytes at 88,
    // whose first word gives its kind.
    putU32(h + kNPosOffset, 88);
    putU16(h + 88, 17);
    EXPECT_EQ(unformat(f), 0);
    EXPECT_EQ(getU32(f.pos + kPosHandle32), c.handle32 ? 0x01020304u : 0u);
    EXPECT_EQ(getU16(f.pos + kPosHandle16), c.handle32 ? 0 : 0x0506);
  }
}

TEST(SrbReplies, NoPositionPartLeavesTheBlock) {
  Fixture f;
  nReply(f, 88);
  putU16(f.block.data() + kNAttribMark, kMark701);
  // The reply does carry a handle, but its position offset is 0. The fixture's 0xA1B2C3D4 must
  // therefore survive, along with the rest of the block.
  putU32(f.block.data() + kNHandle32, 0x01020304);
  uint8_t before[QLR_POSBLOCK_SIZE];
  std::memcpy(before, f.pos, sizeof before);
  EXPECT_EQ(unformat(f), 0);
  EXPECT_EQ(std::memcmp(before, f.pos, sizeof before), 0);
}

// A known kind equals the length of its part. All share the first 17 bytes; 25 adds 8 bytes, 43
// adds 26 bytes for the start of the block, and 51 adds both, 17 + 8 + 26. Kind 30 is unknown:
// nothing is copied, yet the status stays 0.
TEST(SrbReplies, PositionPartKinds) {
  for (uint16_t kind : {17, 25, 43, 51, 30}) {
    SCOPED_TRACE(kind);
    Fixture f;
    std::memset(f.pos, 0xEE, sizeof f.pos);
    nReply(f, 88 + 60);
    uint8_t* h = f.block.data();
    putU32(h + kNPosOffset, 88);
    uint8_t* part = h + 88;
    // Each byte holds its own offset, so a value found in the position block tells where in the
    // part it came from. The first two bytes are left for the kind.
    for (int i = 2; i < 60; ++i) part[i] = static_cast<uint8_t>(i);
    putU16(part, kind);
    EXPECT_EQ(unformat(f), 0);
    const bool known = kind != 30;
    EXPECT_EQ(f.pos[38], known ? 2 : 0xEE);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f.pos[41 + i], known ? 3 + i : 0xEE);
    EXPECT_EQ(getU16(f.pos + 100), known ? 15 | (16 << 8) : 0xEEEE);
    const bool extra = kind == 25 || kind == 51;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.pos[26 + i], extra ? 17 + i : 0xEE);
    // The 26 bytes follow the shared 17 in kind 43, and follow the 8 extra ones in kind 51, hence
    // 17 or 25; -1 means that the kind has none.
    const int fileFrom = kind == 43 ? 17 : kind == 51 ? 25 : -1;
    for (int i = 0; i < 26; ++i) EXPECT_EQ(f.pos[i], fileFrom < 0 ? 0xEE : fileFrom + i);
  }
}

// Both replies carry status 22 with the same key and data. Operation 3, with 10 bytes against a
// record length of 50, must leave buffers and lengths alone; operation 5 must return them all.
TEST(SrbReplies, OldstyleStatusDecidesTheCopy) {
  struct Case {
    uint16_t op;
    bool copies;
  } cases[] = {{3 | 0x8000, false}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Fixture f;
    // The high bit belongs to the reply's operation word only; the request keeps the plain number.
    f.r.base = c.op & 0x7FFF;
    f.r.operation = f.r.base;
    putU16(f.pos, 50);  // record length
    std::memset(f.data, 0, sizeof f.data);
    std::memset(f.key, 0, sizeof f.key);
    // 99 matches neither of the reply's lengths (10 and 4), so it shows when a length was not
    // written back.
    f.dataLength = 99;
    f.keyLength = 99;
    kReply(f, 60 + 4 + 10, c.op, 22);
    uint8_t* h = f.block.data();
    putU32(h + kKKeyOffset, 60);
    h[kKKeyLength] = 4;
    std::memcpy(h + 60, "KEY!", 4);
    putU32(h + kKDataOffset, 64);
    putU16(h + kKDataLength, 10);
    std::memcpy(h + 64, "DATA012345", 10);
    EXPECT_EQ(unformat(f), 22);
    EXPECT_EQ(std::memcmp(f.data, "DATA012345", 10) == 0, c.copies);
    EXPECT_EQ(std::memcmp(f.key, "KEY!", 4) == 0, c.copies);
    EXPECT_EQ(f.dataLength, c.copies ? 10u : 99u);
    EXPECT_EQ(f.keyLength, c.copies ? 4u : 99u);
  }
}

TEST(SrbReplies, OldstyleDataOffsetMaskedOrRefused) {
  Fixture f;
  kReply(f, 100, 5);
  uint8_t* h = f.block.data();
  // Only the low 16 bits count: 0x10040 becomes 0x40, and 64 + 8 lies within the 100 bytes of the
  // reply.
  putU32(h + kKDataOffset, 0x10040);
  putU16(h + kKDataLength, 8);
  std::memcpy(h + 0x40, "MASKED!!", 8);
  EXPECT_EQ(unformat(f), 0);
  EXPECT_EQ(std::memcmp(f.data, "MASKED!!", 8), 0);
  EXPECT_EQ(f.dataLength, 8u);

  Fixture g;
  kReply(g, 100, 5);
  // Masking does not help here: 0x20100 becomes 0x100, which is 256 and past the 100 bytes, so the
  // reply is refused and the caller's data and length stay as they were.
  putU32(g.block.data() + kKDataOffset, 0x20100);
  putU16(g.block.data() + kKDataLength, 8);
  const uint8_t before = g.data[0];
  EXPECT_EQ(unformat(g), CVERR_BAD_REPLY);
  EXPECT_EQ(g.data[0], before);
  EXPECT_EQ(g.dataLength, 20u);
}

ROUTER_TEST(SrbBadOldstyleOffsetIsLogged) {
  prepareStore();
  startRouter();
  Fixture g;
  kReply(g, 100, 5);
  // The data length is left at 0, so the offset alone is enough for the refusal. The log shows it
  // unmasked: 0x20100 is 131328.
  putU32(g.block.data() + kKDataOffset, 0x20100);
  EXPECT_EQ(unformat(g), CVERR_BAD_REPLY);
  EXPECT_NE(eventLog().find("3021: UnformatSrbHeaders(). Badly formatted SRB(Zlk) op=5, bufferP=131328."),
            std::string::npos)
      << eventLog();
}

// The figures sit just past a limit or wrap in 32 bits. 100 + 21 is 121 against a reply of 120;
// 0xFFFFFFF0 + 32 wraps to 16 and 100 + 0xFFFFFFFF to 99, both of which would pass a sum checked
// in 32 bits. A position part at 119 has no room for its two-byte kind. One at 90 in a reply of
// 100 has 10 bytes where kind 51 needs 51: it is skipped without an error.
TEST(SrbReplies, HostileExtendedReplies) {
  struct Case {
    const char* name;
    uint32_t blockSize;  // the buffer's size
    uint32_t length;     // the reply's length word
    uint32_t dataAt, dataLength, keyAt, keyLength, posAt;
    uint32_t maxData, maxKey;
    ZLK_STATUS status;
    // After a refusal these are the fixture's own 20 and 10. After an accepted reply a part that
    // is absent gives 0, and one too long gives the caller's room.
    uint32_t dataBack, keyBack;
  } cases[] = {
      {"data past the block", 200, 120, 100, 21, 0, 0, 0, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"data offset past the block", 200, 120, 0xFFFFFFF0, 32, 0, 0, 0, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"length word past the buffer", 120, 200, 88, 10, 0, 0, 0, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"length below the parameter part", 120, 40, 0, 0, 0, 0, 0, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"key past the block", 200, 120, 0, 0, 100, 0xFFFFFFFF, 0, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"position part past the end", 200, 120, 0, 0, 0, 0, 119, 100, 255, CVERR_BAD_REPLY, 20, 10},
      {"key above the caller's key buffer", 200, 120, 0, 0, 88, 30, 0, 100, 8, 0, 0, 8},
      // Cut to the caller's buffer: no success.
      {"data above the caller's data buffer", 200, 120, 88, 30, 0, 0, 0, 6, 255, 22, 6, 0},
      {"short position part", 200, 100, 0, 0, 0, 0, 90, 100, 255, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.blockSize);
    // The caller's buffers are exactly their sizes.
    std::vector<uint8_t> data(c.maxData), key(c.maxKey);
    f.r.dataBuffer = data.data();
    f.r.maxData = c.maxData;
    f.r.keyBuffer = key.data();
    f.r.maxKey = c.maxKey;
    std::memset(f.pos, 0, sizeof f.pos);
    nReply(f, c.length);
    uint8_t* h = f.block.data();
    putU32(h + kNDataOffset, c.dataAt);
    putU32(h + kNDataLength, c.dataLength);
    putU32(h + kNKeyOffset, c.keyAt);
    putU32(h + kNKeyLength, c.keyLength);
    putU32(h + kNPosOffset, c.posAt);
    if (c.posAt && c.posAt + 2 <= c.blockSize) putU16(h + c.posAt, 51);
    // Each byte from 88 on holds its offset, so a part read from 88 must begin with the value 88,
    // which the checks below look for.
    for (uint32_t i = 88; i < c.blockSize; ++i) h[i] = static_cast<uint8_t>(i);
    // The fill has just run over the kind word, so it is written here after it.
    if (c.posAt && c.posAt + 2 <= c.blockSize) putU16(h + c.posAt, 51);
    EXPECT_EQ(unformat(f), c.status);
    EXPECT_EQ(f.dataLength, c.dataBack);
    EXPECT_EQ(f.keyLength, c.keyBack);
    // Status 22 still delivers the bytes that fit, so the data is checked for it as well.
    if (c.dataBack && (c.status == 0 || c.status == 22)) {
      EXPECT_EQ(data[0], 88);
    }
    if (c.keyBack && c.status == 0) {
      EXPECT_EQ(key[0], 88);
    }
    EXPECT_EQ(f.pos[38], 0);  // no part copied
  }
}

TEST(SrbReplies, UnknownKindAndOldstyleKeyOfOperation15) {
  Fixture f;
  nReply(f, 88);
  putU16(f.block.data() + kHdrKind, 0x51);
  EXPECT_EQ(unformat(f), CVERR_INTERNAL);

  // Operation 15: the key text up to its zero, at most 63 bytes.
  Fixture g;
  g.r.base = 15;
  g.r.operation = 15;
  std::vector<uint8_t> key(255);
  g.r.keyBuffer = key.data();
  kReply(g, 60 + 100, 15);
  uint8_t* h = g.block.data();
  putU32(h + kKKeyOffset, 60);
  // 60 + 200 is far past the reply's 160 bytes, yet this is no refusal: for operation 15 the
  // length byte does not decide how much is taken.
  h[kKKeyLength] = 200;
  std::memset(h + 60, 'k', 100);
  EXPECT_EQ(unformat(g), 0);
  EXPECT_EQ(g.keyLength, 63u);
  EXPECT_EQ(key[62], 'k');
  EXPECT_EQ(key[63], 0);
}

// ---------------------------------------------------------------------------
// Buffers and sessions (the router's start brings the caches up)

ROUTER_TEST(SrbBufferSizes) {
  prepareStore();
  startRouter();
  ASSERT_EQ(qlr::g_status.srbBufferCache, 1);
  struct Case {
    uint32_t dataSize;
    ZLK_STATUS status;
    uint32_t size;
  } cases[] = {{0, 0, 40960},         {100, 0, 40960},     {40960 - 383, 0, 40960},
               {45000, 0, 49152},     {65153, 0, 65536},   {65154, CVERR_MEM_ERR, 0},
               {0xFFFFFFFF, CVERR_MEM_ERR, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataSize);
    T_SRBBUF* b = nullptr;
    EXPECT_EQ(qlr::getRemoteBuffer(c.dataSize, &b), c.status);
    if (c.status) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, c.size);
    EXPECT_EQ(b->slotId, qlr::kSlotRemote);
    b->buffer[b->size - 1] = 1;  // the whole size is there
    qlr::FreeSRBBuffer(b);
  }
  // Through the entry road: no remote access yet, and no local engine.
  T_SRBBUF* b = nullptr;
  EXPECT_EQ(qlr::GetSRBBuffer(100, 1, &b), CVERR_NO_REMOTE);
  EXPECT_EQ(qlr::GetSRBBuffer(100, 0, &b), CVERR_LOCAL_INACCESSIBLE);
  // The same local request now gets a different status, because the configuration is asked before
  // the engine's state.
  qlr::g_config.local = 0;
  EXPECT_EQ(qlr::GetSRBBuffer(100, 0, &b), CVERR_NO_LOCAL);
  EXPECT_EQ(b, nullptr);
}

ROUTER_TEST(SrbBigQueueLargestFirst) {
  prepareStore();
  startRouter();
  T_SRBBUF *a = nullptr, *b = nullptr;
  ASSERT_EQ(qlr::getRemoteBuffer(45000, &a), 0);
  ASSERT_EQ(qlr::getRemoteBuffer(65000, &b), 0);
  ASSERT_EQ(a->size, 49152u);
  ASSERT_EQ(b->size, 65536u);
  // The smaller buffer goes back first, so the order found below comes from the queue's sorting
  // and not from the order of release.
  qlr::FreeSRBBuffer(a);
  qlr::FreeSRBBuffer(b);
  uint32_t sizes[4] = {};
  ASSERT_EQ(qlr::BigQueueSizes(sizes, 4), 2u);
  EXPECT_EQ(sizes[0], 65536u);
  EXPECT_EQ(sizes[1], 49152u);
  // 41000 + 4478 rounded down to 4096s: 45056 bytes.
  T_SRBBUF* c = nullptr;
  ASSERT_EQ(qlr::getRemoteBuffer(41000, &c), 0);
  // The 49152-byte buffer would have been enough, but the search takes the head of the queue, the
  // largest, and hands it out at its full size.
  EXPECT_EQ(c, b);
  EXPECT_EQ(c->size, 65536u);
  qlr::FreeSRBBuffer(c);
}

ROUTER_TEST(SrbSecondThreadWaitsForTheOnlyBuffer) {
  prepareStore();
  startRouter();
  // The limit is lowered before the first buffer is taken, so that one buffer uses it up.
  qlr::g_config.maxRemoteBuffers = 1;
  T_SRBBUF* first = nullptr;
  ASSERT_EQ(qlr::getRemoteBuffer(100, &first), 0);
  std::atomic<bool> started{false};
  std::atomic<T_SRBBUF*> second{nullptr};
  std::thread waiter([&] {
    started = true;
    T_SRBBUF* b = nullptr;
    if (qlr::getRemoteBuffer(100, &b) == 0) second = b;
  });
  ASSERT_TRUE(waitFor([&] { return started.load(); }));
  // It cannot have one while the only buffer is out.
  EXPECT_FALSE(waitFor([&] { return second.load() != nullptr; }, std::chrono::milliseconds(100)));
  // The waiter must be waiting and not have made a buffer beyond the limit.
  EXPECT_EQ(qlr::SrbBuffersInExistence(), 1u);
  qlr::FreeSRBBuffer(first);
  EXPECT_TRUE(waitFor([&] { return second.load() != nullptr; }));
  waiter.join();
  // The waiter gets the very buffer that was released, not a new one.
  EXPECT_EQ(second.load(), first);
  EXPECT_EQ(qlr::SrbBuffersInExistence(), 1u);
  qlr::FreeSRBBuffer(second.load());
}

ROUTER_TEST(SrbGrowKeepsTheBlock) {
  prepareStore();
  startRouter();
  T_SRBBUF* b = nullptr;
  ASSERT_EQ(qlr::getRemoteBuffer(0, &b), 0);
  // At offset 300 the pattern gives 53, not 0, so the zero expected there after growing can only
  // mean that the byte was not carried over.
  for (uint32_t i = 0; i < b->size; ++i) b->buffer[i] = static_cast<uint8_t>(i * 7 + 1);
  putU16(b->buffer, 300);
  ASSERT_EQ(qlr::GrowSRBBuffer(b, 50000), 0);
  EXPECT_EQ(b->size, 53248u);
  EXPECT_EQ(getU16(b->buffer), 300);
  // Starts at 2 because the length word has replaced the first two bytes of the pattern.
  for (uint32_t i = 2; i < 300; ++i) ASSERT_EQ(b->buffer[i], static_cast<uint8_t>(i * 7 + 1)) << i;
  EXPECT_EQ(b->buffer[300], 0);  // past the length word: not copied
  // One byte over the largest size. The failed call leaves the buffer with its holder, who still
  // has to free it.
  EXPECT_EQ(qlr::GrowSRBBuffer(b, 65537), CVERR_MEM_ERR);
  qlr::FreeSRBBuffer(b);
  T_SRBBUF local{};
  local.slotId = 3;
  // Only buffers of the remote slot can grow; one with a local slot number or with none is
  // refused, even for 100 bytes.
  EXPECT_EQ(qlr::GrowSRBBuffer(&local, 100), CVERR_MEM_ERR);
  local.slotId = qlr::kSlotNone;
  EXPECT_EQ(qlr::GrowSRBBuffer(&local, 100), CVERR_MEM_ERR);
}

ROUTER_TEST(SrbSessionIndexes) {
  prepareStore();
  startRouter();
  ASSERT_EQ(qlr::g_status.sessionCache, 1);
  ClientInfo owner{};
  qlr::RouterSession* s = nullptr;
  ASSERT_EQ(qlr::CreateRouterSess(qlr::kLocalEngineSession, &owner, &s), 0);
  EXPECT_EQ(s->index, 0u);
  EXPECT_EQ(s->alive, 1);
  EXPECT_EQ(s->engineSession, qlr::kLocalEngineSession);
  EXPECT_EQ(owner.sessionList, s);
  EXPECT_EQ(owner.sessionCount, 1u);
  EXPECT_EQ(qlr::SessionAt(0), s);
  qlr::CloseRouterSession(s);
  EXPECT_EQ(owner.sessionList, nullptr);
  EXPECT_EQ(owner.sessionCount, 0u);
  EXPECT_EQ(qlr::SessionAt(0), nullptr);
  ASSERT_EQ(qlr::CreateRouterSess(7, &owner, &s), 0);
  // Index 0 is free again but is not given out at once: the search carries on from the last slot
  // used.
  EXPECT_EQ(s->index, 1u);
  qlr::CloseRouterSession(s);

  // A full table grows by 32.
  std::vector<qlr::RouterSession*> all;
  // The table is empty at this point, so 1024 sessions fill it exactly, freed slots 0 and 1
  // included. The next one forces the growth and gets index 1024, with the capacity going to 1056.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(qlr::CreateRouterSess(1, &owner, &s), 0);
    all.push_back(s);
  }
  EXPECT_EQ(qlr::SessionTableCapacity(), 1024u);
  ASSERT_EQ(qlr::CreateRouterSess(1, &owner, &s), 0);
  EXPECT_EQ(s->index, 1024u);
  EXPECT_EQ(qlr::SessionTableCapacity(), 1056u);
  all.push_back(s);
  EXPECT_EQ(owner.sessionCount, 1025u);
  for (auto* x : all) qlr::CloseRouterSession(x);
  EXPECT_EQ(owner.sessionList, nullptr);
  EXPECT_EQ(owner.sessionCount, 0u);
}

ROUTER_TEST(SrbClosingTheOnlySessionFreesItsSlot) {
  prepareStore();
  startRouter();
  ClientInfo owner{}, other{};
  qlr::RouterSession *a = nullptr, *b = nullptr;
  ASSERT_EQ(qlr::CreateRouterSess(1, &other, &a), 0);
  ASSERT_EQ(qlr::CreateRouterSess(1, &owner, &b), 0);
  const uint32_t slot = b->index;
  qlr::CloseRouterSession(b);
  EXPECT_EQ(owner.sessionList, nullptr);
  EXPECT_EQ(owner.sessionCount, 0u);
  EXPECT_EQ(qlr::SessionAt(slot), nullptr);
  // Taking one owner's only session out must not disturb the list of another.
  EXPECT_EQ(other.sessionList, a);
  // The freed slot is taken again once the search comes round.
  for (uint32_t i = slot + 1; i < qlr::SessionTableCapacity(); ++i) {
    qlr::RouterSession* s = nullptr;
    ASSERT_EQ(qlr::CreateRouterSess(1, &other, &s), 0);
  }
  qlr::RouterSession* again = nullptr;
  ASSERT_EQ(qlr::CreateRouterSess(1, &owner, &again), 0);
  EXPECT_EQ(again->index, slot);
  // The owners live on this stack: their sessions go before they do.
  for (ClientInfo* c : {&owner, &other})
    while (c->sessionList) qlr::CloseRouterSession(static_cast<qlr::RouterSession*>(c->sessionList));
}
