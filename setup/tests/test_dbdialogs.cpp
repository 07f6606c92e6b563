// The create-database, data-file-location and engine data-source dialogs on
// the scripted host, with the stand-in administration library.
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/configdsn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs.h"
#include "installertest.h"
#include "qxtest_dialoghost.h"

namespace dbdialogtests {

using namespace qlsetuptest;
using namespace qlsetup;
using qxtest::DialogActions;
using qxtest::ScriptedDialogHost;

// The handle is non-null but no window is created for it here; the CreateDatabase tests pass it to
// config, and the scripted host then plays the dialogs. A reinterpret_cast cannot appear in a
// constant expression, so this is const and not constexpr.
const HWND kWindow = reinterpret_cast<HWND>(0x10);
// The tests read the record from this offset: +0 bound, +1 integrity, +2 create dictionary files,
// +3 the security policy, +5 and +6 the code page with its low byte first.
constexpr size_t kFlagsAt = 4;  // the flags record in a 4166 request
// One slash and 300 letters make 301 characters. The long run of one letter also lets a test look
// for "pppp" in the raw bytes of a request.
const std::string kLongPath = "/" + std::string(300, 'p');  // longer than the parser takes

// Looks up the display name the library gives a code page, in two calls: the first gets the count
// that sizes the buffer, the second fills it. A failed call, a zero count and an unknown page all
// give an empty string, so a caller has to check for that before using the name.
std::string codePageName(uint32_t page) {
  uint32_t count = 0;
  if (QX_FAILED(qlsetup::CountCodePages(&count)) || count == 0) return {};
  std::vector<qlsetup::CodePageRecord> records(count);
  if (QX_FAILED(qlsetup::ListCodePages(records.data(), &count))) return {};
  // strnlen stops after 25 characters, so a name with no terminator in that span is not read any
  // further.
  for (uint32_t k = 0; k < count; ++k)
    if (records[k].codePage == page) return std::string(records[k].name, strnlen(records[k].name, 25));
  return {};
}

// Gives each test a dictionary directory that already holds a dictionary file, along with helpers
// that script the setup dialog and pick the create requests out of what the library was sent.
class CreateDatabase : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before m_dir is used.
    if (HasFatalFailure()) return;
    m_dict = m_dir + "/dict";
    std::filesystem::create_directories(m_dict);
    // The tests that use m_dict rely on this file being found despite its capitals: it is why an
    // unbound create there asks no question and sends create-dictionary 0.
    qxtest::writeFile(m_dict + "/FILE.DDF", "x");  // the extension in capitals
  }

  // Keeps only the create-database requests among the DBUSetInfo ones, in the order requestsOf
  // returns them. The pointers refer to the recorded requests and nothing is copied, so read them
  // before the next reset().
  std::vector<const FakeAdminRequest*> creates() {
    std::vector<const FakeAdminRequest*> out;
    for (const FakeAdminRequest* r : requestsOf("DBUSetInfo"))
      if (r->option == kOptCreateDatabase) out.push_back(r);
    return out;
  }

  // The setup dialog's Create... with the steps of dialog 118.
  void runCreate(ScriptedDialogHost& host, const std::function<void(DialogActions&)>& step) {
    // The click opens the create dialog and comes back only when that has ended, so the Cancel
    // after it closes the setup dialog. Both scripts have to be queued before config() runs them.
    host.dialog(kDlgSetup, [](DialogActions& a) {
      a.click(kIdCreateDatabase);
      a.click(kIdCancel);
    });
    host.dialog(kDlgCreateDatabase, step);
  }

  // The directory with FILE.DDF in it; a test that needs a directory without dictionary files
  // makes its own.
  std::string m_dict;
};

