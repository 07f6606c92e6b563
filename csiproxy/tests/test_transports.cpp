// The network transport over a stand-in communications layer found in the
// install folder's "bin", and the local transport over a scripted channel.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <qlclient/installdir.h>
#include <qxcore/qxregistry.h>

#include "fakenet/fakenet.h"
#include "stackfakes.h"
#include "transports.h"

namespace {

using QCOMSRB::CNslTransport;
using QCOMSRB::CShmTransport;
using QCOMSRB::LocalChannel;
using QCOMSRB::LocalSlot;

class ProxyTransportTest : public ProxyPeerTest {
 protected:
  // A stand-in layer ("full" or "partial") as the install folder's
  // libqlnet.so; its state stays reachable while the test runs.
  void install(const std::string& variant) {
    const std::string bin = m_dir + "/inst/bin";
    std::filesystem::create_directories(bin);
    const std::string from = qxtest::env("QX_TEST_BIN_DIR") + "/fakenet_" + variant + "/libqlnet.so";
    // copy_file throws when the target exists, so a test that installs twice must remove the
    // folder in between.
    std::filesystem::copy_file(from, bin + "/libqlnet.so");
    const std::u16string dir = u16(m_dir + "/inst");
    // The size is in bytes and counts the terminator: a path of 10 characters gives (10 + 1) * 2 =
    // 22.
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kInstallInfoKeys[0], u"InstallDir64", QX_REG_TYPE_STRING,
                                 dir.c_str(), static_cast<QXDWORD>((dir.size() + 1) * 2)),
              S_OK);
    // The loader keeps one copy of a library file per process, so this handle shares its state
    // with the transport's. The extra reference keeps that state mapped after the transport is
    // released, when the tests still read closes and deinitialized.
    m_fake = dlopen((bin + "/libqlnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_fake, nullptr) << dlerror();
    auto get = reinterpret_cast<FakeNetState* (*)()>(dlsym(m_fake, "fakeNetState"));
    ASSERT_NE(get, nullptr);
    net = get();
  }
  void TearDown() override {
    if (m_fake != nullptr) dlclose(m_fake);
    ProxyPeerTest::TearDown();
  }
  // Widens byte by byte, which is right for ASCII paths only.
  static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  FakeNetState* net = nullptr;
  void* m_fake = nullptr;
};

}  // namespace

