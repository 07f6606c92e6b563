// Monitoring against the record-level test engine: open files, their
// names, details and handles, clients and their handles, usage,
// communication statistics by engine version, relational connections and
// disconnects; the replies that lie about their lengths and counts; and
// the per-connection cache of the lists.
#include <qladmin/dtmonitor.h>
#include <qlclient/utf8text.h>

#include "admintest.h"
#include "monitor.h"
#include "python_oracle.h"

using namespace qlatest;

namespace {

constexpr const char* kName = "monitor-engine";

Connected connect(const std::string& script, const std::string& version = "10.10") {
  return connectEngine(kName, script, version);
}

std::vector<Seen> requests(const qxtest::RlEngine& e, uint16_t option) { return requestsOf(e, option); }
Bytes sent(const Seen& s) { return sendBuffer(s); }

std::string fileName(int32_t h, uint32_t position) {
  char name[64] = {};
  uint32_t length = sizeof name;
  EXPECT_EQ(DtGetOpenFileName(h, position, &length, name), 0u);
  EXPECT_EQ(length, std::strlen(name) + 1);
  return name;
}

ADMIN_TEST(AdminMonitor, OpenFilesTheirNamesAndDetails) {
  Started started;
  Connected e = connect("admin-files 3 2\nadmin-file MixedCase.Mkd 1 951782400\n");
  ASSERT_TRUE(e.engine);
  uint32_t count = 0;
  // Nothing fetched yet.
  char name[64];
  uint32_t length = sizeof name;
  EXPECT_EQ(DtGetOpenFileName(e.handle, 0, &length, name), D_E_DATA_UNAVAILABLE);
  ASSERT_EQ(DtGetOpenFilesData(e.handle, &count), 0u);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(fileName(e.handle, 0), "FILE0000.MKD");
  EXPECT_EQ(fileName(e.handle, 3), "MixedCase.Mkd");
  length = sizeof name;
  EXPECT_EQ(DtGetOpenFileName(e.handle, 4, &length, name), D_E_BAD_SEQUENCE);
  // A buffer of exactly the name's length: the name cut by one, the length
  // it needs.
  std::memset(name, 'X', sizeof name);
  length = 12;
  EXPECT_EQ(DtGetOpenFileName(e.handle, 1, &length, name), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 13u);
  EXPECT_STREQ(name, "FILE0001.MK");
  EXPECT_EQ(name[12], 'X');
  // The request asked for the whole list at once (no last index).
  const std::vector<Seen> lists = requests(*e.engine, 51);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].receiveSize, (4u + 20u) * 94u);
  EXPECT_EQ(u32(sent(lists[0]).data()), 0xFFFFFFFFu);
  EXPECT_TRUE(malformed(*e.engine).empty());

  // Details: the name matches whatever its case.
  FileInfo2 info{};
  ASSERT_EQ(DtGetFileInfo2(e.handle, "mixedcase.MKD", &info), 0u);
  EXPECT_EQ(info.info.fileId, 103u);
  EXPECT_EQ(info.info.word12, 1003u);
  EXPECT_EQ(info.info.word16, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.info.flags), 7), "ABCDEFG");
  EXPECT_EQ(info.word36, 0xABCD0003u);
  FileInfo shortInfo{};
  EXPECT_EQ(DtGetFileInfo(e.handle, "NOSUCH.MKD", &shortInfo), D_E_FILE_NOT_OPEN);
  EXPECT_EQ(DtGetFileInfo(e.handle, nullptr, &shortInfo), D_E_NULL_POINTER);
  EXPECT_EQ(DtGetFileInfo(7, "x", &shortInfo), D_E_INVALID_HANDLE);

  // The open times broken down in UTC as Python's time.gmtime does.
  const std::vector<std::pair<std::string, uint32_t>> times = {
      {"MixedCase.Mkd", 951782400u}, {"FILE0000.MKD", 1700000000u}, {"FILE0002.MKD", 1700000000u + 2 * 86399u}};
  for (const auto& [file, t] : times) {
    SCOPED_TRACE(file);
    ASSERT_EQ(DtGetFileInfo(e.handle, file.c_str(), &shortInfo), 0u);
    const qxtest::PythonRun py = qxtest::pythonCached(
        "import sys,time\nt=time.gmtime(int(sys.argv[1]))\n"
        "print(t.tm_year-1900,t.tm_mon-1,t.tm_mday,t.tm_hour,t.tm_min,t.tm_sec)",
        {std::to_string(t)});
    ASSERT_TRUE(py.ok()) << py.out;
    const std::vector<std::string> f = py.fields().at(0);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(shortInfo.year, std::stoul(f[0]));
    EXPECT_EQ(shortInfo.month, std::stoul(f[1]));
    EXPECT_EQ(shortInfo.day, std::stoul(f[2]));
    EXPECT_EQ(shortInfo.hour, std::stoul(f[3]));
    EXPECT_EQ(shortInfo.minute, std::stoul(f[4]));
    EXPECT_EQ(shortInfo.second, std::stoul(f[5]));
    EXPECT_EQ(shortInfo.zero, 0u);
  }
  EXPECT_EQ(DtFreeOpenFilesData(e.handle), 0u);
  length = sizeof name;
  EXPECT_EQ(DtGetOpenFileName(e.handle, 0, &length, name), D_E_DATA_UNAVAILABLE);
  EXPECT_EQ(DtFreeOpenFilesData(9), D_E_INVALID_HANDLE);
}

