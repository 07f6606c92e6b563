// Connection strings in URI form.
#include <qlclient/dburi.h>
#include <qlclient/epwd.h>
#include <qlclient/utf8text.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Number.h>
#include <qx/lang/Str1.h>
#include <qx/text/charset/CharsetExceptions.h>

#include <cstring>
#include <new>
#include <string.h>

#include "guarded.h"

using qx::text::charset::InvalidCharacterException;

namespace DBURI {

namespace {

const char16_t kPwd[] = u"pwd";
// The password field lives under this parameter name in encrypted form: DburiParse and setField
// write it, and getField decrypts it.
const char16_t kEpwd[] = u"epwd";
const char16_t kFile[] = u"file";
const char16_t kTable[] = u"table";
const char16_t kDbfile[] = u"dbfile";
const char16_t kOemid[] = u"oemid";
const char16_t kAppid[] = u"appid";
const char16_t kPrompt[] = u"prompt";

// Zeroes the characters before dropping them, since clear() changes the length and need not touch
// the old text in the buffer. explicit_bzero is used because a plain memset of memory that is not
// read again may be optimised away.
void wipe(std::u16string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

// Parameter names compare without regard to case for A to Z alone, so "EPWD" finds "epwd"; adding
// 32 turns an ASCII capital into its small letter. Other characters must match exactly, and the
// result does not depend on the locale.
bool sameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Tells which ASCII characters escape must write as "%XX". The first two tests hold for each set;
// the last depends on where the text will stand, because a delimiter matters in some places and
// not in others. For example "@" is escaped in an authority and in a parameter but stays as it is
// in a path.
bool reserved(char16_t c, int32_t set) {
  if (c < 0x20 || c == u' ' || c == 0x7F) return true;
  if (std::u16string_view(u"\"#%<>[\\]^`{|}").find(c) != std::u16string_view::npos) return true;
  // The last list serves parameters and also any set value that is neither authority nor path.
  const char16_t* extra = set == CUri1::ESCAPE_AUTHORITY ? u"/:;?@" : set == CUri1::ESCAPE_PATH ? u"/;=?" : u"$&+,/:;=?@";
  return std::u16string_view(extra).find(c) != std::u16string_view::npos;
}

// Returns -1 for a character that is not a hexadecimal digit; escapedByte tests for this before it
// combines two values.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The byte of "%XX" at i; a "%" without two hexadecimal digits after it
// is refused, so no escape reads as a character it does not name.
uint8_t escapedByte(const std::u16string& t, size_t i) {
  // i + 2 must still be an index into t, so a "%4" that ends the text is refused. "%4a" gives 4 *
  // 16 + 10 = 74, the byte 0x4A.
  if (t[i] != u'%' || i + 2 >= t.size()) throw qx::Exception();
  const int hi = hexValue(t[i + 1]), lo = hexValue(t[i + 2]);
  if (hi < 0 || lo < 0) throw qx::Exception();
  return static_cast<uint8_t>(hi * 16 + lo);
}

std::u16string decimal(int32_t v) {
  // The text holds just digits and perhaps a minus sign, all ASCII, so each char can be widened to
  // one UTF-16 unit without a conversion.
  const std::string digits = std::to_string(v);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

CUri1::CUri1() = default;

CUri1::CUri1(const std::u16string& text) {
  const size_t colon = text.find(u':');
  std::u16string s;
  if (colon == std::u16string::npos) {
    s = text;
  } else {
    m_scheme = text.substr(0, colon);
    m_hasScheme = true;
    s = text.substr(colon + 1);
  }
  // A scheme that is not followed by "/" makes the rest opaque: "db:abc" is kept whole as "abc",
  // and no host, path or parameter is taken from it. Text without a scheme does not come through
  // here and is parsed.
  if (m_hasScheme && (s.empty() || s[0] != u'/')) {
    m_opaque = s;
    m_hasOpaque = true;
    return;
  }
  parseSchemeSpecific(s, false);
}

CUri1::~CUri1() {
  // The password and the parameter values may be secret, so they are zeroed before the strings
  // give back their memory.
  wipe(m_password);
  for (auto& p : m_params) wipe(p.second);
}

// `escaped` asks for escaping on the way in: true for plain text, false for text that already
// carries its "%XX" forms. Splitting comes first, since escaping would hide the delimiters. Parts
// that s lacks leave the stored fields as they were. In "//h:5/p?a=1" the authority is "h:5", the
// path's "/" is at 5 and the "?" at 7, which gives the path "p" and the query "a=1".
void CUri1::parseSchemeSpecific(const std::u16string& s, bool escaped) {
  const size_t n = s.size();
  size_t q = std::u16string::npos;
  size_t a = 0;  // where the path's "/" stands
  bool pathSlash = false;
  const bool authority = s.size() >= 2 && s[0] == u'/' && s[1] == u'/';
  if (authority) {
    // The authority ends at the first "/" or "?", so a "/" inside the
    // query never makes the query part of the authority.
    size_t end = s.find_first_of(u"/?", 2);
    if (end == std::u16string::npos) end = n;
    applyAuthority(splitAuthority(s.substr(2, end - 2)), escaped);
    a = end;
    pathSlash = end < n && s[end] == u'/';
    q = s.find(u'?', end);
  } else {
    q = s.find(u'?');
    pathSlash = !s.empty() && s[0] == u'/';
  }
  const size_t pathEnd = q == std::u16string::npos ? n : q;
  if (pathSlash) {
    // The path is stored without its leading "/", which text() puts back. A lone "/" therefore
    // gives an empty path that still counts as set.
    setField(DBURI_FIELD_PATH, s.substr(a + 1, pathEnd - a - 1), escaped);
  } else if (!authority && q != 0 && n > 0) {
    // No leading "/": the whole text before "?" is the path.
    setField(DBURI_FIELD_PATH, s.substr(0, pathEnd), escaped);
  }
  if (q != std::u16string::npos) parseQuery(s.substr(q + 1), escaped);
}

// Cuts an authority into user, password, host and port and marks the parts that were present;
// storing them is left to applyAuthority. "joe:pw@[::1]:50000" gives the user "joe", the password
// "pw", the host "[::1]" with its brackets, and the port 50000.
CUri1::Authority CUri1::splitAuthority(const std::u16string& text) {
  Authority r;
  std::u16string a = text;
  const size_t at = a.find(u'@');
  if (at != std::u16string::npos) {
    const std::u16string info = a.substr(0, at);
    const size_t colon = info.find(u':');
    r.hasUser = true;
    if (colon == std::u16string::npos) {
      r.user = info;
    } else {
      r.user = info.substr(0, colon);
      r.password = info.substr(colon + 1);
      r.hasPassword = true;
    }
    a = a.substr(at + 1);
  }
  size_t portColon = std::u16string::npos;
  // The colons inside "[...]" belong to the address, so for a bracketed host the search for the
  // port's colon starts at the "]".
  const size_t close = a.find(u']');
  if (!a.empty() && a[0] == u'[' && close != std::u16string::npos)
    portColon = a.find(u':', close);
  else
    portColon = a.find(u':');
  if (portColon != std::u16string::npos) {
    r.port = qx::Number::parseInt32(qx::String(a.c_str() + portColon + 1));
    r.hasPort = true;
    a.resize(portColon);
  }
  // The port has been cut off by now, so a text such as ":5" sets a port and leaves hasHost false.
  if (!a.empty()) {
    r.host = a;
    r.hasHost = true;
  }
  return r;
}

void CUri1::applyAuthority(const Authority& a, bool escaped) {
  if (a.hasUser) {
    m_user = escaped ? escape(a.user, ESCAPE_AUTHORITY) : a.user;
    m_hasUser = true;
  }
  if (a.hasPassword) {
    // The assignment below may move to a new buffer and free the old one, so the old password is
    // zeroed first.
    wipe(m_password);
    m_password = escaped ? escape(a.password, ESCAPE_AUTHORITY) : a.password;
    m_hasPassword = true;
  }
  if (a.hasHost) {
    m_host = escaped ? escape(a.host, ESCAPE_AUTHORITY) : a.host;
    m_hasHost = true;
  }
  if (a.hasPort) {
    m_port = a.port;
    m_hasPort = true;
  }
}

// Splits at "&" and stores each piece through setParam, so a repeated name replaces the earlier
// value and the last one wins. A piece without "=" serves as both name and value: "a=1&&b" stores
// a as "1" and b as "b", and the empty piece between them is skipped.
void CUri1::parseQuery(const std::u16string& q, bool escaped) {
  size_t start = 0;
  while (start < q.size()) {
    size_t end = q.find(u'&', start);
    if (end == std::u16string::npos) end = q.size();
    const std::u16string piece = q.substr(start, end - start);
    if (!piece.empty()) {
      // The first "=" divides the piece, so "a=b=c" has the value "b=c".
      const size_t eq = piece.find(u'=');
      std::u16string name = eq == std::u16string::npos ? piece : piece.substr(0, eq);
      std::u16string value = eq == std::u16string::npos ? piece : piece.substr(eq + 1);
      // Escaping waits until the piece is split, because "&" and "=" are themselves in the
      // parameter set and would no longer be found as delimiters.
      if (escaped) {
        name = escape(name, ESCAPE_PARAM);
        value = escape(value, ESCAPE_PARAM);
      }
      setParam(name, value);
    }
    start = end + 1;
  }
}

// Returns the first match, or end() when there is none. setParam adds a name after this search has
// failed, so two names that differ just in case do not both get in.
std::vector<std::pair<std::u16string, std::u16string>>::iterator CUri1::findParam(const std::u16string& name) {
  for (auto it = m_params.begin(); it != m_params.end(); ++it)
    if (sameName(it->first, name)) return it;
  return m_params.end();
}

std::vector<std::pair<std::u16string, std::u16string>>::const_iterator CUri1::findParam(
    const std::u16string& name) const {
  for (auto it = m_params.begin(); it != m_params.end(); ++it)
    if (sameName(it->first, name)) return it;
  return m_params.end();
}

bool CUri1::hasParam(const std::u16string& name) const { return findParam(name) != m_params.end(); }

// A missing parameter and one set to nothing both give an empty string; hasParam tells them apart.
std::u16string CUri1::getParam(const std::u16string& name) const {
  const auto it = findParam(name);
  return it == m_params.end() ? std::u16string() : it->second;
}

// A known name is replaced where it stands, which keeps the order queryText writes, and takes on
// the new spelling. `value` must not refer to the stored string itself, since that is wiped before
// the assignment.
void CUri1::setParam(const std::u16string& name, const std::u16string& value) {
  const auto it = findParam(name);
  if (it == m_params.end()) {
    m_params.emplace_back(name, value);
  } else {
    wipe(it->second);
    it->first = name;
    it->second = value;
  }
}

void CUri1::removeParam(const std::u16string& name) {
  const auto it = findParam(name);
  if (it == m_params.end()) return;
  // Wiped before the erase, which gives up the value without zeroing it.
  wipe(it->second);
  m_params.erase(it);
}

// Reserved ASCII is written with capital digits, other characters as the escaped bytes of their
// UTF-8 form with small digits: a space becomes "%20", ">" becomes "%3E" and U+00E9 becomes
// "%c3%a9". "%" is itself reserved, so text that is already escaped must not pass through again:
// "%20" would become "%2520".
std::u16string CUri1::escape(const std::u16string& text, int32_t set) {
  static const char16_t kUpper[] = u"0123456789ABCDEF";
  static const char16_t kLower[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      if (reserved(static_cast<char16_t>(c), set)) {
        out += u'%';
        out += kUpper[c >> 4];
        out += kUpper[c & 15];
      } else {
        out += static_cast<char16_t>(c);
      }
      continue;
    }
    // A surrogate pair is one character of four bytes; an unpaired
    // surrogate has no UTF-8 form and becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half of the pair carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. The extra step of i passes over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char bytes[4];
    xUtf8EncodeChar(c, bytes, bytes + 4);
    // The byte count follows from the code point. One byte cannot occur, as ASCII was dealt with
    // above; U+00E9 takes two, U+FFFD three and U+1F600 four.
    const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int k = 0; k < n; ++k) {
      const uint8_t b = static_cast<uint8_t>(bytes[k]);
      out += u'%';
      out += kLower[b >> 4];
      out += kLower[b & 15];
    }
  }
  return out;
}

// Reverses escape, taking hexadecimal digits in either case. Characters outside an escape are
// copied as they are, so "+" stays "+". Malformed input throws, and no partly decoded text is
// returned.
std::u16string CUri1::unescape(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    if (i + 2 >= text.size()) throw qx::Exception();
    char bytes[5] = {};
    bytes[0] = static_cast<char>(escapedByte(text, i));
    i += 3;
    // The first byte tells how many escapes make up the character. Refusing lengths outside 1 to 4
    // also keeps the index k below within bytes.
    const uint8_t length = xUtf8SeqLen(static_cast<uint8_t>(bytes[0]));
    if (length < 1 || length > 4) throw InvalidCharacterException(qx::String(u"Invalid UTF-8 byte sequence"));
    if (length == 1) {
      out += static_cast<char16_t>(static_cast<uint8_t>(bytes[0]));
      continue;
    }
    for (uint8_t k = 1; k < length; ++k) {
      // The remaining bytes must follow at once, each as its own "%XX": "%c3" followed by a plain
      // letter is refused.
      if (i + 2 >= text.size() || text[i] != u'%') throw qx::Exception();
      bytes[k] = static_cast<char>(escapedByte(text, i));
      i += 3;
    }
    // The second argument points at the last byte of the sequence, not past it.
    const uint32_t c = xUtf8DecodeChar(bytes, bytes + length - 1);
    // A sequence that does not decode is refused, never read as U+0000.
    if (c == 0) throw InvalidCharacterException(qx::String(u"Invalid UTF-8 byte sequence"));
    if (c >= 0xD800 && c <= 0xDFFF)
      throw InvalidCharacterException(qx::String(u"Invalid byte sequence (decoded chars in surrogate range)"));
    if (c > 0x10FFFF) throw InvalidCharacterException(qx::String(u"Character not representable in UTF-16"));
    // Characters above U+FFFF need a surrogate pair. For U+1F600 the difference is 0xF600; its
    // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string CUri1::authorityText(bool unescaped) const {
  std::u16string a;
  if (m_hasUser) {
    a += unescaped ? unescape(m_user) : m_user;
    if (m_hasPassword) a += u":" + m_password;
    a += u'@';
  }
  if (m_hasHost) a += unescaped ? unescape(m_host) : m_host;
  if (m_hasPort) a += u":" + decimal(m_port);
  return a;
}

// Writes the parameters in the order they are stored. The unescaped form is for reading: a value
// that holds "&" would be split if that text were parsed again.
std::u16string CUri1::queryText(bool unescaped) const {
  std::u16string q;
  for (const auto& p : m_params) {
    if (!q.empty()) q += u'&';
    q += p.first + u"=" + (unescaped ? unescape(p.second) : p.second);
  }
  return q;
}

// Joins the stored parts without escaping them again. Opaque text stands in for everything after
// the scheme, so other fields are not written once it is set.
std::u16string CUri1::text() const {
  std::u16string t;
  if (m_hasScheme) t = m_scheme + u":";
  if (m_hasOpaque) return t + m_opaque;
  if (m_hasHost || m_hasUser) {
    t += u"//" + authorityText(false);
  } else if (m_hasPath && !m_path.empty() && m_path[0] == u'/') {
    // An empty authority, so that the path's own "/" is not read as one.
    t += u"//";
  }
  if (m_hasPath) t += u"/" + m_path;
  if (!m_params.empty()) t += u"?" + queryText(false);
  return t;
}

qx::String CUri1::toString() const {
  const std::u16string t = text();
  return qx::String(t.c_str(), static_cast<int32_t>(t.size()));
}

// Gives an empty string for a missing parameter and throws when the stored value holds a malformed
// escape.
std::u16string CUri1::paramField(const char16_t* name) const { return unescape(getParam(name)); }

// PATH and DATABASE are two names for the one stored path. The password field is judged by the
// epwd parameter, not by a password inside the authority.
bool CUri1::hasField(int32_t field) const {
  switch (field) {
    case DBURI_FIELD_SCHEME: return m_hasScheme;
    case DBURI_FIELD_SCHEME_SPECIFIC: return m_hasHost || m_hasUser || m_hasPath || !m_params.empty() || m_hasOpaque;
    case DBURI_FIELD_AUTHORITY: return m_hasHost || m_hasUser;
    case DBURI_FIELD_HOST: return m_hasHost;
    case DBURI_FIELD_USER: return m_hasUser;
    case DBURI_FIELD_PORT: return m_hasPort;
    case DBURI_FIELD_PATH:
    case DBURI_FIELD_DATABASE: return m_hasPath;
    case DBURI_FIELD_QUERY: return !m_params.empty();
    case DBURI_FIELD_TABLE: return hasParam(kTable);
    case DBURI_FIELD_FILE: return hasParam(kFile);
    case DBURI_FIELD_PASSWORD: return hasParam(kEpwd);
    case DBURI_FIELD_DBFILE: return hasParam(kDbfile);
    case DBURI_FIELD_OEMID: return hasParam(kOemid);
    case DBURI_FIELD_APPID: return hasParam(kAppid);
    case DBURI_FIELD_PROMPT: return hasParam(kPrompt);
    default: return false;
  }
}

// Throws for a field that is not set, so callers ask hasField first, as DburiGetField does. With
// `unescaped` false the host, user, path and parameters come back in their stored form; the
// password field is decrypted either way.
std::u16string CUri1::getField(int32_t field, bool unescaped) const {
  if (!hasField(field)) throw qx::Exception();
  auto un = [&](const std::u16string& s) { return unescaped ? unescape(s) : s; };
  switch (field) {
    case DBURI_FIELD_SCHEME: return m_scheme;
    case DBURI_FIELD_SCHEME_SPECIFIC: {
      if (m_hasOpaque) return m_opaque;
      std::u16string t;
      if (m_hasHost || m_hasUser) t += u"//" + authorityText(unescaped);
      if (m_hasPath) t += u"/" + un(m_path);
      if (!m_params.empty()) t += u"?" + queryText(unescaped);
      return t;
    }
    case DBURI_FIELD_AUTHORITY: return authorityText(unescaped);
    case DBURI_FIELD_HOST: return un(m_host);
    case DBURI_FIELD_USER: return un(m_user);
    case DBURI_FIELD_PORT: return decimal(m_port);
    case DBURI_FIELD_PATH:
    case DBURI_FIELD_DATABASE: return un(m_path);
    case DBURI_FIELD_QUERY: return queryText(unescaped);
    case DBURI_FIELD_TABLE: return un(getParam(kTable));
    case DBURI_FIELD_FILE: return un(getParam(kFile));
    case DBURI_FIELD_DBFILE: return un(getParam(kDbfile));
    case DBURI_FIELD_OEMID: return un(getParam(kOemid));
    case DBURI_FIELD_APPID: return un(getParam(kAppid));
    case DBURI_FIELD_PROMPT: return un(getParam(kPrompt));
    case DBURI_FIELD_PASSWORD: {
      // The parameter is held in escaped form, so the escapes have to go before the text is handed
      // to DecryptPassword.
      const std::u16string stored = unescape(getParam(kEpwd));
      qx::Str1 plain;
      const QXRESULT hr = DecryptPassword(plain, qx::Str1Copy(stored.c_str(), static_cast<int32_t>(stored.size())));
      if (QX_FAILED(hr)) return u"DECRYPTION_ERROR";
      std::u16string out(plain.getData0() ? plain.getData0() : u"", static_cast<size_t>(plain.getLength()));
      // The clear text has been copied to out, so the buffer it came from is zeroed; the length
      // counts UTF-16 units of two bytes each.
      if (plain.getLength() > 0) explicit_bzero(plain.getData1(), static_cast<size_t>(plain.getLength()) * 2);
      return out;
    }
    default: throw qx::Exception();
  }
}

// `escaped` true means that text is plain and is escaped with the set that fits its place; the
// scheme is stored as given. SCHEME_SPECIFIC goes to parseSchemeSpecific, which comes back here
// for the path with the same flag, so each part is escaped once. An unknown field number is
// ignored, whereas getField throws for it.
void CUri1::setField(int32_t field, const std::u16string& text, bool escaped) {
  auto esc = [&](const std::u16string& s, int32_t set) { return escaped ? escape(s, set) : s; };
  switch (field) {
    case DBURI_FIELD_SCHEME:
      m_scheme = text;
      m_hasScheme = true;
      break;
    case DBURI_FIELD_SCHEME_SPECIFIC: parseSchemeSpecific(text, escaped); break;
    case DBURI_FIELD_AUTHORITY: applyAuthority(splitAuthority(text), escaped); break;
    case DBURI_FIELD_HOST:
      m_host = esc(text, ESCAPE_AUTHORITY);
      m_hasHost = true;
      break;
    case DBURI_FIELD_USER:
      m_user = esc(text, ESCAPE_AUTHORITY);
      m_hasUser = true;
      break;
    case DBURI_FIELD_PORT:
      m_port = qx::Number::parseInt32(qx::String(text.c_str(), static_cast<int32_t>(text.size())));
      m_hasPort = true;
      break;
    case DBURI_FIELD_PATH:
    case DBURI_FIELD_DATABASE:
      m_path = esc(text, ESCAPE_PATH);
      m_hasPath = true;
      break;
    case DBURI_FIELD_QUERY: parseQuery(text, escaped); break;
    case DBURI_FIELD_TABLE:
      // Table, file and dbfile exclude one another here: setting one removes the other two.
      removeParam(kFile);
      removeParam(kDbfile);
      setParam(kTable, esc(text, ESCAPE_PARAM));
      break;
    case DBURI_FIELD_FILE:
      removeParam(kTable);
      removeParam(kDbfile);
      setParam(kFile, esc(text, ESCAPE_PARAM));
      break;
    case DBURI_FIELD_DBFILE:
      removeParam(kTable);
      removeParam(kFile);
      setParam(kDbfile, esc(text, ESCAPE_PARAM));
      break;
    case DBURI_FIELD_OEMID: setParam(kOemid, esc(text, ESCAPE_PARAM)); break;
    case DBURI_FIELD_APPID: setParam(kAppid, esc(text, ESCAPE_PARAM)); break;
    case DBURI_FIELD_PROMPT: setParam(kPrompt, esc(text, ESCAPE_PARAM)); break;
    case DBURI_FIELD_PASSWORD: {
      qx::Str1 symbols;
      qx::Str1Copy plain(text.c_str(), static_cast<int32_t>(text.size()));
      const QXRESULT hr = EncryptPassword(symbols, plain);
      // The plain copy is zeroed before the result is looked at, so it is wiped when encryption
      // fails as well.
      if (plain.getLength() > 0) explicit_bzero(plain.getData1(), static_cast<size_t>(plain.getLength()) * 2);
      if (QX_FAILED(hr)) {
        setParam(kEpwd, u"ENCRYPTION_ERR");
      } else {
        setParam(kEpwd, std::u16string(symbols.getData0() ? symbols.getData0() : u"",
                                       static_cast<size_t>(symbols.getLength())));
      }
      break;
    }
    default: break;
  }
}

}  // namespace DBURI

// ---------------------------------------------------------------------------
// The C interface

using DBURI::CUri1;

namespace {

// Keeps a count on the object for the length of a call, so a release elsewhere in the meantime
// does not end its life. The destructor gives the count back on an exception too. The pointer must
// not be null, and copying is barred because a copy would release a count it never took.
class Hold {
 public:
  explicit Hold(CUri1* uri) : m_uri(uri) { m_uri->AddRef(); }
  ~Hold() { m_uri->Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CUri1* m_uri;
};

using qlclient::detail::guarded;

// Converts a caller's text to UTF-16, reading a null pointer as empty text. A failed conversion
// throws, so a returned string is complete.
std::u16string decode(const char* text, const QXWCHAR* encoding) {
  qx::Str1 s;
  const QXRESULT hr = s.copyA(text ? text : "", -1, encoding);
  if (QX_FAILED(hr)) qx::throwResult(hr);
  std::u16string out(s.getData0() ? s.getData0() : u"", static_cast<size_t>(s.getLength()));
  // The text may hold a password.
  if (s.getLength() > 0) explicit_bzero(s.getData1(), static_cast<size_t>(s.getLength()) * 2);
  return out;
}

// A null buffer asks for the size: the call succeeds and *size receives the bytes needed with the
// terminator, 6 for a text of five bytes. A short buffer gets the same number along with an error,
// and nothing is written to it. After a success *size holds the bytes produced, again with the
// terminator.
QXRESULT writeNarrow(const std::u16string& text, char* buffer, uint32_t* size, const QXWCHAR* encoding) {
  qx::Str1Copy s(text.c_str(), static_cast<int32_t>(text.size()));
  int32_t needed = 0;
  QXRESULT hr = s.getLengthA(&needed, encoding, 0);
  if (QX_FAILED(hr)) return hr;
  const uint32_t want = static_cast<uint32_t>(needed) + 1;
  if (!buffer) {
    *size = want;
    return 0;
  }
  if (*size < want) {
    *size = want;
    return QX_E_BUFFER_TOO_SMALL;
  }
  int32_t produced = 0;
  hr = s.convertToAZ(buffer, static_cast<int32_t>(*size), encoding, &produced, nullptr);
  if (QX_FAILED(hr)) return hr;
  *size = static_cast<uint32_t>(produced) + 1;
  return 0;
}

}  // namespace

// Parses text that is already escaped. The handle is set to null first and filled in last, so a
// failure leaves the caller with null.
QXRESULT DburiParse(const char* text, const QXWCHAR* encoding, DBURI_HANDLE* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return guarded([&]() -> QXRESULT {
    qx::Reference<CUri1> uri(new CUri1(decode(text, encoding)));
    // A plain pwd parameter is unescaped, encrypted and stored as epwd, then removed, so the
    // returned handle carries the encrypted form. When both are given, pwd wins, because setParam
    // replaces the old epwd. If encryption fails, its code is returned and no handle is given out.
    if (uri->hasParam(u"pwd")) {
      std::u16string password = CUri1::unescape(uri->getParam(u"pwd"));
      qx::Str1Copy plain(password.c_str(), static_cast<int32_t>(password.size()));
      if (!password.empty()) explicit_bzero(password.data(), password.size() * 2);
      qx::Str1 symbols;
      const QXRESULT hr = EncryptPassword(symbols, plain);
      if (plain.getLength() > 0) explicit_bzero(plain.getData1(), static_cast<size_t>(plain.getLength()) * 2);
      if (QX_FAILED(hr)) return hr;
      uri->setParam(u"epwd", std::u16string(symbols.getData0() ? symbols.getData0() : u"",
                                            static_cast<size_t>(symbols.getLength())));
      uri->removeParam(u"pwd");
    }
    // This count belongs to the caller, who gives it back through DburiRelease.
    uri->AddRef();
    *out = uri.get();
    return 0;
  });
}

// Hands out an empty object with one count for the caller; its fields are then set through
// DburiSetField.
QXRESULT DburiCreate(DBURI_HANDLE* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return guarded([&]() -> QXRESULT {
    CUri1* uri = new CUri1();
    uri->AddRef();
    *out = uri;
    return 0;
  });
}

// A null handle is accepted and also gives 0.
QXRESULT DburiRelease(DBURI_HANDLE uri) {
  if (uri) uri->Release();
  return 0;
}

// The field comes back unescaped and follows the size rules of writeNarrow. A field that is not
// set has its own result code, which keeps it apart from one that is set but empty.
QXRESULT DburiGetField(DBURI_HANDLE uri, int32_t field, char* buffer, uint32_t* size, const QXWCHAR* encoding) {
  if (!uri || !size) return E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    Hold hold(uri);
    if (!uri->hasField(field)) return DBURI_E_FIELD_NOT_SET;
    std::u16string text = uri->getField(field, true);
    const QXRESULT hr = writeNarrow(text, buffer, size, encoding);
    // The text may be the decrypted password, so the local copy is zeroed once it has been written
    // out.
    if (!text.empty()) explicit_bzero(text.data(), text.size() * 2);
    return hr;
  });
}

