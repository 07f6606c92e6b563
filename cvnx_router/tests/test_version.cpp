// Operation 26 and the engine information cache, with an engine of the
// test's own on the local road.
#include <qlrouter/srb.h>

#include <cstdlib>
#include <vector>

#include "routertest.h"
#include "srbint.h"

using namespace qlrtest;
using namespace qlsrb;
using qlr::ClientInfo;
using qlr::EngineInfo;
using qlr::RouterSession;
using qlr::T_SRBBUF;
using qlr::ZlkOpRequest;

namespace {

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

// ----- the test engine

uint8_t g_version[5];
uint8_t g_capabilityFlags = 0;
std::atomic<int> g_capabilityRequests{0};

ZLK_STATUS engineAttach() { return 0; }

// The test engine's slots: buffers of its own, found again by slot id.
uint8_t* g_slots[8] = {};

ZLK_STATUS engineClaim(T_SRBBUF* b) {
  for (uint32_t i = 0; i < 8; ++i)
    if (!g_slots[i]) {
      g_slots[i] = static_cast<uint8_t*>(std::calloc(1, 4096));
      b->buffer = g_slots[i];
      b->size = 4096;
      b->slotId = i;
      return 0;
    }
  return CVERR_LOCAL_INACCESSIBLE;
}

void engineRelease(T_SRBBUF* b) {
  if (b->slotId >= 8) return;
  std::free(g_slots[b->slotId]);
  g_slots[b->slotId] = nullptr;
}

// Answers operation 26: the version record in an old-style request, the
// capabilities in an extended one.
ZLK_STATUS engineSend(ZlkOpRequest*, RouterSession*, T_SRBBUF* b) {
  uint8_t* h = b->buffer;
  if (getU16(h + kHdrKind) == kKindK) {
    if (getU16(h + kKOperation) != 26 || getU16(h + kKDataLength) != 5) return 9999;
    std::memcpy(h + getU32(h + kKDataOffset), g_version, 5);
  } else {
    ++g_capabilityRequests;
    uint8_t* data = h + getU32(h + kNDataOffset);
    if (std::memcmp(data, "KVER", 4) != 0 || getU32(h + kNVersion) == 0) return 9998;
    data[kKVerFlags] = g_capabilityFlags;
  }
  putU16(h + kHdrStatus, 0);
  return 0;
}

void installEngine() {
  qlr::g_localEngineRoad.attach = engineAttach;
  qlr::g_localEngineRoad.claim = engineClaim;
  qlr::g_localEngineRoad.release = engineRelease;
  qlr::g_localEngineRoad.send = engineSend;
}

void setVersion(uint16_t major, uint16_t minor, char letter) {
  putU16(g_version, major);
  putU16(g_version + 2, minor);
  g_version[4] = static_cast<uint8_t>(letter);
}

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
  ~EngineRequest() {
    while (owner.sessionList) qlr::CloseRouterSession(static_cast<RouterSession*>(owner.sessionList));
  }
};

void startRouter() { ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); }

}  // namespace

ROUTER_TEST(VersionOperationAnswers) {
  prepareStore();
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
    std::memcpy(buffer.data(), c.start, std::strlen(c.start));
    uint16_t length = c.size;
    uint8_t pos[128] = {};
    EXPECT_EQ(ZLKCALL(26, pos, buffer.data(), &length, nullptr, 0, 0), c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(bytes(buffer.data(), c.length), c.answer);
  }
}

ROUTER_TEST(VersionOverrideOfTheProgram) {
  prepareStore();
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
  for (const auto& [letter, kind] : letters) EXPECT_EQ(qlr::PlatformKindOf(static_cast<uint8_t>(letter)), kind) << letter;
}

ROUTER_TEST(EngineInfoFromTheEnginesAnswer) {
  prepareStore();
  startRouter();
  installEngine();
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
    setVersion(c.major, c.minor, c.letter);
    EngineRequest e;
    EngineInfo* info = nullptr;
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
  EXPECT_NE(eventLog().find("3016: GetEngineInfo(). Unexpected engine's HostOS. (88)."), std::string::npos)
      << eventLog();
  EXPECT_EQ(g_capabilityRequests.load(), 0);

  // 8.15 and later: the session points at the entry and the capabilities are asked.
  setVersion(8, 50, 'U');
  g_capabilityFlags = kKVerPrompt;
  EngineRequest e;
  EngineInfo* info = nullptr;
  ASSERT_EQ(qlr::GetEngineInfo("newer", nullptr, &e.owner, &e.r, &info), 0);
  EXPECT_EQ(g_capabilityRequests.load(), 1);
  EXPECT_EQ(info->promptForCredentials, 1);
  EXPECT_EQ(info->allowStoredCredentials, 0);
  EXPECT_EQ(e.session->engine, info);
  EXPECT_EQ(info->sessions, 1u);
}