TEST_F(ProxyTransportTest, NetworkTransportMovesRequestsInOneBuffer) {
  install("full");
  net->handle = 0;  // the layer's first handle is a real session
  net->answer = [](uint8_t* reply, uint32_t size) {
    for (uint32_t i = 0; i < 64; ++i) reply[i] = static_cast<uint8_t>(0xA0 + i);
  };
  IQcomProxyTransport* t = nullptr;
  ASSERT_EQ(CNslTransport::Create(u"s\u00e9rver\u4e2d", &t), S_OK);
  ASSERT_EQ(net->opens.size(), 1u);
  // The name reaches the layer as one byte per character, and each of the two characters outside
  // ASCII becomes a question mark.
  EXPECT_EQ(net->opens[0].server, "s?rver?");
  EXPECT_EQ(net->opens[0].serverType, 0u);
  EXPECT_EQ(net->opens[0].serviceAgent, 0x5257u);
  EXPECT_EQ(net->opens[0].task, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(net->initialized, 1);

  uint32_t flags = 0;
  ASSERT_EQ(t->GetTransportFlags(&flags), S_OK);
  EXPECT_EQ(flags, 5u);
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  int32_t handle = -1;
  ASSERT_EQ(t->BeginRequest(&area, &capacity, &handle), S_OK);
  EXPECT_EQ(capacity, 65536u);
  EXPECT_EQ(handle, 0);
  std::memset(area, 0x11, 40);
  // The header keeps the total length in bytes 0-1 and, for bits 16-23, byte 14. Left at the 0x11
  // fill, bytes 1 and 14 would turn 40 into 0x111128.
  area[0] = 40;
  area[1] = 0;
  area[14] = 0;
  ASSERT_EQ(t->Send(handle, 40), S_OK);
  ASSERT_EQ(net->transactions.size(), 1u);
  EXPECT_EQ(net->transactions[0].handle, 0u);
  EXPECT_EQ(net->transactions[0].request.size(), 40u);
  EXPECT_EQ(net->transactions[0].replySize, 65536u);
  EXPECT_TRUE(net->transactions[0].sameBuffer);
  const uint8_t* data = nullptr;
  // length goes in as the number of bytes wanted and comes back as the number granted. Each call
  // continues where the last one stopped: after 32 bytes, a wish for 100000 is cut to 65536 - 32 =
  // 65504 and starts at reply byte 32.
  uint32_t length = 32;
  ASSERT_EQ(t->Receive(handle, &data, &length), S_OK);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(data[0], 0xA0);
  length = 100000;
  ASSERT_EQ(t->Receive(handle, &data, &length), S_OK);
  EXPECT_EQ(length, 65536u - 32);  // never past the buffer
  EXPECT_EQ(data[0], 0xA0 + 32);
  ASSERT_EQ(t->EndRequest(handle), S_OK);

  // A nonzero status from the layer comes out as E_FAIL, while a length one byte over the capacity
  // is E_INVALIDARG. Neither ends the request, so EndRequest is still due.
  net->transactStatus = 3111;
  ASSERT_EQ(t->BeginRequest(&area, &capacity, &handle), S_OK);
  std::memset(area, 0, 40);
  area[0] = 40;
  EXPECT_EQ(t->Send(handle, 40), E_FAIL);
  EXPECT_EQ(t->Send(handle, 65537), E_INVALIDARG);
  ASSERT_EQ(t->EndRequest(handle), S_OK);

  // The session outlives its requests, failed ones included; only the release closes it.
  EXPECT_TRUE(net->closes.empty());
  t->Release();
  // Session 0 is closed, and once.
  EXPECT_EQ(net->closes, std::vector<uint32_t>{0u});
  EXPECT_EQ(net->deinitialized, 1);
}

TEST_F(ProxyTransportTest, NetworkTransportThatCannotBeBuiltFails) {
  struct Case {
    const char* name;
    const char* variant;
    const QXWCHAR* library;
    uint32_t initStatus, openStatus;
    int initialized, deinitialized;
    size_t opens;
  };
  // The last three columns are the calls the layer must have seen. A failed start counts as
  // initialized but must not be matched by a deinitialize; a refused open must be, yet leaves no
  // session to close.
  const std::vector<Case> cases = {
      {"library missing", "full", u"qlnet_absent.dll", 0, 0, 0, 0, 0},
      {"an entry point missing", "partial", QCOMSRB::kQlnetLibrary, 0, 0, 0, 0, 0},
      {"layer does not start", "full", QCOMSRB::kQlnetLibrary, 3107, 0, 1, 0, 0},
      {"open refused", "full", QCOMSRB::kQlnetLibrary, 0, 3106, 1, 1, 1},
  };
  for (const Case& c : cases) {
    install(c.variant);
    net->initStatus = c.initStatus;
    net->openStatus = c.openStatus;
    // Starts non-null so that the null check proves Create cleared the pointer on failure.
    IQcomProxyTransport* t = reinterpret_cast<IQcomProxyTransport*>(1);
    EXPECT_EQ(CNslTransport::Create(u"srv", &t, c.library), E_FAIL) << c.name;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(net->initialized, c.initialized) << c.name;
    EXPECT_EQ(net->deinitialized, c.deinitialized) << c.name;
    EXPECT_EQ(net->opens.size(), c.opens) << c.name;
    EXPECT_TRUE(net->closes.empty()) << c.name;
    // The counters are expected from zero in each round, so the library has to unload before the
    // next install. Clearing m_fake keeps TearDown from closing it a second time.
    dlclose(m_fake);
    m_fake = nullptr;
    std::filesystem::remove_all(m_dir + "/inst");
  }
}

TEST_F(ProxyTransportTest, NetworkTransportServesOneRequestAtATime) {
  install("full");
  IQcomProxyTransport* t = nullptr;
  ASSERT_EQ(CNslTransport::Create(u"srv", &t), S_OK);
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  int32_t handle = 0;
  ASSERT_EQ(t->BeginRequest(&area, &capacity, &handle), S_OK);
  std::atomic<bool> second{false};
  std::thread other([&] {
    uint8_t* a = nullptr;
    uint32_t c = 0;
    int32_t h = 0;
    EXPECT_EQ(t->BeginRequest(&a, &c, &h), S_OK);
    second = true;
    t->EndRequest(h);
  });
  // A slow start of the other thread cannot fail the test: second stays false until the first
  // request ends, whether that thread is blocked or not yet running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.load());
  ASSERT_EQ(t->EndRequest(handle), S_OK);
  other.join();
  EXPECT_TRUE(second.load());
  t->Release();
}

// ---------------------------------------------------------------------------
// The local transport over a scripted channel

namespace {

struct ChannelScript {
  int prepared = 0, attached = 0, acquired = 0, released = 0, sent = 0;
  std::vector<uint16_t> shutdowns;
  uint16_t attachStatus = 0, acquireStatus = 0, sendStatus = 0;
  bool attachedNow = false;
  std::vector<uint8_t> slot = std::vector<uint8_t>(4096);
};
// The channel functions capture nothing and find the running test's script here, so it must be set
// before the channel is put in use.
ChannelScript* g_script = nullptr;

// The entries are positional: prepare, attach, acquire, release, send, shut down. Calls are
// counted before a scripted failure is returned, so failed attempts show up too.
const LocalChannel kScripted = {
    [] { ++g_script->prepared; },
    []() -> uint16_t {
      ++g_script->attached;
      if (g_script->attachStatus == 0) g_script->attachedNow = true;
      return g_script->attachStatus;
    },
    [](LocalSlot* slot) -> uint16_t {
      ++g_script->acquired;
      if (g_script->acquireStatus != 0) return g_script->acquireStatus;
      slot->buffer = g_script->slot.data();
      slot->size = static_cast<uint32_t>(g_script->slot.size());
      // The release entry checks for this same index, so the transport has to hand back the slot
      // it was given.
      slot->index = 3;
      return 0;
    },
    [](int32_t index) {
      EXPECT_EQ(index, 3);
      ++g_script->released;
    },
    [](LocalSlot*) -> uint16_t {
      ++g_script->sent;
      // A channel that was closed answers as the router's does.
      if (!g_script->attachedNow) return 3016;
      // Marks the slot as the reply, which shows that Receive reads the memory the request was
      // written to.
      g_script->slot[0] = 0x5A;
      return g_script->sendStatus;
    },
    [](uint16_t unload) {
      g_script->shutdowns.push_back(unload);
      g_script->attachedNow = false;
    },
};

class ProxyTransportLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script;
    previous = QCOMSRB::useLocalChannel(&kScripted);
  }
  void TearDown() override {
    QCOMSRB::useLocalChannel(previous);
    g_script = nullptr;
  }
  // Runs one whole request and returns its first failure. A failed begin has nothing to end; a
  // failed send still ends the request, so the slot goes back.
  static QXRESULT request(IQcomProxyTransport* t, uint32_t length) {
    uint8_t* area = nullptr;
    uint32_t capacity = 0;
    int32_t handle = 0;
    QXRESULT hr = t->BeginRequest(&area, &capacity, &handle);
    if (QX_FAILED(hr)) return hr;
    hr = t->Send(handle, length);
    t->EndRequest(handle);
    return hr;
  }
  ChannelScript script;
  const LocalChannel* previous = nullptr;
};

}  // namespace

