// A general URI value: scheme, colon and a scheme-specific part that is
// either opaque text or an authority (user information, host, port), a
// path and a query of key-value pairs. Each part can be read, set and
// removed on its own, escaped or not, and the whole text composed again.
//
// Escaping works on the UTF-8 bytes of a text: bytes of 128 or more become
// "%" and two lower-case hexadecimal digits, reserved ASCII characters "%"
// and two upper-case ones; which ASCII characters are reserved depends on
// the part (ESCAPE_PART). Unescaping decodes every run of escapes as UTF-8;
// a byte sequence that is not UTF-8 reads as U+FFFD, as everywhere in the
// library's decoding.
//
// Getters of absent parts throw qx::Exception without a message, and so
// does unescaping a "%" that is not followed by two hexadecimal digits. A
// port text that is not a decimal number of 32 bits throws the library's
// number-format exception. Not thread-safe: one thread uses an object at a
// time.
#ifndef QX_NET_URI_H
#define QX_NET_URI_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx::collections::qcom {
class HashMap;
}

namespace qx::net {

// A query key: its text compares and hashes without regard to case, so
// Name and NAME are the same key. The lower-case copy is made on first use
// and not renewed: the text of a key must not change once it is compared.
class QXCLASSES_API QueryKey : public String {
 public:
  QueryKey();
  explicit QueryKey(const String& text);
  QueryKey(const QueryKey& other);
  QueryKey& operator=(const QueryKey& other);
  ~QueryKey() override;

  // Against any qx::String (qx::CastFailedException for another object),
  // unit by unit after lower-casing both sides.
  int32_t compareTo(const Object& other) const override;
  // False for an object that is no qx::String.
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;

  const String& getLowerCase() const;

 private:
  mutable String m_lower;
  mutable bool m_hasLower;
};

class QXCLASSES_API URI : public Object {
 public:
  // The reserved characters beyond those always escaped.
  enum ESCAPE_PART {
    ESCAPE_AUTHORITY = 0,  // user, password, host: / : ; ? @
    ESCAPE_PATH = 1,       // / ; = ?
    ESCAPE_QUERY = 2,      // query keys and values: $ & + , / : ; = ? @
  };

  URI();
  // Parses the text, storing every part as written (no escaping).
  explicit URI(const String& text);
  // Copies every part; the copy has its own query map.
  URI(const URI& other);
  URI& operator=(const URI& other);
  ~URI() override;

  // Parses the text into the existing parts, escaping each when asked;
  // parts that the text does not mention keep their values. A bad port
  // changes nothing.
  void setUri(const String& text, bool escape);
  // The composed text, nothing unescaped.
  String toString() const override;
  // Clears every part except an opaque one.
  void removeAll();

  // A setter's bool asks that the text be escaped before it is stored; a
  // getter's that the stored text be unescaped.
  void setScheme(const String& scheme);
  String getScheme() const;
  bool hasScheme() const noexcept { return m_hasScheme; }
  void removeScheme();

  void setUser(const String& user, bool escape);
  String getUser(bool unescape) const;
  bool hasUser() const noexcept { return m_hasUser; }
  void removeUser();

  void setPassword(const String& password, bool escape);
  String getPassword(bool unescape) const;
  bool hasPassword() const noexcept { return m_hasPassword; }
  void removePassword();

  // User, and ":" and password; without a ":" only the user is set.
  void setUserInfo(const String& userInfo, bool escape);
  String getUserInfo(bool unescape) const;
  bool hasUserInfo() const noexcept { return m_hasUser; }
  void removeUserInfo();

  void setHost(const String& host, bool escape);
  String getHost(bool unescape) const;
  bool hasHost() const noexcept { return m_hasHost; }
  void removeHost();

  void setPort(int32_t port);
  int32_t getPort() const;
  bool hasPort() const noexcept { return m_hasPort; }
  void removePort();

  // [user information "@"] [host] [":" port]; an empty port text sets no
  // port. The authority is present when a user, host or port is.
  void setAuthority(const String& authority, bool escape);
  String getAuthority(bool unescape) const;
  bool hasAuthority() const noexcept { return m_hasUser || m_hasHost || m_hasPort; }
  void removeAuthority();

  // Stored without the "/" that precedes it.
  void setPath(const String& path, bool escape);
  String getPath(bool unescape) const;
  bool hasPath() const noexcept { return m_hasPath; }
  void removePath();

  // Pairs cut at "&" and then at the first "="; a piece without "=" is its
  // own key and value. Pairs already present stay unless a piece names
  // their key. getQuery gives the keys as stored and the values unescaped
  // when asked, in the map's order; an absent query gives the empty text.
  void setQuery(const String& query, bool escape);
  String getQuery(bool unescape) const;
  bool hasQuery() const noexcept { return m_hasQuery; }
  void removeQuery();

  // Keys are looked up in their stored (escaped) form, without regard to
  // case.
  void setQueryPair(const String& key, const String& value, bool escape);
  String getQueryValue(const String& key, bool unescape) const;
  bool hasQueryValue(const String& key) const;
  void removeQueryPair(const String& key);

  // With a scheme present, a text that does not begin with "/" is stored
  // whole as the opaque part; an empty text sets nothing.
  void setSchemeSpecificPart(const String& text, bool escape);
  String getSchemeSpecificPart(bool unescape) const;
  bool hasSchemeSpecificPart() const noexcept {
    return hasAuthority() || m_hasPath || m_hasQuery || m_opaque;
  }
  // Clears the authority, path and query; not an opaque part.
  void removeSchemeSpecificPart();

  // Fragments are not kept: always the empty text.
  String getFragment() const;
  bool isOpaque() const noexcept { return m_opaque; }

 private:
  struct AuthorityPieces;
  struct Pieces;

  static String getEscapedString(const String& text, ESCAPE_PART part);
  static String getUnescapedString(const String& text);

  static AuthorityPieces splitAuthority(const String& text);
  static Pieces splitSchemeSpecificPart(const String& text, bool schemePresent);
  void applyAuthority(const AuthorityPieces& pieces, bool escape);
  // The text the pieces were split from is kept whole when it is opaque.
  void applySchemeSpecificPart(const String& text, const Pieces& pieces, bool escape);
  String composeAuthority(bool unescape) const;

  String m_scheme;
  String m_user;
  String m_password;
  String m_host;
  String m_path;
  String m_opaquePart;
  int32_t m_port;
  bool m_hasScheme;
  bool m_hasUser;
  bool m_hasPassword;
  bool m_hasHost;
  bool m_hasPath;
  bool m_hasPort;
  bool m_hasQuery;
  bool m_opaque;
  Reference<collections::qcom::HashMap> m_query;  // QueryKey -> qx::String
};

}  // namespace qx::net

#endif  // QX_NET_URI_H
