// A stand-in for the settings bundle: a few rows in en_US whose texts
// differ from the catalogue's English defaults, so that a test sees which
// text it got.
#include <qx/qcom/PluginEntry.h>

#include "map_bundle.h"
#include "upibundle.h"

namespace {

class UpiBundle : public qxtest::FixedMapBundle {
 public:
  UpiBundle()
      : FixedMapBundle(
            {
                {u"UPI_STR_1", u"Local engine (bundle)"},
                {u"UPI_STR_30", u"System data (bundle)"},
                {u"UPI_CATEGORYINFO_4", u"Compatibility (bundle)"},
                {u"UPI_DISPINFO_BYTE_1", u"octets"},
                {u"UPI_DISPINFO_MILLISEC_SEC_3", u"seconds"},
                {u"UPI_DISPINFO_SYSTEM_DATA_3", u"When needed"},
                {u"QX_UPI_1", u"Uses the engine of this computer."},
            },
            u"en_US") {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<UpiBundle>(kTestUpiBundle),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
