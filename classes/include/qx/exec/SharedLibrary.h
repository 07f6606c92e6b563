// A shared library loaded on behalf of the class library's own module.
#ifndef QX_EXEC_SHAREDLIBRARY_H
#define QX_EXEC_SHAREDLIBRARY_H

#include <qx/lang/Object.h>

namespace qx::exec {

class QXCLASSES_API SharedLibrary : public Object {
 public:
  // qx::ResultException "Failed to open shared library." with the core's code.
  explicit SharedLibrary(const QXWCHAR* path);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() override;

  // qx::ResultException "Failed to get symbol." when it is not exported.
  void* getSymbol(const QXWCHAR* name) const;

 private:
  QXHandle m_handle;
};

}  // namespace qx::exec

#endif  // QX_EXEC_SHAREDLIBRARY_H
