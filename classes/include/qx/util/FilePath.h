// A file path with its separators made uniform, as the file streams take it.
#ifndef QX_UTIL_FILEPATH_H
#define QX_UTIL_FILEPATH_H

#include <qx/lang/String.h>

namespace qx::util {

class QXCLASSES_API FilePath {
 public:
  // Both separators become '/', the one Linux knows. A colon anywhere but
  // after a one-letter drive throws qx::InvalidPathException "invalid
  // drive"; a UNC form ("//server/share") without a server or share name
  // throws "no server name" or "no share name".
  explicit FilePath(const String& path);
  FilePath(const FilePath& other);
  // Takes the source text through its read lock (a failing lock throws
  // qx::ResultException).
  FilePath& operator=(const FilePath& other);
  ~FilePath();

  String toString() const;

 private:
  String m_path;
  int32_t m_kind;  // 0 plain, 1 with a drive, 2 UNC
};

}  // namespace qx::util

#endif  // QX_UTIL_FILEPATH_H
