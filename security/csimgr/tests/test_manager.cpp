// The security manager component over the fake plug-ins: policies and the
// policy cache, logins and rights checks, and the administration of users,
// groups and rights.
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "csifixture.h"
#include "csimgr.h"
#include "policy.h"
#include "tokens.h"

namespace {

using csitest::contains;

// Records what observers are told.
class LoginRecorder : public qx::Object, public IQXSecurityObserver {
 public:
  CSI_UNKNOWN_METHODS(LoginRecorder);
  // The recorder's lock guards the vectors and the flag. Tests take the same lock before they read
  // them, so a call from another thread cannot change a vector in the middle of a check.
  QXRESULT OnSecurityEvent(uint32_t event, IQXEntity* entity, void*, QXRESULT result) override {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
    results.push_back(result);
    // Once set, the flag stays set, so a single event that exposes a password is enough to fail
    // the test, whatever events follow it.
    passwordSeen = passwordSeen || csitest::credentialResult(entity, u"password") == S_OK;
    return S_OK;
  }
  std::mutex lock;
  std::vector<uint32_t> events;
  std::vector<QXRESULT> results;
  bool passwordSeen = false;
};

const qx::qcom::InterfaceData* LoginRecorder::GetComIntfMap() {
  // The table is static because a pointer to it is returned. Its first row is the recorder's own
  // interface, the chain row passes other requests on to qx::Object, and the end row closes the
  // list.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXSecurityObserver, qx::qcom::interfaceOffset<IQXSecurityObserver, LoginRecorder>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// This is the 65536 of the scripts. As an authentication or authorization value it selects the
// dictionary, where 0 and 1 select other plug-ins.
constexpr uint32_t kDdf = 0x10000;

// The manager of this test program (its cache and tokens are the ones the
// test reads) over the registered fakes.
class CsiManager : public CsiFakePlugins {
 protected:
  void SetUp() override {
    CsiFakePlugins::SetUp();
    // A fatal assertion in the base SetUp ends just that function, so without this check the
    // manager would be built over fakes that were not set up.
    if (HasFatalFailure()) return;
    void* out = nullptr;
    ASSERT_EQ(qx::qcom::createAggObject<CDBCsiMgr>(nullptr, nullptr, IID_IDBAuth, &out), S_OK);
    auth.attach(static_cast<IDBAuth*>(out));
    rights = face<IDBRightsManager>(IID_IDBRightsManager);
    policy = face<IDBPolicyManager>(IID_IDBPolicyManager);
  }
  void TearDown() override {
    // auth is null when SetUp stopped early. System sessions are logged out and the manager is
    // reset here because the cache and the tokens are shared by the tests of the process; an entry
    // left behind would change the use counts that a later test expects.
    if (auth) {
      for (int32_t token : systemTokens) auth->Logout(static_cast<uint32_t>(token));
      face<IQXResettable>(IID_IQXResettable)->Reset();
    }
    // The manager calls into the plug-ins of the base fixture, so the references to it are dropped
    // before that fixture is torn down.
    rights.reset();
    policy.reset();
    auth.reset();
    CsiFakePlugins::TearDown();
  }

  // Gives another interface of the manager under test. Face and iid must name the same interface,
  // as the cast from void cannot check it; attach adopts the reference that QueryInterface added.
  template <class Face>
  qx::Reference<Face> face(const QXIID& iid) {
    void* out = nullptr;
    EXPECT_EQ(auth->QueryInterface(iid, &out), S_OK);
    qx::Reference<Face> held;
    held.attach(static_cast<Face*>(out));
    return held;
  }

  // Logs in and checks the answer. The token starts as 7, so the -1 demanded after a failure must
  // have been written by Login. Any expected value other than S_OK counts as a failure here, so a
  // test of positive success codes has to call auth->Login itself.
  int32_t login(const char16_t* db, uint32_t slot, QXRESULT expected = S_OK, const char16_t* user = u"ann",
                const char16_t* password = u"pw") {
    int32_t token = 7;
    EXPECT_EQ(auth->Login(db, user, password, 0, slot, 0, &token), expected) << qxtest::ascii(db) << " slot " << slot;
    if (expected != S_OK) {
      EXPECT_EQ(token, -1);
    }
    return token;
  }

  // Remembers the token for TearDown. A test that logs the system session out by itself must also
  // clear systemTokens.
  int32_t systemLogin() {
    const int32_t token = login(u"<SYSTEM>", 0);
    systemTokens.push_back(token);
    return token;
  }

  // The keys that CheckAccess saw, in order, since the log was cleared.
  std::vector<std::string> keys() {
    std::vector<std::string> found;
    for (const std::string& line : log()) {
      const size_t at = line.find(";key=");
      if (at == std::string::npos) continue;
      const size_t end = line.find(";rights=", at);
      // Five is the length of ";key=". The text ";key=1\nEMP;rights=5" gives "1\nEMP", and
      // ";key=;rights=1" gives an empty string, which stands for a check with the empty key and
      // differs from no check at all.
      found.push_back(line.substr(at + 5, end - at - 5));
    }
    return found;
  }

  std::vector<std::string> linesOf(const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : log()) {
      if (contains(line, part)) found.push_back(line);
    }
    return found;
  }

  // The next entry of a list of principals: Next's result and, when it
  // gave one, the name and its kind.
  struct Entry {
    QXRESULT hr;
    std::u16string name;
    int32_t kind;
  };
  static Entry nextOf(IDBEnumeration* list) {
    QXWCHAR buffer[16];
    // The length goes in as the room in the buffer, terminator included, so names of up to 15
    // characters fit. The buffer is not initialised and is read only after S_OK.
    uint32_t length = 16;
    int32_t kind = 0;
    const QXRESULT hr = list->Next(buffer, &length, &kind, nullptr);
    return {hr, hr == S_OK ? std::u16string(buffer) : std::u16string(), kind};
  }

  // Folds the result into the value: when Next fails, its code takes the value's place, and
  // callers compare with the error cast to int32_t. Both outs start as -1, so one that was not
  // written shows up.
  static std::pair<int32_t, int32_t> policyOf(IDBEnumeration* values) {
    int32_t value = -1, reserved = -1;
    const QXRESULT hr = values->Next(nullptr, nullptr, &value, &reserved);
    return {hr == S_OK ? value : static_cast<int32_t>(hr), reserved};
  }

  qx::Reference<IDBAuth> auth;
  qx::Reference<IDBRightsManager> rights;
  qx::Reference<IDBPolicyManager> policy;
  std::vector<int32_t> systemTokens;
};

// ---------------------------------------------------------------------------
// Policies.

TEST_F(CsiManager, PolicyValuesFromTheStoreAndTheOverride) {
  // The first three values are the authentication of slots 0 to 2 and the last three their
  // authorization.
  struct Case {
    const char* script;
    const char16_t* db;
    uint32_t values[6];
  };
  // A stored 0 leaves the slots at their own 0, 1 and 0x10000, while a stored 65536 turns all
  // three into 0x10000. The system name needs no stored policy, and DefaultDB gets the values of a
  // stored 0 even though its read fails.
  const Case cases[] = {
      {"policy ZERO 0 0\npolicy ZERO 1 0\n", u"ZERO", {0, 1, kDdf, 0, 1, kDdf}},
      {"policy DICT 0 65536\npolicy DICT 1 65536\n", u"DICT", {kDdf, kDdf, kDdf, kDdf, kDdf, kDdf}},
      {"", u"<SYSTEM>", {0, 1, kDdf, 0, 1, kDdf}},
      {"result Quillet.CSI.DdfSecurity 7 80004005\n", u"DefaultDB", {0, 1, kDdf, 0, 1, kDdf}},
  };
  for (const Case& c : cases) {
    script(c.script);
    // Built directly and not through the cache, so each row reads what its own script says.
    qx::Reference<CPolicyMgr> made(new CPolicyMgr(qx::String(c.db)));
    for (uint32_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(made->authenticationValue(slot), c.values[slot]) << qxtest::ascii(c.db) << " slot " << slot;
      EXPECT_EQ(made->authorizationValue(slot), c.values[3 + slot]) << qxtest::ascii(c.db) << " slot " << slot;
    }
    // Clearing drops the script as well as the log, so an injected failure of one row does not
    // reach the next.
    m_control("clear", nullptr, 0);
  }
  // Any other name whose policy cannot be read is not made, and cannot be
  // logged into.
  script("result Quillet.CSI.DdfSecurity 7 80004005\n");
  // A constructor cannot return a code, so the failure leaves it as an exception, which
  // callAtBoundary turns into the result. 80004005 in the script is E_FAIL.
  EXPECT_EQ(qx::callAtBoundary([] { CPolicyMgr broken(qx::String(u"OTHER")); }), E_FAIL);
  login(u"other", 0, E_FAIL);
  // A count of -1 means that the cache has no entry under the name, so the failed login left none
  // behind.
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"OTHER")), -1);
}

