// Authentication contexts: the login-name scramble, the "Runtime server"
// login, the user-name context and the steps of a context request (stored
// token, pipe token, WinCE token, engine version), against a fake pipe.
#include <qlclient/qxlib.h>
#include <qlnet/qlnet.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "netlayer.h"
#include "netmisc_test.h"
#include "python_oracle.h"

using namespace qlntest;

namespace {

// The length goes through a uint8_t, so the text may have at most 255 characters. Expected values
// built with this helper come from the function under test; the first two tests below are the ones
// that pin the scramble itself.
std::vector<uint8_t> scrambled(std::string text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  qln::encryptLoginName(b.data(), static_cast<uint8_t>(b.size()));
  return b;
}

// Lower case, high digit first and no separators, to match Python's bytes.hex() and fromhex().
std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The process-wide login state, put back after a test changes it.
struct LoginScope {
  // The member initialisers copy both globals before the constructor body resets the settings, so
  // the saved values are the earlier ones. The login itself is not reset: a test sets it with
  // ParseRuntimeServer().
  qln::LoginState login = qln::g_login;
  qln::LoginSettings settings = qln::g_loginSettings;
  LoginScope() { qln::DefaultLoginSettings(&qln::g_loginSettings); }
  ~LoginScope() {
    qln::g_login = login;
    qln::g_loginSettings = settings;
  }
};

// A context record with its buffer. `capacity` is merely what the record claims, while 600 bytes
// are really there, so the tests for a small buffer cannot overrun it. The record points into the
// object itself, so a copy would still write to the original.
struct Context {
  uint8_t data[600] = {};
  NL_AUTH_CONTEXT record{};
  explicit Context(uint32_t capacity = 600) {
    record.size = 28;
    // In and out: the room on the way in, the bytes used after a successful call.
    record.length = capacity;
    record.data = data;
    // A filler, so that a later match on the type shows that the call wrote it.
    record.contextType = 0xEE;
  }
  // Reads the first four bytes in host order; meaningful for a token context, not for one that
  // carries a user name.
  uint32_t token() const {
    uint32_t t;
    std::memcpy(&t, data, 4);
    return t;
  }
};

}  // namespace

TEST(NetAuthCtx, EncryptLoginName) {
  std::vector<uint8_t> abc = scrambled("abc");
  // The first byte is negated: 0x61 gives 0x9F. Each later one is added to the scrambled byte
  // before it and rotated right by its index modulo 8: 0x9F + 0x62 = 0x01 after the carry is
  // dropped, rotated by 1 gives 0x80; 0x80 + 0x63 = 0xE3, rotated by 2 gives 0xF8.
  EXPECT_EQ(abc, (std::vector<uint8_t>{0x9F, 0x80, 0xF8}));
  // A single byte is just negated, so 0x00 and 0x80 map to themselves.
  for (const uint8_t b : {0x00, 0x01, 0x61, 0x80, 0xFF}) {
    uint8_t one = b;
    qln::encryptLoginName(&one, 1);
    EXPECT_EQ(one, static_cast<uint8_t>(0u - b)) << int(b);
  }
  uint8_t untouched = 0x42;
  // Length 0 must return before the first byte is negated.
  qln::encryptLoginName(&untouched, 0);
  EXPECT_EQ(untouched, 0x42);
}

TEST(NetAuthCtx, EncryptMatchesPython) {
  // The same scramble written a second time, as a check on long inputs where the rotation count
  // wraps. Python integers do not overflow, so each step masks to 8 bits; at index 8 the count is
  // 0 and the left shift by 8 falls wholly outside the mask.
  static const char program[] =
      "import sys\n"
      "for h in sys.argv[1:]:\n"
      "    b = bytearray(bytes.fromhex(h))\n"
      "    b[0] = (-b[0]) & 0xFF\n"
      "    for i in range(1, len(b)):\n"
      "        v = (b[i-1] + b[i]) & 0xFF\n"
      "        r = i % 8\n"
      "        b[i] = ((v >> r) | (v << (8 - r))) & 0xFF\n"
      "    print(b.hex())\n";
  // A fixed seed yields the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937 random(20261217);
  std::vector<std::string> inputs, mine;
  for (int n = 0; n < 64; ++n) {
    // Lengths run from 1 to 255, the most a uint8_t length holds. Zero is left out because the
    // Python program reads b[0].
    std::vector<uint8_t> b(1 + random() % 255);
    for (uint8_t& c : b) c = static_cast<uint8_t>(random());
    // Taken before the call, which scrambles in place.
    inputs.push_back(hex(b.data(), b.size()));
    qln::encryptLoginName(b.data(), static_cast<uint8_t>(b.size()));
    mine.push_back(hex(b.data(), b.size()));
  }
  const qxtest::PythonRun run = qxtest::runPython(program, inputs);
  ASSERT_EQ(run.status, 0) << run.out;
  std::string expected;
  // print() ends each line with a newline, so the last entry needs one too.
  for (const std::string& m : mine) expected += m + "\n";
  EXPECT_EQ(run.out, expected);
}

