// The default comparator of the class library and its component face.
// Containers compare and hash their elements only through an IQXComparator.
#ifndef QX_UTIL_COMPARATOR_H
#define QX_UTIL_COMPARATOR_H

#include <qx/lang/Object.h>

// {176573E2-C217-4F04-AD8E-E677CA683245}
QXCLASSES_EXTERN_C const QXIID IID_IQXComparator;

// Slots 0-2 of IQXUnknown, then 3 Compare, 4 Hash.
struct IQXComparator : public IQXUnknown {
  // *order: negative, 0 or positive as a sorts before, with or after b.
  virtual QXRESULT Compare(const IQXUnknown* a, const IQXUnknown* b, int32_t* order) = 0;
  virtual QXRESULT Hash(const IQXUnknown* x, uint32_t* hash) = 0;
};

namespace qx::util {

// Compares through the first object's IQXComparable face and falls back to
// the addresses for objects without one (and for null).
class QXCLASSES_API Comparator : public Object, public IQXComparator {
 public:
  Comparator() noexcept;
  Comparator(const Comparator& other) noexcept;
  ~Comparator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // A new Comparator when this is exactly one; else CloneNotSupportedException.
  Object* clone() const override;
  // 0 when `other` is of the same dynamic type, else CastFailedException.
  int32_t compareTo(const Object& other) const override;
  // Same dynamic type.
  bool equals(const Object& other) const override;

  virtual int32_t compare(const Object& a, const Object& b) const;
  virtual uint32_t hash(const Object& x) const;

  // IQXComparator: the failure results of the objects' faces pass unchanged.
  QXRESULT Compare(const IQXUnknown* a, const IQXUnknown* b, int32_t* order) override;
  QXRESULT Hash(const IQXUnknown* x, uint32_t* hash) override;

  static const qcom::InterfaceData* GetComIntfMap();

  IQXComparator* getComparatorFace() noexcept { return this; }
};

}  // namespace qx::util

namespace qx::collections {
// The process-wide default comparator, made on first use and kept until the
// library is unloaded; every call hands out a new reference to it.
QXCLASSES_API Reference<IQXComparator> GetDefaultComparator();
}  // namespace qx::collections

// The older spelling of the same call.
class QXCLASSES_API CQXCollections {
 public:
  static qx::Reference<IQXComparator> getDefaultComparator();
};

#endif  // QX_UTIL_COMPARATOR_H
