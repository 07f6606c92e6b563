// A client logs in through the proxy creator over the local channel into
// the record-level test engine, whose stub peer holds the real security
// manager (created by ProgID in the engine's process) over the fake
// plug-ins.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <qxtest_resolver.h>
#include <qxtest_rlengine.h>

#include "creator.h"
#include "csifixture.h"
#include "proxytest.h"

namespace {

// Set at namespace scope so that the environment is registered before the tests run. The test
// framework owns and deletes the object, hence no clean-up here.
const auto* const g_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

const QXCLSID kAnyClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

class CsiEndToEnd : public ProxyPeerTest {
 protected:
  // The order matters: the libraries are registered and the environment is filled before the
  // engine starts, because a process gets its environment when it is started and later changes
  // here would not reach it.
  void SetUp() override {
    ProxyPeerTest::SetUp();
    if (HasFatalFailure()) return;
    csitest::registerLibrary(QL_CSIPROXY_LIBRARY);
    if (HasFatalFailure()) return;
    csitest::registerLibrary(QLCSI_FAKE_PLUGINS);
    if (HasFatalFailure()) return;
    csitest::registerLibrary(std::string(QX_TEST_INSTALL_DIR) + "/libqlcsimgr.so");
    if (HasFatalFailure()) return;
    QCOMSRB::resetCommonAddressSpace();
    // The process id keeps the channel names of test runs going on at the same time apart.
    setenv("QX_IPC_NAMESPACE", ("qlcsimgr" + std::to_string(getpid())).c_str(), 1);
    const std::string run = m_dir + "/run";
    mkdir(run.c_str(), 0700);
    setenv("QX_RUN_DIR", run.c_str(), 1);
    m_log = m_dir + "/fake.log";
    setenv("QXTEST_CSIFAKE_LOG", m_log.c_str(), 1);
    // One user a line: name, password, group. The "-" leaves carolyn out of "staff", which the
    // list test relies on when it expects two members there.
    setenv("QXTEST_CSIFAKE_SCRIPT", "user ann s3cret staff\nuser bob pw2 staff\nuser carolyn pw3 -\n", 1);
    setenv("QXTEST_PEER_TARGET", "Quillet.DatabaseCSIManager", 1);
    void* out = nullptr;
    // Takes the creator straight from the class table, so the proxy's entry has to be the first
    // one.
    ASSERT_EQ(QCOMSRB::classTable()[0].createObject(nullptr, nullptr, IID_IQcomProxyCreator, &out), S_OK);
    creator = static_cast<IQcomProxyCreator*>(out);
    qxtest::RlEngineConfig config;
    config.mode = "buffer";
    std::string error;
    engine = qxtest::RlEngine::start(config, m_dir, &error);
    ASSERT_TRUE(engine) << error;
  }
  void TearDown() override {
    // SetUp may have stopped early, so both pointers can still be null. The variables are removed
    // afterwards, since they would otherwise stay set for the next test in this process.
    if (creator) creator->Release();
    if (engine) engine->stop();
    for (const char* name : {"QX_IPC_NAMESPACE", "QX_RUN_DIR", "QXTEST_CSIFAKE_LOG", "QXTEST_CSIFAKE_SCRIPT",
                             "QXTEST_PEER_TARGET"}) {
      unsetenv(name);
    }
    ProxyPeerTest::TearDown();
  }
  // A context on the local engine ("server" empty) and the authentication
  // object through the proxy in it.
  void openAuth(IQXUnknown** ctx, IDBAuth** auth) {
    // The caller owns both results. The tests release the authentication object first and then
    // hand the context to ReleaseContext. Since the assertions leave only this function, callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(creator->CreateContext(ctx), S_OK);
    ASSERT_EQ(creator->SetContextString(*ctx, u"server", u""), S_OK);
    ASSERT_EQ(creator->CreateInstance(kAnyClass, nullptr, IID_IDBAuth, reinterpret_cast<void**>(auth), *ctx), S_OK);
  }
  // The plug-ins run in the engine's process, where a control hook bound in this one would not see
  // them, so their log is read from the file named in the environment.
  std::vector<std::string> fakeLog() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  IQcomProxyCreator* creator = nullptr;
  std::unique_ptr<qxtest::RlEngine> engine;
  std::string m_log;
};

TEST_F(CsiEndToEnd, LoginCheckAndLogoutThroughTheLocalEngine) {
  IQXUnknown* ctx = nullptr;
  IDBAuth* auth = nullptr;
  ASSERT_NO_FATAL_FAILURE(openAuth(&ctx, &auth));
  int32_t token = -1;
  EXPECT_EQ(auth->Login(u"sales", u"ann", u"wrong", 0, 0, 0, &token), E_ACCESSDENIED);
  ASSERT_EQ(auth->Login(u"sales", u"ann", u"s3cret", 0, 0, 0, &token), S_OK);
  // The token started as -1, so another value shows that the login that succeeded wrote one.
  EXPECT_NE(token, -1);
  EXPECT_EQ(auth->Authorize(static_cast<uint32_t>(token), 1, u"emp", 1), S_OK);
  EXPECT_EQ(auth->Logout(static_cast<uint32_t>(token)), S_OK);
  // The first logout ended the token, so the same number is now refused instead of being accepted
  // twice.
  EXPECT_EQ(auth->Logout(static_cast<uint32_t>(token)), CSI_E_BAD_TOKEN);
  auth->Release();
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);

