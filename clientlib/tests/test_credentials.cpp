// The configured-server credential store.
#include <qlclient/clientkeys.h>
#include <qlclient/credentials.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxregistry.h>

#include <cstring>
#include <string>

#include "clientref.h"
#include "clienttest.h"

using namespace qltest;

namespace {

// Returned both when a server has no entry and when it is configured without values. A value of
// the wrong type gives QX_E_FAIL instead.
const QXRESULT kNotFound = QX_RC(0x80070002u);

// Each test writes to the registry store that StoreTest sets up, not to the user's own. The
// helpers give three views of an entry: get() goes through the library, stored() fetches the raw
// bytes, and decipher() decodes them with the separate Python script, so an error made alike in
// writing and reading is still noticed.
class Credentials : public StoreTest {
 protected:
  struct Got {
    int32_t rc;
    std::string user, password;
    uint32_t userSize, passwordSize;
  };
  static Got get(const std::string& server, uint32_t userSize = 64, uint32_t passwordSize = 64) {
    // Each buffer is one character longer than the size told to the library and filled with '#'.
    // An untouched buffer of size 6 therefore reads back as seven '#'.
    std::string user(userSize + 1, '#'), password(passwordSize + 1, '#');
    Got g{};
    g.userSize = userSize;
    g.passwordSize = passwordSize;
    g.rc = xGetServerCredentials(server.c_str(), u"UTF-8", user.data(), &g.userSize, password.data(),
                                 &g.passwordSize, u"UTF-8");
    // Cuts the text at its first zero, dropping the '#' left after it.
    g.user = user.c_str();
    g.password = password.c_str();
    return g;
  }
  // Reads from the machine or the user root without deciphering. The result is built with its
  // length, since the bytes may contain zeros.
  static std::string stored(bool machineWide, const std::string& server, const char16_t* value) {
    const std::u16string path = std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\" + wide(server);
    unsigned char data[1024] = {};
    QXDWORD size = sizeof data;
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
    if (QX_FAILED(QXRegistryGetValue(machineWide ? QX_HKEY_CONFIG_64 : QX_HKEY_USER, path.c_str(), value, &type,
                                     data, &size)))
      return "<missing>";
    EXPECT_EQ(type, QX_REG_TYPE_BINARY);
    return std::string(reinterpret_cast<char*>(data), size);
  }
  // Per-user entries are keyed with the login name in small letters, so the expected key is built
  // the same way. The cast matters because tolower is undefined for negative values.
  static std::string login() {
    char16_t name[257] = {};
    EXPECT_EQ(QXGetUserName(name, 257), 0);
    std::string s = narrow(name);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // Python's Blowfish deciphering of stored bytes under the key of source.
  static std::string decipher(const std::string& source, const std::string& bytes, const std::string& table = "") {
    // The bytes travel as hex because they are not text. The table is passed only when there is
    // one.
    std::vector<std::string> argv{"decipher", source, toHex(bytes)};
    if (!table.empty()) argv.push_back(table);
    const auto ref = clientReference(argv);
    EXPECT_EQ(ref.size(), 1u);
    // EXPECT does not leave the function, so an empty answer must be caught before ref[0] is read.
    return ref.empty() ? std::string() : fromHex(ref[0][0]);
  }
};

}  // namespace

// The last argument picks the store: 1 is machine-wide, 0 is per user. Returned sizes count the
// closing zero, so "machineUser" gives 12 and "machine pass" 13.
TEST_F(Credentials, RoundTripsInBothStores) {
  ASSERT_EQ(xSetServerCredentials("srv1", u"UTF-8", "machineUser", "machine pass", 1), 0);
  Got g = get("srv1");
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.user, "machineUser");
  EXPECT_EQ(g.password, "machine pass");
  EXPECT_EQ(g.userSize, 12u);
  EXPECT_EQ(g.passwordSize, 13u);
  // The per-user entry comes first.
  ASSERT_EQ(xSetServerCredentials("srv1", u"UTF-8", "me", "p\xC3\xA4ss", 0), 0);
  g = get("srv1");
  EXPECT_EQ(g.user, "me");
  EXPECT_EQ(g.password, "p\xC3\xA4ss");
  // Removes the per-user entry only, which lets the machine-wide one show through again.
  EXPECT_EQ(xRemoveServerCredentials("srv1", u"UTF-8", 0), 0);
  g = get("srv1");
  EXPECT_EQ(g.user, "machineUser");
  // Empty texts are stored too.
  ASSERT_EQ(xSetServerCredentials("blank", u"UTF-8", "", "", 1), 0);
  g = get("blank");
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.user, "");
  EXPECT_EQ(g.userSize, 1u);
}