// Each pass picks one policy and one code page by their displayed texts and checks the bytes they
// become. For example, "Mixed" with page 932 has to give policy byte 1 and code page 932, while
// "Server Default" gives code page 0.
TEST_F(CreateDatabase, PolicyAndCodePageReachTheRequest) {
  // The name comes from the library's own list, so the entry chosen in the combo box is spelled
  // exactly as the dialog shows it.
  const std::string cp932 = codePageName(932);
  ASSERT_FALSE(cp932.empty());
  struct Case {
    const char* policy;
    std::string page;
    uint8_t policyValue;
    uint16_t pageValue;
  } cases[] = {{"Database (DB authentication and authorization)", "Server Default", 3, 0},
               {"Mixed (OS authentication, DB authorization)", cp932, 1, 932},
               {"Classic (OS authentication and authorization)", "Server Default", 0, 0}};
  for (const Case& c : cases) {
    // Every pass expects exactly one create request, so the requests of the pass before have to be
    // gone. The engine version and the answers are set again afterwards, because reset() takes the
    // version away too.
    reset();
    version(1, 0, 10, "LNX ");
    answer(kOptCreateDatabase, 0, nullptr, 0, 0);
    ScriptedDialogHost host;
    host.dialog(kDlgSetup, [](DialogActions& a) {
      a.click(kIdCreateDatabase);
      // By now the create dialog has ended with success: the new database has become the only
      // entry of the setup dialog's list and is selected.
      EXPECT_EQ(a.entries(kIdDatabase), (std::vector<std::string>{"NEWDB"}));
      EXPECT_EQ(a.text(kIdDatabase), "NEWDB");
      a.click(kIdCancel);
    });
    host.dialog(kDlgCreateDatabase, [&](DialogActions& a) {
      // These are the dialog's starting values and have to be read before anything is typed or
      // chosen. Integrity starts checked and is left alone, which is why the request is expected
      // to carry 1 for it.
      EXPECT_EQ(a.text(kIdCodePage), "Server Default");
      EXPECT_EQ(a.text(kIdPolicy), "Classic (OS authentication and authorization)");
      EXPECT_TRUE(a.checked(kIdIntegrity));
      a.type(kIdDbName, "NEWDB");
      a.type(kIdDictionary, m_dict);
      a.choose(kIdPolicy, c.policy);
      a.choose(kIdCodePage, c.page);
      // A failed ASSERT inside the lambda leaves only this script step; the checks after config()
      // still run.
      ASSERT_TRUE(a.enabled(kIdOk));
      a.click(kIdOk);
    });
    config(ODBC_ADD_DSN, {}, kWindow);
    const auto sent = creates();
    ASSERT_EQ(sent.size(), 1u) << c.policy;
    const uint8_t* flags = sent[0]->bytes + kFlagsAt;
    EXPECT_EQ(flags[3], c.policyValue) << c.policy;
    // The code page is put together from two bytes, low byte first: 932 is 0x03A4, so flags[5] is
    // 0xA4 and flags[6] is 0x03, and 164 + 768 = 932.
    EXPECT_EQ(flags[5] | (flags[6] << 8), c.pageValue) << c.page;
    EXPECT_EQ(flags[1], 1) << "integrity";
    EXPECT_EQ(flags[0], 0) << "unbound";
    EXPECT_EQ(flags[2], 0) << "dictionary files exist";
  }
}

// Every status here is a refusal: the request goes out once, a box tells the reason, and the
// dialog stays open for another try. Status 2313 is listed twice because its text and icon depend
// on whether a bound database was asked for.
TEST_F(CreateDatabase, StatusesKeepTheDialogOpen) {
  struct Case {
    uint16_t status;
    bool bound;
    const char* text;
    uint32_t icon;
  } cases[] = {
      {2303, false, "The database name must be unique. The specified name already exists.", 0x10},
      {2305, false, "The database is not created. The dictionary path specified does not exist.", 0x10},
      {2313, true, "Bound database not created. The data dictionary files specified are shared.", 0x30},
      {2313, false, "Database not created. The data dictionary files cannot be shared.", 0x30},
      {290, false, "Dictionary files are not created. They already exist at the specified location.", 0x40},
      {3012, false, "Failed to create database on remote server. ", 0x10},
  };
  for (const Case& c : cases) {
    reset();
    version(1, 0, 10, "LNX ");
    answer(kOptCreateDatabase, c.status, nullptr, 0, 0);
    ScriptedDialogHost host;
    runCreate(host, [&](DialogActions& a) {
      a.type(kIdDbName, "NEWDB");
      a.type(kIdDictionary, m_dict);
      // The box starts unchecked, so a single click turns Bound on.
      if (c.bound) a.click(kIdBound);
      a.click(kIdOk);
      // OK has already sent the request and shown the refusal at this point. The dialog must still
      // be there, and the Cancel that follows is what closes it.
      EXPECT_FALSE(a.ended()) << c.status;
      a.click(kIdCancel);
    });
    // Answers the refusal's message box, which comes up during the OK click; like the dialog
    // scripts, it has to be queued before config().
    host.box(QX_IDOK);
    config(ODBC_ADD_DSN, {}, kWindow);
    char style[16];
    // The transcript writes a box's style in hexadecimal, so the icon is formatted the same way,
    // 0x30 for instance, and searched for together with the text.
    std::snprintf(style, sizeof style, "0x%x", c.icon);
    EXPECT_NE(host.joined().find(std::string("style ") + style + ": " + c.text), std::string::npos)
        << c.status << "\n" << host.joined();
    const auto sent = creates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->bytes[kFlagsAt], c.bound ? 1 : 0);
    // Bound alone turns on create-dictionary, even though m_dict already holds a dictionary file;
    // the unbound cases send 0 for the same directory.
    EXPECT_EQ(sent[0]->bytes[kFlagsAt + 2], c.bound ? 1 : 0) << "create-dictionary";
  }
}

