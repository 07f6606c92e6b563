// Database policies, their plug-ins and the process-wide policy cache.
#include "policy.h"

#include <qlsecurity/CsiResults.h>
#include <qxcore/qxmodule.h>

#include <qx/lang/Exception.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "entity.h"
#include "tokens.h"

namespace csimgr {

// Works out which security plug-ins serve a database and caches the result as one CPolicyMgr per
// name. cacheGet looks a name up and, on a miss, builds a policy whose values come from the
// dictionary plug-in; the policy then creates its authenticators and authorizers when they are
// first asked for. Cache keys are compared exactly, so names pass through normaliseName first:
// "sales \t" becomes "SALES", leading blanks stay, and null becomes the empty text. g_cacheLock
// guards the map, while each policy's own m_lock guards its plug-ins.
qx::String normaliseName(const QXWCHAR* name) {
  if (name == nullptr) return qx::String(u"");
  qx::String text(name);
  static const QXWCHAR kTrailing[] = u" \t\r\n";
  text.trim(kTrailing, 4, qx::String::TrimTrailing);
  text.toUpper();
  return text;
}

bool isSystemName(const qx::String& normalised) { return normalised.equals(u"<SYSTEM>", -1, false); }

}  // namespace csimgr

namespace {

// Answers the object itself, so that a credential's object can be known as
// one of ours.
// {5E0C7A2D-3B91-4F6A-A1C4-7D2E9B0F3A61}
constexpr QXIID kIID_CPolicyMgr = {0x5E0C7A2D, 0x3B91, 0x4F6A, {0xA1, 0xC4, 0x7D, 0x2E, 0x9B, 0x0F, 0x3A, 0x61}};

// Hands out the ComObject address, not a CPolicyMgr one, so CPolicyMgr::from has to cast back
// through ComObject. The reference added here is the one that from releases.
QXRESULT answerSelf(qx::ComObject* object, QXREFIID, void** out, uint32_t) {
  object->AddRef();
  *out = object;
  return S_OK;
}

// Throws for any other number. load stores what it reads without such a check, so an unknown
// stored value shows up here, when the plug-in is first needed.
const QXWCHAR* authenticatorProgId(uint32_t value) {
  switch (value) {
    case 0: return CSI_PROGID_HSVR;
    case 1: return CSI_PROGID_WORKGROUP;
    case csimgr::kPolicyDictionary: return CSI_PROGID_DDFSECURITY;
    default: qx::throwResult(CSI_E_BAD_POLICY);
  }
}

const QXWCHAR* authorizerProgId(uint32_t value) {
  switch (value) {
    case 0: return CSI_PROGID_FILERIGHTS;
    case 1: return CSI_PROGID_WORKGROUP;
    case csimgr::kPolicyDictionary: return CSI_PROGID_DDFSECURITY;
    default: qx::throwResult(CSI_E_BAD_POLICY);
  }
}

template <class Face>
qx::Reference<Face> create(const QXWCHAR* progId, QXREFIID iid) {
  void* made = nullptr;
  qx::checkResult(QXComCreateObjectByProgID(progId, nullptr, iid, &made));
  qx::Reference<Face> held;
  // The creation call returns a reference that belongs to the caller; attach takes it over without
  // adding another.
  held.attach(static_cast<Face*>(made));
  return held;
}

// Bits ORed into authentication values below kPolicyDictionary; authorization values never receive
// them.
std::atomic<uint32_t> g_override{0};

}  // namespace