// The entry named "*" is used when the server has none of its own, and removing it brings back the
// not-found result.
TEST_F(Credentials, TheDefaultEntryServesAServerWithoutItsOwn) {
  EXPECT_EQ(get("nowhere").rc, kNotFound);
  ASSERT_EQ(xSetServerCredentials("*", u"UTF-8", "anyone", "pw*", 0), 0);
  const Got g = get("nowhere");
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.user, "anyone");
  EXPECT_EQ(g.password, "pw*");
  // Keyed by "*", not by the server asked for.
  EXPECT_EQ(decipher("*" + login(), stored(false, "*", u"username")).substr(0, 7), std::string("anyone\0", 7));
  ASSERT_EQ(xRemoveServerCredentials("*", u"UTF-8", 0), 0);
  EXPECT_EQ(get("nowhere").rc, kNotFound);
}

// The entry keeps its name in capitals, but the cipher key uses small letters: the bytes stored
// under "BIGSRV" decipher with "bigsrv".
TEST_F(Credentials, ANameInCapitalsReadsBackThroughSmallLetters) {
  ASSERT_EQ(xSetServerCredentials("BIGSRV", u"UTF-8", "u", "p", 1), 0);
  const Got g = get("bigsrv");
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.user, "u");
  EXPECT_EQ(decipher("bigsrv", stored(true, "BIGSRV", u"username")).substr(0, 2), std::string("u\0", 2));
}

TEST_F(Credentials, PerUserEntriesAreKeyedByTheLoginName) {
  ASSERT_EQ(xSetServerCredentials("srv", u"UTF-8", "someone", "secret", 0), 0);
  const std::string bytes = stored(false, "srv", u"password");
  // The explicit length 7 keeps the zero in the comparison, so the deciphered text must also end
  // right after "secret".
  EXPECT_EQ(decipher("srv" + login(), bytes).substr(0, 7), std::string("secret\0", 7));
  // A longer login name and a different one must both fail, which shows that the name really is
  // part of the key.
  EXPECT_NE(decipher("srv" + login() + "x", bytes).substr(0, 7), std::string("secret\0", 7));
  EXPECT_NE(decipher("srvotheruser", bytes).substr(0, 7), std::string("secret\0", 7));
  // A machine-wide entry is keyed by the server name alone.
  ASSERT_EQ(xSetServerCredentials("srv", u"UTF-8", "someone", "secret", 1), 0);
  EXPECT_EQ(decipher("srv", stored(true, "srv", u"password")).substr(0, 7), std::string("secret\0", 7));
}

// The stored size is the text's bytes plus 9: one closing zero and eight counter bytes. "seven77"
// gives 16, exactly two blocks, while "eight888" gives 17 and needs the tail block. The last row
// has three bytes in UTF-8, so 12.
TEST_F(Credentials, LayoutOfTheStoredValue) {
  struct Row {
    std::string user;
    size_t stored;
  } rows[] = {{"seven77", 16}, {"eight888", 17}, {"", 9}, {std::string(23, 'x'), 32}, {"n\xC3\xA9", 12}};
  for (const auto& row : rows) {
    ASSERT_EQ(xSetServerCredentials("layout", u"UTF-8", row.user.c_str(), "p", 1), 0);
    const std::string bytes = stored(true, "layout", u"username");
    ASSERT_EQ(bytes.size(), row.stored) << row.user;
    // Python deciphers whole blocks, then the tail block over the last 8
    // bytes: the text, its zero and 8 counter bytes come out.
    const std::string plain = decipher("layout", bytes);
    EXPECT_EQ(plain.substr(0, row.user.size() + 1), row.user + std::string(1, '\0')) << row.user;
    // For an empty user both sides would be empty and equal, so the check would fail for no
    // reason.
    if (!row.user.empty()) {
      EXPECT_NE(bytes.substr(0, row.user.size()), row.user);
    }
  }
}

