// Engines in the application's process: the stand-in engine library bound
// by cifStart, a scripted service host driving ZlmCtrl, and the
// administration entries.
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qlrouter/svchost.h>

#include <map>
#include <mutex>

#include "inproc/standin.h"
#include "pathcodes.h"
#include "routertest.h"
#include "router.h"
#include "svchost.h"

using namespace qlrtest;

// One use makes three things: the body function, a disabled test that runs it only inside a child
// process, and the visible test that starts that child by filter. For RouterInProc and
// WithoutTheLibrary the filter is "RouterInProcChild.DISABLED_WithoutTheLibrary". Each body so
// gets its own bound engine, g_status and s_host, and nothing left behind reaches the next test. A
// failed ASSERT returns from the body only, so the factories are flushed all the same.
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

// Copies the bytes instead of reading through a cast pointer, because some fields sit at odd
// offsets, such as the second version record at byte 5. The value is in the machine's own byte
// order.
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

// Loads the library and looks up its control functions through the handle, since RTLD_LOCAL keeps
// its symbols out of the global lookup. If the load fails every pointer stays null, so a test has
// to check `library` before calling through one. Nothing closes the handle: the library stays
// loaded until the child process ends.
struct Standin {
  void* library = nullptr;
  StandinScriptFn script = nullptr;
  StandinCallsFn calls = nullptr;
  StandinEngineFn engine = nullptr;
  StandinOperationsFn operationsFn = nullptr;
  Standin() {
    library = dlopen(QLRTEST_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    script = reinterpret_cast<StandinScriptFn>(dlsym(library, "standinScript"));
    calls = reinterpret_cast<StandinCallsFn>(dlsym(library, "standinCalls"));
    engine = reinterpret_cast<StandinEngineFn>(dlsym(library, "standinEngine"));
    operationsFn = reinterpret_cast<StandinOperationsFn>(dlsym(library, "standinOperations"));
  }
  // The operation codes the engine received since its last script.
  std::vector<uint32_t> operations() const {
    // The reported count is cut to the 64 entries there was room for. Without the cut, a count of
    // 70 would make resize append six zeros, and they would read as six opens, operation 0.
    std::vector<uint32_t> out(64);
    out.resize(std::min<uint32_t>(operationsFn(out.data(), 64), 64));
    return out;
  }
};

// The result of the call is not looked at; a call that writes nothing gives the empty string of
// the zeroed buffer. The tests put the name in front of a share to build a path on this very
// machine.
std::string host() {
  char name[256] = {};
  xGetHostName(name, sizeof name);
  return name;
}

// A create of mode 129 whose data buffer holds the second path.
qlr::ZlkOpRequest createRequest(char* key, uint32_t keySize, uint32_t* keyLength, char* data, uint32_t dataSize,
                                uint32_t* dataLength) {
  // The request only borrows the buffers and the two length variables, so they must outlive it. It
  // starts zeroed, which leaves the position block and client attributes null.
  qlr::ZlkOpRequest r{};
  r.operation = 14;
  r.base = 14;
  r.dataBuffer = data;
  r.dataLength = dataLength;
  r.maxData = dataSize;
  r.keyBuffer = key;
  r.keyLength = keyLength;
  r.maxKey = keySize;
  r.keyNumber = 129;
  r.terminalSession = -1;
  return r;
}

// `path` points into `area`, so a copy of this object would still refer to the first one's buffer.
// Keep it alive for as long as a request uses the parsed path. A path that does not parse fails
// the test but does not stop it.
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

// The first start must come before Standin loads the library, or the failing case is never seen.
// The second half then shows that a failed start is not remembered: the same process binds once
// the library is there. A stop with nothing bound also answers 0.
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

// Starts are counted. Two starts and one stop leave the engine bound for the submits below, and
// only the second stop, near the end, clears the entry.
R27_CHILD_TEST(RouterInProc, BindsAndSubmits) {
  prepareStore();
  Standin standin;
  ASSERT_NE(standin.library, nullptr) << dlerror();
  ASSERT_NE(standin.calls, nullptr);
  EXPECT_EQ(cifStart(), 0);
  EXPECT_EQ(cifStart(), 0);
  const QlEngineEntry entry = qlr::BoundEngineEntry();
  // Looked up through the library's handle because the router has an entry of the same name,
  // `cvnxID`, whose plain address would be the wrong one to compare with.
  EXPECT_EQ(reinterpret_cast<void*>(entry), dlsym(standin.library, "cvnxID"));
  EXPECT_TRUE(qlr::EngineBoundInProcess());
  EXPECT_EQ(cifStop(), 0);
  EXPECT_NE(qlr::BoundEngineEntry(), nullptr);

  // Setting a script also clears the record of calls, so the count of 1 expected below covers this
  // test's submit alone.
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
    // Both lengths are deliberately shorter than the room in the buffers, so the checks on the
    // engine's side can tell a length from a capacity.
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
    // Clears the record for the next case. `call` was filled before this, so the checks below
    // still see the submit just made.
    standin.script(0, 0xFFFFFFFFu);
    EXPECT_STREQ(call.key, c.engineKey.c_str());
    // The engine is told the capacities and not the caller's lengths. In the first case the key
    // length is 12 and the data length 4, yet the engine sees maxKey, 255, and the 100 bytes of
    // `data`. The key buffer has 300 bytes, so 255 stays inside it.
    EXPECT_EQ(call.keyLength, 255u);
    EXPECT_EQ(call.maxKey, 255u);
    EXPECT_EQ(call.dataLength, sizeof data);
    EXPECT_EQ(call.dataBuffer, data);
    EXPECT_EQ(call.posBlock, posBlock);
    EXPECT_EQ(u16(call.block), 0xEDFA);
    EXPECT_EQ(u16(call.block + 2), 0x0A00);
    EXPECT_EQ(u32(call.block + 4), 1u);
    EXPECT_EQ(u32(call.block + 8), 0u);
    // The block holds the address of the caller's own attribute record, not of a copy, so that
    // record has to live through the call.
    EXPECT_EQ(u64(call.block + 16), reinterpret_cast<uintptr_t>(attrib));
    // The record was all zero before the call, so bit 28 was set by the submit, in the caller's
    // memory.
    EXPECT_EQ(u32(attrib + 4) & 0x10000000u, 0x10000000u);
    // The caller's buffers and pointers are as they were.
    EXPECT_EQ(std::memcmp(key, keyBefore, sizeof key), 0);
    EXPECT_EQ(r.keyBuffer, key);
    EXPECT_EQ(r.dataBuffer, data);
    // This field does change: it went in as -1 and comes back as 0.
    EXPECT_EQ(r.terminalSession, 0);
  }