// Sizes count UTF-16 units, not bytes. *size receives the needed count on success, on a size query
// with a null buffer and when the buffer is too short.
QXRESULT DburiGetFieldW(DBURI_HANDLE uri, int32_t field, QXWCHAR* buffer, uint32_t* size) {
  if (!uri || !size) return E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    Hold hold(uri);
    if (!uri->hasField(field)) return DBURI_E_FIELD_NOT_SET;
    std::u16string text = uri->getField(field, true);
    const uint32_t want = static_cast<uint32_t>(text.size()) + 1;
    QXRESULT hr = 0;
    if (buffer && *size >= want) {
      // The count takes in the terminator that c_str() supplies: "abc" needs 4 units, so 8 bytes
      // are copied.
      std::memcpy(buffer, text.c_str(), want * sizeof(QXWCHAR));
    } else if (buffer) {
      hr = QX_E_BUFFER_TOO_SMALL;
    }
    *size = want;
    if (!text.empty()) explicit_bzero(text.data(), text.size() * 2);
    return hr;
  });
}

// The caller passes plain text: the true flag makes setField escape what it stores. Text that is
// already escaped would have its "%" escaped a second time.
QXRESULT DburiSetField(DBURI_HANDLE uri, int32_t field, const char* text, const QXWCHAR* encoding) {
  if (!uri) return E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    Hold hold(uri);
    std::u16string value = decode(text, encoding);
    uri->setField(field, value, true);
    if (!value.empty()) explicit_bzero(value.data(), value.size() * 2);
    return 0;
  });
}

// Writes the whole URI in its escaped form, unlike DburiGetField, so that it can be given to
// DburiParse again.
QXRESULT DburiToString(DBURI_HANDLE uri, char* buffer, uint32_t* size, const QXWCHAR* encoding) {
  if (!uri || !size) return E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    Hold hold(uri);
    return writeNarrow(uri->text(), buffer, size, encoding);
  });
}
