// Opens, records, routes, retries, transactions and position blocks end to
// end: the router's wide entry, the local channel and the test engine, whose
// record file shows the bytes the router sent.
#include <gtest/gtest.h>

#include <qlclient/qxlib.h>
#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>
#include <qxcore/qxhost.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pathcodes.h"
#include "python_oracle.h"
#include "qxtest_resolver.h"
#include "qxtest_rlengine.h"
#include "remote/remote.h"
#include "route/route.h"
#include "routetest.h"

namespace {

// The variable exists only for its initializer, which registers the environment before main runs
// the tests. Googletest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] auto* const s_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

using Bytes = std::vector<uint8_t>;
using qlsrb::getU16;
using qlsrb::getU32;
using qxtest::RlEngine;
using qxtest::RlEngineConfig;

// A client of the wide entry, with an id word of its own.
struct Client {
  // The last 16 bytes identify the client: the words at 16 + 10, 12 and 14 hold the process id, a
  // fixed word and the id word. Two clients in one process therefore differ only in the id word,
  // which is how a test makes a second client that must not reach the first one's sessions.
  uint8_t attrib[32] = {};
  explicit Client(uint16_t idWord = 1) {
    qlsrb::putU16(attrib, 0x0700);
    qlsrb::putU16(attrib + 2, 0x4B6B);
    qlsrb::putU16(attrib + 16 + 10, static_cast<uint16_t>(getpid()));
    qlsrb::putU16(attrib + 16 + 12, 0x5257);
    qlsrb::putU16(attrib + 16 + 14, idWord);
  }
  ZLK_STATUS call(uint32_t op, uint8_t* pos, void* data, uint32_t* dataLength, uint32_t maxData, void* key,
                  uint32_t* keyLength, uint32_t maxKey, uint32_t keyNumber) {
    // A null length pointer is replaced by a local zero, so operations without data or key still
    // hand the router a valid address. The attribute block goes along with every call.
    uint32_t noData = 0, noKey = 0;
    return cvnxUTF8PathID(op, pos, data, dataLength ? dataLength : &noData, maxData, key, keyLength ? keyLength : &noKey,
                          maxKey, keyNumber, attrib);
  }
  // Open (or create) of a path with an owner name.
  ZLK_STATUS open(uint8_t* pos, const std::string& path, int32_t mode = 0, std::string owner = std::string("owner12\0", 8),
                  uint32_t op = 0) {
    // The zero is part of the key and is counted in its length. The owner is taken by value
    // because the call gets a writable pointer, so the caller's text cannot change.
    std::string key = path;
    key.push_back('\0');
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    uint32_t dataLength = static_cast<uint32_t>(owner.size());
    return call(op, pos, owner.data(), &dataLength, dataLength, key.data(), &keyLength, keyLength,
                static_cast<uint32_t>(mode));
  }
  ZLK_STATUS insert(uint8_t* pos, const std::string& record) {
    // Sends a copy, since the data pointer is writable, and offers a zeroed key buffer of 255
    // bytes at key number 0.
    std::string data = record;
    uint32_t dataLength = static_cast<uint32_t>(data.size());
    char key[255] = {};
    uint32_t keyLength = sizeof key;
    return call(2, pos, data.data(), &dataLength, dataLength, key, &keyLength, sizeof key, 0);
  }
  // A get: the record and key it returned.
  ZLK_STATUS get(uint32_t op, uint8_t* pos, std::string* record, std::string key = std::string(),
                 uint32_t keyNumber = 0) {
    // Without a key the whole 255-byte buffer is announced; with one, only its own length, so
    // "K002" is passed as 4 bytes. The returned length is capped at the buffer size before the
    // record is built, as a reply may name more bytes than fit.
    char data[256] = {};
    uint32_t dataLength = sizeof data;
    char keyBuffer[255] = {};
    std::memcpy(keyBuffer, key.data(), key.size());
    uint32_t keyLength = key.empty() ? sizeof keyBuffer : static_cast<uint32_t>(key.size());
    const ZLK_STATUS status = call(op, pos, data, &dataLength, sizeof data, keyBuffer, &keyLength, sizeof keyBuffer, keyNumber);
    if (record) *record = std::string(data, std::min<uint32_t>(dataLength, sizeof data));
    return status;
  }
  // For operations that carry neither data nor key. The position block may be null where no file
  // is involved, as for the transaction calls 19, 20 and 21 and the reset 28.
  ZLK_STATUS simple(uint32_t op, uint8_t* pos, uint32_t keyNumber = 0) {
    return call(op, pos, nullptr, nullptr, 0, nullptr, nullptr, 0, keyNumber);
  }
};

// The key sits in the first bytes and the fill character pads the record to 100, so a record tells
// by its fill which write it came from.
std::string record100(const std::string& key, char fill) {
  std::string r = key;
  r.resize(100, fill);
  return r;
}

// The request blocks the engine received (slots only), and their fields.
struct Received {
  // Filled once in the constructor. Requests sent later are not in it, so the tests build a new
  // object whenever they want a current count.
  std::vector<Bytes> blocks;
  explicit Received(const RlEngine& e) {
    for (const auto& r : e.received())
      if (r.face == 'S' && r.bytes.size() >= 32) blocks.push_back(r.bytes);
  }
  // The letter K in the word at offset 2 marks the older block layout. The accessors below ask
  // here first, because operation, key, data and key number sit at other offsets and in narrower
  // fields there.
  static bool old(const Bytes& b) { return getU16(&b[2]) == 'K'; }
  static uint32_t op(const Bytes& b) { return old(b) ? getU16(&b[46]) : getU32(&b[36]); }
  std::vector<Bytes> of(uint32_t operation) const {
    std::vector<Bytes> out;
    for (const auto& b : blocks)
      if (op(b) == operation) out.push_back(b);
    return out;
  }
  static Bytes part(const Bytes& b, uint32_t offsetAt, uint32_t length) {
    const uint32_t at = getU32(&b[offsetAt]);
    // The length is compared with what remains after the offset instead of adding the two, so
    // large values cannot wrap past the check. A field that points outside the block gives an
    // empty result.
    if (at > b.size() || length > b.size() - at) return Bytes();
    return Bytes(b.begin() + at, b.begin() + at + length);
  }
  static Bytes key(const Bytes& b) { return old(b) ? part(b, 48, b[52]) : part(b, 52, getU32(&b[56])); }
  // The data sent: from its offset to the end of the block.
  static Bytes data(const Bytes& b) {
    const uint32_t at = getU32(&b[old(b) ? 32 : 40]);
    return at <= b.size() ? Bytes(b.begin() + at, b.end()) : Bytes();
  }
  static int32_t keyNumber(const Bytes& b) {
    // Both widths are read as signed, so a -1 comes out as -1 whether it was sent as one byte 0xFF
    // or as 0xFFFFFFFF.
    return old(b) ? static_cast<int8_t>(b[53]) : static_cast<int32_t>(getU32(&b[64]));
  }
};

std::string hostShortName() {
  char name[56] = {};
  if (QXGetHostNameA(name, sizeof name) != 0) return "FakeSrvName";
  // Makes sure of a terminator before the text is used. The name is then cut at its first dot;
  // without a dot, find gives npos and the whole name stays.
  name[sizeof name - 1] = 0;
  std::string s(name);
  return s.substr(0, s.find('.'));
}

std::string userName() {
  char user[256] = {};
  // The same fallback as the expected context needs: "unknown" when the name cannot be read or is
  // empty.
  return xGetUserName(user, sizeof user) && user[0] ? std::string(user) : std::string("unknown");
}

// Python's login-name scramble of a text, as hex.
std::string pythonScramble(const std::string& text) {
  // The text is turned into one byte per character with Latin-1 before it is scrambled. The steps
  // chain on each other: "ab" becomes 9f80, where the second byte already depends on the scrambled
  // first one.
  const char* program = R"PY(
import sys
b = bytearray(sys.argv[1].encode('latin-1'))
n = len(b) % 256
n = n - 256 if n >= 128 else n
if n:
    b[0] = (-b[0]) & 255
    if 2 <= n <= 127:
        for i in range(1, n):
            s = (b[i - 1] + b[i]) & 255
            r = i % 8
            b[i] = ((s >> r) | (s << (8 - r))) & 255
print(b.hex())
)PY";
  const qxtest::PythonRun run = qxtest::runPython(program, {text});
  EXPECT_EQ(run.status, 0) << run.out;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

// A script line "status 105 84 2" makes the engine answer operation 105 with status 84 twice, then
// normally again; "set" lines change what it puts into a reply. The result is null when the engine
// does not start, so callers assert on it before use.
std::unique_ptr<RlEngine> startEngine(const std::string& version, const std::string& mode = "buffer",
                                      const std::string& script = std::string(), uint32_t maxData = 4096) {
  RlEngineConfig config;
  config.mode = mode;
  config.version = version;
  config.maxData = maxData;
  config.script = script;
  std::string error;
  auto engine = RlEngine::start(config, qlrtest::childDir(), &error);
  EXPECT_TRUE(engine) << error;
  return engine;
}

// ---------------------------------------------------------------------------
// Round trips

void roundTrip(const std::string& version, const std::string& mode) {
  qlrtest::prepareStore();
  auto engine = startEngine(version, mode);
  ASSERT_TRUE(engine);
  // The versions differ in two ways that this test has to follow: 6.20 alone uses the old block
  // layout, and from 7.00 on the file handle has 32 bits instead of 16.
  const bool oldStyle = version == "6.20";
  const bool handle32 = version == "7.00" || version == "7.90";
  Client client;
  uint8_t pos[128] = {};
  // A name with a character outside ASCII: CP437 for 7.00, UTF-8 for 7.90.
  const std::string path = "/tmp/qlrt/f\xC3\xA4.dat";
  ASSERT_EQ(client.open(pos, path), 0);
  // 203 at offset 38 marks the block as open, and a successful close sets it back to 0. The word
  // at 124 is the index of the session that serves the file.
  EXPECT_EQ(pos[38], 203);
  EXPECT_EQ(pos[37], 'L');
  const uint16_t index = getU16(pos + 124);
  qlr::RouterSession* session = qlr::SessionAt(index);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->engineSession, qlr::kLocalEngineSession);
  // The wide handle is kept at offset 90, the 16-bit one at 126. 0x100 is the first handle the
  // test engine gives out.
  if (handle32) EXPECT_EQ(getU32(pos + 90), 0x100u);
  else EXPECT_EQ(getU16(pos + 126), 0x100u);

