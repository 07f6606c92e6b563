// Chunk, continuous and login operations end to end: the router's wide
// entry, the local channel and the test engine, whose record file shows the
// bytes the router sent.
#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>
#include <qxcore/qxdialog.h>
#include <qlclient/credentials.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxtest_resolver.h"
#include "qxtest_rlengine.h"
#include "routetest.h"
#include "router.h"

namespace enginemore {

[[maybe_unused]] auto* const s_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

using Bytes = std::vector<uint8_t>;
using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU32;

// Keeps one client id for all its calls, so that a position block it opened is still its own in
// the next call. The 32 bytes are a 16-byte header and then the id, with the process word at 10,
// the tag at 12 and the id word at 14.
struct Client {
  uint8_t attrib[32] = {};
  Client() {
    qlsrb::putU16(attrib, 0x0700);
    qlsrb::putU16(attrib + 2, 0x4B6B);
    qlsrb::putU16(attrib + 16 + 10, static_cast<uint16_t>(getpid()));
    qlsrb::putU16(attrib + 16 + 12, 0x5257);
    qlsrb::putU16(attrib + 16 + 14, 1);
  }
  ZLK_STATUS call(uint32_t op, uint8_t* pos, void* data, uint32_t* dataLength, uint32_t maxData, void* key,
                  uint32_t* keyLength, uint32_t maxKey, uint32_t keyNumber) {
    // Callers may leave out either length. The entry then gets the address of a local zero, so it
    // always has a place to read and write.
    uint32_t noData = 0, noKey = 0;
    return cvnxUTF8PathID(op, pos, data, dataLength ? dataLength : &noData, maxData, key, keyLength ? keyLength : &noKey,
                          maxKey, keyNumber, attrib);
  }
  ZLK_STATUS open(uint8_t* pos, const std::string& path) {
    std::string key = path;
    // The terminator is part of the key and counts in keyLength.
    key.push_back('\0');
    std::string owner("owner12\0", 8);
    uint32_t keyLength = static_cast<uint32_t>(key.size()), dataLength = static_cast<uint32_t>(owner.size());
    return call(0, pos, owner.data(), &dataLength, dataLength, key.data(), &keyLength, keyLength, 0);
  }
};

std::unique_ptr<qxtest::RlEngine> startEngine(const std::string& version, const std::string& script = std::string(),
                                              uint32_t kverFlags = 0) {
  qxtest::RlEngineConfig config;
  config.version = version;
  config.script = script;
  config.kverFlags = kverFlags;
  std::string error;
  auto engine = qxtest::RlEngine::start(config, qlrtest::childDir(), &error);
  // A fatal assertion cannot be used in a function that returns a value, so each test has to check
  // the returned pointer itself before going on.
  EXPECT_TRUE(engine) << error;
  return engine;
}

// Requests come in two layouts, told apart by the letter at byte 2. The old one has a 16-bit
// operation at 46, the other a 32-bit one at 36.
bool old(const Bytes& b) { return getU16(&b[2]) == 'K'; }
uint32_t opOf(const Bytes& b) { return old(b) ? getU16(&b[46]) : getU32(&b[36]); }
std::vector<Bytes> received(const qxtest::RlEngine& e, uint32_t op) {
  std::vector<Bytes> out;
  for (const auto& r : e.received())
    if (r.face == 'S' && r.bytes.size() >= 60 && opOf(r.bytes) == op) out.push_back(r.bytes);
  return out;
}
// offsetAt is where the request stores the part's offset, not the offset itself. A part that does
// not fit gives an empty result, so callers compare sizes before they index into it.
Bytes part(const Bytes& b, uint32_t offsetAt, uint32_t length) {
  const uint32_t at = getU32(&b[offsetAt]);
  if (at > b.size() || length > b.size() - at) return Bytes();
  return Bytes(b.begin() + at, b.begin() + at + length);
}
// The old layout has the key's offset at 48 and a one-byte length at 52; the other has the offset
// at 52 and a 32-bit length at 56.
Bytes keyOf(const Bytes& b) { return old(b) ? part(b, 48, b[52]) : part(b, 52, getU32(&b[56])); }
std::string keyText(const Bytes& b) {
  const Bytes k = keyOf(b);
  return std::string(k.begin(), k.end());
}

// The engine's record starts out as this pattern.
uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i * 7 + 1) & 0xFF); }

