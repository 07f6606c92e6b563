// A stand-in for the client message bundle: the rows the support library's
// tests look up, with the client bundle's texts.
#include <qx/collections/StringHashMap.h>
#include <qx/i18n/StringBundle.h>
#include <qx/qcom/PluginEntry.h>

#include "clientbundle.h"

namespace {

qx::Reference<qx::collections::StringHashMap> makeMap(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows) {
  qx::Reference<qx::collections::StringHashMap> map(new qx::collections::StringHashMap());
  for (const auto& row : rows) {
    qx::Reference<qx::String> text(new qx::String(row.second));
    map->put(qx::String(row.first), text.get());
  }
  return map;
}

class ClientBundle : public qx::i18n::StringMapBundle {
 public:
  ClientBundle()
      : StringMapBundle(makeMap({
                                    {u"QX_CLIENT_6", u"Local"},
                                    {u"QX_CLIENT_14", u"yes"},
                                    {u"QX_CLIENT_226", u"%hu: %s(). Unknown SRB format (%hu)."},
                                    {u"QX_CLIENT_243", u"The Quillet.SQL database login attempt failed with status code %d."},
                                    {u"QX_CLIENT_246", u"Password:"},
                                })
                            .get(),
                        qx::Reference<qx::i18n::Locale>(new qx::i18n::Locale(u"en_US")).get()) {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<ClientBundle>(kTestClientBundle),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