  const std::vector<std::string> records = {record100("K001", 'a'), record100("K002", 'b'), record100("K003", 'c')};
  for (const auto& r : records) ASSERT_EQ(client.insert(pos, r), 0);
  std::string got;
  ASSERT_EQ(client.get(5, pos, &got, "K002"), 0);
  EXPECT_EQ(got, records[1]);
  EXPECT_EQ(getU32(pos + 41), 2u) << "the engine's position of the record";
  ASSERT_EQ(client.get(6, pos, &got), 0);
  EXPECT_EQ(got, records[2]);
  {
    // Replaces the record the step to K003 has just reached, so no key is needed to say which one
    // is meant. The get-equal that follows reads it back.
    std::string changed = record100("K003", 'z');
    uint32_t length = 100;
    char key[255] = {};
    uint32_t keyLength = sizeof key;
    ASSERT_EQ(client.call(3, pos, changed.data(), &length, 100, key, &keyLength, sizeof key, 0), 0);
  }
  ASSERT_EQ(client.get(5, pos, &got, "K003"), 0);
  EXPECT_EQ(got, record100("K003", 'z'));
  // Deletes the record the get above made current. With K003 gone, a get-equal gives 4, while the
  // first record and the last one are now K001 and K002.
  ASSERT_EQ(client.simple(4, pos), 0);
  EXPECT_EQ(client.get(5, pos, &got, "K003"), 4) << "deleted";
  ASSERT_EQ(client.get(12, pos, &got), 0);
  EXPECT_EQ(got, records[0]);
  ASSERT_EQ(client.get(13, pos, &got), 0);
  EXPECT_EQ(got, records[1]);
  ASSERT_EQ(client.simple(1, pos), 0);
  EXPECT_EQ(pos[38], 0);

