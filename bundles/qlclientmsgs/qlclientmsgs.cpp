// The message bundles of the client components ("ClientResourceBundle")
// and of the network client password utility ("ZoDuvOzir"), in en_US and
// ja_JP.
#include <qx/qcom/PluginEntry.h>

#include "../common/message_bundle.h"

namespace {

#include "qlclientmsgs_tables.inc"

qlbundles::TableMap g_clientEnUS(kClientResourceBundle_en_US);
qlbundles::TableMap g_clientJaJP(kClientResourceBundle_ja_JP);
qlbundles::TableMap g_zoDuvOzirEnUS(kZoDuvOzir_en_US);
qlbundles::TableMap g_zoDuvOzirJaJP(kZoDuvOzir_ja_JP);

QL_MESSAGE_BUNDLE_CLASS(ClientResourceBundle, en_US, g_clientEnUS, false);
QL_MESSAGE_BUNDLE_CLASS(ClientResourceBundle, ja_JP, g_clientJaJP, true);
QL_MESSAGE_BUNDLE_CLASS(ZoDuvOzir, en_US, g_zoDuvOzirEnUS, false);
// The password utility's Japanese texts stand alone: no English fallback.
QL_MESSAGE_BUNDLE_CLASS(ZoDuvOzir, ja_JP, g_zoDuvOzirJaJP, false);

// {80DCC8A9-BF10-4E96-B2B7-712C10F855B9}
constexpr QXCLSID kClsidClientEnUS = {0x80DCC8A9, 0xBF10, 0x4E96, {0xB2, 0xB7, 0x71, 0x2C, 0x10, 0xF8, 0x55, 0xB9}};
// {A98B5024-3FC2-45B9-B1C5-E3154FA402F0}
constexpr QXCLSID kClsidClientJaJP = {0xA98B5024, 0x3FC2, 0x45B9, {0xB1, 0xC5, 0xE3, 0x15, 0x4F, 0xA4, 0x02, 0xF0}};
// {D92A3AF6-69E0-4AE9-B311-7194447C200C}
constexpr QXCLSID kClsidZoDuvOzirEnUS = {0xD92A3AF6, 0x69E0, 0x4AE9, {0xB3, 0x11, 0x71, 0x94, 0x44, 0x7C, 0x20, 0x0C}};
// {709EEB57-5508-4016-B7B4-BF91F2C670B1}
constexpr QXCLSID kClsidZoDuvOzirJaJP = {0x709EEB57, 0x5508, 0x4016, {0xB7, 0xB4, 0xBF, 0x91, 0xF2, 0xC6, 0x70, 0xB1}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXRBClientResourceBundleen_US>(kClsidClientEnUS),
    qx::qcom::classEntry<CQXRBClientResourceBundleja_JP>(kClsidClientJaJP),
    qx::qcom::classEntry<CQXRBZoDuvOziren_US>(kClsidZoDuvOzirEnUS),
    qx::qcom::classEntry<CQXRBZoDuvOzirja_JP>(kClsidZoDuvOzirJaJP),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
