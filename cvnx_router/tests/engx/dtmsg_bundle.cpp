// A stand-in for the general message bundle "DTMSG": the texts of the
// engine-service client's statuses, in en_US.
#include <qx/qcom/PluginEntry.h>

#include "../../../bundles/common/message_bundle.h"

namespace {

// Serves a fixed set of English message texts, looked up by their QX_MSG_ keys, as a loadable
// plugin. The declarations build on one another: the rows feed a table map, the bundle class is
// made over that map, and the class list offers the class to the plugin entry under its class id.
// The end marker must stay the last row.
constinit const qlbundles::MessageRow kDtmsgEnUS[] = {
    {QX_STR_LIT(u"QX_MSG_8500"), QX_STR_LIT(u"The engine-service client could not start.")},
    {QX_STR_LIT(u"QX_MSG_8502"), QX_STR_LIT(u"The administration library cannot be loaded.")},
    {QX_STR_LIT(u"QX_MSG_8503"), QX_STR_LIT(u"The administration library lacks its settings functions.")},
    {QX_STR_LIT(u"QX_MSG_8504"), QX_STR_LIT(u"A system semaphore or mutex could not be created.")},
    {QX_STR_LIT(u"QX_MSG_8505"), QX_STR_LIT(u"Registering with the engine service failed.")},
    {QX_STR_LIT(u"QX_MSG_8506"), QX_STR_LIT(u"Loading the engine failed.")},
    {QX_STR_LIT(u"QX_MSG_8507"), QX_STR_LIT(u"No valid engine-service session.")},
    {QX_STR_LIT(u"QX_MSG_8508"), QX_STR_LIT(u"Enabling record-level access failed.")},
    {QX_STR_LIT(u"QX_MSG_8509"), QX_STR_LIT(u"The engine did not finish its start in time.")},
    {QX_STR_LIT(u"QX_MSG_8514"), QX_STR_LIT(u"Unloading the engine failed.")},
    {QX_STR_LIT(u"QX_MSG_8517"), QX_STR_LIT(u"Ending the engine-service session failed.")},
    {QX_STR_LIT(u"QX_MSG_8518"), QX_STR_LIT(u"System memory could not be allocated.")},
    qlbundles::kEndOfTable,
};

qlbundles::TableMap g_dtmsgEnUS(kDtmsgEnUS);

// The class name CQXRBDTMSGen_US used in the class list is formed from the first two arguments, so
// changing either means changing it there.
QL_MESSAGE_BUNDLE_CLASS(DTMSG, en_US, g_dtmsgEnUS, false);

// {3C5B8E21-7A4D-4F0B-9E62-1D8A5C3F7B40}
constexpr QXCLSID kClsidDtmsgEnUS = {0x3C5B8E21, 0x7A4D, 0x4F0B, {0x9E, 0x62, 0x1D, 0x8A, 0x5C, 0x3F, 0x7B, 0x40}};

// The closing entry must stay last, after any class added.
constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXRBDTMSGen_US>(kClsidDtmsgEnUS),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