ADMIN_TEST(AdminMonitor, ListSizesAndChunks) {
  Started started;
  struct Case {
    const char* script;
    uint32_t files;
    std::vector<uint32_t> receiveSizes;  // of the 51 requests, in order
    DtError status;
  } cases[] = {
      // No open files: no list request.
      {"", 0, {}, 0},
      // The first buffer is never larger than 65,116 bytes.
      {"admin-files 1000 0\n", 1000, {65116}, 0},
      // After 4086 the buffer takes the total at 286 bytes an entry.
      {"admin-files 500 0\nadmin-4086-always 1\n", 500, {(500 + 20) * 94, 500 * 286 + 20}, 0},
      // Chunks of 3 entries: the whole list in four requests.
      {"admin-files 10 0\nadmin-chunk 3\n", 10, {30 * 94, 30 * 94, 30 * 94, 30 * 94}, 0},
      // An engine that always wants more: three more tries, then 7003.
      {"admin-files 5 0\nadmin-4086-always\n", 0, {25 * 94, 5 * 286 + 20, 5 * 286 + 20, 5 * 286 + 20},
       D_E_BUFFER_TOO_SMALL},
      // An entry of length 0 would never move on; one past the chunk reads
      // past it: both fail the list.
      {"admin-files 5 0\nadmin-entry-len 0\n", 0, {25 * 94}, D_E_FAILURE},
      {"admin-files 5 0\nadmin-entry-len 60000\n", 0, {25 * 94}, D_E_FAILURE},
      {"admin-files 5 0\nadmin-chunk 2\nadmin-entry-len 3\n", 0, {25 * 94}, D_E_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Connected e = connect(c.script);
    ASSERT_TRUE(e.engine);
    uint32_t count = 99;
    EXPECT_EQ(DtGetOpenFilesData(e.handle, &count), c.status);
    EXPECT_EQ(count, c.files);
    std::vector<uint32_t> sizes;
    for (const Seen& s : requests(*e.engine, 51)) sizes.push_back(s.receiveSize);
    EXPECT_EQ(sizes, c.receiveSizes);
    for (uint32_t i = 0; i < c.files; i += 97) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "FILE%04u.MKD", i);
      EXPECT_EQ(fileName(e.handle, i), expected);
    }
    char name[64];
    uint32_t length = sizeof name;
    EXPECT_EQ(DtGetOpenFileName(e.handle, c.files, &length, name),
              c.files ? D_E_BAD_SEQUENCE : D_E_DATA_UNAVAILABLE);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

// Entries longer than the lists' grow factors (an open file of a 262-byte
// name takes 292 bytes, a client of a 63-byte name 132): every entry the
// engine sends is kept, and each reads back.
ADMIN_TEST(AdminMonitor, LongEntriesAreAllKept) {
  Started started;
  std::string script;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 300; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "F%03u", i);
    names.push_back(head + std::string(262 - 4 - 4, 'n') + ".MKD");
    script += "admin-file " + names.back() + " 0\n";
  }
  script += "admin-clients 300 0 63\n";
  Connected e = connect(script);
  ASSERT_TRUE(e.engine);
  uint32_t count = 0;
  ASSERT_EQ(DtGetOpenFilesData(e.handle, &count), 0u);
  EXPECT_EQ(count, 300u);
  for (uint32_t i = 0; i < count; ++i) {
    char name[300] = {};
    uint32_t length = sizeof name;
    ASSERT_EQ(DtGetOpenFileName(e.handle, i, &length, name), 0u) << i;
    EXPECT_EQ(name, names[i]);
  }
  EXPECT_GT(requests(*e.engine, 51).size(), 1u);  // the chunked road
  ASSERT_EQ(DtGetCvnxClientsData(e.handle, &count), 0u);
  EXPECT_EQ(count, 300u);
  for (uint32_t c = 0; c < count; c += 299) {
    DtClientId id{};
    ClientInfo info{};
    ASSERT_EQ(DtGetCvnxClientId(e.handle, c, &id), 0u);
    ASSERT_EQ(DtGetCvnxClientInfo(e.handle, &id, &info), 0u);
    std::string expected = "client-" + std::to_string(c);
    expected.resize(63, 'c');
    EXPECT_EQ(std::string(info.text), expected);
  }
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
}

