// Property sets: text values under text keys, with an optional parent that
// supplies defaults, and the component face through which a set crosses a
// component boundary. QcomPropertySet is the same class run over another
// component's face instead of a map of its own.
//
// No locks: a set is used by one thread at a time, or its users serialise.
#ifndef QX_UTIL_PROPERTYSET_H
#define QX_UTIL_PROPERTYSET_H

#include <qx/collections/StringHashMap.h>
#include <qx/collections/TypedCollections.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/IQXBuffer.h>

// {6FCCA1A2-5532-4EB8-B8E0-20D4FB6623D6}
QXCLASSES_EXTERN_C const QXIID IID_IPropertySet;
// {D9CFADA3-8902-422C-B8C5-547AA07EF6B0}: what a component set's
// GetKeyIterator is asked for. The object handed out is a
// qx::collections::qcom::ConstIterator (QueryInterface, AddRef, Release,
// hasNext, next) whose elements answer IQXCharBuffer with the key.
QXCLASSES_EXTERN_C const QXIID IID_IQXConstIterator;

namespace qx::util {

namespace qcom {

// Slots 3 Set, 4 Get, 5 Remove, 6 GetKeyIterator after those of IQXUnknown.
// Values cross as objects that answer IQXCharBuffer.
struct IPropertySet : public IQXUnknown {
  virtual QXRESULT Set(const QXWCHAR* key, IQXUnknown* value) = 0;
  virtual QXRESULT Get(const QXWCHAR* key, QXREFIID iid, void** out) = 0;
  virtual QXRESULT Remove(const QXWCHAR* key, QXREFIID iid, void** out) = 0;
  virtual QXRESULT GetKeyIterator(QXREFIID iid, void** out) = 0;
};

}  // namespace qcom

class QXCLASSES_API PropertySet : public Object, public qcom::IPropertySet {
 public:
  PropertySet();
  // One reference to the parent is held; null for none.
  explicit PropertySet(PropertySet* parent);
  PropertySet(const PropertySet&) = delete;
  PropertySet& operator=(const PropertySet&) = delete;
  ~PropertySet() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Stores a copy of the value, replacing an earlier one.
  virtual void set(const String& key, const String& value);
  // The value here, else the parent's; qx::Exception when neither has it.
  virtual String get(const String& key) const;
  virtual bool hasProperty(const String& key) const;
  // This set's own keys, not the parent's; a snapshot.
  virtual Reference<const collections::Set<String>> getKeys() const;
  // Empties this set's own map; the parent is left alone.
  virtual void clear();
  // The value removed, or an empty text when the key was not here.
  virtual String remove(const String& key);

  PropertySet* getParent() const noexcept { return m_parent.get(); }

  // The component face of the set: a new set over the same map and
  // parent, so what goes in through the face is seen by `set`. For a
  // QcomPropertySet it is the component set that one runs over.
  // qx::ResultException with E_POINTER for a null set.
  static Reference<qcom::IPropertySet> getQcom(PropertySet* set);

  // Component face. Never throw.
  // E_NOINTERFACE for a value without IQXCharBuffer.
  QXRESULT Set(const QXWCHAR* key, IQXUnknown* value) override;
  // A new string object with the value, asked for `iid`.
  QXRESULT Get(const QXWCHAR* key, QXREFIID iid, void** out) override;
  QXRESULT Remove(const QXWCHAR* key, QXREFIID iid, void** out) override;
  // E_NOTIMPL.
  QXRESULT GetKeyIterator(QXREFIID iid, void** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 protected:
  // Over the map given; a set that overrides every operation passes none.
  PropertySet(collections::StringHashMap* map, PropertySet* parent);

 private:

  Reference<PropertySet> m_parent;
  Reference<collections::StringHashMap> m_map;
};

namespace qcom {

// A property set whose values live in a component set. Every failure of
// the component is thrown as qx::ResultException with its result.
class QXCLASSES_API QcomPropertySet : public PropertySet {
 public:
  // One reference to each is held; the component set must not be null
  // (qx::ResultException with E_POINTER).
  QcomPropertySet(IPropertySet* component, PropertySet* parent);
  ~QcomPropertySet() override;

  void set(const String& key, const String& value) override;
  // The component's value, asked for as IQXCharBuffer.
  String get(const String& key) const override;
  // Whether the component's Get succeeds.
  bool hasProperty(const String& key) const override;
  // The component's key iterator walked to its end.
  Reference<const collections::Set<String>> getKeys() const override;
  // Removes every key that getKeys lists.
  void clear() override;
  String remove(const String& key) override;

  IPropertySet* getComponent() const noexcept { return m_component.get(); }

 private:
  Reference<IPropertySet> m_component;
};

}  // namespace qcom

}  // namespace qx::util

#endif  // QX_UTIL_PROPERTYSET_H
