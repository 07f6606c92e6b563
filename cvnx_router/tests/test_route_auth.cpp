// The authentication contexts against a Python copy of the scrambles, the
// login-as directive, the stored credentials a server may receive, and the
// per-user list of servers that stored credentials were used for.
#include <gtest/gtest.h>

#include <qlclient/credentials.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxsync.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "python_oracle.h"
#include "route/route.h"
#include "routetest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is first cut to a signed 8-bit count, as the C++ call takes it: 127 stays 127, but
// 128 becomes -128 and 200 becomes -56, so the loop is skipped and only the first byte is negated.
// Each later byte is added to the already scrambled byte before it and the sum is rotated right by
// i % 8. Each argument is a kind letter, a colon and hex digits, and gives one line of hex.
const char* const kScramblePy = R"PY(
import sys
key = sys.argv[1]
def enc(b):
    b = bytearray(b)
    n = len(b) % 256
    n = n - 256 if n >= 128 else n
    if n == 0:
        return b
    b[0] = (-b[0]) & 255
    if 2 <= n <= 127:
        for i in range(1, n):
            s = (b[i - 1] + b[i]) & 255
            r = i % 8
            b[i] = ((s >> r) | (s << (8 - r))) & 255
    return b
def xor(b):
    return bytearray(c ^ ord(key[k % 46]) for k, c in enumerate(b))
for arg in sys.argv[2:]:
    kind, text = arg.split(':', 1)
    raw = bytes.fromhex(text)
    print((enc(raw) if kind == 'e' else xor(raw)).hex())
)PY";

