// The setup dialogs played from scripts on the scripted dialog host, with
// the stand-in administration library and the stub driver: what each
// dialog shows, sends and writes.
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>
#include <qxcore/qxdiag.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs.h"
#include "installertest.h"
#include "qxtest_child.h"
#include "qxtest_dialoghost.h"

namespace dialogtests {

using namespace qlsetuptest;
using namespace qlsetup;
using qxtest::DialogActions;
using qxtest::ScriptedDialogHost;

// A non-null handle with no window created for it here; config() gets it and the scripted host
// plays the dialogs it opens.
const HWND kWindow = reinterpret_cast<HWND>(0x10);
// An unusual text on purpose: the logon test searches transcripts, traces and files for it, and
// ordinary output should not contain it by chance.
constexpr char kSecret[] = "Pw-9f3#kLq";

// Names as a 4117 reply: 20-byte fields.
std::vector<uint8_t> nameFields(const std::vector<std::string>& names) {
  // Builds a word with the total length of the fields, the fields themselves and a closing zero.
  // Three names give the length 60 and 2 + 60 + 1 = 63 bytes in all.
  std::vector<uint8_t> out;
  appendWord(&out, static_cast<uint16_t>(names.size() * 20));
  for (const std::string& n : names) {
    // A longer name is cut at 20 characters and a shorter one is padded with zeros; a name of
    // exactly 20 fills its field and has no terminator.
    std::string field = n.substr(0, 20);
    field.resize(20, '\0');
    out.insert(out.end(), field.begin(), field.end());
  }
  out.push_back(0);
  return out;
}

// Plays the setup dialog through config() and collects what happens around it: the stub driver's
// connection log, the trace lines, the administration requests and the user's odbc.ini.
class SetupDialogs : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    if (HasFatalFailure()) return;
    m_connectLog = m_dir + "/connect.log";
    // The stub driver finds its log through the environment, so this has to be set before a test
    // makes a connection.
    setenv("QLSETUP_STUB_CONNECT_LOG", m_connectLog.c_str(), 1);
    m_traces.clear();
    // The sink holds the address of m_traces, so TearDown has to remove it before the fixture, and
    // the string with it, is destroyed.
    QXTraceSetSink(&traceSink, &m_traces);
  }
  void TearDown() override {
    QXTraceSetSink(nullptr, nullptr);
    unsetenv("QLSETUP_STUB_CONNECT_LOG");
    InstallerTest::TearDown();
  }
  // Static because the trace library takes a plain function pointer; the string to append to comes
  // in through the context. Lines are joined with nothing added between them.
  static void traceSink(void* context, const QXWCHAR* line) {
    static_cast<std::string*>(context)->append(narrow(line));
  }

  // Prepares both replies Get List asks for, the number of names and then the names. Only the low
  // byte of the count is filled in, which limits a test to 255 names.
  void answerNames(const std::vector<std::string>& names) {
    const uint8_t count[2] = {static_cast<uint8_t>(names.size()), 0};
    answer(kOptCountNames, 0, count, 2, 0);
    const std::vector<uint8_t> fields = nameFields(names);
    answer(kOptDatabaseNames, 0, fields.data(), static_cast<uint32_t>(fields.size()), 0);
  }

  // Returns one entry for each connection string the stub driver logged. A line break at the end
  // of the file adds no empty entry, and a last line without one is still returned.
  std::vector<std::string> connectLog() const {
    std::vector<std::string> lines;
    const std::string text = qxtest::readFile(m_connectLog);
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // If no line break is left, end is npos and the length is huge; substr cuts it to the rest
      // of the text.
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // The effects beside the boxes and dialogs, into the transcript: each
  // administration request with its bytes, then the user's odbc.ini.
  void recordEffects(ScriptedDialogHost& host) {
    // Call this after config() has returned, since it reads the requests and odbc.ini as they
    // stand then. The lines go behind all the dialog lines, so the transcript does not show which
    // click caused which request.
    for (uint32_t i = 0; i < requestCount(); ++i) {
      const FakeAdminRequest* r = requestAt(i);
      // Gives lines such as "admin DBUGetInfo 25/4115: 00 00": the function, the component and the
      // option, then the bytes sent.
      std::string line = std::string("admin ") + r->function + " " + std::to_string(r->component) + "/" +
                         std::to_string(r->option) + ":";
      for (uint32_t k = 0; k < r->sendSize; ++k) {
        // Four characters hold a space, two hexadecimal digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", r->bytes[k]);
        line += hex;
      }
      host.note(line);
    }
    host.note("odbc.ini:\n" + qxtest::readFile(userIni()));
  }

  std::string m_connectLog;
  // All trace text of one test, searched for messages that must or must not be there.
  std::string m_traces;
};

