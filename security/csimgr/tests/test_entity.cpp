// Entities and their slots, credentials, handles and the entity reader.
#include <qx/lang/UInteger32.h>

#include "csitest.h"

using csitest::credentialResult;
using csitest::identity;
using csitest::identityOf;
using csitest::identityResult;

namespace {

// Gives the address of the entity's IQXEntity face. An object with several bases can have a
// different address for each, so a clone is compared with this face and not with the object
// pointer.
IQXEntity* face(CCsiEntity* e) { return e; }

// Shows which part of the entity answers a look-up by the code it fails with. An empty slot, or
// another name while there is no extension, gives CSI_E_NO_IDENTITY; once an extension exists, a
// name it does not hold gives E_FAIL.
TEST(CsiEntity, SlotsAndExtensionAnswerAsFixed) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  struct Step {
    const char* what;
    const char16_t* add;  // identity added before the look-up, or null
    const char16_t* name;
    QXRESULT expected;
  };
  const Step steps[] = {
      {"fresh dbname", nullptr, u"dbname", CSI_E_NO_IDENTITY},
      {"fresh other name", nullptr, u"GroupName", CSI_E_NO_IDENTITY},
      {"fresh username", nullptr, u"username", CSI_E_NO_IDENTITY},
      {"other name once added", u"GroupName", u"GroupName", S_OK},
      {"name never added, from the extension", nullptr, u"Other", E_FAIL},
      {"upper-case DBNAME goes to the extension", u"DBNAME", u"DBNAME", S_OK},
      {"dbname still empty", nullptr, u"dbname", CSI_E_NO_IDENTITY},
      {"dbname slot", u"dbname", u"dbname", S_OK},
  };
  // All steps work on one entity, so their order is part of the test: adding "GroupName" creates
  // the extension, and from then on "Other" fails with E_FAIL. "DBNAME" lands in the extension
  // because slot names match with case, which leaves the "dbname" slot empty.
  for (const Step& step : steps) {
    if (step.add != nullptr) {
      ASSERT_EQ(entity->AddIdentity(identity(step.add, u"v").get()), S_OK) << step.what;
    }
    EXPECT_EQ(identityResult(entity.get(), step.name), step.expected) << step.what;
  }
  EXPECT_TRUE(entity->hasExtension());
}

// The two identities and four credentials used here have places of their own in the entity, so
// adding them must not create an extension.
TEST(CsiEntity, FixedSlotsNeedNoExtension) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  ASSERT_EQ(entity->AddIdentity(identity(u"username", u"ann").get()), S_OK);
  ASSERT_EQ(entity->AddIdentity(identity(u"dbname", u"DEMO").get()), S_OK);
  for (const char16_t* name : {u"password", u"PolicyHandle", u"CsiLogin", u"PolicyManager"}) {
    EXPECT_EQ(credentialResult(entity.get(), name), CSI_E_NO_CREDENTIAL);
    // A credential without an object still counts as present: the look-up finds the credential
    // itself, not what it holds.
    qx::Reference<CQXCredential> c(new CQXCredential(qx::String(name), nullptr));
    ASSERT_EQ(entity->AddCredential(c.get()), S_OK);
    EXPECT_EQ(credentialResult(entity.get(), name), S_OK);
  }
  EXPECT_FALSE(entity->hasExtension());
  // Slot names match as a whole, so "password2" is not taken for "password", and without an
  // extension the answer is the code of a missing credential.
  EXPECT_EQ(credentialResult(entity.get(), u"password2"), CSI_E_NO_CREDENTIAL);
  EXPECT_EQ(identityOf(entity.get(), u"username"), u"ann");
  // A second identity of a slot's name replaces the first.
  ASSERT_EQ(entity->AddIdentity(identity(u"username", u"bob").get()), S_OK);
  EXPECT_EQ(identityOf(entity.get(), u"username"), u"bob");
}