  // Taken after the close, so it covers the whole run. From here on the checks are on the bytes
  // the engine was sent, no longer on what the caller saw.
  const Received received(*engine);
  const auto opens = received.of(0);
  ASSERT_EQ(opens.size(), 1u);
  const Bytes& open = opens[0];
  EXPECT_EQ(open[15], 1) << "request class of an open";
  // The open carries all ones in this field, whose place and width depend on the layout: 16 bits
  // at 42 in the old one, 16 bits at 34 in 6.50, 32 bits at 80 from 7.00 on.
  if (oldStyle) EXPECT_EQ(getU16(&open[42]), 0xFFFF);
  else if (!handle32) EXPECT_EQ(getU16(&open[34]), 0xFFFF);
  else EXPECT_EQ(getU32(&open[80]), 0xFFFFFFFFu);
  const Bytes key = Received::key(open);
  // Engines before 7.70 take the OEM code page.
  const std::string expectedPath = version == "7.90" ? path : std::string("/tmp/qlrt/f\x84.dat");
  // The path, its zero, the 4-byte token and the length byte make 6 bytes beyond the path. This
  // has to hold before the context is read through a raw pointer.
  ASSERT_GE(key.size(), expectedPath.size() + 6);
  EXPECT_EQ(std::string(key.begin(), key.begin() + static_cast<long>(expectedPath.size())), expectedPath);
  EXPECT_EQ(key[expectedPath.size()], 0);
  const uint8_t* context = key.data() + expectedPath.size() + 1;
  const uint32_t token = getU32(context);
  // Only the pipe run gets a token from the test engine; over the buffer it is zero. The scrambled
  // name after it is the same in both.
  EXPECT_EQ(token, mode == "pipe" ? 0x1234ABCDu : 0u);
  const std::string text = hostShortName() + "\\" + userName();
  ASSERT_EQ(context[4], text.size());
  ASSERT_EQ(key.size(), expectedPath.size() + 1 + 5 + text.size()) << "path, zero and the context";
  EXPECT_EQ(hexOf(Bytes(context + 5, context + 5 + text.size())), pythonScramble(text));
  EXPECT_EQ(Received::data(open), Bytes({'o', 'w', 'n', 'e', 'r', '1', '2', 0}));
  // The insert carries the record, the get-equal its 4-byte key.
  const auto gets = received.of(5);
  ASSERT_GE(gets.size(), 1u);
  // Only the 4 bytes the caller named are sent, not the 255 bytes of its buffer.
  EXPECT_EQ(Received::key(gets[0]), Bytes({'K', '0', '0', '2'}));
}

// 6.20 covers the old layout, 6.50 the newer one with 16-bit handles, 7.00 the 32-bit handle with
// an OEM path, and 7.90 the UTF-8 path, the last once over each channel.
ROUTE_ENGINE_TEST(RouterRoute, RoundTrip620Buffer) { roundTrip("6.20", "buffer"); }
ROUTE_ENGINE_TEST(RouterRoute, RoundTrip650Buffer) { roundTrip("6.50", "buffer"); }
ROUTE_ENGINE_TEST(RouterRoute, RoundTrip700Buffer) { roundTrip("7.00", "buffer"); }
ROUTE_ENGINE_TEST(RouterRoute, RoundTrip790Buffer) { roundTrip("7.90", "buffer"); }
ROUTE_ENGINE_TEST(RouterRoute, RoundTrip790Pipe) { roundTrip("7.90", "pipe"); }

ROUTE_ENGINE_TEST(RouterRoute, OwnerNameWithoutZeroGoesAs24Bytes) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  // None of the 30 characters is a zero, so nothing in the data says where the name ends and the
  // router has to cut it itself.
  const std::string owner(30, 'w');
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/o.dat", 0, owner), 0);
  const auto opens = Received(*engine).of(0);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(Received::data(opens[0]), Bytes(24, 'w'));
  // The length field has to agree with the bytes that follow; checking only the data would miss a
  // request that still says 30.
  EXPECT_EQ(getU32(&opens[0][44]), 24u);
}