// Neither helper grows the vector, so the buffer must have its full size before the first field is
// written.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { putU32(v.data() + at, x); }
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) { std::memcpy(v.data() + at, &x, 8); }

}  // namespace enginemore

using namespace enginemore;

// ---------------------------------------------------------------------------
// Chunks

ROUTE_ENGINE_TEST(RouterChunkEngine, ListPutThenGetPlainAndDirect) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.50");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/chunk.dat"), 0);

  struct Piece { uint32_t offset, length; char fill; };
  const Piece pieces[] = {{100, 10, 'a'}, {300, 20, 'b'}, {1000, 30, 'c'}};
  // 53, list form: sub-function, count, descriptors, then the pieces.
  std::vector<uint8_t> put(8 + 3 * 16 + 60, 0);
  put32(put, 0, 0);
  put32(put, 4, 3);
  // The pieces' bytes start behind the descriptors, at 56, and follow each other without gaps: 56,
  // 66 and 86. Their places in the record (100, 300 and 1000) are given by the descriptors alone.
  size_t at = 8 + 3 * 16;
  for (int i = 0; i < 3; ++i) {
    put32(put, 8 + 16 * i, pieces[i].offset);
    put32(put, 12 + 16 * i, pieces[i].length);
    std::memset(put.data() + at, pieces[i].fill, pieces[i].length);
    at += pieces[i].length;
  }
  uint32_t length = static_cast<uint32_t>(put.size());
  ASSERT_EQ(client.call(53, pos, put.data(), &length, length, nullptr, nullptr, 0, 0), 0);
  const std::string expected = std::string(10, 'a') + std::string(20, 'b') + std::string(30, 'c');

  // 23 with key number 254: the 60 bytes at the start of the data buffer.
  std::vector<uint8_t> get(256, 0xEE);
  put32(get, 0, 1);
  put32(get, 4, 0);
  put32(get, 8, 3);
  for (int i = 0; i < 3; ++i) {
    put32(get, 12 + 16 * i, pieces[i].offset);
    put32(get, 16 + 16 * i, pieces[i].length);
  }
  length = static_cast<uint32_t>(get.size());
  ASSERT_EQ(client.call(23, pos, get.data(), &length, length, nullptr, nullptr, 0, 254), 0);
  // The length went in as 256, the size of the buffer, and comes back as the sum of the pieces.
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(std::string(get.begin(), get.begin() + 60), expected);

  // Direct: each piece at its own address, nothing else written.
  std::vector<uint8_t> targets[3];
  std::vector<uint8_t> direct(12 + 3 * 16, 0);
  put32(direct, 0, 1);
  put32(direct, 4, 1);
  put32(direct, 8, 3);
  for (int i = 0; i < 3; ++i) {
    targets[i].assign(pieces[i].length, 0);
    put32(direct, 12 + 16 * i, pieces[i].offset);
    put32(direct, 16 + 16 * i, pieces[i].length);
    put64(direct, 20 + 16 * i, reinterpret_cast<uintptr_t>(targets[i].data()));
  }
  // Kept from before the call, to prove afterwards that no byte of the request buffer was written.
  const std::vector<uint8_t> descriptors = direct;
  length = static_cast<uint32_t>(direct.size());
  ASSERT_EQ(client.call(23, pos, direct.data(), &length, length, nullptr, nullptr, 0, 254), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(targets[i], std::vector<uint8_t>(pieces[i].length, pieces[i].fill)) << i;
  EXPECT_EQ(direct, descriptors) << "the direct form leaves the data buffer alone";

  // The router sends the sub-function without the direct bit and a piece's
  // place as 0.
  const auto gets = received(*engine, 23);
  ASSERT_EQ(gets.size(), 2u);
  // The engine keeps requests in the order they came, so the second one is the direct get.
  const Bytes& sent = gets[1];
  // On the way to the engine a descriptor has 12 bytes instead of the caller's 16, which makes 12
  // + 3 x 12 = 48.
  const Bytes data = part(sent, 40, 12 + 36);
  ASSERT_EQ(data.size(), 48u);
  EXPECT_EQ(getU32(&data[4]), 0u);
  EXPECT_EQ(getU32(&data[8]), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(getU32(&data[12 + 12 * i]), pieces[i].offset);
    EXPECT_EQ(getU32(&data[16 + 12 * i]), pieces[i].length);
    EXPECT_EQ(getU32(&data[20 + 12 * i]), 0u);
  }
  EXPECT_EQ(getU32(&sent[44]), 60u) << "room for the pieces";
}