// Uses one name with a slot and one kept in the extension. A clone that shared the extension with
// its source would pass for "dbname" and fail for "GroupName".
TEST(CsiEntity, CloneIsIndependentOfTheOriginal) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  ASSERT_EQ(entity->AddIdentity(identity(u"dbname", u"FIRST").get()), S_OK);
  ASSERT_EQ(entity->AddIdentity(identity(u"GroupName", u"staff").get()), S_OK);
  IQXEntity* clone = nullptr;
  ASSERT_EQ(entity->Clone(&clone), S_OK);
  // Takes over the reference that Clone returned, so the clone is released even when an assertion
  // below leaves the test.
  qx::Reference<IQXEntity> held;
  held.attach(clone);
  ASSERT_NE(clone, face(entity.get()));
  ASSERT_EQ(clone->AddIdentity(identity(u"dbname", u"SECOND").get()), S_OK);
  ASSERT_EQ(clone->AddIdentity(identity(u"GroupName", u"admins").get()), S_OK);
  EXPECT_EQ(identityOf(entity.get(), u"dbname"), u"FIRST");
  EXPECT_EQ(identityOf(entity.get(), u"GroupName"), u"staff");
  EXPECT_EQ(identityOf(clone, u"dbname"), u"SECOND");
  EXPECT_EQ(identityOf(clone, u"GroupName"), u"admins");
}

// The general entity, used here without the slots around it. It reports a missing name as E_FAIL,
// even when it is empty, and keeps one identity per name, the last one added.
TEST(CsiEntity, ExtensionEntityReplacesAndClones) {
  qx::Reference<CQXEntity> entity(new CQXEntity());
  EXPECT_EQ(identityResult(entity.get(), u"a"), E_FAIL);
  ASSERT_EQ(entity->AddIdentity(identity(u"a", u"1").get()), S_OK);
  ASSERT_EQ(entity->AddIdentity(identity(u"a", u"2").get()), S_OK);
  EXPECT_EQ(identityOf(entity.get(), u"a"), u"2");
  // Names match exactly, case included.
  EXPECT_EQ(identityResult(entity.get(), u"A"), E_FAIL);
  IQXEntity* clone = nullptr;
  ASSERT_EQ(entity->Clone(&clone), S_OK);
  qx::Reference<IQXEntity> held;
  held.attach(clone);
  ASSERT_EQ(clone->AddIdentity(identity(u"a", u"3").get()), S_OK);
  EXPECT_EQ(identityOf(entity.get(), u"a"), u"2");
  EXPECT_EQ(identityOf(clone, u"a"), u"3");
}

// The authentic entity refuses both kinds of additions with the same code and answers look-ups
// from a clone taken when it was created.
TEST(CsiAuthenticEntity, RefusesChangesAndPassesReadsOn) {
  qx::Reference<CCsiEntity> entity = csimgr::buildEntity1(1, qx::String(u"DEMO"));
  qx::Reference<CQXAuthenticEntity> authentic = CQXAuthenticEntity::create(entity.get());
  qx::Reference<CQXCredential> c(new CQXCredential(qx::String(u"CsiLogin"), nullptr));
  EXPECT_EQ(authentic->AddCredential(c.get()), QX_RC(0x80004006u));
  EXPECT_EQ(authentic->AddIdentity(identity(u"dbname", u"X").get()), QX_RC(0x80004006u));
  EXPECT_EQ(identityOf(authentic.get(), u"dbname"), u"DEMO");
  // It holds a clone: later changes of the source do not reach it.
  ASSERT_EQ(entity->AddIdentity(identity(u"dbname", u"OTHER").get()), S_OK);
  EXPECT_EQ(identityOf(authentic.get(), u"dbname"), u"DEMO");
  for (const QXIID* iid : {&IID_IQXEntity, &IID_IQXAuthenticEntity}) {
    void* out = nullptr;
    ASSERT_EQ(authentic->QueryInterface(*iid, &out), S_OK);
    // Both interfaces have to answer with the same address, that of the IQXAuthenticEntity face.
    EXPECT_EQ(out, static_cast<IQXAuthenticEntity*>(authentic.get()));
    static_cast<IQXUnknown*>(out)->Release();
  }
}