// ---------------------------------------------------------------------------
// Modes and routes

struct RouteCase {
  // A row with opened false expects that no request reaches the engine, and its last two members
  // are then ignored.
  const char* label;
  std::string path;
  int32_t mode;
  ZLK_STATUS status;
  bool opened;       // the engine saw the open
  int32_t modeSent;  // when it did
  std::string pathSent;
};

ROUTE_ENGINE_TEST(RouterRoute, ModesAndRoutes) {
  qlrtest::prepareStore();
  // Without the communications layer: no address off this machine is tried.
  qlr::SetRemoteLibraryName(u"qlnet_absent.dll");
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  const std::vector<RouteCase> cases = {
      {"mode 7: local only, -1 sent", "/tmp/qlrt/m7.dat", 7, 0, true, -1, "/tmp/qlrt/m7.dat"},
      {"mode 5 unchanged", "/tmp/qlrt/m5.dat", 5, 0, true, 5, "/tmp/qlrt/m5.dat"},
      {"mode 128 unchanged", "/tmp/qlrt/m128.dat", 128, 0, true, 128, "/tmp/qlrt/m128.dat"},
      {"mode 100 on this machine", "/tmp/qlrt/m100.dat", 100, CVERR_NO_LOCAL, false, 0, ""},
      {"mode 100 on another machine", "//192.0.2.1/share/f.dat", 100, CVERR_NO_REMOTE, false, 0, ""},
      {"mode 0 on another machine: remote, then local", "//192.0.2.1/share/f.dat", 0, 0, true, 0,
       "\\\\192.0.2.1\\share\\f.dat"},
  };
  // The engine keeps every open it has received, so each case is judged by growth: one more than
  // seen when it should arrive, the same number when it should not.
  size_t seen = 0;
  for (const RouteCase& c : cases) {
    Client client;
    uint8_t pos[128] = {};
    EXPECT_EQ(client.open(pos, c.path, c.mode), c.status) << c.label;
    const auto opens = Received(*engine).of(0);
    if (!c.opened) {
      EXPECT_EQ(opens.size(), seen) << c.label << ": no local attempt";
      continue;
    }
    ASSERT_EQ(opens.size(), seen + 1) << c.label;
    // The newest open is the one of this case. Counting it in seen right away keeps the following
    // cases correct.
    const Bytes& open = opens.back();
    seen = opens.size();
    EXPECT_EQ(Received::keyNumber(open), c.modeSent) << c.label;
    const Bytes key = Received::key(open);
    // The key goes on after the path with its zero and the authentication context. Building the
    // string from a pointer stops at that zero and leaves just the path.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data())), c.pathSent) << c.label;
    EXPECT_EQ(client.simple(1, pos), 0);
  }
}

ROUTE_ENGINE_TEST(RouterRoute, RemoteStatusWithoutALocalEngine) {
  qlrtest::prepareStore();
  qlr::SetRemoteLibraryName(u"qlnet_absent.dll");
  Client client;
  uint8_t pos[128] = {};
  // No engine is started here, so the remote try and the local one both fail. The caller gets the
  // status of the remote try, and the block must not carry the open mark.
  EXPECT_EQ(client.open(pos, "//192.0.2.1/share/f.dat", 0), CVERR_NO_REMOTE);
  EXPECT_NE(pos[38], 203);
}

// ---------------------------------------------------------------------------
// Retries

ROUTE_ENGINE_TEST(RouterPosBlock, RetriesOfLockConflicts) {
  qlrtest::prepareStore();
  // Each line is used up by its own operation: 105 is refused twice, 5 once and 2 once. Later
  // requests of the same operation succeed, which is why the second insert works.
  auto engine = startEngine("7.90", "buffer", "status 105 84 2\nstatus 5 84 1\nstatus 2 84 1\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/r.dat"), 0);
  ASSERT_EQ(client.insert(pos, record100("K001", 'a')), 84) << "operation 2 outside a transaction: no retry";
  ASSERT_EQ(client.insert(pos, record100("K001", 'a')), 0);
  std::string got;
  EXPECT_EQ(client.get(5, pos, &got, "K001"), 84) << "no retry without a wait";
  EXPECT_EQ(Received(*engine).of(5).size(), 1u);
  // 105 is operation 5 with 100 added. The router repeats it by itself: two refusals and the
  // success make the 3 requests counted below, though the caller made one call.
  EXPECT_EQ(client.get(105, pos, &got, "K001"), 0) << "a wait-lock bias retries";
  EXPECT_EQ(Received(*engine).of(105).size(), 3u);
  engine->stop();
}

