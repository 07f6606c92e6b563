// The document model plug-in's glue: its class table and entry routine.
#include <qx/qcom/PluginEntry.h>

#include "dom.h"

namespace {

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qxdom::CQXXmlDOMImplementation>(CLSID_CQXXmlDOMImplementation),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
