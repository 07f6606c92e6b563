// Open and create without an engine: the mode's target, the path texts an
// engine is sent, the path-error map, and the transaction bookkeeping that
// sends nothing.
#include <gtest/gtest.h>

#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>
#include <qxcore/qxhost.h>

#include <cstring>
#include <string>

#include "pathcodes.h"
#include "qxtest_resolver.h"
#include "route/route.h"
#include "routetest.h"

namespace {

// Registering from a static initializer puts the environment in place before the tests run.
// Googletest takes ownership of the object, so nothing here may delete it; the variable exists
// only to carry the initializer.
[[maybe_unused]] auto* const s_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

std::string hostName() {
  char host[256] = {};
  xGetHostName(host, sizeof host);
  return host;
}

struct ParsedPath {
  char buffer[1024] = {};
  NL_NORMALIZED_PATH path{};
  int32_t status = 0;
  explicit ParsedPath(const std::string& text) {
    // The parser gets its working space from the caller, so buffer and size must be set before the
    // call.
    path.buffer = buffer;
    path.bufferSize = sizeof buffer;
    status = xParsePathName(text.c_str(), &path);
  }
};

// A live session bound to its own engine record. session.engine points at the sibling member, so a
// later change to engine is seen through the session, and the object must not be copied or
// outlived by a request that refers to it.
struct SessionOf {
  qlr::EngineInfo engine{};
  qlr::RouterSession session{};
  SessionOf(uint32_t handle, uint32_t kind) {
    session.engineSession = handle;
    session.alive = 1;
    session.engine = &engine;
    engine.platformKind = kind;
  }
};

// The expected text is compared for refused cases too, so a case with ok false also states that
// the output string stays empty.
struct PathCase {
  const char* label;
  std::string path;
  uint32_t handle;  // 65534 local
  uint32_t kind;
  bool ok;
  std::string expected;
};

TEST(RouterRoute, PathTextsForTheEngines) {
  const std::string host = hostName();
  // The engine kind decides the separators. For srvx, share and dir, kinds 2 and 8 get a text
  // starting \\srvx\share\, while kind 1 gets srvx/share:dir. Separators inside the directory part
  // stay as given: the slash before f.dat survives for kind 8, the backslash for kind 1.
  const std::vector<PathCase> cases = {
      {"Linux path, local engine", "/tmp/t/f.dat", 65534, 0, true, "/tmp/t/f.dat"},
      {"Linux root file", "/f.dat", 65534, 0, true, "/f.dat"},
      {"UNC, NT engine", "\\\\srvx\\share\\dir\\f.dat", 7, 2, true, "\\\\srvx\\share\\dir\\f.dat"},
      {"UNC slashes, Unix engine", "//srvx/share/dir/f.dat", 7, 8, true, "\\\\srvx\\share\\dir/f.dat"},
      {"UNC, NetWare engine", "\\\\srvx\\share\\dir\\f.dat", 7, 1, true, "srvx/share:dir\\f.dat"},
      {"UNC, unknown engine", "\\\\srvx\\share\\f.dat", 7, 5, false, ""},
      {"UNC of this machine, local engine", "\\\\" + host + "\\pub\\f.dat", 65534, 0, true,
       "\\\\" + host + "\\pub\\f.dat"},
      {"drive path, no such share", "C:\\data\\f.dat", 65534, 0, true, "C:\\data\\f.dat"},
  };
  for (const PathCase& c : cases) {
    ParsedPath parsed(c.path);
    ASSERT_EQ(parsed.status, 0) << c.label;
    SessionOf s(c.handle, c.kind);
    // A new string for each case, so text from an earlier case cannot satisfy a later comparison.
    std::string text;
    EXPECT_EQ(qlr::PathTextFor(&parsed.path, &s.session, &text), c.ok) << c.label;
    EXPECT_EQ(text, c.expected) << c.label;
  }
}

ROUTE_TEST(RouterRoute, DriveVolumeOfARegisteredShare) {
  const std::u16string shares = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
  // An array rather than a pointer, so that sizeof counts the embedded nulls. The last written \0
  // plus the literal's own terminator form the empty string that ends a multi-string value. The
  // path entry stands second, so the lookup has to step over Remark to find it.
  const char16_t value[] = u"Remark=x\0path=/srv/cdrive\0Type=0\0";
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, shares.c_str(), u"C$", QX_REG_TYPE_MULTI_STRING, value, sizeof value),
            S_OK);
  qlr::g_config.hostPlatform = 2;
  char dir[261] = {};
  EXPECT_EQ(qlr::GetLanmanSharePath("C$", dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/srv/cdrive");
  EXPECT_EQ(qlr::GetLanmanSharePath("D$", dir, sizeof dir), 0);
  // The lower-case drive letter must still find the share registered as C$.
  ParsedPath parsed("c:\\data\\f.dat");
  ASSERT_EQ(parsed.status, 0);
  SessionOf s(65534, 0);
  std::string text;
  ASSERT_TRUE(qlr::PathTextFor(&parsed.path, &s.session, &text));
  // Only the drive is replaced by the share's directory; the rest keeps its backslashes, which
  // gives the mixed separators.
  EXPECT_EQ(text, "/srv/cdrive\\data\\f.dat");
  ParsedPath other("d:\\f.dat");
  // No D$ share exists, so the path comes back as typed. The string still holds the previous
  // answer, which the call has to replace, not extend.
  ASSERT_TRUE(qlr::PathTextFor(&other.path, &s.session, &text));
  EXPECT_EQ(text, "d:\\f.dat");
}

// No session is passed here: the text is built from the parsed path alone, and both forms come
// back exactly as they were given.
TEST(RouterRoute, LoginRetryTextOfAPath) {
  ParsedPath linux("/tmp/t/f.dat");
  EXPECT_EQ(qlr::LoginPathText(&linux.path), "/tmp/t/f.dat");
  ParsedPath unc("\\\\srvx\\share\\d\\f.dat");
  EXPECT_EQ(qlr::LoginPathText(&unc.path), "\\\\srvx\\share\\d\\f.dat");
}

TEST(RouterRoute, PathErrorMap) {
  EXPECT_EQ(qlr::MapPathError(0), 0);
  EXPECT_EQ(qlr::MapPathError(5), 0);
  EXPECT_EQ(qlr::MapPathError(-100), 3016);
  for (const auto& [code, status] : qlrtest::kPathCodes) EXPECT_EQ(qlr::MapPathError(code), status) << code;
}

// An open whose path the parser refuses answers the code's status.
ROUTE_TEST(RouterRoute, PathCodesOfAnOpen) {
  qlrtest::ScriptedPathParser parser;
  for (const auto& [code, status] : qlrtest::kPathCodes) {
    parser.answer(code);
    // Position block, key and length are rebuilt for each code, so nothing that one refused open
    // wrote can reach the next.
    uint8_t pos[128] = {};
    char key[32] = {};
    std::memcpy(key, qlrtest::kBadPath, sizeof qlrtest::kBadPath);
    char owner[8] = "owner";
    // Five letters of the owner name and the terminator.
    uint16_t length = 6;
    EXPECT_EQ(ZLKCALL(0, pos, owner, &length, key, sizeof qlrtest::kBadPath, 0), status) << code;
    // The refused open must not leave 203 in byte 38 of the position block.
    EXPECT_NE(pos[38], 203) << code;
  }
}

TEST(RouterRoute, EngineOf770FromTheRequestsSession) {
  qlr::ZlkOpRequest r{};
  EXPECT_EQ(qlr::IsEngine770(&r), 0) << "no session";
  SessionOf s(7, 2);
  r.session = &s.session;
  // The answer turns at exactly 770: 769 gives 0, 770 gives 1. The request is not touched in the
  // loop; the version is read anew through session.engine on each call.
  for (const auto& [version, answer] : {std::pair<uint32_t, int>{769, 0}, {770, 1}, {1130, 1}, {620, 0}}) {
    s.engine.version = version;
    EXPECT_EQ(qlr::IsEngine770(&r), answer) << version;
  }
  s.session.engine = nullptr;
  EXPECT_EQ(qlr::IsEngine770(&r), 0) << "a session without engine information";
}

TEST(RouterRoute, PathInfoCopiesInABlockOfTheirOwn) {
  ParsedPath parsed("\\\\srvx\\share\\dir\\f.dat");
  ASSERT_EQ(parsed.status, 0);
  // Both conversions must give the same layout and ownership, so they run through the same checks.
  for (auto copyOf : {qlr::CopyPathInfoToLocal, qlr::CopyPathInfoToOem}) {
    NL_NORMALIZED_PATH* copy = copyOf(&parsed.path);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->buffer, parsed.path.buffer);
    // The copy has a fixed size, independent of the 1024 bytes of the source. The server starts at
    // 0, the volume at 56 and the directory at 137, which leaves 56 and 81 bytes for the first two
    // and 2195 - 137 = 2058 from the directory on.
    EXPECT_EQ(copy->bufferSize, 2195u);
    EXPECT_EQ(copy->cType, parsed.path.cType);
    EXPECT_EQ(copy->srv, copy->buffer);
    EXPECT_EQ(copy->vol, copy->buffer + 56);
    EXPECT_EQ(copy->dir, copy->buffer + 137);
    EXPECT_STREQ(copy->srv, "srvx");
    EXPECT_STREQ(copy->vol, "share");
    EXPECT_STREQ(copy->dir, parsed.path.dir);
    // The caller owns each copy and gives it back through this function, whichever of the two made
    // it.
    qlr::FreePathInfoCopy(copy);
  }
  // A text longer than its field is cut there; a missing one stays missing.
  std::string longServer(80, 's');
  // Only the server is set; volume and directory stay null from the initializer.
  NL_NORMALIZED_PATH path{};
  path.srv = longServer.data();
  NL_NORMALIZED_PATH* copy = qlr::CopyPathInfoToOem(&path);
  ASSERT_NE(copy, nullptr);
  // The 80 characters are cut to 55, because the 56-byte field also holds the terminator.
  EXPECT_EQ(std::strlen(copy->srv), 55u);
  EXPECT_EQ(copy->vol, nullptr);
  EXPECT_EQ(copy->dir, nullptr);
  qlr::FreePathInfoCopy(copy);
  // Null gives null, and the release accepts null, so callers can pass both through without a
  // check.
  EXPECT_EQ(qlr::CopyPathInfoToLocal(nullptr), nullptr);
  qlr::FreePathInfoCopy(nullptr);
}

