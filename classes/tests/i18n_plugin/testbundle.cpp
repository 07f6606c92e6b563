// A message-bundle plug-in for the bundle tests: two small map bundles.
#include <qx/collections/StringHashMap.h>
#include <qx/i18n/StringBundle.h>
#include <qx/qcom/PluginEntry.h>

#include "testbundle.h"

namespace {

qx::Reference<qx::collections::StringHashMap> makeMap(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows) {
  qx::Reference<qx::collections::StringHashMap> map(new qx::collections::StringHashMap());
  for (const auto& row : rows) {
    qx::Reference<qx::String> text(new qx::String(row.second));
    map->put(qx::String(row.first), text.get());
  }
  return map;
}

class BundleA : public qx::i18n::StringMapBundle {
 public:
  BundleA()
      : StringMapBundle(makeMap({{u"where", u"A"}, {u"greet", u"hello"}, {u"blank", u""}}).get(),
                        qx::Reference<qx::i18n::Locale>(new qx::i18n::Locale(u"en")).get()) {}
};

class BundleB : public qx::i18n::StringMapBundle {
 public:
  BundleB()
      : StringMapBundle(makeMap({{u"where", u"B"}}).get(),
                        qx::Reference<qx::i18n::Locale>(new qx::i18n::Locale(u"de")).get()) {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<BundleA>(kL1BundleA),
    qx::qcom::classEntry<BundleB>(kL1BundleB),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
