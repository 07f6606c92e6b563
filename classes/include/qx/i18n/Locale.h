// Locales: a language, a country and a variant, and the name made of them.
#ifndef QX_I18N_LOCALE_H
#define QX_I18N_LOCALE_H

#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/IQXBuffer.h>

// {F5E59574-1FAA-4F07-8583-E2C281C6F7E6}
QXCLASSES_EXTERN_C const QXIID IID_IQXLocale;

struct IQXLocale : public IQXUnknown {
  virtual QXRESULT GetLanguage(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetCountry(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetVariant(IQXCharBuffer* out) = 0;
  // Display names are not supported: E_FAIL.
  virtual QXRESULT GetDisplayCountry(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetDisplayCountryLoc(IQXCharBuffer* out, IQXLocale* display) = 0;
  virtual QXRESULT GetDisplayLanguage(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetDisplayLanguageLoc(IQXCharBuffer* out, IQXLocale* display) = 0;
  virtual QXRESULT GetDisplayName(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetDisplayNameLoc(IQXCharBuffer* out, IQXLocale* display) = 0;
  virtual QXRESULT GetDisplayVariant(IQXCharBuffer* out) = 0;
  virtual QXRESULT GetDisplayVariantLoc(IQXCharBuffer* out, IQXLocale* display) = 0;
  virtual QXRESULT ToString(IQXCharBuffer* out) = 0;
};

namespace qx::i18n {

class QXCLASSES_API Locale : public Object, public IQXLocale {
 public:
  // "en_US.UTF-8@euro": language en, country US, variant euro; the code
  // set is dropped, no case is changed.
  explicit Locale(const QXWCHAR* name);
  // Null country or variant: empty parts.
  Locale(const QXWCHAR* language, const QXWCHAR* country, const QXWCHAR* variant);
  Locale(const Locale& other);
  Locale& operator=(const Locale& other);
  ~Locale() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  // By name, so that equal locales meet in hash containers.
  uint32_t hashCode() const override;
  String toString() const override;

  String getLanguage() const { return m_language; }
  String getCountry() const { return m_country; }
  String getVariant() const { return m_variant; }
  // Not supported: each throws qx::Exception.
  String getDisplayCountry(Locale* display) const;
  String getDisplayLanguage(Locale* display) const;
  String getDisplayName(Locale* display) const;
  String getDisplayVariant(Locale* display) const;

  // The user's default locale from the core; qx::ResultException when the
  // core cannot tell.
  static Reference<Locale> getDefault();

  QXRESULT GetLanguage(IQXCharBuffer* out) override;
  QXRESULT GetCountry(IQXCharBuffer* out) override;
  QXRESULT GetVariant(IQXCharBuffer* out) override;
  QXRESULT GetDisplayCountry(IQXCharBuffer* out) override;
  QXRESULT GetDisplayCountryLoc(IQXCharBuffer* out, IQXLocale* display) override;
  QXRESULT GetDisplayLanguage(IQXCharBuffer* out) override;
  QXRESULT GetDisplayLanguageLoc(IQXCharBuffer* out, IQXLocale* display) override;
  QXRESULT GetDisplayName(IQXCharBuffer* out) override;
  QXRESULT GetDisplayNameLoc(IQXCharBuffer* out, IQXLocale* display) override;
  QXRESULT GetDisplayVariant(IQXCharBuffer* out) override;
  QXRESULT GetDisplayVariantLoc(IQXCharBuffer* out, IQXLocale* display) override;
  QXRESULT ToString(IQXCharBuffer* out) override;

  static const qcom::InterfaceData* GetComIntfMap();

 private:
  void buildName();

  String m_language;
  String m_country;
  String m_variant;
  String m_name;
};

}  // namespace qx::i18n

#endif  // QX_I18N_LOCALE_H