// sent is the mode after translation, expected both in modeSent and in the request's key number;
// modeGiven must keep the caller's value.
struct ModeCase {
  uint32_t operation;
  int32_t mode;
  uint32_t target;
  int32_t sent;
};

TEST(RouterRoute, ModesChooseTheTarget) {
  // For operations 0 and 14, a local mode is sent as 6 - mode (98 gives -92) and a remote one as
  // 99 - mode (127 gives -28). Modes outside these ranges pass unchanged with either target.
  // Operation 16 does not translate: its 7 stays 7.
  const ModeCase cases[] = {
      {0, 7, qlr::kTargetLocal, -1},     {0, 6, qlr::kTargetLocal, 0},     {0, 98, qlr::kTargetLocal, -92},
      {0, 99, qlr::kTargetRemote, 0},    {0, 100, qlr::kTargetRemote, -1}, {0, 127, qlr::kTargetRemote, -28},
      {0, 5, qlr::kTargetEither, 5},     {0, 128, qlr::kTargetEither, 128}, {0, -1, qlr::kTargetEither, -1},
      {14, 7, qlr::kTargetLocal, -1},    {14, 133, qlr::kTargetEither, 133}, {16, 7, qlr::kTargetEither, 7},
  };
  for (const ModeCase& c : cases) {
    uint8_t pos[128];
    // The fill makes the later checks meaningful: the 0xFFFF at 124 and the 0 at 38 can only come
    // from PreparePath.
    std::memset(pos, 0x5A, sizeof pos);
    qlr::ZlkOpRequest r{};
    r.operation = c.operation;
    r.base = c.operation % 100;
    // The key number is unsigned, so -1 travels as 0xFFFFFFFF and is cast back before it is
    // compared.
    r.keyNumber = static_cast<uint32_t>(c.mode);
    r.posBlock = pos;
    uint32_t target = 99;
    ASSERT_EQ(qlr::PreparePath(&r, &target), 0);
    EXPECT_EQ(target, c.target) << c.operation << "/" << c.mode;
    EXPECT_EQ(r.modeGiven, c.mode);
    EXPECT_EQ(r.modeSent, c.sent);
    EXPECT_EQ(static_cast<int32_t>(r.keyNumber), c.sent);
    if (c.operation == 0) {
      EXPECT_EQ(qlsrb::getU16(pos + 124), 0xFFFF);
      EXPECT_EQ(pos[38], 0);
    }
  }
  // The zeroed request is operation 0 with a null position block.
  qlr::ZlkOpRequest r{};
  uint32_t target = 0;
  EXPECT_EQ(qlr::PreparePath(&r, &target), ZERR_INV_POS) << "an open needs a position block";
}

