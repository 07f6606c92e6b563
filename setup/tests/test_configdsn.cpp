// ConfigDSN through unixODBC's installer: SQLConfigDataSource loads the
// build's setup library by the driver's Setup entry, the stand-in
// administration library answers the server checks, and the data source
// lands in the user's odbc.ini, where odbcinst, isql and the stand-in
// driver read it.
#include <qlodbcsetup/configdsn.h>
#include <qlutilui/qlutilui.h>

#include <dlfcn.h>

#include <algorithm>
#include <thread>

#include "entryguard.h"
#include "installertest.h"
#include "qxtest_dialoghost.h"
#include "qxtest_exports.h"

using namespace qlsetuptest;

// Declared by hand so that the exception test can call the entry point linked into the test
// program itself. That copy sees the same qlclient::gEntryTestFault that the test sets, while the
// other tests reach ConfigDSN through the installer or through dlsym.
extern "C" BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes);

namespace {

// Looked for as a part of the first installer error. It is expected both when a server refuses the
// connection and when a stored ServerName carries no port, in which case no server is contacted at
// all.
const char kFailedDatabase[] =
    "Failed to validate the server address supplied or the server address needed to verify the database name.";
// The name Sales is part of the text, so it only matches a case that adds a data source of that
// name.
const char kEngineExists[] =
    "The client data source 'Sales' cannot be created because an engine data source with the same name already "
    "exists. Please rename the client data source name or the engine data source name and try again.";

// Gives the whole message, compared for equality in the tests of refused names. The name appears
// exactly as it was passed in, so a name cut or altered on its way through the parser fails the
// comparison too.
std::string badName(const std::string& name) {
  return "'" + name +
         "' cannot be used as a data source name. Make sure that the data source name does not contain more than "
         "32 characters and it doesn't contain any of the following characters: [ ] { } ( ) ? * = ! @ , ;";
}

// The values a new data source gets around its server and database.
Section newSection(const std::string& server, const std::string& port, const std::string& dbq,
                   const std::string& description = kClientDriver) {
  // A Section is an ordered list of key and value pairs, and comparing two of them compares the
  // order as well. The entries therefore have to stand here in the order in which the library
  // writes them to odbc.ini, with ServerName between TCPPort and DBQ.
  Section s = {{"Driver", kClientDriver},
               {"Description", description},
               {"ArrayFetchOn", "1"},
               {"ArrayBufferSize", "8"},
               {"TCPPort", port}};
  // With no server given, the key is left out rather than written empty. The checks then go to
  // localhost, but the stored section has no ServerName line.
  if (!server.empty()) s.emplace_back("ServerName", server);
  s.insert(s.end(), {{"DBQ", dbq}, {"TransportHint", "TCP:SPX"}, {"TranslationDLL", ""},
                     {"TranslationOption", ""}, {"DtTranslate", ""}});
  return s;
}

// The stored ServerName is the host and the port joined by a dot. A check against this entry
// connects to db1, and a new port has to change both TCPPort and the end of ServerName:
// TCPPort=4000 turns db1.3351 into db1.4000.
const char kStoredSales[] =
    "[Sales]\nDriver=Quillet ODBC Client Interface\nDescription=Old\nTCPPort=3351\nServerName=db1.3351\n"
    "DBQ=DEMODATA\nServerDSN=ENG\n";

class ConfigDsnInstaller : public InstallerTest {};

// The sets are compared whole, so one export too many fails the test just as a missing one does.
// The ran flag separates a listing that could not be made from a library that exports nothing.
TEST_F(ConfigDsnInstaller, ExportsConfigDsnAndTheDialogProcedures) {
  bool ran = false;
  const std::set<std::string> functions = qxtest::exportedNames(QLSETUP_LIBRARY, "T", &ran);
  ASSERT_TRUE(ran);
  EXPECT_EQ(functions, (std::set<std::string>{"AddDlgProc", "AdvancedDlgProc", "ConfigDSN", "CreateDBDlgProc",
                                              "EngAdvancedDlgProc", "EngDSNDlgProc", "HelpDlgProc", "LogonDlgProc",
                                              "SetupDlgProc"}));
}

// The exported help procedure runs a modeless help window of the host's:
// it centres it and ends it with OK or Cancel.
TEST_F(ConfigDsnInstaller, HelpDialogProcedureByName) {
  void* library = dlopen(QLSETUP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto help = reinterpret_cast<QXDialogProc>(dlsym(library, "HelpDlgProc"));
  ASSERT_NE(help, nullptr);
  // The item ids 1 and 2 are also the values the dialog is expected to end with, which lets the
  // loop below use one number both as the button to click and as the result.
  static const QXDialogItemTemplate items[] = {{1, QX_DLGITEM_BUTTON, 0, 0, "OK"},
                                               {2, QX_DLGITEM_BUTTON, 0, 0, "Cancel"}};
  static const QXDialogTemplate helpWindow = {900, "Help", "MS Sans Serif", 8, items, 2};
  // Each button gets a scripted host of its own, because a dialog ends with its first click.
  // Clicking 2 has to make QXDialogBox return 2, which shows that the procedure passes on the
  // button's id and not a fixed value.
  for (const int32_t button : {1, 2}) {
    qxtest::ScriptedDialogHost host;
    host.dialog(900, [button](qxtest::DialogActions& a) { a.click(button); });
    EXPECT_EQ(QXDialogBox(&helpWindow, help, 0, nullptr), button);
    // Called outside any dialog and with a null window: the procedure has to turn down a command
    // it doesn't know before it needs the window.
    EXPECT_EQ(help(nullptr, QX_WM_COMMAND, 109, 0), 0);  // not its message
  }
  dlclose(library);
}

TEST_F(ConfigDsnInstaller, AddsTheDataSourceThatOdbcinstIsqlAndTheDriverRead) {
  const ConfigRun run = config(ODBC_ADD_DSN, {"DSN=Sales", "ServerName=db1", "DBQ=DEMODATA"});
  ASSERT_TRUE(run.result) << (run.errors.empty() ? "" : run.errors[0].second);
  EXPECT_TRUE(run.errors.empty());

  // The output is compared whole, so this also fixes the order of the keys and the defaults of a
  // new entry. No port was given: 1583 is filled in as TCPPort and joined to the server, giving
  // db1.1583.
  const ProgramRun query = runProgram({"/usr/bin/odbcinst", "-q", "-s", "-n", "Sales"});
  EXPECT_EQ(query.status, 0);
  EXPECT_EQ(query.output,
            "[Sales]\nDriver=Quillet ODBC Client Interface\nDescription=Quillet ODBC Client Interface\n"
            "ArrayFetchOn=1\nArrayBufferSize=8\nTCPPort=1583\nServerName=db1.1583\nDBQ=DEMODATA\n"
            "TransportHint=TCP:SPX\nTranslationDLL=\nTranslationOption=\nDtTranslate=\n");

  const ProgramRun isql = runProgram({"/usr/bin/isql", "-v", "Sales"});
  EXPECT_NE(isql.output.find("stub driver read ServerName=db1.1583 DBQ=DEMODATA for Sales"), std::string::npos)
      << isql.output;

  // The server was asked for the database and for its engine, each time
  // on a connection of its own; the library was started and stopped.
  EXPECT_EQ(connections(), (std::vector<std::string>{"db1", "db1"}));
  // Two connections need two disconnects, but they share one start and one stop of the
  // administration library. A count that differs means a connection left open or a library started
  // once per check.
  EXPECT_EQ(requestsOf("DBUDisconnect").size(), 2u);
  EXPECT_EQ(requestsOf("DBUStart").size(), 1u);
  EXPECT_EQ(requestsOf("DBUStop").size(), 1u);
}

// The attribute strings and the stored data sources they meet.
TEST_F(ConfigDsnInstaller, AttributeStringsAndStoredDataSources) {
  const std::string longValue(600, 'd');
  // Each case gives the odbc.ini before the call, the request with its entries, and what must hold
  // afterwards. The servers are listed once per connection and in order: a new server with a
  // database gives two entries, a new database on a stored server gives one, and a change that
  // touches neither gives none. The map after holds the complete file, so a section or key left
  // behind fails the case.
  const struct Case {
    const char* what;
    const char* stored;  // the user's odbc.ini before
    WORD request;
    std::vector<std::string> entries;
    bool result;
    const char* error;  // the first installer error; null: none
    std::vector<std::string> servers;
    std::map<std::string, Section> after;
    // Says which of the two files gets the stored text and is read back. It has to agree with the
    // request: the SYS requests work on the system's file, the others on the user's.
    bool system = false;  // in the system's odbc.ini (the installer's choice by request)
  } cases[] = {
      {"an entry without = ends the parsing", "", ODBC_ADD_DSN,
       {"DSN=Sales", "ServerName=db1", "DBQ=DEMODATA", "Broken", "Description=Late", "TCPPort=3351"}, true,
       nullptr, {"db1", "db1"}, {{"Sales", newSection("db1.1583", "1583", "DEMODATA")}}},
      {"keys ignore case; UID, PWD and long keys are skipped", "", ODBC_ADD_DSN,
       {"dsn=Sales", "dbq=X", "UID=me", "PWD=secret", "TranslationOptionX=1", "DESCRIPTION=Mine"}, true, nullptr,
       {"localhost"}, {{"Sales", newSection("", "1583", "X", "Mine")}}},
      {"a value of 600 characters is refused", "", ODBC_ADD_DSN, {"DSN=Sales", "DBQ=X", "Description=" + longValue},
       false, "The value of Description is longer than 512 bytes", {}, {}},
      {"a value of 512 characters is kept", "", ODBC_ADD_DSN,
       {"DSN=Sales", "DBQ=X", "Description=" + longValue.substr(0, 512)}, true, nullptr, {"localhost"},
       {{"Sales", newSection("", "1583", "X", longValue.substr(0, 512))}}},
      {"a long value of a stored data source is refused", kStoredSales, ODBC_CONFIG_DSN,
       {"DSN=Sales", "DBQ=" + longValue}, false, "The value of DBQ is longer than 512 bytes", {},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Old"}, {"TCPPort", "3351"},
                   {"ServerName", "db1.3351"}, {"DBQ", "DEMODATA"}, {"ServerDSN", "ENG"}}}}},
      {"a long name is not cut to another data source's", kStoredSales, ODBC_REMOVE_DSN,
       {"DSN=Sales" + longValue}, false, "The value of DSN is longer than 512 bytes", {},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Old"}, {"TCPPort", "3351"},
                   {"ServerName", "db1.3351"}, {"DBQ", "DEMODATA"}, {"ServerDSN", "ENG"}}}}},
      {"a name starting with a digit", "", ODBC_ADD_DSN, {"DSN=1Sales", "ServerName=db1", "DBQ=X"}, false,
       "'1Sales'", {}, {}},
      {"configure rewrites what is given", kStoredSales, ODBC_CONFIG_DSN, {"DSN=Sales", "Description=Daily"}, true,
       nullptr, {},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Daily"}, {"TCPPort", "3351"},
                   {"ServerName", "db1.3351"}, {"DBQ", "DEMODATA"}, {"ServerDSN", "ENG"}}}}},
      {"request 7 configures", kStoredSales, 7, {"DSN=Sales", "Description=Daily"}, true, nullptr, {},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Daily"}, {"TCPPort", "3351"},
                   {"ServerName", "db1.3351"}, {"DBQ", "DEMODATA"}, {"ServerDSN", "ENG"}}}}},
      {"a database checked on the stored server", kStoredSales, ODBC_CONFIG_DSN, {"DSN=Sales", "DBQ=OTHER"}, true,
       nullptr, {"db1"},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Old"}, {"TCPPort", "3351"},
                   {"ServerName", "db1.3351"}, {"DBQ", "OTHER"}, {"ServerDSN", "ENG"}}}}},
      {"a new port keeps the stored server", kStoredSales, ODBC_CONFIG_DSN, {"DSN=Sales", "TCPPort=4000"}, true,
       nullptr, {"db1", "db1"},
       {{"Sales", {{"Driver", kClientDriver}, {"Description", "Old"}, {"TCPPort", "4000"},
                   {"ServerName", "db1.4000"}, {"DBQ", "DEMODATA"}, {"ServerDSN", "ENG"}}}}},
      {"remove", kStoredSales, ODBC_REMOVE_DSN, {"DSN=Sales"}, true, nullptr, {}, {}},
      {"remove a system data source", kStoredSales, ODBC_REMOVE_SYS_DSN, {"DSN=Sales"}, true, nullptr, {}, {}, true},
      {"adding over an engine data source",
       "[Sales]\nDriver=Quillet ODBC Engine Interface\nDBQ=ENGINE\n", ODBC_ADD_DSN,
       {"DSN=Sales", "ServerName=db1", "DBQ=X"}, false, kEngineExists, {"db1", "db1"},
       {{"Sales", {{"Driver", "Quillet ODBC Engine Interface"}, {"DBQ", "ENGINE"}}}}},
      {"adding over a client data source overwrites it", kStoredSales, ODBC_ADD_SYS_DSN,
       {"DSN=Sales", "ServerName=db2", "DBQ=NEW"}, true, nullptr, {"db2", "db2"},
       {{"Sales", newSection("db2.1583", "1583", "NEW")}}, true},
      {"an IPv6 address", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=fe80::1", "DBQ=X"}, true, nullptr,
       {"fe80::1", "fe80::1"}, {{"Sales", newSection("[fe80::1].1583", "1583", "X")}}},
      {"an IPv6 address in brackets", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=[fe80::1]", "DBQ=X"}, true,
       nullptr, {"[fe80::1]", "[fe80::1]"}, {{"Sales", newSection("[fe80::1].1583", "1583", "X")}}},
      {"a server with its port", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=dbhost", "TCPPort=3351", "DBQ=X"}, true,
       nullptr, {"dbhost", "dbhost"}, {{"Sales", newSection("dbhost.3351", "3351", "X")}}},
      {"host:port is a server and a port", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=host:8000", "DBQ=X"}, true,
       nullptr, {"host", "host"}, {{"Sales", newSection("host.8000", "8000", "X")}}},
      {"host:port against another port", "", ODBC_ADD_DSN,
       {"DSN=Sales", "ServerName=host:8000", "TCPPort=8001", "DBQ=X"}, false, "The server 'host:8000'", {}, {}},
      {"host: without a port", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=host:x", "DBQ=X"}, false,
       "The server 'host:x'", {}, {}},
      {"port 0", "", ODBC_ADD_DSN, {"DSN=Sales", "TCPPort=0", "DBQ=X"}, false, "The TCP/IP port '0'", {}, {}},
      {"port 65536", "", ODBC_ADD_DSN, {"DSN=Sales", "TCPPort=65536", "DBQ=X"}, false, "The TCP/IP port '65536'",
       {}, {}},
      {"port 12a", "", ODBC_ADD_DSN, {"DSN=Sales", "TCPPort=12a", "DBQ=X"}, false, "The TCP/IP port '12a'", {}, {}},
      {"a new data source without a database", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=db1"}, false,
       "A new data source needs", {}, {}},
      {"a server that refuses", "", ODBC_ADD_DSN, {"DSN=Sales", "ServerName=down", "DBQ=X"}, false, kFailedDatabase,
       {"down"}, {}},
      {"a configured one whose stored server has no port", "[Sales]\nDriver=Quillet ODBC Client Interface\n"
       "ServerName=db1\n", ODBC_CONFIG_DSN, {"DSN=Sales", "DBQ=X"}, false, kFailedDatabase, {},
       {{"Sales", {{"Driver", kClientDriver}, {"ServerName", "db1"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the call, since connections() is compared exactly and must hold this
    // case's connections alone.
    reset();
    version(1, 0, 10, "LNX ");
    // Set up for every case but felt only by the one that names the server down.
    refuse("down", 3012);
    // The first argument fills the user's file and the second the system's. One of them is always
    // empty, which the check on the other file at the end of the loop relies on.
    setDataSources(c.system ? "" : c.stored, c.system ? c.stored : "");
    const ConfigRun run = config(c.request, c.entries);
    EXPECT_EQ(run.result, c.result);
    // Only the first installer error counts, and a part of its text is enough. That is why a case
    // can give just '1Sales' or the beginning of a message.
    if (c.error) {
      ASSERT_FALSE(run.errors.empty());
      EXPECT_NE(run.errors[0].second.find(c.error), std::string::npos) << run.errors[0].second;
    } else {
      // The message after << is evaluated only when the expectation fails, that is when there is
      // at least one error, so errors[0] is not read from an empty list.
      EXPECT_TRUE(run.errors.empty()) << run.errors[0].second;
    }
    EXPECT_EQ(connections(), c.servers);
    // A refused request on an empty file must leave no section at all. In the other cases the file
    // must equal the expected map, which for a refused request on a stored entry means the old
    // entry unchanged.
    if (c.result || c.stored[0] != '\0') {
      EXPECT_EQ(sections(c.system), c.after);
    } else {
      EXPECT_TRUE(sections(c.system).empty()) << qxtest::readFile(userIni());
    }
    // The file of the other scope started empty and has to stay so: a user request must not write
    // to the system's file, nor the reverse.
    EXPECT_TRUE(sections(!c.system).empty());
    // The value given as PWD must not reach the file under any key, so the raw text is searched
    // and not just the parsed sections.
    EXPECT_EQ(qxtest::readFile(userIni()).find("secret"), std::string::npos);
  }
}

// A UTF-8 description of 600 bytes whose 512th byte starts a character:
// refused with the installer's code, nothing in odbc.ini; the block keeps
// whole characters only.
TEST_F(ConfigDsnInstaller, LongUtf8ValuesAreRefusedNotSplit) {
  // After 511 single bytes come two-byte characters, so the length goes 511, 513 and on to 601.
  // The limit of 512 falls between the two bytes of the first such character, and a plain cut
  // there would leave half of it.
  std::string description(511, 'd');
  while (description.size() < 600) description += "\xC3\xA9";
  const ConfigRun run = config(ODBC_ADD_DSN, {"DSN=Sales", "ServerName=db1", "DBQ=X", "Description=" + description});
  EXPECT_FALSE(run.result);
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors[0].first, static_cast<uint32_t>(ODBC_ERROR_INVALID_KEYWORD_VALUE));
  EXPECT_NE(run.errors[0].second.find("Description"), std::string::npos);
  // The length is checked before anything else happens: no section is written and, as the next
  // line shows, no server is asked.
  EXPECT_TRUE(sections().empty()) << qxtest::readFile(userIni());
  EXPECT_TRUE(connections().empty());

  // The number of bytes the block keeps and whether the parser reports a cut. With 510 bytes and a
  // three-byte character, the character would end at byte 513, so it is dropped whole, and the xyz
  // after it does not move up: 510 remain. With 509 bytes the same character ends exactly at 512
  // and all of it is kept without a cut.
  const struct {
    std::string value;
    size_t kept;
    bool cut;
  } cases[] = {{description, 511, true},
               {std::string(600, 'd'), 512, true},
               {std::string(510, 'd') + "\xE2\x82\xAC" + "xyz", 510, true},
               {std::string(509, 'd') + "\xE2\x82\xAC", 512, false},
               {std::string(512, 'd'), 512, false}};
  for (const auto& c : cases) {
    qlsetup::SetupBlock block{};
    uint32_t cut = 0;
    // Every entry ends with a zero byte and an empty entry ends the list. The zeros are added as
    // characters because a string literal would stop at its first one. DSN stands after the long
    // value to show that a cut does not end the parsing.
    const std::string attributes = "Description=" + c.value + '\0' + "DSN=S" + '\0' + '\0';
    qlsetup::ParseAttributeString(attributes.c_str(), &block, &cut);
    EXPECT_EQ(std::strlen(block.slot[qlsetup::kSlotDescription].value), c.kept);
    // The cut values are reported as a bit mask with one bit per slot, so the comparison also
    // shows that no other slot was marked.
    EXPECT_EQ(cut, c.cut ? 1u << qlsetup::kSlotDescription : 0u);
    EXPECT_STREQ(block.slot[qlsetup::kSlotDsn].value, "S");
  }
}

TEST_F(ConfigDsnInstaller, RefusesNamesWithTheCharactersOfTheList) {
  // The name with = inside shows more than the refusal: the entry reads DSN=Sa=les, and the
  // message must contain Sa=les, so the parser has to split an entry at its first = only.
  for (char c : std::string("[]{}()?*=!@,;")) {
    const std::string name = std::string("Sa") + c + "les";
    SCOPED_TRACE(name);
    reset();
    // Exactly one message box is expected for each name, so those of the name before have to go.
    boxes().clear();
    const ConfigRun run = config(ODBC_ADD_DSN, {"DSN=" + name, "ServerName=db1", "DBQ=X"});
    EXPECT_FALSE(run.result);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors[0], std::make_pair(uint32_t{ODBC_ERROR_INVALID_NAME}, badName(name)));
    // Shown without an owner too, through the dialog host.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, "Quillet 64-bit ODBC DSN Setup");
    EXPECT_EQ(boxes()[0].text, badName(name));
    EXPECT_TRUE(connections().empty()) << "no server is asked for a refused name";
    EXPECT_TRUE(sections().empty());
  }
}

// An exception inside ConfigDSN (the test hook throws at the guard's
// start) is an installer error and FALSE; the lock and the call's state
// are given back, so the next call runs as ever.
TEST_F(ConfigDsnInstaller, AnExceptionInsideIsAnInstallerError) {
  // The name is invalid on purpose. Once the fault is used up, the same attributes end at the name
  // check, so neither call asks a server or writes a file, and the two outcomes are told apart by
  // their error codes.
  const std::string attributes = std::string("DSN=Sa[les") + '\0' + "ServerName=db1" + '\0' + "DBQ=X" + '\0' + '\0';
  const struct {
    int kind;
    uint32_t code;
    std::string text;
  } cases[] = {{1, ODBC_ERROR_OUT_OF_MEM, "The data-source setup ran out of memory."},
               {2, ODBC_ERROR_GENERAL_ERR, "test fault"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    qlclient::gEntryTestFault = c.kind;
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, kClientDriver, attributes.c_str()), 0);
    // The fault works once: the guard has to take it back to 0 when it throws, or the second call
    // below would fail in the same way.
    EXPECT_EQ(qlclient::gEntryTestFault.load(), 0);
    const auto errors = installerErrors();
    // The direct call does not clear the installer's errors: its own come last.
    ASSERT_FALSE(errors.empty());
    // The out-of-memory text depends on the language of the build, so it is compared only for
    // en_US. The text of kind 2 comes from the exception itself and is the same in every language;
    // elsewhere the code alone has to do.
    if (std::string(QLSETUP_UI_LANGUAGE) == "en_US" || c.kind == 2)
      EXPECT_EQ(errors.back(), std::make_pair(c.code, c.text));
    else
      EXPECT_EQ(errors.back().first, c.code);
    boxes().clear();
    // The same call again, now without a fault. Getting as far as the refusal of the name shows
    // that the call before left nothing behind that keeps ConfigDSN from doing its normal work.
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, kClientDriver, attributes.c_str()), 0);
    const auto next = installerErrors();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), std::make_pair(uint32_t{ODBC_ERROR_INVALID_NAME}, badName("Sa[les")));
  }
  EXPECT_TRUE(sections().empty());
}

