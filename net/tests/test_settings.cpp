// The settings interface of component 9 against a store of its own.
#include <qlnet/qlnet.h>

#include <cstring>
#include <string>

#include "netlayer.h"
#include "nettest.h"

using namespace qlntest;

namespace {

// Copies four bytes out with memcpy because the record fields sit at offsets such as 6, 10 and 14,
// which a direct 32-bit load could find misaligned. The value is taken in host byte order, and
// nothing checks the range: the caller must keep at + 4 within the record.
uint32_t u32(const uint8_t* record, size_t at) {
  uint32_t v;
  std::memcpy(&v, record + at, 4);
  return v;
}
uint16_t u16(const uint8_t* record, size_t at) {
  uint16_t v;
  std::memcpy(&v, record + at, 2);
  return v;
}

// The record handed to DBUSetInfo. Its value starts at byte 8, whereas the records filled by
// DBUGetInfo carry theirs from byte 6. The full 158 bytes matter, since a length of 157 is
// answered with 4099, and the zero fill leaves any shorter text terminated.
struct SendRecord {
  uint8_t bytes[158] = {};
  void putU32(uint32_t v) { std::memcpy(bytes + 8, &v, 4); }
  // Fills only bytes 8 and 9, so the protocol test can put its one-byte ids from byte 10 on.
  void putU16(uint16_t v) { std::memcpy(bytes + 8, &v, 2); }
};

}  // namespace

// Statuses of the interface, one row each.
NET_TEST(SettingsStatuses) {
  uint8_t big[400] = {};
  SendRecord send;
  // 15 is a valid time-out, so the refusals in the table come from the component, option or length
  // and not from the value.
  send.putU32(15);
  // The calls run while the array is being initialised, top to bottom, so all of them have been
  // made before the first status is compared. A row that changed the store would therefore affect
  // the rows below it.
  struct Row {
    const char* what;
    uint16_t status;
    uint16_t expected;
  } rows[] = {
      {"get of component 7", DBUGetInfo(-1, 7, 1, 0, nullptr, sizeof big, big), 4080},
      {"get of option 8", DBUGetInfo(-1, 9, 8, 0, nullptr, sizeof big, big), 4084},
      {"get of option 255", DBUGetInfo(-1, 9, 255, 0, nullptr, sizeof big, big), 4084},
      {"get of option 2 into 200 bytes", DBUGetInfo(-1, 9, 2, 0, nullptr, 200, big), 4086},
      {"get of option 0 into 107 bytes", DBUGetInfo(-1, 9, 0, 0, nullptr, 107, big), 4086},
      {"get of option 1 into 21 bytes", DBUGetInfo(-1, 9, 1, 0, nullptr, 21, big), 4086},
      {"get of option 6 into 9 bytes", DBUGetInfo(-1, 9, 6, 0, nullptr, 9, big), 4086},
      {"get without a record", DBUGetInfo(-1, 9, 1, 0, nullptr, 22, nullptr), 4086},
      {"get of a missing option 256", DBUGetInfo(-1, 9, 256, 0, nullptr, sizeof big, big), 1},
      {"get of option 6 without crypto", DBUGetInfo(-1, 9, 6, 0, nullptr, sizeof big, big), 1},
      {"get of option 7 without crypto", DBUGetInfo(-1, 9, 7, 0, nullptr, sizeof big, big), 1},
      {"set of component 12", DBUSetInfo(-1, 12, 1, sizeof send.bytes, send.bytes), 4080},
      {"set of option 4", DBUSetInfo(-1, 9, 4, sizeof send.bytes, send.bytes), 4084},
      {"set of option 5", DBUSetInfo(-1, 9, 5, sizeof send.bytes, send.bytes), 4084},
      {"set of option 256", DBUSetInfo(-1, 9, 256, sizeof send.bytes, send.bytes), 4084},
      {"set of option 32770", DBUSetInfo(-1, 9, 32770, sizeof send.bytes, send.bytes), 4084},
      {"set of option 32768", DBUSetInfo(-1, 9, 32768, 0, nullptr), 0},
      {"set of option 32769", DBUSetInfo(-1, 9, 32769, 0, nullptr), 0},
      {"set with 157 bytes", DBUSetInfo(-1, 9, 1, 157, send.bytes), 4099},
      {"set of option 6 without crypto", DBUSetInfo(-1, 9, 6, sizeof send.bytes, send.bytes), 1},
  };
  for (const Row& row : rows) EXPECT_EQ(row.status, row.expected) << row.what;
  EXPECT_EQ(DBUStop(), 0);
}

