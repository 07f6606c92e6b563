// The message bundle of the administration settings catalogue
// ("UPIResourceBundle"): setting names and help texts, category names and
// the words of the unit and selection lists, in en_US and ja_JP.
#include <qx/qcom/PluginEntry.h>

#include "../common/message_bundle.h"

namespace {

#include "qladminmsgs_tables.inc"

qlbundles::TableMap g_upiEnUS(kUPIResourceBundle_en_US);
qlbundles::TableMap g_upiJaJP(kUPIResourceBundle_ja_JP);

QL_MESSAGE_BUNDLE_CLASS(UPIResourceBundle, en_US, g_upiEnUS, false);
QL_MESSAGE_BUNDLE_CLASS(UPIResourceBundle, ja_JP, g_upiJaJP, true);

// {04AECEF8-93E5-4DAD-86BC-617D7151195D}
constexpr QXCLSID kClsidUpiEnUS = {0x04AECEF8, 0x93E5, 0x4DAD, {0x86, 0xBC, 0x61, 0x7D, 0x71, 0x51, 0x19, 0x5D}};
// {8B833B71-9CAD-44C6-8B5D-6D2A3100E486}
constexpr QXCLSID kClsidUpiJaJP = {0x8B833B71, 0x9CAD, 0x44C6, {0x8B, 0x5D, 0x6D, 0x2A, 0x31, 0x00, 0xE4, 0x86}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXRBUPIResourceBundleen_US>(kClsidUpiEnUS),
    qx::qcom::classEntry<CQXRBUPIResourceBundleja_JP>(kClsidUpiJaJP),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