// A line break in a value would start a section of its own in odbc.ini,
// one that the driver manager would load a library from.
TEST_F(ConfigDsnInstaller, RefusesControlCharactersInEveryValue) {
  // Written as it is, Description would become three lines: Description=x, then [Evil], then
  // Driver=/x.so under that new section.
  const std::string evil = "x\n[Evil]\nDriver=/x.so";
  setDataSources(kStoredSales);
  // The contents of all three files are kept and compared byte for byte at the end. The stored
  // entry is set up only once, because not one of the requests in between may change it.
  const std::string userBefore = qxtest::readFile(userIni());
  const std::string instBefore = qxtest::readFile(odbcFolder() + "/odbcinst.ini");
  const std::string systemBefore = qxtest::readFile(odbcFolder() + "/odbc.ini");
  for (const char* key : {"DSN", "Description", "DBQ", "ServerDSN", "DictionaryLoc", "DatafileLoc", "ServerName",
                          "ArrayFetchOn", "ArrayBufferSize", "OpenMode", "TransportHint", "TCPPort",
                          "TranslationDLL", "TranslationOption", "ReplicationSystem"}) {
    // Removing needs nothing but the name, yet it has to refuse a bad value in any other key too:
    // the values are checked before the request is told apart.
    for (WORD request : {WORD{ODBC_ADD_DSN}, WORD{ODBC_CONFIG_DSN}, WORD{ODBC_REMOVE_DSN}}) {
      SCOPED_TRACE(std::string(key) + " request " + std::to_string(request));
      reset();
      std::vector<std::string> entries = {"DSN=Sales", "ServerName=db1", "DBQ=X"};
      bool replaced = false;
      // A key already among the three basic entries has its value replaced, and any other key is
      // added after the loop. Each key thus appears once, and the bad value can't be hidden by a
      // good one for the same key.
      for (auto& e : entries)
        if (e.rfind(std::string(key) + "=", 0) == 0) e = std::string(key) + "=" + evil, replaced = true;
      if (!replaced) entries.push_back(std::string(key) + "=" + evil);
      const ConfigRun run = config(request, entries);
      EXPECT_FALSE(run.result);
      ASSERT_FALSE(run.errors.empty());
      EXPECT_NE(run.errors[0].second.find("control character"), std::string::npos) << run.errors[0].second;
      EXPECT_TRUE(connections().empty());
    }
  }
  // A tab and DEL are refused as well.
  for (const std::string& value : {std::string("a\tb"), std::string("a\x7f")}) {
    const ConfigRun run = config(ODBC_ADD_DSN, {"DSN=Other", "DBQ=" + value});
    EXPECT_FALSE(run.result);
  }
  EXPECT_EQ(qxtest::readFile(userIni()), userBefore);
  EXPECT_EQ(qxtest::readFile(odbcFolder() + "/odbcinst.ini"), instBefore);
  EXPECT_EQ(qxtest::readFile(odbcFolder() + "/odbc.ini"), systemBefore);
  const ProgramRun list = runProgram({"/usr/bin/odbcinst", "-q", "-s"});
  EXPECT_EQ(list.output, "[Sales]\n");
}

