// Remote objects and interface proxies against the stub peer.
#include <algorithm>
#include <functional>
#include <thread>

#include <qlsecurity/CsiResults.h>

#include "proxytest.h"

namespace {

// Works on one remote object with three interface proxies, joined to a stub peer inside the
// process. The peer notes each request in traffic and each call at the target in calls, and the
// tests compare both with what the client side returned.
class RemoteTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    if (HasFatalFailure()) return;
    object = createObject();
    ASSERT_NE(object, nullptr);
    // Each face holds a reference of its own beside the one on the object, and TearDown gives back
    // all four.
    auth = face<IDBAuth>(object, IID_IDBAuth);
    rights = face<IDBRightsManager>(object, IID_IDBRightsManager);
    policy = face<IDBPolicyManager>(object, IID_IDBPolicyManager);
    ASSERT_TRUE(auth && rights && policy);
    // Creating the object and querying its three faces has already caused traffic. Clearing it
    // lets the tests start counting at index 0.
    peer->traffic.clear();
    peer->calls.clear();
  }
  void TearDown() override {
    // Some tests release the pointers themselves and set them to null, and a failed SetUp leaves
    // them null, so each is checked.
    if (auth) auth->Release();
    if (rights) rights->Release();
    if (policy) policy->Release();
    if (object) object->Release();
    if (peer && expectClean) {
      // Only meaningful after the releases above, which tell the peer to drop its objects. Tests
      // that knowingly leave some behind switch the check off.
      EXPECT_EQ(peer->liveObjects(), 0u);
    }
    ProxyPeerTest::TearDown();
  }

  QCOMSRB::CQcomProxyObject* object = nullptr;
  IDBAuth* auth = nullptr;
  IDBRightsManager* rights = nullptr;
  IDBPolicyManager* policy = nullptr;
  // Whether every engine object is gone at the end.
  bool expectClean = true;
};

// The interfaces come in as arguments, so each table row picks the one it needs. The id is the
// number expected on the wire, and the text is what the peer writes down when the call reaches its
// target.
struct CarriedCase {
  const char* name;
  std::function<QXRESULT(IDBAuth*, IDBRightsManager*, IDBPolicyManager*)> call;
  uint32_t id;
  const char* recorded;
};

}  // namespace

