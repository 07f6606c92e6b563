// The creator and its contexts: where objects are made, the properties,
// the stack a context builds once, aggregation, and the creator as the
// plug-in registers it.
#include <dlfcn.h>
#include <unistd.h>

#include <thread>

#include <qlcrypto/qxcapi.h>
#include <qxtest_resolver.h>

#include "creator.h"
#include "stackfakes.h"

namespace {

using namespace stackfake;

// Checks how a proxy creator places objects, in this process or behind a transport, and how a
// context keeps one stack for the objects made through it. Apart from the last test, which goes
// through registration, the creator comes from the class table and the transport maker is replaced
// by one handing out fake lower layers. A creation runs through the context's stack into a
// FakeLower, whose answer either asks the stub peer or plays a script. The static maker finds the
// running test through g_test, so that pointer must be set while the maker is installed.
const auto* const g_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

// Loads a plug-in and runs its own registration entry with its path, so that later creations by
// ProgID can find it. A library that does not load and one without the entry both give E_FAIL. The
// path is widened byte by byte, which is right for ASCII paths only.
QXRESULT registerLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return E_FAIL;
  auto reg = reinterpret_cast<QXRESULT (*)(const char16_t*)>(dlsym(handle, "QXDllRegisterServer"));
  return reg ? reg(std::u16string(path.begin(), path.end()).c_str()) : E_FAIL;
}

// One call of the transport maker as the creator made it. It is recorded even when the maker then
// fails, so the count is of attempts and not of finished stacks.
struct Made {
  std::u16string server;
  bool local;
};

class ProxyCreatorTest;
// The maker is a plain function pointer and carries no state, so the running test is reached
// through this pointer.
ProxyCreatorTest* g_test = nullptr;

class ProxyCreatorTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    // A fatal failure in the base fixture only returns from the base, so it has to be asked for
    // here before the peer is used.
    if (HasFatalFailure()) return;
    QCOMSRB::resetCommonAddressSpace();
    // Set before the maker is installed, since fakeMaker dereferences it without a check.
    g_test = this;
    m_previous = QCOMSRB::useTransportMaker(&fakeMaker);
    void* out = nullptr;
    ASSERT_EQ(QCOMSRB::classTable()[0].createObject(nullptr, nullptr, IID_IQcomProxyCreator, &out), S_OK);
    creator = static_cast<IQcomProxyCreator*>(out);
    // The property set is another face of the same creator, so both pointers carry a reference and
    // both are released in TearDown.
    ASSERT_EQ(creator->QueryInterface(IID_IQXPropertySet, &out), S_OK);
    properties = static_cast<IQXPropertySet*>(out);
  }
  void TearDown() override {
    // The null checks matter because TearDown also runs after a SetUp that stopped half way.
    if (properties) properties->Release();
    if (creator) creator->Release();
    QCOMSRB::useTransportMaker(m_previous);
    QCOMSRB::resetCommonAddressSpace();
    // By now the tests have let their objects and contexts go, so each lower layer must be back to
    // the one reference it was born with. A higher count means the stack kept a reference, and
    // unequal request counts mean a BeginRequest without its EndRequest.
    for (auto& lower : lowers) {
      EXPECT_EQ(lower->refs.load(), 1u);
      EXPECT_EQ(lower->begun, lower->ended);
    }
    g_test = nullptr;
    ProxyPeerTest::TearDown();
  }

  // Stands in for the real maker: records the call, then fails, or builds a fake with the flags
  // and answer set at that moment. Changing `answer` later does not reach a lower layer that is
  // already made.
  static QXRESULT fakeMaker(const std::u16string& server, bool local, IQcomProxyTransport** out) {
    std::lock_guard<std::mutex> hold(g_test->m_lock);
    g_test->made.push_back({server, local});
    // The sleep holds the lock and keeps the build open long enough for a second thread to arrive
    // in the middle of it.
    if (g_test->makerDelay) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (QX_FAILED(g_test->makerResult)) return g_test->makerResult;
    // Without an override a local lower layer reports 2 and a network one 5. An override of 0
    // cannot be expressed, as 0 means none was set.
    auto lower = std::make_unique<FakeLower>(g_test->lowerFlags ? g_test->lowerFlags : local ? 2u : 5u);
    lower->answer = g_test->answer ? g_test->answer : hostOver(g_test->peer, &g_test->closings);
    // This reference belongs to the caller. The first one stays with the fixture, which owns the
    // fake through `lowers` and compares the count at the end.
    lower->AddRef();
    *out = lower.get();
    // Moving the unique_ptr leaves the fake where it is, so the pointer already given out stays
    // good.
    g_test->lowers.push_back(std::move(lower));
    return S_OK;
  }

  // Makes a context and sets its server only when one is given: null leaves the property absent,
  // while an empty string sets it to empty. The caller gives the context back with ReleaseContext.
  IQXUnknown* context(const QXWCHAR* server) {
    IQXUnknown* c = nullptr;
    EXPECT_EQ(creator->CreateContext(&c), S_OK);
    if (server != nullptr) {
      EXPECT_EQ(creator->SetContextString(c, u"server", server), S_OK);
    }
    return c;
  }
  // The value is arbitrary, because setting the property by its exact name is what turns the flag
  // on.
  void useCommonAddressSpace() { ASSERT_EQ(properties->SetString(u"UseCommonAddressSpace", u"anything"), S_OK); }
  // Reads a property from inside the context. The marker text survives when the name is not found,
  // which tells an absent property from an empty one.
  std::u16string property(IQXUnknown* c, const std::u16string& name) {
    void* found = nullptr;
    EXPECT_EQ(c->QueryInterface(QCOMSRB::IID_CQcomContext, &found), S_OK);
    auto* ours = static_cast<QCOMSRB::CQcomContext*>(found);
    std::u16string value = u"<absent>";
    ours->property(name, &value);
    ours->Release();
    return value;
  }
  static std::u16string hostName() {
    char host[256] = {0};
    // One byte is held back from the zeroed buffer, so the name is terminated even if it fills the
    // rest.
    gethostname(host, sizeof host - 1);
    return std::u16string(host, host + std::strlen(host));
  }

  IQcomProxyCreator* creator = nullptr;
  IQXPropertySet* properties = nullptr;
  std::mutex m_lock;
  std::vector<Made> made;
  std::vector<std::unique_ptr<FakeLower>> lowers;
  std::vector<Bytes> closings;
  std::function<Bytes(const Bytes&)> answer;
  QXRESULT makerResult = S_OK;
  uint32_t lowerFlags = 0;
  bool makerDelay = false;
  QCOMSRB::TransportMaker m_previous = nullptr;
};

}  // namespace

TEST_F(ProxyCreatorTest, WhereTheObjectIsMade) {
  const std::u16string host = hostName();
  // One row of the placement table. The flag decides between this process and the local transport
  // for a server that is empty, absent or this machine; another machine goes over the network
  // either way.
  struct Case {
    const char* name;
    bool common;
    bool withContext;
    const QXWCHAR* server;  // null: no "server" property
    enum { InProcess, Local, Network } where;
  };
  const std::vector<Case> cases = {
      {"null context", false, false, nullptr, Case::InProcess},
      {"null context, flag on", true, false, nullptr, Case::InProcess},
      {"flag on, empty", true, true, u"", Case::InProcess},
      {"flag on, no server", true, true, nullptr, Case::InProcess},
      {"flag on, localhost", true, true, u"localhost", Case::InProcess},
      {"flag on, this machine", true, true, host.c_str(), Case::InProcess},
      {"flag on, another machine", true, true, u"192.0.2.7", Case::Network},
      {"flag off, empty", false, true, u"", Case::Local},
      {"flag off, no server", false, true, nullptr, Case::Local},
      {"flag off, localhost", false, true, u"localhost", Case::Local},
      {"flag off, this machine", false, true, host.c_str(), Case::Local},
      {"flag off, another machine", false, true, u"192.0.2.7", Case::Network},
  };
  for (const Case& c : cases) {
    // The flag outlives a single creation, so each row starts from the cleared state and sets it
    // only if asked.
    QCOMSRB::resetCommonAddressSpace();
    if (c.common) useCommonAddressSpace();
    made.clear();
    peer->traffic.clear();
    IQXUnknown* ctx = c.withContext ? context(c.server) : nullptr;
    void* out = nullptr;
    ASSERT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx), S_OK) << c.name;
    if (c.where == Case::InProcess) {
      EXPECT_TRUE(made.empty()) << c.name;
      EXPECT_TRUE(peer->traffic.empty()) << c.name;
      // Only the real object is expected to answer for the stub interface, so this shows that no
      // proxy was put in between.
      void* stub = nullptr;
      EXPECT_EQ(static_cast<IQXUnknown*>(out)->QueryInterface(IID_IQcomStub, &stub), S_OK) << c.name;
      if (stub) static_cast<IQXUnknown*>(stub)->Release();
    } else {
      ASSERT_EQ(made.size(), 1u) << c.name;
      EXPECT_EQ(made[0].local, c.where == Case::Local) << c.name;
      if (c.where == Case::Network) {
        EXPECT_EQ(made[0].server, u"192.0.2.7");
      }
      // A single creation by class and nothing else: asking for IQXUnknown costs no interface
      // query. The check comes before the release, which would add its own request.
      EXPECT_EQ(peer->traffic, std::vector<std::string>{"1"}) << c.name;
    }
    static_cast<IQXUnknown*>(out)->Release();
    if (ctx) {
      EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
    }
  }
}

