// A text file of named sets of key/value pairs, kept in memory and written
// back after every change. Set names nest with a backslash ("Server\Options"
// is a subset of "Server"); names match without regard to case.
#ifndef QX_UTIL_INIFILE_H
#define QX_UTIL_INIFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include <qx/ipc/Semaphore.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx::util {

class QXCLASSES_API IniFileException : public Exception {
 public:
  enum TYPE { FILE_NOT_FOUND = 0, NO_MORE_ELEMENTS = 1, SET_NOT_FOUND = 2 };

  IniFileException(TYPE type, const String& description);
  IniFileException(const IniFileException& other);
  IniFileException& operator=(const IniFileException& other);
  ~IniFileException() override;

  TYPE GetType() const noexcept { return m_type; }

 private:
  TYPE m_type;
};

namespace inifile_detail {
// The file's content in memory: every name and value in one text, so that
// the model stays within a few times the file's size.
struct Content;
// How long an operation waits for the file's lock before it raises
// ResultException with QX_E_TIMEOUT, in milliseconds (10 s unless set);
// answers the previous limit. For tests.
QXCLASSES_API uint32_t setLockWaitLimit(uint32_t milliseconds);
}  // namespace inifile_detail

class QXCLASSES_API IniFile : public Object {
 public:
  // With a semaphore name, every operation of every object naming it (in
  // any process) is serialised by a record lock on the file's companion
  // "<path>.lck"; the kernel drops that lock with a killed holder. The lock
  // file is the owner's (and the group's where the INI file is), and a lock
  // held past the wait limit raises ResultException with QX_E_TIMEOUT.
  //
  // Lines the reader does not use (comments, lines without "=", a header
  // without "]" or without a name and the lines under it up to the next
  // header, lines before the first header) are kept and written back after
  // the keys of the set they were read in, so that no rewrite loses them.
  // mustExist != 0: a file that cannot be opened throws FILE_NOT_FOUND.
  IniFile(const QXWCHAR* path, const char* semaphoreName, short mustExist);
  IniFile(const IniFile& other);
  IniFile& operator=(const IniFile& other);
  ~IniFile() override;

  // S_OK, or 0x800700B7 when the key exists and overwrite is false. Names
  // and values that could not be read back as they were (too long, a line
  // break, a key with "=" or one starting like a comment or header) give
  // E_INVALIDARG. A failed write is reported with its error, and the
  // object then holds the file's content again.
  QXRESULT AddKey(const QXWCHAR* set, const QXWCHAR* key, const QXWCHAR* value, bool overwrite);
  // S_OK, or 0x80070002 for a missing set or key.
  QXRESULT DeleteKey(const QXWCHAR* set, const QXWCHAR* key);
  // Removes the set and every set under it.
  QXRESULT DeleteSet(const QXWCHAR* set);
  // size in characters, the NUL included; QX_E_BUFFER_TOO_SMALL copies
  // exactly size characters without a terminator.
  QXRESULT GetValue(const QXWCHAR* set, const QXWCHAR* key, QXWCHAR* buffer, uint64_t size);
  // The whole content, replacing the file atomically (temporary + rename).
  QXRESULT WriteToFile(const QXWCHAR* path);

 private:
  friend class IniFileKeyIterator;
  friend class IniFileSetIterator;
  friend class IniFileGuard;

  struct Stamp {
    bool valid = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const Stamp& o) const {
      return valid == o.valid && seconds == o.seconds && nanoseconds == o.nanoseconds && size == o.size &&
             inode == o.inode && device == o.device;
    }
  };

  bool load(Stamp* read);
  void refresh();
  QXRESULT writeBack();
  QXRESULT writeTo(const String& target);
  bool hasSubsets(const String& set) const;

  Reference<qx::ipc::Semaphore> m_semaphore;
  String m_path;
  std::unique_ptr<inifile_detail::Content> m_content;  // never null
  Stamp m_stamp;
  bool m_utf8;  // read with a UTF-8 byte-order mark: written back so
};

class QXCLASSES_API IniFileIteratorBase {
 public:
  explicit IniFileIteratorBase(const QXWCHAR* set);
  IniFileIteratorBase(const IniFileIteratorBase& other) = default;
  IniFileIteratorBase& operator=(const IniFileIteratorBase& other) = default;
  virtual ~IniFileIteratorBase();

  virtual String getSetName() const { return m_set; }
  // Past the end: IniFileException NO_MORE_ELEMENTS.
  virtual String next() = 0;
  virtual bool hasNext() = 0;

 protected:
  String m_set;
};

class QXCLASSES_API IniFileSetIterator : public IniFileIteratorBase {
 public:
  // Empty or null: every set name. Otherwise the next level of names under
  // that set, each once. Both sorted by UTF-16 units, with case.
  IniFileSetIterator(IniFile& file, const QXWCHAR* set);
  IniFileSetIterator(const IniFileSetIterator& other) = default;
  IniFileSetIterator& operator=(const IniFileSetIterator& other) = default;
  ~IniFileSetIterator() override;

  String next() override;
  bool hasNext() override;

 private:
  std::vector<String> m_names;
  size_t m_position = 0;
};

class QXCLASSES_API IniFileKeyIterator : public IniFileIteratorBase {
 public:
  // A missing set with subsets lists nothing; without, SET_NOT_FOUND.
  IniFileKeyIterator(IniFile& file, const QXWCHAR* set);
  IniFileKeyIterator(const IniFileKeyIterator& other) = default;
  IniFileKeyIterator& operator=(const IniFileKeyIterator& other) = default;
  ~IniFileKeyIterator() override;

  String next() override;
  bool hasNext() override;

 private:
  std::vector<String> m_names;
  size_t m_position = 0;
};

}  // namespace qx::util

#endif  // QX_UTIL_INIFILE_H