// Every carried method: its id on the wire, its arguments at the target.
TEST_F(RemoteTest, MethodIdsAndArguments) {
  int32_t out = 0;
  IDBEnumeration* e = nullptr;
  // Releases the enumeration a method handed out and passes its result on unchanged. The pointer
  // is cleared so that the next row does not release it again.
  auto keep = [&](QXRESULT hr) {
    if (e) e->Release();
    e = nullptr;
    return hr;
  };
  // The number in a row's name and the id on the wire do not run in step: "rm 3" travels as 16
  // while "rm 4" travels as 2, and "auth 5" as 3. A null string is recorded as "<null>" and an
  // empty one as nothing, so the rows also show that the two stay distinct.
  const std::vector<CarriedCase> cases = {
      {"auth 1", [&](auto* a, auto*, auto*) { return a->Login(u"db", u"ann", u"pw", 1, 2, 3, &out); }, 0,
       "Login(db|ann|pw|1|2|3)"},
      {"auth 5", [&](auto* a, auto*, auto*) { return a->Logout(9); }, 3, "Logout(9)"},
      {"auth 6", [&](auto* a, auto*, auto*) { return a->Authorize(1, 2, u"t", 4); }, 4, "Authorize(1|2|t|4)"},
      {"auth 7", [&](auto* a, auto*, auto*) { return a->AuthorizeColumn(1, 2, u"t", nullptr, 5); }, 5,
       "AuthorizeColumn(1|2|t|<null>|5)"},
      {"rm 1", [&](auto*, auto* r, auto*) { return r->AddUser(1, u"u", u"secret", 2, u"g"); }, 0,
       "AddUser(1|u|secret|2|g)"},
      {"rm 2", [&](auto*, auto* r, auto*) { return r->SetUserPassword(1, u"u", nullptr); }, 1,
       "SetUserPassword(1|u|<null>)"},
      {"rm 3", [&](auto*, auto* r, auto*) { return r->AlterUser(1, u"u", u"x", 7); }, 16, "AlterUser(1|u|x|7)"},
      {"rm 4", [&](auto*, auto* r, auto*) { return r->DropUser(1, u"u"); }, 2, "DropUser(1|u)"},
      {"rm 5", [&](auto*, auto* r, auto*) { return r->AddGroup(1, u"g"); }, 3, "AddGroup(1|g)"},
      {"rm 6", [&](auto*, auto* r, auto*) { return r->Method6(1, u"a", u""); }, 4, "Method6(1|a|)"},
      {"rm 7", [&](auto*, auto* r, auto*) { return r->Method7(1, nullptr, u"b"); }, 5, "Method7(1|<null>|b)"},
      {"rm 8", [&](auto*, auto* r, auto*) { return r->GetRights(1, u"u", 2, u"o", &out); }, 6, "GetRights(1|u|2|o)"},
      {"rm 9", [&](auto*, auto* r, auto*) { return r->GrantRights(1, u"u", 2, u"o", 3); }, 7,
       "GrantRights(1|u|2|o|3)"},
      {"rm 10", [&](auto*, auto* r, auto*) { return r->RevokeRights(1, nullptr, 2, u"o"); }, 8,
       "RevokeRights(1|<null>|2|o)"},
      {"rm 11", [&](auto*, auto* r, auto*) { return r->GetColumnRights(1, u"u", 2, u"t", u"c", &out); }, 9,
       "GetColumnRights(1|u|2|t|c)"},
      {"rm 12", [&](auto*, auto* r, auto*) { return r->GrantColumnRights(1, u"u", 2, u"t", u"c", 3); }, 10,
       "GrantColumnRights(1|u|2|t|c|3)"},
      {"rm 13", [&](auto*, auto* r, auto*) { return r->RevokeColumnRights(1, u"u", 2, u"t", u"c"); }, 11,
       "RevokeColumnRights(1|u|2|t|c)"},
      {"rm 14", [&](auto*, auto* r, auto*) { return keep(r->EnumeratePrincipals(1, u"g", 1, &e)); }, 12,
       "EnumeratePrincipals(1|g|1)"},
      {"rm 15", [&](auto*, auto* r, auto*) { return keep(r->Method15(1, u"x", &e)); }, 13, "Method15(1|x)"},
      {"rm 17", [&](auto*, auto* r, auto*) { return keep(r->EnumerateUserGroups(4, &e)); }, 15,
       "EnumerateUserGroups(4)"},
      {"pm 1", [&](auto*, auto*, auto* p) { return p->SetPolicy(1, 2, 3, 4); }, 0, "SetPolicy(1|2|3|4)"},
      {"pm 2", [&](auto*, auto*, auto* p) { return p->Method2(1, 2, 3); }, 1, "Method2(1|2|3)"},
      {"pm 3", [&](auto*, auto*, auto* p) { return keep(p->GetPolicy(1, 2, &e)); }, 2, "GetPolicy(1|2)"},
  };
  for (const auto& c : cases) {
    peer->traffic.clear();
    peer->calls.clear();
    EXPECT_EQ(c.call(auth, rights, policy), S_OK) << c.name;
    ASSERT_FALSE(peer->traffic.empty()) << c.name;
    // The text is the request's kind and the method id, so Login gives "4:0". Only the first entry
    // is looked at, because releasing an enumeration adds further requests behind it.
    EXPECT_EQ(peer->traffic[0], "4:" + std::to_string(c.id)) << c.name;
    ASSERT_FALSE(peer->calls.empty()) << c.name;
    EXPECT_EQ(peer->calls[0], c.recorded) << c.name;
  }
}