// Without dictionary files an unbound database asks; Cancel sends nothing.
TEST_F(CreateDatabase, UnboundWithoutDictionaryFilesAsks) {
  // A separate directory is needed because m_dict contains FILE.DDF, and with that file present
  // the question would not come up.
  const std::string empty = m_dir + "/emptydict";
  std::filesystem::create_directories(empty);
  // Cancel sends nothing and leaves the dialog open, No sends the request with create-dictionary
  // 0, and Yes sends it with 1. With Bound checked no question appears and the flag is 1 anyway.
  struct Case {
    int32_t answer;  // 0: Bound, nothing asked
    bool sent;
    uint8_t createDictionary;
  } cases[] = {{QX_IDCANCEL, false, 0}, {QX_IDNO, true, 0}, {QX_IDYES, true, 1}, {0, true, 1}};
  for (const Case& c : cases) {
    reset();
    version(1, 0, 10, "LNX ");
    answer(kOptCreateDatabase, 0, nullptr, 0, 0);
    ScriptedDialogHost host;
    host.dialog(kDlgSetup, [](DialogActions& a) {
      a.click(kIdCreateDatabase);
      a.click(kIdCancel);
    });
    host.dialog(kDlgCreateDatabase, [&](DialogActions& a) {
      a.type(kIdDbName, "NEWDB");
      a.type(kIdDictionary, empty);
      if (c.answer == 0) a.click(kIdBound);
      a.click(kIdOk);
      // The dialog ends exactly when the request was sent, so only the Cancel answer leaves it
      // open and needs the extra click.
      EXPECT_EQ(a.ended(), c.sent);
      if (!a.ended()) a.click(kIdCancel);
    });
    // A box is queued only for the cases that ask; the Bound case has to get through without one.
    if (c.answer) host.box(c.answer);
    config(ODBC_ADD_DSN, {}, kWindow);
    // Compares two booleans: the question must be in the transcript if an answer was scripted and
    // must be absent if not.
    EXPECT_EQ(host.joined().find("style 0x23: Do you want to create data dictionary files") != std::string::npos,
              c.answer != 0);
    const auto sent = creates();
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0]->bytes[kFlagsAt + 2], c.createDictionary);
    }
  }
}

