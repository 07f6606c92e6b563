// The component faces of log entries and processors, for processors that
// live in other components.
#ifndef QX_LOG_QCOMLOGINTERFACES_H
#define QX_LOG_QCOMLOGINTERFACES_H

#include <qx/qxclasses.h>
#include <qx/util/IQXBuffer.h>

namespace qx::log::qcom {

// {08D884D0-83C1-4881-9ADF-7AEA1A7256EC}
QXCLASSES_API extern const QXIID IID_ILogEntry;
// {2F354F81-AC82-44A2-9B24-ED2CED857109}
QXCLASSES_API extern const QXIID IID_IFieldIterator;

// The field names of an entry: HasNext answers 0 while a name follows and
// S_FALSE at the end; Next copies the next name into the buffer.
struct QXCLASSES_API IFieldIterator : public IQXUnknown {
  virtual QXRESULT HasNext() = 0;
  virtual QXRESULT Next(IQXCharBuffer* name) = 0;
};

// Values are class-library objects. HasField answers 0 or S_FALSE;
// GetField E_FAIL for a missing field, else the value's QueryInterface.
struct QXCLASSES_API ILogEntry : public IQXUnknown {
  virtual QXRESULT SetField(const QXWCHAR* name, IQXUnknown* value) = 0;
  virtual QXRESULT GetField(const QXWCHAR* name, QXREFIID iid, void** value) = 0;
  virtual QXRESULT HasField(const QXWCHAR* name) = 0;
  virtual QXRESULT GetFieldIterator(IFieldIterator** iterator) = 0;
};

struct QXCLASSES_API ILogProcessor : public IQXUnknown {
  virtual QXRESULT Process(ILogEntry* entry) = 0;
};

}  // namespace qx::log::qcom

#endif  // QX_LOG_QCOMLOGINTERFACES_H