TEST_F(RemoteTest, OutValuesComeBack) {
  int32_t token = 0, value = 0;
  ASSERT_EQ(auth->Login(u"db", u"ann", u"p\u00e4ss w\u00f6rd", 0, 0, 0, &token), S_OK);
  EXPECT_EQ(token, 77);
  // The password reached the target decoded; on the wire it was not plain.
  EXPECT_EQ(peer->calls.back(), "Login(db|ann|p\xc3\xa4ss w\xc3\xb6rd|0|0|0)");
  // The login is the last request only until the next call, so the search is finished before
  // GetRights is sent.
  const Bytes& wire = transport->requests.back();
  // Just the first word is looked for, which would also catch a password that was only partly
  // hidden. The search returns the end of the request when nothing matches.
  const std::string plain = "p\xc3\xa4ss";
  EXPECT_EQ(std::search(wire.begin(), wire.end(), plain.begin(), plain.end()), wire.end());
  ASSERT_EQ(rights->GetRights(1, u"u", 2, u"o", &value), S_OK);
  EXPECT_EQ(value, 0x1234);
  ASSERT_EQ(rights->GetColumnRights(1, u"u", 2, u"t", u"c", &value), S_OK);
  EXPECT_EQ(value, 0x5678);
}

TEST_F(RemoteTest, MethodsNotCarriedSendNothing) {
  int32_t out = 0;
  QXWCHAR name[8];
  IDBEnumeration* e = nullptr;
  const std::vector<std::function<QXRESULT()>> cases = {
      [&] { return auth->LoginWithPipe(u"db", 1, 2, 3, &out); },
      [&] { return auth->LoginToDatabase(u"db", 1, 2, 3, &out); },
      [&] { return auth->Reserved6(); },
      [&] { return rights->GetUserName(1, name, 8); },
      [&] { return policy->GetDatabasePolicy(1, u"db", 0, &e); },
      [&] { return policy->ReadStoredPolicy(nullptr, 0, &e); },
      [&] { return policy->Reserved8(); },
  };
  // The fixture does not clear the transport's list, so the count is compared with its value here
  // and not with zero. Counting at the transport shows that the refusal is made on the client's
  // side.
  const size_t before = transport->requests.size();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i](), E_NOTIMPL) << i;
  EXPECT_EQ(transport->requests.size(), before);
  EXPECT_TRUE(peer->calls.empty());
}

TEST_F(RemoteTest, ResultConventions) {
  struct Case {
    QXRESULT target;
    // The interfaces treat success differently: rights passes a code such as 1 or 7 on as it is,
    // while the other two turn it into 0. A failure comes through unchanged on all three.
    QXRESULT onRights, onAuth, onPolicy;
  };
  // The literal is unsigned, and the cast makes it the negative number that counts as a failure.
  const QXRESULT failure = static_cast<QXRESULT>(0x80041234u);
  // A failed method's reference is not read (nor released) by the client.
  expectClean = false;
  for (Case c : {Case{0, 0, 0, 0}, Case{1, 1, 0, 0}, Case{7, 7, 0, 0}, Case{failure, failure, failure, failure}}) {
    peer->targetResult = c.target;
    EXPECT_EQ(rights->DropUser(1, u"u"), c.onRights) << c.target;
    EXPECT_EQ(auth->Logout(1), c.onAuth) << c.target;
    EXPECT_EQ(policy->Method2(1, 2, 3), c.onPolicy) << c.target;
  }
  // A failing reply leaves the out values as the caller set them.
  peer->targetResult = failure;
  int32_t token = -5;
  EXPECT_EQ(auth->Login(u"d", u"u", u"p", 0, 0, 0, &token), failure);
  EXPECT_EQ(token, -5);
  // A marker that is compared and never followed. It must still be there afterwards, since a
  // failed call may not touch the out pointer.
  IDBEnumeration* e = reinterpret_cast<IDBEnumeration*>(0x1);
  EXPECT_EQ(rights->EnumerateUserGroups(1, &e), failure);
  EXPECT_EQ(e, reinterpret_cast<IDBEnumeration*>(0x1));
  // The failed method's enumeration was registered and is freed with the peer.
}