// A refused set must leave the store untouched. The checks take 0xDEADBEEF from getDword and
// "<missing>" from getString as the sign that nothing is stored, so no get of these options may
// come first: a get can write the default.
NET_TEST(SettingsInvalidValuesWriteNothing) {
  // One value below and one above the accepted range of 1 to 32767.
  for (uint32_t seconds : {0u, 40000u}) {
    SendRecord send;
    send.putU32(seconds);
    EXPECT_EQ(DBUSetInfo(-1, 9, 1, sizeof send.bytes, send.bytes), 4033) << seconds;
  }
  EXPECT_EQ(getDword(u"TCP connect timeout"), 0xDEADBEEFu);
  SendRecord yesno;
  // A yes/no option takes 0 or 1, so 2 is the first number outside it.
  yesno.putU32(2);
  EXPECT_EQ(DBUSetInfo(-1, 9, 3, sizeof yesno.bytes, yesno.bytes), 4033);
  EXPECT_EQ(getString(u"Enable AutoReconnect"), "<missing>");
  // All zero means a protocol count of 0 at byte 8, which is refused too.
  SendRecord empty;
  EXPECT_EQ(DBUSetInfo(-1, 9, 0, sizeof empty.bytes, empty.bytes), 4033);
  EXPECT_EQ(getString(u"Supported protocols"), "<missing>");

  SendRecord ok;
  // The upper limit itself is accepted. This also shows that the missing values above come from
  // the refusals and not from a set that stores nothing at all.
  ok.putU32(32767);
  EXPECT_EQ(DBUSetInfo(-1, 9, 1, sizeof ok.bytes, ok.bytes), 0);
  EXPECT_EQ(getDword(u"TCP connect timeout"), 32767u);
}

NET_TEST(SettingsMaxConnectionsReportedAs16WrittenAs0) {
  // Six bytes, then four 32-bit fields: the value at 6, the lowest at 10, the highest at 14 and
  // the default at 18, which makes 22.
  uint8_t record[22] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 4, 0, nullptr, sizeof record, record), 0);
  EXPECT_EQ(u32(record, 6), 16u);
  EXPECT_EQ(u32(record, 10), 0u);
  EXPECT_EQ(u32(record, 14), 256u);
  EXPECT_EQ(u32(record, 18), 16u);
  EXPECT_EQ(getDword(u"Max Multiple Connections"), 0u);
  // The fill proves that the 0 read next was written by the call. The first get found no value and
  // reported 16 but stored 0; the second finds that stored 0 and reports it.
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(DBUGetInfo(-1, 9, 4, 0, nullptr, sizeof record, record), 0);
  EXPECT_EQ(u32(record, 6), 0u);
  // The layer holds 16 connections a session either way.
  qln::ReadStartupSettings();
  EXPECT_EQ(qln::g_settings.connectionsPerEntry, 16u);
}

NET_TEST(SettingsTimeoutDefaultAndRead) {
  uint8_t record[22] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 1, 0, nullptr, sizeof record, record), 0);
  EXPECT_EQ(u32(record, 6), 15u);
  EXPECT_EQ(u32(record, 10), 1u);
  EXPECT_EQ(u32(record, 14), 32767u);
  EXPECT_EQ(u32(record, 18), 15u);
  // The test has set nothing, so the 15 in the store was put there by the get itself.
  EXPECT_EQ(getDword(u"TCP connect timeout"), 15u);
  // Goes straight to the store, past DBUSetInfo. The layer sees it only after ReadStartupSettings,
  // which turns seconds into milliseconds: 3 becomes 3000.
  setDword(u"TCP connect timeout", 3);
  qln::ReadStartupSettings();
  EXPECT_EQ(qln::g_settings.connectTimeoutMs, 3000u);
}

NET_TEST(SettingsProtocols) {
  uint8_t record[108] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 0, 0, nullptr, sizeof record, record), 0);
  // The count is at byte 6 and the one-byte ids follow from byte 8: 2 is SPX, 4 is TCPIP and 12 is
  // NETBIOS, in the order of the stored names.
  EXPECT_EQ(u16(record, 6), 3u);
  EXPECT_EQ(record[8], 2);
  EXPECT_EQ(record[9], 4);
  EXPECT_EQ(record[10], 12);
  EXPECT_EQ(getString(u"Supported protocols"), "SPX,TCPIP,NETBIOS");

  SendRecord send;
  // Count 2 at byte 8, then ids 12 and 4. The stored text keeps the caller's order, so NETBIOS
  // comes first.
  send.putU16(2);
  send.bytes[10] = 12;
  send.bytes[11] = 4;
  ASSERT_EQ(DBUSetInfo(-1, 9, 0, sizeof send.bytes, send.bytes), 0);
  EXPECT_EQ(getString(u"Supported protocols"), "NETBIOS,TCPIP");

  // Unknown names are skipped; case does not matter.
  setString(u"Supported protocols", "tcpip,IPX,NetBios");
  std::memset(record, 0, sizeof record);
  ASSERT_EQ(DBUGetInfo(-1, 9, 0, 0, nullptr, sizeof record, record), 0);
  // Of the three names IPX is dropped, and the ids 4 and 12 close up without a gap.
  EXPECT_EQ(u16(record, 6), 2u);
  EXPECT_EQ(record[8], 4);
  EXPECT_EQ(record[9], 12);
  qln::ReadStartupSettings();
  EXPECT_TRUE(qln::g_settings.wantTcp);
  EXPECT_TRUE(qln::g_settings.wantNetbios);
  EXPECT_FALSE(qln::g_settings.wantSpx);
}