// The 16-bit entry takes the same chunks.
ROUTE_ENGINE_TEST(RouterChunkEngine, ThroughTheShortEntry) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.50");
  ASSERT_TRUE(engine);
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt/short.dat"), 0);
  uint16_t length = 0;
  std::vector<uint8_t> put(8 + 16 + 5, 0);
  put32(put, 0, 0);
  put32(put, 4, 1);
  // Puts the five bytes of hello at 40 to 44 of the record; the text itself follows the single
  // descriptor, at 24.
  put32(put, 8, 40);
  put32(put, 12, 5);
  std::memcpy(put.data() + 24, "hello", 5);
  length = static_cast<uint16_t>(put.size());
  char key[4] = {};
  ASSERT_EQ(ZLKCALL(53, pos, put.data(), &length, key, 0, 0), 0);
  std::vector<uint8_t> get(64, 0);
  put32(get, 0, 1);
  put32(get, 4, 0);
  // Two pieces that are not in record order: 9 bytes from 38, then 4 bytes from 0, 13 in all. The
  // first reaches two bytes past the text on either side, so both edges of the put are checked.
  put32(get, 8, 2);
  put32(get, 12, 38);
  put32(get, 16, 9);
  put32(get, 28, 0);
  put32(get, 32, 4);
  length = static_cast<uint16_t>(get.size());
  ASSERT_EQ(ZLKCALL(23, pos, get.data(), &length, key, 0, 254), 0);
  ASSERT_EQ(length, 13u);
  EXPECT_EQ(get[0], pattern(38));
  EXPECT_EQ(get[1], pattern(39));
  EXPECT_EQ(std::string(get.begin() + 2, get.begin() + 7), "hello");
  EXPECT_EQ(get[8], pattern(46));
  // The second piece follows directly after the nine bytes of the first, so place 9 holds byte 0
  // of the record.
  EXPECT_EQ(get[9], pattern(0));
  EXPECT_EQ(get[12], pattern(3));
}

ROUTE_ENGINE_TEST(RouterChunkEngine, RowsAndShortForm) {
  qlrtest::prepareStore();
  auto engine = startEngine("7.90");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/rows.dat"), 0);

  // 53, rows: 4 rows of 100 bytes at 2000, 150 apart in the record.
  std::vector<uint8_t> put(32 + 400, 0);
  put32(put, 0, 2);
  put32(put, 4, 4);
  put32(put, 8, 2000);
  put32(put, 12, 100);
  put32(put, 16, 150);
  for (int i = 0; i < 4; ++i) std::memset(put.data() + 32 + 100 * i, 'p' + i, 100);
  uint32_t length = static_cast<uint32_t>(put.size());
  ASSERT_EQ(client.call(53, pos, put.data(), &length, length, nullptr, nullptr, 0, 0), 0);

  // 23, rows, direct, a caller distance of 256.
  std::vector<uint8_t> target(1024, 0xEE);
  std::vector<uint8_t> get(40, 0);
  put32(get, 0, 1);
  // The value 3 joins the direct bit with the rows form; the put above used 2, rows without
  // direct.
  put32(get, 4, 3);
  put32(get, 8, 4);
  put32(get, 12, 2000);
  put32(get, 16, 100);
  put32(get, 20, 150);
  put64(get, 24, reinterpret_cast<uintptr_t>(target.data()));
  put32(get, 32, 256);
  length = static_cast<uint32_t>(get.size());
  ASSERT_EQ(client.call(23, pos, get.data(), &length, length, nullptr, nullptr, 0, 254), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::vector<uint8_t>(target.begin() + 256 * i, target.begin() + 256 * i + 100),
              std::vector<uint8_t>(100, static_cast<uint8_t>('p' + i)))
        << "row " << i;
    EXPECT_EQ(target[256 * i + 100], 0xEE) << "the gap after row " << i;
  }
  // The row's neighbours in the record kept the engine's pattern.
  std::vector<uint8_t> plain(40 + 60, 0);
  put32(plain, 0, 1);
  put32(plain, 4, 2);
  put32(plain, 8, 1);
  // The first row covers 2000 to 2099 and the second starts at 2150, so these 50 bytes are exactly
  // the gap between them. A put that ignored the distance would have overwritten it.
  put32(plain, 12, 2100);
  put32(plain, 16, 50);
  put32(plain, 20, 0);
  length = static_cast<uint32_t>(plain.size());
  ASSERT_EQ(client.call(23, pos, plain.data(), &length, length, nullptr, nullptr, 0, 254), 0);
  ASSERT_EQ(length, 50u);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(plain[i], pattern(2100 + i)) << i;

  // The short form: the first 8 bytes, no key.
  std::vector<uint8_t> shortForm = {4, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x99};
  length = 9;
  // A key is handed in with a length of 4 to show that the router drops it: the request must
  // arrive with key length 0.
  char key[8] = "kkkk";
  uint32_t keyLength = 4;
  ASSERT_EQ(client.call(53, pos, shortForm.data(), &length, length, key, &keyLength, sizeof key, 0), 0);
  const auto puts = received(*engine, 53);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(part(puts[1], 40, 8), Bytes(shortForm.begin(), shortForm.begin() + 8));
  EXPECT_EQ(getU32(&puts[1][56]), 0u) << "no key";
  // The rows went as 28 bytes then the rows.
  const Bytes rows = part(puts[0], 40, 28 + 400);
  ASSERT_EQ(rows.size(), 428u);
  EXPECT_EQ(getU32(&rows[0]), 2u);
  // The address field shrinks to four bytes, so the head goes out as 28 bytes instead of 32 and
  // the first row begins at 28.
  EXPECT_EQ(getU32(&rows[20]), 0u) << "no caller address";
  EXPECT_EQ(rows[28], 'p');
  EXPECT_EQ(rows[28 + 399], 'p' + 3);
}