// A new data source typed, its databases fetched, and written.
TEST_F(SetupDialogs, NewDataSourceTypedListedAndWritten) {
  // The third name is a system database: the server reports it, but the list checked below has
  // only the other two.
  answerNames({"DEMODATA", "Sales", "QuilletSysDB"});
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    EXPECT_EQ(a.text(kIdServerName), "localhost");
    // Without a name and a database there is nothing to write yet; OK becomes available once Get
    // List has filled and selected a database.
    EXPECT_FALSE(a.enabled(kIdOk));
    a.type(kIdDsnName, "Sales");
    a.type(kIdServerName, "db1");
    a.click(kIdGetList);
    EXPECT_EQ(a.entries(kIdDatabase), (std::vector<std::string>{"DEMODATA", "Sales"}));
    EXPECT_EQ(a.text(kIdDatabase), "DEMODATA");
    EXPECT_TRUE(a.enabled(kIdOk) && a.enabled(kIdTest) && a.enabled(kIdDatabase));
    a.click(kIdOk);
  });
  const ConfigRun run = config(ODBC_ADD_DSN, {}, kWindow);
  EXPECT_TRUE(run.result);
  // Has to run before the transcript is compared, because it adds the request lines and the
  // odbc.ini text to it.
  recordEffects(host);
  // The names request is a zeroed reply buffer with its length in front: 0x3c is 60, three names
  // of 20 bytes, and with 62 zero bytes behind it that makes the same 63 bytes nameFields builds.
  // The bytes 64 62 31 in the connect lines spell "db1".
  std::string zeros;
  for (int k = 0; k < 62; ++k) zeros += " 00";
  // Get List connects, probes, counts and fetches; OK checks the database
  // and the server before it writes.
  EXPECT_EQ(host.joined(),
            "dialog 110 \"Quillet 64-bit ODBC DSN Setup\" opens\n"
            "  type 101 \"Sales\"\n"
            "  type 104 \"db1\"\n"
            "  click 153\n"
            "  click 1\n"
            "dialog 110 ends 1\n"
            "admin DBUStart 0/0:\n"
            "admin DBUConnect 0/0: 64 62 31\n"
            "admin DBUGetVersion 1/0:\n"
            "admin DBUGetInfo 25/4115: 00 00\n"
            "admin DBUGetInfo 25/4117: 3c" + zeros + "\n"
            "admin DBUDisconnect 0/0:\n"
            "admin DBUConnect 0/0: 64 62 31\n"
            "admin DBUDisconnect 0/0:\n"
            "admin DBUConnect 0/0: 64 62 31\n"
            "admin DBUGetVersion 1/0:\n"
            "admin DBUDisconnect 0/0:\n"
            "admin DBUStop 0/0:\n"
            "odbc.ini:\n"
            "[Sales]\nDriver=Quillet ODBC Client Interface\nDescription=Quillet ODBC Client Interface\n"
            "ArrayFetchOn=1\nArrayBufferSize=8\nTCPPort=1583\nServerName=db1.1583\nDBQ=DEMODATA\n"
            "TransportHint=TCP:SPX\nTranslationDLL=\nTranslationOption=\nDtTranslate=\n\n\n");
  // Reads the data source back through unixODBC's own tool, to show that the file is not only
  // written as expected but also understood by the driver manager.
  const ProgramRun q = runProgram({"/usr/bin/odbcinst", "-q", "-s", "-n", "Sales"});
  EXPECT_EQ(q.output,
            "[Sales]\nDriver=Quillet ODBC Client Interface\nDescription=Quillet ODBC Client Interface\n"
            "ArrayFetchOn=1\nArrayBufferSize=8\nTCPPort=1583\nServerName=db1.1583\nDBQ=DEMODATA\n"
            "TransportHint=TCP:SPX\nTranslationDLL=\nTranslationOption=\nDtTranslate=\n");
}

