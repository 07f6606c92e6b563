// Test helper: reads a list made in another library and drops the reference
// it was given.
#include <qx/collections/ArrayList.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>

extern "C" QX_EXPORT QXRESULT qxtestCollUseAndRelease(IQXUnknown* unknown, int32_t* sum,
                                                      uint32_t* hash) {
  using namespace qx::collections::qcom;
  // The library's classes are the same types here.
  List* list = dynamic_cast<List*>(unknown);
  if (list == nullptr || dynamic_cast<ArrayList*>(unknown) == nullptr) return E_NOINTERFACE;
  return qx::callAtBoundary([&] {
    *sum = 0;
    qx::Reference<ConstIterator> it = list->createConstIterator();
    while (it->hasNext()) {
      qx::Reference<IQXUnknown> element = it->next();
      auto* number = dynamic_cast<qx::Integer32*>(qx::Object::fromUnknown(element.get()));
      if (number == nullptr) throw qx::CastFailedException();
      *sum += static_cast<int32_t>(*number);
    }
    *hash = list->hashCode();
    it.reset();
    list->Release();
  });
}