// An entity whose clone is itself.
class SelfCloning : public CQXEntity {
 public:
  QXRESULT Clone(IQXEntity** out) override {
    // The caller gets a reference it must release, as with a real clone, so only the identity of
    // the returned object is out of the ordinary.
    AddRef();
    *out = this;
    return S_OK;
  }
};

// An authentic entity relies on holding a copy of its own. If the clone were the source itself,
// later changes of the source would show through, so create() has to throw.
TEST(CsiAuthenticEntity, ACloneThatIsTheEntityFails) {
  qx::Reference<SelfCloning> entity(new SelfCloning());
  try {
    CQXAuthenticEntity::create(entity.get());
    ADD_FAILURE() << "no exception";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), QX_RC(0x800700B7u));
  }
  // Only the reference held by this test is left: the one handed out by Clone must be given back
  // on the way out of the failed create().
  EXPECT_EQ(entity->GetRefCount(), 1u);
}

// Asks every entity for all known names, not just the expected ones, so a builder that adds a name
// too many fails as well as one that leaves a name out.
TEST(CsiBuilders, AddExactlyTheirNames) {
  qx::Reference<CQXHandle> manager(new CQXHandle(77));
  // Goes through ComObject to say which base supplies the IQXUnknown pointer.
  IQXUnknown* pm = static_cast<qx::ComObject*>(manager.get());
  struct Case {
    const char* what;
    qx::Reference<CCsiEntity> entity;
    std::vector<const char16_t*> identities;
    std::vector<const char16_t*> credentials;
  };
  const char16_t* allIdentities[] = {u"dbname", u"username"};
  const char16_t* allCredentials[] = {u"PolicyHandle", u"LoginFlags", u"PolicyManager", u"password",
                                      u"NamedPipeHandle", u"CsiLogin"};
  const qx::String db(u"DEMO");
  const qx::String user(u"ann");
  // Flags of 0 and a null manager add no credential at all: builder 3 with both leaves just
  // "PolicyHandle", while flags 5 and a manager give all three. The last row is also read by its
  // index further down.
  Case cases[] = {
      {"1", csimgr::buildEntity1(2, db), {u"dbname"}, {u"PolicyHandle"}},
      {"2 without flags", csimgr::buildEntity2(2, db, 0), {u"dbname"}, {u"PolicyHandle"}},
      {"2 with flags", csimgr::buildEntity2(2, db, 5), {u"dbname"}, {u"PolicyHandle", u"LoginFlags"}},
      {"3 without manager", csimgr::buildEntity3(2, db, 0, nullptr), {u"dbname"}, {u"PolicyHandle"}},
      {"3", csimgr::buildEntity3(2, db, 5, pm), {u"dbname"}, {u"PolicyHandle", u"LoginFlags", u"PolicyManager"}},
      {"4", csimgr::buildEntity4(2, db, 0, pm, user), {u"dbname", u"username"}, {u"PolicyHandle", u"PolicyManager"}},
      {"5",
       csimgr::buildEntity5(2, db, 0, pm, user, u"secret"),
       {u"dbname", u"username"},
       {u"PolicyHandle", u"PolicyManager", u"password"}},
      {"6", csimgr::buildEntity6(2, db, 5, pm, 0x1234), {u"dbname"},
       {u"PolicyHandle", u"LoginFlags", u"PolicyManager", u"NamedPipeHandle"}},
  };
  for (const Case& c : cases) {
    for (const char16_t* name : allIdentities) {
      // Comparing with a string_view compares the characters; two plain pointers would be compared
      // by address.
      const bool wanted = std::find(c.identities.begin(), c.identities.end(), std::u16string_view(name)) !=
                          c.identities.end();
      // Only success is asked for, because the code for a missing name depends on whether the
      // entity has an extension.
      EXPECT_EQ(QX_SUCCEEDED(identityResult(c.entity.get(), name)), wanted) << c.what;
    }
    for (const char16_t* name : allCredentials) {
      const bool wanted = std::find(c.credentials.begin(), c.credentials.end(), std::u16string_view(name)) !=
                          c.credentials.end();
      EXPECT_EQ(QX_SUCCEEDED(credentialResult(c.entity.get(), name)), wanted) << c.what;
    }
    // Every row was built with slot 2, so the builders have to agree on how the slot is stored and
    // the reader on how it is read.
    EXPECT_EQ(CEntity(c.entity.get()).getPolicySlot(), 2u) << c.what;
  }
  // The values behind the names.
  CEntity six(cases[7].entity.get());
  IQXHandle* pipe = nullptr;
  six.getCredentialObject(u"NamedPipeHandle", IID_IQXHandle, reinterpret_cast<void**>(&pipe), true);
  uint64_t value = 0;
  ASSERT_EQ(pipe->GetHandle(&value), S_OK);
  // getCredentialObject hands out a reference, which is released as soon as the value has been
  // copied.
  pipe->Release();
  EXPECT_EQ(value, 0x1234u);
  IQXComparable* flags = nullptr;
  six.getCredentialObject(u"LoginFlags", IID_IQXComparable, reinterpret_cast<void**>(&flags), true);
  ASSERT_NE(flags, nullptr);
  // fromUnknown gets from the interface to the object behind it. The cast is unchecked and holds
  // because the builder stores the flags as a UInteger32; the flags 5 then read as "5".
  EXPECT_EQ(static_cast<qx::UInteger32*>(qx::Object::fromUnknown(flags))->toString().equals(u"5"), true);
  flags->Release();
}

