// Connection strings in URI form: scheme, authority (user, password, host,
// port), database path and parameters, each kept escaped and read or set
// by a field number. A password never stays in a parsed URI as plain
// text: "pwd" becomes "epwd".
#ifndef QLCLIENT_DBURI_H
#define QLCLIENT_DBURI_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

#include <string>
#include <utility>
#include <vector>

#define DBURI_FIELD_SCHEME 0
#define DBURI_FIELD_SCHEME_SPECIFIC 1
#define DBURI_FIELD_AUTHORITY 2
#define DBURI_FIELD_HOST 3
#define DBURI_FIELD_USER 4
#define DBURI_FIELD_PORT 5
#define DBURI_FIELD_PATH 6
#define DBURI_FIELD_QUERY 7
#define DBURI_FIELD_DATABASE 8
#define DBURI_FIELD_TABLE 9
#define DBURI_FIELD_FILE 10
#define DBURI_FIELD_PASSWORD 11
#define DBURI_FIELD_DBFILE 12
#define DBURI_FIELD_OEMID 13
#define DBURI_FIELD_APPID 14
#define DBURI_FIELD_PROMPT 16

#define DBURI_E_FIELD_NOT_SET QX_RC(0x805503E9u)

namespace DBURI {

class CUri1 : public qx::Object {
 public:
  // Which characters escape() reserves beyond the controls, blank, DEL and
  // " # % < > [ \ ] ^ ` { | }.
  enum EscapeSet {
    ESCAPE_AUTHORITY = 0,  // / : ; ? @
    ESCAPE_PATH = 1,       // / ; = ?
    ESCAPE_PARAM = 2,      // $ & + , / : ; = ? @
  };

  CUri1();
  // Stores every piece as written, nothing escaped or unescaped.
  explicit CUri1(const std::u16string& text);
  ~CUri1() override;

  qx::String toString() const override;
  std::u16string text() const;

  bool hasField(int32_t field) const;
  // qx::Exception without text for a field that is not present.
  std::u16string getField(int32_t field, bool unescaped = true) const;
  void setField(int32_t field, const std::u16string& text, bool escaped = true);

  // Parameters by name, any case; values in their stored (escaped) form.
  bool hasParam(const std::u16string& name) const;
  std::u16string getParam(const std::u16string& name) const;  // "" when absent
  void setParam(const std::u16string& name, const std::u16string& value);
  void removeParam(const std::u16string& name);

  // Percent-encoding: escaped ASCII as "%" and upper-case digits, UTF-8
  // bytes of other characters with lower-case digits.
  static std::u16string escape(const std::u16string& text, int32_t set);
  // qx::Exception for a "%" not followed by two hexadecimal digits;
  // qx::text::charset::InvalidCharacterException for a byte sequence that
  // is no UTF-8 character or decodes to a surrogate.
  static std::u16string unescape(const std::u16string& text);

 private:
  struct Authority {
    std::u16string user, password, host;
    bool hasUser = false, hasPassword = false, hasHost = false, hasPort = false;
    int32_t port = -1;
  };
  static Authority splitAuthority(const std::u16string& a);
  void applyAuthority(const Authority& a, bool escaped);
  void parseQuery(const std::u16string& q, bool escaped);
  void parseSchemeSpecific(const std::u16string& s, bool escaped);
  std::u16string authorityText(bool unescaped) const;
  std::u16string queryText(bool unescaped) const;
  std::u16string paramField(const char16_t* name) const;
  std::vector<std::pair<std::u16string, std::u16string>>::iterator findParam(const std::u16string& name);
  std::vector<std::pair<std::u16string, std::u16string>>::const_iterator findParam(const std::u16string& name) const;

  std::u16string m_scheme, m_user, m_password, m_host, m_path, m_opaque;
  int32_t m_port = -1;
  bool m_hasScheme = false, m_hasUser = false, m_hasPassword = false, m_hasHost = false, m_hasPath = false,
       m_hasPort = false, m_hasOpaque = false;
  // In the order of first setting; a later value of the same name (any
  // case) replaces the earlier.
  std::vector<std::pair<std::u16string, std::u16string>> m_params;
};

}  // namespace DBURI

typedef DBURI::CUri1* DBURI_HANDLE;

// Results: 0; DBURI_E_FIELD_NOT_SET; QX_E_BUFFER_TOO_SMALL (*size then the
// bytes needed with the terminator); E_OUTOFMEMORY; E_INVALIDARG for a
// null URI; otherwise the raised exception's result code.
QXRESULT DburiParse(const char* text, const QXWCHAR* encoding, DBURI_HANDLE* out);
QXRESULT DburiCreate(DBURI_HANDLE* out);
QXRESULT DburiRelease(DBURI_HANDLE uri);
QXRESULT DburiGetField(DBURI_HANDLE uri, int32_t field, char* buffer, uint32_t* size, const QXWCHAR* encoding);
QXRESULT DburiGetFieldW(DBURI_HANDLE uri, int32_t field, QXWCHAR* buffer, uint32_t* size);
QXRESULT DburiSetField(DBURI_HANDLE uri, int32_t field, const char* text, const QXWCHAR* encoding);
QXRESULT DburiToString(DBURI_HANDLE uri, char* buffer, uint32_t* size, const QXWCHAR* encoding);

#endif  // QLCLIENT_DBURI_H
