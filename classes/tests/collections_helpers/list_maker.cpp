// Test helper: makes a list of boxed numbers and hands it out with one
// reference for the caller.
#include <qx/collections/ArrayList.h>
#include <qx/lang/Integer32.h>

extern "C" QX_EXPORT IQXUnknown* qxtestCollMakeList(int32_t count) {
  using qx::collections::qcom::ArrayList;
  using qx::collections::qcom::List;
  ArrayList* list = new ArrayList();
  list->AddRef();
  for (int32_t i = 0; i < count; ++i) {
    qx::Reference<qx::Integer32> number(new qx::Integer32(i));
    list->add(number->GetUnknown());
  }
  return static_cast<List*>(list);
}