TEST_F(RemoteTest, EnumerationsThroughObjectReferences) {
  IDBEnumeration* e = nullptr;
  ASSERT_EQ(rights->EnumeratePrincipals(1, nullptr, 1, &e), S_OK);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(peer->marshalled(), 1);
  QXWCHAR buffer[16];
  // The filler makes any character written by a call visible, including a terminator.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  uint32_t count = 0;
  int32_t kind = 0, reserved = 0;
  struct Case {
    uint32_t capacity;
    bool withBuffer;
    QXRESULT result;
    uint32_t count;       // after the call
    std::u16string text;  // what lands in the buffer
  };
  // As the manager answers: a short buffer takes the entry and fails with
  // no out written; an entry that fits arrives whole; the end fails.
  const std::vector<Case> cases = {
      {0, true, QX_E_BUFFER_TOO_SMALL, 0, u"######"},
      {16, true, S_OK, 5, std::u16string(u"beta\0", 5)},
      {16, true, CSI_E_NO_MORE_ITEMS, 16, u"######"},
      {16, false, CSI_E_NO_MORE_ITEMS, 16, u"######"},
  };
  // The rows build on each other and must run in this order. Row 0 offers no room and uses up the
  // first entry, so row 1 already receives "beta", and rows 2 and 3 find the end.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    count = cases[i].capacity;
    // -9 is a value none of the calls delivers. On success kind becomes 6 and reserved 0; on
    // failure both must still read -9.
    kind = reserved = -9;
    ASSERT_EQ(e->Next(cases[i].withBuffer ? buffer : nullptr, &count, &kind, &reserved), cases[i].result) << i;
    EXPECT_EQ(count, cases[i].count) << i;
    // Compared by length and not up to the first zero: the 5 units of row 1 are the four letters
    // and their terminator.
    EXPECT_EQ(std::u16string(buffer, cases[i].text.size()), cases[i].text) << i;
    EXPECT_EQ(kind, cases[i].result == S_OK ? 6 : -9) << i;
    EXPECT_EQ(reserved, cases[i].result == S_OK ? 0 : -9) << i;
  }
  // The capacity travelled as asked, and none without a buffer.
  EXPECT_EQ(peer->calls[1], "Next(none|0)");
  // Entry 0 is the call that made the enumeration, so row i stands at i + 1. This is row 1, and
  // entry 4 is row 3, whose capacity of 16 is sent as 0 because it has no buffer.
  EXPECT_EQ(peer->calls[2], "Next(buffer|16)");
  EXPECT_EQ(peer->calls[4], "Next(none|0)");
  EXPECT_EQ(e->Restart(), S_OK);
  // Next batch travels as id 0, reset as id 1.
  EXPECT_EQ(peer->traffic.back(), "4:1");
  // One for each row of the table; the call that made the enumeration has another id and does not
  // count.
  EXPECT_EQ(std::count(peer->traffic.begin(), peer->traffic.end(), "4:0"), 4);
  // After the restart the first entry is used up again by a buffer that is too small, this time
  // with room for 3, and the next call delivers the second one.
  count = 3;
  EXPECT_EQ(e->Next(buffer, &count, &kind, &reserved), QX_E_BUFFER_TOO_SMALL);
  count = 16;
  EXPECT_EQ(e->Next(buffer, &count, &kind, &reserved), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"beta");

  // A count above the capacity: the need, with no characters copied.
  peer->forcedCount = 1000;
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  count = 16;
  // The call succeeds although nothing is copied, so a caller has to compare the count with its
  // capacity before it reads the buffer.
  EXPECT_EQ(e->Next(buffer, &count, &kind, &reserved), S_OK);
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(buffer[0], u'#');
  e->Release();
  // The one left is the fixture's own object; the enumeration's went with its last reference.
  EXPECT_EQ(peer->liveObjects(), 1u);
}

// A method may succeed and still have nothing to hand out. The marker has to be overwritten with
// null, and the peer must not have made a reference for it.
TEST_F(RemoteTest, ANullObjectReferenceIsNull) {
  peer->nullEnumeration = true;
  IDBEnumeration* e = reinterpret_cast<IDBEnumeration*>(0x1);
  EXPECT_EQ(policy->GetPolicy(1, 2, &e), S_OK);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(peer->marshalled(), 0);
}

