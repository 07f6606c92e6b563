/*
 * Keeps one crypto manager per process alive through a reference count of its own and creates
 * credentials and contexts from it. AcquireManager and ReleaseManager change the pointer and the
 * count under the global lock, while the live generation and the C table's pointer are atomics
 * that can be read without it. Calls that need the settings or the provider run Initialize first,
 * which loads both and fills the suite table once, under a separate mutex. A context is given the
 * manager's generation number instead of a pointer, so it can find out later whether that manager
 * still exists.
 */
#include "manager.h"

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>
#include <qx/sync/Mutex.h>

#include <atomic>
#include <vector>

#include "context.h"

namespace qlcryptmgr {

namespace {

// A plain pointer without synchronisation, so it has to be set before other threads create
// objects.
qx::qcom::Module* (*s_moduleSource)() noexcept = nullptr;

// Guarded by the class library's global lock.
CQXCSingletonManagerBase* s_singleton = nullptr;
// References taken by AcquireManager and AcquireManagerOf. AddRef and Release on the singleton do
// not touch this count.
int32_t s_count = 0;
// Not reset when a singleton dies: the first gets 1, its successor 2. That leaves 0 free to mean
// "none".
uint64_t s_lastGeneration = 0;
// The live singleton's generation, 0 when there is none; read without the
// lock by contexts checking that their manager is still there.
std::atomic<uint64_t> s_liveGeneration{0};

// Holds no reference itself; the one taken by initManager keeps the object alive.
std::atomic<CQXCSingletonManagerBase*> s_tableManager{nullptr};

// Serialises Initialize. A static of the plug-in: the entry routine stays
// the common one.
qx::sync::Mutex& moduleMutex() {
  static qx::sync::Mutex mutex;
  return mutex;
}

// A new component starts without a reference, so the AddRef here is the one the caller owns and
// must release. The cast to Face picks the right base subobject.
template <class Face, class T>
QXRESULT handOut(qx::qcom::AggObject<T>* object, Face** out) {
  object->AddRef();
  *out = static_cast<Face*>(object);
  return S_OK;
}

}  // namespace

void SetModuleSource(qx::qcom::Module* (*source)() noexcept) noexcept { s_moduleSource = source; }

qx::qcom::Module* PluginModule() noexcept { return s_moduleSource ? s_moduleSource() : nullptr; }

// ---------------------------------------------------------------------------
// The singleton's references.

CQXCSingletonManagerBase* AcquireManager() {
  // Covers both the test and the creation, so two threads cannot each make a singleton.
  qx::sync::LockGuard guard(qx::globalLock());
  if (s_singleton == nullptr) {
    // If this throws, pointer, count and generation are all still unchanged.
    auto* manager = new CQXCSingletonManager();
    manager->SetGeneration(++s_lastGeneration);
    s_singleton = manager;
    s_count = 1;
    s_liveGeneration.store(manager->GetGeneration(), std::memory_order_release);
  } else {
    ++s_count;
  }
  return s_singleton;
}

void ReleaseManager() noexcept {
  CQXCSingletonManagerBase* dead = nullptr;
  try {
    qx::sync::LockGuard guard(qx::globalLock());
    // Stops a surplus release from taking the count from 0 to -1, which would upset the next
    // acquire.
    if (s_singleton == nullptr) return;
    if (--s_count == 0) {
      // Pointer, live generation and table entry are all withdrawn before the delete, so no new
      // reference can be taken on the dying object.
      dead = s_singleton;
      s_singleton = nullptr;
      s_liveGeneration.store(0, std::memory_order_release);
      // A copy, because a failed exchange overwrites its expected value with the one found, and
      // dead is still needed for the delete. The exchange leaves the table alone if it points
      // elsewhere.
      CQXCSingletonManagerBase* table = dead;
      s_tableManager.compare_exchange_strong(table, nullptr);
    }
  } catch (...) {
    // No global lock (the library is not started): nothing to drop.
    return;
  }
  // Outside the lock: the provider's release runs code of another plug-in.
  delete dead;
}

// Compares generations because a new singleton may sit at the old address: a context of generation
// 1 gets null while generation 2 lives. A non-null result must be paired with ReleaseManager.
CQXCSingletonManagerBase* AcquireManagerOf(uint64_t generation) {
  qx::sync::LockGuard guard(qx::globalLock());
  if (s_singleton == nullptr || s_singleton->GetGeneration() != generation) return nullptr;
  ++s_count;
  return s_singleton;
}

// The test for 0 matters because the live generation is also 0 when there is no singleton. The
// answer can be out of date on return; to use the manager, take a reference with AcquireManagerOf.
bool ManagerAlive(uint64_t generation) noexcept {
  return generation != 0 && s_liveGeneration.load(std::memory_order_acquire) == generation;
}

CQXCSingletonManagerBase* TableManager() noexcept { return s_tableManager.load(std::memory_order_acquire); }

void SetTableManager(CQXCSingletonManagerBase* manager) noexcept {
  s_tableManager.store(manager, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The singleton.

CQXCSingletonManagerBase::CQXCSingletonManagerBase() noexcept = default;
CQXCSingletonManagerBase::~CQXCSingletonManagerBase() = default;

const qx::qcom::InterfaceData* CQXCSingletonManagerBase::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCManager,
                          qx::qcom::interfaceOffset<IQXCManager, CQXCSingletonManagerBase>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

QXRESULT CQXCSingletonManagerBase::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}

QXRESULT CQXCSingletonManagerBase::Initialize() {
  return qx::callAtBoundary([&]() -> QXRESULT {
    // Held for the whole run, so a second caller waits and then reads the stored result.
    qx::sync::LockGuard guard(&moduleMutex());
    if (m_initialized) return m_initResult;
    // The inner boundary turns an exception into a code that can be stored. With the outer one
    // alone, a throw would skip the assignment to m_initialized below.
    m_initResult = qx::callAtBoundary([&]() -> QXRESULT {
      m_settings = new CryptoSetting();

      m_provider.reset();
      m_wrapper.reset();
      qx::Reference<qx::qcom::AggObject<CQXCProvider>> wrapper(NewComponent<CQXCProvider>());
      m_wrapper = static_cast<IQXCProvider*>(wrapper.get());
      IQXCSPProvider* provider = nullptr;
      QXRESULT hr = m_wrapper->Load(&provider);
      if (QX_FAILED(hr)) return hr;
      // Load already gave a reference; attach takes it over.
      m_provider.attach(provider);

      m_suites = new qlcrypto::QXCCipherSuite();
      // Room for every count the provider can give.
      std::vector<uint32_t> numbers(0x10000);
      // At most 65535, so the 65536 entries above suffice although the provider is not told the
      // capacity.
      uint16_t count = 0;
      hr = m_provider->GetSupportedSuites(&count, numbers.data());
      if (QX_FAILED(hr)) return hr;
      for (uint32_t i = 0; i < count; ++i) {
        // One suite that cannot be added fails the whole initialisation.
        hr = m_suites->AddSuite(static_cast<int32_t>(numbers[i]), m_provider.get());
        if (QX_FAILED(hr)) return hr;
      }
      return S_OK;
    });
    // Set whatever the outcome: a failed load is not retried, and every
    // later call answers its code.
    m_initialized = true;
    return m_initResult;
  });
}

QXRESULT CQXCSingletonManagerBase::Reserved5() {
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  return E_NOTIMPL;
}

QXRESULT CQXCSingletonManagerBase::Reserved6() {
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  return E_NOTIMPL;
}

// The provider, flags and reserved arguments have no effect on the credential. A null out is
// refused before Initialize, so it does not trigger the load.
QXRESULT CQXCSingletonManagerBase::CreateCredential(IQXCSPProvider*, IQXCCredential** out, uint32_t, int32_t) {
  if (out == nullptr) return E_POINTER;
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  return qx::callAtBoundary([&] { return handOut(NewComponent<CQXCCredential>(), out); });
}

QXRESULT CQXCSingletonManagerBase::CreateContext(IQXCCredential* credential, IQXCContext** out, void*,
                                                 int32_t levelOverride) {
  if (out == nullptr) return E_POINTER;
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  if (!m_provider || !m_settings) return E_UNEXPECTED;
  return qx::callAtBoundary([&] {
    uint32_t mode = m_settings->GetMode();
    uint32_t level = m_settings->GetLevel();
    // A non-zero override beats the machine's mode too: with NEVER and level 2 stored, an override
    // of 3 gives ALWAYS and level 3.
    if (levelOverride != 0) {
      mode = QXC_MODE_ALWAYS;
      level = static_cast<uint32_t>(levelOverride);
    }
    auto* context = NewComponent<CQXCContext>();
    // Must come before handOut, so that the caller receives a context that already has its
    // provider, mode and level.
    context->Setup(credential, m_provider.get(), m_generation, mode, level);
    return handOut(context, out);
  });
}

QXRESULT CQXCSingletonManagerBase::GetSystemAttribute(uint32_t attribute, uint32_t* value) {
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  // An unknown attribute succeeds without touching value, and even a null value passes here.
  if (attribute > QXC_ATTR_LEVEL) return S_OK;
  if (value == nullptr) return E_POINTER;
  if (!m_settings) return E_UNEXPECTED;
  *value = attribute == QXC_ATTR_MODE ? m_settings->GetMode() : m_settings->GetLevel();
  return S_OK;
}

QXRESULT CQXCSingletonManagerBase::SetSystemAttribute(uint32_t attribute, const uint32_t* value) {
  if (QXRESULT hr = Initialize(); QX_FAILED(hr)) return hr;
  if (attribute > QXC_ATTR_LEVEL) return S_OK;
  if (value == nullptr) return E_POINTER;
  if (!m_settings) return E_UNEXPECTED;
  // CryptoSetting ignores an out-of-range value and reports success, so S_OK does not prove a
  // change. An accepted value is used from the next CreateContext on.
  const QXRESULT hr = attribute == QXC_ATTR_MODE ? m_settings->SetMode(*value) : m_settings->SetLevel(*value);
  return QX_FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------------------
// The component.

CQXCManager::CQXCManager() : m_manager(AcquireManager()) {}

// Balances the constructor's acquire, which is why the forwarding methods can use m_manager
// without a null check.
CQXCManager::~CQXCManager() { ReleaseManager(); }

const qx::qcom::InterfaceData* CQXCManager::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCManager, qx::qcom::interfaceOffset<IQXCManager, CQXCManager>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

// Creating the component loads nothing; the first forwarded call that needs the provider runs
// Initialize and may return its failure.
QXRESULT CQXCManager::CreateCredential(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags,
                                       int32_t reserved) {
  return m_manager->CreateCredential(provider, out, flags, reserved);
}

QXRESULT CQXCManager::Reserved2() { return m_manager->Reserved2(); }

QXRESULT CQXCManager::CreateContext(IQXCCredential* credential, IQXCContext** out, void* reserved,
                                    int32_t levelOverride) {
  return m_manager->CreateContext(credential, out, reserved, levelOverride);
}

QXRESULT CQXCManager::GetSystemAttribute(uint32_t attribute, uint32_t* value) {
  return m_manager->GetSystemAttribute(attribute, value);
}

// Acts on the same singleton as the C table, so a change made here is seen there as well.
QXRESULT CQXCManager::SetSystemAttribute(uint32_t attribute, const uint32_t* value) {
  return m_manager->SetSystemAttribute(attribute, value);
}

}  // namespace qlcryptmgr