// Names from the server that would break odbc.ini never reach the list.
TEST_F(SetupDialogs, ServerNamesWithControlsOrBracketsAreLeftOut) {
  // Each bad name tests one character: a line break together with brackets, an opening bracket and
  // a closing one. Only DEMODATA has none of them.
  answerNames({"x\n[Evil]", "a[b", "DEMODATA", "c]"});
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdDsnName, "Sales");
    a.click(kIdGetList);
    EXPECT_EQ(a.entries(kIdDatabase), (std::vector<std::string>{"DEMODATA"}));
    a.click(kIdOk);
  });
  EXPECT_TRUE(config(ODBC_ADD_DSN, {}, kWindow).result);
  // Written out as a DBQ value, the first name would have started a section of its own called
  // [Evil]; the file is checked as well as the list.
  const std::string ini = qxtest::readFile(userIni());
  EXPECT_EQ(ini.find("Evil"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DBQ=DEMODATA"), std::string::npos) << ini;
}

TEST_F(SetupDialogs, EmptyServerEmptiesAndDisablesTheList) {
  answerNames({"DEMODATA"});
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdDsnName, "Sales");
    a.click(kIdGetList);
    // Makes sure OK was enabled to begin with, so that finding it disabled after the server is
    // emptied really shows a change.
    ASSERT_TRUE(a.enabled(kIdOk));
    a.type(kIdServerName, "");
    EXPECT_TRUE(a.entries(kIdDatabase).empty());
    for (int32_t id : {kIdDatabase, kIdOk, kIdTest, kIdCreateDatabase, kIdGetList}) EXPECT_FALSE(a.enabled(id)) << id;
    a.click(kIdCancel);
  });
  EXPECT_FALSE(config(ODBC_ADD_DSN, {}, kWindow).result);
  // Cancel has to leave odbc.ini without a single section, although a name had been typed and a
  // database fetched.
  EXPECT_TRUE(sections().empty());
}

// A configured data source: the stored server without its port; without a
// description the box and the driver's description.
TEST_F(SetupDialogs, ConfiguredSourceShowsItsStoredValues) {
  // The entry leaves out Description on purpose, which brings up the box. The server is stored as
  // db1.1583 but shown as db1, and the hint SPX is shown as "Try SPX only".
  setDataSources("[S]\nDriver=Quillet ODBC Client Interface\nServerName=db1.1583\nDBQ=DEMODATA\n"
                 "TransportHint=SPX\n");
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    EXPECT_EQ(a.text(kIdDsnName), "S");
    EXPECT_EQ(a.text(kIdServerName), "db1");
    EXPECT_EQ(a.text(kIdDescription), "Quillet ODBC Client Interface");
    EXPECT_EQ(a.text(kIdTransportHint), "Try SPX only");
    EXPECT_EQ(a.text(kIdDatabase), "DEMODATA");
    a.click(kIdCancel);
  });
  host.box(QX_IDOK);  // shown while the dialog starts
  EXPECT_FALSE(config(ODBC_CONFIG_DSN, {"DSN=S"}, kWindow).result);
  // The box is the second line of the transcript, right behind the opening, so it appears before
  // the script takes its first step.
  EXPECT_EQ(host.transcript().at(0), "dialog 110 \"Quillet 64-bit ODBC DSN Setup\" opens");
  EXPECT_EQ(host.transcript().at(1),
            "box [Quillet 64-bit ODBC DSN Setup] style 0x40: The description of the DSN is not available. It may "
            "have been deleted.\n It is now set to the default description 'Quillet ODBC Interface'.");
}

