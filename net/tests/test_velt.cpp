// The control protocol's bytes: frames, the walks of replies over what
// was received, the reconnection outcome table and the bounded read of a
// framed reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "veltwire.h"

using namespace qln;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value low byte first, shifting rather than copying memory, so the expected bytes
// don't depend on the host's byte order.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A reply: 36 header bytes with the status at 10, then records.
struct Reply {
  // Parentheses matter here: Bytes{36, 0} would be two bytes, not 36 zeros. Records are appended
  // behind these, so the first one starts at offset 36.
  Bytes bytes = Bytes(36, 0);
  Reply& status(uint16_t s) {
    bytes[10] = static_cast<uint8_t>(s);
    bytes[11] = static_cast<uint8_t>(s >> 8);
    return *this;
  }
  // A numeric record takes 12 bytes: tag, a length of 4, then the value.
  Reply& number(uint32_t tag, uint32_t value) {
    put32(bytes, tag);
    put32(bytes, 4);
    put32(bytes, value);
    return *this;
  }
  // The length is written as given and not matched to the value's size, so a case can announce
  // more bytes than follow.
  Reply& raw(uint32_t tag, uint32_t length, const Bytes& value) {
    put32(bytes, tag);
    put32(bytes, length);
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
  // The end tag is a bare 32-bit zero with no length after it.
  Reply& end() {
    put32(bytes, 0);
    return *this;
  }
};

}  // namespace

TEST(NetVelt, NewSessionFrameIsExact) {
  TlvBlock records;
  records.number(kTagProtocolLevel, 15).number(kTagClientLevel, 13).empty(kTagVelt);
  const uint8_t id[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 9, 8, 7, 6};
  uint8_t frame[256];
  // The non-zero fill exposes any header byte the builder leaves unwritten, since the comparison
  // below expects zeros there.
  std::memset(frame, 0xAA, sizeof frame);
  const uint32_t length = BuildControlFrame(frame, sizeof frame, kCmdNewSession, id, 0x3412, records.finish());
  Bytes expected(36, 0);
  expected[0] = 72;
  expected[6] = 32;
  expected[15] = 9;
  std::memcpy(expected.data() + 16, id, 10);
  expected[26] = 0x12;
  expected[27] = 0x34;
  // The nine words are {1, 4, 15}, {12, 4, 13}, {2, 0} and the end tag, so the frame is 36 + 9 * 4
  // = 72 bytes long.
  for (uint32_t v : {1u, 4u, 15u, 12u, 4u, 13u, 2u, 0u, 0u}) put32(expected, v);
  // Fatal on mismatch, because the next line uses the length to read from the frame.
  ASSERT_EQ(length, 72u);
  EXPECT_EQ(Bytes(frame, frame + length), expected);
}

TEST(NetVelt, CommandWithoutRecordsEndsWithTheEndTag) {
  const uint8_t id[10] = {};
  uint8_t frame[64];
  std::memset(frame, 0xAA, sizeof frame);
  for (uint16_t command : {kCmdEndSession, kCmdSendToMe, kCmdKeepAlive}) {
    // Null records still produce an end tag: 36 header bytes plus 4.
    ASSERT_EQ(BuildControlFrame(frame, sizeof frame, command, id, 0, nullptr), 40u);
    EXPECT_EQ(getU16(frame), 40u);
    EXPECT_EQ(getU16(frame + 34), command);
    EXPECT_EQ(getU32(frame + 36), 0u);
    EXPECT_EQ(frame[15], 9u);
  }
  // One byte short of the 40 needed: the builder reports 0 instead of a cut frame.
  EXPECT_EQ(BuildControlFrame(frame, 39, kCmdKeepAlive, id, 0, nullptr), 0u);
}

