// The CP932 plug-in: one codec class, created by ProgID
// "Quillet.CharCodec.CP932" (and through the aliases MS932 and WINDOWS-31J).
#include <qx/qcom/PluginEntry.h>

#include "cp932codec.h"

namespace {

// {62E0B221-8259-466B-9A26-E6B1928E46F3}
constexpr QXCLSID kClsidCP932 = {0x62E0B221, 0x8259, 0x466B, {0x9A, 0x26, 0xE6, 0xB1, 0x92, 0x8E, 0x46, 0xF3}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qxcp932::CQXCharCodecCP932>(kClsidCP932),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