NET_TEST(SettingsTexts) {
  // Six bytes and two text fields of 150 each: the value at 6 and the default at 156.
  uint8_t record[306] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 2, 0, nullptr, sizeof record, record), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "Yes");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 156), "Yes");
  EXPECT_EQ(getString(u"Runtime server"), "Yes");

  // The password part never comes back.
  SendRecord send;
  // Twelve characters and the terminator.
  std::memcpy(send.bytes + 8, "admin,s3cret", 13);
  ASSERT_EQ(DBUSetInfo(-1, 9, 2, sizeof send.bytes, send.bytes), 0);
  std::memset(record, 0, sizeof record);
  ASSERT_EQ(DBUGetInfo(-1, 9, 2, 0, nullptr, sizeof record, record), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "admin");
  // The string is built with an explicit length so that the search covers all 306 bytes and does
  // not stop at the first zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record).find("s3cret"), std::string::npos);

  setString(u"Debug messages", "verbose");
  std::memset(record, 0, sizeof record);
  ASSERT_EQ(DBUGetInfo(-1, 9, 256, 0, nullptr, sizeof record, record), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "verbose");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 156), "");
}

NET_TEST(SettingsYesNo) {
  uint8_t record[306] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 3, 0, nullptr, sizeof record, record), 0);
  EXPECT_EQ(record[6], 0);
  EXPECT_EQ(getString(u"Enable AutoReconnect"), "No");
  SendRecord send;
  // The set takes a 32-bit number and stores it as the text Yes or No; the get gives the value
  // back as the single byte 6.
  send.putU32(1);
  ASSERT_EQ(DBUSetInfo(-1, 9, 3, sizeof send.bytes, send.bytes), 0);
  EXPECT_EQ(getString(u"Enable AutoReconnect"), "Yes");
  // Mixed case must still be read as yes, both by the get and by ReadStartupSettings.
  setString(u"Log Statistics", "yEs");
  ASSERT_EQ(DBUGetInfo(-1, 9, 5, 0, nullptr, sizeof record, record), 0);
  EXPECT_EQ(record[6], 1);
  EXPECT_EQ(record[7], 0);
  qln::ReadStartupSettings();
  EXPECT_TRUE(qln::g_settings.autoReconnect);
  EXPECT_TRUE(qln::g_settings.logStatistics);
}

TEST(NetSettings, GetVersion) {
  uint8_t record[20];
  // The fill shows that component 7 gets status 0 although byte 0 of its record is left alone.
  std::memset(record, 0xAB, sizeof record);
  EXPECT_EQ(DBUGetVersion(-1, 9, 0, 16, record), 4086);
  EXPECT_EQ(DBUGetVersion(-1, 7, 0, sizeof record, record), 0);
  EXPECT_EQ(record[0], 0xAB);
  ASSERT_EQ(DBUGetVersion(-1, 9, 0, sizeof record, record), 0);
  EXPECT_EQ(u32(record, 0), 1u);
  EXPECT_EQ(u32(record, 4), 11u);
  EXPECT_EQ(u32(record, 8), 30u);
  EXPECT_EQ(u32(record, 12), 41u);
  // The four letters end exactly at byte 20 with no room for a terminator, so the length has to be
  // given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 16), 4), "W64X");
}

TEST(NetSettings, VersionString) {
  const std::string text = qln::VersionString();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  ASSERT_EQ(text.rfind("@(#);", 0), 0u) << text;
  for (const char* field : {"platform=W6;", "type=NSL;", "level=2;", "revision=60;", "build=051;",
                            "desc=Network Services;", "producer=", "site=", "timestamp="})
    EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
  // What follows the last semicolon is a check field of four upper-case hexadecimal digits.
  const std::string check = text.substr(text.rfind(';') + 1);
  ASSERT_EQ(check.size(), 4u);
  EXPECT_EQ(check.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  uint8_t record[400] = {};
  // The smallest accepted record is the text length plus 12; one byte less gives 4086.
  EXPECT_EQ(DBUGetInfo(-1, 9, 32770, 0, nullptr, static_cast<uint32_t>(text.size() + 11), record), 4086);
  ASSERT_EQ(DBUGetInfo(-1, 9, 32770, 0, nullptr, static_cast<uint32_t>(text.size() + 12), record), 0);
  EXPECT_EQ(u16(record, 6), text.size() + 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 8)), text);
  // Option 32771 gives the length of the text in the same 22-byte number layout as the time-out.
  ASSERT_EQ(DBUGetInfo(-1, 9, 32771, 0, nullptr, 22, record), 0);
  EXPECT_EQ(u32(record, 6), text.size());
  EXPECT_EQ(u32(record, 10), 0u);
  EXPECT_EQ(u32(record, 14), 0xFFFFFFFFu);
  EXPECT_EQ(u32(record, 18), 0u);
}
