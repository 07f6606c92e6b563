// The boundary of the support library's flat functions: no exception leaves
// them; the class library's exceptions become their result codes.
#ifndef QLCLIENT_SRC_GUARDED_H
#define QLCLIENT_SRC_GUARDED_H

#include <qx/lang/Exception.h>
#include <qxcore/qxtypes.h>

#include <new>

namespace qlclient::detail {

template <class F>
QXRESULT guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    const QXRESULT hr = qx::resultFromCurrentException();
    return QX_FAILED(hr) ? hr : QX_E_FAIL;
  }
}

}  // namespace qlclient::detail

#endif  // QLCLIENT_SRC_GUARDED_H