  // A create whose data part is no valid path never reaches the engine.
  {
    Parsed parsed("/tmp/t/f.dat");
    char key[64] = "/tmp/t/f.dat";
    char data[64] = "sys:x";
    uint32_t dataLength = 5, keyLength = 12;
    qlr::ZlkOpRequest r = createRequest(key, sizeof key, &keyLength, data, sizeof data, &dataLength);
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), 11);
    // A count of 0 means something only because the last round of the loop above cleared the
    // record after its submit.
    EXPECT_EQ(standin.calls(nullptr), 0u);
    // A valid one goes in the engine's form.
    std::snprintf(data, sizeof data, "/tmp/t/g.dat");
    standin.script(0, 0xFFFFFFFFu);
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), 0);
    StandinCall call{};
    ASSERT_EQ(standin.calls(&call), 1u);
    EXPECT_STREQ(call.data, "/tmp/t/g.dat");
    // Unlike the open, where the engine got the caller's data pointer itself, a create hands over
    // another buffer holding the converted path, and the caller's text stays as it was. The test
    // leaves dataLength as set for "sys:x", yet expects the full 12-character path.
    EXPECT_NE(call.dataBuffer, data);
    EXPECT_STREQ(data, "/tmp/t/g.dat");
  }

  // Balances the second cifStart. From here on a submit is answered with 3001, even with a null
  // path.
  EXPECT_EQ(cifStop(), 0);
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  qlr::ZlkOpRequest r{};
  EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, nullptr), 3001);
}

// ---------------------------------------------------------------------------
// The scripted service host.

