// Interface tables and the walk that every QueryInterface of the library
// and its plug-ins runs over them.
#ifndef QX_QCOM_INTERFACEMAP_H
#define QX_QCOM_INTERFACEMAP_H

#include <qx/qxclasses.h>

namespace qx {
class ComObject;

namespace qcom {

// A callback row's function: (the object, the IID asked for, the out
// pointer, the row's data). On S_OK it has set *out and taken the
// reference itself.
typedef QXRESULT (*InterfaceCallback)(ComObject* object, QXREFIID iid, void** out, uint32_t data);

// One row of a class's static interface table. A table ends with a row
// whose entry is 0; entry 1 is an offset row, anything else a callback. A
// null iid matches every IID (chain rows).
struct InterfaceData {
  const QXIID* iid;
  uintptr_t entry;
  uintptr_t data;
};

constexpr uintptr_t kInterfaceEnd = 0;
constexpr uintptr_t kInterfaceOffset = 1;

// Byte offset of the Face sub-object inside a Cls object. Computed on a
// fake address with static_cast (not offsetof, which is undefined for
// classes with virtual functions and multiple bases).
template <class Face, class Cls>
inline uintptr_t interfaceOffset() noexcept {
  char* const base = reinterpret_cast<char*>(0x1000);
  return static_cast<uintptr_t>(
      reinterpret_cast<char*>(static_cast<Face*>(reinterpret_cast<Cls*>(base))) - base);
}

inline InterfaceData offsetRow(const QXIID& iid, uintptr_t offset) noexcept {
  return InterfaceData{&iid, kInterfaceOffset, offset};
}

inline InterfaceData callbackRow(const QXIID* iid, InterfaceCallback callback,
                                 uint32_t data = 0) noexcept {
  return InterfaceData{iid, reinterpret_cast<uintptr_t>(callback), data};
}

inline InterfaceData endRow() noexcept { return InterfaceData{nullptr, kInterfaceEnd, 0}; }

// Walks the interface table of Base: the callback of a chain row.
template <class Base>
QXRESULT chainToBase(ComObject* object, QXREFIID iid, void** out, uint32_t);

// The chain row that lets Base answer what a derived class does not.
template <class Base>
inline InterfaceData chainRow() noexcept {
  return callbackRow(nullptr, &chainToBase<Base>, 0);
}

}  // namespace qcom
}  // namespace qx

// The walk: E_POINTER for a null out; IQXUnknown answers the object
// itself; otherwise the rows in order. What is handed out is AddRef'ed.
namespace qx::qcom {
QXCLASSES_API QXRESULT QueryInterfaceMap(const InterfaceData* table, ComObject* object,
                                         QXREFIID iid, void** out);

template <class Base>
QXRESULT chainToBase(ComObject* object, QXREFIID iid, void** out, uint32_t) {
  return QueryInterfaceMap(Base::GetComIntfMap(), object, iid, out);
}
}  // namespace qx::qcom

#endif  // QX_QCOM_INTERFACEMAP_H