std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Python's scrambles of the inputs ('e' login-name, 'x' XOR), in order.
std::vector<std::string> pythonScrambles(const std::vector<std::pair<char, Bytes>>& inputs) {
  // The key in force goes first, so the Python XOR follows the router's current key and not a
  // constant of the test.
  std::vector<std::string> args = {qlr::LoginKey()};
  for (const auto& [kind, bytes] : inputs) args.push_back(std::string(1, kind) + ":" + hexOf(bytes));
  const qxtest::PythonRun run = qxtest::runPython(kScramblePy, args);
  // EXPECT is used because ASSERT needs a void function. After a failed run the list may be short,
  // so callers compare its size with their inputs before they index it.
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines;
  std::string line;
  for (char c : run.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// Works on its own copy and returns it, so the plain text stays usable for the Python side. The
// double cast makes the narrowing explicit: 255 bytes are passed as -1.
Bytes encrypted(Bytes b) {
  qlr::EncryptLoginName(b.data(), static_cast<int8_t>(static_cast<uint8_t>(b.size())));
  return b;
}
// The key position starts at 0 on every call, so two fields scrambled one after the other must go
// through two calls, as the expected contexts below do.
Bytes xored(Bytes b) {
  qlr::XorLoginKey(b.data(), static_cast<uint32_t>(b.size()));
  return b;
}

// A failed call and an empty name both give "unknown", which is then the name the tests expect
// inside a context.
std::string userName() {
  char user[256] = {};
  return xGetUserName(user, sizeof user) && user[0] ? std::string(user) : std::string("unknown");
}

// A request on a session of its own, with an engine of the given kind.
struct ContextFixture {
  // The request, session and path hold pointers to the other members, so a fixture has to stay
  // where it was built; a copy would still point into the first object.
  qlr::ClientInfo client{};
  qlr::EngineInfo engine{};
  qlr::RouterSession session{};
  qlr::ZlkOpRequest request{};
  uint32_t dataLength = 0;
  Bytes data;
  char pathBuffer[512] = {};
  NL_NORMALIZED_PATH path{};

  // The handle and the platform kind are what the tests vary: LanManager uses the local engine's
  // handle and kind 0, the NetWare cases kind 1, the Unix cases kind 8. Stored credentials are
  // allowed from the start, so a test that expects none has to shut them out by other means.
  explicit ContextFixture(uint32_t handle, uint32_t kind = 0) {
    session.engineSession = handle;
    session.alive = 1;
    session.engine = &engine;
    session.owner = &client;
    engine.platformKind = kind;
    engine.allowStoredCredentials = 1;
    request.session = &session;
    request.client = &client;
    request.base = 0;
    request.dataLength = &dataLength;
    path.buffer = pathBuffer;
    path.bufferSize = sizeof pathBuffer;
  }
  // Copies by iterators, so zeros inside the text survive. The request points into the vector,
  // which is why the pointer and both lengths are set again after each assign.
  void setData(const std::string& text) {
    data.assign(text.begin(), text.end());
    dataLength = static_cast<uint32_t>(data.size());
    request.dataBuffer = data.data();
    request.maxData = dataLength;
  }
  // Only the server part is filled: vol and dir both point at the zero that ends the name and so
  // read as empty strings. That position comes from the length of the argument, so the name has to
  // fit the 512-byte buffer.
  void setServer(const char* server) {
    std::snprintf(pathBuffer, sizeof pathBuffer, "%s", server);
    path.srv = pathBuffer;
    path.vol = pathBuffer + std::strlen(server);
    path.dir = path.vol;
    path.cType = NL_CTYPE_LANMAN;
    request.pathInfo = &path;
  }
};

// Swaps the configured machine name for the life of the object and puts all 56 saved bytes back at
// the end of the scope, also when an ASSERT leaves the test early. It has to be a named variable;
// a temporary would restore the name at once.
struct HostName {
  char saved[56];
  explicit HostName(const char* name) {
    std::memcpy(saved, qlr::g_config.localServerName, sizeof saved);
    std::snprintf(qlr::g_config.localServerName, sizeof saved, "%s", name);
  }
  ~HostName() { std::memcpy(qlr::g_config.localServerName, saved, sizeof saved); }
};

TEST(RouterAuth, LoginNameScrambleCases) {
  // 'ab': 0 - 0x61 = 0x9F, then (0x9F + 0x62) mod 256 = 0x01 rotated right by 1 = 0x80.
  EXPECT_EQ(encrypted(bytesOf("ab")), (Bytes{0x9F, 0x80}));
  EXPECT_EQ(encrypted(Bytes{0x41}), (Bytes{0xBF}));
  // As signed bytes these lengths are -128, -56 and -1, so the chained part does not run. The
  // first byte goes from 0x33 to 0x100 - 0x33 = 0xCD.
  for (size_t n : {128u, 200u, 255u}) {
    Bytes text(n, 0x33);
    Bytes expected = text;
    expected[0] = 0xCD;
    EXPECT_EQ(encrypted(text), expected) << n << " bytes: only the first byte is negated";
  }
  // 127 and 128 bytes stand on either side of the signed limit. The 100 zeros for the XOR run
  // through the 46-byte key twice and 8 bytes into a third pass.
  const std::vector<std::pair<char, Bytes>> inputs = {
      {'e', bytesOf("ab")},         {'e', bytesOf("HOST1\\alice")}, {'e', Bytes(127, 0xA5)},
      {'e', Bytes(128, 0x5A)},      {'e', bytesOf("x")},            {'x', bytesOf("user1")},
      {'x', Bytes(100, 0)},         {'x', bytesOf("p@ss word")},
  };
  const std::vector<std::string> reference = pythonScrambles(inputs);
  ASSERT_EQ(reference.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes mine = inputs[i].first == 'e' ? encrypted(inputs[i].second) : xored(inputs[i].second);
    EXPECT_EQ(hexOf(mine), reference[i]) << "case " << i;
  }
}

TEST(RouterAuth, XorScrambleRepeatsAfter46Bytes) {
  // XOR with zero gives back the key byte itself, so 92 zeros must come out as two copies of the
  // key.
  const Bytes out = xored(Bytes(92, 0));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 46), std::string(qlr::LoginKey()));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 46, out.begin() + 46));
  EXPECT_EQ(std::string(qlr::LoginKey()), "Tq7#mWz2Lp9!kRv4Xc8$nHb6Jd3%sFg5Yh1&wQe0Ua9*Zo");
}