// ---------------------------------------------------------------------------
// Continuous

void continuous(const std::string& version, bool word) {
  qlrtest::prepareStore();
  auto engine = startEngine(version);
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  const std::string path = "/tmp/qlrt/cont.dat";
  ASSERT_EQ(client.open(pos, path), 0);
  std::string names = "/tmp/qlrt/cont.dat";
  uint32_t length = static_cast<uint32_t>(names.size());
  // The call brings neither a position block nor a key, so the key found in the request must have
  // been added by the router.
  ASSERT_EQ(client.call(42, nullptr, names.data(), &length, length, nullptr, nullptr, 0, 0), 0);
  const auto opens = received(*engine, 0);
  const auto sent = received(*engine, 42);
  ASSERT_EQ(opens.size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& b = sent[0];
  // The key is the open's authentication part, the one after the path.
  const Bytes openKey = keyOf(opens[0]);
  // Makes sure something follows the path and its terminator; without it the range below could
  // start behind the end of the key.
  ASSERT_GT(openKey.size(), path.size() + 1);
  EXPECT_EQ(keyOf(b), Bytes(openKey.begin() + static_cast<long>(path.size()) + 1, openKey.end()));
  // The field has 32 bits but holds only the low 16 bits of the process id, hence the cast.
  EXPECT_EQ(getU32(&b[80]), word ? static_cast<uint16_t>(getpid()) : 0u);
  // Client writes the process id into its client id for every call, so a zero here was put there
  // by the router.
  EXPECT_EQ(getU16(&b[26]), 0u) << "the header's process word is cleared";
  EXPECT_EQ(part(b, 40, static_cast<uint32_t>(names.size())), Bytes(names.begin(), names.end()));
}

ROUTE_ENGINE_TEST(RouterContinuous, ProcessWordFrom850) { continuous("8.50", true); }
ROUTE_ENGINE_TEST(RouterContinuous, NoProcessWordBefore850) { continuous("7.90", false); }

// ---------------------------------------------------------------------------
// Login

namespace enginemore {

struct Prompted {
  int count = 0;
  // Cancel is the default, so a case that resets the record gets a refused prompt unless it sets
  // QX_IDOK itself.
  int32_t button = QX_IDCANCEL;
  std::vector<std::string> hosts;
};
// Global because the dialog callbacks are plain functions and the host is registered with null
// pointers for its other fields. Each step resets it before counting.
Prompted s_prompted;

int32_t box(void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; }
// Fills in user and password whatever the button, so a cancelled prompt also returns with both
// fields set and only the button tells the router not to use them.
int32_t prompt(void*, QXLoginPrompt* p) {
  ++s_prompted.count;
  s_prompted.hosts.push_back(p->host ? qlrtest::narrow(p->host) : std::string());
  std::snprintf(p->user, p->userSize, "%s", "u1");
  std::snprintf(p->password, p->passwordSize, "%s", "secret");
  p->save = 0;
  return s_prompted.button;
}

// Takes the text by value, since the terminator is added to it and the entry gets a writable
// pointer. Each login starts with a zeroed position block.
ZLK_STATUS login(Client& client, std::string text, uint32_t keyNumber = 0) {
  uint8_t pos[128] = {};
  text.push_back('\0');
  uint32_t keyLength = static_cast<uint32_t>(text.size());
  return client.call(78, pos, nullptr, nullptr, 0, text.data(), &keyLength, keyLength, keyNumber);
}

}  // namespace enginemore

ROUTE_ENGINE_TEST(RouterLoginEngine, LoginReachesTheEngine) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.50");
  ASSERT_TRUE(engine);
  Client client;
  EXPECT_EQ(login(client, "/tmp/t/f.dat"), 175) << "a plain path";
  EXPECT_EQ(login(client, "zlkd://localhost/db?file=/tmp/t/f.dat", 2), 6);
  // Both refusals, 175 for a path that is no connection string and 6 for key number 2, come from
  // the router: the engine has seen no login so far.
  EXPECT_EQ(received(*engine, 78).size(), 0u);
  ASSERT_EQ(login(client, "zlkd://localhost/db?file=/tmp/t/f.dat&pwd=x"), 0);
  const auto sent = received(*engine, 78);
  ASSERT_EQ(sent.size(), 1u);
  const std::string key = keyText(sent[0]);
  EXPECT_NE(key.find("zlkd:"), std::string::npos) << key;
  EXPECT_NE(key.find("epwd="), std::string::npos) << key;
  // The value is part of the search text because epwd= itself contains pwd=.
  EXPECT_EQ(key.find("pwd=x"), std::string::npos) << key;
}

