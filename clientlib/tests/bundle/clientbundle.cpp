// A stand-in for the client message bundle: the rows the support library's
// tests look up, with the client bundle's texts.
#include <qx/qcom/PluginEntry.h>

#include "clientbundle.h"
#include "map_bundle.h"

namespace {

class ClientBundle : public qxtest::FixedMapBundle {
 public:
  ClientBundle()
      : FixedMapBundle(
            {
                {u"QX_CLIENT_6", u"Local"},
                {u"QX_CLIENT_14", u"yes"},
                {u"QX_CLIENT_226", u"%hu: %s(). Unknown SRB format (%hu)."},
                {u"QX_CLIENT_243", u"The Quillet.SQL database login attempt failed with status code %d."},
                {u"QX_CLIENT_246", u"Password:"},
            },
            u"en_US") {}
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<ClientBundle>(kTestClientBundle),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