TEST(NetAuthCtx, RuntimeServerText) {
  // An empty text or "Yes" in any case means enabled with no user set, and "No" means off. Other
  // text is a user, split from a password at the first comma: "a,b,c" gives "a" and "b,c", and
  // "u1," counts as having no password. One leading dot is dropped, while the dot inside
  // "CN=admin.org" stays.
  struct Row {
    const char* text;
    bool enabled, user, password, refused;
    const char* userText;
    const char* passwordText;
  } const rows[] = {
      {"", true, false, false, false, "", ""},
      {"Yes", true, false, false, false, "", ""},
      {"yEs", true, false, false, false, "", ""},
      {"No", false, false, false, false, "", ""},
      {"u1", true, true, false, false, "u1", ""},
      {"u1,pw", true, true, true, false, "u1", "pw"},
      {"u1,", true, true, false, false, "u1", ""},
      {".CN=admin.org", true, true, false, false, "CN=admin.org", ""},
      {"a,b,c", true, true, true, false, "a", "b,c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    qln::LoginState s;
    qln::ParseRuntimeServer(row.text, &s);
    EXPECT_EQ(s.hsvrEnabled, row.enabled);
    EXPECT_EQ(s.hasUser, row.user);
    EXPECT_EQ(s.hasPassword, row.password);
    EXPECT_EQ(s.refused, row.refused);
    // The state holds both names scrambled, so the expected text is scrambled too; the empty texts
    // check that the length is 0.
    EXPECT_EQ(std::vector<uint8_t>(s.user.bytes, s.user.bytes + s.user.length), scrambled(row.userText));
    EXPECT_EQ(std::vector<uint8_t>(s.password.bytes, s.password.bytes + s.password.length),
              scrambled(row.passwordText));
  }
  // A user whose length would set the password bit cannot be carried.
  qln::LoginState s;
  qln::ParseRuntimeServer(std::string(128, 'u').c_str(), &s);
  EXPECT_TRUE(s.refused);
  // 127 is 0x7F, the largest length that leaves bit 0x80 clear. `s` is used again on purpose:
  // parsing must clear the refusal left by the call before.
  qln::ParseRuntimeServer(std::string(127, 'u').c_str(), &s);
  EXPECT_FALSE(s.refused);
}

TEST(NetAuthCtx, UserNameContexts) {
  // GetNWAuthHSVR() reads the global login and settings, which this test changes in this very
  // process, so they have to be put back for the tests after it.
  LoginScope scope;
  // user,password: 0, length | 0x80, user, password length, password.
  qln::ParseRuntimeServer("u1,secret", &qln::g_login);
  Context c;
  ASSERT_EQ(qln::GetNWAuthHSVR("srv", &c.record), 0u);
  EXPECT_EQ(+c.record.contextType, NL_USERNAME_PSWD);
  // 0x82 is 0x80 for "a password follows" plus the user length 2. The whole context is 2 + 2 + 1 +
  // 6 = 11 bytes.
  std::vector<uint8_t> want = {0, 0x82};
  for (uint8_t b : scrambled("u1")) want.push_back(b);
  want.push_back(6);
  for (uint8_t b : scrambled("secret")) want.push_back(b);
  EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + c.record.length), want);
  // One byte short, 10 for 11, to test the exact limit.
  Context small(static_cast<uint32_t>(want.size() - 1));
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &small.record), NL_CONTEXT_TOO_SMALL);

  // A user alone.
  qln::ParseRuntimeServer("u1", &qln::g_login);
  Context alone;
  ASSERT_EQ(qln::GetNWAuthHSVR("srv", &alone.record), 0u);
  // Without a password the high bit is clear and no password length byte follows the user.
  want = {0, 2};
  for (uint8_t b : scrambled("u1")) want.push_back(b);
  EXPECT_EQ(std::vector<uint8_t>(alone.data, alone.data + alone.record.length), want);

  // A disallowed name is refused without a password only.
  qln::g_loginSettings.disallowed[1].length = 2;
  // Disallowed names are held scrambled, like the login they are compared with. The entry stays in
  // force until `scope` ends.
  std::memcpy(qln::g_loginSettings.disallowed[1].bytes, scrambled("u1").data(), 2);
  Context refused;
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &refused.record), NL_NO_AUTH_CONTEXT);
  qln::ParseRuntimeServer("u1,secret", &qln::g_login);
  Context withPassword;
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &withPassword.record), 0u);

  // 200 is above the limit of 127, so the parse marks the login refused and no context is built
  // from it.
  qln::ParseRuntimeServer(std::string(200, 'u').c_str(), &qln::g_login);
  Context tooLong;
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &tooLong.record), NL_NO_AUTH_CONTEXT);

  qln::ParseRuntimeServer("No", &qln::g_login);
  Context off;
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &off.record), NL_NO_AUTH_CONTEXT);

  // No configured user: the process's login name, scrambled.
  qln::ParseRuntimeServer("Yes", &qln::g_login);
  char name[256] = {};
  ASSERT_EQ(xGetUserName(name, sizeof name), 1);
  Context login;
  ASSERT_EQ(qln::GetNWAuthHSVR("srv", &login.record), 0u);
  // Scrambling keeps the length, so the plain name's length is the one to expect.
  want = {0, static_cast<uint8_t>(std::strlen(name))};
  for (uint8_t b : scrambled(name)) want.push_back(b);
  EXPECT_EQ(std::vector<uint8_t>(login.data, login.data + login.record.length), want);
  // The context needs two bytes and the name, so 3 is too small for a login name of two or more
  // characters.
  Context tiny(3);
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &tiny.record), NL_CONTEXT_TOO_SMALL);
}

