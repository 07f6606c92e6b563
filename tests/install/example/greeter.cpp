// The example plug-in: one class, registered under its ProgID by
// DllRegisterServer (qxregsvr).
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/qcom/PluginEntry.h>

#include <algorithm>

#include "greeter.h"

namespace {

// Answers a caller's name with a greeting written into the caller's own buffer, while the tables
// tie the class to its ProgID, class id and interface id.
class Greeter : public qx::Object, public IExampleGreeter {
 public:
  QXRESULT Greet(const QXWCHAR* name, QXWCHAR* out, int32_t size) override {
    // An empty name passes and gives "Hello, !".
    if (name == nullptr || out == nullptr) return E_POINTER;
    // No exception may leave a component's method: it becomes a result.
    return qx::callAtBoundary([&]() -> QXRESULT {
      const qx::String text = qx::String(u"Hello, ") + name + u"!";
      const int32_t length = text.getLength();
      // The length excludes the terminator, so equality is already too long: "Hello, world!" has
      // 13 characters and needs size 14. A refusal leaves out untouched.
      if (length >= size) return E_INVALIDARG;
      std::copy_n(text.getData(), length, out);
      out[length] = 0;
      return S_OK;
    });
  }

  static const QXWCHAR* GetComProgID() noexcept { return kGreeterProgId; }
  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(kIidGreeter, qx::qcom::interfaceOffset<IExampleGreeter, Greeter>()),
        qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
    return table;
  }
};

// constinit forces compile-time initialisation, so the table is ready before dynamic initialisers
// run.
constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<Greeter>(kClsidGreeter),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
