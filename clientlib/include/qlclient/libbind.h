// Libraries bound by name at run time: an export of a loaded library as a
// typed function, and an owner that closes the library it holds when it
// goes out of scope.
#ifndef QLCLIENT_LIBBIND_H
#define QLCLIENT_LIBBIND_H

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
class LibraryOwner {
 public:
  LibraryOwner() noexcept = default;
  explicit LibraryOwner(QXHandle library) noexcept : m_library(library) {}
  ~LibraryOwner() { reset(); }
  LibraryOwner(LibraryOwner&& other) noexcept : m_library(other.release()) {}
  LibraryOwner& operator=(LibraryOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  LibraryOwner(const LibraryOwner&) = delete;
  LibraryOwner& operator=(const LibraryOwner&) = delete;

  QXHandle get() const noexcept { return m_library; }
  explicit operator bool() const noexcept { return m_library != QX_INVALID_HANDLE; }
  // Where a loading call writes the handle (an owned one is closed first).
  QXHandle* put() noexcept {
    reset();
    return &m_library;
  }
  QXHandle release() noexcept {
    const QXHandle library = m_library;
    m_library = QX_INVALID_HANDLE;
    return library;
  }
  void reset(QXHandle library = QX_INVALID_HANDLE) noexcept {
    if (m_library != QX_INVALID_HANDLE) QXLibClose(m_library);
    m_library = library;
  }
  template <class F>
  bool bind(const QXWCHAR* name, F* function) const {
    return BindSymbol(m_library, name, function);
  }

 private:
  QXHandle m_library = QX_INVALID_HANDLE;
};

}  // namespace qlclient

#endif  // QLCLIENT_LIBBIND_H