// The location list follows the dictionary path; added locations stay.
TEST_F(CreateDatabase, LocationsFollowTheDictionary) {
  // The first entry of the list mirrors the dictionary field and is replaced as that changes,
  // while D:\extra, added before any dictionary was typed, keeps its place behind it.
  ScriptedDialogHost host;
  runCreate(host, [](DialogActions& a) {
    a.click(kIdAddLocation);
    a.type(kIdDictionary, "C:\\data");
    EXPECT_EQ(a.entries(kIdDataLocations), (std::vector<std::string>{"C:\\data", "D:\\extra"}));
    a.type(kIdDictionary, "C:\\dict");
    EXPECT_EQ(a.entries(kIdDataLocations), (std::vector<std::string>{"C:\\dict", "D:\\extra"}));
    a.choose(kIdDataLocations, "D:\\extra");
    // An added location can be deleted. Once it is gone and only the dictionary's own entry is
    // left, the button is disabled again.
    EXPECT_TRUE(a.enabled(kIdDeleteLocation));
    a.click(kIdDeleteLocation);
    EXPECT_EQ(a.entries(kIdDataLocations), (std::vector<std::string>{"C:\\dict"}));
    EXPECT_FALSE(a.enabled(kIdDeleteLocation));
    a.click(kIdCancel);
  });
  // This script is queued after the create dialog's but plays during its Add click, before the
  // first dictionary path is typed.
  host.dialog(kDlgAddLocation, [](DialogActions& a) {
    // OK stays disabled while the location field is empty.
    EXPECT_FALSE(a.enabled(kIdOk));
    a.type(kIdLocation, "D:\\extra");
    a.click(kIdOk);
  });
  config(ODBC_ADD_DSN, {}, kWindow);
}

// A location that cannot be converted is shown and left out of the
// request.
TEST_F(CreateDatabase, UnconvertibleLocationsAreNotSent) {
  // The request still succeeds: the bad location costs a message box and its place in the request,
  // not the whole create.
  answer(kOptCreateDatabase, 0, nullptr, 0, 0);
  ScriptedDialogHost host;
  runCreate(host, [&](DialogActions& a) {
    a.type(kIdDbName, "NEWDB");
    a.type(kIdDictionary, m_dict);
    a.click(kIdAddLocation);
    a.click(kIdOk);
    // The dialog ends although a box was shown, because a location that is left out does not count
    // as a failed create.
    EXPECT_TRUE(a.ended());
  });
  host.dialog(kDlgAddLocation, [&](DialogActions& a) {
    a.type(kIdLocation, kLongPath);
    a.click(kIdOk);
  });
  host.box(QX_IDOK);
  config(ODBC_ADD_DSN, {}, kWindow);
  const std::string refusal =
      "style 0x40: " + kLongPath + " is an invalid path. Please select a valid path and try again.";
  EXPECT_NE(host.joined().find(refusal), std::string::npos) << host.joined();
  const auto sent = creates();
  ASSERT_EQ(sent.size(), 1u);
  // The string is built with an explicit length because the request contains zero bytes, and a
  // plain C string would end at the first of them and hide what follows.
  const std::string bytes(reinterpret_cast<const char*>(sent[0]->bytes), sent[0]->sendSize);
  EXPECT_EQ(bytes.find("pppp"), std::string::npos);
  // Finding the dictionary path shows that the search does see paths in the request, which gives
  // the missing "pppp" its meaning.
  EXPECT_NE(bytes.find("dict"), std::string::npos);
}

// The two folder answers queued below are used in order: the first browse accepts m_dict, the
// second is cancelled. An accepted folder acts like typed text, so the location list follows it
// too.
TEST_F(CreateDatabase, BrowseFillsTheDictionary) {
  ScriptedDialogHost host;
  runCreate(host, [&](DialogActions& a) {
    a.click(kIdBrowseDictionary);
    EXPECT_EQ(a.text(kIdDictionary), m_dict);
    EXPECT_EQ(a.entries(kIdDataLocations), (std::vector<std::string>{m_dict}));
    a.click(kIdBrowseDictionary);  // cancelled: unchanged
    EXPECT_EQ(a.text(kIdDictionary), m_dict);
    a.click(kIdCancel);
  });
  host.folder(QX_IDOK, m_dict);
  host.folder(QX_IDCANCEL);
  config(ODBC_ADD_DSN, {}, kWindow);
  EXPECT_NE(host.joined().find("folder browser \"Select directory name:\""), std::string::npos);
}

