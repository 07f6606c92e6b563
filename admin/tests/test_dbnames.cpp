// Database names and engine data sources against the record-level test
// engine: listing (the old 20-byte form, chunks with and without a resume
// key), reading one name, the information, creation, change, copy, drop
// and check of a database, the engine's data sources, the computer of a
// database, and replies whose counts and lengths run past what they hold.
#include <qladmin/dtdbnames.h>
#include <qlclient/utf8text.h>

#include "admintest.h"

using namespace qlatest;

namespace {

// Drives the library's database-name and data-source calls against a scripted engine and checks
// both ends: the status and values the caller gets, and the requests the engine recorded. A test
// starts the library, connects with a script and a version, makes its calls, then compares request
// codes, sizes and record bytes. The version decides which request form is expected, and the
// script decides which databases, data sources, statuses or false counts the engine answers with.
// Several tests preset outputs with odd values, which shows whether a call wrote them. An empty
// request log shows that a refusal came from the library itself.
constexpr const char* kName = "names-engine";

// The engines share one name, so a test can open a second connection to the same engine by kName,
// and a server name equal to kName means the connection's own name came back.
Connected connect(const std::string& script, const std::string& version) {
  return connectEngine(kName, script, version);
}

std::vector<Seen> requests(const qxtest::RlEngine& e, uint16_t option) { return requestsOf(e, option); }
Bytes sent(const Seen& s) { return sendBuffer(s); }

std::vector<std::string> allNames(int32_t h, uint32_t count) {
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= count; ++i) {
    char name[64] = {};
    // Set anew for each name, because the call uses the size both for the room it is given and for
    // the length it reports.
    uint32_t size = sizeof name;
    EXPECT_EQ(DtGetDbName(h, i, &size, name), 0u);
    names.emplace_back(name);
  }
  return names;
}