namespace {

// Keeps a copy of the input bytes, so a test can read them after ZlmCtrl has returned and whatever
// became of the router's buffers. outSize is 0 for a call without an output descriptor.
struct HostCall {
  uint32_t command;
  std::vector<uint8_t> in;
  uint32_t outSize;
};

// Both the host's script and its log. Polls are answered from pollStates in order and with state 2
// once the list is used up. The handle is given out by command 2, and the tests then look for it
// at byte 4 of later requests. engineEntry is what command 13 hands over, null unless a test sets
// it.
struct Host {
  std::mutex lock;
  std::vector<HostCall> calls;
  std::vector<uint32_t> pollStates = {1, 1, 2};
  size_t polled = 0;
  uint32_t startResult = 0;
  uint32_t handle = 77;
  void* engineEntry = nullptr;
};
// The callback finds its host only through this pointer and does not check it, so a test must set
// it before a ZlmCtrl call that can reach the host. It points at a local of the test and is
// cleared at the test's end.
Host* s_host = nullptr;

// Logs the call first and then answers by command number, so refused starts show up in the log
// too. Commands without a case of their own, such as 11, 12 and 14, are just logged and answered
// with 0.
uint32_t hostCallback(uint32_t context, uint32_t command, QlHostDescriptor* in, QlHostDescriptor* out) {
  Host& h = *s_host;
  std::lock_guard<std::mutex> hold(h.lock);
  HostCall call{command, {}, out ? out->size : 0};
  if (in && in->data) call.in.assign(static_cast<uint8_t*>(in->data), static_cast<uint8_t*>(in->data) + in->size);
  h.calls.push_back(call);
  switch (command) {
    case 2:
      // The handle is written even when startResult is a refusal; the returned code alone tells
      // the router that the start failed.
      if (out && out->data && out->size >= 4) std::memcpy(out->data, &h.handle, 4);
      return h.startResult;
    case 7: {
      const uint32_t state = h.polled < h.pollStates.size() ? h.pollStates[h.polled] : 2;
      // Counted after the state is picked but before the code and text are made, so the first poll
      // uses pollStates[0] and answers with code 101 and "poll 1".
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
    // Fills at most 8 bytes with a recognisable value, so a test can see that the host's answer
    // arrived in the caller's own block.
    case 3: std::memset(out->data, 0x33, out->size > 8 ? 8 : out->size); return 0;
    default: return 0;
  }
}

// The blocks a service manager passes in, wired by pointers at fixed offsets: control leads to
// hostInfo, hostInfo to the callback, and out to version, whose size of 20 stands in out's first
// bytes. The pointers refer to this same object, so it must not be copied or moved while in use. A
// controlSize of 48 is accepted and 40 is refused, though the buffer has 64 bytes either way.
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

// Reads the log without taking the lock, so call it only after ZlmCtrl has returned.
std::vector<uint32_t> commands(Host& h) {
  std::vector<uint32_t> out;
  for (const auto& c : h.calls) out.push_back(c.command);
  return out;
}

// Serves for its address: the test checks that the entry the host handed over is the one that gets
// bound.
ZLK_STATUS fakeEngine(uint32_t, void*, void*, uint32_t*, uint32_t, void*, uint32_t*, uint32_t, uint32_t, void*) {
  return 0;
}

}  // namespace

// The match ignores case and an ".exe" ending. A name that is not one of the 64-bit managers, the
// empty one included, gets NTCVNX.DLL. Only a name lookup is tested, so this runs as a plain test
// without a child process.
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
  // True already at this point, before a host is registered or has handed over an entry.
  EXPECT_TRUE(qlr::EngineBoundInProcess());

