// Engines in the application's process: the stand-in engine library bound
// by cifStart, a scripted service host driving ZlmCtrl, and the
// administration entries.
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qlrouter/svchost.h>

#include <map>
#include <mutex>

#include "inproc/standin.h"
#include "routertest.h"
#include "router.h"
#include "svchost.h"

using namespace qlrtest;

#define R27_CHILD_TEST(Suite, Name)                                                  \
  void Suite##Body_##Name();                                                         \
  TEST(Suite##Child, DISABLED_##Name) {                                              \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of " #Suite "." #Name; \
    Suite##Body_##Name();                                                            \
    qlrtest::flushFactories();                                                       \
  }                                                                                  \
  TEST(Suite, Name) { qlrtest::runRouterChild(#Suite "Child.DISABLED_" #Name); }     \
  void Suite##Body_##Name()

namespace {

uint16_t u16(const uint8_t* at) {
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
uint32_t u32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
uint64_t u64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

struct Standin {
  void* library = nullptr;
  StandinScriptFn script = nullptr;
  StandinCallsFn calls = nullptr;
  Standin() {
    library = dlopen(QLRTEST_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    script = reinterpret_cast<StandinScriptFn>(dlsym(library, "standinScript"));
    calls = reinterpret_cast<StandinCallsFn>(dlsym(library, "standinCalls"));
  }
};

std::string host() {
  char name[256] = {};
  xGetHostName(name, sizeof name);
  return name;
}

struct Parsed {
  std::vector<char> area = std::vector<char>(2195);
  NL_NORMALIZED_PATH path{};
  explicit Parsed(const std::string& text) {
    path.buffer = area.data();
    path.bufferSize = static_cast<uint32_t>(area.size());
    EXPECT_EQ(xParsePathName(text.c_str(), &path), 0) << text;
  }
};

}  // namespace

R27_CHILD_TEST(RouterInProc, WithoutTheLibrary) {
  EXPECT_EQ(cifStart(), static_cast<QXRESULT>(0x80004005u));
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  EXPECT_FALSE(qlr::EngineBoundInProcess());
  EXPECT_EQ(cifStop(), 0);
  // Loaded now, it is found.
  Standin standin;
  ASSERT_NE(standin.library, nullptr) << dlerror();
  EXPECT_EQ(cifStart(), 0);
  EXPECT_NE(qlr::BoundEngineEntry(), nullptr);
  EXPECT_EQ(cifStop(), 0);
}

R27_CHILD_TEST(RouterInProc, BindsAndSubmits) {
  prepareStore();
  Standin standin;
  ASSERT_NE(standin.library, nullptr) << dlerror();
  ASSERT_NE(standin.calls, nullptr);
  EXPECT_EQ(cifStart(), 0);
  EXPECT_EQ(cifStart(), 0);
  const QlEngineEntry entry = qlr::BoundEngineEntry();
  EXPECT_EQ(reinterpret_cast<void*>(entry), dlsym(standin.library, "cvnxID"));
  EXPECT_TRUE(qlr::EngineBoundInProcess());
  EXPECT_EQ(cifStop(), 0);
  EXPECT_NE(qlr::BoundEngineEntry(), nullptr);

  standin.script(0, 0xFFFFFFFFu);
  struct Case {
    std::string path, engineKey;
  } cases[] = {
      {"/tmp/t/f.dat", "/tmp/t/f.dat"},
      {"\\\\" + host() + "\\share\\dir\\f.dat", "\\\\" + host() + "\\share\\dir\\f.dat"},
  };
  for (const auto& c : cases) {
    Parsed parsed(c.path);
    char key[300] = {};
    std::snprintf(key, sizeof key, "%s", c.path.c_str());
    char keyBefore[300];
    std::memcpy(keyBefore, key, sizeof key);
    char data[100] = "data";
    uint32_t dataLength = 4, keyLength = static_cast<uint32_t>(c.path.size());
    uint8_t posBlock[128] = {};
    uint8_t attrib[64] = {};
    qlr::ZlkOpRequest r{};
    r.operation = 0;
    r.posBlock = posBlock;
    r.dataBuffer = data;
    r.dataLength = &dataLength;
    r.maxData = sizeof data;
    r.keyBuffer = key;
    r.keyLength = &keyLength;
    r.maxKey = 255;
    r.keyNumber = 0;
    r.clientAttrib = attrib;
    r.terminalSession = -1;
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), 0);
    StandinCall call{};
    ASSERT_EQ(standin.calls(&call), 1u) << c.path;
    standin.script(0, 0xFFFFFFFFu);
    EXPECT_STREQ(call.key, c.engineKey.c_str());
    EXPECT_EQ(call.keyLength, 255u);
    EXPECT_EQ(call.maxKey, 255u);
    EXPECT_EQ(call.dataLength, sizeof data);
    EXPECT_EQ(call.dataBuffer, data);
    EXPECT_EQ(call.posBlock, posBlock);
    EXPECT_EQ(u16(call.block), 0xEDFA);
    EXPECT_EQ(u16(call.block + 2), 0x0A00);
    EXPECT_EQ(u32(call.block + 4), 1u);
    EXPECT_EQ(u32(call.block + 8), 0u);
    EXPECT_EQ(u64(call.block + 16), reinterpret_cast<uintptr_t>(attrib));
    EXPECT_EQ(u32(attrib + 4) & 0x10000000u, 0x10000000u);
    // The caller's buffers and pointers are as they were.
    EXPECT_EQ(std::memcmp(key, keyBefore, sizeof key), 0);
    EXPECT_EQ(r.keyBuffer, key);
    EXPECT_EQ(r.dataBuffer, data);
    EXPECT_EQ(r.terminalSession, 0);
  }

  // A create whose data part is no valid path never reaches the engine.
  {
    Parsed parsed("/tmp/t/f.dat");
    char key[64] = "/tmp/t/f.dat";
    char data[64] = "sys:x";
    uint32_t dataLength = 5, keyLength = 12;
    qlr::ZlkOpRequest r{};
    r.operation = 14;
    r.dataBuffer = data;
    r.dataLength = &dataLength;
    r.maxData = sizeof data;
    r.keyBuffer = key;
    r.keyLength = &keyLength;
    r.maxKey = sizeof key;
    r.keyNumber = 129;
    r.terminalSession = -1;
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), 11);
    EXPECT_EQ(standin.calls(nullptr), 0u);
    // A valid one goes in the engine's form.
    std::snprintf(data, sizeof data, "/tmp/t/g.dat");
    standin.script(0, 0xFFFFFFFFu);
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), 0);
    StandinCall call{};
    ASSERT_EQ(standin.calls(&call), 1u);
    EXPECT_STREQ(call.data, "/tmp/t/g.dat");
    EXPECT_NE(call.dataBuffer, data);
    EXPECT_STREQ(data, "/tmp/t/g.dat");
  }

  EXPECT_EQ(cifStop(), 0);
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  qlr::ZlkOpRequest r{};
  EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, nullptr), 3001);
}