const qx::qcom::InterfaceData* CPolicyMgr::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {qx::qcom::callbackRow(&kIID_CPolicyMgr, &answerSelf),
                                                  qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// Returns a borrowed pointer: the query's reference is dropped before returning, so the caller
// must keep object alive while using the result. Null, or an object that is not one of ours, gives
// null.
CPolicyMgr* CPolicyMgr::from(IQXUnknown* object) noexcept {
  if (object == nullptr) return nullptr;
  void* self = nullptr;
  if (QX_FAILED(object->QueryInterface(kIID_CPolicyMgr, &self)) || self == nullptr) return nullptr;
  CPolicyMgr* policy = static_cast<CPolicyMgr*>(static_cast<qx::ComObject*>(self));
  policy->Release();
  return policy;
}

CPolicyMgr::CPolicyMgr(const qx::String& database) {
  for (auto& value : m_values) value.store(0);
  if (database.equals(u"<SYSTEM>", -1, true)) {
    takeDefaults();
    return;
  }
  try {
    load(database);
  } catch (...) {
    // Only DefaultDB survives a failed load; for other databases the constructor throws and no
    // policy comes to exist. takeDefaults writes all six values, so nothing from a half-finished
    // load remains.
    if (!database.equals(u"DefaultDB", -1, true)) throw;
    takeDefaults();
  }
}

CPolicyMgr::~CPolicyMgr() = default;

void CPolicyMgr::takeDefaults() noexcept {
  // Entries 0 to 2 are the authentication values of slots 0 to 2, entries 3 to 5 the authorization
  // values. The authorizer of slot 1 is thus chosen by entry 4, which is 1 here and selects the
  // workgroup plug-in.
  static constexpr uint32_t kDefaults[6] = {0, 1, csimgr::kPolicyDictionary, 0, 1, csimgr::kPolicyDictionary};
  for (int i = 0; i < 6; ++i) m_values[i].store(kDefaults[i]);
}

void CPolicyMgr::load(const qx::String& database) {
  qx::Reference<IQXUnknown> dictionary;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    dictionary = dictionaryLocked();
  }
  m_values[2].store(csimgr::kPolicyDictionary);
  m_values[5].store(csimgr::kPolicyDictionary);
  IDBPolicyManager* stored = nullptr;
  qx::checkResult(dictionary->QueryInterface(IID_IDBPolicyManager, reinterpret_cast<void**>(&stored)));
  qx::Reference<IDBPolicyManager> heldStored;
  heldStored.attach(stored);
  qx::Reference<CCsiEntity> entity = csimgr::buildEntity1(0, database);
  auto readValue = [&](uint32_t kind) {
    IDBEnumeration* values = nullptr;
    qx::checkResult(stored->ReadStoredPolicy(static_cast<IQXEntity*>(entity.get()), kind, &values));
    if (values == nullptr) qx::throwResult(E_UNEXPECTED);
    qx::Reference<IDBEnumeration> held;
    held.attach(values);
    int32_t value = 0, reserved = 0;
    qx::checkResult(values->Next(nullptr, nullptr, &value, &reserved));
    return static_cast<uint32_t>(value);
  };
  // Both values are read before either is stored. A stored 0 with no override gives slot 0 the
  // value 0 and slot 1 the value 0 | 1 = 1; a stored kPolicyDictionary goes into both slots
  // unchanged. Slot 2 is the dictionary whatever was read.
  const uint32_t v = readValue(0);
  const uint32_t c = readValue(1);
  m_values[0].store(v < csimgr::kPolicyDictionary ? v | g_override.load() : v);
  m_values[1].store(v < csimgr::kPolicyDictionary ? v | 1u : v);
  m_values[3].store(c);
  m_values[4].store(c < csimgr::kPolicyDictionary ? c | 1u : c);
}

void CPolicyMgr::checkSlot(uint32_t slot) {
  if (slot > 2) qx::throwResult(CSI_E_BAD_POLICY);
}

// Call with m_lock held. The pointer is borrowed from m_dictionary, which keeps the plug-in once
// it has been created.
IQXUnknown* CPolicyMgr::dictionaryLocked() {
  if (!m_dictionary) m_dictionary = create<IQXUnknown>(CSI_PROGID_DDFSECURITY, IID_IQXUnknown);
  return m_dictionary.get();
}

