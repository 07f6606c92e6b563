// Internal pieces shared by the thread and process managers.
#ifndef QXCORE_QXTHREADS_INTERNAL_H
#define QXCORE_QXTHREADS_INTERNAL_H

#include <qxcore/qxmutex.h>

#include <string>
#include <string_view>
#include <vector>

#include "qxinternal.h"

namespace qx::core {

// A core mutex usable with std::lock_guard. Creation failure throws.
class QX_HIDDEN CQXCoreLock {
 public:
  explicit CQXCoreLock(const char* name) {
    QXRESULT hr = QXMutexCreate(name, 0, &m_handle);
    if (QX_FAILED(hr)) throw EQXCoreException(hr);
  }
  ~CQXCoreLock() {
    if (m_handle != QX_INVALID_HANDLE) QXMutexDestroy(m_handle);
  }
  CQXCoreLock(const CQXCoreLock&) = delete;
  CQXCoreLock& operator=(const CQXCoreLock&) = delete;
  void lock() { QXMutexAcquire(m_handle); }
  void unlock() { QXMutexRelease(m_handle); }

 private:
  QXMutexHandle m_handle = QX_INVALID_HANDLE;
};

// Splits an argument text by the Windows command-line rules: blanks and
// tabs separate arguments outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting, 2n+1 give n and a
// literal quote; other backslashes are literal; inside quotes a doubled
// quote is a literal quote.
QX_HIDDEN std::vector<std::u16string> splitCommandLine(std::u16string_view text);

}  // namespace qx::core

#endif  // QXCORE_QXTHREADS_INTERNAL_H