ROUTE_ENGINE_TEST(RouterPosBlock, RetriesInsideATransaction) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90", "buffer", "status 2 84 1\nstatus 5 84 1\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/t.dat"), 0);
  // 1219 is the begin, operation 19, with 1200 added. Being in a transaction is what lets the
  // insert be repeated: it returned 84 to the caller in the test above and is sent twice here.
  ASSERT_EQ(client.simple(1219, nullptr), 0);  // top byte 12
  EXPECT_EQ(client.insert(pos, record100("K001", 'a')), 0) << "operation 2 waits";
  EXPECT_EQ(Received(*engine).of(2).size(), 2u);
  std::string got;
  // Even inside the transaction a plain get-equal goes out once and hands its 84 to the caller.
  EXPECT_EQ(client.get(5, pos, &got, "K001"), 84) << "operation 5 does not";
  EXPECT_EQ(Received(*engine).of(5).size(), 1u);
  EXPECT_EQ(client.simple(20, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Transactions

void transactions(const std::string& version) {
  qlrtest::prepareStore();
  // The one abort that reaches the engine is answered with 15000, so the begin and commit parts
  // above it run undisturbed.
  auto engine = startEngine(version, "buffer", "status 21 15000 1\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/x.dat"), 0);
  // The open has already sent its blocks, so the begin is measured against this count and not
  // against zero.
  const size_t before = Received(*engine).blocks.size();
  ASSERT_EQ(client.simple(19, nullptr), 0);
  EXPECT_EQ(Received(*engine).blocks.size(), before) << "a begin sends nothing";
  ASSERT_EQ(client.insert(pos, record100("K001", 'a')), 0);
  const auto inserts = Received(*engine).of(2);
  ASSERT_EQ(inserts.size(), 1u);
  // The insert is the first request inside the transaction and tells the engine about it: a 16-bit
  // 1 at offset 44 in the old layout, 0x1001 in 32 bits at offset 76 in the new one.
  if (version == "6.20") EXPECT_EQ(getU16(&inserts[0][44]), 1u) << "the old form of the state";
  else EXPECT_EQ(getU32(&inserts[0][76]), 0x1001u);
  ASSERT_EQ(client.simple(20, nullptr), 0);
  EXPECT_EQ(Received(*engine).of(20).size(), 1u) << "the engine saw the level";

  // A client that did nothing inside sends no end.
  ASSERT_EQ(client.simple(19, nullptr), 0);
  ASSERT_EQ(client.simple(20, nullptr), 0);
  // Still the one end from the first transaction. The router answers this commit itself because no
  // request went to the engine since the begin.
  EXPECT_EQ(Received(*engine).of(20).size(), 1u);

  // 15000 from an abort: 81, and the state moves on.
  ASSERT_EQ(client.simple(19, nullptr), 0);
  ASSERT_EQ(client.insert(pos, record100("K002", 'b')), 0);
  // The caller sees ZERR_LOCK and not the engine's 15000. The transaction is over all the same:
  // the next begin is accepted, where an active one would give ZERR_TRANS_ACTIVE.
  EXPECT_EQ(client.simple(21, nullptr), ZERR_LOCK);
  EXPECT_EQ(Received(*engine).of(21).size(), 1u);
  EXPECT_EQ(client.simple(19, nullptr), 0) << "no transaction is left active";
  // Nothing was done inside this transaction, so the abort succeeds without the engine, in the
  // same way as the empty commit above.
  EXPECT_EQ(client.simple(21, nullptr), 0);
  EXPECT_EQ(client.simple(1, pos), 0);
}

ROUTE_ENGINE_TEST(RouterTrans, StateTravelsAndEndsReachTheEngine620) { transactions("6.20"); }
ROUTE_ENGINE_TEST(RouterTrans, StateTravelsAndEndsReachTheEngine790) { transactions("7.90"); }

ROUTE_ENGINE_TEST(RouterTrans, FailingEndKeepsTheState) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90", "buffer", "status 20 80 1\nstatus 21 74 1\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/y.dat"), 0);
  ASSERT_EQ(client.simple(19, nullptr), 0);
  ASSERT_EQ(client.insert(pos, record100("K001", 'a')), 0);
  // A failed commit leaves the transaction active, so a new begin is refused until an abort gets
  // through. That abort clears the state although the engine answers 74.
  EXPECT_EQ(client.simple(20, nullptr), 80);
  EXPECT_EQ(client.simple(19, nullptr), ZERR_TRANS_ACTIVE) << "the state stays";
  EXPECT_EQ(client.simple(21, nullptr), 0) << "74 from the engine counts as success";
  EXPECT_EQ(Received(*engine).of(20).size(), 1u);
  EXPECT_EQ(Received(*engine).of(21).size(), 1u);
  EXPECT_EQ(client.simple(19, nullptr), 0);
  EXPECT_EQ(client.simple(20, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Position blocks

ROUTE_ENGINE_TEST(RouterPosBlock, SessionsKeysAndOwnerNames) {
  qlrtest::prepareStore();
  // The script makes only the first close fail, which the end of the test relies on.
  auto engine = startEngine("7.90", "buffer", "status 1 80 1\n");
  ASSERT_TRUE(engine);
  Client a(1), b(2);
  uint8_t pos[128] = {};
  // An operation on a file needs a position block; a null one is refused before a session is
  // looked for.
  EXPECT_EQ(a.simple(5, nullptr), ZERR_INVALID_POINTER);
  ASSERT_EQ(a.open(pos, "/tmp/qlrt/p.dat"), 0);
  ASSERT_EQ(a.insert(pos, record100("K001", 'a')), 0);
  std::string got;
  // Client b uses a's position block, but its id word is 2 and the session was opened under 1. The
  // router notices this itself, so the engine receives no such request.
  EXPECT_EQ(b.get(12, pos, &got), CVERR_INVALID_SESS) << "another client's session";
  EXPECT_EQ(Received(*engine).of(12).size(), 0u);

  // Key number -1: no key.
  {
    char data[256] = {};
    uint32_t dataLength = sizeof data;
    char key[16] = "K001";
    uint32_t keyLength = 4;
    // The caller still passes a 4-byte key; the key number -1 overrides it. The request then has
    // key length 0 and is 88 bytes long, the fixed part alone.
    a.call(5, pos, data, &dataLength, sizeof data, key, &keyLength, sizeof key, 0xFFFFFFFFu);
    const auto gets = Received(*engine).of(5);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(getU32(&gets[0][56]), 0u);
    EXPECT_EQ(gets[0].size(), 88u) << "no key bytes";
  }
  // Key number 3 with a key length of 10 in the position block.
  {
    // The byte at 2 + n of the position block is the length of key n. For key number 3 the 10 set
    // here wins over the caller's 4, so ten bytes are taken from the key buffer, which is 32 long
    // and zero after "K001".
    pos[2 + 3] = 10;
    char data[256] = {};
    uint32_t dataLength = sizeof data;
    char key[32] = "K001";
    uint32_t keyLength = 4;
    a.call(5, pos, data, &dataLength, sizeof data, key, &keyLength, sizeof key, 3);
    const auto gets = Received(*engine).of(5);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(Received::key(gets[1]).size(), 10u);
  }
  // Operation 29: an 8-byte owner name without a zero goes as 9 bytes.
  {
    // The array has no room for a terminator, so the ninth byte the engine receives has to come
    // from the router and not from the caller's memory.
    char owner[8] = {'O', 'W', 'N', 'E', 'R', 'X', 'Y', 'Z'};
    uint32_t dataLength = 8;
    a.call(29, pos, owner, &dataLength, 8, nullptr, nullptr, 0, 0);
    const auto sets = Received(*engine).of(29);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(Received::data(sets[0]), Bytes({'O', 'W', 'N', 'E', 'R', 'X', 'Y', 'Z', 0}));
  }
  // A failed close keeps the open mark; a successful one clears it.
  EXPECT_EQ(a.simple(1, pos), 80);
  EXPECT_EQ(pos[38], 203);
  EXPECT_EQ(a.simple(1, pos), 0);
  EXPECT_EQ(pos[38], 0);
  // The mark at offset 38 is gone after the good close, so a further close is refused as not open.
  EXPECT_EQ(a.simple(1, pos), CVERR_NO_OPEN_ERR);
}

// Eight header bytes, with the argument in the second word, then two entries of a 4-byte length
// and the characters. Both entries are written whatever the argument is, so the list has 8 + 7 + 6
// = 21 bytes.
Bytes nameList(uint32_t count) {
  Bytes b(8, 0);
  qlsrb::putU32(b.data() + 4, count);
  for (const std::string& name : {std::string("abc"), std::string("de")}) {
    uint8_t w[4];
    qlsrb::putU32(w, static_cast<uint32_t>(name.size()));
    b.insert(b.end(), w, w + 4);
    b.insert(b.end(), name.begin(), name.end());
  }
  return b;
}

ROUTE_ENGINE_TEST(RouterPosBlock, NameListComesBackConverted) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/n.dat"), 0);
  // Sub-function 1 (the second word); the engine's list then has one name.
  Bytes data = nameList(1);
  // The buffer is made larger than the list and filled with 0xEE, while the length stays at 21.
  // Bytes the router clears can then be told from bytes it never touched.
  data.resize(64, 0xEE);
  uint32_t length = 8 + 7 + 6;
  ASSERT_EQ(client.call(65, pos, data.data(), &length, 64, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(length, 8u + 7u);
  EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 15), Bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
  // These 6 bytes held the entry "de" in the request. The reply is shorter by just that much, and
  // none of the old name may remain.
  EXPECT_EQ(Bytes(data.begin() + 15, data.begin() + 21), Bytes(6, 0)) << "the rest of the reply is cleared";
}

// Hostile lists: a count beyond the data, an entry longer than it. The data
// buffer is exactly the list: AddressSanitizer sees any read beyond it.
void hostileNameList(const std::string& script) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90", "buffer", script);
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/n.dat"), 0);
  // Kept apart from the buffer handed over, to compare with afterwards.
  const Bytes sent = nameList(1);
  Bytes data = sent;
  uint32_t length = static_cast<uint32_t>(data.size());
  EXPECT_EQ(client.call(65, pos, data.data(), &length, length, nullptr, nullptr, 0, 0), ZERR_DATABUF_TOO_SHORT);
  // The comparison begins at 12, after the header and the first entry's length word. These are the
  // fields the scripts alter, so they may differ even when no name was converted.
  EXPECT_EQ(Bytes(data.begin() + 12, data.end()), Bytes(sent.begin() + 12, sent.end())) << "nothing rewritten";
}

// The reply claims 1000 names while its data holds 21 bytes, so a walk that trusted the count
// would leave the buffer.
ROUTE_ENGINE_TEST(RouterPosBlock, HostileNameListCount) { hostileNameList("set names-count 1000\n"); }
// A single entry claims almost 4 GB. Its length has to be held against the bytes that remain.
ROUTE_ENGINE_TEST(RouterPosBlock, HostileNameListLength) { hostileNameList("set names-first-length 0xFFFFFF00\n"); }

ROUTE_ENGINE_TEST(RouterPosBlock, RequestAboveTheEnginesLimit) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90", "buffer", "", 4096);
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/big.dat"), 0);
  // With a limit of 4096 the largest record is 4096 - 28 = 4068 bytes. The next size, 4069, is
  // refused with a status instead of being cut.
  std::string fits(4096 - 28, 'f');
  std::string over(4096 - 27, 'o');
  EXPECT_EQ(client.insert(pos, fits), 0);
  EXPECT_EQ(client.insert(pos, over), CVERR_LOCAL_BUF_SMALL);
}

// An engine that refuses an open clears the lengths of its reply, which
// then no longer name the owner name still in the buffer: the reply's dump
// masks what the request's dump masked.
ROUTE_ENGINE_TEST(RouterRoute, TheReplyDumpOfARefusedOpenShowsNoOwnerName) {
  qlrtest::prepareStore("20", 4096);
  auto engine = startEngine("7.90", "buffer", "status 0 170\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  // The count of 13 takes in the zero after the 12 characters, so the owner name travels as a
  // terminated one.
  EXPECT_EQ(client.open(pos, "/tmp/qlrt/refused.dat", 0, std::string("secret-owner\0", 13)), 170);
  // A build without call tracing writes no dump, so there is nothing to search.
  if (!QX_TRACE_CALLS) return;
  const std::string trace = qlrtest::traceText();
  // The reply's dump has to be there first. In an empty trace the search for the owner name below
  // would find nothing and prove nothing.
  EXPECT_NE(trace.find("SRB-Receive-Local"), std::string::npos) << trace;
  EXPECT_EQ(qlrtest::dumpedText(trace).find("secret"), std::string::npos) << trace;
}

// A data length above what the caller says its buffer holds is refused
// before anything is read from the buffer or sent: an insert would send
// bytes past it, a get would let the reply write past it. The buffers are
// exactly maxData long, so AddressSanitizer sees any access beyond.
ROUTE_ENGINE_TEST(RouterPosBlock, ADataLengthAboveTheCallersBufferIsRefused) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/over.dat"), 0);
  // Operation 2 stands for requests that read the caller's buffer and 12 for those that write to
  // it. The length of 101 is one above the 100 declared, the smallest excess there is.
  for (const uint32_t op : {2u, 12u}) {
    SCOPED_TRACE(op);
    std::vector<char> data(100, 'd');
    uint32_t length = 101;
    char key[255] = {};
    uint32_t keyLength = sizeof key;
    EXPECT_EQ(client.call(op, pos, data.data(), &length, 100, key, &keyLength, sizeof key, 0), ZERR_DATABUF_TOO_SHORT);
    EXPECT_EQ(Received(*engine).of(op).size(), 0u) << "nothing sent";
  }
  EXPECT_EQ(client.insert(pos, record100("K001", 'a')), 0) << "the file stays usable";
}

ROUTE_ENGINE_TEST(RouterTrans, ResetClosesTheSessions) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/z.dat"), 0);
  // Read before the reset, because the session has to be looked up by the same index afterwards.
  const uint16_t index = getU16(pos + 124);
  ASSERT_NE(qlr::SessionAt(index), nullptr);
  EXPECT_EQ(client.simple(28, nullptr), 0);
  EXPECT_EQ(Received(*engine).of(28).size(), 1u) << "the reset reached the engine";
  EXPECT_EQ(qlr::SessionAt(index), nullptr) << "its session is gone";
  std::string got;
  // The position block still names the old session, as the reset gets no block to clear. Using it
  // has to fail because the session is gone.
  EXPECT_EQ(client.get(12, pos, &got), CVERR_INVALID_SESS);
}

}  // namespace