  // A block of the wrong size and one with the wrong signature are both refused with 2 before the
  // host is called, and neither leaves a host registered.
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
  // The host starts the engine (2) and is polled three times (7), with a report (14) after each
  // poll, for the scripted states 1, 1 and 2. Then the router fetches the engine's entry (13),
  // registers its own (11) and reports running (14). The indexes used below follow from this
  // order: 0 is the start, 1 the first poll, 2, 4 and 6 the reports, 7 to 9 the rest.
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 7, 14, 7, 14, 7, 14, 13, 11, 14}));
  ASSERT_EQ(h.calls.size(), 10u);
  const auto& start = h.calls[0].in;
  // The request's first field repeats its whole size, 551, so a change of layout has to change
  // both.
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
  // Index 2 belongs to poll 1, 4 to poll 2 and 6 to poll 3, so i / 2 gives the expected code, 101
  // to 103, and the text. All three reports carry state 1, even the one after the poll that
  // answered 2: running is reported only when both entries have been exchanged. The sequence
  // number must already be above 0 in the first report.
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
    // Equal to the six characters of "poll 1" and their closing zero. The host wrote 1 at this
    // offset of its answer, so the value is not merely passed through.
    EXPECT_EQ(u16(report.data() + 24), 7u);
  }
  const auto& name = h.calls[7].in;
  ASSERT_EQ(name.size(), 18u);
  EXPECT_EQ(u32(name.data() + 4), 77u);
  EXPECT_EQ(u16(name.data() + 8), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data() + 10), "cvnxID");
  const auto& entry = h.calls[8].in;
  ASSERT_EQ(entry.size(), 30u);
  // Opposite in direction to command 13: here the host is given the address of the router's own
  // entry, under the name by which the engine's was asked for.
  EXPECT_EQ(u64(entry.data() + 8), reinterpret_cast<uintptr_t>(&cvnxID));
  EXPECT_STREQ(reinterpret_cast<const char*>(entry.data() + 18), "cvnxID");
  const auto& running = h.calls[9].in;
  // The final report drops back to sequence number 0, where the starting reports were rising.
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
  // The return value is 14 with or without a host. What differs is the log: one report now, none
  // before the registration.
  EXPECT_EQ(ZlmCtrl(7, good.control, good.out), 14u);
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(u32(h.calls[0].in.data() + 8), 2u);
  h.calls.clear();
  uint8_t forwardOut[16] = {};
  const uint32_t forwardSize = sizeof forwardOut;
  // The caller's block begins with its size, 16, so its first byte is 0x10 before the call and can
  // be 0x33 afterwards only if the host's answer was written over it.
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
  // The host gets its context back with command 12 and then a last report of state 0. After that
  // the engine's entry is gone and command 7 no longer calls the host.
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
  // State 9 is neither starting (1) nor running (2), and the router gives up on it at once instead
  // of polling again.
  h.pollStates = {1, 9};
  s_host = &h;
  Blocks good;
  EXPECT_EQ(ZlmCtrl(2, good.control, good.out), 0xFFFFFFFFu);
  // Two polls with their reports, then two more reports at indexes 5 and 6. Commands 13 and 11 do
  // not appear: no entry is exchanged with an engine that failed.
  EXPECT_EQ(commands(h), (std::vector<uint32_t>{2, 7, 14, 7, 14, 14, 14}));
  // The failure is reported as state 4, by the start and by the command.
  EXPECT_EQ(u32(h.calls[5].in.data() + 8), 4u);
  EXPECT_EQ(u32(h.calls[5].in.data() + 12), 0xFFFFFFFFu);
  EXPECT_EQ(u32(h.calls[6].in.data() + 8), 4u);
  EXPECT_EQ(qlr::BoundEngineEntry(), nullptr);
  // Ends this registration before the next attempt. The log is cleared afterwards, so the calls
  // made by this command do not count there.
  ZlmCtrl(9, good.control, nullptr);

  // A host that refuses the start: its code.
  h.calls.clear();
  h.startResult = 1234;
  // The host's own code comes back, not 0xFFFFFFFF as for an engine that fails later, and no poll
  // follows a refused start.
  EXPECT_EQ(ZlmCtrl(2, good.control, good.out), 1234u);
  EXPECT_EQ(commands(h), (std::vector<uint32_t>{2, 14, 14}));
  ZlmCtrl(9, good.control, nullptr);
  s_host = nullptr;
}

// Goes through the administration entries with the router closed, running and closed again. Both
// entries use the same pattern of codes, 2097 to 2099 in one and 3097 to 3099 in the other: null
// pointer, buffer too small, unknown command.
R27_CHILD_TEST(RouterSvcHostAdmin, ReportsClientsAndState) {
  prepareStore();
  uint8_t record[8] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t size = 4;
  EXPECT_EQ(ZlkAdmin(3, nullptr, nullptr, record, &size), 2099);
  // Answered while the router is closed, with a count of 0. The record was filled with 0xEE, so
  // the zero was really written.
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 0u);
  EXPECT_EQ(CvnxidAdmin(3, nullptr, nullptr, record, &size), 3099);
  size = 8;
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 0);
  EXPECT_EQ(u32(record), 0u);
  EXPECT_EQ(u32(record + 4), 0u) << "Closed";

  T_CLIENTID id{};
  std::memcpy(&id.tag, "XY", 2);
  // The call answers 1, yet it starts the router and leaves this caller counted as its one client.
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
  ASSERT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  size = 2;
  EXPECT_EQ(ZlkAdmin(1, nullptr, nullptr, record, &size), 2098);
  // `size` is still 2, too small as well, so the null record is reported ahead of the size.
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
  // Four bytes are enough for ZlkAdmin's command 1 but not here, where the state follows the count
  // and the record takes 8.
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, record, &size), 3098);
  EXPECT_EQ(CvnxidAdmin(1, nullptr, nullptr, nullptr, &size), 3097);
  EXPECT_EQ(CvnxidAdmin(2, nullptr, nullptr, record, nullptr), 3097);

  // Stopping the only client closes the router, and both fields read 0 again.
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
  // The attribute record is built by hand: version and tag at the front, then the client id from
  // byte 16, so the process id at 26 and the two words at 28 and 30 are its bytes 10, 12 and 14.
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
  // Both lengths count the closing zero, 12 + 1 and 5 + 1. As with a direct submit, the engine is
  // given the buffer sizes, 64 and 16, instead.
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

