// The general message bundle ("DTMSG"): the status texts of the engines,
// the router, the communications layer and the administration API, and a
// few captions and prompts of tools, in en_US and ja_JP.
#include <qx/qcom/PluginEntry.h>

#include "../common/message_bundle.h"

namespace {

#include "qlmessages_tables.inc"

qlbundles::TableMap g_dtmsgEnUS(kDTMSG_en_US);
qlbundles::TableMap g_dtmsgJaJP(kDTMSG_ja_JP);

QL_MESSAGE_BUNDLE_CLASS(DTMSG, en_US, g_dtmsgEnUS, false);
QL_MESSAGE_BUNDLE_CLASS(DTMSG, ja_JP, g_dtmsgJaJP, true);

// {CA643EF0-F686-4E32-8586-D49A6055D174}
constexpr QXCLSID kClsidDtmsgEnUS = {0xCA643EF0, 0xF686, 0x4E32, {0x85, 0x86, 0xD4, 0x9A, 0x60, 0x55, 0xD1, 0x74}};
// {5B55671F-C21F-4F08-856D-CEEE87075507}
constexpr QXCLSID kClsidDtmsgJaJP = {0x5B55671F, 0xC21F, 0x4F08, {0x85, 0x6D, 0xCE, 0xEE, 0x87, 0x07, 0x55, 0x07}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXRBDTMSGen_US>(kClsidDtmsgEnUS),
    qx::qcom::classEntry<CQXRBDTMSGja_JP>(kClsidDtmsgJaJP),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
