// Libraries bound by name at run time: an export of a loaded library as a
// typed function, and an owner that closes the library it holds when it
// goes out of scope.
#ifndef QLCLIENT_LIBBIND_H
#define QLCLIENT_LIBBIND_H

#include <qlclient/corehandle.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxtypes.h>

namespace qlclient {

// *function becomes the export `name` of `library`: true when there is
// one; null and false when the library or the export is missing.
template <class F>
bool BindSymbol(QXHandle library, const QXWCHAR* name, F* function) {
  void* symbol = nullptr;
  if (library == QX_INVALID_HANDLE || QX_FAILED(QXLibGetSymbol(library, name, &symbol)) || !symbol) {
    *function = nullptr;
    return false;
  }
  *function = reinterpret_cast<F>(symbol);
  return true;
}

// A loaded library, closed (QXLibClose) when the owner ends or takes
// another; release() hands it back without closing.
class LibraryOwner : public CoreHandle<QXHandle, &QXLibClose> {
 public:
  using CoreHandle::CoreHandle;
  template <class F>
  bool bind(const QXWCHAR* name, F* function) const {
    return BindSymbol(get(), name, function);
  }
};

}  // namespace qlclient

#endif  // QLCLIENT_LIBBIND_H
