// The fake security plug-ins as the manager meets them: created by ProgID
// from a registered store, recording the slot of every call and answering
// from their script.
#include <dlfcn.h>
#include <sys/socket.h>

#include <qlsecurity/IQXCsiPlugins.h>
#include <qxcore/qxmodule.h>


#include "csifixture.h"

namespace {

using csitest::contains;

TEST_F(CsiFakePlugins, EveryProgIdIsCreatedInAnyCaseAndRecordsItsSlot) {
  struct Case {
    const char16_t* progId;
    const char* logged;
  };
  const Case cases[] = {
      {CSI_PROGID_HSVR, "Quillet.CSI.Authenticator.HSVR|3|"},
      {u"quillet.csi.authenticator.workgroup", "Quillet.CSI.Authenticator.Workgroup|3|"},
      {u"QUILLET.CSI.AUTHENTICATOR.NAMEDPIPE", "Quillet.CSI.Authenticator.NamedPipe|3|"},
  };
  // Two of the ProgIDs are asked for in all lower and all upper case, while the expected text is
  // in mixed case. The log therefore names the class by its own spelling and not by the one the
  // caller used.
  for (const Case& c : cases) {
    qx::Reference<IQXAuthenticator> auth = create<IQXAuthenticator>(c.progId, IID_IQXAuthenticator);
    ASSERT_TRUE(auth);
    IQXAuthenticEntity* session = nullptr;
    ASSERT_EQ(auth->Authenticate(credentials().get(), &session), S_OK);
    EXPECT_EQ(csitest::identityOf(session, u"dbname"), u"DEMO");
    session->Release();
    ASSERT_FALSE(log().empty());
    // With a start of 0, rfind can match only at the beginning, so a result of 0 means that the
    // line opens with this text. Slots are counted over the whole interface: QueryInterface,
    // AddRef and Release take 0 to 2, which makes Authenticate, the first method after them, slot
    // 3.
    EXPECT_EQ(log().back().rfind(c.logged, 0), 0u) << log().back();
  }
  const std::string first = log().front();
  EXPECT_TRUE(contains(first, "dbname=DEMO;username=ann;"));
  EXPECT_TRUE(contains(first, "credentials=password,PolicyHandle,PolicyManager,LoginFlags,"));
  // The log lists credentials by name alone, so the word "password" is expected in the line above.
  // An equals sign followed by the value would mean that the secret itself was written.
  EXPECT_FALSE(contains(first, "=pw")) << "a password reached the log";

  for (const char16_t* progId : {CSI_PROGID_WORKGROUP, CSI_PROGID_FILERIGHTS, CSI_PROGID_DDFSECURITY}) {
    qx::Reference<IQXAuthorizer> authz = create<IQXAuthorizer>(progId, IID_IQXAuthorizer);
    ASSERT_TRUE(authz);
    qx::Reference<CQXAuthenticEntity> session = CQXAuthenticEntity::create(credentials().get());
    // The mask 0x5 goes in as a permission set and comes back in the log as rights=5. The line
    // feed inside the key is logged as a backslash and an n, which keeps each call on one line of
    // the log.
    EXPECT_EQ(authz->CheckAccess(session.get(), u"1\nEMP", csimgr::permissionsFromMask(0x5).get()), S_OK);
    EXPECT_TRUE(contains(log().back(), "|3|")) << log().back();
    EXPECT_TRUE(contains(log().back(), ";key=1\\nEMP;rights=5")) << log().back();
  }
  // Classes without the face asked for.
  QXRESULT hr = S_OK;
  // hr starts as S_OK, so E_NOINTERFACE here shows that create reported the failure through it. A
  // class that exists but lacks the interface must stay distinguishable from a ProgID that is not
  // registered, which gives REGDB_E_CLASSNOTREG below.
  EXPECT_FALSE(create<IQXAuthorizer>(CSI_PROGID_HSVR, IID_IQXAuthorizer, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  EXPECT_FALSE(create<IQXAuthenticator>(CSI_PROGID_FILERIGHTS, IID_IQXAuthenticator, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  EXPECT_FALSE(create<IQXAuthenticator>(u"Quillet.CSI.Nothing", IID_IQXAuthenticator, &hr));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST_F(CsiFakePlugins, DictionarySecuritySlots) {
  // The policy line reads as database, kind and value: a read of kind 1 for DEMO gives 65536. The
  // user line holds name, password and group.
  script("policy DEMO 1 65536\nuser bob pw2 staff\ngroup admins\n");
  qx::Reference<IQXUnknown> ddf = create<IQXUnknown>(CSI_PROGID_DDFSECURITY, IID_IQXUnknown);
  ASSERT_TRUE(ddf);
  // QueryInterface hands over a reference that attach adopts without adding another. The callers
  // cast the result to the interface they asked for, and since static_cast checks nothing, the
  // identifier and the cast must be changed together.
  auto face = [&](const QXIID& iid) {
    void* out = nullptr;
    EXPECT_EQ(ddf->QueryInterface(iid, &out), S_OK);
    qx::Reference<IQXUnknown> held;
    held.attach(static_cast<IQXUnknown*>(out));
    return held;
  };
  qx::Reference<IQXUnknown> pm = face(IID_IDBPolicyManager);
  IDBEnumeration* policy = nullptr;
  ASSERT_EQ(static_cast<IDBPolicyManager*>(pm.get())->ReadStoredPolicy(static_cast<IQXEntity*>(credentials().get()), 1, &policy), S_OK);
  int32_t value = 0, reserved = 0;
  ASSERT_EQ(policy->Next(nullptr, nullptr, &value, &reserved), S_OK);
  EXPECT_EQ(value, 65536);
  // The stored policy is a list of one value, so the second Next has to fail. These Next calls
  // leave no line in the log, which matters for the slot list at the end.
  EXPECT_TRUE(QX_FAILED(policy->Next(nullptr, nullptr, &value, &reserved)));
  policy->Release();
  EXPECT_TRUE(contains(log().back(), "Quillet.CSI.DdfSecurity|7|dbname=DEMO")) << log().back();

  qx::Reference<CQXAuthenticEntity> session = CQXAuthenticEntity::create(credentials().get());
  auto* admin = static_cast<IQXPrincipalAdmin*>(face(IID_IQXPrincipalAdmin).get());
  qx::Reference<IQXUnknown> adminHeld(admin);
  qx::Reference<CCsiEntity> carol = credentials(u"carol", u"pw3");
  EXPECT_EQ(admin->PutPrincipal(session.get(), carol.get()), S_OK);
  EXPECT_EQ(admin->AlterPrincipal(session.get(), carol.get(), 2), S_OK);
  uint32_t handle = 0;
  ASSERT_EQ(admin->BeginPrincipals(session.get(), &handle), S_OK);
  std::vector<std::u16string> names;
  IQXEntity* principal = nullptr;
  // Each principal handed out belongs to the caller and is released here. Three entries need four
  // calls, because the end shows only in the answer of the last one; all four appear in the slot
  // list below.
  while (admin->NextPrincipal(handle, &principal) == S_OK) {
    names.push_back(csitest::identityOf(principal, u"username") + u"/" + csitest::identityOf(principal, u"GroupName"));
    principal->Release();
  }
  EXPECT_EQ(admin->EndPrincipals(handle), S_OK);
  // Users come before groups. Carol was put without a group, so her second half is empty, while a
  // group entry answers its own name to both questions.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"bob/staff", u"carol/", u"admins/admins"}));
  EXPECT_EQ(admin->RemovePrincipal(session.get(), carol.get()), S_OK);

  auto* objects = static_cast<IQXObjectRights*>(face(IID_IQXObjectRights).get());
  qx::Reference<IQXUnknown> objectsHeld(objects);
  // Carol has just been removed as a principal, yet rights can still be stored and read under her
  // name: the fake does not tie the two together.
  EXPECT_EQ(objects->StoreRights(session.get(), carol.get(), u"EMP", 1, csimgr::permissionsFromMask(0x3).get()), S_OK);
  IQXPermissions* read = nullptr;
  ASSERT_EQ(objects->ReadRights(session.get(), carol.get(), u"EMP", 1, &read), S_OK);
  EXPECT_EQ(csimgr::maskFromPermissions(read), 0x3u);
  read->Release();
  // A null permission set deletes the stored rights, so the read after it fails with E_FAIL
  // instead of giving an empty set.
  EXPECT_EQ(objects->StoreRights(session.get(), carol.get(), u"EMP", 1, nullptr), S_OK);
  EXPECT_EQ(objects->ReadRights(session.get(), carol.get(), u"EMP", 1, &read), E_FAIL);

  auto* columns = static_cast<IQXColumnRights*>(face(IID_IQXColumnRights).get());
  qx::Reference<IQXUnknown> columnsHeld(columns);
  EXPECT_EQ(columns->StoreRights(session.get(), carol.get(), u"EMP\nSAL", csimgr::permissionsFromMask(0x1).get()), S_OK);
  ASSERT_EQ(columns->ReadRights(session.get(), carol.get(), u"EMP\nSAL", &read), S_OK);
  EXPECT_EQ(csimgr::maskFromPermissions(read), 0x1u);
  read->Release();

  qx::Reference<IQXResettable> reset = create<IQXResettable>(CSI_PROGID_DDFSECURITY, IID_IQXResettable);
  qx::Reference<IDBNotify> notify = create<IDBNotify>(CSI_PROGID_DDFSECURITY, IID_IDBNotify);
  ASSERT_TRUE(reset && notify);
  EXPECT_EQ(reset->Reset(), S_OK);
  EXPECT_EQ(notify->NotifyChanged(u"demo "), S_OK);

  std::vector<std::string> slots;
  // Cuts each line at its second bar, so that "Quillet.CSI.DdfSecurity|7|dbname=DEMO" becomes
  // "Quillet.CSI.DdfSecurity|7".
  for (const std::string& l : log()) slots.push_back(l.substr(0, l.find('|', l.find('|') + 1)));
  // The whole log is compared, so a call added to, dropped from or moved within this test has to
  // be matched here. The same number can mean different methods, since every interface counts its
  // own slots from 3.
  const std::vector<std::string> expected = {
      "Quillet.CSI.DdfSecurity|7", "Quillet.CSI.DdfSecurity|4", "Quillet.CSI.DdfSecurity|3",
      "Quillet.CSI.DdfSecurity|6", "Quillet.CSI.DdfSecurity|7", "Quillet.CSI.DdfSecurity|7", "Quillet.CSI.DdfSecurity|7",
      "Quillet.CSI.DdfSecurity|7", "Quillet.CSI.DdfSecurity|8", "Quillet.CSI.DdfSecurity|5",
      "Quillet.CSI.DdfSecurity|3", "Quillet.CSI.DdfSecurity|4", "Quillet.CSI.DdfSecurity|3",
      "Quillet.CSI.DdfSecurity|4", "Quillet.CSI.DdfSecurity|3", "Quillet.CSI.DdfSecurity|4",
      "Quillet.CSI.DdfSecurity|3", "Quillet.CSI.DdfSecurity|3"};
  EXPECT_EQ(slots, expected);
  EXPECT_TRUE(contains(log().back(), "changed=demo "));
  for (const std::string& l : log()) EXPECT_FALSE(contains(l, "pw3")) << l;
}

TEST_F(CsiFakePlugins, Injections) {
  script(
      "result Quillet.CSI.Authenticator.HSVR 3 80070005\n"
      "deny Quillet.CSI.Authenticator.Workgroup IQXAuthorizer\n"
      "nodbname Quillet.CSI.Authenticator.NamedPipe\n"
      "reenter Quillet.CSI.Authenticator.Workgroup\n");
  IQXAuthenticEntity* session = nullptr;
  qx::Reference<IQXAuthenticator> hsvr = create<IQXAuthenticator>(CSI_PROGID_HSVR, IID_IQXAuthenticator);
  EXPECT_EQ(hsvr->Authenticate(credentials().get(), &session), QX_RC(0x80070005u));
  EXPECT_EQ(session, nullptr);

  QXRESULT hr = S_OK;
  // The class is still registered and still gives its authenticator below; the deny line takes
  // away just the one interface, and creation fails as it would for a class that lacks it.
  EXPECT_FALSE(create<IQXAuthorizer>(CSI_PROGID_WORKGROUP, IID_IQXAuthorizer, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);

  qx::Reference<IQXAuthenticator> workgroup = create<IQXAuthenticator>(CSI_PROGID_WORKGROUP, IID_IQXAuthenticator);
  ASSERT_EQ(workgroup->Authenticate(credentials().get(), &session), S_OK);
  session->Release();
  // The manager's component is not registered in this store: the inner
  // login is tried and answers so.
  EXPECT_TRUE(contains(log().back(), ";reentered=80040154")) << log().back();

  qx::Reference<IQXAuthenticator> pipe = create<IQXAuthenticator>(CSI_PROGID_NAMEDPIPE, IID_IQXAuthenticator);
  ASSERT_EQ(pipe->Authenticate(credentials().get(), &session), S_OK);
  // The authenticator still succeeds without the database name; the gap shows when somebody asks
  // the session for it.
  EXPECT_EQ(csitest::identityResult(session, u"dbname"), CSI_E_NO_IDENTITY);
  session->Release();
}

TEST_F(CsiFakePlugins, ScriptedUsersAreCheckedByTheirPasswords) {
  script("user ann right staff\n");
  qx::Reference<IQXAuthenticator> hsvr = create<IQXAuthenticator>(CSI_PROGID_HSVR, IID_IQXAuthenticator);
  IQXAuthenticEntity* session = nullptr;
  EXPECT_EQ(hsvr->Authenticate(credentials(u"ann", u"wrong").get(), &session), E_ACCESSDENIED);
  // Eve gives a password that is valid for ann. Once the script names a user, a name it does not
  // list is refused, whereas the tests without user lines let ann in unlisted.
  EXPECT_EQ(hsvr->Authenticate(credentials(u"eve", u"right").get(), &session), E_ACCESSDENIED);
  ASSERT_EQ(hsvr->Authenticate(credentials(u"ann", u"right").get(), &session), S_OK);
  session->Release();
  // The text "right" also occurs in the "rights=" part of authorizer lines, so this search works
  // as long as the test makes no rights checks.
  for (const std::string& l : log()) EXPECT_FALSE(contains(l, "right") || contains(l, "wrong")) << l;
}

TEST_F(CsiFakePlugins, TheNamedPipeAuthenticatorReadsThePeer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // The socket travels as a plain 64-bit number. It has to stay open until Authenticate has
  // returned, since the fake asks it for the peer during that call.
  qx::Reference<CCsiEntity> entity = csimgr::buildEntity6(0, qx::String(u"DEMO"), 0, nullptr, static_cast<uint64_t>(pair[0]));
  qx::Reference<IQXAuthenticator> pipe = create<IQXAuthenticator>(CSI_PROGID_NAMEDPIPE, IID_IQXAuthenticator);
  IQXAuthenticEntity* session = nullptr;
  ASSERT_EQ(pipe->Authenticate(entity.get(), &session), S_OK);
  session->Release();
  close(pair[0]);
  close(pair[1]);
  // Both ends of the pair were made by this process, so the peer that the fake finds is the test
  // itself, with its own process and user ids.
  const std::string expected = "peer=" + std::to_string(getpid()) + "," + std::to_string(getuid());
  EXPECT_TRUE(contains(log().back(), expected)) << log().back();
  EXPECT_TRUE(contains(log().back(), "NamedPipeHandle,"));
}

}  // namespace