// The steps of a context request against this machine's function pipe.
NETM_TEST(NetAuthCtx, ContextSteps) {
  // Start-up loads the login from the settings, so it has to come before the "u1" set below, which
  // it would otherwise replace.
  ASSERT_EQ(nlInitialize(), 0u);
  LoginScope scope;
  qln::ParseRuntimeServer("u1", &qln::g_login);
  // Status 0 and token 0x1234 with no entries. The macro has already moved the run folder into the
  // child's own, so this pipe does not meet one of another process.
  FakePipeServer pipe(ReplyBuilder(0, 0x1234).get());
  ASSERT_TRUE(pipe.ok());
  qln::SatEntry sat{};
  std::strcpy(sat.name, "localhost");
  uint32_t token = 0;
  // The target holds the address of `token`, which lets the test see a call use it up. Its 7 and 9
  // are the pair that the calls below pass as the owner of the stored token; 7 and 10 stand for
  // somebody else.
  qln::AuthTarget t{&token, 7, 9, NL_ZELKARD_SERVER, NL_LANMAN_SERVER, 9, 0, &sat, sat.name};
  NL_PATH_OBJECT path{24, 0, {}, "\\\\localhost\\vol\\file"};

  // The stored token goes out once; the next call asks the pipe.
  token = 0x77;
  Context first;
  ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &first.record), 0u);
  EXPECT_EQ(first.token(), 0x77u);
  EXPECT_EQ(+first.record.contextType, NL_LM_CLIENT_TOKEN);
  EXPECT_EQ(+first.record.length, 4u);
  // Zero means that no token is stored, which is why the second call turns to the pipe.
  EXPECT_EQ(token, 0u);
  EXPECT_EQ(pipe.requests(), 0u);
  Context second;
  ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &second.record), 0u);
  EXPECT_EQ(second.token(), 0x1234u);
  // The fake server records a request before it answers, so the count is settled once the caller
  // has its reply.
  EXPECT_EQ(pipe.requests(), 1u);
  const std::vector<uint8_t> request = pipe.request(0);
  // Fatal, because the next lines index into the request.
  ASSERT_EQ(request.size(), 82u);
  EXPECT_EQ(request[2], 11);
  EXPECT_EQ(request[12], 1);

  // Another task's stored token stays; a small buffer refuses the token.
  token = 0x55;
  Context other;
  ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 10, &path, &other.record), 0u);
  EXPECT_EQ(other.token(), 0x1234u);
  EXPECT_EQ(token, 0x55u);
  // A token takes four bytes.
  Context tiny(3);
  EXPECT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &tiny.record), NL_CONTEXT_TOO_SMALL);

  // A WinCE server: 0x8F0, every time, without the pipe.
  const size_t asked = pipe.requests();
  t.nosServerType = NL_WINCE_SERVER;
  // Two rounds show that this token is not used up as the stored one is. Each has a fresh Context,
  // so the second cannot pass on bytes left by the first.
  for (int i = 0; i < 2; ++i) {
    Context ce;
    ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &ce.record), 0u);
    EXPECT_EQ(ce.token(), 0x8F0u);
  }
  EXPECT_EQ(pipe.requests(), asked);

  // A NetWare server: no pipe, the user-name context.
  t.nosServerType = NL_NETWARE_SERVER;
  Context nw;
  ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &nw.record), 0u);
  EXPECT_EQ(+nw.record.contextType, NL_USERNAME_PSWD);
  EXPECT_EQ(pipe.requests(), asked);

  // Without the pipe: an engine before 8.50 gets none, a newer one the
  // user-name context.
  pipe.setReply(ReplyBuilder(5, 0).get());
  // Back to a type for which the pipe is asked. The server still answers, but with status 5 and no
  // token, and that counts as having no pipe.
  t.nosServerType = NL_LANMAN_SERVER;
  t.engineMajor = 8;
  // 8.49 and 8.50 are the two sides of the limit.
  t.engineMinor = 49;
  Context old;
  EXPECT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &old.record), NL_NO_AUTH_CONTEXT);
  t.engineMinor = 50;
  Context newer;
  ASSERT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &newer.record), 0u);
  EXPECT_EQ(+newer.record.contextType, NL_USERNAME_PSWD);
  // A record-level server of another type has no pipe for rights.
  t.serverType = NL_MARLOW_SERVER;
  // The version is now 8.0, below the limit, so the user-name context is not given in place of a
  // token either.
  t.engineMinor = 0;
  Context marlow;
  EXPECT_EQ(qln::BuildAuthenticationContext(t, 7, 9, &path, &marlow.record), NL_NO_AUTH_CONTEXT);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

