// Replies that break the bounds their requests set: a clear status and
// nothing copied (ASan watches the buffers).
#include <cstring>

#include "setuptest.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {


// Feeds malformed replies through the fake library to four binding calls and checks the status and
// the outputs. Outputs start with marker values ('x', "kept", 7), so a rejected reply must leave
// those checked as they were. Rows just past a limit stand beside rows that just meet it, which
// shows where the limit lies. The fake is reset before each row, so an unused answer cannot reach
// the next one.
class SetupBadReplies : public FakeAdminTest {};

TEST_F(SetupBadReplies, DatabaseNamesBeyondTheSizeAsked) {
  const struct {
    // The length the reply claims, against 60 asked for: 61 is one too many, 60 just fits. The
    // 0xFFFF row shows that the length is checked under kNoMoreNames too.
    uint16_t returned;
    uint16_t status;
    uint16_t expected;
  } cases[] = {{61, 0, kBadReply}, {0xFFFF, kNoMoreNames, kBadReply}, {60, 0, 0}, {0, kNoMoreNames, kNoMoreNames}};
  for (const auto& c : cases) {
    reset();
    std::vector<uint8_t> reply;
    appendWord(&reply, c.returned);
    // Two bytes of length and 61 of names, so the queued reply really holds the 61 bytes claimed.
    reply.resize(63, 'n');
    answer(kOptDatabaseNames, c.status, reply.data(), static_cast<uint32_t>(reply.size()), 0);
    std::vector<char> names(60, 'x');
    uint32_t size = 60;
    EXPECT_EQ(GetDatabaseNames(kHandle, kComponent, &size, names.data()), c.expected) << c.returned;
    if (c.expected == kBadReply) {
      EXPECT_EQ(size, 60u);
      EXPECT_EQ(std::string(names.begin(), names.end()), std::string(60, 'x'));
    } else {
      EXPECT_EQ(size, c.returned);
    }
  }
}

TEST_F(SetupBadReplies, DatabaseInformationLengthsBeyondTheCapacitiesSent) {
  const struct {
    // The capacities sent, 514 and 257, include the terminator, so 513 and 256 are the longest
    // texts accepted.
    uint16_t data;
    uint16_t dictionary;
    uint16_t expected;
  } cases[] = {{514, 0, kBadReply}, {0, 257, kBadReply}, {0xFFFF, 0xFFFF, kBadReply}, {513, 256, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    reset();
    std::vector<uint8_t> reply;
    appendWord(&reply, c.data);
    appendWord(&reply, c.dictionary);
    reply.resize(800, 'z');
    answer(kOptDatabaseInfo, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
    DatabaseFlags flags{};
    std::vector<char> data(514, 'x'), dictionary(257, 'x');
    uint16_t dataLength = 514, dictionaryLength = 257;
    EXPECT_EQ(GetDatabaseInfo(kHandle, kComponent, "DEMO", &flags, &dictionaryLength, dictionary.data(),
                              &dataLength, data.data()),
              c.expected)
        << c.data << "/" << c.dictionary;
    if (c.expected == kBadReply) {
      EXPECT_EQ(data[0], 'x');
      EXPECT_EQ(dictionary[0], 'x');
    } else {
      // The filler holds no NUL, so this length shows that the call ended the text where the
      // reply's word said.
      EXPECT_EQ(std::strlen(data.data()), c.data);
      EXPECT_EQ(std::strlen(dictionary.data()), c.dictionary);
    }
  }
}

TEST_F(SetupBadReplies, EngineDataSourceWordsPastTheReplyBuffer) {
  // The reply buffer of "E" is 137 bytes.
  const struct {
    const char* what;
    // A word counts its own two bytes, the text and a NUL, so 3 is an empty field. The exact fit
    // is 4 + 4 + 3 + 3 + 123 = 137.
    std::vector<uint16_t> words;  // the length words of the four fields
    uint16_t expected;
  } cases[] = {
      {"name past the end", {200, 3, 3, 3}, kBadReply},
      {"last field past the end", {4, 3, 3, 200}, kBadReply},
      {"a field shorter than its word", {4, 2, 3, 3}, kBadReply},
      {"a zero word", {0, 3, 3, 3}, kBadReply},
      {"fits exactly", {4, 3, 3, 137 - 4 - 4 - 3 - 3}, 0},
  };
  for (const auto& c : cases) {
    reset();
    std::vector<uint8_t> reply(137, 'r');
    reply[0] = reply[1] = 0;
    reply[2] = 1;
    reply[3] = 0;
    size_t at = 4;
    for (uint16_t w : c.words) {
      // A word of 200 moves the position to 204; stopping here keeps the builder inside its own
      // buffer.
      if (at + 2 > reply.size()) break;
      reply[at] = static_cast<uint8_t>(w);
      reply[at + 1] = static_cast<uint8_t>(w >> 8);
      // Steps over the word itself even when it says 0, so the next word does not overwrite it.
      at += w >= 2 ? w : 2;
    }
    answer(kOptGetEngineDsn, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
    uint16_t mode = 7;
    std::string description = "kept", database = "kept", openMode = "kept";
    EXPECT_EQ(GetEngineDSN(kHandle, kComponent, &mode, "E", &description, &database, &openMode), c.expected)
        << c.what;
    if (c.expected == kBadReply) {
      EXPECT_EQ(mode, 7) << c.what;
      EXPECT_EQ(description, "kept") << c.what;
    } else {
      EXPECT_EQ(mode, 1);
      // The last word is 123; less its two bytes and the NUL's place, 120 characters remain.
      EXPECT_EQ(openMode.size(), 137u - 4 - 4 - 3 - 3 - 3) << "no NUL in the field: taken up to its end";
    }
  }
}

TEST_F(SetupBadReplies, EngineDataSourceListSizesThatDoNotGrow) {
  const struct {
    const char* what;
    // The first call offers 64 bytes. After 100 the binding asks again, and a second 100 or an 80
    // must end it.
    std::vector<uint32_t> sizes;  // the sizes of successive 7003 answers
    uint16_t expected;
    size_t calls;
  } cases[] = {
      {"the same size again", {100, 100}, kTooSmall, 2},
      {"the size asked with", {64}, kTooSmall, 1},
      {"a smaller size", {100, 80}, kTooSmall, 2},
      {"past the cap", {kEngineDsnListCap + 1}, kTooSmall, 1},
      {"at the cap, then a success", {kEngineDsnListCap}, 0, 2},
  };
  for (const auto& c : cases) {
    reset();
    for (uint32_t size : c.sizes) answer(FAKE_ADMIN_LIST_OPTION, kTooSmall, nullptr, 0, size);
    // Queued behind the refusals, so a binding that retried once too often would succeed and fail
    // the row.
    answer(FAKE_ADMIN_LIST_OPTION, 0, "A;B", 4, 4);
    std::string list = "kept";
    EXPECT_EQ(ListEngineDSNs(kHandle, kComponent, 2, &list, 0), c.expected) << c.what;
    EXPECT_EQ(requestsOf("DtListDSNs").size(), c.calls) << c.what;
    EXPECT_EQ(list, c.expected == 0 ? "A;B" : "kept") << c.what;
  }
  // A success that claims more than the buffer it was given.
  reset();
  // One more than the 64 bytes offered, though four are delivered.
  answer(FAKE_ADMIN_LIST_OPTION, 0, "A;B", 4, 65);
  std::string list = "kept";
  EXPECT_EQ(ListEngineDSNs(kHandle, kComponent, 2, &list, 0), kBadReply);
  EXPECT_EQ(list, "kept");
}

}  // namespace