// Stored servers whose ports are not four digits long open and are saved
// unchanged, with or without a stored TCPPort.
TEST_F(SetupDialogs, StoredServerNamesSurviveOk) {
  const struct {
    const char* server;
    const char* port;  // the stored TCPPort; null: none
    const char* shown;
  } cases[] = {{"dbhost.80", "80", "dbhost"},          {"dbhost.50000", "50000", "dbhost"},
               {"dbhost.1", "1", "dbhost"},            {"dbhost.1", nullptr, "dbhost"},
               {"dbhost.50000", nullptr, "dbhost"},    {"10.1.2.3.1583", "1583", "10.1.2.3"},
               {"[fe80::1].3351", "3351", "[fe80::1]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    std::string text = std::string("[S]\nDriver=Quillet ODBC Client Interface\nDescription=d\n");
    // TCPPort is left out for the null cases, where the port can come only from the server name.
    if (c.port) text += std::string("TCPPort=") + c.port + "\n";
    text += std::string("ServerName=") + c.server + "\nDBQ=DEMODATA\nTransportHint=TCP\n";
    setDataSources(text);
    ScriptedDialogHost host;
    host.dialog(kDlgSetup, [&c](DialogActions& a) {
      EXPECT_EQ(a.text(kIdServerName), c.shown);
      a.click(kIdOk);
    });
    EXPECT_TRUE(config(ODBC_CONFIG_DSN, {"DSN=S"}, kWindow).result);
    std::string stored;
    // Kept in a variable because the loop refers into the map; looping over a temporary result
    // could leave that reference dangling.
    const auto after = sections();
    for (const auto& [key, value] : after.at("S"))
      if (key == "ServerName") stored = value;
    EXPECT_EQ(stored, c.server) << qxtest::readFile(userIni());
  }
}

// No engine answers the probe: Get List ends after the probe's box.
TEST_F(SetupDialogs, GetListWithoutAnEngineLeavesTheListEmpty) {
  // The fixture's version answer is removed so that the probe finds no engine. The names are
  // prepared all the same, which makes an empty list proof that they were not asked for.
  reset();  // no component answers its version
  answerNames({"DEMODATA"});
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdDsnName, "Sales");
    a.click(kIdGetList);
    EXPECT_TRUE(a.entries(kIdDatabase).empty());
    EXPECT_FALSE(a.enabled(kIdOk));
    a.click(kIdCancel);
  });
  host.box(QX_IDOK);  // shown from inside the dialog, so queued after it
  EXPECT_FALSE(config(ODBC_ADD_DSN, {}, kWindow).result);
  EXPECT_TRUE(requestsOf("DBUGetInfo").empty()) << "no database request without an engine";
  const std::string t = host.joined();
  // The box has to follow the Get List click directly in the transcript, with nothing between
  // them.
  EXPECT_NE(t.find("  click 153\nbox [Quillet 64-bit ODBC DSN Setup]"), std::string::npos) << t;
}

// Get List against a server that refuses: the Part's "local" sentence.
TEST_F(SetupDialogs, RefusedConnectionShowsTheLocalServerSentence) {
  // Every connection to db7 is refused with status 3012, so Get List fails at its first step and
  // one error box is all that comes of it.
  refuse("db7", 3012);
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdServerName, "db7");
    a.click(kIdGetList);
    a.click(kIdCancel);
  });
  host.box(QX_IDOK);
  EXPECT_FALSE(config(ODBC_ADD_DSN, {}, kWindow).result);
  EXPECT_NE(host.joined().find("style 0x10: Failed to connect to local server. "), std::string::npos)
      << host.joined();
}

