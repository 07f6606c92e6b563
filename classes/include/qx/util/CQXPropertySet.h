// The older typed properties: a property holds a text, a 32-bit number, a
// double or an object under its key, and a property set finds and makes
// properties. The set keeps nothing itself: every concrete set is a
// subclass that supplies getProperty and createProperty.
//
// No locks: a set and its properties are used by one thread at a time.
#ifndef QX_UTIL_CQXPROPERTYSET_H
#define QX_UTIL_CQXPROPERTYSET_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/IQXBuffer.h>

// {14B4005F-4168-4BBC-BA90-3C6749F12095}
QXCLASSES_EXTERN_C const QXIID IID_IQXProperty;
// {247518DB-853C-4F28-9E39-83C91C00F8E2}
QXCLASSES_EXTERN_C const QXIID IID_IQXProperty2;
// {283C8FB3-0034-423C-BC61-996F8829CAF1}
QXCLASSES_EXTERN_C const QXIID IID_IQXPropertySet;
// {11C372B2-EEB2-44BC-8C61-FCB0145CC2D5}
QXCLASSES_EXTERN_C const QXIID IID_IQXPropertySet2;

// Slots 3-9 after those of IQXUnknown.
struct IQXProperty : public IQXUnknown {
  virtual QXRESULT GetKey(IQXCharBuffer* key) = 0;
  virtual QXRESULT GetValueString(IQXCharBuffer* value) = 0;
  virtual QXRESULT GetValueLong(int32_t* value) = 0;
  virtual QXRESULT GetValueDouble(double* value) = 0;
  virtual QXRESULT SetValueString(const QXWCHAR* value) = 0;
  virtual QXRESULT SetValueLong(int32_t value) = 0;
  virtual QXRESULT SetValueDouble(double value) = 0;
};

// Slots 10-11.
struct IQXProperty2 : public IQXProperty {
  virtual QXRESULT GetValue(QXREFIID iid, void** out) = 0;
  virtual QXRESULT SetValue(IQXUnknown* value) = 0;
};

// Slots 3-11 after those of IQXUnknown.
struct IQXPropertySet : public IQXUnknown {
  virtual QXRESULT SetString(const QXWCHAR* key, const QXWCHAR* value) = 0;
  virtual QXRESULT GetString(const QXWCHAR* key, IQXCharBuffer* value) = 0;
  virtual QXRESULT SetLong(const QXWCHAR* key, int32_t value) = 0;
  virtual QXRESULT GetLong(const QXWCHAR* key, int32_t* value) = 0;
  virtual QXRESULT SetDouble(const QXWCHAR* key, double value) = 0;
  virtual QXRESULT GetDouble(const QXWCHAR* key, double* value) = 0;
  virtual QXRESULT GetCount(int32_t* count) = 0;
  virtual QXRESULT GetProperty(int32_t index, IQXProperty** property) = 0;
  virtual QXRESULT GetParent(IQXPropertySet** parent) = 0;
};

// Slots 12-15.
struct IQXPropertySet2 : public IQXPropertySet {
  virtual QXRESULT Set(const QXWCHAR* key, IQXUnknown* value) = 0;
  virtual QXRESULT Get(const QXWCHAR* key, QXREFIID iid, void** out) = 0;
  virtual QXRESULT GetProperty2(int32_t index, IQXProperty2** property) = 0;
  virtual QXRESULT GetParent2(IQXPropertySet2** parent) = 0;
};

// A key and its value. Numbers are kept as their decimal text; the value
// seen from the component side (value interface) and from the class side
// (value object) are the same object unless a foreign component was set.
class QXCLASSES_API CQXProperty : public qx::Object, public IQXProperty2 {
 public:
  CQXProperty(const qx::String& key, qx::Object* value);
  CQXProperty(const qx::String& key, const qx::String& value);
  CQXProperty(const qx::String& key, int32_t value);
  CQXProperty(const qx::String& key, double value);
  CQXProperty(const CQXProperty&) = delete;
  CQXProperty& operator=(const CQXProperty&) = delete;
  ~CQXProperty() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  virtual qx::String getKey() const;
  // qx::Exception "Value is not a CQXObject" when there is no value object.
  virtual qx::Reference<qx::Object> getValue() const;
  // The value object's text form.
  virtual qx::String getValueString() const;
  // A number object's own value; any other object's text read as the core
  // reads a leading decimal number (0 when there is none).
  virtual int32_t getValueLong() const;
  // Likewise, the text read as the core reads a double.
  virtual double getValueDouble() const;
  // The numbers are stored as text through set(qx::String); a text as a
  // new string object through set(qx::Object*), which a subclass may
  // override to see every kind of value.
  virtual void set(double value);
  virtual void set(int32_t value);
  virtual void set(const qx::String& value);
  virtual void set(qx::Object* value);

