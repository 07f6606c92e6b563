// The creator end to end through the local engine channel to the stub
// peer inside the record-level test engine's local face: the login, an
// enumeration, the bytes the engine records, the closing request, two
// contexts sharing the channel, and the engine's spoiled replies.
#include <unistd.h>

#include <qxtest_resolver.h>
#include <qxtest_rlengine.h>

#include "creator.h"
#include "stackfakes.h"

namespace {

using namespace stackfake;

// The variable exists only to make the registration run before main. The test framework takes
// ownership of the environment and deletes it.
const auto* const g_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

const QXCLSID kSomeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Drives the creator inside the test process and lets it talk to a test engine over the local
// channel. The tests then read back what the engine recorded, as raw blocks and as the text of the
// calls.
class ProxyCreatorLocalTest : public ProxyPeerTest {
 protected:
  void SetUp() override {
    ProxyPeerTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so this one has to check
    // before it goes on.
    if (HasFatalFailure()) return;
    QCOMSRB::resetCommonAddressSpace();
    // Named objects and pipes of this test's own.
    setenv("QX_IPC_NAMESPACE", ("qlcsi" + std::to_string(getpid()) + "x" + std::to_string(++s_count)).c_str(), 1);
    const std::string run = m_dir + "/run";
    mkdir(run.c_str(), 0700);
    setenv("QX_RUN_DIR", run.c_str(), 1);
    void* out = nullptr;
    // Row 0 of the class table is the creator. The row's function is called directly, without
    // loading the plug-in, and the reference it gives is released in TearDown.
    ASSERT_EQ(QCOMSRB::classTable()[0].createObject(nullptr, nullptr, IID_IQcomProxyCreator, &out), S_OK);
    creator = static_cast<IQcomProxyCreator*>(out);
  }
  void TearDown() override {
    // The creator goes before the transports are counted, and the engine is stopped last, so that
    // it is still there for anything sent while the objects go.
    if (creator) creator->Release();
    EXPECT_EQ(QCOMSRB::CShmTransport::liveCount(), 0u);
    if (engine) engine->stop();
    unsetenv("QX_IPC_NAMESPACE");
    unsetenv("QX_RUN_DIR");
    ProxyPeerTest::TearDown();
  }
  // Each call needs a stopped engine before it. A failed start ends only this helper, not the test
  // that called it.
  void start(const std::string& mode, const std::string& script = "") {
    qxtest::RlEngineConfig config;
    config.mode = mode;
    config.script = script;
    std::string error;
    engine = qxtest::RlEngine::start(config, m_dir, &error);
    ASSERT_TRUE(engine) << error;
  }
  // An empty server name leads to the local channel. The caller gives the context back with the
  // creator's ReleaseContext.
  IQXUnknown* localContext() {
    IQXUnknown* c = nullptr;
    EXPECT_EQ(creator->CreateContext(&c), S_OK);
    EXPECT_EQ(creator->SetContextString(c, u"server", u""), S_OK);
    return c;
  }
  // Entries of face 'S' are the request blocks as they arrived; those of face 'P', used by
  // calls(), hold the text of a call at the target.
  std::vector<Bytes> blocks() const {
    std::vector<Bytes> out;
    for (auto& r : engine->received())
      if (r.face == 'S') out.push_back(r.bytes);
    return out;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (auto& r : engine->received())
      if (r.face == 'P') out.emplace_back(r.bytes.begin(), r.bytes.end());
    return out;
  }

  IQcomProxyCreator* creator = nullptr;
  std::unique_ptr<qxtest::RlEngine> engine;
  // Static because the framework builds a new fixture for every test. Together with the process id
  // it gives names such as "qlcsi4242x1" and then "qlcsi4242x2", which do not collide.
  static int s_count;
};
int ProxyCreatorLocalTest::s_count = 0;

}  // namespace