ADMIN_TEST(AdminMonitor, FileHandlesAreFetchedOncePerFile) {
  Started started;
  for (const char* chunk : {"", "admin-chunk 2\n"}) {
    SCOPED_TRACE(chunk);
    Connected e = connect(std::string("admin-files 2 5\nadmin-clients 3 0\n") + chunk);
    ASSERT_TRUE(e.engine);
    uint32_t count = 0;
    EXPECT_EQ(DtGetFileHandlesData(e.handle, "NOSUCH", &count), D_E_FILE_NOT_OPEN);
    ASSERT_EQ(DtGetFileHandlesData(e.handle, "file0001.mkd", &count), 0u);
    EXPECT_EQ(count, 5u);
    // The request names the file as the engine listed it, with its id.
    std::vector<Seen> asked = requests(*e.engine, 14);
    ASSERT_FALSE(asked.empty());
    const Bytes body = sent(asked[0]);
    ASSERT_EQ(body.size(), 12u + 17u);
    EXPECT_EQ(u32(body.data()), 29u);
    EXPECT_EQ(u32(body.data() + 4), 101u);
    EXPECT_EQ(u32(body.data() + 8), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data() + 16)), "FILE0001.MKD");
    const size_t fetches = asked.size();
    for (uint32_t j = 0; j < 5; ++j) {
      FileHandleInfo info{};
      ASSERT_EQ(DtGetFileHandleInfo(e.handle, "FILE0001.MKD", j, &info), 0u);
      EXPECT_EQ(std::string(info.text), "handle-" + std::to_string(j));
      EXPECT_EQ(info.word0, 9000u + j % 3);
      EXPECT_EQ(info.word8, j);
      EXPECT_EQ(info.bytes[0] + info.bytes[1] * 10 + info.bytes[2] * 100, 321);
      FileHandleInfoEx ex{};
      ASSERT_EQ(DtGetFileHandleInfoEx(e.handle, "FILE0001.MKD", j, &ex), 0u);
      EXPECT_EQ(ex.word12, j * 3);
      EXPECT_EQ(ex.processWord, 300u + j % 3);
      EXPECT_EQ(ex.clientWord, 9000u + j % 3);
      EXPECT_EQ(std::string(ex.clientText), "host-" + std::to_string(j % 3));
      EXPECT_EQ(std::string(ex.text), "handle-" + std::to_string(j));
    }
    FileHandleInfo info{};
    EXPECT_EQ(DtGetFileHandleInfo(e.handle, "FILE0001.MKD", 5, &info), D_E_BAD_SEQUENCE);
    EXPECT_EQ(DtGetFileHandleInfo(e.handle, "FILE0001.MKD", 0, nullptr), D_E_NULL_POINTER);
    // A walk of every position costs no more requests.
    EXPECT_EQ(requests(*e.engine, 14).size(), fetches);
    // Another file, or the list dropped, fetches again.
    ASSERT_EQ(DtGetFileHandleInfo(e.handle, "FILE0000.MKD", 1, &info), 0u);
    EXPECT_GT(requests(*e.engine, 14).size(), fetches);
    const size_t again = requests(*e.engine, 14).size();
    EXPECT_EQ(DtFreeOpenFilesData(e.handle), 0u);
    ASSERT_EQ(DtGetFileHandleInfo(e.handle, "FILE0000.MKD", 1, &info), 0u);
    EXPECT_GT(requests(*e.engine, 14).size(), again);
    // With the open files fetched by the application, a handle fetch reads
    // the file and the sizing counts from that list: no usage or file-list
    // request of its own. A file not in it is looked for afresh.
    uint32_t files = 0;
    ASSERT_EQ(DtGetOpenFilesData(e.handle, &files), 0u);
    ASSERT_EQ(files, 2u);
    const size_t usages = requests(*e.engine, 15).size(), lists = requests(*e.engine, 51).size();
    ASSERT_EQ(DtGetFileHandlesData(e.handle, "file0001.mkd", &count), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(requests(*e.engine, 15).size(), usages);
    EXPECT_EQ(requests(*e.engine, 51).size(), lists);
    EXPECT_EQ(DtGetFileHandlesData(e.handle, "NOSUCH", &count), D_E_FILE_NOT_OPEN);
    EXPECT_GT(requests(*e.engine, 51).size(), lists);
    EXPECT_TRUE(malformed(*e.engine).empty());
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

ADMIN_TEST(AdminMonitor, ClientsTheirDetailsHandlesAndDisconnect) {
  Started started;
  Connected e = connect("admin-clients 3 4\nadmin-chunk 2\n");
  ASSERT_TRUE(e.engine);
  DtClientId id{};
  ClientInfo info{};
  EXPECT_EQ(DtGetCvnxClientInfo(e.handle, &id, &info), D_E_DATA_UNAVAILABLE);
  EXPECT_EQ(DtGetCvnxClientId(e.handle, 0, &id), D_E_DATA_UNAVAILABLE);
  uint32_t count = 0;
  ASSERT_EQ(DtGetCvnxClientsData(e.handle, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(DtGetCvnxClientId(e.handle, 3, &id), D_E_BAD_SEQUENCE);
  ASSERT_EQ(DtGetCvnxClientId(e.handle, 2, &id), 0u);
  EXPECT_EQ(id.bytes[0], 26u);
  EXPECT_EQ(id.bytes[12], 'W');
  EXPECT_EQ(u16(id.bytes + 14), 302u);
  ASSERT_EQ(DtGetCvnxClientInfo(e.handle, &id, &info), 0u);
  EXPECT_EQ(info.word0, 9002u);
  EXPECT_EQ(info.word2, 77u);
  EXPECT_STREQ(info.clientText, "host-2");
  EXPECT_EQ(info.word84, 200u);
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(info.words[k], 201u + k);
  EXPECT_EQ(info.word116, 64u);
  EXPECT_EQ(info.word118, 66u);
  EXPECT_EQ(info.word120, 208u);
  EXPECT_EQ(info.word124, 209u);
  EXPECT_STREQ(info.text, "client-2");

  // Handles of one client, in chunks.
  ASSERT_EQ(DtGetCvnxClientHandlesData(e.handle, &id, &count), 0u);
  ASSERT_EQ(count, 4u);
  for (uint32_t j = 0; j < 4; ++j) {
    ClientHandleInfo h{};
    ASSERT_EQ(DtGetCvnxClientHandleInfo(e.handle, nullptr, j, &h), 0u);
    EXPECT_EQ(h.word4, j);
    EXPECT_EQ(h.bytes[0], 10u);
    EXPECT_EQ(std::string(h.text), "chandle-2-" + std::to_string(j));
  }
  ClientHandleInfo h{};
  EXPECT_EQ(DtGetCvnxClientHandleInfo(e.handle, nullptr, 4, &h), D_E_BAD_SEQUENCE);

  // An id the list does not hold: compared by both halves.
  DtClientId other = id;
  other.bytes[15] ^= 1;
  EXPECT_EQ(DtGetCvnxClientInfo(e.handle, &other, &info), D_E_CLIENT_NOT_FOUND);
  other = id;
  other.bytes[0] ^= 1;
  EXPECT_EQ(DtDisconnectCvnxClient(e.handle, &other), D_E_CLIENT_NOT_FOUND);
  EXPECT_TRUE(requests(*e.engine, 10).empty());
  ASSERT_EQ(DtDisconnectCvnxClient(e.handle, &id), 0u);
  const std::vector<Seen> gone = requests(*e.engine, 10);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(sent(gone[0]), Bytes(id.bytes, id.bytes + 16));
  // The engine no longer knows it.
  EXPECT_EQ(DtGetCvnxClientInfo(e.handle, &id, &info), D_E_CLIENT_NOT_FOUND);
  EXPECT_EQ(DtGetCvnxClientHandlesData(e.handle, &id, &count), D_E_CLIENT_NOT_FOUND);
  EXPECT_EQ(DtFreeCvnxClientsData(e.handle), 0u);
  EXPECT_EQ(DtDisconnectCvnxClient(e.handle, &id), D_E_CLIENT_NOT_FOUND);
  EXPECT_EQ(DtGetCvnxClientHandleInfo(e.handle, nullptr, 0, &h), D_E_BAD_SEQUENCE);
  EXPECT_TRUE(malformed(*e.engine).empty());
}

ADMIN_TEST(AdminMonitor, UsageStatisticsAndVersion) {
  Started started;
  {
    Connected e = connect("admin-files 2 3\nadmin-clients 4 0\n");
    ASSERT_TRUE(e.engine);
    UsageInfoEx ex{};
    ASSERT_EQ(DtGetCvnxUsageEx(e.handle, &ex), 0u);
    // W0 2 files, W1 6 handles, W4 4 clients, the others 1000 + k.
    const uint32_t w[17] = {2, 6, 1002, 1003, 4, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016};
    const int order[17] = {5, 0, 10, 6, 1, 11, 8, 3, 12, 9, 4, 13, 14, 15, 16, 7, 2};
    EXPECT_EQ(ex.words[0], 11u);
    EXPECT_EQ(ex.words[2], 13u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(ex.words[3 + i], w[order[i]]) << i;
    UsageInfo cut{};
    ASSERT_EQ(DtGetCvnxUsage(e.handle, &cut), 0u);
    EXPECT_EQ(cut.words[1], 12u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(cut.counts[i], static_cast<uint16_t>(ex.words[3 + i]));
    UsageInfoEx2 ex2{};
    ASSERT_EQ(DtGetCvnxUsageEx2(e.handle, &ex2), 0u);
    EXPECT_EQ(0, std::memcmp(ex2.words, ex.words, sizeof ex.words));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ex2.words[20 + i], 2020u + i);
    EXPECT_EQ(DtGetCvnxUsageEx(e.handle, nullptr), D_E_NULL_POINTER);
    EngineVersionInfo v{};
    ASSERT_EQ(DtGetCvnxVersion(e.handle, &v), 0u);
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 10u);
    EXPECT_STREQ(v.platform, "LUVS");
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
  // The statistics' layout follows the version of the communications
  // component.
  struct Case {
    const char* version;
    uint32_t word40, word44, word48, tailFirst;
  } cases[] = {{"7.90", 0x0900000C, 0x0900000A, 0x0900000B, 0x0900000D},
               {"7.89", 0x0900000A, 0, 0, 0x0900000B},
               {"10.10", 0x0900000C, 0x0900000A, 0x0900000B, 0x0900000D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::string script;
    for (int component : {1, 5, 23, 25}) script += "admin-version " + std::to_string(component) + " 10.10 LUVS\n";
    for (int component : {10}) script += "admin-version " + std::to_string(component) + " " + c.version + " LUVS\n";
    Connected e = connect(script);
    ASSERT_TRUE(e.engine);
    CommStat s{};
    ASSERT_EQ(DtGetCvnxCommStat(e.handle, &s), 0u);
    EXPECT_EQ(u32(s.head + 36), 0x09000009u);
    EXPECT_EQ(s.word40, c.word40);
    EXPECT_EQ(u32(s.tail), c.tailFirst);
    CommStatEx x{};
    ASSERT_EQ(DtGetCvnxCommStatEx(e.handle, &x), 0u);
    EXPECT_EQ(x.word40, c.word40);
    EXPECT_EQ(x.word44, c.word44);
    EXPECT_EQ(x.word48, c.word48);
    EXPECT_EQ(u32(x.tail), c.tailFirst);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
  Connected e = connect("admin-status 2 9 4083\n");
  ASSERT_TRUE(e.engine);
  CommStat s{};
  EXPECT_EQ(DtGetCvnxCommStat(e.handle, &s), D_E_COMM_NOT_LOADED);
}

ADMIN_TEST(AdminMonitor, RelationalConnections) {
  Started started;
  struct Case {
    const char* script;
    uint32_t count;
  } cases[] = {
      {"admin-sql 5\n", 5},
      {"admin-sql 5\nadmin-chunk 2\n", 5},
      // A total above the records sent: only the records that came count.
      {"admin-sql 5\nadmin-total 50\n", 5},
      {"admin-sql 5\nadmin-chunk 2\nadmin-total 3\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Connected e = connect(c.script);
    ASSERT_TRUE(e.engine);
    SQLConnectionInfo2 wide{};
    EXPECT_EQ(DtGetSQLConnectionInfo2(e.handle, 0, &wide), D_E_DATA_UNAVAILABLE);
    uint32_t count = 0;
    ASSERT_EQ(DtGetSQLConnectionsData(e.handle, &count), 0u);
    ASSERT_EQ(count, c.count);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(DtGetSQLConnectionInfo2(e.handle, i, &wide), 0u);
      EXPECT_EQ(std::string(wide.text0), "user" + std::to_string(i));
      EXPECT_EQ(std::string(wide.text2), "/data/db" + std::to_string(i));
      EXPECT_EQ(std::string(wide.text3), std::string(60, 'h'));
      EXPECT_EQ(wide.word486, i);
      EXPECT_EQ(wide.id1, 0x5000u + i);
      EXPECT_EQ(wide.id2, 0x6000u + i);
      SQLConnectionInfo narrow{};
      ASSERT_EQ(DtGetSQLConnectionInfo(e.handle, i, &narrow), 0u);
      EXPECT_EQ(std::string(narrow.text3), std::string(40, 'h'));
      EXPECT_EQ(std::string(narrow.text4), "db" + std::to_string(i));
      EXPECT_EQ(narrow.word460, i);
      EXPECT_EQ(narrow.word464, 488u + i);
      EXPECT_EQ(narrow.id2, 0x6000u + i);
    }
    EXPECT_EQ(DtGetSQLConnectionInfo2(e.handle, count, &wide), D_E_BAD_SEQUENCE);
    // An id not in the list: nothing is sent.
    const uint32_t unknown[2] = {0x5001, 0x6002};
    EXPECT_EQ(DtDisconnectSQLConnection(e.handle, unknown), D_E_DATA_UNAVAILABLE);
    EXPECT_TRUE(requests(*e.engine, 5301).empty());
    const uint32_t known[2] = {0x5001, 0x6001};
    ASSERT_EQ(DtDisconnectSQLConnection(e.handle, known), 0u);
    const std::vector<Seen> gone = requests(*e.engine, 5301);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(sent(gone[0]), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0x50, 0, 0, 1, 0x60, 0, 0}));
    // The only list freed: the slots go, and come back zeroed.
    EXPECT_EQ(DtFreeSQLConnectionsData(e.handle), 0u);
    EXPECT_FALSE(qla::mon::SlotsExist());
    EXPECT_EQ(DtGetSQLConnectionInfo2(e.handle, 0, &wide), D_E_DATA_UNAVAILABLE);
    EXPECT_EQ(DtFreeSQLConnectionsData(e.handle), 0u);
    ASSERT_EQ(DtGetSQLConnectionsData(e.handle, &count), 0u);
    EXPECT_EQ(count, c.count == 5 ? 4u : c.count);
    for (int32_t other = -1; other < 10; ++other)
      if (other != e.handle) {
        EXPECT_EQ(qla::mon::SlotOf(other)->list, nullptr);
      }
    // Ending the connection drops its lists.
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
    EXPECT_FALSE(qla::mon::SlotsExist());
    EXPECT_TRUE(malformed(*e.engine).empty());
  }
}

ADMIN_TEST(AdminMonitor, DisconnectDropsTheLists) {
  Started started;
  Connected e = connect("admin-files 3 1\nadmin-clients 2 1\n");
  ASSERT_TRUE(e.engine);
  uint32_t count = 0;
  ASSERT_EQ(DtGetOpenFilesData(e.handle, &count), 0u);
  ASSERT_EQ(DtGetCvnxClientsData(e.handle, &count), 0u);
  ASSERT_EQ(DtGetFileHandlesData(e.handle, "FILE0000.MKD", &count), 0u);
  EXPECT_NE(qla::mon::FetchList(e.handle, qla::mon::kOpenFiles, &count), nullptr);
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
  for (uint32_t kind = 1; kind <= 4; ++kind) {
    EXPECT_EQ(qla::mon::FetchList(e.handle, kind, &count), nullptr);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(DtGetOpenFilesData(e.handle, &count), D_E_INVALID_HANDLE);
}

ADMIN_TEST_ENV(AdminMonitorText, NamesCrossBetweenTheCallersCodePageAndUtf8, "QX_ANSI_CODEPAGE=28591") {
  ASSERT_EQ(xInitCharset("qladmin.dll"), 0);
  std::string pluginError;
  ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;
  Started started;
  // A UTF-8 server's "Café.MKD" and "日本.MKD".
  const std::string cafe = "Caf\xC3\xA9.MKD";
  auto e = startEngine("admin-file " + cafe + " 2\nadmin-file \xE6\x97\xA5\xE6\x9C\xAC.MKD 0\n", "10.10");
  ASSERT_TRUE(e);
  ASSERT_TRUE(addEngine(kName, *e));
  // The caller's code page as Python's latin-1 codec writes it.
  const qxtest::PythonRun py =
      qxtest::pythonCached("import sys\nprint(sys.argv[1].encode('latin-1').hex())", {"Caf\u00e9.MKD"});
  ASSERT_TRUE(py.ok()) << py.out;
  std::string latin;
  const std::string hex = py.lines().at(0);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) latin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_EQ(latin, "Caf\xE9.MKD");
  int32_t local = -1, utf8 = -1;
  ASSERT_EQ(DtConnectServer(kName, "u", "p", &local), 0u);
  uint32_t count = 0;
  ASSERT_EQ(DtGetOpenFilesData(local, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(fileName(local, 0), latin);
  EXPECT_EQ(fileName(local, 1), "??.MKD");
  // A caller's name in its code page finds the UTF-8 entry, ignoring case.
  FileInfo info{};
  EXPECT_EQ(DtGetFileInfo(local, "caf\xE9.mkd", &info), 0u);
  EXPECT_EQ(info.fileId, 100u);
  EXPECT_EQ(DtGetFileHandlesData(local, latin.c_str(), &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DtDisconnect(local), 0u);

  // A UTF-8 caller gets the name as it is, cut only between characters.
  ASSERT_EQ(DtConnectServerUTF8(kName, "u", "p", &utf8), 0u);
  ASSERT_EQ(DtGetOpenFilesData(utf8, &count), 0u);
  EXPECT_EQ(fileName(utf8, 0), cafe);
  char name[16];
  std::memset(name, 'X', sizeof name);
  uint32_t length = 5;
  EXPECT_EQ(DtGetOpenFileName(utf8, 0, &length, name), D_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, cafe.size() + 1);
  EXPECT_EQ(std::string(name, 5), std::string("Caf\0\0", 5));
  EXPECT_EQ(DtDisconnect(utf8), 0u);
  QXComFlushFactoryCache();
}

// The cache alone (no library start: the cache does not need it).
TEST(AdminMonitorCache, StoreFetchAndDrop) {
  using namespace qla::mon;
  const int32_t h = 41;
  uint32_t count = 7;
  EXPECT_EQ(FetchList(h, kClients, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(DropList(h, kAllKinds));
  EXPECT_FALSE(HasConnectionObject(h));
  auto* first = new EntryList;
  StoreList(h, first, kClients, 3);
  StoreList(h, first, kClients, 3);
  EXPECT_EQ(FetchList(h, kClients, &count), first);
  EXPECT_EQ(count, 3u);
  // A different list replaces the first (which LeakSanitizer sees freed).
  auto* second = new EntryList;
  StoreList(h, second, kClients, 5);
  EXPECT_EQ(FetchList(h, kClients, &count), second);
  EXPECT_EQ(count, 5u);
  // The open files replace as the others do: the count names the new list.
  auto* files = new EntryList;
  StoreList(h, files, kOpenFiles, 2);
  auto* files2 = new EntryList;
  StoreList(h, files2, kOpenFiles, 4);
  EXPECT_EQ(FetchList(h, kOpenFiles, &count), files2);
  EXPECT_EQ(count, 4u);
  // The file handles keep no count.
  StoreList(h, new EntryList, kFileHandles, 9);
  EXPECT_NE(FetchList(h, kFileHandles, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(DropList(h, kClients));
  EXPECT_FALSE(DropList(h, kClients));
  EXPECT_EQ(FetchList(h, kClients, &count), nullptr);
  EXPECT_EQ(FetchList(h, kOpenFiles, &count), files2);
  EXPECT_TRUE(DropList(h, kAllKinds));
  EXPECT_EQ(FetchList(h, kOpenFiles, &count), nullptr);
  EXPECT_EQ(FetchList(h, kFileHandles, &count), nullptr);
  EXPECT_TRUE(HasConnectionObject(h));
  EXPECT_FALSE(HasConnectionObject(-1));
  // The local handle's slot is 0; handles past the table have none.
  EXPECT_FALSE(SlotsExist());
  EXPECT_EQ(SlotOf(DBU_SERVER_TABLE_SIZE), nullptr);
  SqlSlot* local = SlotOf(-1);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(SlotOf(0), local + 1);
  local->list = new SqlList;
  local->count = 1;
  FreeSlot(0);
  EXPECT_TRUE(SlotsExist());
  FreeSlot(-1);
  EXPECT_FALSE(SlotsExist());
  FreeMonitorCache();
}

// The chunk walker and the relational reader over hand-made replies.
TEST(AdminMonitorChunks, EntriesAreHeldToTheBytesReceived) {
  using namespace qla::mon;
  auto chunk = [](std::vector<uint32_t> lengths, uint32_t inReply) {
    Bytes r(20, 0);
    r[4] = static_cast<uint8_t>(inReply);
    for (uint32_t n : lengths) {
      Bytes e(n < 4 ? 4 : n, 0xEE);
      e[0] = static_cast<uint8_t>(n), e[1] = static_cast<uint8_t>(n >> 8), e[2] = e[3] = 0;
      r.insert(r.end(), e.begin(), e.end());
    }
    return r;
  };
  struct Case {
    Bytes reply;
    uint64_t capacity;  // 0: no bound
    uint16_t status;
    uint32_t taken;
    bool allFit;
  } cases[] = {
      {chunk({10, 20, 8}, 3), 0, 0, 3, true},
      {chunk({10, 20, 8}, 2), 0, 0, 2, true},        // only the number said
      {chunk({10, 20, 8}, 4), 0, D_E_FAILURE, 0, true},  // more said than came
      {chunk({10, 0, 8}, 3), 0, D_E_FAILURE, 0, true},   // length 0
      {chunk({10, 3}, 2), 0, D_E_FAILURE, 0, true},      // shorter than its length word
      {chunk({10, 20, 8}, 3), 30, 0, 2, false},       // the capacity stops it
      {Bytes(19, 0), 0, D_E_FAILURE, 0, true},
  };
  for (const Case& c : cases) {
    EntryList list;
    if (c.capacity) list.capacity = c.capacity;
    bool allFit = true;
    EXPECT_EQ(AppendChunk(&list, c.reply.data(), static_cast<uint32_t>(c.reply.size()), &allFit), c.status);
    EXPECT_EQ(list.count(), c.taken);
    if (c.status == 0) {
      EXPECT_EQ(allFit, c.allFit);
    }
  }
  // A length past the chunk.
  Bytes past = chunk({10, 20}, 2);
  past[30] = 200;
  EntryList list;
  bool allFit = true;
  EXPECT_EQ(AppendChunk(&list, past.data(), static_cast<uint32_t>(past.size()), &allFit), D_E_FAILURE);

  Bytes sql(4 + 2 * kSqlEntry, 0);
  sql[0] = 9, sql[2] = 3;  // total 9, three in this reply, two sent
  SqlList rows;
  uint32_t total = 0;
  EXPECT_EQ(AppendSqlChunk(&rows, sql.data(), static_cast<uint32_t>(sql.size()), 100, &total), D_E_FAILURE);
  sql[2] = 2;
  EXPECT_EQ(AppendSqlChunk(&rows, sql.data(), static_cast<uint32_t>(sql.size()), 1, &total), 0u);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(rows.count(), 1u);
}

}  // namespace