ROUTE_ENGINE_TEST(RouterLoginEngine, OpenAnswered170UntilThePromptGivesTheUser) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.15", "login-user u1\n");
  ASSERT_TRUE(engine);
  // Static, so the registered pointer stays valid after the test body returns.
  static const QXDialogHost host{sizeof(QXDialogHost), nullptr, &box, &prompt, nullptr};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
  Client client;
  uint8_t pos[128] = {};
  s_prompted = Prompted{};
  s_prompted.button = QX_IDOK;
  ASSERT_EQ(client.open(pos, "zlkd://localhost/db?file=/tmp/t/f.dat&prompt=yes"), 0);
  EXPECT_EQ(s_prompted.count, 1);
  EXPECT_EQ(pos[38], 203);
  const auto opens = received(*engine, 0);
  // One open that the engine answers with 170 and one retry after the prompt. The caller sees
  // neither, only the final status 0.
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(keyText(opens[0]).find("//u1@"), std::string::npos) << "the first open has no user";
  const std::string retry = keyText(opens[1]);
  EXPECT_NE(retry.find("zlkd://u1@"), std::string::npos) << retry;
  EXPECT_NE(retry.find("epwd="), std::string::npos) << retry;
  EXPECT_EQ(retry.find("secret"), std::string::npos) << "never the password in clear";

  // Cancel leaves the caller 170.
  s_prompted = Prompted{};
  uint8_t cancelled[128] = {};
  EXPECT_EQ(client.open(cancelled, "zlkd://localhost/db?file=/tmp/t/g.dat&prompt=yes"), 170);
  EXPECT_EQ(s_prompted.count, 1);

  // The default host asks nobody.
  ASSERT_EQ(QXDialogSetHost(nullptr), S_OK);
  s_prompted = Prompted{};
  uint8_t nobody[128] = {};
  EXPECT_EQ(client.open(nobody, "zlkd://localhost/db?file=/tmp/t/h.dat&prompt=yes"), 170);
  EXPECT_EQ(s_prompted.count, 0);
}