// ---------------------------------------------------------------------------
// Transactions without an engine

struct Trans {
  // The transaction state lives here and carries over from call to call; a new Trans starts
  // without a transaction.
  qlr::ClientInfo client{};
  // Builds a new request for each call, so only the client and the two lengths persist. The buffer
  // sizes follow from the types: 4 bytes for a save point, 2 for the state word, 0 where no buffer
  // is given.
  ZLK_STATUS call(uint32_t operation, uint32_t keyNumber = 0, uint32_t* key = nullptr, uint16_t* data = nullptr) {
    qlr::ZlkOpRequest r{};
    r.operation = operation;
    r.base = operation % 100;
    r.keyNumber = keyNumber;
    r.keyBuffer = key;
    r.maxKey = key ? 4 : 0;
    r.keyLength = &keyLength;
    r.dataBuffer = data;
    r.maxData = data ? 2 : 0;
    r.dataLength = &dataLength;
    r.client = &client;
    return qlr::ZlkOp_Trans(&r, &client);
  }
  uint32_t keyLength = 0;
  uint32_t dataLength = 0;
};

TEST(RouterTrans, BeginEndAndTheirChecks) {
  Trans t;
  EXPECT_EQ(t.call(20), ZERR_NO_BEGIN);
  EXPECT_EQ(t.call(19), 0);
  EXPECT_EQ(t.client.transState, 0x1001u);
  EXPECT_EQ(t.call(19), ZERR_TRANS_ACTIVE);
  EXPECT_EQ(t.call(2020, 0), ZERR_NO_BEGIN) << "nested end in a single-level transaction";
  EXPECT_EQ(t.call(20), 0);
  EXPECT_EQ(t.client.transState, 0u);

  uint32_t savePoint = 0;
  EXPECT_EQ(t.call(2019, 0, &savePoint), 0);
  EXPECT_EQ(savePoint, 1u);
  EXPECT_EQ(t.call(2019, 0, &savePoint), 0);
  // The low 12 bits count the nesting, here 2. Ending at a save point returns to one level below
  // its count, so save point 1 leads back to level 0.
  EXPECT_EQ(savePoint, 0x14001002u);
  EXPECT_EQ(t.call(20), ZERR_NO_BEGIN) << "single-level end in a nested transaction";
  EXPECT_EQ(t.call(2019, 2, &savePoint), ZERR_INVALID_KEYNUM);
  uint32_t first = 1;
  // This succeeds only because the two refused calls before it left the nested transaction as it
  // was.
  EXPECT_EQ(t.call(2020, 1, &first), 0);
  EXPECT_EQ(t.client.transState & 0xFFF, 0u) << "back to level 0";
  EXPECT_EQ(t.call(2021), ZERR_NO_BEGIN);
}