// ---------------------------------------------------------------------------
// The scripted service host.

namespace {

struct HostCall {
  uint32_t command;
  std::vector<uint8_t> in;
  uint32_t outSize;
};

struct Host {
  std::mutex lock;
  std::vector<HostCall> calls;
  std::vector<uint32_t> pollStates = {1, 1, 2};
  size_t polled = 0;
  uint32_t startResult = 0;
  uint32_t handle = 77;
  void* engineEntry = nullptr;
};
Host* s_host = nullptr;

uint32_t hostCallback(uint32_t context, uint32_t command, QlHostDescriptor* in, QlHostDescriptor* out) {
  Host& h = *s_host;
  std::lock_guard<std::mutex> hold(h.lock);
  HostCall call{command, {}, out ? out->size : 0};
  if (in && in->data) call.in.assign(static_cast<uint8_t*>(in->data), static_cast<uint8_t*>(in->data) + in->size);
  h.calls.push_back(call);
  switch (command) {
    case 2:
      if (out && out->data && out->size >= 4) std::memcpy(out->data, &h.handle, 4);
      return h.startResult;
    case 7: {
      const uint32_t state = h.polled < h.pollStates.size() ? h.pollStates[h.polled] : 2;
      ++h.polled;
      auto* status = static_cast<uint8_t*>(out->data);
      std::memcpy(status + 8, &state, 4);
      const uint32_t code = 100 + static_cast<uint32_t>(h.polled);
      std::memcpy(status + 20, &code, 4);
      status[24] = 1;
      std::snprintf(reinterpret_cast<char*>(status + 26), 64, "poll %zu", h.polled);
      return 0;
    }
    case 13: std::memcpy(static_cast<uint8_t*>(out->data) + 8, &h.engineEntry, 8); return 0;
    case 3: std::memset(out->data, 0x33, out->size > 8 ? 8 : out->size); return 0;
    default: return 0;
  }
}

struct Blocks {
  uint8_t hostInfo[64] = {};
  uint8_t control[64] = {};
  uint8_t version[20] = {};
  uint8_t out[32] = {};
  explicit Blocks(uint32_t controlSize = 48, uint32_t context = 0x1234) {
    std::memcpy(hostInfo, &context, 4);
    void* cb = reinterpret_cast<void*>(&hostCallback);
    std::memcpy(hostInfo + 8, &cb, 8);
    std::memcpy(hostInfo + 32, "NTSV", 4);
    std::memcpy(control, &controlSize, 4);
    void* info = hostInfo;
    std::memcpy(control + 8, &info, 8);
    const uint32_t outSize = 20;
    std::memcpy(out, &outSize, 4);
    void* v = version;
    std::memcpy(out + 8, &v, 8);
  }
};

std::vector<uint32_t> commands(Host& h) {
  std::vector<uint32_t> out;
  for (const auto& c : h.calls) out.push_back(c.command);
  return out;
}

ZLK_STATUS fakeEngine(uint32_t, void*, void*, uint32_t*, uint32_t, void*, uint32_t*, uint32_t, uint32_t, void*) {
  return 0;
}

}  // namespace

