// The login prompt through a scripted dialog host.
#include <qlclient/connstr.h>
#include <qlclient/credentials.h>
#include <qlclient/dburi.h>

#include <qxcore/qxdialog.h>

#include <deque>

#include "logindlg.h"
#include "routertest.h"
#include "router.h"

using namespace qlrtest;

// The body is a function of its own, so a failed ASSERT_ leaves only the body and flushFactories
// still runs in the child. The child test carries the DISABLED_ prefix and skips itself outside a
// child; the visible test starts it by its full name, so that string must keep matching the suite
// and prefix used here.
#define LOGIN_TEST(Name)                                                              \
  void LoginBody_##Name();                                                            \
  TEST(RouterLoginChild, DISABLED_##Name) {                                           \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterLogin." #Name; \
    LoginBody_##Name();                                                               \
    qlrtest::flushFactories();                                                        \
  }                                                                                   \
  TEST(RouterLogin, Name) { qlrtest::runRouterChild("RouterLoginChild.DISABLED_" #Name); } \
  void LoginBody_##Name()

namespace {

struct Answer {
  int32_t button;
  std::string user, password;
  int32_t save;
};

// Answers are taken from the front, one for each prompt, while the recorded texts pile up over all
// the runs of a test. Index 0 is therefore the first prompt or box since the test began, not since
// the latest run.
struct Dialogs {
  std::deque<Answer> answers;
  std::vector<std::string> captions, hosts, boxes, boxCaptions;
  bool stopRouterOnPrompt = false;
};
// The host is installed with a null context, so box() and prompt() reach the test's state through
// this pointer. It refers to a local of the test and must be set before either callback can run.
Dialogs* s_dialogs = nullptr;

int32_t box(void*, const QXWCHAR* caption, const QXWCHAR* text, uint32_t) {
  s_dialogs->boxes.push_back(narrow(text));
  s_dialogs->boxCaptions.push_back(narrow(caption));
  return QX_IDOK;
}

int32_t prompt(void*, QXLoginPrompt* p) {
  Dialogs& d = *s_dialogs;
  d.captions.push_back(narrow(p->caption));
  d.hosts.push_back(narrow(p->host));
  // The buffers come cleared.
  EXPECT_EQ(p->user[0], 0);
  EXPECT_EQ(p->password[0], 0);
  // The state changes while the prompt is still open, so RunLoginDialog gets an OK answer back
  // from a router that has already closed.
  if (d.stopRouterOnPrompt) qlr::g_status.routerState.store(qlr::kClosed);
  // An unplanned extra prompt cancels, which ends a retry loop instead of reading from an empty
  // deque.
  if (d.answers.empty()) return QX_IDCANCEL;
  // This has to be a copy, because pop_front destroys the element.
  const Answer a = d.answers.front();
  d.answers.pop_front();
  std::snprintf(p->user, p->userSize, "%s", a.user.c_str());
  std::snprintf(p->password, p->passwordSize, "%s", a.password.c_str());
  p->save = a.save;
  return a.button;
}

struct Routed {
  std::vector<std::string> uris;
  std::deque<ZLK_STATUS> statuses;
};
Routed* s_routed = nullptr;

// Each string is recorded before its status is chosen, so refused attempts count too. Once the
// scripted statuses run out, every further attempt succeeds with 0.
ZLK_STATUS route(qlr::ZlkOpRequest*, qlr::ClientInfo*, const char* uri) {
  s_routed->uris.push_back(uri);
  if (s_routed->statuses.empty()) return 0;
  const ZLK_STATUS s = s_routed->statuses.front();
  s_routed->statuses.pop_front();
  return s;
}

// A string that does not parse and a field that cannot be read give different markers, so a failed
// comparison tells which of them happened. The handle is released on both outcomes of the field
// read.
std::string fieldOf(const std::string& uri, int32_t f) {
  DBURI_HANDLE h = nullptr;
  if (DburiParse(uri.c_str(), u"UTF-8", &h) != 0) return "<no uri>";
  char out[300] = {};
  uint32_t size = sizeof out;
  const QXRESULT hr = DburiGetField(h, f, out, &size, u"UTF-8");
  DburiRelease(h);
  return hr == 0 ? out : "<unset>";
}

std::string stored(const char* server) {
  char user[80] = {}, password[80] = {};
  uint32_t us = sizeof user, ps = sizeof password;
  if (xGetServerCredentials(server, u"UTF-8", user, &us, password, &ps, u"UTF-8") != 0) return "<none>";
  return std::string(user) + "/" + password;
}

struct Run {
  char user[80];
  char password[80];
  char uri[256];
  // No scripted route returns 9999, so finding it afterwards means that no routed status reached
  // the caller.
  ZLK_STATUS status = 9999;
  int32_t result = 0;
  // Every byte starts non-zero and without a terminator, so wiped() can only hold if the call
  // itself cleared the buffers to their full size.
  Run() {
    std::memset(user, 'u', sizeof user);
    std::memset(password, 'p', sizeof password);
    std::memset(uri, 'x', sizeof uri);
  }
  void go(const char* server = "srv1") {
    qlr::ZlkOpRequest request{};
    result = qlr::RunLoginDialog(&request, nullptr, user, sizeof user, password, sizeof password,
                                 "\\\\srv1\\vol\\f.dat", "zlkd://srv1/db", uri, sizeof uri, server, &route, &status);
  }
  bool wiped() const {
    for (char c : user)
      if (c) return false;
    for (char c : password)
      if (c) return false;
    for (char c : uri)
      if (c) return false;
    return true;
  }
};

void install(Dialogs& d, Routed& r) {
  s_dialogs = &d;
  s_routed = &r;
  // Static, so the address given to QXDialogSetHost stays valid after install() returns.
  static const QXDialogHost host{sizeof(QXDialogHost), nullptr, &box, &prompt, nullptr};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
}

void startRouter() {
  T_CLIENTID id{};
  std::memcpy(&id.tag, "LG", 2);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  ASSERT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
}

}  // namespace

LOGIN_TEST(PromptRoutesAndStores) {
  prepareStore();
  startRouter();
  Dialogs d;
  Routed r;
  install(d, r);

  // OK with the box checked: routed, and stored for the current user.
  d.answers = {{QX_IDOK, "u1", "pw1", 1}};
  Run ok;
  ok.go();
  EXPECT_EQ(ok.result, 0);
  EXPECT_EQ(ok.status, 0);
  // The status list is empty here, so route() answers 0 and one attempt is enough.
  ASSERT_EQ(r.uris.size(), 1u);
  EXPECT_EQ(fieldOf(r.uris[0], DBURI_FIELD_USER), "u1");
  EXPECT_EQ(fieldOf(r.uris[0], DBURI_FIELD_PASSWORD), "pw1");
  // The password can be read back as a field, yet its plain text must not appear in the string
  // itself.
  EXPECT_EQ(r.uris[0].find("pw1"), std::string::npos) << r.uris[0];
  EXPECT_EQ(fieldOf(r.uris[0], DBURI_FIELD_HOST), "srv1");
  EXPECT_EQ(fieldOf(r.uris[0], DBURI_FIELD_FILE), "\\\\srv1\\vol\\f.dat");
  EXPECT_TRUE(ok.wiped());
  EXPECT_EQ(stored("srv1"), "u1/pw1");
  ASSERT_EQ(d.hosts.size(), 1u);
  EXPECT_EQ(d.hosts[0], "srv1");
  EXPECT_EQ(d.captions[0], "Login to Quillet.SQL Database");

  // A refusal shows the message and asks again; the box's caption is the
  // bundle's.
  r.uris.clear();
  // 170 and 171 each bring a box and a new prompt, while 5 ends the loop: three routed strings,
  // two boxes, result 0 and status 5. The third answer is also stored, which the check for u2/pw2
  // after the next run relies on.
  r.statuses = {170, 171, 5};
  d.answers = {{QX_IDOK, "bad", "x", 1}, {QX_IDOK, "bad2", "y", 1}, {QX_IDOK, "u2", "pw2", 1}};
  Run retry;
  retry.go();
  EXPECT_EQ(retry.result, 0);
  EXPECT_EQ(retry.status, 5);
  EXPECT_EQ(r.uris.size(), 3u);
  ASSERT_EQ(d.boxes.size(), 2u);
  EXPECT_EQ(d.boxes[0], "The Quillet.SQL database login attempt failed with status code 170.");
  EXPECT_EQ(d.boxes[1], "The Quillet.SQL database login attempt failed with status code 171.");
  EXPECT_EQ(d.boxCaptions[0], "Login to Quillet.SQL Database");

  // OK with the box checked and no user name stores and deletes nothing.
  d.answers = {{QX_IDOK, "", "pw", 1}};
  Run empty;
  empty.go();
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(stored("srv1"), "u2/pw2");

  // OK with the box cleared removes them.
  d.answers = {{QX_IDOK, "u3", "pw3", 0}};
  // Routing succeeds again with 0, so the cleared box alone accounts for the missing entry. The
  // two runs that follow need the store to be empty here.
  Run cleared;
  cleared.go();
  EXPECT_EQ(cleared.result, 0);
  EXPECT_EQ(stored("srv1"), "<none>");

  // Cancel: E_FAIL, nothing routed, buffers wiped.
  r.uris.clear();
  d.answers = {{QX_IDCANCEL, "u4", "pw4", 1}};
  Run cancel;
  cancel.go();
  EXPECT_EQ(cancel.result, static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(cancel.status, 9999);
  EXPECT_TRUE(r.uris.empty());
  EXPECT_TRUE(cancel.wiped());
  EXPECT_EQ(stored("srv1"), "<none>");

  // The router stopped while the prompt was open: the caller keeps the
  // refusal and the process goes on.
  d.stopRouterOnPrompt = true;
  // This answer would be routed and stored if the router were running, so the empty results below
  // come from the closed state.
  d.answers = {{QX_IDOK, "u5", "pw5", 1}};
  Run stopped;
  stopped.go();
  EXPECT_EQ(stopped.result, static_cast<int32_t>(E_FAIL));
  EXPECT_TRUE(r.uris.empty());
  EXPECT_EQ(stored("srv1"), "<none>");
  qlr::g_status.routerState.store(qlr::kRunning);
  // Takes the host away while d and r, which its callbacks use, are still alive.
  QXDialogSetHost(nullptr);
}

LOGIN_TEST(DefaultHostAsksNobody) {
  prepareStore();
  startRouter();
  Routed r;
  // s_dialogs stays null because the scripted host is never installed here. Only the route needs a
  // recorder, so that an unexpected attempt would show up in r.uris.
  s_routed = &r;
  ASSERT_EQ(QXDialogSetHost(nullptr), S_OK);
  Run run;
  run.go();
  EXPECT_EQ(run.result, static_cast<int32_t>(E_FAIL));
  EXPECT_TRUE(r.uris.empty());
  EXPECT_TRUE(run.wiped());
  EXPECT_FALSE(qlr::LoginPromptOpen());
}