// ---------------------------------------------------------------------------
// The advanced dialog.

TEST_F(SetupDialogs, AdvancedBufferSizeRange) {
  // Tests both ends of the range 1 to 64 and the values just outside it. A refused size shows a
  // box quoting the typed text and keeps the advanced dialog open.
  struct Case {
    const char* size;
    bool accepted;
  } cases[] = {{"0", false}, {"65", false}, {"64", true}, {"1", true}};
  for (const Case& c : cases) {
    ScriptedDialogHost host;
    host.dialog(kDlgSetup, [&](DialogActions& a) {
      a.click(kIdAdvanced);
      a.click(kIdCancel);
    });
    host.dialog(kDlgAdvanced, [&](DialogActions& a) {
      EXPECT_TRUE(a.checked(kIdArrayFetch));
      // The size reads 8 in every pass, even after 64 was accepted in one before: the setup dialog
      // is cancelled each time, so nothing is kept.
      EXPECT_EQ(a.text(kIdArrayBufferSize), "8");
      a.type(kIdArrayBufferSize, c.size);
      a.click(kIdOk);
      EXPECT_EQ(a.ended(), c.accepted) << c.size;
      if (!a.ended()) a.click(kIdCancel);
    });
    // Only a refused size shows a box, so an answer is queued only for those.
    if (!c.accepted) host.box(QX_IDOK);
    config(ODBC_ADD_DSN, {}, kWindow);
    const std::string refusal = std::string("box [Quillet 64-bit ODBC DSN Setup] style 0x10: The array fetch buffer "
                                            "size must be a number in the range 1 to 64.\n ") +
                                c.size + " is not acceptable. Please reenter.";
    EXPECT_EQ(host.joined().find(refusal) != std::string::npos, !c.accepted) << host.joined();
  }
}

TEST_F(SetupDialogs, AdvancedOkNeedsSizeAndPort) {
  // OK depends on two conditions that are broken and mended in turn: a size while array fetch is
  // on, and a port while the default port is off.
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.click(kIdAdvanced);
    a.click(kIdCancel);
  });
  host.dialog(kDlgAdvanced, [](DialogActions& a) {
    EXPECT_TRUE(a.enabled(kIdOk));
    a.type(kIdArrayBufferSize, "");
    EXPECT_FALSE(a.enabled(kIdOk)) << "array fetch on without a size";
    a.type(kIdArrayBufferSize, "16");
    EXPECT_TRUE(a.checked(kIdTcpPortDefault));
    EXPECT_FALSE(a.enabled(kIdTcpPort));
    // Turning the default off empties the port field, so OK is disabled until a port is typed.
    a.click(kIdTcpPortDefault);
    EXPECT_EQ(a.text(kIdTcpPort), "");
    EXPECT_FALSE(a.enabled(kIdOk)) << "no port";
    a.type(kIdTcpPort, "3351");
    EXPECT_TRUE(a.enabled(kIdOk));
    // With array fetch off the size field is disabled, and OK can still be clicked.
    a.click(kIdArrayFetch);
    EXPECT_FALSE(a.enabled(kIdArrayBufferSize));
    a.click(kIdOk);
  });
  config(ODBC_ADD_DSN, {}, kWindow);
}

