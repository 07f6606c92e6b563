// Operation 78 and the login retry, with the roads to the engines stood
// in for by routes that answer 170 until a string carries user "u1".
#include <qlclient/credentials.h>
#include <qlclient/dburi.h>

#include <qxcore/qxdialog.h>

#include "loginops.h"
#include "routertest.h"
#include "router.h"
#include "srbint.h"

using namespace qlrtest;

// The declaration comes first because the child test calls a body that is defined only after the
// macro ends. What follows LOGINOPS_TEST(Name) in braces becomes that body, run by the disabled
// child test, while the visible test only launches the child.
#define LOGINOPS_TEST(Name)                                                               \
  void LoginOpsBody_##Name();                                                             \
  TEST(RouterLoginOpsChild, DISABLED_##Name) {                                            \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterLoginOps." #Name;  \
    LoginOpsBody_##Name();                                                                \
    qlrtest::flushFactories();                                                            \
  }                                                                                       \
  TEST(RouterLoginOps, Name) { qlrtest::runRouterChild("RouterLoginOpsChild.DISABLED_" #Name); } \
  void LoginOpsBody_##Name()

namespace {

// One list for each road, so a test can tell where an attempt went and in what order. setUp()
// empties both and resets the prompt count; later phases of a test clear them by hand.
std::vector<std::string> s_local, s_remote;
int s_prompts = 0;

// A string that does not parse and one without a user both give an empty name, which answer()
// treats as a refusal.
std::string userOf(const std::string& uri) {
  DBURI_HANDLE h = nullptr;
  if (DburiParse(uri.c_str(), u"UTF-8", &h) != 0) return "";
  char out[100] = {};
  uint32_t size = sizeof out;
  const QXRESULT hr = DburiGetField(h, DBURI_FIELD_USER, out, &size, u"UTF-8");
  DburiRelease(h);
  return hr == 0 ? out : "";
}

ZLK_STATUS answer(std::vector<std::string>& seen, qlr::ZlkOpRequest* r) {
  const std::string key(static_cast<const char*>(r->keyBuffer));
  seen.push_back(key);
  return userOf(key) == "u1" && key.find("epwd=") != std::string::npos ? 0 : 170;
}
ZLK_STATUS local(qlr::ZlkOpRequest* r, qlr::ClientInfo*) { return answer(s_local, r); }
ZLK_STATUS remote(qlr::ZlkOpRequest* r, qlr::ClientInfo*) { return answer(s_remote, r); }

int32_t box(void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; }
int32_t promptU1(void*, QXLoginPrompt* p) {
  ++s_prompts;
  std::snprintf(p->user, p->userSize, "u1");
  std::snprintf(p->password, p->passwordSize, "typed");
  p->save = 1;
  return QX_IDOK;
}
int32_t promptCancel(void*, QXLoginPrompt*) {
  ++s_prompts;
  return QX_IDCANCEL;
}

// The request points into this same object, at key, keyLength and session, and the session points
// at engine. A copied Login would still refer to the members of the first one, so use it where it
// was built.
struct Login {
  char key[300] = {};
  uint32_t keyLength = 0;
  qlr::ZlkOpRequest r{};
  qlr::RouterSession session{};
  qlr::EngineInfo engine{};
  Login(const char* text, uint32_t keyNumber = 0) {
    std::snprintf(key, sizeof key, "%s", text);
    keyLength = static_cast<uint32_t>(std::strlen(key) + 1);
    r.operation = r.base = 78;
    r.keyBuffer = key;
    r.keyLength = &keyLength;
    r.maxKey = sizeof key;
    r.keyNumber = keyNumber;
    session.engine = &engine;
    r.session = &session;
  }
  ZLK_STATUS run() { return qlr::ZlkOp_Login(&r, nullptr); }
};

void setUp() {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "LO", 2);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  qlr::g_loginRoutes.local = &local;
  qlr::g_loginRoutes.remote = &remote;
  s_local.clear();
  s_remote.clear();
  s_prompts = 0;
}

}  // namespace

LOGINOPS_TEST(KeyNumbersFormsAndRoads) {
  prepareStore();
  setUp();
  // The string itself is well formed, so the 6 comes from key number 2; numbers 0 and 1 get as far
  // as a road further down.
  EXPECT_EQ(Login("zlkd://localhost/db", 2).run(), 6);
  EXPECT_EQ(Login("/tmp/t/f.dat").run(), 175);
  EXPECT_EQ(Login("qkrn://srv/x").run(), 175);
  EXPECT_EQ(Login("QXDS://srv:db/a").run(), 175);
  EXPECT_TRUE(s_local.empty());
  // This computer's engine, or another's; the engine receives the whole
  // normalised string (epwd, no pwd).
  EXPECT_EQ(Login("zlkd://u1@localhost/db?pwd=x", 1).run(), 170) << "the stand-in road sees the caller's text";
  // The engine flags are zero in these logins, so the 170 is handed back after a single attempt.
  ASSERT_EQ(s_local.size(), 1u);
  // Any host that is not this computer goes by the remote road. User u1 alone does not satisfy
  // answer(), as no password comes with it.
  EXPECT_EQ(Login("zlkd://u1@other.invalid/db").run(), 170);
  EXPECT_EQ(s_remote.size(), 1u);
}

LOGINOPS_TEST(StoredCredentialsBeforeAnyPrompt) {
  prepareStore();
  setUp();
  static const QXDialogHost host{sizeof(QXDialogHost), nullptr, &box, &promptU1, nullptr};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
  ASSERT_EQ(xSetServerCredentials("srv1", u"UTF-8", "u1", "stored", 0), 0);
  Login login("zlkd://srv1/db");
  login.engine.allowStoredCredentials = 1;
  login.engine.promptForCredentials = 1;
  EXPECT_EQ(login.run(), 0);
  EXPECT_EQ(s_prompts, 0);
  // The first attempt names no user and gets 170; the second carries the stored u1 and gets 0. No
  // prompt opens, although the engine would allow one.
  ASSERT_EQ(s_remote.size(), 2u);
  EXPECT_EQ(userOf(s_remote[1]), "u1");
  EXPECT_NE(s_remote[1].find("epwd="), std::string::npos);
  EXPECT_EQ(s_remote[1].find("stored"), std::string::npos);

  // An engine that refuses stored credentials never receives them; it asks
  // to prompt, and the prompt's answer is routed and stored.
  ASSERT_EQ(xRemoveServerCredentials("srv1", u"UTF-8", 0), 0);
  ASSERT_EQ(xSetServerCredentials("srv2", u"UTF-8", "u1", "stored2", 0), 0);
  s_remote.clear();
  Login refusing("zlkd://srv2/db");
  refusing.engine.allowStoredCredentials = 0;
  // With both flags off nothing is left to try after the first 170, so the stored entry for srv2
  // stays unused and one attempt is recorded.
  refusing.engine.promptForCredentials = 0;
  EXPECT_EQ(refusing.run(), 170);
  EXPECT_EQ(s_remote.size(), 1u);
  EXPECT_EQ(s_prompts, 0);
  // The same login now makes two attempts: the bare string is refused, then the answer from
  // promptU1() is accepted.
  refusing.engine.promptForCredentials = 1;
  s_remote.clear();
  EXPECT_EQ(refusing.run(), 0);
  EXPECT_EQ(s_prompts, 1);
  ASSERT_EQ(s_remote.size(), 2u);
  EXPECT_EQ(userOf(s_remote[1]), "u1");
  char user[80] = {}, password[80] = {};
  uint32_t us = sizeof user, ps = sizeof password;
  ASSERT_EQ(xGetServerCredentials("srv2", u"UTF-8", user, &us, password, &ps, u"UTF-8"), 0);
  // The entry held "stored2" before, so "typed" shows that the prompt's answer replaced it.
  EXPECT_STREQ(password, "typed");

  // prompt=no never prompts; Cancel leaves the caller 170.
  s_prompts = 0;
  EXPECT_EQ(Login("zlkd://srv3/db?prompt=no").run(), 170);
  EXPECT_EQ(s_prompts, 0);
  static const QXDialogHost cancel{sizeof(QXDialogHost), nullptr, &box, &promptCancel, nullptr};
  ASSERT_EQ(QXDialogSetHost(&cancel), S_OK);
  // The engine's prompt flag is zero here, so prompt=yes in the string is enough to open the
  // prompt. Cancel is not asked again, which keeps the count at one.
  Login cancelled("zlkd://srv3/db?prompt=yes");
  EXPECT_EQ(cancelled.run(), 170);
  EXPECT_EQ(s_prompts, 1);
  // The default host asks nobody.
  ASSERT_EQ(QXDialogSetHost(nullptr), S_OK);
  Login nobody("zlkd://srv3/db");
  nobody.engine.promptForCredentials = 1;
  EXPECT_EQ(nobody.run(), 170);
}

LOGINOPS_TEST(TheStarEntryOnlyForANamedServer) {
  prepareStore();
  setUp();
  ASSERT_EQ(QXDialogSetHost(nullptr), S_OK);
  ASSERT_EQ(xSetServerCredentials("*", u"UTF-8", "u1", "any", 0), 0);
  Login login("zlkd://srv9/db");
  login.engine.allowStoredCredentials = 1;
  // LoginRetry is called directly, without a first attempt, so the refusal it would follow is
  // supplied here.
  ZLK_STATUS status = 170;
  // A server from a locator file: "*" is not offered.
  EXPECT_EQ(qlr::LoginRetry(&login.r, nullptr, "srv9", nullptr, "zlkd://srv9/db", 0, false, &status),
            static_cast<int32_t>(E_FAIL));
  EXPECT_TRUE(s_remote.empty());
  // One the application named takes it.
  EXPECT_EQ(qlr::LoginRetry(&login.r, nullptr, "srv9", nullptr, "zlkd://srv9/db", 0, true, &status), 0);
  EXPECT_EQ(status, 0);
  // There is one attempt rather than two, because the bare string was never routed; the
  // credentials are therefore at index 0.
  ASSERT_EQ(s_remote.size(), 1u);
  EXPECT_EQ(userOf(s_remote[0]), "u1");
}