  // The engine's authenticator met the password decoded, once right.
  int refused = 0, accepted = 0, checks = 0;
  for (const std::string& line : fakeLog()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << "a password reached the log";
    // The client sent "sales" and the plug-in is expected to see "SALES": the manager upper-cases
    // the database name but passes the user name on as typed.
    if (csitest::contains(line, "Quillet.CSI.Authenticator.HSVR|3|dbname=SALES;username=ann;")) {
      // A bool adds 0 or 1, so each matching line counts once.
      refused += csitest::contains(line, "checked=refused");
      accepted += csitest::contains(line, "checked=ok");
    }
    if (csitest::contains(line, "Quillet.CSI.Authorizor.FileRights|3|dbname=SALES;username=ann;")) ++checks;
  }
  // One login with the wrong password, one with the right one and one Authorize call: each has to
  // reach its plug-in exactly once, so a repeated or skipped call shows in the counts.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(checks, 1);
}

// The manager's list of users through the proxy: every user with the
// length the manager gives, a short buffer answered as the manager answers
// it (the entry taken), and the end.
TEST_F(CsiEndToEnd, ThePrincipalListOfTheRealManagerThroughTheProxy) {
  IQXUnknown* ctx = nullptr;
  IDBAuth* auth = nullptr;
  ASSERT_NO_FATAL_FAILURE(openAuth(&ctx, &auth));
  IDBRightsManager* rights = nullptr;
  ASSERT_EQ(auth->QueryInterface(IID_IDBRightsManager, reinterpret_cast<void**>(&rights)), S_OK);
  int32_t token = -1;
  ASSERT_EQ(auth->Login(u"sales", u"ann", u"s3cret", 0, 2, 0, &token), S_OK);
  const uint32_t session = static_cast<uint32_t>(token);

  struct Entry {
    std::u16string name;
    uint32_t count;
    int32_t kind;
  };
  // Reads entries until Next stops giving S_OK. The limit of ten keeps an enumeration that never
  // ends from hanging the test: the last result is then still S_OK and the check after the loop
  // fails.
  auto list = [&](IDBEnumeration* e) {
    std::vector<Entry> found;
    QXRESULT hr = S_OK;
    for (int i = 0; i < 10; ++i) {
      QXWCHAR buffer[32] = {};
      // Goes in as the room in the buffer and comes back as the length of the name, so it has to
      // be set again before each call.
      uint32_t count = 32;
      int32_t kind = 0, reserved = 0;
      hr = e->Next(buffer, &count, &kind, &reserved);
      if (hr != S_OK) break;
      found.push_back(Entry{buffer, count, kind});
    }
    EXPECT_EQ(hr, CSI_E_NO_MORE_ITEMS);
    return found;
  };
  IDBEnumeration* users = nullptr;
  ASSERT_EQ(rights->EnumeratePrincipals(session, nullptr, 1, &users), S_OK);
  ASSERT_NE(users, nullptr);
  const std::vector<Entry> all = list(users);
  ASSERT_EQ(all.size(), 3u);
  const char16_t* names[] = {u"ann", u"bob", u"carolyn"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, names[i]);
    // The length includes the closing null: "ann" gives 4 and "carolyn" gives 8.
    EXPECT_EQ(all[i].count, std::u16string(names[i]).size() + 1);
    EXPECT_EQ(all[i].kind, 6);
  }
  // A buffer one short: the manager's answer, and "ann" is gone.
  ASSERT_EQ(users->Restart(), S_OK);
  // "ann" needs four characters with its null and there is room for three. The "#" marks show
  // whether the refused call wrote into the buffer all the same.
  QXWCHAR small[3] = {u'#', u'#', u'#'};
  uint32_t count = 3;
  int32_t kind = 0, reserved = 0;
  EXPECT_EQ(users->Next(small, &count, &kind, &reserved), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], u'#');
  // The list goes on from where the refused call left it, without a restart, so bob and carolyn
  // remain.
  const std::vector<Entry> rest = list(users);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].name, u"bob");
  // The variable is used again for the next enumeration, so this one has to be released first.
  users->Release();
  // A 16-bit flag whose low byte is 0 still lists users.
  ASSERT_EQ(rights->EnumeratePrincipals(session, u"staff", 0x100, &users), S_OK);
  const std::vector<Entry> staff = list(users);
  // ann and bob; carolyn has no group in the script.
  ASSERT_EQ(staff.size(), 2u);
  EXPECT_EQ(staff[1].name, u"bob");
  users->Release();

  EXPECT_EQ(auth->Logout(session), S_OK);
  rights->Release();
  auth->Release();
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
}

}  // namespace
