// The dictionary requests against the record-level test engine: open and
// close by path, the request bodies and their sizes, the record versions
// chosen by the engine's version, the failures of open and close, the
// file list and COBOL statements.
#include <qladmin/dtdictionary.h>

#include <qlclient/utf8text.h>

#include "admintest.h"

using namespace qlatest;

namespace {

// The engine is registered under this name, and kPath names the same server. The two must agree,
// or opening the path would not reach the test engine.
constexpr const char* kName = "dict-engine";
constexpr const char* kPath = "//dict-engine/vol/dict";

// Owns the running test engine. The pointer is null when the start failed, so tests assert it
// before they use it.
struct Engine {
  std::unique_ptr<qxtest::RlEngine> engine;
};

// Starts an engine that follows the script, one command per line, and reports the given version.
// It is registered under kName only if it started; the caller has to keep the result for as long
// as requests are to be answered.
Engine start(const std::string& script, const std::string& version = "10.10") {
  Engine e;
  e.engine = startEngine(script, version);
  if (e.engine) {
    EXPECT_TRUE(addEngine(kName, *e.engine));
  }
  return e;
}

std::vector<Seen> requests(const qxtest::RlEngine& e, uint16_t option) { return requestsOf(e, option); }
Bytes sent(const Seen& s) { return sendBuffer(s); }
// Gives the option of the newest request, or 0 if none arrived. It says something about a call
// only when read directly after that call.
uint16_t lastOption(const qxtest::RlEngine& e) {
  const std::vector<Seen> all = seen(e);
  return all.empty() ? 0 : all.back().option;
}

// The two numbers are the columns and the indexes of the table: EMPLOYEE has 3 and 2, DEPT has 1
// and 0.
const char* const kTables = "admin-dict-table EMPLOYEE 3 2\nadmin-dict-table DEPT 1 0\n";

ADMIN_TEST(AdminDictOps, OpenRequestsAndClose) {
  Started started;
  Engine e = start(std::string(kTables) + "admin-dict-cobol 3\n");
  ASSERT_TRUE(e.engine);
  DtHandle h = 99;
  // A null path and a null handle pointer have different statuses. Neither call reaches the
  // engine, since exactly one open request is counted below.
  EXPECT_EQ(DtOpenDictionary(nullptr, &h, "u", "p"), DT_BAD_PATH);
  EXPECT_EQ(DtOpenDictionary(kPath, nullptr, "u", "p"), DT_FAILURE);
  ASSERT_EQ(DtOpenDictionary(kPath, &h, "user", "secret"), 0u);
  EXPECT_NE(h, 0u);
  // Three items [L = text + 4][text][0][0], no dictionary id.
  const std::vector<Seen> opens = requests(*e.engine, 4132);
  ASSERT_EQ(opens.size(), 1u);
  const std::string path = "\\\\dict-engine\\vol\\dict";
  // Each item adds 4 bytes to its text, a two-byte length and two zero bytes, which makes 12 for
  // three items. The path adds 22, "user" 4 and "secret" 6, so the body has 44 bytes.
  EXPECT_EQ(opens[0].sendSize, 12u + path.size() + 4 + 6);
  Bytes want = {static_cast<uint8_t>(path.size() + 4), 0};
  want.insert(want.end(), path.begin(), path.end());
  // The length words count themselves and the two zeros: 4 + 4 = 8 for "user" and 6 + 4 = 10 for
  // "secret", low byte first.
  want.insert(want.end(), {0, 0, 8, 0, 'u', 's', 'e', 'r', 0, 0, 10, 0, 's', 'e', 'c', 'r', 'e', 't', 0, 0});
  EXPECT_EQ(sent(opens[0]), want);
  EXPECT_EQ(opens[0].component, 25u);

  // The drop counts its two zero bytes: id, option, element, 0, 0.
  ASSERT_EQ(DtDropTable(h, "DEPT", 0x0102), 0u);
  const std::vector<Seen> drops = requests(*e.engine, 4138);
  ASSERT_EQ(drops.size(), 1u);
  // 7 is the id the engine gave this dictionary, and 0x0102 travels low byte first as 2, 1. The
  // element's length 7 is its own two bytes, four letters and one zero.
  EXPECT_EQ(sent(drops[0]), (Bytes{7, 0, 2, 1, 7, 0, 'D', 'E', 'P', 'T', 0, 0, 0}));
  // Nine bytes surround the name: id 2, option 2, length 2, terminator 1 and the two closing
  // zeros.
  EXPECT_EQ(drops[0].sendSize, 9u + 4u);

  // Users and groups: string elements in argument order.
  ASSERT_EQ(DtAddUserToGroup(h, "ann", "staff"), 0u);
  EXPECT_EQ(sent(requests(*e.engine, 4153).at(0)),
            (Bytes{7, 0, 6, 0, 'a', 'n', 'n', 0, 8, 0, 's', 't', 'a', 'f', 'f', 0}));
  EXPECT_EQ(requests(*e.engine, 4153).at(0).receiveSize, 255u + 8u + 10u);
  ASSERT_EQ(DtCreateUser(h, "ann", "pw", "x"), 0u);
  ASSERT_EQ(DtDropGroup(h, "staff"), 0u);
  EXPECT_EQ(requests(*e.engine, 4164).at(0).receiveSize, 255u + 8u);

  // The file list: the value and the text come back within the buffer.
  char buffer[8] = "old";
  uint16_t value = 3;
  ASSERT_EQ(DtGetZlkdFileList(h, "abc", sizeof buffer, buffer, &value), 0u);
  EXPECT_EQ(value, 0x55u);
  EXPECT_STREQ(buffer, "FILES:a");
  const Bytes list = sent(requests(*e.engine, 4169).at(0));
  // After the dictionary id come the buffer size 8, the value 3, the name "abc" and the buffer's
  // old content.
  EXPECT_EQ(list, (Bytes{7, 0, 8, 0, 3, 0, 6, 0, 'a', 'b', 'c', 0, 6, 0, 'o', 'l', 'd', 0}));
  EXPECT_EQ(requests(*e.engine, 4169).at(0).receiveSize, 255u + 2u * 8u + 11u);

  // COBOL statements: the count, and the text when asked for.
  uint32_t count = 0;
  char* result = nullptr;
  ASSERT_EQ(DtCobolSchemaExec(h, "SELECT", &count, &result), 0u);
  EXPECT_EQ(count, 3u);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "done: SELECT");
  // The text belongs to the caller and is released with free, not with one of the library's DtFree
  // functions.
  std::free(result);