// Returns a copy of the text, so the result outlives the buffer, which is released on return. The
// credential is required, so a missing one throws instead of giving an empty text.
qx::String passwordOf(IQXEntity* entity) {
  IQXCharBuffer* buffer = nullptr;
  CEntity(entity).getCredentialObject(u"password", IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer), true);
  qx::Reference<IQXCharBuffer> held;
  held.attach(buffer);
  return qx::String(buffer->GetData(), buffer->GetLength());
}

// A null password still adds the credential, with an empty text in it. That keeps a login without
// a password distinct from an entity that never had one, as builder 4 makes.
TEST(CsiBuilders, PasswordTextAndTheNullPassword) {
  qx::Reference<CCsiEntity> given = csimgr::buildEntity5(0, qx::String(u"D"), 0, nullptr, qx::String(u"u"), u"pw1");
  EXPECT_EQ(csitest::text(passwordOf(given.get())), u"pw1");
  qx::Reference<CCsiEntity> none = csimgr::buildEntity5(0, qx::String(u"D"), 0, nullptr, qx::String(u"u"), nullptr);
  EXPECT_EQ(credentialResult(none.get(), u"password"), S_OK);
  EXPECT_EQ(passwordOf(none.get()).getLength(), 0);
}

TEST(CsiPassword, BothCopiesAreWiped) {
  qx::Reference<CQXPassword> password = CQXPassword::create(u"hunter2");
  EXPECT_EQ(std::u16string(password->text()), u"hunter2");
  IQXCharBuffer* buffer = nullptr;
  ASSERT_EQ(password->GetObject(IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer)), S_OK);
  // wipe() is not part of the interface, so the test needs the object behind it.
  CSecretString* secret = static_cast<CSecretString*>(qx::Object::fromUnknown(buffer));
  ASSERT_NE(secret, nullptr);
  // Taken before the wipe, so that the old storage can be looked at afterwards: the length alone
  // would be 0 even if the characters were still there.
  const QXWCHAR* data = secret->getData();
  secret->wipe();
  EXPECT_EQ(secret->getLength(), 0);
  // One round for each of the seven characters of "hunter2". The buffer is released only after the
  // loop, because the storage belongs to it.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(data[i], 0) << i;
  buffer->Release();
}

