// The catalog message bundle ("QCatalog"): the texts of the dictionary
// operations of the administration API (the dictionary layer's errors, the
// SQL errors led by their SQLSTATE, the detail codes of the engines and
// layers below), in en_US and ja_JP.
#include <qx/qcom/PluginEntry.h>

#include "../common/message_bundle.h"

namespace {

#include "qlcatalogmsgs_tables.inc"

qlbundles::TableMap g_catalogEnUS(kQCatalog_en_US);
qlbundles::TableMap g_catalogJaJP(kQCatalog_ja_JP);

QL_MESSAGE_BUNDLE_CLASS(QCatalog, en_US, g_catalogEnUS, false);
QL_MESSAGE_BUNDLE_CLASS(QCatalog, ja_JP, g_catalogJaJP, true);

// {4E9753AC-E423-4FB0-890E-01970FE723AD}
constexpr QXCLSID kClsidCatalogEnUS = {0x4E9753AC, 0xE423, 0x4FB0, {0x89, 0x0E, 0x01, 0x97, 0x0F, 0xE7, 0x23, 0xAD}};
// {AB64868F-59D5-47D8-859E-EEA47FAF6724}
constexpr QXCLSID kClsidCatalogJaJP = {0xAB64868F, 0x59D5, 0x47D8, {0x85, 0x9E, 0xEE, 0xA4, 0x7F, 0xAF, 0x67, 0x24}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXRBQCatalogen_US>(kClsidCatalogEnUS),
    qx::qcom::classEntry<CQXRBQCatalogja_JP>(kClsidCatalogJaJP),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