TEST_F(CsiManager, OverrideFromTheSystemSession) {
  const int32_t system = systemLogin();
  EXPECT_EQ(policy->SetPolicy(system, 1, 0, 1), CSI_E_SYSTEM_POLICY_KIND);
  // Only 0 and 1 keep the OR-ed values inside the table.
  EXPECT_EQ(policy->SetPolicy(system, 0, 0, 2), CSI_E_BAD_POLICY);
  // The override is OR-ed into the authentication values. Slot 0 of NEWDB would be 0; with the
  // override it is 0 | 1 = 1, and its login goes to the Workgroup authenticator.
  ASSERT_EQ(policy->SetPolicy(system, 0, 0, 1), S_OK);
  EXPECT_EQ(csimgr::cacheOverride(), 1u);
  const int32_t fresh = login(u"NEWDB", 0);
  IDBEnumeration* values = nullptr;
  ASSERT_EQ(policy->GetPolicy(fresh, 0, &values), S_OK);
  EXPECT_EQ(policyOf(values).first, 1);
  values->Release();
  EXPECT_EQ(linesOf("Quillet.CSI.Authenticator.Workgroup|3|dbname=NEWDB").size(), 1u);
  // "<SYSTEM>" cached again: slots 0 and 2 carry the override, slot 1 is 1.
  IDBEnumeration* system0 = nullptr;
  // The system session may read the policy of a database by name, in any case. A session of an
  // ordinary database is refused this call with CSI_E_NOT_SYSTEM.
  ASSERT_EQ(policy->GetDatabasePolicy(system, u"<system>", 0, &system0), S_OK);
  EXPECT_EQ(policyOf(system0).first, 1);
  system0->Release();
  qx::Reference<CPolicyMgr> cached = csimgr::cacheGet(qx::String(u"<SYSTEM>"), false);
  EXPECT_EQ(cached->authenticationValue(0), 1u);
  EXPECT_EQ(cached->authenticationValue(1), 1u);
  EXPECT_EQ(cached->authenticationValue(2), 1u);
  EXPECT_EQ(auth->Logout(fresh), S_OK);
  // Takes the override back, since it would otherwise go into every policy loaded while it stands.
  ASSERT_EQ(policy->SetPolicy(system, 0, 0, 0), S_OK);
}

TEST_F(CsiManager, SettersEnumerationsAndTheCache) {
  const int32_t ann = login(u"DEMO", 0);
  // Setting needs the authorizer's consent first.
  EXPECT_EQ(policy->SetPolicy(ann, 0, 0, 2), CSI_E_BAD_POLICY);
  // The permitted values depend on the kind: 1 is refused for kind 1, the authorization, and
  // accepted for kind 2 in the next call.
  EXPECT_EQ(policy->SetPolicy(ann, 1, 0, 1), CSI_E_BAD_POLICY);
  EXPECT_EQ(policy->SetPolicy(ann, 2, 0, 1), S_OK);
  // Three calls give three checks although two of the values were refused: the caller's right is
  // examined before the value is.
  EXPECT_EQ(linesOf("Quillet.CSI.Authorizor.FileRights|3|").size(), 3u);
  script("result Quillet.CSI.Authorizor.FileRights 3 80070005\n");
  // The authorizer's own code comes back to the caller, and the authorization read below is still
  // 0.
  EXPECT_EQ(policy->SetPolicy(ann, 0, 0, 1), QX_RC(0x80070005u));
  m_control("clear", nullptr, 0);

  IDBEnumeration* values = nullptr;
  ASSERT_EQ(policy->GetPolicy(ann, 1, &values), S_OK);
  EXPECT_EQ(policyOf(values), std::make_pair(0, 0));
  // The list holds one value. After it Next reports the end, and Restart makes the same value
  // available again without a new list.
  EXPECT_EQ(policyOf(values).first, static_cast<int32_t>(CSI_E_NO_MORE_ITEMS));
  EXPECT_EQ(values->Restart(), S_OK);
  EXPECT_EQ(policyOf(values).first, 0);
  values->Release();
  EXPECT_EQ(policy->GetDatabasePolicy(ann, u"DEMO", 0, &values), CSI_E_NOT_SYSTEM);
  EXPECT_EQ(values, nullptr);

  // The cache entry lives while logins hold it; the next login reads the
  // stored policy again.
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"DEMO")), 1);
  // Trailing blanks, tabs and line ends are cut and the name is put in upper case, so this login
  // shares the DEMO entry and raises its count to 2.
  const int32_t bob = login(u"demo \t\r\n", 0);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"DEMO")), 2);
  EXPECT_EQ(auth->Logout(ann), S_OK);
  EXPECT_EQ(auth->Logout(bob), S_OK);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"DEMO")), -1);
  // The entry went with its last login, so the next one loads the policy anew and sees this line.
  // Had a session still held the entry, the change would have gone unnoticed.
  script("policy DEMO 0 65536\n");
  const int32_t carol = login(u"Demo", 0);
  // One load makes two reads of slot 7. The log was cleared after the first load, so both lines
  // come from this login, and the single slot 3 line is the dictionary acting as its
  // authenticator.
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|7|dbname=DEMO").size(), 2u);
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|3|dbname=DEMO").size(), 1u);

  // A notice in any case reaches the cached entry and the dictionary.
  EXPECT_EQ(face<IDBNotify>(IID_IDBNotify)->NotifyChanged(u"demo "), S_OK);
  // The notice removes the entry although carol is still logged in. The plug-in receives the name
  // as the caller wrote it, trailing blank included, while the manager normalises it for its own
  // lookup.
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"DEMO")), -1);
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|3|changed=demo ").size(), 1u);
  // The session still checks, through the current policy of its database.
  EXPECT_EQ(auth->Authorize(carol, 0, u"x", 1), S_OK);
  EXPECT_EQ(auth->Logout(carol), S_OK);
  EXPECT_EQ(face<IQXResettable>(IID_IQXResettable)->Reset(), S_OK);
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|3|reset").size(), 1u);
}

