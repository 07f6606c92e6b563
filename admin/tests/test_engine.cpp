// The library against the record-level test engine on loopback, through
// the real communications layer: connect, probe, login and access level,
// gets and sets that round-trip, refused requests that never reach the
// engine, and the engine's scripted faults.
#include <atomic>
#include <thread>

#include "admintest.h"

using namespace qlatest;

namespace {

// The name under which each case registers its engine and then connects to it.
constexpr const char* kName = "admin-engine";

// What connectTo hands back. It owns the engine, which therefore runs as long as this object
// lives. The starting values, -1 and 0xFFFF, are not what a successful connect leaves behind.
struct Connected {
  std::unique_ptr<qxtest::RlEngine> engine;
  int32_t handle = -1;
  uint16_t status = 0xFFFF;
};

// Starts an engine with the given script, registers it under kName and connects. The connect
// status is returned unchecked because some cases expect a refusal. If the engine does not start,
// the pointer stays null, so callers test it before anything else. The library must already be
// started, which is why each case creates its Started object first.
Connected connectTo(const std::string& script, const char* user, const char* password,
                    const std::string& version = "10.10") {
  Connected c;
  c.engine = startEngine(script, version);
  if (!c.engine) return c;
  EXPECT_TRUE(addEngine(kName, *c.engine));
  c.status = DBUConnect2(0, kName, user, password, &c.handle);
  return c;
}

// With this script line the engine accepts only the matching password for alice. Scripts without
// it let the cases log in as "u" with "p".
const char* kLogin = "admin-login alice wonder\n";

// The requests the engine saw for one component and option (kind without
// the UTF-8 mark; -1 any).
size_t countSeen(const qxtest::RlEngine& e, uint16_t component, uint16_t option, int kind = -1) {
  size_t n = 0;
  for (const Seen& s : seen(e))
    if (s.component == component && s.option == option && (kind < 0 || (s.kind & 0xFF) == kind)) ++n;
  return n;
}

// Follows one connection through its whole life: login, a get, a set, a second get, a series of
// errors, and the closed handle. At the end it looks at the blocks the engine received, to check
// what the library really sent.
ADMIN_TEST(AdminEngine, LoginGivesFullAccessAndValuesRoundTrip) {
  Started started;
  Connected c = connectTo(std::string(kLogin) + "admin-value 1 1000 0a0b0c0d\n", "alice", "wonder");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  ASSERT_GE(c.handle, 0);
  uint8_t value[8] = {};
  ASSERT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(Bytes(value, value + 4), (Bytes{10, 11, 12, 13}));
  // Five bytes replace a value of four, so the second get also shows that the engine took over the
  // new size.
  const uint8_t next[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(DBUSetInfo(c.handle, 1, 1000, sizeof next, next), 0u);
  // Cleared so that the second get cannot pass on bytes left from the first; the sixth byte must
  // then still be 0.
  std::memset(value, 0, sizeof value);
  ASSERT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof value, value), 0u);
  EXPECT_EQ(Bytes(value, value + 6), (Bytes{1, 2, 3, 4, 5, 0}));
  // Unknown options and components are the engine's answers.
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 999, 0, nullptr, sizeof value, value), 4084u);
  EXPECT_EQ(DBUGetInfo(c.handle, 13, 1, 0, nullptr, sizeof value, value), 4080u);
  // A component the connection has no session for.
  EXPECT_EQ(DBUGetInfo(c.handle, 3, 1, 0, nullptr, sizeof value, value), 4083u);
  EXPECT_EQ(DBUGetInfo(c.handle, 7, 1, 0, nullptr, sizeof value, value), 4083u);
  // A short receive size gets the size needed from the engine.
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, 2, value), 4086u);

  // The probe went to component 1 as kind 6, the login as kind 4 with the
  // UTF-8 mark (10.10), and nothing was malformed.
  const std::vector<Seen> s = seen(*c.engine);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0].component, 1u);
  EXPECT_EQ(s[0].kind, DBU_KIND_VERSION_NEW);
  EXPECT_EQ(s[1].component, 1u);
  EXPECT_EQ(s[1].kind, DBU_KIND_LOGIN | DBU_KIND_UTF8);
  EXPECT_TRUE(malformed(*c.engine).empty());
  // No terminal session here; the client id's tag and process word.
  EXPECT_EQ(u16(s[0].bytes.data() + DBU_BLOCK_HEADER + 10), 0xFFFFu);
  EXPECT_EQ(s[0].bytes[DBU_BLOCK_CLIENT_TAG], 'U');
  EXPECT_EQ(s[0].bytes[DBU_BLOCK_CLIENT_TAG + 1], 'R');
  // Only the low 16 bits of the process id are sent, so process 70000 would appear as 4464.
  EXPECT_EQ(u16(s[0].bytes.data() + DBU_BLOCK_PROCESS_WORD), static_cast<uint16_t>(getpid()));
  // The password never travels as it was typed.
  const std::string login(s[1].bytes.begin(), s[1].bytes.end());
  // Searches the entire login block, not only the field meant for the password.
  EXPECT_EQ(login.find("wonder"), std::string::npos);
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
  // After the disconnect the handle no longer names a connection, and the call ends with 4033.
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof value, value), 4033u);
}