// ---------------------------------------------------------------------------
// Process detach: the engine outlives the child that used it.

TEST(RouterChild, DISABLED_RouterTrans_DetachChild) {
  // Without this check a normal run with disabled tests switched on would open the file in the
  // parent, where no engine has been started for it.
  if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterTrans.DetachResetsWithTheWildcard";
  qlrtest::prepareStore();
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/d.dat"), 0);
  qlrtest::flushFactories();
  // The process ends with the file open: its detach resets the client.
}

TEST(RouterTrans, DetachResetsWithTheWildcard) {
  qlrtest::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::filesystem::create_directories(dir.path + "/run");
  std::filesystem::permissions(dir.path + "/run", std::filesystem::perms::owner_all);
  // The process id keeps runs at the same time in separate namespaces.
  const std::string space = "qlrd" + std::to_string(getpid());
  const std::string run = dir.path + "/run";
  // The engine and the child meet in a namespace of their own.
  const std::string oldSpace = qxtest::env("QX_IPC_NAMESPACE"), oldRun = qxtest::env("QX_RUN_DIR");
  // The environment is changed before the start so that the engine meets this namespace and run
  // directory; the child gets the same two values through its own list below.
  setenv("QX_IPC_NAMESPACE", space.c_str(), 1);
  setenv("QX_RUN_DIR", run.c_str(), 1);
  RlEngineConfig config;
  std::string error;
  auto engine = RlEngine::start(config, dir.path, &error);
  // An empty old value is taken as not set, so the variable is removed instead of being left
  // behind as an empty one.
  auto restore = [&] {
    if (oldSpace.empty()) unsetenv("QX_IPC_NAMESPACE");
    else setenv("QX_IPC_NAMESPACE", oldSpace.c_str(), 1);
    if (oldRun.empty()) unsetenv("QX_RUN_DIR");
    else setenv("QX_RUN_DIR", oldRun.c_str(), 1);
  };
  // Runs before the assertion, because a failed one returns at once and would leave the changed
  // environment to the tests that follow.
  restore();
  ASSERT_TRUE(engine) << error;
  // The child needs the first two entries to run at all: the test it names is disabled, and it
  // skips itself unless marked as a child. The prefixes in the last argument name the inherited
  // settings that the new ones replace.
  const std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLRTEST_CHILD=1",
                                        "QX_REGISTRY_DIR=" + dir.path + "/reg", "QLRTEST_DIR=" + dir.path,
                                        "QX_IPC_NAMESPACE=" + space, "QX_RUN_DIR=" + run};
  const qxtest::ChildRun child = qxtest::runSelf("RouterChild.DISABLED_RouterTrans_DetachChild", add,
                                                 {"QX_REGISTRY_DIR=", "QLRTEST_", "QX_IPC_NAMESPACE=", "QX_RUN_DIR="});
  ASSERT_TRUE(child.passedOne()) << child.output;
  // The child has ended by now and the engine is still running, so a request sent while the child
  // detached is included.
  const Received received(*engine);
  ASSERT_EQ(received.of(0).size(), 1u);
  const auto resets = received.of(28);
  ASSERT_EQ(resets.size(), 1u) << "the detach reset the client";
  // These two words held 0x5257 and 1 when the child opened the file. All ones in both make the
  // reset cover the process's clients whatever their id words are.
  EXPECT_EQ(getU16(&resets[0][16 + 12]), 0xFFFF);
  EXPECT_EQ(getU16(&resets[0][16 + 14]), 0xFFFF);
}