// An engine data source named by ServerDSN is read from the server; one
// the server does not know gives the status text.
TEST_F(ConfigDsnInstaller, ChecksTheEngineDataSourceOnTheServer) {
  // The server's answer is two words followed by four text fields, in this order. The test changes
  // nothing but the reply's content, so the library has to take it apart by itself.
  std::vector<uint8_t> reply;
  appendWord(&reply, 0);
  appendWord(&reply, 2);  // the translation mode
  for (const char* text : {"ENG", "engine text", "DEMODATA", "-1"}) appendField(&reply, text);
  answer(qlsetup::kOptGetEngineDsn, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
  // No DBQ is given: the engine data source takes its place, and a new data source with neither of
  // them would be refused.
  ConfigRun run = config(ODBC_ADD_DSN, {"DSN=Sales", "ServerName=db1", "ServerDSN=ENG"});
  ASSERT_TRUE(run.result) << (run.errors.empty() ? "" : run.errors[0].second);
  const auto asked = requestsOf("DBUGetInfo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->option, qlsetup::kOptGetEngineDsn);
  EXPECT_EQ(asked[0]->component, 25) << "the component the probe found";
  // The brackets work on a temporary map and auto copies the section out of it, so stored stays
  // valid. If Sales is missing, the result is an empty section and the search for ServerDSN fails.
  auto stored = sections()["Sales"];
  EXPECT_NE(std::find(stored.begin(), stored.end(), std::make_pair(std::string("ServerDSN"), std::string("ENG"))),
            stored.end());
  // The reply names the database DEMODATA, but it serves the check only and must not be stored
  // beside ServerDSN.
  for (const auto& kv : stored) EXPECT_NE(kv.first, "DBQ");

  const uint16_t unknown = 7024;
  answer(qlsetup::kOptGetEngineDsn, unknown, nullptr, 0, 0);
  run = config(ODBC_ADD_DSN, {"DSN=Other", "ServerName=db1", "ServerDSN=NONE"});
  EXPECT_FALSE(run.result);
  // The expected text is fetched by status code from the same source the library uses instead of
  // being spelled out here. The code 7024 fits into the signed 16-bit parameter, so the cast keeps
  // its value.
  char text[QL_UI_STRING_SIZE] = {};
  DBUGetString(static_cast<int16_t>(unknown), text, QL_UI_STATUS_TEXT);
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors[0].second, std::string("Failed to validate the Engine DSN. ") + text);
  EXPECT_EQ(sections().count("Other"), 0u);
}

// The answers a person would give, recorded.
std::vector<Box> g_asked;
// The host takes plain function pointers, so the answer to give and the questions asked are held
// here, where the test and answerBox can both reach them. A test has to clear g_asked before it
// counts.
int32_t g_answer = QX_IDNO;
int32_t answerBox(void*, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
  g_asked.push_back({narrow(caption ? caption : u""), narrow(text ? text : u""), style});
  return g_answer;
}

TEST_F(ConfigDsnInstaller, WithAWindow) {
  QXDialogHost host{sizeof(QXDialogHost), nullptr, answerBox, nullptr, nullptr};
  ASSERT_EQ(QXDialogSetHost(&host), 0);
  // Stands for an owner window. It only has to be non-null, which is what makes ConfigDSN ask
  // questions and open the setup dialog.
  const HWND window = reinterpret_cast<HWND>(0x1);
  // ReplicationSystem follows the last line of the stored text and so belongs to [Sales]. [Plain]
  // has no such key and serves as the entry that is removed without a question.
  setDataSources(std::string(kStoredSales) + "ReplicationSystem=yes\n[Plain]\nDriver=" + kClientDriver + "\n");
  // Removing a replication data source asks first; No keeps it.
  g_asked.clear();
  g_answer = QX_IDNO;
  ConfigRun run = config(ODBC_REMOVE_DSN, {"DSN=Sales"}, window);
  // Answering No still counts as success. The result alone does not tell whether the data source
  // is gone, so the section is looked up as well.
  EXPECT_TRUE(run.result);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].caption, "Quillet 64-bit ODBC DSN Setup");
  EXPECT_NE(g_asked[0].text.find("used by the Quillet replication process"), std::string::npos);
  EXPECT_EQ(g_asked[0].style & QX_MB_TYPEMASK, QX_MB_YESNO);
  EXPECT_EQ(sections().count("Sales"), 1u);
  g_answer = QX_IDYES;
  EXPECT_TRUE(config(ODBC_REMOVE_DSN, {"DSN=Sales"}, window).result);
  EXPECT_EQ(sections().count("Sales"), 0u);
  // One without replication goes without a question.
  g_asked.clear();
  EXPECT_TRUE(config(ODBC_REMOVE_DSN, {"DSN=Plain"}, window).result);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_TRUE(sections().empty());
  // Adding and configuring open the setup dialog, which this host cannot
  // show: Cancel, and nothing is written.
  run = config(ODBC_ADD_DSN, {"DSN=Sales", "DBQ=X"}, window);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(sections().empty());
}