// The Linux forms: a local path names this computer, its volume "/" (or
// the drive's administrative share), and the rest as the directory.
TEST(ConvertToUnc, PathsTakeTheServerForm) {
  // Only the beginning and the end of each result are given, because a local path has this
  // computer's name in the middle. "/data/dict" becomes two backslashes, the computer name, then
  // \/\data/dict; "C:\data" ends in \C$\data. An empty path and one that is too long both give -6.
  struct Case {
    const char* path;
    int32_t result;
    const char* start;  // of the universal name
    const char* end;
  } cases[] = {{"\\\\srv\\vol\\dir\\sub", 0, "\\\\srv\\vol\\", "dir\\sub"},
               {"/data/dict", 0, "\\\\", "\\/\\data/dict"},
               {"C:\\data", 0, "\\\\", "\\C$\\data"},
               {"", -6, "", ""},
               {kLongPath.c_str(), -6, "", ""}};
  // ConvertToUNC is called here without config(), so the test puts an empty block of its own into
  // the global setup state. The block lives on the stack, which is why the old pointer is saved
  // first and put back at the end.
  qlsetup::SetupBlock block{};
  qlsetup::SetupState& s = qlsetup::CurrentSetup();
  qlsetup::SetupBlock* before = s.block;
  s.block = &block;
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(qlsetup::ConvertToUNC(c.path, &out, true), c.result) << c.path;
    if (c.result != 0) {
      EXPECT_EQ(out, "unchanged") << "nothing written for a path that cannot be parsed";
      continue;
    }
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
    // Guards the subtraction below: if the result were shorter than the expected ending, the
    // unsigned difference would wrap around and substr would throw.
    ASSERT_GE(out.size(), std::strlen(c.end)) << out;
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.end)), c.end) << out;
  }
  s.block = before;
}

// ---------------------------------------------------------------------------
// Engine data sources, opened as the setup dialog's engine commands open
// them.

class EngineDialogs : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    if (HasFatalFailure()) return;
    // These tests open the engine dialogs directly and not through config(), so the state the
    // dialogs read is set up by hand. The copy in m_before has to be taken before any field is
    // changed.
    qlsetup::SetupState& s = qlsetup::CurrentSetup();
    m_before = s;
    s.block = &m_block;
    s.handle = kHandle;
    s.component = kComponent;
    // The dialog state is global too, and a fresh one stops values from an earlier test leaking
    // in.
    qlsetup::Dialogs() = qlsetup::DialogState{};
  }
  void TearDown() override {
    // Puts the whole state back, which also removes the pointer to m_block before the fixture that
    // owns the block is destroyed.
    qlsetup::CurrentSetup() = m_before;
    InstallerTest::TearDown();
  }
  // Prepares the two replies behind a database list with one name: the count, then a word with the
  // length of the names (20), one 20-byte field padded with zeros, and a closing zero byte.
  void answerNames() {
    const uint8_t count[2] = {1, 0};
    answer(kOptCountNames, 0, count, 2, 0);
    std::vector<uint8_t> names;
    appendWord(&names, 20);
    std::string field = "DEMODATA";
    field.resize(20, '\0');
    names.insert(names.end(), field.begin(), field.end());
    names.push_back(0);
    answer(kOptDatabaseNames, 0, names.data(), static_cast<uint32_t>(names.size()), 0);
  }
  // Prepares the stored settings of one engine data source: after four leading bytes come the
  // name, a second text, the database DEMODATA and the open mode, each as its own field.
  void answerEngineDsn(const std::string& name, const std::string& openMode) {
    std::vector<uint8_t> reply = {0, 0, 1, 0};
    for (const std::string& t : {name, std::string("first"), std::string("DEMODATA"), openMode})
      appendField(&reply, t);
    answer(kOptGetEngineDsn, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
  }
  // Lists the options of all DBUSetInfo requests in order. Tests compare the whole list, so a
  // wrong order fails just as an extra or a lost request does.
  std::vector<uint16_t> setOptions() {
    std::vector<uint16_t> out;
    for (const FakeAdminRequest* r : requestsOf("DBUSetInfo")) out.push_back(r->option);
    return out;
  }

  // The global setup state points at this block while a test runs, so it has to live as long as
  // the fixture.
  qlsetup::SetupBlock m_block{};
  qlsetup::SetupState m_before;
};

