// The observer list: registrations, removals, observers that change the
// list while told, and what they are shown.
#include <functional>
#include <vector>

#include "csitest.h"
#include "observers.h"

namespace {

// A recording observer; `during` runs while it is told.
class Recorder : public qx::Object, public IQXSecurityObserver {
 public:
  CSI_UNKNOWN_METHODS(Recorder);
  // Stores what it was told before running `during`, so a callback that edits the list finds its
  // own event already recorded. The failing return lets the tests show that an observer's result
  // does not stop the walk.
  QXRESULT OnSecurityEvent(uint32_t event, IQXEntity* entity, void*, QXRESULT result) override {
    events.push_back(event);
    results.push_back(result);
    // Sticky: a single readable password keeps this true through later calls.
    passwordSeen = passwordSeen || csitest::credentialResult(entity, u"password") == S_OK;
    if (entity != nullptr) databases.push_back(csitest::identityOf(entity, u"dbname"));
    if (during) during();
    return E_FAIL;  // never used
  }
  std::vector<uint32_t> events;
  std::vector<QXRESULT> results;
  std::vector<std::u16string> databases;
  bool passwordSeen = false;
  std::function<void()> during;
};

// The observer row comes ahead of the chain to the rows of qx::Object, and endRow closes the
// table.
const qx::qcom::InterfaceData* Recorder::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXSecurityObserver, qx::qcom::interfaceOffset<IQXSecurityObserver, Recorder>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// Going through ComObject fixes the base by which an object becomes an IQXUnknown, so adding and
// removing pass the same pointer.
IQXUnknown* unk(qx::ComObject* o) { return o; }

class CsiObservers : public ::testing::Test {
 protected:
  // The list outlives the fixture, so it is emptied on both sides of a test; a registration left
  // behind would be told of the next test's events.
  void SetUp() override { csimgr::dropObservers(); }
  void TearDown() override { csimgr::dropObservers(); }
  // The result 7 is a marker that should reach `results` unchanged.
  void tell(uint32_t event = CSI_EVENT_LOGIN) { csimgr::notifyObservers(event, m_entity.get(), nullptr, 7); }
  // The entity carries a password on purpose: without one, passwordSeen would stay false whatever
  // observers were handed.
  qx::Reference<CCsiEntity> m_entity =
      csimgr::buildEntity5(0, qx::String(u"DEMO"), 0, nullptr, qx::String(u"ann"), u"secret");
};

TEST_F(CsiObservers, TwiceRegisteredIsToldTwiceUntilRemoved) {
  qx::Reference<Recorder> r(new Recorder());
  ASSERT_EQ(csimgr::addObserver(unk(r.get())), S_OK);
  ASSERT_EQ(csimgr::addObserver(unk(r.get())), S_OK);
  tell();
  EXPECT_EQ(r->events.size(), 2u);
  // One removal takes off one of the two registrations. The first tell gave events 0, 0; the
  // remaining registration adds the 1 of the logout.
  ASSERT_EQ(csimgr::removeObserver(unk(r.get())), S_OK);
  tell(CSI_EVENT_LOGOUT);
  EXPECT_EQ(r->events, (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(r->results, (std::vector<QXRESULT>{7, 7, 7}));
  EXPECT_EQ(r->databases.back(), u"DEMO");
  ASSERT_EQ(csimgr::removeObserver(unk(r.get())), S_OK);
  tell();
  EXPECT_EQ(r->events.size(), 3u);
  // The list holds no reference once it is empty.
  EXPECT_EQ(r->GetRefCount(), 1u);
}

TEST_F(CsiObservers, NonObserversAreSkippedAndLaterOnesTold) {
  qx::Reference<CQXHandle> notAnObserver(new CQXHandle(1));
  qx::Reference<Recorder> r(new Recorder());
  // Adding succeeds even for an object that is no observer; the skipping happens on notification.
  // It goes in first so that a walk ending there would leave `r` with no event.
  ASSERT_EQ(csimgr::addObserver(unk(notAnObserver.get())), S_OK);
  ASSERT_EQ(csimgr::addObserver(unk(r.get())), S_OK);
  tell();
  EXPECT_EQ(r->events.size(), 1u);
}

TEST_F(CsiObservers, RemovingAStrangerFailsAndChangesNothing) {
  qx::Reference<Recorder> r(new Recorder());
  qx::Reference<Recorder> stranger(new Recorder());
  EXPECT_TRUE(QX_FAILED(csimgr::removeObserver(unk(stranger.get()))));
  ASSERT_EQ(csimgr::addObserver(unk(r.get())), S_OK);
  // The first attempt met an empty list, this one a list holding another object. Both must fail,
  // and `r` must still be told.
  EXPECT_TRUE(QX_FAILED(csimgr::removeObserver(unk(stranger.get()))));
  tell();
  EXPECT_EQ(r->events.size(), 1u);
  EXPECT_TRUE(stranger->events.empty());
}

TEST_F(CsiObservers, ObserversChangingTheListKeepTheWalkWhole) {
  qx::Reference<Recorder> first(new Recorder());
  qx::Reference<Recorder> leaver(new Recorder());
  qx::Reference<Recorder> last(new Recorder());
  qx::Reference<Recorder> added(new Recorder());
  // Edits the list in the middle of the walk. It runs once: after removing itself the leaver is
  // not told again, so the second tell does not repeat the removal.
  leaver->during = [&] {
    EXPECT_EQ(csimgr::removeObserver(unk(leaver.get())), S_OK);
    EXPECT_EQ(csimgr::addObserver(unk(added.get())), S_OK);
  };
  // The leaver sits in the middle, so a walk that lost its place on the removal would miss `last`.
  for (Recorder* o : {first.get(), leaver.get(), last.get()}) ASSERT_EQ(csimgr::addObserver(unk(o)), S_OK);
  tell();
  EXPECT_EQ(first->events.size(), 1u);
  EXPECT_EQ(leaver->events.size(), 1u);
  EXPECT_EQ(last->events.size(), 1u);
  EXPECT_TRUE(added->events.empty());  // joined after the walk began
  tell();
  EXPECT_EQ(first->events.size(), 2u);
  EXPECT_EQ(leaver->events.size(), 1u);
  EXPECT_EQ(added->events.size(), 1u);
}

TEST_F(CsiObservers, NoObserverSeesThePassword) {
  qx::Reference<Recorder> r(new Recorder());
  ASSERT_EQ(csimgr::addObserver(unk(r.get())), S_OK);
  qx::Reference<CQXAuthenticEntity> session = CQXAuthenticEntity::create(m_entity.get());
  IQXEntity* shownClone = nullptr;
  r->during = [&] {};
  tell();
  csimgr::notifyObservers(CSI_EVENT_LOGIN, session.get(), nullptr, 0);
  EXPECT_FALSE(r->passwordSeen);
  EXPECT_EQ(r->databases, (std::vector<std::u16string>{u"DEMO", u"DEMO"}));
  // Nor through a clone or the authenticated face of what it is shown.
  struct Cloner : public Recorder {};
  qx::Reference<Recorder> c(new Recorder());
  c->during = nullptr;
  ASSERT_EQ(csimgr::addObserver(unk(c.get())), S_OK);
  bool authenticFace = false;
  r->during = [&] {};
  class Peek : public Recorder {
   public:
    // Probes the entity while it is being shown, then hands over to the recorder so that the
    // direct password check still runs.
    QXRESULT OnSecurityEvent(uint32_t event, IQXEntity* entity, void* reserved, QXRESULT result) override {
      IQXEntity* clone = nullptr;
      if (entity->Clone(&clone) == S_OK) {
        cloneHasPassword = csitest::credentialResult(clone, u"password") == S_OK;
        clone->Release();
      }
      void* authentic = nullptr;
      // Overwritten on each call, unlike passwordSeen, so it describes the latest entity: true
      // after the session, false after the plain credentials.
      hasAuthentic = entity->QueryInterface(IID_IQXAuthenticEntity, &authentic) == S_OK;
      if (authentic) static_cast<IQXUnknown*>(authentic)->Release();
      return Recorder::OnSecurityEvent(event, entity, reserved, result);
    }
    // Starts true so that the test passes only if a clone was really made and checked; a failing
    // Clone would leave it true.
    bool cloneHasPassword = true;
    bool hasAuthentic = false;
  };
  qx::Reference<Peek> peek(new Peek());
  ASSERT_EQ(csimgr::addObserver(unk(peek.get())), S_OK);
  csimgr::notifyObservers(CSI_EVENT_LOGIN, session.get(), nullptr, 0);
  EXPECT_FALSE(peek->cloneHasPassword);
  EXPECT_TRUE(peek->hasAuthentic);
  tell();
  EXPECT_FALSE(peek->hasAuthentic);  // a credentials entity is not authenticated
  EXPECT_FALSE(peek->passwordSeen);
  (void)shownClone;
  (void)authenticFace;
}

}  // namespace