template <class Face>
qx::Reference<Face> CPolicyMgr::lazily(qx::Reference<Face>& held, const QXWCHAR* progId, QXREFIID iid) {
  // The callers authenticator and authorizer already hold m_lock, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!held) held = create<Face>(progId, iid);
  return held;
}

template <class Face>
qx::Reference<Face> CPolicyMgr::dictionaryFace(qx::Reference<Face>& held, QXREFIID iid) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!held) {
    void* face = nullptr;
    // The faces are interfaces of the one dictionary object, so column rights, object rights and
    // principal administration share a single plug-in instance.
    const QXRESULT hr = dictionaryLocked()->QueryInterface(iid, &face);
    if (QX_FAILED(hr) || face == nullptr) qx::throwResult(E_NOINTERFACE);
    held.attach(static_cast<Face*>(face));
  }
  return held;
}

qx::Reference<IQXAuthenticator> CPolicyMgr::authenticator(uint32_t slot) {
  checkSlot(slot);
  // Held across both reading the value and storing the plug-in. Otherwise setAuthentication could
  // run in between, and the plug-in of the old value would be kept for the new one.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return lazily(m_authenticators[slot], authenticatorProgId(m_values[slot].load()), IID_IQXAuthenticator);
}

qx::Reference<IQXAuthorizer> CPolicyMgr::authorizer(uint32_t slot) {
  checkSlot(slot);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  qx::Reference<IQXAuthorizer> made =
      lazily(m_authorizers[slot], authorizerProgId(m_values[3 + slot].load()), IID_IQXAuthorizer);
  // Published as a raw pointer without a reference; m_authorizers owns the object, and
  // setAuthorization clears this entry before it moves the owner away.
  m_currentAuthorizers[slot].store(made.get(), std::memory_order_release);
  return made;
}

qx::Reference<IQXAuthenticator> CPolicyMgr::pipeAuthenticator(uint32_t slot) {
  checkSlot(slot);
  // A slot set to the dictionary takes no pipe logins. The slots that do accept them share one
  // pipe plug-in.
  if (m_values[slot].load() >= csimgr::kPolicyDictionary) qx::throwResult(CSI_E_PIPE_LOGIN_REFUSED);
  return lazily(m_pipeAuthenticator, CSI_PROGID_NAMEDPIPE, IID_IQXAuthenticator);
}

qx::Reference<IQXColumnRights> CPolicyMgr::columnRights(uint32_t slot) {
  checkSlot(slot);
  // The slot is only checked for range; the same interface is returned for each valid one.
  return dictionaryFace(m_columnRights, IID_IQXColumnRights);
}

qx::Reference<IQXObjectRights> CPolicyMgr::objectRights(uint32_t slot) {
  checkSlot(slot);
  return dictionaryFace(m_objectRights, IID_IQXObjectRights);
}

qx::Reference<IQXPrincipalAdmin> CPolicyMgr::principalAdmin(uint32_t slot) {
  checkSlot(slot);
  return dictionaryFace(m_principalAdmin, IID_IQXPrincipalAdmin);
}

uint32_t CPolicyMgr::authenticationValue(uint32_t slot) const {
  checkSlot(slot);
  return m_values[slot].load();
}

uint32_t CPolicyMgr::authorizationValue(uint32_t slot) const {
  checkSlot(slot);
  return m_values[3 + slot].load();
}

void CPolicyMgr::setAuthentication(uint32_t slot, uint32_t value) {
  checkSlot(slot);
  if (value != 0 && value != 1 && value != csimgr::kPolicyDictionary) qx::throwResult(CSI_E_BAD_POLICY);
  // Declared before the guard, so the old plug-in is released after m_lock is free. The next call
  // of authenticator creates one for the new value.
  qx::Reference<IQXAuthenticator> replaced;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  replaced = std::move(m_authenticators[slot]);
  // With an override of 1, asking for 0 stores 1, while the dictionary value is stored as it is.
  m_values[slot].store(value < csimgr::kPolicyDictionary ? value | g_override.load() : value);
}

