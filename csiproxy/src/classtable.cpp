// The plug-in's class table: the creator, the proxies and the stubs.
#include "classes.h"
#include "creator.h"

namespace QCOMSRB {

namespace {

// Lists the creatable classes and finds a proxy's row by class id. Order matters: proxyRow
// searches by position, with the creator at index 0, the proxies at 1 to 4 and the stubs at 5 to
// 8. The end entry closes the table and must stay last.
constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CDBCsiProxyCreator>(CLSID_CDBCsiProxyCreator),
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

// Rows 2 to 5.
constexpr int kFirstProxyRow = 1;
// Must grow with each proxy added to the block above.
constexpr int kProxyRows = 4;

}  // namespace

qx::qcom::ClassData* classTable() noexcept { return s_classes; }

const qx::qcom::ClassData* proxyRow(const QXCLSID& clsid) noexcept {
  for (int i = kFirstProxyRow; i < kFirstProxyRow + kProxyRows; ++i)
    if (std::memcmp(s_classes[i].clsid, &clsid, sizeof(QXCLSID)) == 0) return &s_classes[i];
  // Reached for the creator's and the stubs' ids too, since their rows are not searched.
  return nullptr;
}

}  // namespace QCOMSRB
