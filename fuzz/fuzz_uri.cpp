// Feeds arbitrary text to the URI parser (the first byte chooses whether
// the rest is read as UTF-8 or as UTF-16 units), calls every getter with
// and without unescaping, and checks that what is composed parses back to
// the same parts, that an escaped parse unescapes to the plain one, and
// that escaping then unescaping gives the text back.
#include <qx/lang/Exception.h>
#include <qx/net/URI.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

using qx::String;
using qx::net::URI;

namespace {

using Text = std::u16string;

Text str(const String& s) { return Text(s.getData(), static_cast<size_t>(s.getLength())); }
String mk(const Text& t) { return String(t.data(), static_cast<int32_t>(t.size())); }

void check(bool condition) {
  if (!condition) abort();
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text with every surrogate that has no partner replaced by U+FFFD.
Text wellFormed(const Text& t) {
  Text out = t;
  for (size_t i = 0; i < out.size(); ++i) {
    if (isHigh(out[i]) && i + 1 < out.size() && isLow(out[i + 1])) {
      ++i;
    } else if (isHigh(out[i]) || isLow(out[i])) {
      out[i] = 0xFFFD;
    }
  }
  return out;
}

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool badEscape(const Text& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != u'%') continue;
    if (i + 2 >= t.size() || !isHex(t[i + 1]) || !isHex(t[i + 2])) return true;
    i += 2;
  }
  return false;
}

// A getter's answer, or none when it throws (only qx::Exception may come).
std::optional<Text> tryGet(const std::function<String()>& getter) {
  try {
    return str(getter());
  } catch (const qx::Exception& e) {
    return std::nullopt;
  }
}

// A getter of a part: throws without unescaping exactly when the part is
// absent, and with unescaping only besides that for a malformed escape.
std::optional<Text> getPart(bool present, const std::function<String(bool)>& getter) {
  std::optional<Text> plain = tryGet([&] { return getter(false); });
  check(plain.has_value() == present);
  std::optional<Text> unescaped = tryGet([&] { return getter(true); });
  if (present) check(unescaped.has_value() != badEscape(*plain));
  return plain;
}

struct Parts {
  std::optional<Text> scheme, user, password, host, path;
  std::optional<int32_t> port;
  bool query = false;
  std::map<Text, Text> pairs;
  std::optional<Text> opaque;
  bool operator==(const Parts&) const = default;
};

// Parsed keys hold neither "&" nor "=", parsed values no "&".
std::map<Text, Text> pairsOf(const Text& query) {
  std::map<Text, Text> pairs;
  if (query.empty()) return pairs;
  size_t start = 0;
  for (;;) {
    size_t end = query.find(u'&', start);
    if (end == Text::npos) end = query.size();
    const Text piece = query.substr(start, end - start);
    const size_t eq = piece.find(u'=');
    check(eq != Text::npos);
    check(pairs.emplace(piece.substr(0, eq), piece.substr(eq + 1)).second);
    if (end == query.size()) break;
    start = end + 1;
  }
  return pairs;
}

Parts partsOf(const URI& u) {
  Parts p;
  p.scheme = tryGet([&] { return u.getScheme(); });
  check(p.scheme.has_value() == u.hasScheme());
  p.user = getPart(u.hasUser(), [&](bool x) { return u.getUser(x); });
  p.password = getPart(u.hasPassword(), [&](bool x) { return u.getPassword(x); });
  p.host = getPart(u.hasHost(), [&](bool x) { return u.getHost(x); });
  p.path = getPart(u.hasPath(), [&](bool x) { return u.getPath(x); });
  std::optional<Text> port = tryGet([&] { return String::valueOf(u.getPort()); });
  check(port.has_value() == u.hasPort());
  if (u.hasPort()) p.port = u.getPort();
  check(u.hasUserInfo() == u.hasUser());
  check(tryGet([&] { return u.getUserInfo(false); }).has_value() == u.hasUser());
  check(tryGet([&] { return u.getAuthority(false); }).has_value() == u.hasAuthority());
  tryGet([&] { return u.getUserInfo(true); });
  tryGet([&] { return u.getAuthority(true); });
  p.query = u.hasQuery();
  const Text query = str(u.getQuery(false));
  tryGet([&] { return u.getQuery(true); });
  p.pairs = pairsOf(query);
  check(p.query || p.pairs.empty());
  for (const auto& pair : p.pairs) {
    const String key = mk(pair.first);
    check(u.hasQueryValue(key));
    check(str(u.getQueryValue(key, false)) == pair.second);
    tryGet([&] { return u.getQueryValue(key, true); });
  }
  const Text ssp = str(u.getSchemeSpecificPart(false));
  tryGet([&] { return u.getSchemeSpecificPart(true); });
  if (u.isOpaque()) p.opaque = ssp;
  check(u.getFragment().getLength() == 0);
  return p;
}

// The part-specific reserved ASCII characters.
const char* const kPartReserved[] = {"/:;?@", "/;=?", "$&+,/:;=?@"};