void CPolicyMgr::setAuthorization(uint32_t slot, uint32_t value) {
  checkSlot(slot);
  if (value != 0 && value != csimgr::kPolicyDictionary) qx::throwResult(CSI_E_BAD_POLICY);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_values[3 + slot].store(value);
  m_currentAuthorizers[slot].store(nullptr, std::memory_order_release);
  // The old plug-in is kept rather than released, because a raw pointer loaded earlier from
  // m_currentAuthorizers may still be in use.
  if (m_authorizers[slot]) m_replacedAuthorizers.push_back(std::move(m_authorizers[slot]));
}

// ---------------------------------------------------------------------------
// The cache.

namespace {

struct NameHash {
  size_t operator()(const std::u16string& name) const noexcept { return std::hash<std::u16string>()(name); }
};

using Cache = std::unordered_map<std::u16string, qx::Reference<CPolicyMgr>, NameHash>;

// Never destroyed: the library's detach flushes the cache after the
// static objects are gone.
csimgr::Immortal<CRWLock> g_cacheLockStorage;
CRWLock& g_cacheLock = g_cacheLockStorage.get();
Cache* g_cache GUARDED_BY(g_cacheLock) = nullptr;

// Takes the text as it stands. cacheGet, cacheRelease and cacheUses therefore need a normalised
// name, whereas cacheInvalidate normalises its own.
std::u16string keyOf(const qx::String& name) {
  return std::u16string(name.getData(), static_cast<size_t>(name.getLength()));
}

void ensureCache() {
  {
    CReadLockGuard read(g_cacheLock);
    if (g_cache != nullptr) return;
  }
  CWriteLockGuard write(g_cacheLock);
  // Checked again because another thread may have made the map between the two locks. No lock is
  // held on return, so callers must still expect a null g_cache.
  if (g_cache == nullptr) {
    g_cache = new Cache(101);
    g_cache->max_load_factor(0.75f);
  }
}

// Empties the cache under the write lock; the entries are released by the
// caller, outside it.
std::vector<qx::Reference<CPolicyMgr>> takeAll(bool dropCache) {
  std::vector<qx::Reference<CPolicyMgr>> gone;
  CWriteLockGuard write(g_cacheLock);
  if (g_cache == nullptr) return gone;
  for (auto& entry : *g_cache) {
    // Invalidated while still under the write lock, since others may hold references and go on
    // using the policy after it has left the cache.
    entry.second->invalidate();
    gone.push_back(std::move(entry.second));
  }
  g_cache->clear();
  if (dropCache) {
    delete g_cache;
    g_cache = nullptr;
  }
  return gone;
}

}  // namespace