// A connect without user name and password succeeds, but with limited access. Calls outside that
// access get 4116 from the library itself, even though the script gives the engine values for
// them.
ADMIN_TEST(AdminEngine, EmptyCredentialsGiveReadOnly) {
  Started started;
  Connected c = connectTo(std::string(kLogin) + "admin-value 1 5203 01\nadmin-value 1 1000 02\n"
                                                "admin-value 1 4130 03\nadmin-value 25 4165 04\n",
                          "", "");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  ASSERT_GE(c.handle, 0);
  uint8_t v[4] = {};
  const uint8_t one = 1;
  // The last member says whether the request may arrive at the engine. Option 5203 can be read but
  // not set, 1000 allows neither, and 4130 allows both, so access depends on the option and the
  // direction together.
  struct Case {
    bool set;
    uint16_t component, option, status;
    bool reaches;
  } cases[] = {
      {true, 1, 5203, 4116, false}, {true, 1, 1000, 4116, false}, {false, 1, 5203, 0, true},
      {false, 1, 1000, 4116, false}, {false, 1, 4130, 0, true},   {false, 25, 4165, 0, true},
      {true, 1, 4130, 0, true},
  };
  for (const Case& k : cases) {
    // Several cases use the same option, so the count is compared with its value just before the
    // call. For 5203 the refused set leaves it at 0 and the later get raises it to 1.
    const size_t before = countSeen(*c.engine, k.component, k.option);
    const uint16_t status = k.set ? DBUSetInfo(c.handle, k.component, k.option, 1, &one)
                                  : DBUGetInfo(c.handle, k.component, k.option, 0, nullptr, sizeof v, v);
    EXPECT_EQ(status, k.status) << k.set << " " << k.component << "/" << k.option;
    EXPECT_EQ(countSeen(*c.engine, k.component, k.option), before + (k.reaches ? 1 : 0))
        << k.set << " " << k.component << "/" << k.option;
  }
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// A named user with a wrong password is not given the read-only access that empty credentials get:
// the connect fails with 4112 and yields no handle.
ADMIN_TEST(AdminEngine, RefusalWithUserNameCloses) {
  Started started;
  Connected c = connectTo(kLogin, "alice", "wrong");
  ASSERT_TRUE(c.engine);
  EXPECT_EQ(c.status, 4112u);
  EXPECT_EQ(c.handle, -1);
  // The entry was given back: the next connect takes entry 0 again.
  int32_t again = -5;
  // The engine is still running and registered, so the right password works at once.
  ASSERT_EQ(DBUConnect2(0, kName, "alice", "wonder", &again), 0u);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(DBUDisconnect(&again), 0u);
}

// Component 1 is probed first and does not give the version here, so the probe is repeated at
// component 5. The login then goes to the component that answered.
ADMIN_TEST(AdminEngine, ProbeMovesToComponent5) {
  Started started;
  Connected c = connectTo("admin-version 5 10.10 NTSV\n", "u", "p");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  const std::vector<Seen> s = seen(*c.engine);
  // An exact count: two probes and one login, with no further attempts.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].component, 1u);
  EXPECT_EQ(s[1].component, 5u);
  EXPECT_EQ(s[1].kind, DBU_KIND_VERSION_NEW);
  EXPECT_EQ(s[2].component, 5u);
  EXPECT_EQ(s[2].kind & 0xFF, DBU_KIND_LOGIN);
  DbuVersionRecord v{};
  ASSERT_EQ(DBUGetVersion(c.handle, 5, 0, sizeof v, &v), 0u);
  EXPECT_EQ(v.type, 2u);
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 10u);
  // Compares exactly four bytes, without relying on a zero after them.
  EXPECT_EQ(std::string(v.platform, 4), "NTSV");
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// An engine that does not know the newer version request gets a second probe of the older kind
// before the login, so connecting takes three requests instead of two.
ADMIN_TEST(AdminEngine, OldVersionKindIsRepeated) {
  Started started;
  Connected c = connectTo("admin-version 1 9.50 UXSV\nadmin-old-version 1\n", "u", "p");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  const std::vector<Seen> s = seen(*c.engine);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, DBU_KIND_VERSION_NEW);
  EXPECT_EQ(s[1].kind, DBU_KIND_VERSION);
  EXPECT_EQ(s[2].kind, DBU_KIND_LOGIN);  // 9.50 takes no UTF-8
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// The mark depends on the engine's version: 10.00 logs in without it, 10.10 and 11.5 with it. Each
// round runs a new engine under the same name, and the count of two requests shows that the
// connect reached that engine and not an earlier one.
ADMIN_TEST(AdminEngine, Utf8MarkFollowsTheEngineVersion) {
  Started started;
  struct Case {
    const char* version;
    uint16_t loginKind;
  } cases[] = {{"10.10", DBU_KIND_LOGIN | DBU_KIND_UTF8}, {"10.00", DBU_KIND_LOGIN}, {"11.5", DBU_KIND_LOGIN | DBU_KIND_UTF8}};
  for (const Case& k : cases) {
    Connected c = connectTo("", "u", "p", k.version);
    ASSERT_TRUE(c.engine);
    ASSERT_EQ(c.status, 0u) << k.version;
    const std::vector<Seen> s = seen(*c.engine);
    ASSERT_EQ(s.size(), 2u) << k.version;
    EXPECT_EQ(s[1].kind, k.loginKind) << k.version;
    // DBUGetInfo2 of a caller whose text is not UTF-8 carries no mark.
    uint8_t v[4];
    // 4084 is the engine's answer for an option it does not have, so the request did arrive and
    // its kind can be checked next.
    EXPECT_EQ(DBUGetInfo2(c.handle, 1, 77, 0, nullptr, sizeof v, v), 4084u);
    EXPECT_EQ(seen(*c.engine).back().kind, DBU_KIND_GET);
    EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
  }
}

// The first argument 1 declares the caller's text to be UTF-8, which an engine at 10.00 does not
// take. Connecting still works, but DBUGetInfo2 refuses with 4033 before anything is sent, as the
// unchanged request count shows.
ADMIN_TEST(AdminEngine, UnmarkedUtf8CallerIsRefusedByGetInfo2) {
  Started started;
  auto engine = startEngine("", "10.00");
  ASSERT_TRUE(engine);
  ASSERT_TRUE(addEngine(kName, *engine));
  int32_t handle = -1;
  ASSERT_EQ(DBUConnect2(1, kName, "u", "p", &handle), 0u);
  const size_t before = seen(*engine).size();
  uint8_t v[4];
  EXPECT_EQ(DBUGetInfo2(handle, 1, 77, 0, nullptr, sizeof v, v), 4033u);
  EXPECT_EQ(seen(*engine).size(), before);
  EXPECT_EQ(DBUDisconnect(&handle), 0u);
}

// The engine holds 50 bytes and is told to send them although only 20 were asked for. Without that
// script line a short receive size gives 4086; here the library has to cut the reply itself.
ADMIN_TEST(AdminEngine, LongReplyFillsTheBufferOnly) {
  Started started;
  Connected c = connectTo("admin-value 1 1000 fill:50\nadmin-long-reply\n", "u", "p");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  uint8_t v[32];
  std::memset(v, 0xAB, sizeof v);
  ASSERT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, 20, v), 0u);
  // The engine's fill pattern is i * 7 + 3 in one byte: 3, 10, 17 and so on. From index 20 on, the
  // guard value must be intact.
  for (uint32_t i = 0; i < sizeof v; ++i) EXPECT_EQ(v[i], i < 20 ? static_cast<uint8_t>(i * 7 + 3) : 0xAB) << i;
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// The scripted faults are used up in turn, so the order of the calls matters: the first two
// requests get status 4111, the third an overlong declaration, and the fourth a dropped
// connection.
ADMIN_TEST(AdminEngine, ScriptedFaultsGiveStatuses) {
  Started started;
  // A reply that declares more than it holds; a dropped connection.
  Connected c = connectTo("admin-value 1 1000 0102\nadmin-status 1 1000 4111 2\nadmin-reply-extra 40\nadmin-drop\n",
                          "u", "p");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  uint8_t v[64];
  // The guard value shows that a failed get writes nothing into the caller's buffer.
  std::memset(v, 0xAB, sizeof v);
  // An engine's own status comes back unchanged, the buffer untouched.
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof v, v), 4111u);
  EXPECT_EQ(DBUSetInfo(c.handle, 1, 1000, 1, v), 4111u);
  for (uint8_t b : v) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof v, v), 4094u);
  for (uint8_t b : v) EXPECT_EQ(b, 0xAB);
  // The lost connection gives the same status as the reply with the wrong size.
  EXPECT_EQ(DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof v, v), 4094u);
  for (uint8_t b : v) EXPECT_EQ(b, 0xAB);
  // Disconnecting succeeds even though the connection has already gone.
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// The get runs on its own thread because it blocks until the engine dies. The case asks only for
// some error, not for a particular one.
ADMIN_TEST(AdminEngine, HangingEngineThatDiesGivesAStatus) {
  Started started;
  Connected c = connectTo("admin-value 1 1000 0102\nadmin-hang\n", "u", "p");
  ASSERT_TRUE(c.engine);
  ASSERT_EQ(c.status, 0u);
  // The library's statuses are 16 bits wide, so -1 in an int can only mean that the call has not
  // returned.
  std::atomic<int> status{-1};
  std::thread t([&] {
    uint8_t v[8];
    status = DBUGetInfo(c.handle, 1, 1000, 0, nullptr, sizeof v, v);
  });
  // Waits until the engine has the request. Killing it earlier could fail the call while sending,
  // not while waiting for the reply.
  EXPECT_TRUE(qxtest::waitUntil([&] { return countSeen(*c.engine, 1, 1000) == 1; }, 10000));
  EXPECT_EQ(status.load(), -1);
  // Has to come before the join, which would otherwise wait for a call that gets no reply.
  c.engine->kill();
  t.join();
  EXPECT_NE(status.load(), 0);
  EXPECT_NE(status.load(), -1);
  EXPECT_EQ(DBUDisconnect(&c.handle), 0u);
}