void checkEscaped(const Text& escaped, int part) {
  for (char16_t c : escaped) {
    check(c > 0x20 && c < 0x7F);
    for (const char* r = "\"#<>[\\]^`{|}"; *r; ++r) check(c != static_cast<char16_t>(*r));
    for (const char* r = kPartReserved[part]; *r; ++r) check(c != static_cast<char16_t>(*r));
  }
  check(!badEscape(escaped));
}

// Escaping then unescaping gives the text back, surrogates without
// partners read as U+FFFD.
void escapeRoundTrip(const Text& t) {
  const Text back = wellFormed(t);
  URI u;
  u.setUser(mk(t), true);
  checkEscaped(str(u.getUser(false)), 0);
  check(str(u.getUser(true)) == back);
  u.setPath(mk(t), true);
  checkEscaped(str(u.getPath(false)), 1);
  check(str(u.getPath(true)) == back);
  u.setQueryPair(mk(t), mk(t), true);
  const Text query = str(u.getQuery(false));
  const size_t eq = query.find(u'=');
  check(eq != Text::npos);
  const Text key = query.substr(0, eq);
  check(query.substr(eq + 1) == key);
  checkEscaped(key, 2);
  check(str(u.getQueryValue(mk(key), true)) == back);
  // Unescaping the text itself refuses exactly the malformed escapes.
  u.setHost(mk(t), false);
  std::optional<Text> unescaped = tryGet([&] { return u.getHost(true); });
  check(unescaped.has_value() != badEscape(t));
  if (t.find(u'%') == Text::npos) check(unescaped == t);
}

bool isPortError(const qx::Exception& e) { return str(e.getDescription()) == u"Number Format Exception"; }

void parseChecks(const Text& t) {
  const String text = mk(t);
  std::optional<URI> plain;
  try {
    plain.emplace(text);
  } catch (const qx::Exception& e) {
    check(isPortError(e));
    URI escaped(String(u"keep:me"));
    try {
      escaped.setUri(text, true);
      abort();
    } catch (const qx::Exception& again) {
      check(isPortError(again));
    }
    check(str(escaped.toString()) == u"keep:me");
    return;
  }
  const Parts p = partsOf(*plain);
  const String composed = plain->toString();
  const URI again(composed);
  check(partsOf(again) == p);

  // The escaped parse is the plain one, escaped part by part.
  URI escaped;
  escaped.setUri(text, true);
  const bool wellFormedText = wellFormed(t) == t;
  check(escaped.hasScheme() == plain->hasScheme());
  if (plain->hasScheme()) check(str(escaped.getScheme()) == *p.scheme);
  check(escaped.isOpaque() == plain->isOpaque());
  if (plain->isOpaque()) check(str(escaped.getSchemeSpecificPart(false)) == *p.opaque);
  const std::pair<const std::optional<Text>&, std::function<std::optional<Text>()>> sides[] = {
      {p.user, [&] { return escaped.hasUser() ? std::optional<Text>(str(escaped.getUser(true))) : std::nullopt; }},
      {p.password,
       [&] { return escaped.hasPassword() ? std::optional<Text>(str(escaped.getPassword(true))) : std::nullopt; }},
      {p.host, [&] { return escaped.hasHost() ? std::optional<Text>(str(escaped.getHost(true))) : std::nullopt; }},
      {p.path, [&] { return escaped.hasPath() ? std::optional<Text>(str(escaped.getPath(true))) : std::nullopt; }},
  };
  for (const auto& [want, have] : sides) {
    const std::optional<Text> got = have();
    check(got.has_value() == want.has_value());
    if (got && wellFormedText) check(*got == *want);
  }
  check(escaped.hasPort() == plain->hasPort());
  if (plain->hasPort()) check(escaped.getPort() == plain->getPort());
  check(escaped.hasQuery() == plain->hasQuery());
  const Parts e = partsOf(escaped);
  for (const auto& pair : e.pairs) {
    URI probe;
    probe.setHost(mk(pair.first), false);
    if (wellFormedText) check(plain->hasQueryValue(probe.getHost(true)));
  }
  check(partsOf(URI(escaped.toString())) == e);

  // Parsing again into a URI that already has parts.
  plain->setUri(text, true);
  partsOf(*plain);
  plain->toString();
}

// The setters that parse, on a URI with parts, both ways.
void setterChecks(const Text& t) {
  const String text = mk(t);
  for (bool escape : {false, true}) {
    URI u(String(u"s://u:p@h:1/p?a=1"));
    const std::function<void()> setters[] = {
        [&] { u.setAuthority(text, escape); },
        [&] { u.setSchemeSpecificPart(text, escape); },
        [&] { u.setQuery(text, escape); },
        [&] { u.setUserInfo(text, escape); },
    };
    for (const auto& set : setters) {
      try {
        set();
      } catch (const qx::Exception& e) {
        check(isPortError(e));
      }
      u.toString();
    }
    partsOf(u);
    u.removeAll();
    partsOf(u);
    u.toString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool units = (data[0] & 1) != 0;
  ++data;
  --size;
  Text t;
  if (units) {
    for (size_t i = 0; i + 1 < size; i += 2) t.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    t = str(String(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), u"UTF-8"));
  }
  parseChecks(t);
  setterChecks(t);
  escapeRoundTrip(t);
  return 0;
}
