// The class-library test plug-in, built twice from this source under two
// names (the same internal symbol names in both).
#include <sched.h>

#include <atomic>

#include <qx/lang/Object.h>
#include <qx/qcom/PluginEntry.h>

#include "classplugin.h"

namespace {

using qxclassplugin::IQxClassPluginInfo;

// Has internal linkage, so each of the two built plug-ins counts for itself. Atomic because
// several threads can be inside the creator at once.
std::atomic<int32_t> g_creations{0};

// Serves as the base of the three table classes, which add only their names. Both bases lead to
// IQXUnknown, so the interface has its own offset in the object and needs a row in the interface
// table.
class InfoObject : public qx::Object, public IQxClassPluginInfo {
 public:
  const void* Identity() override { return qxPluginModuleIdentity(); }
  const void* ModuleAddress() override { return qxPluginModule(); }
  int32_t ClassObjectCreations() override { return g_creations.load(); }
  // Answers -1 when there is no module object, which a test can tell from a lock count of zero.
  int32_t ModuleLockCount() override { return qxPluginModule() ? qxPluginModule()->GetLockCount() : -1; }
  QXRESULT ProbeCore() override {
    // Differs from the ids in the class table only in its last byte, 0xFF, which no row uses.
    const QXCLSID unregistered = {0x3C9D2A41, 0x7B15, 0x4E08, {0x9F, 0x21, 0x6A, 0x0D, 0x54, 0xE3, 0xB7, 0xFF}};
    void* out = nullptr;
    return QXModuleComGetClassObject(qxPluginModuleIdentity(), unregistered, IID_IQXUnknown, &out);
  }

  static const qx::qcom::InterfaceData* GetComIntfMap() {
    // One row for the interface added here, then the chain to the rows of qx::Object, then the end
    // row that closes the table.
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(qxclassplugin::kIidInfo, qx::qcom::interfaceOffset<IQxClassPluginInfo, InfoObject>()),
        qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
    return table;
  }
};

class FullObject : public InfoObject {
 public:
  static const QXWCHAR* GetComProgID() noexcept { return qxclassplugin::kProgIdFull; }
  static const QXWCHAR* GetComDescription() noexcept { return qxclassplugin::kDescriptionFull; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return qxclassplugin::kViProgIdFull; }
};

// No instance comes from its class object, since the creator set for its row fails before there is
// one.
class FailingObject : public InfoObject {
 public:
  static const QXWCHAR* GetComProgID() noexcept { return qxclassplugin::kProgIdFailing; }
};

class NoProgIdObject : public InfoObject {
 public:
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return qxclassplugin::kViProgIdNoProgId; }
};

// Row 1's class objects are counted; the yields widen the window in which
// racing first callers could each run the creator.
QXRESULT countingClassObject(qx::qcom::Module* module, void* data, QXREFIID iid, void** out) {
  // Counted on entry, before the yields, so a caller that loses a race still shows up in the
  // number.
  g_creations.fetch_add(1);
  for (int i = 0; i < 100; ++i) sched_yield();
  return qx::qcom::createClassObject<>(module, data, iid, out);
}

// Clears the out pointer before failing, so the caller is not left with a stale value.
QXRESULT failingClassObject(qx::qcom::Module*, void*, QXREFIID, void** out) {
  *out = nullptr;
  return E_OUTOFMEMORY;
}

// Works on a copy of the row and replaces just the creator; the id and names from classEntry stay.
// It must remain constexpr, because the constinit table below is built through it.
constexpr qx::qcom::ClassData withClassObject(qx::qcom::ClassData row, qx::qcom::ClassObjectCreator create) {
  row.createClassObject = create;
  return row;
}

// Being constinit, the table is complete before any dynamic initialiser of the library runs. New
// rows go before the end entry.
constinit qx::qcom::ClassData s_classes[] = {
    withClassObject(qx::qcom::classEntry<FullObject>(qxclassplugin::kClsidFull), &countingClassObject),
    withClassObject(qx::qcom::classEntry<FailingObject>(qxclassplugin::kClsidFailing), &failingClassObject),
    qx::qcom::classEntry<NoProgIdObject>(qxclassplugin::kClsidNoProgId),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