// ---------------------------------------------------------------------------
// The in-process road through ZLKCALL, on the stand-in's records.

namespace {

// The stand-in loaded, bound and answering from the test engine's records.
struct BoundEngine {
  // Constructed before the constructor's body runs, so the library is loaded by the time cifStart
  // looks for it. A failure shows only in `ready`, which each test has to check first.
  Standin standin;
  bool ready = false;
  explicit BoundEngine(const char* script = "") {
    if (!standin.library || !standin.engine) return;
    ready = cifStart() == 0 && standin.engine(script) == 0;
  }
  // Also stops after a start that failed, which cifStop answers with 0 when nothing is bound.
  ~BoundEngine() {
    if (standin.library) cifStop();
  }
};

// ZLKCALL writes the data length back, so it works on a local copy, and a caller that wants the
// new value passes dataLengthOut. The key length is a single byte, which limits keys to 255.
ZLK_STATUS zlk(uint16_t op, uint8_t* pos, void* data, uint16_t dataLength, void* key, uint8_t keyLength,
               uint8_t keyNumber = 0, uint16_t* dataLengthOut = nullptr) {
  uint16_t length = dataLength;
  const ZLK_STATUS status = ZLKCALL(op, pos, data, &length, key, keyLength, keyNumber);
  if (dataLengthOut) *dataLengthOut = length;
  return status;
}


ZLK_STATUS insertRecord(uint8_t* pos, const std::string& record) {
  std::string data = record;
  char key[4] = {};
  return zlk(2, pos, data.data(), static_cast<uint16_t>(data.size()), key, 4);
}

// A get: its status, the record and the key it gave back.
ZLK_STATUS getRecord(uint16_t op, uint8_t* pos, const std::string& wanted, std::string* record,
                     std::string* key = nullptr) {
  // Records of up to 128 bytes fit; a longer reported length is cut to the buffer. An empty
  // `wanted` leaves the key zeroed, as the get-next calls use it, and the key handed back has 4
  // bytes in every case.
  char data[128] = {};
  char keyBuffer[4] = {};
  std::memcpy(keyBuffer, wanted.data(), std::min<size_t>(wanted.size(), 4));
  uint16_t length = 0;
  const ZLK_STATUS status = zlk(op, pos, data, sizeof data, keyBuffer, 4, 0, &length);
  if (record) *record = std::string(data, std::min<uint16_t>(length, sizeof data));
  if (key) *key = std::string(keyBuffer, 4);
  return status;
}

// Operation 49's old-style state in a 2-byte buffer.
uint16_t transState() {
  // The filler would read as 0xEEEE, so a buffer the call leaves untouched cannot pass for state 0
  // or 1. The call also makes the caller a client and starts the router if need be, which two
  // tests below rely on.
  uint8_t state[2] = {0xEE, 0xEE};
  EXPECT_EQ(zlk(49, nullptr, state, sizeof state, nullptr, 0), 0);
  return u16(state);
}

}  // namespace

