// What reaches a ZLKCALL caller when the engine answers a status that
// carries data: a buffer shorter than the record, extended gets stopped
// short, chunk reads past the record's end, and every status of the rule
// that decides whether data, key and length come back. Over the local
// channel (the engine's session buffer) and over TCP through the
// communications layer, for engines of both reply families ("K" from
// 6.20, "N" from 7.90).
#include <gtest/gtest.h>

#include <qlrouter/qlrouter.h>
#include <qlrouter/svchost.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layertest.h"
#include "qxtest_rlengine.h"
#include "routetest.h"

namespace {

using qlsrb::getU16;
using qlsrb::getU32;
using qlsrb::putU16;

// How a road opens a file by its name (through ZLKCALL).
using Opener = std::function<ZLK_STATUS(uint8_t* pos, const std::string& name)>;

std::string record(const std::string& key, char fill, size_t length = 100) {
  std::string r = key;
  r.resize(length, fill);
  return r;
}

ZLK_STATUS insert(uint8_t* pos, const std::string& r, std::string* keyBack = nullptr) {
  std::string data = r;
  uint16_t length = static_cast<uint16_t>(data.size());
  char key[4] = {'-', '-', '-', '-'};
  const ZLK_STATUS status = ZLKCALL(2, pos, data.data(), &length, key, sizeof key, 0);
  if (keyBack) *keyBack = std::string(key, sizeof key);
  return status;
}

// A call into a buffer of `room` bytes (filled with '#' behind what the
// call sends) and a key buffer of "----" unless a key is given.
struct Call {
  ZLK_STATUS status = 0;
  uint16_t length = 0;
  std::string data, key;
};
Call call(uint16_t op, uint8_t* pos, uint16_t room, const std::string& sent = std::string(),
          const std::string& key = "----", uint8_t keyNumber = 0) {
  std::string data(room, '#');
  data.replace(0, sent.size(), sent);
  std::string k = key;
  Call c;
  c.length = room;
  c.status = ZLKCALL(op, pos, data.data(), &c.length, k.data(), static_cast<uint8_t>(k.size()), keyNumber);
  c.data = data;
  c.key = k;
  return c;
}

// ---------------------------------------------------------------------------
// A 100-byte record into a 10-byte buffer: 22, the first 10 bytes, length 10.

void shortBuffer(const Opener& open) {
  uint8_t pos[128] = {};
  ASSERT_EQ(open(pos, "short.dat"), 0);
  const std::string a = record("K001", 'a'), b = record("K002", 'b');
  ASSERT_EQ(insert(pos, a), 0);
  ASSERT_EQ(insert(pos, b), 0);
  for (const auto& [op, wanted] : {std::pair<uint16_t, std::string>{5, b}, {12, a}}) {
    SCOPED_TRACE(op);
    // The buffer is 10 bytes; what lies behind it must stay as it was.
    std::string buffer(16, '#');
    uint16_t length = 10;
    std::string key = op == 5 ? "K002" : "----";
    EXPECT_EQ(ZLKCALL(op, pos, buffer.data(), &length, key.data(), 4, 0), 22);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer, wanted.substr(0, 10) + "######");
    EXPECT_EQ(key, wanted.substr(0, 4));
    // The whole record fits a buffer of its size.
    const Call whole = call(op, pos, 100, std::string(), op == 5 ? "K002" : "----");
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.length, 100u);
    EXPECT_EQ(whole.data, wanted);
  }
  ASSERT_EQ(ZLKCALL(1, pos, nullptr, nullptr, nullptr, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// Extended gets: what they gathered when the reject count, the end of the
// file or the caller's buffer stops them.

// The engine's descriptor: reject count, records wanted, the field, a
// one-byte filter at offset 4 (none when 0).
std::string descriptor(uint16_t rejects, uint16_t wanted, uint16_t fieldAt, uint16_t fieldLength, char filter) {
  std::string d(14, '\0');
  auto* p = reinterpret_cast<uint8_t*>(d.data());
  putU16(p + 2, rejects);
  putU16(p + 4, wanted);
  putU16(p + 6, fieldAt);
  putU16(p + 8, fieldLength);
  putU16(p + 10, 4);
  if (filter) {
    putU16(p + 12, 1);
    d.push_back(filter);
  }
  putU16(p, static_cast<uint16_t>(d.size()));
  return d;
}

// The gathered records as the engine writes them: a count, then per record
// its length, its position and the field.
std::string gathered(const std::vector<std::pair<uint32_t, std::string>>& records) {
  std::string out(2, '\0');
  putU16(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint16_t>(records.size()));
  for (const auto& [position, field] : records) {
    uint8_t head[6];
    putU16(head, static_cast<uint16_t>(field.size()));
    qlsrb::putU32(head + 2, position);
    out.append(reinterpret_cast<char*>(head), 6);
    out += field;
  }
  return out;
}

void extendedGets(const Opener& open) {
  uint8_t pos[128] = {};
  ASSERT_EQ(open(pos, "extended.dat"), 0);
  // Records 1 to 6; the filter takes those with 'a' at offset 4.
  const std::string fills = "aabbaa";
  std::vector<std::string> records;
  for (size_t i = 0; i < fills.size(); ++i) {
    records.push_back(record("K00" + std::to_string(i + 1), fills[i]));
    ASSERT_EQ(insert(pos, records.back()), 0);
  }
  ASSERT_EQ(call(12, pos, 100).status, 0);

  // From record 1: record 2 passes, 3 and 4 fail: the reject count of 2
  // stops the get with record 2, and record 4 is current.
  Call c = call(36, pos, 1000, descriptor(2, 5, 0, 0, 'a'));
  EXPECT_EQ(c.status, 60);
  std::string expected = gathered({{2, records[1]}});
  EXPECT_EQ(c.length, expected.size());
  EXPECT_EQ(c.data.substr(0, c.length), expected);
  EXPECT_EQ(c.data.substr(c.length), std::string(1000 - c.length, '#'));
  EXPECT_EQ(c.key, "K004");

  // From record 4 with no reject count: 5 and 6, then the end of the file.
  c = call(36, pos, 1000, descriptor(0, 5, 0, 0, 'a'));
  EXPECT_EQ(c.status, 9);
  expected = gathered({{5, records[4]}, {6, records[5]}});
  EXPECT_EQ(c.length, expected.size());
  EXPECT_EQ(c.data.substr(0, c.length), expected);
  EXPECT_EQ(c.key, "K006");

  // Backwards by position, a field of 4 bytes at 4, the buffer's room for
  // two records of it: 22 with what fitted.
  c = call(39, pos, 2 + 2 * 10 + 5, descriptor(0, 5, 4, 4, 0));
  EXPECT_EQ(c.status, 22);
  expected = gathered({{5, "aaaa"}, {4, "bbbb"}});
  EXPECT_EQ(c.length, expected.size());
  EXPECT_EQ(c.data.substr(0, c.length), expected);

  // A field past a record's end: 65 with what was gathered before it.
  c = call(38, pos, 1000, descriptor(0, 5, 96, 8, 0));
  EXPECT_EQ(c.status, 65);
  EXPECT_EQ(c.length, 2u);
  EXPECT_EQ(c.data.substr(0, 2), std::string("\0\0", 2));
  ASSERT_EQ(ZLKCALL(1, pos, nullptr, nullptr, nullptr, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// A chunk read past the record's end (64 KB): 103 and the bytes up to it.

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>((i * 7 + 1) & 0xFF); }

void chunkPastTheEnd(const Opener& open) {
  uint8_t pos[128] = {};
  ASSERT_EQ(open(pos, "chunk.dat"), 0);
  // Record address, sub-function 0, two pieces: 10 bytes at 100, 100 at 65500.
  std::vector<uint8_t> get(12 + 32 + 200, '#');
  auto put32 = [&get](size_t at, uint32_t v) { qlsrb::putU32(get.data() + at, v); };
  put32(0, 0);
  put32(4, 0);
  put32(8, 2);
  put32(12, 100);
  put32(16, 10);
  std::memset(get.data() + 20, 0, 8);
  put32(28, 65500);
  put32(32, 100);
  std::memset(get.data() + 36, 0, 8);
  uint16_t length = static_cast<uint16_t>(get.size());
  char key[4] = {};
  EXPECT_EQ(ZLKCALL(23, pos, get.data(), &length, key, 0, 254), 103);
  ASSERT_EQ(length, 46u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(get[i], pattern(100 + i)) << i;
  for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(get[10 + i], pattern(65500 + i)) << i;
  ASSERT_EQ(ZLKCALL(1, pos, nullptr, nullptr, nullptr, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// The status rule: per status, what reaches the caller. The engine's
// "status-data" rule answers the status with the handler's data (cut or
// followed by zeros to the given length) and key.

enum class Family { K, N, InProcess };

struct StatusCase {
  const char* what;
  uint16_t op;  // the gets go with a bias of 200, so that only they meet the rule
  uint16_t status;
  uint32_t length;  // the reply's data
  uint16_t sent;    // 2, 3 and 40: the bytes sent
  bool returns;     // the rule returns the length (and the old style the data and key)
  uint16_t answer;  // what the caller sees when not the status itself
};

// In the order the body sends them; the first inserts make the file.
const StatusCase kStatusCases[] = {
    {"insert 22, whole record", 2, 22, 100, 100, true, 0},
    {"insert 97", 2, 97, 100, 100, false, 0},
    {"insert 22, below the record length", 2, 22, 50, 50, false, 0},
    {"update 97", 3, 97, 100, 100, false, 0},
    {"update 22, whole record", 3, 22, 100, 100, true, 0},
    {"op 40, any status", 40, 4, 20, 30, true, 0},
    {"op 40, 97", 40, 97, 30, 30, false, 0},
    {"op 40, 22 below the record length", 40, 22, 30, 30, false, 0},
    {"op 40, 22 with the record length", 40, 22, 100, 100, true, 0},
    {"get 22", 212, 22, 40, 0, true, 0},
    {"get 22 past the buffer", 212, 22, 60, 0, true, 0},
    {"get 54", 212, 54, 30, 0, true, 0},
    {"get 60", 212, 60, 25, 0, true, 0},
    {"get 64", 212, 64, 25, 0, true, 0},
    {"get 65", 212, 65, 25, 0, true, 0},
    {"get 97", 212, 97, 25, 0, true, 0},
    {"get 103", 212, 103, 25, 0, true, 0},
    {"get 9 (below 36)", 212, 9, 20, 0, false, 0},
    {"get 84 (below 36)", 212, 84, 20, 0, false, 0},
    {"get 4 (not in the rule)", 212, 4, 20, 0, false, 0},
    {"get 0, shorter than the record", 212, 0, 30, 0, true, 0},
    {"get 0, more than the buffer", 212, 0, 60, 0, true, 22},
    {"extended 9", 236, 9, 108, 0, true, 0},
    {"extended 84", 236, 84, 108, 0, true, 0},
    {"extended 64", 236, 64, 50, 0, true, 0},
    {"extended 4 (not in the rule)", 236, 4, 50, 0, false, 0},
    {"step extended 84", 238, 84, 108, 0, true, 0},
};
constexpr uint16_t kGetRoom = 40, kExtendedRoom = 200;

std::string statusScript() {
  std::string script;
  for (const StatusCase& c : kStatusCases)
    script += "status-data " + std::to_string(c.op) + " " + std::to_string(c.status) + " " + std::to_string(c.length) +
              "\n";
  return script;
}

void statusRule(const Opener& open, Family family) {
  uint8_t pos[128] = {};
  ASSERT_EQ(open(pos, "status.dat"), 0);
  // Key -> (position, record), as the engine holds them.
  std::map<std::string, std::pair<uint32_t, std::string>> file;
  uint32_t nextPosition = 1;
  bool insertsDone = false;
  std::string current;
  auto finishInserts = [&]() {
    if (insertsDone) return;
    insertsDone = true;
    for (const char* k : {"K004", "K005", "K006"}) {
      ASSERT_EQ(insert(pos, record(k, 'n')), 0);
      file[k] = {nextPosition++, record(k, 'n')};
    }
  };
  int n = 0;
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.what);
    const uint16_t base = c.op % 100;
    const uint16_t answer = c.answer ? c.answer : c.status;
    // What the engine's handler gives (before the rule sets its length).
    std::string handlerData, handlerKey;
    Call got;
    std::string before(base == 36 || base == 38 ? kExtendedRoom : kGetRoom, '#');
    if (base == 36 || base == 38) before.replace(0, 14, descriptor(0, 1, 0, 0, 0));
    if (base == 2) {
      const std::string r = record("K00" + std::to_string(++n), 'i', c.sent);
      got = call(2, pos, c.sent, r);
      file[r.substr(0, 4)] = {nextPosition++, r};
      handlerKey = r.substr(0, 4);
    } else if (base == 3) {
      ASSERT_EQ(call(5, pos, 100, std::string(), "K001").status, 0);
      const std::string r = record("K001", static_cast<char>('u' + n++ % 3), c.sent);
      got = call(3, pos, c.sent, r);
      file["K001"].second = r;
      handlerKey = "K001";
    } else if (base == 40) {
      const std::string r = record("X040", 'e', c.sent);
      got = call(40, pos, c.sent, r);
      handlerData = r;
    } else if (base == 12) {
      finishInserts();
      got = call(c.op, pos, kGetRoom);
      current = file.begin()->first;
      handlerData = file.begin()->second.second.substr(0, kGetRoom);
      handlerKey = current;
    } else {
      finishInserts();
      got = call(c.op, pos, kExtendedRoom, descriptor(0, 1, 0, 0, 0));
      // The next record by key (36) or by position (38).
      std::string next;
      if (base == 36) {
        auto it = file.upper_bound(current);
        ASSERT_NE(it, file.end());
        next = it->first;
      } else {
        const uint32_t at = file[current].first;
        for (const auto& [k, v] : file)
          if (v.first == at + 1) next = k;
        ASSERT_FALSE(next.empty());
      }
      current = next;
      handlerData = gathered({{file[next].first, file[next].second}});
      handlerKey = next;
    }
    EXPECT_EQ(got.status, answer);
    const bool posOp = base == 2 || base == 3 || base == 40;
    const bool dataOut = base != 2 && base != 3;
    // What the engine sent back: the handler's data, cut or followed by zeros.
    std::string reply = handlerData;
    reply.resize(c.length, '\0');
    const uint16_t room = dataOut ? static_cast<uint16_t>(got.data.size()) : 0;
    const uint32_t copied = std::min<uint32_t>(c.length, room);
    // The old style copies only what the rule allows; the extended style
    // and the engine in this process copy whatever the status, except
    // where 2, 3 and 40 clear the reply's lengths first.
    const bool reaches = c.returns || (family != Family::K && !(posOp && family == Family::N));
    if (dataOut) {
      EXPECT_EQ(got.length, c.returns ? copied : room) << "the caller's data length";
      // Operation 40's reply is the data it sent: only the length tells.
      const std::string expected = base == 40 ? record("X040", 'e', c.sent)
                                   : reaches  ? reply.substr(0, copied) + before.substr(copied)
                                              : before;
      EXPECT_EQ(got.data, expected);
    } else {
      EXPECT_EQ(got.length, c.sent) << "an insert or update keeps the caller's length";
    }
    // Operations 38 and 39 return no key.
    if (base != 40 && base != 38) {
      const bool keyReaches = reaches || (family == Family::InProcess);
      EXPECT_EQ(got.key, keyReaches ? handlerKey : std::string("----"));
    }
  }
  ASSERT_EQ(ZLKCALL(1, pos, nullptr, nullptr, nullptr, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// The local channel.

std::unique_ptr<qxtest::RlEngine> localEngine(const std::string& version, const std::string& script = "") {
  qxtest::RlEngineConfig config;
  config.mode = "buffer";
  config.version = version;
  config.script = script;
  std::string error;
  auto engine = qxtest::RlEngine::start(config, qlrtest::childDir(), &error);
  EXPECT_TRUE(engine) << error;
  return engine;
}

Opener localOpener() {
  return [](uint8_t* pos, const std::string& name) { return qlrtest::narrowOpen(pos, "/tmp/qlrt_status/" + name); };
}

void onTheLocalChannel(const std::string& version, void (*body)(const Opener&)) {
  qlrtest::prepareStore();
  auto engine = localEngine(version);
  ASSERT_TRUE(engine);
  body(localOpener());
}

}  // namespace

ROUTE_ENGINE_TEST(RouterPosBlock, ShortBufferGets22AndTheCutRecordLocally790) { onTheLocalChannel("7.90", shortBuffer); }
ROUTE_ENGINE_TEST(RouterPosBlock, ShortBufferGets22AndTheCutRecordLocally620) { onTheLocalChannel("6.20", shortBuffer); }
ROUTE_ENGINE_TEST(RouterPosBlock, ExtendedGetsAnswerWhatTheyGatheredLocally790) {
  onTheLocalChannel("7.90", extendedGets);
}
ROUTE_ENGINE_TEST(RouterPosBlock, ExtendedGetsAnswerWhatTheyGatheredLocally620) {
  onTheLocalChannel("6.20", extendedGets);
}
ROUTE_ENGINE_TEST(RouterChunkEngine, ReadPastTheRecordsEndGives103Locally) { onTheLocalChannel("8.50", chunkPastTheEnd); }

// An engine that sends more chunk data than the caller's buffer holds: the
// buffer's worth, and 22 rather than success.
ROUTE_ENGINE_TEST(RouterChunkEngine, MoreThanTheCallersBufferGives22Locally) {
  qlrtest::prepareStore();
  auto engine = localEngine("8.50", "status-data 23 0 300\n");
  ASSERT_TRUE(engine);
  uint8_t pos[128] = {};
  ASSERT_EQ(localOpener()(pos, "chunkcut.dat"), 0);
  // One piece of 10 bytes at 0, in a buffer of 64.
  std::vector<uint8_t> get(64, '#');
  qlsrb::putU32(get.data(), 0);
  qlsrb::putU32(get.data() + 4, 0);
  qlsrb::putU32(get.data() + 8, 1);
  qlsrb::putU32(get.data() + 12, 0);
  qlsrb::putU32(get.data() + 16, 10);
  std::memset(get.data() + 20, 0, 8);
  uint16_t length = static_cast<uint16_t>(get.size());
  char key[4] = {};
  EXPECT_EQ(ZLKCALL(23, pos, get.data(), &length, key, 0, 254), 22);
  EXPECT_EQ(length, 64u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(get[i], pattern(i)) << i;
  EXPECT_EQ(get[10], 0) << "the engine's zeros behind the piece";
}

ROUTE_ENGINE_TEST(RouterPosBlock, StatusRuleLocally790) {
  qlrtest::prepareStore();
  auto engine = localEngine("7.90", statusScript());
  ASSERT_TRUE(engine);
  statusRule(localOpener(), Family::N);
}
ROUTE_ENGINE_TEST(RouterPosBlock, StatusRuleLocally620) {
  qlrtest::prepareStore();
  auto engine = localEngine("6.20", statusScript());
  ASSERT_TRUE(engine);
  statusRule(localOpener(), Family::K);
}

// ---------------------------------------------------------------------------
// TCP through the communications layer.

namespace {

// One engine per version, each under a server name of its own.
void overTcp(const std::vector<std::string>& versions, const std::string& script,
             const std::function<void(const Opener&)>& body) {
  qlrtest::prepareStore();
  qlrtest::LayerTable layer;
  qlrtest::startRouter();
  for (const std::string& version : versions) {
    SCOPED_TRACE(version);
    auto engine = qlrtest::tcpEngine(version, script);
    ASSERT_TRUE(engine);
    const std::string server = "TSTAT" + std::string(version == "6.20" ? "K" : "N");
    layer.add(server.c_str(), *engine, false);
    body([server](uint8_t* pos, const std::string& name) {
      return qlrtest::narrowOpen(pos, "\\\\" + server + "\\DATA\\" + name);
    });
  }
}

}  // namespace

LAYER_TEST(RouterRemote, ShortBufferGets22AndTheCutRecordOverTcp) { overTcp({"7.90", "6.20"}, "", shortBuffer); }
LAYER_TEST(RouterRemote, ExtendedGetsAnswerWhatTheyGatheredOverTcp) { overTcp({"7.90", "6.20"}, "", extendedGets); }
LAYER_TEST(RouterRemote, ChunkReadPastTheRecordsEndOverTcp) { overTcp({"8.50"}, "", chunkPastTheEnd); }
LAYER_TEST(RouterRemote, StatusRuleOverTcp790) {
  overTcp({"7.90"}, statusScript(), [](const Opener& open) { statusRule(open, Family::N); });
}
LAYER_TEST(RouterRemote, StatusRuleOverTcp620) {
  overTcp({"6.20"}, statusScript(), [](const Opener& open) { statusRule(open, Family::K); });
}

// ---------------------------------------------------------------------------
// The engine in this process (the stand-in, on the test engine's handlers):
// it writes the caller's buffers itself, and the rule decides the length.

namespace {

struct BoundStandin {
  void* library = nullptr;
  bool ready = false;
  explicit BoundStandin(const std::string& script) {
    library = dlopen(QLRTEST_INPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto engine = reinterpret_cast<int (*)(const char*)>(dlsym(library, "standinEngine"));
    ready = engine && cifStart() == 0 && engine(script.c_str()) == 0;
  }
  ~BoundStandin() {
    if (library) cifStop();
  }
};

}  // namespace

ROUTE_TEST(RouterPosBlock, ShortBufferGets22AndTheCutRecordInProcess) {
  qlrtest::prepareStore();
  BoundStandin bound("");
  ASSERT_TRUE(bound.ready) << dlerror();
  shortBuffer(localOpener());
  extendedGets(localOpener());
}
ROUTE_TEST(RouterPosBlock, StatusRuleInProcess) {
  qlrtest::prepareStore();
  BoundStandin bound(statusScript());
  ASSERT_TRUE(bound.ready) << dlerror();
  statusRule(localOpener(), Family::InProcess);
}