// WriteDSNValues as the setup dialog calls it on a renamed data source.
class ConfigDsnRename : public InstallerTest {
 protected:
  // Puts the values into a block, hangs it into the current setup state under the old name and
  // calls WriteDSNValues. The new name is in the DSN slot and the old one in entryName; that they
  // differ is what makes the call a rename. Slots not listed stay unset, since the block starts
  // zeroed.
  bool writeRenamed(const std::string& from, const std::vector<std::pair<int, std::string>>& values) {
    qlsetup::SetupBlock block{};
    for (const auto& [slot, value] : values) {
      block.slot[slot].set = 1;
      std::snprintf(block.slot[slot].value, qlsetup::kValueSize, "%s", value.c_str());
    }
    // A reference to the state that WriteDSNValues reads, so the assignments below change that
    // state and not a copy.
    qlsetup::SetupState& s = qlsetup::CurrentSetup();
    s = qlsetup::SetupState{};
    s.block = &block;
    s.driver = kClientDriver;
    s.entryName = from;
    const bool written = qlsetup::WriteDSNValues(nullptr);
    // The state points at the local block and must let go of it before this function returns, or
    // the pointer would dangle for the next user of the state.
    s = qlsetup::SetupState{};
    return written;
  }
};

TEST_F(ConfigDsnRename, ARefusedNewNameKeepsTheOldDataSource) {
  setDataSources(kStoredSales);
  const std::string before = qxtest::readFile(userIni());
  EXPECT_FALSE(writeRenamed("Sales", {{qlsetup::kSlotDsn, "9Sales"}, {qlsetup::kSlotDbq, "X"}}));
  EXPECT_EQ(qxtest::readFile(userIni()), before);
  const auto errors = installerErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].second, badName("9Sales"));
}