R27_CHILD_TEST(RouterInProc, RecordsOnTheBoundEngine) {
  prepareStore();
  BoundEngine bound;
  ASSERT_TRUE(bound.ready) << dlerror();
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt_inproc/f.dat"), 0);
  EXPECT_EQ(pos[38], 203) << "the open mark";
  EXPECT_EQ(pos[37], 'L');
  EXPECT_EQ(u16(pos + 124), 65534);
  StandinCall call{};
  bound.standin.calls(&call);
  EXPECT_STREQ(call.key, "/tmp/qlrt_inproc/f.dat");

  const std::string a = std::string("k001") + std::string(20, 'a');
  const std::string b = std::string("k002") + std::string(20, 'b');
  EXPECT_EQ(insertRecord(pos, a), 0);
  EXPECT_EQ(insertRecord(pos, b), 0);
  EXPECT_EQ(insertRecord(pos, a), 5) << "the engine's duplicate-key status";
  std::string record, key;
  EXPECT_EQ(getRecord(5, pos, "k001", &record, &key), 0);
  EXPECT_EQ(record, a);
  EXPECT_EQ(getRecord(6, pos, "", &record, &key), 0);
  EXPECT_EQ(record, b);
  EXPECT_EQ(key, "k002");
  EXPECT_EQ(getRecord(6, pos, "", &record), 9) << "end of file, from the engine";
  EXPECT_EQ(getRecord(5, pos, "k009", &record), 4) << "not found, from the engine";

  // An update of the current record, seen by the next get-equal.
  ASSERT_EQ(getRecord(5, pos, "k002", &record), 0);
  // The update goes to the record that the get just above made current; the failed get before that
  // one could not serve.
  std::string changed = std::string("k002") + std::string(20, 'c');
  char keyBuffer[4] = {};
  EXPECT_EQ(zlk(3, pos, changed.data(), static_cast<uint16_t>(changed.size()), keyBuffer, 4), 0);
  EXPECT_EQ(getRecord(5, pos, "k002", &record), 0);
  EXPECT_EQ(record, changed);

  // Operation 15: the key text comes back terminated, in the local code page.
  char statKey[64];
  // Filled without a terminator, so the string comparison below holds only if the call writes the
  // closing zero itself.
  std::memset(statKey, 'x', sizeof statKey);
  uint8_t stat[32] = {};
  uint16_t statLength = 0;
  EXPECT_EQ(zlk(15, pos, stat, sizeof stat, statKey, sizeof statKey, 0, &statLength), 0);
  EXPECT_STREQ(statKey, "/tmp/qlrt_inproc/f.dat");
  // The engine's figure for the file, not the size of the records inserted, which are 24 bytes
  // long. The count after it is 2 because the duplicate was refused.
  EXPECT_EQ(u16(stat), 100u) << "the record length";
  EXPECT_EQ(u32(stat + 2), 2u) << "the record count";

  char closeKey[4] = {};
  EXPECT_EQ(zlk(1, pos, nullptr, 0, closeKey, 4), 0);
  EXPECT_EQ(getRecord(5, pos, "k001", &record), 3) << "the engine no longer knows the handle";
  // One entry for each call above, in order, with the refused insert, the failed gets and the get
  // after the close among them. Those statuses therefore came from the engine and not from the
  // router.
  const std::vector<uint32_t> expected = {0, 2, 2, 2, 5, 6, 6, 5, 5, 3, 5, 15, 1, 5};
  EXPECT_EQ(bound.standin.operations(), expected);
}

