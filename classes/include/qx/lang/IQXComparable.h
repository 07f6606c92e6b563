// Component interface through which component code compares and hashes
// objects of the class library.
#ifndef QX_LANG_IQXCOMPARABLE_H
#define QX_LANG_IQXCOMPARABLE_H

#include <qx/qxclasses.h>

// {72038029-FA65-4255-A916-1C5680ACFEBF}
QXCLASSES_EXTERN_C const QXIID IID_IQXComparable;

// Slots 0-2 of IQXUnknown, then 3 CompareTo, 4 HashCode.
struct IQXComparable : public IQXUnknown {
  // *order: negative, 0 or positive as this object sorts before, with or
  // after `other`.
  virtual QXRESULT CompareTo(const IQXUnknown* other, int32_t* order) = 0;
  virtual QXRESULT HashCode(uint32_t* hash) = 0;
};

#endif  // QX_LANG_IQXCOMPARABLE_H
