// The crypto provider plug-in: one class, the provider.
#include <qx/qcom/PluginEntry.h>

#include "provider.h"

namespace {

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qlcryptprov::CQXCSPProvider>(CLSID_QXCSPProvider),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
