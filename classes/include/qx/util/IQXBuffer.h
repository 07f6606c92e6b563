// The component interfaces through which text and bytes cross interfaces.
//
// The callee fills the caller's buffer: GetWriteLock with a minimum length
// (or EnsureCapacity) for a pointer with enough room, write, then
// ReleaseWriteLock with the new length. The pointer stays valid until the
// next call that may reallocate.
#ifndef QX_UTIL_IQXBUFFER_H
#define QX_UTIL_IQXBUFFER_H

#include <qx/qxclasses.h>

// {1F2639A2-1EBC-4E20-8560-0AA59F8ACB39}
QXCLASSES_EXTERN_C const QXIID IID_IQXCharBuffer;
// {BD454BEB-D847-40F3-AABF-3083AC2AC54B}
QXCLASSES_EXTERN_C const QXIID IID_IQXByteBuffer;

// Wide characters (UTF-16 units). Slots 3-11 after those of IQXUnknown.
struct IQXCharBuffer : public IQXUnknown {
  virtual int32_t GetLength() const = 0;
  virtual const char16_t* GetData() const = 0;
  virtual QXRESULT GetReadLock(const char16_t** data) const = 0;
  virtual QXRESULT ReleaseReadLock() const = 0;
  virtual QXBOOL16 IsWritable() const = 0;
  virtual QXRESULT GetWriteLock(int32_t minimumLength, char16_t** data) = 0;
  virtual QXRESULT EnsureCapacity(int32_t capacity, char16_t** data) = 0;
  // A negative length keeps the length.
  virtual QXRESULT ReleaseWriteLock(int32_t length) = 0;
  virtual QXRESULT FreeExtra() = 0;
};

// Signed bytes; the same slots.
struct IQXByteBuffer : public IQXUnknown {
  virtual int32_t GetLength() const = 0;
  virtual const int8_t* GetData() const = 0;
  virtual QXRESULT GetReadLock(const int8_t** data) const = 0;
  virtual QXRESULT ReleaseReadLock() const = 0;
  virtual QXBOOL16 IsWritable() const = 0;
  virtual QXRESULT GetWriteLock(int32_t minimumLength, int8_t** data) = 0;
  virtual QXRESULT EnsureCapacity(int32_t capacity, int8_t** data) = 0;
  virtual QXRESULT ReleaseWriteLock(int32_t length) = 0;
  virtual QXRESULT FreeExtra() = 0;
};

namespace qx::util {
// The names under which class methods take the interfaces.
typedef ::IQXCharBuffer ICharBuffer;
typedef ::IQXByteBuffer IByteBuffer;
}  // namespace qx::util

// Copies the source's text into the destination and returns the
// destination's ReleaseWriteLock result. A failure is returned, never
// thrown (the function is a flat export that components call), after every
// lock taken is released. Copying a buffer
// onto itself takes only its write lock; the two locks are taken in address
// order, so copies in opposite directions on two threads cannot deadlock.
QXCLASSES_EXTERN_C QXRESULT QXCopyCharBuffer(IQXCharBuffer* destination, IQXCharBuffer* source);

#endif  // QX_UTIL_IQXBUFFER_H