// Stored credentials of the server go first, without a prompt, to an engine
// that takes them; an engine that refuses them never sees them.
void storedCredentials(uint32_t kverFlags, bool taken) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.15", "login-user u1\n", kverFlags);
  ASSERT_TRUE(engine);
  static const QXDialogHost host{sizeof(QXDialogHost), nullptr, &box, &prompt, nullptr};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
  ASSERT_EQ(xSetServerCredentials("localhost", u"UTF-8", "u1", "stored", 0), 0);
  // Leaves the button on cancel, so if the router does prompt, the open fails and cannot succeed
  // with the user the prompt fills in.
  s_prompted = Prompted{};
  Client client;
  uint8_t pos[128] = {};
  const ZLK_STATUS status = client.open(pos, "zlkd://localhost/db?file=/tmp/t/f.dat");
  const auto opens = received(*engine, 0);
  bool carried = false;
  // Looks through every open and not just the last, so a stored user sent in an earlier attempt is
  // noticed too.
  for (const auto& b : opens) carried = carried || keyText(b).find("//u1@") != std::string::npos;
  if (taken) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s_prompted.count, 0) << "no prompt before the stored credentials";
    EXPECT_TRUE(carried);
    // Needed before opens.back(), which is undefined on an empty vector.
    ASSERT_FALSE(opens.empty());
    EXPECT_NE(keyText(opens.back()).find("epwd="), std::string::npos);
    EXPECT_EQ(keyText(opens.back()).find("stored"), std::string::npos) << "never the password in clear";
  } else {
    // The prompt is cancelled: 170, and the stored user never went out.
    EXPECT_EQ(status, 170);
    EXPECT_EQ(s_prompted.count, 1);
    EXPECT_FALSE(carried);
  }
}

// The two cases differ in bit 0x02 of the flags: with it the stored credentials are sent, without
// it they are held back and the prompt comes instead.
ROUTE_ENGINE_TEST(RouterLoginEngine, StoredCredentialsGoFirst) { storedCredentials(0x03, true); }
ROUTE_ENGINE_TEST(RouterLoginEngine, RefusedStoredCredentialsNeverGo) { storedCredentials(0x01, false); }

// ---------------------------------------------------------------------------
// Opens the script shapes