// The translation choices: OEM/ANSI only with its translator installed,
// and the stored DtTranslate on every opening.
TEST_F(SetupDialogs, AdvancedTranslationChoices) {
  setDataSources("[S]\nDriver=Quillet ODBC Client Interface\nServerName=db1.1583\nDBQ=DEMODATA\nDescription=d\n"
                 "TransportHint=TCP\nDtTranslate=auto\n");
  struct Case {
    bool installed;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    // Rewrites the driver registrations for each case. The client driver has to stay in both, and
    // only the second case adds the translator that enables the OEM/ANSI button.
    qxtest::writeFile(odbcFolder() + "/odbcinst.ini",
                      std::string("[") + kClientDriver + "]\nDriver=" + QLSETUP_STUB_DRIVER + "\nSetup=" + QLSETUP_LIBRARY + "\n" +
                          (c.installed ? "[ODBC Translators]\nQuillet Software OEM to ANSI=Installed\n"
                                         "[Quillet Software OEM to ANSI]\nTranslator=/opt/oem.so\n"
                                       : ""));
    setDataSources(qxtest::readFile(userIni()));
    ScriptedDialogHost host;
    // Advanced is opened twice in one session, and the two scripts below for the same dialog are
    // used in the order they were queued.
    host.dialog(kDlgSetup, [&](DialogActions& a) {
      a.click(kIdAdvanced);
      a.click(kIdAdvanced);
      a.click(kIdCancel);
    });
    host.dialog(kDlgAdvanced, [&](DialogActions& a) {
      EXPECT_EQ(a.enabled(kIdTranslationOem), c.installed);
      EXPECT_TRUE(a.checked(kIdTranslationAuto));
      // Chosen and accepted only to show that it does not last: the second opening has to show the
      // stored "auto" again.
      a.click(kIdTranslationNone);
      a.click(kIdOk);
    });
    host.dialog(kDlgAdvanced, [&](DialogActions& a) {
      EXPECT_TRUE(a.checked(kIdTranslationAuto)) << "the stored choice, not the one made before";
      if (c.installed) {
        a.click(kIdTranslationOem);
        a.click(kIdOk);
      } else {
        a.click(kIdCancel);
      }
    });
    config(ODBC_CONFIG_DSN, {"DSN=S"}, kWindow);
  }
}

// ---------------------------------------------------------------------------
// The connection test through unixODBC.

TEST_F(SetupDialogs, TestConnectionStringsAndAnswers) {
  // The stub driver answers by database name, so each name stands for one outcome: a plain
  // success, a refusal, a success with a warning, and another refusal. "a;b}" also tests the
  // quoting, because the semicolon would otherwise end the value.
  answerNames({"DEMODATA", "a;b}", "INFO", "OTHER"});
  struct Case {
    const char* database;
    const char* sent;
    std::vector<std::string> boxes;
  } cases[] = {
      {"DEMODATA", "DRIVER={Quillet ODBC Client Interface};DBQ=DEMODATA;ServerName=db1.1583;TransportHint=TCP:SPX",
       {"box [Test Connection] style 0x40: Connection successful!"}},
      {"a;b}", "DRIVER={Quillet ODBC Client Interface};DBQ={a;b}}};ServerName=db1.1583;TransportHint=TCP:SPX",
       {"box [Errors during connection] style 0x10: "}},
      {"INFO", "DRIVER={Quillet ODBC Client Interface};DBQ=INFO;ServerName=db1.1583;TransportHint=TCP:SPX",
       {"box [Test Connection] style 0x40: Connection completed successful, possibly with a nonfatal error.",
        "box [Errors during connection] style 0x10: "}},
      {"OTHER", "DRIVER={Quillet ODBC Client Interface};DBQ=OTHER;ServerName=db1.1583;TransportHint=TCP:SPX",
       {"box [Errors during connection] style 0x10: "}},
  };
  // One setup dialog runs all four tests in a row, so the order of the cases decides the order of
  // the log lines and of the boxes.
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [&](DialogActions& a) {
    a.type(kIdDsnName, "Sales");
    a.type(kIdServerName, "db1");
    a.click(kIdGetList);
    for (const Case& c : cases) {
      a.choose(kIdDatabase, c.database);
      a.click(kIdTest);
    }
    a.click(kIdCancel);
  });
  // Five boxes in total, since the INFO case shows two and the others one each.
  for (const Case& c : cases)
    for (size_t k = 0; k < c.boxes.size(); ++k) host.box(QX_IDOK);
  config(ODBC_ADD_DSN, {}, kWindow);
  const std::vector<std::string> sent = connectLog();
  // Each Test click has to make exactly one connection; the loop below relies on that when it
  // pairs log lines with cases.
  ASSERT_EQ(sent.size(), std::size(cases));
  std::vector<std::string> shown;
  for (const std::string& line : host.transcript())
    if (line.rfind("box ", 0) == 0) shown.push_back(line);
  // Runs on through all the boxes across the cases and is not set back for each one, because a
  // case may have more than one box.
  size_t at = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(sent[k], cases[k].sent);
    for (const std::string& b : cases[k].boxes) {
      ASSERT_LT(at, shown.size());
      // Only the beginning of each box is compared, since the driver's own message follows it; two
      // of those messages are looked for at the end.
      EXPECT_EQ(shown[at].rfind(b, 0), 0u) << shown[at];
      ++at;
    }
  }
  EXPECT_NE(host.joined().find("stub driver refused the connection"), std::string::npos) << host.joined();
  EXPECT_NE(host.joined().find("stub driver warns about INFO"), std::string::npos);
}