// Both engine data-source templates label their database details: each
// field follows its label.
TEST(EngineTemplates, DetailsCarryTheirLabels) {
  // The labels below are literal English texts and cannot match a build in another language.
  if (std::string(QLSETUP_UI_LANGUAGE) != "en_US") GTEST_SKIP() << "English labels";
  for (const QXDialogTemplate* t : {&qlsetup::kCreateEngineDialog, &qlsetup::kModifyEngineDialog}) {
    SCOPED_TRACE(t->id);
    for (const auto& [id, label] : std::vector<std::pair<int32_t, std::string>>{
             {kIdDictionary, "Dictionary Location:"}, {kIdDataLocations, "Data File Locations:"},
             {kIdIntegrityShown, "Integrity Enforced:"}, {kIdBoundShown, "Bound:"}}) {
      // Finds the field's index by its id. Reaching itemCount means it was not found, and index 0
      // is refused as well, because the label is read from the item just before it.
      uint32_t at = 0;
      while (at < t->itemCount && t->items[at].id != id) ++at;
      ASSERT_TRUE(at > 0 && at < t->itemCount) << id;
      EXPECT_EQ(t->items[at - 1].itemClass, static_cast<uint32_t>(QX_DLGITEM_STATIC));
      EXPECT_EQ(t->items[at - 1].text, label) << id;
    }
  }
}

// The four known modes check their own button without a box. An unknown mode such as "2" and a
// missing one both fall back to Normal, each with its own message.
TEST_F(EngineDialogs, OpenModesSelectTheirButtons) {
  struct Case {
    const char* mode;  // null: not set
    int32_t checked;
    const char* box;
  } cases[] = {{"0", kIdOpenNormal, nullptr},
               {"-1", kIdOpenAccelerated, nullptr},
               {"1", kIdOpenReadOnly, nullptr},
               {"-4", kIdOpenExclusive, nullptr},
               {"2", kIdOpenNormal, "The OpenMode value for this DSN was not set or was out of range."},
               {nullptr, kIdOpenNormal, "Failed to retrieve the DSN's OpenMode value."}};
  for (const Case& c : cases) {
    if (c.mode) qlsetup::SetSlot(qlsetup::kSlotOpenMode, c.mode);
    else qlsetup::ClearSlot(qlsetup::kSlotOpenMode);
    qlsetup::Dialogs().creatingEngineDsn = false;
    // Mode 2 is what makes the automatic button start checked; choosing OEM has to turn it into 1
    // by the end.
    qlsetup::CurrentSetup().engineTranslationMode = 2;
    ScriptedDialogHost host;
    host.dialog(kDlgEngineAdvanced, [&](DialogActions& a) {
      for (int32_t id : {kIdOpenNormal, kIdOpenAccelerated, kIdOpenReadOnly, kIdOpenExclusive})
        EXPECT_EQ(a.checked(id), id == c.checked) << id;
      EXPECT_TRUE(a.checked(kIdTranslationAuto)) << "automatic translation";
      a.click(kIdOpenExclusive);
      a.click(kIdTranslationOem);
      a.click(kIdOk);
    });
    if (c.box) host.box(QX_IDOK);
    EXPECT_EQ(QXDialogBox(&qlsetup::kEngineAdvDialog, qlsetup::EngAdvancedDlgProc, 0, nullptr), QX_IDOK);
    // With a message expected, that text is looked for. Without one the search is for "box [", so
    // any box at all fails the case.
    EXPECT_EQ(host.joined().find(c.box ? c.box : "box [") != std::string::npos, c.box != nullptr) << host.joined();
    // Every case ends on the exclusive button, so the slot has to read "-4" whatever it held
    // before, including when it was cleared.
    EXPECT_EQ(qlsetup::Slot(qlsetup::kSlotOpenMode), "-4");
    EXPECT_EQ(qlsetup::CurrentSetup().engineTranslationMode, 1);
  }
}