// Transports share one channel. The live count goes 2, 1, 0, and the single shutdown comes at 0;
// an earlier one would make b's request fail, as the scripted send then answers 3016.
TEST_F(ProxyTransportLocalTest, LastLocalTransportClosesTheChannel) {
  IQcomProxyTransport *a = nullptr, *b = nullptr;
  ASSERT_EQ(CShmTransport::Create(&a), S_OK);
  ASSERT_EQ(CShmTransport::Create(&b), S_OK);
  EXPECT_EQ(script.prepared, 2);
  EXPECT_EQ(CShmTransport::liveCount(), 2u);
  a->Release();
  EXPECT_TRUE(script.shutdowns.empty());
  // The other one still reaches the engine.
  EXPECT_EQ(request(b, 100), S_OK);
  b->Release();
  EXPECT_EQ(script.shutdowns, std::vector<uint16_t>{0});
  EXPECT_EQ(CShmTransport::liveCount(), 0u);
}

TEST_F(ProxyTransportLocalTest, RequestsTakeAndGiveBackASlot) {
  IQcomProxyTransport* t = nullptr;
  ASSERT_EQ(CShmTransport::Create(&t), S_OK);
  uint32_t flags = 0;
  ASSERT_EQ(t->GetTransportFlags(&flags), S_OK);
  EXPECT_EQ(flags, 2u);
  uint8_t* area = nullptr;
  uint32_t capacity = 0;
  int32_t handle = 0;
  ASSERT_EQ(t->BeginRequest(&area, &capacity, &handle), S_OK);
  EXPECT_EQ(area, script.slot.data());
  // The slot's own size, not 64 KB, bounds what goes into shared memory.
  EXPECT_EQ(capacity, 4096u);
  // One byte over the slot is refused without spoiling the request: the full 4096 can still be
  // sent on the same handle.
  EXPECT_EQ(t->Send(handle, 4097), E_INVALIDARG);
  ASSERT_EQ(t->Send(handle, 4096), S_OK);
  const uint8_t* data = nullptr;
  uint32_t length = 10000;
  ASSERT_EQ(t->Receive(handle, &data, &length), S_OK);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(data[0], 0x5A);
  ASSERT_EQ(t->EndRequest(handle), S_OK);
  EXPECT_EQ(script.acquired, 1);
  EXPECT_EQ(script.released, 1);

  script.sendStatus = 95;
  EXPECT_EQ(request(t, 10), E_FAIL);
  script.sendStatus = 0;
  script.acquireStatus = 95;
  EXPECT_EQ(request(t, 10), E_FAIL);
  // One release from the first request and one from the failed send; the failed acquire got no
  // slot and adds none.
  EXPECT_EQ(script.released, 2);
  script.acquireStatus = 0;
  // A failed begin left the transport free.
  EXPECT_EQ(request(t, 10), S_OK);
  t->Release();
}

// A failed attach must leave nothing behind: no object, no live count, and no shutdown of a
// channel that was never attached.
TEST_F(ProxyTransportLocalTest, ChannelThatDoesNotAttachFailsTheTransport) {
  script.attachStatus = 3012;
  IQcomProxyTransport* t = reinterpret_cast<IQcomProxyTransport*>(1);
  EXPECT_EQ(CShmTransport::Create(&t), E_FAIL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(CShmTransport::liveCount(), 0u);
  EXPECT_TRUE(script.shutdowns.empty());
}