// Goes below the admin functions and sends hand-made blocks through the communications layer,
// since those functions build only well-formed ones. Each case changes one byte of a good block
// and expects the engine to refuse it and to name the reason.
ADMIN_TEST(AdminEngine, MalformedBlocksAreRefused) {
  Started started;
  auto engine = startEngine("");
  ASSERT_TRUE(engine);
  ASSERT_TRUE(addEngine(kName, *engine));
  using Open = NL_STATUS (*)(uint32_t*, const char*, uint32_t, uint32_t, uint32_t);
  using Transact = NL_STATUS (*)(uint32_t, void*, void*, uint32_t);
  using Close = NL_STATUS (*)(uint32_t);
  const Open open = layerSymbol<Open>("nlOpenSessionByName");
  const Transact transact = layerSymbol<Transact>("nlTransactRequest");
  const Close close = layerSymbol<Close>("nlCloseSession");
  ASSERT_TRUE(open && transact && close);
  uint32_t session = 0;
  ASSERT_EQ(open(&session, kName, 0, DBU_CLIENT_TAG_WORD, 1), 0u);
  // A good get block, spoiled one way at a time.
  DbuRequestHeader h{};
  std::memcpy(&h.magic, "UAPI", 4);
  h.kind = DBU_KIND_GET;
  h.status = 0xFFFF;
  h.component = 1;
  h.option = 5;
  h.sendSize = 3;
  h.receiveSize = 8;
  // Layout of the block: the total size in byte 0, the component word ending at byte 3, the
  // header's offset in byte 6, the client id at 28, the request header at 32 and the send data at
  // 70.
  Bytes good(80, 0);
  good[1] = 0;
  good[2] = 0, good[3] = 1;
  good[6] = 32;
  good[15] = 7;
  good[28] = 'U', good[29] = 'R';
  std::memcpy(good.data() + 32, &h, sizeof h);
  // Copies the literal's closing zero too. It lands at 73, the byte that the "zero byte" case
  // spoils, and makes the total 74.
  std::memcpy(good.data() + 70, "abc", 4);
  good.resize(74);
  good[0] = 74;
  // Offsets count from the start of the block, so fields of the request header are 32 plus their
  // own offset: the kind is at 36 and the status at 40. The component word case is a mismatch, 5
  // in the block against 1 in the header.
  struct Case {
    const char* name;
    uint32_t at;
    uint8_t value;
    const char* reason;
  } cases[] = {
      {"magic", 32, 'X', "magic"},
      {"header offset", 6, 33, "header offset"},
      {"component word", 3, 5, "component word"},
      {"client id", 28, 'Z', "client id"},
      {"kind", 36, 9, "kind"},
      {"zero byte", 73, 'x', "send buffer's zero byte"},
      {"slot", 32 + 24, 2, "send buffer's place"},
      {"status", 32 + 8, 0, "status"},
  };
  for (const Case& k : cases) {
    // A fresh copy each time, so no case carries the damage of the one before.
    Bytes b = good;
    b[k.at] = k.value;
    // The same buffer receives the reply, so it is enlarged to the full capacity announced to the
    // layer. The size in byte 0 stays 74.
    b.resize(DBU_BLOCK_CAPACITY);
    // The exchange itself succeeds; the refusal comes back in the status word of the reply's
    // header.
    ASSERT_EQ(transact(session, b.data(), b.data(), DBU_BLOCK_CAPACITY), 0u) << k.name;
    EXPECT_EQ(u16(b.data() + 32 + 8), 4033u) << k.name;
    const std::vector<std::string> notes = malformed(*engine);
    ASSERT_FALSE(notes.empty()) << k.name;
    EXPECT_EQ(notes.back(), k.reason) << k.name;
  }
  Bytes b = good;
  b.resize(DBU_BLOCK_CAPACITY);
  // The unspoiled block goes last, over the same session. It shows that the refusals came from the
  // changed bytes and that the session is still usable after them.
  ASSERT_EQ(transact(session, b.data(), b.data(), DBU_BLOCK_CAPACITY), 0u);
  EXPECT_EQ(u16(b.data() + 32 + 8), 4084u);  // well formed: an unknown option
  EXPECT_EQ(close(session), 0u);
}

