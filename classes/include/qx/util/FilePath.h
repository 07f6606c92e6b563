// Local and UNC file paths in one normal form, and the normaliser of the
// separators and dot components of a path text.
//
// Inside these classes the separator is the backslash, on Linux too: a
// forward slash in the input becomes one. Only where a path reaches the
// operating system is it turned back into the native form
// (toNativeString), as the file streams do when they open a file.
#ifndef QX_UTIL_FILEPATH_H
#define QX_UTIL_FILEPATH_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx {
struct ClassTableRow;
}

namespace qx::util {

class QXCLASSES_API FilePath : public Object {
 public:
  static constexpr QXWCHAR dirDelim = u'\\';
  static constexpr QXWCHAR pathDelim = u';';
  static constexpr STRUCT_QX_STR_LIT_INFO s_UNCLead{u"\\\\", 2};

  // Normalises the text (it ends at a NUL, when it holds one). Throws
  // qx::InvalidPathException "invalid drive" for a colon past index 1
  // (the first colon decides), "no server name" or "no share name" for a
  // UNC form without them.
  explicit FilePath(const String& path);
  FilePath(const FilePath& other);
  FilePath& operator=(const FilePath& other);
  ~FilePath() override;

  String toString() const override;
  // The text with '/' for every backslash, as Linux takes it.
  String toNativeString() const;
  // Leading characters that form the root: 0 relative, 1 for "\x", 2 for
  // "C:", 3 for "C:\", up to and with the separator after the share of a
  // UNC path.
  int32_t getRootLength() const noexcept { return m_rootLength; }

  bool isUNCPath() const;
  // A root of any kind: "C:a" and "\a" count as absolute.
  bool isAbsolutePath() const;
  String getDirectory() const;
  String getName() const;
  String getBaseName() const;
  String getExtension() const;
  // The root without its trailing separator: "C:", "\\srv\share", or
  // empty for "\x" and for a relative path.
  String getDrive() const;
  String getParentPath() const;
  // A UNC path as it is; any other resolved against the current directory
  // by the core (QXPathExpand). qx::ResultException with the core's result
  // on failure, QX_E_BUFFER_TOO_SMALL when the full path does not fit in
  // PATH_MAX bytes.
  String getCanonicalPath() const;
  // The path itself when it has a root; else the current directory
  // followed by it, normalised.
  String getAbsolutePath() const;
  // The name joined to the path with one separator (none after a path
  // that ends with one, or after a bare drive "C:"), normalised; throws as
  // the constructor does.
  String getChildPath(const String& name) const;

  // The process's current directory, ending with a backslash.
  // qx::ResultException when it cannot be read, QX_E_BUFFER_TOO_SMALL when
  // it is longer than PATH_MAX allows.
  static String getCurrentDir();
  // TMPDIR, or /tmp when it is unset or empty (the directory the core makes
  // its temporary files in), ending with a backslash;
  // QX_E_BUFFER_TOO_SMALL when it is longer than PATH_MAX allows.
  static String getTempDir();

 protected:
  void normalize();

 private:
  String m_path;
  int32_t m_rootLength;
};

// Separators and dot components: "." and repeated separators go, ".."
// removes the name before it; the output is never longer than the input.
// One instance serves one normalize call at a time.
class QXCLASSES_API PathNormalizer : public Object {
 public:
  enum SLASH_TYPE { SLASH_SYSTEM = 0, SLASH_FORWARD = 1, SLASH_BACKWARD = 2 };
  enum STATE {
    START = 0,
    NAME = 1,
    SEPARATOR = 2,
    SEPARATOR_DOT = 3,
    SEPARATOR_DOT_DOT = 4,
    DOT = 5,
    DOT_SEPARATOR = 6,
    DOT_DOT = 7,
    DOT_DOT_SEPARATOR = 8,
    END = 9,
  };

  PathNormalizer();
  // Any type but the three throws qx::Exception "Invalid slash type
  // specified.".
  explicit PathNormalizer(SLASH_TYPE type);
  PathNormalizer(const PathNormalizer&) = delete;
  PathNormalizer& operator=(const PathNormalizer&) = delete;
  ~PathNormalizer() override;

  // As the constructor; the separator stays as it was on failure.
  void setSlashType(SLASH_TYPE type);
  // Both separators are read, the chosen one written. The text ends at a
  // NUL, when it holds one.
  String normalize(const String& text);

 private:
  STATE nextState(QXWCHAR c) const;
  void transition(STATE next);
  void put(QXWCHAR c);
  // Writes what the state has read but not yet written: its separator and
  // dots.
  void putHeld(STATE state);
  bool lastNameIsDotDot() const noexcept;

  QXWCHAR m_separator;
  STATE m_state;
  const QXWCHAR* m_input;
  QXWCHAR* m_output;
  int32_t m_outputCount;
  int32_t m_inputIndex;
  // Working fields of one call: the text's length and capacity of the
  // output, and whether the text begins with a separator.
  int32_t m_inputLength;
  bool m_rooted;
};

// {"CQXFilePath", FilePath, no creator}: found by name, never created.
QXCLASSES_API const ClassTableRow* filePathClassTable() noexcept;

}  // namespace qx::util

#endif  // QX_UTIL_FILEPATH_H