  ASSERT_EQ(DtCloseDictionary(h), 0u);
  EXPECT_EQ(sent(requests(*e.engine, 4133).at(0)), (Bytes{7, 0}));
  // The handle is gone after the first close. A second close and any other request report this
  // with different statuses.
  EXPECT_EQ(DtCloseDictionary(h), DT_CLOSE_UNKNOWN);
  EXPECT_EQ(DtDropTable(h, "DEPT", 0), DT_UNKNOWN_HANDLE);
  EXPECT_TRUE(malformed(*e.engine).empty());
}

ADMIN_TEST(AdminDictOps, RecordVersionsFollowTheEngine) {
  Started started;
  // names, table and stat are the option numbers expected for that version; table3 and fileList
  // tell whether the engine has those requests. The statistics option changes at 9.40, names and
  // tables change at 9.50, and the last two requests appear at 10.10.
  struct Case {
    const char* version;
    uint16_t names, table, stat;
    bool table3, fileList;
  } cases[] = {
      {"9.39", 4135, 4136, 4145, false, false}, {"9.40", 4135, 4136, 4146, false, false},
      {"9.50", 4147, 4148, 4146, false, false}, {"10.00", 4147, 4148, 4146, false, false},
      {"10.10", 4147, 4148, 4146, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Engine e = start(kTables, c.version);
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    DtTableName* names = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(DtGetTableNames(h, &names, &count), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.names);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0], "EMPLOYEE");
    EXPECT_STREQ(names[1], "DEPT");
    DtFreeTableNames(names);
    DtTableName2* wide = nullptr;
    ASSERT_EQ(DtGetTableNames2(h, &wide, &count), 0u);
    EXPECT_STREQ(wide[1], "DEPT");
    DtFreeTableNames2(wide);

    TableInfo* info = nullptr;
    ColumnMap* columns = nullptr;
    IndexMap* indexes = nullptr;
    uint16_t nc = 0, ni = 0;
    // The name is sent in lower case and still finds EMPLOYEE; the record comes back with the
    // catalog's spelling.
    ASSERT_EQ(DtGetTable(h, "employee", &info, &columns, &nc, &indexes, &ni), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.table);
    EXPECT_STREQ(info->name, "EMPLOYEE");
    EXPECT_EQ(info->number32, 77u);
    ASSERT_EQ(nc, 3u);
    ASSERT_EQ(ni, 2u);
    EXPECT_STREQ(columns[2].name, "col2");
    // The test values tell column and field apart: column 2 has 24 in n4, while column 1 has 13 in
    // n3 and 14 in n4. A shifted record or field would show a different number.
    EXPECT_EQ(columns[2].n4, 24u);
    EXPECT_STREQ(indexes[1].textA, "col1");
    EXPECT_STREQ(indexes[1].textB, "idx1");
    DtFreeTable(info, columns, indexes);
    TableInfo2* info2 = nullptr;
    ColumnMap2* columns2 = nullptr;
    IndexMap2* indexes2 = nullptr;
    ASSERT_EQ(DtGetTable2(h, "EMPLOYEE", &info2, &columns2, &nc, &indexes2, &ni), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.table);
    EXPECT_STREQ(columns2[1].name, "col1");
    EXPECT_EQ(columns2[1].n3, 13u);
    EXPECT_EQ(indexes2[0].m2, 2u);
    DtFreeTable2(info2, columns2, indexes2);
    EXPECT_EQ(DtGetTable(h, "NOSUCH", &info, &columns, &nc, &indexes, &ni), 5130u);
    // info still held the address freed above, so a failed call has to reset it to null to keep
    // the caller from freeing it twice.
    EXPECT_EQ(info, nullptr);

    // Version 3 columns only from 10.10 on; before, 1 and nothing sent.
    const size_t before = seen(*e.engine).size();
    // The pointers start as invalid non-null values and the count as 9, so the checks below prove
    // that a refused call clears them itself.
    ColumnMap3* columns3 = reinterpret_cast<ColumnMap3*>(1);
    info2 = reinterpret_cast<TableInfo2*>(1);
    nc = 9;
    const DtError three = DtGetTable3(h, "EMPLOYEE", &info2, &columns3, &nc, &indexes2, &ni);
    if (c.table3) {
      ASSERT_EQ(three, 0u);
      EXPECT_EQ(lastOption(*e.engine), 4165u);
      EXPECT_EQ(columns3[1].x, 99u);
      EXPECT_EQ(columns3[1].n4, 14u);
      DtFreeTable3(info2, columns3, indexes2);
    } else {
      EXPECT_EQ(three, DT_FAILURE);
      // An unchanged request count shows that the refusal is decided from the engine's version,
      // before anything is sent.
      EXPECT_EQ(seen(*e.engine).size(), before);
      EXPECT_EQ(info2, nullptr);
      EXPECT_EQ(columns3, nullptr);
      EXPECT_EQ(nc, 0u);
    }

    TableStat stat{};
    ASSERT_EQ(DtGetTableStat(h, "DEPT", &stat), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.stat);
    EXPECT_STREQ(stat.text1, "DEPT");
    EXPECT_STREQ(stat.text3, "/data/DEPT");
    TableStat2 stat2{};
    ASSERT_EQ(DtGetTableStat2(h, "DEPT", &stat2), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.stat);
    EXPECT_STREQ(stat2.text2, "owner");
    EXPECT_EQ(stat2.percent, 42);

    char buffer[16] = "";
    uint16_t value = 0;
    // Counted before the call, so that a refusal for an older engine can be shown to send nothing.
    const size_t sentBefore = seen(*e.engine).size();
    const DtError files = DtGetZlkdFileList(h, "x", sizeof buffer, buffer, &value);
    if (c.fileList) {
      EXPECT_EQ(files, 0u);
    } else {
      EXPECT_EQ(files, D_E_NEEDS_NEWER_ENGINE);
      EXPECT_EQ(seen(*e.engine).size(), sentBefore);
    }
    EXPECT_EQ(DtCloseDictionary(h), 0u);
    EXPECT_TRUE(malformed(*e.engine).empty());
  }
}

