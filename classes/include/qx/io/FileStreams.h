// Streams over operating-system files, opened through the core library.
#ifndef QX_IO_FILESTREAMS_H
#define QX_IO_FILESTREAMS_H

#include <qxcore/qxfile.h>

#include <qx/io/InputStream.h>
#include <qx/sync/Mutex.h>
#include <qx/util/FilePath.h>

namespace qx::io {

class WriterLock;

class QXCLASSES_API FileInputStream : public InputStream {
 public:
  // Open for reading; the stream owns the handle.
  explicit FileInputStream(const String& path);
  // The path in its native form (toNativeString).
  explicit FileInputStream(const util::FilePath& path);
  // Wraps an open handle; closes it only when it owns it.
  FileInputStream(QXFileHandle handle, bool owns);
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;
  // Closes an owned handle; a failure is traced, never thrown.
  ~FileInputStream() override;

  using InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override;
  void close() override;

  QXFileHandle getHandle() const noexcept { return m_handle; }

 private:
  void openFile(const String& path);

  QXFileHandle m_handle;
  bool m_owns;
};

class QXCLASSES_API FileOutputStream : public OutputStream {
 public:
  // Position at the end once, when opened.
  static constexpr uint32_t ATEND = 1;
  // Move to the end before every write; serialise writers of the file.
  static constexpr uint32_t APPEND = 2;
  // Truncate when the constructor opens the file.
  static constexpr uint32_t TRUNC = 4;
  // Open for each operation, close after; the operations are serialised.
  static constexpr uint32_t KEEPCLOSED = 8;
  // Serialise writers of the file across threads and processes.
  static constexpr uint32_t LOCK = 16;

  // The path in its native form (toNativeString).
  FileOutputStream(const util::FilePath& path, uint32_t mode);
  // The text is opened as given; a FilePath made from it is checked.
  FileOutputStream(const String& path, uint32_t mode);
  // ATEND when append is true, else TRUNC.
  FileOutputStream(const util::FilePath& path, bool append);
  FileOutputStream(const String& path, bool append);
  // No path, mode 0, no lock.
  FileOutputStream(QXFileHandle handle, bool owns);
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;
  // Closes an owned handle; never throws.
  ~FileOutputStream() override;

  using OutputStream::write;
  void write(const signed char* data, int32_t length) override;
  void flush() override;
  // Never throws.
  void close() override;

  QXBOOL16 is_open() const noexcept { return m_handle != QX_INVALID_HANDLE ? 1 : 0; }
  // Reopens a closed stream that has a path (qx::InvalidPathException
  // without one).
  void open();
  int64_t getSize();

  // Bracket writes that must stay together; the holding thread may write
  // meanwhile. Nothing happens without APPEND or LOCK.
  void wait();
  void signal();
  // -1 under KEEPCLOSED.
  QXFileHandle getHandle() const noexcept {
    return (m_mode & KEEPCLOSED) ? QX_INVALID_HANDLE : m_handle;
  }
  uint32_t getMode() const noexcept { return m_mode; }

 private:
  void setup();
  void openFile(bool first);
  void closeHandle() noexcept;

  String m_path;
  QXFileHandle m_handle;
  bool m_owns;
  uint32_t m_mode;
  WriterLock* m_writerLock;  // shared by every stream of the process on the file
  sync::Mutex* m_lock;       // one reference held, or null
};

}  // namespace qx::io

#endif  // QX_IO_FILESTREAMS_H