TEST(RouterTrans, SavePointsEndAt255) {
  Trans t;
  uint32_t savePoint = 0;
  // The assertion stops at the first failed begin, so the refusal checked next is really that of
  // number 256.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t.call(2019, 0, &savePoint), 0) << i;
  EXPECT_EQ(t.call(2019, 0, &savePoint), ZERR_NO_SAVEPOINT) << "the 256th nested begin";
  uint32_t back = 0x14001002;  // the second save point: level 1
  EXPECT_EQ(t.call(2020, 1, &back), 0);
  // One end closes 254 levels at once, from 255 down to 1, and the refused begin has added none.
  EXPECT_EQ(t.client.transState, 0x14001001u);
}

// Operation 49 through the entry: no length condition, the state in as much
// of the buffer as the caller gave.
ROUTE_TEST(RouterTrans, StateOperationThroughTheEntry) {
  // The third byte is a guard that shows writes beyond the stated length.
  uint8_t state[3] = {0xEE, 0xEE, 0xEE};
  uint16_t length = 2;
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(qlsrb::getU16(state), 0u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(ZLKCALL(1119, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(qlsrb::getU16(state), 102u);
  EXPECT_EQ(state[2], 0xEE) << "nothing past the two bytes";
  // One byte given: one byte written.
  std::memset(state, 0xEE, sizeof state);
  length = 1;
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  // The word is stored low byte first, and 102 fits in that byte, so a single byte still carries
  // the value.
  EXPECT_EQ(state[0], 102);
  EXPECT_EQ(state[1], 0xEE);
  // Suspend and resume read the same buffer.
  qlsrb::putU16(state, 0);
  // Back to two bytes after the one-byte read, so the whole word is passed.
  length = 2;
  // Key number 0 reads the state; key number 1 changes it by the word in the buffer, where 0
  // suspends and 1 resumes.
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 1), 0);
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(qlsrb::getU16(state), 0u) << "suspended";
  qlsrb::putU16(state, 1);
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 1), 0);
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(qlsrb::getU16(state), 102u) << "resumed";
  // Without a buffer: 0, and nothing changes.
  EXPECT_EQ(ZLKCALL(49, nullptr, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(ZLKCALL(49, nullptr, state, &length, nullptr, 0, 0), 0);
  EXPECT_EQ(qlsrb::getU16(state), 102u);
  // Ends the transaction begun above through the entry, where no local client object goes away
  // with the test.
  EXPECT_EQ(ZLKCALL(21, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
}

TEST(RouterTrans, StateOperationSuspendAndResume) {
  Trans t;
  uint16_t word = 0xFFFF;
  EXPECT_EQ(t.call(1119), 0);
  EXPECT_EQ(t.call(49, 0, nullptr, &word), 0);
  EXPECT_EQ(word, 102);
  const uint32_t state = t.client.transState;
  word = 0;
  EXPECT_EQ(t.call(49, 1, nullptr, &word), 0);
  EXPECT_EQ(t.client.transState, 0u) << "suspended";
  // While the first transaction is suspended the client counts as having none, so a new one may
  // begin.
  EXPECT_EQ(t.call(19), 0);
  word = 1;
  // The call answers 0 although it does nothing, so only the state shows that the resume was not
  // carried out.
  EXPECT_EQ(t.call(49, 1, nullptr, &word), 0);
  EXPECT_EQ(t.client.transState, 0x1001u) << "resume while another transaction is active changes nothing";
  EXPECT_EQ(t.call(21), 0);
  // Aborting the second transaction leaves the suspended one stored, and word still holds 1, so
  // the same resume now succeeds.
  EXPECT_EQ(t.call(49, 1, nullptr, &word), 0);
  EXPECT_EQ(t.client.transState, state) << "resume restores the state exactly";
  word = 0xFFFF;
  EXPECT_EQ(t.call(49, 0, nullptr, &word), 0);
  EXPECT_EQ(word, 102);
}

}  // namespace