ADMIN_TEST(AdminDictOps, ABadZStringInAReplyGivesAStatus) {
  Started started;
  // The first ZString of the reply claims a length that does not end at its
  // zero byte: shorter than its own length word, inside the text, past it,
  // past the reply. No names are handed out and nothing is read past the
  // reply. 5 is the true length of "T1".
  for (const char* length : {"5", "0", "2", "4", "6", "65535"}) {
    SCOPED_TRACE(length);
    // The true length serves as the control: it proves that the script and the reply work, so the
    // other cases fail because of the length alone. For "T1" it is 2 bytes of length, 2 letters
    // and 1 zero.
    const bool sound = std::string(length) == "5";
    Engine e = start(std::string("admin-dict-table T1 1 0\nadmin-dict-table T2 1 0\nadmin-zstring ") + length + "\n",
                     "9.50");
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    // Non-null and non-zero starting values, so that null and 0 after a failure must come from the
    // call.
    DtTableName2* wide = reinterpret_cast<DtTableName2*>(1);
    uint16_t count = 5;
    if (sound) {
      ASSERT_EQ(DtGetTableNames2(h, &wide, &count), 0u);
      ASSERT_EQ(count, 2u);
      EXPECT_STREQ(wide[0], "T1");
      // DtFreeTableNames takes the wide names as well; other tests free them with
      // DtFreeTableNames2.
      DtFreeTableNames(wide);
    } else {
      EXPECT_NE(DtGetTableNames2(h, &wide, &count), 0u);
      EXPECT_EQ(wide, nullptr);
      EXPECT_EQ(count, 0u);
    }
    // A bad reply spoils just that call. The dictionary stays open and can still be closed
    // normally.
    EXPECT_EQ(DtCloseDictionary(h), 0u);
  }
}