TEST_F(ProxyCreatorTest, PropertiesAreTextAndTheFlagNameIsExact) {
  IQXUnknown* ctx = context(nullptr);
  // The last value is -2147483648, the lowest 32-bit number, whose text must keep its sign and all
  // ten digits.
  for (int32_t v : {-42, 0, 2147483647, static_cast<int32_t>(0x80000000u)}) {
    ASSERT_EQ(creator->SetContextInteger(ctx, u"n", v), S_OK);
    const std::string text = std::to_string(v);
    EXPECT_EQ(property(ctx, u"n"), std::u16string(text.begin(), text.end()));
  }
  ASSERT_EQ(creator->SetContextString(ctx, u"server", u"a"), S_OK);
  // A second set under the same name replaces the first value.
  ASSERT_EQ(creator->SetContextString(ctx, u"server", u"b"), S_OK);
  EXPECT_EQ(property(ctx, u"server"), u"b");
  EXPECT_EQ(property(ctx, u"Server"), u"<absent>");

  // Another letter case is just another name.
  EXPECT_EQ(properties->SetString(u"usecommonaddressspace", u"1"), S_OK);
  EXPECT_EQ(properties->SetString(u"UseCommonAddressSpacE", u"1"), S_OK);
  EXPECT_FALSE(QCOMSRB::commonAddressSpace());
  // Even a null value turns the flag on, since only the name is looked at.
  EXPECT_EQ(properties->SetString(u"UseCommonAddressSpace", nullptr), S_OK);
  EXPECT_TRUE(QCOMSRB::commonAddressSpace());

  EXPECT_EQ(properties->GetString(u"x", nullptr), E_NOTIMPL);
  EXPECT_EQ(properties->SetLong(u"x", 1), E_NOTIMPL);
  int32_t l = 0;
  double d = 0;
  EXPECT_EQ(properties->GetLong(u"x", &l), E_NOTIMPL);
  EXPECT_EQ(properties->SetDouble(u"x", 1.0), E_NOTIMPL);
  EXPECT_EQ(properties->GetDouble(u"x", &d), E_NOTIMPL);
  EXPECT_EQ(properties->GetCount(&l), E_NOTIMPL);
  IQXProperty* p = nullptr;
  EXPECT_EQ(properties->GetProperty(0, &p), E_NOTIMPL);
  IQXPropertySet* parent = nullptr;
  EXPECT_EQ(properties->GetParent(&parent), E_NOTIMPL);
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
}