ROUTE_ENGINE_TEST(RouterOpenScriptEngine, PositionAfterAFreshOpenComesFromTheEngine) {
  qlrtest::prepareStore();
  // The script line makes the engine answer an open with this position. The block stores it in two
  // 16-bit halves, at 41 and 43, and both must arrive unchanged.
  auto engine = startEngine("7.90", "open-position 0xFFFFFFFF\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  ASSERT_EQ(client.open(pos, "/tmp/qlrt/fresh.dat"), 0);
  EXPECT_EQ(getU16(pos + 41), 0xFFFF);
  EXPECT_EQ(getU16(pos + 43), 0xFFFF);
  uint8_t word[8] = {};
  uint32_t length = sizeof word;
  // No position yet: the engine answers (8, nothing current).
  EXPECT_EQ(client.call(22, pos, word, &length, sizeof word, nullptr, nullptr, 0, 0), 8);
  EXPECT_EQ(received(*engine, 22).size(), 1u);
  std::string record = "K001";
  record.resize(100, 'r');
  length = 100;
  char key[255] = {};
  uint32_t keyLength = sizeof key;
  // The insert gives the block a current record, so the next call of 22 can be answered without
  // the engine.
  ASSERT_EQ(client.call(2, pos, record.data(), &length, 100, key, &keyLength, sizeof key, 0), 0);
  // Positioned: answered from the position block.
  length = sizeof word;
  ASSERT_EQ(client.call(22, pos, word, &length, sizeof word, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(getU32(word), 1u);
  // Still the one request from before the insert, which proves that the second answer did not come
  // from the engine.
  EXPECT_EQ(received(*engine, 22).size(), 1u);
}

ROUTE_ENGINE_TEST(RouterOpenScriptEngine, OwnedDirectoryWithoutLocatorFile) {
  qlrtest::prepareStore();
  const std::string dir = qlrtest::childDir() + "/owned";
  std::filesystem::create_directories(dir);
  auto engine = startEngine("7.90", "below " + dir + "\n");
  ASSERT_TRUE(engine);
  Client client;
  uint8_t pos[128] = {};
  // A file outside the owned directory opens normally, so the failure that follows is due to the
  // directory and not to the engine or the client.
  ASSERT_EQ(client.open(pos, qlrtest::childDir() + "/free.dat"), 0);
  uint8_t owned[128] = {};
  EXPECT_EQ(client.open(owned, dir + "/f.dat"), 12) << "116, and no locator file";
  // One request for each open: the refused one did reach the engine and was not sent again.
  EXPECT_EQ(received(*engine, 0).size(), 2u);
}

namespace enginemore {

// A list get of one piece and a list put of one piece, for a short entry.
std::vector<uint8_t> listGet() {
  std::vector<uint8_t> get(64, 0);
  put32(get, 4, 0);
  put32(get, 8, 1);
  put32(get, 12, 0);
  put32(get, 16, 8);
  return get;
}
// The sub-function at 0 stays zero, so the piece is read from the buffer itself, at 24, and goes
// to 40 in the record.
std::vector<uint8_t> listPut() {
  std::vector<uint8_t> put(8 + 16 + 5, 0);
  put32(put, 4, 1);
  put32(put, 8, 40);
  put32(put, 12, 5);
  std::memcpy(put.data() + 24, "hello", 5);
  return put;
}

// Works on its own copy of the request, since a get writes its reply over it. A null id makes the
// call as the default client.
ZLK_STATUS chunkCall(uint16_t op, uint8_t* pos, std::vector<uint8_t> data, T_CLIENTID* id) {
  uint16_t length = static_cast<uint16_t>(data.size());
  char key[4] = {};
  return id ? ZLKCALLID(op, pos, data.data(), &length, key, 0, op == 23 ? 254 : 0, id)
            : ZLKCALL(op, pos, data.data(), &length, key, 0, op == 23 ? 254 : 0);
}

}  // namespace enginemore

// Client B with client A's position block: the chunk operations refuse it
// before anything is built, the version operation does not ask A's session.
ROUTE_ENGINE_TEST(RouterChunkEngine, AnotherClientsPositionBlock) {
  qlrtest::prepareStore();
  auto engine = startEngine("8.50");
  ASSERT_TRUE(engine);
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt/other.dat"), 0);
  // The block was opened through the entry without an id, so it belongs to the default client;
  // this id differs from that one in tag and number.
  T_CLIENTID b{};
  std::memcpy(&b.tag, "XB", 2);
  b.id = 2;
  EXPECT_EQ(chunkCall(23, pos, listGet(), &b), CVERR_INVALID_SESS);
  EXPECT_EQ(chunkCall(53, pos, listPut(), &b), CVERR_INVALID_SESS);
  EXPECT_TRUE(received(*engine, 23).empty());
  EXPECT_TRUE(received(*engine, 53).empty());
  uint8_t version[15];
  // The version records are 5 bytes each. The buffer has room for three, and the fill shows at
  // byte 10 whether a third was written.
  std::memset(version, 0xEE, sizeof version);
  uint16_t length = sizeof version;
  EXPECT_EQ(ZLKCALLID(26, pos, version, &length, nullptr, 0, 0, &b), 0);
  EXPECT_LE(length, 10u);
  EXPECT_EQ(version[10], 0xEE) << "no third record";
  // The owner's calls go on.
  EXPECT_EQ(chunkCall(53, pos, listPut(), nullptr), 0);
  length = sizeof version;
  EXPECT_EQ(ZLKCALL(26, pos, version, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(length, 15u);
}

// An engine of old-style requests takes no chunk operation inside a nested
// transaction.
ROUTE_ENGINE_TEST(RouterChunkEngine, NestedTransactionOnAnOldEngine) {
  qlrtest::prepareStore();
  auto engine = startEngine("6.20");
  ASSERT_TRUE(engine);
  uint8_t pos[128] = {};
  ASSERT_EQ(qlrtest::narrowOpen(pos, "/tmp/qlrt/nested.dat"), 0);
  // The same put works before the transaction starts, so the later refusal comes from the nesting
  // and not from the engine's age alone.
  EXPECT_EQ(chunkCall(53, pos, listPut(), nullptr), 0);
  uint32_t savePoint = 0;
  // The four bytes of savePoint travel as the key and are handed back unchanged to 2021 below.
  ASSERT_EQ(ZLKCALL(2019, nullptr, nullptr, nullptr, &savePoint, 4, 0), 0);
  EXPECT_EQ(chunkCall(23, pos, listGet(), nullptr), ZERR_OP_NOT_ALLOWED);
  EXPECT_EQ(chunkCall(53, pos, listPut(), nullptr), ZERR_OP_NOT_ALLOWED);
  EXPECT_TRUE(received(*engine, 23).empty());
  // Only the put from before the transaction: the refused calls never left the router.
  EXPECT_EQ(received(*engine, 53).size(), 1u);
  ASSERT_EQ(ZLKCALL(2021, nullptr, nullptr, nullptr, &savePoint, 4, 0), 0);
  // Chunk operations are accepted again once 2021 has ended the nested transaction, so the refusal
  // does not stick to the position block.
  EXPECT_EQ(chunkCall(23, pos, listGet(), nullptr), 0);
}