TEST_F(RemoteTest, QueriesAreCachedAndReleasedInOrder) {
  void* again = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDBRightsManager, &again), S_OK);
  EXPECT_EQ(again, rights);
  // A cached answer still adds a reference, so each query in this test is paired with a release.
  static_cast<IQXUnknown*>(again)->Release();
  // From one interface to another of the same object, and back to the object.
  ASSERT_EQ(rights->QueryInterface(IID_IDBAuth, &again), S_OK);
  EXPECT_EQ(again, auth);
  static_cast<IQXUnknown*>(again)->Release();
  ASSERT_EQ(auth->QueryInterface(IID_IQXUnknown, &again), S_OK);
  EXPECT_EQ(again, static_cast<IQXUnknown*>(object));
  static_cast<IQXUnknown*>(again)->Release();
  // All three queries were answered from what the object already holds, without asking the peer.
  EXPECT_TRUE(peer->traffic.empty());

  // Every reference goes: one kind 6 per interface, then kind 5.
  auth->Release();
  rights->Release();
  policy->Release();
  auth = nullptr;
  rights = nullptr;
  policy = nullptr;
  // Giving up the last reference to an interface sends nothing yet. Its proxy stays with the
  // object, and the peer hears of it only when the object goes.
  EXPECT_TRUE(peer->traffic.empty());
  object->Release();
  object = nullptr;
  EXPECT_EQ(peer->traffic, (std::vector<std::string>{"6", "6", "6", "5"}));
  EXPECT_EQ(peer->liveInterfaces(), 0u);
}

TEST_F(RemoteTest, ARefusedQueryLeavesNoEntry) {
  const QXIID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(other, &out), E_NOINTERFACE);
  // Two queries gave two requests: a refusal is not remembered, unlike a success.
  EXPECT_EQ(peer->traffic, (std::vector<std::string>{"3", "3"}));
  // A refusal of a known interface: the next query asks again.
  QCOMSRB::CQcomProxyObject* fresh = createObject();
  peer->traffic.clear();
  // The fault strikes once. The first query returns the peer's code as it is, and the second, with
  // no fault set, succeeds.
  peer->inject = qxpeer::Inject::NegativeCode;
  EXPECT_EQ(fresh->QueryInterface(IID_IDBAuth, &out), peer->injectCode);
  ASSERT_EQ(fresh->QueryInterface(IID_IDBAuth, &out), S_OK);
  EXPECT_EQ(peer->traffic, (std::vector<std::string>{"3", "3"}));
  static_cast<IQXUnknown*>(out)->Release();
  fresh->Release();
}

TEST_F(RemoteTest, TwoThreadsMakeOneProxy) {
  QCOMSRB::CQcomProxyObject* fresh = createObject();
  peer->traffic.clear();
  // The loopback transport refuses overlapping requests, so the two
  // threads are serialised by the object's map lock or one would fail.
  void* a = nullptr;
  void* b = nullptr;
  // Both start as failures, so a thread that never stored its result would be noticed.
  QXRESULT ra = E_FAIL, rb = E_FAIL;
  std::thread t1([&] { ra = fresh->QueryInterface(IID_IDBPolicyManager, &a); });
  std::thread t2([&] { rb = fresh->QueryInterface(IID_IDBPolicyManager, &b); });
  t1.join();
  t2.join();
  EXPECT_EQ(ra, S_OK);
  EXPECT_EQ(rb, S_OK);
  EXPECT_EQ(a, b);
  // A single request for two queries: the thread that came second found the proxy the first had
  // made. Each holds its own reference, hence the two releases.
  EXPECT_EQ(peer->traffic, std::vector<std::string>{"3"});
  static_cast<IQXUnknown*>(a)->Release();
  static_cast<IQXUnknown*>(b)->Release();
  fresh->Release();
}