ADMIN_TEST(AdminDbNames, ListsNamesInEveryFormWithoutTheSystemDatabase) {
  Started started;
  // Before any listing of any handle.
  char name[64] = {};
  uint32_t size = sizeof name;
  // 7009 says that there is no list at all. Once a list exists, a sequence outside it or a handle
  // it does not belong to gives 7008, and an unknown handle gives 7001.
  EXPECT_EQ(DtGetDbName(LOCAL_DB_CONNECTION, 1, &size, name), 7009u);
  struct Case {
    const char* version;
    uint16_t option;   // the listing's request
    uint32_t sendSize; // of the first listing request
    bool utf8Mark;
  } cases[] = {{"9.50", 4117, 0, false}, {"10.10", 4168, 4, true}, {"11.10", 4168, 67, true}};
  // The version picks the listing's form: 9.50 uses request 4117 with 20-byte names, 10.10 uses
  // 4168 without a resume key, and 11.10 uses 4168 with room for one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Only the system database: nothing to list.
    {
      Connected e = connect("", c.version);
      ASSERT_TRUE(e.engine);
      uint32_t count = 99;
      ASSERT_EQ(DtGetDbNamesData(e.handle, &count), 0u);
      EXPECT_EQ(count, 0u);
      size = sizeof name;
      // An empty list is still a list, so the answer is 7008 and not 7009.
      EXPECT_EQ(DtGetDbName(e.handle, 1, &size, name), 7008u);
      EXPECT_EQ(DtFreeDbNamesData(e.handle), 0u);
      EXPECT_EQ(DtDisconnect(e.handle), 0u);
    }
    // The system database stands between the two others, so leaving it out must also close the
    // gap: sequence 2 has to be "sales".
    Connected e = connect("admin-db EMPLOYEE /d/emp /d/emp\nadmin-db QuilletSysDB /x /x\nadmin-db sales /d/s -\n",
                          c.version);
    ASSERT_TRUE(e.engine);
    uint32_t count = 0;
    ASSERT_EQ(DtGetDbNamesData(e.handle, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(allNames(e.handle, count), (std::vector<std::string>{"EMPLOYEE", "sales"}));
    // Sequence 0 and past the count.
    size = sizeof name;
    EXPECT_EQ(DtGetDbName(e.handle, 0, &size, name), 7008u);
    EXPECT_EQ(DtGetDbName(e.handle, 3, &size, name), 7008u);
    // Too small: the size needed and as much as fits.
    size = 5;
    std::memset(name, 'X', sizeof name);
    EXPECT_EQ(DtGetDbName(e.handle, 1, &size, name), 7003u);
    EXPECT_EQ(size, 9u);
    EXPECT_STREQ(name, "EMPL");
    // Exactly the reported size must be enough.
    size = 9;
    EXPECT_EQ(DtGetDbName(e.handle, 1, &size, name), 0u);
    EXPECT_STREQ(name, "EMPLOYEE");
    // Another handle's list is not this one's.
    EXPECT_EQ(DtGetDbName(LOCAL_DB_CONNECTION, 1, &size, name), 7008u);
    EXPECT_EQ(DtGetDbName(e.handle + 1, 1, &size, name), 7001u);

    const std::vector<Seen> counts = requests(*e.engine, 4115);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].kind, DBU_KIND_GET);  // never the UTF-8 mark
    const std::vector<Seen> lists = requests(*e.engine, c.option);
    ASSERT_GE(lists.size(), 1u);
    EXPECT_EQ((lists[0].kind & DBU_KIND_UTF8) != 0, c.utf8Mark);
    if (c.option == 4117) {
      // Room for four names of 20 bytes: 2 + 80 + 1 = 83 bytes sent, with the 80 in the first
      // word.
      EXPECT_EQ(lists[0].sendSize, 2u + 4 * 20 + 1);
      EXPECT_EQ(u16(sent(lists[0]).data()), 80u);
    } else {
      EXPECT_EQ(lists[0].sendSize, c.sendSize);
      EXPECT_EQ(lists[0].receiveSize, 48388u);
      EXPECT_EQ(u32(sent(lists[0]).data()), 768u);
    }
    EXPECT_TRUE(malformed(*e.engine).empty());
    EXPECT_EQ(DtFreeDbNamesData(e.handle), 0u);
    size = sizeof name;
    // Freeing brings back the state from before the listing, so the status is 7009 again.
    EXPECT_EQ(DtGetDbName(e.handle, 1, &size, name), 7009u);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

ADMIN_TEST(AdminDbNames, ChunkedListingResumesWithTheEnginesKey) {
  Started started;
  Connected e = connect("admin-dbs db 1000\n", "11.10");
  ASSERT_TRUE(e.engine);
  uint32_t count = 0;
  ASSERT_EQ(DtGetDbNamesData(e.handle, &count), 0u);
  EXPECT_EQ(count, 1000u);
  const std::vector<std::string> names = allNames(e.handle, count);
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "db0001");
  // The system database takes one of the first chunk's 768 entries, which leaves 767 names for the
  // caller. The chunk therefore ends with db0767, and the next name has to follow without a gap or
  // a repeat.
  EXPECT_EQ(names[766], "db0767");
  EXPECT_EQ(names.back(), "db1000");
  // 1001 counted names: 1 + 1001 x 1.1 / 768 = 2 chunks; the second asks
  // after the first chunk's last name.
  const std::vector<Seen> chunks = requests(*e.engine, 4168);
  ASSERT_EQ(chunks.size(), 2u);
  const Bytes first = sent(chunks[0]), second = sent(chunks[1]);
  // Both requests have the same size whether or not a key is filled in: 4 bytes, a 2-byte key
  // length, and 61 bytes of room for the key.
  ASSERT_EQ(first.size(), 67u);
  ASSERT_EQ(second.size(), 67u);
  // A length of 0 means no key, so the listing starts at the beginning.
  EXPECT_EQ(u16(first.data() + 4), 0u);
  // The length counts itself and the terminator: 2 + 6 + 1 = 9 for "db0767".
  EXPECT_EQ(u16(second.data() + 4), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data() + 6)), "db0767");
  EXPECT_EQ(DtFreeDbNamesData(e.handle), 0u);
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
}

