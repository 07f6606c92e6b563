// Operation 26 and the engine information cache, with the test engine
// behind the local channel.
#include <qlrouter/srb.h>

#include <cstdlib>
#include <vector>

#include "qxtest_rlengine.h"
#include "routertest.h"
#include "srbint.h"

using namespace qlrtest;
using namespace qlsrb;
using qlr::ClientInfo;
using qlr::EngineInfo;
using qlr::RouterSession;
using qlr::ZlkOpRequest;

namespace {

// Writes each byte as two upper-case hex digits and a blank, so b needs four chars with the
// terminator. The last blank is dropped, and zero bytes give an empty string, which is what a case
// expecting no answer compares with.
std::string bytes(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

std::string eventLog() { return readFile(childDir() + "/log/qltn.log"); }

const std::u16string kOverride =
    u"SOFTWARE\\Quillet Software\\Corvane Router\\Settings Override\\qlrouter_tests";

// ----- the test engine: qlrlengine behind the local channel

std::unique_ptr<qxtest::RlEngine> g_engine;

// May be called with no engine running, as useEngine does the first time. The object is released
// only after its stop.
void stopEngine() {
  // Detached first, so that the engine answers the end of the session.
  qlr::ShutdownLocalIPC(false);
  if (g_engine) g_engine->stop();
  g_engine.reset();
}

// Replaces any running engine. The minor number is padded to two digits, so 7 and 0 become "7.00".
// A start that fails leaves g_engine null, which stopEngine and capabilityRequests both allow for.
void useEngine(uint16_t major, uint16_t minor, char letter, uint32_t kverFlags = 0, const std::string& script = "") {
  stopEngine();
  qxtest::RlEngineConfig c;
  c.mode = "pipe";
  char version[16];
  std::snprintf(version, sizeof version, "%u.%02u", major, minor);
  c.version = version;
  c.letter = letter;
  c.kverFlags = kverFlags;
  c.script = script;
  std::string error;
  g_engine = qxtest::RlEngine::start(c, childDir(), &error);
  ASSERT_TRUE(g_engine) << error;
}

// Looks only at what the current engine received, so the count starts afresh after each useEngine.
// The size test comes first because the four-byte compare at offset 88 needs 92 bytes.
size_t capabilityRequests() {
  size_t n = 0;
  if (g_engine)
    for (auto& r : g_engine->received())
      if (r.face == 'S' && r.bytes.size() >= 92 && getU16(r.bytes.data() + kHdrKind) == kKindN &&
          std::memcmp(r.bytes.data() + 88, "KVER", 4) == 0)
        ++n;
  return n;
}

// Bundles what the engine calls take: an owner, a session opened under it and a request naming
// both the session and attrib. The request points into the object itself, so a copy would still
// refer to the first one's attrib.
struct EngineRequest {
  ClientInfo owner{};
  RouterSession* session = nullptr;
  uint8_t attrib[64] = {0x00, 0x07, 0x4B, 0x4A, 0x4D, 0x01, 0x4D, 0x41};
  ZlkOpRequest r{};
  EngineRequest() {
    EXPECT_EQ(qlr::CreateRouterSess(qlr::kLocalEngineSession, &owner, &session), 0);
    r.session = session;
    r.clientAttrib = attrib;
    r.terminalSession = -1;
  }
  // Closes whatever heads the owner's list until it is empty. The loop ends only because each
  // close takes its session off that list.
  ~EngineRequest() {
    while (owner.sessionList) qlr::CloseRouterSession(static_cast<RouterSession*>(owner.sessionList));
  }
};

// Called first by the tests that go to the engine through the qlr functions instead of through
// operation 26. Its status is not looked at.
void startRouter() { ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); }

}  // namespace