// Braces are added for a semicolon, a closing brace, a leading brace or a leading space, or
// whenever the caller insists. Only a closing brace is doubled inside: "x}y" becomes {x}}y} but
// "{z" becomes {{z}.
TEST_F(SetupDialogs, ConnectionValuesAreBraced) {
  struct Case {
    const char* value;
    bool always;
    const char* out;
  } cases[] = {{"plain", false, "plain"}, {"a;b", false, "{a;b}"}, {"x}y", false, "{x}}y}"},
               {"{z", false, "{{z}"},    {" lead", false, "{ lead}"}, {"d", true, "{d}"}};
  for (const Case& c : cases) EXPECT_EQ(qlsetup::ConnectionValue(c.value, c.always), c.out) << c.value;
}

// ---------------------------------------------------------------------------
// Logon: the password is used and gone.

TEST_F(SetupDialogs, LogonPasswordReachesNoTranscriptOrTrace) {
  // The server is not the local one, so Create first asks for a logon and opens the create dialog
  // only after it. The password has to leave no mark in the transcript, the trace, the event log
  // or any file of the test directory.
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdServerName, "db9.example");
    a.click(kIdCreateDatabase);
    a.click(kIdCancel);
  });
  host.dialog(kDlgLogon, [](DialogActions& a) {
    EXPECT_EQ(a.text(kIdLogonServer), "db9.example");
    // A user name is needed before OK is enabled; the refused logon below shows that the password
    // may stay empty.
    EXPECT_FALSE(a.enabled(kIdOk));
    a.type(kIdLogonUser, "admin");
    // typeSecret gives the dialog the real text but puts only "(password given)" into the
    // transcript.
    a.typeSecret(kIdLogonPassword, kSecret);
    EXPECT_TRUE(a.enabled(kIdOk));
    a.click(kIdOk);
  });
  host.dialog(kDlgCreateDatabase, [](DialogActions& a) { a.click(kIdCancel); });
  config(ODBC_ADD_DSN, {}, kWindow);
  const std::vector<std::string> servers = connections();
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0], "db9.example");
  // Shows that the password step did take place; without it the searches below would pass even if
  // nothing had been typed.
  EXPECT_NE(host.joined().find("  type 113 (password given)"), std::string::npos);
  EXPECT_EQ(host.joined().find(kSecret), std::string::npos);
  EXPECT_EQ(m_traces.find(kSecret), std::string::npos);
  EXPECT_EQ(eventLog().find(kSecret), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
    // Directories are skipped because only regular files have text to read; the walk still goes
    // into them.
    if (entry.is_regular_file()) {
      EXPECT_EQ(qxtest::readFile(entry.path().string()).find(kSecret), std::string::npos) << entry.path();
    }
  }
}