TEST(CsiEntityReader, ReadsAndFailsWithTheManagersCodes) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  CEntity reader(entity.get());
  // Turns a thrown exception into its result code and a normal return into S_OK, so each read can
  // be checked in one line.
  auto codeOf = [](auto&& body) {
    try {
      body();
      return S_OK;
    } catch (const qx::Exception& e) {
      return e.getResult();
    }
  };
  EXPECT_EQ(codeOf([&] { reader.getDatabaseName(); }), CSI_E_NO_IDENTITY);
  EXPECT_EQ(codeOf([&] { reader.getUserName(true); }), CSI_E_NO_IDENTITY);
  EXPECT_EQ(codeOf([&] { reader.getGroupName(true); }), CSI_E_NO_IDENTITY);
  // With false the name is optional, and a missing one is an empty text instead of an exception.
  EXPECT_EQ(reader.getUserName(false).getLength(), 0);
  EXPECT_EQ(reader.getGroupName(false).getLength(), 0);
  EXPECT_EQ(codeOf([&] { reader.getPolicySlot(); }), CSI_E_NO_CREDENTIAL);
  // Starts as a value that is not null, so the null expected below can only have been written by
  // the reader.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(codeOf([&] { reader.getCredentialObject(u"PolicyManager", IID_IQXUnknown, &out, true); }),
            CSI_E_NO_CREDENTIAL);
  reader.getCredentialObject(u"PolicyManager", IID_IQXUnknown, &out, false);
  EXPECT_EQ(out, nullptr);

  // A credential whose object lacks the interface: required fails, optional stays null.
  qx::Reference<CQXHandle> handle(new CQXHandle(0x100000002ull));
  qx::Reference<CQXCredential> slot(new CQXCredential(qx::String(u"PolicyHandle"), static_cast<qx::ComObject*>(handle.get())));
  ASSERT_EQ(entity->AddCredential(slot.get()), S_OK);
  EXPECT_EQ(reader.getPolicySlot(), 2u);
  EXPECT_EQ(codeOf([&] { reader.getCredentialObject(u"PolicyHandle", IID_IQXPermissions, &out, true); }),
            CSI_E_NO_CREDENTIAL);
  reader.getCredentialObject(u"PolicyHandle", IID_IQXPermissions, &out, false);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(entity->AddIdentity(identity(u"dbname", u"DEMO").get()), S_OK);
  ASSERT_EQ(entity->AddIdentity(identity(u"GroupName", u"staff").get()), S_OK);
  EXPECT_EQ(csitest::text(reader.getDatabaseName()), u"DEMO");
  EXPECT_EQ(csitest::text(reader.getGroupName(true)), u"staff");
}

// A credential that is there but holds no handle is told apart from a missing one: getPolicySlot
// gives E_NOINTERFACE here, where a required getCredentialObject reports the wrong type as
// CSI_E_NO_CREDENTIAL.
TEST(CsiEntityReader, APolicySlotWithoutAHandleGivesItsOwnCode) {
  qx::Reference<CCsiEntity> entity(new CCsiEntity());
  qx::Reference<CQXIdentity> notAHandle = identity(u"x", u"y");
  qx::Reference<CQXCredential> slot(new CQXCredential(qx::String(u"PolicyHandle"), static_cast<IQXIdentity*>(notAHandle.get())));
  ASSERT_EQ(entity->AddCredential(slot.get()), S_OK);
  try {
    CEntity(entity.get()).getPolicySlot();
    // Reached only when nothing was thrown; without it such a run would pass unnoticed.
    ADD_FAILURE();
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), E_NOINTERFACE);
  }
}

}  // namespace