TEST_F(CsiManager, PipeLogins) {
  script("policy PIPES 0 65536\n");
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int32_t token = 7;
  // The stored 65536 makes the dictionary the authenticator of slot 0, and a pipe login is refused
  // there. The token becomes -1 and the use of the cache entry is given back.
  EXPECT_EQ(auth->LoginWithPipe(u"PIPES", static_cast<uint64_t>(sockets[0]), 0, 0, &token), CSI_E_PIPE_LOGIN_REFUSED);
  EXPECT_EQ(token, -1);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"PIPES")), -1);
  ASSERT_EQ(auth->LoginWithPipe(u"OPEN", static_cast<uint64_t>(sockets[0]), 0, 0, &token), S_OK);
  const std::vector<std::string> lines = linesOf("Quillet.CSI.Authenticator.NamedPipe|3|");
  // Exactly one line, from the login to OPEN: the refused one did not get as far as the pipe
  // authenticator.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0], "peer=" + std::to_string(getpid()))) << lines[0];
  EXPECT_TRUE(contains(lines[0], "NamedPipeHandle")) << lines[0];
  EXPECT_EQ(auth->Logout(token), S_OK);
  close(sockets[0]);
  close(sockets[1]);
}

// ---------------------------------------------------------------------------
// Logins and checks.

TEST_F(CsiManager, LoginsShareEntriesAndBalanceTheirUses) {
  qx::Reference<LoginRecorder> recorder(new LoginRecorder());
  ASSERT_EQ(face<ICsiObservable>(IID_ICsiObservable)->AddObserver(static_cast<IQXSecurityObserver*>(recorder.get())),
            S_OK);
  const char16_t* names[] = {u"sales", u"SALES ", u"Sales\t", u"SaLeS\r\n"};
  std::vector<int32_t> tokens;
  for (const char16_t* name : names) tokens.push_back(login(name, 0));
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"SALES")), 4);
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|7|").size(), 2u);  // one load: two values

  // Failing paths give their use back and leave -1.
  login(u"SALES", 3, CSI_E_BAD_POLICY);
  script("result Quillet.CSI.Authenticator.HSVR 3 80070005\n");
  login(u"SALES", 0, QX_RC(0x80070005u));
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"SALES")), 4);
  {
    std::lock_guard<std::mutex> guard(recorder->lock);
    // Four logins that worked and at least one that did not. Observers hear of a refused login as
    // well, with the authenticator's code as the result.
    ASSERT_GE(recorder->events.size(), 5u);
    EXPECT_EQ(recorder->events.back(), CSI_EVENT_LOGIN);
    EXPECT_EQ(recorder->results.back(), QX_RC(0x80070005u));
    EXPECT_FALSE(recorder->passwordSeen);
  }
  m_control("clear", nullptr, 0);

  // The registered session keeps no password.
  const int32_t ann = login(u"SALES", 1);
  EXPECT_EQ(auth->Authorize(ann, 0, u"x", 1), S_OK);
  const std::vector<std::string> checks = linesOf("Quillet.CSI.Authenticator.Workgroup|3|dbname=SALES;username=ann;");
  // The Workgroup class is both authenticator and authorizer of slot 1, and both methods are slot
  // 3, so the filter finds both calls. The first line is the login, which still carries the
  // password, and the second is the check, which must not.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(contains(checks[0], "credentials=password,")) << checks[0];
  EXPECT_FALSE(contains(checks[1], "credentials=password,")) << checks[1];
  {
    // The block releases the session and its copy before the logouts below. A clone is examined
    // too, because a password kept out of sight in the original could come back in the copy.
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(ann);
    EXPECT_EQ(csitest::credentialResult(session.get(), u"password"), CSI_E_NO_CREDENTIAL);
    IQXEntity* copy = nullptr;
    ASSERT_EQ(session->Clone(&copy), S_OK);
    EXPECT_EQ(csitest::credentialResult(copy, u"password"), CSI_E_NO_CREDENTIAL);
    copy->Release();
  }

  for (int32_t token : tokens) EXPECT_EQ(auth->Logout(token), S_OK);
  EXPECT_EQ(auth->Logout(ann), S_OK);
  // A token is good for one logout; the second attempt fails and does not lower the use count
  // again.
  EXPECT_EQ(auth->Logout(ann), CSI_E_BAD_TOKEN);
  EXPECT_EQ(auth->Logout(0x12345), CSI_E_BAD_TOKEN);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"SALES")), -1);
  {
    std::lock_guard<std::mutex> guard(recorder->lock);
    EXPECT_EQ(recorder->events.back(), CSI_EVENT_LOGOUT);
  }
  // The recorder is taken off the manager's list while it still exists, so later events do not go
  // to it.
  EXPECT_EQ(face<ICsiObservable>(IID_ICsiObservable)->RemoveObserver(static_cast<IQXSecurityObserver*>(recorder.get())),
            S_OK);
}