TEST(RouterAuth, LanManagerContext) {
  HostName host("HOST1");
  ContextFixture f(qlr::kLocalEngineSession);
  // The context is this token in 4 bytes, one byte with the text length, then the scrambled
  // machine and user name. That makes the 5 bytes added to the text size below.
  f.session.secToken = 0x11223344;
  uint8_t part[300] = {};
  uint32_t length = 0;
  ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
  const std::string text = "HOST1\\" + userName();
  ASSERT_EQ(length, 5 + text.size());
  EXPECT_EQ(qlsrb::getU32(part), 0x11223344u);
  EXPECT_EQ(part[4], text.size());
  const std::vector<std::string> reference = pythonScrambles({{'e', bytesOf(text)}});
  ASSERT_EQ(reference.size(), 1u);
  EXPECT_EQ(hexOf(Bytes(part + 5, part + length)), reference[0]);

  // Too little space: 3000 with the whole need.
  EXPECT_EQ(qlr::GetAuthContext(&f.request, part, 6, &length), CVERR_MEM_ERR);
  // The length is the full need although only 6 bytes were offered, so a caller can size its
  // buffer from it and ask again.
  EXPECT_EQ(length, 5 + text.size());
  // An unconnected session has no context.
  f.session.alive = 0;
  EXPECT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), CVERR_INVALID_SESS);
}

// With found false the name and password are not looked at, and the case expects ZERR_PERMISSION.
struct LoginAsCase {
  const char* label;
  std::string data;
  bool found;
  std::string name;
  std::string password;
};

TEST(RouterAuth, NetWareLoginAsContexts) {
  // The explicit counts keep the zeros inside the texts; a plain literal would end at the first
  // one. The literals are split after \x1A where the name begins with b, c or e, because a hex
  // escape would swallow those letters as digits. The accepted cases have the directive at the
  // very start, in either letter case, or right after the first zero.
  const std::vector<LoginAsCase> cases = {
      {"password", std::string("LOGIN_AS\x1A  alice,secret", 23), true, "alice", "secret"},
      {"no password", std::string("login_as\x1A" "bob", 12), true, "bob", ""},
      {"after the owner name", std::string("owner\0LOGIN_AS\x1A" "carol pw", 23), true, "carol", "pw"},
      {"inside record data", std::string("record LOGIN_AS\x1A" "eve,pw", 22), false, "", ""},
      {"after a later zero", std::string("own\0er\0LOGIN_AS\x1A" "eve", 19), false, "", ""},
      {"no 0x1A", std::string("LOGIN_AS eve"), false, "", ""},
  };
  for (const LoginAsCase& c : cases) {
    ContextFixture f(7, 1);
    f.setData(c.data);
    f.setServer("NWSRV");
    uint8_t part[300] = {};
    uint32_t length = 0;
    const ZLK_STATUS status = qlr::GetAuthContext(&f.request, part, sizeof part, &length);
    if (!c.found) {
      // The layer has no context for it and there is no directive: 99.
      EXPECT_EQ(status, ZERR_PERMISSION) << c.label;
      continue;
    }
    ASSERT_EQ(status, 0) << c.label;
    // The high bit of the name length announces a password. "alice" with "secret" gives 0, 0x85, 5
    // name bytes, 6 and 6 password bytes, 14 in all; "bob" alone gives 0, 3 and 3 name bytes.
    Bytes expected = {0, static_cast<uint8_t>(c.name.size() | (c.password.empty() ? 0 : 0x80))};
    const Bytes name = encrypted(bytesOf(c.name));
    expected.insert(expected.end(), name.begin(), name.end());
    if (!c.password.empty()) {
      expected.push_back(static_cast<uint8_t>(c.password.size()));
      const Bytes pw = encrypted(bytesOf(c.password));
      expected.insert(expected.end(), pw.begin(), pw.end());
    }
    EXPECT_EQ(Bytes(part, part + length), expected) << c.label;
  }
}

