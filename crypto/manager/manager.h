// The crypto manager: the process-wide singleton behind the C table and the
// CQXCManager component, its contexts, credentials and provider wrapper.
#ifndef QLCRYPTMGR_MANAGER_H
#define QLCRYPTMGR_MANAGER_H

#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>

#include <qlcrypto/qxcapi.h>
#include <qlcrypto/qxcsp.h>

#include "../suites/cipher_suite.h"
#include "crypto_setting.h"

namespace qlcryptmgr {

// The size of a context's key block: no session key is longer.
inline constexpr uint32_t kKeyBlockSize = 1024;

// The plug-in's module, which the objects handed out lock while they live;
// null where the classes are linked into a program.
void SetModuleSource(qx::qcom::Module* (*source)() noexcept) noexcept;
qx::qcom::Module* PluginModule() noexcept;

class CQXCSingletonManagerBase : public qx::ComObject, public IQXCManager {
 public:
  CQXCSingletonManagerBase() noexcept;
  ~CQXCSingletonManagerBase() override;

  // The singleton lives by its singleton count: these only count.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return InternalAddRef(); }
  uint32_t Release() override { return InternalRelease(); }

  // Runs once (under the module mutex) whatever its outcome; every call
  // answers the outcome of that one run.
  virtual QXRESULT Initialize();
  virtual QXRESULT Reserved5();
  virtual QXRESULT Reserved6();

  QXRESULT CreateCredential(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags,
                            int32_t reserved) override;
  QXRESULT Reserved2() override { return E_NOTIMPL; }
  QXRESULT CreateContext(IQXCCredential* credential, IQXCContext** out, void* reserved,
                         int32_t levelOverride) override;
  QXRESULT GetSystemAttribute(uint32_t attribute, uint32_t* value) override;
  QXRESULT SetSystemAttribute(uint32_t attribute, const uint32_t* value) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

  // For the contexts, which hold a reference on the singleton meanwhile.
  CryptoSetting* GetSettings() const noexcept { return m_settings.get(); }
  qlcrypto::QXCCipherSuite* GetSuiteTable() const noexcept { return m_suites.get(); }
  // Which singleton this is: no two of a process share a number.
  uint64_t GetGeneration() const noexcept { return m_generation; }
  void SetGeneration(uint64_t generation) noexcept { m_generation = generation; }

 protected:
  qx::Reference<qlcrypto::QXCCipherSuite> m_suites;
  qx::Reference<IQXCSPProvider> m_provider;
  qx::Reference<IQXCProvider> m_wrapper;
  qx::Reference<CryptoSetting> m_settings;
  bool m_initialized = false;
  QXRESULT m_initResult = S_OK;
  uint64_t m_generation = 0;
};

// The class that is instantiated: releases the provider, the wrapper, the
// settings and the suite table in that order.
template <class Base>
class CQXRefCountedSingleton : public Base {
 public:
  ~CQXRefCountedSingleton() override {
    this->m_provider.reset();
    this->m_wrapper.reset();
    this->m_settings.reset();
    this->m_suites.reset();
    this->m_initialized = false;
  }
};

using CQXCSingletonManager = CQXRefCountedSingleton<CQXCSingletonManagerBase>;

// One more reference on the singleton, made when there is none. Throws
// (out of memory) and leaves the count as it was.
CQXCSingletonManagerBase* AcquireManager();
// One reference less; the last destroys the singleton. Nothing when there
// is none.
void ReleaseManager() noexcept;
// One more reference on the singleton of that generation; null (and no
// reference) when it is gone.
CQXCSingletonManagerBase* AcquireManagerOf(uint64_t generation);
// Whether the singleton of that generation still lives.
bool ManagerAlive(uint64_t generation) noexcept;

// What slot 1 last obtained, null once that singleton is gone.
CQXCSingletonManagerBase* TableManager() noexcept;
void SetTableManager(CQXCSingletonManagerBase* manager) noexcept;

// The component class of ProgID "Quillet.QXCManager": one reference on the
// singleton while it lives, every call forwarded to it.
class CQXCManager : public qx::ComObject, public IQXCManager {
 public:
  CQXCManager();
  ~CQXCManager() override;

  QXRESULT CreateCredential(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags,
                            int32_t reserved) override;
  QXRESULT Reserved2() override;
  QXRESULT CreateContext(IQXCCredential* credential, IQXCContext** out, void* reserved,
                         int32_t levelOverride) override;
  QXRESULT GetSystemAttribute(uint32_t attribute, uint32_t* value) override;
  QXRESULT SetSystemAttribute(uint32_t attribute, const uint32_t* value) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  static const QXWCHAR* GetComProgID() noexcept { return kQXCManagerProgID; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return kQXCManagerVersionIndependentProgID; }
  static const QXWCHAR* GetComDescription() noexcept { return u"Quillet Cryptographic Services Manager 1.0"; }
  static const QXWCHAR* GetComObjectVersion() noexcept { return u"1"; }

 private:
  CQXCSingletonManagerBase* m_manager;
};

}  // namespace qlcryptmgr

#endif  // QLCRYPTMGR_MANAGER_H