TEST_F(CsiManager, SystemSession) {
  const int32_t system = systemLogin();
  EXPECT_TRUE(linesOf("|3|").empty()) << "the first system login asks no authenticator";
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"<SYSTEM>")), 1);
  // This session was made without an authenticator and has no credential for the check to work
  // with, so an object check ends in an error instead of a yes.
  EXPECT_EQ(auth->Authorize(system, 1, u"emp", 1), CSI_E_NO_CREDENTIAL);
  // A second one goes to the authenticator of the "<SYSTEM>" policy's slot.
  const int32_t second = login(u"<system>", 1);
  EXPECT_EQ(linesOf("Quillet.CSI.Authenticator.Workgroup|3|dbname=<SYSTEM>").size(), 1u);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"<SYSTEM>")), 2);
  EXPECT_EQ(auth->Logout(second), S_OK);
  EXPECT_EQ(auth->Logout(system), S_OK);
  // The token is already logged out, so TearDown must not try it again.
  systemTokens.clear();
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"<SYSTEM>")), -1);
  // The system session is made again after its logout.
  const int32_t again = systemLogin();
  // The log was not cleared, and its one line is still that of the second login. Making the system
  // session again therefore asked no plug-in.
  EXPECT_EQ(linesOf("dbname=<SYSTEM>").size(), 1u);
  EXPECT_NE(again, -1);
}

TEST_F(CsiManager, AuthorizeKeysAndFallbacks) {
  const int32_t s0 = login(u"DB", 0);
  const int32_t s2 = login(u"DB", 2);
  struct Case {
    int32_t token;
    uint32_t kind;
    const char16_t* name;
    uint32_t mask;
    const char* script;
    QXRESULT result;
    std::vector<std::string> keys;
  };
  // 80070005 is an ordinary refusal, after which a wider key may be tried. The other code is
  // CSI_E_FINAL_REFUSAL, which ends the check at once.
  const char* refuse = "result Quillet.CSI.DdfSecurity 3 80070005\n";
  const char* final = "result Quillet.CSI.DdfSecurity 3 8053FAE7\n";
  // Slot 2 asks the dictionary with the kind, a line feed and the name in upper case; slot 0 asks
  // FileRights with the name as given. A refusal of kind 1 is followed by a check with the empty
  // key, but not for mask 0x401, for kind 3, or after the final refusal. Kind 2 goes to the empty
  // key directly.
  const Case cases[] = {
      {s2, 1, u"emp", 1, "", S_OK, {"1\\nEMP"}},
      {s2, 1, u"emp", 1, refuse, QX_RC(0x80070005u), {"1\\nEMP", ""}},
      {s2, 1, u"emp", 1, final, CSI_E_FINAL_REFUSAL, {"1\\nEMP"}},
      {s2, 1, u"emp", 0x401, refuse, QX_RC(0x80070005u), {"1\\nEMP"}},
      {s2, 3, u"proc", 1, refuse, QX_RC(0x80070005u), {"3\\nPROC"}},
      {s2, 4, u"v", 1, "", S_OK, {"4\\nV"}},
      {s2, 2, u"emp", 1, refuse, QX_RC(0x80070005u), {""}},
      {s0, 1, u"emp", 1, "result Quillet.CSI.Authorizor.FileRights 3 80070005\n", QX_RC(0x80070005u), {"emp"}},
  };
  for (const Case& c : cases) {
    m_control("clear", nullptr, 0);
    script(c.script);
    EXPECT_EQ(auth->Authorize(c.token, c.kind, c.name, c.mask), c.result) << qxtest::ascii(c.name) << c.kind;
    EXPECT_EQ(keys(), c.keys) << qxtest::ascii(c.name) << " kind " << c.kind;
  }
  m_control("clear", nullptr, 0);
  // The limit is 1024 characters with the terminator. A name of 1024 is turned down before an
  // authorizer is asked, while 1023 still fits, and the kind in front of the key does not count
  // towards it.
  const std::u16string longName(1024, u'a');
  EXPECT_EQ(auth->Authorize(s2, 1, longName.c_str(), 1), QX_E_BUFFER_TOO_SMALL);
  EXPECT_TRUE(keys().empty());
  // The longest name that fits reaches the authorizer whole.
  EXPECT_EQ(auth->Authorize(s2, 1, std::u16string(1023, u'b').c_str(), 1), S_OK);
  EXPECT_EQ(keys(), std::vector<std::string>{"1\\n" + std::string(1023, 'B')});
  EXPECT_EQ(auth->Authorize(0x777, 1, u"emp", 1), CSI_E_BAD_TOKEN);
  EXPECT_EQ(auth->Reserved6(), E_UNEXPECTED);
  EXPECT_EQ(auth->Logout(s0), S_OK);
  EXPECT_EQ(auth->Logout(s2), S_OK);
}

// A session keeps checking with the authorizer its policy names now: after
// a change of the slot's authorization, and after its policy left the
// cache.
TEST_F(CsiManager, ChecksFollowTheCurrentAuthorizer) {
  const int32_t ann = login(u"FOLLOW", 0);
  struct Step {
    const char* action;
    const char* authorizer;
  };
  const Step steps[] = {{"", "Quillet.CSI.Authorizor.FileRights|3|"},
                        {"", "Quillet.CSI.Authorizor.FileRights|3|"},
                        {"dictionary", "Quillet.CSI.DdfSecurity|3|"},
                        {"files", "Quillet.CSI.Authorizor.FileRights|3|"},
                        {"notice", "Quillet.CSI.Authorizor.FileRights|3|"}};
  for (const Step& step : steps) {
    const std::string action = step.action;
    if (action == "dictionary") {
      // Kind 1 is the authorization, here of slot 0. The session was made under FileRights, but
      // the next check has to go to the dictionary without a new login.
      ASSERT_EQ(policy->SetPolicy(ann, 1, 0, kDdf), S_OK);
    } else if (action == "files") {
      ASSERT_EQ(policy->SetPolicy(ann, 1, 0, 0), S_OK);
    } else if (action == "notice") {
      ASSERT_EQ(face<IDBNotify>(IID_IDBNotify)->NotifyChanged(u"follow"), S_OK);
    }
    // SetPolicy asks the authorizer for consent and leaves a line of its own, so the log is
    // cleared between the action and the check. The check itself may load the policy first, which
    // is why the last line is the one compared.
    m_control("clear", nullptr, 0);
    EXPECT_EQ(auth->Authorize(ann, 0, u"x", 1), S_OK) << action;
    const std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty()) << action;
    EXPECT_TRUE(contains(lines.back(), step.authorizer)) << action << ": " << lines.back();
    // With kind 0 the name is the whole key and keeps its case, even when the dictionary is the
    // authorizer.
    EXPECT_TRUE(contains(lines.back(), ";key=x;")) << action << ": " << lines.back();
  }
  EXPECT_EQ(auth->Logout(ann), S_OK);
}