TEST_F(ProxyCreatorTest, OneStackPerContextLeadingToTheFirstServer) {
  IQXUnknown* ctx = context(u"192.0.2.7");
  std::vector<IQXUnknown*> objects(3, nullptr);
  ASSERT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IDBAuth, reinterpret_cast<void**>(&objects[0]), ctx),
            S_OK);
  ASSERT_EQ(creator->CreateInstanceByProgID(u"Some.Class", nullptr, IID_IDBRightsManager,
                                            reinterpret_cast<void**>(&objects[1]), ctx),
            S_OK);
  ASSERT_EQ(creator->SetContextString(ctx, u"server", u"192.0.2.8"), S_OK);
  ASSERT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IDBPolicyManager,
                                    reinterpret_cast<void**>(&objects[2]), ctx),
            S_OK);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].server, u"192.0.2.7");
  // Creation by class is 1, by ProgID 2, and each is followed by 3, the query for the interface
  // asked for.
  EXPECT_EQ(peer->traffic, (std::vector<std::string>{"1", "3", "2", "3", "1", "3"}));
  // The objects keep the stack after the context is let go.
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
  EXPECT_TRUE(closings.empty());
  int32_t token = 0;
  EXPECT_EQ(static_cast<IDBAuth*>(objects[0])->Login(u"db", u"u", u"pw", 0, 0, 0, &token), S_OK);
  for (IQXUnknown* o : objects) o->Release();
  EXPECT_EQ(peer->liveObjects(), 0u);
  // The closing request goes out once, when the last object lets the stack go, and not when the
  // context was released.
  EXPECT_EQ(closings.size(), 1u);
}

TEST_F(ProxyCreatorTest, AggregationOnlyInThisProcess) {
  // A controlling object that only counts. It refuses every interface, so the inner object cannot
  // lean on it for one.
  struct Outer final : IQXUnknown {
    QXRESULT QueryInterface(QXREFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 1;
  } outer;
  IQXUnknown* ctx = context(u"192.0.2.7");
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, &outer, IID_IQXUnknown, &out, ctx), CLASS_E_NOAGGREGATION);
  // The refusal comes before a stack is built, so no transport is opened for it.
  EXPECT_TRUE(made.empty());
  out = nullptr;
  ASSERT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, &outer, IID_IQXUnknown, &out, nullptr), S_OK);
  // The inner object's business faces delegate to the outer object.
  void* stub = nullptr;
  EXPECT_EQ(static_cast<IQXUnknown*>(out)->QueryInterface(IID_IQcomStub, &stub), S_OK);
  // Read after the query, so that only the AddRef that follows is measured.
  const uint32_t before = outer.refs;
  static_cast<IQXUnknown*>(stub)->AddRef();
  EXPECT_EQ(outer.refs, before + 1);
  // The first release undoes the AddRef above, the second the reference from QueryInterface. `out`
  // is the inner object's own unknown and goes last.
  static_cast<IQXUnknown*>(stub)->Release();
  static_cast<IQXUnknown*>(stub)->Release();
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
}

TEST_F(ProxyCreatorTest, FailuresOfTheStackFailTheCreation) {
  IQXUnknown* ctx = context(u"192.0.2.7");
  void* out = nullptr;
  makerResult = E_FAIL;
  EXPECT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx), E_FAIL);
  // Nothing was kept: the next creation builds again.
  makerResult = S_OK;
  ASSERT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx), S_OK);
  // Both attempts are counted, as the maker records a call before it fails.
  EXPECT_EQ(made.size(), 2u);
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);

  // Not a context of this creator's making.
  EXPECT_EQ(creator->SetContextString(creator, u"server", u"x"), E_INVALIDARG);
  EXPECT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, creator), E_INVALIDARG);
  EXPECT_EQ(creator->ReleaseContext(creator), E_INVALIDARG);
  // Releasing no context is accepted, unlike releasing a foreign object.
  EXPECT_EQ(creator->ReleaseContext(nullptr), S_OK);
}