ROUTER_TEST(VersionOperationAnswers) {
  prepareStore();
  // The plain answer is major, 0, minor, 0, letter: 0B 00 1E 00 4E is 11.30 'N'. A buffer that
  // starts with ZVER asks for the compact order, with the letter in the second byte and the minor
  // number in the third.
  struct Case {
    const char* start;  // the buffer's first bytes
    uint16_t size;
    ZLK_STATUS status;
    uint16_t length;
    const char* answer;
  } cases[] = {
      {"", 5, 0, 5, "0B 00 1E 00 4E"},
      {"ZVER", 5, 0, 5, "0B 4E 1E 29 00"},
      {"", 4, ZERR_DATABUF_TOO_SHORT, 0, ""},
      {"", 15, 0, 5, "0B 00 1E 00 4E"},  // no engine can be reached
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> buffer(c.size);
    // Copies the prefix without its terminator; the rest of the buffer stays zero, and an empty
    // prefix leaves it all zero.
    std::memcpy(buffer.data(), c.start, std::strlen(c.start));
    uint16_t length = c.size;
    uint8_t pos[128] = {};
    EXPECT_EQ(ZLKCALL(26, pos, buffer.data(), &length, nullptr, 0, 0), c.status);
    // The length goes in as the buffer's size and comes back as the bytes answered: 15 becomes 5,
    // and the refused 4 becomes 0.
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(bytes(buffer.data(), c.length), c.answer);
  }
}