TEST_F(CsiManager, AuthorizeColumnKeys) {
  const int32_t s1 = login(u"DB", 1);
  const int32_t s2 = login(u"DB", 2);
  const char* refuse = "result Quillet.CSI.DdfSecurity 3 80070005\n";
  m_control("clear", nullptr, 0);
  script(refuse);
  EXPECT_EQ(auth->AuthorizeColumn(s2, 0, u"t", u"c", 1), QX_RC(0x80070005u));
  // Each refusal widens the question: first the column, then its table, then the empty key. The
  // answer to the last is the answer of the call.
  EXPECT_EQ(keys(), (std::vector<std::string>{"1\\nT\\nC", "1\\nT", ""}));
  m_control("clear", nullptr, 0);
  EXPECT_EQ(auth->AuthorizeColumn(s1, 0, u"t", u"c", 1), S_OK);
  EXPECT_EQ(auth->AuthorizeColumn(s1, 0, u"t", nullptr, 1), S_OK);
  // The authorizer of slot 1 gets the names in the case given, unlike the dictionary. A null
  // column asks about the table alone.
  EXPECT_EQ(keys(), (std::vector<std::string>{"1\\nt\\nc", "1\\nt"}));
  const std::u16string table(1000, u't');
  m_control("clear", nullptr, 0);
  // Table and column share one limit, and the separator counts: 1000 + 1 + 23 = 1024 is one too
  // many, while 1000 + 1 + 22 = 1023 fits.
  EXPECT_EQ(auth->AuthorizeColumn(s2, 0, table.c_str(), std::u16string(23, u'c').c_str(), 1), QX_E_BUFFER_TOO_SMALL);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(auth->AuthorizeColumn(s2, 0, table.c_str(), std::u16string(22, u'c').c_str(), 1), S_OK);
  EXPECT_EQ(keys().size(), 1u);
  EXPECT_EQ(auth->Logout(s1), S_OK);
  EXPECT_EQ(auth->Logout(s2), S_OK);
}

TEST_F(CsiManager, LoginToAFurtherDatabase) {
  const int32_t first = login(u"ONE", 0);
  int32_t second = 7;
  EXPECT_EQ(auth->LoginToDatabase(u"two ", 0x999, 0, 0, &second), CSI_E_BAD_TOKEN);
  EXPECT_EQ(second, -1);
  // No user is passed; the name ann in the log below comes from the session behind the first
  // token. Slot 1 selects the Workgroup authenticator for the new database.
  ASSERT_EQ(auth->LoginToDatabase(u"two ", first, 1, 0, &second), S_OK);
  EXPECT_NE(second, first);
  EXPECT_EQ(linesOf("Quillet.CSI.Authenticator.Workgroup|3|dbname=TWO;username=ann;").size(), 1u);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"TWO")), 1);
  EXPECT_EQ(auth->Logout(second), S_OK);
  // The two sessions are independent: ending the second leaves the first able to check, and each
  // gives back the use of its own cache entry.
  EXPECT_EQ(auth->Authorize(first, 0, u"x", 1), S_OK);
  EXPECT_EQ(auth->Logout(first), S_OK);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"ONE")), -1);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"TWO")), -1);
}

// A plug-in that logs into the manager from inside Authenticate finds no
// lock of the manager held.
TEST_F(CsiManager, AuthenticatorThatReentersTheManager) {
  // Registers the real manager, so that the plug-in's inner login finds a component to create.
  // Without it that login would end with an unregistered class, and no manager code would run
  // inside Authenticate.
  csitest::registerLibrary(std::string(QX_TEST_INSTALL_DIR) + "/libqlcsimgr.so");
  script("reenter Quillet.CSI.Authenticator.Workgroup\n");
  std::atomic<bool> done{false};
  int32_t token = -1;
  QXRESULT hr = E_FAIL;
  std::thread outer([&] {
    hr = auth->Login(u"OUTER", u"ann", u"pw", 0, 1, 0, &token);
    done = true;
  });
  // The login runs on a thread of its own with a time limit, because a lock held across the
  // plug-in call would block for ever and hang the test program instead of failing this test.
  const bool finished = qxtest::waitUntil([&] { return done.load(); }, 20000);
  if (!finished) {
    outer.detach();
    FAIL() << "the re-entering login did not return";
  }
  outer.join();
  EXPECT_EQ(hr, S_OK);
  // The fake logs the inner login's result, and 0 is S_OK. A wrong lock would stop the call, but a
  // failing inner login shows only here.
  EXPECT_EQ(linesOf("reentered=0").size(), 1u) << (log().empty() ? "" : log().front());
  EXPECT_EQ(auth->Logout(token), S_OK);
  // The loaded library's tables go now: at process exit it releases nothing.
  qx::Reference<IQXResettable> loaded = create<IQXResettable>(u"Quillet.DatabaseCSIManager", IID_IQXResettable);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Reset(), S_OK);
}

TEST_F(CsiManager, LoginsAndChecksFromEightThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Four threads share each name, so both entries are created and dropped while others want
      // them. i % 3 takes every slot in turn, which brings in all three authorizers.
      const char16_t* db = t % 2 ? u"EVEN" : u"ODD";
      for (int i = 0; i < 50; ++i) {
        int32_t token = -1;
        if (auth->Login(db, u"ann", u"pw", 0, static_cast<uint32_t>(i % 3), 0, &token) != S_OK) ++failures;
        if (auth->Authorize(token, 1, u"emp", 1) != S_OK) ++failures;
        if (auth->Logout(token) != S_OK) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 200 logins and as many logouts for each name must leave no use behind; one lost or doubled
  // count would leave an entry or remove it too early.
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"EVEN")), -1);
  EXPECT_EQ(csimgr::cacheUses(qx::String(u"ODD")), -1);
}

// ---------------------------------------------------------------------------
// Users, groups and rights.