ADMIN_TEST(AdminDbNames, RepliesThatClaimMoreThanTheyHoldGiveAStatus) {
  Started started;
  struct Case {
    const char* version;
    const char* script;
    uint16_t status;
  } cases[] = {
      {"9.50", "admin-db a /a /a\nadmin-names-count 50\n", 7004},    // 1000 name bytes claimed, 20 sent
      {"10.10", "admin-db a /a /a\nadmin-names-count 50\n", 7004},   // 50 entries claimed, 2 sent
      {"10.10", "admin-db a /a /a\nadmin-chunk-len 4000\n", 7004},   // the last entry runs past the chunk
      {"10.10", "admin-db a /a /a\nadmin-chunk-len 2\n", 7004},      // an entry shorter than its length word
      {"9.50", "admin-db a /a /a\nadmin-names-count 4000\n", 7004},  // 4000 x 20 bytes do not fit a request
      {"10.10", "admin-db a /a /a\nadmin-status 25 4168 2301\n", 7013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Connected e = connect(c.script, c.version);
    ASSERT_TRUE(e.engine);
    // The preset 77 must survive, because a failed listing leaves the caller's count alone.
    uint32_t count = 77;
    EXPECT_EQ(DtGetDbNamesData(e.handle, &count), c.status);
    EXPECT_EQ(count, 77u);
    char name[32];
    uint32_t size = sizeof name;
    // Checks just that no name comes back after a failed listing, whichever status reports it.
    EXPECT_NE(DtGetDbName(e.handle, 1, &size, name), 0u);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

ADMIN_TEST(AdminDbNames, InformationCreationChangeCopyDropAndCheck) {
  Started started;
  // The whole sequence runs against both request forms. Creation is 4113 or 4166 and change is
  // 4118 or 4167, while information, copy and drop keep one code.
  for (const char* version : {"9.50", "10.10"}) {
    SCOPED_TRACE(version);
    Connected e = connect("admin-db EMP /dict/emp /files/emp 0x2B 932\n", version);
    ASSERT_TRUE(e.engine);
    const int32_t h = e.handle;
    uint32_t flags = 0;
    // The lower-case name finds EMP, so the lookup ignores case.
    ASSERT_EQ(DtGetDbFlags(h, "emp", &flags), 0u);
    // Bit 4 is not reported among the flags. 0x2B does not contain it and comes back whole;
    // further down, 0x3F comes back as 0x3B.
    EXPECT_EQ(flags, 0x2Bu & ~4u);
    uint16_t codePage = 0;
    ASSERT_EQ(DtGetDbCodePage(h, "EMP", &codePage), 0u);
    EXPECT_EQ(codePage, 932u);
    char text[64] = {};
    uint32_t size = 5;
    EXPECT_EQ(DtGetDbDictionaryPath(h, "EMP", &size, text), 7003u);
    EXPECT_EQ(size, 10u);
    // Uses the size the failed call just reported: "/dict/emp" needs 9 + 1 = 10 bytes, and exactly
    // that must do.
    ASSERT_EQ(DtGetDbDictionaryPath(h, "EMP", &size, text), 0u);
    EXPECT_STREQ(text, "/dict/emp");
    size = sizeof text;
    ASSERT_EQ(DtGetDbDataPath(h, "EMP", &size, text), 0u);
    EXPECT_STREQ(text, "/files/emp");
    EXPECT_EQ(DtGetDbFlags(h, "NOPE", &flags), 7013u);
    uint32_t secured = 9;
    EXPECT_EQ(DtIsDatabaseSecured(h, "EMP", &secured), 0u);
    EXPECT_EQ(secured, 0u);
    EXPECT_EQ(DtIsDatabaseSecured(h, "NOPE", &secured), 7013u);
    // A null name is refused with 7002, unlike a name the engine does not know, which gives 7013.
    EXPECT_EQ(DtGetDbFlags(h, nullptr, &flags), 7002u);
    const std::vector<Seen> info = requests(*e.engine, 4116);
    ASSERT_FALSE(info.empty());
    const Bytes record = sent(info[0]);
    const bool utf8 = std::string(version) == "10.10";
    EXPECT_EQ(u16(record.data()), utf8 ? 1539u : 513u);
    EXPECT_EQ(u16(record.data() + 2), utf8 ? 768u : 256u);
    // The record goes out at the full size its answer may take, so send and receive sizes match.
    EXPECT_EQ(info[0].receiveSize, info[0].sendSize);

    // Creation: names of 21 characters are refused before anything is sent.
    EXPECT_EQ(DtCreateDatabase(h, "ABCDEFGHIJKLMNOPQRSTU", "/d", "/f", 0), 7004u);
    EXPECT_EQ(DtCreateDatabase2(h, "NEW", "/dict/new", "", 0x3F, 1252), 0u);
    EXPECT_EQ(DtCreateDatabase(h, "NEW", "/dict/new", "", 0), 7012u);
    ASSERT_EQ(DtGetDbFlags(h, "NEW", &flags), 0u);
    EXPECT_EQ(flags, 0x3Bu);
    size = sizeof text;
    ASSERT_EQ(DtGetDbDataPath(h, "NEW", &size, text), 0u);
    EXPECT_STREQ(text, "/dict/new");  // no data-file locations: the dictionary's
    const std::vector<Seen> creates = requests(*e.engine, utf8 ? 4166 : 4113);
    // Of the three creation calls, two reached the engine. The 21-character name was stopped in
    // the library, and the duplicate was refused by the engine.
    ASSERT_EQ(creates.size(), 2u);
    // The path is counted twice: 23 fixed bytes, 3 for "NEW", and 9 for "/dict/new" as dictionary
    // and again as data location. The library fills in the empty location before it sends.
    EXPECT_EQ(creates[0].sendSize, 23u + 3 + 9 + 9);
    EXPECT_EQ(sent(creates[0])[6], 1u);  // bit 4 goes with the creation

    // A change that keeps flags and code page sends them as they were.
    ASSERT_EQ(DtModifyDatabase(h, "EMP", nullptr, nullptr, "/files/emp2", DT_DB_KEEP_FLAGS), 0u);
    const std::vector<Seen> changes = requests(*e.engine, utf8 ? 4167 : 4118);
    ASSERT_EQ(changes.size(), 1u);
    const Bytes change = sent(changes[0]);
    // The last two bytes are the code page, low byte first: 0x03A4 = 932. The caller did not pass
    // it, so the library had to supply the database's current value.
    EXPECT_EQ(Bytes(change.begin() + 4, change.begin() + 11), (Bytes{1, 1, 0, 1, 1, 0xA4, 0x03}));
    ASSERT_EQ(DtGetDbCodePage(h, "EMP", &codePage), 0u);
    EXPECT_EQ(codePage, 932u);
    size = sizeof text;
    ASSERT_EQ(DtGetDbDataPath(h, "EMP", &size, text), 0u);
    EXPECT_STREQ(text, "/files/emp2");
    size = sizeof text;
    ASSERT_EQ(DtGetDbDictionaryPath(h, "EMP", &size, text), 0u);
    EXPECT_STREQ(text, "/dict/emp");
    // Renamed, new flags and code page.
    ASSERT_EQ(DtModifyDatabase2(h, "EMP", "STAFF", nullptr, nullptr, 2, 437), 0u);
    ASSERT_EQ(DtGetDbFlags(h, "STAFF", &flags), 0u);
    EXPECT_EQ(flags, 2u);
    ASSERT_EQ(DtGetDbCodePage(h, "STAFF", &codePage), 0u);
    EXPECT_EQ(codePage, 437u);
    // After the rename the old name is unknown.
    EXPECT_EQ(DtModifyDatabase(h, "EMP", nullptr, nullptr, nullptr, 0), 7013u);

    // Copy: a 21-character new name, a missing source, an empty dictionary.
    EXPECT_EQ(DtCopyDatabase(h, "STAFF", "", "", "ABCDEFGHIJKLMNOPQRSTU", "/d", "/f"), 7034u);
    EXPECT_EQ(DtCopyDatabase(h, "STAFF", "", "", "COPY", "", "/f"), 7004u);
    EXPECT_EQ(DtCopyDatabase(h, "STAFF", "", nullptr, "COPY", "/d", "/f"), 7002u);
    EXPECT_EQ(DtCopyDatabase(h, "GONE", "", "", "COPY", "/d", "/f"), 7013u);
    // None of the four calls above sent a copy request, so the missing source too is noticed
    // before the copy itself is asked for.
    EXPECT_TRUE(requests(*e.engine, 4131).empty());
    ASSERT_EQ(DtCopyDatabase(h, "STAFF", "x", "y", "COPY", "/dict/copy", ""), 0u);
    // The target name is already taken by the database created above.
    EXPECT_EQ(DtCopyDatabase(h, "STAFF", "x", "y", "NEW", "/dict/copy", ""), 7012u);
    size = sizeof text;
    ASSERT_EQ(DtGetDbDictionaryPath(h, "COPY", &size, text), 0u);
    EXPECT_STREQ(text, "/dict/copy");

    // Check and drop.
    EXPECT_EQ(DtCheckDbInfo(h, "COPY", 5), 0u);
    EXPECT_EQ(DtCheckDbInfo(h, "GONE", 5), 7013u);
    EXPECT_EQ(DtDropDatabase(h, "ABCDEFGHIJKLMNOPQRSTU", 0), 7004u);
    EXPECT_EQ(DtDropDatabase(h, "COPY", 1), 0u);
    EXPECT_EQ(DtDropDatabase(h, "COPY", 1), 7013u);
    const std::vector<Seen> drops = requests(*e.engine, 4114);
    // Three drop calls were made after the check, but the name of 21 characters was not sent. The
    // second drop of COPY did go out and failed at the engine.
    ASSERT_EQ(drops.size(), 2u);
    // Four fixed bytes and the four letters of "COPY", with no terminator. The first byte carries
    // the caller's option.
    EXPECT_EQ(drops[0].sendSize, 4u + 4);
    EXPECT_EQ(sent(drops[0])[0], 1u);
    EXPECT_TRUE(malformed(*e.engine).empty());
    EXPECT_EQ(DtDisconnect(h), 0u);
  }
}

ADMIN_TEST(AdminDbNames, StatusesOfCreationAndCopyMapPerExport) {
  Started started;
  // The first column is the engine's status and the others are what each export makes of it. For
  // example, 2343 becomes 7035 from a copy but 7004 from a creation or a change.
  struct Case {
    uint16_t engine, create, copy, modify;
  } cases[] = {{94, 7011, 7011, 7004},   {290, 7016, 7016, 7004},  {2303, 7012, 7012, 7012},
               {2304, 7024, 7024, 7004}, {2305, 7039, 7039, 7004}, {2313, 7017, 7017, 7004},
               {2316, 7042, 7004, 7004}, {2343, 7004, 7035, 7004}, {2344, 7004, 7036, 7004},
               {2345, 7004, 7037, 7004}, {2346, 7004, 7038, 7004}, {2348, 7004, 7041, 7004},
               {2349, 7064, 7004, 7004}, {2350, 7047, 7004, 7047}, {4116, 7011, 7011, 7011},
               {4204, 7004, 7004, 7045}};
  // The source has to exist, because the copy looks it up first and would otherwise end with 7013
  // before its scripted status is reached.
  std::string script = "admin-db SRC /d /f\n";
  // Writes 16 x 3 = 48 status lines, one per case and request code, in the order in which the loop
  // below uses them. A call that sent its request twice would shift the cases after it.
  for (const Case& c : cases)
    for (int option : {4166, 4131, 4167}) script += "admin-status 25 " + std::to_string(option) + " " + std::to_string(c.engine) + "\n";
  Connected e = connect(script, "10.10");
  ASSERT_TRUE(e.engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    EXPECT_EQ(DtCreateDatabase(e.handle, "X", "/d", "/f", 0), c.create);
    EXPECT_EQ(DtCopyDatabase(e.handle, "SRC", "", "", "Y", "/d", "/f"), c.copy);
    EXPECT_EQ(DtModifyDatabase(e.handle, "SRC", nullptr, nullptr, nullptr, 0), c.modify);
  }
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
}

ADMIN_TEST(AdminDbNames, EngineDataSources) {
  Started started;
  // The -1 is the open mode as the server keeps it, which the library reports as
  // DT_DSN_ACCELERATED further down.
  Connected e = connect("admin-dsn Sales first-text second-text -1\n", "10.10");
  ASSERT_TRUE(e.engine);
  const int32_t h = e.handle;
  // Refused before anything is sent.
  EXPECT_EQ(DtCreateDSN(h, "Emp1", "a", "b", 4), 7021u);
  EXPECT_EQ(DtCreateDSN2(h, "Emp1", "a", "b", 0, 3), 7046u);
  EXPECT_EQ(DtCreateDSN(h, "1emp", "a", "b", 0), 7018u);
  EXPECT_EQ(DtCreateDSN(h, "a;b", "a", "b", 0), 7018u);
  EXPECT_EQ(DtModifyDSN(h, "Sales", "a", "b", 9), 7021u);
  uint32_t count = 0;
  EXPECT_EQ(DtCountDSNs(h, &count, 2), 7040u);
  uint32_t size = 64;
  char list[64] = {};
  EXPECT_EQ(DtListDSNs(h, &size, list, 2), 7040u);
  for (uint16_t option : {5200, 5203, 5205, 5201})
    EXPECT_TRUE(requests(*e.engine, option).empty()) << option;

  // Create in both forms; the open modes as the server keeps them.
  ASSERT_EQ(DtCreateDSN(h, "Emp1", "the first", "the second", DT_DSN_READ_ONLY), 0u);
  ASSERT_EQ(DtCreateDSN2(h, "Emp2", "f2", "s2", DT_DSN_EXCLUSIVE, 2), 0u);
  EXPECT_EQ(DtCreateDSN(h, "Emp1", "x", "y", 0), 7012u);
  const std::vector<Seen> creates = requests(*e.engine, 5200);
  // The duplicate Emp1 is the second request; its 7012 comes from the engine.
  ASSERT_EQ(creates.size(), 2u);
  // 14 fixed bytes, 4 for "Emp1", 9 for "the first", 10 for "the second" and 1 more make 38.
  EXPECT_EQ(creates[0].sendSize, 14u + 4 + 9 + 10 + 1);
  const std::vector<Seen> creates2 = requests(*e.engine, 5205);
  ASSERT_EQ(creates2.size(), 1u);
  // The newer form carries the extra value in the record's second word.
  EXPECT_EQ(u16(sent(creates2[0]).data() + 2), 2u);
  EXPECT_EQ(creates2[0].sendSize, 16u + 4 + 2 + 2 + 2);

  char first[32] = {}, second[32] = {};
  uint32_t s1 = sizeof first, s2 = sizeof second, mode = 99;
  ASSERT_EQ(DtGetDSNEx(h, "Emp1", &s1, first, &s2, second, &mode), 0u);
  EXPECT_STREQ(first, "the first");
  EXPECT_STREQ(second, "the second");
  EXPECT_EQ(mode, DT_DSN_READ_ONLY);
  s1 = 9;  // one short of "the first" and its terminator
  s2 = sizeof second;
  EXPECT_EQ(DtGetDSN(h, "Emp1", &s1, first, &s2, second), 7003u);
  EXPECT_EQ(s1, 10u);
  // Both sizes are reported even though only the first buffer was too small: 10 + 1 for "the
  // second".
  EXPECT_EQ(s2, 11u);
  s1 = sizeof first;
  s2 = sizeof second;
  ASSERT_EQ(DtGetDSNEx(h, "Sales", &s1, first, &s2, second, &mode), 0u);
  EXPECT_EQ(mode, DT_DSN_ACCELERATED);
  // The oldest read reports a missing data source as 7004, while the extended one says 7013.
  EXPECT_EQ(DtGetDSN(h, "None", &s1, first, &s2, second), 7004u);
  EXPECT_EQ(DtGetDSNEx(h, "None", &s1, first, &s2, second, &mode), 7013u);
  uint16_t value = 9;
  s1 = sizeof first;
  s2 = sizeof second;
  ASSERT_EQ(DtGetDSNEx2(h, "Emp2", &s1, first, &s2, second, &mode, &value), 0u);
  EXPECT_STREQ(first, "f2");
  EXPECT_EQ(mode, DT_DSN_EXCLUSIVE);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(requests(*e.engine, 5207).back().kind, DBU_KIND_GET);  // no UTF-8 mark

  // Change, list, count, delete.
  ASSERT_EQ(DtModifyDSN2(h, "Emp1", "new first", "s", DT_DSN_NORMAL, 1), 0u);
  s1 = sizeof first;
  s2 = sizeof second;
  ASSERT_EQ(DtGetDSNEx2(h, "Emp1", &s1, first, &s2, second, &mode, &value), 0u);
  EXPECT_STREQ(first, "new first");
  EXPECT_EQ(mode, DT_DSN_NORMAL);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(DtCountDSNs(h, &count, 0), 0u);
  // Sales, Emp1 and Emp2. The refused duplicate must not have added a fourth.
  EXPECT_EQ(count, 3u);
  // The list grows from 7 bytes to what the engine says it needs.
  size = 8;
  EXPECT_EQ(DtListDSNs(h, &size, list, 1), 7003u);
  // Five, four and four letters, two semicolons and the terminator: 5 + 4 + 4 + 2 + 1 = 16.
  EXPECT_EQ(size, 16u);
  ASSERT_EQ(DtListDSNs(h, &size, list, 1), 0u);
  EXPECT_STREQ(list, "Sales;Emp1;Emp2");
  EXPECT_EQ(size, 16u);
  const std::vector<Seen> lists = requests(*e.engine, 5203);
  ASSERT_GE(lists.size(), 3u);
  // The last call was given 16 bytes, yet it too begins by asking for 7 and then repeats the
  // request with the larger size.
  EXPECT_EQ(lists[lists.size() - 2].receiveSize, 7u);
  EXPECT_EQ(lists.back().receiveSize, 21u);
  ASSERT_EQ(DtDeleteDSN(h, "Emp1"), 0u);
  ASSERT_EQ(DtDeleteDSN(h, "Emp2"), 0u);
  ASSERT_EQ(DtDeleteDSN(h, "Sales"), 0u);
  EXPECT_EQ(requests(*e.engine, 5202).front().sendSize, 14u + 4);
  size = sizeof list;
  std::memset(list, 'X', sizeof list);
  ASSERT_EQ(DtListDSNs(h, &size, list, 0), 0u);
  // An empty list succeeds with size 0, not 1, although the terminator is still written over the
  // X.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(list[0], 0);
  EXPECT_TRUE(malformed(*e.engine).empty());
  EXPECT_EQ(DtDisconnect(h), 0u);
}

ADMIN_TEST(AdminDbNames, DataSourceRepliesAndOldEngines) {
  Started started;
  // A value above 2 decides the result of the newer read.
  {
    Connected e = connect("admin-dsn D1 a b 0 1\nadmin-dsn-value 3\n", "10.10");
    ASSERT_TRUE(e.engine);
    char first[8], second[8];
    uint32_t s1 = sizeof first, s2 = sizeof second, mode = 0;
    uint16_t value = 77;
    EXPECT_EQ(DtGetDSNEx2(e.handle, "D1", &s1, first, &s2, second, &mode, &value), 7046u);
    // The preset stays, so a value out of range is not handed to the caller.
    EXPECT_EQ(value, 77u);
    s1 = 1;  // even with a buffer too small
    EXPECT_EQ(DtGetDSNEx2(e.handle, "D1", &s1, first, &s2, second, &mode, &value), 7046u);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
  // An open mode the library does not know.
  {
    Connected e = connect("admin-dsn D1 a b -9\n", "10.10");
    ASSERT_TRUE(e.engine);
    char first[8], second[8];
    uint32_t s1 = sizeof first, s2 = sizeof second, mode = 0;
    EXPECT_EQ(DtGetDSNEx(e.handle, "D1", &s1, first, &s2, second, &mode), 7021u);
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
  // Engines before 7.50 have no engine data sources.
  {
    Connected e = connect("admin-dsn D1 a b 0\n", "7.00");
    ASSERT_TRUE(e.engine);
    char first[8], second[8];
    uint32_t s1 = sizeof first, s2 = sizeof second, mode = 0, count = 0;
    uint16_t value = 0;
    EXPECT_EQ(DtCreateDSN(e.handle, "D2", "a", "b", 0), 7004u);
    EXPECT_EQ(DtCreateDSN2(e.handle, "D2", "a", "b", 0, 0), 7004u);
    EXPECT_EQ(DtModifyDSN(e.handle, "D1", "a", "b", 0), 7004u);
    EXPECT_EQ(DtModifyDSN2(e.handle, "D1", "a", "b", 0, 0), 7004u);
    EXPECT_EQ(DtDeleteDSN(e.handle, "D1"), 7004u);
    EXPECT_EQ(DtGetDSN(e.handle, "D1", &s1, first, &s2, second), 7004u);
    EXPECT_EQ(DtGetDSNEx(e.handle, "D1", &s1, first, &s2, second, &mode), 7004u);
    EXPECT_EQ(DtGetDSNEx2(e.handle, "D1", &s1, first, &s2, second, &mode, &value), 7004u);
    EXPECT_EQ(DtCountDSNs(e.handle, &count, 0), 7004u);
    uint32_t size = 8;
    EXPECT_EQ(DtListDSNs(e.handle, &size, first, 0), 7004u);
    // The data-source requests seen in these tests have codes from 5200 up. None of them arrived,
    // so the library refuses from the engine's version alone.
    for (const Seen& s : seen(*e.engine)) EXPECT_LT(s.option, 5200u) << s.option;
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

ADMIN_TEST(AdminDbNames, ServerOfADatabase) {
  Started started;
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  std::string upperHost = host;
  // The server taken from a location comes back in capitals, so the host name is raised the same
  // way before comparing.
  for (char& ch : upperHost) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The NTSV mark makes the library read the server out of the dictionary's location. With LUVS in
  // the last case, the same location is ignored.
  const std::string windows = "admin-version 1 10.10 NTSV\nadmin-version 25 10.10 NTSV\n";
  // A location that starts with two equal slashes names its server, and isLocal is 1 when that is
  // this machine. A drive letter gives the connection's name. A missing server name, mixed slashes
  // or a relative path give 7004.
  struct Case {
    std::string script;
    std::string database;
    uint16_t status;
    std::string server;
    uint16_t isLocal;
  } cases[] = {
      {windows + "admin-db D \\\\server2\\share\\dict -\n", "D", 0, "SERVER2", 0},
      {windows + "admin-db D //" + std::string(host) + "/vol/dict -\n", "D", 0, upperHost, 1},
      {windows + "admin-db D c:\\data\\dict -\n", "D", 0, kName, 0},
      {windows + "admin-db D \\\\\\dict -\n", "D", 7004, "", 0},
      {windows + "admin-db D \\/x/dict -\n", "D", 7004, "", 0},
      {windows + "admin-db D relative -\n", "D", 7004, "", 0},
      {windows, "NONE", 7013, "", 0},
      // A Linux server: the connection's name whatever the location says.
      {"admin-version 1 10.10 LUVS\nadmin-version 25 10.10 LUVS\nadmin-db D \\\\server2\\share\\dict -\n", "D", 0,
       kName, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Connected e = connect(c.script, "10.10");
    ASSERT_TRUE(e.engine);
    char server[128] = {};
    uint32_t size = sizeof server;
    uint16_t isLocal = 9;
    EXPECT_EQ(DtGetDbServerName(e.handle, c.database.c_str(), &size, server, &isLocal), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(server), c.server);
      EXPECT_EQ(isLocal, c.isLocal);
      EXPECT_EQ(size, c.server.size() + 1);
      // The length without its terminator: "SERVER2" needs 8 bytes, so 7 must fail and report 8.
      size = static_cast<uint32_t>(c.server.size());  // one short
      EXPECT_EQ(DtGetDbServerName(e.handle, c.database.c_str(), &size, server, &isLocal), 7003u);
      EXPECT_EQ(size, c.server.size() + 1);
    }
    EXPECT_EQ(DtDisconnect(e.handle), 0u);
  }
}

}  // namespace

namespace {

// Code page 28591 is Latin-1, where one byte stands for one character. It is set in the child's
// environment, so it is in place before any of the child's code runs.
ADMIN_TEST_ENV(AdminDbNamesText, NamesCrossBetweenTheCallersCodePageAndUtf8, "QX_ANSI_CODEPAGE=28591") {
  ASSERT_EQ(xInitCharset("qladmin.dll"), 0);
  // ADMIN_TEST_ENV does not register the crypto plug-ins, so the body does it before the library
  // starts.
  std::string pluginError;
  ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;
  Started started;
  // A UTF-8 server: "café" and a name the caller's code page cannot show.
  Connected e = connect("admin-db caf\xC3\xA9 /d/c /d/c\nadmin-db \xE6\x97\xA5\xE6\x9C\xAC /d/j /d/j\n", "10.10");
  ASSERT_TRUE(e.engine);
  uint32_t count = 0;
  ASSERT_EQ(DtGetDbNamesData(e.handle, &count), 0u);
  // The two UTF-8 bytes C3 A9 become the single byte E9. The second name has two characters that
  // Latin-1 lacks, and each becomes a question mark.
  EXPECT_EQ(allNames(e.handle, count), (std::vector<std::string>{"caf\xE9", "??"}));
  // Created in the caller's code page, on the wire in UTF-8.
  ASSERT_EQ(DtCreateDatabase(e.handle, "na\xEFve", "/d/n\xE9", "", 0), 0u);
  const std::vector<Seen> creates = requests(*e.engine, 4166);
  ASSERT_EQ(creates.size(), 1u);
  const Bytes record = sent(creates[0]);
  // The name grows from 5 bytes to 6, as EF turns into C3 AF. Its length word counts itself and
  // the terminator: 2 + 6 + 1 = 9.
  EXPECT_EQ(Bytes(record.begin() + 14, record.begin() + 14 + 9), (Bytes{9, 0, 'n', 'a', 0xC3, 0xAF, 'v', 'e', 0}));
  // Five characters in the caller's code page, six bytes on the wire. The length must be taken
  // after the conversion, or the path would lose its last byte.
  EXPECT_EQ(u16(record.data() + 2), 6u);  // the dictionary's length in UTF-8
  char text[32] = {};
  uint32_t size = sizeof text;
  ASSERT_EQ(DtGetDbDictionaryPath(e.handle, "na\xEFve", &size, text), 0u);
  EXPECT_STREQ(text, "/d/n\xE9");
  EXPECT_EQ(DtFreeDbNamesData(e.handle), 0u);
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
  // Done here because ADMIN_TEST_ENV, unlike ADMIN_TEST, does not flush the cache after the body.
  QXComFlushFactoryCache();
}

}  // namespace

namespace {

// A UTF-8 caller's engine data source named with an accented letter is
// created; a caller of the local code page gets the same check on its own
// bytes.
ADMIN_TEST(AdminDbNames, DataSourceNamesInTheCallersEncoding) {
  Started started;
  Connected e = connect("", "10.10");
  ASSERT_TRUE(e.engine);
  int32_t utf8 = -1;
  // A second connection to the same engine, this time with a UTF-8 caller. The name check follows
  // the handle's encoding.
  ASSERT_EQ(DtConnectServerUTF8(kName, "u", "p", &utf8), 0u);
  EXPECT_EQ(DtCreateDSN(utf8, "\xC3\x84rger", "a", "b", 0), 0u);
  // The accented letter is accepted, but the semicolon is still found behind it.
  EXPECT_EQ(DtCreateDSN(utf8, "\xC3\x84rger;", "a", "b", 0), 7018u);
  // A lone E9 is a letter in Latin-1 but an incomplete sequence in UTF-8, so it is refused on this
  // handle.
  EXPECT_EQ(DtCreateDSN(utf8, "caf\xE9", "a", "b", 0), 7018u);
  const std::vector<Seen> creates = requests(*e.engine, 5200);
  // Of the three names just the first was sent, and its bytes arrive unchanged.
  ASSERT_EQ(creates.size(), 1u);
  const Bytes body = sent(creates[0]);
  EXPECT_NE(std::string(body.begin(), body.end()).find("\xC3\x84rger"), std::string::npos);
  EXPECT_EQ(DtDisconnect(utf8), 0u);
  EXPECT_EQ(DtDisconnect(e.handle), 0u);
}

}  // namespace