ROUTER_TEST(EngineInfoCacheReusesTheOldestEntryWithoutSessions) {
  prepareStore();
  startRouter();
  installEngine();
  setVersion(7, 90, 'T');
  EngineRequest e;
  std::vector<EngineInfo*> entries;
  for (int i = 0; i < 256; ++i) {
    qlr::g_counters.zlkRequests.fetch_add(1);
    EngineInfo* info = nullptr;
    ASSERT_EQ(qlr::GetEngineInfo(("srv" + std::to_string(i)).c_str(), nullptr, &e.owner, &e.r, &info), 0);
    entries.push_back(info);
  }
  qlr::g_counters.zlkRequests.fetch_add(1);
  EXPECT_EQ(qlr::lookupEngine("SRV0", nullptr), entries[0]);  // a hit makes it young again
  qlr::SetSessionEngine(e.session, entries[1]);                // a session holds this one
  EngineInfo* info = nullptr;
  qlr::g_counters.zlkRequests.fetch_add(1);
  ASSERT_EQ(qlr::GetEngineInfo("srv256", nullptr, &e.owner, &e.r, &info), 0);
  EXPECT_EQ(info, entries[2]);
  EXPECT_EQ(qlr::lookupEngine("srv2", nullptr), nullptr);
  EXPECT_EQ(qlr::lookupEngine("srv1", nullptr), entries[1]);
  EXPECT_EQ(e.session->engine, entries[1]);

  // A free entry in the middle does not end the walk.
  std::memset(entries[100], 0, sizeof(EngineInfo));
  EXPECT_EQ(qlr::lookupEngine("srv200", nullptr), entries[200]);
  entries[100]->inUse = 1;

  // Every entry held by a session: none is given away.
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) qlr::EngineInfoEntry(i)->sessions += 1;
  EXPECT_EQ(qlr::GetEngineInfo("srv257", nullptr, &e.owner, &e.r, &info), CVERR_MEM_ERR);
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) qlr::EngineInfoEntry(i)->sessions -= 1;
}

namespace {
// Answers with a data offset past the block.
ZLK_STATUS hostileSend(ZlkOpRequest*, RouterSession*, T_SRBBUF* b) {
  putU32(b->buffer + kKDataOffset, 0x30000);
  return 0;
}
// Answers with a status of its own.
ZLK_STATUS refusingSend(ZlkOpRequest*, RouterSession*, T_SRBBUF* b) {
  putU16(b->buffer + kHdrStatus, 95);
  return 0;
}
}  // namespace

ROUTER_TEST(EngineVersionRequestAndBadReplies) {
  prepareStore();
  startRouter();
  installEngine();
  setVersion(8, 0, 'T');
  EngineRequest e;
  uint8_t record[5] = {};
  ASSERT_EQ(qlr::GetEngineVersion(&e.owner, e.session, record), 0);
  EXPECT_EQ(bytes(record, 5), "08 00 00 00 54");
  uint8_t untouched[5] = {1, 2, 3, 4, 5};
  qlr::g_localEngineRoad.send = hostileSend;
  EXPECT_EQ(qlr::GetEngineVersion(&e.owner, e.session, untouched), CVERR_BAD_REPLY);
  EXPECT_EQ(bytes(untouched, 5), "01 02 03 04 05");
  qlr::g_localEngineRoad.send = refusingSend;
  EXPECT_EQ(qlr::GetEngineVersion(&e.owner, e.session, untouched), 95);
  EXPECT_EQ(bytes(untouched, 5), "01 02 03 04 05");
  // A failed version leaves no entry behind.
  EngineInfo* info = nullptr;
  EXPECT_EQ(qlr::GetEngineInfo("refused", nullptr, &e.owner, &e.r, &info), 95);
  EXPECT_EQ(qlr::lookupEngine("refused", nullptr), nullptr);
  for (uint32_t i = 0; i < qlr::kEngineInfoEntries; ++i) EXPECT_EQ(qlr::EngineInfoEntry(i)->inUse, 0) << i;
}
