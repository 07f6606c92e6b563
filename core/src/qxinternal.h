// Internal ground floor of the core library: the core exception, the root
// of reference-counted internal objects and the exception boundary of
// exported functions.
#ifndef QXCORE_QXINTERNAL_H
#define QXCORE_QXINTERNAL_H

#include <qxcore/qxtypes.h>

#include <atomic>
#include <new>

#include "qxsys.h"  // the last native error and the errno mapping

#include <string>

namespace qx::core {
// The folder a test put in place of the library's own (true when set).
QX_HIDDEN bool testLibraryFolder(std::string* folder);
}  // namespace qx::core

// The result code carried by an exception thrown inside the core library.
class QX_HIDDEN EQXCoreException {
 public:
  explicit EQXCoreException(QXRESULT code) : m_code(code) {}
  QXRESULT code() const { return m_code; }

 private:
  QXRESULT m_code;
};

// Root of the core's reference-counted internal objects. The count starts at
// 0; the release that brings it to 0 deletes the object.
class QX_HIDDEN CQXCoreRefCounted {
 public:
  CQXCoreRefCounted() = default;
  CQXCoreRefCounted(const CQXCoreRefCounted&) = delete;
  CQXCoreRefCounted& operator=(const CQXCoreRefCounted&) = delete;
  virtual ~CQXCoreRefCounted() = default;

  int32_t addRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t release() {
    int32_t n = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
      // The destructor is virtual, so deleting through this base is right;
      // g++ 12 cannot see that when the base sits at an offset of a
      // multiply-derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
      delete this;
#pragma GCC diagnostic pop
    }
    return n;
  }
  int32_t refCount() const { return m_refCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_refCount{0};
};

// Exception boundary of an exported function: an EQXCoreException gives its
// code, std::bad_alloc gives E_OUTOFMEMORY, anything else E_FAIL.
#define QX_CORE_TRY try {
#define QX_CORE_CATCH                         \
  }                                           \
  catch (const EQXCoreException& qx_ex_) {    \
    return qx_ex_.code();                     \
  }                                           \
  catch (const std::bad_alloc&) {             \
    return QX_E_OUTOFMEMORY;                  \
  }                                           \
  catch (...) {                               \
    return QX_E_FAIL;                         \
  }

#endif  // QXCORE_QXINTERNAL_H