ADMIN_TEST(AdminDictOps, NamesTooLongAndFailures) {
  Started started;
  {
    // A name of 21 bytes does not fit the short names.
    Engine e = start("admin-dict-table ABCDEFGHIJKLMNOPQRSTU 1 0\n", "9.50");
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    DtTableName* names = reinterpret_cast<DtTableName*>(1);
    uint16_t count = 5;
    // One name that does not fit fails the whole list: the name is not cut, and no partial list is
    // returned.
    EXPECT_EQ(DtGetTableNames(h, &names, &count), DT_TEXT_TOO_LONG);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0u);
    DtTableName2* wide = nullptr;
    // The same handle still serves the wide form, which has room for the 21 bytes.
    ASSERT_EQ(DtGetTableNames2(h, &wide, &count), 0u);
    EXPECT_STREQ(wide[0], "ABCDEFGHIJKLMNOPQRSTU");
    DtFreeTableNames(wide);
    EXPECT_EQ(DtCloseDictionary(h), 0u);
  }
  {
    // A close whose request is not delivered still releases the handle.
    Engine e = start("admin-status 25 4133 4083\n");
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    // The caller learns that the request failed, but the second close shows that the handle was
    // released all the same. Trying the close again is therefore no use.
    EXPECT_EQ(DtCloseDictionary(h), DT_FAILURE);
    EXPECT_EQ(DtCloseDictionary(h), DT_CLOSE_UNKNOWN);
  }
  {
    // A refused open gives the engine's status and its connection back.
    Engine e = start("admin-dict-fail 4132 5130 5130\n");
    ASSERT_TRUE(e.engine);
    DtHandle h = 9;
    // The engine's status is passed on unchanged, and the handle is set from 9 to 0.
    EXPECT_EQ(DtOpenDictionary(kPath, &h, "", ""), 5130u);
    EXPECT_EQ(h, 0u);
    int32_t connection = -1;
    // Connecting to the same server tests what the failed open left behind. One disconnect must
    // end the connection; if the open had kept its hold on it, the second disconnect would not
    // find the handle invalid.
    ASSERT_EQ(DtConnectServer(kName, "u", "p", &connection), 0u);
    EXPECT_EQ(DtDisconnect(connection), 0u);
    EXPECT_EQ(DtDisconnect(connection), D_E_INVALID_HANDLE);
  }
  {
    // A COBOL statement whose count is 0 gives no text.
    Engine e = start("admin-dict-cobol 0\n");
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    uint32_t count = 7;
    // The invalid start value proves that result is set to null when the count is 0, so a caller
    // may pass it to free in either case.
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(DtCobolSchemaExec(h, "X", &count, &result), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(DtCloseDictionary(h), 0u);
  }
  {
    // A path of this computer opens on the local engine: the engine named
    // for the path's server sees nothing.
    Engine e = start(kTables);
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    // No local engine runs in this test, so the open fails. What matters is that the request does
    // not go to the registered engine instead.
    EXPECT_NE(DtOpenDictionary("/var/lib/db/dict", &h, "", ""), 0u);
    EXPECT_TRUE(seen(*e.engine).empty());
  }
}

}  // namespace

