// Message bundles: texts by key for one locale, found by bundle name and
// locale among the bundle plug-ins ("Quillet.<name>.StringBundle.<locale>").
#ifndef QX_I18N_STRINGBUNDLE_H
#define QX_I18N_STRINGBUNDLE_H

#include <atomic>

#include <qx/collections/Collections.h>
#include <qx/collections/StringHashMap.h>
#include <qx/collections/TypedCollections.h>
#include <qx/i18n/Locale.h>
#include <qx/sync/Mutex.h>

// {0861D18E-197F-4E3A-A03F-7CD02F9A5C75}
QXCLASSES_EXTERN_C const QXIID IID_IQXResourceBundle;

struct IQXResourceBundle : public IQXUnknown {
  virtual QXRESULT LoadCharBuffer(const QXWCHAR* key, IQXCharBuffer* out) = 0;
  // Copies at most *size characters, always terminated; a text that does
  // not fit gives QX_E_BUFFER_TOO_SMALL and *size the size it needs.
  virtual QXRESULT LoadStringW(const QXWCHAR* key, QXWCHAR* buffer, uint32_t* size) = 0;
  virtual QXRESULT GetCount(int32_t* count) = 0;
  // value may be null.
  virtual QXRESULT GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) = 0;
  virtual QXRESULT GetLocale(IQXLocale** locale) = 0;
};

namespace qx::i18n {

typedef collections::Collection<String> KeyCollection;

class QXCLASSES_API StringBundle : public Object, public IQXResourceBundle {
 public:
  ~StringBundle() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // The bundle's text, else the parent's; qx::Exception "Resource not
  // found" when neither has a non-empty one.
  virtual String getString(const String& key);
  // The base has none: qx::ResultException with E_NOTIMPL.
  virtual Reference<const KeyCollection> getKeys();
  virtual Reference<Locale> getLocale();

  // Tries the locale, the default locale and "en_US", each unchanged, cut
  // at its first "@", then at its first "_"; then "en". Throws
  // qx::Exception "Resource not found" when none exists.
  static Reference<StringBundle> getBundle(const String& name, Locale* locale);

  QXRESULT LoadCharBuffer(const QXWCHAR* key, IQXCharBuffer* out) override;
  QXRESULT LoadStringW(const QXWCHAR* key, QXWCHAR* buffer, uint32_t* size) override;
  QXRESULT GetCount(int32_t* count) override;
  QXRESULT GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) override;
  QXRESULT GetLocale(IQXLocale** locale) override;

  static const qcom::InterfaceData* GetComIntfMap();

 protected:
  explicit StringBundle(Locale* locale);
  // The bundle's own text for the key, or an empty text.
  virtual String lookupString(const String& key) = 0;

  Reference<StringBundle> m_parent;

 private:
  Reference<Locale> m_locale;
};

// A bundle of a plug-in, reached through its IQXResourceBundle face.
class QXCLASSES_API ComStringBundle : public StringBundle {
 public:
  ComStringBundle(IQXResourceBundle* bundle, Locale* locale);
  ~ComStringBundle() override;

  Reference<const KeyCollection> getKeys() override;

  // The plug-in's count and keys, so that a bundle whose parent this is
  // counts and lists them too.
  QXRESULT GetCount(int32_t* count) override;
  QXRESULT GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) override;

 protected:
  String lookupString(const String& key) override;

 private:
  Reference<IQXResourceBundle> m_bundle;
  Reference<const KeyCollection> m_keys;
};

// A bundle over a map of key to qx::String text; the base of the bundle
// classes of the message plug-ins.
class QXCLASSES_API StringMapBundle : public StringBundle {
 public:
  StringMapBundle(collections::StringHashMap* map, Locale* locale);
  ~StringMapBundle() override;

  // Own keys in the map's key-set order, then the parent's keys the map
  // does not override.
  Reference<const KeyCollection> getKeys() override;

  QXRESULT GetCount(int32_t* count) override;
  QXRESULT GetResource(int32_t index, IQXCharBuffer* key, IQXCharBuffer* value) override;

 protected:
  String lookupString(const String& key) override;

 private:
  // Built once under the lock; published only when complete.
  collections::qcom::List* keyList();

  Reference<collections::StringHashMap> m_map;
  sync::Mutex m_lock;
  Reference<collections::qcom::List> m_keyList;
  std::atomic<collections::qcom::List*> m_published{nullptr};
  Reference<const KeyCollection> m_keys;
};

}  // namespace qx::i18n

#endif  // QX_I18N_STRINGBUNDLE_H
