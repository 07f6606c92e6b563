// QXCopyCharBuffer: one char buffer's text into another.
#include <cstring>
#include <functional>

#include <qx/lang/Exception.h>
#include <qx/util/IQXBuffer.h>

QXRESULT QXCopyCharBuffer(IQXCharBuffer* destination, IQXCharBuffer* source) {
  if (destination == nullptr || source == nullptr) return E_POINTER;
  // Faces are compared, not identities: asking a buffer for its identity
  // would take and drop a reference, and deletes a buffer that nobody has
  // referenced yet (a string on the stack).
  const void* destinationId = destination;
  const void* sourceId = source;
  QXRESULT hr;

  if (destinationId == sourceId) {
    // One buffer: its write lock alone excludes everybody else, and asking
    // for its read lock as well would wait on ourselves. The length is read
    // under that lock: another writer may change it until then.
    char16_t* data = nullptr;
    hr = destination->GetWriteLock(0, &data);
    if (QX_FAILED(hr)) return hr;
    return destination->ReleaseWriteLock(destination->GetLength());
  }

  // The two locks are always taken in address order of the buffers. Each
  // length is read only under its buffer's lock.
  const bool destinationFirst = std::less<const void*>()(destinationId, sourceId);
  int32_t n = 0;
  char16_t* to = nullptr;
  const char16_t* from = nullptr;
  if (destinationFirst) {
    hr = destination->GetWriteLock(0, &to);
    if (QX_FAILED(hr)) return hr;
    const int32_t oldLength = destination->GetLength();
    hr = source->GetReadLock(&from);
    if (QX_FAILED(hr)) {
      destination->ReleaseWriteLock(oldLength);
      return hr;
    }
    n = source->GetLength();
    hr = destination->EnsureCapacity(n, &to);
    if (QX_FAILED(hr)) {
      source->ReleaseReadLock();
      destination->ReleaseWriteLock(oldLength);
      return hr;
    }
  } else {
    hr = source->GetReadLock(&from);
    if (QX_FAILED(hr)) return hr;
    n = source->GetLength();
    hr = destination->GetWriteLock(n, &to);
    if (QX_FAILED(hr)) {
      source->ReleaseReadLock();
      return hr;
    }
  }
  if (n > 0 && to != nullptr && from != nullptr) {
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof(char16_t));
  }
  hr = source->ReleaseReadLock();
  if (QX_FAILED(hr)) {
    destination->ReleaseWriteLock(n);
    return hr;
  }
  return destination->ReleaseWriteLock(n);
}