#include "localcomponent.h"

namespace {

ADMIN_TEST(AdminDictOpsLocal, PathOfThisComputerOpensOnTheLocalEngine) {
  Started started;
  // This engine is here only to stay unused: it has the same tables, so a request sent to the
  // wrong place would succeed and be noticed only in its list of requests.
  Engine e = start(kTables);
  ASSERT_TRUE(e.engine);
  // Before 10.00 the dictionaries are the workstation engine's, over its pipe.
  auto c = startComponent({"--pipe", kEnginePipe, "--version", "9.50"}, kTables);
  DtHandle h = 0;
  ASSERT_EQ(DtOpenDictionary("/var/lib/db/dict", &h, "", ""), 0u);
  DtTableName* names = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(DtGetTableNames(h, &names, &count), 0u);
  // Both tables come from the component on the pipe, as the other engine has seen no request.
  EXPECT_EQ(count, 2u);
  DtFreeTableNames(names);
  EXPECT_EQ(DtCloseDictionary(h), 0u);
  // No connect and no request reached the engine of another computer.
  EXPECT_TRUE(seen(*e.engine).empty());
}

}  // namespace

namespace {

ADMIN_TEST(AdminDictOps, DatabasesAndAdditions) {
  Started started;
  // The older version takes the short records through 4137 and 4140, the newer one takes the wide
  // records through 4149 and 4150.
  struct Case {
    const char* version;
    uint16_t addTable, addIndex;
  } cases[] = {{"9.39", 4137, 4140}, {"10.10", 4149, 4150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The scripted failure applies to the first database open; the next one succeeds, so one
    // engine covers both outcomes.
    Engine e = start(std::string(kTables) + "admin-dict-fail 4142 1 0\n", c.version);
    ASSERT_TRUE(e.engine);
    int32_t connection = -1;
    ASSERT_EQ(DtConnectServer(kName, "u", "p", &connection), 0u);
    DtHandle h = 5;
    // An unknown connection and a null user are refused before anything is sent: just two opens
    // are counted below, the failed one and the good one. An empty user is allowed, a null one is
    // not.
    EXPECT_EQ(DtOpenDatabase(77, "EMP", "", "", &h), D_E_INVALID_HANDLE);
    EXPECT_EQ(DtOpenDatabase(connection, "EMP", nullptr, "", &h), D_E_NULL_POINTER);
    // The engine's status 1 is a general failure.
    EXPECT_EQ(DtOpenDatabase(connection, "EMP", "", "", &h), D_E_FAILURE);
    EXPECT_EQ(h, 0u);
    ASSERT_EQ(DtOpenDatabase(connection, "EMP", "ann", "pw", &h), 0u);
    const std::vector<Seen> opens = requests(*e.engine, 4142);
    ASSERT_EQ(opens.size(), 2u);
    // Name, user and password are elements with one terminator each, unlike the items of a
    // dictionary open, which end in two zeros. The lengths count the length word and the
    // terminator: "EMP" gives 6, "pw" gives 5.
    EXPECT_EQ(sent(opens[1]), (Bytes{6, 0, 'E', 'M', 'P', 0, 6, 0, 'a', 'n', 'n', 0, 5, 0, 'p', 'w', 0}));

    TableInfo info{};
    std::strcpy(info.name, "NEWT");
    ColumnMap columns[2] = {};
    std::strcpy(columns[0].name, "A");
    std::strcpy(columns[1].name, "B");
    IndexMap index{};
    std::strcpy(index.textA, "A");
    std::strcpy(index.textB, "IA");
    ASSERT_EQ(DtAddTable(h, &info, columns, 2, &index, 1), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.addTable);
    if (c.addTable == 4137) {
      // The body has 99 fixed bytes, 50 for each of the two columns and 48 for the index, 247 in
      // all.
      EXPECT_EQ(requests(*e.engine, 4137).at(0).sendSize, 99u + 2 * 50 + 48);
    }
    ASSERT_EQ(DtAddIndex(h, "NEWT", &index, 1), 0u);
    EXPECT_EQ(lastOption(*e.engine), c.addIndex);
    if (c.addIndex == 4140) {
      // One index record of 48 bytes, the 4 letters of "NEWT" and 9 bytes around them, 61 in all.
      EXPECT_EQ(requests(*e.engine, 4140).at(0).sendSize, 48u + 4 + 9);
    }
    // A name too long for the short records.
    TableInfo2 wide{};
    // The record starts zeroed, so the 30 letters are terminated without writing a zero.
    std::memset(wide.name, 'N', 30);
    const DtError added = DtAddTable2(h, &wide, nullptr, 0, nullptr, 0);
    // The old engine needs short records, and the name is refused rather than cut. The new one
    // takes the wide record, here without columns or indexes: null pointers are accepted with
    // counts of 0.
    EXPECT_EQ(added, c.addTable == 4137 ? DT_TEXT_TOO_LONG : 0u);

    // Closing the database leaves the caller's connection open.
    EXPECT_EQ(DtCloseDatabase(h), 0u);
    // 9 is the id the engine gave to the open database; the close sends nothing else.
    EXPECT_EQ(sent(requests(*e.engine, 4143).at(0)), (Bytes{9, 0}));
    // The first disconnect succeeds because the caller's connection outlived the database. The
    // second fails because the database open and close left no extra hold on it.
    EXPECT_EQ(DtDisconnect(connection), 0u);
    EXPECT_EQ(DtDisconnect(connection), D_E_INVALID_HANDLE);
    EXPECT_TRUE(malformed(*e.engine).empty());
  }
}

}  // namespace

#include "catalogbundle.h"

namespace {

ADMIN_TEST_ENV(AdminDictOpsText, AFailureLeavesTheCatalogsMessage, "QX_ANSI_CODEPAGE=28591") {
  registerCatalogTestBundle();
  std::string pluginError;
  ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;
  {
    // The inner block ends the library's run before the factory cache is flushed, so the flush
    // comes after the dictionary and the engine are gone.
    Started started;
    Engine e = start(kTables);
    ASSERT_TRUE(e.engine);
    DtHandle h = 0;
    ASSERT_EQ(DtOpenDictionary(kPath, &h, "", ""), 0u);
    TableInfo* info = nullptr;
    ColumnMap* columns = nullptr;
    IndexMap* indexes = nullptr;
    uint16_t nc = 0, ni = 0;
    // The call itself looks up the message for the engine's status, so DtGetError has the text
    // without any further step by the caller.
    EXPECT_EQ(DtGetTable(h, "NOSUCH", &info, &columns, &nc, &indexes, &ni), 5130u);
    char text[256] = {};
    uint16_t length = sizeof text;
    ASSERT_EQ(DtGetError(text, &length), 0u);
    EXPECT_STREQ(text, "Table not found (test bundle)");
    EXPECT_EQ(DtCloseDictionary(h), 0u);
  }
  QXComFlushFactoryCache();
}

}  // namespace

namespace {

ADMIN_TEST(AdminDictOps, CreateLogsInWithTheCallersUserAndSendsEmptyTexts) {
  Started started;
  // The engine accepts this one login, which makes the connect depend on the texts given to
  // DtCreateDictionary.
  Engine e = start("admin-login boss pw\n");
  ASSERT_TRUE(e.engine);
  DtHandle h = 0;
  // The connect logs in with the caller's texts: a wrong password fails.
  EXPECT_EQ(DtCreateDictionary(kPath, &h, "boss", "wrong"), DT_FAILURE);
  EXPECT_EQ(h, 0u);
  // The login fails before the create request is sent, so a wrong password creates nothing.
  EXPECT_TRUE(requests(*e.engine, 4134).empty());
  ASSERT_EQ(DtCreateDictionary(kPath, &h, "boss", "pw"), 0u);
  const std::vector<Seen> creates = requests(*e.engine, 4134);
  ASSERT_EQ(creates.size(), 1u);
  const Bytes body = sent(creates[0]);
  const std::string path = "\\\\dict-engine\\vol\\dict";
  // The user and password go into the login and not into this body. Three items cost 12 bytes, and
  // only the path adds text.
  ASSERT_EQ(body.size(), 12u + path.size());
  // An empty item is still sent: its length 4 covers the length word and the two zeros.
  EXPECT_EQ(Bytes(body.end() - 8, body.end()), (Bytes{4, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(DtCloseDictionary(h), 0u);
}

}  // namespace

namespace {

// A UTF-8 caller against an engine that keeps its texts in its code page
// (10.00): the names it sends arrive in that code page, the texts it gets
// back are UTF-8 again.
ADMIN_TEST_ENV(AdminDictOpsText, Utf8CallerAgainstACodePageEngine, "QX_ANSI_CODEPAGE=28591") {
  // The code page has to be set up before the first text is converted, so this comes ahead of the
  // connect.
  ASSERT_EQ(xInitCharset("qladmin.dll"), 0);
  std::string pluginError;
  ASSERT_TRUE(qxtest::registerCryptoPlugins(&pluginError)) << pluginError;
  Started started;
  // "CAFÉ" in the engine's latin-1.
  Engine e = start("admin-dict-table CAF\xC9 1 0\n", "10.00");
  ASSERT_TRUE(e.engine);
  int32_t connection = -1;
  // Connecting with the UTF-8 form decides the encoding for what is opened on this connection. The
  // calls below have no UTF-8 variant of their own and still take and return UTF-8.
  ASSERT_EQ(DtConnectServerUTF8(kName, "u", "p", &connection), 0u);
  DtHandle h = 0;
  ASSERT_EQ(DtOpenDatabase(connection, "EMP", "", "", &h), 0u);
  DtTableName2* names = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(DtGetTableNames2(h, &names, &count), 0u);
  ASSERT_EQ(count, 1u);
  // The engine's single byte C9 becomes the two bytes C3 89, so a name can grow on its way back:
  // four bytes turn into five here.
  EXPECT_STREQ(names[0], "CAF\xC3\x89");
  DtFreeTableNames2(names);
  TableStat2 stat{};
  ASSERT_EQ(DtGetTableStat2(h, "CAF\xC3\x89", &stat), 0u);
  EXPECT_STREQ(stat.text1, "CAF\xC3\x89");
  const std::vector<Seen> stats = requests(*e.engine, 4146);
  ASSERT_EQ(stats.size(), 1u);
  const Bytes body = sent(stats[0]);
  // The explicit length 5 keeps the zero byte in the search text. A match therefore shows that the
  // name ends right after C9, with no UTF-8 byte left over.
  EXPECT_NE(std::string(body.begin(), body.end()).find(std::string("CAF\xC9\0", 5)), std::string::npos);
  EXPECT_EQ(DtCloseDatabase(h), 0u);
  EXPECT_EQ(DtDisconnect(connection), 0u);
  QXComFlushFactoryCache();
}

}  // namespace