// Each fault of the peer gives a clear code and leaves nothing behind.
TEST_F(RemoteTest, InjectedFaults) {
  struct Case {
    qxpeer::Inject inject;
    std::function<QXRESULT()> run;
    QXRESULT expected;
  };
  IDBEnumeration* e = nullptr;
  const QXCLSID someClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  QCOMSRB::CQcomProxyObject* made = nullptr;
  // Uses a new object each time because the fixture's object already holds this interface and
  // would answer without asking the peer. The out pointer starts as a marker and must end as null.
  auto query = [&] {
    QCOMSRB::CQcomProxyObject* fresh = createObject();
    void* out = reinterpret_cast<void*>(0x1);
    QXRESULT hr = fresh->QueryInterface(IID_IDBAuth, &out);
    EXPECT_EQ(out, nullptr);
    fresh->Release();
    return hr;
  };
  // A code sent by the peer is passed on, a reply whose contents do not fit becomes E_FAIL, and a
  // class id that is not known gives CLASS_E_CLASSNOTAVAILABLE.
  const std::vector<Case> cases = {
      {qxpeer::Inject::NegativeCode, [&] { return auth->Logout(1); }, peer->injectCode},
      {qxpeer::Inject::NegativeCode,
       [&] { return QCOMSRB::CQcomProxyObject::CreateByClsid(transport, someClass, &made); }, peer->injectCode},
      {qxpeer::Inject::KeyPastReply,
       [&] { return QCOMSRB::CQcomProxyObject::CreateByClsid(transport, someClass, &made); }, E_FAIL},
      {qxpeer::Inject::IdentityPastReply, query, E_FAIL},
      {qxpeer::Inject::LongIdentity, query, E_FAIL},
      {qxpeer::Inject::ForeignClsid, query, CLASS_E_CLASSNOTAVAILABLE},
      {qxpeer::Inject::ReferencePastReply, [&] { return rights->EnumerateUserGroups(1, &e); }, E_FAIL},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Set anew before each row, because a fault is used up by the reply it spoils.
    peer->inject = cases[i].inject;
    made = nullptr;
    EXPECT_EQ(cases[i].run(), cases[i].expected) << i;
    EXPECT_EQ(made, nullptr) << i;
    // Every request that was begun must also be ended, on the failing paths too.
    EXPECT_EQ(transport->begun, transport->ended) << i;
  }
  // A count past the reply on a next batch.
  ASSERT_EQ(rights->EnumerateUserGroups(1, &e), S_OK);
  peer->inject = qxpeer::Inject::CountPastReply;
  QXWCHAR buffer[8] = {u'#'};
  uint32_t count = 8;
  int32_t kind = -1, reserved = -1;
  // The damaged reply is rejected before any out value is written, so count, kind and the buffer's
  // first character keep what they had.
  EXPECT_EQ(e->Next(buffer, &count, &kind, &reserved), E_FAIL);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(buffer[0], u'#');
  e->Release();
  // Refused identities cannot be named in a release; references cut short
  // are never read: those engine objects stay with the peer.
  peer->orderFaults.clear();
  expectClean = false;
}

TEST_F(RemoteTest, AReplyCutShortFailsEveryOutValue) {
  // Replies the peer never makes: a code and then too little.
  struct Case {
    Bytes reply;
    std::function<QXRESULT()> run;
    QXRESULT expected;
  };
  int32_t value = -3;
  // The result code takes four bytes. The first reply holds a zero code and no value, the second
  // only two of the value's four bytes, the third half a code and the last nothing. A success code
  // does not help when the value behind it is incomplete.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, [&] { return rights->GetRights(1, u"u", 2, u"o", &value); }, E_FAIL},
      {{0, 0, 0, 0, 1, 2}, [&] { return auth->Login(u"d", u"u", u"p", 0, 0, 0, &value); }, E_FAIL},
      {{1, 0}, [&] { return auth->Logout(1); }, E_FAIL},
      {{}, [&] { return auth->Logout(1); }, E_FAIL},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    transport->cannedReply = cases[i].reply;
    transport->useCanned = true;
    EXPECT_EQ(cases[i].run(), cases[i].expected) << i;
    // One variable serves all the rows, so a write by any of them would still show in the later
    // ones.
    EXPECT_EQ(value, -3) << i;
  }
  // The releases in TearDown send real requests to the peer, so the prepared reply has to be
  // switched off first.
  transport->useCanned = false;
}
