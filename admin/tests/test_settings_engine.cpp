// The settings exports against the record-level test engine on loopback:
// which settings a connection offers by engine version, reads of the value
// record, limit checks, bracketed writes as the engine saw them, selections,
// texts for UTF-8 callers and the availability probe.
#include <qladmin/dtsettings.h>
#include <qlclient/utf8text.h>

#include <iconv.h>

#include <algorithm>

#include "admintest.h"

using namespace qlatest;

namespace {

constexpr const char* kServer = "settings-engine";

struct Open {
  std::unique_ptr<qxtest::RlEngine> engine;
  int32_t handle = -1;
};

Open open(const std::string& script, const std::string& version = "10.10", uint16_t utf8 = 0) {
  Open o;
  o.engine = startEngine("admin-login alice wonder\n" + script, version);
  if (!o.engine) return o;
  EXPECT_TRUE(addEngine(kServer, *o.engine));
  EXPECT_EQ(DBUConnect2(utf8, kServer, "alice", "wonder", &o.handle), 0u);
  EXPECT_GE(o.handle, 0);
  return o;
}

std::vector<int32_t> listed(int32_t h, uint32_t category) {
  uint32_t count = 200;
  std::vector<int32_t> ids(count);
  EXPECT_EQ(DtGetSettingList(h, category, &count, ids.data()), 0u);
  ids.resize(count);
  return ids;
}
bool has(const std::vector<int32_t>& ids, int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The sets the engine received, as (option, write mode or -1).
std::vector<std::pair<uint16_t, int>> sets(const qxtest::RlEngine& e) {
  std::vector<std::pair<uint16_t, int>> out;
  const uint32_t area = DBU_DATA_AREA(DBU_HEADER_SIZE);
  for (const Seen& s : seen(e)) {
    if ((s.kind & 0xFF) != DBU_KIND_SET) continue;
    const int mode = s.sendSize >= 8 && s.bytes.size() >= area + 8 ? u16(s.bytes.data() + area + 6) : -1;
    out.emplace_back(s.option, mode);
  }
  return out;
}

size_t requestsFor(const qxtest::RlEngine& e, uint16_t option) {
  size_t n = 0;
  for (const Seen& s : seen(e))
    if (s.option == option) ++n;
  return n;
}

}  // namespace

// Which settings a connection lists, by engine version and remote flag.
ADMIN_TEST(AdminSettingsEngine, OfferedSettingsFollowTheEngineVersion) {
  Started started;
  struct Case {
    std::string version;
    int32_t id;
    uint32_t category;
    bool listed;
  } cases[] = {
      {"10.10", 18, 1, false},  // a client setting of this computer (component 7)
      {"10.10", 86, 1, true},  {"8.0", 92, 1, false}, {"7.50", 92, 1, true},   {"10.0", 116, 9, false},
      {"10.0", 126, 9, true},  {"9.50", 116, 9, true}, {"9.50", 126, 9, false}, {"7.94", 93, 1, false},
  };
  for (const Case& c : cases) {
    Open o = open("", c.version);
    ASSERT_TRUE(o.engine);
    const std::vector<int32_t> ids = listed(o.handle, c.category);
    EXPECT_EQ(has(ids, c.id), c.listed) << c.id << " at " << c.version;
    // The category's count is the list's length.
    DtCategoryRecord record{};
    ASSERT_EQ(DtGetCategoryInfo(o.handle, c.category, &record), 0u);
    EXPECT_EQ(record.count, ids.size());
    EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
  }
}

ADMIN_TEST(AdminSettingsEngine, NumbersKeepTheirLimits) {
  Started started;
  Open o = open(
      "admin-setting 5 1202 long 7 0 100 9\n"   // Operation Bundle Limit (101)
      "admin-setting 1 1202 long 5 0 -1 5\n");  // the server engine's (59): no limit
  ASSERT_TRUE(o.engine);
  int32_t value = 0, maximum = 0, minimum = -5;
  ASSERT_EQ(DtGetLongValue(o.handle, 101, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(DtGetLongValue(o.handle, 101, &value, DT_VALUE_DEFAULT), 0u);
  EXPECT_EQ(value, 9);
  ASSERT_EQ(DtGetValueLimit(o.handle, 101, &maximum, &minimum), 0u);
  EXPECT_EQ(maximum, 100);
  EXPECT_EQ(minimum, 0);

  // Above the maximum: nothing is sent.
  EXPECT_EQ(DtSetLongValue(o.handle, 101, 101, DT_WRITE_MODE2), D_E_OUT_OF_LIMITS);
  EXPECT_EQ(DtSetLongValue(o.handle, 101, -1, DT_WRITE_MODE2), D_E_OUT_OF_LIMITS);
  EXPECT_TRUE(sets(*o.engine).empty());
  ASSERT_EQ(DtSetLongValue(o.handle, 101, 100, DT_WRITE_MODE2), 0u);
  ASSERT_EQ(DtGetLongValue(o.handle, 101, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 100);
  // With maximum -1 any value goes.
  ASSERT_EQ(DtSetLongValue(o.handle, 59, 2000000000, DT_WRITE_MODE1), 0u);
  ASSERT_EQ(DtGetLongValue(o.handle, 59, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 2000000000);
  // Neither write bit: nothing is sent, and success.
  const size_t before = sets(*o.engine).size();
  EXPECT_EQ(DtSetLongValue(o.handle, 59, 3, 0), 0u);
  EXPECT_EQ(sets(*o.engine).size(), before);
  // A setting the engine does not hold.
  EXPECT_EQ(DtGetLongValue(o.handle, 117, &value, DT_VALUE_CURRENT), D_E_FAILURE);
  EXPECT_TRUE(malformed(*o.engine).empty());
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

ADMIN_TEST(AdminSettingsEngine, BooleanWriteIsBracketedPerMode) {
  Started started;
  Open o = open("admin-setting 5 1201 bool 0 1\n");  // Transaction Durability (100)
  ASSERT_TRUE(o.engine);
  uint16_t value = 9;
  ASSERT_EQ(DtGetBooleanValue(o.handle, 100, &value, DT_VALUE_DEFAULT), 0u);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(DtSetBooleanValue(o.handle, 100, 0x100, DT_WRITE_MODE2 | DT_WRITE_MODE1), 0u);
  const std::vector<std::pair<uint16_t, int>> expected = {
      {0x8000, -1}, {1201, 2}, {0x8001, -1}, {0x8000, -1}, {1201, 1}, {0x8001, -1}};
  EXPECT_EQ(sets(*o.engine), expected);
  // 0x100 is true, not its low byte.
  ASSERT_EQ(DtGetBooleanValue(o.handle, 100, &value, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(malformed(*o.engine).empty());
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

// A failed set of the setting still closes its bracket, and the write fails.
ADMIN_TEST(AdminSettingsEngine, FailedSetStillClosesTheBracket) {
  Started started;
  Open o = open("admin-setting 5 1201 bool 0 1\nadmin-status 5 1201 4084\n");
  ASSERT_TRUE(o.engine);
  EXPECT_EQ(DtSetBooleanValue(o.handle, 100, 1, DT_WRITE_MODE2 | DT_WRITE_MODE1), D_E_FAILURE);
  const std::vector<std::pair<uint16_t, int>> expected = {{0x8000, -1}, {1201, 2}, {0x8001, -1}};
  EXPECT_EQ(sets(*o.engine), expected);
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

ADMIN_TEST(AdminSettingsEngine, SelectionsAreIndexesIntoTheList) {
  Started started;
  Open o = open(
      "admin-setting 5 1008 sel 2 1\n"          // System Data (98): None, If needed, Always
      "admin-setting 5 1402 multi 2 21 19\n"    // Select Operations (106)
      "admin-setting 1 1402 multi 100\n"        // (77): all
      "admin-setting 5 1007 sel 1792 2048\n");  // Create File Version (97)
  ASSERT_TRUE(o.engine);
  int32_t indexes[64] = {};
  uint32_t count = 3;
  EXPECT_EQ(DtGetSelectionValue(o.handle, 98, &count, indexes, DT_VALUE_CURRENT), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  count = 4;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 98, &count, indexes, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(indexes[0], 2);
  count = 4;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 98, &count, indexes, DT_VALUE_DEFAULT), 0u);
  EXPECT_EQ(indexes[0], 1);
  count = 4;
  EXPECT_EQ(DtGetSelectionValue(o.handle, 98, &count, indexes, 0), D_E_FAILURE);

  const int32_t ifNeeded[] = {1};
  ASSERT_EQ(DtSetSelectionValue(o.handle, 98, 1, ifNeeded, DT_WRITE_MODE2), 0u);
  const int32_t out[] = {3};
  EXPECT_EQ(DtSetSelectionValue(o.handle, 98, 1, out, DT_WRITE_MODE2), D_E_BAD_SELECTION);
  count = 4;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 98, &count, indexes, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(indexes[0], 1);

  // Multiple selections: 4 bytes per selected value.
  count = 7;
  EXPECT_EQ(DtGetSelectionValue(o.handle, 106, &count, indexes, DT_VALUE_CURRENT), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 8u);
  count = 8;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 106, &count, indexes, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(indexes[0], 0);  // Abort Transaction(21)
  EXPECT_EQ(indexes[1], 1);  // Begin Transaction(19)
  std::vector<int32_t> all(100);
  count = 400;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 77, &count, all.data(), DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(count, 46u);
  const int32_t pick[] = {3, 30, 45};  // Close(1), Open(0), Version(26)
  ASSERT_EQ(DtSetSelectionValue(o.handle, 106, 3, pick, DT_WRITE_MODE2), 0u);
  count = 12;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 106, &count, indexes, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(std::vector<int32_t>(indexes, indexes + count), (std::vector<int32_t>{3, 30, 45}));
  // More values than the record holds: refused before anything is sent.
  const size_t before = sets(*o.engine).size();
  EXPECT_EQ(DtSetSelectionValue(o.handle, 106, 149, all.data(), DT_WRITE_MODE2), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(sets(*o.engine).size(), before);

  // The file-version list of a 10.10 engine is the whole list.
  ASSERT_EQ(DtCountSelectionItems(o.handle, 97, &count), 0u);
  EXPECT_EQ(count, 5u);
  count = 4;
  ASSERT_EQ(DtGetSelectionValue(o.handle, 97, &count, indexes, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(indexes[0], 3);  // 7.x
  count = 4;
  EXPECT_EQ(DtGetAllPossibleSelections(o.handle, 97, &count, indexes), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 5u);
  char text[8];
  uint32_t size = sizeof text;
  ASSERT_EQ(DtGetSelectionString(o.handle, 97, 0, &size, text), 0u);
  EXPECT_STREQ(text, "9.5");
  size = sizeof text;
  EXPECT_EQ(DtGetSelectionString(o.handle, 97, 5, &size, text), D_E_FAILURE);
  EXPECT_TRUE(malformed(*o.engine).empty());
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

// The file-version list follows the engine's version.
ADMIN_TEST(AdminSettingsEngine, FileVersionListByEngine) {
  Started started;
  struct Case {
    std::string version;
    uint32_t items;
    std::string first;
  } cases[] = {{"7.90", 3, "7.x"}, {"8.20", 4, "8.x"}, {"9.30", 4, "9.0"}, {"9.50", 5, "9.5"}};
  for (const Case& c : cases) {
    Open o = open("", c.version);
    ASSERT_TRUE(o.engine);
    uint32_t count = 0;
    ASSERT_EQ(DtCountSelectionItems(o.handle, 50, &count), 0u);
    EXPECT_EQ(count, c.items) << c.version;
    char text[8];
    uint32_t size = sizeof text;
    ASSERT_EQ(DtGetSelectionString(o.handle, 50, 0, &size, text), 0u);
    EXPECT_EQ(std::string(text), c.first) << c.version;
    EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
  }
}

ADMIN_TEST(AdminSettingsEngine, TextsAndTheWriteOnlyPassword) {
  Started started;
  Open o = open("admin-setting 5 1401 text /var/log/trace.txt /tmp/default.txt\n");  // Trace File Location (105)
  ASSERT_TRUE(o.engine);
  char text[160];
  uint32_t size = sizeof text;
  EXPECT_EQ(DtGetStringValue(o.handle, 105, &size, text, 0), D_E_FAILURE);
  size = sizeof text;
  ASSERT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), 0u);
  EXPECT_STREQ(text, "/var/log/trace.txt");
  EXPECT_EQ(size, 19u);
  size = sizeof text;
  ASSERT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_DEFAULT), 0u);
  EXPECT_STREQ(text, "/tmp/default.txt");
  size = 5;
  EXPECT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 19u);
  EXPECT_STREQ(text, "/var");
  ASSERT_EQ(DtGetStringValueSize(o.handle, 105, &size, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(size, 19u);

  // The field holds 149 bytes and the terminator.
  const std::string longest(149, 'a');
  ASSERT_EQ(DtSetStringValue(o.handle, 105, longest.c_str(), DT_WRITE_MODE2), 0u);
  const size_t before = sets(*o.engine).size();
  EXPECT_EQ(DtSetStringValue(o.handle, 105, (longest + "a").c_str(), DT_WRITE_MODE2), D_E_OUT_OF_LIMITS);
  EXPECT_EQ(sets(*o.engine).size(), before);
  size = sizeof text;
  ASSERT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(std::string(text), longest);

  // The XDS password is never read back, and asking sends nothing.
  const size_t requests = seen(*o.engine).size();
  size = sizeof text;
  EXPECT_EQ(DtGetStringValue(o.handle, 152, &size, text, DT_VALUE_CURRENT), D_E_FAILURE);
  EXPECT_EQ(DtGetStringValueSize(o.handle, 152, &size, DT_VALUE_CURRENT), D_E_FAILURE);
  EXPECT_EQ(seen(*o.engine).size(), requests);
  EXPECT_TRUE(malformed(*o.engine).empty());
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

// A UTF-8 caller gets the server's local text in UTF-8, cut between
// characters; its writes go in the local code page.
ADMIN_TEST(AdminSettingsEngine, Utf8CallerTexts) {
  // This computer's code page is ISO-8859-1 (read when the library starts).
  setenv("QX_ANSI_CODEPAGE", "28591", 1);
  // The C library's converter modules stay loaded: the leak checker cannot
  // walk the thread storage of one that was unloaded.
  static const iconv_t keep = iconv_open("UTF-16LE", "ISO-8859-1");
  ASSERT_NE(keep, reinterpret_cast<iconv_t>(-1));
  Started started;
  Open o = open("admin-setting 5 1401 text hex:636166e92e747874 -\n", "10.10", 1);  // "caf\xe9.txt"
  ASSERT_TRUE(o.engine);
  char text[32];
  uint32_t size = sizeof text;
  ASSERT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), 0u);
  EXPECT_STREQ(text, "caf\xc3\xa9.txt");
  EXPECT_EQ(size, 10u);
  // Five bytes would split the two of the e-acute: four come, "caf".
  size = 5;
  EXPECT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  EXPECT_STREQ(text, "caf");
  ASSERT_EQ(DtSetStringValue(o.handle, 105, "na\xc3\xafve", DT_WRITE_MODE2), 0u);
  size = sizeof text;
  ASSERT_EQ(DtGetStringValue(o.handle, 105, &size, text, DT_VALUE_CURRENT), 0u);
  EXPECT_STREQ(text, "na\xc3\xafve");
  // The record carried the local form.
  bool local = false;
  for (const Seen& s : seen(*o.engine))
    if ((s.kind & 0xFF) == DBU_KIND_SET && s.option == 1401)
      local = std::string(reinterpret_cast<const char*>(s.bytes.data()) + DBU_DATA_AREA(DBU_HEADER_SIZE) + 8) ==
              "na\xefve";
  EXPECT_TRUE(local);
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

ADMIN_TEST(AdminSettingsEngine, AvailabilityByTheComponentsAnswer) {
  Started started;
  Open o = open(
      "admin-status 5 1202 4086\nadmin-status 5 1202 4080\nadmin-status 5 1202 4083\n"
      "admin-status 5 1202 4084\nadmin-status 5 1202 4116\nadmin-status 5 1202 4033\n"
      "admin-setting 5 1202 long 7 0 100 9\n");
  ASSERT_TRUE(o.engine);
  const uint16_t answers[] = {1, 0, 0, 0, 0, 1, 1};
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i)
    EXPECT_EQ(DtIsSettingAvailable(o.handle, 101), answers[i]) << "probe " << i;
  // The probe sends the value record as its send buffer too.
  const std::vector<Seen> s = seen(*o.engine);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().sendSize, 306u);
  EXPECT_EQ(s.back().receiveSize, 306u);
  // Excluded settings are not probed; client settings have no component
  // on another computer.
  const size_t before = requestsFor(*o.engine, 1000);
  EXPECT_EQ(DtIsSettingAvailable(o.handle, 92), 0u);
  EXPECT_EQ(requestsFor(*o.engine, 1000), before);
  EXPECT_EQ(DtIsSettingAvailable(o.handle, 18), 0u);
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}

// Settings of the translation component go to 25 on a 10.x engine; the
// engine-specific TCP/IP port is not available with the server engine.
ADMIN_TEST(AdminSettingsEngine, TranslatorSettingsFindTheirComponent) {
  Started started;
  Open o = open("admin-setting 25 5002 long 1583 1 65535 1583\n");
  ASSERT_TRUE(o.engine);
  int32_t port = 0;
  ASSERT_EQ(DtGetLongValue(o.handle, 132, &port, DT_VALUE_CURRENT), 0u);
  EXPECT_EQ(port, 1583);
  EXPECT_EQ(DtIsSettingAvailable(o.handle, 132), 1u);
  EXPECT_EQ(DtIsSettingAvailable(o.handle, 179), 0u);  // the connection's engine is the server engine (1)
  EXPECT_EQ(DBUDisconnect(&o.handle), 0u);
}
