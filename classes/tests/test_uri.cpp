// URIs: parsing and composing of each part, the port, absent parts,
// escaping and unescaping, query keys; Python's urllib.parse as the
// reference for escaping, unescaping and splitting on seeded texts.
#include "python_ref.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qxcore/qxstring.h>

#include <qx/lang/Exception.h>
#include <qx/net/URI.h>

#include "qxtest_text.h"

using qx::String;
using qx::net::QueryKey;
using qx::net::URI;

namespace {

// Passes the length explicitly, so zeros inside the text survive; W does the same on the way back.
String S(const std::u16string& text) { return String(text.data(), static_cast<int32_t>(text.size())); }

std::u16string W(const String& text) {
  return std::u16string(text.getData(), static_cast<size_t>(text.getLength()));
}

// A literal with its embedded zeros.
template <size_t N>
std::u16string L(const char16_t (&text)[N]) {
  // N counts the terminator of the literal, so N - 1 drops that one and keeps the zeros before it.
  return std::u16string(text, N - 1);
}

// Widens byte by byte, which is right for ASCII only. Text beyond that has to go through fromHex.
std::u16string W(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// What a getter gives, or "!" with the description when it throws.
std::u16string got(const std::function<String()>& getter) {
  try {
    return W(getter());
  } catch (const qx::Exception& e) {
    // An exception without a description gives exactly "!", which is what the tests expect for an
    // absent part and for a bad escape. Other exception types are not caught and fail the test.
    return u"!" + W(e.getDescription());
  }
}

// Keeps an absent part (nullopt) apart from an empty one. For an absent part it also checks that
// the getter agrees with the flag by throwing.
std::optional<std::u16string> part(bool present, const std::function<String()>& getter) {
  if (!present) {
    EXPECT_EQ(got(getter), u"!") << "an absent part throws without a message";
    return std::nullopt;
  }
  return W(getter());
}

// Pairs keyed by the stored key, as getQuery yields them.
std::map<std::u16string, std::u16string> pairsOf(const URI& uri) {
  std::map<std::u16string, std::u16string> pairs;
  // Asks for the escaped form: unescaping first could put a "&" or "=" into a value and split it
  // in the wrong place.
  const std::u16string query = W(uri.getQuery(false));
  // Without this, an empty query would come out as one pair of empty texts instead of none.
  if (query.empty()) return pairs;
  size_t start = 0;
  for (;;) {
    size_t end = query.find(u'&', start);
    if (end == std::u16string::npos) end = query.size();
    const std::u16string piece = query.substr(start, end - start);
    const size_t eq = piece.find(u'=');
    // Only the first "=" separates, so "a=b=c" gives "a" and "b=c". Without any "=", eq is npos
    // and eq + 1 wraps to 0, which makes the whole piece both key and value.
    pairs[piece.substr(0, eq)] = piece.substr(eq + 1);
    if (end == query.size()) break;
    start = end + 1;
  }
  return pairs;
}

struct Parts {
  std::optional<std::u16string> scheme, user, password, host, path;
  std::optional<int32_t> port;
  bool query = false;
  std::map<std::u16string, std::u16string> pairs;
  std::optional<std::u16string> opaque;

  bool operator==(const Parts&) const = default;
};

// Reads each part in its stored, still escaped form. Text parts go through part(), so every call
// also checks the has-flags against the getters.
Parts partsOf(const URI& uri) {
  Parts p;
  p.scheme = part(uri.hasScheme(), [&] { return uri.getScheme(); });
  p.user = part(uri.hasUser(), [&] { return uri.getUser(false); });
  p.password = part(uri.hasPassword(), [&] { return uri.getPassword(false); });
  p.host = part(uri.hasHost(), [&] { return uri.getHost(false); });
  p.path = part(uri.hasPath(), [&] { return uri.getPath(false); });
  if (uri.hasPort()) p.port = uri.getPort();
  p.query = uri.hasQuery();
  if (p.query) p.pairs = pairsOf(uri);
  if (uri.isOpaque()) p.opaque = W(uri.getSchemeSpecificPart(false));
  return p;
}

// "-" is an absent part and '' an empty one, so the two differ in the printed form as well. Units
// from 0x80 on print as '?'.
std::string show(const std::optional<std::u16string>& text) {
  if (!text) return "-";
  std::string out;
  for (char16_t c : *text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return "'" + out + "'";
}

// The map is sorted, so equal parts always give equal text. Tests compare these strings, and a
// failure then prints all parts of both sides.
std::string show(const Parts& p) {
  std::ostringstream out;
  out << "scheme " << show(p.scheme) << " user " << show(p.user) << " password " << show(p.password)
      << " host " << show(p.host) << " port " << (p.port ? std::to_string(*p.port) : "-") << " path "
      << show(p.path) << " opaque " << show(p.opaque) << " query " << (p.query ? "yes" : "no");
  for (const auto& [k, v] : p.pairs) out << " [" << show(k) << "=" << show(v) << "]";
  return out.str();
}

// Each row is one case split into its fields; the tests check the number of rows and of fields
// before they index into them.
std::vector<std::vector<std::string>> reference(const std::string& args) {
  return pythonReference("uri_ref.py", args);
}

// A text from the hex of its UTF-8 bytes ("." is the empty text).
String fromHex(const std::string& hex) {
  const std::string bytes = hex != "." ? qxtest::unhex(hex) : std::string();
  return String(bytes.data(), static_cast<int32_t>(bytes.size()), u"UTF-8");
}

// "-" stands for an absent part and "." for a part that is present but empty.
std::optional<std::u16string> optionalHex(const std::string& field) {
  if (field == "-") return std::nullopt;
  return W(fromHex(field));
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

TEST(UriParse, HierarchicalTextGivesEveryPartAndComposesBack) {
  const URI uri(S(u"ftp://db1:21/dir/f?a=1&B=2"));
  EXPECT_EQ(W(uri.getScheme()), u"ftp");
  EXPECT_FALSE(uri.hasUser());
  EXPECT_EQ(W(uri.getHost(false)), u"db1");
  EXPECT_EQ(uri.getPort(), 21);
  // The "/" after the authority is a separator and not part of the stored path; toString puts it
  // back.
  EXPECT_EQ(W(uri.getPath(false)), u"dir/f");
  // Keys are found without regard to case, yet toString below still writes "B" as it was given.
  EXPECT_EQ(W(uri.getQueryValue(S(u"b"), false)), u"2");
  EXPECT_EQ(W(uri.getQueryValue(S(u"A"), false)), u"1");
  const std::u16string text = W(uri.toString());
  // The order of the pairs is not fixed, so either one is accepted.
  EXPECT_TRUE(text == u"ftp://db1:21/dir/f?a=1&B=2" || text == u"ftp://db1:21/dir/f?B=2&a=1") << show(std::optional<std::u16string>(text));

  const URI withUser(S(u"ftp://scott:ti:ger@db1/x"));
  EXPECT_EQ(W(withUser.getUser(false)), u"scott");
  // The first ":" ends the user name; later ones belong to the password.
  EXPECT_EQ(W(withUser.getPassword(false)), u"ti:ger");
  EXPECT_EQ(W(withUser.getUserInfo(false)), u"scott:ti:ger");
  EXPECT_EQ(W(withUser.getAuthority(false)), u"scott:ti:ger@db1");
  EXPECT_EQ(W(withUser.toString()), u"ftp://scott:ti:ger@db1/x");
}

TEST(UriParse, TableOfTexts) {
  using P = std::optional<std::u16string>;
  const P no;
  struct Case {
    std::u16string text;
    P scheme, user, password, host;
    std::optional<int32_t> port;
    P path;
    bool query;
    std::map<std::u16string, std::u16string> pairs;
    P opaque;
    std::u16string composed;  // toString, with at most one pair
  };
  const Case cases[] = {
      {u"news:comp.misc", u"news", no, no, no, {}, no, false, {}, u"comp.misc", u"news:comp.misc"},
      {u"host:1583", u"host", no, no, no, {}, no, false, {}, u"1583", u"host:1583"},
      {u"a/b", no, no, no, no, {}, u"a/b", false, {}, no, u"/a/b"},
      {u"//h/", no, no, no, u"h", {}, u"", false, {}, no, u"//h/"},
      {u"//h", no, no, no, u"h", {}, no, false, {}, no, u"//h"},
      {u"//h?x", no, no, no, u"h", {}, no, true, {{u"x", u"x"}}, no, u"//h?x=x"},
      {u"?a=1", no, no, no, no, {}, no, true, {{u"a", u"1"}}, no, u"?a=1"},
      {u"/?a=1", no, no, no, no, {}, u"", true, {{u"a", u"1"}}, no, u"/?a=1"},
      {u"x:/p", u"x", no, no, no, {}, u"p", false, {}, no, u"x:/p"},
      // An empty scheme-specific part names no part, with or without "//".
      {u"x:", u"x", no, no, no, {}, no, false, {}, no, u"x:"},
      {u"x://", u"x", no, no, no, {}, no, false, {}, no, u"x:"},
      {u"", no, no, no, no, {}, no, false, {}, no, u""},
      {u":", u"", no, no, no, {}, no, false, {}, no, u":"},
      // A "/" in the query does not end the authority.
      {u"s://h?next=/a/b", u"s", no, no, u"h", {}, no, true, {{u"next", u"/a/b"}}, no, u"s://h?next=/a/b"},
      {u"s://h/p?next=/a", u"s", no, no, u"h", {}, u"p", true, {{u"next", u"/a"}}, no, u"s://h/p?next=/a"},
      {u"//u@", no, u"u", no, no, {}, no, false, {}, no, u"//u@"},
      {u"//@h", no, u"", no, u"h", {}, no, false, {}, no, u"//@h"},
      {u"s://:pw@h", u"s", u"", u"pw", u"h", {}, no, false, {}, no, u"s://:pw@h"},
      {u"//a@b@c", no, u"a", no, u"b@c", {}, no, false, {}, no, u"//a@b@c"},
      {u"s://h:/p", u"s", no, no, u"h", {}, u"p", false, {}, no, u"s://h/p"},
      {u"s://:80", u"s", no, no, no, 80, no, false, {}, no, u"s://:80"},
      {u"s://h:0080", u"s", no, no, u"h", 80, no, false, {}, no, u"s://h:80"},
      {u"s://h:2147483647", u"s", no, no, u"h", 2147483647, no, false, {}, no, u"s://h:2147483647"},
      // A path that begins with "/" keeps an empty authority before it.
      {u"////b", no, no, no, no, {}, u"/b", false, {}, no, u"////b"},
      {u"s://h//b", u"s", no, no, u"h", {}, u"/b", false, {}, no, u"s://h//b"},
      // A lone query after a scheme keeps "//" so that it is not opaque.
      {u"x://?q", u"x", no, no, no, {}, no, true, {{u"q", u"q"}}, no, u"x://?q=q"},
      {u"s://h/p?", u"s", no, no, u"h", {}, u"p", true, {}, no, u"s://h/p?"},
      {u"s://h/p?a=b=c", u"s", no, no, u"h", {}, u"p", true, {{u"a", u"b=c"}}, no, u"s://h/p?a=b=c"},
      {u"s://h/p?&", u"s", no, no, u"h", {}, u"p", true, {{u"", u""}}, no, u"s://h/p?="},
      {u"s://h/p?a&&b", u"s", no, no, u"h", {}, u"p", true, {{u"a", u"a"}, {u"", u""}, {u"b", u"b"}}, no, u""},
      {u"s://h/p?A=1&a=2", u"s", no, no, u"h", {}, u"p", true, {{u"A", u"2"}}, no, u"s://h/p?A=2"},
      {u"s://h/%zz?k=%", u"s", no, no, u"h", {}, u"%zz", true, {{u"k", u"%"}}, no, u"s://h/%zz?k=%"},
      {u"news:x?y/z", u"news", no, no, no, {}, no, false, {}, u"x?y/z", u"news:x?y/z"},
      {L(u"s://h\0x/p\0?k\0=v\0"), u"s", no, no, L(u"h\0x"), {}, L(u"p\0"), true, {{L(u"k\0"), L(u"v\0")}},
       no, L(u"s://h\0x/p\0?k\0=v\0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    const URI uri(S(c.text));
    Parts want;
    // The wanted Parts are filled in from the row so that both sides go through the same show.
    want.scheme = c.scheme, want.user = c.user, want.password = c.password, want.host = c.host;
    want.port = c.port, want.path = c.path, want.query = c.query, want.pairs = c.pairs, want.opaque = c.opaque;
    const Parts have = partsOf(uri);
    EXPECT_EQ(show(have), show(want));
    EXPECT_EQ(uri.isOpaque(), c.opaque.has_value());
    // An empty `composed` means no fixed expectation, as in the row with three pairs whose order
    // may vary. For the empty input text it is the real expected result.
    if (!c.composed.empty() || c.text.empty()) {
      EXPECT_EQ(W(uri.toString()), c.composed);
    }
    // What is composed reads back to the same parts.
    EXPECT_EQ(show(partsOf(URI(uri.toString()))), show(have));
    if (c.opaque) {
      // An opaque URI has no host, and asking for one throws as for any other absent part.
      EXPECT_EQ(got([&] { return uri.getHost(false); }), u"!");
    }
  }
}

TEST(UriParse, SetUriKeepsWhatTheTextDoesNotMention) {
  URI uri(S(u"ftp://u:p@h:1/p?a=1"));
  // Parses into a URI that is already filled. Only the host is replaced; user, password, port and
  // path stay, and the new pair joins the old one.
  uri.setUri(S(u"//g?b=2"), false);
  EXPECT_EQ(W(uri.getScheme()), u"ftp");
  EXPECT_EQ(W(uri.getUserInfo(false)), u"u:p");
  EXPECT_EQ(W(uri.getHost(false)), u"g");
  EXPECT_EQ(uri.getPort(), 1);
  EXPECT_EQ(W(uri.getPath(false)), u"p");
  EXPECT_EQ(W(uri.getQueryValue(S(u"a"), false)), u"1");
  EXPECT_EQ(W(uri.getQueryValue(S(u"b"), false)), u"2");

  // With a scheme already present, a text without "/" is opaque.
  uri.setUri(S(u"tail"), false);
  EXPECT_TRUE(uri.isOpaque());
  EXPECT_EQ(W(uri.getSchemeSpecificPart(false)), u"tail");
}

// The text is split first and each part escaped afterwards, so the ":" and "@" that separate parts
// stay as they are, while the "+" in the value becomes %2B.
TEST(UriParse, SetUriEscapesEachPart) {
  URI uri;
  uri.setUri(S(u"s://j\u00f6rg:a b@h\u00e9/d\u00e9j\u00e0 vu?k\u00e9y=v+1&x"), true);
  // Bytes of characters beyond ASCII get lowercase hex digits and escaped ASCII characters
  // uppercase ones, as in %2B. The expected texts depend on that difference.
  EXPECT_EQ(W(uri.getUser(false)), u"j%c3%b6rg");
  EXPECT_EQ(W(uri.getPassword(false)), u"a%20b");
  EXPECT_EQ(W(uri.getHost(false)), u"h%c3%a9");
  EXPECT_EQ(W(uri.getPath(false)), u"d%c3%a9j%c3%a0%20vu");
  EXPECT_EQ(W(uri.getPath(true)), u"d\u00e9j\u00e0 vu");
  // A key is looked up in its escaped form, and the hex digits match in either case too.
  EXPECT_EQ(W(uri.getQueryValue(S(u"K%C3%A9Y"), false)), u"v%2B1");
  EXPECT_EQ(W(uri.getQueryValue(S(u"k%c3%a9y"), true)), u"v+1");
  EXPECT_EQ(W(uri.getUserInfo(true)), u"j\u00f6rg:a b");
  EXPECT_EQ(W(uri.getAuthority(true)), u"j\u00f6rg:a b@h\u00e9");
  // The composed text is already escaped and is read back without a second escaping; otherwise
  // each "%" would turn into "%25".
  EXPECT_EQ(show(partsOf(URI(uri.toString()))), show(partsOf(uri)));
}

// ---------------------------------------------------------------------------
// Port

TEST(UriPort, TextThatIsNoDecimalNumberOf32BitsIsRefused) {
  // 2147483648 is one more than a signed 32-bit number can hold; the largest accepted port,
  // 2147483647, is in the table above. Signs, spaces and digits outside ASCII are refused too, and
  // "1:2" is taken as one port text.
  for (const char16_t* bad : {u"s://h:abc", u"s://h:1x", u"s://h:99999999999", u"s://h:2147483648",
                              u"s://h:-1", u"s://h:+5", u"s://h: 5", u"s://h:1:2", u"s://u@h:\u0661"}) {
    SCOPED_TRACE(show(std::u16string(bad)));
    EXPECT_EQ(got([&] { return URI(S(bad)).toString(); }), u"!Number Format Exception");
    // Every part except the password is set, so a change made before the port is refused would
    // show in toString. The parser must settle the port before it stores anything.
    URI uri(S(u"x://v@g:7/q?z=1"));
    EXPECT_THROW(uri.setUri(S(bad), false), qx::Exception);
    EXPECT_EQ(W(uri.toString()), u"x://v@g:7/q?z=1") << "a refused text changes nothing";
    EXPECT_THROW(uri.setAuthority(S(bad).substring(4), false), qx::Exception);
    EXPECT_EQ(W(uri.toString()), u"x://v@g:7/q?z=1");
  }
}

// ---------------------------------------------------------------------------
// Parts one by one

TEST(UriParts, GettersOfAbsentPartsThrowWithoutMessage) {
  URI uri;
  uri.setPassword(S(u"pw"), false);  // a password without a user is no user information
  // Covers getters for single parts and for composed ones. The port is an integer and goes through
  // String::valueOf to fit the common signature.
  const std::function<String()> getters[] = {
      [&] { return uri.getScheme(); },
      [&] { return uri.getUser(false); },
      [&] { return uri.getHost(true); },
      [&] { return String::valueOf(uri.getPort()); },
      [&] { return uri.getPath(false); },
      [&] { return uri.getUserInfo(false); },
      [&] { return uri.getAuthority(false); },
      [&] { return uri.getQueryValue(S(u"missing"), false); },
  };
  for (const auto& getter : getters) EXPECT_EQ(got(getter), u"!");
  // A fresh URI, because the one above does have a password.
  URI empty;
  EXPECT_EQ(got([&] { return empty.getPassword(false); }), u"!");
  // The composed parts of an empty URI are empty texts.
  EXPECT_EQ(W(empty.getQuery(true)), u"");
  EXPECT_EQ(W(empty.getSchemeSpecificPart(true)), u"");
  EXPECT_EQ(W(empty.getFragment()), u"");
  EXPECT_EQ(W(empty.toString()), u"");
}

// Sets up states through the setters that parsing a text would not always produce, and checks what
// toString makes of them. The comma operator lets a row make several calls in order.
TEST(UriParts, ComposingStatesOfTheSetters) {
  struct Case {
    const char* name;
    std::function<void(URI&)> build;
    std::u16string composed;
  } cases[] = {
      {"password only", [](URI& u) { u.setPassword(S(u"pw"), false); }, u""},
      {"port only", [](URI& u) { u.setPort(5); }, u"//:5"},
      {"path with a slash", [](URI& u) { u.setHost(S(u"h"), false), u.setPath(S(u"/x"), false); }, u"//h//x"},
      {"slash path alone", [](URI& u) { u.setPath(S(u"/x"), false); }, u"////x"},
      {"query after scheme", [](URI& u) { u.setScheme(S(u"x")), u.setQuery(S(u"a=1"), false); }, u"x://?a=1"},
      {"empty path", [](URI& u) { u.setPath(String(), false); }, u"/"},
      {"empty query", [](URI& u) { u.setQuery(String(), false); }, u"?"},
      {"scheme and path", [](URI& u) { u.setScheme(S(u"s")), u.setPath(S(u"p"), false); }, u"s:/p"},
      {"removed pair", [](URI& u) { u.setQueryPair(S(u"K"), S(u"v"), false), u.removeQueryPair(S(u"k")); }, u""},
      {"escaped path", [](URI& u) { u.setPath(S(u"a/b c"), true); }, u"/a%2Fb%20c"},
      {"user escaped", [](URI& u) { u.setUser(S(u"a b"), true), u.setHost(S(u"h"), false); }, u"//a%20b@h"},
      {"opaque after removeAll",
       [](URI& u) { u.setUri(S(u"news:comp.misc"), false), u.removeAll(); }, u"comp.misc"},
      {"authority removed",
       [](URI& u) { u.setUri(S(u"s://u:p@h:1/p?a=1"), false), u.removeAuthority(); }, u"s:/p?a=1"},
      {"scheme-specific part removed",
       [](URI& u) { u.setUri(S(u"s://u:p@h:1/p?a=1"), false), u.removeSchemeSpecificPart(); }, u"s:"},
      {"everything removed", [](URI& u) { u.setUri(S(u"s://u:p@h:1/p?a=1"), false), u.removeAll(); }, u""},
      {"authority set", [](URI& u) { u.setAuthority(S(u"a b@h:9"), true); }, u"//a%20b@h:9"},
      {"scheme-specific part set", [](URI& u) { u.setSchemeSpecificPart(S(u"//h/a b?c d"), true); },
       u"//h/a%20b?c%20d=c%20d"},
      {"empty scheme-specific part", [](URI& u) { u.setScheme(S(u"s")), u.setSchemeSpecificPart(String(), true); },
       u"s:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URI uri;
    c.build(uri);
    EXPECT_EQ(W(uri.toString()), c.composed);
  }
}

TEST(UriParts, RemovingClearsTheFlags) {
  URI uri(S(u"s://u:p@h:1/p?a=1"));
  uri.removeUserInfo();
  EXPECT_FALSE(uri.hasUser() || uri.hasPassword() || uri.hasUserInfo());
  // Host and port remain, and either one is enough for an authority.
  EXPECT_TRUE(uri.hasAuthority());
  uri.removeHost();
  uri.removePort();
  EXPECT_FALSE(uri.hasAuthority());
  EXPECT_EQ(got([&] { return String::valueOf(uri.getPort()); }), u"!");
  uri.removePath();
  // Only the query is left, and it alone still makes a scheme-specific part.
  EXPECT_TRUE(uri.hasSchemeSpecificPart());
  // Removes the pair stored as "a". It was the last one, so the query goes with it and hasQuery
  // turns false.
  uri.removeQueryPair(S(u"A"));
  EXPECT_FALSE(uri.hasQuery());
  EXPECT_FALSE(uri.hasSchemeSpecificPart());
  uri.removeScheme();
  EXPECT_EQ(W(uri.toString()), u"");
}

// The query pairs must be copied along with the parts. If a copy shared them, setQueryPair or
// removeQuery on b would show up in a, after construction as well as after assignment.
TEST(UriParts, CopiesAreIndependent) {
  URI a(S(u"s://h/p?k=1"));
  URI b(a);
  b.setQueryPair(S(u"k"), S(u"2"), false);
  b.setHost(S(u"g"), false);
  EXPECT_EQ(W(a.toString()), u"s://h/p?k=1");
  EXPECT_EQ(W(b.toString()), u"s://g/p?k=2");
  a = b;
  b.removeQuery();
  EXPECT_EQ(W(a.toString()), u"s://g/p?k=2");
}

// ---------------------------------------------------------------------------
// Escaping

TEST(UriEscape, ReservedCharactersPerPart) {
  // One input and its expected escapes in three places. "/" is escaped in all of them. ":" and "@"
  // stay in a path, "=" stays in the authority only, and "&", "+", "$" and "," stay in authority
  // and path but not in a query value, where "&" would end the pair.
  struct Case {
    std::u16string text, authority, path, query;
  } cases[] = {
      {u"a b", u"a%20b", u"a%20b", u"a%20b"},
      {u"/:;?@=&+$,", u"%2F%3A%3B%3F%40=&+$,", u"%2F:%3B%3F@%3D&+$,", u"%2F%3A%3B%3F%40%3D%26%2B%24%2C"},
      {u"\"#%<>[\\]^`{|}", u"%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D", u"%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D",
       u"%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {L(u"\0\x1f\x7f"), u"%00%1F%7F", u"%00%1F%7F", u"%00%1F%7F"},
      {u"~!*'()-._", u"~!*'()-._", u"~!*'()-._", u"~!*'()-._"},
      {u"\u00e9\u20ac\U0001F600", u"%c3%a9%e2%82%ac%f0%9f%98%80", u"%c3%a9%e2%82%ac%f0%9f%98%80",
       u"%c3%a9%e2%82%ac%f0%9f%98%80"},
      // A surrogate without its partner has no UTF-8 form: U+FFFD.
      {u"\xd800x\xdc00", u"%ef%bf%bdx%ef%bf%bd", u"%ef%bf%bdx%ef%bf%bd", u"%ef%bf%bdx%ef%bf%bd"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    URI uri;
    // The user name stands for the authority column.
    uri.setUser(S(c.text), true);
    uri.setPath(S(c.text), true);
    uri.setQueryPair(S(u"k"), S(c.text), true);
    EXPECT_EQ(W(uri.getUser(false)), c.authority);
    EXPECT_EQ(W(uri.getPath(false)), c.path);
    EXPECT_EQ(W(uri.getQueryValue(S(u"k"), false)), c.query);
  }
}

TEST(UriEscape, UnescapingTable) {
  // "+" stays a plus sign and is not read as a space. The three bytes of an encoded surrogate,
  // %ED%A0%80, give a single U+FFFD, and so do the two of %C0%AF.
  const struct {
    std::u16string escaped;
    std::u16string text;  // "!" when it throws
  } cases[] = {
      {u"%41%62c", u"Abc"},
      {u"%c3%a9|%C3%A9", u"\u00e9|\u00e9"},
      {u"a+b", u"a+b"},
      {u"%2B%25", u"+%"},
      {u"%00", L(u"\0")},
      {u"%F0%9F%98%80", u"\U0001F600"},
      {u"\u00e9%41\xd800", u"\u00e9A\xd800"},  // characters outside escapes stay as they are
      // Bytes that are not UTF-8 read as U+FFFD.
      {u"%A9", u"\ufffd"},
      {u"%C3", u"\ufffd"},
      {u"%C3x", u"\ufffdx"},
      {u"%C3\u00e9", u"\ufffd\u00e9"},
      {u"%ED%A0%80", u"\ufffd"},
      {u"%C0%AF", u"\ufffd"},
      // A "%" not followed by two hexadecimal digits.
      {u"%", u"!"},
      {u"ab%4", u"!"},
      {u"%zz", u"!"},
      {u"%4G", u"!"},
      {u"%G4", u"!"},
      {u"% 41", u"!"},
      {u"%\u0664\u0661", u"!"},
      {u"%41%", u"!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.escaped));
    URI uri;
    // Stored without escaping, so even a malformed text is accepted here; the error comes only
    // when the unescaped form is asked for.
    uri.setHost(S(c.escaped), false);
    EXPECT_EQ(got([&] { return uri.getHost(true); }), c.text);
    // The stored form stays readable after a failed unescape.
    EXPECT_EQ(W(uri.getHost(false)), c.escaped);
  }
}

TEST(UriEscape, QueryWithFlagAndValues) {
  URI uri;
  uri.setQuery(S(u"a=1&flag"), false);
  EXPECT_EQ(W(uri.getQueryValue(S(u"a"), false)), u"1");
  // A piece without "=" is its own value, so the result is the stored "flag" and not the spelling
  // used to look it up.
  EXPECT_EQ(W(uri.getQueryValue(S(u"FLAG"), false)), u"flag");
  // Keys come out as stored; values unescaped when asked.
  URI escaped;
  escaped.setQueryPair(S(u"a b"), S(u"c d"), true);
  // The key stays escaped even here; only the value is decoded.
  EXPECT_EQ(W(escaped.getQuery(true)), u"a%20b=c d");
  EXPECT_EQ(W(escaped.getQuery(false)), u"a%20b=c%20d");
  // The key was escaped when it was stored, and a lookup does not escape its argument. A caller
  // has to pass the escaped spelling.
  EXPECT_FALSE(escaped.hasQueryValue(S(u"a b")));
  EXPECT_TRUE(escaped.hasQueryValue(S(u"A%20B")));
}

// ---------------------------------------------------------------------------
// Query keys

TEST(UriQueryKey, CaseIsIgnoredOverTheWholeText) {
  // The rows with embedded zeros show that the comparison goes by length: "a\0X" and "a\0Y" differ
  // only after the zero, and "a\0" is not "a".
  const struct {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"Name", u"NAME", true},
      {u"name", u"names", false},
      {u"", u"", true},
      {u"\u00c4rger", u"\u00e4RGER", true},
      {L(u"A\0X"), L(u"a\0x"), true},
      {L(u"a\0X"), L(u"a\0Y"), false},
      {L(u"a\0"), u"a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.a) + " " + show(c.b));
    // Skips the row where the platform does not map this letter to lowercase. For the empty row,
    // [0] reads the string's terminator, which is allowed.
    if (c.a[0] == u'\u00c4' && QXToLowerW(u'\u00c4') != u'\u00e4') continue;  // no case mapping here
    const QueryKey a(S(c.a));
    const QueryKey b(S(c.b));
    // The cast selects the overload that takes any Object.
    EXPECT_EQ(a.equals(static_cast<const qx::Object&>(b)), c.same);
    EXPECT_EQ(b.equals(static_cast<const qx::Object&>(a)), c.same);
    EXPECT_EQ(a.compareTo(b) == 0, c.same);
    // Swapping the sides must flip the sign, or an ordering built on compareTo would not be
    // consistent.
    EXPECT_EQ(a.compareTo(b) > 0, b.compareTo(a) < 0);
    if (c.same) {
      // Keys that are equal must hash alike, or a hash lookup with another spelling would miss the
      // entry.
      EXPECT_EQ(a.hashCode(), b.hashCode());
    }
    // A plain string on the other side compares the same way.
    const String plain(S(c.b));
    EXPECT_EQ(a.compareTo(plain) == 0, c.same);

    URI uri;
    uri.setQueryPair(S(c.a), S(u"1"), false);
    uri.setQueryPair(S(c.b), S(u"2"), false);
    // An equal key replaces the first pair, leaving one pair with value 2. A different key adds a
    // second pair, and the first keeps its 1.
    EXPECT_EQ(pairsOf(uri).size(), c.same ? 1u : 2u);
    EXPECT_EQ(W(uri.getQueryValue(S(c.a), false)), c.same ? u"2" : u"1");
  }
  const QueryKey key(S(u"k"));
  // A foreign type is an error for the ordering, while equals simply answers false.
  EXPECT_THROW(key.compareTo(qx::Object()), qx::CastFailedException);
  EXPECT_FALSE(key.equals(qx::Object()));
}

// ---------------------------------------------------------------------------
// Python's urllib.parse as the reference

TEST(UriDiff, EscapingAgainstUrllibQuote) {
  auto lines = reference("escape 20260611 600");
  ASSERT_EQ(lines.size(), 600u);
  // The rows are not const because "." fields are turned into empty texts below. After the input
  // in f[1] come the expected escapes for user, path and query.
  for (auto& f : lines) {
    ASSERT_EQ(f.size(), 5u);
    SCOPED_TRACE(f[1]);
    const String text = fromHex(f[1]);
    for (size_t i = 2; i < 5; ++i) {
      if (f[i] == ".") f[i].clear();
    }
    URI uri;
    uri.setUser(text, true);
    uri.setPath(text, true);
    uri.setQueryPair(text, text, true);
    EXPECT_EQ(W(uri.getUser(false)), W(f[2]));
    EXPECT_EQ(W(uri.getPath(false)), W(f[3]));
    // The same text is both key and value, so its query escape stands on both sides of the "=".
    EXPECT_EQ(W(uri.getQuery(false)), W(f[4] + "=" + f[4]));
    // And back.
    EXPECT_EQ(W(uri.getUser(true)), W(text));
    EXPECT_EQ(W(uri.getPath(true)), W(text));
    // The key has to be given in its escaped form, which is f[4].
    EXPECT_EQ(W(uri.getQueryValue(S(W(f[4])), true)), W(text));
  }
}

TEST(UriDiff, UnescapingAgainstUrllibUnquote) {
  const auto lines = reference("unescape 20260612 600");
  ASSERT_EQ(lines.size(), 600u);
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 3u);
    SCOPED_TRACE(f[1]);
    URI uri;
    // Input and expected result both arrive as hex of UTF-8, so the rows can carry any character.
    // The path is stored raw and decoded only by getPath(true).
    uri.setPath(fromHex(f[1]), false);
    EXPECT_EQ(W(uri.getPath(true)), W(fromHex(f[2])));
  }
}

TEST(UriDiff, SplittingAgainstUrllibUrlsplit) {
  const auto lines = reference("split 20260613 400");
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 9u);
    const String text = fromHex(f[1]);
    SCOPED_TRACE(show(std::optional<std::u16string>(W(text))));
    const URI uri(text);
    const Parts p = partsOf(uri);
    // Compared as optionals, so a part that is absent on one side and empty on the other counts as
    // a difference.
    EXPECT_EQ(p.scheme, optionalHex(f[2]));
    EXPECT_EQ(p.user, optionalHex(f[3]));
    EXPECT_EQ(p.password, optionalHex(f[4]));
    EXPECT_EQ(p.host, optionalHex(f[5]));
    EXPECT_EQ(p.port, f[6] == "-" ? std::nullopt : std::optional<int32_t>(std::stoi(f[6])));
    // urllib keeps the "/" before the path.
    const std::u16string path = W(fromHex(f[7]));
    // "/a" is compared as "a" and "/" as an empty path that is present; an empty urllib path means
    // no path at all.
    EXPECT_EQ(p.path, path.empty() ? std::nullopt : std::optional<std::u16string>(path.substr(1)));
    const std::optional<std::u16string> query = optionalHex(f[8]);
    EXPECT_EQ(p.query, query.has_value());
    // A bare "?" gives a query without pairs, so there is nothing to walk through.
    if (query && !query->empty()) {
      size_t count = 0;
      std::u16string rest = *query;
      // Splits the query here independently of pairsOf and looks up each key in the URI. A piece
      // without "=" is expected as its own value.
      for (;;) {
        const size_t amp = rest.find(u'&');
        const std::u16string piece = rest.substr(0, amp);
        const size_t eq = piece.find(u'=');
        EXPECT_EQ(W(uri.getQueryValue(S(piece.substr(0, eq)), false)), piece.substr(eq + 1));
        ++count;
        if (amp == std::u16string::npos) break;
        rest = rest.substr(amp + 1);
      }
      // Holds only while the keys of one text differ by more than case, since equal keys would
      // merge into one pair.
      EXPECT_EQ(p.pairs.size(), count);
    }
    // Composing and parsing again must give the same parts, even where the text itself changes, as
    // "x" does when it becomes "x=x".
    EXPECT_EQ(show(partsOf(URI(uri.toString()))), show(p));
  }
}
