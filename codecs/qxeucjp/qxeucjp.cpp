// The EUC-JP plug-in: one codec class, created by ProgID
// "Quillet.CharCodec.EucJp" (the registry matches "EUCJP" as well).
#include <qx/qcom/PluginEntry.h>

#include "eucjpcodec.h"

namespace {

// {D7104B9D-1857-4480-95CA-841F59F3FD9D}
constexpr QXCLSID kClsidEucJp = {0xD7104B9D, 0x1857, 0x4480, {0x95, 0xCA, 0x84, 0x1F, 0x59, 0xF3, 0xFD, 0x9D}};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<qxeucjp::CQXCharCodecEucJp>(kClsidEucJp),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