// Two handles to one engine are used at the same time, 200 gets each. The components hold values
// of different lengths, 306 and 100 bytes, so a reply delivered to the wrong thread or a shared
// buffer would show up.
ADMIN_TEST(AdminEngine, TwoThreadsOnTwoConnections) {
  Started started;
  auto engine = startEngine("admin-value 1 1000 fill:306\nadmin-value 5 1000 fill:100\n");
  ASSERT_TRUE(engine);
  ASSERT_TRUE(addEngine(kName, *engine));
  int32_t first = -1, second = -1;
  ASSERT_EQ(DBUConnect2(0, kName, "u", "p", &first), 0u);
  ASSERT_EQ(DBUConnect2(0, kName, "u", "p", &second), 0u);
  auto run = [](int32_t handle, uint16_t component, uint32_t size, std::atomic<int>* bad) {
    for (int i = 0; i < 200; ++i) {
      // New and zeroed in each round, so an earlier reply cannot be mistaken for this one, and ten
      // bytes larger than the value.
      std::vector<uint8_t> v(size + 10, 0);
      if (DBUGetInfo(handle, component, 1000, 0, nullptr, static_cast<uint32_t>(v.size()), v.data()) != 0) ++*bad;
      // The pattern wraps at a byte: index 36 gives 255 and index 37 gives 262 - 256 = 6. The loop
      // stops at the first difference, so a wrong reply counts once, however many bytes differ.
      for (uint32_t j = 0; j < size; ++j)
        if (v[j] != static_cast<uint8_t>(j * 7 + 3)) {
          ++*bad;
          break;
        }
    }
  };
  std::atomic<int> bad{0};
  std::thread a(run, first, 1, 306, &bad), b(run, second, 5, 100, &bad);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(DBUDisconnect(&first), 0u);
  EXPECT_EQ(DBUDisconnect(&second), 0u);
}

}  // namespace

