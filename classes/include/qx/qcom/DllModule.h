// The module of a plug-in library: Module's registration plus the
// in-process server entry that component creation loads the library by.
#ifndef QX_QCOM_DLLMODULE_H
#define QX_QCOM_DLLMODULE_H

#include <qx/qcom/Module.h>

namespace qx::qcom {

class QXCLASSES_API DllModule : public Module {
 public:
  explicit DllModule(ClassData* classTable);
  ~DllModule() override;

  // Module's entries, then CLSID\{...}\InprocServer32 = path.
  QXRESULT RegisterClassEntry(const ClassData* row, const String& path) override;
};

}  // namespace qx::qcom

#endif  // QX_QCOM_DLLMODULE_H