// A refused logon keeps the dialog open with the server's sentence.
TEST_F(SetupDialogs, RefusedLogonStaysOpen) {
  // With the server refusing, OK shows the error and leaves the logon open, so the user can
  // correct the entry or give up.
  refuse("db9.example", 3012);
  ScriptedDialogHost host;
  host.dialog(kDlgSetup, [](DialogActions& a) {
    a.type(kIdServerName, "db9.example");
    a.click(kIdCreateDatabase);
    a.click(kIdCancel);
  });
  host.dialog(kDlgLogon, [](DialogActions& a) {
    a.type(kIdLogonUser, "admin");
    a.click(kIdOk);
    EXPECT_FALSE(a.ended());
    a.click(kIdCancel);
  });
  host.box(QX_IDOK);
  config(ODBC_ADD_DSN, {}, kWindow);
  EXPECT_NE(host.joined().find("style 0x10: Failed to connect to server. "), std::string::npos) << host.joined();
  // Cancelling the logon has to end the whole command: dialog 118, the create dialog, must not
  // open.
  EXPECT_EQ(host.joined().find("dialog 118"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Help.

TEST_F(SetupDialogs, HelpStartsTheConfiguredViewer) {
  // The viewer is a small script that adds one line per start to the record file: its arguments
  // joined by "|", then "@" and its working directory.
  const std::string record = m_dir + "/help.txt";
  const std::string viewer = m_dir + "/viewer.py";
  qxtest::writeFile(viewer, "#!/usr/bin/python3\nimport os, sys\nwith open(" + std::string("'") + record +
                                "', 'a') as f:\n    f.write('|'.join(sys.argv[1:]) + '@' + os.getcwd() + '\\n')\n");
  // The file has to be executable to be started as a program.
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  // Used twice, once without and once with a viewer set. Each run asks for help in the setup
  // dialog and again in the advanced one, so a configured viewer starts twice.
  auto run = [&] {
    ScriptedDialogHost host;
    host.dialog(kDlgSetup, [](DialogActions& a) {
      a.click(kIdHelp);
      a.click(kIdAdvanced);
      a.click(kIdCancel);
    });
    host.dialog(kDlgAdvanced, [](DialogActions& a) {
      a.help();
      a.click(kIdCancel);
    });
    config(ODBC_ADD_DSN, {}, kWindow);
  };
  // Has to come before the setting is written. The trace tells that no viewer was found, and the
  // final count proves that this run started none.
  run();  // none configured: nothing starts
  EXPECT_NE(m_traces.find("no help viewer"), std::string::npos) << m_traces;
  setString(QX_HKEY_CONFIG_64, qlsetup::kSetupSettingsKey, u"Help Viewer", viewer);
  run();
  std::string text;
  // The viewers are processes of their own and may still be running when config() returns, so the
  // record is polled until it has two lines. The lambda stores what it read in text, which the
  // checks below use.
  EXPECT_TRUE(qxtest::waitUntil(
      [&] {
        text = qxtest::readFile(record);
        return std::count(text.begin(), text.end(), '\n') >= 2;
      },
      20000));
  const std::string doc = m_dir + "/install/Docs/qltndocs.chm>$global_dthelp";
  // A process sees its working directory with symbolic links resolved, so the expected path has to
  // be resolved the same way.
  const std::string bin = std::filesystem::canonical(m_dir + "/install/bin").string();
  // The two dialogs pass different topic numbers. Each line is searched for on its own, because
  // two separate processes may write in either order.
  EXPECT_NE(text.find("-qltn|-#mapid|300008|" + doc + "@" + bin + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-qltn|-#mapid|300004|" + doc + "@" + bin + "\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "nothing started before the viewer was set";
}

}  // namespace dialogtests