TEST(RouterSvcHostPrograms, EngineLibraryByProgramName) {
  struct {
    const char* program;
    const char* library;
  } cases[] = {{"qlsvcmgr64.exe", "W64CVNX.DLL"},   {"QLSvcMgr64.EXE", "W64CVNX.DLL"},
               {"qlsvcmgr64", "W64CVNX.DLL"},       {"qlsvcmgrnt64", "W64NTCVNX.DLL"},
               {"QLSVCMGRNT64.exe", "W64NTCVNX.DLL"}, {"qlsvcmgr", "NTCVNX.DLL"},
               {"qlrouter_tests", "NTCVNX.DLL"},    {"", "NTCVNX.DLL"}};
  for (const auto& c : cases) EXPECT_STREQ(qlr::EngineLibraryForProgram(c.program), c.library) << c.program;
}

R27_CHILD_TEST(RouterSvcHost, RegistersStartsAndUnregisters) {
  prepareStore();
  Host h;
  h.engineEntry = reinterpret_cast<void*>(&fakeEngine);
  s_host = &h;
  EXPECT_EQ(ZlmCtrl(6, nullptr, nullptr), 1u);
  EXPECT_EQ(ZlmCtrl(7, nullptr, nullptr), 14u);
  EXPECT_TRUE(qlr::EngineBoundInProcess());

  Blocks shortBlock(40);
  EXPECT_EQ(ZlmCtrl(2, shortBlock.control, shortBlock.out), 2u);
  EXPECT_EQ(ZlmCtrl(7, nullptr, nullptr), 14u);
  EXPECT_TRUE(h.calls.empty()) << "no host is registered";
  Blocks badSignature;
  std::memcpy(badSignature.hostInfo + 32, "XXXX", 4);
  EXPECT_EQ(ZlmCtrl(2, badSignature.control, badSignature.out), 2u);
  EXPECT_TRUE(h.calls.empty());

  Blocks good;
  ASSERT_EQ(ZlmCtrl(2, good.control, good.out), 0u);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  const std::vector<uint32_t> seen = commands(h);
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 7, 14, 7, 14, 7, 14, 13, 11, 14}));
  ASSERT_EQ(h.calls.size(), 10u);
  const auto& start = h.calls[0].in;
  ASSERT_EQ(start.size(), 551u);
  EXPECT_EQ(u32(start.data()), 551u);
  EXPECT_STREQ(reinterpret_cast<const char*>(start.data() + 4), "NTCVNX.DLL");
  EXPECT_STREQ(reinterpret_cast<const char*>(start.data() + 264), "CVNX ENGINE");
  EXPECT_EQ(u32(start.data() + 524), 1u);
  EXPECT_EQ(u32(start.data() + 528), 7u);
  EXPECT_EQ(std::memcmp(start.data() + 540, "NTSV", 4), 0);
  EXPECT_EQ(u32(start.data() + 544), 6u);
  const auto& poll = h.calls[1].in;
  ASSERT_EQ(poll.size(), 16u);
  EXPECT_EQ(u32(poll.data() + 4), 77u);
  EXPECT_EQ(u32(poll.data() + 12), 0xFFFFFFFFu);
  EXPECT_EQ(h.calls[1].outSize, 283u);
  // Reports while starting: state 1 with rising numbers and the poll's code
  // and text, then running.
  uint32_t lastSequence = 0;
  for (size_t i : {2u, 4u, 6u}) {
    const auto& report = h.calls[i].in;
    ASSERT_GE(report.size(), 27u);
    EXPECT_EQ(u32(report.data()), report.size());
    EXPECT_EQ(u32(report.data() + 4), 0x10000u);
    EXPECT_EQ(u32(report.data() + 8), 1u);
    EXPECT_GT(u32(report.data() + 16), lastSequence);
    lastSequence = u32(report.data() + 16);
    EXPECT_EQ(u32(report.data() + 12), 100u + static_cast<uint32_t>(i / 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.data() + 26)), "poll " + std::to_string(i / 2));
    EXPECT_EQ(u16(report.data() + 24), 7u);
  }
  const auto& name = h.calls[7].in;
  ASSERT_EQ(name.size(), 18u);
  EXPECT_EQ(u32(name.data() + 4), 77u);
  EXPECT_EQ(u16(name.data() + 8), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data() + 10), "cvnxID");
  const auto& entry = h.calls[8].in;
  ASSERT_EQ(entry.size(), 30u);
  EXPECT_EQ(u64(entry.data() + 8), reinterpret_cast<uintptr_t>(&cvnxID));
  EXPECT_STREQ(reinterpret_cast<const char*>(entry.data() + 18), "cvnxID");
  const auto& running = h.calls[9].in;
  EXPECT_EQ(u32(running.data() + 8), 2u);
  EXPECT_EQ(u32(running.data() + 16), 0u);
  EXPECT_EQ(u32(running.data() + 20), 2u);
  EXPECT_EQ(u32(good.version), 2u);
  EXPECT_EQ(u32(good.version + 4), 11u);
  EXPECT_EQ(u32(good.version + 8), 30u);
  EXPECT_EQ(u32(good.version + 12), 41u);
  EXPECT_EQ(std::memcmp(good.version + 16, "NTSV", 4), 0);
  EXPECT_EQ(reinterpret_cast<void*>(qlr::BoundEngineEntry()), reinterpret_cast<void*>(&fakeEngine));

  // Command 7 reports the last state; 3 is forwarded with the engine record.
  h.calls.clear();
  EXPECT_EQ(ZlmCtrl(7, good.control, good.out), 14u);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(u32(h.calls[0].in.data() + 8), 2u);
  h.calls.clear();
  uint8_t forwardOut[16] = {};
  const uint32_t forwardSize = sizeof forwardOut;
  std::memcpy(forwardOut, &forwardSize, 4);
  EXPECT_EQ(ZlmCtrl(3, good.control, forwardOut), 0u);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].command, 3u);
  EXPECT_EQ(u32(h.calls[0].in.data() + 4), 77u);
  EXPECT_EQ(u32(h.calls[0].in.data() + 8), 1u);
  EXPECT_EQ(u32(h.calls[0].in.data() + 12), 0x1234u);
  EXPECT_EQ(forwardOut[0], 0x33);

  // Command 9 unregisters and reports stopped.
  h.calls.clear();
  EXPECT_EQ(ZlmCtrl(9, good.control, nullptr), 0u);
  EXPECT_EQ(commands(h), (std::vector<uint32_t>{12, 14}));
  EXPECT_EQ(u32(h.calls[0].in.data() + 4), 0x1234u);
  EXPECT_EQ(u32(h.calls[1].in.data() + 8), 0u);
  EXPECT_EQ(u32(h.calls[1].in.data() + 16), 0u);
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  h.calls.clear();
  EXPECT_EQ(ZlmCtrl(7, nullptr, nullptr), 14u);
  EXPECT_TRUE(h.calls.empty());
  s_host = nullptr;
}