TEST_F(ConfigDsnRename, TheNewNameIsWrittenBeforeTheOldOneGoes) {
  setDataSources(kStoredSales);
  EXPECT_TRUE(writeRenamed("Sales", {{qlsetup::kSlotDsn, "Sales2"},
                                     {qlsetup::kSlotDescription, "Moved"},
                                     {qlsetup::kSlotServerName, "db1"},
                                     {qlsetup::kSlotTcpPort, "3351"},
                                     {qlsetup::kSlotDbq, "DEMODATA"}}));
  // A copy of the sections taken now. The second half of the test sets up the file anew, and the
  // comparison at the end still has to see what the first rename wrote.
  const auto after = sections();
  EXPECT_EQ(after.count("Sales"), 0u);
  ASSERT_EQ(after.count("Sales2"), 1u);
  // A database without a server is checked on the server stored under
  // the old name.
  reset();
  setDataSources(kStoredSales);
  EXPECT_TRUE(writeRenamed("Sales", {{qlsetup::kSlotDsn, "Sales3"}, {qlsetup::kSlotDbq, "X"}}));
  // No server was given for Sales3, so db1 can only come from the db1.3351 stored under Sales. The
  // old entry has to be read before it is removed.
  EXPECT_EQ(connections(), std::vector<std::string>{"db1"});
  // The renamed entry holds just the values that were passed. ServerDSN=ENG of the old section is
  // not carried over, and the server and port are joined as for a new entry.
  EXPECT_EQ(after.at("Sales2"), (Section{{"Driver", kClientDriver},
                                          {"Description", "Moved"},
                                          {"TCPPort", "3351"},
                                          {"ServerName", "db1.3351"},
                                          {"DBQ", "DEMODATA"}}));
}