namespace {

// The deliverable itself, loaded while a thread already runs: that
// thread's first request makes its buffer; unloading ends the library.
ADMIN_TEST(AdminEngine, ThreadOlderThanTheLibrary) {
  // Carries the hand-over between the threads: 0 is waiting, 1 means the library is ready, 2 means
  // the request is done, and 3 means the case ended early.
  std::atomic<int> step{0};
  std::atomic<int> status{-1};
  using GetInfo = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t, void*);
  std::atomic<GetInfo> getInfo{nullptr};
  std::atomic<int32_t> handle{-1};
  // Started before dlopen, since the point of the case is a thread that existed before the library
  // was loaded. It calls through the pointer published in getInfo.
  std::thread older([&] {
    qxtest::waitUntil([&] { return step.load() != 0; }, 20000);
    if (step.load() != 1) return;  // the case gave up
    uint8_t v[8] = {};
    status = getInfo.load()(handle.load(), 1, 1000, 0, nullptr, sizeof v, v);
    step = 2;
  });
  // The thread ends on every way out of the case.
  struct Join {
    // Joins the thread when an assertion leaves the case early, as destroying a joinable
    // std::thread ends the process. It is declared after the thread and step, so it is destroyed
    // before them.
    std::thread& thread;
    std::atomic<int>& step;
    ~Join() {
      int expected = 0;
      // Changes only 0 to 3. If the request is already under way or done, step stays as it is and
      // the thread finishes normally.
      step.compare_exchange_strong(expected, 3);
      if (thread.joinable()) thread.join();
    }
  } join{older, step};
  auto engine = startEngine("admin-value 1 1000 0102\n");
  ASSERT_TRUE(engine);
  // This case has no Started object, so it writes the protocol setting itself, before DBUStart
  // runs.
  setString(kSettingsKey, u"Supported protocols", "TCPIP");
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so each function used below is
  // fetched with dlsym.
  void* library = dlopen(QLATEST_QLADMIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto start = reinterpret_cast<uint16_t (*)()>(dlsym(library, "DBUStart"));
  auto stop = reinterpret_cast<uint16_t (*)()>(dlsym(library, "DBUStop"));
  auto connect = reinterpret_cast<uint16_t (*)(uint16_t, const char*, const char*, const char*, int32_t*)>(
      dlsym(library, "DBUConnect2"));
  auto disconnect = reinterpret_cast<uint16_t (*)(int32_t*)>(dlsym(library, "DBUDisconnect"));
  getInfo = reinterpret_cast<GetInfo>(dlsym(library, "DBUGetInfo"));
  ASSERT_TRUE(start && stop && connect && disconnect && getInfo.load());
  ASSERT_EQ(start(), 0u);
  ASSERT_TRUE(addEngine(kName, *engine));
  int32_t h = -1;
  ASSERT_EQ(connect(0, kName, "u", "p", &h), 0u);
  // The handle and the function pointer must be stored before step becomes 1, because the other
  // thread reads both as soon as it sees that value.
  handle = h;
  step = 1;
  EXPECT_TRUE(qxtest::waitUntil([&] { return step.load() == 2; }, 20000));
  older.join();  // its buffer is freed before the library goes
  EXPECT_EQ(status.load(), 0);
  // The order is fixed: disconnect, stop, then unload. After dlclose none of the fetched pointers
  // may be called.
  EXPECT_EQ(disconnect(&h), 0u);
  EXPECT_EQ(stop(), 0u);
  dlclose(library);
}

}  // namespace