R27_CHILD_TEST(RouterSvcHost, EngineThatFailsToStart) {
  prepareStore();
  Host h;
  h.pollStates = {1, 9};
  s_host = &h;
  Blocks good;
  EXPECT_EQ(ZlmCtrl(2, good.control, good.out), 0xFFFFFFFFu);
  EXPECT_EQ(commands(h), (std::vector<uint32_t>{2, 7, 14, 7, 14, 14, 14}));
  // The failure is reported as state 4, by the start and by the command.
  EXPECT_EQ(u32(h.calls[5].in.data() + 8), 4u);
  EXPECT_EQ(u32(h.calls[5].in.data() + 12), 0xFFFFFFFFu);
  EXPECT_EQ(u32(h.calls[6].in.data() + 8), 4u);
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  ZlmCtrl(9, good.control, nullptr);

  // A host that refuses the start: its code.
  h.calls.clear();
  h.startResult = 1234;
  EXPECT_EQ(ZlmCtrl(2, good.control, good.out), 1234u);
  EXPECT_EQ(commands(h), (std::vector<uint32_t>{2, 14, 14}));
  ZlmCtrl(9, good.control, nullptr);
  s_host = nullptr;
}

R27_CHILD_TEST(RouterSvcHostAdmin, ReportsClientsAndState) {
  prepareStore();
  uint8_t record[8] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t size = 4;
  EXPECT_EQ(ZlkAdmin(3, nullptr, nullptr, record, &size), 2099);
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 0u);
  EXPECT_EQ(CvnxidAdmin(3, nullptr, nullptr, record, &size), 3099);
  size = 8;
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 0u);
  EXPECT_EQ(u32(record + 4), 0u) << "Closed";

  T_CLIENTID id{};
  std::memcpy(&id.tag, "XY", 2);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  ASSERT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  size = 2;
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, record, &size), 2098);
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, nullptr, &size), 2097);
  size = 4;
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 1u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ZlkAdmin(2, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 1u);
  size = 8;
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 1u);
  EXPECT_EQ(u32(record + 4), 30u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(CvnxidAdmin(2, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 1u);
  size = 4;
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 3098);
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, nullptr, &size), 3097);
  EXPECT_EQ(CvnxidAdmin(2, nullptr, nullptr, record, nullptr), 3097);

  EXPECT_EQ(ZLKCALLID(25, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 0);
  ASSERT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  size = 8;
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 0u);
  EXPECT_EQ(u32(record + 4), 0u);
}

