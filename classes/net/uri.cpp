// URI values and their query keys.
#include <qx/net/URI.h>
#include <qxcore/qxutf8.h>

#include <climits>
#include <vector>

#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>

namespace qx::net {

using collections::qcom::HashMap;
using collections::qcom::MapEntry;

namespace {

String lowered(const String& text) {
  String copy(text);
  copy.toLower();
  return copy;
}

// Takes digits of both cases, since getEscapedString writes both. -1 marks a character that is no
// hex digit.
int hexValue(QXWCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Which ASCII bytes each part escapes, beyond the controls, blank and DEL.
bool reserved(unsigned char b, URI::ESCAPE_PART part) {
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so text outside ASCII is escaped
  // whatever the part.
  if (b <= 0x20 || b >= 0x7F) return true;
  switch (b) {
    case '"': case '#': case '%': case '<': case '>': case '[': case '\\': case ']':
    case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      break;
  }
  // These are the marks that could end or split a part when the URI is read again, such as '@' and
  // ':' inside a user name, or '=' and '&' inside a query value.
  switch (part) {
    case URI::ESCAPE_AUTHORITY:
      return b == '/' || b == ':' || b == ';' || b == '?' || b == '@';
    case URI::ESCAPE_PATH:
      return b == '/' || b == ';' || b == '=' || b == '?';
    case URI::ESCAPE_QUERY:
      return b == '$' || b == '&' || b == '+' || b == ',' || b == '/' || b == ':' || b == ';' ||
             b == '=' || b == '?' || b == '@';
  }
  // A part value outside the three cases escapes every byte.
  return true;
}

// A port is decimal digits that fit in 32 bits; anything else would be
// read as some other number.
int32_t portOf(const String& text) {
  const QXWCHAR* data = text.getData();
  const int32_t n = text.getLength();
  int64_t value = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (data[i] < u'0' || data[i] > u'9') throw Exception(String(u"Number Format Exception"));
    value = value * 10 + (data[i] - u'0');
    // Tested after each digit, so value is at most INT32_MAX before the next step and the 64-bit
    // product cannot overflow: 2147483647 passes, 2147483648 throws. Empty text would give 0,
    // which splitAuthority avoids by not asking.
    if (value > INT32_MAX) throw Exception(String(u"Number Format Exception"));
  }
  return static_cast<int32_t>(value);
}

const String* stringOf(const Reference<IQXUnknown>& unknown) {
  return dynamic_cast<const String*>(Object::fromUnknown(unknown.get()));
}

}  // namespace

// ---------------------------------------------------------------------------
// QueryKey

QueryKey::QueryKey() : m_hasLower(false) {}

QueryKey::QueryKey(const String& text) : String(text), m_hasLower(false) {}

QueryKey::QueryKey(const QueryKey& other) : String(other), m_hasLower(false) {}

QueryKey& QueryKey::operator=(const QueryKey& other) {
  String::operator=(other);
  // The text is new, so the form cached from the old one has to go, or lookups would still use the
  // old name.
  m_lower = String();
  m_hasLower = false;
  return *this;
}

QueryKey::~QueryKey() = default;

// Built on the first call and kept, so repeated hashing and comparing lower the text once.
const String& QueryKey::getLowerCase() const {
  if (!m_hasLower) {
    m_lower = lowered(*this);
    m_hasLower = true;
  }
  return m_lower;
}

// Orders by lower-case text. Another QueryKey lends its cached form, a plain String is lowered for
// this call, and an object that is neither throws.
int32_t QueryKey::compareTo(const Object& other) const {
  if (this == &other) return 0;
  const String* text = dynamic_cast<const String*>(&other);
  if (text == nullptr) throw CastFailedException();
  if (const QueryKey* key = dynamic_cast<const QueryKey*>(text)) {
    return getLowerCase().compare(key->getLowerCase(), false);
  }
  return getLowerCase().compare(lowered(*text), false);
}

bool QueryKey::equals(const Object& other) const {
  // compareTo throws for an object that is no String, while equality has to answer false.
  if (dynamic_cast<const String*>(&other) == nullptr) return false;
  return compareTo(other) == 0;
}

// Hashes the same lower-case text that equals compares, so "Name" and "NAME" share a hash and can
// find the same map entry.
uint32_t QueryKey::hashCode() const { return getLowerCase().hashCode(false); }

// ---------------------------------------------------------------------------
// Escaping

String URI::getEscapedString(const String& text, ESCAPE_PART part) {
  // At most three bytes per unit, and escaping writes three characters
  // per byte.
  if (text.getLength() > INT32_MAX / 9) throwResult(E_INVALIDARG);
  // Escaping works on UTF-8 bytes: U+00E9 becomes the bytes C3 A9 and is written as "%c3%a9".
  const std::string bytes = qxcore::utf16ToUtf8(text.getData(), static_cast<size_t>(text.getLength()));
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::vector<char> out;
  out.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    const unsigned char b = static_cast<unsigned char>(byte);
    if (!reserved(b, part)) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    // ASCII bytes get upper-case digits and the others lower-case ones, so '/' becomes "%2F".
    const char* digits = b >= 0x80 ? kLower : kUpper;
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  // Only '%', hex digits and unreserved ASCII were written, so decoding as US-ASCII loses nothing.
  return String(out.data(), static_cast<int32_t>(out.size()), u"US-ASCII");
}

String URI::getUnescapedString(const String& text) {
  const QXWCHAR* data = text.getData();
  const int32_t n = text.getLength();
  // Without a '%' there is nothing to decode. A '+' is copied as it is, not read as a blank.
  if (text.indexOf(u'%') < 0) return text;
  // Characters outside escapes are copied as they are; each run of escapes
  // is one UTF-8 byte sequence.
  String out(n);
  std::vector<unsigned char> run;
  int32_t i = 0;
  while (i < n) {
    if (data[i] != u'%') {
      const int32_t start = i;
      while (i < n && data[i] != u'%') ++i;
      out.append(data + start, i - start);
      continue;
    }
    run.clear();
    while (i < n && data[i] == u'%') {
      // An escape needs '%' and two digits, so a text ending in "%4" throws here before data is
      // read past n.
      if (n - i < 3) throw Exception();
      const int high = hexValue(data[i + 1]);
      const int low = hexValue(data[i + 2]);
      if (high < 0 || low < 0) throw Exception();
      // "%C3%A9" leaves C3 A9 in run; they are decoded together below, since neither byte is a
      // character by itself.
      run.push_back(static_cast<unsigned char>(high * 16 + low));
      i += 3;
    }
    out.append(String(run.data(), static_cast<int32_t>(run.size()), u"UTF-8"));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

struct URI::AuthorityPieces {
  // The has flags tell an empty part from a missing one: "@h" has user info, which is empty, while
  // "h" has none.
  bool hasUserInfo = false;
  String userInfo;
  bool hasPort = false;
  int32_t port = -1;
  bool hasHost = false;
  String host;
};

struct URI::Pieces {
  bool opaque = false;
  AuthorityPieces authority;  // nothing set without one
  bool hasPath = false;
  String path;
  bool hasQuery = false;
  String query;
};

URI::AuthorityPieces URI::splitAuthority(const String& text) {
  AuthorityPieces pieces;
  String rest(text);
  // The user info is cut off first, because it may hold a ':' of its own. "u:p@h:80" gives user
  // info "u:p", then port 80 and host "h".
  const int32_t at = rest.indexOf(u'@');
  if (at >= 0) {
    pieces.hasUserInfo = true;
    pieces.userInfo = rest.substring(0, at);
    rest = rest.substring(at + 1);
  }
  const int32_t colon = rest.indexOf(u':');
  if (colon >= 0) {
    const String port = rest.substring(colon + 1);
    if (port.getLength() > 0) {
      pieces.hasPort = true;
      pieces.port = portOf(port);
    }
    rest = rest.substring(0, colon);
  }
  if (rest.getLength() > 0) {
    pieces.hasHost = true;
    pieces.host = rest;
  }
  return pieces;
}

// Finds the parts by position and stores nothing in the URI. In "//h/a?b=1" the authority ends at
// 3, so the path starts at 4 and stops at the '?' at 5: host "h", path "a", query "b=1".
URI::Pieces URI::splitSchemeSpecificPart(const String& text, bool schemePresent) {
  Pieces pieces;
  const int32_t n = text.getLength();
  if (n == 0) return pieces;
  const QXWCHAR* data = text.getData();
  // After a scheme, text that does not start with '/' is opaque, as "a:b" is in "urn:a:b"; without
  // a scheme the same start is read as a path.
  if (schemePresent && data[0] != u'/') {
    pieces.opaque = true;
    return pieces;
  }
  const int32_t query = text.indexOf(u'?');
  const int32_t pathEnd = query >= 0 ? query : n;
  int32_t pathStart = 0;  // -1: no path
  if (n >= 2 && data[0] == u'/' && data[1] == u'/') {
    // The authority ends at the first "/" or "?" after it, so that a "/"
    // inside the query is not taken for the start of the path.
    int32_t end = text.indexOf(u'/', 2);
    if (end < 0 || (query >= 0 && query < end)) end = pathEnd;
    pieces.authority = splitAuthority(text.substring(2, end));
    // The '/' itself is not part of the stored path. "//h/" gives an empty path and "//h" none,
    // and getSchemeSpecificPart keeps that difference.
    pathStart = end < pathEnd ? end + 1 : -1;
  } else if (data[0] == u'/') {
    pathStart = 1;
  } else if (data[0] == u'?') {
    pathStart = -1;
  }
  if (pathStart >= 0) {
    pieces.hasPath = true;
    pieces.path = text.substring(pathStart, pathEnd);
  }
  if (query >= 0) {
    pieces.hasQuery = true;
    pieces.query = text.substring(query + 1);
  }
  return pieces;
}

// Sets only the parts the text had; a missing one keeps its former value.
void URI::applyAuthority(const AuthorityPieces& pieces, bool escape) {
  if (pieces.hasUserInfo) setUserInfo(pieces.userInfo, escape);
  if (pieces.hasPort) setPort(pieces.port);
  if (pieces.hasHost) setHost(pieces.host, escape);
}

void URI::applySchemeSpecificPart(const String& text, const Pieces& pieces, bool escape) {
  if (pieces.opaque) {
    // Opaque text is kept whole and as given; escape has no effect on it.
    m_opaquePart = text;
    m_opaque = true;
    return;
  }
  applyAuthority(pieces.authority, escape);
  if (pieces.hasPath) setPath(pieces.path, escape);
  if (pieces.hasQuery) setQuery(pieces.query, escape);
}

// ---------------------------------------------------------------------------
// Construction and the whole text

URI::URI()
    : m_port(-1),
      m_hasScheme(false),
      m_hasUser(false),
      m_hasPassword(false),
      m_hasHost(false),
      m_hasPath(false),
      m_hasPort(false),
      m_hasQuery(false),
      m_opaque(false),
      m_query(new HashMap()) {}

// The text counts as already escaped, so "%20" is stored as written; escaping it again would give
// "%2520".
URI::URI(const String& text) : URI() { setUri(text, false); }

// The copy gets a map object of its own, so that setting a query pair in one URI does not change
// the other.
URI::URI(const URI& other)
    : Object(other),
      m_scheme(other.m_scheme),
      m_user(other.m_user),
      m_password(other.m_password),
      m_host(other.m_host),
      m_path(other.m_path),
      m_opaquePart(other.m_opaquePart),
      m_port(other.m_port),
      m_hasScheme(other.m_hasScheme),
      m_hasUser(other.m_hasUser),
      m_hasPassword(other.m_hasPassword),
      m_hasHost(other.m_hasHost),
      m_hasPath(other.m_hasPath),
      m_hasPort(other.m_hasPort),
      m_hasQuery(other.m_hasQuery),
      m_opaque(other.m_opaque),
      m_query(new HashMap(*other.m_query)) {}

URI& URI::operator=(const URI& other) {
  if (this == &other) return *this;
  // Copied before any member is written, so that a throw here leaves this URI as it was.
  Reference<HashMap> query(new HashMap(*other.m_query));
  m_scheme = other.m_scheme;
  m_user = other.m_user;
  m_password = other.m_password;
  m_host = other.m_host;
  m_path = other.m_path;
  m_opaquePart = other.m_opaquePart;
  m_port = other.m_port;
  m_hasScheme = other.m_hasScheme;
  m_hasUser = other.m_hasUser;
  m_hasPassword = other.m_hasPassword;
  m_hasHost = other.m_hasHost;
  m_hasPath = other.m_hasPath;
  m_hasPort = other.m_hasPort;
  m_hasQuery = other.m_hasQuery;
  m_opaque = other.m_opaque;
  m_query = std::move(query);
  return *this;
}

URI::~URI() = default;

// The text before the first ':' is the scheme. Without a ':' a scheme set earlier stays in force
// and decides whether the text can be opaque.
void URI::setUri(const String& text, bool escape) {
  const int32_t colon = text.indexOf(u':');
  const String ssp = colon >= 0 ? text.substring(colon + 1) : text;
  // Everything is split (and the port read) before anything is stored.
  const Pieces pieces = splitSchemeSpecificPart(ssp, colon >= 0 || m_hasScheme);
  if (colon >= 0) setScheme(text.substring(0, colon));
  applySchemeSpecificPart(ssp, pieces, escape);
}

String URI::toString() const {
  String text;
  if (m_hasScheme) {
    text.append(m_scheme);
    text.append(u':');
  }
  // Left escaped, so that a "%2F" inside the path does not turn into a '/' that would be read as a
  // separator.
  if (hasSchemeSpecificPart()) text.append(getSchemeSpecificPart(false));
  return text;
}

void URI::removeAll() {
  removeScheme();
  removeSchemeSpecificPart();
}

// ---------------------------------------------------------------------------
// Parts

void URI::setScheme(const String& scheme) {
  m_scheme = scheme;
  m_hasScheme = true;
}

// The flag and not the text tells whether the part is there: an empty scheme is returned, a
// missing one throws. The getters for user, password, host, port and path do the same.
String URI::getScheme() const {
  if (!m_hasScheme) throw Exception();
  return m_scheme;
}

void URI::removeScheme() {
  m_scheme = String();
  m_hasScheme = false;
}

// The member holds the escaped form, which getUser can undo. With escape false the caller must
// pass text that is escaped already.
void URI::setUser(const String& user, bool escape) {
  m_user = escape ? getEscapedString(user, ESCAPE_AUTHORITY) : user;
  m_hasUser = true;
}

String URI::getUser(bool unescape) const {
  if (!m_hasUser) throw Exception();
  return unescape ? getUnescapedString(m_user) : m_user;
}

void URI::removeUser() {
  m_user = String();
  m_hasUser = false;
}

void URI::setPassword(const String& password, bool escape) {
  m_password = escape ? getEscapedString(password, ESCAPE_AUTHORITY) : password;
  m_hasPassword = true;
}

String URI::getPassword(bool unescape) const {
  if (!m_hasPassword) throw Exception();
  return unescape ? getUnescapedString(m_password) : m_password;
}

void URI::removePassword() {
  m_password = String();
  m_hasPassword = false;
}

// Only the first ':' separates, so "u:p:q" has the password "p:q".
void URI::setUserInfo(const String& userInfo, bool escape) {
  const int32_t colon = userInfo.indexOf(u':');
  if (colon < 0) {
    setUser(userInfo, escape);
    return;
  }
  String user = userInfo.substring(0, colon);
  String password = userInfo.substring(colon + 1);
  if (escape) {
    // Both escaped before either is stored.
    user = getEscapedString(user, ESCAPE_AUTHORITY);
    password = getEscapedString(password, ESCAPE_AUTHORITY);
  }
  // Any escaping was done above, so false here keeps each '%' from being escaped again.
  setUser(user, false);
  setPassword(password, false);
}

String URI::getUserInfo(bool unescape) const {
  String text = getUser(unescape);
  if (m_hasPassword) {
    text.append(u':');
    text.append(getPassword(unescape));
  }
  return text;
}

void URI::removeUserInfo() {
  removeUser();
  removePassword();
}

void URI::setHost(const String& host, bool escape) {
  m_host = escape ? getEscapedString(host, ESCAPE_AUTHORITY) : host;
  m_hasHost = true;
}

String URI::getHost(bool unescape) const {
  if (!m_hasHost) throw Exception();
  return unescape ? getUnescapedString(m_host) : m_host;
}

void URI::removeHost() {
  m_host = String();
  m_hasHost = false;
}

void URI::setPort(int32_t port) {
  m_port = port;
  m_hasPort = true;
}

int32_t URI::getPort() const {
  if (!m_hasPort) throw Exception();
  return m_port;
}

void URI::removePort() {
  m_port = -1;
  m_hasPort = false;
}

void URI::setAuthority(const String& authority, bool escape) {
  applyAuthority(splitAuthority(authority), escape);
}

// Writes what is set and skips missing parts: user "u", host "h" and port 80 give "u@h:80". The
// password follows the user, so without a user it is not written.
String URI::composeAuthority(bool unescape) const {
  String text;
  if (m_hasUser) {
    text.append(getUserInfo(unescape));
    text.append(u'@');
  }
  if (m_hasHost) text.append(getHost(unescape));
  if (m_hasPort) {
    text.append(u':');
    text.append(String::valueOf(m_port));
  }
  return text;
}

String URI::getAuthority(bool unescape) const {
  if (!hasAuthority()) throw Exception();
  return composeAuthority(unescape);
}

void URI::removeAuthority() {
  removeUserInfo();
  removeHost();
  removePort();
}

void URI::setPath(const String& path, bool escape) {
  m_path = escape ? getEscapedString(path, ESCAPE_PATH) : path;
  m_hasPath = true;
}

String URI::getPath(bool unescape) const {
  if (!m_hasPath) throw Exception();
  return unescape ? getUnescapedString(m_path) : m_path;
}

void URI::removePath() {
  m_path = String();
  m_hasPath = false;
}

void URI::setQuery(const String& query, bool escape) {
  // Set even for empty text, so that "/a?" keeps its '?' when written out again.
  m_hasQuery = true;
  const int32_t n = query.getLength();
  if (n == 0) return;
  int32_t start = 0;
  for (;;) {
    int32_t end = query.indexOf(u'&', start);
    if (end < 0) end = n;
    const String piece = query.substring(start, end);
    const int32_t equals = piece.indexOf(u'=');
    if (equals < 0) {
      // A piece without '=' is stored with its own name as value, so "b" reads back as "b=b".
      // Otherwise the first '=' splits, and "c=2=3" gives c the value "2=3".
      setQueryPair(piece, piece, escape);
    } else {
      setQueryPair(piece.substring(0, equals), piece.substring(equals + 1), escape);
    }
    if (end >= n) break;
    start = end + 1;
  }
}

String URI::getQuery(bool unescape) const {
  // Pairs come out in the map's order, which need not be the order they were set in.
  String text;
  Reference<collections::qcom::ConstIterator> it =
      static_cast<const HashMap&>(*m_query).createEntrySet()->createConstIterator();
  bool first = true;
  while (it->hasNext()) {
    // element holds the entry while the raw key and value pointers taken from it are in use.
    Reference<IQXUnknown> element = it->next();
    const MapEntry* entry = dynamic_cast<const MapEntry*>(element.get());
    if (entry == nullptr) throw CastFailedException();
    const String* key = stringOf(entry->getKey());
    const String* value = stringOf(entry->getValue());
    if (key == nullptr || value == nullptr) throw CastFailedException();
    if (!first) text.append(u'&');
    first = false;
    text.append(*key);
    text.append(u'=');
    text.append(unescape ? getUnescapedString(*value) : *value);
  }
  return text;
}

void URI::removeQuery() {
  // getQueryValue looks at the map and getSchemeSpecificPart at the flag, so both have to be
  // reset.
  m_query->clear();
  m_hasQuery = false;
}

void URI::setQueryPair(const String& key, const String& value, bool escape) {
  // The key goes in as a QueryKey, so names that differ only in case share one pair and the later
  // value replaces the earlier. With escape set, "a b" is stored as "a%20b".
  Reference<QueryKey> storedKey(new QueryKey(escape ? getEscapedString(key, ESCAPE_QUERY) : key));
  Reference<String> storedValue(new String(escape ? getEscapedString(value, ESCAPE_QUERY) : value));
  m_query->put(storedKey->GetUnknown(), storedValue->GetUnknown());
  m_hasQuery = true;
}

String URI::getQueryValue(const String& key, bool unescape) const {
  // The probe has to be a QueryKey, to hash and compare like the stored keys. It is not escaped
  // here, so a name stored as "a%20b" must be asked for in that form.
  Reference<QueryKey> probe(new QueryKey(key));
  const String* value = stringOf(m_query->get(probe->GetUnknown()));
  if (value == nullptr) throw Exception();
  return unescape ? getUnescapedString(*value) : *value;
}

bool URI::hasQueryValue(const String& key) const {
  Reference<QueryKey> probe(new QueryKey(key));
  return m_query->containsKey(probe->GetUnknown());
}

void URI::removeQueryPair(const String& key) {
  Reference<QueryKey> probe(new QueryKey(key));
  m_query->remove(probe->GetUnknown());
  // With the last pair gone, the '?' is no longer written either.
  if (m_query->getSize() == 0) m_hasQuery = false;
}

void URI::setSchemeSpecificPart(const String& text, bool escape) {
  // The split depends on the scheme already set, so setScheme comes first: "a" is opaque with a
  // scheme and a path without one.
  applySchemeSpecificPart(text, splitSchemeSpecificPart(text, m_hasScheme), escape);
}

String URI::getSchemeSpecificPart(bool unescape) const {
  if (m_opaque) return unescape ? getUnescapedString(m_opaquePart) : m_opaquePart;
  String text;
  if (hasAuthority()) {
    text.append(u"//");
    text.append(composeAuthority(unescape));
  } else if ((m_hasPath && m_path.startsWith(u"/", 1)) || (!m_hasPath && m_hasQuery && m_hasScheme)) {
    // An empty authority keeps a path that begins with "/" from reading as
    // an authority, and a lone query after a scheme from reading as opaque.
    text.append(u"//");
  }
  // Puts back the '/' that the split dropped. Path "/x" with no authority gives "////x": read
  // again, the empty authority ends at 2 and the path starts at 3, which is "/x" once more.
  if (m_hasPath) {
    text.append(u'/');
    text.append(unescape ? getUnescapedString(m_path) : m_path);
  }
  if (m_hasQuery) {
    text.append(u'?');
    text.append(getQuery(unescape));
  }
  return text;
}

void URI::removeSchemeSpecificPart() {
  removeAuthority();
  removePath();
  removeQuery();
}

String URI::getFragment() const { return String(); }

}  // namespace qx::net