ROUTE_ENGINE_TEST(RouterPosBlock, CreateThenRecordAtThePosition) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.00");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  // A create names its file like an open; its data is the file's description.
  {
    std::string key = "/tmp/qlrt/c.dat";
    key.push_back('\0');
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    // Two bytes, so the data length given with them is 2 as well.
    uint8_t spec[2] = {100, 0};
    uint32_t dataLength = 2;
    ASSERT_EQ(client.call(14, pos, spec, &dataLength, 2, key.data(), &keyLength, keyLength, 0), 0);
    const auto creates = Received(*engine).of(14);
    ASSERT_EQ(creates.size(), 1u);
    // A create goes out with the request class of an open and with all ones in the field at 80, as
    // no handle exists before it.
    EXPECT_EQ(creates[0][15], 1);
    EXPECT_EQ(getU32(&creates[0][80]), 0xFFFFFFFFu);
  }
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/c.dat"), 0);
  ASSERT_EQ(client.insert(pos, record100("K001", 'a')), 0);
  ASSERT_EQ(client.insert(pos, record100("K002", 'b')), 0);
  std::string got;
  ASSERT_EQ(client.get(12, pos, &got), 0);
  // Operation 24 names no key and reads where the get of the first record left the position, so it
  // has to return K001 again and not move on to K002.
  EXPECT_EQ(client.get(24, pos, &got), 0);
  EXPECT_EQ(got, record100("K001", 'a')) << "the record at the current position";
  EXPECT_EQ(Received(*engine).of(24).size(), 1u);
  EXPECT_EQ(getU32(pos + 90), 0x101u) << "the open's handle (the create had the first)";
}

