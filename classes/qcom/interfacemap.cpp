// The interface-table walk.
#include <cstring>

#include <qx/lang/Object.h>
#include <qx/qcom/InterfaceMap.h>

namespace qx::qcom {

// Answers an interface request by walking the table row by row: IID_IQXUnknown bypasses the table,
// an offset row yields a pointer inside the object, and other entries are called as functions.
// Pointers computed here get their AddRef at the end; a callback's S_OK returns without one.
QXRESULT QueryInterfaceMap(const InterfaceData* table, ComObject* object, QXREFIID iid,
                           void** out) {
  if (out == nullptr) return E_POINTER;
  IQXUnknown* answer = nullptr;
  if (std::memcmp(&iid, &IID_IQXUnknown, sizeof(QXIID)) == 0) {
    answer = object->GetUnknown();
  } else {
    for (const InterfaceData* row = table;; ++row) {
      if (row == nullptr || row->entry == kInterfaceEnd) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      if (row->iid != nullptr && std::memcmp(row->iid, &iid, sizeof(QXIID)) != 0) continue;
      if (row->entry == kInterfaceOffset) {
        answer = reinterpret_cast<IQXUnknown*>(reinterpret_cast<char*>(object) + row->data);
        break;
      }
      InterfaceCallback callback = reinterpret_cast<InterfaceCallback>(row->entry);
      QXRESULT hr = callback(object, iid, out, static_cast<uint32_t>(row->data));
      if (hr == S_OK) return S_OK;
      // A row with a null iid is tried for every request, so its failure only moves the walk on.
      if (QX_FAILED(hr) && row->iid != nullptr) {
        *out = nullptr;
        return hr;
      }
    }
  }
  answer->AddRef();
  *out = answer;
  return S_OK;
}

}  // namespace qx::qcom