// A rename creates the new one before the old one goes; a failed create
// keeps the old one.
TEST_F(EngineDialogs, RenameCreatesBeforeItDeletes) {
  // With status 0 the new name is created, the old one deleted and the dialog closed. With 3012
  // the create is the only request, so the old data source survives and the dialog stays open.
  struct Case {
    uint16_t createStatus;
    std::vector<uint16_t> sent;
    bool ends;
  } cases[] = {{0, {kOptCreateEngineDsn, kOptDeleteEngineDsn}, true}, {3012, {kOptCreateEngineDsn}, false}};
  for (const Case& c : cases) {
    reset();
    answerNames();
    answerEngineDsn("ENG1", "0");
    answer(kOptCreateEngineDsn, c.createStatus, nullptr, 0, 0);
    answer(kOptDeleteEngineDsn, 0, nullptr, 0, 0);
    // The slot tells the modify dialog which data source to load; its name and database then come
    // from the prepared reply.
    qlsetup::SetSlot(qlsetup::kSlotServerDsn, "ENG1");
    qlsetup::Dialogs().creatingEngineDsn = false;
    ScriptedDialogHost host;
    host.dialog(kDlgModifyEngineDsn, [&](DialogActions& a) {
      EXPECT_EQ(a.text(kIdEngineDsnName), "ENG1");
      EXPECT_EQ(a.text(kIdEngineDatabase), "DEMODATA");
      EXPECT_TRUE(a.enabled(kIdOk));
      a.type(kIdEngineDsnName, "ENG2");
      a.click(kIdOk);
      EXPECT_EQ(a.ended(), c.ends);
      if (!a.ended()) a.click(kIdCancel);
    });
    host.box(QX_IDOK);  // the database details the fake does not answer
    // The failed create shows a second box, after the one for the database details.
    if (!c.ends) host.box(QX_IDOK);
    QXDialogBox(&qlsetup::kModifyEngineDialog, qlsetup::EngDSNDlgProc, 0, nullptr);
    EXPECT_EQ(setOptions(), c.sent);
  }
}

// The first create is answered with 4111, which leads to the overwrite question. No stops there;
// Yes deletes the old data source and creates again, and that second create takes the next queued
// answer, 0.
TEST_F(EngineDialogs, ExistingNameAsksBeforeOverwriting) {
  struct Case {
    int32_t answer;
    std::vector<uint16_t> sent;
  } cases[] = {{QX_IDNO, {kOptCreateEngineDsn}},
               {QX_IDYES, {kOptCreateEngineDsn, kOptDeleteEngineDsn, kOptCreateEngineDsn}}};
  for (const Case& c : cases) {
    reset();
    answerNames();
    answer(kOptCreateEngineDsn, 4111, nullptr, 0, 0);
    answer(kOptDeleteEngineDsn, 0, nullptr, 0, 0);
    answer(kOptCreateEngineDsn, 0, nullptr, 0, 0);
    qlsetup::Dialogs().creatingEngineDsn = true;
    ScriptedDialogHost host;
    host.dialog(kDlgCreateEngineDsn, [&](DialogActions& a) {
      EXPECT_EQ(a.text(kIdEngineDescription), "Quillet ODBC Engine Interface");
      a.type(kIdEngineDsnName, "ENG1");
      a.choose(kIdEngineDatabase, "DEMODATA");
      a.click(kIdOk);
      EXPECT_EQ(a.ended(), c.answer == QX_IDYES);
      if (!a.ended()) a.click(kIdCancel);
    });
    host.box(QX_IDOK);  // the database details
    // Boxes are answered in the order they appear, so the answer to the overwrite question has to
    // come after the one for the details.
    host.box(c.answer);
    QXDialogBox(&qlsetup::kCreateEngineDialog, qlsetup::EngDSNDlgProc, 0, nullptr);
    EXPECT_EQ(setOptions(), c.sent);
    EXPECT_NE(host.joined().find("box [] style 0x24: Data source ENG1 already exists.\n Overwrite?"),
              std::string::npos)
        << host.joined();
  }
}

// The engine data-source list: names filtered, a zero count told.
const QXDialogItemTemplate kListItems[] = {{kIdEngineDsnList, QX_DLGITEM_LIST, QX_DLGITEM_SORTED, 0, nullptr},
                                           {kIdOk, QX_DLGITEM_BUTTON, 0, 0, "OK"}};
