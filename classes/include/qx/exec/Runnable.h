// The code a qx::exec::Thread runs.
#ifndef QX_EXEC_RUNNABLE_H
#define QX_EXEC_RUNNABLE_H

#include <qx/lang/Class.h>

namespace qx::exec {

struct QXCLASSES_API IRunnable : public IQXUnknown {
  // Its answer becomes the thread's result.
  virtual void* run() = 0;
};

// The rows of this namespace for the class registry ("CQXRunnable",
// "CQXThread", neither with a creator), ended by a row whose type is null.
QXCLASSES_API const ClassTableRow* execClassTable() noexcept;

}  // namespace qx::exec

#endif  // QX_EXEC_RUNNABLE_H