NETM_TEST(NetAuthCtx, ExportChecks) {
  NL_PATH_OBJECT path{24, 0, {}, "\\\\srv\\vol\\file"};
  Context c;
  // Must come before nlInitialize(): the state check is what is tested, and the path and record
  // are valid.
  EXPECT_EQ(nlGetAuthenticationContext(0, 0, 0, &path, &c.record), NL_NOT_INITIALIZED);
  ASSERT_EQ(nlInitialize(), 0u);
  // Differs from `path` in the second field alone, so the error can come from nothing else.
  NL_PATH_OBJECT wrong{24, 1, {}, "\\\\srv\\vol\\file"};
  EXPECT_EQ(nlGetAuthenticationContext(0, 0, 0, &wrong, &c.record), NL_NOT_NORMALIZED_PATH);
  NL_PATH_OBJECT empty{24, 0, {}, nullptr};
  EXPECT_EQ(nlGetAuthenticationContext(0, 0, 0, &empty, &c.record), NL_NO_PATH_TEXT);
  // No session has been opened, so neither 255 nor 3 names one.
  EXPECT_EQ(nlGetAuthenticationContext(255, 0, 0, &path, &c.record), NL_INVALID_SESSION);
  EXPECT_EQ(nlGetAuthenticationContext(3, 0, 0, &path, &c.record), NL_INVALID_SESSION);
  // Session 3 is invalid as well, so this also fixes the order: the null record is reported ahead
  // of the session.
  EXPECT_EQ(nlGetAuthenticationContext(3, 0, 0, &path, nullptr), NL_NULL_ARGUMENT);
  EXPECT_EQ(nlDeinitialize(0), 0u);
}

