// The plug-in's entry points over its class table.
#include <qx/qcom/PluginEntry.h>

#include "creator.h"

QX_PLUGIN_MODULE(QCOMSRB::classTable());

namespace QCOMSRB {
qx::qcom::Module* proxyModule() noexcept { return qxPluginModule(); }
QXModuleCallback proxyModuleIdentity() noexcept { return qxPluginModuleIdentity(); }
}  // namespace QCOMSRB