R27_CHILD_TEST(RouterInProc, TransactionsOnTheBoundEngine) {
  prepareStore();
  BoundEngine bound;
  ASSERT_TRUE(bound.ready) << dlerror();
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt_inproc/t.dat"), 0);
  const std::string a = std::string("k001") + std::string(10, 'a');
  std::string record;

  // Begin, insert, abort: the engine undoes the insert.
  EXPECT_EQ(zlk(19, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(transState(), 1u);
  EXPECT_EQ(insertRecord(pos, a), 0);
  EXPECT_EQ(zlk(21, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(getRecord(5, pos, "k001", &record), 4);
  EXPECT_EQ(transState(), 0u);
  // Operation 49 was called twice but is not in the list: the router answers it from its own
  // state.
  EXPECT_EQ(bound.standin.operations(), (std::vector<uint32_t>{0, 19, 2, 21, 5}));

  // An end the engine refuses: its status, and the transaction stays.
  ASSERT_EQ(bound.standin.engine("status 20 2 1\n"), 0);
  EXPECT_EQ(zlk(19, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(insertRecord(pos, a), 0);
  EXPECT_EQ(zlk(20, nullptr, nullptr, 0, nullptr, 0), 2);
  EXPECT_EQ(transState(), 1u) << "still in the transaction";
  EXPECT_EQ(zlk(20, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(transState(), 0u);
  EXPECT_EQ(getRecord(5, pos, "k001", &record), 0) << "committed";
  EXPECT_EQ(bound.standin.operations(), (std::vector<uint32_t>{19, 2, 20, 20, 5}));

  // Nested begins: the save points the engine wrote; an abort to the second
  // undoes what followed it.
  ASSERT_EQ(bound.standin.engine(""), 0);
  uint8_t savePoint[4] = {0xEE, 0xEE, 0, 0};
  EXPECT_EQ(zlk(2019, nullptr, nullptr, 0, savePoint, 4), 0);
  EXPECT_EQ(u16(savePoint), 1u);
  // Overwrites the 1 from the first begin, so the 2 must have been written by the second.
  std::memset(savePoint, 0xEE, 2);
  EXPECT_EQ(zlk(2019, nullptr, nullptr, 0, savePoint, 4), 0);
  EXPECT_EQ(u16(savePoint), 2u);
  const std::string b = std::string("k002") + std::string(10, 'b');
  EXPECT_EQ(insertRecord(pos, b), 0);
  // savePoint still holds 2 here. Only the insert after the second begin is undone and the
  // transaction itself goes on, so the plain abort below is needed to bring the state back to 0.
  EXPECT_EQ(zlk(2021, nullptr, nullptr, 0, savePoint, 4, 1), 0);
  EXPECT_EQ(getRecord(5, pos, "k002", &record), 4);
  EXPECT_EQ(zlk(21, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(transState(), 0u);

  // 74 and 39 from the engine's end count as success.
  for (const char* script : {"status 19 0 1\nstatus 20 74 1\n", "status 19 0 1\nstatus 20 39 1\n"}) {
    ASSERT_EQ(bound.standin.engine(script), 0);
    EXPECT_EQ(zlk(19, nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(transState(), 1u);
    // Unlike the status 2 above, which kept the transaction open, these two are turned into 0 and
    // the transaction is over.
    EXPECT_EQ(zlk(20, nullptr, nullptr, 0, nullptr, 0), 0) << script;
    EXPECT_EQ(transState(), 0u) << script;
  }
  // A begin the engine refuses leaves no transaction.
  ASSERT_EQ(bound.standin.engine("status 19 37 1\n"), 0);
  EXPECT_EQ(zlk(19, nullptr, nullptr, 0, nullptr, 0), 37);
  EXPECT_EQ(transState(), 0u);

  // Reset and stop reach the engine (as a reset); both answer 0.
  ASSERT_EQ(bound.standin.engine(""), 0);
  EXPECT_EQ(zlk(28, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(transState(), 0u);  // a new client
  EXPECT_EQ(zlk(25, nullptr, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(bound.standin.operations(), (std::vector<uint32_t>{28, 28}));
}

R27_CHILD_TEST(RouterInProc, VersionAndAttributeRecord) {
  prepareStore();
  BoundEngine bound;
  ASSERT_TRUE(bound.ready) << dlerror();
  // Operation 26 with 10 bytes: the router's record and the engine's.
  uint8_t version[10];
  // The 10 bytes are two records of 5, each two 16-bit numbers and a letter: the router's at 0 and
  // the engine's at 5.
  std::memset(version, 0xEE, sizeof version);
  uint16_t length = 0;
  EXPECT_EQ(zlk(26, nullptr, version, sizeof version, nullptr, 0, 0, &length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(u16(version), 11u);
  EXPECT_EQ(u16(version + 2), 30u);
  EXPECT_EQ(u16(version + 5), 7u);
  EXPECT_EQ(u16(version + 7), 90u);
  EXPECT_EQ(version[9], 'T');
  StandinCall call{};
  ASSERT_EQ(bound.standin.calls(&call), 1u);
  EXPECT_EQ(call.operation, 26u);
  // The router keeps the first 5 of the caller's 10 bytes for itself and offers the engine the
  // other 5.
  EXPECT_EQ(call.dataLength, 5u);
  EXPECT_EQ(call.maxData, 5u);
  // The block points at the attribute record of the bound engine's kind,
  // with bit 28 set for the engine.
  EXPECT_EQ(u16(call.attrib), 0x0700u);
  EXPECT_EQ(u16(call.attrib + 2), 0x4A4Bu) << "\"KJ\"";
  // The leading 5 already contains bit 28: 0x515D414D is 0x415D414D with 0x10000000 added.
  EXPECT_EQ(u32(call.attrib + 4), 0x515D414Du);
  EXPECT_EQ(u16(call.attrib + 16 + 12), 0x5257u) << "the client id follows";

  // A signed caller keeps the first bytes of its client id.
  T_CLIENTID id{};
  std::memcpy(id.data, "caller-123", 10);
  std::memcpy(&id.tag, "XY", 2);
  uint8_t state[2] = {};
  uint16_t stateLength = 2;
  EXPECT_EQ(ZLKCALLID(49, nullptr, state, &stateLength, nullptr, 0, 0, &id), 0);
  EXPECT_EQ(std::memcmp(id.data, "caller-123", 10), 0);
}

// A create whose second path the parser refuses: the code's status, and the
// bound engine is never called, through the entry and the in-process call.
R27_CHILD_TEST(RouterInProc, PathCodesOfACreate) {
  prepareStore();
  Standin standin;
  ASSERT_NE(standin.library, nullptr) << dlerror();
  ASSERT_EQ(cifStart(), 0);
  // The scripted code must apply to the second path alone. The `Parsed` below still expects 0 for
  // the first path while the code is in force.
  qlrtest::ScriptedPathParser parser;
  for (const auto& [code, status] : qlrtest::kPathCodes) {
    parser.answer(code);
    standin.script(0, 0xFFFFFFFFu);
    uint8_t pos[128] = {};
    char key[64] = "/tmp/qlrt_inproc/c.dat";
    char data[32] = {};
    std::memcpy(data, qlrtest::kBadPath, sizeof qlrtest::kBadPath);
    uint16_t length = sizeof qlrtest::kBadPath;
    // The key length 23 is the 22 characters of the path and its zero.
    EXPECT_EQ(ZLKCALL(14, pos, data, &length, key, 23, 129), status) << code;
    EXPECT_EQ(standin.calls(nullptr), 0u) << code;

    Parsed parsed("/tmp/qlrt_inproc/c.dat");
    // Fresh lengths for the second road, since ZLKCALL may have changed its own. The same data
    // then goes straight to the in-process submit, which must give the same status and leave the
    // count at 0.
    uint32_t dataLength = sizeof qlrtest::kBadPath, keyLength = 23;
    qlr::ZlkOpRequest r = createRequest(key, sizeof key, &keyLength, data, sizeof data, &dataLength);
    EXPECT_EQ(qlr::DuzeveDivevuzERI(&r, nullptr, &parsed.path), status) << code;
    EXPECT_EQ(standin.calls(nullptr), 0u) << code;
  }
  EXPECT_EQ(cifStop(), 0);
}

// With an engine bound, a server named as this machine's FPNW name is this
// machine: the open and the version operation's path stay here.
R27_CHILD_TEST(RouterInProc, FpnwNameIsThisMachine) {
  prepareStore();
  BoundEngine bound;
  ASSERT_TRUE(bound.ready) << dlerror();
  EXPECT_EQ(transState(), 0u);  // the router runs
  // Set once the router is running, so that its start cannot replace the name. The case differs
  // from the path's "fpnwsrv" on purpose: the match has to ignore it, and the engine still gets
  // the path as the caller wrote it.
  std::snprintf(qlr::g_config.fpnwName, sizeof qlr::g_config.fpnwName, "%s", "FpnwSrv");
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "\\\\fpnwsrv\\vol\\dir\\f.dat"), 0);
  EXPECT_EQ(pos[37], 'L');
  StandinCall call{};
  bound.standin.calls(&call);
  EXPECT_EQ(call.operation, 0u);
  EXPECT_STREQ(call.key, "\\\\fpnwsrv\\vol\\dir\\f.dat");
  EXPECT_EQ(qlr::g_status.remoteState.load(), qlr::kClosed) << "no remote attempt";

  // Operation 26 with 15 bytes and that path: the third record is the
  // bound engine's.
  uint8_t version[15];
  std::memset(version, 0xEE, sizeof version);
  char key[255] = "\\\\fpnwsrv\\vol\\f.dat";
  uint16_t length = 0;
  EXPECT_EQ(zlk(26, nullptr, version, sizeof version, key, static_cast<uint8_t>(std::strlen(key) + 1), 0, &length), 0);
  EXPECT_EQ(length, 15u);
  // With 15 bytes there are three records of 5. The one for the path, at 10, equals the bound
  // engine's at 5, which shows that the named server was taken for this machine.
  EXPECT_EQ(std::memcmp(version + 5, version + 10, 5), 0);
  EXPECT_EQ(u16(version + 10), 7u);
  EXPECT_EQ(version[14], 'T');
}
