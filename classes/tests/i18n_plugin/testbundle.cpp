// A message-bundle plug-in for the bundle tests: two small map bundles.
#include <qx/qcom/PluginEntry.h>

#include "map_bundle.h"
#include "testbundle.h"

namespace {

class BundleA : public qxtest::FixedMapBundle {
 public:
  BundleA() : FixedMapBundle({{u"where", u"A"}, {u"greet", u"hello"}, {u"blank", u""}}, u"en") {}
};

class BundleB : public qxtest::FixedMapBundle {
 public:
  BundleB() : FixedMapBundle({{u"where", u"B"}}, u"de") {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<BundleA>(kL1BundleA),
    qx::qcom::classEntry<BundleB>(kL1BundleB),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
