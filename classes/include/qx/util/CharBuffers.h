// Char buffers: the abstract base that joins the class face to the
// IQXCharBuffer face, the growable heap buffer and the read-only wrap.
//
// A char buffer holds and counts exactly the elements its user put in; it
// never adds a terminator of its own. Not thread-safe (reference counts
// are): callers that share one serialise its use.
#ifndef QX_UTIL_CHARBUFFERS_H
#define QX_UTIL_CHARBUFFERS_H

#include <qx/lang/Object.h>
#include <qx/util/IQXBuffer.h>

namespace qx::util {

class QXCLASSES_API AbstractCharBuffer : public Object, public ICharBuffer {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  ~AbstractCharBuffer() override;

  // Class face: failures are thrown.
  virtual int32_t getLength() const = 0;
  virtual const char16_t* getData() const = 0;
  virtual const char16_t* getReadLock() const = 0;
  virtual void releaseReadLock() const = 0;
  virtual bool isWritable() const = 0;
  virtual char16_t* getWriteLock(int32_t minimumLength) = 0;
  virtual char16_t* ensureCapacity(int32_t capacity) = 0;
  virtual void releaseWriteLock(int32_t length) = 0;
  virtual void freeExtra() = 0;

  bool isEmpty() const { return getLength() == 0; }

  // Component face over the class face: exceptions become result codes.
  int32_t GetLength() const override;
  const char16_t* GetData() const override;
  QXRESULT GetReadLock(const char16_t** data) const override;
  QXRESULT ReleaseReadLock() const override;
  QXBOOL16 IsWritable() const override;
  QXRESULT GetWriteLock(int32_t minimumLength, char16_t** data) override;
  QXRESULT EnsureCapacity(int32_t capacity, char16_t** data) override;
  QXRESULT ReleaseWriteLock(int32_t length) override;
  QXRESULT FreeExtra() override;

  static const qcom::InterfaceData* GetComIntfMap();

  ICharBuffer* asCharBuffer() noexcept { return this; }
  const ICharBuffer* asCharBuffer() const noexcept { return this; }

 protected:
  AbstractCharBuffer() noexcept;
  AbstractCharBuffer(const AbstractCharBuffer& other) noexcept;
  AbstractCharBuffer& operator=(const AbstractCharBuffer&) noexcept { return *this; }
};

// A growable buffer in a block of its own (malloc/realloc/free). The
// capacity is 0 or a multiple of 16; the block is null exactly when the
// capacity is 0.
class QXCLASSES_API RWCharBuffer : public AbstractCharBuffer {
 public:
  RWCharBuffer() noexcept;
  explicit RWCharBuffer(int32_t capacity);
  // Copies `length` elements (none when length <= 0) into a block of
  // max(capacity, length) rounded up.
  RWCharBuffer(const char16_t* data, int32_t length, int32_t capacity);
  RWCharBuffer(const RWCharBuffer& other);
  // Through the virtual write lock, so a locking subclass is locked for it.
  RWCharBuffer& operator=(const RWCharBuffer& other);
  ~RWCharBuffer() override;

  int32_t getLength() const override;
  const char16_t* getData() const override;
  const char16_t* getReadLock() const override;
  void releaseReadLock() const override;
  bool isWritable() const override;
  char16_t* getWriteLock(int32_t minimumLength) override;
  char16_t* ensureCapacity(int32_t capacity) override;
  // A length above the capacity is refused (qx::ResultException with
  // E_INVALIDARG) and changes nothing; a negative one keeps the length.
  void releaseWriteLock(int32_t length) override;
  void freeExtra() override;

  int32_t GetLength() const override;
  const char16_t* GetData() const override;
  QXBOOL16 IsWritable() const override;

  int32_t getCapacity() const noexcept { return m_capacity; }

  // n rounded up to a multiple of 16 (0 for n <= 0); qx::ResultException
  // with E_INVALIDARG when that does not fit in 32 bits.
  static int32_t adjustCapacity(int32_t n);

 protected:
  void allocBuffer(int32_t n);
  void reallocBuffer(int32_t n);
  void freeBuffer() noexcept;

  char16_t* m_data;
  int32_t m_capacity;
  int32_t m_length;
};

// A read-only view of memory owned by somebody else, who keeps it alive and
// unchanged while the buffer exists.
class QXCLASSES_API ROCharBuffer : public AbstractCharBuffer {
 public:
  ROCharBuffer() noexcept;
  // The capacity is not used.
  ROCharBuffer(const char16_t* data, int32_t length, int32_t capacity = 0) noexcept;
  ROCharBuffer(const ROCharBuffer& other) noexcept;
  ROCharBuffer& operator=(const ROCharBuffer& other) noexcept;
  ~ROCharBuffer() override;

  int32_t getLength() const override;
  const char16_t* getData() const override;
  const char16_t* getReadLock() const override;
  void releaseReadLock() const override;
  bool isWritable() const override;
  // The three write operations throw qx::ReadOnlyException.
  char16_t* getWriteLock(int32_t minimumLength) override;
  char16_t* ensureCapacity(int32_t capacity) override;
  void releaseWriteLock(int32_t length) override;
  void freeExtra() override;

  int32_t GetLength() const override;
  const char16_t* GetData() const override;
  QXRESULT GetReadLock(const char16_t** data) const override;
  QXRESULT ReleaseReadLock() const override;
  QXBOOL16 IsWritable() const override;
  // E_NOTIMPL with a null out pointer.
  QXRESULT GetWriteLock(int32_t minimumLength, char16_t** data) override;
  QXRESULT EnsureCapacity(int32_t capacity, char16_t** data) override;
  QXRESULT ReleaseWriteLock(int32_t length) override;
  QXRESULT FreeExtra() override;

 protected:
  const char16_t* m_data;
  int32_t m_length;
};

}  // namespace qx::util

#endif  // QX_UTIL_CHARBUFFERS_H