TEST_F(ProxyCreatorLocalTest, LoginAndEnumerationThroughTheLocalChannel) {
  for (const char* mode : {"buffer", "pipe"}) {
    start(mode);
    IQXUnknown* ctx = localContext();
    IDBAuth* auth = nullptr;
    ASSERT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, reinterpret_cast<void**>(&auth), ctx), S_OK)
        << mode;
    IDBRightsManager* rights = nullptr;
    ASSERT_EQ(auth->QueryInterface(IID_IDBRightsManager, reinterpret_cast<void**>(&rights)), S_OK);
    int32_t token = 0;
    ASSERT_EQ(auth->Login(u"db", u"ann", u"s\u00e9cret", 1, 2, 3, &token), S_OK);
    EXPECT_EQ(token, 77);
    IDBEnumeration* groups = nullptr;
    ASSERT_EQ(rights->EnumerateUserGroups(4, &groups), S_OK);
    std::vector<std::u16string> seen;
    // The count is capacity on the way in and length on the way out, so it is set afresh in every
    // round. The bound of 5 ends the loop even if the enumeration never reports its end.
    for (int i = 0; i < 5; ++i) {
      QXWCHAR buffer[32];
      uint32_t count = 32;
      int32_t kind = 0, reserved = 0;
      if (groups->Next(buffer, &count, &kind, &reserved) != S_OK || count == 0) break;
      seen.emplace_back(buffer);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"alpha", u"beta"}));
    groups->Release();
    rights->Release();
    auth->Release();
    // Must come before the blocks are read: releasing the context is what sends the closing
    // request checked as the last block.
    EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);

    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 2u);
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the "c" of "cret" would be read into \xa9. Entry 0 was recorded before the login.
    EXPECT_EQ(c[1], "Login(db|ann|s\xc3\xa9" "cret|1|2|3)");
    const std::vector<Bytes> b = blocks();
    // The block has room for 16 bits only, so a larger process id is cut: 70000 is expected as
    // 4464.
    const uint16_t pid = static_cast<uint16_t>(getpid());
    std::vector<uint16_t> kinds;
    ASSERT_FALSE(b.empty());
    for (size_t i = 0; i < b.size(); ++i) {
      const Bytes& r = b[i];
      ASSERT_GE(r.size(), 32u);
      EXPECT_EQ(hexOf(r.data() + 16, 10), "00000000000000000000") << i;
      EXPECT_EQ(r[28], 'R');
      EXPECT_EQ(r[29], 'P');
      EXPECT_EQ(getU16(r.data() + 30), pid);
      if (i + 1 == b.size()) {
        // The stack went with the context: its closing request.
        EXPECT_EQ(getU16(r.data() + 2), 'N');
        EXPECT_EQ(r[15], 0u);
        // 88 is the 32-byte header and the 56 bytes compared next.
        ASSERT_EQ(getU16(r.data()), 88u);
        EXPECT_EQ(hexOf(r.data() + 32, 56),
                  "900700001C000000580000000000000000000000580000000000000000000000000000000007DB4A4D014D5100000000"
                  "FFFFFFFF00000000");
        continue;
      }
      EXPECT_EQ(getU16(r.data() + 2), 0u);
      EXPECT_EQ(r[15], 13u);
      // The block's length is the proxy frame's and 32 more.
      EXPECT_EQ(getU16(r.data()), getU32(r.data() + 44) + 32);
      // Offset 56 is byte 24 of the proxy frame, which starts after the 32-byte header. A frame of
      // 100 bytes would therefore show 132 in the block's first field.
      kinds.push_back(getU16(r.data() + 56));
    }
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(kinds[0], 1u);
    // The end of the run is fixed by the releases above: 6 and 5 for the enumeration's interface
    // and its object, then 6, 6 and 5 for the security object's two interfaces and the object
    // itself.
    EXPECT_EQ(std::vector<uint16_t>(kinds.end() - 5, kinds.end()), (std::vector<uint16_t>{6, 5, 6, 6, 5}));
    engine->stop();
    // Leaves no engine for TearDown to stop again, and frees the place for the next mode's start.
    engine.reset();
  }
}

TEST_F(ProxyCreatorLocalTest, OneContextGoesTheOtherStillWorks) {
  start("buffer");
  IQXUnknown* first = localContext();
  IQXUnknown* second = localContext();
  IDBAuth *a = nullptr, *b = nullptr;
  ASSERT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, reinterpret_cast<void**>(&a), first), S_OK);
  ASSERT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, reinterpret_cast<void**>(&b), second), S_OK);
  // Sharing the channel does not mean sharing the transport: each context counts one of its own.
  EXPECT_EQ(QCOMSRB::CShmTransport::liveCount(), 2u);
  a->Release();
  EXPECT_EQ(creator->ReleaseContext(first), S_OK);
  EXPECT_EQ(QCOMSRB::CShmTransport::liveCount(), 1u);
  int32_t token = 0;
  // The first context's closing request has gone out by now. A login that still works shows that
  // it ended only that context's side.
  EXPECT_EQ(b->Login(u"db", u"u", u"pw", 0, 0, 0, &token), S_OK);
  EXPECT_EQ(token, 77);
  b->Release();
  EXPECT_EQ(creator->ReleaseContext(second), S_OK);
  EXPECT_EQ(QCOMSRB::CShmTransport::liveCount(), 0u);
}

// A block announcing more than was written cannot be told apart in a slot
// (its bytes are all there): what is read stays within the slot.
TEST_F(ProxyCreatorLocalTest, SpoiledRepliesFailTheCreation) {
  for (const char* fault : {"magic", "version", "status", "frame-past", "frame-big", "block-big"}) {
    // The script is a single line such as "proxy magic", and a new engine is started for every
    // fault, so no fault can spill into the next case.
    start("buffer", std::string("proxy ") + fault + "\n");
    IQXUnknown* ctx = localContext();
    void* out = nullptr;
    // Every kind of damage ends in the same code, and the caller gets nothing to release.
    EXPECT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, &out, ctx), E_FAIL) << fault;
    // One-shot: the next creation on the same stack succeeds.
    ASSERT_EQ(creator->CreateInstance(kSomeClass, nullptr, IID_IDBAuth, &out, ctx), S_OK) << fault;
    static_cast<IQXUnknown*>(out)->Release();
    EXPECT_EQ(creator->ReleaseContext(ctx), S_OK);
    engine->stop();
    engine.reset();
  }
}