ROUTER_TEST(VersionOverrideOfTheProgram) {
  prepareStore();
  // A single minor digit counts tens: "9.5" gives 0x32, which is 50, while "5.10" gives 0x0A,
  // which is 10. Leading blanks and tabs are skipped. A level that is not accepted leaves the
  // router's own 11.30 'N' whole, so the type is ignored with it.
  struct Case {
    const char* level;
    const char* type;
    const char* answer;
  } cases[] = {
      {"9.5", "T", "09 00 32 00 54"},
      {" \t9.5", "T", "09 00 32 00 54"},
      {"4.0", "T", "0B 00 1E 00 4E"},
      {"12.0", "T", "0B 00 1E 00 4E"},
      {"5.10", "U", "05 00 0A 00 55"},
      {"11.99", "U", "0B 00 1E 00 4E"},  // the router is older than the level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // The values change between calls in one process, so the answers hold only if the override is
    // read again for each call.
    setString(kOverride, u"Version Level", c.level);
    setString(kOverride, u"Version Type", c.type);
    uint8_t buffer[5] = {};
    uint16_t length = 5;
    uint8_t pos[128] = {};
    EXPECT_EQ(ZLKCALL(26, pos, buffer, &length, nullptr, 0, 0), 0);
    EXPECT_EQ(bytes(buffer, 5), c.answer);
  }
  // The compact record follows the same override.
  setString(kOverride, u"Version Level", "9.5");
  setString(kOverride, u"Version Type", "T");
  uint8_t buffer[5] = {'Z', 'V', 'E', 'R', 0};
  uint16_t length = 5;
  uint8_t pos[128] = {};
  EXPECT_EQ(ZLKCALL(26, pos, buffer, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(bytes(buffer, 5), "09 54 32 29 00");
}

// The versions sit on both sides of each boundary, as major times 100 plus minor. At 630 the
// platform kind decides: 1, 2 and 6 get fmtCvnx, while 3, 7 and 8 get fmtZlk. Kind 2 is still
// known at 500, where kind 1 is already unknown at 614.
TEST(EngineInfo, FormatByVersionAndPlatform) {
  struct Case {
    uint32_t version, kind;
    int32_t format;
  } cases[] = {
      {1200, 2, fmtCvnx790}, {790, 1, fmtCvnx790}, {789, 2, fmtCvnx701}, {700, 8, fmtCvnx701},
      {699, 1, fmtCvnx},     {631, 3, fmtCvnx},    {630, 1, fmtCvnx},    {630, 2, fmtCvnx},
      {630, 6, fmtCvnx},     {630, 3, fmtZlk},     {630, 8, fmtZlk},     {630, 7, fmtZlk},
      {629, 1, fmtZlk},      {615, 1, fmtZlk},     {614, 1, fmtUnk},     {500, 2, fmtZlk},
  };
  for (const auto& c : cases) EXPECT_EQ(qlr::FormatForVersion(c.version, c.kind), c.format) << c.version << "/" << c.kind;
  const std::pair<char, uint32_t> letters[] = {{'N', 1}, {'S', 1}, {'V', 1}, {'T', 2}, {'L', 3}, {'O', 3},
                                               {'P', 3}, {'9', 6}, {'C', 7}, {'U', 8}, {'X', 0}, {'n', 0}};
  // Letters are matched by case: 'N' is kind 1, but 'n' is kind 0 like any unknown letter.
  for (const auto& [letter, kind] : letters) EXPECT_EQ(qlr::PlatformKindOf(static_cast<uint8_t>(letter)), kind) << letter;
}

ROUTER_TEST(EngineInfoFromTheEnginesAnswer) {
  prepareStore();
  startRouter();
  // 6.10 is accepted for 'T' but refused for 'N', and letters of kind 0 are refused even at 7.00.
  // The answer 0.50 'Q' is a case of its own: it is recorded as version 600 of kind 1, not as 50.
  struct Case {
    uint16_t major, minor;
    char letter;
    ZLK_STATUS status;
    int32_t format;
    uint32_t kind, version;
  } cases[] = {
      {7, 90, 'T', 0, fmtCvnx790, 2, 790}, {7, 0, 'T', 0, fmtCvnx701, 2, 700},  {7, 89, 'N', 0, fmtCvnx701, 1, 789},
      {6, 31, 'U', 0, fmtCvnx, 8, 631},    {6, 30, 'N', 0, fmtCvnx, 1, 630},    {6, 30, '9', 0, fmtCvnx, 6, 630},
      {6, 30, 'U', 0, fmtZlk, 8, 630},     {6, 15, 'S', 0, fmtZlk, 1, 615},     {6, 10, 'T', 0, fmtZlk, 2, 610},
      {6, 10, 'N', CVERR_NO_ENGINE, 0, 0, 0}, {7, 0, 'X', CVERR_NO_ENGINE, 0, 0, 0}, {0, 50, 'Q', 0, fmtZlk, 1, 600},
      {7, 0, 'V', 0, fmtCvnx701, 1, 700},  {7, 0, 'L', 0, fmtCvnx701, 3, 700},  {7, 0, 'O', 0, fmtCvnx701, 3, 700},
      {7, 0, 'P', 0, fmtCvnx701, 3, 700},  {7, 0, 'C', 0, fmtCvnx701, 7, 700},  {7, 0, 'n', CVERR_NO_ENGINE, 0, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    useEngine(c.major, c.minor, c.letter);
    EngineRequest e;
    EngineInfo* info = nullptr;
    // A new name for each case, so that an entry cached from an earlier engine cannot answer for
    // this one.
    const std::string server = "server" + std::to_string(n++);
    EXPECT_EQ(qlr::GetEngineInfo(server.c_str(), nullptr, &e.owner, &e.r, &info), c.status);
    if (c.status) {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(qlr::lookupEngine(server.c_str(), nullptr), nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->platformKind, c.kind);
    EXPECT_EQ(info->version, c.version);
    EXPECT_EQ(info->inUse, 1);
    EXPECT_EQ(info->remote, 0);
    EXPECT_EQ(info->allowStoredCredentials, 1);
    EXPECT_EQ(qlr::lookupEngine(server.c_str(), nullptr), info);
  }
  // 88 is the character code of 'X', from the 7.00 'X' case above.
  EXPECT_NE(eventLog().find("3016: GetEngineInfo(). Unexpected engine's HostOS. (88)."), std::string::npos)
      << eventLog();
  EXPECT_EQ(capabilityRequests(), 0u);

  // 8.15 and later: the session points at the entry and the capabilities are asked.
  useEngine(8, 50, 'U', kKVerPrompt);
  EngineRequest e;
  EngineInfo* info = nullptr;
  ASSERT_EQ(qlr::GetEngineInfo("newer", nullptr, &e.owner, &e.r, &info), 0);
  EXPECT_EQ(capabilityRequests(), 1u);
  EXPECT_EQ(info->promptForCredentials, 1);
  // The prompt flag turns this off; the engines in the loop above left it at 1.
  EXPECT_EQ(info->allowStoredCredentials, 0);
  EXPECT_EQ(e.session->engine, info);
  EXPECT_EQ(info->sessions, 1u);
  stopEngine();
}

ROUTER_TEST(EngineInfoCacheReusesTheOldestEntryWithoutSessions) {
  prepareStore();
  startRouter();
  useEngine(7, 90, 'T');
  EngineRequest e;
  std::vector<EngineInfo*> entries;
  for (int i = 0; i < 256; ++i) {
    // Entries age by this request counter. The direct calls here bypass ZLKCALL, so the test
    // raises it by hand to give each entry its own age.
    qlr::g_counters.zlkRequests.fetch_add(1);
    EngineInfo* info = nullptr;
    ASSERT_EQ(qlr::GetEngineInfo(("srv" + std::to_string(i)).c_str(), nullptr, &e.owner, &e.r, &info), 0);
    entries.push_back(info);
  }
  qlr::g_counters.zlkRequests.fetch_add(1);
  // The lookup also ignores case, since the entry was made as "srv0".
  EXPECT_EQ(qlr::lookupEngine("SRV0", nullptr), entries[0]);  // a hit makes it young again
  qlr::SetSessionEngine(e.session, entries[1]);                // a session holds this one
  EngineInfo* info = nullptr;
  qlr::g_counters.zlkRequests.fetch_add(1);
  ASSERT_EQ(qlr::GetEngineInfo("srv256", nullptr, &e.owner, &e.r, &info), 0);
  // srv0 was just renewed and srv1 is held by a session, so srv2 is the oldest entry that may go.
  // Its slot is reused in place, and its old name is no longer found.
  EXPECT_EQ(info, entries[2]);
  EXPECT_EQ(qlr::lookupEngine("srv2", nullptr), nullptr);
  EXPECT_EQ(qlr::lookupEngine("srv1", nullptr), entries[1]);
  EXPECT_EQ(e.session->engine, entries[1]);

  // A free entry in the middle does not end the walk.
  std::memset(entries[100], 0, sizeof(EngineInfo));
  EXPECT_EQ(qlr::lookupEngine("srv200", nullptr), entries[200]);
  // Marks the cleared slot as taken again; left free, it would be handed to srv257 below and the
  // call would not fail.
  entries[100]->inUse = 1;

  // Every entry held by a session: none is given away.
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) qlr::EngineInfoEntry(i)->sessions += 1;
  EXPECT_EQ(qlr::GetEngineInfo("srv257", nullptr, &e.owner, &e.r, &info), CVERR_MEM_ERR);
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) qlr::EngineInfoEntry(i)->sessions -= 1;
  stopEngine();
}

ROUTER_TEST(EngineVersionRequestAndBadReplies) {
  prepareStore();
  startRouter();
  useEngine(8, 0, 'T');
  // This one session is used across all three engines, although useEngine detaches the channel and
  // starts another engine each time.
  EngineRequest e;
  uint8_t record[5] = {};
  ASSERT_EQ(qlr::GetEngineVersion(&e.owner, e.session, record), 0);
  EXPECT_EQ(bytes(record, 5), "08 00 00 00 54");
  // Recognisable values, to show that a failed request leaves the caller's record as it was.
  uint8_t untouched[5] = {1, 2, 3, 4, 5};
  // A data offset past the block.
  useEngine(8, 0, 'T', 0, "tcp-version-offset 0x30000\n");
  EXPECT_EQ(qlr::GetEngineVersion(&e.owner, e.session, untouched), CVERR_BAD_REPLY);
  EXPECT_EQ(bytes(untouched, 5), "01 02 03 04 05");
  // The engine's own status is passed on unchanged, by GetEngineVersion and by GetEngineInfo after
  // it.
  useEngine(8, 0, 'T', 0, "status 26 95 always\n");
  EXPECT_EQ(qlr::GetEngineVersion(&e.owner, e.session, untouched), 95);
  EXPECT_EQ(bytes(untouched, 5), "01 02 03 04 05");
  // A failed version leaves no entry behind.
  EngineInfo* info = nullptr;
  EXPECT_EQ(qlr::GetEngineInfo("refused", nullptr, &e.owner, &e.r, &info), 95);
  EXPECT_EQ(qlr::lookupEngine("refused", nullptr), nullptr);
  // The whole table must be free: GetEngineVersion makes no entry even when it succeeds, as it did
  // first above.
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) EXPECT_EQ(qlr::EngineInfoEntry(i)->inUse, 0) << i;
  stopEngine();
}
