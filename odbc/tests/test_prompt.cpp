// The login prompt of a connect through the core's dialog host: a
// scripted host answers, the engine checks the login.
#include <qlodbcdrv/connattr.h>
#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/prompt.h>

#include <gtest/gtest.h>

#include <qxcore/qxdialog.h>
#include <qxcore/qxutf8.h>

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drvtest.h"
#include "lnatest.h"
#include "odbctest.h"

namespace {

using drvtest::Handles;

struct Answer {
  int32_t button;
  std::string user;
  std::string password;
};

// The host's script and what it was shown.
struct Script {
  std::deque<Answer> answers;
  std::vector<std::string> captions;
  std::vector<std::string> shownUsers;
  std::vector<std::string> boxes;
};
Script g_script;

int32_t scriptedBox(void*, const QXWCHAR* caption, const QXWCHAR* text, uint32_t) {
  g_script.boxes.push_back(qxcore::utf16ToUtf8(caption) + "|" + qxcore::utf16ToUtf8(text));
  return QX_IDOK;
}

int32_t scriptedLogin(void*, QXLoginPrompt* p) {
  g_script.captions.push_back(qxcore::utf16ToUtf8(p->caption));
  g_script.shownUsers.emplace_back(p->user);
  if (g_script.answers.empty()) return QX_IDCANCEL;
  const Answer a = g_script.answers.front();
  g_script.answers.pop_front();
  std::snprintf(p->user, p->userSize, "%s", a.user.c_str());
  std::snprintf(p->password, p->passwordSize, "%s", a.password.c_str());
  return a.button;
}

void installScript(std::deque<Answer> answers) {
  g_script = Script{};
  g_script.answers = std::move(answers);
  QXDialogHost host{};
  host.size = sizeof host;
  host.messageBox = scriptedBox;
  host.loginPrompt = scriptedLogin;
  ASSERT_EQ(QXDialogSetHost(&host), 0);
}


ODBC_CHILD_TEST(DriverPrompt, ScriptedHost) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, "");
  ASSERT_TRUE(e);
  qlodbctest::writeFile(dir + "/odbc.ini", "[Eng]\nServerName = 127.0.0.1." + std::to_string(e->port4()) +
                                               "\nLoopBack = Yes\nServerDSN = main\n");
  const auto connects = [&] { return lnatest::frames(*e, lnawire::kProcConnect).size(); };
  // OK with a good login connects; the title names the server data source.
  {
    installScript({{QX_IDOK, "u1", "p1"}});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 2), 0);
    EXPECT_EQ(h.conn->server->connected, 1);
    EXPECT_EQ(g_script.captions, (std::vector<std::string>{"Login to main"}));
    EXPECT_TRUE(g_script.boxes.empty());
  }
  EXPECT_EQ(connects(), 1u);
  // Cancel: no data, no connect, the handle still usable.
  {
    installScript({{QX_IDCANCEL, "u1", "p1"}});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 2), 100);
    EXPECT_EQ(ConnFromHandle(h.dbc), h.conn);
    EXPECT_EQ(h.conn->server->connected, 0);
  }
  EXPECT_EQ(connects(), 1u);
  // Complete with a user the server does not know: the prompt, then the
  // unknown-user box and one more prompt, which connects.
  {
    installScript({{QX_IDOK, "nobody", "p1"}, {QX_IDOK, "u1", "p1"}});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng;UID=stranger;PWD=x"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 1), 0);
    EXPECT_EQ(g_script.captions.size(), 2u);
    // The first connect's failure leads to the prompt silently; the
    // prompt's own failure shows its box.
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_NE(g_script.boxes[0].find("does not know this user"), std::string::npos) << g_script.boxes[0];
    EXPECT_EQ(h.conn->server->connected, 1);
  }
  EXPECT_EQ(connects(), 4u);
  // Two wrong passwords: the password box twice; the user name stays.
  {
    installScript({{QX_IDOK, "u1", "bad"}, {QX_IDOK, "u1", "worse"}, {QX_IDOK, "u1", "p1"}});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 2), 0);
    ASSERT_EQ(g_script.boxes.size(), 2u);
    for (const auto& b : g_script.boxes) EXPECT_NE(b.find("password is not valid"), std::string::npos) << b;
    EXPECT_EQ(g_script.shownUsers, (std::vector<std::string>{"", "u1", "u1"}));
  }
  EXPECT_EQ(connects(), 7u);
  // A user name with '=': the field's message, no connect; then Cancel.
  {
    installScript({{QX_IDOK, "a=b", "p1"}, {QX_IDCANCEL, "", ""}});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 2), 100);
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_NE(g_script.boxes[0].find("Login ID"), std::string::npos) << g_script.boxes[0];
  }
  EXPECT_EQ(connects(), 7u);
  // Complete with good values: no prompt at all.
  {
    installScript({});
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng;UID=u1;PWD=p1"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 1), 0);
    EXPECT_TRUE(g_script.captions.empty());
  }
  // The default host asks nobody: no interactive host, a failed dialog
  // (IM008), never a person's cancel; a login's own error comes first.
  ASSERT_EQ(QXDialogSetHost(nullptr), 0);
  {
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 2), -1);
    std::string text;
    EXPECT_EQ(h.firstState(&text), "IM008");
    EXPECT_NE(text.find("no interactive host"), std::string::npos) << text;
  }
  {
    Handles h;
    ASSERT_EQ(ParseConnectionString(h.conn, "DSN=Eng;UID=u1;PWD=wrong"), 0);
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 1), -1);
    std::string text;
    EXPECT_EQ(h.firstState(&text), "28000") << text;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR second[512] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, h.dbc, 2, state, &native, second, sizeof second, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "IM008") << second;
  }
  // Other completions connect nothing.
  {
    Handles h;
    EXPECT_EQ(PromptAndConnect(h.conn, nullptr, 0), 0);
    EXPECT_EQ(h.conn->server->connected, 0);
  }
}

}  // namespace

namespace {

TEST(DriverPromptExports, TheDriverExportsTheDialogAndGetInfo) {
  void* lib = dlopen(QX_TEST_INSTALL_DIR "/libqlodbcdrv.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"ConnectDlg", "SQLGetInfo"}) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : {"PromptAndConnect", "ConnectCore", "ParseConnectionString"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

}  // namespace
