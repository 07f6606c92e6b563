// The component root interface and the class-factory interface.
//
// Component interfaces are pure abstract structs: their slots in the
// documented order, no data, no virtual destructor and no overloads, so
// that an interface pointer is a plain table of function pointers.
#ifndef QXCORE_QXUNKNOWN_H
#define QXCORE_QXUNKNOWN_H

#include <qxcore/qxtypes.h>

#ifdef __cplusplus

// Slots 0 QueryInterface, 1 AddRef, 2 Release.
struct IQXUnknown {
  virtual QXRESULT QueryInterface(QXREFIID iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;   // the new count
  virtual uint32_t Release() = 0;  // the new count; 0 when the object is gone
};

// Slots 3 CreateInstance, 4 LockServer after those of IQXUnknown.
struct IQXClassFactory : public IQXUnknown {
  virtual QXRESULT CreateInstance(IQXUnknown* outer, QXREFIID iid, void** out) = 0;
  // Non-zero keeps the server's library loaded, zero undoes one such lock.
  virtual QXRESULT LockServer(int32_t lock) = 0;
};

extern "C" {
// {00000000-0000-0000-C000-000000000046}
QX_EXPORT extern const QXIID IID_IQXUnknown;
// {00000001-0000-0000-C000-000000000046}
QX_EXPORT extern const QXIID IID_IQXClassFactory;
}

// Flat calls of the IQXUnknown slots, for callers holding a plain pointer.
QXCORE_API QXRESULT IQXUnknown_QueryInterface(IQXUnknown* object, QXREFIID iid, void** out);
QXCORE_API uint32_t IQXUnknown_AddRef(IQXUnknown* object);
QXCORE_API uint32_t IQXUnknown_Release(IQXUnknown* object);

#endif  // __cplusplus

#endif  // QXCORE_QXUNKNOWN_H