// A minimal dialog with just the list and an OK button, enough to run FillEngineDSNList on a real
// dialog window without the rest of the setup dialog.
const QXDialogTemplate kListDialog = {990, "list", nullptr, 0, kListItems, 2};
// Carries the result of the fill out of listProc, which as a plain callback has no other way to
// hand it to the test.
bool g_filled = false;
// Fills the list while the dialog starts, so the script already sees the entries, and closes the
// dialog on OK.
intptr_t listProc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t) {
  if (message == QX_WM_INITDIALOG) {
    g_filled = qlsetup::FillEngineDSNList(d);
    return 1;
  }
  if (message == QX_WM_COMMAND && QX_COMMAND_ID(w) == kIdOk) QXDialogEnd(d, QX_IDOK);
  return 1;
}

TEST_F(EngineDialogs, EngineDataSourceList) {
  struct Case {
    std::string names;  // empty: a zero count
    std::vector<std::string> entries;
  } cases[] = {{"", {}}, {"ENG1;x\n[Evil];B]AD;ENG2", {"ENG1", "ENG2"}}};
  for (const Case& c : cases) {
    reset();
    version(1, 0, 10, "LNX ");
    // The names arrive as one text separated by semicolons. Of the four here, the one with a line
    // break and brackets and the one with a bracket are dropped, leaving ENG1 and ENG2.
    const uint16_t count = c.names.empty() ? 0 : 4;
    // The first byte is the length of the list with its terminator and the third is the number of
    // names: 24 and 4 for the filled case, 1 and 0 for the empty one.
    const uint8_t counted[7] = {static_cast<uint8_t>(c.names.size() + 1), 0, static_cast<uint8_t>(count), 0, 0, 0, 0};
    answer(kOptCountEngineDsns, 0, counted, 7, 0);
    if (count)
      answer(FAKE_ADMIN_LIST_OPTION, 0, c.names.c_str(), static_cast<uint32_t>(c.names.size() + 1),
             static_cast<uint32_t>(c.names.size() + 1));
    qlsetup::SetSlot(qlsetup::kSlotServerName, "localhost");
    ScriptedDialogHost host;
    host.dialog(990, [&](DialogActions& a) {
      EXPECT_EQ(a.entries(kIdEngineDsnList), c.entries);
      a.click(kIdOk);
    });
    if (!count) host.box(QX_IDOK);
    // Cleared in each pass so that a true left over from the one before cannot hide a fill that
    // failed or did not run.
    g_filled = false;
    QXDialogBox(&kListDialog, listProc, 0, nullptr);
    // No data sources at all still counts as a successful fill; the user is told by a box instead.
    EXPECT_TRUE(g_filled);
    EXPECT_EQ(host.joined().find("No Engine DSNs were found on the server. Since Engine DSNs are deprecated") !=
                  std::string::npos,
              count == 0)
        << host.joined();
  }
}

}  // namespace dbdialogtests

namespace dbdialogtests {

// A path on the setup dialog's server, whose engine runs on NetWare, takes
// the colon after the volume; another server or platform does not.
TEST_F(EngineDialogs, NetWareServersTakeTheColonForm) {
  // The colon needs both conditions: platform "NWSR" and a path on the server named in the slot.
  // Changing either one leaves \\srv\vol\dir as it was.
  struct Case {
    const char* platform;
    const char* server;
    const char* out;
  } cases[] = {{"NWSR", "srv", "\\\\srv\\vol:\\dir"},
               {"NWSR", "other", "\\\\srv\\vol\\dir"},
               {"LNX ", "srv", "\\\\srv\\vol\\dir"}};
  for (const Case& c : cases) {
    reset();
    version(1, 0, 10, c.platform);
    // The probe has to come first, since it is what learns the platform from the version answer
    // prepared above.
    ASSERT_GT(qlsetup::ProbeEngine(nullptr, kHandle), 0);
    qlsetup::SetSlot(qlsetup::kSlotServerName, c.server);
    std::string out;
    ASSERT_EQ(qlsetup::ConvertToUNC("\\\\srv\\vol\\dir", &out, true), 0);
    EXPECT_EQ(out, c.out) << c.platform << " " << c.server;
    // With the last argument false even the NetWare case keeps the plain form, so the colon
    // depends on that lookup alone.
    ASSERT_EQ(qlsetup::ConvertToUNC("\\\\srv\\vol\\dir", &out, false), 0);
    EXPECT_EQ(out, "\\\\srv\\vol\\dir") << "without the lookup";
  }
}

}  // namespace dbdialogtests