  // Component face. Never throw.
  QXRESULT GetKey(IQXCharBuffer* key) override;
  QXRESULT GetValueString(IQXCharBuffer* value) override;
  QXRESULT GetValueLong(int32_t* value) override;
  QXRESULT GetValueDouble(double* value) override;
  QXRESULT SetValueString(const QXWCHAR* value) override;
  QXRESULT SetValueLong(int32_t value) override;
  QXRESULT SetValueDouble(double value) override;
  // E_NOINTERFACE (and a null *out) when the property has no value.
  QXRESULT GetValue(QXREFIID iid, void** out) override;
  // Any component; a class-library object is the value object as well.
  QXRESULT SetValue(IQXUnknown* value) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 protected:
  // Without a value.
  explicit CQXProperty(const qx::String& key);

 private:
  void store(qx::Object* value);

  qx::String m_key;
  qx::Reference<qx::Object> m_valueObject;
  qx::Reference<IQXUnknown> m_valueInterface;
};

// The typed setters and getters over the properties a subclass finds and
// makes. Only the setters and getters by key are implemented: GetCount,
// GetProperty, GetParent, GetProperty2 and GetParent2 answer E_NOTIMPL.
class QXCLASSES_API CQXPropertySet : public qx::Object, public IQXPropertySet2 {
 public:
  CQXPropertySet();
  CQXPropertySet(const CQXPropertySet&) = delete;
  CQXPropertySet& operator=(const CQXPropertySet&) = delete;
  ~CQXPropertySet() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // createProperty, then the property's setter of that kind.
  virtual void set(const qx::String& key, double value);
  virtual void set(const qx::String& key, int32_t value);
  virtual void set(const qx::String& key, const qx::String& value);
  virtual void set(const qx::String& key, qx::Object* value);
  // getProperty, then the property's getter of that kind.
  virtual qx::Reference<qx::Object> getValue(const qx::String& key);
  virtual qx::String getValueString(const qx::String& key);
  virtual int32_t getValueLong(const qx::String& key);
  virtual double getValueDouble(const qx::String& key);

  // Component face. Never throw.
  QXRESULT SetString(const QXWCHAR* key, const QXWCHAR* value) override;
  QXRESULT GetString(const QXWCHAR* key, IQXCharBuffer* value) override;
  QXRESULT SetLong(const QXWCHAR* key, int32_t value) override;
  QXRESULT GetLong(const QXWCHAR* key, int32_t* value) override;
  QXRESULT SetDouble(const QXWCHAR* key, double value) override;
  QXRESULT GetDouble(const QXWCHAR* key, double* value) override;
  QXRESULT GetCount(int32_t* count) override;
  QXRESULT GetProperty(int32_t index, IQXProperty** property) override;
  QXRESULT GetParent(IQXPropertySet** parent) override;
  // createProperty, then the property's SetValue.
  QXRESULT Set(const QXWCHAR* key, IQXUnknown* value) override;
  // getProperty, then the property's GetValue.
  QXRESULT Get(const QXWCHAR* key, QXREFIID iid, void** out) override;
  QXRESULT GetProperty2(int32_t index, IQXProperty2** property) override;
  QXRESULT GetParent2(IQXPropertySet2** parent) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 protected:
  // The existing property of the key; a subclass throws when there is none.
  virtual qx::Reference<CQXProperty> getProperty(const qx::String& key) = 0;
  // The property of the key, made when it does not exist yet.
  virtual qx::Reference<CQXProperty> createProperty(const qx::String& key) = 0;
};

#endif  // QX_UTIL_CQXPROPERTYSET_H