// Two threads add and remove data sources of their own at once: each call
// holds the lock for the whole of its work. They call the library's
// ConfigDSN as the installer does, the installer's SQLConfigDataSource
// being unsafe in two threads itself (its library loader shares its
// search path unguarded).
TEST_F(ConfigDsnInstaller, TwoThreadsAtOnce) {
  void* library = dlopen(QLSETUP_LIBRARY, RTLD_NOW);
  ASSERT_TRUE(library) << dlerror();
  using ConfigDsnFn = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);
  const auto configDsn = reinterpret_cast<ConfigDsnFn>(dlsym(library, "ConfigDSN"));
  ASSERT_TRUE(configDsn);
  auto call = [configDsn](WORD request, const std::vector<std::string>& entries) {
    std::string attributes;
    for (const auto& e : entries) attributes += e + '\0';
    attributes += '\0';
    return configDsn(nullptr, request, kClientDriver, attributes.c_str()) != 0;
  };
  // One element for each thread, so the two never write to the same object, and they are read only
  // after both joins.
  bool ok[2] = {true, true};
  auto work = [&ok, &call](int index) {
    const std::string name = "Thread" + std::to_string(index);
    for (int round = 0; round < 20; ++round) {
      // The && skips the call once an earlier one has failed, so a thread does no further work
      // after its first failure.
      ok[index] = ok[index] && call(ODBC_ADD_DSN, {"DSN=" + name, "ServerName=db1", "DBQ=D" + name});
      ok[index] = ok[index] && call(ODBC_CONFIG_DSN, {"DSN=" + name, "Description=round " + std::to_string(round)});
      // The last round leaves the entry in place. With 20 rounds counted from 0 its description is
      // therefore "round 19", which is what the check after the joins expects.
      if (round < 19) ok[index] = ok[index] && call(ODBC_REMOVE_DSN, {"DSN=" + name});
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  // Only after both joins: unloading the library while a thread is still inside it would pull the
  // code from under that thread.
  dlclose(library);
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  const auto after = sections();
  for (const char* name : {"Thread0", "Thread1"}) {
    ASSERT_EQ(after.count(name), 1u) << name;
    Section expected = newSection("db1.1583", "1583", std::string("D") + name, "round 19");
    EXPECT_EQ(after.at(name), expected);
  }
  // The number of starts depends on the rounds and is not checked, only that each start has its
  // stop after the calls of both threads have interleaved.
  EXPECT_EQ(requestsOf("DBUStart").size(), requestsOf("DBUStop").size());
}

}  // namespace

namespace {

// Names under the user's locale (C.UTF-8 here): letters of any script
// start a name, text that does not convert names nothing.
TEST_F(ConfigDsnRename, NamesUnderTheUsersLocale) {
  // The digit, underscore and space are refused only as the first character: "Sales 2024_x-y.z"
  // has them all further on and is valid. The euro sign converts well but is not a letter, so it
  // can't start a name. "Sa\xFFles" holds a byte that UTF-8 never uses, and "\xC3" is a first byte
  // without its second, so neither converts.
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"Sales", true},        {"s", true},           {"Sales 2024_x-y.z", true}, {"\xC3\x84rger", true},
      {"\xCE\xB1\xCE\xB2", true}, {"", false},       {"1Sales", false},          {"_Sales", false},
      {" Sales", false},      {"Sa\xFFles", false},  {"\xC3", false},            {"Sales;", false},
      {"\xE2\x82\xACuro", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qlsetup::ValidDSNName(c.name), c.valid) << c.name;
}

}  // namespace
