// Test helper: a component class made in this library, with a module of
// its own that counts its live objects.
#include <atomic>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/qcom/Module.h>

namespace {

qx::qcom::Module g_module;
std::atomic<int32_t> g_destroyed{0};

class MadeHere : public qx::Object {
 public:
  ~MadeHere() override { g_destroyed.fetch_add(1); }
  uint32_t hashCode() const override { return 0x5eed; }
};

}  // namespace

extern "C" QX_EXPORT IQXUnknown* kernelMakeComponent() {
  MadeHere* object = new MadeHere;
  object->SetComModule(&g_module);
  object->AddRef();
  return object->GetUnknown();
}

extern "C" QX_EXPORT int32_t kernelModuleLockCount() { return g_module.GetLockCount(); }

extern "C" QX_EXPORT int32_t kernelDestroyedCount() { return g_destroyed.load(); }

extern "C" QX_EXPORT void kernelThrowResult() { throw qx::ResultException(E_INVALIDARG); }