R27_CHILD_TEST(RouterInProc, OpenReachesTheBoundEngine) {
  prepareStore();
  Standin standin;
  ASSERT_NE(standin.library, nullptr) << dlerror();
  ASSERT_EQ(cifStart(), 0);
  standin.script(0, 0xFFFFFFFFu);
  uint8_t attrib[32] = {};
  const uint16_t version = 0x0700, tag = 0x4B6B, kind = 0x5257, word = 1;
  const uint16_t pid = static_cast<uint16_t>(getpid());
  std::memcpy(attrib, &version, 2);
  std::memcpy(attrib + 2, &tag, 2);
  std::memcpy(attrib + 26, &pid, 2);
  std::memcpy(attrib + 28, &kind, 2);
  std::memcpy(attrib + 30, &word, 2);
  uint8_t pos[128] = {};
  char key[64] = "/tmp/t/f.dat";
  char owner[16] = "owner";
  uint32_t keyLength = 13, dataLength = 6;
  EXPECT_EQ(cvnxUTF8PathID(0, pos, owner, &dataLength, sizeof owner, key, &keyLength, sizeof key, 0, attrib), 0);
  StandinCall call{};
  ASSERT_EQ(standin.calls(&call), 1u);
  EXPECT_STREQ(call.key, "/tmp/t/f.dat");
  EXPECT_EQ(call.keyLength, sizeof key);
  EXPECT_EQ(call.dataLength, sizeof owner);
  EXPECT_EQ(u16(call.block), 0xEDFA);
  EXPECT_EQ(pos[37], 'L');
  EXPECT_STREQ(key, "/tmp/t/f.dat");
  EXPECT_EQ(cifStop(), 0);
}