TEST(RouterAuth, UnixLoginAsGoesIntoTheAuthenticationPart) {
  ContextFixture f(7, 8);
  f.setData(std::string("LOGIN_AS\x1Auser1 pw1", 18));
  const Bytes before = f.data;
  uint8_t part[300] = {};
  uint32_t length = 0;
  ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
  // Here both parts are XORed, there is no leading zero and no flag bit: 5, the user's 5 bytes, 3,
  // the password's 3 bytes. The key starts over for the password.
  Bytes expected = {5};
  const Bytes user = xored(bytesOf("user1"));
  expected.insert(expected.end(), user.begin(), user.end());
  expected.push_back(3);
  const Bytes pw = xored(bytesOf("pw1"));
  expected.insert(expected.end(), pw.begin(), pw.end());
  EXPECT_EQ(Bytes(part, part + length), expected);
  EXPECT_EQ(f.data, before) << "the caller's data stays as it was";
}

ROUTE_TEST(RouterAuth, UnixStoredConfiguredAndShareTokenContexts) {
  // Stored credentials of the server itself.
  ASSERT_EQ(xSetServerCredentials("unixsrv", nullptr, "stored", "s3cret", 0), 0);
  {
    ContextFixture f(7, 8);
    f.setServer("unixsrv");
    uint8_t part[300] = {};
    uint32_t length = 0;
    ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
    Bytes expected = {6};
    const Bytes u = xored(bytesOf("stored"));
    expected.insert(expected.end(), u.begin(), u.end());
    expected.push_back(6);
    const Bytes p = xored(bytesOf("s3cret"));
    expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(Bytes(part, part + length), expected);
    // Too small: 3000 with the length needed.
    EXPECT_EQ(qlr::GetAuthContext(&f.request, part, 4, &length), CVERR_MEM_ERR);
    // Two length bytes and twice 6 characters make 14, reported in full for a buffer of 4.
    EXPECT_EQ(length, expected.size());
  }
  // The "*" entry: to a server the application named, never to one a
  // locator file gave; without a "Runtime Server" that leaves 3119.
  ASSERT_EQ(xSetServerCredentials("*", nullptr, "anyone", "pw", 0), 0);
  {
    ContextFixture f(7, 8);
    f.setServer("othersrv");
    uint8_t part[300] = {};
    uint32_t length = 0;
    ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
    EXPECT_EQ(part[0], 6);
    f.request.serverFromLocator = 1;
    EXPECT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), CVERR_NO_AUTH_CONTEXT);
    // The configured "Runtime Server" pair serves then.
    qlrtest::setString(u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings",
                       u"Runtime Server", "rtuser,rt,pw");
    // The value is split at its first comma only, so "rtuser,rt,pw" gives the user "rtuser" and
    // the 5-character password "rt,pw".
    ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
    Bytes expected = {6};
    const Bytes u = xored(bytesOf("rtuser"));
    expected.insert(expected.end(), u.begin(), u.end());
    expected.push_back(5);
    const Bytes p = xored(bytesOf("rt,pw"));
    expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(Bytes(part, part + length), expected);
  }
  // No credentials at all: the share token the session holds.
  {
    qlrtest::setString(u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings",
                       u"Runtime Server", "no comma");
    ContextFixture f(7, 8);
    f.setServer("tokensrv");
    // The "*" entry of the block above is still stored. Marking the server as given by a locator
    // keeps that entry out, and the value without a comma supplies no pair, so only the token is
    // left to serve.
    f.request.serverFromLocator = 1;
    uint8_t part[300] = {};
    uint32_t length = 0;
    EXPECT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), CVERR_NO_AUTH_CONTEXT);
    f.session.secToken = 0x01020304;
    ASSERT_EQ(qlr::GetAuthContext(&f.request, part, sizeof part, &length), 0);
    const std::string user = userName();
    Bytes expected = {static_cast<uint8_t>(user.size())};
    const Bytes u = xored(bytesOf(user));
    expected.insert(expected.end(), u.begin(), u.end());
    // 0xC4 stands where the password length would, and the 4 token bytes follow with the highest
    // first, XORed from the start of the key.
    expected.push_back(0xC4);
    const Bytes t = xored(Bytes{1, 2, 3, 4});
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Bytes(part, part + length), expected);
  }
}