// Checks of one session from several threads while another thread logs it
// out, changes its slot's authorizer and resets the manager: every check
// answers allowed or "bad token", and the last one to hold the session
// frees it (the sanitizer builds see any use after that).
TEST_F(CsiManager, ChecksRaceLogoutsAndPolicyChanges) {
  // The fakes answer at once and keep no log.
  script("quiet\n");
  // The current token. The checking threads may load it just before it is logged out, which is why
  // a bad token is an accepted answer for them.
  std::atomic<int32_t> shared{login(u"RACE", 0)};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // Odd threads check an object and even ones a column, so both paths race with the changes.
        const QXRESULT hr = t % 2 ? auth->Authorize(shared.load(), 1, u"emp", 1)
                                  : auth->AuthorizeColumn(shared.load(), 0, u"t", u"c", 1);
        if (hr != S_OK && hr != CSI_E_BAD_TOKEN) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const int32_t old = shared.load();
    // True for i = 49, 99, 149 and 199: these rounds reset the whole manager where the others
    // change the policy and log out.
    if (i % 50 == 49) {
      EXPECT_EQ(face<IQXResettable>(IID_IQXResettable)->Reset(), S_OK);
    } else {
      // Odd rounds select the dictionary and even ones FileRights, so the authorizer may change
      // between two checks or during one.
      EXPECT_EQ(policy->SetPolicy(old, 1, 0, i % 2 ? kDdf : 0), S_OK);
      EXPECT_EQ(auth->Logout(static_cast<uint32_t>(old)), S_OK);
    }
    // The new token is published after its login has finished, so the other threads find a
    // complete session.
    shared.store(login(u"RACE", 0));
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(auth->Logout(static_cast<uint32_t>(shared.load())), S_OK);
}

TEST_F(CsiManager, PrincipalsSentToTheDictionary) {
  const int32_t s = login(u"HR", 2);
  struct Case {
    std::function<QXRESULT()> call;
    std::string logged;
    std::string absent;
  };
  // AlterUser reads its third argument by the flags: with 0x8 it is a group, with 0x1 a password.
  // Object names lose trailing blanks but keep leading ones, so " emp  " becomes " EMP". A null
  // user gives an empty name, and a revoke sends a null set. Column names are joined by a line
  // feed for kind 1 and by a dot for kind 2.
  const Case cases[] = {
      {[&] { return rights->AddUser(s, u"bob", u"pw2", 0, nullptr); }, "DdfSecurity|4|dbname=HR;username=bob;credentials=password,PolicyHandle,", "GroupName"},
      {[&] { return rights->AddUser(s, u"bob", u"pw2", 0, u"staff"); }, "DdfSecurity|4|dbname=HR;username=bob;GroupName=staff;", ""},
      {[&] { return rights->AlterUser(s, u"bob", u"staff", 0x8); }, "DdfSecurity|3|dbname=HR;username=bob;GroupName=staff;credentials=password,PolicyHandle,;flags=8", ""},
      {[&] { return rights->AlterUser(s, u"bob", u"newpw", 0x1); }, "DdfSecurity|3|dbname=HR;username=bob;credentials=password,PolicyHandle,;flags=1", "GroupName"},
      {[&] { return rights->DropUser(s, u"bob"); }, "DdfSecurity|5|dbname=HR;username=bob;credentials=PolicyHandle,", ""},
      {[&] { return rights->AddGroup(s, u"clerks"); }, "DdfSecurity|4|dbname=HR;GroupName=clerks;credentials=PolicyHandle,", "username"},
      {[&] { return rights->GrantRights(s, u"bob", 1, u" emp  ", 3); }, "DdfSecurity|3|object;1| EMP|bob;rights=3", ""},
      {[&] { return rights->RevokeRights(s, nullptr, 1, u"emp"); }, "DdfSecurity|3|object;1|EMP|;rights=null", ""},
      {[&] { return rights->GrantColumnRights(s, u"bob", 1, u"t", u"c", 1); }, "DdfSecurity|3|column;column|1\\nT\\nC|bob;rights=1", ""},
      {[&] { return rights->GrantColumnRights(s, u"bob", 2, u"t", u"c", 1); }, "DdfSecurity|3|column;column|T.C|bob;rights=1", ""},
      {[&] { return rights->RevokeColumnRights(s, u"bob", 1, u"t", u"c"); }, "DdfSecurity|3|column;column|1\\nT\\nC|bob;rights=null", ""},
  };
  for (const Case& c : cases) {
    m_control("clear", nullptr, 0);
    EXPECT_EQ(c.call(), S_OK) << c.logged;
    const std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty()) << c.logged;
    EXPECT_TRUE(contains(lines.back(), c.logged)) << lines.back();
    if (!c.absent.empty()) {
      EXPECT_FALSE(contains(lines.back(), c.absent)) << lines.back();
    }
    // Both passwords used in the rows contain "pw" and none of the names does, so one search
    // covers them all.
    EXPECT_FALSE(contains(lines.back(), "pw")) << "a password reached the log";
  }
  // The fake stored what AlterUser 0x1 and AddUser sent: the new password
  // logs bob in.
  m_control("clear", nullptr, 0);
  EXPECT_EQ(rights->AddUser(s, u"bob", u"pw2", 0, nullptr), S_OK);
  EXPECT_EQ(rights->Method6(s, u"a", u"b"), QX_E_NOT_SUPPORTED);
  EXPECT_EQ(rights->Method7(s, u"a", u"b"), QX_E_NOT_SUPPORTED);
  EXPECT_EQ(rights->Method15(s, u"a", nullptr), E_NOTIMPL);
  EXPECT_EQ(auth->Logout(s), S_OK);
}

TEST_F(CsiManager, ReadingRights) {
  const int32_t s = login(u"HR", 2);
  EXPECT_EQ(rights->GrantRights(s, u"bob", 1, u"emp", 0x5), S_OK);
  int32_t mask = -1;
  EXPECT_EQ(rights->GetRights(s, u"bob", 1, u" emp  ", &mask), E_FAIL);  // " EMP" holds nothing
  // A failed GetRights sets the mask to 0, whereas a failed GetColumnRights below leaves the
  // caller's 99 untouched. Callers cannot rely on the mask after a failure in the same way for
  // both.
  EXPECT_EQ(mask, 0);
  EXPECT_TRUE(contains(log().back(), "object;1| EMP|bob")) << log().back();
  // The trailing tab is cut, so this finds the rights granted on "emp", which the leading blank
  // above kept from being found.
  EXPECT_EQ(rights->GetRights(s, u"bob", 1, u"emp\t", &mask), S_OK);
  EXPECT_EQ(mask, 0x5);
  EXPECT_EQ(rights->GrantColumnRights(s, u"bob", 2, u"t", u"c", 0x2), S_OK);
  mask = 99;
  EXPECT_EQ(rights->GetColumnRights(s, u"bob", 0, u"t", u"d", &mask), E_FAIL);
  EXPECT_EQ(mask, 99);
  // The right was granted with kind 2 and is read with 0, so both must lead to the same stored
  // key.
  EXPECT_EQ(rights->GetColumnRights(s, u"bob", 0, u"t", u"c", &mask), S_OK);
  EXPECT_EQ(mask, 0x2);
  EXPECT_EQ(auth->Logout(s), S_OK);
  EXPECT_EQ(rights->GetRights(s, u"bob", 1, u"emp", &mask), CSI_E_BAD_TOKEN);
}

