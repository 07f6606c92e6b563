// The crypto manager plug-in: one class, the manager component.
#include <qx/qcom/PluginEntry.h>

#include "manager.h"

namespace {

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qlcryptmgr::CQXCManager>(CLSID_QXCManager),
    qx::qcom::classEntryEnd(),
};

// What the manager's objects lock while they live.
const bool s_moduleKnown =
    (qlcryptmgr::SetModuleSource(+[]() noexcept -> qx::qcom::Module* { return qxPluginModule(); }), true);

}  // namespace

QX_PLUGIN_MODULE(s_classes);