// Both values have 13 + 9 = 22 bytes but differ, so comparing stored bytes cannot tell whether a
// password has changed.
TEST_F(Credentials, EqualPasswordsGiveDifferentBytesOfEqualLength) {
  ASSERT_EQ(xSetServerCredentials("twice", u"UTF-8", "u", "same password", 1), 0);
  const std::string first = stored(true, "twice", u"password");
  ASSERT_EQ(xSetServerCredentials("twice", u"UTF-8", "u", "same password", 1), 0);
  const std::string second = stored(true, "twice", u"password");
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

// 300 characters are stored as 309 bytes, more than 256, and the caller's 400 bytes have room for
// the text and its zero.
TEST_F(Credentials, ALongValueIsReadBySecondRead) {
  const std::string user(300, 'L');
  ASSERT_EQ(xSetServerCredentials("long", u"UTF-8", user.c_str(), "p", 1), 0);
  EXPECT_GT(stored(true, "long", u"username").size(), 256u);
  const Got g = get("long", 400);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.user, user);
}

// "abcdef" needs 7 bytes. With 6 the buffer stays untouched and userSize keeps the 6 passed in, so
// the needed size is not reported. The two texts are handled separately: whichever fits is copied
// even though the call returns an error.
TEST_F(Credentials, ATooSmallBufferIsLeftAloneAndTheOtherTextStillCopied) {
  ASSERT_EQ(xSetServerCredentials("small", u"UTF-8", "abcdef", "pw", 1), 0);
  Got g = get("small", 6);
  EXPECT_EQ(g.rc, QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(g.user, std::string(7, '#'));
  EXPECT_EQ(g.userSize, 6u);
  EXPECT_EQ(g.password, "pw");
  EXPECT_EQ(g.passwordSize, 3u);
  g = get("small", 7, 2);
  EXPECT_EQ(g.rc, QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(g.user, "abcdef");
  EXPECT_EQ(g.password, "###");
}

TEST_F(Credentials, MissingAndMalformedEntries) {
  EXPECT_EQ(get("absent").rc, kNotFound);
  // Configured, without values.
  const std::u16string path = std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\bare";
  // Writing the key's default value, even an empty one, is what marks the server as configured.
  setString(QX_HKEY_CONFIG_64, path, u"", u"");
  EXPECT_EQ(get("bare").rc, kNotFound);
  // A value that is not binary.
  setString(QX_HKEY_CONFIG_64, path, u"username", u"plain");
  setString(QX_HKEY_CONFIG_64, path, u"password", u"plain");
  EXPECT_EQ(get("bare").rc, QX_E_FAIL);
  // Values without the default value mark no configured server.
  const std::u16string unmarked = std::u16string(QL_CONFIGURED_SERVERS_KEY) + u"\\unmarked";
  setString(QX_HKEY_CONFIG_64, unmarked, u"other", u"x");
  EXPECT_EQ(get("unmarked").rc, kNotFound);
  // Removing an entry that does not exist is an error, but the test leaves open which one.
  EXPECT_NE(xRemoveServerCredentials("never-there", u"UTF-8", 1), 0);
}

// Does its work only when the parent test starts it, and is skipped otherwise. It writes the table
// setting before storing anything, then prints the stored bytes as hex for the parent to decipher.
TEST_F(Credentials, DISABLED_ChildWithConfiguredTable) {
  if (env("QLTEST_CHILD").empty()) GTEST_SKIP();
  setString(QX_HKEY_CONFIG_64, QL_CLIENT_KEYS_KEY, QL_CREDENTIAL_TABLE_VALUE, wide(env("QLTEST_TABLE")));
  ASSERT_EQ(xSetServerCredentials("tabled", u"UTF-8", "user", "pw", 1), 0);
  std::printf("STORED %s\n", toHex(stored(true, "tabled", u"username")).c_str());
  const Got g = get("tabled");
  EXPECT_EQ(g.user, "user");
}

TEST_F(Credentials, TheTableIsAMachineSetting) {
  const std::string table(112, '7');
  // The child gets this test's store and folder, and the table through its environment.
  const auto run = runChild("Credentials.DISABLED_ChildWithConfiguredTable", storeDir(), dir(),
                            {"QLTEST_TABLE=" + table});
  ASSERT_TRUE(run.passedOne()) << run.output;
  const size_t at = run.output.find("STORED ");
  ASSERT_NE(at, std::string::npos);
  // "STORED " is 7 characters long, so the hex runs from at + 7 up to the end of that line.
  const std::string bytes = fromHex(run.output.substr(at + 7, run.output.find('\n', at) - at - 7));
  EXPECT_EQ(decipher("tabled", bytes, table).substr(0, 5), std::string("user\0", 5));
  // Without the table the same bytes must not give the user name, or the setting would have had no
  // effect.
  EXPECT_NE(decipher("tabled", bytes).substr(0, 5), std::string("user\0", 5));
}