namespace csimgr {

qx::Reference<CPolicyMgr> cacheGet(const qx::String& name, bool addUse) {
  const std::u16string key = keyOf(name);
  for (;;) {
    ensureCache();
    {
      CReadLockGuard read(g_cacheLock);
      if (g_cache != nullptr) {
        auto it = g_cache->find(key);
        if (it != g_cache->end()) {
          if (addUse) it->second->addUse();
          return it->second;
        }
      }
    }
    // The policy is loaded from a plug-in with no lock held: a plug-in that
    // calls back into the manager must not find the cache locked.
    qx::Reference<CPolicyMgr> made(new CPolicyMgr(name));
    CWriteLockGuard write(g_cacheLock);
    if (g_cache == nullptr) continue;  // flushed meanwhile
    auto it = g_cache->find(key);
    // If another thread added the name during the load, its entry wins and made is dropped, so
    // callers share one policy and one use count.
    if (it == g_cache->end()) {
      // Read under the write lock, which cacheSetOverride also takes to store the value. Slots 0
      // and 2 get the override itself in place of their defaults; slot 1 keeps its 1.
      if (isSystemName(name)) {
        made->setAuthenticationRaw(0, g_override.load());
        made->setAuthenticationRaw(2, g_override.load());
      }
      it = g_cache->emplace(key, made).first;
    }
    if (addUse) it->second->addUse();
    return it->second;
  }
}

void cacheRelease(const qx::String& name) {
  // Declared before the guard, so the policy and its plug-ins are released only after the cache is
  // unlocked.
  qx::Reference<CPolicyMgr> gone;
  CWriteLockGuard write(g_cacheLock);
  if (g_cache == nullptr) return;
  auto it = g_cache->find(keyOf(name));
  if (it == g_cache->end()) return;
  // Balances a cacheGet made with addUse. The last release removes the entry, and the next
  // cacheGet loads the policy anew.
  if (it->second->releaseUse() <= 0) {
    it->second->invalidate();
    gone = std::move(it->second);
    g_cache->erase(it);
  }
}

void cacheInvalidate(const QXWCHAR* name) {
  const std::u16string key = keyOf(normaliseName(name));
  qx::Reference<CPolicyMgr> gone;
  CWriteLockGuard write(g_cacheLock);
  if (g_cache == nullptr) return;
  auto it = g_cache->find(key);
  if (it == g_cache->end()) return;
  it->second->invalidate();
  gone = std::move(it->second);
  g_cache->erase(it);
}

void cacheSetOverride(uint32_t value) {
  std::vector<qx::Reference<CPolicyMgr>> gone;
  {
    CWriteLockGuard write(g_cacheLock);
    // Stored before the flush, so that policies loaded afterwards pick up the new bits; the cached
    // ones have the old bits merged into their values and must go.
    g_override.store(value);
  }
  gone = takeAll(false);
}

uint32_t cacheOverride() noexcept { return g_override.load(); }

// The returned vector is a temporary, so the policies are released here, after takeAll has
// unlocked the cache.
void cacheFlush() { takeAll(true); }

// Gives -1 for a name that is not cached, which differs from 0, a policy cached without a counted
// use.
int32_t cacheUses(const qx::String& name) {
  CReadLockGuard read(g_cacheLock);
  if (g_cache == nullptr) return -1;
  auto it = g_cache->find(keyOf(name));
  return it == g_cache->end() ? -1 : it->second->uses();
}

}  // namespace csimgr

// ---------------------------------------------------------------------------

namespace {

class CPolicyEnum : public CEnumBase {
 public:
  CPolicyEnum(CPolicyMgr* policy, uint32_t slot, uint32_t kind) noexcept
      : m_policy(policy), m_slot(slot), m_kind(kind) {}

  QXRESULT Next(QXWCHAR*, uint32_t*, int32_t* value, int32_t* reserved) override {
    return qx::callAtBoundary([&]() -> QXRESULT {
      // The enumeration has a single item. The exchange lets just one of several concurrent
      // callers have it, and it stays used up even if the call then fails, until Restart.
      if (!m_more.exchange(false)) return CSI_E_NO_MORE_ITEMS;
      if (value != nullptr) {
        // The value is read from the policy now, not when the enumerator was made, so a change in
        // between is seen.
        if (m_kind == 0) {
          *value = static_cast<int32_t>(m_policy->authenticationValue(m_slot));
        } else if (m_kind == 1) {
          *value = static_cast<int32_t>(m_policy->authorizationValue(m_slot));
        } else {
          return E_FAIL;
        }
      }
      if (reserved != nullptr) *reserved = 0;
      return S_OK;
    });
  }
  QXRESULT Restart() override {
    m_more.store(true);
    return S_OK;
  }

 private:
  qx::Reference<CPolicyMgr> m_policy;
  uint32_t m_slot;
  uint32_t m_kind;
  std::atomic<bool> m_more{true};
};

}  // namespace

namespace csimgr {

IDBEnumeration* newPolicyEnum(CPolicyMgr* policy, uint32_t slot, uint32_t kind) {
  CPolicyEnum* made = new CPolicyEnum(policy, slot, kind);
  // This reference belongs to the caller, who must release it; the enumerator in turn keeps the
  // policy alive.
  made->AddRef();
  return made;
}

}  // namespace csimgr