// Through the narrow entry (no room for data out): the owner name of an
// open and the second path of a create reach the engine; a second path the
// parser refuses gives its code's status and nothing is sent.
ROUTE_ENGINE_TEST(RouterRoute, NarrowOpenAndCreateOnTheLocalEngine) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  uint8_t pos[128] = {};
  // The narrow call has no argument for the room in the data buffer, so the engine's copy of the
  // owner name is what shows that the router still sends the data.
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt/narrow.dat"), 0);
  Received opens(*engine);
  ASSERT_EQ(opens.of(0).size(), 1u);
  const Bytes sent = Received::data(opens.of(0)[0]);
  // The shorter of the two sizes is used, so a request with too little data fails the comparison
  // instead of being read past its end.
  EXPECT_EQ(std::string(sent.begin(), sent.begin() + std::min<size_t>(sent.size(), 8)), std::string("owner12\0", 8));

  qlrtest::ScriptedPathParser parser;
  std::string created = "/tmp/qlrt/created.dat";
  created.push_back('\0');
  // Every code the parser can be told to give is tried with the status it has to turn into.
  for (const auto& [code, status] : qlrtest::kPathCodes) {
    parser.answer(code);
    char data[32] = {};
    std::memcpy(data, qlrtest::kBadPath, sizeof qlrtest::kBadPath);
    // Set anew in each round, since the call gets a pointer to it and may change it.
    uint16_t length = sizeof qlrtest::kBadPath;
    EXPECT_EQ(ZLKCALL(14, pos, data, &length, created.data(), static_cast<uint8_t>(created.size()), 129), status)
        << code;
  }
  EXPECT_TRUE(Received(*engine).of(14).empty()) << "no create with a refused path reached the engine";
  char second[32] = "/tmp/qlrt/second.dat";
  uint16_t length = static_cast<uint16_t>(std::strlen(second) + 1);
  // The scripted parser is still in place, yet an ordinary second path is accepted. So the
  // refusals above came from the bad path and not from the way the create was called.
  EXPECT_EQ(ZLKCALL(14, pos, second, &length, created.data(), static_cast<uint8_t>(created.size()), 129), 0);
  Received creates(*engine);
  // One create in all: the refused ones were not held back and sent later.
  ASSERT_EQ(creates.of(14).size(), 1u);
  const Bytes data = Received::data(creates.of(14)[0]);
  EXPECT_EQ(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), std::strlen(second))), second);
}