TEST_F(ProxyCreatorTest, EncryptedSetUpThatFailsFailsTheStack) {
  ASSERT_EQ(registerLibrary(std::string(QX_TEST_INSTALL_DIR) + "/libqlcryptprov.so"), S_OK);
  ASSERT_EQ(registerLibrary(std::string(QX_TEST_INSTALL_DIR) + "/libqlcryptmgr.so"), S_OK);
  // Encryption is demanded for the whole process through the manager, so that the stack has to try
  // to set it up over the lower layer.
  IQXCManager* manager = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.QXCManager", nullptr, IID_IQXCManager,
                                      reinterpret_cast<void**>(&manager)),
            S_OK);
  const uint32_t always = QXC_MODE_ALWAYS;
  ASSERT_EQ(manager->SetSystemAttribute(QXC_ATTR_MODE, &always), S_OK);
  // A lower layer to protect, and a 7.90 engine behind it.
  lowerFlags = 4;
  answer = [](const Bytes& sent) {
    if (getU16(sent.data() + 2) != 'K') return block({}, 1);
    Bytes reply(33, 0);
    reply[28] = 7;
    reply[30] = 90;
    return block(reply);
  };
  IQXUnknown* ctx = context(u"192.0.2.7");
  void* out = nullptr;
  // The probe itself is answered, yet the stack cannot be encrypted, and the creation must fail
  // instead of going on unprotected.
  EXPECT_EQ(creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx), E_FAIL);
  ASSERT_EQ(lowers.size(), 1u);
  // The probe and the closing request; no proxy request ran in the clear.
  ASSERT_EQ(lowers[0]->blocks.size(), 2u);
  EXPECT_EQ(getU16(lowers[0]->blocks[0].data() + 2), 'K');
  // The size of the closing request: the 32-byte header and 56 bytes after it. It has already gone
  // out here, before the context is released.
  EXPECT_EQ(lowers[0]->blocks[1].size(), 88u);
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
  manager->Release();
}

TEST_F(ProxyCreatorTest, TwoThreadsBuildOneStack) {
  IQXUnknown* ctx = context(u"192.0.2.7");
  makerDelay = true;
  // The peer is not made for two threads: only the build is raced here.
  answer = [](const Bytes&) { return block(frame({0x05, 0x40, 0x00, 0x80})); };  // E_ACCESSDENIED-like code
  QXRESULT results[2] = {S_OK, S_OK};
  // Each thread writes its own element, and both are read only after the joins, so the results
  // need no lock.
  std::thread a([&] {
    void* out = nullptr;
    results[0] = creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx);
  });
  std::thread b([&] {
    void* out = nullptr;
    results[1] = creator->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQXUnknown, &out, ctx);
  });
  a.join();
  b.join();
  // One maker call for two creations: the later thread used the stack of the earlier one. Both
  // results come from the scripted reply, so both requests really went through it.
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(results[0], static_cast<QXRESULT>(0x80004005u));
  EXPECT_EQ(results[1], static_cast<QXRESULT>(0x80004005u));
  EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
}

TEST_F(ProxyCreatorTest, RegisteredCreatorCreatesThroughTheCoreForItsModule) {
  ASSERT_EQ(registerLibrary(QL_CSIPROXY_LIBRARY), S_OK);
  IQcomProxyCreator* registered = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.DatabaseCSIProxyCreator.1", nullptr, IID_IQcomProxyCreator,
                                      reinterpret_cast<void**>(&registered)),
            S_OK);
  IQXPropertySet* set = nullptr;
  ASSERT_EQ(registered->QueryInterface(IID_IQXPropertySet, reinterpret_cast<void**>(&set)), S_OK);
  EXPECT_EQ(set->GetCount(nullptr), E_NOTIMPL);
  set->Release();
  // The ProgID without its version number must lead to the same class as the one with it.
  QXCLSID clsid{};
  ASSERT_EQ(QXComClassIDFromProgID(u"Quillet.DatabaseCSIProxyCreator", &clsid), S_OK);
  EXPECT_EQ(std::memcmp(&clsid, &CLSID_CDBCsiProxyCreator, sizeof clsid), 0);
  void* stub = nullptr;
  // No context means creation in this process, so the stub interface can be asked for directly.
  ASSERT_EQ(registered->CreateInstance(CLSID_CDBAuthStub, nullptr, IID_IQcomStub, &stub, nullptr), S_OK);
  static_cast<IQXUnknown*>(stub)->Release();
  registered->Release();
}