ROUTE_TEST(RouterAuth, LoginKeyIsAMachineSetting) {
  const std::u16string key = u"SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings";
  const std::string other = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(other.size(), 46u);
  qlrtest::setString(key, u"Login Key", other);
  // The key in use is kept between calls, so each change of the setting needs a reset before
  // LoginKey shows it.
  qlr::ResetLoginKey();
  EXPECT_EQ(std::string(qlr::LoginKey()), other);
  qlrtest::setString(key, u"Login Key", other.substr(0, 45));
  qlr::ResetLoginKey();
  EXPECT_EQ(std::string(qlr::LoginKey()), "Tq7#mWz2Lp9!kRv4Xc8$nHb6Jd3%sFg5Yh1&wQe0Ua9*Zo") << "45 characters: the default";
  qlrtest::setString(key, u"Login Key", other.substr(0, 45) + " ");
  qlr::ResetLoginKey();
  // This value has the right length of 46, so the refusal can only come from the blank. The
  // configured key would begin with "ab".
  EXPECT_EQ(std::string(qlr::LoginKey()).substr(0, 2), "Tq") << "a blank is no key character";
  qlr::ResetLoginKey();
}

std::string userValue(const char* name) {
  XREGKEY key = nullptr;
  EXPECT_EQ(xRegOpenKey(QX_HKEY_USER, "SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings", &key), 0);
  char buffer[256] = {};
  // One less than the buffer, which is zeroed, so the last byte stays zero and the text is
  // terminated.
  uint32_t size = 255;
  const int32_t got = xRegGetString(key, name, buffer, &size);
  xRegCloseKey(key);
  return got == 0 ? std::string(buffer) : std::string("<missing>");
}

uint32_t userCount() {
  XREGKEY key = nullptr;
  EXPECT_EQ(xRegOpenKey(QX_HKEY_USER, "SOFTWARE\\Quillet Software\\Corvane Router\\Version 11\\Settings", &key), 0);
  // Starts at a number no test expects, so a read that leaves it untouched fails the comparison.
  uint32_t count = 0xFFFFFFFF;
  xRegGetDword(key, "NumUSCEntries", &count);
  xRegCloseKey(key);
  return count;
}

ROUTE_TEST(RouterAuth, StoredCredentialUseList) {
  qlr::EngineInfo srv1{};
  std::snprintf(srv1.serverName, sizeof srv1.serverName, "SRV1");
  // The check comes before the store, on an empty list. Entries are numbered from 0 and
  // NumUSCEntries holds their count, so SRV1 lands in USCEntry0 and the next new server in
  // USCEntry1.
  EXPECT_EQ(qlr::checkPastUseOfStoredCredentials(&srv1), 0);
  qlr::storeUseOfStoredCredentials(&srv1);
  EXPECT_EQ(srv1.usedStoredCredentials, 1);
  EXPECT_EQ(userValue("USCEntry0"), "SRV1");
  EXPECT_EQ(userCount(), 1u);

  qlr::EngineInfo lower{};
  std::snprintf(lower.serverName, sizeof lower.serverName, "srv1");
  EXPECT_EQ(qlr::checkPastUseOfStoredCredentials(&lower), 1) << "'SRV1' matches 'srv1'";
  qlr::storeUseOfStoredCredentials(&lower);
  EXPECT_EQ(userCount(), 1u) << "a listed server is not added again";

  qlr::EngineInfo srv2{};
  std::snprintf(srv2.serverName, sizeof srv2.serverName, "srv2");
  qlr::storeUseOfStoredCredentials(&srv2);
  EXPECT_EQ(userValue("USCEntry1"), "srv2");
  EXPECT_EQ(userCount(), 2u);

  // A list mutex held elsewhere delays the list work, boundedly.
  QXNamedMutexHandle held = QX_INVALID_HANDLE;
  // QX_S_CREATED also proves that the list work above left no open mutex of this name behind; an
  // existing one would give another status.
  ASSERT_EQ(QXNamedMutexCreate("Global\\LockUSC", QX_TRUE16, &held), QX_S_CREATED);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qlr::checkPastUseOfStoredCredentials(&srv2), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  QXNamedMutexRelease(held);
  QXNamedMutexClose(held);
}

}  // namespace