TEST(NetVelt, NewSessionReplyWalk) {
  struct Case {
    const char* what;
    Bytes reply;
    NL_STATUS status;
    uint32_t keepAlive, window, timeout, sessionId;
    bool nudge;
  };
  // An error record (tag 9) turns into 3190 plus its value, so 2 gives 3192, and numbers read
  // before it are kept. Records of the wrong size are skipped by their own length, which is how
  // the number with tag 8 is still found. The length 0x7FFFFFF0 added to its value's offset, 56,
  // passes the signed 32-bit range, so the bounds check must not wrap.
  const Case cases[] = {
      {"all records",
       Reply().number(1, 7).number(3, 99).number(6, 1000).number(7, 3000).number(8, 250).raw(13, 0, {}).end().bytes,
       0, 1000, 3000, 250, 99, true},
      {"no end tag, walk stops at the bytes", Reply().number(6, 500).number(3, 5).bytes, 0, 500, 0, 0, 5, false},
      {"server error", Reply().number(6, 500).number(9, 2).end().bytes, 3192, 500, 0, 0, 0, false},
      {"last error counts", Reply().number(9, 1).number(9, 4).end().bytes, 3194, 0, 0, 0, 0, false},
      {"numbers need four bytes", Reply().raw(6, 2, {0x10, 0x27}).raw(7, 8, Bytes(8, 1)).number(8, 9).end().bytes,
       0, 0, 0, 9, 0, false},
      {"record past the end ends the walk", Reply().number(6, 500).raw(7, 0x7FFFFFF0, {1, 2, 3, 4}).bytes, 0, 500,
       0, 0, 0, false},
      {"end tag stops before later records", Reply().number(6, 500).end().number(7, 9).bytes, 0, 500, 0, 0, 0,
       false},
      {"half a record header", [] {
         // Only a tag follows the 12-byte record. With 4 bytes left where a tag and a length need
         // 8, the walk ends and keeps the 700.
         Bytes b = Reply().number(6, 700).bytes;
         put32(b, 7);
         return b;
       }(),
       0, 700, 0, 0, 0, false},
      {"only the header", Bytes(36, 0), 0, 0, 0, 0, 0, false},
      {"shorter than a header", Bytes(20, 0), 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Made anew for each case, since values missing from a reply are expected to read as zero or
    // false.
    NewSessionReply r;
    EXPECT_EQ(ParseNewSessionReply(c.reply.data(), static_cast<uint32_t>(c.reply.size()), &r), c.status) << c.what;
    EXPECT_EQ(r.keepAliveMs, c.keepAlive) << c.what;
    EXPECT_EQ(r.windowMs, c.window) << c.what;
    EXPECT_EQ(r.receiveTimeoutMs, c.timeout) << c.what;
    EXPECT_EQ(r.sessionId, c.sessionId) << c.what;
    EXPECT_EQ(r.nudge, c.nudge) << c.what;
  }
}

TEST(NetVelt, ReconnectReplyAndControlError) {
  Bytes reply = Reply().number(4, 12).number(5, 11).end().bytes;
  uint32_t received = 0xEE, sent = 0xEE;
  EXPECT_EQ(ParseReconnectReply(reply.data(), static_cast<uint32_t>(reply.size()), &received, &sent), 0u);
  EXPECT_EQ(received, 12u);
  EXPECT_EQ(sent, 11u);
  reply = Reply().number(9, 5).end().bytes;
  // Set again so that the check below shows the error reply left the received count alone.
  received = sent = 0xEE;
  EXPECT_EQ(ParseReconnectReply(reply.data(), static_cast<uint32_t>(reply.size()), &received, &sent), 3195u);
  EXPECT_EQ(received, 0xEEu);
  EXPECT_EQ(ControlError(reply.data(), static_cast<uint32_t>(reply.size())), 3195u);
  // A record with a tag other than 9 is no error, whatever its value.
  reply = Reply().number(53, 5).end().bytes;
  EXPECT_EQ(ControlError(reply.data(), static_cast<uint32_t>(reply.size())), 0u);
}

TEST(NetVelt, ReconnectOutcomeTable) {
  struct Case {
    uint32_t phase;
    uint16_t clientSent, serverReceived, serverSent, clientReceived;
    uint32_t scenario;
    NL_STATUS result;
    bool sendToMe;
    uint32_t phaseAfter;
    uint16_t clientSentAfter;
  };
  // In these rows the scenario is the phase plus 100 if clientSent differs from serverReceived, 10
  // if serverReceived differs from serverSent, and 1 if serverSent differs from clientReceived.
  // For 2000 with 5, 4, 6, 4 all three differ, which gives 2111.
  const Case cases[] = {
      // Broken while sending, the server saw nothing: send again.
      {1000, 4, 4, 4, 4, 1000, 0, false, 1000, 4},
      {1000, 4, 4, 5, 3, 1011, 0, false, 1000, 4},
      // The request reached the server whole before the break.
      {1000, 4, 5, 4, 4, 1110, 0, true, 2000, 5},
      // A gap of more than one request is out of step.
      {1000, 4, 7, 4, 4, 1110, 3190, false, 1000, 4},
      // Broken while receiving: the server has the request, no reply came.
      {2000, 5, 5, 4, 4, 2010, 0, true, 2000, 5},
      // The request never reached the server: send it again.
      {2000, 5, 4, 4, 4, 2100, 0, false, 1000, 5},
      {3000, 5, 5, 5, 5, 3000, 0, false, 3000, 5},
      {3000, 5, 5, 4, 4, 3010, 0, true, 3000, 5},
      {3000, 5, 5, 6, 5, 3011, 0, false, 3000, 5},
      {2000, 5, 4, 6, 4, 2111, 3190, false, 2000, 5},
      {3000, 5, 4, 4, 4, 3100, 3190, false, 3000, 5},
      // 16-bit counts wrap.
      {1000, 0xFFFF, 0, 0xFFFF, 0xFFFF, 1110, 0, true, 2000, 0},
  };
  for (const Case& c : cases) {
    const std::string what = "scenario " + std::to_string(c.scenario);
    const uint32_t scenario = ReconnectScenario(c.phase, c.clientSent, c.serverReceived, c.serverSent, c.clientReceived);
    EXPECT_EQ(scenario, c.scenario) << what;
    // Copies, because the decision updates phase and count in place; rows ending in 3190 expect
    // both unchanged.
    uint32_t phase = c.phase;
    uint16_t clientSent = c.clientSent;
    // The scenario alone does not settle the outcome: 1110 succeeds when the server is one request
    // ahead (4 and 5) but gives 3190 when it is three ahead (4 and 7). That is why serverReceived
    // is passed as well.
    const ReconnectAction action = DecideReconnect(scenario, &phase, &clientSent, c.serverReceived);
    EXPECT_EQ(action.result, c.result) << what;
    EXPECT_EQ(action.sendToMe, c.sendToMe) << what;
    EXPECT_EQ(phase, c.phaseAfter) << what;
    EXPECT_EQ(clientSent, c.clientSentAfter) << what;
  }
}

namespace {

// A byte stream handed out in pieces of at most `piece` bytes.
struct Stream {
  Bytes bytes;
  size_t at = 0;
  uint32_t piece = 65535;
  // On entry *length is the room offered, on return the bytes delivered. An exhausted stream fails
  // rather than returning zero bytes, so a reader that wants more cannot loop forever.
  static NL_STATUS read(void* self, uint8_t* buffer, uint32_t* length) {
    auto* s = static_cast<Stream*>(self);
    if (s->at >= s->bytes.size()) return NL_RECEIVE_FAILED;
    uint32_t n = std::min<uint32_t>({*length, s->piece, static_cast<uint32_t>(s->bytes.size() - s->at)});
    std::memcpy(buffer, s->bytes.data() + s->at, n);
    s->at += n;
    *length = n;
    return 0;
  }
};

// The length is set after the fill, which would otherwise overwrite it.
Bytes block(uint32_t total, uint8_t fill) {
  Bytes b(total, fill);
  setBlockLength(b.data(), total);
  return b;
}

}  // namespace

TEST(NetVelt, FramedReadLoopsUntilTheLengthIsIn) {
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t piece;
    uint32_t capacity;
    NL_STATUS status;
    uint32_t received;
    size_t consumed;
  };
  // 76 bytes in one stream. A single piece could deliver them all, so the reader must ask for no
  // more than the first block's 40 and leave the second for the next read.
  Bytes twoBlocks = block(40, 1);
  const Bytes second = block(36, 2);
  twoBlocks.insert(twoBlocks.end(), second.begin(), second.end());
  // An oversized block is read to its end though the call fails, so the stream stands at the next
  // block. 70000 is 65536 + 4464: a reader that ignored byte 14 would see 4464, fit it in the
  // buffer and succeed with the rest unread.
  const Case cases[] = {
      {"one piece", block(100, 7), 65535, 256, 0, 100, 100},
      {"single-byte segments", block(100, 7), 1, 256, 0, 100, 100},
      {"stops at its own length", twoBlocks, 65535, 256, 0, 40, 40},
      {"header only", block(32, 3), 5, 256, 0, 32, 32},
      {"announces fewer than 32", [] {
         Bytes b = block(40, 3);
         // 20 is less than the header itself, so the read fails after 32 bytes and leaves the last
         // 8 in the stream.
         setBlockLength(b.data(), 20);
         return b;
       }(),
       65535, 256, NL_RECEIVE_FAILED, 0, 32},
      {"ends early", [] {
         Bytes b = block(100, 7);
         b.resize(60);
         return b;
       }(),
       65535, 256, NL_RECEIVE_FAILED, 0, 60},
      {"longer than the buffer is drained", block(300, 9), 65535, 256, NL_RECEIVE_FAILED, 32, 300},
      {"byte 14 counts", block(70000, 4), 65535, 66560, NL_RECEIVE_FAILED, 32, 70000},
  };
  for (const Case& c : cases) {
    Stream s{c.stream, 0, c.piece};
    Bytes buffer(c.capacity);
    uint32_t received = 0xEE;
    EXPECT_EQ(ReadFramedBlock(&Stream::read, &s, buffer.data(), c.capacity, &received), c.status) << c.what;
    // For a failed read only the status and the bytes consumed are compared.
    if (c.status == 0) {
      EXPECT_EQ(received, c.received) << c.what;
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + received), Bytes(c.stream.begin(), c.stream.begin() + received))
          << c.what;
    }
    EXPECT_EQ(s.at, c.consumed) << c.what;
  }
}

TEST(NetVelt, KeyExchangeHeader) {
  uint8_t header[32];
  std::memset(header, 0xAA, sizeof header);
  // The length written covers header and payload: 32 + 28 = 60. Class 14 at byte 15 sets it apart
  // from control frames, which carry 9 there.
  BuildKeyExchangeHeader(header, 28);
  Bytes expected(32, 0);
  expected[0] = 60;
  expected[6] = 32;
  expected[15] = 14;
  EXPECT_EQ(Bytes(header, header + 32), expected);
}