TEST_F(CsiManager, GrantOnTheSystemSessionSetsUpAMasterUser) {
  const int32_t system = systemLogin();
  EXPECT_EQ(rights->GrantRights(system, u"secret", 1, u"Payroll ", 1), S_OK);
  const std::string line = log().back();
  // The name is normalised as usual, but the rights go to Master, and the string passed as the
  // user appears nowhere in the line.
  EXPECT_TRUE(contains(line, "object;1|PAYROLL|Master;rights=1")) << line;
  EXPECT_FALSE(contains(line, "secret"));
}

TEST_F(CsiManager, EnumerationsOfPrincipals) {
  script("user bob pw2 staff\nuser ann pw staff\nuser eve pw3 other\ngroup admins\n");
  const int32_t s = login(u"HR", 2);
  IDBEnumeration* list = nullptr;
  // Flag 0 lists groups, reported as kind 5, and needs a string, which may be empty; null is
  // refused. With flag 1 users are listed as kind 6, and null means those of every group.
  EXPECT_EQ(rights->EnumeratePrincipals(s, nullptr, 0, &list), E_INVALIDARG);
  EXPECT_EQ(list, nullptr);
  auto names = [&](IDBEnumeration* e, int32_t expectedKind) {
    std::vector<std::string> found;
    QXWCHAR buffer[32];
    for (;;) {
      // The length is both input and output, so it is set again before each call. The loop stops
      // at any result but S_OK and does not tell the end of the list from a failure.
      uint32_t length = 32;
      int32_t kind = 0;
      if (e->Next(buffer, &length, &kind, nullptr) != S_OK) break;
      EXPECT_EQ(kind, expectedKind);
      found.push_back(qxtest::ascii(std::u16string(buffer)));
    }
    return found;
  };
  ASSERT_EQ(rights->EnumeratePrincipals(s, u"", 0, &list), S_OK);
  EXPECT_EQ(names(list, 5), (std::vector<std::string>{"admins"}));
  list->Release();
  ASSERT_EQ(rights->EnumeratePrincipals(s, nullptr, 1, &list), S_OK);
  // The script names bob first, so the order by name does not come from the order of the script.
  EXPECT_EQ(names(list, 6), (std::vector<std::string>{"ann", "bob", "eve"}));
  EXPECT_EQ(list->Restart(), S_OK);
  EXPECT_EQ(names(list, 6).size(), 3u);
  list->Release();
  ASSERT_EQ(rights->EnumeratePrincipals(s, u"staff", 1, &list), S_OK);
  // A buffer one short: the length needed comes back, nothing is copied.
  QXWCHAR small[8] = {u'x', 0};
  uint32_t length = 3;
  int32_t kind = 0;
  EXPECT_EQ(list->Next(small, &length, &kind, nullptr), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(small[0], u'x');
  length = 4;
  EXPECT_EQ(list->Next(small, &length, &kind, nullptr), S_OK);
  // Ann and bob are both in staff and ann sorts first, yet this call gives bob and the next one
  // ends the list. The call with the short buffer has used up ann's entry, and a retry does not
  // return it.
  EXPECT_EQ(std::u16string(small), u"bob");
  EXPECT_EQ(list->Next(small, &length, &kind, nullptr), CSI_E_NO_MORE_ITEMS);
  list->Release();
  script("result Quillet.CSI.DdfSecurity 6 80004005\n");
  // Slot 6 is the start of the dictionary's enumeration. Its failure comes out of
  // EnumeratePrincipals itself, and the out is set to null.
  EXPECT_EQ(rights->EnumeratePrincipals(s, nullptr, 1, &list), E_FAIL);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(auth->Logout(s), S_OK);
}

TEST_F(CsiManager, UserNameAndGroupOfTheSession) {
  script("user alice pw staff\nuser carol pw -\n");
  const int32_t alice = login(u"HR", 0, S_OK, u"alice", u"pw");
  QXWCHAR buffer[8] = {};
  // "alice" needs 5 characters and a terminator, so room for 5 is one short and 6 is enough.
  EXPECT_EQ(rights->GetUserName(alice, buffer, 5), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(rights->GetUserName(alice, buffer, 6), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"alice");
  IDBEnumeration* groups = nullptr;
  ASSERT_EQ(rights->EnumerateUserGroups(alice, &groups), S_OK);
  uint32_t length = 8;
  int32_t kind = 0, reserved = 9;
  EXPECT_EQ(groups->Next(buffer, &length, &kind, &reserved), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"staff");
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(groups->Next(buffer, &length, &kind, &reserved), CSI_E_NO_MORE_ITEMS);
  EXPECT_EQ(groups->Restart(), S_OK);
  // "staff" needs 6 with its terminator, so 5 is refused, here after a Restart that brought the
  // single entry back.
  length = 5;
  EXPECT_EQ(groups->Next(buffer, &length, &kind, &reserved), QX_E_BUFFER_TOO_SMALL);
  groups->Release();
  const int32_t plain = login(u"HR", 0, S_OK, u"carol", u"pw");
  // A value that is not null and is not dereferenced: the check below passes only if the failing
  // call wrote null over it.
  groups = reinterpret_cast<IDBEnumeration*>(0x1);
  EXPECT_EQ(rights->EnumerateUserGroups(plain, &groups), CSI_E_NO_GROUP);
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(auth->Logout(alice), S_OK);
  EXPECT_EQ(auth->Logout(plain), S_OK);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// What plug-ins may do within their contract.

// Every out of the policy enumeration's Next is written by the fake: a
// null one would be written through at the first login.
TEST_F(CsiManager, PolicyLoadsFromAPluginThatWritesEveryOut) {
  const int32_t s = login(u"OUTS", 0);
  EXPECT_NE(s, -1);
  EXPECT_FALSE(linesOf("Quillet.CSI.DdfSecurity|7|").empty());
  EXPECT_EQ(auth->Logout(s), S_OK);
}

// An authorizer that changes the set it is given sees its change, in the
// fallback check of the same call too; the next call gets a fresh set.
TEST_F(CsiManager, APluginsEditOfItsSetIsItsOwn) {
  const int32_t s2 = login(u"DB", 2);
  m_control("clear", nullptr, 0);
  script("editrights\nresult Quillet.CSI.DdfSecurity 3 80070005\n");
  EXPECT_EQ(auth->Authorize(s2, 1, u"emp", 0x1), QX_RC(0x80070005u));
  EXPECT_EQ(auth->Authorize(s2, 1, u"emp", 0x1), QX_RC(0x80070005u));
  EXPECT_EQ(auth->AuthorizeColumn(s2, 0, u"t", u"c", 0x1), QX_RC(0x80070005u));
  const std::vector<std::string> checks = linesOf("Quillet.CSI.DdfSecurity|3|");
  // Each object call makes two checks and the column call three: 2 + 2 + 3 = 7. Within a call the
  // first check sees rights=1 and the fallbacks see the 800 that the plug-in left; the next call
  // starts from 1 again.
  ASSERT_EQ(checks.size(), 7u);
  const char* expected[] = {";rights=1;edit=0,0;edited=800", ";rights=800;edit=0,0;edited=800",
                            ";rights=1;edit=0,0;edited=800", ";rights=800;edit=0,0;edited=800",
                            ";rights=1;edit=0,0;edited=800", ";rights=800;edit=0,0;edited=800",
                            ";rights=800;edit=0,0;edited=800"};
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_TRUE(contains(checks[i], expected[i])) << i << ": " << checks[i];
  EXPECT_EQ(auth->Logout(s2), S_OK);
}

// A session entity that answers IQXSessionBinding: the column check takes
// its slot and policy manager from the binding, the object check from the
// credentials.
TEST_F(CsiManager, ColumnChecksOfABoundSession) {
  for (const char* progId : {"Quillet.CSI.Authenticator.HSVR", "Quillet.CSI.Authenticator.Workgroup",
                             "Quillet.CSI.DdfSecurity"}) {
    // The script lines add up, so all three classes hand out sessions bound to slot 2, whichever
    // of them authenticates.
    script(std::string("binding ") + progId + " 2\n");
  }
  const int32_t s = login(u"BIND", 1);
  ASSERT_NE(s, -1);
  m_control("clear", nullptr, 0);
  // The login used slot 1, but the binding says 2, so the dictionary is asked and the key is in
  // upper case. The object check further down stays with slot 1 and sends "emp" unchanged.
  EXPECT_EQ(auth->AuthorizeColumn(s, 0, u"t", u"c", 1), S_OK);
  EXPECT_EQ(keys(), std::vector<std::string>{"1\\nT\\nC"});
  EXPECT_EQ(linesOf("binding|4|slot=2").size(), 1u);
  EXPECT_EQ(linesOf("binding|3|manager").size(), 1u);
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|3|").size(), 1u);
  m_control("clear", nullptr, 0);
  EXPECT_EQ(auth->Authorize(s, 1, u"emp", 1), S_OK);
  EXPECT_EQ(keys(), std::vector<std::string>{"emp"});
  EXPECT_TRUE(linesOf("binding|").empty());
  EXPECT_EQ(auth->Logout(s), S_OK);
}

// A positive success code of the authenticator is the login's answer and
// the session is registered; one of the authorizer is the check's answer
// and, not being 0, takes the fallback key.
TEST_F(CsiManager, PositiveSuccessCodesOfThePlugins) {
  script("result Quillet.CSI.Authenticator.HSVR 3 1\nresult Quillet.CSI.Authorizor.FileRights 3 1\n");
  int32_t s0 = -1;
  // Called directly because the login helper takes every code but S_OK for a failure and would
  // demand a token of -1.
  ASSERT_EQ(auth->Login(u"DB", u"ann", u"pw", 0, 0, 0, &s0), 1);
  ASSERT_NE(s0, -1);
  EXPECT_EQ(auth->Authorize(static_cast<uint32_t>(s0), 1, u"emp", 1), 1);
  const int32_t s2 = login(u"DB", 2);
  m_control("clear", nullptr, 0);
  script("result Quillet.CSI.DdfSecurity 3 1\n");
  EXPECT_EQ(auth->Authorize(s2, 1, u"emp", 1), 1);
  // The test for the fallback is "not 0" and not "failed", so even a positive answer to the first
  // key leads to a check with the empty one.
  EXPECT_EQ(keys(), (std::vector<std::string>{"1\\nEMP", ""}));
  EXPECT_EQ(auth->Logout(static_cast<uint32_t>(s0)), S_OK);
  EXPECT_EQ(auth->Logout(s2), S_OK);
}

// A dictionary that answers success with no principal ends the list with a
// failure instead of asking for ever.
TEST_F(CsiManager, ANullPrincipalEndsTheEnumeration) {
  script("user ann pw staff\n");
  const int32_t s = login(u"HR", 2);
  script("nullprincipal\n");
  IDBEnumeration* list = nullptr;
  ASSERT_EQ(rights->EnumeratePrincipals(s, nullptr, 1, &list), S_OK);
  EXPECT_EQ(nextOf(list).hr, E_UNEXPECTED);
  // ReadStoredPolicy is slot 7 of its own interface too; "handle=" picks out the principal calls.
  // One line shows that the null answer was not followed by another request.
  EXPECT_EQ(linesOf("Quillet.CSI.DdfSecurity|7|handle=").size(), 1u);
  list->Release();
  EXPECT_EQ(auth->Logout(s), S_OK);
}

// The list-users flag is 16 bits wide, and the password is set with the
// three arguments of its slot.
TEST_F(CsiManager, WideListFlagAndSetUserPassword) {
  script("user ann pw -\n");
  const int32_t s = login(u"HR", 2);
  IDBEnumeration* list = nullptr;
  // The low byte of 0x100 is 0. If the flag were cut to 8 bits, this would be a request for groups
  // with a null name, which is refused with E_INVALIDARG.
  ASSERT_EQ(rights->EnumeratePrincipals(s, nullptr, 0x100, &list), S_OK);
  const Entry first = nextOf(list);
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.name, u"ann");
  EXPECT_EQ(first.kind, 6);
  list->Release();
  m_control("clear", nullptr, 0);
  EXPECT_EQ(rights->SetUserPassword(s, u"ann", u"n3w"), S_OK);
  const std::vector<std::string> puts = linesOf("Quillet.CSI.DdfSecurity|4|");
  // The password goes to the dictionary in a single call of slot 4, the one AddUser uses as well,
  // with the user named in the entity.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(contains(puts[0], "username=ann;")) << puts[0];
  EXPECT_TRUE(contains(puts[0], "credentials=password,")) << puts[0];
  EXPECT_EQ(auth->Logout(s), S_OK);
}

}  // namespace
