// A stand-in for the catalog bundle: a few keys in en_US with texts that
// show which key was looked up, and one text longer than the error text.
#include <qx/qcom/PluginEntry.h>

#include "catbundle.h"
#include "map_bundle.h"

namespace {

const char16_t kLong[] =
    u"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    u"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    u"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789";

class CatalogBundle : public qxtest::FixedMapBundle {
 public:
  CatalogBundle()
      : FixedMapBundle(
            {
                {u"_ERR_TABLE_NOT_FOUND", u"Table not found (test bundle)"},
                {u"STR_QCATALOG_PREFIX_42", u"Forty-two (test bundle)"},
                {u"ERR_Failed", kLong},
                {u"STR_SPENG_ERRID", u"Caf\u00e9 (test bundle)"},
            },
            u"en_US") {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CatalogBundle>(kTestCatalogBundle),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
