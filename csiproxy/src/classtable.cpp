// The plug-in's class table: rows 2 to 9 (row 1, the creator, joins later).
#include "classes.h"

namespace QCOMSRB {

namespace {

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CDBAuthProxy>(CLSID_CDBAuthProxy),
    qx::qcom::classEntry<CDBRightsManagerProxy>(CLSID_CDBRightsManagerProxy),
    qx::qcom::classEntry<CDBPolicyManagerProxy>(CLSID_CDBPolicyManagerProxy),
    qx::qcom::classEntry<CDBEnumerationProxy>(CLSID_CDBEnumerationProxy),
    qx::qcom::classEntry<CDBAuthStub>(CLSID_CDBAuthStub),
    qx::qcom::classEntry<CDBRightsManagerStub>(CLSID_CDBRightsManagerStub),
    qx::qcom::classEntry<CDBPolicyManagerStub>(CLSID_CDBPolicyManagerStub),
    qx::qcom::classEntry<CDBEnumerationStub>(CLSID_CDBEnumerationStub),
    qx::qcom::classEntryEnd(),
};

constexpr int kProxyRows = 4;

}  // namespace

qx::qcom::ClassData* classTable() noexcept { return s_classes; }

const qx::qcom::ClassData* proxyRow(const QXCLSID& clsid) noexcept {
  for (int i = 0; i < kProxyRows; ++i)
    if (std::memcmp(s_classes[i].clsid, &clsid, sizeof(QXCLSID)) == 0) return &s_classes[i];
  return nullptr;
}

}  // namespace QCOMSRB