// The login of "Runtime server" and the disallowed names come from the
// settings at start-up; no trace line shows a name or password.
NETM_TEST(NetAuthCtx, LoginFromSettings) {
  // Set before start-up, so that the lines written while the names are read from the settings are
  // searched too.
  const std::string trace = traceToFile();
  setString(u"Runtime server", "zebrauser,s3cretpass");
  setString(u"Disallowed login name 1", "guestuser");
  ASSERT_EQ(nlInitialize(), 0u);
  ASSERT_TRUE(qln::g_login.hasUser);
  ASSERT_TRUE(qln::g_login.hasPassword);
  // Zero-filled, so the name read at offset 6 is followed by a terminator. It comes back in plain
  // text although the login state holds it scrambled.
  uint8_t record[306] = {};
  ASSERT_EQ(DBUGetInfo(-1, 9, 2, 0, nullptr, sizeof record, record), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "zebrauser");
  Context c;
  ASSERT_EQ(qln::GetNWAuthHSVR("srv", &c.record), 0u);
  // "zebrauser" has 9 characters, and the password adds 0x80: 0x89.
  EXPECT_EQ(c.data[1], 0x80 | 9);
  // The setting numbered 1 fills index 0; "guestuser" also has 9 characters.
  EXPECT_EQ(qln::g_loginSettings.disallowed[0].length, 9);
  EXPECT_EQ(nlDeinitialize(0), 0u);

  // The same user without a password, now disallowed.
  setString(u"Runtime server", "guestuser");
  // The new login takes effect because start-up reads the settings again.
  ASSERT_EQ(nlInitialize(), 0u);
  Context refused;
  EXPECT_EQ(qln::GetNWAuthHSVR("srv", &refused.record), NL_NO_AUTH_CONTEXT);
  EXPECT_EQ(nlDeinitialize(0), 0u);

  const std::string text = readFile(trace);
  // Guards against an empty or missing trace, for which the searches below would pass without
  // proving anything. It can be asked only of a build that traces calls.
  if (QX_TRACE_CALLS) {
    EXPECT_NE(text.find("GetNWAuthHSVR"), std::string::npos);
  }
  // Each text is looked for in three forms: plain, as scrambled bytes, and as the lower-case hex
  // of those bytes.
  for (const char* secret : {"zebrauser", "s3cretpass", "guestuser"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const std::vector<uint8_t> s = scrambled(secret);
    EXPECT_EQ(text.find(std::string(s.begin(), s.end())), std::string::npos) << secret;
    EXPECT_EQ(text.find(hex(s.data(), s.size())), std::string::npos) << secret;
  }
}

// The defaults, read with nothing in the settings.
NETM_TEST(NetAuthCtx, SettingDefaults) {
  // A string where a number is expected: it must be ignored, leaving the marker at zero.
  setString(u"Connection marker", "ignored");
  ASSERT_EQ(nlInitialize(), 0u);
  EXPECT_EQ(qln::g_loginSettings.disallowed[0].length, 0);
  EXPECT_EQ(qln::g_loginSettings.disallowed[1].length, 0);
  const uint8_t zero[4] = {};
  EXPECT_EQ(std::memcmp(qln::g_loginSettings.connectionMarker, zero, 4), 0);
  // Record server 'Z', SQL server 'T' and 'U' for the other two types.
  EXPECT_EQ(qln::NetbiosSuffix(NL_ZELKARD_SERVER), 'Z');
  EXPECT_EQ(qln::NetbiosSuffix(NL_TALLIS_SQL_SERVER), 'T');
  EXPECT_EQ(qln::NetbiosSuffix(NL_MARLOW_SERVER), 'U');
  EXPECT_EQ(qln::NetbiosSuffix(NL_UNKNOWN_COMM_SERVER), 'U');
  EXPECT_TRUE(qln::g_login.hsvrEnabled);
  EXPECT_FALSE(qln::g_login.hasUser);
  EXPECT_EQ(nlDeinitialize(0), 0u);
  // Replaces the string with a number. Its bytes go into the marker lowest first, so 0x04030201
  // becomes 1, 2, 3, 4.
  setDword(u"Connection marker", 0x04030201);
  setString(u"NetBIOS suffix record server", "R");
  setString(u"NetBIOS suffix SQL server", "S");
  // A second start is needed for the changed settings to be read.
  ASSERT_EQ(nlInitialize(), 0u);
  const uint8_t marker[4] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(qln::g_loginSettings.connectionMarker, marker, 4), 0);
  EXPECT_EQ(qln::NetbiosSuffix(NL_ZELKARD_SERVER), 'R');
  EXPECT_EQ(qln::NetbiosSuffix(NL_TALLIS_SQL_SERVER), 'S');
  EXPECT_EQ(nlDeinitialize(0), 0u);
}
